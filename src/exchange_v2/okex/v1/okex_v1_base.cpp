#include "exchange_v2/okex/v1/okex_v1_base.h"

#include <utility>
#include <vector>

#include "lib/value_text.h"

namespace exchange_v2::okex::v1::okex_v1_base {

using namespace rt;

namespace {

const std::string R = "/okex/v6/";

Row fee_row(Field instrument) {
  return {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/api/v5/account/trade-fee", "params",
          {std::move(instrument), input("instType", "inst_type")}};
}

std::vector<Row> rows() {
  const Field inst_id = symbol("instId");
  const Field inst_type = input("instType", "inst_type");
  const Field filter = flag("filter", "is_filter").in("forward");
  const Field caller_query = merge("params");
  return {
      // -- orders --
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", "/api/v5/trade/order", "body",
       {symbol_text("instId"), caller_query},
       {identifier("dbkey").in("orders"), merge("extra", "orders").in("orders"),
        merge("extra", "forward").in("forward")}},
      // The id's text, then the caller's forward, then the asked filter, which wins.
      {Op::get_order, "getOrder", R + "orderDetails", true, "GET", "/api/v5/trade/order", "params",
       {inst_id, input("ordId", "order_id")},
       {input("order_id", "order_id").via(text).in("forward"), merge("extra", "forward").in("forward"), filter}},
      {Op::get_order_by_client_id, "getOrderByClientId", R + "orderDetailsByClientId", true, "GET",
       "/api/v5/trade/order", "params", {inst_id, input("clOrdId", "client_id")}, {filter}},
      {Op::get_open_orders, "getOpenOrders", R + "openOrders", true, "GET", "/api/v5/trade/orders-pending", "params",
       {inst_id, inst_type, caller_query}, {filter}},
      {Op::get_orders, "getOrders", R + "orders", true, "GET", "/api/v5/trade/orders-history", "params",
       {inst_id, inst_type, caller_query}},
      // The generic fill lookup names its order as "ordId".
      {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", "/api/v5/trade/fills", "params",
       {inst_id, input("ordId", "order_id").if_given(), caller_query}, {constant("isResponseData", "true")}},
      // A page holds only fills newer than the previous answer's endTradeId.
      {Op::cache_order_trade, "cacheOrderTrade", R + "cacheOrderTrade", true, "GET", "/api/v5/trade/fills-history",
       "params", {inst_type, inst_id, input("limit", "limit"), input("before", "last_data").of("endTradeId").if_given()}},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "POST", "/api/v5/trade/cancel-order", "body",
       {inst_id, input("ordId", "order_id")}, {input("orderid", "order_id").via(one_item_list).in("orders")}},
      // Shares the cancel's relay method, and so its multi-account flag.
      {Op::position_close, "cancelOrder", R + "positionClose", true, "POST", "/api/v5/trade/close-position", "body",
       {merge("body"), inst_id}},
      // -- account, positions, settings --
      {Op::get_system_state, "systemState", R + "systemState", false, "GET", "/api/v5/system/status", "params",
       {input("state", "state").if_given()}, {}, std::nullopt, false},
      {Op::get_broker_info, "brokerInfo", R + "getBrokerInfo", false},
      {Op::get_account_conf, "accountConfig", R + "account", true, "GET", "/api/v5/account/config"},
      {Op::get_balance, "balance", R + "balance", true, "GET", "/api/v5/account/balance", "params", {},
       {input("coin", "ccy").in("forward")}},
      {Op::get_position, "position", R + "position", true, "GET", "/api/v5/account/positions", "params", {inst_type},
       caller_hints("extra")},
      {Op::get_all_positions, "position", R + "position", true, "GET", "/api/v5/account/positions", "params",
       {inst_type}},
      fee_row(inst_id),
      {Op::get_fund_ratio, "getFundRatio", R + "getFundRatio", false, "GET", "/api/v5/public/funding-rate", "", {},
       {symbol("params").via(inst_id_query).in("forward")}},
      {Op::get_leverage, "leverage", R + "leverage", true, "GET", "/api/v5/account/leverage-info", "params",
       {inst_id, input("mgnMode", "margin_mode")}},
      {Op::adjust_leverage, "adjustLeverage", R + "adjustLeverage", true, "POST", "/api/v5/account/set-leverage", "body",
       {inst_id, input("lever", "leverage").via(text), input("mgnMode", "margin_mode"), input("ccy", "ccy").if_given(),
        input("posSide", "side").if_given()}},
      {Op::get_fund_history, "fundDetails", R + "fundDetails", true, "GET", "/api/v5/account/bills-archive", "params",
       {caller_query}},
      {Op::get_max_size, "maxSize", R + "getMaxSize", true, "GET", "/api/v5/account/max-size", "params",
       {caller_query, inst_id.if_unset()}},
      {Op::get_max_free_size, "maxFreeSize", R + "getMaxFreeSize", true, "GET", "/api/v5/account/max-avail-size",
       "params", {caller_query}},
  };
}

}  // namespace

const Table& okex_table() {
  static const Table table{rows()};
  return table;
}

const Table& underlying_fee_table() {
  static const Table table{{fee_row(input("uly", "underlying"))}, &okex_table()};
  return table;
}

Json inst_id_query(const Json& symbol) { return "instId=" + form_value(lib::value_text::str(symbol)); }

OkexBase::OkexBase(const common::product::Product& product, Channel conn_dao, const Json& identifier,
                   std::optional<std::string> symbol, std::optional<std::string> api_key_id)
    : MarketStreams(product, std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)),
      inst_type(product.inst_type) {
  market = MARKET;
  if (!product.margin_type.empty()) margin_type = std::string(product.margin_type);
}

void OkexBase::add_state(Json& args) const {
  args["inst_type"] = inst_type;
  args["underlying"] = underlying ? Json(*underlying) : Json(nullptr);
}

}  // namespace exchange_v2::okex::v1::okex_v1_base
