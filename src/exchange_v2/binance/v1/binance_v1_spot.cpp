#include "exchange_v2/binance/v1/binance_v1_spot.h"

namespace exchange_v2::binance::v1::binance_v1_spot {

using namespace binance_v1_base::rt;

const Table& spot_table() {
  static const Table table{[] {
    const std::string R = "/binance/v6/";
    std::vector<Row> rows = binance_v1_base::order_rows(
        {R, "/api/v3/order", "/api/v3/openOrders", "/api/v3/allOrders", symbol_text("symbol")});
    rows.insert(rows.end(), {
        {Op::get_balance, "balance", R + "balance", true, "GET", "/api/v3/account", "", {}, caller_hints("extra")},
        {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", "/api/v3/myTrades", "params",
         {symbol("symbol"), input("orderId", "order_id").if_given(), input("limit", "limit").if_given()},
         {constant("isResponseData", "true")}},
        // A page starts at the previous answer's endTradeId itself.
        {Op::cache_order_trade, "cacheOrderTrade", R + "cacheOrderTrade", true, "GET", "/api/v3/myTrades", "params",
         {symbol("symbol"), input("limit", "limit"), input("fromId", "last_data").of("endTradeId").if_given()}},
        {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/sapi/v1/asset/tradeFee", "params",
         {symbol("symbol")}},
    });
    return rows;
  }(), &binance_v1_base::account_table()};
  return table;
}

}  // namespace exchange_v2::binance::v1::binance_v1_spot
