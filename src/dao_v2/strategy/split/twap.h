// Time-weighted execution of one large order on one pair: the total (in
// sheets or in quote value) is cut into slices of a configured size with an
// optional random spread, one slice a cycle, `sleep_time` seconds apart, at
// a price of its price type, inside an optional price band and after an
// optional price trigger, until the total is done, the account cannot afford
// another slice, the run expires or the user stops it.
//
// Three activities carry a run on the strategy's loop and interleave only
// where one of them awaits: the run loop (one cycle every sleep_time), the
// price watch (every 0.5 s) and the order check (every second). Shared maps
// are walked over a snapshot of their keys and each entry is looked up again
// before use.
//
// The definitions are split by topic:
//   twap.cpp          construction, init (the host's parameters and the resume)
//   twap_reset.cpp    reset_conf (the live parameter change)
//   twap_report.cpp   the outcome reports, get_sheet_unit, get_info
//   twap_track.cpp    add_fail, check_orders, check_one_order, order_finish,
//                     cancel_all_orders
//   twap_size.cpp     get_sheet (slice sizing), get_price (the slice price)
//   twap_place.cpp    check_create_order, create_order
//   twap_loop.cpp     _check_ratio, add_order
//   twap_watch.cpp    send_price (the price report and the trigger)
//   twap_hooks.cpp    the subscriptions, the processes, the exit work, stop_check
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/resting_look.h"
#include "dao_v2/strategy/common/price_report.h"
#include "lib/decimal_util.h"
#include "lib/json.h"
#include "model/market_data.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::split::twap {

using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;
using lib::Json;
using model::order_model::Order;

// Texts the run sends or keeps as its failure.
inline constexpr std::string_view BALANCE_SHORT = "余额不足";
inline constexpr std::string_view POSITION_SHORT = "仓位数量不足";
inline constexpr std::string_view SIZE_FAILED = "计算下单数量有误";
inline constexpr std::string_view FREE_SIZE_FAILED = "获取最大可开/平仓位有误";
inline constexpr std::string_view MIN_SHEET_FAILED = "最小下单量有误";
inline constexpr std::string_view MIN_TRADE_FAILED = "最小下单额有误";

// A loose value of the order object as a number; none when absent or no number.
constexpr auto number_of = lib::decimal_util::finite_double;

// Whether a sum of sizes or values passes `limit`, compared at 12 places:
// 0.2 + 0.1 fills a total of 0.3 exactly, as the decimals say.
bool passes(double sum, double limit);

// One of the five price types the strategy prices its slices by.
bool is_price_type(const Json& value);

class Twap : public BaseStrategy {
 public:
  Twap(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- parameters (twap.cpp, twap_reset.cpp) ----
  // Replaces the base's init whole: reads and checks the host's parameters,
  // builds the order object and sets the start status.
  asio::awaitable<bool> init() override;
  asio::awaitable<void> reset_conf(Json params = nullptr) override;

  // ---- the run loop (twap_loop.cpp) ----
  asio::awaitable<void> _check_ratio() override;
  // The price band, then the admission test, then one placement.
  asio::awaitable<void> add_order(double last_price);

  // ---- sizing and pricing (twap_size.cpp) ----
  // The next slice in sheets at `price`; none when no size can be worked out.
  asio::awaitable<std::optional<double>> get_sheet(double price);
  // The slice price of the price type from the reference `last_price`; none
  // when the type needs a side of the book that is not there.
  std::optional<double> get_price(double last_price) const;

  // ---- placement (twap_place.cpp) ----
  bool check_create_order() const;
  // Places one slice; its exchange id, or none when nothing was placed.
  asio::awaitable<Json> create_order(double order_price);

  // ---- tracking (twap_track.cpp) ----
  asio::awaitable<void> add_fail(std::string msg);
  asio::awaitable<void> check_orders();
  // A check that would ask about no slice and cancel none, done without an
  // await; true when it was.
  bool quiet_check();
  asio::awaitable<void> check_one_order(std::string order_key);
  // True when the order is finished (booked now, or before).
  asio::awaitable<bool> order_finish(std::optional<Order> order, std::string order_key);
  asio::awaitable<void> cancel_all_orders();

  // ---- the price watch (twap_watch.cpp) ----
  asio::awaitable<void> send_price();
  // A pass of the watch that awaits nothing: the candles are fresh in the
  // cache and the trigger is not watched. True when it did the pass.
  bool quiet_price();

  // ---- status record and reports (twap_report.cpp) ----
  asio::awaitable<Json> get_info() override;
  asio::awaitable<void> send_first_order(std::optional<double> order_price);
  asio::awaitable<void> send_long_no_trigger();
  asio::awaitable<void> send_success();
  asio::awaitable<void> send_fail();
  asio::awaitable<void> send_expire();
  std::string get_sheet_unit() const;

  // ---- lifecycle hooks (twap_hooks.cpp) ----
  asio::awaitable<void> sub_websocket_one_order_data() override;
  asio::awaitable<void> unsub_websocket_one_order_data() override;
  asio::awaitable<void> start_run_async_process_list() override;
  asio::awaitable<void> start_run_sync_process_list() override;
  asio::awaitable<void> run_exit_sync_process_list() override;
  asio::awaitable<void> stop_check(Json params = nullptr) override;
  // The pair's public trades, kept for the price watch.
  void on_trades(const std::string& identifier, const model::market_data::TradeList& data);

  // How init builds the order object; tests script it.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;

  // ==== the strategy's fields ====
  std::string op = "open";
  std::optional<std::string> order_side;
  // None only after a reset that gave none for a type without a trigger.
  std::optional<double> trigger_price = 0;
  std::string trigger_type;
  std::optional<double> price;
  std::optional<std::string> price_type;
  std::optional<double> over = 0.0005;
  std::optional<double> queue = 0;
  // Sheets; 0 or less: not given.
  double total_sheet = 0;
  std::optional<double> single_sheet;
  // Quote value; 0 or less: not given.
  double total_settle_trade = 0;
  std::optional<double> single_settle_trade;
  double random_quantity_percent = 0;
  double sleep_time = 5;
  // Unix seconds; 0 or none: no deadline.
  std::optional<std::int64_t> expire_time;
  double max_price = 0;
  double min_price = 0;
  // Filled so far: coins, sheets, quote value, and what they cost each.
  double used_amount = 0;
  double used_sheet = 0;
  double used_trade = 0;
  double average_price = 0;
  // The exchange ids of the filled slices, those of earlier runs first.
  Json filled_order_ids = Json::array();
  std::int64_t finish_judgment_fail_count = 0;
  std::int64_t last_order_time = 0;
  std::int64_t send_long_no_trigger_time = 0;
  std::int64_t send_long_no_trigger_interval = 600;
  bool price_limit_status = false;
  std::size_t max_order_number = 5;
  std::int64_t order_index = 0;
  // Slice key -> {"key", "sheet", "amount", "trade", "price", "time", "order_id"},
  // in the order the slices were made.
  Json order_list = Json::object();
  // The relay's candles are one a minute and feed only the trigger: a
  // refresh within the minute finds at most the forming candle moved, which
  // the trades every pass reads show already.
  std::int64_t candle_refresh_seconds = 60;
  double send_price_sleep_interval = 0.5;
  double send_price_interval = 3;
  // The "lastPrice" report, on the steady clock.
  common::price_report::PriceReport last_price_report{core, send_price_interval};

  // ==== what the run keeps beside the fields ====
  // Seconds of the loop's first wait and of a wait after a cycle without price.
  double no_price_wait = 0.3;
  // Pauses inside a placement and a sizing; tests shorten them.
  double place_pause = 0.1;
  double size_pause = 0.2;
  // Draws the spread of a slice around its single size.
  std::mt19937_64 random{std::random_device{}()};
  // The slice whose placement is under way; tracking leaves its entry to it.
  std::optional<std::string> placing_key;
  // The trades each open slice's order check has not seen yet.
  runtime::resting_look::RestingLooks resting_looks;
  // A placement came back refused: the balance the order object keeps may
  // be stale (it is refreshed only every so often), so the next sizing reads
  // it from the exchange rather than sending the same refused slice again.
  bool balance_stale = false;
  // The slices of this run whose placement answer was lost, until the order
  // check learns what became of them.
  std::set<std::string> unanswered;

 private:
  // What one lookup of a placement's client id told: the id; none and
  // `settled` when the exchange has no such order; none and not `settled`
  // when it did not say.
  struct Resolution {
    Json order_id;
    bool settled = true;
  };
  // One lookup by client id: the id; none and settled for an unknown id;
  // none and not settled for a silence.
  asio::awaitable<Resolution> look_up_client_id(std::string client_id);
  // For an entry without an exchange id whose placement is not under way:
  // one lookup by the client id it went out with; the id goes on the entry,
  // and an entry the exchange has no order for leaves. True when the entry
  // now has an id.
  asio::awaitable<bool> settle_entry(std::string order_key);
  // The entry is one settle_entry can still settle: no exchange id, a client
  // id, and no placement under way.
  bool awaits_answer(const std::string& order_key) const;
  // The verb of the direction and price type at `price` for `sheet`.
  asio::awaitable<dao_v2::exchange::base::PlacementResult> place(double order_price, double sheet);
  // One cycle of the run loop (twap_loop.cpp), after its wait.
  asio::awaitable<void> cycle(std::optional<double>& last_price);
  // cancel_all_orders; the text of its failure, none when it went through.
  asio::awaitable<std::optional<std::string>> try_cancel_all();
  // A failure inside the run: its text as the failure message, then the failure report.
  asio::awaitable<void> fail_with(const std::string& error_text);
  // Hands the status push to the task group.
  void post_send_info();
  // The end report's common tail: the run stops by itself.
  void end_run();
  // The params of a report: the keys of every run, then those of the unit.
  Json used_params(bool with_remaining, bool with_percent, bool with_count) const;
};

}  // namespace dao_v2::strategy::split::twap
