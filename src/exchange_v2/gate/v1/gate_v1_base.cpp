#include "exchange_v2/gate/v1/gate_v1_base.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "conf/constant_config.h"
#include "lib/value_text.h"

namespace exchange_v2::gate::v1::gate_v1_base {

using namespace rt;
namespace cc = conf::constant_config;

namespace {

// The host's relay paths of each product.
const std::string SPOT_RELAY = "/gate/v6/";
const std::string SWAP_RELAY = "/gate/swap/v6/";
const std::string FUTURE_RELAY = "/gate/future/v6/";

Field filter_hint() { return flag("filter", "is_filter").in("forward"); }
Field settle_hint() { return input("settle", "settle").in("forward"); }
Field account_hint() { return input("accountType", "key_type").in("forward"); }
Field caller_hint(const char* group) { return merge("extra", group).in(group); }

// The one transfer between the key's accounts, on every product's relay path of the spot family.
const Table& wallet_table() {
  static const Table table{{
      {Op::transfer, "transfer", SPOT_RELAY + "transfer", true, "POST", "/api/v4/wallet/transfers", "body",
       {input("currency", "currency").via(upper), input("amount", "amount"), input("from", "from_type"),
        input("to", "to_type"), input("settle", "transfer_settle").if_given()}},
  }};
  return table;
}

std::vector<Row> spot_rows() {
  const std::string& R = SPOT_RELAY;
  const Field pair = symbol("currency_pair");
  return {
      {Op::get_balance, "balance", R + "balance", true, "GET", "/api/v4/spot/accounts", "params", {},
       {caller_hint("orders"), account_hint(), caller_hint("forward")}},
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", "/api/v4/spot/orders", "body",
       {symbol_text("currency_pair"), merge("params")},
       {identifier("dbkey").in("orders"), caller_hint("orders"), caller_hint("forward")}},
      // The id's text, then the caller's forward, then the asked filter, which wins.
      {Op::get_order, "getOrder", R + "orderDetails", true, "GET", "/api/v4/spot/orders/{order_id}", "params",
       {pair}, {input("order_id", "order_id").via(text).in("forward"), caller_hint("forward"), filter_hint()}},
      {Op::get_order_by_client_id, "getOrderByClientId", R + "orderDetailsByClientId", true, "GET",
       "/api/v4/spot/orders/{client_id}", "params", {pair},
       {input("client_id", "client_id").via(text).in("forward"), filter_hint()}},
      // One page of 100: no page number is asked.
      {Op::get_open_orders, "getOpenOrders", R + "openOrders", true, "GET", "/api/v4/spot/orders", "params",
       {pair, constant("status", "open"), constant("limit", 100)}, {filter_hint()}},
      {Op::get_orders, "getOrders", R + "orders", true, "GET", "/api/v4/spot/orders", "params",
       {pair, constant("status", "finished"), constant("limit", 100)}},
      {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", "/api/v4/spot/my_trades", "params",
       {pair, input("order_id", "order_id").if_given()}, {constant("isResponseData", "true")}},
      // A page of fills from where the previous answer ended.
      {Op::cache_order_trade, "cacheOrderTrade", R + "cacheOrderTrade", true, "GET", "/api/v4/spot/my_trades",
       "params", {pair, input("limit", "limit"), input("from", "last_data").of("endTime").if_given()}},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "DELETE", "/api/v4/spot/orders/{order_id}", "params",
       {pair},
       {input("orderid", "order_id").via(one_item_list).in("orders"),
        input("order_id", "order_id").via(text).in("forward")}},
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/api/v4/wallet/fee", "params", {pair}},
  };
}

// What the perpetual and delivery tables share: the balance and the seven
// order operations, under the product's relay paths and REST prefix.
std::vector<Row> contract_rows(const std::string& R, const std::string& P) {
  const Field contract = symbol("contract");
  return {
      {Op::get_balance, "balance", R + "balance", true, "GET", P + "/accounts", "", {},
       {caller_hint("orders"), account_hint(), settle_hint(), caller_hint("forward")}},
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", P + "/orders", "body",
       {symbol_text("contract"), merge("params")},
       {identifier("dbkey").in("orders"), caller_hint("orders"), account_hint(), settle_hint(), caller_hint("forward")}},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "DELETE", P + "/orders/{order_id}", "", {},
       {input("orderid", "order_id").via(one_item_list).in("orders"), settle_hint(),
        input("order_id", "order_id").in("forward")}},
      {Op::get_order, "getOrder", R + "orderDetails", true, "GET", P + "/orders/{order_id}", "", {},
       {account_hint(), settle_hint(), input("order_id", "order_id").in("forward"), caller_hint("forward"), filter_hint()}},
      {Op::get_order_by_client_id, "getOrderByClientId", R + "orderDetailsByClientId", true, "GET",
       P + "/orders/{client_id}", "", {},
       {account_hint(), settle_hint(), input("client_id", "client_id").in("forward"), filter_hint()}},
      {Op::get_open_orders, "getOpenOrders", R + "openOrders", true, "GET", P + "/orders", "params",
       {contract, constant("status", "open")}, {settle_hint(), filter_hint()}},
      {Op::get_orders, "getOrders", R + "orders", true, "GET", P + "/orders", "params",
       {contract, constant("status", "finished")}, {settle_hint()}},
      {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", P + "/my_trades", "params",
       {contract, input("order", "order_id").if_given()}, {constant("isResponseData", "true"), settle_hint()}},
  };
}

std::vector<Row> swap_rows() {
  const std::string& R = SWAP_RELAY;
  const std::string P = "/api/v4/futures/{settle}";
  std::vector<Row> rows = contract_rows(R, P);
  const Field contract = symbol("symbol").in("forward");
  const Field mode = input("dualMode", "dual_mode").in("forward");
  std::vector<Row> own = {
      // The mode picks the path: "dual_comp/positions" in dual mode, "positions" in one-way mode.
      {Op::get_position, "position", R + "position", true, "GET", P + "/{positions}/{symbol}", "", {},
       {mode, contract, settle_hint()}},
      {Op::adjust_leverage, "adjustLeverage", R + "adjustLeverage", true, "POST", P + "/{positions}/{symbol}/leverage",
       "params", {input("leverage", "leverage_value"), input("cross_leverage_limit", "cross_leverage_limit")},
       {contract, settle_hint(), mode}},
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/api/v4/wallet/fee", "params",
       {symbol("currency_pair"), input("settle", "settle")}},
      {Op::get_fund_history, "fundDetails", R + "fundDetails", true, "GET", P + "/account_book", "params",
       {constant("type", "fund"), symbol("contract")}, {settle_hint()}},
      // Unsigned: the host asks the public tickers and reads the contract's funding from them.
      {Op::get_fund_ratio, "getFundRatio", R + "getFundRatio", false, "GET", P + "/tickers", "", {},
       {settle_hint(), symbol("params").via(contract_query).in("forward")}},
  };
  rows.insert(rows.end(), own.begin(), own.end());
  return rows;
}

std::vector<Row> future_rows() {
  const std::string& R = FUTURE_RELAY;
  const std::string P = "/api/v4/delivery/{settle}";
  std::vector<Row> rows = contract_rows(R, P);
  const Field contract = symbol("symbol").in("forward");
  std::vector<Row> own = {
      // Delivery has one position per contract: no mode in the path, the key type as the marker.
      {Op::get_position, "position", R + "position", true, "GET", P + "/positions/{symbol}", "", {},
       {input("dualMode", "key_type").in("forward"), contract, settle_hint()}},
      {Op::adjust_leverage, "adjustLeverage", R + "adjustLeverage", true, "POST", P + "/positions/{symbol}/leverage",
       "params", {input("leverage", "leverage_value")}, {contract, settle_hint()}},
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/api/v4/wallet/fee", "params",
       {input("settle", "settle")}},
  };
  rows.insert(rows.end(), own.begin(), own.end());
  return rows;
}

bool is_isolated_margin(const Json& margin_type) {
  return margin_type.is_string() && margin_type.get<std::string>() == cc::MARGIN_MODE_ISOLATED;
}

}  // namespace

const Table& spot_table() {
  static const Table table{spot_rows(), &wallet_table()};
  return table;
}

const Table& swap_table() {
  static const Table table{swap_rows(), &wallet_table()};
  return table;
}

const Table& future_table() {
  static const Table table{future_rows(), &wallet_table()};
  return table;
}

Json contract_query(const Json& symbol) { return "contract=" + form_value(lib::value_text::str(symbol)); }

GateBase::GateBase(const Product& product, Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                   std::optional<std::string> api_key_id, Json key_type, std::string settle)
    : MarketStreams(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)),
      key_type(std::move(key_type)),
      settle(std::move(settle)),
      api_type(product.trade_type),
      product_(&product) {
  trade_type = std::string(product.trade_type);
  market = MARKET;
}

void GateBase::add_state(Json& args) const {
  args["key_type"] = key_type;
  args["settle"] = settle;
  const bool by_mode = product_ == &GateV1Swap;
  if (by_mode && args.contains("position_mode")) {
    const Json& mode = args["position_mode"];
    const std::string given = mode.is_string() ? mode.get<std::string>() : std::string();
    if (given == cc::POSITION_MODE_DUAL) {
      args["positions"] = Json::array({"dual_comp", "positions"});
      args["dual_mode"] = DUAL_MODE_DOUBLE;
    } else if (given == cc::POSITION_MODE_BOTH) {
      args["positions"] = "positions";
      args["dual_mode"] = DUAL_MODE_BOTH;
    } else {
      // Not read yet, or unknown: a request without its path is never sent.
      throw std::invalid_argument("a Gate position mode must be both or dual: " + lib::value_text::repr(mode));
    }
  }
  if (args.contains("margin_type")) {
    const bool isolated = is_isolated_margin(args["margin_type"]);
    if (by_mode) {
      // The perpetual form reads the leverage in either margin mode.
      const Json whole = whole_number(args["leverage"]);
      args["leverage_value"] = isolated ? whole : Json("0");
      args["cross_leverage_limit"] = isolated ? Json(0) : whole;
    } else {
      args["leverage_value"] = isolated ? whole_number(args["leverage"]) : Json("0");
    }
  }
}

}  // namespace exchange_v2::gate::v1::gate_v1_base
