// The relay's Binance USD-M futures dialect over the simulated exchange.
// Requests come as the futures request client completes them (relay paths
// under /binance/usd/v6, "trade_type" "usd"); each answer is the record the
// USD-M data-access object reads: orders as the spot dialect writes them
// (sizes in sheets, fees in the quote asset), the futures wallet as
// {"balance": {asset: {"total", "free"}}, "total": {"walletBalance",
// "unrealizedProfit", "availableBalance"}} and the positions as
// {"positions": [{"symbol", "side", "total", "free", "averagePrice"}]}.
// An order record also passes on what Binance itself writes: a market
// order's price as the text "0" (it has no limit) and "avgPrice", the text of
// its fills' average ("0" before any fill), beside the relay's own "average".
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/number_util.h"
#include "lib/value_text.h"
#include "support/sim_binance_wire.h"
#include "support/sim_exchange.h"

namespace support {

namespace {

using exchange_v2::binance::v1::binance_v1_base::member;
using lib::Json;
using namespace sim_binance_wire;

const Json& send_data(const Json& payload) { return member(payload, "send_data"); }

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Futures have no LIMIT_MAKER: their post-only order is a GTX limit.
std::string kind_of(const Json& body) {
  const std::string type = text_of(member(body, "type"));
  if (type == "MARKET") return "market";
  if (type == "LIMIT") return text_of(member(body, "timeInForce")) == "GTX" ? "limit_maker" : "limit";
  return type;
}

bool flag_of(const Json& value) { return value == true || value == "true"; }

// A futures order as the relay writes it. An inverse pair's cost is the
// coins its fills were worth, so its average is their quote value over that
// cost, and its fee is in the coin.
Json future_record(const SimOrder& order, const SimPair& pair) {
  Json record = order_record(order, pair.contract_value);
  if (pair.inverse) {
    const bool traded = order.filled > 0 && order.cost > 0;
    record["average"] = traded ? Json(order.filled * pair.contract_value / order.cost) : Json(nullptr);
    record["feeType"] = 2;
  }
  if (order.type == "market") record["price"] = "0";
  // Binance writes the average as decimal text of fixed places (nine here), so
  // 3 sheets of 0.1 coin that cost 600 average 2000, not the
  // 1999.9999999999998 of a division in sheets.
  if (record["average"].is_number()) {
    record["average"] = std::round(record["average"].get<double>() * 1e9) / 1e9;
  }
  const Json average = record["average"];
  record["avgPrice"] = average.is_null() ? std::string("0") : lib::value_text::str(average);
  return record;
}

Json one_future_order(const SimOrder& order, const SimPair& pair) {
  return Json{{"order", future_record(order, pair)}};
}

Json create_order(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const SimPair pair = contract_of(exchange, payload);
  SimPlacement placement;
  placement.account = account_of(exchange, payload);
  placement.identifier = pair.identifier;
  placement.side = lower(text_of(member(body, "side")));
  placement.type = kind_of(body);
  placement.price = number_of(member(body, "price"));
  placement.amount = number_of(member(body, "quantity"));
  placement.client_id = text_of(member(body, "newClientOrderId"));
  placement.position_side = lower(text_of(member(body, "positionSide")));
  placement.reduce_only = flag_of(member(body, "reduceOnly"));
  SimOrder placed = exchange.place(placement);
  // An IOC limit fills what the book allows at once and drops the rest.
  if (text_of(member(body, "timeInForce")) == "IOC" && placed.is_open()) {
    placed = exchange.cancel(placement.account, placed.id);
  }
  return future_record(placed, pair);
}

Json get_order(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  const std::int64_t id = order_id_of(member(call_params(payload), "orderId"));
  return one_future_order(exchange.find_order(account_of(exchange, payload), id), pair);
}

Json get_order_by_client_id(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  const std::string client_id = text_of(member(call_params(payload), "origClientOrderId"));
  return one_future_order(exchange.find_order_by_client_id(account_of(exchange, payload), client_id), pair);
}

Json orders(SimExchange& exchange, const Json& payload, bool open_only) {
  const SimPair pair = contract_of(exchange, payload);
  Json list = Json::array();
  for (const SimOrder& order : exchange.account_orders(account_of(exchange, payload), pair.identifier, open_only)) {
    list.push_back(future_record(order, pair));
  }
  return Json{{"orders", std::move(list)}};
}

Json open_orders(SimExchange& exchange, const Json& payload) { return orders(exchange, payload, true); }
Json all_orders(SimExchange& exchange, const Json& payload) { return orders(exchange, payload, false); }

Json cancel_order(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  const std::int64_t id = order_id_of(member(call_params(payload), "orderId"));
  return one_future_order(exchange.cancel(account_of(exchange, payload), id), pair);
}

Json order_trade(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  const SimPair pair = contract_of(exchange, payload);
  std::optional<std::int64_t> order_id;
  if (!member(params, "orderId").is_null()) order_id = order_id_of(member(params, "orderId"));
  Json reply = fill_reply(pair.identifier,
                          exchange.account_fills(account_of(exchange, payload), pair.identifier, order_id, std::nullopt));
  // An inverse pair's fees are in its coin (fee type 1 on a fill).
  if (pair.inverse) {
    for (Json& fill : reply["info"][pair.identifier]) fill["feeType"] = 1;
  }
  return reply;
}

Json trade_fee(SimExchange& exchange, const Json& payload) { return trade_fee_reply(contract_of(exchange, payload)); }

// The wallet's own figure is its balance, the free part what the margin leaves.
Json balance(SimExchange& exchange, const Json& payload) {
  return futures_wallet_reply(exchange, account_of(exchange, payload));
}

// The linear pairs' positions: an inverse pair's are COIN-M's.
Json position(SimExchange& exchange, const Json& payload) {
  Json list = Json::array();
  for (const SimPositionEntry& entry : exchange.positions(account_of(exchange, payload))) {
    const std::optional<SimPair> pair = exchange.pair(entry.identifier);
    if (pair && pair->inverse) continue;
    list.push_back(position_entry(entry));
  }
  return Json{{"positions", std::move(list)}};
}

Json account_config(SimExchange& exchange, const Json& payload) {
  const std::string account = account_of(exchange, payload);
  return Json{{"multiAssetsMargin", exchange.multi_assets(account)},
              {"dualSidePosition", exchange.hedge_mode(account)},
              {"feeTier", 0}};
}

Json position_mode(SimExchange& exchange, const Json& payload) {
  return Json{{"dualSidePosition", exchange.hedge_mode(account_of(exchange, payload))}};
}

Json multi_assets_margin(SimExchange& exchange, const Json& payload) {
  return Json{{"multiAssetsMargin", exchange.multi_assets(account_of(exchange, payload))}};
}

Json symbol_config(const SimExchange& exchange, const SimPair& pair, const std::string& account) {
  const char* type = exchange.isolated(pair.identifier, account) ? "isolated" : "cross";
  return Json{{"symbol", pair.symbol}, {"marginType", type}, {"leverage", exchange.leverage(pair.identifier, account)}};
}

Json leverage(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  return Json{{"list", Json::array({symbol_config(exchange, pair, account_of(exchange, payload))})}};
}

Json adjust_leverage(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const SimPair pair = contract_of(exchange, payload);
  const std::optional<std::int64_t> wanted = lib::number_util::parse_int(member(body, "leverage"));
  if (!wanted) throw SimError{304, "Leverage is not valid."};
  const std::string account = account_of(exchange, payload);
  exchange.set_leverage(pair.identifier, static_cast<int>(*wanted), account);
  return Json{{"symbol", pair.symbol}, {"leverage", exchange.leverage(pair.identifier, account)}};
}

Json set_margin_mode(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const SimPair pair = contract_of(exchange, payload);
  const std::string type = text_of(member(body, "marginType"));
  if (type != "ISOLATED" && type != "CROSSED") throw SimError{304, "Invalid marginType."};
  exchange.set_isolated(pair.identifier, type == "ISOLATED", account_of(exchange, payload));
  return Json{{"code", 200}, {"msg", "success"}};
}

// Public: the symbol comes only as the form text of the forwarded query.
Json fund_ratio(SimExchange& exchange, const Json& payload) {
  const std::string query = text_of(member(member(send_data(payload), "forward"), "params"));
  const std::string prefix = "symbol=";
  const std::string symbol = query.rfind(prefix, 0) == 0 ? query.substr(prefix.size()) : std::string();
  const SimPair pair = contract_of(exchange, payload, symbol);
  Json reply = Json::object();
  reply[pair.symbol] = Json{{"fundRate", pair.funding_rate}, {"fundTime", exchange.next_funding_time(pair)}};
  return reply;
}

std::string eight_places(double value) {
  char out[64];
  std::snprintf(out, sizeof out, "%.8f", value);
  return out;
}

// The key's funding payments of the asked symbol, oldest first, as the relay
// lists Binance's income history: {"lists": [{"symbol", "type" "fund",
// "incomeType", "income" (text of 8 places, as Binance writes it), "asset",
// "time"}]}. Only the funding fee is kept here.
Json fund_details(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  if (text_of(member(params, "incomeType")) != "FUNDING_FEE") throw SimError{304, "Invalid incomeType."};
  const SimPair pair = contract_of(exchange, payload);
  Json list = Json::array();
  for (const SimFundingEntry& entry : exchange.funding_history(account_of(exchange, payload), pair.identifier)) {
    list.push_back(Json{{"symbol", entry.symbol},
                        {"type", "fund"},
                        {"incomeType", "FUNDING_FEE"},
                        {"income", eight_places(entry.income)},
                        {"asset", entry.asset},
                        {"time", entry.time}});
  }
  return Json{{"lists", std::move(list)}};
}

// Binance's own flags beside the relay's, which the engine's checks read; a
// permission the test took away reads false in both.
Json api_restrictions(SimExchange& exchange, const Json& payload) {
  const std::string account = account_of(exchange, payload);
  const bool margin = exchange.permitted("enableMarginTrading", account);
  const bool borrow = exchange.permitted("enableMarginBorrow", account);
  const bool futures = exchange.permitted("enableFuturesTrading", account);
  return Json{{"ipRestrict", false},
              {"enableReading", true},
              {"enableSpotAndMarginTrading", margin},
              {"enableMargin", margin && borrow},
              {"enableFutures", futures},
              {"enableMarginTrading", margin},
              {"enableMarginBorrow", borrow},
              {"enableFuturesTrading", futures}};
}

}  // namespace

namespace sim_binance_wire {

std::vector<SimRoute> future_routes(const std::string& relay) {
  auto at = [&relay](const char* path, const char* operation, Json (*handle)(SimExchange&, const Json&)) {
    return SimRoute{relay + path, operation, handle, false, {}};
  };
  return {
      at("createOrder", "createOrder", create_order),
      at("orderDetails", "getOrder", get_order),
      at("orderDetailsByClientId", "getOrderByClientId", get_order_by_client_id),
      at("openOrders", "getOpenOrders", open_orders),
      at("orders", "getOrders", all_orders),
      at("orderTrade", "orderTrade", order_trade),
      at("cancelOrder", "cancelOrder", cancel_order),
      at("getTradeFee", "getTradeFee", trade_fee),
      at("positionMode", "positionMode", position_mode),
      at("adjustLeverage", "adjustLeverage", adjust_leverage),
      at("setMarginMode", "setMarginMode", set_margin_mode),
      at("getFundRatio", "getFundRatio", fund_ratio),
      at("fundDetails", "fundDetails", fund_details),
  };
}

}  // namespace sim_binance_wire

std::vector<SimRoute> sim_binance_usd_routes() {
  std::vector<SimRoute> routes = sim_binance_wire::future_routes("/binance/usd/v6/");
  const std::vector<SimRoute> own = {
      route("/binance/usd/v6/balance", "balance", balance),
      route("/binance/usd/v6/position", "position", position),
      route("/binance/usd/v6/account", "usdAccountConfig", account_config),
      route("/binance/usd/v6/multiAssetsMargin", "multiAssetsMargin", multi_assets_margin),
      route("/binance/usd/v6/leverage", "leverage", leverage),
      // The same symbol configuration, asked for its margin type.
      route("/binance/usd/v6/marginMode", "marginMode", leverage),
      route("/binance/v6/apiRestrictions", "apiRestrictions", api_restrictions),
  };
  routes.insert(routes.end(), own.begin(), own.end());
  return routes;
}

}  // namespace support
