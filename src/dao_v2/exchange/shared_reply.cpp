#include "dao_v2/exchange/shared_reply.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "lib/event.h"
#include "lib/exception_util.h"
#include "lib/time_util.h"

namespace dao_v2::exchange::shared_reply {

namespace detail {

struct Pending {
  enum class End { usable, unusable, failed };
  // Set once the request has ended and the fields below are final.
  lib::event::Event done;
  std::mutex mutex;
  bool settled = false;
  End end = End::unusable;
  Json reply = nullptr;
  std::vector<std::string> requested;  // the names a merged reply covers
  std::exception_ptr error;

  // Once: the waiters read the fields after the event without a race.
  void settle(End how, Json value = nullptr, std::vector<std::string> covered = {}, std::exception_ptr failure = {}) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (settled) return;
      settled = true;
      end = how;
      reply = std::move(value);
      requested = std::move(covered);
      error = std::move(failure);
    }
    done.set();
  }
};

}  // namespace detail

namespace {

using detail::Pending;
using End = Pending::End;
using exceptions::common_exception::CommonException;

bool covers(const std::vector<std::string>& requested, const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [&requested](const std::string& name) {
    return std::find(requested.begin(), requested.end(), name) != requested.end();
  });
}

// A request that raised: its error is its waiters' too, except the asker's
// own cancellation, which is no failure of theirs: they look again, and one
// of them asks.
void settle_failed(Pending& pending, std::exception_ptr error) {
  if (lib::exception_util::is_cancellation(error)) {
    pending.settle(End::unusable);
  } else {
    pending.settle(End::failed, nullptr, {}, std::move(error));
  }
}

struct Outcome {
  bool usable = false;
  Json reply;
  std::vector<std::string> requested;
};

// Resumes on the caller's own executor once the request has ended. Each
// waiter raises its own copy of the engine's error, since callers may
// amend the one they catch.
asio::awaitable<Outcome> await_end(std::shared_ptr<Pending> pending) {
  co_await pending->done.wait();
  std::exception_ptr error;
  Outcome outcome;
  {
    std::lock_guard<std::mutex> lock(pending->mutex);
    if (pending->end == End::failed) {
      error = pending->error;
    } else {
      outcome = Outcome{pending->end == End::usable, pending->reply, pending->requested};
    }
  }
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const CommonException& e) {
      throw CommonException(e);
    }
  }
  co_return outcome;
}

// Tells a request's waiters, and lets go of its entry, when the asking ends
// without reaching its end: a frame destroyed while the request is out.
class Asking {
 public:
  Asking(std::shared_ptr<Pending> pending, std::function<void()> let_go)
      : pending_(std::move(pending)), let_go_(std::move(let_go)) {}
  Asking(const Asking&) = delete;
  Asking& operator=(const Asking&) = delete;
  ~Asking() {
    if (!let_go_) return;
    let_go_();
    pending_->settle(End::unusable);
  }
  // The request has ended; its caller lets go and settles the waiters.
  void ended() { let_go_ = nullptr; }

 private:
  std::shared_ptr<Pending> pending_;
  std::function<void()> let_go_;
};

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

void KeyedReply::release(const std::string& key, std::uint64_t id, const std::shared_ptr<Pending>& mine,
                         const Json* kept) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.id != id) return;  // swept meanwhile: the reply is only handed on
  if (it->second.pending == mine) it->second.pending.reset();
  if (kept) {
    it->second.data = *kept;
    if (restamp_) it->second.created = steady_whole_seconds();
  }
  // An entry without a reply means "a request is out"; once none is, it
  // must not make a later caller await what will never come.
  if (it->second.data.is_null() && !it->second.pending) entries_.erase(it);
}

asio::awaitable<Json> KeyedReply::get(std::string key, Fetch fetch, bool is_update) {
  std::shared_ptr<Pending> mine;
  std::uint64_t id = 0;
  for (bool arriving = true;; arriving = false) {
    std::shared_ptr<Pending> under_way;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::int64_t now = steady_whole_seconds();
      // Only on arrival: a caller looking again takes what came since.
      if (arriving && now - last_sweep_ > sweep_interval_) {
        last_sweep_ = now;
        std::erase_if(entries_, [this, now](const auto& item) { return item.second.created + expire_ < now; });
      }
      if (arriving && is_update) entries_.erase(key);
      auto it = entries_.find(key);
      if (it != entries_.end()) {
        if (!it->second.data.is_null()) co_return it->second.data;
        under_way = it->second.pending;
      }
      if (!under_way) {
        if (it == entries_.end()) it = entries_.emplace(key, Entry{now, nullptr, nullptr, ++ids_}).first;
        mine = std::make_shared<Pending>();
        it->second.pending = mine;
        id = it->second.id;
      }
    }
    if (!under_way) break;
    Outcome outcome = co_await await_end(std::move(under_way));
    if (outcome.usable) co_return std::move(outcome.reply);
    // That request brought nothing to keep: look again.
  }

  Asking asking(mine, [this, key, id, mine] { release(key, id, mine, nullptr); });
  Json reply;
  try {
    reply = co_await fetch();
  } catch (...) {
    asking.ended();
    release(key, id, mine, nullptr);
    settle_failed(*mine, std::current_exception());
    throw;
  }
  asking.ended();
  const bool kept = keep_(reply);
  release(key, id, mine, kept ? &reply : nullptr);
  if (kept) {
    mine->settle(End::usable, reply);
  } else {
    mine->settle(End::unusable);
  }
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

void MergedReply::release(const std::string& key, std::uint64_t id, const std::shared_ptr<Pending>& mine,
                          const Json* kept, std::vector<std::string>* requested, std::int64_t started) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  // Swept while the request was out: the reply is handed on, not kept.
  if (it == entries_.end() || it->second.id != id) return;
  if (it->second.pending == mine) it->second.pending.reset();
  if (kept) {
    it->second.data = *kept;
    it->second.requested = *requested;
    // The call's start, not the reply's arrival: a slow reply is served the shorter.
    it->second.update_time = started;
  }
}

asio::awaitable<Json> MergedReply::get(std::string key, std::vector<std::string> names, bool is_update,
                                       Fetch fetch) {
  const std::int64_t now = steady_whole_seconds();
  std::shared_ptr<Pending> mine;
  std::uint64_t id = 0;
  std::string joined;
  std::vector<std::string> requested;
  for (bool arriving = true;; arriving = false) {
    std::shared_ptr<Pending> under_way;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (arriving) sweep(now);
      Entry& entry = entry_of(key);
      // A sweep may have remade the entry while this caller waited.
      for (const std::string& name : names) {
        if (arriving || !entry.names.contains(name)) entry.names[name] = now;
      }
      bool served = false;
      if (arriving) {
        const bool fresh = entry.data.is_object() && entry.update_time + windows_.interval >= now;
        served = !is_update && fresh && covers(entry.requested, names);
      } else {
        // Stored since this caller came, by a request that ended meanwhile.
        served = entry.data.is_object() && covers(entry.requested, names);
      }
      if (served) co_return entry.data;
      under_way = entry.pending;
      if (!under_way) {
        for (auto& [name, asked] : entry.names.items()) {
          if (!joined.empty()) joined += ",";
          joined += name;
          requested.push_back(name);
        }
        // Callers coming while it is out await the new reply, not the old one.
        entry.data = nullptr;
        entry.update_time = now;
        mine = std::make_shared<Pending>();
        entry.pending = mine;
        id = entry.id;
      }
    }
    if (!under_way) break;
    Outcome outcome = co_await await_end(std::move(under_way));
    if (outcome.usable && covers(outcome.requested, names)) co_return std::move(outcome.reply);
    // Nothing to keep, or a set taken before this caller named its own: look again.
  }

  Asking asking(mine, [this, key, id, mine, now] { release(key, id, mine, nullptr, nullptr, now); });
  Json reply;
  try {
    reply = co_await fetch(std::move(joined));
  } catch (...) {
    asking.ended();
    release(key, id, mine, nullptr, nullptr, now);
    settle_failed(*mine, std::current_exception());
    throw;
  }
  asking.ended();
  if (!reply.is_object()) {
    release(key, id, mine, nullptr, nullptr, now);
    mine->settle(End::unusable);
    co_return nullptr;
  }
  const bool kept = keep_(reply);
  release(key, id, mine, kept ? &reply : nullptr, &requested, now);
  if (kept) {
    mine->settle(End::usable, reply, std::move(requested));
  } else {
    mine->settle(End::unusable);
  }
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

}  // namespace dao_v2::exchange::shared_reply
