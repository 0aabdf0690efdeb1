// Replies that every data-access object of one API key shares, so that the
// pairs on a key cost the exchange one request instead of one each. Two
// shapes recur: a reply of the whole account, asked once and reused for a
// while (KeyedReply), and a reply merged over what the key's pairs ask for,
// each call adding its own assets or symbols to the next request
// (MergedReply). Both are process-wide and guarded by a mutex that is never
// held across a wait, since strategies on different loops share them; a
// caller that finds another's request under way waits for its reply rather
// than asking again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::binance::v1::shared_reply {

using lib::Json;

// Polls of a caller that waits for another's request: 25 times 0.2 s.
inline constexpr int POLL_COUNT = 25;
inline constexpr std::int64_t POLL_MS = 200;

// "eth, USDT,,btc" -> eth, usdt, btc: trimmed, lower-cased, empty entries dropped.
std::vector<std::string> split_names(const std::string& names);

class KeyedReply {
 public:
  using Fetch = std::function<asio::awaitable<Json>()>;
  // Entries live `expire` seconds from the request that made them; the old
  // ones are dropped at most every `sweep_interval` seconds.
  KeyedReply(std::int64_t sweep_interval, std::int64_t expire) : sweep_interval_(sweep_interval), expire_(expire) {}

  // The key's stored reply, else the reply of the request under way (after
  // at most POLL_COUNT polls), else a request of its own. A request that
  // fails or answers null leaves no entry behind, so the next caller asks at
  // once. Request errors pass through.
  asio::awaitable<Json> get(std::string key, Fetch fetch);
  void reset();

 private:
  struct Entry {
    double update_time = 0;
    Json data = nullptr;
    std::uint64_t fetch = 0;
  };
  std::int64_t sweep_interval_;
  std::int64_t expire_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  double last_sweep_ = 0;
  std::uint64_t fetches_ = 0;
};

class MergedReply {
 public:
  // Asks for the names, comma-joined.
  using Fetch = std::function<asio::awaitable<Json>(std::string names)>;
  // A reply is reused `interval` seconds; a name not asked for during
  // `name_expire` seconds leaves the request, checked at most every
  // `sweep_interval` seconds (a key left with no name is dropped).
  MergedReply(std::int64_t interval, std::int64_t sweep_interval, std::int64_t name_expire)
      : interval_(interval), sweep_interval_(sweep_interval), name_expire_(name_expire) {}

  // The key's reply covering `names`: the stored one while it is fresh,
  // covers them and no update is asked for; else the reply of a request
  // under way; else one request for every name of the key. A reply that is
  // no map gives null and is not kept. A failed request clears the "under
  // way" mark, so later callers ask at once. Request errors pass through.
  asio::awaitable<Json> get(std::string key, std::vector<std::string> names, bool is_update, Fetch fetch);
  void reset();

 private:
  struct Entry {
    Json names = Json::object();  // name -> steady seconds it was last asked for, in first-asked order
    Json data = nullptr;
    std::vector<std::string> requested;
    double update_time = 0;
    bool updating = false;
    std::uint64_t fetch = 0;  // which request last started, so an older one cannot clear a newer one's mark
  };
  void sweep(double now);
  std::int64_t interval_;
  std::int64_t sweep_interval_;
  std::int64_t name_expire_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  double last_sweep_ = 0;
  std::uint64_t fetches_ = 0;
};

}  // namespace dao_v2::exchange::binance::v1::shared_reply
