// The futures grid body: one contract pair (perpetual or delivery) traded
// inside a price range cut into levels, long, short or neutral. Each level
// opens a position with one half (a long level buys at its lower price, a
// short level sells at its upper price) and closes it with the other half,
// over and over, while the grid reports its state and profit to the host.
// Sizes are in sheets, the pair's order unit; values in the margin coin.
// What depends on the margin (the value of a contract, profit as a value or
// a coin difference, the investment's unit, the price bounds) is asked of the
// grid's margin policy (margin_policy.h); each margin's grid is this body
// built with its policy (future_usd_grid.h, future_coin_grid.h). It is a plain class (no
// BaseStrategy) that carries the runner's strategy contract itself.
//
// Everything of one grid runs on the loop that runs its start; coroutines
// interleave only where they await, so mutual exclusion is by plain flags on
// the object, each tested and set with no suspension point in between
// (`process_is_running`, `all_process`, `all_order_lock`, `check_order_lock`,
// `check_list_lock`); the status sender keeps its own.
//
// The definitions are split by topic over future_grid*.cpp; each group of
// declarations below names the files that define it.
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
#include "dao_v2/strategy/grid/margin_policy.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/status_sender.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::grid::future_grid {

using namespace grid_common::grid_names;

// ---- texts of the layout and sizing ----
using grid_common::GRID_BALANCE_ERROR_MSG;
using grid_common::GRID_TYPE_ERROR_MSG;

// One level of the grid: only the half named by `order_side` works. A long
// level ("l") opens with its bid half, a short one ("s") with its ask half.
// Sizes in sheets, values in the margin coin.
struct CacheOrder : level_table::LevelHalves {
  double bid_cache_amount = 0;
  double ask_trade = 0;
  double ask_cache_amount = 0;
  std::string order_side = "0";   // "0" the bid half works next, "1" the ask half
  std::string order_type = "l";   // "l" long level, "s" short level
  std::int64_t check_number = 0;  // not saved
  // Not saved: a half's last placement whose outcome the exchange did not
  // tell, by the client id it was sent with; nothing is placed for that half
  // until it is known.
  std::optional<std::string> bid_client_id, ask_client_id;
  // Not saved: the level's opening order breaks the pair's limits at its
  // full size with nothing filled, so it is held out of the cycle.
  bool unplaceable = false;

  // The short form the host keeps: zeros and defaults left out, "i", "s" and "t" always present.
  Json get_json() const;
  // Fills every saved field from the short form, defaulting what is missing.
  void parse(const Json& data);
};
using LevelPtr = std::shared_ptr<CacheOrder>;
using OrderList = level_table::LevelTable<CacheOrder>;

// A level-price function of the sizing: the price of level i (0 = the level
// farthest from the grid's starting edge).
using PriceFunc = std::function<double(std::int64_t)>;

// (level id, price) entries of a side's order window, in the order they are worked.
using SortList = std::vector<std::pair<std::string, double>>;

// The long and short holdings of a level table, each rounded to asset_precision;
// amounts in the margin policy's held unit, values and fees in the margin coin.
struct PositionFigures {
  double long_amount = 0;
  double long_trade = 0;
  double long_fee = 0;
  double short_amount = 0;
  double short_trade = 0;
  double short_fee = 0;
  bool operator==(const PositionFigures&) const = default;
};

// The close-out fills of one direction, as booked into the levels.
struct CloseFills {
  double sheet = 0;
  double trade = 0;
  double cal_fee = 0;
  double fee = 0;
  double rebate = 0;
};

using common::strategy_contract::RunningContract;

using MarginPolicyPtr = std::shared_ptr<const margin_policy::MarginPolicy>;

class FutureGrid : public RunningContract,
                   public std::enable_shared_from_this<FutureGrid>,
                   public level_table::ProfitFigures,
                   public level_table::PriceReadings,
                   public grid_common::run_fields::RunFields {
 public:
  FutureGrid(MarginPolicyPtr margin, Json params, std::weak_ptr<StrategyMaster> master,
             Json strategy_id = nullptr);
  ~FutureGrid() override = default;
  FutureGrid(const FutureGrid&) = delete;
  FutureGrid& operator=(const FutureGrid&) = delete;

  // ---- construction, level record, intake and start-up, the small utilities every group uses
  //      (future_grid.cpp, future_grid_init.cpp) ----
  asio::awaitable<void> init(bool is_continue = false) override;
  asio::awaitable<void> init_strategy_status();
  // The "orderList" / "cacheOrderList" text of a level table, in its order.
  static std::string order_list_text(const OrderList& table);
  [[noreturn]] static void param_error(const std::string& now_key);
  void process_fail(const std::string& msg_key, const std::string& fail_message, Json params = nullptr);
  // Whether the run ends for good; an account failure after a stop command becomes the stop's reason.
  bool check_stop();
  std::string log_data() const;
  void log_info(const std::string& msg, bool is_print = false, bool import_data = false) const;
  // The trade stream's callback; a plain function, so the fan-out calls it without a coroutine frame.
  void trade_handler(const std::string& identifier, const model::market_data::TradeList& data);
  // The steps of init, each on its own so the intake can be checked without
  // the requests around it. They read `params` and raise the intake's errors.
  // From the account keys through the trigger (everything before the level lists).
  void read_start_params();
  // The level tables, the neutral centre indices and the profit curve of a resumed grid.
  void restore_levels();
  // Take-profit, stop-loss, the neutral cycle count and the trailing limits.
  void read_exit_params();
  // A fresh grid's investment against the free margin (no reading for a resumed one).
  asio::awaitable<void> check_free_margin();
  // The per-side open-order window from limitOrderNumber.
  void read_order_window();
  // moveVersion as sent, else chosen by direction and trailing limits, with
  // the account's position mode checked where the choice needs one-way positions.
  asio::awaitable<void> choose_move_version();
  // A time brought to whole seconds: divided by 1000 while above 999999999999, at most 10 times.
  static std::optional<std::int64_t> to_seconds(std::optional<std::int64_t> time);

  // ---- sizing, layout, trailing, triggers (future_grid_layout.cpp,
  //      future_grid_trailing.cpp, future_grid_trigger.cpp) ----
  void cal_price_interval();
  asio::awaitable<std::optional<double>> _calculate_min_trade();
  asio::awaitable<void> _check_min_balance(double check_min_trade);
  asio::awaitable<std::optional<double>> _calculate_arithmetic_min_trade();
  asio::awaitable<std::optional<double>> _calculate_geometric_min_trade();
  // (largest per-level sheets, largest per-level value) over the levels.
  asio::awaitable<std::pair<double, double>> _calculate_min_data(PriceFunc price_func);
  asio::awaitable<std::pair<double, double>> _calculate_balance_data(double open_sheet, double open_trade, PriceFunc price_func);
  asio::awaitable<std::optional<double>> _calculate_grid_min_trade(PriceFunc price_func);
  asio::awaitable<std::optional<double>> _calculate_long_arithmetic();
  asio::awaitable<std::optional<double>> _calculate_short_arithmetic();
  asio::awaitable<std::optional<double>> _calculate_long_geometric();
  asio::awaitable<std::optional<double>> _calculate_short_geometric();
  // (smallest order in sheets, smallest order in value) at `one_price`.
  std::pair<double, double> get_min_data(double one_price) const;
  asio::awaitable<void> init_order();
  asio::awaitable<void> move_up_order(double max_price);
  asio::awaitable<void> move_up_order_v1(double add_bid_price, std::string min_bid_index, double now_max_price,
                                         double now_min_price);
  asio::awaitable<void> move_up_order_v2(double add_bid_price, std::string min_bid_index, double now_max_price,
                                         double now_min_price);
  asio::awaitable<void> _cal_balance();
  asio::awaitable<void> move_down_order(double min_price);
  asio::awaitable<void> move_down_order_v1(double add_ask_price, std::string max_ask_index, double now_max_price,
                                           double now_min_price);
  asio::awaitable<void> move_down_order_v2(double add_ask_price, std::string max_ask_index, double now_max_price,
                                           double now_min_price);
  asio::awaitable<void> check_trigger(std::optional<double> last_price = std::nullopt,
                                      std::optional<double> min_price = std::nullopt,
                                      std::optional<double> max_price = std::nullopt, double last_time = 0);
  // Whether check_trigger would now neither wait nor change anything.
  bool trigger_idle() const;
  // The level named by `index`, or `remembered` under the id it has moved to
  // (then `index` follows it); null when neither is in the table.
  LevelPtr inner_level(std::optional<std::string>& index, LevelPtr& remembered);
  // The start trigger of a waiting grid ("lt" or "gt" at trigger_price).
  asio::awaitable<void> check_start_trigger(std::optional<double> last_price_, std::optional<double> min_price_,
                                            std::optional<double> max_price_, double last_time);
  // The two stop prices of a neutral grid.
  asio::awaitable<void> check_neutral_stop(std::optional<double> last_price_, std::optional<double> min_price_,
                                           std::optional<double> max_price_);
  // The parameter that leaves the grid without a usable step or edge price
  // (the intake refuses it first); none when the geometry is usable.
  std::optional<std::string> unusable_geometry() const;
  // Stops the grid as a parameter error of `key`, status INIT_FAILED.
  void fail_geometry(const std::string& key);
  // multi_trade^power at ratio_precision: the size ratio of a level.
  double level_ratio(std::int64_t power) const;
  // The sizing's level-price function of a direction and spacing.
  PriceFunc level_price_func(bool long_side, bool geometric) const;
  // Files the ids of the neutral profit count's inner levels: the long level
  // with the highest buy price and the short level with the lowest sell price.
  void find_inner_levels();
  // `price` one step up or down at the price precision; none without a usable step.
  std::optional<double> shift_price(double price, bool up) const;
  // The size of a level added or re-priced by the second trailing version at
  // `price`: the per-level size, at least move_coeff times the pair's minimum.
  double trailed_sheet(double price) const;
  // The first parked level, in table order, whose range covers either price.
  LevelPtr parked_level_covering(double first_price, double second_price) const;
  // Restores `incoming` from the parked table and parks `outgoing` (filed under `outgoing_id`).
  void swap_in_level(const LevelPtr& incoming, const std::string& outgoing_id, const LevelPtr& outgoing);
  // Stops the grid for a price or count reached: status, log line, report, close.
  asio::awaitable<void> close_by_price(std::string stop_status, std::string message);
  // The take-profit or stop-loss of a long or short grid at `target`, reached
  // rising (>=) or falling (<=) by the pass's figures or the latest candles.
  asio::awaitable<void> close_at_price(double target, bool rising, std::optional<double> last_price_,
                                       std::optional<double> min_price_, std::optional<double> max_price_,
                                       std::string stop_status, std::string text);

  // ---- main loop, prices and candles, first-start balance check, price-limit watch, live
  //      parameter change (future_grid_loop.cpp, future_grid_price.cpp,
  //      future_grid_limit.cpp, future_grid_reset.cpp) ----
  asio::awaitable<void> check_ratio();
  asio::awaitable<void> check_balance();
  asio::awaitable<CachePrice> get_cache_price();
  // The part of get_cache_price that needs no wait: the ticker and the pushed
  // trades folded into the price, which the grid keeps (the trades go).
  CachePrice fold_cache_price();
  asio::awaitable<Json> get_last_kline();
  asio::awaitable<void> check_limit(double last_price);
  // The range watch times the lower edge only under a floor above 0.
  static constexpr bool LIMIT_DOWN_NEEDS_FLOOR = false;
  asio::awaitable<void> reset_conf(Json params) override;
  // Steps the per-side order window down to the pair's cap on open orders;
  // the main loop runs it every pass.
  void fit_order_window();
  // How a periodic pass reports its error: a log to the host, then the
  // failure stop.
  void report_process_error(const std::string& fail_error);

  // ---- level cycle: placement, checks, completion, finish times, position, counters
  //      (future_grid_cycle.cpp, future_grid_finish.cpp, future_grid_position.cpp) ----
  std::int64_t get_bid_order_number() const;
  std::int64_t get_ask_order_number() const;
  double get_bid_sheet(const CacheOrder& cache_order) const;
  double get_bid_price(double bid_price) const;
  double get_ask_sheet(const CacheOrder& cache_order) const;
  double get_ask_price(double ask_price) const;
  asio::awaitable<void> update_bid(std::string cache_id);
  asio::awaitable<void> update_bid_finish(std::string cache_id, LevelPtr cache_order);
  // Asks for the order of a half whose last placement had no known outcome,
  // by its client id, and files it when found. True while the half must not
  // place (found and filed, or still untold); false once the exchange says
  // it holds no such order, or the half waits for none.
  asio::awaitable<bool> settle_unknown_placement(std::string cache_id, bool is_bid);
  asio::awaitable<void> check_bid(std::string cache_id, std::optional<Order> order, bool is_cancel = false,
                                  bool check_init = false);
  asio::awaitable<void> update_ask(std::string cache_id);
  asio::awaitable<void> update_ask_finish(std::string cache_id, LevelPtr cache_order);
  asio::awaitable<void> check_ask(std::string cache_id, std::optional<Order> order, bool is_cancel = false,
                                  bool check_init = false);
  asio::awaitable<void> add_finish_time(std::int64_t finish_time, LevelPtr cache_order, double win,
                                        std::string cache_id);
  // (long sheets >= 0, short sheets <= 0) of a level table.
  asio::awaitable<std::pair<double, double>> _cal_position(const OrderList& order_list);
  asio::awaitable<void> update_now_position();

  // ---- order-check loop, level polling, position sync, reconciliation, order window
  //      (future_grid_check.cpp, future_grid_window.cpp) ----
  asio::awaitable<void> check_order_thread();
  asio::awaitable<void> check_order_process(std::optional<double> last_price = std::nullopt,
                                            std::optional<double> max_check_price = std::nullopt,
                                            std::optional<double> min_check_price = std::nullopt,
                                            std::optional<double> last_time = std::nullopt,
                                            bool check_list = false);
  asio::awaitable<void> check_bid_list(SortList bid_sort_list, std::optional<double> min_check_price,
                                       bool check_init);
  asio::awaitable<void> check_ask_list(SortList ask_sort_list, std::optional<double> max_check_price,
                                       bool check_init);
  asio::awaitable<void> sync_position();
  asio::awaitable<void> check_list();
  asio::awaitable<void> check_bid_number(SortList bid_sort_list);
  asio::awaitable<void> check_ask_number(SortList ask_sort_list);
  // One order-check pass inside its lock; its errors reach check_order_process.
  asio::awaitable<void> check_order_pass(std::optional<double> last_price, std::optional<double> max_check_price,
                                         std::optional<double> min_check_price, std::optional<double> last_time);
  // The trailing step of a pass: true when it moved the grid one step.
  asio::awaitable<bool> check_order_move(std::optional<double> last_price, std::optional<double> max_check_price,
                                         std::optional<double> min_check_price);
  // The polling walk and the order window of one side (the bid side when is_bid).
  asio::awaitable<void> check_side_list(bool is_bid, SortList sort_list, bool check_init);
  asio::awaitable<void> check_side_number(bool is_bid, SortList sort_list);
  std::int64_t side_order_number(bool is_bid) const;
  // Books the part fill of a working order polled on one side, while the level still holds it.
  asio::awaitable<void> book_part_fill(bool is_bid, LevelPtr level, Json polled_id, std::optional<Order> order);

  // ---- start and stop sequence, runner commands, cancelling, close-out on stop, close-out
  //      attempt, close-out allocation (future_grid_start.cpp, future_grid_commands.cpp,
  //      future_grid_cancel.cpp, future_grid_close.cpp) ----
  asio::awaitable<void> start(Json params = nullptr) override;
  asio::awaitable<void> close_process(Json params) override;
  asio::awaitable<void> close_process(Json params, bool local);
  asio::awaitable<void> pause(Json params) override;
  asio::awaitable<void> trigger(Json params) override;
  asio::awaitable<void> stop_check(Json params) override;
  asio::awaitable<void> send_start_response();
  asio::awaitable<void> cancel_by_user();
  asio::awaitable<void> cancel_all();
  asio::awaitable<void> cancel_bid(std::string cache_id, Json mot = nullptr);
  asio::awaitable<void> cancel_ask(std::string cache_id, Json mot = nullptr);
  asio::awaitable<void> close_all();
  asio::awaitable<double> _check_long_position(double use_sheet, std::optional<double> min_sheet);
  asio::awaitable<double> _check_short_position(double use_sheet, std::optional<double> min_sheet);
  // One attempt for one side: {"status", "ask_price", "bid_price", "cal_data"}.
  asio::awaitable<Json> _create_close_order(std::string order_side, double total_sheet, double finish_sheet,
                                            double last_price, std::optional<double> last_ask_price,
                                            std::optional<double> last_bid_price);
  asio::awaitable<void> _order_list_finish(OrderList& order_list, CloseFills long_fills, CloseFills short_fills);
  asio::awaitable<void> cancel_level(std::string cache_id, Json mot, bool is_bid);
  // A close-out order of one side whose end is not known yet: its exchange
  // id, or only the client id it was sent with. The side's next attempt
  // settles it before it sends another order.
  struct PendingClose {
    Json order_id;
    std::optional<std::string> client_id;
    double order_price = 0;
    OrderTime create_time;
  };
  std::optional<PendingClose>& pending_close(bool is_long) {
    return is_long ? close_pending_long : close_pending_short;
  }
  // Settles the side's pending order: the attempt's result when that decides
  // the attempt, none when the side may send a new order.
  asio::awaitable<std::optional<Json>> settle_pending_close(bool is_long, Json result);
  // Cancels a placed close-out order and books it once final: the attempt's result.
  asio::awaitable<Json> withdraw_close_order(bool is_long, Json order_id, double order_price,
                                             OrderTime create_time, Json result);

  // ---- status and order reports, warnings, request failure handling, profit figures and curve
  //      (future_grid_report.cpp, future_grid_warning.cpp, future_grid_codes.cpp,
  //      future_grid_profit.cpp) ----
  // Always raises: the start-up failure as the error the runner reports.
  asio::awaitable<void> check_init_order_exception(std::exception_ptr e);
  asio::awaitable<bool> check_api_error();
  // False after a key, login or pair failure (reported and handled here); true otherwise.
  asio::awaitable<bool> check_response_code(Json code, bool send_now = false, OrderPtr one_order = nullptr,
                                            std::optional<std::string> side = std::nullopt);
  asio::awaitable<void> send_info(bool is_log = true, bool must_send = false);
  // Hands send_info to the loop without waiting for it; the task keeps the grid alive.
  void post_send_info(bool must_send = false);
  asio::awaitable<void> send_order_info(LevelPtr cache_order, double win = 0);
  asio::awaitable<void> send_balance_not_enough_warn(Json diff, std::string currency, std::string lack_type);
  asio::awaitable<void> send_close_warn();
  asio::awaitable<void> send_limit_warn(std::string warn_type);
  asio::awaitable<Json> get_warning_data();
  asio::awaitable<void> send_api_key_error_warn();
  asio::awaitable<void> send_trigger_warn();
  asio::awaitable<void> send_warn(std::string key, std::string status, Json params);
  asio::awaitable<PositionFigures> _cal_position_data(const OrderList& order_list);
  asio::awaitable<void> get_profit_data(std::optional<double> last_price = std::nullopt);
  asio::awaitable<void> send_profit_info(std::optional<double> last_price = std::nullopt, bool send_profit = true,
                                         bool send_trend = true);

  // ---- identity and collaborators ----
  // What the margin decides; never null.
  MarginPolicyPtr margin;
  std::weak_ptr<StrategyMaster> master;
  // The master's engine context, taken at construction; the pair cache and the
  // order objects are reached through it. None without a master: every
  // lookup then raises std::logic_error.
  lib::engine_context::EngineContextPtr engine_context;
  Json params;
  Json strategy_id;
  // The runner, which owns the grid.
  std::weak_ptr<lib::request_channel::RequestChannel> conn_dao;
  OrderPtr one_order;
  DaoPtr one_dao;
  // How init's factory builds the order object; empty members: the package's classes.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;
  std::optional<std::string> identifier;
  std::optional<std::string> api_key_id;
  std::string request_origin;  // the setting grid_order_request_origin at construction
  Json trade_type;
  Json isolated;
  Json margin_coin;
  Json account_type;

  // ---- layout and sizing ----
  std::optional<double> max_price;
  std::optional<double> min_price;
  std::optional<double> init_max_price;
  std::optional<double> init_min_price;
  std::optional<std::int64_t> number;
  std::optional<std::int64_t> init_number;
  std::optional<std::string> type;  // "1" arithmetic, "2" geometric
  std::optional<double> price_interval;
  std::string order_type = "long";  // "long", "short", "neutral"
  std::vector<std::string> support_order_type{"long", "short", "neutral"};
  double multi_trade = 1;
  double leverage = 1;
  std::string is_equal_amount = "1";  // "1" equal sheets (open_sheet), "0" equal value (open_trade)
  std::optional<double> open_sheet;
  double open_trade = 0;
  std::optional<double> init_currency;
  std::optional<double> original_currency;
  // "1" or "0" once init has read it; the empty text before.
  std::string is_init;
  std::string sell_when_stopped = "0";
  std::int64_t limit_order_number = 0;
  std::int64_t default_total_order_number = 50;
  // A positive limitOrderNumber sets both to its whole half, at least 1 (7 gives 3).
  std::int64_t max_order_number = 20;
  std::int64_t min_order_number = 16;

  // ---- trigger, take-profit, stop-loss, trailing ----
  std::string trigger_type;  // "", "lt", "gt"
  std::optional<double> trigger_price;
  std::string is_triggered = "0";
  std::optional<double> trigger_close_price;
  std::optional<double> profit_price;
  std::optional<double> loss_price;
  std::optional<double> max_loss_price;
  std::optional<double> min_loss_price;
  std::optional<double> profit_number;
  std::int64_t profit_now_number = 0;
  // Neutral grid, after init: "", "l" or "s"; none before.
  std::optional<std::string> profit_state;
  std::optional<std::string> neutral_max_buy_index;
  std::optional<std::string> neutral_min_sell_index;
  std::string can_move = "0";
  double move_up_price = 0;
  double move_down_price = 0;
  std::string move_up_state = "0";
  std::string move_down_state = "0";
  std::string move_version = "v1";
  double move_coeff = 2.01;
  // Whether a range whose top equals its bottom is refused like an inverted one.
  bool flat_range_refused = false;
  // Whether a level whose opening breaks the pair's limits with nothing
  // filled is held out of the cycle (warned once, no counter moved); without
  // it such a level opens and completes an empty cycle on every pass.
  bool hold_back_empty_openings = false;
  // Whether the grid trails only by the second version (parking the level it
  // gives up), whatever moveVersion says.
  bool only_parking_trail = false;
  // Whether the order-check loop runs the open-order reconciliation
  // (check_list) once a minute after its pass.
  bool reconciles_open_orders = false;

  // ---- counters and totals (the profit figures in level_table::ProfitFigures) ----
  std::int64_t open_number = 0;
  std::int64_t finish_number = 0;
  std::int64_t order_index = 1;
  std::int64_t request_index = 1;
  std::optional<double> now_currency;
  std::optional<double> now_position;
  std::optional<double> init_price;
  double init_position = 0;
  int asset_precision = 8;
  int ratio_precision = 6;
  double min_check_trade = 10;

  // ---- times and flags of its own (the rest in grid_common::run_fields::RunFields) ----
  double check_list_time = 0;
  double check_list_interval = 60;
  bool check_list_lock = false;
  bool close_finish = false;

  // ---- profit curve and finish times ----
  Json win_percent_list = Json::array();  // [time, profit percent] points
  std::int64_t win_percent_interval = 3600;
  std::vector<std::int64_t> win_percent_interval_list{600, 1800, 3600, 7200, 14400, 28800, 86400};
  std::int64_t win_percent_max_number = 100;
  Json finish_time_list = Json::array();

  // ---- level tables ----
  OrderList order_list;        // the active levels
  OrderList cache_order_list;  // the levels parked by the second trailing version

  // ---- fields of the topics ----
  // The inner levels the neutral profit count last found: completing a cycle
  // files a level under a new id, and the count follows it there.
  LevelPtr neutral_buy_level;
  LevelPtr neutral_sell_level;
  // The price-limit watch times excursions from its first call.
  bool limit_watch_started = false;
  // The account's position mode while a close-out runs; "both" sends its orders reduce-only.
  std::optional<std::string> close_position_mode;
  std::optional<PendingClose> close_pending_long;
  std::optional<PendingClose> close_pending_short;
  // The run flag, the task group the run stops and awaits before its close
  // report, the status sender, the one sleep, the timers and the clocks.
  runtime::core::Core core{engine_context, status_hooks()};

 protected:
  bool is_running() const override { return core.run_state; }

 private:
  runtime::status_sender::Hooks status_hooks();
};

}  // namespace dao_v2::strategy::grid::future_grid
