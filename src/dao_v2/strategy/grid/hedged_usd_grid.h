// The hedged grid: a grid on one coin whose levels trade two legs, a spot
// pair and the USDT-margined perpetual of the same coin. Every level buys at
// its lower price and sells at its upper price, always the same coin amount;
// a buy is a spot buy or the buy-back of part of the perpetual's short, a
// sell a spot sell or the opening of a short. Which leg an order takes
// follows the perpetual's funding sign and the investment's free currency,
// and the short's funding payments are booked beside the grid's profit.
//
// It is a grid on the grid body (grid_common.h, level_table.h,
// grid_record.h, grid_warning.h): the run, the main loop, the order-check
// loop, the range watch, the lifecycle commands and the status sender are
// the body's; what only this grid has is the level of two legs, the leg
// split, the funding watch and the two-leg close-out. The spot leg is the
// grid's own order object (`one_order`, `one_dao`): its price steers the grid.
//
// Everything runs on the loop that runs the start; mutual exclusion is by
// plain flags tested and set with no suspension point in between.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/strategy_contract.h"
#include "dao_v2/strategy/grid/grid_common.h"
#include "dao_v2/strategy/grid/level_table.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/status_sender.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::grid::hedged_usd_grid {

using namespace grid_common::grid_names;

// The name the grid's records and warnings are typed by ("%sInfo", "%sWarning").
inline constexpr std::string_view PROCESS_TYPE_NAME = "hedgedGrid";

// One leg of a level: the shared halves and what a leg keeps beyond them.
// Amounts are coins on both legs (a contract amount is converted by the
// perpetual's order object when placed); values and fees in USDT.
struct LegHalves : level_table::LevelHalves {
  // Fees charged in the coin (spot only).
  double bid_coin_fee = 0, ask_coin_fee = 0;
  // The bought amount and its coin fee that the working sell closes, and the
  // bought amount closed by the sells filled this cycle (spot only).
  double ask_bought = 0, ask_bought_fee = 0, ask_finish_bought = 0;
  // The value of the working contract sell as placed (perpetual only).
  double ask_trade = 0;
  // Wall seconds of the last placement that left no known order; 0 after a placed one.
  std::int64_t bid_hold = 0, ask_hold = 0;
  // The perpetual's order operations, kept as the host keeps them.
  std::string bid_op = "c", ask_op = "o";
  // Not saved: a placement whose answer was lost, by the client id it went
  // with; the half places nothing until the exchange tells its outcome.
  std::optional<std::string> bid_client_id, ask_client_id;
};

// A level of the grid. Its own halves are the spot leg's (`id`, `first`,
// `init`, `state` and the last check are the level's); `perp` holds the
// perpetual's, whose id and flags go unused. The level is on its buy side
// while `state` is "0" and on its sell side while it is "1".
struct CacheOrder : LegHalves {
  LegHalves perp;

  // The short form the host keeps: defaults left out, "i" and "s" always present.
  Json get_json() const;
  // Fills every saved field from the short form, defaulting what is missing;
  // raises std::invalid_argument when `data` is not a map.
  void parse(const Json& data);
};
using LevelPtr = std::shared_ptr<CacheOrder>;
using OrderList = level_table::LevelTable<CacheOrder>;

// A close-out of one leg: the coins it traded, the value and the signed fee.
struct CloseTrade {
  double amount = 0;
  double value = 0;
  double fee = 0;
};

using common::strategy_contract::RunningContract;

class HedgedUsdGrid : public RunningContract,
                      public std::enable_shared_from_this<HedgedUsdGrid>,
                      public level_table::PriceReadings,
                      public grid_common::run_fields::RunFields {
 public:
  HedgedUsdGrid(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id);
  ~HedgedUsdGrid() override = default;
  HedgedUsdGrid(const HedgedUsdGrid&) = delete;
  HedgedUsdGrid& operator=(const HedgedUsdGrid&) = delete;

  // ---- start-up (hedged_usd_grid_init.cpp) ----
  asio::awaitable<void> init(bool is_continue = false) override;
  // Reads and checks the host's parameters up to the levels; raises the intake's errors.
  void read_params();
  // The levels of a resumed grid from "orderList".
  void restore_levels();
  // The per-side order window from limitOrderNumber.
  void read_order_window();
  // A fresh grid's investment against the spot account's free currency.
  asio::awaitable<void> check_free_currency();
  asio::awaitable<void> init_strategy_status();
  asio::awaitable<void> check_init_order_exception(std::exception_ptr e);
  [[noreturn]] static void param_error(const std::string& now_key);
  void process_fail(const std::string& msg_key, const std::string& fail_message, Json params = nullptr);
  bool check_stop();
  std::string log_data() const;
  void log_info(const std::string& msg, bool is_print = false, bool import_data = false) const;

  // ---- layout, sizing, level prices, money tied up (hedged_usd_grid_layout.cpp) ----
  void cal_price_interval();
  // The buy price of level i, at the spot pair's precision.
  double level_price(std::int64_t i) const;
  double get_ask_price(double bid_price) const;
  asio::awaitable<void> init_order();
  asio::awaitable<void> check_balance();
  double calculate_used_currency();
  double get_bid_amount(const CacheOrder& level) const;
  double get_spot_bid_price(double bid_price) const;
  double get_future_bid_price(double bid_price) const;
  double get_spot_ask_price(double ask_price) const;
  double get_future_ask_price(double ask_price) const;

  // ---- the run, the main loop, prices, trigger, commands (hedged_usd_grid_run.cpp) ----
  asio::awaitable<void> start(Json params = nullptr) override;
  asio::awaitable<void> check_ratio();
  asio::awaitable<void> check_order_thread();
  asio::awaitable<void> check_order_process(std::optional<double> last_price = std::nullopt,
                                            std::optional<double> max_check_price = std::nullopt,
                                            std::optional<double> min_check_price = std::nullopt,
                                            std::optional<double> last_time = std::nullopt);
  void fit_order_window() {}
  CachePrice fold_cache_price();
  asio::awaitable<CachePrice> get_cache_price();
  asio::awaitable<Json> get_last_kline();
  // The perpetual's ticker and newest candle, beside the spot leg's price.
  asio::awaitable<void> update_future_price();
  asio::awaitable<void> check_trigger(std::optional<double> last_price = std::nullopt,
                                      std::optional<double> min_price = std::nullopt,
                                      std::optional<double> max_price = std::nullopt, double last_time = 0);
  bool trigger_idle() const;
  asio::awaitable<void> check_limit(double last_price);
  static constexpr bool LIMIT_DOWN_NEEDS_FLOOR = false;
  asio::awaitable<void> close_process(Json params) override;
  asio::awaitable<void> close_process(Json params, bool local);
  asio::awaitable<void> pause(Json params) override;
  asio::awaitable<void> trigger(Json params) override;
  asio::awaitable<void> stop_check(Json params) override;
  asio::awaitable<void> reset_conf(Json params) override;
  asio::awaitable<void> send_start_response();
  void trade_handler(const std::string& identifier, const model::market_data::TradeList& data);
  void report_process_error(const std::string& fail_error);

  // ---- the level cycle (hedged_usd_grid_cycle.cpp) ----
  std::int64_t get_bid_order_number() const;
  std::int64_t get_ask_order_number() const;
  asio::awaitable<void> check_bid_number(grid_common::SideList bid_sort_list);
  asio::awaitable<void> check_ask_number(grid_common::SideList ask_sort_list);
  asio::awaitable<void> update_bid(std::string cache_id);
  asio::awaitable<void> update_ask(std::string cache_id);
  asio::awaitable<void> check_bid(std::string cache_id, std::optional<Order> spot_fill,
                                  std::optional<Order> future_fill, bool is_cancel = false, bool check_init = false);
  asio::awaitable<void> check_ask(std::string cache_id, std::optional<Order> spot_fill,
                                  std::optional<Order> future_fill, bool is_cancel = false);
  asio::awaitable<void> update_ask_finish(std::string cache_id, LevelPtr cache_order);
  // Asks for an order whose placement answer was lost, by its client id, and
  // files it; true while the half must not place again.
  asio::awaitable<bool> settle_lost_placement(LevelPtr level, bool perp, bool is_bid);

  // ---- cancelling, close-out, funding (hedged_usd_grid_close.cpp) ----
  asio::awaitable<void> cancel_all();
  asio::awaitable<void> cancel_bid(std::string cache_id, Json mot = nullptr);
  asio::awaitable<void> cancel_ask(std::string cache_id, Json mot = nullptr);
  asio::awaitable<CloseTrade> sell_spot();
  asio::awaitable<CloseTrade> close_future();
  asio::awaitable<void> sell_all();
  asio::awaitable<void> funding_loop();
  asio::awaitable<void> update_funding_rate();
  // What a funding reading moves, given the rate read before it (none: the run's first).
  asio::awaitable<void> follow_funding(std::optional<double> last_rate, double rate);
  // Cancels every level's orders, one level after another.
  asio::awaitable<void> sync_cancel_all();

  // ---- reports, warnings, relay codes (hedged_usd_grid_report.cpp) ----
  void get_profit_data();
  asio::awaitable<void> send_info(bool is_log = true, bool must_send = false);
  void post_send_info(bool must_send = false);
  asio::awaitable<void> send_profit_info(std::optional<double> last_price = std::nullopt, bool send_profit = true,
                                         bool send_trend = true);
  asio::awaitable<void> send_order_info(LevelPtr cache_order, double win = 0);
  asio::awaitable<Json> get_warning_data();
  asio::awaitable<void> send_warn(std::string key, std::string status, Json params);
  asio::awaitable<void> send_trigger_warn();
  asio::awaitable<void> send_limit_warn(std::string warn_type);
  asio::awaitable<void> send_close_warn();
  asio::awaitable<void> send_api_key_error_warn();
  // The account's position mode does not fit the grid's orders: "adjustAccountMode".
  asio::awaitable<void> send_adjust_account_mode_warn();
  asio::awaitable<bool> check_api_error();
  asio::awaitable<bool> check_response_code(Json code, bool send_now = false, OrderPtr order = nullptr,
                                            std::optional<std::string> side = std::nullopt);
  // The "orderList" text of the levels, in their order.
  static std::string order_list_text(const OrderList& table);
  // The profit curve and the yearly ratios, as a status record brings them up to date.
  void update_ratios();

  // ---- identity and collaborators ----
  std::weak_ptr<StrategyMaster> master;
  lib::engine_context::EngineContextPtr engine_context;
  Json params;
  Json strategy_id;
  std::weak_ptr<lib::request_channel::RequestChannel> conn_dao;
  // The spot leg: its price steers the grid.
  OrderPtr one_order;
  DaoPtr one_dao;
  // The perpetual leg.
  OrderPtr future_order;
  DaoPtr future_dao;
  dao_v2::common::order_base::OrderFactoryBinding order_factory;
  // Never assigned: the legs are named inside "spot" and "future".
  std::optional<std::string> identifier;
  std::string request_origin;
  // The legs' records as the host sent them, with the running totals the
  // cycle keeps in them; reported back whole.
  Json spot_config = Json::object();
  Json future_config = Json::object();
  double future_leverage = 1;

  // ---- layout and sizing ----
  std::optional<double> max_price;
  std::optional<double> min_price;
  std::optional<double> init_max_price;
  std::optional<double> init_min_price;
  std::optional<std::int64_t> number;
  std::optional<std::int64_t> init_number;
  std::optional<std::string> type;  // "1" arithmetic, "2" geometric
  double price_interval = 0;
  std::string is_equal_amount = "1";
  std::optional<double> init_currency;
  double original_currency = 0;
  std::string is_init = "0";
  std::string sell_when_stopped = "0";
  std::int64_t limit_order_number = 0;
  std::int64_t max_order_number = 5;
  double move_up_price = 0;
  double move_down_price = 0;
  std::string can_move = "0";

  // ---- counters and figures; those the host sees as numbers of either kind are Json ----
  std::int64_t order_index = 1;
  std::int64_t request_index = 1;
  std::int64_t open_number = 0;
  std::int64_t finish_number = 0;
  Json open_amount = 0;
  Json open_trade = 0;
  Json currency_used = 0;
  Json now_currency = 0;
  Json init_price = 0;
  Json init_position = 0;
  Json win = 0;
  Json total_profit = 0;
  Json float_profit = 0;
  Json fund_profit = 0;
  std::int64_t fund_time = 0;
  Json spot_profit = 0;
  Json future_profit = 0;
  Json total_year_profit_ratio = 0;
  Json grid_year_profit_ratio = 0;
  Json float_year_profit_ratio = 0;
  int asset_precision = 8;
  int ratio_precision = 6;
  double min_check_trade = 10;

  // ---- trigger and exits ----
  std::string trigger_type;
  Json trigger_price = 0;
  std::string is_triggered = "0";
  std::optional<std::int64_t> trigger_time;
  Json profit_price = 0;
  Json loss_price = 0;

  // ---- funding ----
  // None until the first reading: a start knows no sign to have changed.
  std::optional<double> funding_rate;
  double funding_rate_check_interval = 600;

  // ---- the perpetual's prices ----
  double future_ticker_price = 0;
  double future_ticker_time = 0;
  double future_kline_time = 0;
  double future_kline_max_price = 0;
  double future_kline_min_price = 0;

  // ---- market data ----
  // The lowest and highest spot price the main loop saw since the last order
  // pass; a level inside them was reached and is polled however the price
  // stands now. Not saved.
  std::optional<double> seen_low, seen_high;
  // ---- flags of its own (the rest in grid_common::run_fields::RunFields) ----
  bool alter_currency_enough = false;

  // ---- profit curve and finish times ----
  Json win_percent_list = Json::array();
  std::int64_t win_percent_interval = 3600;
  std::vector<std::int64_t> win_percent_interval_list{600, 1800, 3600, 7200, 14400, 28800, 86400};
  std::int64_t win_percent_max_number = 100;
  Json finish_time_list = Json::array();

  OrderList order_list;

  runtime::core::Core core{engine_context, status_hooks()};

 protected:
  bool is_running() const override { return core.run_state; }

 private:
  runtime::status_sender::Hooks status_hooks();
};

// A figure the record keeps as a host number, as a double (0 when unreadable).
double num(const Json& value);
// An order object's size or value as a number; 0 when it gives none.
double value_of(const lib::decimal_util::Value& value);
// A running total of a leg's record; 0 while the record has none.
double leg_figure(const Json& config, const char* key);

}  // namespace dao_v2::strategy::grid::hedged_usd_grid
