#include "dao_v2/exchange/binance/v1/margin.h"

#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "exchange_v2/binance/v1/binance_v1_order_params.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::exchange::binance::v1::margin {

BinanceV1MarginDao::BinanceV1MarginDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                                       std::optional<std::string> api_key_id, bool isolated)
    : BinanceSpotFamilyDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)),
      isolated(isolated) {
  api_type = "margin";
  api_version = "v6";
}

Json BinanceV1MarginDao::order_params(const OrderIntent& intent, const std::optional<std::string>& client_id) const {
  return ::exchange_v2::binance::v1::binance_v1_order_params::margin_order_params(intent, symbol, client_id);
}

void BinanceV1MarginDao::on_client_attached() {
  client->margin_type = std::string(isolated ? conf::constant_config::MARGIN_MODE_ISOLATED
                                             : conf::constant_config::MARGIN_MODE_CROSS);
}

asio::awaitable<void> BinanceV1MarginDao::cache_borrow_data(std::string asset, bool is_update) {
  // The slot's lifetime runs from the request's start, not its answer.
  const std::int64_t now = lib::time_util::steady_whole_seconds();
  const bool fresh = cache_borrow_asset == asset && now <= cache_max_amount_time;
  if (fresh && !is_update) co_return;
  Json reply = co_await client->max_borrow(asset);
  if (!reply.is_object()) co_return;
  const std::optional<double> amount = lib::number_util::get_number(reply.value("amount", Json(nullptr)));
  const std::optional<double> borrow_limit = lib::number_util::get_number(reply.value("borrowLimit", Json(nullptr)));
  if (!amount || !borrow_limit) co_return;
  cache_borrow_asset = asset;
  cache_amount_limit = *borrow_limit;
  cache_max_amount = *amount < *borrow_limit ? *amount : *borrow_limit;
  cache_max_amount_time = now + cache_interval;
}

asio::awaitable<Json> BinanceV1MarginDao::max_borrow_details(std::string asset, bool is_update) {
  co_await cache_borrow_data(asset, is_update);
  if (cache_borrow_asset != asset) co_return nullptr;
  co_return cache_max_amount;
}

asio::awaitable<Json> BinanceV1MarginDao::borrow_limit_details(std::string asset, bool is_update) {
  co_await cache_borrow_data(asset, is_update);
  if (cache_borrow_asset != asset) co_return nullptr;
  co_return cache_amount_limit;
}

asio::awaitable<bool> BinanceV1MarginDao::borrow_details(std::string asset, Json amount) {
  co_await client->borrow(std::move(asset), std::move(amount));
  co_return true;
}

asio::awaitable<bool> BinanceV1MarginDao::repay_details(std::string asset, Json amount) {
  co_await client->repay(std::move(asset), std::move(amount));
  co_return true;
}

asio::awaitable<bool> BinanceV1MarginDao::adjust_margin_mode_detail(std::string margin_mode) {
  isolated = margin_mode == conf::constant_config::MARGIN_MODE_ISOLATED;
  if (client) on_client_attached();
  co_return true;
}

asio::awaitable<Json> BinanceV1MarginDao::balance_value(std::string asset, const char* key, bool is_update,
                                                        std::optional<std::int64_t> balance_interval) {
  const bool fresh = co_await check_update_balance(is_update, balance_interval);
  if (!fresh) co_return nullptr;
  const Json record = get_balance_data(asset);
  if (!record.is_object() || !record.contains(key)) co_return nullptr;
  co_return record[key];
}

asio::awaitable<Json> BinanceV1MarginDao::get_need_repay(std::string asset, bool is_update,
                                                         std::optional<std::int64_t> balance_interval) {
  Json value = co_await balance_value(std::move(asset), "repay", is_update, balance_interval);
  co_return value;
}

asio::awaitable<Json> BinanceV1MarginDao::get_borrowed_number(std::string asset, bool is_update,
                                                              std::optional<std::int64_t> balance_interval) {
  Json value = co_await balance_value(std::move(asset), "borrowed", is_update, balance_interval);
  co_return value;
}

asio::awaitable<Json> BinanceV1MarginDao::balance_reply(bool is_update) {
  if (isolated) {
    Json reply = co_await base::BinanceV1BaseDao::get_margin_isolated_balance_info(*this, symbol, is_update);
    co_return reply;
  }
  const std::string coins = lib::pyformat("%s,%s", coin_key, currency_key);
  Json reply = co_await base::BinanceV1BaseDao::get_margin_cross_balance_info(*this, coins, is_update);
  co_return reply;
}

const Json* BinanceV1MarginDao::asset_map(const Json& reply) const {
  const Json* balance = BinanceSpotFamilyDao::asset_map(reply);
  if (!balance || !isolated) return balance;
  if (!balance->contains(symbol) || !(*balance)[symbol].is_object()) return nullptr;
  return &(*balance)[symbol];
}

Json BinanceV1MarginDao::balance_record(const Json& entry) const {
  const double interest = *lib::number_util::get_number(entry.value("interest", Json(nullptr)), 0);
  const double borrowed = *lib::number_util::get_number(entry.value("borrowed", Json(nullptr)), 0);
  return Json{{"total", *lib::number_util::get_number(entry["total"], 0)},
              {"free", *lib::number_util::get_number(entry["free"], 0)},
              {"repay", lib::number_util::plain_round(interest + borrowed, 8)},
              {"borrowed", borrowed}};
}

Json BinanceV1MarginDao::default_balance_record() const {
  return Json{{"total", 0}, {"free", nullptr}, {"repay", nullptr}, {"borrowed", nullptr}};
}

}  // namespace dao_v2::exchange::binance::v1::margin
