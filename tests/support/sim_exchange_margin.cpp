// The simulated exchange's margin wallets (loans, interest, the largest
// borrowable amount, the side effects of margin orders) and the relay's
// Binance margin dialect over them. Requests come as the margin request
// client completes them (relay paths under /binance/margin/v6, "isIsolated"
// "TRUE" or "FALSE" where Binance asks for it); the order, fill and fee
// operations answer as the spot dialect does, on the request's wallet; the
// balances as {"balance": {ASSET: {"total", "free", "interest", "borrowed"}}}
// for the cross account and {"balance": {SYMBOL: {ASSET: {...}}}} for the
// isolated ones; "maxBorrowable" as Binance does, {"amount", "borrowLimit"}
// in text; a loan or repayment with its {"tranId"}.
#include "support/sim_exchange_margin.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/value_text.h"
#include "support/sim_binance_wire.h"
#include "support/sim_exchange.h"

namespace support {

namespace {

using exchange_v2::binance::v1::binance_v1_base::member;
using lib::Json;
using namespace sim_binance_wire;

constexpr double EPSILON = 1e-12;
// What a repayment may exceed the debt by and still just pay it off: the
// engine rounds what it owes to 8 places.
constexpr double REPAY_SLACK = 1e-8;
constexpr std::int64_t HOUR_MS = 3600 * 1000;
constexpr const char* MARGIN_PATHS = "/binance/margin/";

double tidy(double value) { return std::round(value * 1e10) / 1e10; }

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string text(double value) { return lib::value_text::str(Json(value)); }

}  // namespace

// ---- the wallets

std::string SimExchange::margin_wallet(const std::string& account, const std::string& isolated_symbol) {
  return isolated_symbol.empty() ? account + "@margin" : account + "@isolated:" + upper(isolated_symbol);
}

bool SimExchange::is_margin_wallet(const std::string& account) { return account.find('@') != std::string::npos; }

void SimExchange::set_margin_balance(const std::string& asset, double total, const std::string& account,
                                     const std::string& isolated_symbol) {
  std::lock_guard lock(mutex_);
  // The key is known from now on, so that its requests reach its wallets.
  account_ref(account);
  account_ref(margin_wallet(account, isolated_symbol)).totals[upper(asset)] = total;
}

SimLoan SimExchange::loan_now(const std::string& wallet, const std::string& asset) const {
  SimLoan loan;
  auto found = accounts_.find(wallet);
  if (found == accounts_.end()) return loan;
  auto held = found->second.loans.find(asset);
  if (held == found->second.loans.end()) return loan;
  loan = held->second;
  const auto rate = margin_interest_.find(asset);
  const std::int64_t hours = (now_ms() - loan.charged_until) / HOUR_MS;
  if (loan.borrowed > 0 && hours > 0) {
    // Charged to the 8 places the venue keeps.
    if (rate != margin_interest_.end()) {
      const double charge = std::round(loan.borrowed * rate->second * static_cast<double>(hours) * 1e8) / 1e8;
      loan.interest = tidy(loan.interest + charge);
    }
    loan.charged_until += hours * HOUR_MS;
  }
  return loan;
}

SimLoan& SimExchange::settled_loan(const std::string& wallet, const std::string& asset) {
  const SimLoan now = loan_now(wallet, asset);
  SimLoan& loan = account_ref(wallet).loans[asset];
  loan = now;
  return loan;
}

SimMarginAsset SimExchange::margin_asset(const std::string& asset, const std::string& account,
                                         const std::string& isolated_symbol) const {
  std::lock_guard lock(mutex_);
  const std::string wallet = margin_wallet(account, isolated_symbol);
  const std::string key = upper(asset);
  const SimBalance held = balance(key, wallet);
  const SimLoan loan = loan_now(wallet, key);
  return SimMarginAsset{held.total, held.free, loan.borrowed, loan.interest};
}

void SimExchange::set_borrow_limit(const std::string& asset, double limit, const std::string& account,
                                   const std::string& isolated_symbol) {
  std::lock_guard lock(mutex_);
  account_ref(account);
  account_ref(margin_wallet(account, isolated_symbol)).borrow_limits[upper(asset)] = limit;
}

void SimExchange::set_borrow_inventory(const std::string& asset, double amount) {
  std::lock_guard lock(mutex_);
  borrow_inventory_[upper(asset)] = amount;
}

void SimExchange::set_margin_interest(const std::string& asset, double hourly_rate) {
  std::lock_guard lock(mutex_);
  // What was held so far is charged at the rate of then.
  const std::string key = upper(asset);
  for (auto& [name, account] : accounts_) {
    if (is_margin_wallet(name) && account.loans.count(key)) settled_loan(name, key);
  }
  margin_interest_[key] = hourly_rate;
}

double SimExchange::borrow_limit(const std::string& asset, const std::string& account,
                                 const std::string& isolated_symbol) const {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(margin_wallet(account, isolated_symbol));
  if (found == accounts_.end()) return 0;
  auto set = found->second.borrow_limits.find(upper(asset));
  return set == found->second.borrow_limits.end() ? 0.0 : set->second;
}

double SimExchange::borrowable(const std::string& wallet, const std::string& asset) const {
  double limit = 0;
  if (auto found = accounts_.find(wallet); found != accounts_.end()) {
    if (auto set = found->second.borrow_limits.find(asset); set != found->second.borrow_limits.end()) {
      limit = set->second;
    }
  }
  double room = std::max(0.0, tidy(limit - loan_now(wallet, asset).borrowed));
  if (auto inventory = borrow_inventory_.find(asset); inventory != borrow_inventory_.end()) {
    room = std::min(room, std::max(0.0, inventory->second));
  }
  return room;
}

double SimExchange::max_borrowable(const std::string& asset, const std::string& account,
                                   const std::string& isolated_symbol) const {
  std::lock_guard lock(mutex_);
  return borrowable(margin_wallet(account, isolated_symbol), upper(asset));
}

void SimExchange::lend(const std::string& wallet, const std::string& asset, double amount) {
  SimLoan& loan = settled_loan(wallet, asset);
  // A new loan starts its hours now.
  if (loan.borrowed <= 0) loan.charged_until = now_ms();
  loan.borrowed = tidy(loan.borrowed + amount);
  Account& account = account_ref(wallet);
  account.totals[asset] = tidy(account.totals[asset] + amount);
  if (auto inventory = borrow_inventory_.find(asset); inventory != borrow_inventory_.end()) {
    inventory->second = tidy(inventory->second - amount);
  }
}

double SimExchange::pay_back(const std::string& wallet, const std::string& asset, double amount) {
  SimLoan& loan = settled_loan(wallet, asset);
  const double owed = tidy(loan.borrowed + loan.interest);
  const double paid = std::min({amount, owed, std::max(0.0, balance(asset, wallet).free)});
  if (paid <= EPSILON) return 0;
  const double on_interest = std::min(paid, loan.interest);
  loan.interest = tidy(loan.interest - on_interest);
  const double on_loan = tidy(paid - on_interest);
  loan.borrowed = tidy(loan.borrowed - on_loan);
  Account& account = account_ref(wallet);
  account.totals[asset] = tidy(account.totals[asset] - paid);
  if (auto inventory = borrow_inventory_.find(asset); inventory != borrow_inventory_.end()) {
    inventory->second = tidy(inventory->second + on_loan);
  }
  return paid;
}

void SimExchange::borrow(const std::string& asset, double amount, const std::string& account,
                         const std::string& isolated_symbol) {
  std::lock_guard lock(mutex_);
  const std::string wallet = margin_wallet(account, isolated_symbol);
  const std::string key = upper(asset);
  if (!(amount > 0) || !std::isfinite(amount)) throw SimError{304, "Invalid borrow amount."};
  if (amount > borrowable(wallet, key) + EPSILON) {
    throw SimError{10005, "Your borrow amount has exceed maximum borrow amount."};
  }
  lend(wallet, key, amount);
}

void SimExchange::repay(const std::string& asset, double amount, const std::string& account,
                        const std::string& isolated_symbol) {
  std::lock_guard lock(mutex_);
  const std::string wallet = margin_wallet(account, isolated_symbol);
  const std::string key = upper(asset);
  if (!(amount > 0) || !std::isfinite(amount)) throw SimError{304, "Invalid repay amount."};
  const SimLoan loan = loan_now(wallet, key);
  const double owed = tidy(loan.borrowed + loan.interest);
  if (amount > owed + REPAY_SLACK) throw SimError{304, "Repay amount exceeds borrow amount."};
  if (std::min(amount, owed) > balance(key, wallet).free + EPSILON) {
    throw SimError{10006, "Account has insufficient balance for requested action."};
  }
  pay_back(wallet, key, amount);
}

// ---- the side effects of margin orders

double SimExchange::borrow_for(const SimPlacement& placement, const SimPair& pair, double amount, double reference,
                               const std::function<SimError(int, std::string)>& refuse) {
  const bool buy = placement.side == "buy";
  const std::string asset = buy ? pair.currency : pair.coin;
  const double need = buy ? amount * reference : amount;
  const double lacking = tidy(need - balance(asset, placement.account).free);
  if (lacking <= EPSILON) return 0;
  if (lacking > borrowable(placement.account, asset) + EPSILON) {
    throw refuse(10006, "Account has insufficient balance for requested action.");
  }
  lend(placement.account, asset, lacking);
  return lacking;
}

void SimExchange::margin_after_fill(const SimOrder& order, const std::string& received, double amount) {
  if (order.side_effect != "AUTO_REPAY" || !is_margin_wallet(order.account)) return;
  pay_back(order.account, received, amount);
}

// Binance's autoRepayAtCancel, on unless the order says otherwise: what the
// order borrowed and no fill used comes back when it is cancelled.
void SimExchange::margin_after_cancel(const SimOrder& order, double released) {
  const SimPair& pair = pairs_.at(order.identifier);
  const std::string asset = order.side == "buy" ? pair.currency : pair.coin;
  pay_back(order.account, asset, std::min(order.borrowed, released));
}

// ---- the Binance margin dialect

bool is_binance_margin_request(const Json& payload) {
  return text_of(member(payload, "url")).rfind(MARGIN_PATHS, 0) == 0;
}

std::string sim_binance_margin_wallet(const SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  std::string symbol;
  if (text_of(member(params, "isIsolated")) == "TRUE") {
    symbol = text_of(member(params, "symbol"));
  } else if (!member(params, "isolatedSymbol").is_null()) {
    symbol = text_of(member(params, "isolatedSymbol"));
  } else if (text_of(member(member(payload, "sign_data"), "request_url")).find("/isolated/") != std::string::npos) {
    symbol = text_of(member(params, "symbols"));
  }
  return SimExchange::margin_wallet(exchange.account_of(member(payload, "api_key_id")), symbol);
}

namespace {

std::string key_of(const SimExchange& exchange, const Json& payload) {
  return exchange.account_of(member(payload, "api_key_id"));
}

// The wallet's isolated symbol, or "" for the cross account.
std::string isolated_symbol_of(const std::string& wallet) {
  const std::string mark = "@isolated:";
  const std::size_t at = wallet.find(mark);
  return at == std::string::npos ? std::string() : wallet.substr(at + mark.size());
}

Json asset_record(const SimMarginAsset& held) {
  return Json{{"total", held.total}, {"free", held.free}, {"interest", held.interest}, {"borrowed", held.borrowed}};
}

Json wallet_assets(const SimExchange& exchange, const std::string& key, const std::string& symbol,
                   const std::vector<std::string>& assets) {
  Json out = Json::object();
  for (const std::string& asset : assets) out[asset] = asset_record(exchange.margin_asset(asset, key, symbol));
  return out;
}

// The cross account lists every asset it holds or owes; an isolated one its pair's two.
Json balance(SimExchange& exchange, const Json& payload) {
  const std::string key = key_of(exchange, payload);
  const std::string wallet = sim_binance_margin_wallet(exchange, payload);
  if (isolated_symbol_of(wallet).empty()) {
    std::vector<std::string> assets;
    for (const auto& [asset, held] : exchange.balances(wallet)) assets.push_back(asset);
    return Json{{"balance", wallet_assets(exchange, key, "", assets)}};
  }
  Json symbols = Json::object();
  for (const std::string& symbol : split(upper(text_of(member(call_params(payload), "symbols"))))) {
    const std::optional<SimPair> pair = exchange.pair_by_symbol("binance", symbol);
    if (!pair) continue;
    symbols[symbol] = wallet_assets(exchange, key, symbol, {upper(pair->coin), upper(pair->currency)});
  }
  return Json{{"balance", std::move(symbols)}};
}

// A loan or a repayment on the request's wallet.
template <void (SimExchange::*Move)(const std::string&, double, const std::string&, const std::string&)>
Json loan(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  const std::optional<double> amount = number_of(member(params, "amount"));
  if (!amount) throw SimError{304, "Invalid amount."};
  const std::string wallet = sim_binance_margin_wallet(exchange, payload);
  (exchange.*Move)(text_of(member(params, "asset")), *amount, key_of(exchange, payload), isolated_symbol_of(wallet));
  return Json{{"tranId", exchange.now_ms()}};
}

Json max_borrowable(SimExchange& exchange, const Json& payload) {
  const std::string asset = upper(text_of(member(call_params(payload), "asset")));
  if (asset.empty()) throw SimError{304, "Mandatory parameter 'asset' was not sent."};
  const std::string wallet = sim_binance_margin_wallet(exchange, payload);
  const std::string key = key_of(exchange, payload);
  const std::string symbol = isolated_symbol_of(wallet);
  // What can be had now, beside the account level's limit.
  const double amount = exchange.max_borrowable(asset, key, symbol);
  return Json{{"amount", text(amount)}, {"borrowLimit", text(exchange.borrow_limit(asset, key, symbol))}};
}

}  // namespace

std::vector<SimRoute> sim_binance_margin_routes() {
  // The spot table's handlers read the wallet from the request's path and flag.
  static const std::set<std::string> shared = {"createOrder", "getOrder",        "getOrderByClientId",
                                               "getOpenOrders", "getOrders",     "orderTrade",
                                               "cacheOrderTrade", "cancelOrder", "getTradeFee"};
  std::vector<SimRoute> routes;
  const std::string spot = "/binance/v6/";
  const std::string margin = "/binance/margin/v6/";
  for (SimRoute route : sim_binance_spot_routes()) {
    if (!shared.count(route.operation) || route.key.rfind(spot, 0) != 0) continue;
    route.key.replace(0, spot.size(), margin);
    routes.push_back(std::move(route));
  }
  routes.push_back(route("/binance/margin/v6/balance", "balance", balance));
  routes.push_back(route("/binance/margin/v6/borrow", "borrow", loan<&SimExchange::borrow>));
  routes.push_back(route("/binance/margin/v6/repay", "repay", loan<&SimExchange::repay>));
  routes.push_back(route("/binance/margin/v6/maxBorrowable", "maxBorrowable", max_borrowable));
  return routes;
}

}  // namespace support
