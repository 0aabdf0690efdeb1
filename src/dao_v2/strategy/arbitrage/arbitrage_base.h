// The engine of the two-leg spread arbitrage strategies: the state of one
// strategy, its configuration from the host's parameters, the spread check
// that watches both legs' books once a second and starts an open or a close
// after enough consecutive hits, the dispatch of those operations to the
// concrete class's hooks under the order lock, the leg sizing, the manual
// position queue and the balance warning, the close-out at exit and the
// order-phase state reports.
//
// The class is never built by itself: the concrete strategies (on
// positive_base's HedgingPositive) fill in `_open`, `_close` and the six
// result hooks, and some replace `init_conf` and `_init_currency`.
//
// Everything runs on the strategy's loop. The order lock (`order_state`) is
// a plain flag tested and set without a suspension: it keeps the opens and
// closes, the balance check and the manual orders of one strategy apart. The
// spread loop never takes it; it runs on while it is held, so an operation
// in flight finishes after a stop.
//
// The definitions are split by topic:
//   arbitrage_base.cpp           construction, the lock, readiness, init_conf,
//                                _init_currency, get_info, reset_conf
//   arbitrage_base_spread.cpp    _check_ratio, get_fund_fee_ratio, reset_check_number
//   arbitrage_base_dispatch.cpp  open_high, close_high, open_low, close_low, the hooks
//   arbitrage_base_size.cpp      get_equal_data, send_transfer
//   arbitrage_base_manual.cpp    close_position, handler_op_thread, the balance check
//   arbitrage_base_run.cpp       the periodic processes, the funding refresh, the
//                                subscriptions, the close-out, new leg order objects
//   arbitrage_base_state.cpp     the order-phase state reports and the spread log lines
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/common/leg_sizing.h"
#include "dao_v2/strategy/common/multi_leg.h"
#include "lib/decimal_util.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::arbitrage::arbitrage_base {

using base_strategy::BaseStrategy;
using base_strategy::OrderPtr;
using base_strategy::StrategyMaster;
using lib::Json;

inline constexpr std::string_view PROCESS_TYPE_NAME = "arb";

using common::multi_leg::PRICE_MAKER;
using common::multi_leg::PRICE_MARKET;
using common::multi_leg::PRICE_OVER;

// Texts of the engine.
using common::multi_leg::SAME_SIDE_MSG;
using common::multi_leg::DEPTH_RECOVER_LOG;
using common::multi_leg::OPEN_START_LOG;
using common::multi_leg::CLOSE_START_LOG;
using common::multi_leg::TRANSFER_LOG;
inline constexpr std::string_view FUND_RATIO_ERROR_LOG = "获取资金费率错误，%s";
inline constexpr std::string_view BALANCE_RESTORED_LOG = "仓位恢复平衡";
inline constexpr std::string_view IMBALANCE_BUY_LOG = "仓位不平衡，仓位差值 %s %s, 需要 %s 买入%s %s";
inline constexpr std::string_view IMBALANCE_SELL_LOG = "仓位不平衡，仓位差值 %s %s, 需要 %s 卖出%s %s";
using common::multi_leg::AUTO_POSITION_FAIL_LOG;
inline constexpr std::string_view OP_ORDER_FAIL_LOG = "平仓操作失败，%s";
inline constexpr std::string_view OP_LIST_FULL_MSG = "待执行的平仓操作过多，请稍后再试";
inline constexpr std::string_view CLOSE_ALL_LEFT_LOG = "平仓未完成，剩余数量 %s %s, %s %s";

// A queued manual position operation ("closePosition" of the host).
using PositionOpEntry = common::multi_leg::PositionOp;

using common::leg_sizing::LegSizingRequest;
using common::leg_sizing::LegSizingResult;

class ArbitrageBase : public BaseStrategy {
 public:
  ArbitrageBase(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- configuration (arbitrage_base.cpp) ----
  asio::awaitable<void> init_conf() override;
  // Shares total_trade over the legs' "currency" inversely to their leverage.
  virtual asio::awaitable<void> _init_currency();
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  asio::awaitable<Json> get_info() override;

  // ---- the order lock and readiness (arbitrage_base.cpp) ----
  // Takes the lock; false, changing nothing, while it is held or the run is down.
  bool lock_for_order();
  void unlock_for_order();
  // Both legs' data-access objects usable and the strategy running; the legs'
  // readiness goes to api_state.
  bool check_state();
  asio::awaitable<bool> check_open_state();

  // ---- the spread check (arbitrage_base_spread.cpp) ----
  asio::awaitable<void> _check_ratio() override;
  // One pass on the legs' cached books: ratios, freshness, conditions, hits,
  // and the operation it starts.
  void check_ratio_pass(bool& is_depth_timeout);
  // The whole pass of the spread loop where it needs no wait, done where its
  // pause ends: true when it did it (a failure stops the strategy as the full
  // pass's does), false, having changed nothing, while a leg is to switch
  // pairs or subscribe again.
  bool quiet_check_ratio(bool& is_depth_timeout);
  void reset_check_number();
  // The net funding rate of the legs in the strategy's direction; none when
  // it cannot be had.
  std::optional<double> get_fund_fee_ratio() const;

  // ---- dispatch (arbitrage_base_dispatch.cpp) ----
  // Each checks there is something to do, takes the lock, awaits the hook
  // with the legs in role order and releases the lock; a failed hook is
  // reported and stops the strategy, and the lock then goes free too.
  asio::awaitable<void> open_high(double primary_price, double secondary_price, std::optional<double> cancel_ratio);
  asio::awaitable<void> close_high(double primary_price, double secondary_price, std::optional<double> cancel_ratio);
  asio::awaitable<void> open_low(double primary_price, double secondary_price, std::optional<double> cancel_ratio);
  asio::awaitable<void> close_low(double primary_price, double secondary_price, std::optional<double> cancel_ratio);

  // ---- hooks of the concrete strategies; each does nothing here ----
  // The legs come in role order: the first sells to open and buys back to
  // close. The maps are the strategy's own leg maps, changed in place.
  virtual asio::awaitable<void> _open(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                      Json& secondary_conf, double primary_price, double secondary_price,
                                      std::optional<double> cancel_ratio);
  // Null: nothing could be done now (the close-out pauses); false: the
  // close-out stops; true: it goes on.
  virtual asio::awaitable<Json> _close(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                       Json& secondary_conf, double primary_price, double secondary_price,
                                       std::optional<double> cancel_ratio, double close_multiple = 1,
                                       std::optional<std::string> primary_price_type = std::nullopt,
                                       std::optional<std::string> secondary_price_type = std::nullopt,
                                       bool check_end = false);
  virtual asio::awaitable<void> primary_open_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                         Json primary_response);
  virtual asio::awaitable<void> secondary_open_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                           Json secondary_response);
  virtual asio::awaitable<void> high_open_finish(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                                 Json& secondary_conf, Json primary_response = nullptr,
                                                 Json secondary_response = nullptr);
  virtual asio::awaitable<void> primary_close_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                          Json primary_response, double secondary_profit = 0);
  virtual asio::awaitable<void> secondary_close_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                            Json secondary_response, double primary_profit = 0);
  virtual asio::awaitable<void> high_close_finish(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                                  Json& secondary_conf, Json primary_response = nullptr,
                                                  Json secondary_response = nullptr, bool is_last = false);
  // One manual position order; HedgingPositive trades it.
  virtual asio::awaitable<void> _handler_op_order(std::string identifier, double sheet, std::string side,
                                                  std::string op);

  // ---- sizing and transfers (arbitrage_base_size.cpp) ----
  // Sizes both legs to one coin amount or one value within both pairs'
  // limits, from the budget of one leg; raises std::invalid_argument for a
  // price of 0 or less.
  LegSizingResult get_equal_data(double primary_price, double secondary_price, const LegSizingRequest& request) const;
  void send_transfer(const OrderPtr& from_order, const OrderPtr& to_order, const Json& number,
                     const std::string& currency) const;

  // ---- order-phase reports and spread lines (arbitrage_base_state.cpp) ----
  asio::awaitable<void> send_for_open(double primary_price, double secondary_price);
  asio::awaitable<void> send_for_close(double primary_price, double secondary_price);
  asio::awaitable<void> send_create_start();
  asio::awaitable<void> send_create_finish();
  asio::awaitable<void> send_create_finish_thread();

  // ---- manual positions and the balance check (arbitrage_base_manual.cpp) ----
  // Queues a "closePosition"; a command that cannot be queued is refused
  // with the parameter error of its first bad key.
  asio::awaitable<void> close_position(Json params);
  asio::awaitable<void> handler_op_thread();
  // The manual queue's call where it needs no wait: true when there is
  // nothing to run now (the call would return at once), false for the call.
  bool quiet_op_thread() const;
  // The balance check: under the order lock, the legs' booked figures
  // compared and the imbalance or its end told once; a failure is logged.
  // It needs no wait, so its periodic process does it where its pause ends.
  asio::awaitable<void> _auto_position();
  void auto_position_pass();
  // The comparison itself (under the lock); raises what it meets.
  void handler_auto_position();

  // ---- the run (arbitrage_base_run.cpp) ----
  asio::awaitable<void> start_run_async_process_list() override;
  asio::awaitable<void> run_exit_sync_process_list() override;
  asio::awaitable<void> close_all();
  asio::awaitable<void> update_fund_ratio();
  // A funding condition is set on either side: the refresh asks the rates.
  bool wants_fund_ratio() const;
  asio::awaitable<void> sub_websocket_primary_order_data() override;
  asio::awaitable<void> unsub_websocket_primary_order_data() override;
  asio::awaitable<void> sub_websocket_secondary_order_data() override;
  asio::awaitable<void> unsub_websocket_secondary_order_data() override;
  asio::awaitable<OrderPtr> create_new_primary_order(std::string identifier) override;
  asio::awaitable<OrderPtr> create_new_secondary_order(std::string identifier) override;

  // How init_conf and the pair switch build the order objects; tests script it.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;

  // ==== the strategy's state ====
  double open_ratio = 0;
  double close_ratio = 0;
  double number = 1;
  double total_trade = 0;
  double one_trade = 0;
  double used_trade = 0;
  std::string trade_unit;
  std::optional<std::string> primary_side;
  std::optional<std::string> secondary_side;
  bool is_high = true;
  bool open = true;
  bool close = true;
  double min_multiple = 2;
  bool is_equal_amount = false;
  bool is_auto_position = true;
  // None: no funding threshold (reported as the empty text).
  std::optional<double> open_fee_ratio;
  // "and", "or" or "" (no funding condition).
  std::string open_op_type;
  // "gt", "lt" or "".
  std::string open_compare_type;
  std::optional<double> close_fee_ratio;
  std::string close_op_type;
  std::string close_compare_type;
  double fund_update_interval = 60;
  std::optional<double> primary_fund_ratio;
  std::optional<std::int64_t> primary_fund_time;
  std::optional<double> secondary_fund_ratio;
  std::optional<std::int64_t> secondary_fund_time;
  bool order_state = false;
  double check_ratio_interval = 1;
  std::optional<double> current_open_ratio = 0.0;
  std::optional<double> current_close_ratio = 0.0;
  std::int64_t current_open_number = 0;
  std::int64_t current_close_number = 0;
  std::int64_t book_timeout = 10000;
  std::int64_t book_market_timeout = 5000;
  std::int64_t last_op_state_time = 0;
  bool is_creating = false;
  bool is_sending_stop = false;
  bool process_error = false;
  std::int64_t stop_state_send_interval = 10;
  std::deque<PositionOpEntry> op_list;

  // ==== bounds the engine keeps; tests shorten them ====
  // Manual operations waiting at most.
  std::size_t op_list_limit = 100;
  // Passes of the close-out at exit.
  std::int64_t close_all_attempts = 1000;
  double close_all_pause = 0.1;

  // The parameter figures were read from the host (before that they are the
  // whole-number defaults and reported so).
  bool conf_loaded = false;

 protected:
  // The failure of an operation or a pass: reported through the primary
  // leg's order object and the strategy stopped as a process error.
  void fail_process(std::exception_ptr error);
  // The dispatch body: lock, hook, release; `hook` runs under the lock.
  asio::awaitable<void> dispatch(std::function<asio::awaitable<void>()> hook);
  // Both legs hold an amount above 0.
  bool both_legs_hold() const;
  // Hands `work` to the task group, never awaited.
  void hand_off(asio::awaitable<void> work, std::string name);
  common::multi_leg::OrderPhase order_phase() {
    return {last_op_state_time, is_creating, is_sending_stop, stop_state_send_interval};
  }
};

// The shared pointer of the strategy as an ArbitrageBase.
std::shared_ptr<ArbitrageBase> self_of(ArbitrageBase& strategy);

// The number text of the leg maps and records: a double keeps its fraction
// (100.0, 0.5, 1e-05).
using common::multi_leg::number_text;

}  // namespace dao_v2::strategy::arbitrage::arbitrage_base
