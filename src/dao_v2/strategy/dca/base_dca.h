// The base of the single-pair dollar-cost averaging strategies: the state of
// a strategy that buys one coin in rounds (a market first order, a ladder of
// averaging buys below it, one take-profit sell on the whole position), the
// host's parameters and the resume from its last status record, the 3-second
// main loop, the runner's commands, the round end, the live parameter change,
// the status record, the reports and the warnings. What depends on the market
// (placing and checking the orders, the stop checks, the bookings) is left to
// the hooks, which a concrete strategy (the spot one, spot_dca.h) supplies.
//
// Everything of one strategy runs on its runner's loop and interleaves only
// where it awaits, so fields are plain; the re-entry guards are flags.
//
// The definitions are split by topic:
//   base_dca.cpp          construction, the strategy clock, the hooks' bodies
//   base_dca_params.cpp   init, init_conf (the parameters and the resume);
//                         dca_conf_reading.* reads each key once for it and the reset
//   base_dca_reset.cpp    reset_conf (the live parameter change)
//   base_dca_loop.cpp     _check_ratio and its gates, the signal intake
//   base_dca_commands.cpp close_process, handler_signal, the subscriptions,
//                         the price caps, finish_round
//   base_dca_info.cpp     get_info (the status record)
//   base_dca_report.cpp   the profit, trigger and round records, log_data
//   base_dca_warning.cpp  the warnings and send_fail
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::dca::base_dca {

using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using lib::Json;
using model::order_model::Order;

// The close types: why a sell of a round was placed and under which label its
// sale is booked.
inline constexpr std::string_view CLOSE_PROFIT = "profit";
inline constexpr std::string_view CLOSE_LOSS = "loss";
inline constexpr std::string_view CLOSE_EXIT = "exit";
inline constexpr std::string_view CLOSE_MAX_HOLD = "maxHoldPeriod";
inline constexpr std::string_view CLOSE_PRICE_TERMINATE = "priceTerminate";

// The key of the take-profit entry in `orders`; the ladder's entries are "1" to N.
inline constexpr std::string_view PROFIT_KEY = "profit";

// The signal names a first order or the ladder may wait for.
inline constexpr std::string_view PRICE_SIGNAL = "price";

// Seconds of one main-loop pass.
inline constexpr double PASS_SECONDS = 3;

// What the reports of a DCA name their kind and records by.
struct RecordNames {
  // "strategy_type" of the round and trigger records.
  std::string_view strategy_type = "dca";
  std::string_view round_record = "dcaOrders";
  std::string_view trigger_record = "dcaTriggerInfo";
  // The local lines of a trigger record's send and of its failure.
  std::string_view trigger_line = "发送dca触发下单信息 %s";
  std::string_view trigger_failure_line = "发送dca触发下单信息失败: %s";
};

class BaseDca : public BaseStrategy {
 public:
  BaseDca(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- configuration (base_dca_params.cpp, base_dca_reset.cpp) ----
  asio::awaitable<bool> init() override;
  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> reset_conf(Json params = nullptr) override;

  // The strategy clock: the exchange's time of `one_dao`, whole seconds.
  // Needs the order object, so only after init_conf.
  asio::awaitable<std::int64_t> get_now_time();

  // ---- the main loop (base_dca_loop.cpp) ----
  asio::awaitable<void> _check_ratio() override;

  // ---- the hooks: nothing in the base; a concrete strategy supplies all ----
  virtual asio::awaitable<void> create_first_order(std::int64_t minute_time);
  virtual asio::awaitable<void> check_order_list();
  virtual asio::awaitable<void> profit_finish(std::optional<Order> order, std::string close_type = "profit");
  // `entry`: the ladder entry (a member of `orders`) the fill belongs to; null for the first order.
  virtual asio::awaitable<void> finish_order(std::optional<Order> order, Json entry, bool first = false);
  virtual asio::awaitable<void> profit_order(std::string close_type = "profit",
                                             std::optional<double> close_price = std::nullopt);
  virtual asio::awaitable<void> check_dca_orders(bool signal_triggered = false);
  virtual asio::awaitable<void> cancel_dca_orders(bool can_stop = true);
  virtual asio::awaitable<void> cancel_dca_orders_without_clear(bool can_stop = true);
  virtual asio::awaitable<void> dca_orders();
  virtual asio::awaitable<void> check_loss();
  virtual asio::awaitable<void> check_max_hold_period();
  virtual asio::awaitable<void> check_price_terminate_condition();
  virtual asio::awaitable<void> check_cycle_end_terminate_condition(std::string close_type = "profit");
  virtual asio::awaitable<void> get_profit_data(std::optional<double> last_price = std::nullopt);
  // True while a placement of the round has an outcome still unknown: the
  // round waits for it.
  virtual asio::awaitable<bool> settle_pending_orders();

  // ---- commands, subscriptions, price caps, round end (base_dca_commands.cpp) ----
  // A buy at most the last price × 1.003, at the pair's price decimals.
  asio::awaitable<double> get_order_bid_price(double bid_price);
  // A sell at least the last price / 1.003, at the pair's price decimals.
  asio::awaitable<double> get_order_ask_price(double ask_price);
  virtual asio::awaitable<void> finish_round();
  asio::awaitable<void> handler_signal(Json params) override;
  asio::awaitable<void> close_process(Json params = nullptr, bool local = false) override;
  asio::awaitable<void> sub_websocket_one_order_data() override;
  asio::awaitable<void> unsub_websocket_one_order_data() override;

  // ---- reports (base_dca_report.cpp) ----
  asio::awaitable<Json> get_info() override;
  asio::awaitable<void> send_profit_info();
  asio::awaitable<void> send_finish_order();
  asio::awaitable<void> send_trigger_info(Json params);
  std::string log_data() const override;
  RecordNames record_names;

  // ---- warnings (base_dca_warning.cpp) ----
  asio::awaitable<void> send_create_error_warn(std::string msg, std::string side_type = "long");
  asio::awaitable<void> send_fail(std::string warning_key = "orderFail", Json message = nullptr,
                                  std::string fail_msg = "");
  asio::awaitable<void> send_close_warn();
  asio::awaitable<void> send_api_key_error_warn() override;
  asio::awaitable<void> send_trigger_warn();

  // How init_conf builds the order object; tests script it.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;

  // ==== state: identity and request origin ====
  std::int64_t max_retry_number = 20;
  std::string coin_type;

  // ==== the order window ====
  std::int64_t default_total_order_number = 20;
  std::int64_t limit_order_number = 0;
  std::int64_t max_order_number = 20;
  std::int64_t min_order_number = 20;

  // ==== ladder and take-profit settings ====
  // init_currency (the round's investment) is the base's field.
  std::optional<double> price_ratio;
  double price_ratio_mul = 1;
  std::optional<double> first_trade;
  std::optional<double> dca_trade;
  double dca_trade_mul = 1;
  std::optional<std::int64_t> dca_number;
  std::optional<double> max_price;
  std::optional<double> min_price;
  std::string version = "v1";

  // ==== signal volume filters ====
  double min_daily_volume_btc = 0;
  double min_daily_volume_usdt = 0;

  // ==== orders of the round and position totals ====
  // Ladder entries under "1" to N, the take-profit entry under "profit".
  Json orders = Json::object();
  // Round records waiting to be reported, by round number as text.
  Json finish_orders = Json::object();
  Json open_order_id;  // null: none
  std::int64_t open_order_time = 0;
  Json order_profit_id;  // null: none
  std::int64_t order_profit_time = 0;
  std::optional<double> open_price;
  double total_trade = 0;
  double total_sheet = 0;
  double total_amount = 0;

  // ==== round result, pause and stop options ====
  double one_win = 0;
  // Something was booked into the round's profit: the round record's "win"
  // and the status record's "oneWin" show its number; before that (a profit
  // of 0, as every round starts) they read "0".
  bool one_win_booked = false;
  // The one text of the round's profit, for both records.
  std::string round_win_text() const;
  std::int64_t profit_time = 0;
  std::int64_t open_interval = 0;
  std::string loss_exit = "0";
  // sell_when_stopped and loss_ratio are the base's fields.

  // ==== trigger and round progress ====
  std::string trigger_type;
  double trigger_price = 0;
  std::int64_t finish_number = 0;
  std::int64_t open_index = 1;
  std::int64_t dca_index = 0;
  double profit_price = 0;
  double loss_price = 0;
  std::optional<double> average_price;
  std::string create_profit = "0";

  // ==== check clocks ====
  std::int64_t last_check_time = 0;
  std::int64_t last_profit_check_time = 0;
  bool check_order_status = false;

  // ==== reinvestment ====
  double reinvest_ratio = 0;
  double init_total = 0;

  // ==== signals ====
  // Received and not yet taken, oldest first.
  std::deque<Json> signal_list;
  std::string signal_type;
  std::string add_signal_type;

  // ==== maximum holding period ====
  double max_hold_period = 0;
  std::int64_t max_hold_num = 0;
  std::string max_hold_unit;

  // ==== price signal ====
  std::string signal_order_type;
  double signal_price = -1;

  // ==== direction ====
  std::string side_type = "long";

  // ==== report lock ====
  bool send_order_info_lock = false;
  // A send was asked for while one ran, after it took its list of records.
  bool send_order_info_again = false;
  bool send_order_info_listed = false;

  // ==== balance alerts ====
  bool coin_balance_alter = false;
  std::int64_t coin_balance_alter_time = 0;
  bool currency_balance_alter = false;
  std::int64_t currency_balance_alter_time = 0;
  std::int64_t alter_interval = 3600;

  // ==== terminate condition ====
  std::optional<std::string> terminate_condition_type;
  double terminate_trigger_price = 0;
  bool terminate_triggered = false;
  bool cycle_end_terminate = false;

  // ==== main-loop timers on the steady clock: the profit report, the periodic
  // status record and the ladder check; made by the first run's loop, which
  // counts its first pass as a whole pause, and kept across a pause ====
  std::optional<runtime::core::Every> profit_info_timer;
  std::optional<runtime::core::Every> send_info_timer;
  std::optional<runtime::core::Every> order_check_timer;
  void start_timers();

  // ==== configuration block: what the parameters, the reset and the status record add ====
  // ==== end of the configuration block ====

  // ==== loop block: what the main loop, the commands, the reports and the warnings add ====
  // Signals kept waiting at most; a further one pushes out the oldest, so a
  // host that keeps signalling a strategy that reads none costs no memory.
  static constexpr std::size_t SIGNAL_QUEUE_LIMIT = 100;

  // Hand a status record, or the profit report, to the strategy's task
  // group: a slow report must not hold the pass up.
  void post_send_info(bool must_send);
  void post_profit_info();
  // A price of 0 or less is a feed's placeholder, never a trade: every gate
  // and cap treats it as no price at all.
  static std::optional<double> known_price(const std::optional<double>& price);

  // Where a pass reads the market: update_price_data, a seam for tests.
  virtual asio::awaitable<void> refresh_prices();

 protected:
  // One pass of the main loop, unguarded; the loop reports what it raises.
  asio::awaitable<void> dca_pass();
  // The start trigger: fires on a candle since creation or on the last price.
  asio::awaitable<void> check_trigger();
  // Follows the round by its ids; true when no round is in progress. Sets
  // `stopped` when the take-profit query stopped the strategy.
  asio::awaitable<bool> check_round_state(bool& stopped);
  // The take-profit query, skipped while fresh prices show it unfilled.
  asio::awaitable<void> check_profit_order(bool& stopped);
  // Whether this pass places the round's first order, by signal_type.
  asio::awaitable<bool> first_order_gate(bool is_create);
  // The queued external signals; true when a first-order signal passed.
  asio::awaitable<bool> take_signals(bool is_create);
  // The price band for first orders; false when the last price lies outside.
  asio::awaitable<bool> price_in_band();
  // A failed pass: the user log line and the stop with a process error.
  asio::awaitable<void> report_pass_failure(const std::string& fail_error);

 public:
  // ==== end of the loop block ====
};

}  // namespace dao_v2::strategy::dca::base_dca
