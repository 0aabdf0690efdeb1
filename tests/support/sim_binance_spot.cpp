// The relay's Binance spot dialect over the simulated exchange, and the relay
// queries every venue shares. Requests arrive as the request clients complete
// them: {"method": "forward", "url", "sign_data": {"params" or "body"},
// "send_data", "api_key_id", "market", ...}; each answer is the record the
// data-access objects parse.
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "support/sim_binance_wire.h"
#include "support/sim_exchange.h"

namespace support {

namespace {

using lib::Json;

using exchange_v2::binance::v1::binance_v1_base::member;
using namespace sim_binance_wire;

// The pair a request is about: its symbol on the request's market, else the
// host's bookkeeping key.
SimPair pair_of(const SimExchange& exchange, const Json& payload) {
  const std::string symbol = text_of(member(call_params(payload), "symbol"));
  const std::string market = text_of(member(payload, "market"));
  if (std::optional<SimPair> found = exchange.pair_by_symbol(market.empty() ? "binance" : market, symbol)) {
    return *found;
  }
  const std::string dbkey = text_of(member(member(member(payload, "send_data"), "orders"), "dbkey"));
  if (std::optional<SimPair> found = exchange.pair(dbkey)) return *found;
  throw SimError{10018, "Invalid symbol."};
}

std::string kind_of(const std::string& type) {
  if (type == "LIMIT") return "limit";
  if (type == "LIMIT_MAKER") return "limit_maker";
  if (type == "MARKET") return "market";
  return type;
}

std::string lower_side(const std::string& side) {
  if (side == "BUY") return "buy";
  if (side == "SELL") return "sell";
  return side;
}

Json create_order(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const SimPair pair = pair_of(exchange, payload);
  SimPlacement placement;
  placement.account = account_of(exchange, payload);
  placement.identifier = pair.identifier;
  placement.side = lower_side(text_of(member(body, "side")));
  placement.type = kind_of(text_of(member(body, "type")));
  placement.price = number_of(member(body, "price"));
  placement.amount = number_of(member(body, "quantity"));
  placement.quote_amount = number_of(member(body, "quoteOrderQty"));
  placement.client_id = text_of(member(body, "newClientOrderId"));
  placement.side_effect = text_of(member(body, "sideEffectType"));
  SimOrder placed = exchange.place(placement);
  // An IOC limit fills what the book allows at once and drops the rest.
  if (text_of(member(body, "timeInForce")) == "IOC" && placed.is_open()) {
    placed = exchange.cancel(placement.account, placed.id);
  }
  return order_record(placed);
}

Json get_order(SimExchange& exchange, const Json& payload) {
  const std::int64_t id = order_id_of(member(call_params(payload), "orderId"));
  return one_order(exchange.find_order(account_of(exchange, payload), id));
}

Json get_order_by_client_id(SimExchange& exchange, const Json& payload) {
  const std::string client_id = text_of(member(call_params(payload), "origClientOrderId"));
  return one_order(exchange.find_order_by_client_id(account_of(exchange, payload), client_id));
}

Json open_orders(SimExchange& exchange, const Json& payload) {
  return order_list(exchange.account_orders(account_of(exchange, payload), pair_of(exchange, payload).identifier, true));
}

Json all_orders(SimExchange& exchange, const Json& payload) {
  return order_list(exchange.account_orders(account_of(exchange, payload), pair_of(exchange, payload).identifier, false));
}

Json cancel_order(SimExchange& exchange, const Json& payload) {
  const std::int64_t id = order_id_of(member(call_params(payload), "orderId"));
  return one_order(exchange.cancel(account_of(exchange, payload), id));
}

Json order_trade(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  const SimPair pair = pair_of(exchange, payload);
  std::optional<std::int64_t> order_id;
  if (!member(params, "orderId").is_null()) order_id = order_id_of(member(params, "orderId"));
  std::vector<SimFill> fills = exchange.account_fills(account_of(exchange, payload), pair.identifier, order_id, std::nullopt);
  const std::optional<double> limit = number_of(member(params, "limit"));
  if (limit && *limit >= 0 && fills.size() > static_cast<std::size_t>(*limit)) {
    fills.erase(fills.begin(), fills.end() - static_cast<std::ptrdiff_t>(*limit));
  }
  return fill_reply(pair.identifier, fills);
}

// The host stores the fills itself; the engine only pages its cursor on.
Json cache_order_trade(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  const SimPair pair = pair_of(exchange, payload);
  std::optional<std::int64_t> from;
  if (!member(params, "fromId").is_null()) from = order_id_of(member(params, "fromId"));
  std::vector<SimFill> fills = exchange.account_fills(account_of(exchange, payload), pair.identifier, std::nullopt, from);
  const std::optional<double> limit = number_of(member(params, "limit"));
  if (limit && *limit >= 0 && fills.size() > static_cast<std::size_t>(*limit)) {
    fills.resize(static_cast<std::size_t>(*limit));
  }
  Json reply = Json::object();
  reply["count"] = std::to_string(fills.size());
  if (!fills.empty()) reply["endTradeId"] = std::to_string(fills.back().id);
  return reply;
}

Json trade_fee(SimExchange& exchange, const Json& payload) { return trade_fee_reply(pair_of(exchange, payload)); }

Json balance(SimExchange& exchange, const Json& payload) {
  Json assets = Json::object();
  for (const auto& [asset, held] : exchange.balances(account_of(exchange, payload))) {
    assets[asset] = Json{{"total", held.total}, {"free", held.free}};
  }
  return Json{{"balance", std::move(assets)}};
}

Json account_config(SimExchange& exchange, const Json&) {
  return Json{{"accountType", exchange.options().account_type}};
}

Json broker_info(SimExchange& exchange, const Json&) {
  return Json{{"spotBrokerid", exchange.options().spot_broker_id},
              {"futuresBrokerid", exchange.options().future_broker_id}};
}

// ---- relay queries

Json conf_by_key(SimExchange& exchange, const Json& payload) {
  Json reply = Json::object();
  for (const std::string& identifier : split(text_of(member(payload, "db_key")))) {
    Json record = exchange.pair_record(identifier);
    if (!record.is_null()) reply[identifier] = std::move(record);
  }
  return reply;
}

Json listed(SimExchange& exchange, const std::string& identifier) {
  Json record = exchange.pair_record(identifier);
  if (!record.is_null()) record["dbkey"] = identifier;
  return record;
}

Json load_trading_conf(SimExchange& exchange, const Json& payload) {
  Json list = Json::array();
  for (const std::string& identifier : split(text_of(member(member(payload, "send_data"), "tradings")))) {
    Json record = listed(exchange, identifier);
    if (!record.is_null()) list.push_back(std::move(record));
  }
  return Json{{"conf", std::move(list)}};
}

Json load_symbol_conf(SimExchange& exchange, const Json& payload) {
  Json list = Json::array();
  const Json& symbols = member(member(payload, "send_data"), "symbols");
  if (symbols.is_array()) {
    for (const Json& entry : symbols) {
      const std::string market = text_of(member(entry, "market"));
      const std::string venue = market.empty() ? "binance" : market;
      const std::string symbol = text_of(member(entry, "symbol"));
      // A contract's type asks for the contract of the symbol; any other
      // (margin trades the spot pair) for the spot pair first.
      const std::string type = text_of(member(entry, "trade_type"));
      std::optional<SimPair> found;
      if (type == "swap" || type == "future") {
        found = exchange.contract_by_symbol(venue, symbol);
        if (found && found->trade_type != type) found.reset();
      } else {
        found = exchange.pair_by_symbol(venue, symbol);
      }
      if (found) list.push_back(listed(exchange, found->identifier));
    }
  }
  return Json{{"conf", std::move(list)}};
}

// The host's own funding record of a perpetual, by its bookkeeping key.
Json fund_ratio(SimExchange& exchange, const Json& payload) {
  const std::optional<SimPair> pair = exchange.pair(text_of(member(payload, "db_key")));
  if (!pair || !pair->is_contract()) throw SimError{10018, "Invalid symbol."};
  return Json{{"fund_ratio", pair->funding_rate}, {"fund_time", exchange.next_funding_time(*pair)}};
}

Json sync_time(SimExchange& exchange, const Json&) { return Json{{"time", exchange.now_ms()}}; }

// The relay's average costs of the spot coins a key bought on its market:
// {"body": [{"coin", "price", "dbKey"}]}, each coin's cost the mean price of
// its buy fills; a coin the key never bought is not listed.
Json spot_position_list(SimExchange& exchange, const Json& payload) {
  Json body = Json::array();
  const Json& keys = member(member(payload, "send_data"), "keys");
  if (!keys.is_array()) return Json{{"body", std::move(body)}};
  for (const Json& key : keys) {
    const std::string market = text_of(member(key, "market"));
    const std::string account = exchange.account_of(member(key, "api_key"));
    for (const SimPair& pair : exchange.pairs(market.empty() ? "binance" : market)) {
      if (pair.is_contract()) continue;
      double spent = 0, bought = 0;
      for (const SimFill& fill : exchange.account_fills(account, pair.identifier, std::nullopt, std::nullopt)) {
        if (fill.side != "buy") continue;
        spent += fill.price * fill.amount;
        bought += fill.amount;
      }
      if (bought <= 0) continue;
      std::string coin = pair.coin;
      for (char& c : coin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      body.push_back(Json{{"coin", coin}, {"price", spent / bought}, {"dbKey", pair.identifier}});
    }
  }
  return Json{{"body", std::move(body)}};
}

Json minute_kline(SimExchange& exchange, const Json& payload) {
  const Json& hints = member(payload, "send_data");
  std::optional<std::int64_t> since;
  if (std::optional<double> check = number_of(member(hints, "checkTime"))) since = static_cast<std::int64_t>(*check);
  return Json{{"body", exchange.candles(text_of(member(hints, "dbKey")), since)}};
}

}  // namespace

std::vector<SimRoute> sim_binance_spot_routes() {
  return {
      route("/binance/v6/createOrder", "createOrder", create_order),
      route("/binance/v6/orderDetails", "getOrder", get_order),
      route("/binance/v6/orderDetailsByClientId", "getOrderByClientId", get_order_by_client_id),
      route("/binance/v6/openOrders", "getOpenOrders", open_orders),
      route("/binance/v6/orders", "getOrders", all_orders),
      route("/binance/v6/orderTrade", "orderTrade", order_trade),
      route("/binance/v6/cacheOrderTrade", "cacheOrderTrade", cache_order_trade),
      route("/binance/v6/cancelOrder", "cancelOrder", cancel_order),
      route("/binance/v6/getTradeFee", "getTradeFee", trade_fee),
      route("/binance/v6/balance", "balance", balance),
      route("/binance/v6/account", "accountConfig", account_config),
      route("/binance/v6/getBrokerInfo", "brokerInfo", broker_info),
  };
}

std::vector<SimRoute> sim_relay_routes() {
  return {
      SimRoute{"conf", "conf", conf_by_key, true, {}},
      SimRoute{"fund_ratio", "fund_ratio", fund_ratio, true, {}},
      route("/v2/loadTradingConf", "loadTradingConf", load_trading_conf),
      route("/v2/loadSymbolConf", "loadSymbolConf", load_symbol_conf),
      route("/v2/syncTime", "syncTime", sync_time),
      route("/v3/minuteKline", "klineData", minute_kline),
      route("/v3/spotPositionList", "spotPositionList", spot_position_list),
  };
}

}  // namespace support
