// Replies that every data-access object of one API key shares, so that the
// pairs on a key cost the exchange one request instead of one each. Two
// shapes recur: a reply of the whole account, asked once and reused for a
// while (KeyedReply), and a reply merged over what the key's pairs ask for,
// each call adding its own assets or symbols to the next request
// (MergedReply). Both are process-wide and guarded by a mutex that is never
// held across a wait, since strategies on different loops share them. A
// caller that finds another's request under way awaits that request's end,
// woken on its own loop: a reply it can use is its answer, a failure is
// its failure too, and a request that ended with nothing worth keeping, or
// whose asker was cancelled or went away, sends it to look again (and ask
// itself when nobody else has meanwhile).
// Every exchange's data-access objects share their replies through these.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::shared_reply {

using lib::Json;

namespace detail {
// One request under way and how it ended, shared by those who await it.
struct Pending;
}  // namespace detail

// "eth, USDT,,btc" -> eth, usdt, btc: trimmed, lower-cased, empty entries dropped.
std::vector<std::string> split_names(const std::string& names);

// Whether a reply holds what its readers need, so that it may be kept.
using Keep = std::function<bool(const Json& reply)>;
// A map.
bool is_map(const Json& reply);
// A map holding each of `keys` with a value other than null.
Keep map_with(std::vector<std::string> keys);
// A map whose `key` holds a map (`as_list` false) or a list.
Keep map_whose(std::string key, bool as_list);

class KeyedReply {
 public:
  using Fetch = std::function<asio::awaitable<Json>()>;
  // Entries live `expire` seconds from their creation, or from their last
  // stored reply when `restamp` is set; the old ones are dropped at most
  // every `sweep_interval` seconds. An entry holding a reply is served
  // whatever its age until then.
  KeyedReply(std::int64_t sweep_interval, std::int64_t expire, Keep keep, bool restamp = false)
      : sweep_interval_(sweep_interval), expire_(expire), keep_(std::move(keep)), restamp_(restamp) {}

  // The key's stored reply, else the reply of the request under way, else a
  // request of its own, whose reply is answered as received; `is_update`
  // drops the stored entry first (a request under way then only answers
  // those who await it). Only a reply `keep` accepts is stored. A request
  // that fails raises its error in every caller awaiting it; one that brings
  // a reply `keep` refuses leaves no entry, and its waiters look again. Request
  // errors pass through.
  asio::awaitable<Json> get(std::string key, Fetch fetch, bool is_update = false);
  // Whether the key has an entry (with or without a reply). Tests only.
  bool holds(const std::string& key);
  void reset();

 private:
  struct Entry {
    std::int64_t created = 0;  // or the last store, when restamped
    Json data = nullptr;
    std::shared_ptr<detail::Pending> pending;  // the request under way, if any
    std::uint64_t id = 0;  // tells a swept-and-remade entry from the one a request belongs to
  };
  void release(const std::string& key, std::uint64_t id, const std::shared_ptr<detail::Pending>& mine,
               const Json* kept);
  std::int64_t sweep_interval_;
  std::int64_t expire_;
  Keep keep_;
  bool restamp_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::int64_t last_sweep_ = 0;
  std::uint64_t ids_ = 0;
};

class MergedReply {
 public:
  // Asks for the names, comma-joined.
  using Fetch = std::function<asio::awaitable<Json>(std::string names)>;
  struct Windows {
    std::int64_t interval;        // seconds a reply is served, from the start of the call that asked
    std::int64_t sweep_interval;  // seconds between two sweeps at least
    // Seconds a name stays in the request after the last call naming it; a
    // key left without names is dropped. 0: names never expire and the
    // sweep drops entries older than `interval` instead.
    std::int64_t name_expire;
  };
  MergedReply(Windows windows, Keep keep) : windows_(windows), keep_(std::move(keep)) {}

  // The key's reply covering `names`: the stored one while it is fresh,
  // covers them and no update is asked for; else the reply of a request
  // under way, when it covers them; else one request for every name of the
  // key. A reply that is no map gives null; one `keep` refuses is handed on.
  // Neither is stored, and those who awaited it look again; a failed request
  // raises its error in every caller awaiting it. Request errors pass through.
  asio::awaitable<Json> get(std::string key, std::vector<std::string> names, bool is_update, Fetch fetch);
  // The names the key's next request would carry, in order. Tests only.
  std::vector<std::string> names_of(const std::string& key);
  void reset();

 private:
  struct Entry {
    Json names = Json::object();  // name -> second it was last asked for, in first-asked order
    Json data = nullptr;
    std::vector<std::string> requested;  // the names `data` covers
    std::int64_t update_time = 0;
    std::shared_ptr<detail::Pending> pending;
    std::uint64_t id = 0;
  };
  void sweep(std::int64_t now);
  Entry& entry_of(const std::string& key);
  void release(const std::string& key, std::uint64_t id, const std::shared_ptr<detail::Pending>& mine,
               const Json* kept, std::vector<std::string>* requested, std::int64_t started);
  Windows windows_;
  Keep keep_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::int64_t last_sweep_ = 0;
  std::uint64_t ids_ = 0;
};

}  // namespace dao_v2::exchange::shared_reply
