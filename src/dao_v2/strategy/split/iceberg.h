// The iceberg order: one large buy or sell on one pair worked off through a
// few small limit orders (the tips) resting one price step apart near the top
// of the book. The tips follow the book (the first price by the iceberg type:
// "fast" takes the opposite best price, "depth" the own side's, "balance" the
// middle), are laid again when the book passes them, and are refilled as they
// fill until the total (in sheets, coins or quote value) is done. The run may
// wait for a price trigger and may expire.
//
// The definitions are split by topic:
//   iceberg.cpp          construction, init_conf (the parameters and the
//                        resume), the level prices and their keys, the
//                        subscriptions and the periodic and exit hooks
//   iceberg_reset.cpp    reset_conf (the live change)
//   iceberg_feed.cpp     send_price (the price report and the trigger)
//   iceberg_tips.cpp     create_orders (planning and placing the tips) and the
//                        settling of placements whose answer was lost
//   iceberg_loop.cpp     _check_ratio (the run loop), cancel_orders and the
//                        bookings of finished tips
//   iceberg_reports.cpp  get_info, the three end reports and add_fail
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/resting_look.h"
#include "dao_v2/strategy/common/price_report.h"
#include "lib/json.h"
#include "model/market_data.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::split::iceberg {

using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;
using lib::Json;
using model::order_model::Order;

// The record of one tip in `order_list` carries these keys; "amount" only on
// a run sized in coins, "client_id" while the exchange has not yet shown the
// order of a placement whose answer was lost.
inline constexpr const char* TIP_PRICE = "price";
inline constexpr const char* TIP_SHEET = "sheet";
inline constexpr const char* TIP_COST = "cost";
inline constexpr const char* TIP_AMOUNT = "amount";
inline constexpr const char* TIP_ORDER_ID = "order_id";
inline constexpr const char* TIP_CLIENT_ID = "client_id";

// Failures of the tip placement counted before the run ends with its failure report.
inline constexpr std::int64_t MAX_FAIL_COUNT = 1000;

class Iceberg : public BaseStrategy {
 public:
  Iceberg(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- configuration (iceberg.cpp, iceberg_reset.cpp) ----
  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> init_strategy_status() override;
  asio::awaitable<void> reset_conf(Json params = nullptr) override;

  // ---- level prices (iceberg.cpp) ----
  // Level `index` of a layout topped at `first_price`: a buy climbs one price
  // step a level (rounded down to the pair's decimals), a sell descends
  // (rounded up); the sum is exact.
  double _calculate_order_price(double first_price, std::int64_t index) const;
  // The key of a level price in `order_list`: the shortest text that reads
  // back as the price, "100.0" for a whole one.
  static std::string price_key(double price);

  // ---- the price feed (iceberg_feed.cpp) ----
  asio::awaitable<void> send_price();
  // A pass of the feed that awaits nothing: the candles are fresh in the
  // cache and the trigger is not watched. True when it did the pass.
  bool quiet_price();

  // ---- the run loop, cancels and bookings (iceberg_loop.cpp) ----
  asio::awaitable<void> _check_ratio() override;
  // One pass of the run loop.
  asio::awaitable<void> check_pass();
  // A pass with nothing to await: no clock refresh, no expiry, no tip to ask
  // about or settle and no new layout. True when it did the pass.
  bool quiet_check();
  // Cancels every tip off the layout of `first_price` (every tip for none)
  // and books what they filled; `mot` bounds each cancel in seconds.
  asio::awaitable<void> cancel_orders(std::optional<double> first_price, std::optional<double> mot = std::nullopt);
  asio::awaitable<void> _handle_cancel_order(std::string order_key, Json order_info,
                                             std::optional<double> mot = std::nullopt);
  // Books a finished tip's fill and stops tracking it.
  void _process_filled_order(const Order& order, const Json& order_info, const std::string& order_key);
  // The top level price of a new layout by the iceberg type; none when the
  // book does not give one.
  std::optional<double> first_price_of_book() const;

  // ---- the tips (iceberg_tips.cpp) ----
  // Plans and places the tips of the layout of `first_price` that have none;
  // false on an early exit.
  asio::awaitable<bool> create_orders(double first_price);
  // Settles the tip of `key` placed without a known id: the id once the
  // exchange shows its order, the entry removed once it shows there is none;
  // left as it is while the exchange says nothing.
  asio::awaitable<void> settle_pending_tip(std::string key);

  // ---- reports (iceberg_reports.cpp) ----
  asio::awaitable<Json> get_info() override;
  asio::awaitable<void> send_success();
  asio::awaitable<void> add_fail(std::string msg);
  asio::awaitable<void> send_fail();
  asio::awaitable<void> send_expire();
  // The summary of the three end reports: "success", "fail" or "expire".
  Json result_params(const std::string& report) const;
  // The status push, handed to the loop without waiting.
  void post_send_info();

  // ---- hooks of the run (iceberg.cpp) ----
  asio::awaitable<void> sub_websocket_one_order_data() override;
  asio::awaitable<void> unsub_websocket_one_order_data() override;
  asio::awaitable<void> start_run_async_process_list() override;
  asio::awaitable<void> run_exit_sync_process_list() override;
  // The pair's public trades, for the fill scan's lookups.
  void on_trades(const std::string& identifier, const model::market_data::TradeList& data);

  // How init_conf builds the order object; tests script it.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;
  // A uniform number between the two bounds; tests fix it.
  std::function<double(double, double)> random_uniform;

  // ==== configuration ====
  std::optional<std::string> op;
  std::optional<std::string> order_side;
  std::optional<std::string> iceberg_type;
  std::int64_t trade_order_count = 0;
  double total_sheet = 0;
  double total_cost = 0;
  double total_amount = 0;
  double single_sheet = 0;
  double single_cost = 0;
  double single_amount = 0;
  double random_percent = 0;
  std::int64_t max_order_number = 10;
  std::int64_t order_number = 0;
  std::optional<double> max_price;
  std::optional<double> min_price;
  // Price key -> the tip's record (keys above), in the order they were laid.
  Json order_list = Json::object();
  std::optional<std::string> trigger_type;
  double trigger_price = 0;
  std::string is_trigger = "0";
  std::int64_t expire_timestamp = 0;

  // ==== pacing (seconds) ====
  double depth_check_interval = 0.5;
  // The relay's candles are one a minute and feed only the trigger: a
  // refresh within the minute finds at most the forming candle moved, which
  // the trades every pass reads show already.
  std::int64_t candle_refresh_seconds = 60;
  double send_price_sleep_interval = 0.5;
  double send_price_interval = 3;
  // The "lastPrice" report, on the steady clock.
  common::price_report::PriceReport last_price_report{core, send_price_interval};

  // ==== the layout ====
  // Buy: the top level price of the last layout; sell: likewise for the ask.
  std::optional<double> order_max_price;
  std::optional<double> order_min_price;
  bool price_limit_status = false;
  std::int64_t finish_judgment_fail_count = 0;
  // The trades each tip's lookup has not seen yet.
  runtime::resting_look::RestingLooks resting_looks;

 private:
  bool is_bid() const;
  bool is_close() const;
  // The executed figures, as numbers.
  double opened_sheet() const;
  double opened_trade() const;
  double opened_amount() const;
  int price_digits() const;
  int amount_digits() const;
};

}  // namespace dao_v2::strategy::split::iceberg
