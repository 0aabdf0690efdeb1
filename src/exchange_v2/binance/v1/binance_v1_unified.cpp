#include "exchange_v2/binance/v1/binance_v1_unified.h"

#include <utility>

#include "conf/constant_config.h"

namespace exchange_v2::binance::v1::binance_v1_unified {

using namespace binance_v1_base::rt;
namespace cc = conf::constant_config;

namespace {

enum Sub { USDT, COIN, MARGIN };

std::vector<Row> rows(Sub sub) {
  const std::string R = "/binance/unified/v6/", P = "/papi/v1/";
  // The sub-type's path and the tradeType told to the host; margin falls back
  // on the USD-M side where it has no path of its own.
  struct Side {
    std::string path;
    Field tag;
  };
  auto side = [&](const std::string& name, const char* margin_path = nullptr) {
    Sub s = sub == MARGIN && margin_path == nullptr ? USDT : sub;
    const char* type = s == COIN ? "coin" : s == MARGIN ? "margin" : "usdt";
    std::string path = s == MARGIN ? std::string(margin_path) : P + (s == COIN ? "cm/" : "um/") + name;
    return Side{path, constant("tradeType", type).in("forward")};
  };
  auto routed = [&](Op op, const char* method, const char* verb, const Side& s, const char* key = "",
                    std::vector<Field> payload = {}, std::vector<Field> more = {}) {
    return Row{op, method, R + method, true, verb, s.path, key, std::move(payload), join({{s.tag}, more})};
  };
  const Side order = side("order", "/papi/v1/margin/order");
  std::vector<Row> rows = binance_v1_base::order_rows(
      {R, order.path, side("openOrders", "/papi/v1/margin/openOrders").path,
       side("allOrders", "/papi/v1/margin/allOrders").path, symbol_text("symbol"), {}, {order.tag}});
  // The account configuration and the symbol's leverage are read on the USD-M side alone.
  auto um = [&](const char* name) { return Side{P + "um/" + name, constant("tradeType", "usdt").in("forward")}; };
  rows.insert(rows.end(), {
      routed(Op::get_account_conf, "accountConfig", "GET", um("accountConfig")),
      routed(Op::get_position_mode, "positionMode", "GET", side("positionSide/dual")),
      sub == MARGIN ? Row{Op::get_balance, "balance", R + "balance", true, "GET", P + "balance", "", {},
                          {input("coin", "coin").in("forward"), constant("classic", "unified").in("forward")}}
                    : Row{Op::get_balance, "balance", R + "account", true, "GET", P + "account", "", {},
                          {input("rateCoin", "rate_coin").in("forward")}},
      routed(Op::get_position, "position", "GET", side("positionRisk"), "params", {},
             {merge("extra", "forward").in("forward"), merge("extra", "orders").in("orders")}),
      routed(Op::get_position_and_balance, "balanceAndPosition", "GET", side("account"), "", {},
             {symbol_text("symbol").in("forward")}),
      routed(Op::get_leverage, "leverage", "GET", um("symbolConfig"), "params", {symbol("symbol")}),
      sub == MARGIN ? Row{Op::get_trade_fee, "getTradeFee", "/binance/margin/v6/getTradeFee", true, "GET",
                          "/sapi/v1/asset/tradeFee", "params", {symbol("symbol")}}
                    : routed(Op::get_trade_fee, "getTradeFee", "GET", side("commissionRate"), "params",
                             {symbol("symbol")}),
      // Public: the query travels only as its text in forward.params.
      Row{Op::get_fund_ratio, "getFundRatio",
          sub == COIN ? "/binance/coin/v6/getFundRatio" : "/binance/usd/v6/getFundRatio", false, "GET",
          sub == COIN ? "/dapi/v1/premiumIndex" : "/fapi/v1/premiumIndex", "", {},
          {symbol("params").via(symbol_query).in("forward")}},
      routed(Op::adjust_leverage, "adjustLeverage", "POST", side("leverage"), "body",
             {symbol("symbol"), input("leverage", "leverage").via(whole_number)}),
      routed(Op::get_fund_history, "fundDetails", "GET", side("income"), "params",
             {symbol("symbol"), constant("incomeType", "FUNDING_FEE")}),
      // The margin fills feed: one Binance path whatever the sub-type, which the host is told as it is.
      {Op::cache_order_trade, "cacheOrderTrade", R + "cacheOrderTrade", true, "GET", P + "margin/myTrades", "params",
       {symbol("symbol"), input("limit", "limit"), input("fromId", "last_data").of("endTradeId").if_given()},
       {constant("isResponseData", "true"), input("tradeType", "sub_api_type").in("forward")}},
  });
  const Side trades = side("userTrades", "/papi/v1/margin/myTrades");
  rows.push_back({Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", trades.path, "params",
                  {symbol("symbol"), constant("limit", 1000)},
                  {constant("isResponseData", "true"), trades.tag,
                   input("filterOrderId", "order_id").if_given().in("forward")}});
  return rows;
}

}  // namespace

const Table& unified_table(std::string_view sub_api_type) {
  static const Table usdt{rows(USDT), &binance_v1_base::account_table()};
  static const Table coin{rows(COIN), &binance_v1_base::account_table()};
  static const Table margin{rows(MARGIN), &binance_v1_base::account_table()};
  if (sub_api_type == cc::BINANCE_UNIFIED_COIN_TYPE) return coin;
  return sub_api_type == cc::BINANCE_UNIFIED_MARGIN_TYPE ? margin : usdt;
}

BinanceUnified::BinanceUnified(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                               std::optional<std::string> api_key_id, std::string api_type)
    : MarketStreams(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)),
      sub_api_type(std::move(api_type)) {}

}  // namespace exchange_v2::binance::v1::binance_v1_unified
