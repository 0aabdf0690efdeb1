#include "support/sim_exchange.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "lib/value_text.h"
#include "support/data_server.h"
#include "support/loop_drain.h"
#include "support/sim_gate.h"
#include "support/sim_pionex.h"

namespace support {

namespace {

using lib::Json;

constexpr double EPSILON = 1e-12;

// Keeps sums of decimal figures free of binary noise (0.30000000000000004).
double tidy(double value) { return std::round(value * 1e10) / 1e10; }

double round_to(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string text(double value) { return lib::value_text::str(Json(value)); }

// A uniform figure in [0, 1) from the engine's own bits, so a seed gives the
// same walk with any standard library.
double unit_interval(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

}  // namespace

SimPair coin_quoted_pair(const std::string& coin, const std::string& currency) {
  SimPair pair;
  pair.identifier = coin + "_" + currency + ":binance";
  pair.coin = upper(coin);
  pair.currency = upper(currency);
  pair.symbol = pair.coin + pair.currency;
  pair.amount_precision = 4;
  pair.amount_min = 0.0001;
  pair.price_precision = 5;
  pair.price_min = 0.00001;
  pair.cost_min = 0.0001;
  return pair;
}

SimPair okex_pair(const std::string& coin, const std::string& product) {
  SimPair pair;
  pair.coin = upper(coin);
  pair.currency = "USDT";
  pair.market = "okex";
  const std::string spot = pair.coin + "-" + pair.currency;
  if (product != "swap" && product != "future") {
    pair.identifier = coin + "_usdt:okex";
    pair.symbol = spot;
    return pair;
  }
  pair.identifier = coin + "_usdt_" + product + ":okex";
  pair.symbol = spot + (product == "swap" ? "-SWAP" : "-270326");
  pair.trade_type = product;
  pair.underlying = spot;
  pair.contract_value = 0.01;
  pair.amount_precision = 0;
  pair.amount_min = 1;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return pair;
}

namespace {

// A coin-margined perpetual of `coin` against USD in whole sheets of USD.
SimPair usd_swap(const std::string& coin, const std::string& market) {
  SimPair pair;
  pair.coin = upper(coin);
  pair.currency = "USD";
  pair.market = market;
  pair.identifier = coin + "_usd_swap:" + market;
  pair.trade_type = "swap";
  pair.inverse = true;
  pair.contract_value = pair.coin == "BTC" ? 100 : 10;
  pair.amount_precision = 0;
  pair.amount_min = 1;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return pair;
}

}  // namespace

SimPair okex_inverse_swap(const std::string& coin) {
  SimPair pair = usd_swap(coin, "okex");
  pair.underlying = pair.coin + "-USD";
  pair.symbol = pair.underlying + "-SWAP";
  return pair;
}

SimPair binance_coin_swap(const std::string& coin) {
  SimPair pair = usd_swap(coin, "binance");
  pair.symbol = pair.coin + "USD_PERP";
  return pair;
}

namespace {

// The quarter every delivery contract of the exchange settles in.
constexpr const char* DELIVERY = "_270326";

// A delivery contract pays no funding: its record names none.
SimPair delivery_of(SimPair pair, const std::string& coin, const std::string& quote) {
  pair.identifier = coin + "_" + quote + "_future:binance";
  pair.symbol = pair.coin + pair.currency + DELIVERY;
  pair.trade_type = "future";
  pair.funding_in_conf = false;
  pair.funding_rate = 0;
  return pair;
}

}  // namespace

SimPair binance_usd_future(const std::string& coin) {
  SimPair pair;
  pair.coin = upper(coin);
  pair.currency = "USDT";
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return delivery_of(pair, coin, "usdt");
}

SimPair binance_coin_future(const std::string& coin) { return delivery_of(usd_swap(coin, "binance"), coin, "usd"); }

double SimPair::sheet_value(double sheets, double price) const {
  if (!inverse) return sheets * price * contract_value;
  return price > 0 ? sheets * contract_value / price : 0.0;
}

double SimPair::profit(double sheets, double entry, double exit) const {
  if (!inverse) return sheets * (exit - entry) * contract_value;
  if (!(entry > 0) || !(exit > 0)) return 0.0;
  return sheets * contract_value * (1 / entry - 1 / exit);
}

double SimPair::joined_entry(double held, double entry, double added, double price) const {
  const double sheets = tidy(held + added);
  if (!(sheets > 0)) return price;
  if (!inverse) return (held * entry + added * price) / sheets;
  // Each sheet is worth the same in the quote asset, so its coins average.
  const double coins = (entry > 0 ? held / entry : 0.0) + (price > 0 ? added / price : 0.0);
  return coins > 0 ? sheets / coins : price;
}

double SimOrder::remaining() const {
  if (type == "market" && amount <= 0) return 0;
  return std::max(0.0, tidy(amount - filled));
}

SimExchange::SimExchange() : SimExchange(Options{}) {}

SimExchange::SimExchange(Options options) : options_(std::move(options)), random_(options_.seed) {
  add_routes(sim_relay_routes());
  add_routes(sim_binance_spot_routes());
  add_routes(sim_binance_usd_routes());
  add_routes(sim_binance_coin_routes());
  add_routes(sim_binance_margin_routes());
  add_routes(sim_okex_routes());
  add_routes(sim_gate_routes());
  add_routes(sim_pionex_routes());
  add_routes(sim_first_gen_routes());
}

// ---- pairs, accounts, prices

void SimExchange::add_pair(SimPair pair) {
  std::lock_guard lock(mutex_);
  pair.coin = upper(pair.coin);
  pair.currency = upper(pair.currency);
  std::string identifier = pair.identifier;
  pairs_[identifier] = std::move(pair);
}

std::optional<SimPair> SimExchange::pair(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto found = pairs_.find(identifier);
  if (found == pairs_.end()) return std::nullopt;
  return found->second;
}

std::vector<SimPair> SimExchange::pairs(const std::string& market) const {
  std::lock_guard lock(mutex_);
  std::vector<SimPair> out;
  for (const auto& [identifier, pair] : pairs_) {
    if (market.empty() || pair.market == market) out.push_back(pair);
  }
  return out;
}

std::optional<SimPair> SimExchange::pair_by_symbol(const std::string& market, const std::string& symbol) const {
  std::lock_guard lock(mutex_);
  // A perpetual may share its symbol with the spot pair: the spot one is meant here.
  std::optional<SimPair> contract;
  for (const auto& [identifier, pair] : pairs_) {
    if (pair.market != market || pair.symbol != symbol) continue;
    if (!pair.is_contract()) return pair;
    if (!contract) contract = pair;
  }
  return contract;
}

std::optional<SimPair> SimExchange::contract_by_symbol(const std::string& market, const std::string& symbol) const {
  std::lock_guard lock(mutex_);
  for (const auto& [identifier, pair] : pairs_) {
    if (pair.is_contract() && pair.market == market && pair.symbol == symbol) return pair;
  }
  return std::nullopt;
}

Json SimExchange::pair_record(const std::string& identifier) const {
  const std::optional<SimPair> found = pair(identifier);
  if (!found) return nullptr;
  Json record = Json::object();
  record["name"] = found->coin + "/" + found->currency;
  record["instrument_id"] = found->symbol;
  record["trade_type"] = found->trade_type;
  record["base_id"] = found->coin;
  record["quote_id"] = found->currency;
  record["unit"] = found->coin;
  record["market"] = found->market;
  if (!found->base_coin_type.empty()) record["base_coin_type"] = found->base_coin_type;
  if (!found->underlying.empty()) record["underlying"] = found->underlying;
  if (!found->api_type.empty()) record["api_type"] = found->api_type;
  if (found->trade_time > 0) record["trade_time"] = found->trade_time;
  if (found->expiration > 0) record["expiration"] = found->expiration;
  record["amount_precision"] = found->amount_precision;
  // Whole sheets go as the text "0": the cache reads a number 0 as none
  // given (8 places), the text as 0 places.
  if (found->amount_precision == 0) record["amount_precision"] = "0";
  record["price_precision"] = found->price_precision;
  record["amount_min"] = text(found->amount_min);
  record["price_min"] = text(found->price_min);
  // The price grid: the pair's own step, else one unit of the last price decimal.
  record["price_step"] = text(found->price_step > 0 ? found->price_step : std::pow(10.0, -found->price_precision));
  if (found->cost_min > 0) record["cost_min"] = text(found->cost_min);
  if (found->is_contract()) {
    // Linear contracts: the unit is the coin, one sheet `contract_val` of it;
    // inverse ones count their sheets in the quote asset.
    if (found->inverse) record["unit"] = found->currency;
    record["contract_val"] = found->contract_value;
    if (found->leverage_max > 0) record["leverage_max"] = found->leverage_max;
    if (found->funding_in_conf) {
      record["funding_rate"] = text(found->funding_rate);
      record["funding_time"] = next_funding_time(*found);
    }
  }
  return record;
}

void SimExchange::rename_symbol(const std::string& identifier, const std::string& new_symbol) {
  std::lock_guard lock(mutex_);
  auto found = pairs_.find(identifier);
  if (found == pairs_.end()) throw SimError{304, "no such pair " + identifier};
  found->second.symbol = new_symbol;
}

void SimExchange::move_symbol(const std::string& identifier, const std::string& new_identifier,
                              const std::string& next_symbol) {
  std::lock_guard lock(mutex_);
  auto found = pairs_.find(identifier);
  if (found == pairs_.end()) throw SimError{304, "no such pair " + identifier};
  if (pairs_.count(new_identifier) > 0) throw SimError{304, "listed already: " + new_identifier};
  SimPair moved = found->second;
  moved.identifier = new_identifier;
  found->second.symbol = next_symbol;
  add_pair(moved);
  if (const auto last = prices_.find(identifier); last != prices_.end()) record_price(new_identifier, last->second);
  if (const auto set = books_.find(identifier); set != books_.end()) books_[new_identifier] = set->second;
}

SimExchange::Account& SimExchange::account_ref(const std::string& account) { return accounts_[account]; }

double& SimExchange::wallet_ref(Account& account, const std::string& asset) {
  return account.unified ? account.totals[asset] : account.futures[asset];
}

double SimExchange::wallet_of(const Account& account, const std::string& asset) {
  const std::map<std::string, double>& wallets = account.unified ? account.totals : account.futures;
  const auto found = wallets.find(asset);
  return found == wallets.end() ? 0.0 : found->second;
}

double SimExchange::contract_hold(const std::string& account, const std::string& asset) const {
  const auto found = accounts_.find(account);
  if (found == accounts_.end() || !found->second.unified) return 0;
  const SimMargin held = margin(asset, account);
  return tidy(held.position_margin + held.order_margin - std::min(0.0, held.unrealized));
}

void SimExchange::set_balance(const std::string& asset, double total, const std::string& account) {
  std::lock_guard lock(mutex_);
  account_ref(account).totals[upper(asset)] = total;
}

double SimExchange::held_by(const SimOrder& order) const {
  if (order.side == "sell") return order.remaining();
  if (order.type != "market") return order.price * order.remaining();
  // A market buy waiting for its fill holds its value, or its amount at the current price.
  if (order.quote_amount > 0) return order.quote_amount;
  return taker_price(order.identifier, order.side).value_or(0.0) * order.remaining();
}

double SimExchange::locked(const std::string& account, const std::string& asset) const {
  double held = 0;
  for (const SimOrder& order : orders_) {
    if (order.account != account || !order.is_open()) continue;
    const SimPair& pair = pairs_.at(order.identifier);
    // A contract order holds margin in the futures wallet, not spot funds.
    if (pair.is_contract()) continue;
    if ((order.side == "buy" ? pair.currency : pair.coin) == asset) held += held_by(order);
  }
  return tidy(held);
}

SimBalance SimExchange::balance(const std::string& asset, const std::string& account) const {
  std::lock_guard lock(mutex_);
  const std::string key = upper(asset);
  SimBalance out;
  if (hide_listed_) return out;
  auto found = accounts_.find(account);
  if (found != accounts_.end()) {
    auto total = found->second.totals.find(key);
    if (total != found->second.totals.end()) out.total = total->second;
  }
  out.free = tidy(out.total - locked(account, key) - contract_hold(account, key));
  return out;
}

std::map<std::string, SimBalance> SimExchange::balances(const std::string& account) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, SimBalance> out;
  auto found = accounts_.find(account);
  if (found == accounts_.end() || hide_listed_) return out;
  // One pass over the orders for every asset's hold: an account of many
  // pairs is answered in the time of one.
  std::map<std::string, double> held;
  for (const SimOrder& order : orders_) {
    if (order.account != account || !order.is_open()) continue;
    const SimPair& pair = pairs_.at(order.identifier);
    if (pair.is_contract()) continue;
    held[order.side == "buy" ? pair.currency : pair.coin] += held_by(order);
  }
  for (const auto& [asset, total] : found->second.totals) {
    const auto hold = held.find(asset);
    const double spot_hold = tidy(hold == held.end() ? 0.0 : hold->second);
    out[asset] = {total, tidy(total - spot_hold - contract_hold(account, asset))};
  }
  return out;
}

std::string SimExchange::account_of(const Json& api_key_id) const {
  std::lock_guard lock(mutex_);
  if (!api_key_id.is_string()) return "";
  const std::string key = api_key_id.get<std::string>();
  return accounts_.count(key) ? key : "";
}

void SimExchange::set_permission(const std::string& name, bool granted, const std::string& account) {
  std::lock_guard lock(mutex_);
  account_ref(account).permissions[name] = granted;
}

bool SimExchange::permitted(const std::string& name, const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(account);
  if (found == accounts_.end()) return true;
  auto set = found->second.permissions.find(name);
  return set == found->second.permissions.end() || set->second;
}

std::int64_t SimExchange::now_ms() const {
  const std::int64_t ahead = clock_ahead_.load();
  if (options_.clock) return options_.clock() + ahead;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() +
         ahead;
}

void SimExchange::advance_clock(std::chrono::milliseconds by) { clock_ahead_ += by.count(); }

void SimExchange::trade_unseen(const std::string& identifier, double price) {
  std::lock_guard lock(mutex_);
  const auto last = prices_.find(identifier);
  if (!pairs_.count(identifier) || !(price > 0) || last == prices_.end()) return;
  // The candle's close stays at the last price the stream showed.
  const std::int64_t now = now_ms();
  history_[identifier].emplace_back(now, price);
  history_[identifier].emplace_back(now, last->second);
}

void SimExchange::trade_spike(const std::string& identifier, double price) {
  std::lock_guard lock(mutex_);
  const auto last = prices_.find(identifier);
  if (!pairs_.count(identifier) || !(price > 0) || last == prices_.end()) return;
  const double back = last->second;
  const std::int64_t now = now_ms();
  history_[identifier].emplace_back(now, price);
  record_trade(identifier, price, options_.book_amount, price < back ? "buy" : "sell");
  history_[identifier].emplace_back(now, back);
  record_trade(identifier, back, options_.book_amount, price < back ? "sell" : "buy");
}

void SimExchange::record_price(const std::string& identifier, double price) {
  const auto previous = prices_.find(identifier);
  std::string side = "bid";
  if (previous != prices_.end() && price < previous->second) side = "ask";
  prices_[identifier] = price;
  const std::int64_t now = now_ms();
  history_[identifier].emplace_back(now, price);
  Json trade = Json::object();
  trade["price"] = text(price);
  trade["amount"] = text(options_.book_amount);
  trade["trade_type"] = side;
  trade["time"] = now;
  trade["date"] = now;
  recent_trades_[identifier].push_back(std::move(trade));
}

void SimExchange::record_trade(const std::string& identifier, double price, double amount,
                               const std::string& maker_side) {
  const std::int64_t now = now_ms();
  Json trade = Json::object();
  trade["price"] = text(price);
  trade["amount"] = text(amount);
  // The taker's side: a resting buy is met by a sell.
  trade["trade_type"] = maker_side == "buy" ? "ask" : "bid";
  trade["time"] = now;
  trade["date"] = now;
  recent_trades_[identifier].push_back(std::move(trade));
}

void SimExchange::set_price(const std::string& identifier, double price) {
  std::lock_guard lock(mutex_);
  if (!pairs_.count(identifier) || !(price > 0)) return;
  // What fell due before the move trades at the price it found.
  settle_late_fills();
  record_price(identifier, price);
  match_resting(identifier, true);
}

void SimExchange::trade_at_last(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  const auto last = prices_.find(identifier);
  if (!pairs_.count(identifier) || last == prices_.end() || !(last->second > 0)) return;
  const double price = last->second;
  settle_late_fills();
  record_price(identifier, price);
  match_resting(identifier, true);
}

void SimExchange::set_book(const std::string& identifier, double bid, double ask) {
  std::lock_guard lock(mutex_);
  if (!pairs_.count(identifier)) throw SimError{304, "no such pair " + identifier};
  if (!(bid > 0) || !(ask > bid)) throw SimError{304, "a book needs 0 < bid < ask"};
  settle_late_fills();
  books_[identifier] = SimQuote{bid, ask};
  match_resting(identifier, false);
}

void SimExchange::clear_book(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  books_.erase(identifier);
}

std::optional<SimQuote> SimExchange::quote_of(const std::string& identifier) const {
  const auto set = books_.find(identifier);
  if (set != books_.end()) return set->second;
  const auto last = prices_.find(identifier);
  if (last == prices_.end()) return std::nullopt;
  const SimPair& pair = pairs_.at(identifier);
  const double tick = std::pow(10.0, -pair.price_precision);
  return SimQuote{round_to(last->second - tick, pair.price_precision),
                  round_to(last->second + tick, pair.price_precision)};
}

std::optional<SimQuote> SimExchange::quote(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  return quote_of(identifier);
}

std::optional<double> SimExchange::taker_price(const std::string& identifier, const std::string& side) const {
  const auto set = books_.find(identifier);
  if (set != books_.end()) return side == "buy" ? set->second.ask : set->second.bid;
  const auto last = prices_.find(identifier);
  if (last == prices_.end()) return std::nullopt;
  return last->second;
}

std::optional<double> SimExchange::price(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto found = prices_.find(identifier);
  if (found == prices_.end()) return std::nullopt;
  return found->second;
}

void SimExchange::script_prices(const std::string& identifier, const std::vector<double>& prices) {
  std::lock_guard lock(mutex_);
  auto& queue = queued_[identifier];
  queue.insert(queue.end(), prices.begin(), prices.end());
}

void SimExchange::random_walk(const std::string& identifier, int steps, double step_ratio, std::optional<double> start) {
  std::lock_guard lock(mutex_);
  auto pair = pairs_.find(identifier);
  if (pair == pairs_.end()) return;
  auto& queue = queued_[identifier];
  double last = 0;
  if (!queue.empty()) {
    last = queue.back();
  } else if (prices_.count(identifier)) {
    last = prices_.at(identifier);
  } else if (start) {
    last = *start;
  }
  if (!(last > 0)) return;
  const double floor = std::max(pair->second.price_min, std::pow(10.0, -pair->second.price_precision));
  for (int i = 0; i < steps; ++i) {
    const double move = (unit_interval(random_) * 2 - 1) * step_ratio;
    last = std::max(floor, round_to(last * (1 + move), pair->second.price_precision));
    queue.push_back(last);
  }
}

bool SimExchange::advance(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto found = queued_.find(identifier);
  if (found == queued_.end() || found->second.empty()) return false;
  const double next = found->second.front();
  found->second.pop_front();
  set_price(identifier, next);
  return true;
}

int SimExchange::advance_all() {
  std::lock_guard lock(mutex_);
  int moved = 0;
  std::vector<std::string> names;
  for (const auto& [identifier, queue] : queued_) names.push_back(identifier);
  for (const std::string& identifier : names) moved += advance(identifier) ? 1 : 0;
  return moved;
}

std::size_t SimExchange::queued_prices(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto found = queued_.find(identifier);
  return found == queued_.end() ? 0 : found->second.size();
}

// ---- the age and source of a published book, and funding

void SimExchange::freeze_book(const std::string& identifier, std::optional<std::int64_t> time) {
  std::lock_guard lock(mutex_);
  if (!pairs_.count(identifier)) throw SimError{304, "no such pair " + identifier};
  frozen_books_[identifier] = time.value_or(now_ms());
}

void SimExchange::unfreeze_book(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  frozen_books_.erase(identifier);
}

void SimExchange::set_book_source(const std::string& identifier, std::string source) {
  std::lock_guard lock(mutex_);
  if (!pairs_.count(identifier)) throw SimError{304, "no such pair " + identifier};
  if (source.empty()) {
    book_sources_.erase(identifier);
  } else {
    book_sources_[identifier] = std::move(source);
  }
}

void SimExchange::set_funding(const std::string& identifier, double rate, std::int64_t next_time) {
  std::lock_guard lock(mutex_);
  auto found = pairs_.find(identifier);
  if (found == pairs_.end() || !found->second.is_contract()) throw SimError{304, "no perpetual " + identifier};
  found->second.funding_rate = rate;
  found->second.funding_time = next_time;
}

std::int64_t SimExchange::next_funding_time(const SimPair& pair) const {
  constexpr std::int64_t period = 8 * 3600 * 1000;
  return pair.funding_time > 0 ? pair.funding_time : (now_ms() / period + 1) * period;
}

std::vector<SimFundingEntry> SimExchange::settle_funding(const std::string& identifier,
                                                         std::optional<std::int64_t> time) {
  std::lock_guard lock(mutex_);
  auto found = pairs_.find(identifier);
  if (found == pairs_.end() || !found->second.is_contract()) throw SimError{304, "no perpetual " + identifier};
  const SimPair& pair = found->second;
  const auto current = prices_.find(identifier);
  const std::int64_t at = time.value_or(now_ms());
  std::vector<SimFundingEntry> paid;
  for (auto& [name, account] : accounts_) {
    double income = 0;
    bool held = false;
    for (const auto& [where, position] : account.positions) {
      if (where.first != identifier || std::fabs(position.size) <= EPSILON) continue;
      const double price = current == prices_.end() ? position.entry_price : current->second;
      const double signed_size = where.second == "short" ? -position.size : position.size;
      const double value = pair.sheet_value(std::fabs(signed_size), price);
      income += (signed_size > 0 ? -value : value) * pair.funding_rate;
      held = true;
    }
    if (!held) continue;
    // The venue settles funding to 8 places.
    income = std::round(income * 1e8) / 1e8;
    SimFundingEntry entry{name, identifier, pair.symbol, pair.margin_asset(), income, at};
    double& wallet = wallet_ref(account, upper(entry.asset));
    wallet = tidy(wallet + income);
    funding_history_.push_back(entry);
    paid.push_back(std::move(entry));
  }
  return paid;
}

void SimExchange::add_funding_entry(SimFundingEntry entry) {
  std::lock_guard lock(mutex_);
  if (entry.asset.empty()) entry.asset = "USDT";
  double& wallet = wallet_ref(account_ref(entry.account), upper(entry.asset));
  wallet = tidy(wallet + entry.income);
  funding_history_.push_back(std::move(entry));
}

std::vector<SimFundingEntry> SimExchange::funding_history(const std::string& account,
                                                          const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  std::vector<SimFundingEntry> out;
  for (const SimFundingEntry& entry : funding_history_) {
    if (entry.account != account || (!identifier.empty() && entry.identifier != identifier)) continue;
    out.push_back(entry);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const SimFundingEntry& a, const SimFundingEntry& b) { return a.time < b.time; });
  return out;
}

// ---- matching

void SimExchange::apply_fill(SimOrder& order, double amount, double price, bool maker) {
  const SimPair& pair = pairs_.at(order.identifier);
  if (pair.is_contract()) {
    apply_contract_fill(order, amount, price, maker);
    return;
  }
  Account& account = account_ref(order.account);
  const double value = tidy(amount * price);
  const double rate = maker ? pair.maker_fee : pair.taker_fee;
  SimFill fill;
  fill.id = next_fill_id_++;
  fill.order_id = order.id;
  fill.identifier = order.identifier;
  fill.side = order.side;
  fill.price = price;
  fill.amount = amount;
  fill.maker = maker;
  fill.time = now_ms();
  if (order.side == "buy" && (pair.buy_fee_in_quote || account.buy_fee_in_quote)) {
    fill.fee = tidy(value * rate);
    fill.fee_coin = pair.currency;
    fill.quote_fee = true;
    account.totals[pair.currency] = tidy(account.totals[pair.currency] - value - fill.fee);
    account.totals[pair.coin] = tidy(account.totals[pair.coin] + amount);
    if (!order.side_effect.empty()) margin_after_fill(order, pair.coin, amount);
  } else if (order.side == "buy") {
    fill.fee = tidy(amount * rate);
    fill.fee_coin = pair.coin;
    account.totals[pair.currency] = tidy(account.totals[pair.currency] - value);
    account.totals[pair.coin] = tidy(account.totals[pair.coin] + amount - fill.fee);
    if (!order.side_effect.empty()) margin_after_fill(order, pair.coin, tidy(amount - fill.fee));
  } else {
    fill.fee = tidy(value * rate);
    fill.fee_coin = pair.currency;
    account.totals[pair.coin] = tidy(account.totals[pair.coin] - amount);
    account.totals[pair.currency] = tidy(account.totals[pair.currency] + value - fill.fee);
    if (!order.side_effect.empty()) margin_after_fill(order, pair.currency, tidy(value - fill.fee));
  }
  order.filled = tidy(order.filled + amount);
  order.cost = tidy(order.cost + value);
  order.fee = tidy(order.fee + fill.fee);
  order.fee_coin = fill.fee_coin;
  order.quote_fee = fill.quote_fee;
  if (order.remaining() <= EPSILON) {
    order.state = "closed";
    order.finish_time = fill.time;
  } else {
    order.state = "partial_filled";
  }
  fills_.push_back(std::move(fill));
}

void SimExchange::match_resting(const std::string& identifier, bool by_trade) {
  const auto current = prices_.find(identifier);
  const double* traded = by_trade && current != prices_.end() ? &current->second : nullptr;
  const auto set = books_.find(identifier);
  const SimQuote* book = set == books_.end() ? nullptr : &set->second;
  if (!traded && !book) return;
  // A buy is reached by a price at or under it, a sell by one at or over it.
  auto reaches = [](const SimOrder& order, double price) {
    return order.side == "buy" ? price <= order.price + EPSILON : price >= order.price - EPSILON;
  };
  for (SimOrder& order : orders_) {
    if (order.identifier != identifier || !order.is_open() || order.type == "market") continue;
    // A limit the book moved away from waits for the path to move on: the
    // price it rested at, published again, leaves it resting.
    if (order.rested_at > 0 && traded) {
      if (std::abs(*traded - order.rested_at) <= EPSILON) continue;
      order.rested_at = 0;
    }
    const bool reached = (traded && reaches(order, *traded)) ||
                         (book && reaches(order, order.side == "buy" ? book->ask : book->bid));
    if (!reached) continue;
    const std::size_t before = fills_.size();
    apply_fill(order, order.remaining(), order.price, true);
    // Reached by the quotes alone: the trade the path did not publish.
    const bool filled = fills_.size() > before;
    if (filled && !(traded && reaches(order, *traded))) {
      record_trade(identifier, order.price, fills_.back().amount, order.side);
    }
  }
}

void SimExchange::settle_late_fills() {
  const std::int64_t now = now_ms();
  for (SimOrder& order : orders_) {
    if (order.fill_at == 0 || !order.is_open() || now < order.fill_at) continue;
    order.fill_at = 0;
    const std::optional<double> taken = taker_price(order.identifier, order.side);
    if (!taken) continue;
    const double price = *taken;
    if (order.quote_amount > 0) {
      // A buy by value gets what its value buys at the price of now.
      const SimPair& pair = pairs_.at(order.identifier);
      order.amount = std::max(pair.amount_min, round_to(order.quote_amount / price, pair.amount_precision));
    }
    apply_fill(order, order.remaining(), price, false);
  }
}

SimOrder& SimExchange::order_ref(std::int64_t id) {
  for (SimOrder& order : orders_) {
    if (order.id == id) return order;
  }
  throw SimError{404, "no such order"};
}

std::optional<SimFill> SimExchange::fill_order(std::int64_t order_id, double amount, std::optional<double> price) {
  std::lock_guard lock(mutex_);
  SimOrder* order = nullptr;
  try {
    order = &order_ref(order_id);
  } catch (const SimError&) {
    throw SimError{304, "no such order " + std::to_string(order_id)};
  }
  if (order->type == "market") throw SimError{304, "a market order fills at the price it finds"};
  if (!(amount > 0)) throw SimError{304, "a fill needs an amount over 0"};
  const double at = price.value_or(order->price);
  const bool worse = order->side == "buy" ? at > order->price + EPSILON : at < order->price - EPSILON;
  if (!(at > 0) || worse) throw SimError{304, "a fill at " + text(at) + " is worse than the order's limit"};
  if (!order->is_open()) return std::nullopt;
  const std::size_t before = fills_.size();
  apply_fill(*order, std::min(amount, order->remaining()), at, true);
  // A reduce-only order with nothing left to close ends without a fill.
  if (fills_.size() == before) return std::nullopt;
  record_trade(order->identifier, at, fills_.back().amount, order->side);
  return fills_.back();
}

SimOrder SimExchange::place(const SimPlacement& placement) {
  std::lock_guard lock(mutex_);
  settle_late_fills();
  auto refuse = [this](int code, std::string message) {
    refusals_.push_back(SimError{code, message});
    return SimError{code, std::move(message)};
  };
  auto found = pairs_.find(placement.identifier);
  if (found == pairs_.end()) throw refuse(10018, "Invalid symbol.");
  const SimPair& pair = found->second;
  if (pair.trade_time > 0 && now_ms() < pair.trade_time * 1000) throw refuse(10018, "Market is closed.");
  if (placement.side != "buy" && placement.side != "sell") throw refuse(304, "Invalid side.");
  if (placement.type != "limit" && placement.type != "limit_maker" && placement.type != "market") {
    throw refuse(304, "Invalid order type.");
  }
  if (!placement.client_id.empty()) {
    for (const SimOrder& order : orders_) {
      if (order.account == placement.account && order.client_id == placement.client_id) {
        throw refuse(304, "Duplicate order sent.");
      }
    }
  }
  const bool market = placement.type == "market";
  // What a taker on this side trades at: the set book's quote, else the last trade.
  const std::optional<double> now_price = taker_price(pair.identifier, placement.side);
  double price = 0;
  if (!market) {
    price = placement.price.value_or(0);
    if (!(price >= pair.price_min)) throw refuse(10016, "Filter failure: PRICE_FILTER");
    if (pair.price_band > 0 && now_price &&
        std::fabs(price - *now_price) > pair.price_band * *now_price * (1 + 1e-9)) {
      throw refuse(11001, "Order price is outside the permitted range.");
    }
  } else if (!now_price) {
    throw refuse(304, "No price to trade at.");
  }
  double amount = placement.amount.value_or(0);
  double quote_amount = 0;
  // A contract order is sized in sheets, never by its value.
  if (market && placement.side == "buy" && placement.quote_amount && !pair.is_contract()) {
    quote_amount = *placement.quote_amount;
    if (!(quote_amount > 0)) throw refuse(10011, "Filter failure: NOTIONAL");
    amount = round_to(quote_amount / now_price.value_or(1), pair.amount_precision);
  }
  if (!(amount >= pair.amount_min)) throw refuse(10010, "Filter failure: LOT_SIZE");
  const double reference = market ? now_price.value_or(0) : price;
  const double coins = pair.is_contract() ? amount * pair.contract_value : amount;
  const double notional = pair.inverse ? coins : coins * reference;
  if (pair.cost_min > 0 && notional < pair.cost_min) throw refuse(10011, "Filter failure: NOTIONAL");
  const double at = now_price.value_or(0);
  const bool crosses = placement.side == "buy" ? at <= price : at >= price;
  const bool marketable = market || (now_price.has_value() && crosses);
  if (placement.type == "limit_maker" && marketable) {
    throw refuse(10024, "Order would immediately match and take.");
  }
  // A margin order that lends what it lacks does so before its funds are checked.
  const bool lends = placement.side_effect == "MARGIN_BUY" && is_margin_wallet(placement.account);
  const double lent = lends && !pair.is_contract() ? borrow_for(placement, pair, amount, reference, refuse) : 0.0;
  if (pair.is_contract()) {
    check_contract_placement(placement, pair, amount, reference, refuse);
  } else if (options_.check_balance) {
    const std::string asset = placement.side == "buy" ? pair.currency : pair.coin;
    const double need = placement.side == "buy" ? amount * reference : amount;
    if (need > balance(asset, placement.account).free + EPSILON) {
      throw refuse(10006, "Account has insufficient balance for requested action.");
    }
  }
  SimOrder order;
  order.id = next_order_id_++;
  order.client_id = placement.client_id;
  order.account = placement.account;
  order.identifier = pair.identifier;
  order.symbol = pair.symbol;
  order.side = placement.side;
  order.type = placement.type;
  order.price = price;
  order.amount = amount;
  order.quote_amount = quote_amount;
  if (pair.is_contract()) {
    order.position_side = placement.position_side.empty() ? "both" : placement.position_side;
    order.reduce_only = placement.reduce_only;
  }
  if (is_margin_wallet(placement.account) && placement.side_effect != "NO_SIDE_EFFECT") {
    order.side_effect = placement.side_effect;
    order.borrowed = lent;
  }
  order.op = placement.op;
  order.timestamp = now_ms();
  const bool meets = placement_fault_ &&
                     (placement_fault_->identifier.empty() || placement_fault_->identifier == placement.identifier);
  const SimFault* fault = meets ? &placement_fault_->fault : nullptr;
  if (market && fault && *fault == SimFault::late_fill) {
    order.fill_at = order.timestamp + placement_fault_->fill_delay.count();
    placement_fault_taken_ = true;
  } else if (market && fault && *fault == SimFault::market_unfilled) {
    placement_fault_taken_ = true;
    order.state = "closed";
    order.finish_time = order.timestamp;
  } else if (!market && marketable && fault && *fault == SimFault::limit_rests) {
    placement_fault_taken_ = true;
    order.rested_at = now_price.value_or(0);
  } else if (fault && (market ? *fault == SimFault::market_partial : marketable && *fault == SimFault::limit_partial)) {
    placement_fault_taken_ = true;
    const double step = std::pow(10.0, -pair.amount_precision);
    const double part = std::max(step, std::floor(amount * placement_fault_->fill_share / step + 1e-9) * step);
    if (part < amount - EPSILON) {
      apply_fill(order, round_to(part, pair.amount_precision), at, false);
      if (market) {
        const std::string& ended = placement_fault_->final_state;
        order.state = order.filled > 0 ? (ended.empty() ? std::string("partial_canceled") : ended) : "canceled";
        order.finish_time = order.timestamp;
      } else {
        // The rest rests: the price it met is spent, and so is the last
        // trade the path would publish again (the quote met may sit off it).
        const auto last = prices_.find(pair.identifier);
        order.rested_at = last != prices_.end() && last->second > 0 ? last->second : at;
      }
    } else {
      apply_fill(order, amount, at, false);
    }
  } else if (marketable) {
    // A taker trades at the price it finds, which is no worse than its limit.
    apply_fill(order, amount, at, false);
  }
  orders_.push_back(order);
  return order;
}

SimOrder SimExchange::cancel(const std::string& account, std::int64_t order_id) {
  std::lock_guard lock(mutex_);
  settle_late_fills();
  for (SimOrder& order : orders_) {
    if (order.id != order_id || order.account != account) continue;
    ++order.cancel_requests;
    // A market order in flight is past taking back: the venue answers as for one that is gone.
    if (!order.is_open() || order.fill_at > 0) throw SimError{10002, "Unknown order sent."};
    if (keep_cancelled_open_) return order;
    const double released = held_by(order);
    order.state = order.filled > 0 ? "partial_canceled" : "canceled";
    order.finish_time = now_ms();
    if (order.borrowed > 0) margin_after_cancel(order, released);
    return order;
  }
  throw SimError{10002, "Unknown order sent."};
}

SimOrder SimExchange::find_order(const std::string& account, std::int64_t order_id) const {
  std::lock_guard lock(mutex_);
  for (const SimOrder& order : orders_) {
    if (order.id == order_id && order.account == account) return order;
  }
  throw SimError{10002, "Order does not exist."};
}

SimOrder SimExchange::find_order_by_client_id(const std::string& account, const std::string& client_id) const {
  std::lock_guard lock(mutex_);
  for (const SimOrder& order : orders_) {
    if (!client_id.empty() && order.client_id == client_id && order.account == account) return order;
  }
  throw SimError{10002, "Order does not exist."};
}

std::vector<SimOrder> SimExchange::account_orders(const std::string& account, const std::string& identifier,
                                                  bool open_only) const {
  std::lock_guard lock(mutex_);
  std::vector<SimOrder> out;
  if (hide_listed_) return out;
  for (const SimOrder& order : orders_) {
    if (order.account != account || order.identifier != identifier) continue;
    if (open_only && !order.is_open()) continue;
    out.push_back(order);
  }
  return out;
}

std::vector<SimFill> SimExchange::account_fills(const std::string& account, const std::string& identifier,
                                                std::optional<std::int64_t> order_id,
                                                std::optional<std::int64_t> from_id) const {
  std::lock_guard lock(mutex_);
  std::vector<SimFill> out;
  if (hide_listed_) return out;
  for (const SimFill& fill : fills_) {
    if (fill.identifier != identifier) continue;
    if (order_id && fill.order_id != *order_id) continue;
    if (from_id && fill.id < *from_id) continue;
    auto order = std::find_if(orders_.begin(), orders_.end(), [&](const SimOrder& o) { return o.id == fill.order_id; });
    if (order == orders_.end() || order->account != account) continue;
    out.push_back(fill);
  }
  return out;
}

Json SimExchange::candles(const std::string& identifier, std::optional<std::int64_t> since) const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  auto found = history_.find(identifier);
  if (found == history_.end()) return out;
  std::int64_t minute = -1;
  for (const auto& [at, price] : found->second) {
    const std::int64_t start = at / 60000 * 60;
    if (since && start < *since) continue;
    if (start != minute) {
      minute = start;
      out.push_back(Json{{"time", start}, {"high", price}, {"low", price}, {"close", price}});
      continue;
    }
    Json& candle = out.back();
    candle["high"] = std::max(candle["high"].get<double>(), price);
    candle["low"] = std::min(candle["low"].get<double>(), price);
    candle["close"] = price;
  }
  return out;
}


// ---- contracts

namespace {

constexpr int DEFAULT_LEVERAGE = 20;

// On a hedge account a buy opens the long side and a sell the short one.
bool opens_hedge_side(const std::string& position_side, const std::string& side) {
  return (position_side == "long") == (side == "buy");
}

double signed_amount(const std::string& side, double amount) { return side == "buy" ? amount : -amount; }

const std::string& side_key(const SimOrder& order) {
  static const std::string both = "both";
  return order.position_side.empty() ? both : order.position_side;
}

}  // namespace

SimPosition SimExchange::position_of(const std::string& account, const std::string& identifier,
                                     const std::string& side) const {
  auto found = accounts_.find(account);
  if (found == accounts_.end()) return {};
  auto held = found->second.positions.find({identifier, side});
  return held == found->second.positions.end() ? SimPosition{} : held->second;
}

int SimExchange::leverage_of(const std::string& account, const std::string& identifier) const {
  auto found = accounts_.find(account);
  if (found != accounts_.end()) {
    auto set = found->second.leverage.find(identifier);
    if (set != found->second.leverage.end()) return set->second;
  }
  const auto pair = pairs_.find(identifier);
  if (pair != pairs_.end() && pair->second.leverage_max > 0) return std::min(DEFAULT_LEVERAGE, pair->second.leverage_max);
  return DEFAULT_LEVERAGE;
}

SimExchange::ContractEffect SimExchange::contract_effect(const std::string& account, const SimPair& pair,
                                                         const std::string& position_side, const std::string& side,
                                                         double amount) const {
  if (position_side == "both") {
    const double held = position_of(account, pair.identifier, "both").size;
    const bool against = held * signed_amount(side, amount) < 0;
    const double closes = against ? std::min(amount, std::fabs(held)) : 0.0;
    return {closes, tidy(amount - closes)};
  }
  if (opens_hedge_side(position_side, side)) return {0, amount};
  return {amount, 0};
}

double SimExchange::closing_held(const std::string& account, const std::string& identifier,
                                 const std::string& side) const {
  // One-way closes are the reduce-only orders against the position; a hedge
  // close is the side's other verb.
  const double size = position_of(account, identifier, side).size;
  const std::string closing_verb = size < 0 ? "buy" : "sell";
  double held = 0;
  for (const SimOrder& order : orders_) {
    if (order.account != account || order.identifier != identifier || !order.is_open()) continue;
    if (side_key(order) != side) continue;
    const bool closes = side == "both" ? order.reduce_only && order.side == closing_verb
                                       : !opens_hedge_side(side, order.side);
    if (closes) held += order.remaining();
  }
  return tidy(held);
}

bool SimExchange::holds_contracts(const std::string& account, const std::string& identifier) const {
  auto found = accounts_.find(account);
  if (found != accounts_.end()) {
    for (const auto& [key, held] : found->second.positions) {
      if ((identifier.empty() || key.first == identifier) && std::fabs(held.size) > EPSILON) return true;
    }
  }
  for (const SimOrder& order : orders_) {
    if (order.account != account || !order.is_open() || order.position_side.empty()) continue;
    if (identifier.empty() || order.identifier == identifier) return true;
  }
  return false;
}

void SimExchange::check_contract_placement(const SimPlacement& placement, const SimPair& pair, double amount,
                                           double reference,
                                           const std::function<SimError(int, std::string)>& refuse) const {
  const auto found = accounts_.find(placement.account);
  const bool hedge = found != accounts_.end() && found->second.hedge;
  const std::string position_side = placement.position_side.empty() ? "both" : placement.position_side;
  if (position_side != "both" && position_side != "long" && position_side != "short") {
    throw refuse(304, "Invalid position side.");
  }
  if (hedge == (position_side == "both")) throw refuse(11002, "Order's position side does not match user's setting.");
  if (hedge && placement.reduce_only) throw refuse(304, "Parameter 'reduceOnly' sent when not required.");
  const ContractEffect effect = contract_effect(placement.account, pair, position_side, placement.side, amount);
  if (placement.reduce_only && (effect.closes <= EPSILON || effect.opens > EPSILON)) {
    throw refuse(10003, "ReduceOnly Order is rejected.");
  }
  if (hedge && effect.closes > EPSILON) {
    const double size = position_of(placement.account, pair.identifier, position_side).size;
    const double free = size - closing_held(placement.account, pair.identifier, position_side);
    if (effect.closes > free + EPSILON) throw refuse(10003, "Position side quantity is insufficient.");
  }
  if (options_.check_balance && effect.opens > EPSILON) {
    const double need = pair.sheet_value(effect.opens, reference) / leverage_of(placement.account, pair.identifier);
    if (need > margin(pair.margin_asset(), placement.account).available + EPSILON) {
      throw refuse(10006, "Margin is insufficient.");
    }
  }
}

void SimExchange::apply_contract_fill(SimOrder& order, double amount, double price, bool maker) {
  const SimPair& pair = pairs_.at(order.identifier);
  Account& account = account_ref(order.account);
  const std::string side = side_key(order);
  SimPosition& held = account.positions[{order.identifier, side}];
  const bool opens_hedge = side != "both" && opens_hedge_side(side, order.side);
  double take = amount;
  bool ends = false;
  // What no longer closes anything is not traded: the venue ends the order instead.
  if (order.reduce_only) {
    const ContractEffect effect = contract_effect(order.account, pair, side, order.side, amount);
    if (effect.opens > EPSILON) {
      take = effect.closes;
      ends = true;
    }
  } else if (side != "both" && !opens_hedge && amount > held.size + EPSILON) {
    take = held.size;
    ends = true;
  }
  take = tidy(take);
  if (take > EPSILON) {
    // Figures of an inverse pair are small fractions of a coin: rounding them
    // to ten places would cost the average price its digits.
    auto keep = [&pair](double figure) { return pair.inverse ? figure : tidy(figure); };
    const double value = keep(pair.sheet_value(take, price));
    const double fee = keep(value * (maker ? pair.maker_fee : pair.taker_fee));
    double realized = 0;
    if (side == "both") {
      const double delta = signed_amount(order.side, take);
      const double after = tidy(held.size + delta);
      if (held.size * delta < 0) {
        const double closes = std::min(take, std::fabs(held.size));
        realized = pair.profit(held.size > 0 ? closes : -closes, held.entry_price, price);
        if (std::fabs(after) <= EPSILON) {
          held = SimPosition{};
        } else if (after * held.size < 0) {
          held = SimPosition{after, price};  // flipped: the rest opened here
        } else {
          held.size = after;
        }
      } else {
        held.entry_price = pair.joined_entry(std::fabs(held.size), held.entry_price, take, price);
        held.size = after;
      }
    } else if (opens_hedge) {
      const double after = tidy(held.size + take);
      held.entry_price = pair.joined_entry(held.size, held.entry_price, take, price);
      held.size = after;
    } else {
      realized = pair.profit(side == "long" ? take : -take, held.entry_price, price);
      held.size = tidy(held.size - take);
      if (held.size <= EPSILON) held = SimPosition{};
    }
    realized = keep(realized);
    const std::string& asset = pair.margin_asset();
    double& wallet = wallet_ref(account, asset);
    wallet = tidy(wallet + realized - fee);
    SimFill fill;
    fill.id = next_fill_id_++;
    fill.order_id = order.id;
    fill.identifier = order.identifier;
    fill.side = order.side;
    fill.price = price;
    fill.amount = take;
    fill.fee = fee;
    fill.fee_coin = asset;
    fill.maker = maker;
    fill.time = now_ms();
    fill.position_side = side;
    fill.realized_pnl = realized;
    order.filled = tidy(order.filled + take);
    order.cost = keep(order.cost + value);
    order.fee = keep(order.fee + fee);
    order.fee_coin = asset;
    order.realized_pnl = keep(order.realized_pnl + realized);
    fills_.push_back(std::move(fill));
  }
  if (order.remaining() <= EPSILON) {
    order.state = "closed";
    order.finish_time = now_ms();
  } else if (ends) {
    order.state = order.filled > 0 ? "partial_canceled" : "canceled";
    order.finish_time = now_ms();
  } else if (order.filled > 0) {
    order.state = "partial_filled";
  }
}

void SimExchange::set_futures_balance(const std::string& asset, double wallet, const std::string& account) {
  std::lock_guard lock(mutex_);
  wallet_ref(account_ref(account), upper(asset)) = wallet;
}

SimMargin SimExchange::margin(const std::string& asset, const std::string& account) const {
  std::lock_guard lock(mutex_);
  SimMargin out;
  const std::string key = upper(asset);
  auto found = accounts_.find(account);
  if (found == accounts_.end()) return out;
  const Account& held = found->second;
  out.wallet = wallet_of(held, key);
  for (const auto& [where, position] : held.positions) {
    if (std::fabs(position.size) <= EPSILON) continue;
    const SimPair& pair = pairs_.at(where.first);
    if (pair.margin_asset() != key) continue;
    const auto current = prices_.find(where.first);
    const double now = current == prices_.end() ? position.entry_price : current->second;
    const double signed_size = where.second == "short" ? -position.size : position.size;
    out.unrealized += pair.profit(signed_size, position.entry_price, now);
    out.position_margin +=
        pair.sheet_value(std::fabs(position.size), position.entry_price) / leverage_of(account, where.first);
  }
  for (const SimOrder& order : orders_) {
    if (order.account != account || !order.is_open() || order.position_side.empty()) continue;
    const SimPair& pair = pairs_.at(order.identifier);
    if (pair.margin_asset() != key) continue;
    const ContractEffect effect = contract_effect(account, pair, order.position_side, order.side, order.remaining());
    out.order_margin += pair.sheet_value(effect.opens, order.price) / leverage_of(account, order.identifier);
  }
  out.unrealized = tidy(out.unrealized);
  out.position_margin = tidy(out.position_margin);
  out.order_margin = tidy(out.order_margin);
  // One trading account: what spot orders hold of it carries no contract.
  const double spot_hold = held.unified ? locked(account, key) : 0.0;
  out.available = tidy(out.wallet + out.unrealized - out.position_margin - out.order_margin - spot_hold);
  out.withdrawable = std::max(0.0, tidy(out.available - std::max(0.0, out.unrealized)));
  const auto limit = held.withdraw_limits.find(key);
  if (limit != held.withdraw_limits.end()) out.withdrawable = std::min(out.withdrawable, limit->second);
  return out;
}

void SimExchange::set_withdraw_limit(const std::string& asset, std::optional<double> limit,
                                     const std::string& account) {
  std::lock_guard lock(mutex_);
  Account& held = account_ref(account);
  if (limit) {
    held.withdraw_limits[upper(asset)] = *limit;
  } else {
    held.withdraw_limits.erase(upper(asset));
  }
}

std::vector<std::string> SimExchange::futures_assets(const std::string& account) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  auto found = accounts_.find(account);
  if (found == accounts_.end()) return out;
  for (const auto& [asset, wallet] : found->second.futures) out.push_back(asset);
  return out;
}

void SimExchange::set_hedge_mode(bool hedge, const std::string& account) {
  std::lock_guard lock(mutex_);
  Account& held = account_ref(account);
  if (held.hedge == hedge) return;
  if (holds_contracts(account, "")) {
    throw SimError{11002, "Position side cannot be changed if there exists position or open orders."};
  }
  held.hedge = hedge;
}

bool SimExchange::hedge_mode(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(account);
  return found != accounts_.end() && found->second.hedge;
}

void SimExchange::set_buy_fee_in_quote(bool on, const std::string& account) {
  std::lock_guard lock(mutex_);
  account_ref(account).buy_fee_in_quote = on;
}

void SimExchange::set_multi_assets(bool on, const std::string& account) {
  std::lock_guard lock(mutex_);
  account_ref(account).multi_assets = on;
}

bool SimExchange::multi_assets(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(account);
  return found != accounts_.end() && found->second.multi_assets;
}

void SimExchange::set_account_level(int level, const std::string& account) {
  std::lock_guard lock(mutex_);
  account_ref(account).level = level;
}

int SimExchange::account_level(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(account);
  return found == accounts_.end() ? 2 : found->second.level;
}

void SimExchange::set_unified_account(bool on, const std::string& account) {
  std::lock_guard lock(mutex_);
  Account& held = account_ref(account);
  if (held.unified == on) return;
  // What the futures wallet held joins the spot balances.
  if (on) {
    for (const auto& [asset, wallet] : held.futures) held.totals[asset] = tidy(held.totals[asset] + wallet);
    held.futures.clear();
  }
  held.unified = on;
}

bool SimExchange::unified_account(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(account);
  return found != accounts_.end() && found->second.unified;
}

void SimExchange::set_leverage(const std::string& identifier, int leverage, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto pair = pairs_.find(identifier);
  if (pair == pairs_.end() || !pair->second.is_contract()) throw SimError{10018, "Invalid symbol."};
  const int most = pair->second.leverage_max > 0 ? pair->second.leverage_max : 125;
  if (leverage < 1 || leverage > most) throw SimError{304, "Leverage " + std::to_string(leverage) + " is not valid."};
  account_ref(account).leverage[identifier] = leverage;
}

int SimExchange::leverage(const std::string& identifier, const std::string& account) const {
  std::lock_guard lock(mutex_);
  return leverage_of(account, identifier);
}

void SimExchange::set_isolated(const std::string& identifier, bool isolated, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto pair = pairs_.find(identifier);
  if (pair == pairs_.end() || !pair->second.is_contract()) throw SimError{10018, "Invalid symbol."};
  if (this->isolated(identifier, account) == isolated) return;
  if (holds_contracts(account, identifier)) {
    throw SimError{304, "Margin type cannot be changed if there exists position or open orders."};
  }
  account_ref(account).isolated[identifier] = isolated;
}

bool SimExchange::isolated(const std::string& identifier, const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(account);
  if (found == accounts_.end()) return false;
  auto set = found->second.isolated.find(identifier);
  return set != found->second.isolated.end() && set->second;
}

SimPosition SimExchange::position(const std::string& identifier, const std::string& side,
                                  const std::string& account) const {
  std::lock_guard lock(mutex_);
  return position_of(account, identifier, side);
}

std::vector<SimPositionEntry> SimExchange::positions(const std::string& account) const {
  std::lock_guard lock(mutex_);
  std::vector<SimPositionEntry> out;
  auto found = accounts_.find(account);
  if (found == accounts_.end()) return out;
  std::set<std::string> traded;
  for (const auto& [where, held] : found->second.positions) {
    if (std::fabs(held.size) > EPSILON) traded.insert(where.first);
  }
  for (const SimOrder& order : orders_) {
    if (order.account == account && order.is_open() && !order.position_side.empty()) traded.insert(order.identifier);
  }
  const std::vector<std::string> sides =
      found->second.hedge ? std::vector<std::string>{"long", "short"} : std::vector<std::string>{"both"};
  for (const std::string& identifier : traded) {
    for (const std::string& side : sides) {
      const SimPosition held = position_of(account, identifier, side);
      const double left = std::max(0.0, tidy(std::fabs(held.size) - closing_held(account, identifier, side)));
      SimPositionEntry entry;
      entry.identifier = identifier;
      entry.symbol = pairs_.at(identifier).symbol;
      entry.side = side;
      entry.size = held.size;
      entry.free = held.size < 0 ? -left : left;
      entry.entry_price = held.entry_price;
      out.push_back(std::move(entry));
    }
  }
  return out;
}

std::optional<double> SimExchange::liquidation_price(const std::string& identifier, const std::string& side,
                                                     const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto found = accounts_.find(account);
  const auto listed = pairs_.find(identifier);
  if (found == accounts_.end() || listed == pairs_.end() || !listed->second.is_contract()) return std::nullopt;
  const SimPair& pair = listed->second;
  const SimPosition held = position_of(account, identifier, side);
  if (std::fabs(held.size) <= EPSILON || !(held.entry_price > 0)) return std::nullopt;
  if (auto set = found->second.liquidation.find(identifier); set != found->second.liquidation.end()) {
    return set->second > 0 ? std::optional<double>(set->second) : std::nullopt;
  }
  const bool long_side = side == "both" ? held.size > 0 : side == "long";
  const double sheets = std::fabs(held.size);
  const double entry = held.entry_price;
  const double rate = pair.maint_margin_rate;
  double backing = 0;
  if (isolated(identifier, account)) {
    backing = pair.sheet_value(sheets, entry) / leverage_of(account, identifier);
  } else {
    const std::string& asset = pair.margin_asset();
    backing = wallet_of(found->second, asset) - (found->second.unified ? locked(account, asset) : 0.0);
    for (const auto& [where, other] : found->second.positions) {
      const SimPair& other_pair = pairs_.at(where.first);
      if (where == std::pair{identifier, side} || other_pair.margin_asset() != asset) continue;
      const auto current = prices_.find(where.first);
      const double now = current == prices_.end() ? other.entry_price : current->second;
      backing += other_pair.profit(where.second == "short" ? -other.size : other.size, other.entry_price, now);
    }
  }
  double price = 0;
  if (pair.inverse) {
    const double value = sheets * pair.contract_value;  // in the quote asset
    const double covered = long_side ? backing + value / entry : value / entry - backing;
    if (covered > EPSILON) price = (long_side ? 1 + rate : 1 - rate) * value / covered;
  } else {
    const double coins = sheets * pair.contract_value;
    price = long_side ? (coins * entry - backing) / (coins * (1 - rate))
                      : (backing + coins * entry) / (coins * (1 + rate));
  }
  return price > 0 ? std::optional<double>(price) : std::nullopt;
}

void SimExchange::set_liquidation_price(const std::string& identifier, std::optional<double> price,
                                        const std::string& account) {
  std::lock_guard lock(mutex_);
  auto pair = pairs_.find(identifier);
  if (pair == pairs_.end() || !pair->second.is_contract()) throw SimError{304, "no contract " + identifier};
  if (price) {
    account_ref(account).liquidation[identifier] = *price;
  } else if (auto found = accounts_.find(account); found != accounts_.end()) {
    found->second.liquidation.erase(identifier);
  }
}

// ---- failures and reads

void SimExchange::inject(SimFailure failure) {
  std::lock_guard lock(mutex_);
  if (failure.times > 0 || failure.lasting.count() > 0) failures_.push_back({std::move(failure)});
}

bool SimExchange::expired(const PendingFailure& pending) const {
  return pending.failure.lasting.count() > 0 && pending.until > 0 && now_ms() >= pending.until;
}

std::size_t SimExchange::pending_failures() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(failures_.begin(), failures_.end(), [this](const PendingFailure& f) { return !expired(f); }));
}

void SimExchange::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void SimExchange::release_withheld() {
  std::lock_guard lock(mutex_);
  for (auto& [key, held] : withheld_) held.answer_at_ask = 1;
}

SimExchange::Failures::iterator SimExchange::find_failure(const std::string& operation, const Json& payload) {
  // The symbol a request's signed body names, for a refusal of one pair's requests.
  // An integer sent (an order id) matches its decimal text.
  auto same = [](const Json& sent, const std::string& value) {
    return sent == value || (sent.is_number_integer() && lib::value_text::str(sent) == value);
  };
  auto signs = [&payload, &same](const char* key, const std::string& value) {
    if (!payload.is_object()) return false;
    // A flat request is its own body.
    if (!payload.contains("sign_data")) return same(payload.value(key, Json()), value);
    if (!payload["sign_data"].is_object()) return false;
    const Json& sign = payload["sign_data"];
    for (const char* part : {"body", "params"}) {
      if (sign.contains(part) && sign[part].is_object() && same(sign[part].value(key, Json()), value)) return true;
    }
    return false;
  };
  auto names = [&signs](const std::string& symbol) { return signs("symbol", symbol) || signs("instId", symbol); };
  auto holds = [&signs](const std::map<std::string, std::string>& fields) {
    return std::all_of(fields.begin(), fields.end(), [&signs](const auto& field) {
      return signs(field.first.c_str(), field.second);
    });
  };
  auto it = failures_.begin();
  while (it != failures_.end()) {
    if (expired(*it)) {
      it = failures_.erase(it);
      continue;
    }
    const bool operation_met = it->failure.operation.empty() || it->failure.operation == operation;
    const bool key_met = it->failure.api_key_id.empty() ||
                         (payload.is_object() && payload.value("api_key_id", Json()) == it->failure.api_key_id);
    if (operation_met && key_met && (it->failure.symbol.empty() || names(it->failure.symbol)) &&
        holds(it->failure.signed_fields)) {
      if (it->failure.passes <= 0) return it;
      --it->failure.passes;
    }
    ++it;
  }
  return it;
}

void SimExchange::use_failure(Failures::iterator pending) {
  if (pending->failure.lasting.count() > 0) {
    if (pending->until == 0) pending->until = now_ms() + pending->failure.lasting.count();
    return;
  }
  if (--pending->failure.times <= 0) failures_.erase(pending);
}

int SimExchange::asked(const std::string& operation) const {
  std::lock_guard lock(mutex_);
  auto found = asked_.find(operation);
  return found == asked_.end() ? 0 : found->second;
}

std::vector<Json> SimExchange::requests(const std::string& operation) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const SimRequestEntry& entry : request_log_) {
    if (entry.operation == operation) out.push_back(entry.payload);
  }
  return out;
}

void SimExchange::log_request(const std::string& operation, const Json& payload) {
  request_log_.push_back(SimRequestEntry{operation, now_ms(), payload});
  ++asked_[operation];
}

std::vector<SimRequestEntry> SimExchange::request_log() const {
  std::lock_guard lock(mutex_);
  return request_log_;
}

std::vector<SimOrder> SimExchange::orders() const {
  std::lock_guard lock(mutex_);
  return orders_;
}

std::vector<SimOrder> SimExchange::open_orders(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  std::vector<SimOrder> out;
  for (const SimOrder& order : orders_) {
    if (order.is_open() && (identifier.empty() || order.identifier == identifier)) out.push_back(order);
  }
  return out;
}

std::optional<SimOrder> SimExchange::order(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  for (const SimOrder& order : orders_) {
    if (order.id == id) return order;
  }
  return std::nullopt;
}

std::optional<SimOrder> SimExchange::order_by_client_id(const std::string& client_id) const {
  std::lock_guard lock(mutex_);
  for (const SimOrder& order : orders_) {
    if (!client_id.empty() && order.client_id == client_id) return order;
  }
  return std::nullopt;
}

std::vector<SimFill> SimExchange::fills(std::optional<std::int64_t> order_id) const {
  std::lock_guard lock(mutex_);
  std::vector<SimFill> out;
  for (const SimFill& fill : fills_) {
    if (!order_id || fill.order_id == *order_id) out.push_back(fill);
  }
  return out;
}

std::vector<SimError> SimExchange::refusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

// ---- the relay

void SimExchange::add_routes(std::vector<SimRoute> routes) {
  std::lock_guard lock(mutex_);
  for (SimRoute& route : routes) routes_.push_back(std::move(route));
}

const SimRoute* SimExchange::find_route(const Json& payload) const {
  if (!payload.is_object()) return nullptr;
  const Json method = payload.value("method", Json(nullptr));
  const Json url = payload.value("url", Json(nullptr));
  for (const SimRoute& route : routes_) {
    if (route.by_method ? method == route.key : (method == "forward" && url == route.key)) return &route;
  }
  return nullptr;
}

std::optional<Reply> SimExchange::answer(const Request& request, int channel) {
  std::lock_guard lock(mutex_);
  auto held = withheld_.find({channel, request.id});
  if (held != withheld_.end()) {
    if (held->second.answer_at_ask == 0 || request.asked < held->second.answer_at_ask) return std::nullopt;
    std::optional<Reply> reply = std::move(held->second.reply);
    withheld_.erase(held);
    return reply;
  }
  const SimRoute* route = find_route(request.payload);
  if (!route) {
    // Kept apart, so a test sees at once which request the exchange cannot serve yet.
    log_request(std::string(UNSERVED), request.payload);
    const Json what = request.payload.is_object() ? request.payload.value("url", request.payload.value("method", Json()))
                                                  : Json();
    return Reply::fail(304, "the simulated exchange does not serve " + lib::value_text::str(what));
  }
  log_request(route->operation, request.payload);
  settle_late_fills();

  Json payload = request.payload;
  const Json refusal_data = route->prepare ? route->prepare(*this, payload) : Json();
  auto fail = [&refusal_data](int code, std::string message) {
    Reply reply = Reply::fail(code, std::move(message));
    reply.data = refusal_data;
    return reply;
  };
  auto perform = [&]() -> Reply {
    try {
      return Reply::ok(route->handle(*this, payload));
    } catch (const SimError& e) {
      return fail(e.code, e.message);
    }
  };
  const auto pending = find_failure(route->operation, payload);
  if (pending == failures_.end()) return perform();
  const SimFailure failure = pending->failure;
  if (failure.fault == SimFault::late_fill || failure.fault == SimFault::limit_rests ||
      failure.fault == SimFault::market_partial || failure.fault == SimFault::limit_partial ||
      failure.fault == SimFault::market_unfilled) {
    // Used only by the placement it names; any other request passes it by.
    placement_fault_ = failure;
    placement_fault_taken_ = false;
    Reply reply = perform();
    placement_fault_.reset();
    if (placement_fault_taken_) use_failure(pending);
    return reply;
  }
  use_failure(pending);
  auto refusal = [&](int code, const char* usual) {
    Reply reply = fail(code, failure.message.empty() ? std::string(usual) : failure.message);
    reply.delay = failure.answer_delay;
    return reply;
  };
  // Carried out with one of the venue's quirks on for this request alone.
  auto perform_with = [&](bool& quirk) {
    quirk = true;
    Reply reply = perform();
    quirk = false;
    reply.delay = failure.answer_delay;
    return reply;
  };
  switch (failure.fault) {
    case SimFault::order_not_exist:
      return refusal(10002, "Order does not exist.");
    case SimFault::retry:
      return refusal(10001, "Service unavailable, please retry.");
    case SimFault::too_many_requests:
      return refusal(429, "Too many requests.");
    case SimFault::refused: {
      Reply reply = refusal(failure.refusal_code, "Request refused.");
      if (failure.bare) reply.data = Json();
      return reply;
    }
    case SimFault::slow_answer: {
      Reply reply = perform();
      reply.delay = failure.answer_delay;
      return reply;
    }
    case SimFault::no_answer: {
      Withheld entry;
      entry.answer_at_ask = failure.answer_at_ask;
      if (failure.performed) {
        entry.reply = perform();
      } else {
        entry.reply = fail(304, "request lost");
      }
      if (failure.answer_code != 0) entry.reply = refusal(failure.answer_code, "Request timed out.");
      entry.reply->delay = failure.answer_delay;
      withheld_[{channel, request.id}] = std::move(entry);
      if (failure.answer_at_ask == 1) return answer(request, channel);
      return std::nullopt;
    }
    case SimFault::unlisted:
      return perform_with(hide_listed_);
    case SimFault::field_missing: {
      Reply reply = perform();
      std::function<void(Json&)> drop = [&](Json& node) {
        if (node.is_object()) node.erase(failure.missing_field);
        if (node.is_object() || node.is_array()) {
          for (Json& inner : node) drop(inner);
        }
      };
      drop(reply.data);
      return reply;
    }
    case SimFault::empty_answer: {
      if (failure.performed) perform();
      Reply reply = Reply::ok(Json::object());
      reply.delay = failure.answer_delay;
      return reply;
    }
    case SimFault::cancel_leaves_open:
      // Answered as a cancel that was taken, while the order stays as it is.
      return perform_with(keep_cancelled_open_);
    case SimFault::late_fill:
    case SimFault::limit_rests:
    case SimFault::market_partial:
    case SimFault::limit_partial:
    case SimFault::market_unfilled:
      break;
  }
  return perform();
}

void SimExchange::attach(TestHost& host) {
  std::vector<SimRoute> routes;
  int channel = 0;
  {
    std::lock_guard lock(mutex_);
    routes = routes_;
    channel = ++channels_;
  }
  for (const SimRoute& route : routes) {
    RequestHandler handler = [this, channel](const Request& request) { return answer(request, channel); };
    if (route.by_method) {
      host.on_method(route.key, std::move(handler));
    } else {
      host.on_path(route.key, std::move(handler));
    }
  }
}

// ---- publishing

Json SimExchange::ticker_frame() const {
  std::lock_guard lock(mutex_);
  Json data = Json::object();
  const std::int64_t now = now_ms();
  for (const auto& [identifier, price] : prices_) data[identifier] = Json{{"last", text(price)}, {"timestamp", now}};
  return DataServer::ticker_frame(data);
}

Json SimExchange::depth_frame() const {
  std::lock_guard lock(mutex_);
  Json data = Json::object();
  for (const auto& [identifier, pair] : pairs_) {
    // Laid out from the top alone: the account's own resting orders are not in it.
    const std::optional<SimQuote> top = quote_of(identifier);
    if (!top) continue;
    const double tick = std::pow(10.0, -pair.price_precision);
    Json bids = Json::array();
    Json asks = Json::array();
    for (int level = 0; level < options_.book_levels; ++level) {
      const double bid = round_to(top->bid - tick * level, pair.price_precision);
      if (bid > 0) bids.push_back(Json::array({text(bid), text(options_.book_amount)}));
      asks.push_back(Json::array({text(round_to(top->ask + tick * level, pair.price_precision)), text(options_.book_amount)}));
    }
    const auto frozen = frozen_books_.find(identifier);
    const std::int64_t time = frozen == frozen_books_.end() ? now_ms() : frozen->second;
    Json record = Json{{"bids", std::move(bids)}, {"asks", std::move(asks)}, {"time", time}};
    const auto source = book_sources_.find(identifier);
    if (source != book_sources_.end()) record["source"] = source->second;
    data[identifier] = std::move(record);
  }
  return DataServer::depth_frame(data);
}

Json SimExchange::take_trades_frame() {
  std::lock_guard lock(mutex_);
  Json data = std::exchange(recent_trades_, Json::object());
  return DataServer::trades_frame(data);
}

boost::asio::awaitable<int> SimExchange::publish(DataServer& server) {
  Json ticker = ticker_frame();
  Json depth = depth_frame();
  Json trades = take_trades_frame();
  int reached = co_await server.push(ticker);
  reached += co_await server.push(depth);
  if (!trades["data"].empty()) reached += co_await server.push(trades);
  co_return reached;
}

// ---- the price feed

template <class T>
T SimPriceFeed::on_loop(std::function<boost::asio::awaitable<T>()> work) {
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> result = done->get_future();
  conf::loop_config::LoopConfig::run_coroutine_thread_safe(
      [](std::function<boost::asio::awaitable<T>()> work, std::shared_ptr<std::promise<T>> done)
          -> boost::asio::awaitable<void> {
        try {
          done->set_value(co_await work());
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      }(std::move(work), done),
      loop_.loop);
  return result.get();
}

SimPriceFeed::SimPriceFeed(SimExchange& exchange)
    : exchange_(exchange), loop_(conf::loop_config::LoopConfig::new_thread_loop()) {
  port_ = on_loop<std::uint16_t>([this]() -> boost::asio::awaitable<std::uint16_t> {
    server_ = std::make_unique<DataServer>(co_await boost::asio::this_coro::executor);
    co_return server_->listen();
  });
}

SimPriceFeed::~SimPriceFeed() {
  // The server goes on its own loop, then the loop stops.
  on_loop<int>([this]() -> boost::asio::awaitable<int> {
    co_await server_->drop();
    server_.reset();
    co_return 0;
  });
  loop_.loop->stop();
  if (loop_.t.joinable()) loop_.t.join();
  // Connections still closing end before their loop goes.
  drain(loop_.loop);
}

int SimPriceFeed::publish() {
  return on_loop<int>([this]() -> boost::asio::awaitable<int> { co_return co_await exchange_.publish(*server_); });
}

int SimPriceFeed::accepted() {
  return on_loop<int>([this]() -> boost::asio::awaitable<int> { co_return server_->accepted(); });
}

std::map<std::string, int> SimPriceFeed::received_by_type() {
  using Counts = std::map<std::string, int>;
  return on_loop<Counts>([this]() -> boost::asio::awaitable<Counts> {
    Counts out;
    for (const Json& message : server_->received) {
      const Json type = message.is_object() ? message.value("type", Json()) : Json();
      ++out[type.is_string() ? type.get<std::string>() : std::string()];
    }
    co_return out;
  });
}

}  // namespace support
