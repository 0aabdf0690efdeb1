// The relay's Bybit unified-account dialect over the simulated exchange
// (sim_bybit.h). Requests come as the v5 request clients complete them:
// "category" and "symbol" in every query or body, the caller's v5 fields
// beside them, "market" "bybit".
#include "support/sim_bybit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/value_text.h"
#include "support/sim_binance_wire.h"

namespace support {

namespace {

using lib::Json;
using namespace sim_binance_wire;

constexpr std::size_t ORDER_LINK_ID_MAX = 36;

const Json& member(const Json& map, std::string_view key) {
  static const Json none;
  if (!map.is_object()) return none;
  auto found = map.find(key);
  return found == map.end() ? none : *found;
}

std::string account_of(const SimExchange& exchange, const Json& payload) {
  return exchange.account_of(member(payload, "api_key_id"));
}

// The contract of a v5 request. The simulated contracts are margined in their
// quote asset, so only the linear category names them.
SimPair contract_of(const SimExchange& exchange, const std::string& category, const std::string& symbol) {
  if (category != "linear") throw SimError{10001, "params error: category invalid for the symbol"};
  if (std::optional<SimPair> found = exchange.contract_by_symbol("bybit", symbol)) return *found;
  throw SimError{10001, "params error: symbol invalid"};
}

SimPair contract_of(const SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  return contract_of(exchange, text_of(member(params, "category")), text_of(member(params, "symbol")));
}

// v5 order types and times in force as the exchange's own kinds.
std::string kind_of(const Json& body) {
  const std::string type = text_of(member(body, "orderType"));
  if (type == "Market") return "market";
  if (type == "Limit") return text_of(member(body, "timeInForce")) == "PostOnly" ? "limit_maker" : "limit";
  return type;
}

std::string side_of(const Json& body) {
  const std::string side = text_of(member(body, "side"));
  if (side == "Buy") return "buy";
  if (side == "Sell") return "sell";
  throw SimError{10001, "params error: side invalid"};
}

// 0 the one-way position, 1 the long side, 2 the short side of a hedge account.
std::string position_side_of(const Json& body) {
  const Json& index = member(body, "positionIdx");
  const std::string text = index.is_null() ? "0" : text_of(index);
  if (text == "0") return "both";
  if (text == "1") return "long";
  if (text == "2") return "short";
  throw SimError{10001, "params error: positionIdx invalid"};
}

bool flag_of(const Json& value) { return value == true || value == "true"; }

Json create_order(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const SimPair pair = contract_of(exchange, payload);
  SimPlacement placement;
  placement.account = account_of(exchange, payload);
  placement.identifier = pair.identifier;
  placement.side = side_of(body);
  placement.type = kind_of(body);
  placement.price = number_of(member(body, "price"));
  if (std::optional<double> coins = number_of(member(body, "qty"))) placement.amount = *coins / pair.contract_value;
  placement.client_id = text_of(member(body, "orderLinkId"));
  if (placement.client_id.size() > ORDER_LINK_ID_MAX) throw SimError{10001, "params error: orderLinkId too long"};
  placement.position_side = position_side_of(body);
  placement.reduce_only = flag_of(member(body, "reduceOnly"));
  // The mode's own refusal (11002) comes from the book-keeping; v5 tells it by positionIdx.
  return order_record(exchange.place(placement), pair.contract_value);
}

Json get_order(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  const std::int64_t id = order_id_of(member(call_params(payload), "orderId"));
  return one_order(exchange.find_order(account_of(exchange, payload), id), pair.contract_value);
}

Json get_order_by_client_id(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  const std::string client_id = text_of(member(call_params(payload), "orderLinkId"));
  return one_order(exchange.find_order_by_client_id(account_of(exchange, payload), client_id), pair.contract_value);
}

Json orders(SimExchange& exchange, const Json& payload, bool open_only) {
  const SimPair pair = contract_of(exchange, payload);
  return order_list(exchange.account_orders(account_of(exchange, payload), pair.identifier, open_only),
                    pair.contract_value);
}

Json open_orders(SimExchange& exchange, const Json& payload) { return orders(exchange, payload, true); }
Json order_history(SimExchange& exchange, const Json& payload) { return orders(exchange, payload, false); }

// By orderId, or by orderLinkId when no id is named.
Json cancel_order(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const SimPair pair = contract_of(exchange, payload);
  const std::string account = account_of(exchange, payload);
  std::int64_t id = 0;
  if (!member(body, "orderId").is_null()) {
    id = order_id_of(member(body, "orderId"));
  } else {
    id = exchange.find_order_by_client_id(account, text_of(member(body, "orderLinkId"))).id;
  }
  return one_order(exchange.cancel(account, id), pair.contract_value);
}

Json order_trade(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  const SimPair pair = contract_of(exchange, payload);
  std::optional<std::int64_t> order_id;
  if (!member(params, "orderId").is_null()) order_id = order_id_of(member(params, "orderId"));
  return fill_reply(pair.identifier,
                    exchange.account_fills(account_of(exchange, payload), pair.identifier, order_id, std::nullopt));
}

Json trade_fee(SimExchange& exchange, const Json& payload) { return trade_fee_reply(contract_of(exchange, payload)); }

// The account's margin mode, from the key's pairs: portfolio margin while it
// is multi-assets, isolated while any of its pairs is, else regular.
Json account(SimExchange& exchange, const Json& payload) {
  const std::string key = account_of(exchange, payload);
  std::string mode = "REGULAR_MARGIN";
  if (exchange.multi_assets(key)) {
    mode = "PORTFOLIO_MARGIN";
  } else {
    for (const SimPair& pair : exchange.pairs("bybit")) {
      if (pair.is_contract() && exchange.isolated(pair.identifier, key)) {
        mode = "ISOLATED_MARGIN";
      }
    }
  }
  return Json{{"marginMode", mode}, {"unifiedMarginStatus", 4}};
}

// The unified wallet, one coin when the query names it.
Json balance(SimExchange& exchange, const Json& payload) {
  return futures_wallet_reply(exchange, account_of(exchange, payload), text_of(member(call_params(payload), "coin")));
}

Json position_entry(const SimPair& pair, const std::string& side, double size, double free, double entry_price,
                    int leverage) {
  return Json{{"symbol", pair.symbol}, {"side", side},         {"total", size * pair.contract_value},
              {"free", free * pair.contract_value},            {"averagePrice", entry_price},
              {"leverage", leverage}};
}

// The pair's sides of the account's mode, those at size 0 included.
Json position(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  const std::string key = account_of(exchange, payload);
  const int leverage = exchange.leverage(pair.identifier, key);
  Json list = Json::array();
  for (const SimPositionEntry& entry : exchange.positions(key)) {
    if (entry.identifier != pair.identifier) continue;
    list.push_back(position_entry(pair, entry.side, entry.size, entry.free, entry.entry_price, leverage));
  }
  if (list.empty()) {
    const std::vector<std::string> sides = exchange.hedge_mode(key) ? std::vector<std::string>{"long", "short"}
                                                                    : std::vector<std::string>{"both"};
    for (const std::string& side : sides) list.push_back(position_entry(pair, side, 0, 0, 0, leverage));
  }
  return Json{{"positions", std::move(list)}};
}

// One leverage a pair here, so both sides must ask the same, a whole number;
// an unchanged leverage is answered as done.
Json adjust_leverage(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const SimPair pair = contract_of(exchange, payload);
  const std::optional<double> buy = number_of(member(body, "buyLeverage"));
  const std::optional<double> sell = number_of(member(body, "sellLeverage"));
  if (!buy || !sell || !(*buy >= 1)) throw SimError{10001, "params error: leverage invalid"};
  if (*buy != *sell) throw SimError{10001, "buy leverage must equal sell leverage"};
  if (*buy != std::floor(*buy)) throw SimError{304, "the simulated exchange keeps whole leverages"};
  const std::string key = account_of(exchange, payload);
  exchange.set_leverage(pair.identifier, static_cast<int>(*buy), key);
  return Json{{"symbol", pair.symbol}, {"leverage", exchange.leverage(pair.identifier, key)}};
}

// No settlements are kept: the transaction log is empty.
Json fund_details(SimExchange&, const Json&) { return Json{{"lists", Json::array()}}; }

// A form-encoded query's value of `key`; the simulated symbols need no unescaping.
std::string query_value(const std::string& query, const std::string& key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string part = query.substr(start, end - start);
    if (part.rfind(key + "=", 0) == 0) return part.substr(key.size() + 1);
    start = end + 1;
  }
  return "";
}

// Public: the category and symbol come only as the forwarded query text.
Json fund_ratio(SimExchange& exchange, const Json& payload) {
  const std::string query = text_of(member(member(member(payload, "send_data"), "forward"), "params"));
  const SimPair pair = contract_of(exchange, query_value(query, "category"), query_value(query, "symbol"));
  Json reply = Json::object();
  reply[pair.symbol] = Json{{"fundRate", pair.funding_rate}, {"fundTime", exchange.next_funding_time(pair)}};
  return reply;
}

}  // namespace

std::vector<SimRoute> sim_bybit_routes() {
  return {
      route("/bybit/v7/account", "account", account),
      route("/bybit/v7/balance", "balance", balance),
      route("/bybit/v7/position", "position", position),
      route("/bybit/v7/createOrder", "createOrder", create_order),
      route("/bybit/v7/orderDetails", "getOrder", get_order),
      route("/bybit/v7/orderDetailsByClientId", "getOrderByClientId", get_order_by_client_id),
      route("/bybit/v7/openOrders", "getOpenOrders", open_orders),
      route("/bybit/v7/orders", "getOrders", order_history),
      route("/bybit/v7/orderTrade", "orderTrade", order_trade),
      route("/bybit/v7/cancelOrder", "cancelOrder", cancel_order),
      route("/bybit/v7/getTradeFee", "getTradeFee", trade_fee),
      route("/bybit/v7/adjustLeverage", "adjustLeverage", adjust_leverage),
      route("/bybit/v7/fundDetails", "fundDetails", fund_details),
      route("/bybit/v7/getFundRatio", "getFundRatio", fund_ratio),
  };
}

}  // namespace support
