// The portfolio-margin caches of BinanceV1BaseDao: one account-configuration
// and one position-mode reply per API key, and the key's balance and
// position replies merged over its pairs.
#include <memory>
#include <stdexcept>
#include <utility>

#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/shared_reply.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"

namespace dao_v2::exchange::binance::v1::base {

namespace {

using exchange_v2::binance::v1::binance_v1_unified::BinanceUnified;
using shared_reply::KeyedReply;
using shared_reply::MergedReply;
using Dao = ::dao_v2::exchange::base::BaseDao;

struct UnifiedCaches {
  KeyedReply account_conf{BinanceV1BaseDao::unified_mode_sweep_interval, BinanceV1BaseDao::unified_mode_expire};
  KeyedReply position_mode{BinanceV1BaseDao::unified_mode_sweep_interval, BinanceV1BaseDao::unified_mode_expire};
  MergedReply contract_balance{BinanceV1BaseDao::unified_reply_interval,
                               BinanceV1BaseDao::unified_name_sweep_interval, BinanceV1BaseDao::unified_name_expire};
  MergedReply margin_balance{BinanceV1BaseDao::unified_reply_interval, BinanceV1BaseDao::unified_name_sweep_interval,
                             BinanceV1BaseDao::unified_name_expire};
  MergedReply usdt_position{BinanceV1BaseDao::unified_reply_interval, BinanceV1BaseDao::unified_name_sweep_interval,
                            BinanceV1BaseDao::unified_name_expire};
  MergedReply coin_position{BinanceV1BaseDao::unified_reply_interval, BinanceV1BaseDao::unified_name_sweep_interval,
                            BinanceV1BaseDao::unified_name_expire};
};

UnifiedCaches& caches() {
  static UnifiedCaches state;
  return state;
}

std::shared_ptr<BinanceUnified> unified_client(const Dao& dao) {
  auto client = std::dynamic_pointer_cast<BinanceUnified>(dao.exchange);
  if (!client) throw std::logic_error("the data-access object has no portfolio-margin client");
  return client;
}

std::string key_of(const Dao& dao) { return dao.api_key_id.value_or("None"); }

std::vector<std::string> names_of(const std::optional<std::string>& symbol) {
  if (!symbol) return {};
  return shared_reply::split_names(*symbol);
}

asio::awaitable<Json> position_reply(MergedReply& cache, const Dao& dao, std::optional<std::string> symbol,
                                     bool is_update) {
  std::shared_ptr<BinanceUnified> client = unified_client(dao);
  MergedReply::Fetch fetch = [client](std::string symbols) {
    return client->get_position(Json{{"forward", Json{{"symbol", std::move(symbols)}}}});
  };
  Json reply = co_await cache.get(key_of(dao), names_of(symbol), is_update, std::move(fetch));
  co_return reply;
}

}  // namespace

asio::awaitable<Json> BinanceV1BaseDao::get_unified_account_conf_details(const Dao& dao) {
  std::shared_ptr<BinanceUnified> client = unified_client(dao);
  KeyedReply::Fetch fetch = [client] { return client->get_account_conf(); };
  Json reply = co_await caches().account_conf.get(key_of(dao), std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_unified_position_mode_details(const Dao& dao) {
  std::shared_ptr<BinanceUnified> client = unified_client(dao);
  KeyedReply::Fetch fetch = [client] { return client->get_position_mode(); };
  Json reply = co_await caches().position_mode.get(key_of(dao), std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_unified_contract_balance_info(const Dao& dao, std::string coins,
                                                                          bool is_update) {
  std::shared_ptr<BinanceUnified> client = unified_client(dao);
  MergedReply::Fetch fetch = [client](std::string names) { return client->get_balance(Json(std::move(names))); };
  std::vector<std::string> names = shared_reply::split_names(coins);
  Json reply = co_await caches().contract_balance.get(key_of(dao), std::move(names), is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_unified_margin_balance_info(const Dao& dao, std::string coins,
                                                                        bool is_update) {
  std::shared_ptr<BinanceUnified> client = unified_client(dao);
  MergedReply::Fetch fetch = [client](std::string names) { return client->get_balance("", Json(std::move(names))); };
  std::vector<std::string> names = shared_reply::split_names(coins);
  Json reply = co_await caches().margin_balance.get(key_of(dao), std::move(names), is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_unified_usdt_position_details(const Dao& dao,
                                                                          std::optional<std::string> symbol,
                                                                          bool is_update) {
  Json reply = co_await position_reply(caches().usdt_position, dao, std::move(symbol), is_update);
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_unified_coin_position_details(const Dao& dao,
                                                                          std::optional<std::string> symbol,
                                                                          bool is_update) {
  Json reply = co_await position_reply(caches().coin_position, dao, std::move(symbol), is_update);
  co_return reply;
}

void BinanceV1BaseDao::reset_unified_for_tests() {
  UnifiedCaches& state = caches();
  state.account_conf.reset();
  state.position_mode.reset();
  state.contract_balance.reset();
  state.margin_balance.reset();
  state.usdt_position.reset();
  state.coin_position.reset();
}

}  // namespace dao_v2::exchange::binance::v1::base
