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

double SimOrder::remaining() const {
  if (type == "market" && amount <= 0) return 0;
  return std::max(0.0, tidy(amount - filled));
}

SimExchange::SimExchange() : SimExchange(Options{}) {}

SimExchange::SimExchange(Options options) : options_(std::move(options)), random_(options_.seed) {
  add_routes(sim_relay_routes());
  add_routes(sim_binance_spot_routes());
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

std::optional<SimPair> SimExchange::pair_by_symbol(const std::string& market, const std::string& symbol) const {
  std::lock_guard lock(mutex_);
  for (const auto& [identifier, pair] : pairs_) {
    if (pair.market == market && pair.symbol == symbol) return pair;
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
  record["amount_precision"] = found->amount_precision;
  record["price_precision"] = found->price_precision;
  record["amount_min"] = text(found->amount_min);
  record["price_min"] = text(found->price_min);
  if (found->cost_min > 0) record["cost_min"] = text(found->cost_min);
  return record;
}

SimExchange::Account& SimExchange::account_ref(const std::string& account) { return accounts_[account]; }

void SimExchange::set_balance(const std::string& asset, double total, const std::string& account) {
  std::lock_guard lock(mutex_);
  account_ref(account).totals[upper(asset)] = total;
}

double SimExchange::locked(const std::string& account, const std::string& asset) const {
  double held = 0;
  for (const SimOrder& order : orders_) {
    if (order.account != account || !order.is_open()) continue;
    const SimPair& pair = pairs_.at(order.identifier);
    if (order.side == "buy" && pair.currency == asset) held += order.price * order.remaining();
    if (order.side == "sell" && pair.coin == asset) held += order.remaining();
  }
  return tidy(held);
}

SimBalance SimExchange::balance(const std::string& asset, const std::string& account) const {
  std::lock_guard lock(mutex_);
  const std::string key = upper(asset);
  SimBalance out;
  auto found = accounts_.find(account);
  if (found != accounts_.end()) {
    auto total = found->second.totals.find(key);
    if (total != found->second.totals.end()) out.total = total->second;
  }
  out.free = tidy(out.total - locked(account, key));
  return out;
}

std::map<std::string, SimBalance> SimExchange::balances(const std::string& account) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, SimBalance> out;
  auto found = accounts_.find(account);
  if (found == accounts_.end()) return out;
  // One pass over the orders for every asset's hold: an account of many
  // pairs is answered in the time of one.
  std::map<std::string, double> held;
  for (const SimOrder& order : orders_) {
    if (order.account != account || !order.is_open()) continue;
    const SimPair& pair = pairs_.at(order.identifier);
    if (order.side == "buy") held[pair.currency] += order.price * order.remaining();
    if (order.side == "sell") held[pair.coin] += order.remaining();
  }
  for (const auto& [asset, total] : found->second.totals) {
    const auto hold = held.find(asset);
    out[asset] = {total, tidy(total - tidy(hold == held.end() ? 0.0 : hold->second))};
  }
  return out;
}

std::string SimExchange::account_of(const Json& api_key_id) const {
  std::lock_guard lock(mutex_);
  if (!api_key_id.is_string()) return "";
  const std::string key = api_key_id.get<std::string>();
  return accounts_.count(key) ? key : "";
}

std::int64_t SimExchange::now_ms() const {
  if (options_.clock) return options_.clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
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

void SimExchange::set_price(const std::string& identifier, double price) {
  std::lock_guard lock(mutex_);
  if (!pairs_.count(identifier) || !(price > 0)) return;
  record_price(identifier, price);
  match_resting(identifier);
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

// ---- matching

void SimExchange::apply_fill(SimOrder& order, double amount, double price, bool maker) {
  const SimPair& pair = pairs_.at(order.identifier);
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
  if (order.side == "buy") {
    fill.fee = tidy(amount * rate);
    fill.fee_coin = pair.coin;
    account.totals[pair.currency] = tidy(account.totals[pair.currency] - value);
    account.totals[pair.coin] = tidy(account.totals[pair.coin] + amount - fill.fee);
  } else {
    fill.fee = tidy(value * rate);
    fill.fee_coin = pair.currency;
    account.totals[pair.coin] = tidy(account.totals[pair.coin] - amount);
    account.totals[pair.currency] = tidy(account.totals[pair.currency] + value - fill.fee);
  }
  order.filled = tidy(order.filled + amount);
  order.cost = tidy(order.cost + value);
  order.fee = tidy(order.fee + fill.fee);
  order.fee_coin = fill.fee_coin;
  if (order.remaining() <= EPSILON) {
    order.state = "closed";
    order.finish_time = fill.time;
  } else {
    order.state = "partial_filled";
  }
  fills_.push_back(std::move(fill));
}

void SimExchange::match_resting(const std::string& identifier) {
  auto current = prices_.find(identifier);
  if (current == prices_.end()) return;
  const double price = current->second;
  for (SimOrder& order : orders_) {
    if (order.identifier != identifier || !order.is_open() || order.type == "market") continue;
    const bool reached = order.side == "buy" ? price <= order.price + EPSILON : price >= order.price - EPSILON;
    if (reached) apply_fill(order, order.remaining(), order.price, true);
  }
}

SimOrder& SimExchange::order_ref(std::int64_t id) {
  for (SimOrder& order : orders_) {
    if (order.id == id) return order;
  }
  throw SimError{404, "no such order"};
}

void SimExchange::fill_order(std::int64_t order_id, double amount) {
  std::lock_guard lock(mutex_);
  SimOrder& order = order_ref(order_id);
  if (!order.is_open() || order.type == "market") return;
  apply_fill(order, std::min(amount, order.remaining()), order.price, true);
}

SimOrder SimExchange::place(const SimPlacement& placement) {
  std::lock_guard lock(mutex_);
  auto refuse = [this](int code, std::string message) {
    refusals_.push_back(SimError{code, message});
    return SimError{code, std::move(message)};
  };
  auto found = pairs_.find(placement.identifier);
  if (found == pairs_.end()) throw refuse(10018, "Invalid symbol.");
  const SimPair& pair = found->second;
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
  const auto current = prices_.find(pair.identifier);
  const std::optional<double> now_price =
      current == prices_.end() ? std::nullopt : std::optional<double>(current->second);
  double price = 0;
  if (!market) {
    price = placement.price.value_or(0);
    if (!(price >= pair.price_min)) throw refuse(10016, "Filter failure: PRICE_FILTER");
  } else if (!now_price) {
    throw refuse(304, "No price to trade at.");
  }
  double amount = placement.amount.value_or(0);
  double quote_amount = 0;
  if (market && placement.side == "buy" && placement.quote_amount) {
    quote_amount = *placement.quote_amount;
    if (!(quote_amount > 0)) throw refuse(10011, "Filter failure: NOTIONAL");
    amount = round_to(quote_amount / now_price.value_or(1), pair.amount_precision);
  }
  if (!(amount >= pair.amount_min)) throw refuse(10010, "Filter failure: LOT_SIZE");
  const double reference = market ? now_price.value_or(0) : price;
  if (pair.cost_min > 0 && amount * reference < pair.cost_min) throw refuse(10011, "Filter failure: NOTIONAL");
  const double at = now_price.value_or(0);
  const bool crosses = placement.side == "buy" ? at <= price : at >= price;
  const bool marketable = market || (now_price.has_value() && crosses);
  if (placement.type == "limit_maker" && marketable) {
    throw refuse(10024, "Order would immediately match and take.");
  }
  if (options_.check_balance) {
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
  order.timestamp = now_ms();
  // A taker trades at the price it finds, which is no worse than its limit.
  if (marketable) apply_fill(order, amount, at, false);
  orders_.push_back(order);
  return order;
}

SimOrder SimExchange::cancel(const std::string& account, std::int64_t order_id) {
  std::lock_guard lock(mutex_);
  for (SimOrder& order : orders_) {
    if (order.id != order_id || order.account != account) continue;
    ++order.cancel_requests;
    if (!order.is_open()) throw SimError{10002, "Unknown order sent."};
    if (keep_cancelled_open_) return order;
    order.state = order.filled > 0 ? "partial_canceled" : "canceled";
    order.finish_time = now_ms();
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

// ---- failures and reads

void SimExchange::inject(SimFailure failure) {
  std::lock_guard lock(mutex_);
  if (failure.times > 0) failures_.push_back(std::move(failure));
}

std::size_t SimExchange::pending_failures() const {
  std::lock_guard lock(mutex_);
  return failures_.size();
}

std::optional<SimFailure> SimExchange::take_failure(const std::string& operation) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (!it->operation.empty() && it->operation != operation) continue;
    SimFailure taken = *it;
    if (--it->times <= 0) failures_.erase(it);
    return taken;
  }
  return std::nullopt;
}

int SimExchange::asked(const std::string& operation) const {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(operation);
  return found == requests_.end() ? 0 : static_cast<int>(found->second.size());
}

std::vector<Json> SimExchange::requests(const std::string& operation) const {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(operation);
  return found == requests_.end() ? std::vector<Json>{} : found->second;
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

std::optional<Reply> SimExchange::answer(const Request& request) {
  std::lock_guard lock(mutex_);
  auto held = withheld_.find(request.id);
  if (held != withheld_.end()) {
    if (held->second.answer_at_ask == 0 || request.asked < held->second.answer_at_ask) return std::nullopt;
    std::optional<Reply> reply = std::move(held->second.reply);
    withheld_.erase(held);
    return reply;
  }
  const SimRoute* route = find_route(request.payload);
  if (!route) {
    // Kept apart, so a test sees at once which request the exchange cannot serve yet.
    requests_[std::string(UNSERVED)].push_back(request.payload);
    const Json what = request.payload.is_object() ? request.payload.value("url", request.payload.value("method", Json()))
                                                  : Json();
    return Reply::fail(304, "the simulated exchange does not serve " + lib::value_text::str(what));
  }
  requests_[route->operation].push_back(request.payload);

  std::optional<SimFailure> failure = take_failure(route->operation);
  auto refusal = [&](int code, const char* usual) {
    return Reply::fail(code, failure->message.empty() ? std::string(usual) : failure->message);
  };
  auto perform = [&]() -> Reply {
    try {
      return Reply::ok(route->handle(*this, request.payload));
    } catch (const SimError& e) {
      return Reply::fail(e.code, e.message);
    }
  };
  if (!failure) return perform();
  switch (failure->fault) {
    case SimFault::order_not_exist:
      return refusal(10002, "Order does not exist.");
    case SimFault::retry:
      return refusal(10001, "Service unavailable, please retry.");
    case SimFault::too_many_requests:
      return refusal(429, "Too many requests.");
    case SimFault::no_answer: {
      Withheld entry;
      entry.answer_at_ask = failure->answer_at_ask;
      if (failure->performed) {
        entry.reply = perform();
      } else {
        entry.reply = Reply::fail(304, "request lost");
      }
      if (failure->answer_code != 0) entry.reply = refusal(failure->answer_code, "Request timed out.");
      withheld_[request.id] = std::move(entry);
      if (failure->answer_at_ask == 1) return answer(request);
      return std::nullopt;
    }
    case SimFault::cancel_leaves_open: {
      // Answered as a cancel that was taken, while the order stays as it is.
      keep_cancelled_open_ = true;
      Reply reply = perform();
      keep_cancelled_open_ = false;
      return reply;
    }
  }
  return perform();
}

void SimExchange::attach(TestHost& host) {
  std::vector<SimRoute> routes;
  {
    std::lock_guard lock(mutex_);
    routes = routes_;
  }
  for (const SimRoute& route : routes) {
    RequestHandler handler = [this](const Request& request) { return answer(request); };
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
  for (const auto& [identifier, price] : prices_) {
    const SimPair& pair = pairs_.at(identifier);
    const double tick = std::pow(10.0, -pair.price_precision);
    Json bids = Json::array();
    Json asks = Json::array();
    for (int level = 1; level <= options_.book_levels; ++level) {
      const double bid = round_to(price - tick * level, pair.price_precision);
      if (bid > 0) bids.push_back(Json::array({text(bid), text(options_.book_amount)}));
      asks.push_back(Json::array({text(round_to(price + tick * level, pair.price_precision)), text(options_.book_amount)}));
    }
    data[identifier] = Json{{"bids", std::move(bids)}, {"asks", std::move(asks)}, {"time", now_ms()}};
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

}  // namespace support
