// The relay's Huobi dialect over the simulated exchange (sim_huobi.h).
// Requests come as the Huobi request clients complete them: the relay path,
// the exchange path and method in "sign_data", Huobi's own query and body
// keys, and beside them in "send_data" what the host needs ("accid",
// "order_id", "clientOrderId", "client-order-id", "coin").
#include "support/sim_huobi.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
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

constexpr const char* MARKET = "huobipro";
constexpr const char* RELAY = "/huobipro/v2/";
constexpr std::size_t CLIENT_ID_MAX = 64;

const Json& forward(const Json& payload) { return forward_of(payload); }

SimError invalid(const std::string& name) { return SimError{10001, "invalid-parameter: " + name}; }

void expect_call(const Json& payload, const char* method, const std::string& path, bool signed_call = true) {
  sim_wire::expect_call(payload, method, path, signed_call, "Huobi");
}

SimPair spot_pair(const SimExchange& exchange, const std::string& symbol) {
  std::optional<SimPair> found = exchange.pair_by_symbol(MARKET, symbol);
  if (!found || found->is_contract()) throw SimError{10018, "invalid-symbol"};
  return *found;
}

void check_account_id(const SimExchange& exchange, const Json& payload, const Json& accid) {
  const std::optional<std::int64_t> id = lib::number_util::parse_int(accid);
  if (!id || *id != huobi_spot_account_id(payload_account(exchange, payload))) throw SimError{10001, "account-frozen"};
}

void check_client_id(const Json& id) {
  if (id.is_null()) return;
  const std::string text = text_of(id);
  const bool ok = !text.empty() && text.size() <= CLIENT_ID_MAX &&
                  std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  if (!ok) throw invalid("client-order-id");
}

// ---- account

Json account_id(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/v1/account/accounts");
  return Json{{"spotid", huobi_spot_account_id(payload_account(exchange, payload))}};
}

// Answered by the relay from its settings.
Json broker_info(SimExchange&, const Json&) { return Json{{"spot_brokerid", "HBS"}, {"future_brokerid", "HBF"}}; }

Json balance(SimExchange& exchange, const Json& payload) {
  const Json& accid = member_of(forward(payload), "accid");
  expect_call(payload, "GET", "/v1/account/accounts/" + text_of(accid) + "/balance");
  check_account_id(exchange, payload, accid);
  std::vector<std::string> assets;
  for (const std::string& coin : split(text_of(member_of(forward(payload), "coin")))) assets.push_back(upper_text(coin));
  Json entries = Json::object();
  for (const auto& [asset, held] : exchange.balances(payload_account(exchange, payload))) {
    if (assets.empty() || std::find(assets.begin(), assets.end(), asset) != assets.end()) {
      entries[asset] = Json{{"total", held.total}, {"free", held.free}};
    }
  }
  return Json{{"balance", std::move(entries)}};
}

Json trade_fee(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/v2/reference/transact-fee-rate");
  const SimPair pair = spot_pair(exchange, text_of(member_of(call_params(payload), "symbols")));
  return Json{{"info", Json::array({Json{{"symbol", pair.symbol},
                                         {"open_maker", pair.maker_fee},
                                         {"open_taker", pair.taker_fee},
                                         {"close_maker", pair.maker_fee},
                                         {"close_taker", pair.taker_fee}}})}};
}

// ---- orders

Json create_order(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "POST", "/v1/order/orders/place");
  const Json& body = call_params(payload);
  const SimPair pair = spot_pair(exchange, text_of(member_of(body, "symbol")));
  check_account_id(exchange, payload, member_of(body, "account-id"));
  SimPlacement placement;
  placement.account = payload_account(exchange, payload);
  placement.identifier = pair.identifier;
  const std::string type = text_of(member_of(body, "type"));
  const std::size_t dash = type.find('-');
  placement.side = type.substr(0, dash);
  const std::string form = dash == std::string::npos ? std::string() : type.substr(dash + 1);
  if (placement.side != "buy" && placement.side != "sell") throw invalid("type");
  const Json& amount = member_of(body, "amount");
  const std::optional<double> size = number_of(amount);
  if (!size || !(*size > 0)) throw invalid("amount");
  if (form == "limit" || form == "limit-maker") {
    placement.type = form == "limit" ? "limit" : "limit_maker";
    placement.price = number_of(member_of(body, "price"));
    if (!placement.price || !(*placement.price > 0)) throw invalid("price");
    if (places_of(member_of(body, "price")) > pair.price_precision) throw SimError{10001, "order-price-precision-error"};
  } else if (form == "market") {
    if (!member_of(body, "price").is_null()) throw invalid("price");
    placement.type = "market";
  } else {
    throw invalid("type");
  }
  // A market buy spends its "amount" of the quote currency.
  if (placement.type == "market" && placement.side == "buy") {
    placement.quote_amount = size;
  } else {
    if (places_of(amount) > pair.amount_precision) throw SimError{10001, "order-amount-precision-error"};
    placement.amount = size;
  }
  check_client_id(member_of(body, "client-order-id"));
  placement.client_id = text_of(member_of(body, "client-order-id"));
  return order_record(exchange.place(placement));
}

SimOrder spot_order(const SimExchange& exchange, const SimOrder& order) {
  const std::optional<SimPair> pair = exchange.pair(order.identifier);
  if (!pair || pair->market != MARKET || pair->is_contract()) throw SimError{10002, "base-record-invalid"};
  return order;
}

Json get_order(SimExchange& exchange, const Json& payload) {
  const Json& id = member_of(forward(payload), "order_id");
  expect_call(payload, "GET", "/v1/order/orders/" + text_of(id));
  return one_order(spot_order(exchange, exchange.find_order(payload_account(exchange, payload), order_id_of(id))));
}

Json get_order_by_client_id(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/v1/order/orders/getClientOrder");
  const std::string client_id = text_of(member_of(call_params(payload), "clientOrderId"));
  if (client_id != text_of(member_of(forward(payload), "clientOrderId"))) throw invalid("clientOrderId");
  return one_order(spot_order(exchange, exchange.find_order_by_client_id(payload_account(exchange, payload), client_id)));
}

Json list_orders(SimExchange& exchange, const Json& payload, bool open) {
  expect_call(payload, "GET", open ? "/v1/order/openOrders" : "/v1/order/orders");
  const Json& params = call_params(payload);
  const SimPair pair = spot_pair(exchange, text_of(member_of(params, "symbol")));
  if (!open && text_of(member_of(params, "states")).empty()) throw invalid("states");
  std::vector<SimOrder> listed;
  for (SimOrder& order : exchange.account_orders(payload_account(exchange, payload), pair.identifier, open)) {
    if (open || !order.is_open()) listed.push_back(std::move(order));
  }
  return order_list(listed);
}

// One order's fills by its id in the path, else the pair's recent fills.
Json order_trade(SimExchange& exchange, const Json& payload) {
  const std::string asked = text_of(member_of(member_of(payload, "sign_data"), "request_url"));
  const std::string prefix = "/v1/order/orders/";
  const std::string suffix = "/matchresults";
  const std::string account = payload_account(exchange, payload);
  if (asked.rfind(prefix, 0) == 0 && asked.size() > prefix.size() + suffix.size() &&
      asked.compare(asked.size() - suffix.size(), suffix.size(), suffix) == 0) {
    const std::string id = asked.substr(prefix.size(), asked.size() - prefix.size() - suffix.size());
    expect_call(payload, "GET", asked);
    const SimOrder order = spot_order(exchange, exchange.find_order(account, order_id_of(Json(id))));
    return fill_reply(order.identifier, exchange.account_fills(account, order.identifier, order.id, std::nullopt));
  }
  expect_call(payload, "GET", "/v1/order/matchresults");
  const SimPair pair = spot_pair(exchange, text_of(member_of(call_params(payload), "symbol")));
  return fill_reply(pair.identifier, exchange.account_fills(account, pair.identifier, std::nullopt, std::nullopt));
}

// The host fetches the page of fills from "from" on and keeps it; the engine
// only moves its cursor to the page's last fill.
Json cache_order_trade(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/v1/order/matchresults");
  const Json& params = call_params(payload);
  const SimPair pair = spot_pair(exchange, text_of(member_of(params, "symbol")));
  const std::optional<std::int64_t> from = lib::number_util::parse_int(member_of(params, "from"));
  const std::optional<std::int64_t> size = lib::number_util::parse_int(member_of(params, "size"));
  std::vector<SimFill> fills;
  for (SimFill& fill :
       exchange.account_fills(payload_account(exchange, payload), pair.identifier, std::nullopt, std::nullopt)) {
    if (from && fill.id <= *from) continue;
    if (size && static_cast<std::int64_t>(fills.size()) >= *size) break;
    fills.push_back(std::move(fill));
  }
  Json reply = Json::object();
  reply["count"] = fills.size();
  const Json end = fills.empty() ? (from ? Json(*from) : Json("")) : Json(fills.back().id);
  reply["endId"] = end;
  reply["endTradeId"] = end;
  return reply;
}

Json cancel_order(SimExchange& exchange, const Json& payload) {
  const std::string account = payload_account(exchange, payload);
  const Json& client_id = member_of(forward(payload), "client-order-id");
  std::int64_t id = 0;
  if (!client_id.is_null()) {
    expect_call(payload, "POST", "/v1/order/orders/submitCancelClientOrder");
    if (text_of(member_of(call_params(payload), "client-order-id")) != text_of(client_id)) throw invalid("client-order-id");
    id = spot_order(exchange, exchange.find_order_by_client_id(account, text_of(client_id))).id;
  } else {
    const Json& order_id = member_of(forward(payload), "order_id");
    expect_call(payload, "POST", "/v1/order/orders/" + text_of(order_id) + "/submitcancel");
    id = spot_order(exchange, exchange.find_order(account, order_id_of(order_id))).id;
  }
  return one_order(exchange.cancel(account, id));
}

SimRoute huobi_route(const char* name, const char* operation, Json (*handle)(SimExchange&, const Json&)) {
  return SimRoute{std::string(RELAY) + name, operation, handle, false};
}

}  // namespace

SimPair huobi_pair(const std::string& coin) {
  SimPair pair;
  pair.coin = upper_text(coin);
  pair.currency = "USDT";
  pair.market = MARKET;
  pair.identifier = lower_text(coin) + "_usdt:huobipro";
  pair.symbol = lower_text(coin) + "usdt";
  pair.maker_fee = 0.002;
  pair.taker_fee = 0.002;
  return pair;
}

std::int64_t huobi_spot_account_id(const std::string& account) {
  // A stable positive id of the account's name.
  std::int64_t id = 7;
  for (const char c : account) id = (id * 131 + static_cast<unsigned char>(c)) % 100000000;
  return id + 1;
}

std::vector<SimRoute> sim_huobipro_routes() {
  return {
      huobi_route("accountId", "accountId", account_id),
      huobi_route("getBrokerInfo", "getBrokerInfo", broker_info),
      huobi_route("balance", "balance", balance),
      huobi_route("createOrder", "createOrder", create_order),
      huobi_route("orderDetails", "getOrder", get_order),
      huobi_route("orderDetailsByClientId", "getOrderByClientId", get_order_by_client_id),
      huobi_route("openOrders", "getOpenOrders", [](SimExchange& e, const Json& p) { return list_orders(e, p, true); }),
      huobi_route("orders", "getOrders", [](SimExchange& e, const Json& p) { return list_orders(e, p, false); }),
      huobi_route("orderTrade", "orderTrade", order_trade),
      huobi_route("cacheOrderTrade", "cacheOrderTrade", cache_order_trade),
      huobi_route("cancelOrder", "cancelOrder", cancel_order),
      huobi_route("getTradeFee", "getTradeFee", trade_fee),
  };
}

}  // namespace support
