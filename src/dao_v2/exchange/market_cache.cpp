#include "dao_v2/exchange/market_cache.h"

#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"

namespace dao_v2::exchange::market_cache {

namespace {

using lib::time_util::steady_whole_seconds;

std::optional<double> finite(std::optional<double> value) {
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

Json finite_or_null(const Json& value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return nullptr;
  return value;
}

Json rate(const Json& item, const char* key) {
  const auto found = item.find(key);
  return found == item.end() ? Json(nullptr) : finite_or_null(*found);
}

// A lock that someone holds or waits for keeps its key: dropping it would let
// a newcomer start a second refresh of the same key beside the running one.
bool in_use(const std::shared_ptr<AsyncLock>& lock) { return lock && (lock->locked() || lock->waiting() > 0); }

}  // namespace

// ---- records

SharedKlines::SharedKlines() {
  static const std::shared_ptr<const KlineList> NONE = std::make_shared<const KlineList>();
  list_ = NONE;
}

SharedKlines::SharedKlines(KlineList list) : list_(std::make_shared<const KlineList>(std::move(list))) {}

Json ServerKlineCandle::to_json() const {
  Json out = Json::object();
  out["check_time"] = check_time;
  out["high"] = high ? Json(*high) : Json(nullptr);
  out["low"] = low ? Json(*low) : Json(nullptr);
  out["close"] = close;
  return out;
}

std::optional<ServerKlineCandle> ServerKlineCandle::from_item(const Json& item) {
  if (!item.is_object()) throw std::invalid_argument("a candle item is no map");
  const auto time = item.find("time");
  if (time == item.end()) throw std::invalid_argument("a candle item has no time");
  ServerKlineCandle candle;
  candle.check_time = lib::number_util::get_int(*time, 0).value_or(0);
  if (candle.check_time <= 0) return std::nullopt;
  const auto high = item.find("high");
  const auto low = item.find("low");
  if (high == item.end() || low == item.end()) throw std::invalid_argument("a candle item has no high or low");
  candle.high = finite(lib::number_util::get_number(*high));
  candle.low = finite(lib::number_util::get_number(*low));
  const auto close = item.find("close");
  if (close != item.end()) candle.close = finite(lib::number_util::get_number(*close, 0)).value_or(0);
  return candle;
}

Json TradeFeeRecord::to_json() const {
  Json out = Json::object();
  out["open_maker"] = open_maker;
  out["open_taker"] = open_taker;
  out["close_maker"] = close_maker;
  out["close_taker"] = close_taker;
  return out;
}

TradeFeeRecord TradeFeeRecord::from_item(const Json& item) {
  TradeFeeRecord record;
  if (!item.is_object()) return record;
  record.open_maker = rate(item, "openMaker");
  record.open_taker = rate(item, "openTaker");
  record.close_maker = rate(item, "closeMaker");
  record.close_taker = rate(item, "closeTaker");
  return record;
}

// ---- candles

std::shared_ptr<AsyncLock> MarketDataCache::_get_kline_lock(const std::string& identifier) {
  std::lock_guard<std::mutex> hold(mutex_);
  return kline_locks_.get(identifier);
}

void MarketDataCache::_cleanup_expired_locks() {
  std::lock_guard<std::mutex> hold(mutex_);
  cleanup_expired_locks_locked();
}

void MarketDataCache::cleanup_expired_locks_locked() {
  for (const std::string& key : kline_locks_.keys()) {
    if (_kline_cache.count(key) == 0 && !in_use(kline_locks_.find(key))) kline_locks_.erase(key);
  }
}

std::optional<KlineCacheEntry> MarketDataCache::get_kline_cache(const std::string& identifier) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = _kline_cache.find(identifier);
  if (found == _kline_cache.end()) return std::nullopt;
  return found->second;
}

SharedKlines MarketDataCache::set_kline_cache(const std::string& identifier, KlineList data,
                                              std::int64_t update_time, std::int64_t last_check_time) {
  SharedKlines stored(std::move(data));
  std::lock_guard<std::mutex> hold(mutex_);
  _kline_cache[identifier] = KlineCacheEntry{stored, update_time, last_check_time};
  return stored;
}

bool MarketDataCache::is_kline_cache_valid(const std::string& identifier, std::int64_t update_interval) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = _kline_cache.find(identifier);
  if (found == _kline_cache.end()) return false;
  return found->second.update_time + update_interval > steady_whole_seconds();
}

void MarketDataCache::_cleanup_expired_kline_cache() {
  std::lock_guard<std::mutex> hold(mutex_);
  cleanup_expired_kline_cache_locked();
}

void MarketDataCache::cleanup_expired_kline_cache_locked() {
  if (_kline_cache.empty()) return;
  const std::int64_t now = steady_whole_seconds();
  std::vector<std::string> expired;
  for (const auto& [key, entry] : _kline_cache) {
    if (now - entry.update_time > KLINE_CACHE_EXPIRE_TIME) expired.push_back(key);
  }
  for (const std::string& key : expired) _kline_cache.erase(key);
  cleanup_expired_locks_locked();
}

std::optional<KlineCacheEntry> MarketDataCache::get_valid_kline_cache(const std::string& identifier,
                                                                      std::int64_t update_interval) {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::int64_t now = steady_whole_seconds();
  if (now - last_cleanup_time_ >= CLEANUP_INTERVAL) {
    cleanup_expired_kline_cache_locked();
    last_cleanup_time_ = now;
  }
  const auto found = _kline_cache.find(identifier);
  if (found == _kline_cache.end()) return std::nullopt;
  if (found->second.update_time + update_interval > now) return found->second;
  return std::nullopt;
}

SharedKlines MarketDataCache::get_kline_cache_data(const std::string& identifier) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = _kline_cache.find(identifier);
  return found == _kline_cache.end() ? SharedKlines() : found->second.data;
}

std::int64_t MarketDataCache::get_kline_cache_last_check_time(const std::string& identifier) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = _kline_cache.find(identifier);
  return found == _kline_cache.end() ? 0 : found->second.last_check_time;
}

void MarketDataCache::update_kline_cache_time(const std::string& identifier, std::int64_t update_time) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = _kline_cache.find(identifier);
  if (found == _kline_cache.end()) return;
  found->second = KlineCacheEntry{found->second.data, update_time, found->second.last_check_time};
}

void MarketDataCache::clear_kline_cache(const std::optional<std::string>& identifier) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (identifier) {
    _kline_cache.erase(*identifier);
  } else {
    _kline_cache.clear();
  }
}

// ---- trade fees

std::shared_ptr<AsyncLock> MarketDataCache::_get_trade_fee_lock(const std::string& cache_key) {
  std::lock_guard<std::mutex> hold(mutex_);
  return trade_fee_locks_.get(cache_key);
}

void MarketDataCache::_cleanup_expired_trade_fee_cache() {
  std::lock_guard<std::mutex> hold(mutex_);
  cleanup_expired_trade_fee_cache_locked();
}

void MarketDataCache::cleanup_expired_trade_fee_cache_locked() {
  const std::int64_t now = steady_whole_seconds();
  if (now - trade_fee_last_cleanup_ < TRADE_FEE_CLEANUP_INTERVAL) return;
  trade_fee_last_cleanup_ = now;
  std::vector<std::string> expired;
  for (const auto& [key, entry] : _trade_fee_cache) {
    if (now - entry.update_time > TRADE_FEE_MAX_AGE) expired.push_back(key);
  }
  for (const std::string& key : expired) _trade_fee_cache.erase(key);
  for (const std::string& key : trade_fee_locks_.keys()) {
    if (_trade_fee_cache.count(key) == 0 && !in_use(trade_fee_locks_.find(key))) trade_fee_locks_.erase(key);
  }
}

std::optional<TradeFeeRecord> MarketDataCache::get_valid_trade_fee_cache(const std::string& cache_key) {
  std::lock_guard<std::mutex> hold(mutex_);
  cleanup_expired_trade_fee_cache_locked();
  const auto found = _trade_fee_cache.find(cache_key);
  if (found == _trade_fee_cache.end()) return std::nullopt;
  if (steady_whole_seconds() - found->second.update_time < TRADE_FEE_CACHE_EXPIRE) return found->second.data;
  return std::nullopt;
}

std::optional<TradeFeeCacheEntry> MarketDataCache::get_trade_fee_cache_info(const std::string& cache_key) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = _trade_fee_cache.find(cache_key);
  if (found == _trade_fee_cache.end()) return std::nullopt;
  return found->second;
}

void MarketDataCache::set_trade_fee_cache(const std::string& cache_key, std::optional<TradeFeeRecord> data) {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::int64_t now = steady_whole_seconds();
  const std::int64_t update_time = data ? now : now - TRADE_FEE_CACHE_EXPIRE + 5;
  _trade_fee_cache[cache_key] = TradeFeeCacheEntry{std::move(data), update_time};
}

// ---- inspection

std::vector<std::string> MarketDataCache::kline_lock_keys() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return kline_locks_.keys();
}

std::vector<std::string> MarketDataCache::trade_fee_lock_keys() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return trade_fee_locks_.keys();
}

std::int64_t MarketDataCache::last_cleanup_time() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return last_cleanup_time_;
}

std::int64_t MarketDataCache::trade_fee_last_cleanup() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return trade_fee_last_cleanup_;
}

std::string trade_fee_key(const std::string& api_key_id, const std::string& identifier) {
  return api_key_id + ":" + identifier;
}

// ---- refresh procedures

asio::awaitable<KlineRefresh> refresh_kline(lib::engine_context::EngineContextPtr context, std::string identifier,
                                            std::int64_t update_interval, KlineFetch fetch) {
  MarketDataCache& cache = lib::engine_context::slot<MarketDataCache>(context, "a candle refresh");
  KlineRefresh out;
  if (auto fresh = cache.get_valid_kline_cache(identifier, update_interval)) {
    out.data = std::move(fresh->data);
    co_return out;
  }
  // Held across the wait: a sweep may drop the key's lock meanwhile.
  const std::shared_ptr<AsyncLock> lock = cache._get_kline_lock(identifier);
  const std::optional<KlineCacheEntry> snapshot = cache.get_kline_cache(identifier);
  AsyncLock::Guard guard = co_await lock->acquire_guard(KLINE_LOCK_TIMEOUT);
  if (!guard) {
    if (snapshot) out.data = snapshot->data;
    co_return out;
  }
  try {
    if (auto fresh = cache.get_valid_kline_cache(identifier, update_interval)) {
      out.data = std::move(fresh->data);
      co_return out;
    }
    std::int64_t last_check_time = cache.get_kline_cache_last_check_time(identifier);
    out.fetched = true;
    const Json reply = co_await fetch(last_check_time);
    if (!reply.is_object()) throw std::invalid_argument("the candle reply is no map");
    const auto body = reply.find("body");
    if (body != reply.end() && body->is_array()) {
      KlineList candles;
      candles.reserve(body->size());
      for (const Json& item : *body) {
        std::optional<ServerKlineCandle> candle = ServerKlineCandle::from_item(item);
        if (!candle) continue;
        if (candle->check_time > last_check_time) last_check_time = candle->check_time;
        candles.push_back(*candle);
      }
      out.data = cache.set_kline_cache(identifier, std::move(candles), steady_whole_seconds(), last_check_time);
    } else {
      // Nothing usable: ask again in 5 s at the earliest, serving the old candles meanwhile.
      cache.update_kline_cache_time(identifier, steady_whole_seconds() - update_interval + 5);
      out.data = cache.get_kline_cache_data(identifier);
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  guard.unlock();
  if (out.error) out.data = cache.get_kline_cache_data(identifier);
  co_return out;
}

asio::awaitable<std::optional<TradeFeeRecord>> refresh_trade_fee(lib::engine_context::EngineContextPtr context,
                                                                 std::string cache_key, TradeFeeFetch fetch) {
  MarketDataCache& cache = lib::engine_context::slot<MarketDataCache>(context, "a trade fee refresh");
  if (auto fresh = cache.get_valid_trade_fee_cache(cache_key)) co_return fresh;
  const std::shared_ptr<AsyncLock> lock = cache._get_trade_fee_lock(cache_key);
  AsyncLock::Guard guard = co_await lock->acquire_guard(TRADE_FEE_LOCK_TIMEOUT);
  if (!guard) {
    std::optional<TradeFeeCacheEntry> info = cache.get_trade_fee_cache_info(cache_key);
    if (!info) co_return std::nullopt;
    co_return std::move(info->data);
  }
  std::optional<TradeFeeRecord> result;
  std::exception_ptr failure;
  try {
    if (auto fresh = cache.get_valid_trade_fee_cache(cache_key)) co_return fresh;
    result = co_await fetch();
    cache.set_trade_fee_cache(cache_key, result);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A cancelled caller leaves the store as it was and stops here.
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    result.reset();
    cache.set_trade_fee_cache(cache_key, std::nullopt);
  }
  co_return result;
}

}  // namespace dao_v2::exchange::market_cache
