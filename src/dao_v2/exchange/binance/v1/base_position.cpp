// The position caches: the USD-M account's whole reply per API key, and the
// COIN-M and portfolio-margin books' replies merged over the symbols the
// key's objects trade.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/base_caches.h"
#include "exchange_v2/binance/v1/binance_v1_coin.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"
#include "exchange_v2/binance/v1/binance_v1_usd.h"

namespace dao_v2::exchange::binance::v1::base {

namespace {

using caches::client_of;
using caches::Dao;
using caches::key_of;
using caches::MergedReply;
using exchange_v2::binance::v1::binance_v1_coin::BinanceCoin;
using exchange_v2::binance::v1::binance_v1_unified::BinanceUnified;
using exchange_v2::binance::v1::binance_v1_usd::BinanceUsd;

// One symbol, lower case; none or blank names nothing.
std::vector<std::string> names_of(const std::optional<std::string>& symbol) {
  if (!symbol) return {};
  return shared_reply::split_names(*symbol);
}

// The symbols go to the host as its "symbol" filter.
template <class Client>
asio::awaitable<Json> merged(MergedReply& cache, const Dao& dao, std::optional<std::string> symbol, bool is_update) {
  std::shared_ptr<Client> client = client_of<Client>(dao);
  MergedReply::Fetch fetch = [client](std::string symbols) {
    return client->get_position(Json{{"forward", Json{{"symbol", std::move(symbols)}}}});
  };
  Json reply = co_await cache.get(key_of(dao), names_of(symbol), is_update, std::move(fetch));
  co_return reply;
}

}  // namespace

asio::awaitable<Json> BinanceV1BaseDao::get_usd_position_details(const Dao& dao, bool is_update) {
  std::shared_ptr<BinanceUsd> client = client_of<BinanceUsd>(dao);
  // The whole account, no filter.
  MergedReply::Fetch fetch = [client](std::string) { return client->get_position(); };
  Json reply = co_await caches::caches(dao).usd_position.get(key_of(dao), {}, is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_coin_position_details(const Dao& dao, std::optional<std::string> symbol,
                                                                  bool is_update) {
  Json reply = co_await merged<BinanceCoin>(caches::caches(dao).coin_position, dao, std::move(symbol), is_update);
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_unified_usdt_position_details(const Dao& dao,
                                                                          std::optional<std::string> symbol,
                                                                          bool is_update) {
  Json reply =
      co_await merged<BinanceUnified>(caches::caches(dao).unified_usdt_position, dao, std::move(symbol), is_update);
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_unified_coin_position_details(const Dao& dao,
                                                                          std::optional<std::string> symbol,
                                                                          bool is_update) {
  Json reply =
      co_await merged<BinanceUnified>(caches::caches(dao).unified_coin_position, dao, std::move(symbol), is_update);
  co_return reply;
}

}  // namespace dao_v2::exchange::binance::v1::base
