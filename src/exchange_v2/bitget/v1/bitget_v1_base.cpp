#include "exchange_v2/bitget/v1/bitget_v1_base.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "lib/time_util.h"

namespace exchange_v2::bitget::v1::bitget_v1_base {

using namespace rt;

namespace {

const std::string SPOT_RELAY = "/bitget/v6/";
const std::string FUTURE_RELAY = "/bitget/future/v6/";

Field filter_hint() { return flag("filter", "is_filter").in("forward"); }
Field caller_hint(const char* group) { return merge("extra", group).in(group); }
std::vector<Field> hints() { return {caller_hint("orders"), caller_hint("forward")}; }
std::vector<Field> order_hints() { return {identifier("dbkey").in("orders"), caller_hint("orders"), caller_hint("forward")}; }
// The id's text, the caller's forward over it, then the asked filter, which wins.
std::vector<Field> order_forward() {
  return {input("order_id", "order_id").via(text).in("forward"), caller_hint("forward"), filter_hint()};
}
Field cancel_hint() { return input("orderid", "order_id").via(one_item_list).in("orders"); }

const Table& wallet_table() {
  static const Table table{{
      {Op::transfer, "transfer", SPOT_RELAY + "transfer", true, "POST", "/api/spot/v1/wallet/transfer-v2", "body",
       {input("coin", "currency"), input("amount", "amount"), input("fromType", "from_type"),
        input("toType", "to_type")}},
  }};
  return table;
}

std::vector<Row> spot_rows() {
  const std::string& R = SPOT_RELAY;
  const Field sym = symbol("symbol");
  return {
      {Op::get_balance, "balance", R + "balance", true, "GET", "/api/spot/v1/account/assets", "", {}, hints()},
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", "/api/spot/v1/trade/orders", "body",
       {symbol_text("symbol"), merge("params")}, order_hints()},
      {Op::get_order, "getOrder", R + "orderDetails", true, "POST", "/api/spot/v1/trade/orderInfo", "body",
       {sym, input("orderId", "order_id")}, order_forward()},
      {Op::get_order_by_client_id, "getOrderByClientId", R + "orderDetailsByClientId", true, "POST",
       "/api/spot/v1/trade/orderInfo", "body", {sym, input("clientOrderId", "client_id")}, {filter_hint()}},
      {Op::get_open_orders, "getOpenOrders", R + "openOrders", true, "POST", "/api/spot/v1/trade/open-orders", "body",
       {sym}, {filter_hint()}},
      {Op::get_orders, "getOrders", R + "orders", true, "POST", "/api/spot/v1/trade/history", "body", {sym}},
      {Op::cache_order_trade, "cacheOrderTrade", R + "cacheOrderTrade", true, "POST", "/api/spot/v1/trade/fills",
       "body", {input("limit", "limit"), sym}},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "POST", "/api/spot/v1/trade/cancel-order-v2", "body",
       {sym, input("orderId", "order_id")}, {cancel_hint()}},
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/api/user/v1/fee/query", "params",
       {sym, constant("business", "spot")}},
  };
}

std::vector<Row> future_rows() {
  const std::string& R = FUTURE_RELAY;
  const Field sym = symbol("symbol");
  const Field coin = input("marginCoin", "margin_coin");
  return {
      {Op::get_position_mode, "positionMode", R + "account", true, "GET", "/api/mix/v1/account/account", "params",
       {sym, coin}},
      {Op::adjust_margin_mode, "adjustPositionMode", R + "adjustMarginMode", true, "POST",
       "/api/mix/v1/account/setMarginMode", "body",
       {sym, input("productType", "api_type"), coin, input("marginMode", "margin_type").via(v1_margin_mode_text)},
       hints()},
      {Op::get_balance, "balance", R + "balance", true, "GET", "/api/mix/v1/account/accounts", "params",
       {input("productType", "api_type")}, hints()},
      {Op::get_position, "position", R + "position", true, "GET", "/api/mix/v1/position/singlePosition-v2", "params",
       {sym, coin}, {symbol_text("symbol").in("forward"), constant("version", "v2").in("forward")}},
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", "/api/mix/v1/order/placeOrder", "body",
       {symbol_text("symbol"), input("marginCoin", "margin_coin").via(text), merge("params")}, order_hints()},
      {Op::get_order, "getOrder", R + "orderDetails", true, "GET", "/api/mix/v1/order/detail", "params",
       {sym, input("orderId", "order_id")}, order_forward()},
      {Op::get_order_by_client_id, "getOrderByClientId", R + "orderDetailsByClientId", true, "GET",
       "/api/mix/v1/order/detail", "params", {sym, input("clientOid", "client_id")}, {filter_hint()}},
      {Op::get_open_orders, "getOpenOrders", R + "openOrders", true, "GET", "/api/mix/v1/order/current", "params",
       {sym}, {filter_hint()}},
      {Op::get_orders, "getOrders", R + "orders", true, "GET", "/api/mix/v1/order/history", "params",
       {sym, input("startTime", "start_time"), input("endTime", "end_time"), constant("pageSize", 100)}},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "POST", "/api/mix/v1/order/cancel-order", "body",
       {sym, input("orderId", "order_id"), coin}, {cancel_hint()}},
      {Op::adjust_leverage, "adjustLeverage", R + "adjustLeverage", true, "POST", "/api/mix/v1/account/setLeverage",
       "body", {sym, coin, input("leverage", "leverage").via(whole_number), input("holdSide", "hold_side").if_given()}},
      {Op::get_max_size, "maxSize", R + "getMaxFreeSize", true, "POST", "/api/mix/v1/account/open-count", "body",
       {merge("params"), sym.if_unset(), coin.if_unset()}},
      {Op::get_fund_history, "fundDetails", R + "fundDetails", true, "GET", "/api/mix/v1/account/accountBill", "params",
       {merge("params")}},
      // Unsigned: the host asks the public rate with the query it is given.
      {Op::get_fund_ratio, "getFundRatio", R + "getFundRatio", false, "GET", "/api/mix/v1/market/current-fundRate", "",
       {}, {symbol("params").via(symbol_query).in("forward")}},
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/api/user/v1/fee/query", "params",
       {sym, constant("business", "mix")}},
  };
}

}  // namespace

const Table& spot_table() {
  static const Table table{spot_rows(), &wallet_table()};
  return table;
}

const Table& future_table() {
  static const Table table{future_rows(), &wallet_table()};
  return table;
}

Json v1_margin_mode_text(const Json& margin_type) {
  return v2::bitget_v2_base::is_isolated(margin_type) ? "fixed" : "crossed";
}

asio::awaitable<Json> BitgetBase::get_orders() {
  Json args = Json::object();
  if (&product() == &BitgetV1Future) {
    std::shared_ptr<lib::time_util::ServerTimeSource> clock = std::static_pointer_cast<BitgetBase>(shared_from_this());
    const double seconds = co_await lib::time_util::get_now_time_by_exchange(std::move(clock));
    const auto now = static_cast<std::int64_t>(seconds * 1000);
    args["start_time"] = now - ORDERS_LOOK_BACK_MS;
    args["end_time"] = now + ORDERS_LOOK_AHEAD_MS;
  }
  Json reply = co_await send(Op::get_orders, std::move(args));
  co_return reply;
}

}  // namespace exchange_v2::bitget::v1::bitget_v1_base
