// The account facts every object of an API key reads when it sets itself
// up: the futures account configurations, the position modes and the kind of
// account the key belongs to.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/base_caches.h"
#include "exchange_v2/binance/v1/binance_v1_coin.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"
#include "exchange_v2/binance/v1/binance_v1_usd.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace dao_v2::exchange::binance::v1::base {

namespace {

using caches::client_of;
using caches::Dao;
using caches::key_of;
using caches::KeyedReply;
using exchange_v2::binance::v1::binance_v1_coin::BinanceCoin;
using exchange_v2::binance::v1::binance_v1_unified::BinanceUnified;
using exchange_v2::binance::v1::binance_v1_usd::BinanceUsd;
namespace constant = conf::constant_config;

// The raw account type of the key's portfolio-account reply; null when the
// reply names none. A request that fails, or answers no map, is tried again
// a few times before the key is taken for a classic one.
asio::awaitable<Json> ask_account_type(std::shared_ptr<BinanceBase> client, std::string key) {
  // Attempts count from 1, so with check_account_tries at 3 there are at most two pauses, before
  // the second and third request. A first answer costs no wait, and the last failure returns
  // without one.
  for (int attempt = 1; attempt <= BinanceV1BaseDao::check_account_tries; ++attempt) {
    // The wait stands at the top of the loop because C++ forbids co_await inside a catch handler.
    // It is also outside the try, so an exception raised by the pause ends the coroutine instead
    // of counting as a failed try.
    if (attempt > 1) co_await lib::time_util::wait_for(std::chrono::milliseconds(BinanceV1BaseDao::check_account_retry_ms));
    std::string failure;
    try {
      Json reply = co_await client->get_account_conf();
      if (reply.is_object()) {
        auto found = reply.find("accountType");
        // A map without the field counts as an answer, not as a failure: null goes back at once,
        // with no retry and no log line.
        if (found == reply.end()) co_return nullptr;
        co_return *found;
      }
      // A reply that is no map joins the exception path here: its text becomes the failure and the
      // loop goes on.
      failure = "reply " + lib::pyformat("%s", reply);
    } catch (...) {
      // Swallowing a cancellation would keep a cancelled caller asking and pausing until the tries
      // ran out.
      if (lib::exception_util::is_cancellation(std::current_exception())) throw;
      failure = lib::exception_util::get_msg(std::current_exception());
    }
    // Failures of earlier tries are dropped silently, so one bad episode leaves a single line
    // holding the last reason.
    if (attempt == BinanceV1BaseDao::check_account_tries) {
      lib::log_util::info(lib::pyformat("[BinanceV1BaseDao] check_account_type %s failed %s times, taken as classic: %s",
                                        key, attempt, failure));
    }
  }
  co_return nullptr;
}

// The type is compared in lower case, so "PM_1" and "pm_1" both give the unified kind. Null, a
// number or an unknown text gives none, which is how a spent retry in ask_account_type reaches the
// caller.
std::optional<std::string> key_type_of(const Json& account_type) {
  if (!account_type.is_string()) return std::nullopt;
  const std::string type = ::dao_v2::exchange::base::lower_text(account_type.get<std::string>());
  if (type == "classic") return std::string(constant::API_KEY_TYPE_NORMAL);
  if (type == "pm_1" || type == "pm_2") return std::string(constant::API_KEY_TYPE_UNIFIED);
  return std::nullopt;
}

}  // namespace

// The coroutine frame holds only a reference to dao, so the caller must keep the object alive
// until the await ends.
asio::awaitable<Json> BinanceV1BaseDao::get_usd_account_conf_details(const Dao& dao) {
  std::shared_ptr<BinanceUsd> client = client_of<BinanceUsd>(dao);
  // The lambda is no coroutine itself: it starts the client's coroutine and returns it. Its own
  // copy of the pointer keeps the client alive as long as the lambda exists.
  KeyedReply::Fetch fetch = [client] { return client->get_account_conf(); };
  Json reply = co_await caches::caches(dao).usd_account_conf.get(key_of(dao), std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_unified_account_conf_details(const Dao& dao) {
  std::shared_ptr<BinanceUnified> client = client_of<BinanceUnified>(dao);
  KeyedReply::Fetch fetch = [client] { return client->get_account_conf(); };
  // This cache is separate from the USD-M one, so the two configurations of one key never replace
  // each other.
  Json reply = co_await caches::caches(dao).unified_account_conf.get(key_of(dao), std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_coin_position_mode_details(const Dao& dao) {
  std::shared_ptr<BinanceCoin> client = client_of<BinanceCoin>(dao);
  // Only the position mode is requested here, not a whole account configuration.
  KeyedReply::Fetch fetch = [client] { return client->get_position_mode(); };
  Json reply = co_await caches::caches(dao).coin_position_mode.get(key_of(dao), std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_unified_position_mode_details(const Dao& dao) {
  std::shared_ptr<BinanceUnified> client = client_of<BinanceUnified>(dao);
  // The client asks the COIN-M book's mode for "coin" and the USD-M book's
  // for every other sub-type: one entry per book, never one for both.
  const std::string book = client->sub_api_type == constant::BINANCE_UNIFIED_COIN_TYPE
                               ? std::string(constant::BINANCE_UNIFIED_COIN_TYPE)
                               : std::string(constant::BINANCE_UNIFIED_USDT_TYPE);
  KeyedReply::Fetch fetch = [client] { return client->get_position_mode(); };
  // The book must be part of the entry's key because the request takes no argument: the client
  // picks the book from its sub-type. For key "7" the entry is "7_" followed by the book's
  // constant, read from the same client that sends the request.
  Json reply = co_await caches::caches(dao).unified_position_mode.get(key_of(dao) + "_" + book, std::move(fetch));
  co_return reply;
}

asio::awaitable<std::optional<std::string>> BinanceV1BaseDao::check_account_type(
    lib::engine_context::EngineContextPtr context, ::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id) {
  // Callers without a key id all share the entry "None"; the same text appears in the failure log.
  const std::string key = api_key_id.value_or("None");
  Json account_type;
  try {
    // Building the client and finding the cache slot both lie inside the try, so a failure there
    // also answers none.
    auto client = std::make_shared<BinanceBase>(std::move(conn_dao), Json(identifier), std::nullopt, api_key_id);
    client->set_engine_context(context);
    // ask_account_type takes both arguments by value, so its frame owns the client and key across
    // the pauses, whatever becomes of this lambda.
    KeyedReply::Fetch fetch = [client, key] { return ask_account_type(client, key); };
    KeyedReply& cache =
        lib::engine_context::slot<caches::BinanceShared>(context, "a Binance account type check").caches.account_type;
    account_type = co_await cache.get(key, std::move(fetch));
  } catch (...) {
    // Cancellation is passed on so that a caller being stopped does not carry on with a none;
    // other errors caught here become none.
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    co_return std::nullopt;
  }
  // The raw type is translated after the cache, so callers served from one entry each go through
  // the same mapping.
  co_return key_type_of(account_type);
}

}  // namespace dao_v2::exchange::binance::v1::base
