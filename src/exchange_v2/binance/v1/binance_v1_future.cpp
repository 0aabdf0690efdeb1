#include "exchange_v2/binance/v1/binance_v1_future.h"

#include <exception>
#include <utility>

#include "conf/constant_config.h"
#include "exchange_v2/binance/v1/binance_v1_coin_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace exchange_v2::binance::v1::binance_v1_future {

using binance_v1_base::member;
using namespace binance_v1_base::rt;

namespace {

namespace registry = ::exchange::base_websocket;

constexpr std::string_view CREATE_ORDER_LINE = "[%s] create_order origin=%s, newClientOrderId=%s, dbkey=%s";

template <class Ws>
std::shared_ptr<registry::BaseWs> join_ws(registry::SocketRegistry& sockets, const void* user) {
  return registry::get_socket<Ws>(sockets, Json::object(), user);
}

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// "ISOLATED" for the isolated mode, "CROSSED" for anything else.
Json margin_mode(const Json& asked) {
  using conf::constant_config::MARGIN_MODE_ISOLATED;
  const bool isolated = asked.is_string() && asked.get_ref<const std::string&>() == MARGIN_MODE_ISOLATED;
  return isolated ? "ISOLATED" : "CROSSED";
}

// USD-M moved its balances and positions to later versions and tells the host so.
std::vector<Row> rows(const std::string& R, const std::string& A, bool usd) {
  const std::string balance_url = usd ? "/fapi/v3/account" : A + "account";
  const std::string position_url = usd ? "/fapi/v3/positionRisk" : A + "positionRisk";
  const std::string all_positions_url = usd ? "/fapi/v2/positionRisk" : A + "positionRisk";
  const std::vector<Field> version = usd ? std::vector<Field>{constant("version", "v2").in("forward")}
                                         : std::vector<Field>{};
  const std::vector<Field> orders = {merge("extra", "orders").in("orders")};
  const std::vector<Field> forward = {merge("extra", "forward").in("forward")};
  const Field symbol_text_hint = symbol_text("symbol").in("forward");
  std::vector<Row> rows = binance_v1_base::order_rows(
      {R, A + "order", A + "openOrders", A + "allOrders", symbol_text("symbol")});
  rows.insert(rows.end(), {
      {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", A + "userTrades", "params",
       {symbol("symbol"), input("orderId", "order_id").if_given()}, {constant("isResponseData", "true")}},
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", A + "commissionRate", "params",
       {symbol("symbol")}},
      {Op::get_position_mode, "positionMode", R + "positionMode", true, "GET", A + "positionSide/dual"},
      {Op::adjust_margin_mode, "adjustPositionMode", R + "setMarginMode", true, "POST", A + "marginType", "body",
       {symbol("symbol"), input("marginType", "margin_type").via(margin_mode)}, caller_hints("extra")},
      {Op::get_balance, "balance", R + "balance", true, "GET", balance_url, "", {},
       usd ? join({{symbol_text_hint}, version, forward, orders}) : join({orders, {symbol_text_hint}, forward})},
      {Op::get_position, "position", R + "position", true, "GET", position_url, "params", {},
       usd ? join({version, forward, orders}) : join({orders, forward})},
      // Every position of the account; a symbol goes only to the host, as text.
      {Op::get_all_positions, "position", R + "position", true, "GET", all_positions_url, "", {},
       {input("symbol", "symbol").if_given().via(text).in("forward")}},
      // Public: the query travels only as its form-encoded text in forward.params.
      {Op::get_fund_ratio, "getFundRatio", R + "getFundRatio", false, "GET", A + "premiumIndex", "", {},
       {symbol("params").via(symbol_query).in("forward")}},
      {Op::adjust_leverage, "adjustLeverage", R + "adjustLeverage", true, "POST", A + "leverage", "body",
       {symbol("symbol"), input("leverage", "leverage").via(whole_number)}},
      {Op::get_fund_history, "fundDetails", R + "fundDetails", true, "GET", A + "income", "params",
       {symbol("symbol"), constant("incomeType", "FUNDING_FEE")}},
  });
  if (!usd) return rows;  // COIN-M's account configuration is the portfolio account's
  rows.insert(rows.end(), {
      {Op::get_account_conf, "accountConfig", R + "account", true, "GET", A + "accountConfig"},
      {Op::get_leverage, "leverage", R + "leverage", true, "GET", A + "symbolConfig", "params", {symbol("symbol")}},
      {Op::get_multi_margin, "multiAssetsMargin", R + "multiAssetsMargin", true, "GET", A + "multiAssetsMargin"},
      // The symbol's configuration again, read for its margin type alone.
      {Op::get_margin_mode, "marginMode", R + "marginMode", true, "GET", A + "symbolConfig", "params",
       {symbol("symbol")}},
  });
  return rows;
}

const Table& coin_requests() {
  static const Table table{rows("/binance/coin/v6/", "/dapi/v1/", false), &binance_v1_base::account_table()};
  return table;
}

const Table& usd_requests() {
  static const Table table{rows("/binance/usd/v6/", "/fapi/v1/", true), &binance_v1_base::account_table()};
  return table;
}

}  // namespace

const FutureTable COIN{"BinanceCoin", "coin", &coin_requests, binance_v1_coin_websocket::BinanceCoinWs::socket_name,
                       &join_ws<binance_v1_coin_websocket::BinanceCoinWs>};
const FutureTable USD{"BinanceUsd", "usd", &usd_requests, binance_v1_usdt_websocket::BinanceUsdWs::socket_name,
                      &join_ws<binance_v1_usdt_websocket::BinanceUsdWs>};

BinanceFuture::BinanceFuture(const FutureTable& table, Channel conn_dao, const Json& identifier,
                             std::optional<std::string> symbol, std::optional<std::string> api_key_id)
    : MarketStreams(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)), table_(table) {
  trade_type = std::string(table_.trade_type);
}

std::string BinanceFuture::create_order_line(const Json& body) const {
  return lib::pyformat(CREATE_ORDER_LINE, table_.class_name, request_origin, member(body, "newClientOrderId"),
                       text_or_null(identifier));
}

void BinanceFuture::sending(const Row& row, const Json& descriptor) {
  if (row.operation != Op::create_order) return;
  try {
    lib::log_util::info(create_order_line(descriptor["sign_data"]["body"]), true);
  } catch (const std::exception&) {
  }
}

void BinanceFuture::init_socket() {
  SocketDao::init_socket();
  if (market_socket || !sub_market) return;
  market_socket = table_.join_socket(sockets(), this);
}

void BinanceFuture::close() {
  SocketDao::close();
  leave_socket(table_.socket_name);
}

}  // namespace exchange_v2::binance::v1::binance_v1_future
