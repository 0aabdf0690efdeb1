#include "exchange_v2/pionex/v1/pionex_v1_base.h"

#include <string>
#include <utility>
#include <vector>

#include "conf/constant_config.h"

namespace exchange_v2::pionex::v1::pionex_v1_base {

using namespace rt;
namespace cc = conf::constant_config;

namespace {

const std::string SPOT_RELAY = "/pionex/v7/";
const std::string SWAP_RELAY = "/pionex/swap/v7/";

Field filter_hint() { return flag("filter", "is_filter").in("forward"); }
Field caller_hint(const char* group) { return merge("extra", group).in(group); }

// The broker information and the wallet transfer, on the spot relay path for both products.
const Table& account_table() {
  static const Table table{{
      // The host reads an empty exchange path here, so the key goes with an empty text.
      {Op::get_broker_info, "brokerInfo", SPOT_RELAY + "getBrokerInfo", false, "GET", "{no_path}"},
      {Op::transfer, "transfer", SPOT_RELAY + "transfer", true, "POST", "/api/v1/assets/transfer", "body",
       {input("currency", "currency").via(upper), input("amount", "amount"), input("fromAccount", "from_type"),
        input("toAccount", "to_type")}},
  }};
  return table;
}

// The order rows both products share, under the product's relay path and REST prefix.
std::vector<Row> order_rows(const std::string& R, const std::string& P) {
  const Field pair = symbol("symbol");
  return {
      {Op::get_balance, "balance", R + "balance", true, "GET",
       P + (R == SPOT_RELAY ? "/account/balances" : "/account/detail"), "params", {},
       {caller_hint("orders"), caller_hint("forward")}},
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", P + "/trade/order", "body",
       {symbol_text("symbol"), merge("params")},
       {identifier("dbkey").in("orders"), caller_hint("orders"), caller_hint("forward")}},
      // The id's text, then the caller's forward, then the asked filter.
      {Op::get_order, "getOrder", R + "orderDetails", true, "GET", P + "/trade/order", "params",
       {pair, input("orderId", "order_id")},
       {input("order_id", "order_id").via(text).in("forward"), caller_hint("forward"), filter_hint()}},
      {Op::get_order_by_client_id, "getOrderByClientId", R + "orderDetailsByClientId", true, "GET",
       P + "/trade/orderByClientOrderId", "params", {pair, input("clientOrderId", "client_id")}, {filter_hint()}},
      {Op::get_open_orders, "getOpenOrders", R + "openOrders", true, "GET", P + "/trade/openOrders", "params", {pair},
       {filter_hint()}},
      {Op::get_orders, "getOrders", R + "orders", true, "GET",
       P + (R == SPOT_RELAY ? "/trade/allOrders" : "/trade/historyOrders"), "params",
       {pair, constant("limit", 100)}},
      // An order id (0 and "" included) asks that order's fills; none, the pair's.
      {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", P + "/trade/{fills}", "params",
       {pair, input("orderId", "order_id").if_given()}, {constant("isResponseData", "true")}},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "DELETE", P + "/trade/order", "body",
       {pair, input("orderId", "order_id")},
       {input("orderid", "order_id").via(one_item_list).in("orders"),
        input("order_id", "order_id").via(text).in("forward")}},
      // The host answers this one itself; the exchange path is the order query's.
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/api/v1/trade/order", "params", {pair}},
  };
}

std::vector<Row> spot_rows() {
  std::vector<Row> rows = order_rows(SPOT_RELAY, "/api/v1");
  // A page of fills from where the previous answer ended; the host sets the page size.
  rows.push_back({Op::cache_order_trade, "cacheOrderTrade", SPOT_RELAY + "cacheOrderTrade", true, "GET",
                  "/api/v1/trade/fills", "params",
                  {symbol("symbol"), input("startTime", "last_data").of("endTime").if_given()}});
  return rows;
}

std::vector<Row> swap_rows() {
  const std::string& R = SWAP_RELAY;
  const std::string P = "/uapi/v1";
  std::vector<Row> rows = order_rows(R, P);
  const Field pair = symbol("symbol");
  std::vector<Row> own = {
      {Op::get_position, "position", R + "position", true, "GET", P + "/account/positions", "params", {pair}},
      {Op::get_margin_mode, "marginMode", R + "marginMode", true, "GET", P + "/trade/isolatedMode", "params", {pair}},
      // Named "adjustPositionMode" at the host, on the margin-mode relay path.
      {Op::adjust_margin_mode, "adjustPositionMode", R + "adjustMarginMode", true, "POST", P + "/trade/isolatedMode",
       "body", {pair, input("isolatedMode", "margin_type").via(isolated_mode)},
       {caller_hint("orders"), caller_hint("forward")}},
      {Op::get_position_mode, "positionMode", R + "positionMode", true, "GET", P + "/account/positionMode"},
      {Op::get_leverage, "leverage", R + "leverage", true, "GET", P + "/account/leverage", "params", {pair}},
      {Op::adjust_leverage, "adjustLeverage", R + "adjustLeverage", true, "POST", P + "/account/leverage", "body",
       {pair, input("leverage", "leverage").via(text)}},
      {Op::get_fund_history, "fundDetails", R + "fundDetails", true, "GET", P + "/trade/fundingFee", "params",
       {merge("params")}},
      // Unsigned: the host forwards the form-encoded symbol to the public rates.
      {Op::get_fund_ratio, "getFundRatio", R + "getFundRatio", false, "GET", "/api/v1/market/fundingRates", "", {},
       {symbol("params").via(symbol_query).in("forward")}},
  };
  rows.insert(rows.end(), own.begin(), own.end());
  return rows;
}

}  // namespace

const Table& spot_table() {
  static const Table table{spot_rows(), &account_table()};
  return table;
}

const Table& swap_table() {
  static const Table table{swap_rows(), &account_table()};
  return table;
}

Json isolated_mode(const Json& margin_type) {
  const bool isolated = margin_type.is_string() && margin_type.get<std::string>() == cc::MARGIN_MODE_ISOLATED;
  return isolated ? ISOLATED_MODE : CROSS_MODE;
}

PionexV1Base::PionexV1Base(const Product& product, Channel conn_dao, const Json& identifier,
                           std::optional<std::string> symbol, std::optional<std::string> api_key_id)
    : MarketStreams(product, std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)),
      api_type(product.trade_type) {
  market = MARKET;
}

void PionexV1Base::add_state(Json& args) const {
  args["no_path"] = "";
  const auto order_id = args.find("order_id");
  const bool by_order = order_id != args.end() && !order_id->is_null();
  args["fills"] = by_order ? "fillsByOrderId" : "fills";
}

}  // namespace exchange_v2::pionex::v1::pionex_v1_base
