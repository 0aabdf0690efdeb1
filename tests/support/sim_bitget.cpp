// The relay's Bitget v2 dialect over the simulated exchange (sim_bitget.h).
// Requests come as the Bitget v2 request clients complete them: the relay
// path of the product, the exchange path and method in "sign_data",
// Bitget's own query and body keys, and beside them in "send_data" what the
// host needs ("order_id", "client_order_id", "coin", "symbolFilter", the
// order's "isDual").
#include "support/sim_bitget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/number_util.h"
#include "support/sim_wire.h"
#include "support/test_host.h"

namespace support {

namespace {

using lib::Json;
using namespace sim_wire;

constexpr const char* MARKET = "bitget";
constexpr const char* SPOT_RELAY = "/bitget/v7/";
constexpr const char* FUTURE_RELAY = "/bitget/future/v7/";
constexpr const char* PRODUCT_TYPE = "USDT-FUTURES";
constexpr std::size_t CLIENT_ID_MAX = 50;
constexpr double EPSILON = 1e-12;

const Json& forward(const Json& payload) { return hint_of(payload, "forward"); }

// Bitget's refusal of a parameter: 40017, passed on as the relay's code.
SimError invalid(const std::string& name) { return SimError{10001, "Parameter verification failed: " + name}; }

// Every request must name the exchange call Bitget serves for it, signed.
void expect_call(const Json& payload, const char* method, const std::string& path) {
  const Json& sign = member_of(payload, "sign_data");
  const std::string asked = text_of(member_of(sign, "request_url"));
  if (text_of(member_of(sign, "request_method")) != method || asked != path) {
    throw SimError{304, "Bitget serves this as " + std::string(method) + " " + path + ", not " +
                            text_of(member_of(sign, "request_method")) + " " + asked};
  }
  if (member_of(sign, "is_sign") != true) throw SimError{304, "signed call expected: " + path};
}

void check_client_id(const Json& id) {
  const std::string text = text_of(id);
  const bool ok = !text.empty() && text.size() <= CLIENT_ID_MAX && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
  });
  if (!ok) throw invalid("clientOid");
}

// ---- pairs

SimPair spot_pair(const SimExchange& exchange, const Json& symbol) {
  std::optional<SimPair> found = exchange.pair_by_symbol(MARKET, text_of(symbol));
  if (!found || found->is_contract()) throw SimError{10018, "symbol does not exist"};
  return *found;
}

// A USDT-FUTURES contract, named with its product type (and margin coin where the call takes one).
SimPair contract_pair(const SimExchange& exchange, const Json& params, bool with_coin) {
  if (text_of(member_of(params, "productType")) != PRODUCT_TYPE) throw invalid("productType");
  std::optional<SimPair> found = exchange.contract_by_symbol(MARKET, text_of(member_of(params, "symbol")));
  if (!found || found->trade_type != "swap") throw SimError{10018, "symbol does not exist"};
  if (with_coin && text_of(member_of(params, "marginCoin")) != found->currency) throw invalid("marginCoin");
  return *found;
}

void check_product(const Json& params) {
  if (text_of(member_of(params, "productType")) != PRODUCT_TYPE) throw invalid("productType");
}

SimOrder market_order(const SimExchange& exchange, const SimOrder& order, bool contract) {
  const std::optional<SimPair> pair = exchange.pair(order.identifier);
  if (!pair || pair->market != MARKET || pair->is_contract() != contract) throw SimError{10002, "order does not exist"};
  return order;
}

// ---- orders

// A positive size at most `places` after the point.
double size_of(const Json& value, int places) {
  const std::optional<double> size = number_of(value);
  if (!size || !(*size > 0)) throw invalid("size");
  const double scaled = *size * std::pow(10.0, places);
  if (std::fabs(scaled - std::round(scaled)) > 1e-6) throw invalid("size");
  return *size;
}

// "orderType" and "force": a post-only limit rests or is refused.
void style_of(SimPlacement& placement, const Json& body, const SimPair& pair) {
  const std::string type = text_of(member_of(body, "orderType"));
  const std::string force = text_of(member_of(body, "force"));
  if (type == "market") {
    if (body.contains("price")) throw invalid("price");
    placement.type = "market";
    return;
  }
  if (type != "limit") throw invalid("orderType");
  if (force == "post_only") {
    placement.type = "limit_maker";
  } else if (force == "gtc" || force.empty()) {
    placement.type = "limit";
  } else {
    throw SimError{304, "the simulated exchange keeps no " + force + " limit orders"};
  }
  placement.price = number_of(member_of(body, "price"));
  if (!placement.price || !(*placement.price > 0)) throw invalid("price");
  const double scaled = *placement.price * std::pow(10.0, pair.price_precision);
  if (std::fabs(scaled - std::round(scaled)) > 1e-6) throw invalid("price");
}

struct Answering {
  std::shared_ptr<std::atomic<int>> without_id;
  // The relay's record of a placement; without "id" while the option asks.
  Json operator()(Json record) const {
    if (without_id && without_id->load() > 0) {
      without_id->fetch_sub(1);
      record.erase("id");
    }
    return record;
  }
};

Json create_future_order(SimExchange& exchange, const Json& payload, const Answering& answer) {
  expect_call(payload, "POST", "/api/v2/mix/order/place-order");
  const Json& body = call_params(payload);
  const SimPair pair = contract_pair(exchange, body, true);
  SimPlacement placement;
  placement.account = payload_account(exchange, payload);
  placement.identifier = pair.identifier;
  placement.amount = size_of(member_of(body, "size"), pair.amount_precision);
  style_of(placement, body, pair);
  const std::string side = text_of(member_of(body, "side"));
  if (side != "buy" && side != "sell") throw invalid("side");
  const std::string margin_mode = text_of(member_of(body, "marginMode"));
  const bool isolated = exchange.isolated(pair.identifier, placement.account);
  if (margin_mode != (isolated ? "isolated" : "crossed")) throw SimError{11002, "marginMode is not the pair's margin mode"};
  const bool hedge = exchange.hedge_mode(placement.account);
  const Json& marker = member_of(hint_of(payload, "orders"), "isDual");
  if (marker.is_null() || (marker == "true") != hedge) throw SimError{11002, "the order's isDual is not the account's"};
  const Json& trade_side = member_of(body, "tradeSide");
  if (hedge) {
    // The side names the position: a buy works the long one, to open and to close.
    if (trade_side != "open" && trade_side != "close") throw invalid("tradeSide");
    if (body.contains("reduceOnly")) throw invalid("reduceOnly");
    const bool opening = trade_side == "open";
    placement.position_side = side == "buy" ? "long" : "short";
    placement.side = opening ? side : (side == "buy" ? "sell" : "buy");
  } else {
    if (!trade_side.is_null()) throw SimError{11002, "tradeSide is for hedge mode"};
    const Json& reduce = member_of(body, "reduceOnly");
    if (!reduce.is_null() && reduce != "YES" && reduce != "NO") throw invalid("reduceOnly");
    placement.position_side = "both";
    placement.side = side;
    placement.reduce_only = reduce == "YES";
  }
  check_client_id(member_of(body, "clientOid"));
  placement.client_id = text_of(member_of(body, "clientOid"));
  return answer(order_record(exchange.place(placement), pair.contract_value));
}

Json create_spot_order(SimExchange& exchange, const Json& payload, const Answering& answer) {
  expect_call(payload, "POST", "/api/v2/spot/trade/place-order");
  const Json& body = call_params(payload);
  const SimPair pair = spot_pair(exchange, member_of(body, "symbol"));
  SimPlacement placement;
  placement.account = payload_account(exchange, payload);
  placement.identifier = pair.identifier;
  placement.side = text_of(member_of(body, "side"));
  if (placement.side != "buy" && placement.side != "sell") throw invalid("side");
  style_of(placement, body, pair);
  // A market buy is sized in USDT.
  if (placement.type == "market" && placement.side == "buy") {
    placement.quote_amount = size_of(member_of(body, "size"), 8);
  } else {
    placement.amount = size_of(member_of(body, "size"), pair.amount_precision);
  }
  check_client_id(member_of(body, "clientOid"));
  placement.client_id = text_of(member_of(body, "clientOid"));
  return answer(order_record(exchange.place(placement)));
}

double units(const SimExchange& exchange, const SimOrder& order) {
  const std::optional<SimPair> pair = exchange.pair(order.identifier);
  return pair && pair->is_contract() ? pair->contract_value : 1.0;
}

// The order of "orderId" or "clientOid" in the query, asked under the path of its product.
Json get_order(SimExchange& exchange, const Json& payload, bool contract, bool by_client) {
  expect_call(payload, "GET", contract ? "/api/v2/mix/order/detail" : "/api/v2/spot/trade/orderInfo");
  const Json& params = call_params(payload);
  if (contract) {
    contract_pair(exchange, params, false);
  } else {
    spot_pair(exchange, member_of(params, "symbol"));
  }
  const std::string account = payload_account(exchange, payload);
  SimOrder order;
  if (by_client) {
    const std::string client_id = text_of(member_of(params, "clientOid"));
    if (contract && text_of(member_of(forward(payload), "client_order_id")) != client_id) throw invalid("client_order_id");
    order = exchange.find_order_by_client_id(account, client_id);
  } else {
    const Json& id = member_of(params, "orderId");
    if (text_of(member_of(forward(payload), "order_id")) != text_of(id)) throw invalid("order_id");
    order = exchange.find_order(account, order_id_of(id));
  }
  const SimOrder found = market_order(exchange, order, contract);
  return one_order(found, units(exchange, found));
}

Json list_orders(SimExchange& exchange, const Json& payload, bool contract, bool open) {
  const char* path = contract ? (open ? "/api/v2/mix/order/orders-pending" : "/api/v2/mix/order/orders-history")
                              : (open ? "/api/v2/spot/trade/unfilled-orders" : "/api/v2/spot/trade/history-orders");
  expect_call(payload, "GET", path);
  const Json& params = call_params(payload);
  const SimPair pair = contract ? contract_pair(exchange, params, false) : spot_pair(exchange, member_of(params, "symbol"));
  std::vector<SimOrder> listed;
  for (SimOrder& order : exchange.account_orders(payload_account(exchange, payload), pair.identifier, open)) {
    if (open || !order.is_open()) listed.push_back(std::move(order));
  }
  return order_list(listed, pair.is_contract() ? pair.contract_value : 1.0);
}

Json order_trade(SimExchange& exchange, const Json& payload, bool contract) {
  expect_call(payload, "GET", contract ? "/api/v2/mix/order/fills" : "/api/v2/spot/trade/fills");
  const Json& params = call_params(payload);
  const SimPair pair = contract ? contract_pair(exchange, params, false) : spot_pair(exchange, member_of(params, "symbol"));
  const Json& order = member_of(params, "orderId");
  std::optional<std::int64_t> order_id;
  if (!order.is_null()) order_id = order_id_of(order);
  return fill_reply(pair.identifier,
                    exchange.account_fills(payload_account(exchange, payload), pair.identifier, order_id, std::nullopt));
}

// The host pages the fills from "startTime" (milliseconds) on and keeps
// them; the engine only moves its cursor to the last fill's time.
Json cache_order_trade(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v2/spot/trade/fills");
  const Json& params = call_params(payload);
  const SimPair pair = spot_pair(exchange, member_of(params, "symbol"));
  const std::optional<std::int64_t> from = lib::number_util::parse_int(member_of(params, "startTime"));
  const std::optional<std::int64_t> limit = lib::number_util::parse_int(member_of(params, "limit"));
  if (!member_of(params, "limit").is_string()) throw invalid("limit");
  std::vector<SimFill> fills;
  for (SimFill& fill : exchange.account_fills(payload_account(exchange, payload), pair.identifier, std::nullopt,
                                              std::nullopt)) {
    if (from && fill.time < *from) continue;
    if (limit && static_cast<std::int64_t>(fills.size()) >= *limit) break;
    fills.push_back(std::move(fill));
  }
  Json reply = Json::object();
  reply["count"] = fills.size();
  reply["endTime"] = fills.empty() ? (from ? Json(*from) : Json("")) : Json(fills.back().time);
  return reply;
}

Json cancel_order(SimExchange& exchange, const Json& payload, bool contract) {
  expect_call(payload, "POST", contract ? "/api/v2/mix/order/cancel-order" : "/api/v2/spot/trade/cancel-order");
  const Json& body = call_params(payload);
  if (contract) {
    contract_pair(exchange, body, true);
  } else {
    spot_pair(exchange, member_of(body, "symbol"));
  }
  const Json& id = member_of(body, "orderId");
  if (text_of(member_of(forward(payload), "order_id")) != text_of(id)) throw invalid("order_id");
  const std::string account = payload_account(exchange, payload);
  market_order(exchange, exchange.find_order(account, order_id_of(id)), contract);
  const SimOrder order = exchange.cancel(account, order_id_of(id));
  return one_order(order, units(exchange, order));
}

// ---- account

std::vector<std::string> forwarded(const Json& payload, const char* key) {
  std::vector<std::string> names;
  for (const std::string& name : split(text_of(member_of(forward(payload), key)))) names.push_back(upper_text(name));
  return names;
}

bool wanted(const std::vector<std::string>& names, const std::string& name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

Json future_balance(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v2/mix/account/accounts");
  check_product(call_params(payload));
  const std::string account = payload_account(exchange, payload);
  const std::vector<std::string> coins = forwarded(payload, "coin");
  Json entries = Json::object();
  for (const std::string& asset : exchange.futures_assets(account)) {
    if (!wanted(coins, asset)) continue;
    const SimMargin held = exchange.margin(asset, account);
    entries[asset] = Json{{"total", held.wallet},
                          {"free", held.available},
                          {"crossedFree", held.available},
                          {"isolatedFree", held.available}};
  }
  return Json{{"balance", std::move(entries)}};
}

Json spot_balance(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v2/spot/account/assets");
  if (member_of(payload, "sign_data").contains("params")) throw invalid("params");
  const std::vector<std::string> coins = forwarded(payload, "coin");
  Json entries = Json::object();
  for (const auto& [asset, held] : exchange.balances(payload_account(exchange, payload))) {
    if (wanted(coins, asset)) entries[asset] = Json{{"total", held.total}, {"free", held.free}};
  }
  return Json{{"balance", std::move(entries)}};
}

Json account_settings(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v2/mix/account/account");
  const SimPair pair = contract_pair(exchange, call_params(payload), true);
  const std::string account = payload_account(exchange, payload);
  const std::string leverage = std::to_string(exchange.leverage(pair.identifier, account));
  return Json{{"info",
               {{"positionType", exchange.hedge_mode(account) ? "double" : "both"},
                {"marginType", exchange.isolated(pair.identifier, account) ? "isolated" : "cross"},
                {"assetMode", "single"},
                {"crossedLeverage", leverage},
                {"isolatedLongLeverage", leverage},
                {"isolatedShortLeverage", leverage}}}};
}

Json positions(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v2/mix/position/all-position");
  check_product(call_params(payload));
  const std::string account = payload_account(exchange, payload);
  const std::vector<std::string> symbols = forwarded(payload, "symbolFilter");
  Json list = Json::array();
  for (const SimPositionEntry& entry : exchange.positions(account)) {
    const std::optional<SimPair> pair = exchange.pair(entry.identifier);
    if (!pair || pair->market != MARKET || !wanted(symbols, upper_text(pair->symbol))) continue;
    list.push_back(Json{{"marginCoin", pair->currency},
                        {"symbol", pair->symbol},
                        {"side", entry.side},
                        {"total", entry.size * pair->contract_value},
                        {"free", entry.free * pair->contract_value},
                        {"leverage", exchange.leverage(pair->identifier, account)},
                        {"averagePrice", entry.entry_price},
                        {"marginType", exchange.isolated(pair->identifier, account) ? "isolated" : "cross"}});
  }
  return Json{{"positions", std::move(list)}};
}

Json adjust_leverage(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "POST", "/api/v2/mix/account/set-leverage");
  const Json& body = call_params(payload);
  const SimPair pair = contract_pair(exchange, body, true);
  const std::string account = payload_account(exchange, payload);
  const std::optional<double> leverage = number_of(member_of(body, "leverage"));
  if (!member_of(body, "leverage").is_string() || !leverage || *leverage < 1 || *leverage != std::floor(*leverage)) {
    throw invalid("leverage");
  }
  // Bitget sets an isolated hedge leverage per side and must be told which.
  const bool per_side = exchange.isolated(pair.identifier, account) && exchange.hedge_mode(account);
  const Json& hold_side = member_of(body, "holdSide");
  if (per_side && hold_side != "long" && hold_side != "short") throw invalid("holdSide");
  exchange.set_leverage(pair.identifier, static_cast<int>(*leverage), account);
  return Json{{"symbol", pair.symbol}, {"marginCoin", pair.currency}};
}

Json adjust_margin_mode(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "POST", "/api/v2/mix/account/set-margin-mode");
  const Json& body = call_params(payload);
  const SimPair pair = contract_pair(exchange, body, true);
  const std::string mode = text_of(member_of(body, "marginMode"));
  if (mode != "isolated" && mode != "crossed") throw invalid("marginMode");
  exchange.set_isolated(pair.identifier, mode == "isolated", payload_account(exchange, payload));
  return Json{{"symbol", pair.symbol}, {"marginMode", mode}};
}

// The contracts the margin opens at the price and leverage.
Json open_count(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v2/mix/account/open-count");
  const Json& params = call_params(payload);
  const SimPair pair = contract_pair(exchange, params, true);
  const std::optional<double> price = number_of(member_of(params, "openPrice"));
  const std::optional<double> amount = number_of(member_of(params, "openAmount"));
  const std::optional<double> leverage = number_of(member_of(params, "leverage"));
  if (!price || !(*price > 0)) throw invalid("openPrice");
  if (!amount || *amount < 0) throw invalid("openAmount");
  if (!leverage || !(*leverage > 0)) throw invalid("leverage");
  const double coins = *amount * *leverage / *price;
  const double step = std::pow(10.0, -pair.amount_precision);
  return Json{{"openCount", std::floor(coins / step + EPSILON) * step}};
}

Json trade_fee(SimExchange& exchange, const Json& payload, bool contract) {
  expect_call(payload, "GET", "/api/v2/common/trade-rate");
  const Json& params = call_params(payload);
  if (text_of(member_of(params, "businessType")) != (contract ? "mix" : "spot")) throw invalid("businessType");
  if (params.contains("productType")) throw invalid("productType");
  std::optional<SimPair> found = contract ? exchange.contract_by_symbol(MARKET, text_of(member_of(params, "symbol")))
                                          : exchange.pair_by_symbol(MARKET, text_of(member_of(params, "symbol")));
  if (!found) throw SimError{10018, "symbol does not exist"};
  return trade_fee_reply(*found);
}

Json fund_ratio(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v2/mix/market/current-fund-rate");
  const SimPair pair = contract_pair(exchange, call_params(payload), false);
  Json reply = Json::object();
  reply[pair.symbol] = Json{{"fundRate", pair.funding_rate}, {"fundTime", exchange.next_funding_time(pair)}};
  return reply;
}

// No funding is settled here, so the bills hold none.
Json fund_details(SimExchange&, const Json& payload) {
  expect_call(payload, "GET", "/api/v2/mix/account/bill");
  const Json& params = call_params(payload);
  check_product(params);
  if (text_of(member_of(params, "businessType")) != "contract_settle_fee") throw invalid("businessType");
  return Json{{"lists", Json::array()}};
}

Json transfer(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "POST", "/api/v2/spot/wallet/transfer");
  const Json& body = call_params(payload);
  const std::string asset = upper_text(text_of(member_of(body, "coin")));
  const std::optional<double> amount = number_of(member_of(body, "amount"));
  if (asset.empty()) throw invalid("coin");
  if (!amount || !(*amount > 0)) throw invalid("amount");
  const std::string from = text_of(member_of(body, "fromType"));
  const std::string to = text_of(member_of(body, "toType"));
  if (!((from == "spot" && to == "usdt_futures") || (from == "usdt_futures" && to == "spot"))) {
    throw invalid("fromType/toType");
  }
  const std::string account = payload_account(exchange, payload);
  const SimBalance spot = exchange.balance(asset, account);
  const SimMargin futures = exchange.margin(asset, account);
  if (from == "spot") {
    if (*amount > spot.free + EPSILON) throw SimError{10006, "Insufficient balance"};
    exchange.set_balance(asset, spot.total - *amount, account);
    exchange.set_futures_balance(asset, futures.wallet + *amount, account);
  } else {
    if (*amount > futures.available + EPSILON) throw SimError{10006, "Insufficient balance"};
    exchange.set_futures_balance(asset, futures.wallet - *amount, account);
    exchange.set_balance(asset, spot.total + *amount, account);
  }
  return Json{{"transferId", std::to_string(exchange.now_ms())}};
}

using Handle = std::function<Json(SimExchange&, const Json&)>;

SimRoute bitget_route(bool contract, const char* name, const char* operation, Handle handle) {
  return SimRoute{std::string(contract ? FUTURE_RELAY : SPOT_RELAY) + name, operation, std::move(handle), false, {}};
}

}  // namespace

SimPair bitget_pair(const std::string& coin, const std::string& product) {
  SimPair pair;
  pair.coin = upper_text(coin);
  pair.currency = "USDT";
  pair.market = MARKET;
  pair.symbol = pair.coin + "USDT";
  pair.maker_fee = 0.001;
  pair.taker_fee = 0.001;
  if (product != "swap") {
    pair.identifier = lower_text(coin) + "_usdt:bitget";
    return pair;
  }
  pair.identifier = lower_text(coin) + "_usdt_swap:bitget";
  pair.trade_type = "swap";
  pair.api_type = "umcbl";
  pair.contract_value = 1;
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0006;
  return pair;
}

std::vector<SimRoute> sim_bitget_routes(SimBitgetOptions options) {
  const Answering answer{options.answers_without_id};
  std::vector<SimRoute> routes = {
      bitget_route(false, "createOrder", "createOrder",
                   [answer](SimExchange& e, const Json& p) { return create_spot_order(e, p, answer); }),
      bitget_route(true, "createOrder", "createOrder",
                   [answer](SimExchange& e, const Json& p) { return create_future_order(e, p, answer); }),
      bitget_route(false, "cacheOrderTrade", "cacheOrderTrade", cache_order_trade),
      bitget_route(false, "transfer", "transfer", transfer),
      bitget_route(false, "balance", "balance", spot_balance),
      bitget_route(true, "balance", "balance", future_balance),
      bitget_route(true, "account", "positionMode", account_settings),
      bitget_route(true, "position", "position", positions),
      bitget_route(true, "adjustLeverage", "adjustLeverage", adjust_leverage),
      bitget_route(true, "adjustMarginMode", "adjustMarginMode", adjust_margin_mode),
      bitget_route(true, "getMaxFreeSize", "maxSize", open_count),
      bitget_route(true, "getFundRatio", "getFundRatio", fund_ratio),
      bitget_route(true, "fundDetails", "fundDetails", fund_details),
  };
  for (const bool contract : {false, true}) {
    auto with = [contract](auto handle) {
      return [contract, handle](SimExchange& e, const Json& p) { return handle(e, p, contract); };
    };
    routes.push_back(bitget_route(contract, "orderDetails", "getOrder",
                                  with([](SimExchange& e, const Json& p, bool c) { return get_order(e, p, c, false); })));
    routes.push_back(bitget_route(contract, "orderDetailsByClientId", "getOrderByClientId",
                                  with([](SimExchange& e, const Json& p, bool c) { return get_order(e, p, c, true); })));
    routes.push_back(bitget_route(contract, "openOrders", "getOpenOrders",
                                  with([](SimExchange& e, const Json& p, bool c) { return list_orders(e, p, c, true); })));
    routes.push_back(bitget_route(contract, "orders", "getOrders",
                                  with([](SimExchange& e, const Json& p, bool c) { return list_orders(e, p, c, false); })));
    routes.push_back(bitget_route(contract, "orderTrade", "orderTrade", with(order_trade)));
    routes.push_back(bitget_route(contract, "cancelOrder", "cancelOrder", with(cancel_order)));
    routes.push_back(bitget_route(contract, "getTradeFee", "getTradeFee", with(trade_fee)));
  }
  return routes;
}

void add_bitget_routes(SimExchange& exchange, TestHost* host, SimBitgetOptions options) {
  const std::vector<SimRoute> routes = sim_bitget_routes(std::move(options));
  exchange.add_routes(routes);
  if (!host) return;
  for (const SimRoute& route : routes) {
    RequestHandler handler = [&exchange](const Request& request) { return exchange.answer(request); };
    host->on_path(route.key, std::move(handler));
  }
}

}  // namespace support
