// The drawn-line order: one market order on one pair and account, sized as a
// share of the free size, a quantity or a quote value, followed until its fill
// is known; an opening order may carry a take-profit and a stop-loss (prices,
// distances from the fill or ratios of it), and the first one the market
// reaches closes the position with one market order. It ends by itself on
// success, on failure or at its expiry, and reports to the host throughout.
// A plain class that carries the runner's strategy contract itself; it has no
// trigger.
//
// Everything runs on the loop that runs its start: the check loop is the
// runtime's loop, registered by name in `all_process`; placements go through
// the order object's placement outcome, so a lost answer is resolved by its
// client id and never becomes a second order. Set-up, reset and reports are in
// draw.cpp; the run, its commands and the orders in draw_run.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao/exchange/socket_base.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/common/strategy_contract.h"
#include "dao_v2/strategy/common/trigger_watch.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/status_sender.h"
#include "dao_v2/strategy/common/price_report.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "model/market_data.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::draw::draw {

using lib::Json;
using OrderPtr = dao_v2::common::order_base::OrderPtr;
using DaoPtr = std::shared_ptr<dao_v2::exchange::base::BaseDao>;
using exceptions::strategy_contract::StrategyMaster;
using dao_v2::strategy::common::strategy_contract::RunningContract;

// Periods of the run: the pass, the re-check of an order not confirmed yet,
// and the "lastPrice" report (seconds).
inline constexpr std::chrono::milliseconds PASS_INTERVAL{500};
inline constexpr std::chrono::milliseconds CHECK_ORDER_INTERVAL{20000};
inline constexpr double PRICE_REPORT_INTERVAL = 3;
// Attempts at the free size; checks in a row that must see the order
// cancelled before it is believed.
inline constexpr int FREE_SIZE_ATTEMPTS = 6;
inline constexpr int CANCELLED_CHECKS = 3;

// A value of the records: the number or the text, null when absent.
inline Json or_null(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }
inline Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// One public trade of the pair as the check loop reads it.
struct SeenTrade {
  double price = 0;
  std::optional<double> time;
};

class Draw : public RunningContract, public std::enable_shared_from_this<Draw> {
 public:
  Draw(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);
  Draw(const Draw&) = delete;
  Draw& operator=(const Draw&) = delete;

  // ==== set-up, reset, reports (draw.cpp) ====
  asio::awaitable<void> init(bool is_continue = false) override;
  // The three sizes and the expiry; checked first, written only when all passed.
  asio::awaitable<void> reset_conf(Json params) override;
  // The status record, through the core's status sender.
  asio::awaitable<void> send_info();
  Json info_record() const;
  runtime::status_sender::Hooks status_hooks();
  asio::awaitable<void> send_warn(std::string key, std::string status, Json warn_params);
  // Reports the failure and ends the run as failed; the warning's own failure
  // is logged and the run ends all the same.
  asio::awaitable<void> send_fail(std::string warning_key = "orderFail", Json message = nullptr,
                                  std::string fail_msg = {});
  void process_fail(std::string msg_key, std::string fail_text, Json stop_params_ = nullptr);
  asio::awaitable<void> send_success(std::string msg_key = "drawOrderSuccess");
  std::string log_data() const;
  void log_info(const std::string& msg) const;

  // ==== the run and its commands (draw_run.cpp) ====
  asio::awaitable<void> start(Json params = nullptr) override;
  asio::awaitable<void> close_process(Json params = nullptr) override;
  asio::awaitable<void> pause(Json params = nullptr) override;
  asio::awaitable<void> stop_check(Json params = nullptr) override;
  asio::awaitable<void> check_ratio();
  asio::awaitable<void> check_ratio_pass();
  void on_trades(const std::string& identifier, const model::market_data::TradeList& data);
  dao::exchange::socket_base::TradeHandler trade_subscriber();

  // ==== the orders (draw_order.cpp) ====
  // The order size at `price`: none when none could be worked out.
  asio::awaitable<std::optional<double>> order_size(double price);
  asio::awaitable<void> create_order(double price);
  // The market order stands under `id`.
  asio::awaitable<void> order_placed(Json id);
  asio::awaitable<void> check_order();
  // Fixes the trigger prices once they can be, then closes when one is reached.
  asio::awaitable<void> handler_stop(std::optional<double> max_price, std::optional<double> min_price,
                                     std::optional<double> last_price);
  // One placement through the order object's outcome, placed once more when
  // refused as busy.
  using Placed = asio::awaitable<dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult>>;
  asio::awaitable<dao_v2::common::order_base::PlacementOutcome> place(std::function<Placed()> placing);
  // The close of the position at `price` (the reached threshold) for `close_type`.
  asio::awaitable<void> close_position(double price, std::string close_type);

  // ---- fields ----
  Json strategy_id;
  std::weak_ptr<StrategyMaster> master;
  lib::engine_context::EngineContextPtr engine_context;
  Json params;
  std::weak_ptr<lib::request_channel::RequestChannel> conn_dao;
  OrderPtr one_order;
  DaoPtr one_dao;
  // How init's factory builds the order object; empty members: the package's classes.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;
  Json isolated = nullptr;
  std::optional<std::string> identifier;
  std::optional<std::string> api_key_id;
  std::optional<std::string> trade_type;
  Json margin_coin = nullptr;
  Json account_type = nullptr;
  std::optional<bool> stop_by_self;
  bool is_check_state = true;
  std::string request_origin;
  bool has_profit_loss = false;
  Json order_id = nullptr;
  Json stop_order_id = nullptr;
  Json stop_type = nullptr;
  std::optional<double> finish_price;
  std::optional<double> finish_sheet;
  std::optional<double> close_sheet;
  std::optional<double> finish_trade;
  std::optional<double> check_profit_price;
  std::optional<double> check_loss_price;
  std::optional<double> profit_price;
  std::optional<double> loss_price;
  std::optional<double> profit_diff;
  std::optional<double> loss_diff;
  std::optional<double> profit_ratio;
  std::optional<double> loss_ratio;
  int cancel_order_number = 0;
  bool check_first = true;
  std::string op = "open";
  std::string order_side;
  double total_amount = 0;
  double total_trade = 0;
  double free_percent = 0;
  std::int64_t expire_time = 0;
  bool is_finish = false;
  bool is_fail = false;
  std::string fail_message;
  std::vector<SeenTrade> cache_trade;
  Json stop_msg_key = nullptr;
  Json stop_params = Json::object();
  std::string strategy_status;
  std::set<std::string> all_process;
  // A placement whose answer was lost: its client id, asked again before
  // anything is placed in its stead.
  std::optional<std::string> pending_client_id;
  std::optional<std::string> pending_close_client_id;
  // The wall second from which the candles count for the watch.
  std::int64_t watch_since = 0;
  // The newest trade of the run and its time.
  std::optional<double> last_trade_price;
  std::optional<double> last_trade_time;
  // Paused by the runner rather than stopped: the close report says so.
  bool paused = false;
  // A run owns the strategy (the runtime's claim).
  bool process_is_running = false;
  // The run flag, the task group, the status sender, the one sleep, the timers and the clocks.
  runtime::core::Core core{engine_context, status_hooks()};
  // The "lastPrice" report every few seconds.
  common::price_report::PriceReport last_price_report{core, PRICE_REPORT_INTERVAL};
  // The re-check of an order not yet confirmed.
  runtime::core::Every order_check{core.every("check_order", CHECK_ORDER_INTERVAL, {})};

 protected:
  bool is_running() const override { return core.run_state; }

 private:
  // The side of the position the opening order leaves.
  common::trigger_watch::Side position_side() const;
};

}  // namespace dao_v2::strategy::draw::draw
