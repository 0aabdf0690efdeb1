#include "dao_v2/exchange/binance/v1/shared_reply.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "lib/time_util.h"

namespace dao_v2::exchange::binance::v1::shared_reply {

namespace {

asio::awaitable<void> poll_wait() { co_await lib::time_util::wait_for(std::chrono::milliseconds(POLL_MS)); }

}  // namespace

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

// ---- KeyedReply ---------------------------------------------------------------

asio::awaitable<Json> KeyedReply::get(std::string key, Fetch fetch) {
  bool wait = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = lib::time_util::steady_seconds();
    if (now - last_sweep_ > sweep_interval_) {
      last_sweep_ = now;
      std::erase_if(entries_, [this, now](const auto& item) { return item.second.update_time + expire_ < now; });
    }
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
      if (it == entries_.end()) break;  // the request under way brought nothing
      if (!it->second.data.is_null()) co_return it->second.data;
    }
  }
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket = ++fetches_;
    entries_[key] = Entry{lib::time_util::steady_seconds(), nullptr, ticket};
  }
  // An entry without a reply means "a request is out"; one that failed must
  // not make every later caller wait out its polls.
  auto forget = [this, &key, ticket] {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.fetch == ticket && it->second.data.is_null()) entries_.erase(it);
  };
  Json reply;
  try {
    reply = co_await fetch();
  } catch (...) {
    forget();
    throw;
  }
  if (reply.is_null()) {
    forget();
    co_return reply;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.fetch == ticket) it->second.data = reply;
  }
  co_return reply;
}

void KeyedReply::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  last_sweep_ = 0;
}

// ---- MergedReply --------------------------------------------------------------

void MergedReply::sweep(double now) {
  if (now - last_sweep_ < sweep_interval_) return;
  last_sweep_ = now;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Json kept = Json::object();
    for (auto& [name, asked] : it->second.names.items()) {
      if (now - asked.get<double>() <= name_expire_) kept[name] = asked;
    }
    it->second.names = std::move(kept);
    if (it->second.names.empty()) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

asio::awaitable<Json> MergedReply::get(std::string key, std::vector<std::string> names, bool is_update,
                                       Fetch fetch) {
  bool wait = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = lib::time_util::steady_seconds();
    sweep(now);
    Entry& entry = entries_[key];
    for (const std::string& name : names) entry.names[name] = now;
    const bool covered = std::all_of(names.begin(), names.end(), [&entry](const std::string& name) {
      return std::find(entry.requested.begin(), entry.requested.end(), name) != entry.requested.end();
    });
    if (!is_update && entry.data.is_object() && now - entry.update_time <= interval_ && covered) {
      co_return entry.data;
    }
    wait = entry.updating;
  }
  if (wait) {
    for (int poll = 0; poll < POLL_COUNT; ++poll) {
      co_await poll_wait();
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end() && it->second.data.is_object()) co_return it->second.data;
      // The other request ended without a reply: waiting longer brings nothing.
      if (it == entries_.end() || !it->second.updating) break;
    }
  }

  std::uint64_t ticket = 0;
  std::string joined;
  std::vector<std::string> requested;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = lib::time_util::steady_seconds();
    Entry& entry = entries_[key];
    for (const std::string& name : names) {
      if (!entry.names.contains(name)) entry.names[name] = now;
    }
    for (auto& [name, asked] : entry.names.items()) {
      if (!joined.empty()) joined += ",";
      joined += name;
      requested.push_back(name);
    }
    entry.updating = true;
    entry.data = nullptr;
    entry.update_time = now;
    ticket = ++fetches_;
    entry.fetch = ticket;
  }
  auto finish = [this, &key, ticket](const Json* reply, const std::vector<std::string>* asked) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.fetch != ticket) return;
    if (reply) {
      it->second.data = *reply;
      it->second.requested = *asked;
      it->second.update_time = lib::time_util::steady_seconds();
    }
    it->second.updating = false;
  };
  Json reply;
  try {
    reply = co_await fetch(std::move(joined));
  } catch (...) {
    finish(nullptr, nullptr);
    throw;
  }
  if (!reply.is_object()) {
    finish(nullptr, nullptr);
    co_return nullptr;
  }
  finish(&reply, &requested);
  co_return reply;
}

void MergedReply::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  last_sweep_ = 0;
}

}  // namespace dao_v2::exchange::binance::v1::shared_reply
