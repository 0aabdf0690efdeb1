#include "dao_v2/exchange/binance/v1/unified_global_position_dao.h"

#include <array>
#include <map>
#include <utility>

#include "conf/constant_config.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"

namespace dao_v2::exchange::binance::v1::unified_global_position_dao {

namespace gp = ::dao_v2::common::global_position_dao;
namespace constant = conf::constant_config;
using lib::number_util::get_number;

asio::awaitable<bool> BinanceUnifiedGlobalPositionDao::init() {
  try {
    if (!conn_dao) throw std::invalid_argument("没有请求通道");
    exchange = std::make_shared<Unified>(conn_dao, Json(FIXED_IDENTIFIER), FIXED_SYMBOL, api_key_id,
                                         std::string(constant::BINANCE_UNIFIED_USDT_TYPE));
    coin_exchange = std::make_shared<Unified>(conn_dao, Json(FIXED_COIN_IDENTIFIER), std::nullopt, api_key_id,
                                              std::string(constant::BINANCE_UNIFIED_COIN_TYPE));
    exchange->trade_type = "usdt";
    coin_exchange->trade_type = "coin";
    for (const auto& client : {exchange, coin_exchange}) {
      client->set_engine_context(context);
      if (request_origin && !request_origin->empty()) client->request_origin = request_origin;
    }
    co_await read_position_mode();
    send_log(" 初始化成功，持仓模式: " + position_mode.value_or("None"));
    co_return true;
  } catch (const std::exception& e) {
    send_log(" 初始化失败: " + lib::exception_util::get_msg(e) + ", api_key_id=" + api_key_id, "error");
  }
  co_return false;
}

asio::awaitable<bool> BinanceUnifiedGlobalPositionDao::read_position_mode() {
  co_return co_await read_position_mode_through(exchange);
}

asio::awaitable<std::optional<Json>> BinanceUnifiedGlobalPositionDao::book_positions(std::shared_ptr<Unified> client) {
  try {
    const Json reply = co_await client->get_position();
    if (reply.is_object() && reply.contains("positions") && reply["positions"].is_array()) {
      co_return reply["positions"];
    }
    send_log(" 获取持仓失败: 回报格式有误, positions=" + reply.dump(), "error");
  } catch (const std::exception& e) {
    send_log(" 获取持仓失败: " + lib::exception_util::get_msg(e) + ", tradeType=" + client->sub_api_type, "error");
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<double>> BinanceUnifiedGlobalPositionDao::get_total_unrealised_pnl_usdt() {
  try {
    const Json summary = co_await exchange->get_balance(Json("usdt"));
    if (summary.is_object() && summary.contains("total") && summary["total"].is_object()) {
      const std::optional<double> profit = get_number(summary["total"].value("unrealizedProfit", Json(nullptr)));
      if (profit) co_return profit;
    }
  } catch (const std::exception& e) {
    send_log(" 获取统一账户未实现盈亏失败: " + lib::exception_util::get_msg(e), "error");
    co_return std::nullopt;
  }
  send_log(" get_balance无total字段，从get_position获取各持仓unrealizedPnL");
  const std::optional<Json> usd = co_await book_positions(exchange);
  if (!usd) co_return std::nullopt;
  const std::optional<Json> coin = co_await book_positions(coin_exchange);
  if (!coin) co_return std::nullopt;
  double total = 0;
  for (const Json& item : *usd) {
    if (item.is_object()) total += *get_number(item.value("unrealizedPnL", Json(nullptr)), 0);
  }
  // A coin-margined position's profit is in its coin.
  std::map<std::string, double> coin_profits;
  for (const Json& item : *coin) {
    if (!item.is_object()) continue;
    const double profit = *get_number(item.value("unrealizedPnL", Json(nullptr)), 0);
    if (profit == 0) continue;
    const std::string symbol = item.value("symbol", std::string());
    coin_profits[symbol.substr(0, symbol.find("USD"))] += profit;
  }
  const std::optional<double> coins = co_await coin_profits_in_usdt(std::move(coin_profits));
  if (!coins) co_return std::nullopt;
  co_return total + *coins;
}

asio::awaitable<std::optional<Json>> BinanceUnifiedGlobalPositionDao::get_all_positions_detail() {
  Json sides = gp::empty_sides();
  const std::array<std::shared_ptr<Unified>, 2> books{exchange, coin_exchange};
  for (const auto& client : books) {
    const std::optional<Json> items = co_await book_positions(client);
    if (!items) co_return std::nullopt;
    for (const Json& item : *items) file_position(sides, item, true);
  }
  cache_position_details = sides;
  co_return Json{{"details", std::move(sides)}};
}

asio::awaitable<bool> BinanceUnifiedGlobalPositionDao::update_positions() {
  const std::optional<Json> listing = co_await get_all_positions_detail();
  co_return listing.has_value();
}

asio::awaitable<Json> BinanceUnifiedGlobalPositionDao::over_price_close_position(std::string symbol, std::string side,
                                                                                 double amount,
                                                                                 std::string margin_type) {
  const bool usd = symbol.size() >= 4 && symbol.compare(symbol.size() - 4, 4, "USDT") == 0;
  co_return co_await close_contract(symbol, side, amount, margin_type, !usd);
}

asio::awaitable<Json> BinanceUnifiedGlobalPositionDao::send_close(bool coin_margined, Json params) {
  Json extra = {{"orders", Json::object()}};
  if (coin_margined) co_return co_await coin_exchange->create_order(std::move(params), std::move(extra));
  co_return co_await exchange->create_order(std::move(params), std::move(extra));
}

}  // namespace dao_v2::exchange::binance::v1::unified_global_position_dao
