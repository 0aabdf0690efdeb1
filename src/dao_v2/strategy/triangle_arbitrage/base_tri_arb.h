// The engine of the triangular arbitrage ("triArb"): three legs (primary,
// secondary, tertiary) whose prices close a cycle, each a pair on one
// account with a fixed opening side. The engine reads the legs' parameters
// and builds their order objects, watches their books once a second for the
// cycle's open and close ratios, hands an open or a close to the concrete
// class under the order lock after enough consecutive hits, tells the host
// when an order phase starts and ends, accepts a reset of its thresholds,
// sizes and price types, reports its status record "triArbInfo", and closes
// what the legs hold when a stop asks for it.
//
// The class is never built by itself: the concrete class fills in `_open`
// and `_close` (the round's sizing and its three legs' orders) and
// `_init_currency` (the trade unit's check). The legs' orders go through the
// leg-order handler the strategy owns (`order_handler`); the handler reads
// the run flag, the direction and the live ratios back through its
// `LegStrategy` view of the strategy.
//
// The lock, the counters, the dispatch, the manual queue and the close-out
// are the spread engine's (common/spread_engine); the watch never takes the
// lock and runs on while it is held, so a run in flight finishes after a stop.
//
// The definitions are split by topic:
//   base_tri_arb.cpp          construction, readiness, init_conf, get_info,
//                             reset_conf
//   base_tri_arb_watch.cpp    _check_ratio, one pass, the live ratios
//   base_tri_arb_run.cpp      the opening and closing runs, the start lines,
//                             the close-out's rounds, the subscriptions
//   base_tri_arb_manual.cpp   the manual command and the balance check
#pragma once

#include <array>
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
#include "dao_v2/strategy/common/multi_leg/leg_order.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/common/multi_leg/positive_base.h"
#include "dao_v2/strategy/common/multi_leg/spread_engine.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::triangle_arbitrage::base_tri_arb {

using base_strategy::BaseStrategy;
using base_strategy::DaoPtr;
using base_strategy::OrderPtr;
using base_strategy::StrategyMaster;
using lib::Json;

inline constexpr std::string_view PROCESS_TYPE_NAME = "triArb";

using common::multi_leg::PRICE_MAKER;
using common::multi_leg::PRICE_MARKET;
using common::multi_leg::PRICE_OVER;

// Texts of the engine.
using common::multi_leg::DEPTH_RECOVER_LOG;
using common::multi_leg::OPEN_START_LOG;
using common::multi_leg::CLOSE_START_LOG;
inline constexpr std::string_view IMBALANCE_LOG = "仓位不平衡，仓位差值 %s %s, 需要 %s %s%s %s";
using common::multi_leg::AUTO_POSITION_FAIL_LOG;
inline constexpr std::string_view CLOSE_ALL_START_LOG = "开始三角套利全平操作";
inline constexpr std::string_view CLOSE_ALL_END_LOG = "三角套利全平操作完成";
inline constexpr std::string_view CLOSE_ALL_LEFT_LOG = "平仓未完成，剩余数量 %s %s, %s %s, %s %s";

// A queued manual position operation.
using TriPositionOp = common::multi_leg::PositionOp;

// One leg's slots, by reference into the strategy.
struct TriLeg {
  const char* name;  // "primary", "secondary", "tertiary"
  Json& config;
  std::optional<std::string>& side;
  OrderPtr& order;
  DaoPtr& dao;
  Json& identifier;
  Json& symbol;
};

class BaseTriArb : public common::spread_engine::SpreadEngine, public common::positive_base::LegStrategy {
 public:
  BaseTriArb(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // The three legs in the order primary, secondary, tertiary.
  std::array<TriLeg, 3> legs();

  // ---- configuration (base_tri_arb.cpp) ----
  asio::awaitable<void> init_conf() override;
  // Checks the trade unit against the primary leg; nothing here.
  virtual asio::awaitable<void> _init_currency();
  asio::awaitable<void> init_strategy_status() override;
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  asio::awaitable<Json> get_info() override;

  // ---- readiness (base_tri_arb.cpp) ----
  // The three legs' data-access objects usable (the first unusable one
  // answers) and the strategy running.
  bool check_state();
  asio::awaitable<bool> check_open_state();

  // ---- the spread watch (base_tri_arb_watch.cpp) ----
  asio::awaitable<void> _check_ratio() override;
  // One pass on the legs' cached books: ratios, freshness, hits and the run
  // it starts.
  void check_ratio_pass(bool& is_depth_timeout);

  // ---- the runs (base_tri_arb_run.cpp) ----
  // Each takes the lock, awaits its hook with the legs in order and frees
  // the lock; a failed hook is reported and stops the strategy, and the lock
  // then goes free too. A close needs all three legs holding.
  asio::awaitable<void> run_open_position(double primary_price, double secondary_price, double tertiary_price,
                                          std::optional<double> cancel_ratio);
  asio::awaitable<void> run_close_position(double primary_price, double secondary_price, double tertiary_price,
                                           std::optional<double> cancel_ratio);

  // ---- hooks of the concrete class; each does nothing here ----
  // One opening round: its sizing and its three legs' orders. The maps are
  // the strategy's own leg maps, changed in place.
  virtual asio::awaitable<void> _open(OrderPtr first_order, Json& first_conf, OrderPtr second_order, Json& second_conf,
                                      OrderPtr third_order, Json& third_conf, double first_price, double second_price,
                                      double third_price, std::optional<double> cancel_ratio);
  // One closing slice. Null: nothing could be done now (the close-out
  // pauses); false: the close-out stops; true: it goes on.
  virtual asio::awaitable<Json> _close(OrderPtr first_order, Json& first_conf, OrderPtr second_order,
                                       Json& second_conf, OrderPtr third_order, Json& third_conf, double first_price,
                                       double second_price, double third_price, std::optional<double> cancel_ratio,
                                       bool check_end = false);

  // ---- order-phase reports (base_tri_arb_run.cpp) ----
  // The start line of an opening or a closing with the cycle's ratio; a
  // price of 0 or less raises std::invalid_argument before anything is told.
  asio::awaitable<void> send_for_open(double primary_price, double secondary_price, double tertiary_price);
  asio::awaitable<void> send_for_close(double primary_price, double secondary_price, double tertiary_price);

  // ---- the run's steps (base_tri_arb_run.cpp) ----
  asio::awaitable<void> sub_websocket_data() override;
  asio::awaitable<void> unsub_websocket_data() override;
  asio::awaitable<void> sub_websocket_primary_order_data() override;
  asio::awaitable<void> unsub_websocket_primary_order_data() override;
  asio::awaitable<void> sub_websocket_secondary_order_data() override;
  asio::awaitable<void> unsub_websocket_secondary_order_data() override;
  asio::awaitable<void> sub_websocket_tertiary_order_data();
  asio::awaitable<void> unsub_websocket_tertiary_order_data();

  // ---- manual positions and the balance check (base_tri_arb_manual.cpp) ----
  // Queues a manual close of one leg; a request that names no leg, no side
  // or no size is ignored.
  asio::awaitable<void> close_position(Json params);
  asio::awaitable<void> _auto_position();
  asio::awaitable<void> _handler_auto_position();
  asio::awaitable<void> _send_primary_auto_position(std::optional<double> amount_diff, std::optional<double> trade_diff,
                                                    double price);
  asio::awaitable<void> _send_secondary_auto_position(std::optional<double> amount_diff,
                                                      std::optional<double> trade_diff, double price);
  asio::awaitable<void> _send_tertiary_auto_position(std::optional<double> amount_diff,
                                                     std::optional<double> trade_diff, double price);

  // ---- what the leg-order handler reads and marks ----
  bool legs_running() const override { return core.run_state; }
  bool spread_is_high() const override { return is_high; }
  std::optional<double> live_ratio(bool is_close) const override {
    return is_close ? current_close_ratio : current_open_ratio;
  }
  int shown_ratio_precision() const override { return ratio_precision; }
  void mark_process_error() override { process_error = true; }
  std::shared_ptr<void> keep_alive() override { return shared_from_this(); }
  runtime::core::Core* leg_core() override { return &core; }

  // The legs' orders of the concrete class's rounds; it refers back to the strategy.
  std::unique_ptr<common::positive_base::PositiveOrderHandler> order_handler =
      std::make_unique<common::positive_base::PositiveOrderHandler>(*this);

  // ==== the third leg and the watch's live ratios ====
  std::optional<std::string> tertiary_side;
  Json tertiary_identifier;
  Json tertiary_symbol;
  Json tertiary_config;
  OrderPtr tertiary_order;
  DaoPtr tertiary_dao;
  double current_open_ratio = 0;
  double current_close_ratio = 0;

 protected:
  void clear_live_ratios() override;
  // The close-out: the three legs in order until every one is closed.
  std::vector<OrderPtr> spread_legs() const override;
  bool close_out_done() const override;
  asio::awaitable<Json> close_out_round(const std::vector<double>& prices) override;
  std::string close_out_left_text() const override;
  void close_out_begin() override;
  void close_out_end() override;
  // Every leg holds an amount above 0.
  bool all_legs_hold() const;
  // The three legs' order objects.
  void close_all_order() override;
  // One leg's imbalance report.
  asio::awaitable<void> send_auto_position(TriLeg leg, std::optional<double> amount_diff,
                                           std::optional<double> trade_diff, double price);
};

// The shared pointer of the strategy as a BaseTriArb.
std::shared_ptr<BaseTriArb> self_of(BaseTriArb& strategy);

using common::multi_leg::number_text;

// A leg map's figure as a number; 0 when it is missing or no number.
double leg_number(const Json& leg, const char* key);

}  // namespace dao_v2::strategy::triangle_arbitrage::base_tri_arb
