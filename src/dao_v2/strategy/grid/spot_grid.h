// The spot grid: one spot pair traded inside a price range cut into levels.
// Each level buys at its own price and sells what it bought one grid step
// higher, over and over, while the grid reports its state and profit to the
// host. It is a plain class (no BaseStrategy) that carries the runner's
// strategy contract itself.
//
// The class is the body of every grid on a spot pair: what the account
// decides (spot_grid_account.h) is a policy it is built with. Built plainly
// it trades the spot account; the margin grid (margin_grid.h) is the same
// body over the margin account.
//
// Everything of one grid runs on the loop that runs its start; coroutines
// interleave only where they await, so mutual exclusion is by plain flags on
// the object, each tested and set with no suspension point in between
// (`process_is_running`, `all_process`, `all_order_lock`, `check_order_lock`,
// `check_list_lock`); the status sender keeps its own.
//
// The definitions are split by topic over spot_grid*.cpp; each group of
// declarations below names the file that defines it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/strategy_contract.h"
#include "dao_v2/strategy/grid/grid_common.h"
#include "dao_v2/strategy/grid/level_table.h"
#include "dao_v2/strategy/grid/spot_grid_account.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/status_sender.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::grid::spot_grid {

using namespace grid_common::grid_names;

// ---- texts of the layout and sizing ----
using grid_common::FREE_BALANCE_LOG;
using grid_common::GRID_BALANCE_ERROR_MSG;
using grid_common::GRID_PRICE_LIMIT_ERROR_MSG;
using grid_common::GRID_PROFIT_LESS_THAN_LOSS_MSG;
using grid_common::GRID_TYPE_ERROR_MSG;
using grid_common::INSUFFICIENT_ASSETS_MSG;

// One level of the grid ("缓存中的订单"): a buy half, a sell half one step
// up, and the state that says which half is active ("0" waits to buy, "1"
// holds coin and waits to sell). `bid_trade` is in currency_used while the
// buy is open; `bid_left_amount` is carried, saved and reported, and the cycle
// never changes it; `ask_left_amount` is coin a re-grid handed to the level,
// sold with its sell.
struct CacheOrder : level_table::LevelHalves {
  double left_coin = 0;  // coin below the amount step that the sell left out
  // Not saved: the level can neither buy nor sell within the pair's limits,
  // so it waits (warned once) instead of closing empty cycles.
  bool parked = false;

  // The short form the host keeps: defaults omitted, "i" and "s" always present.
  Json get_json() const;
  // Fills every saved field from the short form, defaulting what is missing;
  // raises std::invalid_argument when `data` is not a map.
  void parse(const Json& data);
};
using LevelPtr = std::shared_ptr<CacheOrder>;

using OrderList = level_table::LevelTable<CacheOrder>;

// The sizing of a layout: the base of the top level and the least investment.
struct OpenParams {
  double final_open_amount = 0;  // coin at ratio 1 when sized by amount, else 0
  std::optional<double> final_open_trade;  // quote at ratio 1 when sized by value, else 0; none for an unusable type
  std::string is_equal_amount = "1";       // "1" size by coin amount, "0" by quote value
  double check_min_balance = 0;            // 0 or less: the grid type is unusable
  bool operator==(const OpenParams&) const = default;
};

// One level of a new layout after a parameter change, before it has an id.
struct GridData {
  double bid_price = 0;
  double bid_amount = 0;
  std::optional<double> ask_price;
  std::int64_t grid_index = 0;
};

using common::strategy_contract::RunningContract;

class SpotGrid : public RunningContract,
                 public std::enable_shared_from_this<SpotGrid>,
                 public level_table::ProfitFigures,
                 public level_table::PriceReadings {
 public:
  SpotGrid(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);
  // The body over `account`.
  SpotGrid(spot_grid_account::AccountPtr account, Json params, std::weak_ptr<StrategyMaster> master,
           Json strategy_id);
  ~SpotGrid() override = default;
  SpotGrid(const SpotGrid&) = delete;
  SpotGrid& operator=(const SpotGrid&) = delete;

  // ==== construction, state, init (spot_grid.cpp): gcore ====
  // Reads the host's parameters, builds the order object, checks the bounds,
  // take-profit and free balance, and restores the levels of a resumed grid.
  // Every failure leaves as the error of check_init_order_exception.
  asio::awaitable<void> init(bool is_continue = false) override;
  // A time in milliseconds or microseconds brought to seconds (at most ten divisions).
  static std::optional<std::int64_t> to_seconds(std::optional<std::int64_t> time);
  // The levels of an "orderList" text: decoded, one level per value, filed
  // under the id inside it. Text that does not parse gives none; a value that
  // is no object raises.
  void restore_order_list(const std::string& text);
  // The "orderList" text of the levels, in their order.
  std::string order_list_text() const;

  // ==== layout and sizing (spot_grid_layout.cpp): gcore ====
  void cal_price_interval();
  // The step of a range: a price difference (type "1") or a ratio (type
  // "2"); none for any other type.
  std::optional<double> price_interval_of(double max_price, double min_price, std::int64_t number) const;
  OpenParams calculate_open_params(double max_price, double min_price, std::int64_t grid_number,
                                   std::optional<double> price_interval,
                                   std::optional<double> init_currency = std::nullopt) const;
  // (minimum amount, minimum value) of an order at `one_price`; 0 for a limit the pair does not set.
  std::pair<double, double> get_min_data(double one_price) const;
  asio::awaitable<void> check_balance();
  asio::awaitable<void> init_order();
  asio::awaitable<std::optional<double>> get_ask_price(double bid_price);
  // The same without a coroutine frame.
  std::optional<double> ask_price_of(double bid_price) const;
  // The buy price of level k from the bottom of a ladder from `min_price` with
  // step `interval`; none for a grid type without a layout.
  std::optional<double> ladder_bid_price(double min_price, std::int64_t k, double interval) const;
  // Size ratio of a level `steps` below the top level.
  double size_ratio(std::int64_t steps) const;
  // Buy size of a level at `bid_price` with `ratio`, from the stored sizing.
  double level_bid_amount(double bid_price, double ratio) const;
  std::int64_t get_bid_order_number() const;
  std::int64_t get_ask_order_number() const;
  double get_bid_amount(const CacheOrder& cache_order) const;
  double get_ask_amount(const CacheOrder& cache_order) const;
  double get_order_bid_price(double bid_price) const;
  double get_order_ask_price(double ask_price) const;

  // ==== run loop, prices, codes, commands (spot_grid_loop.cpp, spot_grid_codes.cpp,
  //      spot_grid_commands.cpp): gloop ====
  asio::awaitable<void> start(Json params = nullptr) override;
  asio::awaitable<void> check_ratio();
  asio::awaitable<void> check_order_thread();
  bool check_stop();
  std::string log_data() const;
  void log_info(const std::string& msg, bool is_print = false, bool import_data = false) const;
  asio::awaitable<CachePrice> get_cache_price();
  // The part of get_cache_price that needs no wait: the ticker and the pushed
  // trades folded into the price, which the grid keeps (the trades go).
  CachePrice fold_cache_price();
  asio::awaitable<Json> get_last_kline();
  // The trade stream's callback; a plain function, so the fan-out calls it without a coroutine frame.
  void trade_handler(const std::string& identifier, const model::market_data::TradeList& data);
  [[noreturn]] static void param_error(const std::string& now_key);
  void process_fail(const std::string& msg_key, const std::string& fail_message, Json params = nullptr);
  asio::awaitable<bool> check_response_code(Json code, bool send_now = false);
  asio::awaitable<void> init_strategy_status();
  asio::awaitable<void> close_process(Json params) override;
  asio::awaitable<void> close_process(Json params, bool local);
  asio::awaitable<void> pause(Json params) override;
  asio::awaitable<void> trigger(Json params) override;
  asio::awaitable<void> stop_check(Json params) override;
  asio::awaitable<void> send_start_response();
  asio::awaitable<void> cancel_by_user();

  // ==== level cycle and order checks (spot_grid_cycle.cpp, spot_grid_check.cpp): gcycle ====
  asio::awaitable<void> update_bid(std::string cache_id);
  asio::awaitable<void> check_bid(std::string cache_id, std::optional<Order> order, bool is_cancel = false,
                                  Json check_init = nullptr);
  asio::awaitable<void> update_ask(std::string cache_id);
  asio::awaitable<void> check_ask(std::string cache_id, std::optional<Order> order, bool is_cancel = false);
  asio::awaitable<void> update_ask_finish(std::string cache_id, LevelPtr cache_order);
  asio::awaitable<void> check_order_process(std::optional<double> last_price = std::nullopt,
                                            std::optional<double> max_check_price = std::nullopt,
                                            std::optional<double> min_check_price = std::nullopt,
                                            std::optional<double> last_time = std::nullopt);
  asio::awaitable<void> check_open_order_list();
  // The reconciliation, when its timer is due and the grid trades levels.
  asio::awaitable<void> sweep_open_orders_due();
  // ==== gcycle: additions ====
  // The guarded bodies of the level routines, run while the level's lock
  // entry is held; each answers the level to hand on once it is released.
  asio::awaitable<std::optional<std::string>> update_bid_locked(std::string cache_id);
  asio::awaitable<void> place_bid(std::string cache_id, LevelPtr level, double bid_amount);
  asio::awaitable<bool> turn_to_sell(LevelPtr level);
  asio::awaitable<bool> check_bid_locked(std::string cache_id, Order order, Json check_init);
  asio::awaitable<std::optional<std::string>> update_ask_locked(std::string cache_id);
  asio::awaitable<bool> check_ask_locked(std::string cache_id, Order order);
  // A placement's answer: its code judged, its message kept in fail_message,
  // and the exchange id of the order it placed (none when there is none).
  using PlacementAnswer =
      dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult>;
  asio::awaitable<Json> placed_order_id(PlacementAnswer answer);
  // Whether the pair takes an order of `sheet` at `price`; a size of 0 or less never.
  bool is_orderable(double price, double sheet) const;
  // One pass once check_order_lock is held.
  asio::awaitable<void> check_order_pass(std::optional<double> last_price, std::optional<double> max_check_price,
                                         std::optional<double> min_check_price, std::optional<double> last_time);
  // The trailing decision of a pass; true when the grid moved.
  asio::awaitable<bool> check_order_move(std::optional<double> last_price, std::optional<double> max_check_price,
                                         std::optional<double> min_check_price);
  // One side's scan of a pass, nearest level first; true when it booked a fill.
  asio::awaitable<bool> check_order_side(bool is_bid, std::vector<std::pair<std::string, double>> sort_list,
                                         bool check_init);
  // Hands an urgent status report to the loop.
  void hand_off_send_info();
  // Quote of buys requested but not yet booked, by level id: the budget counts
  // them, so buys in flight together never spend more than the investment.
  std::unordered_map<std::string, double> bid_in_flight;
  // ==== end gcycle ====

  // ==== order window, cancel and sell-out, trigger, trailing (spot_grid_stop.cpp,
  //      spot_grid_trigger.cpp): gstop ====
  asio::awaitable<void> check_bid_number(std::vector<std::pair<std::string, double>> bid_sort_list);
  asio::awaitable<void> check_ask_number(std::vector<std::pair<std::string, double>> ask_sort_list);
  asio::awaitable<void> cancel_all();
  asio::awaitable<void> cancel_bid(std::string cache_id, Json mot = nullptr);
  asio::awaitable<void> cancel_ask(std::string cache_id, Json mot = nullptr);
  asio::awaitable<void> sell_all();
  asio::awaitable<void> check_trigger(std::optional<double> last_price = std::nullopt,
                                      std::optional<double> min_price = std::nullopt,
                                      std::optional<double> max_price = std::nullopt, double last_time = 0);
  // Whether check_trigger would now neither wait nor change anything.
  bool trigger_idle() const;
  asio::awaitable<void> move_up_order(double max_price);
  asio::awaitable<void> move_down_order(double min_price);
  // ==== gstop: additions ====
  // `price` one grid step up or down, at the pair's price precision; none
  // for an unusable grid type or step.
  std::optional<double> grid_step_price(double price, bool up);
  // Re-totals what the levels' buys are worth and raises the investment
  // (and the quote held) when it has grown.
  void retotal_investment();
  // The cancel of one level's buy (is_bid) or sell order, booked through its check.
  asio::awaitable<void> cancel_level(std::string cache_id, Json mot, bool is_bid);
  // ==== end gstop ====

  // ==== reports, warnings, start-up errors, balances, range, profit (spot_grid_report.cpp,
  //      spot_grid_warning.cpp, spot_grid_profit.cpp): greport ====
  asio::awaitable<void> send_info(bool is_log = true, bool must_send = false);
  asio::awaitable<void> send_order_info(LevelPtr cache_order, double win = 0);
  asio::awaitable<Json> get_warning_data();
  asio::awaitable<void> send_warn(std::string key, std::string status, Json params);
  asio::awaitable<void> send_close_warn();
  asio::awaitable<void> send_balance_not_enough_warn(Json diff, std::string currency, std::string lack_type);
  asio::awaitable<void> send_limit_warn(std::string warn_type);
  asio::awaitable<void> send_api_key_error_warn();
  asio::awaitable<void> send_trigger_warn();
  // Always raises: the start-up failure as the CommonException the runner reports.
  asio::awaitable<void> check_init_order_exception(std::exception_ptr e);
  asio::awaitable<bool> check_api_error();
  asio::awaitable<void> sync_balance();
  asio::awaitable<void> check_limit(double last_price);
  // The range watch times the lower edge only under a floor above 0.
  static constexpr bool LIMIT_DOWN_NEEDS_FLOOR = true;
  asio::awaitable<void> get_profit_data(std::optional<double> last_price = std::nullopt);
  asio::awaitable<void> send_profit_info(std::optional<double> last_price = std::nullopt, bool send_profit = true,
                                         bool send_trend = false);
  // ==== greport: additions ====
  // Hands send_info to the loop without waiting for it; the task keeps the grid alive.
  void post_send_info(bool must_send = false);
  // ==== end greport ====

  // ==== parameter change and re-grid (spot_grid_regrid.cpp): gregrid ====
  asio::awaitable<void> reset_conf(Json params) override;
  asio::awaitable<void> handle_position_and_orders_after_params_change();
  asio::awaitable<void> cancel_all_orders_for_params_change();
  asio::awaitable<void> reinitialize_order_list();
  asio::awaitable<void> create_new_grid_with_smart_id_allocation(OrderList old_order_list);
  asio::awaitable<std::vector<GridData>> _generate_new_grid_data();
  asio::awaitable<std::set<std::string>> _smart_match_and_assign_ids(std::vector<GridData> new_grid_data,
                                                                      OrderList old_order_list);
  asio::awaitable<void> _distribute_remaining_positions_to_all_orders(
      std::vector<LevelPtr> remaining_position_orders);
  asio::awaitable<LevelPtr> _reuse_old_order(LevelPtr old_order, double new_bid_price, double new_bid_amount);
  asio::awaitable<LevelPtr> _create_new_grid_order(double bid_price, double bid_amount);
  asio::awaitable<void> validate_balance_for_new_params(double new_max_price, double new_min_price,
                                                        std::int64_t new_number);
  // ==== gregrid: additions ====
  // What a reset that asks for a re-grid changes of the range and sizing.
  struct RangeSettings {
    std::optional<double> max_price, min_price, init_max_price, init_min_price, price_interval, open_amount;
    std::optional<std::int64_t> number, init_number;
    std::string is_equal_amount;
    double open_trade = 0;
  };
  RangeSettings range_settings() const;
  void restore_range(const RangeSettings& settings);
  // The settings before the last reset that asked for a re-grid: a re-grid
  // that cannot take the levels puts them back.
  std::optional<RangeSettings> regrid_former;
  // The re-grid's failure as the host's "processError" log record.
  void report_regrid_error(const std::string& fail_error);
  // ==== end gregrid ====

  // ==== gloop: additions ====
  // The error report of the loops and passes: a "processError" log line for
  // the host, then the stop through process_fail.
  void report_process_error(const std::string& fail_error);
  // Fits max_order_number and min_order_number to the pair's allowance of
  // open orders; nothing while the pair has none.
  void fit_order_window();
  // ==== end gloop ====

  // ---- attributes, in the order the constructor sets them ----
  // What the account decides; never null.
  spot_grid_account::AccountPtr account;
  std::string process_type_name = "grid";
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
  std::optional<double> max_price;
  std::optional<double> min_price;
  std::optional<std::int64_t> number;
  std::optional<double> init_max_price;
  std::optional<double> init_min_price;
  std::optional<std::int64_t> init_number;
  double multi_trade = 1;
  std::optional<std::string> type;  // "1" arithmetic, "2" geometric
  std::optional<double> price_interval;
  std::string request_origin;
  bool is_cancel_all = false;
  // A pass of the order-check loop works the levels; the cancel-all waits for its end.
  grid_common::CheckPass check_order_state;
  bool end = false;
  std::string sell_when_stopped = "0";
  std::int64_t default_total_order_number = 50;
  std::int64_t max_order_number = 20;
  std::int64_t min_order_number = 16;
  std::int64_t limit_order_number = 0;
  std::string is_equal_amount = "1";
  std::int64_t open_number = 0;
  double open_trade = 0;
  std::int64_t finish_number = 0;
  std::int64_t order_index = 1;
  std::int64_t request_index = 1;
  std::optional<std::int64_t> create_time;
  std::optional<std::int64_t> start_time;
  std::optional<std::int64_t> stop_time;
  double sleep_interval = 0.5;
  double check_list_time = 0;
  double check_list_interval = 60;
  bool check_list_lock = false;
  // The order-check loop's reconciliation timer, when the account asks for one.
  std::optional<runtime::core::Every> open_order_sweep;
  std::optional<double> init_currency;
  std::optional<double> original_currency;
  std::optional<double> now_currency;
  std::optional<double> left_coin;
  std::optional<double> left_currency;
  std::optional<double> currency_used;
  std::optional<double> now_coin;
  std::optional<double> open_amount;
  // "1" or "0" once init has read it; the empty text before.
  std::string is_init;
  bool is_check_state = true;
  std::string trigger_type;  // "", "gt", "lt"
  double trigger_price = 0;
  std::string is_triggered = "0";
  std::optional<double> profit_price;
  std::optional<double> loss_price;
  std::optional<double> init_price;
  double init_position = 0;
  // The profit figures and the last price sit in the level_table bases.
  int asset_precision = 8;
  int ratio_precision = 6;
  double min_check_trade = 10;
  bool alter_currency_enough = false;
  bool alter_coin_enough = false;
  bool is_exit = false;
  bool check_order_lock = false;
  double alter_interval = 3600;
  std::string can_move = "0";
  double move_up_price = 0;
  double move_down_price = 0;
  std::string move_up_state = "0";
  std::string move_down_state = "0";
  // The steady seconds of the last shortage warnings; none: never warned.
  bool coin_balance_alter = false;
  std::optional<std::int64_t> coin_balance_alter_time;
  bool currency_balance_alter = false;
  std::optional<std::int64_t> currency_balance_alter_time;
  std::int64_t exceed_up_time = 0;    // the clock in whole seconds at construction
  std::int64_t exceed_down_time = 0;  // the clock in whole seconds at construction
  bool exceed_up_status = false;
  bool exceed_down_status = false;
  double exceed_limit_start_interval = 1800;
  double exceed_limit_log_send_time = 0;
  std::optional<std::string> last_price_warning_status;
  double last_price_warning_send_time = 0;
  double price_warning_sync_interval = 30;
  // The trades pushed since the last price read; its slots are reused, so a
  // steady stream allocates nothing.
  model::market_data::TradeList cache_trade;
  grid_common::TickerMemo ticker_memo;
  OrderList order_list;
  std::set<std::string> all_order_lock;
  Json win_percent_list = Json::array();  // [time, profit percent] points
  std::int64_t win_percent_interval = 3600;
  std::vector<std::int64_t> win_percent_interval_list{600, 1800, 3600, 7200, 14400, 28800, 86400};
  std::int64_t win_percent_max_number = 100;
  Json finish_time_list = Json::array();
  // Names of the single-instance processes that run ("check_ratio", "check_order", ...).
  std::set<std::string> all_process;
  bool process_is_running = false;
  std::optional<std::string> fail_message;
  bool stop_by_self = false;
  std::optional<std::string> stop_msg_key;
  Json stop_params = Json::object();
  std::string strategy_status;
  std::optional<std::string> last_method;
  Json check_code_list;  // [10000, "10004", 10004, "10020", 10020, "20004", 20004]
  Json check_code_time = Json::object();
  bool must_send_info = false;
  // The run flag, the task group the run stops and awaits before its close
  // report, the status sender, the one sleep, the timers and the clocks.
  runtime::core::Core core{engine_context, status_hooks()};

 protected:
  bool is_running() const override { return core.run_state; }

 private:
  runtime::status_sender::Hooks status_hooks();
};

}  // namespace dao_v2::strategy::grid::spot_grid
