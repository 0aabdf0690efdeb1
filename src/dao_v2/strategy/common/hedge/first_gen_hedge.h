// The first-generation configuration of the two-leg hedge engine. The
// engine (common/hedging_base) keeps the order lock, the spread loop and its
// hit counters, the dispatch, the funding refresh, equal sizing, the leg
// switch and the run core; this class states what the first-generation
// hedges do differently: their legs (first-generation order legs, which
// carry the engine's ratios and their own role), their status record (16
// keys and 31 a leg), the start (a pause, the start's answer, the account
// checks), the closing run's opening prices taken from the first books, the
// verdicts of their stops, their warning texts and the live reset's refusal
// of a bad count. The concrete hedges fill in the four direction hooks.
//
// A failed hook keeps the order lock and ends the run as the hedge's own
// stop (the engine's run_action); a later start begins free again: the kept
// lock is released and the unknown-outcome mark cleared.
//
//   first_gen_hedge.cpp         construction, init, the legs, the start, the
//                               account checks, the spread pass, the reset,
//                               the opened warning's figures
//   first_gen_hedge_record.cpp  the status record and its leg keys
//   first_gen_hedge_balance.cpp the position balancing and its lines
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/first_gen_leg.h"
#include "dao_v2/strategy/common/hedge/first_gen_leg_order.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::first_gen_hedge {

using hedging_base::DirectionBook;
using hedging_base::HedgeLeg;
using hedging_base::HedgingBase;
using hedging_base::LegKey;
using hedging_base::OpenedLeg;
using hedging_base::OrderPtr;
using lib::Json;

inline constexpr std::string_view FIRST_GEN_LONG_NO_OPEN_LOG =
    "程序超一小时未开仓，您可继续等待 或修改开仓价差率加速开仓，或查看其他机会";
// Seconds between the start and its answer, and between the looks of the start's end.
inline constexpr double FIRST_GEN_CHECK_STOP_INTERVAL = 2;
// A hedge's legs must be able to trade this many single steps; the most a fee may take of one.
inline constexpr double FIRST_GEN_MIN_MULTIPLE = 2;
inline constexpr double FIRST_GEN_MAX_FEE_RATIO = 0.002;

// A line of the position balancing: its log key, and its text with the leg's name first.
struct PositionLine {
  std::string_view key;
  std::string_view text;
};
inline constexpr PositionLine AUTO_POSITION_START{"autoPositionStart", "%s 仓位平衡开始. 平仓 %s"};
inline constexpr PositionLine AUTO_POSITION_FINISH{"autoPositionFinish", "%s 仓位平衡成功"};
inline constexpr PositionLine AUTO_POSITION_FAIL{"autoPositionFail", "%s 仓位平衡失败"};
// A balancing pass waits this long for an action to free the order lock; a
// stop ends the wait sooner.
inline constexpr double AUTO_POSITION_LOCK_WAIT = 86400;

class FirstGenHedge : public HedgingBase {
 public:
  FirstGenHedge(Json params, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master,
                Json spot_currency = nullptr);

  // The engine's init; an opening run knows its opening prices from the start.
  asio::awaitable<void> init(bool is_continue) override;
  // A count below 1 is told to the host (its line) and changes nothing, and
  // the reset is no error; otherwise the engine's reset.
  asio::awaitable<void> reset_conf(Json params) override;

  // The engine's start; a start after a failed hook begins free.
  asio::awaitable<void> start_run(Json params = nullptr) override;
  // start, the pause, the start's answer, the account checks (a refusal
  // ends the run with its reason in stop_params), the status record, the
  // spread loop.
  runtime::run_steps::Steps start_steps(HedgeRun& run) override;
  // A run the order loops marked as failed ends as the hedge's own stop.
  runtime::run_steps::Steps wind_down_steps(HedgeRun& run) override;
  // The account checks of the contract legs before trading: OKX's account
  // mode, Binance's position mode. False with the reason in stop_params.
  virtual asio::awaitable<bool> init_set();

  // The engine's pass, its four ratios then copied onto both legs.
  void check_ratio_pass(bool& is_depth_timeout) override;
  // A closing run without its opening prices takes them from the first
  // usable books and has the hedge size its closing (init_sheet) first.
  bool ready_to_evaluate(const PassPrices& prices) override;
  void check_init_open_price(const PassPrices& prices);
  void leg_finished() override;

  // The opened warning values both legs' real opened sheets in either
  // direction, and tells the unit of its amount beside the income's: the
  // contract pairs sized in coin against one sized in currency, the swaps'
  // funding and the spread of two other legs. A swap without a funding rate
  // or a leg without its total is an inner error (the warning is not sent).
  double opened_sheet(const HedgeLeg& leg, const DirectionBook& book) const override;
  Json opened_data(const OpenedLeg& primary_leg, const OpenedLeg& secondary_leg) const override;

  Json info_record() const override;
  const std::vector<LegKey>& leg_keys() const override;

  asio::awaitable<OrderPtr> create_leg_order(HedgeLeg& leg, std::string identifier) override;

  // What the leg orders of a concrete hedge run under: the engine's stop,
  // error flag and sleep, the unknown-outcome mark, the first leg's spread
  // re-check by the run's direction and phase at the leg's own precision,
  // and the hedge's sizing by coins.
  first_gen_leg_order::LegOrderOwner leg_order_owner();
  // The leg orders of `style` under this hedge.
  first_gen_leg_order::FirstGenLegOrders leg_orders(first_gen_leg_order::LegOrderStyle style);

  // ---- the position balancing (first_gen_hedge_balance.cpp) ----
  // One loop a hedge, registered as "auto_position_thread": a balancing
  // pass every second while the run is up, none while a leg switch waits
  // (it holds still for the switch as the funding refresh does). Nothing
  // starts it yet.
  asio::awaitable<void> auto_position_thread();
  // One pass: waits for the order lock (actions free it as they end), runs
  // the hook in an opening run only, and frees the lock on every way out.
  // A LogException of the hook is a pass it skipped; another error goes to
  // the process log. Returns without the hook when the run stops meanwhile.
  asio::awaitable<void> auto_position();
  // What a hedge that balances its legs does under the lock; nothing here.
  // It tells each balancing order through the three lines below.
  virtual asio::awaitable<void> _auto_position();
  void send_start_position(const OrderPtr& one_order, const Json& sheet) const;
  void send_finish_position(const OrderPtr& one_order) const;
  void send_position_for_fail(const OrderPtr& one_order) const;
  double auto_position_lock_wait = AUTO_POSITION_LOCK_WAIT;

  // Where the legs get their data access; the first-generation object of the pair by default.
  dao_v2::common::first_gen_leg::DaoSource dao_source = dao_v2::common::first_gen_leg::first_gen_dao_source();

  // An order's outcome stayed unknown: no further leg is placed this run.
  bool order_trade_state = false;
  // The opening prices a closing run closes against are known.
  bool is_init_open_price = false;
  double min_multiple = FIRST_GEN_MIN_MULTIPLE;
  double max_fee_ratio = FIRST_GEN_MAX_FEE_RATIO;

 protected:
  // The funding records come through the legs' first-generation data access.
  std::vector<dao_v2::strategy::common::spread_engine::FundLeg> fund_legs() override;
  // Both legs' real opening prices above 0 (a negative one is no price).
  bool use_real_open_prices(const DirectionBook& primary_book, const DirectionBook& secondary_book) const override;
};

}  // namespace dao_v2::strategy::common::first_gen_hedge
