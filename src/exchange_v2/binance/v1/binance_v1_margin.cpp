#include "exchange_v2/binance/v1/binance_v1_margin.h"

#include <utility>

namespace exchange_v2::binance::v1::binance_v1_margin {

using namespace binance_v1_base::rt;

namespace {

std::vector<Row> rows(bool isolated) {
  const std::string R = "/binance/margin/v6/", A = "/sapi/v1/margin/";
  const Field flag = constant("isIsolated", isolated ? "TRUE" : "FALSE");
  const Field margin_type = input("marginType", "margin_type");
  std::vector<Row> rows = binance_v1_base::order_rows(
      {R, A + "order", A + "openOrders", A + "allOrders", symbol("symbol"), {flag}, {}, {margin_type}});
  // An isolated account names its pair where Binance asks for it.
  const std::vector<Field> pair = isolated ? std::vector<Field>{symbol("symbol")} : std::vector<Field>{};
  const std::vector<Field> loan = join({{input("asset", "asset").via(upper), input("amount", "amount"), flag}, pair});
  const std::vector<Field> hints = join({{margin_type}, caller_hints("extra")});
  rows.push_back(isolated ? Row{Op::get_balance, "balance", R + "balance", true, "GET", A + "isolated/account",
                                "params", {symbol("symbols")}, hints}
                          : Row{Op::get_balance, "balance", R + "balance", true, "GET", A + "account", "", {}, hints});
  rows.insert(rows.end(), {
      {Op::cache_order_trade, "cacheOrderTrade", R + "cacheOrderTrade", true, "GET", A + "myTrades", "params",
       {symbol("symbol"), input("limit", "limit"), flag, input("fromId", "last_data").of("endTradeId").if_given()}},
      {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", A + "myTrades", "params",
       {symbol("symbol"), flag, input("orderId", "order_id").if_given()}, {constant("isResponseData", "true")}},
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/sapi/v1/asset/tradeFee", "params",
       {symbol("symbol")}},
      {Op::borrow, "borrow", R + "borrow", true, "POST", A + "loan", "body", loan},
      {Op::max_borrow, "maxBorrow", R + "maxBorrowable", true, "GET", A + "maxBorrowable", "params",
       join({{input("asset", "asset").via(upper)},
             isolated ? std::vector<Field>{symbol("isolatedSymbol")} : std::vector<Field>{}})},
      {Op::repay, "repay", R + "repay", true, "POST", A + "repay", "body", loan},
  });
  return rows;
}

}  // namespace

const Table& margin_table(bool isolated) {
  static const Table cross{rows(false), &binance_v1_base::account_table()};
  static const Table own{rows(true), &binance_v1_base::account_table()};
  return isolated ? own : cross;
}

BinanceMargin::BinanceMargin(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                             std::optional<std::string> api_key_id)
    : BinanceBase(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
  trade_type = "margin";
}

}  // namespace exchange_v2::binance::v1::binance_v1_margin
