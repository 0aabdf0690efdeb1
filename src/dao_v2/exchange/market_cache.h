// The store of the relay's one-minute candles (one entry per pair identifier,
// shared by every account) and of trade fees (one entry per API key and pair),
// a slot of the engine context, so that one key has one copy and one refresh
// at a time in the whole process.
//
// Its times are whole seconds of the steady clock, so that setting the
// machine's clock neither ages nor prolongs an entry.
//
// The store itself only keeps what its callers put in; expired entries go by
// sweeps inside the lookups, at most once per sweep interval. The two refresh
// procedures below are the one way the data-access objects fetch into it: each
// takes the key's lock with a short time-out and otherwise serves what is stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/async_lock.h"
#include "lib/engine_context.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::market_cache {

using lib::Json;
using lib::async_lock::AsyncLock;

// One relay candle. A bound that the relay gave as no finite number is absent.
struct ServerKlineCandle {
  std::int64_t check_time = 0;
  std::optional<double> high;
  std::optional<double> low;
  double close = 0;

  // {"check_time", "high", "low", "close"}, absent bounds as null.
  Json to_json() const;
  // One item of the reply's "body": absent when its "time" is not a positive
  // whole number. Raises std::invalid_argument for an item that is no map or
  // lacks "time", "high" or "low".
  static std::optional<ServerKlineCandle> from_item(const Json& item);
  bool operator==(const ServerKlineCandle&) const = default;
};
using KlineList = std::vector<ServerKlineCandle>;

// The candles of one refresh, as the store keeps them: one list that every
// reader of the pair holds, never changed once made. Reading it takes no copy,
// and two holders of the one list know it by its address (same_list).
class SharedKlines {
 public:
  SharedKlines();  // no candles
  SharedKlines(KlineList list);  // NOLINT(google-explicit-constructor): a list is its candles

  const KlineList& get() const { return *list_; }
  operator const KlineList&() const { return *list_; }  // NOLINT(google-explicit-constructor)
  KlineList::const_iterator begin() const { return list_->begin(); }
  KlineList::const_iterator end() const { return list_->end(); }
  std::size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }
  bool same_list(const SharedKlines& other) const { return list_ == other.list_; }

  // By the candles, whatever list holds them.
  friend bool operator==(const SharedKlines& a, const SharedKlines& b) {
    return a.same_list(b) || a.get() == b.get();
  }
  friend bool operator==(const SharedKlines& a, const KlineList& b) { return a.get() == b; }

 private:
  std::shared_ptr<const KlineList> list_;
};

struct KlineCacheEntry {
  SharedKlines data;
  std::int64_t update_time = 0;      // steady seconds of the last refresh (set back after an unusable reply)
  std::int64_t last_check_time = 0;  // newest candle time seen (the relay's clock), 0 when none
};

// A pair's fee rates for one account, as the relay gave them (a missing or
// non-finite rate is null).
struct TradeFeeRecord {
  Json open_maker = nullptr;
  Json open_taker = nullptr;
  Json close_maker = nullptr;
  Json close_taker = nullptr;

  // {"open_maker", "open_taker", "close_maker", "close_taker"}.
  Json to_json() const;
  // From one fee item {"openMaker", "openTaker", "closeMaker", "closeTaker"}.
  static TradeFeeRecord from_item(const Json& item);
  bool operator==(const TradeFeeRecord&) const = default;
};

struct TradeFeeCacheEntry {
  std::optional<TradeFeeRecord> data;  // absent after a failed fetch
  std::int64_t update_time = 0;        // steady seconds
};

// The lock waits: a candle caller serves the stored candles rather than wait
// longer for another's refresh; a fee caller may wait for the fee request.
inline constexpr std::chrono::milliseconds KLINE_LOCK_TIMEOUT{100};
inline constexpr std::chrono::milliseconds TRADE_FEE_LOCK_TIMEOUT{10000};

// The store, a slot of the engine context. Every operation is one short step
// that never suspends; a mutex makes each one whole should two loops share it.
class MarketDataCache {
 public:
  static constexpr std::int64_t KLINE_CACHE_EXPIRE_TIME = 1800;
  static constexpr std::int64_t CLEANUP_INTERVAL = 60;
  static constexpr std::int64_t TRADE_FEE_CACHE_EXPIRE = 28800;
  static constexpr std::int64_t TRADE_FEE_CLEANUP_INTERVAL = 3600;
  static constexpr std::int64_t TRADE_FEE_MAX_AGE = 86400;

  // ---- candles
  std::shared_ptr<AsyncLock> _get_kline_lock(const std::string& identifier);
  void _cleanup_expired_locks();
  std::optional<KlineCacheEntry> get_kline_cache(const std::string& identifier) const;
  // Gives the list as stored, which the store shares from now on.
  SharedKlines set_kline_cache(const std::string& identifier, KlineList data, std::int64_t update_time,
                               std::int64_t last_check_time);
  bool is_kline_cache_valid(const std::string& identifier, std::int64_t update_interval) const;
  void _cleanup_expired_kline_cache();
  // The whole entry while fresh; sweeps first when a sweep is due.
  std::optional<KlineCacheEntry> get_valid_kline_cache(const std::string& identifier, std::int64_t update_interval);
  SharedKlines get_kline_cache_data(const std::string& identifier) const;
  std::int64_t get_kline_cache_last_check_time(const std::string& identifier) const;
  // Only an existing entry is set back or forth; none is created.
  void update_kline_cache_time(const std::string& identifier, std::int64_t update_time);
  // Absent: every entry. Locks stay.
  void clear_kline_cache(const std::optional<std::string>& identifier = std::nullopt);

  // ---- trade fees
  std::shared_ptr<AsyncLock> _get_trade_fee_lock(const std::string& cache_key);
  void _cleanup_expired_trade_fee_cache();
  // The stored record while fresh (sweeping first when due); absent otherwise,
  // also for an entry stored without a record.
  std::optional<TradeFeeRecord> get_valid_trade_fee_cache(const std::string& cache_key);
  std::optional<TradeFeeCacheEntry> get_trade_fee_cache_info(const std::string& cache_key) const;
  // An absent record is dated so that it counts as fresh for 5 more seconds only.
  void set_trade_fee_cache(const std::string& cache_key, std::optional<TradeFeeRecord> data);

  // For inspection by tests.
  std::vector<std::string> kline_lock_keys() const;
  std::vector<std::string> trade_fee_lock_keys() const;
  std::int64_t last_cleanup_time() const;
  std::int64_t trade_fee_last_cleanup() const;

 private:
  void cleanup_expired_kline_cache_locked();
  void cleanup_expired_locks_locked();
  void cleanup_expired_trade_fee_cache_locked();

  mutable std::mutex mutex_;
  std::unordered_map<std::string, KlineCacheEntry> _kline_cache;
  lib::async_lock::LockRegistry kline_locks_;
  std::int64_t last_cleanup_time_ = 0;
  std::unordered_map<std::string, TradeFeeCacheEntry> _trade_fee_cache;
  lib::async_lock::LockRegistry trade_fee_locks_;
  std::int64_t trade_fee_last_cleanup_ = 0;
};

// The fee key of an account and pair: "<api_key_id>:<identifier>".
std::string trade_fee_key(const std::string& api_key_id, const std::string& identifier);

// ---- refresh procedures

// Asks the relay for candles newer than the given check time; the reply's
// "body" lists the candle items.
using KlineFetch = std::function<asio::awaitable<Json>(std::int64_t last_check_time)>;

struct KlineRefresh {
  SharedKlines data;
  // What the fetch or the reply raised; the stored entry is then untouched,
  // `data` is what it holds, and the caller decides how to log it.
  std::exception_ptr error;
  bool fetched = false;  // a request went out
};

// The candles of `identifier`, fetched at most once per `update_interval`
// seconds in the whole context. Raises only std::logic_error, for a null context.
asio::awaitable<KlineRefresh> refresh_kline(lib::engine_context::EngineContextPtr context, std::string identifier,
                                            std::int64_t update_interval, KlineFetch fetch);

// Fetches the fee record of one account and pair; absent when the relay knows none.
using TradeFeeFetch = std::function<asio::awaitable<std::optional<TradeFeeRecord>>()>;

// The fee record under `cache_key`, fetched at most once per fresh window
// while fetches succeed. A failed fetch gives (and stores) absent. Raises only
// std::logic_error, for a null context, and the caller's cancellation.
asio::awaitable<std::optional<TradeFeeRecord>> refresh_trade_fee(lib::engine_context::EngineContextPtr context,
                                                                 std::string cache_key, TradeFeeFetch fetch);

}  // namespace dao_v2::exchange::market_cache
