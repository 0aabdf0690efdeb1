#include "dao_v2/exchange/binance/v1/shared_reply.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "lib/time_util.h"

namespace dao_v2::exchange::binance::v1::shared_reply {

namespace {

asio::awaitable<void> poll_wait() { co_await lib::time_util::wait_for(std::chrono::milliseconds(POLL_MS)); }

bool covers(const std::vector<std::string>& requested, const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [&requested](const std::string& name) {
    return std::find(requested.begin(), requested.end(), name) != requested.end();
  });
}

}  // namespace

using lib::time_util::steady_whole_seconds;

std::vector<std::string> split_names(const std::string& names) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t end = names.find(',', start);
    if (end == std::string::npos) end = names.size();
    const std::string piece = names.substr(start, end - start);
    const std::size_t first = piece.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      const std::size_t last = piece.find_last_not_of(" \t\r\n");
      out.push_back(::dao_v2::exchange::base::lower_text(piece.substr(first, last - first + 1)));
    }
    start = end + 1;
  }
  return out;
}

bool is_map(const Json& reply) { return reply.is_object(); }

Keep map_with(std::vector<std::string> keys) {
  return [keys = std::move(keys)](const Json& reply) {
    if (!reply.is_object()) return false;
    return std::all_of(keys.begin(), keys.end(), [&reply](const std::string& key) {
      auto found = reply.find(key);
      return found != reply.end() && !found->is_null();
    });
  };
}

Keep map_whose(std::string key, bool as_list) {
  return [key = std::move(key), as_list](const Json& reply) {
    if (!reply.is_object()) return false;
    auto found = reply.find(key);
    if (found == reply.end()) return false;
    return as_list ? found->is_array() : found->is_object();
  };
}

// ---- KeyedReply ---------------------------------------------------------------

void KeyedReply::release(const std::string& key, std::uint64_t id, const Json* kept) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.id != id) return;  // swept meanwhile: the reply is only handed on
  --it->second.claims;
  if (kept) {
    it->second.data = *kept;
    if (restamp_) it->second.created = steady_whole_seconds();
  }
  // An entry without a reply means "a request is out"; once none is, it
  // must not make every later caller wait out its polls.
  if (it->second.data.is_null() && it->second.claims <= 0) entries_.erase(it);
}

asio::awaitable<Json> KeyedReply::get(std::string key, Fetch fetch, bool is_update) {
  bool wait = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = steady_whole_seconds();
    if (now - last_sweep_ > sweep_interval_) {
      last_sweep_ = now;
      std::erase_if(entries_, [this, now](const auto& item) { return item.second.created + expire_ < now; });
    }
    if (is_update) entries_.erase(key);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      if (!it->second.data.is_null()) co_return it->second.data;
      wait = true;
    }
  }
  if (wait) {
    for (int poll = 0; poll < POLL_COUNT; ++poll) {
      co_await poll_wait();
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end()) break;  // the request under way brought nothing to keep
      if (!it->second.data.is_null()) co_return it->second.data;
    }
  }
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) it = entries_.emplace(key, Entry{steady_whole_seconds(), nullptr, 0, ++ids_}).first;
    // A caller whose polls ran out asks too, into the same entry.
    ++it->second.claims;
    id = it->second.id;
  }
  Json reply;
  try {
    reply = co_await fetch();
  } catch (...) {
    release(key, id, nullptr);
    throw;
  }
  const bool kept = keep_(reply);
  release(key, id, kept ? &reply : nullptr);
  co_return reply;
}

bool KeyedReply::holds(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.contains(key);
}

void KeyedReply::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  last_sweep_ = 0;
}

// ---- MergedReply --------------------------------------------------------------

void MergedReply::sweep(std::int64_t now) {
  if (now - last_sweep_ <= windows_.sweep_interval) return;
  last_sweep_ = now;
  for (auto it = entries_.begin(); it != entries_.end();) {
    bool drop = false;
    if (windows_.name_expire <= 0) {
      drop = it->second.update_time + windows_.interval < now;
    } else {
      Json kept = Json::object();
      for (auto& [name, asked] : it->second.names.items()) {
        if (asked.get<std::int64_t>() + windows_.name_expire >= now) kept[name] = asked;
      }
      it->second.names = std::move(kept);
      drop = it->second.names.empty();
    }
    it = drop ? entries_.erase(it) : std::next(it);
  }
}

MergedReply::Entry& MergedReply::entry_of(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    Entry made;
    made.id = ++ids_;
    it = entries_.emplace(key, std::move(made)).first;
  }
  return it->second;
}

void MergedReply::release(const std::string& key, std::uint64_t id, const Json* kept,
                          std::vector<std::string>* requested, std::int64_t started) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  // Swept while the request was out: the reply is handed on, not kept.
  if (it == entries_.end() || it->second.id != id) return;
  --it->second.claims;
  if (kept) {
    it->second.data = *kept;
    it->second.requested = std::move(*requested);
    // The call's start, not the reply's arrival: a slow reply is served the shorter.
    it->second.update_time = started;
  }
}

asio::awaitable<Json> MergedReply::get(std::string key, std::vector<std::string> names, bool is_update,
                                       Fetch fetch) {
  const std::int64_t now = steady_whole_seconds();
  bool wait = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sweep(now);
    Entry& entry = entry_of(key);
    for (const std::string& name : names) entry.names[name] = now;
    const bool fresh = entry.data.is_object() && entry.update_time + windows_.interval >= now;
    if (!is_update && fresh && covers(entry.requested, names)) co_return entry.data;
    wait = entry.claims > 0;
  }
  if (wait) {
    for (int poll = 0; poll < POLL_COUNT; ++poll) {
      co_await poll_wait();
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end()) break;
      const Entry& entry = it->second;
      if (entry.data.is_object()) {
        if (covers(entry.requested, names)) co_return entry.data;
        // That request's set was taken before this caller named its own:
        // one more request, which carries them.
        break;
      }
      if (entry.claims <= 0) break;  // the request under way ended without a reply to keep
    }
  }

  std::uint64_t id = 0;
  std::string joined;
  std::vector<std::string> requested;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entry_of(key);
    // A sweep may have remade the entry while this caller waited.
    for (const std::string& name : names) {
      if (!entry.names.contains(name)) entry.names[name] = now;
    }
    for (auto& [name, asked] : entry.names.items()) {
      if (!joined.empty()) joined += ",";
      joined += name;
      requested.push_back(name);
    }
    if (entry.claims == 0) {
      // Waiters recognise the new reply by the data coming back.
      entry.data = nullptr;
      entry.update_time = now;
    }
    ++entry.claims;
    id = entry.id;
  }
  Json reply;
  try {
    reply = co_await fetch(std::move(joined));
  } catch (...) {
    release(key, id, nullptr, nullptr, now);
    throw;
  }
  if (!reply.is_object()) {
    release(key, id, nullptr, nullptr, now);
    co_return nullptr;
  }
  const bool kept = keep_(reply);
  release(key, id, kept ? &reply : nullptr, &requested, now);
  co_return reply;
}

std::vector<std::string> MergedReply::names_of(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  auto it = entries_.find(key);
  if (it == entries_.end()) return out;
  for (auto& [name, asked] : it->second.names.items()) out.push_back(name);
  return out;
}

void MergedReply::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  last_sweep_ = 0;
}

}  // namespace dao_v2::exchange::binance::v1::shared_reply
