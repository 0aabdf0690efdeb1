// What the spot and the futures grid do alike: their shared texts, the
// readers of prices and host values, and the small guards that hold a run
// flag or a set entry while their work runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "conf/constant_config.h"
#include "conf/loop_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/base_strategy.h"
#include "lib/decimal_util.h"
#include "lib/json.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "model/market_data.h"

namespace dao_v2::strategy::grid::grid_common {

namespace asio = boost::asio;
using lib::Json;

// ---- texts both grids show ----
inline constexpr std::string_view GRID_TYPE_ERROR_MSG = "网格类型有误，目前仅支持等差和等比";
inline constexpr std::string_view GRID_BALANCE_ERROR_MSG = "下单总额需要大于 %s";
inline constexpr std::string_view GRID_PRICE_LIMIT_ERROR_MSG = "网格最大价格需要大于最小价格";
inline constexpr std::string_view GRID_PROFIT_LESS_THAN_LOSS_MSG = "止盈价格需要大于止损价格";
inline constexpr std::string_view GRID_PROFIT_GREATER_THAN_LOSS_MSG = "止盈价格需要小于止损价格";
inline constexpr std::string_view INSUFFICIENT_ASSETS_MSG = "可用资金不足，投入资金为 %s, 当前可用 %s";
inline constexpr std::string_view FREE_BALANCE_LOG = "当前可用余额为 %s, 投入金额 %s";
inline constexpr std::string_view TRADING_CONF_ERROR_MSG = "获取交易对%s配置有误";
inline constexpr std::string_view SEND_INFO_LOG = "发送网格数据";
inline constexpr std::string_view SEND_FAIL_MSG = "请求发送失败";

// The price statuses of the range watch.
inline constexpr std::string_view UP_LIMIT = "gridUpLimitWarn";
inline constexpr std::string_view DOWN_LIMIT = "gridDownLimitWarn";
inline constexpr std::string_view PRICE_NORMAL = "gridPriceNormal";

// The names the loops hold in `all_process`.
inline constexpr const char* MAIN_LOOP = "check_ratio";
inline constexpr const char* ORDER_LOOP = "check_order";

// ---- readers ----

// A price of 0 or less, or one that is not finite, is no price.
std::optional<double> usable(std::optional<double> price);

// A whole number received as raw market data; none when absent or null.
std::optional<std::int64_t> raw_int(const model::market_data::RawValue* raw);

// Seconds as the whole milliseconds of a wait.
std::chrono::milliseconds millis(double seconds);

// The grids' periodic pauses (the main loop's between two passes, the polls of
// the status report and of the start routine's exit): the pauses of every grid
// on the loop end on a shared grain of the clock, so a thousand grids wake the
// loop a few times per period instead of a thousand.
asio::awaitable<void> pass_pause(double seconds);
asio::awaitable<void> pass_pause(std::chrono::milliseconds duration);

// An absent size or value (no such limit, or a divisor was 0), or one that is
// not a finite number, counts as 0.
double value_or_zero(const lib::decimal_util::Value& value);

// An exchange order id in the text form the levels keep; empty for none.
std::string order_id_text(const Json& order_id);

// The number under `key` of one candle; none when the key is missing.
std::optional<double> candle_number(const Json& candle, const char* key);

// The status of the range watch for a price against the check bounds. A price
// exactly at a bound counts as inside.
std::string_view price_status(double last_price, double check_max_price, double check_min_price);

// A trade's price: its "price" entry as received, else the decoded one; none
// unless usable.
std::optional<double> trade_price(const model::market_data::MarketTrade& trade);

// A trade's time from its "date" entry; none when missing or not finite.
std::optional<double> trade_time(const model::market_data::MarketTrade& trade);

// The host's value under `key`; none when missing or null (null is the host's
// way of leaving a key out).
const Json* given(const Json& params, std::string_view key);

// The host's value of `key`; null when absent (or when `params` is no map).
const Json& param(const Json& params, const char* key);

// Whether `value` is exactly the text `text`.
bool is_text(const Json& value, std::string_view text);

// A value kept as text: texts unchanged, anything else in its standard text.
std::string as_text(const Json& value);

// Absent and the empty text both mean "nothing sent".
bool is_sent(const Json& value);

// ---- relay codes ----

// Whether `code` is the number `wanted`; its text is an ordinary code.
bool is_number_code(const Json& code, int wanted);

// Whether the user's last command is one of the stops.
bool is_exit_method(const std::optional<std::string>& method);

// A rate-limit, key or network refusal met during start-up.
struct InitRefusal {
  std::string_view strategy_status;
  std::string_view message;
  bool error_on_exit;  // under a stop command the refusal ends the process
};

// The start-up refusal a relay code stands for; none for any other code.
std::optional<InitRefusal> init_refusal(const Json& code);

// ---- the levels' short form ----

// A numeric field of a level's short form under its key.
template <class Level>
struct NumberField {
  const char* key;
  double Level::*field;
};

// Writes the fields that are not 0, in table order.
template <class Level, std::size_t N>
void put_numbers(Json& out, const Level& level, const NumberField<Level> (&fields)[N]) {
  for (const NumberField<Level>& f : fields) {
    if (level.*f.field != 0) out[f.key] = level.*f.field;
  }
}

// Reads every field of the table; a missing or unreadable one is 0.
template <class Level, std::size_t N>
void read_numbers(const Json& data, Level& level, const NumberField<Level> (&fields)[N]) {
  for (const NumberField<Level>& f : fields) {
    const auto found = data.find(f.key);
    level.*f.field = found == data.end() ? 0.0 : lib::number_util::get_number(*found, 0.0).value_or(0.0);
  }
}

// A text of the short form as stored; `fallback` when missing or null.
std::string text_or(const Json& data, const char* key, std::string fallback);

// A whole number of the short form (a time); 0 when missing or unreadable.
std::int64_t read_int(const Json& data, const char* key);

// ---- guards ----

// A run flag held while a pass or a sweep runs and cleared however it ends.
class FlagHold {
 public:
  explicit FlagHold(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagHold() { flag_ = false; }
  FlagHold(const FlagHold&) = delete;
  FlagHold& operator=(const FlagHold&) = delete;

 private:
  bool& flag_;
};

// A loop's name in `all_process`, removed on every way out of the loop.
class ProcessEntry {
 public:
  ProcessEntry(std::set<std::string>& processes, std::string name) : processes_(processes), name_(std::move(name)) {
    processes_.insert(name_);
  }
  ~ProcessEntry() { processes_.erase(name_); }
  ProcessEntry(const ProcessEntry&) = delete;
  ProcessEntry& operator=(const ProcessEntry&) = delete;

 private:
  std::set<std::string>& processes_;
  std::string name_;
};

// The run's ownership, cleared when the start call that claimed it leaves.
class RunClaim {
 public:
  explicit RunClaim(bool& process_is_running) : flag_(process_is_running) {}
  ~RunClaim() {
    if (claimed) flag_ = false;
  }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  void claim() {
    claimed = true;
    flag_ = true;
  }
  bool claimed = false;

 private:
  bool& flag_;
};

// The entry of one level in `all_order_lock`, removed however the work ends
// (or earlier, by `release`).
class LevelLock {
 public:
  LevelLock(std::set<std::string>& locks, std::string id) : locks_(locks), id_(std::move(id)) { locks_.insert(id_); }
  ~LevelLock() { release(); }
  LevelLock(const LevelLock&) = delete;
  LevelLock& operator=(const LevelLock&) = delete;
  void release() {
    if (!held_) return;
    held_ = false;
    locks_.erase(id_);
  }

 private:
  std::set<std::string>& locks_;
  std::string id_;
  bool held_ = true;
};

// ---- the grid's own stops ----

// The parameter error for `now_key` ("参数%s有误").
[[noreturn]] void param_error(const std::string& now_key);

// The grid's stop on a failure: the reason for the final report, logged.
template <class Grid>
void mark_process_fail(Grid& grid, const std::string& msg_key, const std::string& fail_message, Json params) {
  grid.stop_msg_key = msg_key;
  grid.fail_message = fail_message;
  grid.stop_params = std::move(params);
  lib::log_util::info(fail_message, true, true);
  grid.run_state = false;
  grid.stop_by_self = true;
  grid.is_exit = true;
  grid.strategy_status = conf::strategy_status_constant::PROCESS_ERROR;
}

// Whether the status ends the run. An account problem only pauses the grid,
// unless the user's last word was a stop.
template <class Grid>
bool status_stops(Grid& grid) {
  namespace status = conf::strategy_status_constant;
  const bool account_failure = grid.strategy_status == status::KEY_ERROR ||
                               grid.strategy_status == status::KEY_INVALID || grid.strategy_status == status::NEED_LOGIN;
  if (account_failure) {
    bool exit_method = false;
    for (const std::string_view method : conf::constant_config::EXIT_METHOD) {
      if (grid.last_method == method) exit_method = true;
    }
    if (!exit_method) return false;
    grid.stop_msg_key = grid.strategy_status;
    return true;
  }
  return !(grid.strategy_status == status::UNKNOWN || grid.strategy_status == status::TRIGGER ||
           grid.strategy_status == status::RUNNING);
}

// ---- the lifecycle commands ----
// Both grids' commands only move flags and the status; their loops act on
// them. The bodies read the same fields of either grid.

// "sellWhenStopped" asks for the close-out when it is the number 1 (true and
// 1.0 count) or the text "1"; anything else, or no such key, does not.
bool sell_requested(const Json& params);

// The stop command. A stop the grid decides itself (`local`: take-profit,
// stop-loss) keeps the configured close-out.
template <class Grid>
void mark_closing(Grid& grid, const Json& params, bool local) {
  namespace status = conf::strategy_status_constant;
  if (!local) grid.sell_when_stopped = sell_requested(params) ? "1" : "0";
  if (params.is_object()) {
    const auto method = params.find("method");
    if (method != params.end() && method->is_string()) grid.last_method = method->get<std::string>();
  }
  if (grid.one_order) grid.one_order->is_stopping = true;
  grid.run_state = false;
  grid.is_exit = true;
  grid.strategy_status = grid.strategy_status == status::TRIGGER ? status::CANCELED : status::CANCEL_SUCCESS;
}

// The pause: not final, the orders stay and the status stays resumable.
template <class Grid>
void mark_paused(Grid& grid) {
  if (grid.one_order) grid.one_order->is_stopping = true;
  grid.run_state = false;
}

// The stop on an order the user cancelled by hand.
template <class Grid>
void mark_cancelled_by_user(Grid& grid) {
  grid.run_state = false;
  grid.stop_by_self = true;
  grid.is_exit = true;
  grid.strategy_status = conf::strategy_status_constant::EXIT_BY_CANCEL_ORDER;
}

// The start response's parameters: the status while waiting or running.
template <class Grid>
Json start_response_params(const Grid& grid) {
  namespace status = conf::strategy_status_constant;
  Json start_params = Json::object();
  if (grid.strategy_status == status::TRIGGER || grid.strategy_status == status::RUNNING) {
    start_params["strategy_status"] = grid.strategy_status;
  }
  return start_params;
}

// The status a start sets; after an initialise-only command it stays where
// the initialisation left it.
template <class Grid>
void set_start_status(Grid& grid) {
  namespace status = conf::strategy_status_constant;
  if (grid.last_method == conf::constant_config::COMMAND_INIT_AND_STOP) return;
  grid.strategy_status = grid.is_triggered == "1" ? status::RUNNING : status::TRIGGER;
}

// ---- hand-offs to the loop ----

// Hands one order-check pass to the loop; the pass reports its own errors.
// A plain function, so the task's frame is not made inside the caller's.
template <class Grid>
void hand_off_order_check(std::shared_ptr<Grid> grid, dao_v2::strategy::base_strategy::CachePrice price) {
  using dao_v2::strategy::base_strategy::CachePrice;
  std::optional<double> last_time;
  if (price.time) last_time = static_cast<double>(*price.time);
  conf::loop_config::LoopConfig::run_coroutine_thread_safe(
      [](std::shared_ptr<Grid> self, CachePrice p, std::optional<double> time) -> asio::awaitable<void> {
        co_await self->check_order_process(p.price, p.highest, p.lowest, time);
      }(std::move(grid), price, last_time));
}

// Starts the order-check loop beside the run; it handles its own errors.
template <class Grid>
void hand_off_order_thread(std::shared_ptr<Grid> grid) {
  conf::loop_config::LoopConfig::run_coroutine_thread_safe([](std::shared_ptr<Grid> self) -> asio::awaitable<void> {
    co_await self->check_order_thread();
  }(std::move(grid)));
}

// ---- warning parameters both grids send ----

template <class T>
Json held(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A share of the investment; an investment that is unset or 0 cannot carry one.
inline double share(double amount, const std::optional<double>& investment) {
  if (!investment || *investment == 0) throw std::domain_error("division by zero: the investment is 0");
  return amount / *investment;
}

template <class Grid>
Json currency_name(const Grid& g) {
  if (!g.one_order) throw std::logic_error("the grid has no order object");
  return held(g.one_order->currency_name);
}

template <class Grid>
Json warning_data(const Grid& g) {
  Json data = Json::object();
  data["dbKey"] = held(g.identifier);
  data["investment"] = held(g.init_currency);
  data["currency"] = currency_name(g);
  data["gridType"] = held(g.type);
  data["maxPrice"] = held(g.max_price);
  data["minPrice"] = held(g.min_price);
  data["gridNumber"] = held(g.number);
  return data;
}

template <class Grid>
Json limit_params(const Grid& g) {
  Json p = Json::object();
  p["dbKey"] = held(g.identifier);
  p["investment"] = held(g.init_currency);
  p["currency"] = currency_name(g);
  p["win"] = g.total_profit;
  p["maxPrice"] = held(g.max_price);
  p["minPrice"] = held(g.min_price);
  p["gridNumber"] = held(g.number);
  return p;
}

template <class Grid>
Json balance_params(const Grid& g, const Json& diff, const std::string& currency, const std::string& lack_type) {
  const Json shown_diff = lib::number_util::format_number(diff, true);
  const Json shown_profit = lib::number_util::format_number(g.total_profit);
  const double profit = lib::number_util::get_number(shown_profit).value_or(0);
  Json p = Json::object();
  p["dbKey"] = held(g.identifier);
  p["totalProfit"] = shown_profit;
  p["totalProfitPercent"] = lib::number_util::plain_round(share(profit, g.init_currency) * 100, 2);
  p["totalYearProfitPercent"] = lib::number_util::plain_round(g.total_year_profit_ratio * 100, 2);
  p["investment"] = held(g.init_currency);
  p["diffBalance"] = shown_diff;
  p["currency"] = currency;
  p["lackType"] = lack_type;
  return p;
}

}  // namespace dao_v2::strategy::grid::grid_common
