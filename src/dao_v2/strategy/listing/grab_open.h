// The opening grab: a prepared list of limit and market orders for one pair,
// sent when the pair opens for trading (from five seconds before its opening
// time on the exchange's clock), each followed to its end, and one success,
// failure or expiry report to the host; a grab that has not succeeded
// expires from 121 seconds after the opening. A plain class that carries the
// runner's strategy contract itself.
//
// Everything runs on the loop that runs its start: the supervision loop is a
// runtime loop registered as "check_ratio"; each entry's execution and every
// state record are hand-offs of `core.tasks`, which the run's exit stops and
// awaits before the close report.
//
// An execution is tied to its entry by the entry's key, given when the entry
// is stored, never by its position: a reset while executions run replaces
// only the entries that are not under way, and an execution whose entry is
// gone ends quietly.
//
// The definitions: grab_open.cpp (construction, start-up, reset, sizes),
// grab_open_run.cpp (the run, the supervision loop, the sweeps),
// grab_open_execute.cpp (one entry's execution and the fill read-back),
// grab_open_report.cpp (the reports).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/common/strategy_contract.h"
#include "dao_v2/strategy/runtime/core.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::listing::grab_open {

using lib::Json;
using OrderPtr = dao_v2::common::order_base::OrderPtr;
using DaoPtr = std::shared_ptr<dao_v2::exchange::base::BaseDao>;
using exceptions::strategy_contract::StrategyMaster;
using dao_v2::strategy::common::strategy_contract::RunningContract;

// Seconds before the opening from which the entries fire, and after it until
// the grab expires.
inline constexpr std::int64_t FORWARD_INTERVAL = 5;
inline constexpr std::int64_t EXPIRE_AFTER = 120;
// The pace of the supervision loop and of an entry's attempts outside the
// second either side of the opening.
inline constexpr std::chrono::milliseconds PASS_PERIOD{500};
// Between two attempts in the second either side of the opening: enough for
// the loop to run its other work when the exchange answers at once.
inline constexpr std::chrono::milliseconds WINDOW_PAUSE{10};

// The failure text of an unexpected error.
inline constexpr const char* PROCESS_FAIL_MSG = "程序内部错误 %s";

// Readers of an entry's keys: the value (null when absent), a true flag, a
// value given, and an order id given (neither null nor empty).
inline Json field(const Json& fields, const char* key) {
  return fields.contains(key) ? fields[key] : Json(nullptr);
}
inline bool is_true(const Json& fields, const char* key) {
  return fields.contains(key) && fields[key].is_boolean() && fields[key].get<bool>();
}
inline bool has(const Json& fields, const char* key) { return fields.contains(key) && !fields[key].is_null(); }
inline bool has_order_id(const Json& id) {
  return !id.is_null() && !(id.is_string() && id.get_ref<const std::string&>().empty());
}

// One entry of the list: the host's keys and the ones the run adds
// ("started", "id", "filled", "average_price", "cost"), under its key.
struct Entry {
  std::uint64_t key = 0;
  Json fields = Json::object();
};

// The entry's sheet as the pair's sizes are written: whole above 10, about
// two significant digits below, always rounded down; none when not a number.
Json format_sheet(const Json& sheet);

class GrabOpen : public RunningContract, public std::enable_shared_from_this<GrabOpen> {
 public:
  GrabOpen(Json params, std::weak_ptr<StrategyMaster> master);
  GrabOpen(const GrabOpen&) = delete;
  GrabOpen& operator=(const GrabOpen&) = delete;

  // ==== start-up, reset, sizes (grab_open.cpp) ====
  asio::awaitable<void> init(bool is_continue = false) override;
  // Checks every entry first; a refused list leaves the current one.
  asio::awaitable<void> reset_conf(Json params) override;
  // The entries as the host sees them, in order.
  Json order_list_record() const;
  // The entry of `key`; none once a reset has dropped it.
  Entry* entry_of(std::uint64_t key);
  // Stores `fields` as new entries, followed by `kept`.
  void store_entries(std::vector<Entry> kept, const Json& fields);
  void parse_sheet_precision();
  // "张" for contracts, else the position unit.
  std::string get_sheet_unit() const;

  // ==== the run (grab_open_run.cpp) ====
  asio::awaitable<void> start(Json params = nullptr) override;
  asio::awaitable<void> close_process(Json params = nullptr) override;
  asio::awaitable<void> stop_check(Json params = nullptr) override;
  asio::awaitable<void> check_ratio();
  // One pass of the supervision loop.
  asio::awaitable<void> check_pass();
  // Reads (or cancels, `is_cancel`) every placed entry's order and counts the filled ones.
  asio::awaitable<void> handle_all_orders(bool is_cancel = false, std::optional<double> mot = std::nullopt);
  void hand_off(asio::awaitable<void> work, std::string name);

  // ==== one entry (grab_open_execute.cpp) ====
  // Places the entry's order from the trigger time until it is accepted,
  // refused for good, expires or the run stops: one attempt a pass of a loop
  // on the run flag.
  asio::awaitable<void> handle_entry(std::uint64_t key);
  // What an entry's execution carries from one attempt to the next.
  struct EntryRun {
    enum class End { running, done, expired };
    // Outside the second either side of the opening a whole pass lies between attempts.
    bool is_sleep = true;
    // The client id of a placement whose fate the exchange has not told yet.
    std::optional<std::string> pending_client;
    // Done: placed, refused for good, or dropped by a reset; expired: the
    // grab's window has closed.
    End end = End::running;
  };
  // One attempt of the entry's execution.
  asio::awaitable<void> entry_attempt(std::uint64_t key, EntryRun& run);
  // Reads the order; cancels it first when `is_cancel` and it is working;
  // records the fill of a finished one.
  asio::awaitable<void> handle_order(std::string order_id, std::uint64_t key, bool is_cancel = false,
                                     std::optional<double> mot = std::nullopt);

  // ==== reports (grab_open_report.cpp) ====
  asio::awaitable<void> send_first_order(std::uint64_t key);
  asio::awaitable<void> send_info();
  void post_send_info();
  void send_success(std::size_t index = 0);
  void send_fail(std::size_t index = 0);
  void send_expire(std::size_t index = 0);

  // ---- fields ----
  std::weak_ptr<StrategyMaster> master;
  lib::engine_context::EngineContextPtr engine_context;
  Json params;
  std::weak_ptr<lib::request_channel::RequestChannel> conn_dao;
  OrderPtr one_order;
  DaoPtr one_dao;
  // How init's factory builds the order object; empty members: the package's classes.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;
  std::optional<std::string> identifier;
  std::optional<std::string> api_key_id;
  // Set when the grab ended by itself (success, failure, expiry).
  std::optional<bool> stop_by_self;
  // What the close report hands the runner: the error stop of a run that
  // failed on its own (a start or exit step), else nothing.
  Json stop_params = nullptr;
  // Off after the host's stop-check: nothing fires and nothing expires.
  bool is_check_state = true;
  std::string request_origin;
  std::int64_t forward_interval = FORWARD_INTERVAL;
  std::vector<Entry> order_list;
  std::uint64_t next_key = 1;
  std::int64_t trigger_time = 0;
  std::int64_t source_trigger_time = 0;
  std::optional<std::int64_t> expire_time;
  std::string fail_message;
  std::int64_t trade_count = 0;
  // Exchange seconds when the first order went out; 0 until then.
  double last_order_time = 0;
  std::set<std::string> all_process;
  // The keys of the entries whose execution runs: the sweep reads their
  // orders only once it has ended, so a market order the execution is about
  // to replace is never booked as the entry's fill.
  std::set<std::uint64_t> executing;
  // A run owns the strategy (the runtime's claim).
  bool process_is_running = false;
  // The run flag, the task group, the one sleep and the clocks.
  runtime::core::Core core{engine_context, runtime::status_sender::Hooks{}};

 protected:
  bool is_running() const override { return core.run_state; }
};

}  // namespace dao_v2::strategy::listing::grab_open
