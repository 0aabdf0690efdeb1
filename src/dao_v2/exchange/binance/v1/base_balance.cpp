// The balance caches: one reply per API key and product, merged over the
// coins the key's objects ask for, and one per isolated-margin symbol.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/base_caches.h"
#include "exchange_v2/binance/v1/binance_v1_coin.h"
#include "exchange_v2/binance/v1/binance_v1_margin.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"
#include "exchange_v2/binance/v1/binance_v1_usd.h"

namespace dao_v2::exchange::binance::v1::base {

namespace {

using caches::client_of;
using caches::Dao;
using caches::key_of;
using caches::KeyedReply;
using caches::MergedReply;
using exchange_v2::binance::v1::binance_v1_coin::BinanceCoin;
using exchange_v2::binance::v1::binance_v1_margin::BinanceMargin;
using exchange_v2::binance::v1::binance_v1_spot::BinanceSpot;
using exchange_v2::binance::v1::binance_v1_unified::BinanceUnified;
using exchange_v2::binance::v1::binance_v1_usd::BinanceUsd;

// The coins asked for go to the host as the "coin" hint of the balance
// request; the futures ones also ask it to leave out position-only assets.
template <class Client>
MergedReply::Fetch coin_fetch(std::shared_ptr<Client> client, bool filter_position) {
  // The coin list is a parameter, not a capture, because the cache decides at request time which
  // coins the key needs; the caller's own coins may be only part of them. The captured pointer
  // keeps the client alive while the fetch exists.
  return [client, filter_position](std::string coins) {
    Json forward{{"coin", std::move(coins)}};
    // The flag is the text "1", not a number. With coins "eth,usdt" the client receives
    // {"forward": {"coin": "eth,usdt", "filterPosition": "1"}}; for spot and cross margin the
    // second entry is absent.
    if (filter_position) forward["filterPosition"] = "1";
    return client->get_balance(Json{{"forward", std::move(forward)}});
  };
}

// Common path of the merged balances. The coin text is split into names here so the cache can
// merge coin by coin: "eth, USDT" counts as two names, not one string. Passing a fetch does not
// mean a request is sent, since the cache may answer from its stored reply. Both cache and dao are
// references and must outlive the await.
asio::awaitable<Json> merged(MergedReply& cache, const Dao& dao, std::string coins, bool is_update,
                             MergedReply::Fetch fetch) {
  Json reply = co_await cache.get(key_of(dao), shared_reply::split_names(coins), is_update, std::move(fetch));
  co_return reply;
}

}  // namespace

// The object's client must be the USD-M one, as client_of asks for that type. Each product has its
// own cache, so one key can hold a USD-M and a COIN-M balance side by side.
asio::awaitable<Json> BinanceV1BaseDao::get_usd_balance_info(const Dao& dao, std::string coins, bool is_update) {
  MergedReply::Fetch fetch = coin_fetch(client_of<BinanceUsd>(dao), true);
  Json reply = co_await merged(caches::caches(dao).usd_balance, dao, coins, is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_coin_balance_info(const Dao& dao, std::string coins, bool is_update) {
  MergedReply::Fetch fetch = coin_fetch(client_of<BinanceCoin>(dao), true);
  Json reply = co_await merged(caches::caches(dao).coin_balance, dao, coins, is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_spot_balance_info(const Dao& dao, std::string coins, bool is_update) {
  // False leaves filterPosition out of the request, which only the two futures products send.
  MergedReply::Fetch fetch = coin_fetch(client_of<BinanceSpot>(dao), false);
  Json reply = co_await merged(caches::caches(dao).spot_balance, dao, coins, is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_margin_cross_balance_info(const Dao& dao, std::string coins,
                                                                      bool is_update) {
  MergedReply::Fetch fetch = coin_fetch(client_of<BinanceMargin>(dao), false);
  Json reply = co_await merged(caches::caches(dao).margin_cross_balance, dao, coins, is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_unified_margin_balance_info(const Dao& dao, std::string coins,
                                                                        bool is_update) {
  std::shared_ptr<BinanceUnified> client = client_of<BinanceUnified>(dao);
  // The names go in the second argument here but in the first in
  // get_unified_contract_balance_info. The position selects the hint the host sees, so swapping
  // them would ask for the wrong side.
  MergedReply::Fetch fetch = [client](std::string names) { return client->get_balance("", Json(std::move(names))); };
  // The margin and contract sides need separate caches: their coin lists grow independently, and a
  // reply for one side must not be served for the other.
  Json reply = co_await merged(caches::caches(dao).unified_margin_balance, dao, coins, is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_unified_contract_balance_info(const Dao& dao, std::string coins,
                                                                          bool is_update) {
  std::shared_ptr<BinanceUnified> client = client_of<BinanceUnified>(dao);
  // The names are the sole argument here, which makes this the contract side's request.
  MergedReply::Fetch fetch = [client](std::string names) { return client->get_balance(Json(std::move(names))); };
  Json reply = co_await merged(caches::caches(dao).unified_contract_balance, dao, coins, is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_margin_isolated_balance_info(const Dao& dao, std::string symbol,
                                                                         bool is_update) {
  std::shared_ptr<BinanceMargin> client = client_of<BinanceMargin>(dao);
  // The request is given no symbol, so the symbol argument only names the cache entry. It must be
  // the symbol the object's client works on, or the reply would be stored under another account's
  // name.
  KeyedReply::Fetch fetch = [client] { return client->get_balance(); };
  // The symbol is used as written: "BTCUSDT" and "btcusdt" form two different entry names, so
  // callers must agree on the letter case to share a reply. Unlike the account caches, this call
  // also hands on is_update.
  Json reply =
      co_await caches::caches(dao).margin_isolated_balance.get(key_of(dao) + "_" + symbol, std::move(fetch), is_update);
  co_return reply;
}

}  // namespace dao_v2::exchange::binance::v1::base
