// The spot spread: two spot pairs, the primary a price reference only (its
// order object carries no account and never places an order), the secondary
// traded on the user's account. It buys the secondary coin for quote
// currency while the spread ratio between the pairs stays above the opening
// threshold, may rest a take-profit sell after each buy, and sells what it
// holds while the ratio stays below the closing threshold, no earlier than
// the holding time after the last buy.
//
// It is a policy on the spread engine: the positive direction on two spot
// legs, using the engine's order lock (`order_state`) to keep its buy and
// sell cycles and its take-profit watch apart and the engine's hit counters
// for the consecutive agreeing checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/multi_leg/spread_engine.h"
#include "lib/json.h"

namespace dao_v2::strategy::spread::spot_spread {

namespace asio = boost::asio;
using common::spread_engine::SpreadEngine;
using common::spread_engine::SpreadPolicy;
using lib::Json;

inline constexpr std::string_view SPOT_SPREAD_TYPE_NAME = "spotSpread";
inline constexpr std::string_view CLOSE_OUT_LEFT_LOG = "平仓未完成，剩余数量 %s %s";

// The direction and the leg kinds of the class: the traded spot leg buys to open.
inline constexpr SpreadPolicy SPOT_SPREAD_POLICY{common::spread_engine::Direction::positive,
                                                 common::spread_engine::LegKind::spot,
                                                 common::spread_engine::LegKind::spot};

class SpotSpread : public SpreadEngine {
 public:
  SpotSpread(Json params, std::weak_ptr<base_strategy::StrategyMaster> master, Json strategy_id = nullptr);

  // The base start-up (which reads both legs through init_conf), then the
  // thresholds, order types, budget and books from the parameters, then the
  // primary leg's order object without an account and the secondary leg's
  // with it. A failure after an order object was built closes the built ones
  // before the error leaves, so nothing keeps running for a strategy the
  // runner never starts.
  asio::awaitable<bool> init() override;
  // Both legs' identifiers (each pair must have a configuration) and
  // multipliers, and the account settings of the secondary leg.
  asio::awaitable<void> init_conf() override;

  // ---- the decision loop ----
  // Every half second: both legs' best prices (each at most 1.5 s old), the
  // opening and closing ratios, and the consecutive agreeing checks that
  // launch a buy or a sell cycle; the take-profit watch is launched every
  // 2 s and the synchronisation report every 30 s. An error in a pass stops
  // the strategy as a program error (the base loop's handler).
  asio::awaitable<void> _check_ratio() override;
  // One pass on the four best prices; nothing (no count changes) while any
  // is missing or once the run is stopped (false then). Launches, never
  // awaits, the cycles it decides on.
  bool decide(std::optional<double> primary_bid, std::optional<double> primary_ask,
              std::optional<double> secondary_bid, std::optional<double> secondary_ask);
  // The buy cycle on the two legs' unscaled best bids.
  asio::awaitable<void> open_high(double primary_price, double secondary_price);
  // The sell cycle on the two legs' unscaled best asks; nothing while the
  // holding time after the last buy runs.
  asio::awaitable<void> close_high(double primary_price, double secondary_price);
  // The cycles and the periodic work the loop launches.
  virtual asio::awaitable<void> _open_high(double primary_price, double secondary_price, double now_ratio);
  virtual asio::awaitable<void> _close_high(double primary_price, double secondary_price, double now_ratio);
  // The take-profit watch: once the resting sell has ended, its id is
  // cleared and what it sold is booked; nothing while another cycle holds
  // the order lock or no take-profit order rests.
  virtual asio::awaitable<void> check_finish();
  // At the start of a sale: the resting take-profit sell is cancelled and
  // what it had sold is booked. False while it still rests: the cancel was
  // repeated for `profit_cancel_limit` seconds and the exchange still shows
  // it open, so its id is kept, nothing is booked and nothing is sold (its
  // coins are held by it). A take-profit of unknown fate is looked for
  // thoroughly first; one still unknown stands in no sale's way, since the
  // sale never sells more than the free coins.
  asio::awaitable<bool> cancel_profit();
  // The take-profit whose placement answer was lost, asked about once more:
  // found, it becomes `profit_order_id`; proven absent, it is let go; true
  // once nothing is pending. `thorough` adds the bounded rounds of client
  // id, open orders and history to the one look and question of a watch.
  asio::awaitable<bool> settle_profit_placement(bool thorough);
  // Books a sale from its fill record (use, sheet, fee, rebate): the sold
  // share of the cost comes off the held cost, the coins off the holding, and
  // proceeds less that cost plus the quote-counted fees go to the profit.
  // A sale that filled nothing (or with nothing held) changes only the
  // volume: no share of the cost is taken, so no division by a zero holding.
  asio::awaitable<void> cal_finish(Json order_details);
  // The profit figures as text to the host ("spotSpreadSync") and into the
  // saved state; neither is awaited.
  virtual asio::awaitable<void> send_sync_info();
  // The status record: the legs, thresholds, budget, books and times.
  asio::awaitable<Json> get_info() override;
  // The key warning of this strategy ("spotSpreadapiKeyError"); its own
  // failures are logged, never raised.
  asio::awaitable<void> send_api_key_error_warn() override;

  // ---- the run's legs ----
  // A leg comes up by restarting its order object and then subscribing its
  // book, from the host's data server and the exchange's own public stream
  // alike; it goes down by ending both subscriptions and then closing the
  // order object. A failure reaches the caller (the run, or the pair switch,
  // which subscribes again on its next check).
  asio::awaitable<void> sub_websocket_primary_order_data() override;
  asio::awaitable<void> unsub_websocket_primary_order_data() override;
  asio::awaitable<void> sub_websocket_secondary_order_data() override;
  asio::awaitable<void> unsub_websocket_secondary_order_data() override;
  // A leg whose pair moved to another identifier: an order object of the
  // leg's settings on it (the primary without an account, the secondary with
  // its own); none, logged, when it cannot be built. The pair switch installs it.
  asio::awaitable<base_strategy::OrderPtr> create_new_primary_order(std::string identifier) override;
  asio::awaitable<base_strategy::OrderPtr> create_new_secondary_order(std::string identifier) override;
  // After the start answer: the strategy runs, and the traded account's key
  // is probed (the primary leg carries none) before the decision loop.
  asio::awaitable<void> start_run_async_process_list() override;
  // After the engine's close-out: a take-profit of unknown fate is not left
  // behind unwatched.
  asio::awaitable<void> run_exit_sync_process_list() override;

  // The ratios of the last complete pass.
  std::optional<double> high_ratio;
  std::optional<double> low_ratio;
  // Pacing of the loop; tests may shorten it.
  std::chrono::milliseconds check_interval{500};
  std::chrono::milliseconds finish_interval{2000};
  std::chrono::milliseconds sync_interval{30000};
  // The age a book may have for its prices to count.
  std::int64_t book_age_limit = 1500;

  // ==== the strategy's state ====
  double primary_mul = 1;
  double secondary_mul = 1;
  std::string secondary_open_order_type = "market";
  std::string secondary_close_order_type = "market";
  // Whole seconds of the last opening buy; closing waits close_interval after it.
  std::int64_t open_time = 0;
  std::int64_t close_interval = 0;
  // The resting take-profit sell; never read from the parameters.
  Json profit_order_id = nullptr;
  // A take-profit sell whose placement answer was lost and that no lookup has
  // found yet: the client id it may stand under. While it is set no other
  // take-profit is placed; each watch asks for it by client id and among the
  // open orders, and it becomes `profit_order_id` once the exchange shows
  // it, or is let go once the exchange says it holds no such order. A run
  // that ends for good with it pending looks once more and cancels what it finds.
  std::optional<std::string> profit_client_id;
  // Seconds a cancel of the take-profit is repeated before the sale gives way.
  double profit_cancel_limit = 10;
  // Consecutive agreeing checks needed before a cycle starts.
  std::int64_t max_number = 1;

  // The policy this class runs on the engine.
  static constexpr SpreadPolicy policy() { return SPOT_SPREAD_POLICY; }

 protected:
  // With "sellWhenStopped" the engine's close-out at exit sells the holding
  // (under the lock it holds) until nothing is held or a round sells nothing.
  bool close_out_done() const override;
  asio::awaitable<Json> close_out_round(const std::vector<double>& prices) override;
  // The stop marked the traded leg's order object stopping, which ends an
  // order run before it places anything: the close-out's rounds run it
  // again, and it is stopping once more when they end.
  void close_out_begin() override;
  void close_out_end() override;
  // The coins a close-out could not sell, as the host is told.
  std::string close_out_left_text() const override;
  // The close report's record: the current status alone for a run a command
  // ended, else the error with its key and parameters (success keys too).
  std::pair<bool, Json> close_verdict(Json record) const override;

 private:
  asio::awaitable<void> build_legs();
  // An order object on `leg` (with the account when `with_account`); none,
  // with `failure_text` and the error in the log, when it cannot be built.
  asio::awaitable<base_strategy::OrderPtr> new_leg_order(bool with_account, Json leg, std::string failure_text);
  // The sale of the holding, under the order lock its caller holds.
  asio::awaitable<void> sell_holding(double secondary_price, double now_ratio);
  // After a buy of `use` for `sheet` coins: the take-profit sell of the holding.
  asio::awaitable<void> place_take_profit(double use, double sheet);
  // At the end for good, under the order lock: the pending take-profit looked
  // for once more and, when found, cancelled and booked.
  asio::awaitable<void> abandon_profit_placement();
  // Cancels the known take-profit within the bound; true once it has ended
  // (its id cleared and its fills booked).
  asio::awaitable<bool> withdraw_profit();
};

}  // namespace dao_v2::strategy::spread::spot_spread
