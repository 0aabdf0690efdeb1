#include "exchange_v2/binance/v1/binance_v1_base.h"

#include <utility>

namespace exchange_v2::binance::v1::binance_v1_base {

using namespace rt;

const Json& member(const Json& extra, std::string_view key) {
  static const Json none = nullptr;
  if (!extra.is_object()) return none;
  auto found = extra.find(key);
  return found == extra.end() ? none : *found;
}

std::vector<Row> order_rows(const OrderRoute& r) {
  const Field filter = flag("filter", "is_filter").in("forward");
  const Field order_id = input("orderId", "order_id");
  const std::vector<Field> placed = {identifier("dbkey").in("orders"), merge("extra", "orders").in("orders")};
  return {
      {Op::create_order, "createOrder", r.relay + "createOrder", true, "POST", r.order, "body",
       join({{r.body_symbol}, r.pair, {merge("params")}}),
       join({r.placement, placed, r.tag, {merge("extra", "forward").in("forward")}})},
      // The id's text, then the caller's forward, then the asked filter, which wins.
      {Op::get_order, "getOrder", r.relay + "orderDetails", true, "GET", r.order, "params",
       join({{symbol("symbol"), order_id}, r.pair}),
       join({r.tag, {input("order_id", "order_id").via(text).in("forward"), merge("extra", "forward").in("forward"),
                     filter}})},
      {Op::get_order_by_client_id, "getOrderByClientId", r.relay + "orderDetailsByClientId", true, "GET", r.order,
       "params", join({{symbol("symbol"), input("origClientOrderId", "client_id")}, r.pair}), join({r.tag, {filter}})},
      {Op::get_open_orders, "getOpenOrders", r.relay + "openOrders", true, "GET", r.open_orders, "params",
       join({{symbol("symbol")}, r.pair}), join({r.tag, {filter}})},
      {Op::get_orders, "getOrders", r.relay + "orders", true, "GET", r.all_orders, "params",
       join({{symbol("symbol")}, r.pair}), r.tag},
      {Op::cancel_order, "cancelOrder", r.relay + "cancelOrder", true, "DELETE", r.order, "params",
       join({{symbol("symbol"), order_id}, r.pair}),
       join({{input("orderid", "order_id").via(one_item_list).in("orders")}, r.tag})},
  };
}

const Table& account_table() {
  static const Table table{{
      {Op::get_account_conf, "accountConfig", "/binance/v6/account", true, "GET", "/sapi/v1/portfolio/account"},
      {Op::get_broker_info, "brokerInfo", "/binance/v6/getBrokerInfo", false},
      // An empty source or target symbol is still a symbol given.
      {Op::transfer, "transfer", "/binance/v6/transfer", true, "POST", "/sapi/v1/asset/transfer", "body",
       {input("asset", "currency").via(upper), input("amount", "amount"), input("type", "transfer_type"),
        input("fromSymbol", "from_symbol").if_given(), input("toSymbol", "to_symbol").if_given()},
       {constant("version", "v2")}},
      {Op::get_api_restrictions, "apiRestrictions", "/binance/v6/apiRestrictions", true, "GET",
       "/sapi/v1/account/apiRestrictions"},
  }};
  return table;
}

BinanceBase::BinanceBase(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                         std::optional<std::string> api_key_id)
    : TableClient(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
  trade_type = "spot";
  market = MARKET;
}

Json BinanceBase::symbol_value() const { return symbol ? Json(*symbol) : Json(nullptr); }

}  // namespace exchange_v2::binance::v1::binance_v1_base
