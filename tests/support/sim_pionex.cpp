// The relay's Pionex dialect over the simulated exchange (sim_pionex.h).
// Requests come as the Pionex request clients complete them: the relay path
// of the product, the exchange path and method in "sign_data", Pionex's own
// query and body keys, and beside them in "send_data" what the host needs
// ("order_id", "orderid", "coin").
#include "support/sim_pionex.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/number_util.h"
#include "support/sim_wire.h"

namespace support {

namespace {

using lib::Json;
using namespace sim_wire;

constexpr const char* MARKET = "pionex";
constexpr const char* SPOT_RELAY = "/pionex/v7/";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const Json& send_data(const Json& payload) { return member_of(payload, "send_data"); }
const Json& forward(const Json& payload) { return member_of(send_data(payload), "forward"); }
std::string key_account(const SimExchange& exchange, const Json& payload) {
  return exchange.account_of(member_of(payload, "api_key_id"));
}
SimError invalid(const std::string& name) { return SimError{10001, "TRADE_PARAMETER_ERROR: " + name}; }

// Every request must name the exchange call Pionex serves for it.
void expect_call(const Json& payload, const char* method, const std::string& path, bool signed_call = true) {
  const Json& sign = member_of(payload, "sign_data");
  const std::string asked = text_of(member_of(sign, "request_url"));
  if (text_of(member_of(sign, "request_method")) != method || asked != path) {
    throw SimError{304, "Pionex serves this as " + std::string(method) + " " + path + ", not " +
                            text_of(member_of(sign, "request_method")) + " " + asked};
  }
  const Json& is_sign = member_of(sign, "is_sign");
  if ((is_sign == true) != signed_call) throw SimError{304, "signed call expected: " + path};
}

int places_of(const Json& value) {
  std::string text = text_of(value);
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return 0;
  while (!text.empty() && text.back() == '0') text.pop_back();
  return static_cast<int>(text.size() - point - 1);
}

SimPair spot_pair(const SimExchange& exchange, const std::string& symbol) {
  std::optional<SimPair> found = exchange.pair_by_symbol(MARKET, symbol);
  if (!found || found->is_contract()) throw SimError{10018, "TRADE_INVALID_SYMBOL"};
  return *found;
}

Json broker_info(SimExchange&, const Json& payload) {
  expect_call(payload, "GET", "", false);
  return Json{{"spotBrokerid", "SimSpotBroker"}, {"futuresBrokerid", "SimFuturesBroker"}};
}

Json create_spot_order(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "POST", "/api/v1/trade/order");
  const Json& body = call_params(payload);
  const SimPair pair = spot_pair(exchange, text_of(member_of(body, "symbol")));
  SimPlacement placement;
  placement.account = key_account(exchange, payload);
  placement.identifier = pair.identifier;
  const std::string side = text_of(member_of(body, "side"));
  if (side != "BUY" && side != "SELL") throw invalid("side");
  placement.side = lower(side);
  const std::string type = text_of(member_of(body, "type"));
  if (type == "LIMIT") {
    placement.type = "limit";
    placement.price = number_of(member_of(body, "price"));
    if (!placement.price || !(*placement.price > 0)) throw invalid("price");
    if (places_of(member_of(body, "price")) > pair.price_precision) throw invalid("price precision");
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
    const Json& size = member_of(body, "size");
    placement.amount = number_of(size);
    if (!placement.amount || !(*placement.amount > 0)) throw invalid("size");
    if (places_of(size) > pair.amount_precision) throw invalid("size precision");
  }
  placement.client_id = text_of(member_of(body, "clientOrderId"));
  return order_record(exchange.place(placement));
}

Json get_order(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v1/trade/order");
  const Json& id = member_of(call_params(payload), "orderId");
  return one_order(exchange.find_order(key_account(exchange, payload), order_id_of(id)));
}

Json get_order_by_client_id(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v1/trade/orderByClientOrderId");
  const std::string client_id = text_of(member_of(call_params(payload), "clientOrderId"));
  return one_order(exchange.find_order_by_client_id(key_account(exchange, payload), client_id));
}

Json open_orders(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v1/trade/openOrders");
  const SimPair pair = spot_pair(exchange, text_of(member_of(call_params(payload), "symbol")));
  return order_list(exchange.account_orders(key_account(exchange, payload), pair.identifier, true));
}

Json cancel_order(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "DELETE", "/api/v1/trade/order");
  const Json& id = member_of(call_params(payload), "orderId");
  const std::string account = key_account(exchange, payload);
  exchange.find_order(account, order_id_of(id));
  return one_order(exchange.cancel(account, order_id_of(id)));
}

Json balance(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v1/account/balances");
  std::vector<std::string> assets;
  for (const std::string& coin : split(text_of(member_of(forward(payload), "coin")))) assets.push_back(upper(coin));
  Json entries = Json::object();
  for (const auto& [asset, held] : exchange.balances(key_account(exchange, payload))) {
    if (assets.empty() || std::find(assets.begin(), assets.end(), asset) != assets.end()) {
      entries[asset] = Json{{"total", held.total}, {"free", held.free}};
    }
  }
  return Json{{"balance", std::move(entries)}};
}

Json trade_fee(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v1/trade/order");
  return trade_fee_reply(spot_pair(exchange, text_of(member_of(call_params(payload), "symbol"))));
}

// An order's fills ("fillsByOrderId") or the pair's ("fills").
Json order_trade(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  const Json& order = member_of(params, "orderId");
  expect_call(payload, "GET", order.is_null() ? "/api/v1/trade/fills" : "/api/v1/trade/fillsByOrderId");
  const SimPair pair = spot_pair(exchange, text_of(member_of(params, "symbol")));
  std::optional<std::int64_t> order_id;
  if (!order.is_null()) order_id = order_id_of(order);
  return fill_reply(pair.identifier,
                    exchange.account_fills(key_account(exchange, payload), pair.identifier, order_id, std::nullopt));
}

// A page of the pair's fills from "startTime" (ms), its last fill's time as "endTime".
Json cache_order_trade(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v1/trade/fills");
  const Json& params = call_params(payload);
  const SimPair pair = spot_pair(exchange, text_of(member_of(params, "symbol")));
  const std::optional<std::int64_t> from = lib::number_util::parse_int(member_of(params, "startTime"));
  std::vector<SimFill> fills;
  for (SimFill& fill : exchange.account_fills(key_account(exchange, payload), pair.identifier, std::nullopt,
                                              std::nullopt)) {
    if (from && fill.time < *from) continue;
    fills.push_back(std::move(fill));
  }
  Json reply = Json::object();
  reply["count"] = fills.size();
  reply["endTime"] = fills.empty() ? (from ? Json(*from) : Json("")) : Json(fills.back().time);
  return reply;
}

SimRoute spot_route(const char* name, const char* operation, Json (*handle)(SimExchange&, const Json&)) {
  return SimRoute{std::string(SPOT_RELAY) + name, operation, handle, false};
}

}  // namespace

SimPair pionex_pair(const std::string& coin, const std::string& product) {
  SimPair pair;
  pair.coin = upper(coin);
  pair.currency = "USDT";
  pair.market = MARKET;
  pair.symbol = pair.coin + "_USDT";
  pair.maker_fee = 0.0005;
  pair.taker_fee = 0.0005;
  if (product != "swap") {
    pair.identifier = lower(coin) + "_usdt:pionex";
    return pair;
  }
  pair.identifier = lower(coin) + "_usdt_perp:pionex";
  pair.symbol += "_PERP";
  pair.trade_type = "swap";
  pair.contract_value = 1;
  return pair;
}

std::vector<SimRoute> sim_pionex_routes() {
  return {
      spot_route("getBrokerInfo", "getBrokerInfo", broker_info),
      spot_route("createOrder", "createOrder", create_spot_order),
      spot_route("orderDetails", "getOrder", get_order),
      spot_route("orderDetailsByClientId", "getOrderByClientId", get_order_by_client_id),
      spot_route("openOrders", "getOpenOrders", open_orders),
      spot_route("cancelOrder", "cancelOrder", cancel_order),
      spot_route("balance", "balance", balance),
      spot_route("getTradeFee", "getTradeFee", trade_fee),
      spot_route("orderTrade", "orderTrade", order_trade),
      spot_route("cacheOrderTrade", "cacheOrderTrade", cache_order_trade),
  };
}

}  // namespace support
