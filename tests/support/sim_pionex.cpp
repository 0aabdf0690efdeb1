// The relay's Pionex dialect over the simulated exchange (sim_pionex.h).
// Requests come as the Pionex request clients complete them: the relay path
// of the product, the exchange path and method in "sign_data", Pionex's own
// query and body keys, and beside them in "send_data" what the host needs
// ("order_id", "orderid", "coin", a perpetual order's "isDual").
#include "support/sim_pionex.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/number_util.h"
#include "support/sim_wire.h"

namespace support {

namespace {

using lib::Json;
using namespace sim_wire;

constexpr const char* MARKET = "pionex";

enum class Product { spot, swap };

const char* relay_prefix(Product product) { return product == Product::spot ? "/pionex/v7/" : "/pionex/swap/v7/"; }
// Spot calls live under "/api/v1", the perpetual account's under "/uapi/v1".
std::string root_of(Product product) { return product == Product::spot ? "/api/v1" : "/uapi/v1"; }

const Json& forward(const Json& payload) { return forward_of(payload); }
SimError invalid(const std::string& name) { return SimError{10001, "TRADE_PARAMETER_ERROR: " + name}; }

// Every request must name the exchange call Pionex serves for it.
void expect_call(const Json& payload, const char* method, const std::string& path, bool signed_call = true) {
  sim_wire::expect_call(payload, method, path, signed_call, "Pionex");
}

// ---- pairs

SimPair product_pair(const SimExchange& exchange, Product product, const std::string& symbol) {
  if (product == Product::spot) {
    std::optional<SimPair> found = exchange.pair_by_symbol(MARKET, symbol);
    if (!found || found->is_contract()) throw SimError{10018, "TRADE_INVALID_SYMBOL"};
    return *found;
  }
  std::optional<SimPair> found = exchange.contract_by_symbol(MARKET, symbol);
  if (!found || found->trade_type != "swap") throw SimError{10018, "TRADE_INVALID_SYMBOL"};
  return *found;
}

SimPair queried_pair(const SimExchange& exchange, Product product, const Json& payload) {
  return product_pair(exchange, product, text_of(member_of(call_params(payload), "symbol")));
}

// Coins per unit the book-keeping counts: a perpetual's sheet, 1 on spot.
double units_of(const SimPair& pair) { return pair.is_contract() ? pair.contract_value : 1.0; }

// An order of the request's key that the product holds, with its coins per unit.
std::pair<SimOrder, double> product_order(const SimExchange& exchange, Product product, SimOrder order) {
  const std::optional<SimPair> pair = exchange.pair(order.identifier);
  const bool contract = product == Product::swap;
  if (!pair || pair->market != MARKET || pair->is_contract() != contract) throw SimError{10002, "TRADE_ORDER_NOT_FOUND"};
  return {std::move(order), units_of(*pair)};
}

Json broker_info(SimExchange&, const Json& payload, Product) {
  expect_call(payload, "GET", "", false);
  return Json{{"spotBrokerid", "SimSpotBroker"}, {"futuresBrokerid", "SimFuturesBroker"}};
}

// ---- orders

SimPlacement placement_of(SimExchange& exchange, const Json& payload, const SimPair& pair) {
  const Json& body = call_params(payload);
  SimPlacement placement;
  placement.account = payload_account(exchange, payload);
  placement.identifier = pair.identifier;
  const std::string side = text_of(member_of(body, "side"));
  if (side != "BUY" && side != "SELL") throw invalid("side");
  placement.side = lower_text(side);
  placement.client_id = text_of(member_of(body, "clientOrderId"));
  return placement;
}

void take_limit_price(SimPlacement& placement, const Json& body, const SimPair& pair) {
  placement.price = number_of(member_of(body, "price"));
  if (!placement.price || !(*placement.price > 0)) throw invalid("price");
  if (places_of(member_of(body, "price")) > pair.price_precision) throw invalid("price precision");
}

// A size in coins no finer than the pair's places, counted in the pair's units.
double coin_size(const Json& body, const SimPair& pair) {
  const Json& size = member_of(body, "size");
  const std::optional<double> coins = number_of(size);
  if (!coins || !(*coins > 0)) throw invalid("size");
  if (places_of(size) > pair.amount_precision) throw invalid("size precision");
  return *coins / units_of(pair);
}

Json create_spot_order(SimExchange& exchange, const Json& payload, Product) {
  expect_call(payload, "POST", "/api/v1/trade/order");
  const Json& body = call_params(payload);
  const SimPair pair = product_pair(exchange, Product::spot, text_of(member_of(body, "symbol")));
  SimPlacement placement = placement_of(exchange, payload, pair);
  const std::string type = text_of(member_of(body, "type"));
  if (type == "LIMIT") {
    placement.type = "limit";
    take_limit_price(placement, body, pair);
  } else if (type == "MARKET") {
    placement.type = "market";
  } else {
    throw invalid("type");
  }
  // A market buy spends its "amount" of the quote currency; every other order counts coins in "size".
  if (placement.type == "market" && placement.side == "buy") {
    placement.quote_amount = number_of(member_of(body, "amount"));
    if (!placement.quote_amount || !(*placement.quote_amount > 0)) throw invalid("amount");
  } else {
    placement.amount = coin_size(body, pair);
  }
  return order_record(exchange.place(placement));
}

// A perpetual order: "size" in coins whatever its type; "positionSide" BOTH
// on a one-way account, LONG or SHORT on a hedge one (the book-keeping
// refuses a side unfit for the mode, and "reduceOnly" on a hedge account);
// POSTONLY is a limit order refused where it would trade at once. The host
// needs the order's position mode beside it, and it must be the account's.
Json create_swap_order(SimExchange& exchange, const Json& payload, Product) {
  expect_call(payload, "POST", "/uapi/v1/trade/order");
  const Json& body = call_params(payload);
  const SimPair pair = product_pair(exchange, Product::swap, text_of(member_of(body, "symbol")));
  SimPlacement placement = placement_of(exchange, payload, pair);
  const std::string type = text_of(member_of(body, "type"));
  if (type == "LIMIT" || type == "POSTONLY") {
    placement.type = type == "LIMIT" ? "limit" : "limit_maker";
    take_limit_price(placement, body, pair);
  } else if (type == "MARKET_QTY") {
    if (!member_of(body, "price").is_null()) throw invalid("price");
    placement.type = "market";
  } else {
    throw invalid("type");
  }
  placement.amount = coin_size(body, pair);
  const std::string position_side = text_of(member_of(body, "positionSide"));
  if (position_side != "BOTH" && position_side != "LONG" && position_side != "SHORT") throw invalid("positionSide");
  placement.position_side = lower_text(position_side);
  const Json& reduce_only = member_of(body, "reduceOnly");
  if (!reduce_only.is_null() && !reduce_only.is_boolean()) throw invalid("reduceOnly");
  placement.reduce_only = reduce_only == true;
  const Json& marker = member_of(hint_of(payload, "orders"), "isDual");
  if (marker.is_null()) throw SimError{11002, "the order names no position mode (isDual)"};
  if ((marker == "true") != exchange.hedge_mode(placement.account)) {
    throw SimError{11002, "the order's position mode (isDual) is not the account's"};
  }
  return order_record(exchange.place(placement), pair.contract_value);
}

Json get_order(SimExchange& exchange, const Json& payload, Product product) {
  expect_call(payload, "GET", root_of(product) + "/trade/order");
  const Json& id = member_of(call_params(payload), "orderId");
  const auto [order, units] =
      product_order(exchange, product, exchange.find_order(payload_account(exchange, payload), order_id_of(id)));
  return one_order(order, units);
}

Json get_order_by_client_id(SimExchange& exchange, const Json& payload, Product product) {
  expect_call(payload, "GET", root_of(product) + "/trade/orderByClientOrderId");
  const std::string client_id = text_of(member_of(call_params(payload), "clientOrderId"));
  const auto [order, units] = product_order(
      exchange, product, exchange.find_order_by_client_id(payload_account(exchange, payload), client_id));
  return one_order(order, units);
}

// The pair's open orders, or its finished ones (spot "allOrders", perpetual "historyOrders").
Json list_orders(SimExchange& exchange, const Json& payload, Product product, bool open) {
  const char* tail = open ? "/trade/openOrders" : product == Product::spot ? "/trade/allOrders" : "/trade/historyOrders";
  expect_call(payload, "GET", root_of(product) + tail);
  const SimPair pair = queried_pair(exchange, product, payload);
  std::vector<SimOrder> listed;
  for (SimOrder& order : exchange.account_orders(payload_account(exchange, payload), pair.identifier, open)) {
    if (open || !order.is_open()) listed.push_back(std::move(order));
  }
  return order_list(listed, units_of(pair));
}
Json open_orders(SimExchange& exchange, const Json& payload, Product product) {
  return list_orders(exchange, payload, product, true);
}
Json finished_orders(SimExchange& exchange, const Json& payload, Product product) {
  return list_orders(exchange, payload, product, false);
}

// Pionex takes the symbol and id in the body; the host lists the id in "orderid".
Json cancel_order(SimExchange& exchange, const Json& payload, Product product) {
  expect_call(payload, "DELETE", root_of(product) + "/trade/order");
  const Json& id = member_of(call_params(payload), "orderId");
  const Json& listed = member_of(hint_of(payload, "orders"), "orderid");
  if (!listed.is_array() || listed.size() != 1 || text_of(listed[0]) != text_of(id)) throw invalid("orderid");
  const std::string account = payload_account(exchange, payload);
  const SimPair pair = queried_pair(exchange, product, payload);
  const auto [held, units] = product_order(exchange, product, exchange.find_order(account, order_id_of(id)));
  if (held.identifier != pair.identifier) throw SimError{10002, "TRADE_ORDER_NOT_FOUND"};
  return one_order(exchange.cancel(account, order_id_of(id)), units);
}

// An order's fills ("fillsByOrderId") or the pair's ("fills").
Json order_trade(SimExchange& exchange, const Json& payload, Product product) {
  const Json& order = member_of(call_params(payload), "orderId");
  expect_call(payload, "GET", root_of(product) + (order.is_null() ? "/trade/fills" : "/trade/fillsByOrderId"));
  const SimPair pair = queried_pair(exchange, product, payload);
  std::optional<std::int64_t> order_id;
  if (!order.is_null()) order_id = order_id_of(order);
  return fill_reply(pair.identifier,
                    exchange.account_fills(payload_account(exchange, payload), pair.identifier, order_id, std::nullopt));
}

// A page of the pair's fills from "startTime" (ms), its last fill's time as "endTime".
Json cache_order_trade(SimExchange& exchange, const Json& payload, Product) {
  expect_call(payload, "GET", "/api/v1/trade/fills");
  const Json& params = call_params(payload);
  const SimPair pair = queried_pair(exchange, Product::spot, payload);
  const std::optional<std::int64_t> from = lib::number_util::parse_int(member_of(params, "startTime"));
  std::vector<SimFill> fills;
  for (SimFill& fill : exchange.account_fills(payload_account(exchange, payload), pair.identifier, std::nullopt,
                                              std::nullopt)) {
    if (from && fill.time < *from) continue;
    fills.push_back(std::move(fill));
  }
  Json reply = Json::object();
  reply["count"] = fills.size();
  reply["endTime"] = fills.empty() ? (from ? Json(*from) : Json("")) : Json(fills.back().time);
  return reply;
}

// ---- account

// The spot balances, or the perpetual wallet ("total" the wallet, "free"
// what orders can still use), of the forwarded "coin" assets.
Json balance(SimExchange& exchange, const Json& payload, Product product) {
  expect_call(payload, "GET", product == Product::spot ? "/api/v1/account/balances" : "/uapi/v1/account/detail");
  std::vector<std::string> assets;
  for (const std::string& coin : split(text_of(member_of(forward(payload), "coin")))) assets.push_back(upper_text(coin));
  const auto wanted = [&assets](const std::string& asset) {
    return assets.empty() || std::find(assets.begin(), assets.end(), asset) != assets.end();
  };
  const std::string account = payload_account(exchange, payload);
  Json entries = Json::object();
  if (product == Product::spot) {
    for (const auto& [asset, held] : exchange.balances(account)) {
      if (wanted(asset)) entries[asset] = Json{{"total", held.total}, {"free", held.free}};
    }
  } else {
    for (const std::string& asset : exchange.futures_assets(account)) {
      if (!wanted(asset)) continue;
      const SimMargin held = exchange.margin(asset, account);
      entries[asset] = Json{{"total", held.wallet}, {"free", held.available}};
    }
  }
  return Json{{"balance", std::move(entries)}};
}

Json trade_fee(SimExchange& exchange, const Json& payload, Product product) {
  expect_call(payload, "GET", "/api/v1/trade/order");
  return trade_fee_reply(queried_pair(exchange, product, payload));
}

Json position_entry(const SimExchange& exchange, const std::string& account, const SimPair& pair,
                    const std::string& side, double size, double free, double entry_price) {
  return Json{{"symbol", pair.symbol},
              {"side", side},
              {"total", size * pair.contract_value},
              {"free", free * pair.contract_value},
              {"averagePrice", entry_price},
              {"leverage", exchange.leverage(pair.identifier, account)}};
}

// The asked perpetual's sides of the account's mode in coins, a one-way
// short below 0, those at size 0 included.
Json positions(SimExchange& exchange, const Json& payload, Product) {
  expect_call(payload, "GET", "/uapi/v1/account/positions");
  const SimPair pair = queried_pair(exchange, Product::swap, payload);
  const std::string account = payload_account(exchange, payload);
  Json list = Json::array();
  for (const SimPositionEntry& entry : exchange.positions(account)) {
    if (entry.identifier != pair.identifier) continue;
    list.push_back(position_entry(exchange, account, pair, entry.side, entry.size, entry.free, entry.entry_price));
  }
  if (list.empty()) {
    const std::vector<std::string> sides =
        exchange.hedge_mode(account) ? std::vector<std::string>{"long", "short"} : std::vector<std::string>{"both"};
    for (const std::string& side : sides) list.push_back(position_entry(exchange, account, pair, side, 0, 0, 0));
  }
  return Json{{"positions", std::move(list)}};
}

Json position_mode(SimExchange& exchange, const Json& payload, Product) {
  expect_call(payload, "GET", "/uapi/v1/account/positionMode");
  return Json{{"positionType", exchange.hedge_mode(payload_account(exchange, payload)) ? "double" : "both"}};
}

Json margin_mode(SimExchange& exchange, const Json& payload, Product) {
  expect_call(payload, "GET", "/uapi/v1/trade/isolatedMode");
  const SimPair pair = queried_pair(exchange, Product::swap, payload);
  const bool isolated = exchange.isolated(pair.identifier, payload_account(exchange, payload));
  return Json{{"marginType", isolated ? "isolated" : "cross"}};
}

// "ISOLATED" or "CROSS"; refused while the pair holds a position or an order.
Json adjust_margin_mode(SimExchange& exchange, const Json& payload, Product) {
  expect_call(payload, "POST", "/uapi/v1/trade/isolatedMode");
  const SimPair pair = queried_pair(exchange, Product::swap, payload);
  const std::string mode = text_of(member_of(call_params(payload), "isolatedMode"));
  if (mode != "ISOLATED" && mode != "CROSS") throw invalid("isolatedMode");
  exchange.set_isolated(pair.identifier, mode == "ISOLATED", payload_account(exchange, payload));
  return Json{{"symbol", pair.symbol}, {"isolatedMode", mode}};
}

Json leverage(SimExchange& exchange, const Json& payload, Product) {
  expect_call(payload, "GET", "/uapi/v1/account/leverage");
  const SimPair pair = queried_pair(exchange, Product::swap, payload);
  return Json{{"leverage", exchange.leverage(pair.identifier, payload_account(exchange, payload))}};
}

// A whole leverage from 1 to the pair's most, for the symbol.
Json adjust_leverage(SimExchange& exchange, const Json& payload, Product) {
  expect_call(payload, "POST", "/uapi/v1/account/leverage");
  const SimPair pair = queried_pair(exchange, Product::swap, payload);
  const std::optional<double> asked = number_of(member_of(call_params(payload), "leverage"));
  if (!asked || !(*asked >= 1) || *asked != std::floor(*asked)) throw invalid("leverage");
  const std::string account = payload_account(exchange, payload);
  exchange.set_leverage(pair.identifier, static_cast<int>(*asked), account);
  return Json{{"leverage", exchange.leverage(pair.identifier, account)}};
}

// Public: the symbol comes only as the forwarded query text.
Json fund_ratio(SimExchange& exchange, const Json& payload, Product) {
  expect_call(payload, "GET", "/api/v1/market/fundingRates", false);
  const std::string query = text_of(member_of(forward(payload), "params"));
  const std::string prefix = "symbol=";
  const std::string symbol = query.rfind(prefix, 0) == 0 ? query.substr(prefix.size()) : std::string();
  const SimPair pair = product_pair(exchange, Product::swap, symbol);
  Json reply = Json::object();
  reply[pair.symbol] = Json{{"fundRate", pair.funding_rate}, {"fundTime", exchange.next_funding_time(pair)}};
  return reply;
}

using Handle = Json (*)(SimExchange&, const Json&, Product);

SimRoute pionex_route(Product product, const char* name, const char* operation, Handle handle) {
  auto bound = [handle, product](SimExchange& exchange, const Json& payload) { return handle(exchange, payload, product); };
  return SimRoute{std::string(relay_prefix(product)) + name, operation, std::move(bound), false, {}};
}

}  // namespace

SimPair pionex_pair(const std::string& coin, const std::string& product) {
  SimPair pair;
  pair.coin = upper_text(coin);
  pair.currency = "USDT";
  pair.market = MARKET;
  pair.symbol = pair.coin + "_USDT";
  pair.maker_fee = 0.0005;
  pair.taker_fee = 0.0005;
  if (product != "swap") {
    pair.identifier = lower_text(coin) + "_usdt:pionex";
    return pair;
  }
  pair.identifier = lower_text(coin) + "_usdt_perp:pionex";
  pair.symbol += "_PERP";
  pair.trade_type = "swap";
  pair.contract_value = 1;
  pair.maker_fee = 0.0002;
  return pair;
}

std::vector<SimRoute> sim_pionex_routes() {
  std::vector<SimRoute> routes = {
      pionex_route(Product::spot, "getBrokerInfo", "getBrokerInfo", broker_info),
      pionex_route(Product::spot, "createOrder", "createOrder", create_spot_order),
      pionex_route(Product::spot, "cacheOrderTrade", "cacheOrderTrade", cache_order_trade),
      pionex_route(Product::swap, "createOrder", "createOrder", create_swap_order),
      pionex_route(Product::swap, "position", "position", positions),
      pionex_route(Product::swap, "positionMode", "positionMode", position_mode),
      pionex_route(Product::swap, "marginMode", "marginMode", margin_mode),
      pionex_route(Product::swap, "adjustMarginMode", "adjustMarginMode", adjust_margin_mode),
      pionex_route(Product::swap, "leverage", "leverage", leverage),
      pionex_route(Product::swap, "adjustLeverage", "adjustLeverage", adjust_leverage),
      pionex_route(Product::swap, "getFundRatio", "getFundRatio", fund_ratio),
  };
  for (Product product : {Product::spot, Product::swap}) {
    routes.push_back(pionex_route(product, "orderDetails", "getOrder", get_order));
    routes.push_back(pionex_route(product, "orderDetailsByClientId", "getOrderByClientId", get_order_by_client_id));
    routes.push_back(pionex_route(product, "openOrders", "getOpenOrders", open_orders));
    routes.push_back(pionex_route(product, "orders", "getOrders", finished_orders));
    routes.push_back(pionex_route(product, "cancelOrder", "cancelOrder", cancel_order));
    routes.push_back(pionex_route(product, "orderTrade", "orderTrade", order_trade));
    routes.push_back(pionex_route(product, "balance", "balance", balance));
    routes.push_back(pionex_route(product, "getTradeFee", "getTradeFee", trade_fee));
  }
  return routes;
}

}  // namespace support
