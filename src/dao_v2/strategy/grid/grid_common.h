// What the spot and the futures grid do alike: their shared texts, the
// readers of prices and host values, and the small guards that hold a run
// flag or a set entry while their work runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/api_code_config.h"
#include "conf/log_key.h"
#include "conf/process_status_constant.h"
#include "conf/strategy_status_constant.h"
#include "dao/exchange/socket_base.h"
#include "dao_v2/common/handler_order.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/common/params.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/resting_look.h"
#include "dao_v2/strategy/runtime/response_code.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/event.h"
#include "lib/json.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/request_channel.h"
#include "lib/task_group.h"
#include "model/market_data.h"
#include "model/order_model.h"

namespace dao_v2::strategy::grid::grid_common {

namespace asio = boost::asio;
using lib::Json;

// The names both grids' declarations use, taken into each grid's namespace
// at once.
namespace grid_names {
using lib::Json;
using OrderPtr = dao_v2::common::order_base::OrderPtr;
using DaoPtr = std::shared_ptr<dao_v2::exchange::base::BaseDao>;
using dao_v2::strategy::base_strategy::CachePrice;
using dao_v2::strategy::base_strategy::StrategyMaster;
using model::order_model::Order;
using dao_v2::common::handler_order::OrderTime;
}  // namespace grid_names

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
inline constexpr std::string_view SYMBOL_NOT_EXIST_MSG = "币对不存在";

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

// What a grid last read of its pair's ticker, kept while the cache's entry
// is the same one, unchanged: most passes meet the ticker they met before.
struct TickerMemo {
  // Held, so that a new entry can never stand at the same address.
  std::shared_ptr<const dao::exchange::socket_base::CachedTicker> entry;
  std::uint64_t revision = 0;
  std::optional<double> price;
  std::int64_t time = 0;
};

// The ticker's usable last price and its time as received ("timestamp",
// else "ts", else 0); no price without a ticker.
struct TickerRead {
  std::optional<double> price;
  std::int64_t time = 0;
};
TickerRead read_ticker(const dao::exchange::socket_base::SocketBase& dao, TickerMemo& memo);

// Seconds as the whole milliseconds of a wait.
std::chrono::milliseconds millis(double seconds);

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

// A grid's trade handler: appends each pushed trade to the grid's list with
// only what the grid reads of it (its price, and the first "price" and
// "date" entries); the list's slots are reused, so a steady stream of trades
// allocates nothing.
void keep_trades(model::market_data::TradeList& into, const model::market_data::TradeList& data);

// A trade's price: its "price" entry as received, else the decoded one; none
// unless usable.
std::optional<double> trade_price(const model::market_data::MarketTrade& trade);

// A trade's time from its "date" entry; none when missing or not finite.
std::optional<double> trade_time(const model::market_data::MarketTrade& trade);

// The host's parameters as every strategy reads them.
using common::params::as_text;
using common::params::given;
using common::params::is_sent;
using common::params::is_text;
using common::params::param;
using common::params::param_error;

// Where a walk of one-minute candles keeps what it reads: the newest
// candle's time, high and low, and the last price with its time.
struct CandleFields {
  double& kline_time;
  double& kline_high;
  double& kline_low;
  double& ticker_time;
  double& price;
};

// Takes the candles in list order: a candle not older than the newest kept
// one replaces its high and low, and its close (when it is a price) replaces
// a last price that is not newer. With `skip_broken_bounds` a candle whose
// high or low is 0 or less moves nothing. The list as the relay gave it.
Json take_candles(const dao_v2::exchange::market_cache::KlineList& klines, CandleFields fields,
                  bool skip_broken_bounds);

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

// ---- a level's own periods, on the steady clock ----

// Whether `since`, the steady second a level last did something (none:
// never), lies less than `wait` seconds back.
inline bool within(const runtime::core::Clocks& clocks, const std::optional<std::int64_t>& since, std::int64_t wait) {
  return since && clocks.steady_seconds() - *since < wait;
}

// The creation of a half's working order as the order object's finish rule
// reads it: the time the host sees and, for an order this run placed, the
// steady stamp of its placement.
template <class Level>
dao_v2::common::handler_order::OrderTime order_time(const Level& level, bool is_bid) {
  if (is_bid) return {Json(level.bid_time), level.bid_placed};
  return {Json(level.ask_time), level.ask_placed};
}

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

// Whether a pass of the order-check loop works the levels now
// (`check_order_state`), with the pass's end announced: the cancel-all waits
// for that end, not for its next look at a flag.
class CheckPass {
 public:
  CheckPass() { idle_.set(); }
  CheckPass(const CheckPass&) = delete;
  CheckPass& operator=(const CheckPass&) = delete;
  explicit operator bool() const { return !idle_.is_set(); }
  void begin() { idle_.reset(); }
  void end() { idle_.set(); }
  // Resumes once no pass works the levels; at once when none does.
  asio::awaitable<void> ended() {
    while (!idle_.is_set()) co_await idle_.wait();
  }

  // A pass from its begin to its end, however it ends.
  class Hold {
   public:
    explicit Hold(CheckPass& pass) : pass_(pass) { pass_.begin(); }
    ~Hold() { pass_.end(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    CheckPass& pass_;
  };

 private:
  lib::event::Event idle_;
};

// The codes that mean the account key failed: the host's login request and
// the server's and the engine's own key refusals.
Json key_error_codes();

// In a namespace of its own, so that a grid deriving from it draws no
// function of this one into its calls' overloads.
namespace run_fields {

// What a contract grid's run keeps beside its levels: the market data it
// has not read yet, the times of its watches, its flags and locks, and the
// outcome its final report tells.
struct RunFields {
  // ---- market data (the last price in level_table::PriceReadings) ----
  // The trades pushed since the last price read; its slots are reused.
  model::market_data::TradeList cache_trade;
  TickerMemo ticker_memo;

  // ---- times and intervals (whole seconds unless said) ----
  std::optional<std::int64_t> create_time;
  std::optional<std::int64_t> start_time;
  std::optional<std::int64_t> stop_time;
  double sleep_interval = 0.5;
  double exceed_up_time = 0;
  double exceed_down_time = 0;
  bool exceed_up_status = false;
  bool exceed_down_status = false;
  double exceed_limit_start_interval = 1800;
  double exceed_limit_log_send_time = 0;
  std::optional<std::string> last_price_warning_status;
  double last_price_warning_send_time = 0;
  double price_warning_sync_interval = 30;
  Json check_code_time = Json::object();

  // ---- flags and locks ----
  bool process_is_running = false;
  bool end = false;
  bool is_exit = false;
  bool is_check_state = true;
  bool is_cancel_all = false;
  // A pass of the order-check loop works the levels; the cancel-all waits for its end.
  CheckPass check_order_state;
  bool check_order_lock = false;
  bool must_send_info = false;
  std::set<std::string> all_order_lock;
  // Names of the single-instance processes that run ("check_ratio", "check_order").
  std::set<std::string> all_process;

  // ---- run outcome ----
  std::string strategy_status;
  std::optional<std::string> last_method;
  std::optional<std::string> fail_message;
  std::optional<bool> stop_by_self;
  std::optional<std::string> stop_msg_key;
  Json stop_params = Json::object();
  Json check_code_list = key_error_codes();
};

}  // namespace run_fields

// ---- the grid's own stops ----

// The grid's stop on a failure: the reason for the final report, logged.
template <class Grid>
void mark_process_fail(Grid& grid, const std::string& msg_key, const std::string& fail_message, Json params) {
  grid.stop_msg_key = msg_key;
  grid.fail_message = fail_message;
  grid.stop_params = std::move(params);
  lib::log_util::info(fail_message, true, true);
  grid.core.run_state = false;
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

// ---- the start-up's frame ----

// The trading configuration error unless the pair's configuration can be had
// (`fresh`: asked of the host, not taken from the cache).
asio::awaitable<void> require_pair(lib::engine_context::EngineContextPtr context,
                                   std::shared_ptr<lib::request_channel::RequestChannel> channel,
                                   std::string identifier, bool fresh, std::string strategy_status);

// The opening of a start-up: the user's command, the status a failure leaves,
// and the pair, which must be configured.
template <class Grid>
asio::awaitable<void> open_init(Grid& g, bool fresh) {
  const Json& method = param(g.params, "method");
  if (method.is_null()) {
    g.last_method.reset();
  } else {
    g.last_method = as_text(method);
  }
  g.strategy_status = std::string(conf::strategy_status_constant::INIT_FAILED);
  const Json& identifier = param(g.params, "identifier");
  if (identifier.is_null()) param_error("identifier");
  g.identifier = as_text(identifier);
  std::shared_ptr<lib::request_channel::RequestChannel> channel = g.conn_dao.lock();
  co_await require_pair(g.engine_context, std::move(channel), *g.identifier, fresh, g.strategy_status);
}

// The start-up failure as the error the runner reports; always raises. A
// rate-limit, key or network refusal pauses (or, under a stop command, ends)
// the process with its status; a refusal of the grid's own keeps its text
// under the grid's status (a missing pair configuration pauses); anything
// else is one "processError" carrying the failure's text.
template <class Grid>
[[noreturn]] void classify_init_failure(Grid& g, std::exception_ptr e) {
  namespace process_status = conf::process_status_constant;
  using exceptions::common_exception::CommonException;
  try {
    std::rethrow_exception(e);
  } catch (const exceptions::log_exception::LogException& error) {
    if (const std::optional<InitRefusal> refusal = init_refusal(error.get_request_code())) {
      g.strategy_status = refusal->strategy_status;
      const bool as_error = refusal->error_on_exit && is_exit_method(g.last_method);
      std::string process(process_status::PAUSED);
      if (as_error) process = process_status::ERROR;
      throw CommonException({.message = std::string(refusal->message),
                             .log_key = g.strategy_status,
                             .process_status = process,
                             .strategy_status = g.strategy_status});
    }
  } catch (CommonException& error) {
    error.strategy_status = g.strategy_status;
    if (is_number_code(error.get_request_code(), conf::api_code_config::TRADING_CONFIG_NOT_FOUND)) {
      error.process_status = process_status::PAUSED;
    }
    throw;
  } catch (...) {
  }
  const std::string error_text = lib::exception_util::get_msg(e);
  const Json send_params = Json{{"error", error_text}};
  if (g.one_order) {
    g.one_order->send_log(conf::log_key::PROCESS_ERROR, std::string(), "processError", send_params,
                          lib::pyformat("%s %s", g.log_data(), error_text), nullptr, true);
  }
  throw CommonException({.message = std::string(dao_v2::strategy::base_strategy::INIT_FAILED_MSG),
                         .log_key = std::string(conf::log_key::PROCESS_ERROR),
                         .params = send_params,
                         .strategy_status = g.strategy_status});
}

// A failed start-up: the grid's classification, which always raises, decides
// the error to raise, and the order object goes with the failure.
template <class Grid>
asio::awaitable<std::exception_ptr> init_failure(Grid& g, std::exception_ptr failure) {
  std::exception_ptr classified;
  try {
    co_await g.check_init_order_exception(failure);
  } catch (...) {
    classified = std::current_exception();
  }
  if (g.one_order) g.one_order->close();
  co_return classified ? classified : failure;
}

// Raises the start-up refusal `message` with its code and log key, no
// params, under the status the grid has at that moment.
[[noreturn]] void raise_rule(std::string_view message, int code, std::string_view log_key,
                             const std::string& strategy_status);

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
  grid.core.run_state = false;
  grid.is_exit = true;
  grid.strategy_status = grid.strategy_status == status::TRIGGER ? status::CANCELED : status::CANCEL_SUCCESS;
}

// The pause: not final, the orders stay and the status stays resumable.
template <class Grid>
void mark_paused(Grid& grid) {
  if (grid.one_order) grid.one_order->is_stopping = true;
  grid.core.run_state = false;
}

// The stop on an order the user cancelled by hand.
template <class Grid>
void mark_cancelled_by_user(Grid& grid) {
  grid.core.run_state = false;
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

// The runner's trigger: a waiting grid starts trading and says so once.
template <class Grid>
asio::awaitable<void> trigger(Grid& grid) {
  if (grid.is_triggered == "1") co_return;
  grid.is_triggered = "1";
  grid.strategy_status = conf::strategy_status_constant::RUNNING;
  co_await grid.send_start_response();
}

template <class Grid>
asio::awaitable<void> send_start_response(Grid& grid) {
  Json start_params = start_response_params(grid);
  if (const auto runner = grid.master.lock()) co_await runner->start_response(std::move(start_params));
}

// The stop on an order the user cancelled by hand, logged (for the host's
// records too with `import_data`).
template <class Grid>
asio::awaitable<void> cancel_by_user(Grid& grid, bool import_data) {
  lib::log_util::info(std::string(dao_v2::strategy::base_strategy::CANCEL_BY_USER_LOG), true, import_data);
  mark_cancelled_by_user(grid);
  co_return;
}

template <class Grid>
asio::awaitable<void> close_process(Grid& grid, Json params, bool local) {
  mark_closing(grid, params, local);
  co_return;
}

// Not final: the orders (and a position) stay; no cancel-all, no close-out.
template <class Grid>
asio::awaitable<void> pause(Grid& grid) {
  mark_paused(grid);
  co_return;
}

template <class Grid>
asio::awaitable<void> stop_check(Grid& grid) {
  grid.is_check_state = false;
  co_return;
}

// ---- the start trigger, the take-profit and the stop-loss ----

// The bound `key` ("high" or "low") of the last candle that meets `reached`;
// with `since`, candles dated before it (or undated) are skipped.
template <class Reached>
std::optional<double> candle_price(const Json& candles, const char* key, std::optional<std::int64_t> since,
                                   Reached reached) {
  std::optional<double> one_price;
  if (!candles.is_array()) return one_price;
  for (const Json& candle : candles) {
    if (!candle.is_object()) continue;
    if (since) {
      const std::optional<double> check_time = candle_number(candle, "check_time");
      if (!check_time || *check_time < static_cast<double>(*since)) continue;
    }
    const std::optional<double> bound = usable(candle_number(candle, key));
    if (bound && reached(*bound)) one_price = bound;
  }
  return one_price;
}

// The prices a pass of the trigger looks for. A take-profit or stop-loss that
// is none is off; `exits_since`, when set, keeps candles older than it out of
// the exits as the start trigger keeps them out.
struct TriggerPrices {
  double trigger = 0;
  std::optional<double> profit;
  std::optional<double> loss;
  std::optional<std::int64_t> exits_since;
};

// The take-profit (`rising`) or the stop-loss at `target`, met by the pass's
// price, its extreme or the latest candles: the grid stops itself with `stop_status`.
template <class Grid>
asio::awaitable<void> stop_at_price(Grid& g, double target, bool rising, std::optional<double> last_price,
                                    std::optional<double> extreme, std::optional<std::int64_t> since,
                                    std::string stop_status, const char* text) {
  auto reached = [&](double price) { return rising ? price >= target : price <= target; };
  std::optional<double> one_price;
  if (last_price && reached(*last_price)) {
    one_price = last_price;
  } else if (extreme && reached(*extreme)) {
    one_price = extreme;
  } else {
    const Json candles = co_await g.get_last_kline();
    one_price = candle_price(candles, rising ? "high" : "low", since, reached);
  }
  if (!one_price) co_return;
  g.strategy_status = stop_status;
  lib::log_util::info(lib::pyformat(text, g.log_data(), *one_price, target), true, true);
  g.must_send_info = true;
  co_await g.close_process(nullptr, true);
  // The stop has replaced the status; the reason stays the price reached.
  g.strategy_status = stop_status;
  g.stop_by_self = true;
}

// One look of the trigger: a waiting grid starts once the price reaches its
// trigger ("lt" at or below, "gt" at or above, on prices newer than the
// grid's creation), and a started one stops itself at its take-profit or
// stop-loss; a take-profit that stopped it leaves the stop-loss unchecked.
template <class Grid>
asio::awaitable<void> check_trigger(Grid& g, TriggerPrices prices, std::optional<double> last_price,
                                    std::optional<double> min_price, std::optional<double> max_price,
                                    double last_time) {
  namespace status = conf::strategy_status_constant;
  last_price = usable(last_price);
  min_price = usable(min_price);
  max_price = usable(max_price);
  if (g.is_triggered != "1" && (g.trigger_type == "lt" || g.trigger_type == "gt")) {
    const bool falling = g.trigger_type == "lt";
    const double target = prices.trigger;
    auto reached = [&](double price) { return falling ? price <= target : price >= target; };
    const std::int64_t since = g.create_time.value_or(0);
    std::optional<double> one_price;
    if (last_time > static_cast<double>(since)) {
      const std::optional<double> extreme = falling ? min_price : max_price;
      if (last_price && reached(*last_price)) {
        one_price = last_price;
      } else if (extreme && reached(*extreme)) {
        one_price = extreme;
      }
    }
    if (!one_price) {
      const Json candles = co_await g.get_last_kline();
      one_price = candle_price(candles, falling ? "low" : "high", since, reached);
    }
    if (one_price) {
      g.is_triggered = "1";
      g.strategy_status = status::RUNNING;
      if constexpr (requires { g.trigger_time; }) g.trigger_time = g.core.clocks.wall_seconds();
      const char* text = falling ? "%s 当前价格 %s 小于等于触发价 %s" : "%s 当前价格 %s 大于等于触发价 %s";
      lib::log_util::info(lib::pyformat(text, g.log_data(), *one_price, target), true, true);
      g.must_send_info = true;
      co_await g.send_trigger_warn();
      co_await g.send_start_response();
    }
  }
  if (g.is_triggered != "1" || !g.core.run_state) co_return;
  if (prices.profit) {
    co_await stop_at_price(g, *prices.profit, true, last_price, max_price, prices.exits_since,
                           std::string(status::PROFIT_SUCCESS), "%s 当前价格 %s 大于等于止盈价格 %s");
  }
  if (g.core.run_state && prices.loss) {
    co_await stop_at_price(g, *prices.loss, false, last_price, min_price, prices.exits_since,
                           std::string(status::LOSS_SUCCESS), "%s 当前价格 %s 小于等于止损价格 %s");
  }
}

// ---- hand-offs to the loop ----
// Every task a grid hands off runs in its `tasks` (runtime::run_steps::hand_off),
// which the run's exit stops and awaits before the close report.

// Hands one order-check pass to the loop; the pass reports its own errors.
// A plain function, so the task's frame is not made inside the caller's.
template <class Grid>
void hand_off_order_check(std::shared_ptr<Grid> grid, dao_v2::strategy::base_strategy::CachePrice price) {
  using dao_v2::strategy::base_strategy::CachePrice;
  std::optional<double> last_time;
  if (price.time) last_time = static_cast<double>(*price.time);
  Grid& g = *grid;
  runtime::run_steps::hand_off(
      g.core.tasks,
      [](std::shared_ptr<Grid> self, CachePrice p, std::optional<double> time) -> asio::awaitable<void> {
        co_await self->check_order_process(p.price, p.highest, p.lowest, time);
      }(std::move(grid), price, last_time),
      "order check");
}

// Starts the order-check loop beside the run; it handles its own errors.
template <class Grid>
void hand_off_order_thread(std::shared_ptr<Grid> grid) {
  Grid& g = *grid;
  runtime::run_steps::hand_off(
      g.core.tasks, [](std::shared_ptr<Grid> self) -> asio::awaitable<void> { co_await self->check_order_thread(); }(
                   std::move(grid)),
      ORDER_LOOP);
}

// ---- the run ----
// One run of a grid from the start command to the runner's answer, as the
// runtime's tables of steps: the subscriptions, the start answer with the
// order-check loop, the main loop and the wait for the loops' end; then the
// exit (cancel, close-out, final records, close warning, unsubscribe, release
// the order object, answer the runner).

// Seconds: the settle after subscribing, the poll for the loops' end, the
// settle before the close response, and after a failure of the run itself,
// how long the exit waits for the loops to see the stop.
inline constexpr double SUBSCRIBE_SETTLE_SECONDS = 1;
inline constexpr double EXIT_POLL_SECONDS = 2;
inline constexpr double CLOSE_SETTLE_SECONDS = 2;
inline constexpr double FAILED_EXIT_WAIT_SECONDS = 60;

// What differs between the grids' runs.
struct RunPolicy {
  // A failed trade subscription costs only the trade feed (logged): the grid
  // still runs on the ticker and the candles. Otherwise it fails the run.
  bool trades_optional = false;
  // The final profit record carries the trend.
  bool final_trend = false;
  // The close-out of the stop (the spot grid's sell-out, the futures grid's
  // position close).
  runtime::run_steps::Body close_out;
  // The grid follows its pair's pushed trades; without them it runs on the
  // ticker and the candles alone.
  bool trades = true;
  // A second leg's order object, restarted and closed with the grid's own.
  dao_v2::common::order_base::OrderPtr second_order;
};

// What one run keeps beside its tables.
struct GridRun {
  Json params;
  // An initialise-and-stop: no start answer and no order-check loop.
  bool stop_only = false;
  // The stop time is stamped once per run, also for a stop a failing exit step decided.
  bool stamped = false;
  runtime::run_steps::Sequence sequence;
};

template <class Grid>
dao::exchange::socket_base::TradeHandler trade_subscriber(const std::shared_ptr<Grid>& grid) {
  return dao::exchange::socket_base::TradeHandler::template of<&Grid::trade_handler>(grid);
}

// A plain wait that no stop ends: the run's settles, and the pacing of the
// cancel-all and the close-out, which must finish once they have begun.
asio::awaitable<void> settle(const runtime::core::Clocks& clocks, double seconds);

// The tables are built in a plain function: GCC 12 rejects initializer lists
// inside coroutines.
template <class Grid>
void build_run(GridRun& run, const std::shared_ptr<Grid>& self, RunPolicy policy) {
  namespace steps = runtime::run_steps;
  using Step = steps::Step;
  Grid* g = self.get();
  GridRun* r = &run;
  steps::Sequence& seq = run.sequence;
  seq.log_tag = g->log_data();
  seq.admit = [g, r]() -> asio::awaitable<bool> {
    const Json& method = param(r->params, "method");
    if (is_text(method, conf::constant_config::COMMAND_INIT_AND_STOP)) {
      g->last_method = method.get<std::string>();
      co_await g->close_process(r->params);
      // The run that owns the grid winds down by itself.
      if (g->process_is_running) co_return false;
      r->stop_only = true;
      // The exit of an earlier run stopped the hand-offs; this one hands off again.
      g->core.tasks.reopen();
      co_return true;
    }
    g->is_check_state = true;
    if (g->process_is_running) {
      if (!g->master.expired()) co_await g->send_start_response();
      co_return false;
    }
    g->core.run_state = true;
    g->core.tasks.reopen();
    co_return true;
  };
  const bool trades_optional = policy.trades_optional;
  const bool trades = policy.trades;
  const dao_v2::common::order_base::OrderPtr second_order = policy.second_order;
  seq.start = {
      Step{"restart the order object",
           [g, second_order]() -> asio::awaitable<void> {
             if (g->one_order) g->one_order->restart();
             if (second_order) second_order->restart();
             co_return;
           }},
      Step{"subscribe the ticker",
           [g]() -> asio::awaitable<void> {
             if (g->one_dao) co_await g->one_dao->cache_ticker();
           }},
      Step{"subscribe the trades",
           [g, trades_optional, trades]() -> asio::awaitable<void> {
             if (!g->one_dao || !trades) co_return;
             const auto subscriber = trade_subscriber(g->shared_from_this());
             if (!trades_optional) {
               co_await g->one_dao->cache_trades(subscriber);
               co_return;
             }
             std::exception_ptr error;
             try {
               co_await g->one_dao->cache_trades(subscriber);
             } catch (...) {
               error = std::current_exception();
             }
             if (!error) co_return;
             if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
             g->log_info(lib::pyformat("订阅成交失败 %s", lib::exception_util::get_msg(error)));
           }},
      Step{"settle", [g]() -> asio::awaitable<void> { co_await settle(g->core.clocks, SUBSCRIBE_SETTLE_SECONDS); }},
      Step{"answer the start",
           [g, r]() -> asio::awaitable<void> {
             if (r->stop_only) co_return;
             if (!g->master.expired()) co_await g->send_start_response();
             hand_off_order_thread(g->shared_from_this());
           }},
      Step{"main loop", [g]() -> asio::awaitable<void> { co_await g->check_ratio(); }},
      Step{"wait for the loops' end",
           [g]() -> asio::awaitable<void> {
             const std::function<bool()> ended = [g] { return g->all_process.empty() && !g->core.run_state; };
             co_await runtime::loop_owner::poll_until(ended, millis(EXIT_POLL_SECONDS), false);
           }},
  };
  const bool final_trend = policy.final_trend;
  steps::Body close_out = std::move(policy.close_out);
  // The grid's stop time is stamped as the exit is entered (enter_exit
  // below), not as a finish of the core's exit.
  runtime::core::Exit ending;
  ending.log_tag = g->log_data();
  ending.wind_down = {
      Step{"cancel all", [g]() -> asio::awaitable<void> { co_await g->cancel_all(); }},
      Step{"close out", close_out},
      Step{"final profit",
           [g, final_trend]() -> asio::awaitable<void> {
             co_await g->send_profit_info(std::nullopt, true, final_trend);
           }},
  };
  ending.release = {
      Step{"close warning",
           [g]() -> asio::awaitable<void> {
             if (g->is_exit) co_await g->send_close_warn();
           }},
      // The two streams are released apart, so a failed ticker release still
      // releases the trades.
      Step{"release the ticker",
           [g]() -> asio::awaitable<void> {
             if (g->one_dao) co_await g->one_dao->uncache_ticker();
           }},
      Step{"release the trades",
           [g, trades]() -> asio::awaitable<void> {
             if (g->one_dao && trades) co_await g->one_dao->uncache_trades(trade_subscriber(g->shared_from_this()));
           }},
      Step{"close the order object",
           [g, second_order]() -> asio::awaitable<void> {
             if (g->one_order) g->one_order->close();
             if (second_order) second_order->close();
             co_return;
           }},
      Step{"settle", [g]() -> asio::awaitable<void> { co_await settle(g->core.clocks, CLOSE_SETTLE_SECONDS); }},
  };
  // The end of the hand-offs follows: nothing the grid handed off (the final
  // profit record, a last check) runs on behind its close report.
  ending.report = {
      Step{"close report",
           [g]() -> asio::awaitable<void> {
             const auto runner = g->master.lock();
             if (!runner) co_return;
             const bool is_stop = g->check_stop();
             // check_stop may name the reason of the stop, so the answer is built after it.
             Json stop_report = {{"strategy_status", g->strategy_status}};
             if (g->stop_msg_key) {
               stop_report = {{"error", true}, {"strategy_status", *g->stop_msg_key}, {"params", g->stop_params}};
             }
             co_await runner->close_response(is_stop, std::move(stop_report));
           }},
      Step{"end",
           [g]() -> asio::awaitable<void> {
             g->end = true;
             co_return;
           }},
  };
  seq.exit = g->core.exit_steps(std::move(ending));
  seq.fail = [g](const std::string& text) { g->report_process_error(text); };
  seq.settle = [g]() -> asio::awaitable<void> {
    const std::function<bool()> ended = [g] { return g->all_process.empty(); };
    co_await runtime::loop_owner::poll_until(ended, millis(EXIT_POLL_SECONDS), true, millis(FAILED_EXIT_WAIT_SECONDS));
  };
  seq.enter_exit = [g, r](std::size_t first) {
    if (first == 0) lib::log_util::info(lib::pyformat("程序退出 %s %s", g->is_exit, g->is_cancel_all));
    if (g->is_exit && !r->stamped) {
      g->stop_time = g->core.clocks.wall_seconds();
      r->stamped = true;
    }
  };
}

template <class Grid>
asio::awaitable<void> run_grid(std::shared_ptr<Grid> self, Json params, RunPolicy policy) {
  GridRun run;
  run.params = std::move(params);
  build_run(run, self, std::move(policy));
  co_await runtime::run_steps::run(self->process_is_running, run.sequence);
}

// ---- the loops ----

// The periods of the main loop's sub-timers: the profit report, the trend
// riding on a report, and the hand-off of an order check, which waits for more
// than its ten seconds (the steady clock is read to the millisecond).
inline constexpr std::chrono::milliseconds SEND_INTERVAL{30000};
inline constexpr std::chrono::milliseconds TREND_SEND_INTERVAL{60000};
inline constexpr std::chrono::milliseconds CHECK_ORDER_INTERVAL{10001};
// A price whose time lies further back than this (seconds) is refreshed from the candles.
inline constexpr std::int64_t STALE_SECONDS = 60;
// The order-check loop's period (seconds); its first two passes follow each other.
inline constexpr double ORDER_CHECK_PERIOD = 10;

// The main loop's sub-timers on the grid's steady clock, so each keeps its
// period however long the passes take. The passes run the work themselves
// (it needs the pass's price): they ask due() and restart the timer.
struct MainTimers {
  explicit MainTimers(const runtime::core::Core& core);
  MainTimers(const MainTimers&) = delete;
  MainTimers& operator=(const MainTimers&) = delete;

  runtime::core::Every report;
  runtime::core::Every trend;
  // Only a pass that saw a trade hands off a check; a due one waits for it.
  runtime::core::Every check;
  // A fresh loop reports on its first priced pass, with the trend.
  bool reported = false;

  bool report_due() const { return !reported || report.due(); }
  // Starts the report's period again; true when the trend goes with this
  // report (its period starts again too).
  bool take_report();
};

// Whether a price last seen at `last_ticker_time` (whole seconds on the wall
// clock) has gone stale and calls for the candles.
inline bool price_stale(const runtime::core::Clocks& clocks, double last_ticker_time) {
  return static_cast<double>(clocks.wall_seconds()) - last_ticker_time >
         static_cast<double>(STALE_SECONDS);
}

// The grid's reference price: the ticker and the pushed trades folded in
// (fold_cache_price), the candles once that price has gone stale. Whatever
// the candles left there may still be the old price; a stored 0 means no
// price was ever seen.
template <class Grid>
asio::awaitable<dao_v2::strategy::base_strategy::CachePrice> cache_price(std::shared_ptr<Grid> self) {
  Grid& g = *self;
  if (!g.one_dao) co_return dao_v2::strategy::base_strategy::CachePrice{};
  dao_v2::strategy::base_strategy::CachePrice result = g.fold_cache_price();
  if (price_stale(g.core.clocks, g.last_ticker_time)) {
    co_await g.get_last_kline();
    result.price = usable(g.last_price);
    result.time = static_cast<std::int64_t>(g.last_ticker_time);
  }
  co_return result;
}

// ---- the range watch ----

// The unchanged status is looked at for a repeat at most this often (seconds).
inline constexpr double LIMIT_LOG_CHECK_GAP = 5;

// One look of the range watch at a price: the watch's state after it and
// what the look sends. The look itself changes nothing.
struct LimitLook {
  double exceed_up_time = 0;
  double exceed_down_time = 0;
  bool exceed_up_status = false;
  bool exceed_down_status = false;
  // "up" or "down": an excursion beyond that edge has lasted too long; empty for none.
  std::string_view warn;
  std::string_view status;
  // The status goes to the host's log: it changed, or its repeat is due.
  bool status_changed = false;
  bool status_repeated = false;
  double log_check_time = 0;
  double status_send_time = 0;

  bool sends() const { return !warn.empty() || status_changed || status_repeated; }
};

// The range watch's look at `price` at `now_time` (whole seconds of the
// exchange clock). The excursion timers hold the last time the price was
// inside; a price exactly at a bound counts as outside for them and as
// inside for the status. A grid that times from its first look (it has
// limit_watch_started) warns only after the full interval when it starts
// outside; one whose LIMIT_DOWN_NEEDS_FLOOR holds never times the lower
// edge without a floor above 0.
template <class Grid>
LimitLook look_limit(const Grid& g, double price, double now_time) {
  LimitLook look;
  look.exceed_up_time = static_cast<double>(g.exceed_up_time);
  look.exceed_down_time = static_cast<double>(g.exceed_down_time);
  look.exceed_up_status = g.exceed_up_status;
  look.exceed_down_status = g.exceed_down_status;
  look.log_check_time = g.exceed_limit_log_send_time;
  look.status_send_time = g.last_price_warning_send_time;
  if constexpr (requires { g.limit_watch_started; }) {
    if (!g.limit_watch_started) {
      look.exceed_up_time = now_time;
      look.exceed_down_time = now_time;
    }
  }
  const double top = g.max_price.value_or(0);
  const double bottom = g.min_price.value_or(0);
  double check_max_price = top;
  if (g.move_up_price > top && top > 0) check_max_price = g.move_up_price;
  double check_min_price = bottom;
  if (bottom > g.move_down_price && g.move_down_price > 0) check_min_price = g.move_down_price;
  if (price < check_max_price) {
    look.exceed_up_time = now_time;
    look.exceed_up_status = false;
  }
  if ((!Grid::LIMIT_DOWN_NEEDS_FLOOR || 0 < check_min_price) && check_min_price < price) {
    look.exceed_down_time = now_time;
    look.exceed_down_status = false;
  }
  // One warning per look, the upper edge first; the flag is set with it, so
  // a failed warning is not repeated for the same excursion.
  if (!look.exceed_up_status && look.exceed_up_time + g.exceed_limit_start_interval < now_time) {
    look.exceed_up_status = true;
    look.warn = "up";
  } else if (!look.exceed_down_status && look.exceed_down_time + g.exceed_limit_start_interval < now_time) {
    look.exceed_down_status = true;
    look.warn = "down";
  }
  look.status = price_status(price, check_max_price, check_min_price);
  if (g.last_price_warning_status != look.status) {
    look.status_changed = true;
    look.status_send_time = now_time;
  }
  if (now_time - look.log_check_time > LIMIT_LOG_CHECK_GAP) {
    look.log_check_time = now_time;
    if (now_time - look.status_send_time >= g.price_warning_sync_interval) {
      look.status_send_time = now_time;
      look.status_repeated = true;
    }
  }
  return look;
}

// Keeps what a look found.
template <class Grid>
void take_limit(Grid& g, const LimitLook& look) {
  if constexpr (requires { g.limit_watch_started; }) g.limit_watch_started = true;
  g.exceed_up_time = static_cast<decltype(g.exceed_up_time)>(look.exceed_up_time);
  g.exceed_down_time = static_cast<decltype(g.exceed_down_time)>(look.exceed_down_time);
  g.exceed_up_status = look.exceed_up_status;
  g.exceed_down_status = look.exceed_down_status;
  if (look.status_changed) g.last_price_warning_status = std::string(look.status);
  g.exceed_limit_log_send_time = look.log_check_time;
  g.last_price_warning_send_time = look.status_send_time;
}

// The range watch on a price: tells the host's log whether the price is
// above, below or inside the range (the trailing limits widen it), and warns
// once per excursion that has lasted exceed_limit_start_interval. A price
// of 0 or less, or one that is not finite, says nothing about the range.
template <class Grid>
asio::awaitable<void> check_limit(std::shared_ptr<Grid> self, double price) {
  if (!(price > 0) || !std::isfinite(price)) co_return;
  Grid& g = *self;
  const double now_time = std::floor(co_await g.core.clocks.exchange(g.one_dao));
  const LimitLook look = look_limit(g, price, now_time);
  take_limit(g, look);
  if (!look.warn.empty()) co_await g.send_limit_warn(std::string(look.warn));
  if (!g.one_order) co_return;
  const std::string status(look.status);
  if (look.status_changed) g.one_order->send_log(status);
  if (look.status_repeated) g.one_order->send_log(status);
}

// What every main-loop pass notes of its price (none: no price came): the
// move permit once the price lies inside the first range and the grid's last
// price.
template <class Grid>
void note_pass_price(Grid& g, const std::optional<double>& price) {
  if (price && g.can_move == "0" && g.init_max_price && g.init_min_price && *g.init_max_price > *price &&
      *price > *g.init_min_price) {
    g.can_move = "1";
  }
  if (price) g.last_price = *price;
}

// A triggered grid's run starts with its first layout.
template <class Grid>
void stamp_start(Grid& g) {
  if (!g.start_time || *g.start_time <= 0) g.start_time = g.core.clocks.wall_seconds();
}

// A loop's failure: reported as the grid's error stop; a cancellation passes on.
template <class Grid>
void report_failure(Grid& grid, std::exception_ptr error) {
  if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
  grid.report_process_error(lib::exception_util::get_msg(error));
}

// The part of a main-loop pass after its pause: the order window, the price,
// the periodic profit report, the limits and the trigger, and now and then an
// order check handed to the loop.
template <class Grid>
asio::awaitable<void> main_pass(std::shared_ptr<Grid> self, MainTimers& timers) {
  Grid& g = *self;
  g.fit_order_window();
  dao_v2::strategy::base_strategy::CachePrice price = co_await g.get_cache_price();
  price.price = usable(price.price);
  if (!price.price || (price.time && *price.time + STALE_SECONDS < g.core.clocks.wall_seconds())) {
    co_await g.get_last_kline();
    price.price = usable(g.last_price);
  }
  note_pass_price(g, price.price);
  if (price.price) {
    if (timers.report_due()) {
      const bool send_trend = timers.take_report();
      co_await g.send_profit_info(price.price, true, send_trend);
    }
    co_await g.check_limit(*price.price);
  }
  if (g.is_check_state) {
    double trigger_time = 0;
    if (price.time) trigger_time = static_cast<double>(*price.time);
    co_await g.check_trigger(price.price, price.lowest, price.highest, trigger_time);
  }
  // Only a pass that saw a trade launches the check; a due check waits for one.
  if ((price.lowest || price.highest) && timers.check.due()) {
    timers.check.restart();
    hand_off_order_check(self, price);
  }
}

// The part of a main-loop pass before its pause: a triggered grid lays out
// what is missing.
template <class Grid>
asio::awaitable<void> lay_out(Grid& g) {
  if (g.is_triggered != "1") co_return;
  stamp_start(g);
  co_await g.init_order();
}

// A main-loop pass (main_pass, then lay_out) that has nothing to wait for
// and nothing to send: no trade came, the ticker's price is fresh, no
// profit report, warning, status log or clock refresh is due, no trigger,
// take-profit or stop-loss is watched and the levels are laid out. It is done at once where its pause
// ends, with the same outcome as the full pass; true when it was. Any other
// pass is left whole to the loop, with nothing changed here.
template <class Grid>
bool quiet_pass(Grid& g, const MainTimers& timers) {
  // Without a trade no check is handed off, due or not.
  if (!g.one_dao || !g.cache_trade.empty() || (g.is_check_state && !g.trigger_idle())) return false;
  if (g.is_triggered == "1" && g.order_list.empty()) return false;
  if (timers.report_due()) return false;
  const std::optional<double> clock = g.core.clocks.exchange_without_refresh(g.one_dao.get());
  if (!clock) return false;
  // With no trade to fold in, reading the ticker sets what the full pass
  // would set again the same way.
  const dao_v2::strategy::base_strategy::CachePrice price = g.fold_cache_price();
  if (price_stale(g.core.clocks, g.last_ticker_time)) return false;
  const std::optional<double> seen = usable(price.price);
  if (!seen || (price.time && *price.time + STALE_SECONDS < g.core.clocks.wall_seconds())) return false;
  const LimitLook look = look_limit(g, *seen, std::floor(*clock));
  if (look.sends()) return false;
  // The pass, in main_pass's order.
  g.fit_order_window();
  note_pass_price(g, seen);
  take_limit(g, look);
  if (g.is_triggered == "1") stamp_start(g);
  return true;
}

// The main loop: the opening checks of a fresh start (`fresh`), then a pass
// every `sleep_interval` on the coarse grain: the layout, the pause, the rest.
// The runtime holds "check_ratio" in all_process for the loop's life.
template <class Grid>
asio::awaitable<void> main_loop(std::shared_ptr<Grid> self, std::function<bool()> fresh) {
  Grid& g = *self;
  runtime::loop_owner::Hold hold = runtime::loop_owner::enter(g.all_process, MAIN_LOOP);
  if (!hold) co_return;
  // Outside the loop's handling: a failure here reaches the start command.
  co_await g.init_strategy_status();
  std::exception_ptr error;
  try {
    if (fresh()) {
      co_await g.check_balance();
      g.post_send_info(true);
      co_await g.check_api_error();
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) report_failure(g, error);

  MainTimers timers(g.core);
  runtime::loop_owner::Loop loop;
  loop.name = MAIN_LOOP;
  // A later change of the field does not reach a running loop.
  loop.period = millis(g.sleep_interval);
  // The opening pass only lays out; every later one finishes the pass its
  // pause split, then lays out again before the next pause.
  loop.first_passes = 1;
  loop.grain = runtime::loop_owner::Grain::coarse;
  loop.on_error = [&g](std::exception_ptr e) { report_failure(g, e); };
  loop.quiet = [&g, &timers] { return quiet_pass(g, timers); };
  bool opening = true;
  const lib::periodic::Pass pass = [&self, &timers, &opening]() -> asio::awaitable<void> {
    if (!opening) co_await main_pass(self, timers);
    opening = false;
    co_await lay_out(*self);
  };
  runtime::loop_owner::Flag flag = runtime::loop_owner::watch(g.core.run_state);
  co_await runtime::loop_owner::run(std::move(hold), std::move(loop), std::move(flag), pass);
}

// Whether a pass may check; false ends the pass without a check.
using Ready = std::function<asio::awaitable<bool>()>;

// The order-check loop: `check` every ORDER_CHECK_PERIOD, the first two back
// to back, each once `ready` (when given) says so; a pass that meets a
// cancel-all or a stop does no check. check_order_state holds from a check's
// start to its end, which wakes a cancel-all waiting for it.
template <class Grid>
asio::awaitable<void> order_check_loop(std::shared_ptr<Grid> self, lib::periodic::Pass check, Ready ready = nullptr) {
  Grid& g = *self;
  runtime::loop_owner::Hold hold = runtime::loop_owner::enter(g.all_process, ORDER_LOOP);
  if (!hold) co_return;
  runtime::loop_owner::Loop loop;
  loop.name = ORDER_LOOP;
  loop.period = millis(ORDER_CHECK_PERIOD);
  loop.first_passes = 2;
  // A thousand grids' checks wake the loop on the shared grain, not each on its own.
  loop.grain = runtime::loop_owner::Grain::coarse;
  loop.on_error = [&g](std::exception_ptr e) { report_failure(g, e); };
  const lib::periodic::Pass pass = [&g, &check, &ready]() -> asio::awaitable<void> {
    bool may_check = true;
    if (ready) may_check = co_await ready();
    if (!may_check || !g.core.run_state || g.is_cancel_all) co_return;
    // No suspension since the look at is_cancel_all: a cancel-all that starts
    // from here on waits for this check's end.
    const CheckPass::Hold working(g.check_order_state);
    co_await check();
  };
  runtime::loop_owner::Flag flag = runtime::loop_owner::watch(g.core.run_state);
  co_await runtime::loop_owner::run(std::move(hold), std::move(loop), std::move(flag), pass);
}

// ---- the order check's two sides ----

using SideList = std::vector<std::pair<std::string, double>>;

struct SideSplit {
  SideList bids;
  SideList asks;
  std::optional<double> max_bid_price;
  std::optional<double> min_ask_price;
  // A level still on its first order asks for the opening check.
  bool check_init = false;

  // No level of either side can have traded since the reading that gave the
  // check bounds: every bid lies below the low, every ask above the high.
  bool untouched(const std::optional<double>& min_check_price, const std::optional<double>& max_check_price) const {
    const runtime::resting_look::TradeRange seen{min_check_price, max_check_price};
    return max_bid_price && min_ask_price && runtime::resting_look::untouched(true, *max_bid_price, seen) &&
           runtime::resting_look::untouched(false, *min_ask_price, seen);
  }
};

// The levels split by the half that works next (`side`: "0" the bid, "1" the
// ask), each list nearest the market first, ids breaking ties as text; the
// split ends early at a stop or a cancel-all.
template <class Grid, class Level>
SideSplit split_sides(const Grid& g, std::string Level::*side) {
  SideSplit out;
  // Nothing suspends here: the table is walked as it stands, with no copy of its ids.
  for (const auto& [id, level] : g.order_list) {
    if (!g.core.run_state || g.is_cancel_all) break;
    if (!level) continue;
    if (level->first == "1") out.check_init = true;
    const std::string& works = (*level).*side;
    if (works == "0") {
      out.bids.emplace_back(id, level->bid_price);
      if (!out.max_bid_price || *out.max_bid_price < level->bid_price) out.max_bid_price = level->bid_price;
    } else if (works == "1") {
      out.asks.emplace_back(id, level->ask_price);
      if (!out.min_ask_price || *out.min_ask_price > level->ask_price) out.min_ask_price = level->ask_price;
    }
  }
  std::sort(out.bids.begin(), out.bids.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second, a.first) > std::tie(b.second, b.first);
  });
  std::sort(out.asks.begin(), out.asks.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second, a.first) < std::tie(b.second, b.first);
  });
  return out;
}

// ---- relay codes ----

// The grids' side of the runtime's code judge: the first sightings kept in
// check_code_time, the pause, and a missing pair warned of and failed.
template <class Grid>
runtime::response_code::Hooks code_hooks(Grid& g, runtime::run_steps::Body key_warning,
                                         runtime::run_steps::Body reduce_leverage) {
  runtime::response_code::Hooks hooks(g.strategy_status);
  hooks.running = [&g] { return static_cast<bool>(g.core.run_state); };
  hooks.lasted = [&g](const std::string& status, bool send_now) {
    return runtime::response_code::lasted(g.check_code_time, status, send_now);
  };
  hooks.clear = [&g] { g.check_code_time = Json::object(); };
  hooks.pause = [&g]() -> asio::awaitable<void> { co_await g.pause(nullptr); };
  hooks.key_warning = std::move(key_warning);
  hooks.symbol_missing = [&g]() -> asio::awaitable<void> {
    Json warning = co_await g.get_warning_data();
    co_await g.send_warn(std::string(conf::log_key::SYMBOL_NOT_EXIST), "fail", std::move(warning));
    g.process_fail(std::string(conf::log_key::SYMBOL_NOT_EXIST), std::string(SYMBOL_NOT_EXIST_MSG));
  };
  hooks.reduce_leverage = std::move(reduce_leverage);
  return hooks;
}

// The leverage code's action for a grid: the order object that made the
// request (else the grid's own) lowers the side's leverage, when it is a
// contract's and the side is a position's.
template <class Grid, class OrderPtr>
runtime::run_steps::Body reduce_leverage_hook(Grid& g, OrderPtr order, const std::optional<std::string>& side) {
  Json side_value = nullptr;
  if (side) side_value = *side;
  return [&g, order = std::move(order), side_value]() -> asio::awaitable<void> {
    co_await runtime::response_code::reduce_leverage(order, g.one_order, side_value);
  };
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

// The currency the grid counts its investment and profit in: a futures
// grid's margin names it (the coin of an inverse contract), any other grid
// counts in the quote currency.
template <class Grid>
Json currency_name(const Grid& g) {
  if (!g.one_order) throw std::logic_error("the grid has no order object");
  if constexpr (requires { g.margin->investment_unit(*g.one_order); }) {
    return g.margin->investment_unit(*g.one_order);
  } else {
    return held(g.one_order->currency_name);
  }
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
