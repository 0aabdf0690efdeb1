// The throttled status record of a strategy, one body for every kind: the
// strategy base and the grids state only what differs (the record, the info
// type, the interval, whether the family spacing applies, the log line, a save
// of the sent record), and the rules stay one:
// - a running strategy sends at most one non-urgent record per interval, the
//   interval counted from its last send start (from construction before any);
// - an urgent request (must_send) goes at once: it wakes the waits of the run;
// - non-urgent sends of strategies of one info type start more than
//   FAMILY_SPACING_MS apart, process-wide, in turns taken in arrival order;
// - a request while a run is under way is served by that run: one more record
//   after the send in flight when a request came in meanwhile; an urgent
//   request's caller waits until a sent record covered it or the run ended;
// - between two sends of one run (after a failure, or with a request left)
//   RESEND_WAIT passes, which a stop of the strategy ends at once;
// - a stopped strategy sends an urgent record (its last word) and nothing else;
// - the fourth need-login refusal in a row ends the run; the next request
//   starts a new one.
// Every interval runs on the steady clock; the only wall time is the record's.
// A sender belongs to its strategy's loop; the spacing of the info types is
// the one part that strategies on different loops share: it lives in the
// engine context (a FamilySpacing slot) and locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/runtime/record_resender.h"
#include "lib/engine_context.h"
#include "lib/event.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::runtime::status_sender {

using lib::Json;
using record_resender::ChannelPtr;
using record_resender::Delivery;
using record_resender::RESEND_WAIT;

// Least spacing, exclusive, of two send starts of status records of one info type.
inline constexpr std::int64_t FAMILY_SPACING_MS = 900;

// When the strategies of each info type ("gridInfo", ...) may start their next
// status send: strategies on any loop share it, so it locks, never across a
// suspension. One per engine context.
class FamilySpacing {
 public:
  // Takes the next turn of `info_type` for a non-urgent send and gives its
  // steady millisecond: `now_ms` when the spacing since the type's latest
  // start or turn has passed, else the first moment after it.
  std::int64_t take_turn(const std::string& info_type, std::int64_t now_ms);
  // A send of `info_type` starts now outside the turns (an urgent one): turns
  // handed out later keep the spacing from it.
  void mark_start(const std::string& info_type, std::int64_t now_ms);
  // The latest start or turn of `info_type`; absent before the first.
  std::optional<std::int64_t> latest(const std::string& info_type) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t, std::less<>> latest_;
};

// Need-login refusals in a row that a run bears; the next one ends it.
inline constexpr int MAX_NEED_LOGIN_FAILS = 3;

// What a strategy kind states, read when a run starts.
struct Terms {
  std::string info_type;                // "gridInfo", "<kind>Info"
  std::chrono::milliseconds interval;   // of one strategy's non-urgent records
  bool family_spacing = true;           // waits its type's turn, and marks its starts
  bool fill_update_time = false;        // "updateTime" added to a record without one
};

struct Hooks {
  std::function<Terms()> terms;
  // The record of this moment, built as the send starts; null sends nothing
  // and ends the run.
  std::function<asio::awaitable<Json>()> record;
  // The line of one send: the newest request it covers and the newest so far.
  std::function<void(std::uint64_t covered, std::uint64_t latest)> log;
  // Optional: told of each record about to go, with its info type.
  std::function<void(const Json& record, const std::string& info_type)> save;
  // The turns shared with the other strategies of the engine; asked for only
  // by a run whose terms keep the family spacing, so a sender may be built
  // before its strategy knows its context.
  std::function<FamilySpacing&()> spacing;
  Delivery delivery;
};

// The spacing of the engine that `context` (a member of the sender's owner,
// which outlives the sender) names at the time of each run.
std::function<FamilySpacing&()> spacing_in(const lib::engine_context::EngineContextPtr& context);

class StatusSender {
 public:
  // The first non-urgent record waits one interval from here.
  explicit StatusSender(Hooks hooks);
  StatusSender(const StatusSender&) = delete;
  StatusSender& operator=(const StatusSender&) = delete;

  // Asks for the record; `log` says whether a run this call starts writes
  // its send lines.
  asio::awaitable<void> send(bool must_send, bool log = true);

  const Delivery& delivery() const { return hooks_.delivery; }
  // A run is under way.
  bool busy() const { return busy_; }
  // Requests so far.
  std::uint64_t requests() const { return requested_; }
  // Steady milliseconds of the latest send start (construction before any).
  std::int64_t last_start() const { return last_start_; }

 private:
  asio::awaitable<void> run(bool log);
  asio::awaitable<void> wait_interval(std::chrono::milliseconds interval);
  asio::awaitable<void> wait_turn(FamilySpacing& spacing, const std::string& info_type);
  lib::periodic::StopToken stop_token() const { return hooks_.delivery.stop_token(); }
  bool running() const { return hooks_.delivery.running(); }

  Hooks hooks_;
  lib::event::Event send_now_;
  lib::event::Event pass_ended_;
  std::uint64_t requested_ = 0;
  std::uint64_t covered_ = 0;
  std::int64_t last_start_;
  bool urgent_ = false;
  bool busy_ = false;
};

}  // namespace dao_v2::strategy::runtime::status_sender
