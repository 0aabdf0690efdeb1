// The life of a strategy: init and the start-up failures, the run from the
// start command to the close report, the runner's commands and the sleep that
// a stop cuts short.
#include <algorithm>
#include <cmath>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/process_status_constant.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/string_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::base_strategy {

namespace status = conf::strategy_status_constant;
namespace process_status = conf::process_status_constant;
using conf::constant_config::CodeGroup;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

using lib::dict_util::value_of;

bool is_exit_method(const Json& method) {
  if (!method.is_string()) return false;
  for (std::string_view exit : conf::constant_config::EXIT_METHOD) {
    if (method.get<std::string>() == exit) return true;
  }
  return false;
}

// "1" for 1, true and "1"; "0" for 0, false, "0" and everything else.
std::string triggered_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>() == "1" ? "1" : "0";
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number()) return value.get<double>() == 1 ? "1" : "0";
  return "0";
}

// A number read from the host is a double; a missing one stays the integer 0.
Json number_or_zero(const Json& value) {
  const std::optional<double> number = get_number(value);
  if (!number) return 0;
  return *number;
}

}  // namespace

// ---- initialisation ----

asio::awaitable<bool> BaseStrategy::init() {
  std::exception_ptr failure;
  try {
    strategy_status = status::INIT_FAILED;
    last_method = value_of(params, "method");
    win = number_or_zero(value_of(params, "win"));
    all_trade = number_or_zero(value_of(params, "AllTrade"));
    create_time = get_int(value_of(params, "createTime")).value_or(core.clocks.wall_seconds());
    start_time = create_time;
    request_index = get_int(value_of(params, "requestIndex")).value_or(1);
    trigger_time = get_int(value_of(params, "triggerTime"));
    total_profit = number_or_zero(value_of(params, "totalProfit"));
    float_profit = number_or_zero(value_of(params, "floatProfit"));
    is_triggered = triggered_text(value_of(params, "triggered"));
    if (is_triggered == "1" && !trigger_time) trigger_time = core.clocks.wall_seconds();

    const Json curve_text = value_of(params, "winPercentList");
    Json curve = nullptr;
    if (curve_text.is_string()) curve = lib::json_util::decode(curve_text.get<std::string>());
    win_percent_list = curve.is_array() ? curve : Json::array();
    // Any positive interval is kept: the curve's promotion lifts one off the
    // ladder to the next rung, so nothing the host saved is thrown away.
    const std::optional<std::int64_t> interval = get_int(value_of(params, "winPercentInterval"));
    win_percent_interval = interval && *interval > 0 ? *interval : win_percent_interval_list.front();

    co_await init_conf();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await check_init_order_exception(failure);
  co_return true;
}

asio::awaitable<void> BaseStrategy::init_conf() {
  identifier = get_params("identifier");
  if (identifier.is_null()) param_error("identifier");
  co_await get_identifier_conf(lib::value_text::str(identifier));
  api_key_id = get_params("api_key_id");
  if (api_key_id.is_null()) param_error("api_key_id");
  trade_type = value_of(params, "trade_type");
  isolated = value_of(params, "isolated");
  margin_coin = value_of(params, "margin_coin");
  account_type = value_of(params, "account_type");
  open_trade = number_or_zero(value_of(params, "openTrade"));
  open_sheet = number_or_zero(value_of(params, "openSheet"));
  open_amount = number_or_zero(value_of(params, "openAmount"));
  open_avg_price = number_or_zero(value_of(params, "openAvgPrice"));
  open_balance = number_or_zero(value_of(params, "openBalance"));
  // 0 means no take-profit or stop-loss ratio.
  profit_ratio = number_or_zero(value_of(params, "profitRatio"));
  if (profit_ratio == 0) profit_ratio = nullptr;
  loss_ratio = number_or_zero(value_of(params, "lossRatio"));
  if (loss_ratio == 0) loss_ratio = nullptr;
}

asio::awaitable<void> BaseStrategy::init_strategy_status() {
  if (last_method.is_string() && last_method.get<std::string>() == conf::constant_config::COMMAND_INIT_AND_STOP) {
    co_return;
  }
  strategy_status = is_triggered == "1" ? status::RUNNING : status::TRIGGER;
}

namespace {

// A rate-limit, key or network refusal during start-up, as the status it gives.
struct InitRefusal {
  std::string_view strategy_status;
  std::string_view message;
  // Under an exit command the refusal is an error, not a pause.
  bool error_on_exit;
};

std::optional<InitRefusal> init_refusal(const Json& request_code) {
  // Only the number counts for the rate limit: its text is an ordinary failure.
  if (request_code.is_number() && request_code == conf::api_code_config::TOO_MANY_REQUEST) {
    return InitRefusal{status::TOO_MANGY_REQUEST, TOO_MANY_REQUEST_MSG, false};
  }
  if (conf::constant_config::SERVER_API_KEY_ERROR.contains(request_code)) {
    return InitRefusal{status::KEY_ERROR, KEY_ERROR_MSG, true};
  }
  if (conf::constant_config::LOCAL_API_KEY_ERROR.contains(request_code)) {
    return InitRefusal{status::KEY_INVALID, KEY_ERROR_MSG, true};
  }
  if (conf::constant_config::NET_ERROR_CODE_ARRAY.contains(request_code)) {
    return InitRefusal{status::NETWORK_ERROR, NETWORK_ERROR_MSG, true};
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<void> BaseStrategy::check_init_order_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const LogException& error) {
    if (const std::optional<InitRefusal> refusal = init_refusal(error.get_request_code())) {
      strategy_status = refusal->strategy_status;
      const bool as_error = refusal->error_on_exit && is_exit_method(last_method);
      throw CommonException({.message = std::string(refusal->message),
                             .log_key = strategy_status,
                             .process_status = std::string(as_error ? process_status::ERROR : process_status::PAUSED),
                             .strategy_status = strategy_status});
    }
  } catch (CommonException& error) {
    if (error.get_request_code().is_number() &&
        error.get_request_code() == conf::api_code_config::TRADING_CONFIG_NOT_FOUND) {
      error.process_status = process_status::PAUSED;
    }
    error.strategy_status = strategy_status;
    throw;
  } catch (...) {
  }
  // Anything else: one error with the text of the failure.
  const std::string text = lib::exception_util::get_msg(e);
  if (one_order) {
    one_order->send_log(conf::log_key::PROCESS_ERROR, std::string(), "processError", Json{{"error", text}},
                        lib::pyformat("%s %s", log_data(), text), nullptr, true);
  }
  throw CommonException({.message = std::string(INIT_FAILED_MSG),
                         .log_key = std::string(conf::log_key::PROCESS_ERROR),
                         .params = Json{{"error", text}}});
  co_return;
}

asio::awaitable<void> BaseStrategy::reset_conf(Json) { co_return; }
asio::awaitable<void> BaseStrategy::_check_ratio() { co_return; }

// ---- runner commands ----

namespace {
// A stop option is set when it is true by value; the text "0", the form the
// host writes an unset option in, is not set (it would sell or keep what the
// user left unticked).
std::string stop_option(const Json& params, const char* key) {
  const Json value = value_of(params, key);
  if (value.is_string() && value.get_ref<const std::string&>() == "0") return "0";
  return lib::dict_util::truthy(value) ? "1" : "0";
}
}  // namespace

asio::awaitable<void> BaseStrategy::close_process(Json params_, bool local) {
  if (!local) {
    sell_when_stopped = stop_option(params_, "sellWhenStopped");
    keep_pending_orders = stop_option(params_, "keepPendingOrders");
  }
  // The method is kept whoever stops: local only protects the stop options.
  if (const Json method = value_of(params_, "method"); !method.is_null()) last_method = method;
  end_for_good(status::CANCEL_SUCCESS);
  co_return;
}

asio::awaitable<void> BaseStrategy::pause(Json) {
  stop_all_order();
  core.run_state = false;
  co_return;
}

asio::awaitable<void> BaseStrategy::trigger(Json) {
  if (is_triggered == "1") co_return;
  is_triggered = "1";
  strategy_status = status::RUNNING;
  co_await send_start_response();
}

asio::awaitable<void> BaseStrategy::stop_check(Json) {
  is_check_state = false;
  co_return;
}

asio::awaitable<void> BaseStrategy::handler_signal(Json) {
  throw exceptions::common_exception::not_support_method();
  co_return;
}

asio::awaitable<void> BaseStrategy::send_start_response() {
  Json start_response_params = Json::object();
  if (strategy_status == status::TRIGGER || strategy_status == status::RUNNING) {
    start_response_params["strategy_status"] = strategy_status;
  }
  if (const std::shared_ptr<StrategyMaster> runner = master.lock()) {
    co_await runner->start_response(std::move(start_response_params));
  }
}

asio::awaitable<void> BaseStrategy::cancel_by_user() {
  lib::log_util::info(CANCEL_BY_USER_LOG, true);
  end_for_good(status::EXIT_BY_CANCEL_ORDER);
  co_return;
}

asio::awaitable<void> BaseStrategy::send_process_fail(std::exception_ptr e) {
  const std::string fail_error = lib::exception_util::get_msg(e);
  process_fail(std::string(conf::log_key::PROCESS_ERROR), process_fail_text(fail_error), Json{{"error", fail_error}});
  co_return;
}

std::string BaseStrategy::process_fail_text(const std::string& error) const {
  return lib::pyformat(PROCESS_FAIL_MSG, error);
}

// ---- the run ----

asio::awaitable<bool> BaseStrategy::check_init_and_stop_command_and_run(Json params_) {
  const Json method = value_of(params_, "method");
  if (method.is_string() && method.get<std::string>() == conf::constant_config::COMMAND_INIT_AND_STOP) {
    last_method = conf::constant_config::COMMAND_INIT_AND_STOP;
    co_await close_process(params_);
    log_info(std::string(INIT_AND_STOP_LOG));
    co_return true;
  }
  is_check_state = true;
  if (process_is_running) {
    log_info(std::string(ALREADY_RUNNING_LOG));
    co_await send_start_response();
    co_return false;
  }
  core.run_state = true;
  co_return false;
}

asio::awaitable<void> BaseStrategy::start_run_async_process_list() { co_return; }
asio::awaitable<void> BaseStrategy::start_run_sync_process_list() { co_await check_ratio(); }

asio::awaitable<void> BaseStrategy::run_exit_sync_process_list() {
  stop_time = core.clocks.wall_seconds();
  co_return;
}

asio::awaitable<void> BaseStrategy::run_exit_async_process_list() { co_return; }

namespace {

// What a failed run reports, when building the ordinary record fails as well.
Json failure_record(const std::string& text) {
  return Json{{"error", true},
              {"strategy_status", conf::log_key::PROCESS_ERROR},
              {"params", Json{{"error", text}}}};
}

}  // namespace

// ---- the run's pieces ----

runtime::run_steps::Sequence& BaseStrategy::open_run(Run& run) {
  BaseStrategy* s = this;
  Run* r = &run;
  runtime::run_steps::Sequence& seq = run.sequence;
  seq.log_tag = log_data();
  seq.admit = [s, r]() -> asio::awaitable<bool> {
    r->init_and_stop = co_await s->check_init_and_stop_command_and_run(r->params);
    // The run that owns the strategy answers for it, a stop beside it included.
    if (s->process_is_running) co_return false;
    r->owns = true;
    // The end of an earlier run stopped the hand-offs; this one hands off again.
    s->core.tasks.reopen();
    co_return true;
  };
  seq.fail = [s, r](const std::string& text) {
    r->failed = true;
    if (r->reported) return;
    r->failure_text = text;
    s->process_fail(std::string(conf::log_key::PROCESS_ERROR), s->process_fail_text(text), Json{{"error", text}});
  };
  return seq;
}

runtime::run_steps::Step BaseStrategy::subscribe_step() {
  return {"subscribe", [this]() -> asio::awaitable<void> {
            log_info(std::string(SUBSCRIBE_LOG));
            co_await sub_websocket_data();
          }};
}

runtime::run_steps::Step BaseStrategy::unsubscribe_step() {
  return {"unsubscribe", [this]() -> asio::awaitable<void> { co_await unsub_websocket_data(); }};
}

runtime::run_steps::Step BaseStrategy::settle_step(std::chrono::milliseconds Timing::*wait) {
  return {"settle", [this, wait]() -> asio::awaitable<void> { co_await core.clocks.wait(timing.*wait); }};
}

runtime::run_steps::Step BaseStrategy::run_end_step() {
  return {"wait for the run's end", [this]() -> asio::awaitable<void> {
            co_await runtime::loop_owner::until_stopped(runtime::loop_owner::watch(core.run_state), timing.drain_step);
          }};
}

runtime::run_steps::Step BaseStrategy::end_hand_offs_step() { return core.end_hand_offs_step(log_data()); }

runtime::run_steps::Step BaseStrategy::end_step() {
  return {"end", [this]() -> asio::awaitable<void> {
            end = true;
            co_return;
          }};
}

std::pair<bool, Json> BaseStrategy::close_verdict(Json record) const {
  return {stop_by_self || exit_state, std::move(record)};
}

asio::awaitable<void> BaseStrategy::report_close(Run& run, const std::function<std::pair<bool, Json>()>& verdict) {
  const std::shared_ptr<StrategyMaster> runner = master.lock();
  if (!runner) co_return;
  std::pair<bool, Json> told = verdict();
  run.reported = true;
  co_await runner->close_response(told.first, std::move(told.second));
}

// The tables are built in a plain function: GCC 12 rejects initializer lists
// inside coroutines.
void BaseStrategy::build_run(Run& run) {
  using Step = runtime::run_steps::Step;
  BaseStrategy* s = this;
  Run* r = &run;
  runtime::run_steps::Sequence& seq = open_run(run);
  seq.start = {
      subscribe_step(),
      settle_step(&Timing::subscribe_wait),
      Step{"answer the start",
           [s, r]() -> asio::awaitable<void> {
             if (r->init_and_stop) co_return;
             s->log_info(std::string(START_RESPONSE_LOG));
             co_await s->send_start_response();
             co_await s->start_run_async_process_list();
           }},
      Step{"main work", [s]() -> asio::awaitable<void> { co_await s->start_run_sync_process_list(); }},
      // The main work may return while the strategy still runs (the base body
      // is one check): the run lasts until a stop or pause clears the flag.
      run_end_step(),
  };
  runtime::core::Exit ending;
  ending.log_tag = log_data();
  ending.finished = [s] { return s->exit_state || s->stop_by_self; };
  ending.stamp = [s] { return s->stamp_finish(); };
  ending.wind_down = {
      Step{"drain", [s]() -> asio::awaitable<void> { co_await s->drain_processes(); }},
      Step{"exit work",
           [s]() -> asio::awaitable<void> {
             if (s->is_exit) co_await s->run_exit_sync_process_list();
           }},
  };
  ending.release = {
      unsubscribe_step(),
      settle_step(&Timing::unsubscribe_wait),
  };
  ending.report = {
      Step{"close report",
           [s, r]() -> asio::awaitable<void> {
             Json record;
             std::exception_ptr error;
             try {
               record = co_await s->get_stop_params();
             } catch (...) {
               error = std::current_exception();
             }
             if (error) {
               if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
               const std::string text = lib::exception_util::get_msg(error);
               lib::log_util::process_error(lib::pyformat("%s %s", s->log_data(), text));
               // The report goes out all the same, as the error stop it now is.
               if (!r->failed) r->sequence.fail(text);
               record = failure_record(r->failure_text);
             }
             const std::function<std::pair<bool, Json>()> verdict = [s, &record] {
               return s->close_verdict(std::move(record));
             };
             co_await s->report_close(*r, verdict);
           }},
      end_step(),
      Step{"exit async work",
           [s]() -> asio::awaitable<void> {
             if (s->is_exit) co_await s->run_exit_async_process_list();
           }},
      // A failed run may have left any leg's order object working.
      Step{"close the order objects",
           [s, r]() -> asio::awaitable<void> {
             if (r->failed) {
               s->close_all_order();
             } else if (s->one_order) {
               s->one_order->close();
             }
             co_return;
           }},
  };
  seq.exit = core.exit_steps(std::move(ending));
}

asio::awaitable<void> BaseStrategy::stamp_finish() {
  finish_time = core.clocks.wall_seconds();
  co_return;
}

asio::awaitable<void> BaseStrategy::start(Json params_) {
  // The run keeps its strategy alive to its end.
  const std::shared_ptr<BaseStrategy> self = shared_from_this();
  Run run;
  run.params = std::move(params_);
  build_run(run);
  std::exception_ptr cancelled;
  try {
    co_await runtime::run_steps::run(process_is_running, run.sequence);
  } catch (...) {
    cancelled = std::current_exception();
  }
  if (!cancelled) co_return;
  // The loop is going away: nobody is left to report to, but no order object is left working.
  if (run.owns) close_all_order();
  std::rethrow_exception(cancelled);
}

asio::awaitable<bool> BaseStrategy::processes_ended() {
  // A look now and after each step, within the limit.
  const std::int64_t steps = timing.drain_step.count() > 0 ? timing.drain_limit / timing.drain_step : 0;
  for (std::int64_t slept = 0;; ++slept) {
    if (all_process.empty()) co_return true;
    if (slept >= steps) co_return false;
    co_await core.clocks.wait(timing.drain_step);
  }
}

asio::awaitable<void> BaseStrategy::drain_processes() {
  if (co_await processes_ended()) co_return;
  std::string names;
  for (const auto& [name, marker] : all_process.snapshot()) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  lib::log_util::process_error(lib::pyformat("%s processes still running at the end of the run: %s", log_data(),
                                             lib::string_util::clip_text(names)));
}

}  // namespace dao_v2::strategy::base_strategy
