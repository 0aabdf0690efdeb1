// The split order: one large buy or sell on one pair and account, executed as
// randomized slices placed one after another inside optional price bounds,
// in one run or (with "tv" signals and multi_trigger) one run per signal,
// until each run's total is done, the order expires or the user stops it.
// A plain class that carries the runner's strategy contract itself.
//
// Everything runs on the loop that runs its start: the price feed, the slice
// check and the main loop are the runtime's loops, registered by name in
// `all_process`; placements and reports are hand-offs of `tasks`, which the
// run's exit stops and awaits before the close report. Coroutines interleave
// only where they await; the bookings (`order_finish`) never suspend.
//
// The definitions are split by topic over split*.cpp; each group below names
// its file.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "dao/exchange/socket_base.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/market_cache.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/common/strategy_contract.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/resting_look.h"
#include "dao_v2/strategy/runtime/status_sender.h"
#include "dao_v2/strategy/common/price_report.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "lib/task_group.h"
#include "model/market_data.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::split::split {

using lib::Json;
using model::order_model::Order;
using OrderPtr = dao_v2::common::order_base::OrderPtr;
using dao_v2::common::order_base::PlacementOutcome;
using DaoPtr = std::shared_ptr<dao_v2::exchange::base::BaseDao>;
using exceptions::strategy_contract::StrategyMaster;
using dao_v2::strategy::common::strategy_contract::RunningContract;

// Signals kept while they wait for the trigger check; the oldest go first.
inline constexpr std::size_t MAX_SIGNALS = 100;

// A slice's size: in sheets, in coin and in quote value. `none` is set when
// nothing can be worked out now, `too_small` when less than one minimum order
// is left to place.
struct SliceSize {
  double sheet = 0;
  double amount = 0;
  double trade = 0;
  bool none = false;
  bool too_small = false;
};

// What one account of a multi-account split changes in this body; none: the
// single-account order. The account's master follows the price, subscribes
// the book, watches the expiry and the totals and reports for the group, so
// the body takes those from it and hands its ends to it.
struct SplitPolicy {
  // The last price the master keeps, and the data-access object whose book
  // the master subscribes (none while it has none).
  std::function<std::optional<double>()> last_price;
  std::function<DaoPtr()> book;
  // The status push; a run closed as finished; the account's success; its
  // failure, `status` naming it ("createOrderError", "processError"; empty
  // when the caller set the failure itself).
  std::function<void()> send_info;
  std::function<void(const std::string& run_key)> run_finished;
  std::function<void()> success;
  std::function<void(const std::string& status)> fail;
  // The key probe before the first pass, and a refused placement's code read
  // for a key failure.
  std::function<asio::awaitable<void>()> probe;
  std::function<asio::awaitable<void>(Json code)> refused_code;
};

class Split : public RunningContract, public std::enable_shared_from_this<Split> {
 public:
  Split(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);
  Split(const Split&) = delete;
  Split& operator=(const Split&) = delete;

  // ==== start-up, reset, small services (split.cpp) ====
  asio::awaitable<void> init(bool is_continue = false) override;
  // Checks every value first and writes only when all passed.
  asio::awaitable<void> reset_conf(Json params) override;
  void log_info(const std::string& msg, bool is_print = false, bool import_data = false) const;
  // "张" for contracts, else the coin's name.
  std::string get_sheet_unit() const;
  // Whether another slice may be started now.
  bool check_create_order() const;

  // ==== the run and its commands (split_run.cpp) ====
  asio::awaitable<void> start(Json params = nullptr) override;
  asio::awaitable<void> close_process(Json params = nullptr) override;
  // As close_process; the close report then says paused.
  asio::awaitable<void> pause(Json params) override;
  asio::awaitable<void> stop_check(Json params = nullptr) override;
  // The main loop and one of its passes.
  asio::awaitable<void> check_ratio();
  asio::awaitable<void> check_ratio_pass(std::optional<double>& last_price);
  // The pause before a pass.
  double pass_pause(bool has_price);
  // Run "1" for a triggered strategy without run records, carrying its earlier fills.
  void make_first_run();
  asio::awaitable<void> add_order(double last_price, std::string run_key);
  // Hands a placement, a report or any work to the run's task group.
  void hand_off(asio::awaitable<void> work, std::string name);
  void post_send_info();
  // The slice check as a loop on the run flag, handed to the task group.
  void hand_off_order_loop();
  // The book the prices are read from: the master's under a policy.
  DaoPtr book_dao() const;

  // ==== slice price, size and placement (split_slice.cpp) ====
  // Under a policy a failure while pricing is logged and the slice falls back
  // to the last price; alone the failure reaches the placement.
  std::optional<double> get_price(std::optional<double> last_price) const;
  std::optional<double> price_for(std::optional<double> last_price) const;
  asio::awaitable<SliceSize> get_sheet(double price, std::string run_key);
  asio::awaitable<Json> create_order(double order_price, std::string run_key);
  asio::awaitable<void> add_fail(std::string msg);
  // The placement of one attempt: the exchange id, or a client id whose
  // answer was lost; none of both when the exchange refused the order.
  struct Placed {
    Json order_id;
    std::optional<std::string> client_id;
  };
  asio::awaitable<Placed> place_slice(double price, double sheet);
  // The sizes the slices hold, except `except_key`'s.
  std::pair<double, double> reserved(const std::string& except_key = {}) const;

  // ==== tracking, bookings, cancels (split_track.cpp) ====
  asio::awaitable<void> check_orders();
  // A check that would ask about no slice and cancel none, done without an
  // await; true when it was.
  bool quiet_check();
  asio::awaitable<void> check_one_order(std::string order_key);
  // A slice known by its client id only: asks the exchange once. True when it
  // now has its exchange id; a slice the exchange never took is dropped.
  asio::awaitable<bool> resolve_slice(std::string order_key);
  asio::awaitable<void> update_finish_data(std::string run_key, std::string status, std::string log_key = {},
                                           Json log_params = Json::object());
  // Books a finished order; no suspension point inside.
  bool order_finish(const std::optional<Order>& order, const std::optional<std::string>& order_key);
  asio::awaitable<void> cancel_all_orders();
  // The pair's public trades, for the slice check's lookups.
  void on_trades(const std::string& identifier, const model::market_data::TradeList& data);
  dao::exchange::socket_base::TradeHandler trade_subscriber();

  // ==== price feed and trigger (split_trigger.cpp) ====
  asio::awaitable<void> send_price();
  // A pass of the feed that awaits nothing: no trigger waits and no signal
  // is queued. True when it did the pass.
  bool quiet_price();
  // The pass's opening: the ticker's last price (none without one) kept as
  // last_trade_price, and the report once every send_price_interval.
  std::optional<double> take_price();
  asio::awaitable<dao_v2::exchange::market_cache::KlineList> get_last_kline();
  asio::awaitable<bool> check_trigger(std::optional<double> order_price);
  // The record of a new run, queued; false when the run had one already.
  bool add_trigger_record(std::int64_t number);
  asio::awaitable<void> handler_signal(Json params) override;

  // ==== reports (split_report.cpp) ====
  Json info_record() const;
  // The used figures of the chosen measure against all runs so far: what is
  // left (with_remaining) and the share used (with_percent), and the unit.
  void add_progress(Json& params, bool with_remaining, bool with_percent) const;
  // The pair and the order's type and side, which every log of the order carries.
  Json base_params() const;
  asio::awaitable<void> send_info();
  runtime::status_sender::Hooks status_hooks();
  void send_order_cache(Json one_cache);
  void send_first_order(std::optional<double> order_price);
  void send_long_no_trigger();
  void send_finish_info(const Json& cache_data);
  void send_success();
  // `status` names the failure for a policy (SplitPolicy::fail).
  void send_fail(const std::string& status = {});
  void send_expire();
  // Marks the run under way and every queued run expired and empties the queue.
  void mark_expired();

  // ---- fields, in the order the constructor sets them ----
  Json strategy_id;
  std::string process_type_name;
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
  int assets_precision = 8;
  std::string op = "open";
  std::optional<std::string> order_side;
  std::optional<std::string> price_type;
  std::optional<double> price;
  std::optional<double> over = 0.0005;
  std::optional<double> queue = 0;
  double total_sheet = 0;
  double total_settle_trade = 0;
  double single_sheet = 0;
  double single_settle_trade = 0;
  double random_quantity_percent = 0;
  double sleep_time = 5;
  double random_time_percent = 0;
  std::int64_t expire_time = 0;
  std::optional<double> max_price;
  std::optional<double> min_price;
  bool price_limit_status = false;
  std::string trigger_type;
  std::optional<double> trigger_price = 0;
  std::optional<std::string> trigger_id;
  std::int64_t multi_trigger = 0;
  std::string is_trigger = "0";
  std::int64_t trigger_num = 0;
  std::int64_t finish_trigger_num = 0;
  Json finish_data = Json::object();
  Json run_list = Json::array();
  std::string now_run_num;
  double expected_total_sheet = 0;
  double expected_total_trade = 0;
  double used_sheet = 0;
  double used_amount = 0;
  double used_trade = 0;
  double average_price = 0;
  std::int64_t filled_order_num = 0;
  Json filled_order_ids = Json::array();
  std::int64_t last_order_time = 0;
  std::int64_t order_index = 0;
  Json order_list = Json::object();
  Json order_id = nullptr;
  std::int64_t max_order_number = 5;
  std::string request_origin;
  std::int64_t finish_judgment_fail_count = 0;
  std::string fail_message;
  bool is_check_state = true;
  std::optional<bool> stop_by_self;
  // Paused by the runner rather than stopped: the close report says so.
  bool paused = false;
  std::set<std::string> all_process;
  std::deque<Json> signal_list;
  std::optional<double> last_trade_price;
  double send_price_sleep_interval = 0.5;
  double send_price_interval = 3;
  std::int64_t send_long_no_trigger_interval = 600;
  std::int64_t send_long_no_trigger_time = 0;
  std::int64_t create_time = 0;
  Json symbol = nullptr;
  Json isolated = nullptr;
  bool end = false;
  // One account of a multi-account split: see SplitPolicy.
  std::shared_ptr<const SplitPolicy> policy;
  std::string order_cache_type = "splitOrderCache";
  // A run owns the strategy (the runtime's claim).
  bool process_is_running = false;
  // The slice sizes' and the pauses' draws.
  std::mt19937_64 random{std::random_device{}()};
  // The run flag, the task group the run stops and awaits before its close
  // report, the status sender, the one sleep, the timers and the clocks.
  runtime::core::Core core{engine_context, status_hooks()};
  // The "lastPrice" report, on the steady clock.
  common::price_report::PriceReport last_price_report{core, send_price_interval};
  // The trades each open slice's check has not seen yet.
  runtime::resting_look::RestingLooks resting_looks;

 protected:
  bool is_running() const override { return core.run_state; }
};

}  // namespace dao_v2::strategy::split::split
