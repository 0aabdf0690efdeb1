// The two-leg spread arbitrage strategies on the spread engine: the
// configuration of both legs from the host's parameters, the spread check
// that watches both legs' books once a second and starts an open or a close
// after enough consecutive hits, the four operations handing the legs in role
// order to the concrete class's hooks, the manual position command and the
// balance warning, and the legs' rounds of the engine's close-out.
//
// The class is never built by itself: the concrete strategies (on
// positive_base's HedgingPositive) fill in `_open`, `_close` and the six
// result hooks, and some replace `init_conf` and `_init_currency`. The lock,
// the counters, the dispatch, the manual queue, the funding refresh, equal
// sizing and the close-out are the engine's (common/spread_engine).
//
// The spread loop never takes the order lock; it runs on while it is held,
// so an operation in flight finishes after a stop.
//
// The definitions are split by topic:
//   arbitrage_base.cpp           construction, readiness, init_conf,
//                                _init_currency, get_info, reset_conf
//   arbitrage_base_spread.cpp    _check_ratio, get_fund_fee_ratio, the live ratios
//   arbitrage_base_dispatch.cpp  open_high, close_high, open_low, close_low, the hooks
//   arbitrage_base_size.cpp      send_transfer
//   arbitrage_base_manual.cpp    close_position, the balance check
//   arbitrage_base_run.cpp       the periodic processes, the subscriptions, the
//                                close-out's rounds, new leg order objects
//   arbitrage_base_state.cpp     the spread log lines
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
#include "dao_v2/strategy/common/multi_leg/leg_sizing.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/common/multi_leg/spread_engine.h"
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
using common::spread_engine::FUND_RATIO_ERROR_LOG;
inline constexpr std::string_view BALANCE_RESTORED_LOG = "仓位恢复平衡";
inline constexpr std::string_view IMBALANCE_BUY_LOG = "仓位不平衡，仓位差值 %s %s, 需要 %s 买入%s %s";
inline constexpr std::string_view IMBALANCE_SELL_LOG = "仓位不平衡，仓位差值 %s %s, 需要 %s 卖出%s %s";
using common::multi_leg::AUTO_POSITION_FAIL_LOG;
using common::spread_engine::OP_ORDER_FAIL_LOG;
using common::spread_engine::OP_LIST_FULL_MSG;
inline constexpr std::string_view CLOSE_ALL_LEFT_LOG = "平仓未完成，剩余数量 %s %s, %s %s";

// A queued manual position operation ("closePosition" of the host).
using PositionOpEntry = common::multi_leg::PositionOp;

using common::leg_sizing::LegSizingRequest;
using common::leg_sizing::LegSizingResult;

class ArbitrageBase : public common::spread_engine::SpreadEngine {
 public:
  ArbitrageBase(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- configuration (arbitrage_base.cpp) ----
  asio::awaitable<void> init_conf() override;
  // Shares total_trade over the legs' "currency" inversely to their leverage.
  virtual asio::awaitable<void> _init_currency();
  // Refuses legs the class cannot trade the way round they are configured,
  // once both order objects are built and before anything starts: the start
  // fails and both order objects are closed. Any arrangement passes here.
  virtual void check_leg_roles() const {}
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  asio::awaitable<Json> get_info() override;

  // ---- readiness (arbitrage_base.cpp) ----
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

  // ---- transfers (arbitrage_base_size.cpp) ----
  void send_transfer(const OrderPtr& from_order, const OrderPtr& to_order, const Json& number,
                     const std::string& currency) const;

  // ---- order-phase reports and spread lines (arbitrage_base_state.cpp) ----
  asio::awaitable<void> send_for_open(double primary_price, double secondary_price);
  asio::awaitable<void> send_for_close(double primary_price, double secondary_price);
  // ---- manual positions and the balance check (arbitrage_base_manual.cpp) ----
  // Queues a "closePosition"; a command that cannot be queued is refused
  // with the parameter error of its first bad key.
  asio::awaitable<void> close_position(Json params);
  // The balance check: under the order lock, the legs' booked figures
  // compared and the imbalance or its end told once; a failure is logged.
  // It needs no wait, so its periodic process does it where its pause ends.
  asio::awaitable<void> _auto_position();
  void auto_position_pass();
  // The comparison itself (under the lock); raises what it meets.
  void handler_auto_position();

  // ---- the run (arbitrage_base_run.cpp) ----
  asio::awaitable<void> start_spread_processes() override;
  asio::awaitable<void> sub_websocket_primary_order_data() override;
  asio::awaitable<void> unsub_websocket_primary_order_data() override;
  asio::awaitable<void> sub_websocket_secondary_order_data() override;
  asio::awaitable<void> unsub_websocket_secondary_order_data() override;
  asio::awaitable<OrderPtr> create_new_primary_order(std::string identifier) override;
  asio::awaitable<OrderPtr> create_new_secondary_order(std::string identifier) override;

  // ==== the spread check's live ratios ====
  std::optional<double> current_open_ratio = 0.0;
  std::optional<double> current_close_ratio = 0.0;

 protected:
  // Both legs hold an amount above 0.
  bool both_legs_hold() const;
  void clear_live_ratios() override;
  // The close-out: both legs in role order, over `_close` in close-out mode.
  std::vector<OrderPtr> spread_legs() const override;
  asio::awaitable<Json> close_out_round(const std::vector<double>& prices) override;
  std::string close_out_left_text() const override;
};

// The shared pointer of the strategy as an ArbitrageBase.
std::shared_ptr<ArbitrageBase> self_of(ArbitrageBase& strategy);

// The number text of the leg maps and records: a double keeps its fraction
// (100.0, 0.5, 1e-05).
using common::multi_leg::number_text;

}  // namespace dao_v2::strategy::arbitrage::arbitrage_base
