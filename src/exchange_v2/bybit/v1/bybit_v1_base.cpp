#include "exchange_v2/bybit/v1/bybit_v1_base.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "exceptions/common_exception.h"
#include "lib/value_text.h"

namespace exchange_v2::bybit::v1::bybit_v1_base {

using namespace rt;

namespace {

// A caller's forward hints of an order lookup: a map, or none; anything else
// fails the lookup before it is sent.
Json hints_map(const Json& value) {
  if (!value.is_null() && !value.is_object()) {
    throw std::invalid_argument("forward hints must be a map: " + lib::value_text::repr(value));
  }
  return value;
}

std::vector<Row> rows(const std::string& relay, Row leverage) {
  const std::string& R = relay;
  const Field sym = symbol("symbol");
  const Field filter = flag("filter", "is_filter").in("forward");
  // The caller's query (a copy) with the client's symbol.
  const std::vector<Field> caller_query = {merge("params"), sym};
  const std::string search = "/private/linear/order/search";
  const std::string list = "/private/linear/order/list";
  const std::string cancel = "/private/linear/order/cancel";
  std::vector<Row> made = {
      {Op::get_balance, "balance", R + "balance", true, "GET", "/v2/private/wallet/balance", "params",
       {input("coin", "coin").if_given()}},
      {Op::get_position, "position", R + "position", true, "GET", "/private/linear/position/list", "params", {sym},
       {symbol_text("symbol").in("forward")}},
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", "/private/linear/order/create", "body",
       {symbol_text("symbol"), merge("params")}, join({{identifier("dbkey").in("orders")}, caller_hints("extra")})},
      // The id's text, then the caller's forward, then the asked filter, which wins.
      {Op::get_order, "getOrder", R + "orderDetails", true, "GET", search, "params",
       {sym, input("order_id", "order_id")},
       {input("order_id", "order_id").via(text).in("forward"),
        merge("extra", "forward").via(hints_map).in("forward"), filter}},
      {Op::get_order_by_client_id, "getOrderByClientId", R + "orderDetails", true, "GET", search, "params",
       {sym, input("order_link_id", "client_id")}, {filter}},
      {Op::get_open_orders, "getOpenOrders", R + "openOrders", true, "GET", list, "params", caller_query, {filter}},
      {Op::get_orders, "getOpenOrders", R + "orders", true, "GET", list, "params", caller_query},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "POST", cancel, "body",
       {sym, input("order_id", "order_id")}},
      {Op::cancel_order_by_client_id, "cancelOrder", R + "cancelOrder", true, "POST", cancel, "body",
       {sym, input("order_link_id", "client_id")}},
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/v2/private/position/fee-rate", "params",
       {sym}},
  };
  leverage.operation = Op::adjust_leverage;
  leverage.method = "adjustLeverage";
  leverage.url = R + "adjustLeverage";
  leverage.request_method = "POST";
  leverage.request_url = "/private/linear/position/set-leverage";
  leverage.payload_key = "body";
  leverage.payload.insert(leverage.payload.begin(), sym);
  made.push_back(std::move(leverage));
  return made;
}

}  // namespace

const Table& coin_table() {
  static const Table table{rows("/bybit/coin/v6/", {.payload = {input("leverage", "leverage").via(whole_number)}})};
  return table;
}

const Table& usd_table() {
  static const Table table{
      rows("/bybit/usdt/v6/", {.payload = {input("buy_leverage", "buy_leverage").via(whole_number),
                                           input("sell_leverage", "sell_leverage").via(whole_number)}})};
  return table;
}

const Table& no_table() {
  static const Table none{};
  return none;
}

BybitBase::BybitBase(const common::product::Product& product, Channel conn_dao, const Json& identifier,
                     std::optional<std::string> symbol, std::optional<std::string> api_key_id)
    : ProductClient(product, std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
  market = MARKET;
}

asio::awaitable<Json> BybitBase::adjust_leverage(Json buy_leverage, Json sell_leverage) {
  if (product().table != &usd_table) throw exceptions::common_exception::not_support_method();
  Json args = Json::object();
  args["buy_leverage"] = std::move(buy_leverage);
  args["sell_leverage"] = std::move(sell_leverage);
  co_return co_await send(Op::adjust_leverage, std::move(args));
}

}  // namespace exchange_v2::bybit::v1::bybit_v1_base
