// The cache of trading-pair configurations, one per engine context: records
// fetched from the host's relay, normalised into PairConfig maps, each living
// for a set time, and an index from exchange symbol back to pair identifier.
// Every caller of one identifier in a context shares the same cached record.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"

namespace asio = boost::asio;

namespace dao::coin {

using lib::Json;

// A normalised pair record, shared by every holder; never changed once built.
using PairConfig = std::shared_ptr<const Json>;

// Life of a record without its own, in seconds.
inline constexpr std::int64_t DEFAULT_EXPIRATION = 600;
// A record whose listing is this close (seconds) lives exactly this long.
inline constexpr std::int64_t LISTING_MIN_LIFE = 5;
// Time-out of one single-pair request, seconds.
inline constexpr double CONF_REQUEST_TIMEOUT = 10;
// Pause after every failed try.
inline constexpr std::chrono::milliseconds RETRY_WAIT{200};
// How long a lookup waits for another lookup's refresh of the same pair.
inline constexpr std::chrono::milliseconds UPDATING_WAIT{500};

inline constexpr const char* SYMBOL_LOOKUP_ERROR_TEXT = "获取交易对标识符失败: ";

struct PairCacheEntry {
  std::int64_t end_time = 0;    // whole Unix seconds: the record's "end_time", as its holders read it
  std::int64_t expires_at = 0;  // whole steady seconds; valid while the steady clock is below it
  PairConfig cache;
  bool updating = false;        // a single-pair refresh of it is under way
};

// What one normalised record yields. The record's life is counted twice: on
// the wall clock for the "end_time" its holders see, and on the steady clock
// for the cache, so that setting the machine's clock neither ages nor
// prolongs an entry.
struct ProcessedConf {
  std::string identifier;
  std::string symbol_key;       // the record's entry in the symbol index
  PairConfig cache_data;
  std::int64_t end_time = 0;    // whole Unix seconds
  std::int64_t expires_at = 0;  // whole steady seconds
};

// The two maps, a slot of the engine context. Each single read or write takes
// the lock; none is held across a wait.
class CoinContext {
 public:
  std::optional<PairCacheEntry> entry(const std::string& identifier) const;
  // A new entry under the record's identifier, without the mark, and the
  // record's symbol indexed to it.
  void store(const ProcessedConf& processed);
  // A new entry that lives until the Unix second `end_time`: on the steady
  // clock, as long from now as that is from the wall clock's now.
  void store(const std::string& identifier, PairConfig cache, std::int64_t end_time);
  // Sets or clears the mark of an existing entry; false when there is none.
  bool mark(const std::string& identifier, bool updating);
  std::optional<std::string> identifier_of(const std::string& symbol_key) const;
  void map_symbol(const std::string& symbol_key, const std::string& identifier);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PairCacheEntry> all_coin_conf_;
  std::map<std::string, std::string> all_symbol_conf_;
};

class Coin {
 public:
  using Channel = std::shared_ptr<lib::request_channel::RequestChannel>;
  using Context = lib::engine_context::EngineContextPtr;

  Coin() = delete;

  // The configuration of one pair, from the cache while it is valid (and
  // is_fresh is false), else asked of the host; null when none could be had.
  // Every lookup raises std::logic_error for a null context.
  static asio::awaitable<PairConfig> get_conf_by_identifier(Context context, Channel conn_dao, std::string identifier,
                                                            bool is_fresh = false);
  // Every requested pair that could be served, cached ones as they are, the
  // others in one request; plus any further pair the host's answer carried.
  static asio::awaitable<std::map<std::string, PairConfig>> get_conf_by_identifiers(
      Context context, Channel conn_dao, std::vector<std::string> identifiers);
  // The identifier of an exchange symbol; null when none could be had.
  static asio::awaitable<std::optional<std::string>> get_identifier_by_symbol(Context context, Channel conn_dao,
                                                                              Json symbol, Json market,
                                                                              Json trade_type,
                                                                              Json api_type = nullptr,
                                                                              Json api_version = nullptr);

  // Normalises one relay record, with its symbol's index key; absent for a
  // record without "dbkey". Raises std::invalid_argument for a record that is no map
  // or whose limits do not convert to finite numbers.
  static std::optional<ProcessedConf> _process_conf_data(const Json& now_cache_conf);

  // The symbol index key: market, type and symbol texts joined by ":".
  static std::string symbol_key(const Json& market, const Json& trade_type, const Json& symbol);
};

}  // namespace dao::coin
