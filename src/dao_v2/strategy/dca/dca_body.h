// The body of the single-pair dollar-cost averaging strategies, whatever the
// market: the round's market first order, the ladder of limit orders that
// add to the position as the price moves against it and the window of them
// kept on the book, the bookings of every fill, the one closing order on the
// whole position (placed again after every fill), the ladder's cancellation,
// the exit rules (stop-loss, maximum holding period, price and end-of-round
// terminate conditions), the run with its close-out on stop (cancel
// everything, close what the round holds when asked). What the market
// decides (the side, the sizing, the funds checks, the fees, the closing
// verbs and their cap) is asked of the body's MarketPolicy
// (market_policy.h); each market's strategy is this body built with its
// policy (spot_dca.h, usd_future_dca.h).
//
// The definitions are split by topic:
//   dca_body.cpp          construction, init_conf's market steps, get_info
//   dca_body_first.cpp    create_first_order
//   dca_body_ladder.cpp   dca_orders, check_and_prepare_order, add_dca_order
//   dca_body_window.cpp   check_dca_orders (the window and the fill check)
//   dca_body_fills.cpp    finish_order (the bookings of opening fills)
//   dca_body_balance.cpp  sync_balance, check_order_list, send_balance_not_enough_warn
//   dca_body_profit.cpp   profit_order, profit_finish, get_profit_data,
//                         check_cycle_end_terminate_condition (with
//                         dca_body_support.h)
//   dca_body_cancel.cpp   cancel_dca_orders(_without_clear), handler_cancel
//   dca_body_exit.cpp     check_loss, check_max_hold_period,
//                         check_price_terminate_condition,
//                         close_position_with_decreasing_price,
//                         cancel_profit_and_dca_orders, cancel_all, sell_all
//   dca_body_run.cpp      build_run, the run's step tables
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/dca/base_dca.h"
#include "dao_v2/strategy/dca/dca_body_support.h"
#include "dao_v2/strategy/dca/market_policy.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::dca::dca_body {

namespace order_base = dao_v2::common::order_base;
using base_dca::BaseDca;
using base_dca::Order;
using order_base::ResolvePlan;
using base_dca::StrategyMaster;
using lib::Json;

// What check_and_prepare_order makes of a ladder entry: its price, the size
// still to buy, and whether an order of them keeps the pair's limits.
// One round's investment: the first order and every ladder level (`levels`
// of them, `dca_trade` × `dca_trade_mul` to the level's power), each level and
// each partial sum rounded at `precision`: the money the levels really take
// at these decimals.
double round_investment(double first_trade, double dca_trade, double dca_trade_mul, std::int64_t levels,
                        int precision);

struct PreparedOrder {
  std::optional<double> price;
  std::optional<double> sheet;
  bool valid = false;
};

class DcaBody : public BaseDca {
 public:
  DcaBody(std::unique_ptr<market_policy::MarketPolicy> market, Json params, std::weak_ptr<StrategyMaster> master,
          Json strategy_id = nullptr);

  // What the market decides; never null.
  std::unique_ptr<market_policy::MarketPolicy> market;
  // Whether the rounds buy to open (long) or sell to open (short).
  bool is_long() const { return side_type != "short"; }

  // ---- configuration and status record (dca_body.cpp) ----
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  asio::awaitable<void> init_conf() override;
  asio::awaitable<Json> get_info() override;

  // ---- the first order (dca_body_first.cpp) ----
  asio::awaitable<void> create_first_order(std::int64_t minute_time) override;

  // ---- the ladder (dca_body_ladder.cpp, dca_body_window.cpp) ----
  asio::awaitable<void> dca_orders() override;
  // `entry`: a ladder entry of `orders`. An entry that cannot be placed
  // leaves `orders`, and the round counts it as filled (dca_index + 1).
  PreparedOrder check_and_prepare_order(const Json& entry);
  asio::awaitable<void> add_dca_order(std::string key);
  asio::awaitable<void> check_dca_orders(bool signal_triggered = false) override;

  // ---- bookings of opening fills (dca_body_fills.cpp) ----
  asio::awaitable<void> finish_order(std::optional<Order> order, Json entry, bool first = false) override;

  // ---- balances and the open-order list (dca_body_balance.cpp) ----
  asio::awaitable<void> sync_balance();
  asio::awaitable<void> check_order_list() override;
  asio::awaitable<void> send_balance_not_enough_warn(double diff, std::string currency, std::string lack_type);

  // ---- the take-profit and the sales (dca_body_profit.cpp) ----
  asio::awaitable<void> profit_order(std::string close_type = "profit",
                                     std::optional<double> close_price = std::nullopt) override;
  asio::awaitable<void> profit_finish(std::optional<Order> order, std::string close_type = "profit") override;
  asio::awaitable<void> get_profit_data(std::optional<double> last_price = std::nullopt) override;
  asio::awaitable<void> check_cycle_end_terminate_condition(std::string close_type = "profit") override;

  // ---- cancelling the ladder (dca_body_cancel.cpp) ----
  asio::awaitable<void> cancel_dca_orders(bool can_stop = true) override;
  asio::awaitable<void> cancel_dca_orders_without_clear(bool can_stop = true) override;
  // Virtual so that a test of the window can stand in for the cancel.
  virtual asio::awaitable<void> handler_cancel(std::string key, bool can_stop = true);

  // ---- exit rules and the close-out (dca_body_exit.cpp) ----
  asio::awaitable<void> check_loss() override;
  asio::awaitable<void> check_max_hold_period() override;
  asio::awaitable<void> check_price_terminate_condition() override;
  asio::awaitable<void> close_position_with_decreasing_price(double start_price, std::string close_type);
  // The take-profit order withdrawn, when there was one.
  asio::awaitable<std::optional<Order>> cancel_profit_and_dca_orders(std::string close_type = "profit");
  asio::awaitable<void> cancel_all(std::optional<double> mot = std::nullopt);
  asio::awaitable<void> sell_all();

  // ==== fees of the round ====
  // Fees of the round, signed (a fee paid is negative): in the coin, in the quote.
  double total_coin_fee = 0;
  double total_currency_fee = 0;

  // ==== conf block: what the configuration adds ====
  // One round's investment of these settings (round_investment above).
  double round_investment() const;
  // ==== end of the conf block ====

  // ==== ladder block: what the ladder, the window, the bookings of buys and the balance check add ====
  // A ladder placement whose answer never came back (lost, timed out, or its
  // id lookup gave up): the exchange may hold the order under the client id
  // it went out with, so the level is not placed again until the exchange
  // has shown that order or shown that it has no such id.
  struct PendingPlacement {
    std::string client_id;
    double order_price = 0;
  };
  // By ladder key.
  std::map<std::string, PendingPlacement> pending_placements;
  // Whether a ladder entry has an order on the book (an id that is neither missing nor empty).
  static bool has_live_order(const Json& entry);
  // The order `order_id` sent at `order_price` now stands for the entry of `key`.
  asio::awaitable<void> record_placement(std::string key, Json order_id, double order_price);
  // Settles the lost placement of `key`, if there is one: true when the level
  // may be placed now, false while the earlier attempt is still unknown or
  // has turned out to be on the book.
  asio::awaitable<bool> settle_pending_placement(std::string key);
  // The lost placements of a ladder being withdrawn, settled by their client
  // ids with a few short lookups each, whether or not the strategy still
  // runs: an order found on the book is taken into its entry, so the
  // withdrawal cancels it and books what it filled; one the exchange does not
  // know is forgotten; one still unknown stays pending.
  asio::awaitable<void> settle_withdrawn_placements();
  // The lookups a withdrawal or the close-out gives a placement still
  // unknown, and the pause after each.
  static constexpr std::int64_t WITHDRAW_LOOKUPS = 5;
  static constexpr std::chrono::milliseconds WITHDRAW_LOOKUP_PAUSE{1000};
  // Asks up to `lookups` times, `pause` after each silence, whether the
  // exchange holds an order of `client_id`, whether or not the strategy still runs.
  asio::awaitable<order_base::PlacementOutcome> ask_client_id(std::string client_id, std::int64_t lookups,
                                                              std::chrono::milliseconds pause);
  // Whether fresh market data shows the market past `order_price` (above it
  // for a long round, below it for a short one), so a ladder order at it
  // cannot have filled; a price of 0 or less is no price.
  bool market_above(double order_price, std::int64_t now_time) const;
  // ==== end of the ladder block ====

  // ==== profit block: what the first order, the take-profit, its bookings and the cancels add ====
  // What became of a placement: the exchange's id; none and `settled` when it
  // definitely went nowhere (refused, or the exchange knows no such client
  // id); none and not `settled` while the exchange has not told (the client
  // id the order may stand under in `client_id`).
  struct PlacementOutcome {
    Json order_id;
    bool settled = true;
    // The failure text the answer carried; none when it was no mapping.
    std::optional<std::string> message = std::nullopt;
    std::optional<std::string> client_id = std::nullopt;
  };
  // A placement answer taken in: its account-level codes handled and its
  // failure text kept in fail_message.
  asio::awaitable<profit_support::Placed> take_answer(
      dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> answer);
  // The answer taken in and its order settled as below.
  asio::awaitable<PlacementOutcome> settle_answer(
      dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> answer);
  // An answer lost or timed out (an order with only the client's id) is
  // looked for by that id, then asked about once; a silence leaves it
  // unknown, for the caller to keep pending.
  asio::awaitable<PlacementOutcome> settle_placement(std::optional<Order> order);
  // The first order or take-profit whose outcome is still unknown (a round
  // has one of them at a time): placing anew on a mere silence could buy or
  // sell twice, so nothing of its kind goes out while it stands, and each
  // pass asks the exchange for it by its client id. It is taken as the
  // round's order once, when the exchange shows it.
  struct PendingOrder {
    enum class Kind { first, take_profit };
    Kind kind = Kind::first;
    std::string client_id;
    // The first order's: the host's record of the attempt, and the pass's time cut to its grain.
    Json trigger_info;
    std::int64_t minute_time = 0;
    // The take-profit's: its price and size.
    double price = 0;
    double sheet = 0;
  };
  std::optional<PendingOrder> pending_order;
  // One question for the pending placement: true while it is still unknown.
  asio::awaitable<bool> settle_pending_orders() override;
  // The pending placement asked about as ask_client_id asks: true when none
  // is left pending (found and taken as the round's order, or known to be nowhere).
  asio::awaitable<bool> settle_pending_order(std::int64_t lookups = 1, std::chrono::milliseconds pause = {});
  // The first order or the take-profit `order_id` now stands for the round.
  asio::awaitable<void> take_first_order(Json order_id, Json trigger_info, std::int64_t minute_time);
  void take_profit_order(const Json& order_id, double price, double sheet);
  // The cancels of ladder orders in flight, by order id: a second walk (the
  // background one of a reset beside one of the main loop) joins the running
  // cancel instead of cancelling and booking the same order again.
  std::map<std::string, lib::task_group::TaskHandle> cancels_under_way;
  // The cancel of one ladder order, joined when one is already under way;
  // an empty handle when the task group takes no more tasks.
  lib::task_group::TaskHandle start_cancel(const std::string& key, const Json& order_id, bool can_stop);
  asio::awaitable<void> cancel_and_book(std::shared_ptr<void> keep, std::string key, Json order_id, bool can_stop);
  // The walk of both ladder cancels; the caller decides about the entries.
  asio::awaitable<void> cancel_walk(bool can_stop);
  // One try of a placement (the first order, a ladder level, the take-profit):
  // done once placed or given up, failed when nothing was placed (the last
  // failure text in `fail_msg`), waited when it could not go out yet.
  using PlacementTry = std::function<asio::awaitable<runtime::loop_owner::Try>(std::string& fail_msg)>;
  // ---- the room an opening order takes in a budget shared with other
  // strategies (the workers of a multi-coin DCA); a single-pair DCA's plan
  // is its own budget, and it takes none ----
  // The key of the first order's room; a ladder entry's is the entry's key.
  static constexpr std::string_view FIRST_ROOM = "first";
  // Takes `value` for the opening order of `key` about to go out, checked and
  // taken in one step; false: no room, and the order stays unplaced.
  virtual bool take_room(const std::string& key, double value) { return true; }
  // The opening order of `key` did not go out: what it took goes back.
  virtual void give_room(const std::string& key) {}
  // ---- reinvestment ----
  // The realised profit a new opening order reinvests a share of (the share
  // its amount has in the round's plan), already times `reinvest_ratio`;
  // 0 or less: none. A single-pair DCA reinvests its own profit.
  virtual double reinvest_share() const;
  // An opening amount raised by reinvestment from `base` by `extra` to
  // `amount` (`first`: the round's first order, else a ladder level).
  virtual void reinvested(bool first, double amount, double base, double extra) const {}
  // A round record just made: a strategy whose records share one report
  // with other pairs' names its pair there first (nothing here).
  virtual void name_round_record(Json& record) const {}
  // The least time between two tries of a placement or two steps of a forced
  // close: each try asks the exchange again, and one that is refused at once
  // must not turn into a burst of requests.
  static constexpr std::chrono::milliseconds RETRY_PAUSE{1000};
  // Runs `attempt` while the strategy runs until a try is done or `tries`
  // tries have failed, RETRY_PAUSE on the core's sleep between two tries
  // (runtime::loop_owner::retry on the core's flag).
  asio::awaitable<runtime::loop_owner::Retried> paced_retry(std::int64_t tries,
                                                            std::function<asio::awaitable<runtime::loop_owner::Try>()> attempt);
  // Runs `attempt` at most max_retry_number failed times (paced_retry). When
  // every try failed: the line `failure_log` (the log tag and the last
  // failure text), then `before_warning`, then the create error warning that
  // pauses the strategy.
  asio::awaitable<void> place_with_retries(
      PlacementTry attempt, std::string_view failure_log,
      std::function<asio::awaitable<void>(const std::string& fail_msg)> before_warning = nullptr);
  // Ends the round `round` (its open_index) unless it has ended or is ending
  // already: the take-profit's booking, the forced close and a command may
  // each find the position gone, and the round is counted once.
  asio::awaitable<void> end_round(std::int64_t round);
  // The round whose end is under way or done; none before the first end.
  std::optional<std::int64_t> ended_round;
  // The most steps a forced close takes in one go. The step price moves 0.5 %
  // a step, so this is far past any price a close goes out at (a limit close
  // rests at most 0.3 % past the last price, a stop-loss goes at market); a
  // close that ends on it leaves the round open for the next pass's rules.
  static constexpr std::int64_t MAX_CLOSE_STEPS = 200;
  // The host's record of one attempt of the first order of the value `open_trade`
  // of the quote currency at `order_price`, "success" until told otherwise.
  Json first_order_trigger_record(double open_trade, double order_price) const;
  // ==== end of the profit block ====

  // ==== exit block: what the exit rules, the close-out and the run add ====
  // When the round's first fill was booked (whole seconds); none before it
  // or when its record carries no time.
  std::optional<std::int64_t> round_open_time() const;
  // What the coins of the round cost each, at the pair's price decimals;
  // only while the round holds some.
  double position_average_price() const;
  // ==== end of the exit block ====

 protected:
  // The run's tables (dca_body_run.cpp): the close report and the final profit record are not the base's.
  void build_run(Run& run) override;
};

}  // namespace dao_v2::strategy::dca::dca_body
