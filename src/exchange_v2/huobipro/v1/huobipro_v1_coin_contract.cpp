#include "exchange_v2/huobipro/v1/huobipro_v1_coin_contract.h"

#include <utility>
#include <vector>

namespace exchange_v2::huobipro::v1::huobipro_v1_coin_contract {

using namespace rt;
using huobipro_v1_base::caller_hint;
using huobipro_v1_base::filter_hint;

namespace {


// What tells the two products apart.
struct Family {
  std::string relay;      // the relay path prefix
  std::string rest;       // the REST prefix before "v1/", "v3/"
  std::string word;       // "contract" or "swap", before each operation's name
  Field contract;         // how a request names the contract
  Field history_contract; // how the v3 history names it
};

std::vector<Row> coin_rows(const Family& f) {
  const std::string& R = f.relay;
  const std::string v1 = f.rest + "v1/" + f.word + "_";
  const std::string v3 = f.rest + "v3/" + f.word + "_";
  const Field order = input("order_id", "order_id");
  return {
      {Op::get_balance, "balance", R + "balance", true, "POST", v1 + "account_info", "", {},
       {caller_hint("orders"), symbol("symbol").in("forward"), caller_hint("forward")}},
      {Op::get_position, "position", R + "position", true, "POST", v1 + "position_info", "", {},
       caller_hints("extra")},
      {Op::adjust_leverage, "adjustLeverage", R + "adjustLeverage", true, "POST", v1 + "switch_lever_rate", "body",
       {f.contract, input("lever_rate", "leverage").via(text)}, caller_hints("extra")},
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", v1 + "order", "body",
       {symbol_text("contract_code"), merge("params")},
       {identifier("dbkey").in("orders"), caller_hint("orders"), caller_hint("forward")}},
      {Op::get_order, "getOrder", R + "orderDetails", true, "POST", v1 + "order_info", "body", {f.contract, order},
       {caller_hint("orders"), input("order_id", "order_id").via(text).in("forward"), filter_hint(),
        caller_hint("forward")}},
      {Op::get_order_by_client_id, "getOrderByClientId", R + "orderDetailsByClientId", true, "POST", v1 + "order_info",
       "body", {f.contract, input("client_order_id", "client_id")},
       {caller_hint("orders"), filter_hint(), caller_hint("forward")}},
      {Op::get_open_orders, "getOpenOrders", R + "openOrders", true, "POST", v1 + "openorders", "body",
       {f.contract, constant("trade_type", "0")}, {caller_hint("orders"), filter_hint(), caller_hint("forward")}},
      {Op::get_orders, "getOrders", R + "orders", true, "POST", v3 + "hisorders", "body",
       {f.history_contract, constant("status", "0"), constant("trade_type", "0"), constant("type", "2")},
       caller_hints("extra")},
      {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "POST", v1 + "order_detail", "body",
       {f.contract, order}, join({{constant("isResponseData", "true")}, caller_hints("extra")})},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "POST", v1 + "cancel", "body", {f.contract, order},
       join({{input("orderid", "order_id").via(one_item_list).in("orders"),
              input("order_id", "order_id").via(text).in("forward")},
             caller_hints("extra")})},
      // Huobi reads the fee query from a JSON body, as every contract POST.
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "POST", v1 + "fee", "body", {merge("body")},
       caller_hints("extra")},
  };
}

std::vector<Row> future_rows() {
  const Field coin = input("symbol", "coin").via(upper);
  return coin_rows({"/huobipro/future/v2/", "/api/", "contract", coin, coin});
}

std::vector<Row> swap_rows() {
  const std::string R = "/huobipro/swap/v2/";
  std::vector<Row> rows = coin_rows({R, "/swap-api/", "swap", symbol("contract_code"), symbol("contract")});
  std::vector<Row> own = {
      // "30,31": the two funding-fee record types of the financial records.
      {Op::get_fund_history, "fundDetails", R + "fundDetails", true, "POST", "/swap-api/v3/swap_financial_record",
       "body", {constant("type", "30,31"), symbol("contract")}},
      // Unsigned: a public query the host forwards as its form text.
      {Op::get_fund_ratio, "getFundRatio", R + "fundingRate", false, "GET", "/swap-api/v1/swap_funding_rate", "", {},
       {caller_hint("orders"), symbol("params").via(huobipro_v1_base::contract_code_query).in("forward"),
        caller_hint("forward")}},
  };
  rows.insert(rows.end(), own.begin(), own.end());
  return rows;
}

}  // namespace

const Table& coin_future_table() {
  static const Table table{future_rows(), &huobipro_v1_base::account_table()};
  return table;
}

const Table& coin_swap_table() {
  static const Table table{swap_rows(), &huobipro_v1_base::account_table()};
  return table;
}

HuobiProCoinContract::HuobiProCoinContract(const Product& product, Channel conn_dao, const Json& identifier,
                                           std::optional<std::string> symbol, std::optional<std::string> api_key_id,
                                           std::string coin)
    : HuobiproBase(product, std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)),
      coin(std::move(coin)) {}

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_coin_contract
