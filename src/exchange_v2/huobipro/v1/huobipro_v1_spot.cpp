#include "exchange_v2/huobipro/v1/huobipro_v1_spot.h"

#include <utility>
#include <vector>

namespace exchange_v2::huobipro::v1::huobipro_v1_spot {

using namespace rt;
using huobipro_v1_base::caller_hint;
using huobipro_v1_base::filter_hint;

namespace {

const std::string R = "/huobipro/v2/";

Field dbkey() { return identifier("dbkey").in("orders"); }

std::vector<Row> spot_rows() {
  const Field pair = symbol("symbol");
  return {
      {Op::get_accounts, "balance", R + "accountId", true, "GET", "/v1/account/accounts", "params", {}},
      {Op::get_balance, "balance", R + "balance", true, "GET", "/v1/account/accounts/{accid}/balance", "params", {},
       {caller_hint("orders"), input("accid", "accid").in("forward"), caller_hint("forward")}},
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", "/v1/order/orders/place", "body",
       {pair, input("account-id", "accid"), merge("params")},
       {dbkey(), caller_hint("orders"), caller_hint("forward")}},
      {Op::get_order, "getOrder", R + "orderDetails", true, "GET", "/v1/order/orders/{order_id}", "params", {},
       {dbkey(), input("order_id", "order_id").via(text).in("forward"), caller_hint("forward"), filter_hint()}},
      {Op::get_order_by_client_id, "getOrder", R + "orderDetailsByClientId", true, "GET",
       "/v1/order/orders/getClientOrder", "params", {input("clientOrderId", "client_id")},
       {dbkey(), input("clientOrderId", "client_id").in("forward"), filter_hint()}},
      {Op::get_open_orders, "getOpenOrders", R + "openOrders", true, "GET", "/v1/order/openOrders", "params",
       {pair, merge("params")}, {filter_hint()}},
      {Op::get_orders, "getOrders", R + "orders", true, "GET", "/v1/order/orders", "params",
       {pair, constant("states", "filled,partial-canceled,canceled"), merge("params")}},
      // One order's fills by its id in the path; the pair's recent fills by symbol without one.
      {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", "/v1/order/{fills_path}", "params",
       {input("symbol", "fills_symbol").if_given(), merge("params")}, {constant("isResponseData", "true")}},
      {Op::cache_order_trade, "cacheOrderTrade", R + "cacheOrderTrade", true, "GET", "/v1/order/matchresults",
       "params",
       {constant("direct", "prev"), input("size", "limit"), pair, input("from", "last_data").of("endTradeId").if_given()}},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "POST", "/v1/order/orders/{order_id}/submitcancel", "",
       {}, {input("order_id", "order_id").in("forward"), dbkey()}},
      // Huobi reads this cancel's id from a JSON body, as every POST of its spot API.
      {Op::cancel_order_by_client_id, "cancelOrder", R + "cancelOrder", true, "POST",
       "/v1/order/orders/submitCancelClientOrder", "body", {input("client-order-id", "client_id")},
       {input("client-order-id", "client_id").in("forward"), dbkey()}},
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/v2/reference/transact-fee-rate", "params",
       {symbol("symbols")}},
  };
}

}  // namespace

const Table& spot_table() {
  static const Table table{spot_rows(), &huobipro_v1_base::account_table()};
  return table;
}

HuobiproSpot::HuobiproSpot(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                           std::optional<std::string> api_key_id)
    : HuobiproBase(HUOBIPRO_SPOT, std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {}

asio::awaitable<Json> HuobiproSpot::get_order_trade(std::optional<Json> order_id, Json params) {
  Json args = {{"params", params}};
  if (order_id) args["order_id"] = *order_id;
  return send(Op::get_order_trade, std::move(args));
}

void HuobiproSpot::add_state(Json& args) const {
  args["accid"] = accid;
  auto order = args.find("order_id");
  if (order != args.end() && !order->is_null()) {
    args["fills_path"] = Json::array({"orders", *order, "matchresults"});
  } else {
    args["fills_path"] = "matchresults";
    args["fills_symbol"] = symbol ? Json(*symbol) : Json(nullptr);
  }
}

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_spot
