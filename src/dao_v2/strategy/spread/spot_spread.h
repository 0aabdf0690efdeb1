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
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/spread_engine.h"
#include "lib/json.h"

namespace dao_v2::strategy::spread::spot_spread {

namespace asio = boost::asio;
using common::spread_engine::SpreadEngine;
using common::spread_engine::SpreadPolicy;
using lib::Json;

inline constexpr std::string_view SPOT_SPREAD_TYPE_NAME = "spotSpread";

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
  // what it had sold is booked.
  asio::awaitable<void> cancel_profit();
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
  // Consecutive agreeing checks needed before a cycle starts.
  std::int64_t max_number = 1;

  // The policy this class runs on the engine.
  static constexpr SpreadPolicy policy() { return SPOT_SPREAD_POLICY; }

 protected:
  // With "sellWhenStopped" the engine's close-out at exit sells the holding
  // (under the lock it holds) until nothing is held or a round sells nothing.
  bool close_out_done() const override;
  asio::awaitable<Json> close_out_round(const std::vector<double>& prices) override;

 private:
  asio::awaitable<void> build_legs();
  // The sale of the holding, under the order lock its caller holds.
  asio::awaitable<void> sell_holding(double secondary_price, double now_ratio);
  // After a buy of `use` for `sheet` coins: the take-profit sell of the holding.
  asio::awaitable<void> place_take_profit(double use, double sheet);
};

}  // namespace dao_v2::strategy::spread::spot_spread
