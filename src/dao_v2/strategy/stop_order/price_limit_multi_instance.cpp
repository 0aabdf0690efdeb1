// One account of the multi-account plan order: the single-account plan order
// with its master's plan and prices, its own entry's size, and its outcomes
// told through its master.
#include <exception>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/stop_order/price_limit_multi.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::stop_order::price_limit_multi {

namespace status = conf::strategy_status_constant;
namespace log_key = conf::log_key;
using exceptions::common_exception::CommonException;

namespace {

// Runs one account of a group plan by overriding the hooks of the single-account order. init_conf
// lays the master's plan over the account's entry, run holds the account's watch until it ends,
// and fire sends the opening when the master's trigger is reached. Outcomes come back through the
// tell methods, which pass the master a coroutine holding its own copies of what it reports. On a
// failure, record_failure must run before warning_params, because the warning is built from the
// `failure` it fills. The master is held weakly and locked on each use, so each path has to cope
// with its being gone.
constexpr std::string_view INTERNAL_ERROR_PREFIX = "程序内部错误 ";

std::string as_text(const Json& value) { return lib::value_text::str(value); }

// A key the relay refuses: the account's status, its message and its log key.
struct KeyRefusal {
  // Both members only point at their text, so a refusal may be built from constants but not from a
  // temporary string.
  std::string_view status;
  const char* message;
};

// The first match wins: the server's key errors, then the local ones, then the login code. A null
// code, or one in none of these groups, is no refusal, and the caller goes on to the account's
// status.
std::optional<KeyRefusal> key_refusal(const Json& code) {
  if (code.is_null()) return std::nullopt;
  if (conf::constant_config::SERVER_API_KEY_ERROR.contains(code)) {
    return KeyRefusal{status::KEY_ERROR, "api key失效或者无权限"};
  }
  if (conf::constant_config::LOCAL_API_KEY_ERROR.contains(code)) {
    return KeyRefusal{status::KEY_INVALID, "本地api key数据异常"};
  }
  if (code.is_number() && code == conf::api_code_config::NEED_LOGIN) {
    return KeyRefusal{status::NEED_LOGIN, "需要重新登录"};
  }
  return std::nullopt;
}

// ---- the account's record, in the order a restart reads it back

using AccountRow = runtime::rows::Row<PriceLimitInstance>;
template <auto Field>
constexpr Json (*held)(const PriceLimitInstance&) = runtime::rows::value<PriceLimitInstance, Field>;
template <auto Field>
constexpr Json (*text)(const PriceLimitInstance&) = runtime::rows::text<PriceLimitInstance, Field>;
// The fill's numbers sit one level down in `fill`, so they are reached by a pointer to a member of
// OpenFill rather than of the instance.
template <double price_limit::OpenFill::*Field>
Json fill_text(const PriceLimitInstance& p) {
  return as_text(Json(p.fill.*Field));
}
// No placement waiting gives an empty string, so the key is present in the record either way.
Json open_client_id(const PriceLimitInstance& p) { return p.pending_opening().value_or(std::string()); }
Json close_client_id(const PriceLimitInstance& p) { return p.pending_closing().value_or(std::string()); }
// A null key is written as the text of null. restore_failure compares with that same text to get
// the null back, so the two must change together.
Json fail_log_key(const PriceLimitInstance& p) { return as_text(p.failure.log_key); }
Json fail_log_params(const PriceLimitInstance& p) { return as_text(p.failure.log_params); }

// restore_failure looks up "strategyStatus", "fail_message", "fail_log_key" and "fail_log_params"
// by these exact names. Renaming one here alone would lose that part of a failure after a restart.
constexpr AccountRow ACCOUNT_ROWS[] = {
    {"api_key_id", held<&PriceLimitInstance::api_key_id>},
    {"total_amount", text<&PriceLimitInstance::total_amount>},
    {"total_trade", text<&PriceLimitInstance::total_trade>},
    {"free_percent", text<&PriceLimitInstance::free_percent>},
    {"order_id", held<&PriceLimitInstance::order_id>},
    {"open_order_time", text<&PriceLimitInstance::open_order_time>},
    {"order_time", text<&PriceLimitInstance::order_time>},
    {"open_price", fill_text<&price_limit::OpenFill::price>},
    {"open_cost", fill_text<&price_limit::OpenFill::cost>},
    {"open_amount", fill_text<&price_limit::OpenFill::amount>},
    {"open_sheet", fill_text<&price_limit::OpenFill::sheet>},
    {"open_fee", fill_text<&price_limit::OpenFill::fee>},
    {"close_order_id", held<&PriceLimitInstance::close_order_id>},
    {"close_order_time", text<&PriceLimitInstance::close_order_time>},
    {"close_stop_type", held<&PriceLimitInstance::close_stop_type>},
    // A placement whose fate is not known yet: a restart asks for it by this id.
    {"open_client_id", open_client_id},
    {"close_client_id", close_client_id},
    {"strategyStatus", held<&PriceLimitInstance::strategy_status>},
    {"fail_log_key", fail_log_key},
    {"fail_log_params", fail_log_params},
    {"fail_message", held<&PriceLimitInstance::fail_text>},
};

}  // namespace

// The master is dereferenced at once and so must not be null. Only a weak pointer is kept, because
// the master's account list leads back to this object and a strong one would form a cycle.
PriceLimitInstance::PriceLimitInstance(Json api_key_conf, const std::shared_ptr<PriceLimitMulti>& master,
                                       int index)
    : PriceLimit(std::move(api_key_conf), master->master, master->strategy_id), strategy_index(index),
      master_(master) {
  conn_dao = master->conn_dao;
  process_type_name = master->process_type_name;
}

// The sizes are left out on purpose, since they belong to the account's own entry. A live change
// therefore replaces the prices and the trigger but not how much the account trades.
void PriceLimitInstance::take_plan(const PriceLimitMulti& plan) {
  op = plan.op;
  order_side = plan.order_side;
  trigger_price = plan.trigger_price;
  trigger_type = plan.trigger_type;
  price = plan.price;
  price_type = plan.price_type;
  over = plan.over;
  take_profit_price = plan.take_profit_price;
  stop_loss_price = plan.stop_loss_price;
  plan_create_time = plan.plan_create_time;
  // The master expires the plan for every account.
  expire_time = 0;
}

asio::awaitable<void> PriceLimitInstance::init_conf() {
  // The locked pointer keeps the master alive across the wait for the base's set-up below.
  const auto m = plan();
  if (!m) throw std::logic_error("an account of a plan without its master");
  // The account's entry, read as the single plan reads its parameters, on the
  // master's plan and pair.
  Json entry = params.is_object() ? params : Json::object();
  // The plan's keys are written over a copy of the entry, so an entry that carries, say, its own
  // "price" still gets the master's.
  Json merged = entry;
  merged["identifier"] = m->identifier;
  merged["op"] = m->op;
  merged["order_side"] = m->order_side;
  merged["trigger_price"] = m->trigger_price;
  merged["trigger_type"] = m->trigger_type;
  merged["price"] = m->price;
  merged["price_type"] = m->price_type;
  merged["over"] = m->over;
  merged["take_profit_price"] = m->take_profit_price;
  merged["stop_loss_price"] = m->stop_loss_price;
  merged["create_time"] = m->plan_create_time;
  // An expiry left in the entry must not reach the base's set-up, or the account could expire by
  // itself.
  merged.erase("expire_time");
  params = std::move(merged);
  // The error is held back so that `params` returns to the bare entry on success and on failure
  // alike.
  std::exception_ptr error;
  try {
    co_await PriceLimit::init_conf();
  } catch (...) {
    error = std::current_exception();
  }
  // This must come before restore_failure, which reads the recorded status and failure out of
  // `params`.
  params = std::move(entry);
  if (!error) {
    take_plan(*m);
    restore_failure(m->is_triggered == "1");
    co_return;
  }
  // Only a CommonException carries a log key and parameters to record. Any other error leaves the
  // account's status as it was and is raised again below.
  try {
    std::rethrow_exception(error);
  } catch (const CommonException& e) {
    const bool internal = e.get_log_key() && *e.get_log_key() == log_key::PROCESS_ERROR;
    strategy_status = std::string(internal ? status::PROCESS_ERROR : status::INIT_FAILED);
    failure = AccountFailure{e.get_log_key() ? Json(*e.get_log_key()) : Json(nullptr), e.get_params()};
    fail_text = internal ? "初始化失败" : "初始化启动失败";
  } catch (...) {
  }
  std::rethrow_exception(error);
}

void PriceLimitInstance::restore_failure(bool plan_triggered) {
  // Only an account that never placed its opening after the trigger has
  // nothing left to follow; any other goes on from the phase its record gives.
  if (!plan_triggered || !order_id.empty() || !params.is_object()) return;
  const Json recorded = params.value("strategyStatus", Json(nullptr));
  if (!recorded.is_string()) return;
  const std::string was = recorded.get<std::string>();
  // TRIGGER and RUNNING are what the watch sets on a live account, so they mean there is no
  // failure to take back. With a triggered plan and no order id, a recorded CREATE_ORDER_ERROR,
  // for example, is restored as final.
  if (was.empty() || was == status::TRIGGER || was == status::RUNNING) return;
  strategy_status = was;
  fail_text = as_text(params.value("fail_message", Json("")));
  Json key = params.value("fail_log_key", Json(nullptr));
  // The record's text of no key.
  if (key.is_string() && (key.get<std::string>().empty() || key.get<std::string>() == as_text(Json(nullptr)))) {
    key = nullptr;
  }
  Json told = params.value("fail_log_params", Json::object());
  // The record holds the parameters as text, while they may also arrive as an object. Whatever is
  // not an object after decoding becomes an empty one.
  if (told.is_string()) told = lib::json_util::decode(told.get<std::string>(), Json::object());
  failure = AccountFailure{std::move(key), told.is_object() ? told : Json::object()};
  restored_failed_ = true;
}

asio::awaitable<Json> PriceLimitInstance::get_info() {
  Json record = Json::object();
  runtime::rows::put(record, *this, ACCOUNT_ROWS);
  co_return record;
}

asio::awaitable<bool> PriceLimitInstance::run() {
  // A call while the account is already running starts no second watch; it only reports whether a
  // failure has been told so far.
  if (core.run_state) co_return !failed_;
  if (!plan()) co_return false;
  if (restored_failed_) {
    lib::log_util::info(lib::pyformat("%s 策略实例已失败，不再运行 %s", log_data(), fail_text));
    // The flag is set directly instead of through tell_fail, so no second warning goes out and the
    // false result alone reports the failure.
    failed_ = true;
    co_return false;
  }
  core.run_state = true;
  std::exception_ptr error;
  try {
    co_await _check_ratio();
  } catch (...) {
    error = std::current_exception();
  }
  // A cancellation is the task being stopped, not a failure of the account, so it passes on
  // without a warning.
  if (error && lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
  if (error) {
    // Work that broke down ends the account as the error it is: told, never left running.
    const std::string text = lib::exception_util::get_msg(error);
    lib::log_util::process_error(lib::pyformat("%s %s", log_data(), text));
    fail_text = std::string(INTERNAL_ERROR_PREFIX) + text;
    strategy_status = std::string(status::PROCESS_ERROR);
    send_fail();
  }
  core.run_state = false;
  // The base closes the order object and takes the account out of the running set.
  co_return !failed_;
}

// trigger_strategy returns at once when the account is not running, already has an order id or has
// an opening under way. A repeated call therefore places nothing more, and a call before run has
// set `run_state` places nothing at all.
asio::awaitable<void> PriceLimitInstance::fire(double at) {
  std::exception_ptr error;
  try {
    co_await trigger_strategy(at);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
  try {
    std::rethrow_exception(error);
  } catch (const CommonException& e) {
    fail_text = e.get_message();
    // `raised_` must be set before send_fail, because record_failure takes it ahead of the last
    // answer's code and the status. An error without a log key of its own is reported under
    // PROCESS_ERROR.
    raised_ = AccountFailure{e.get_log_key() ? Json(*e.get_log_key()) : Json(std::string(log_key::PROCESS_ERROR)),
                             e.get_params()};
  } catch (...) {
    const std::string text = lib::exception_util::get_msg(error);
    fail_text = std::string(INTERNAL_ERROR_PREFIX) + text;
    raised_ = AccountFailure{Json(std::string(log_key::PROCESS_ERROR)), Json{{"error", text}}};
  }
  lib::log_util::process_error(lib::pyformat("%s %s", log_data(), fail_text));
  strategy_status = std::string(status::PROCESS_ERROR);
  send_fail();
}

// A client id still waiting for its answer counts as sent: the exchange may hold that order, and
// another opening would double the position.
bool PriceLimitInstance::opening_unsent() const {
  return order_id.empty() && !pending_opening() && !restored_failed_ && !failed_;
}

// The account's own order id is enough, even with the master gone. The watch starts as RUNNING
// when this is true and as TRIGGER otherwise.
bool PriceLimitInstance::past_trigger() const {
  const auto m = plan();
  return !order_id.empty() || (m && m->is_triggered == "1");
}

// The watch asks this after its wait for prices, during which the master may have stopped or
// switched its checks off. False ends the pass before any order is looked at or placed.
bool PriceLimitInstance::checks_on() const {
  const auto m = plan();
  return m && m->core.run_state && m->is_check_state;
}

// The highest and lowest traded prices stay unset here, so an account's take-profit and stop-loss
// are tested on the last price and the candles only. Without a master the view is empty.
asio::awaitable<price_limit::trigger_watch::MarketView> PriceLimitInstance::pass_market() {
  price_limit::trigger_watch::MarketView view;
  const auto m = plan();
  if (!m) co_return view;
  co_await m->update_price_data();
  // A copy of the master's candles: the pass reads them across its waits.
  pass_candles_ = m->candles();
  view.last_price = m->last_ticker_price;
  view.candles = pass_candles_;
  co_return view;
}

// Causes are tried from the most specific to the least: a raised error, a refused key, then the
// status. Besides `failure`, this can rewrite `strategy_status` and `fail_text`, so it must run
// before either is reported.
void PriceLimitInstance::record_failure() {
  if (raised_) {
    failure = *raised_;
    return;
  }
  // A refused key replaces the general status of the failed placement. An answer code among the
  // server's key errors turns CREATE_ORDER_ERROR into KEY_ERROR, which then also serves as the log
  // key.
  if (const auto refusal = key_refusal(last_answer_code())) {
    strategy_status = std::string(refusal->status);
    fail_text = refusal->message;
    failure = AccountFailure{Json(std::string(refusal->status)), Json::object()};
    return;
  }
  if (strategy_status == status::EXPIRED) return;
  if (strategy_status == status::CREATE_ORDER_ERROR) {
    if (close_refusal_) {
      // The pair's limits refused the close: the warning names the limit.
      failure = AccountFailure{Json(close_refusal_->log_key), close_refusal_->params};
    } else if (sizing_failed_) {
      // No size: nothing or below the least is short of funds, none at all a sizing error.
      const bool short_of_funds = fail_text == "余额不足";
      // The choice rests on the exact text place_opening sets: a computed size of 0 gives "余额不足"
      // and BALANCE_NOT_ENOUGH, no size at all gives the other text and ORDER_AMOUNT_ERROR.
      // Rewording it there alone would change the log key.
      failure = AccountFailure{
          Json(std::string(short_of_funds ? log_key::BALANCE_NOT_ENOUGH : log_key::ORDER_AMOUNT_ERROR)), Json::object()};
    } else {
      failure = AccountFailure{Json(std::string(log_key::CREATE_ORDER_ERROR)), Json{{"error", fail_text}}};
    }
    return;
  }
  // check_finish sets this status when the opening was cancelled or ended with nothing filled.
  if (strategy_status == status::EXIT_BY_CANCEL_ORDER) {
    failure.log_key = std::string(log_key::CANCEL_ORDER);
    return;
  }
  if (strategy_status == status::PROCESS_ERROR) {
    std::string text = fail_text;
    // run, fire and the base's watch put the same prefix before an internal error. It is cut so
    // that "程序内部错误 timeout" is reported as {"error": "timeout"}; the wording must stay equal in
    // both source files.
    if (text.rfind(INTERNAL_ERROR_PREFIX, 0) == 0) text = text.substr(INTERNAL_ERROR_PREFIX.size());
    failure = AccountFailure{Json(std::string(log_key::PROCESS_ERROR)), Json{{"error", text}}};
    return;
  }
  // For the remaining statuses the status text itself is the log key, and the parameters stay as
  // they were.
  failure.log_key = strategy_status;
}

Json PriceLimitInstance::warning_params() const {
  Json out = Json::object();
  out["api_key_id"] = api_key_id;
  out["identifier"] = identifier;
  out["orderSide"] = order_side;
  out["op"] = op;
  out["triggerPrice"] = trigger_price;
  out["triggerType"] = trigger_type;
  out["priceType"] = price_type;
  out["price"] = price;
  // The order object may be missing, for instance after a failed set-up, and the unit is then
  // empty.
  out["priceUnit"] = one_order ? one_order->currency_name.value_or("") : std::string();
  out["log_key"] = failure.log_key;
  out["log_params"] = failure.log_params;
  put_amount(out, total_amount, total_trade, free_percent, one_order);
  return out;
}

void PriceLimitInstance::tell_success() {
  const auto m = plan();
  if (!m) return;
  // The values are passed as parameters, not captured: a coroutine keeps its parameters in its own
  // frame, while captures would die with this temporary lambda before the work has run.
  m->hand_off([](std::shared_ptr<PriceLimitMulti> held, Json k) -> asio::awaitable<void> {
    co_await held->add_triggered_strategy(std::move(k));
  }(m, api_key_id),
              "triggered " + as_text(api_key_id));
}

void PriceLimitInstance::tell_fail(bool is_send) {
  const auto m = plan();
  if (!m) return;
  record_failure();
  failed_ = true;
  // Counted at once, so the master never sees the account gone and uncounted.
  m->add_fail_strategy(api_key_id);
  // The warning is built now, by the call's argument, so later changes to the account do not alter
  // it. It is sent before the phase's completion is looked at, and that look happens even when no
  // warning is wanted.
  m->hand_off([](std::shared_ptr<PriceLimitMulti> held, bool send, Json told) -> asio::awaitable<void> {
    if (send) co_await held->send_warn(std::string(log_key::TRIGGER_FAIL), "fail", std::move(told));
    co_await held->add_triggered_strategy(nullptr);
  }(m, is_send, warning_params()),
              "failed " + as_text(api_key_id));
}

void PriceLimitInstance::tell_stop_success(const std::string& stop_type) {
  const auto m = plan();
  if (!m) return;
  // `stop_type` arrives by reference and is copied into the coroutine, which may outlive the
  // caller's string.
  m->hand_off([](std::shared_ptr<PriceLimitMulti> held, Json k, std::string type) -> asio::awaitable<void> {
    co_await held->add_stop_success_strategy(std::move(k), std::move(type));
  }(m, api_key_id, stop_type),
              "closed " + as_text(api_key_id));
}

void PriceLimitInstance::tell_stop_fail(const std::string& stop_type, bool is_send) {
  const auto m = plan();
  if (!m) return;
  record_failure();
  failed_ = true;
  m->add_fail_strategy(api_key_id);
  // Any type other than "profit" is reported as a failed stop-loss.
  const std::string warning(stop_type == "profit" ? log_key::TAKE_PROFIT_FAIL : log_key::STOP_LOSS_FAIL);
  m->hand_off([](std::shared_ptr<PriceLimitMulti> held, bool send, std::string w, Json told,
                 std::string type) -> asio::awaitable<void> {
    if (send) co_await held->send_warn(std::move(w), "fail", std::move(told));
    // The null id adds no success; it lets the master see whether this failure was the last
    // outcome the closing phase was waiting for.
    co_await held->add_stop_success_strategy(nullptr, std::move(type));
  }(m, is_send, warning, warning_params(), stop_type),
              "close failed " + as_text(api_key_id));
  m->request_info();
}

void PriceLimitInstance::request_info() {
  if (const auto m = plan()) m->request_info();
}

// The base awaits this after noting a client id and before the order goes out. A restart in
// between can then ask the exchange about that id instead of placing the order again.
asio::awaitable<void> PriceLimitInstance::save_record_now() {
  // The account's record is an entry of its master's.
  if (const auto m = plan()) co_await m->send_info(true);
}

// ---- the account under the base

asio::awaitable<void> PlanAccount::init() { co_await plan->init(); }

asio::awaitable<bool> PlanAccount::run() { co_return co_await plan->run(); }

// Only the flag is lowered: the watch and the placement attempts stop when they next test it, and
// an order already placed is not cancelled.
void PlanAccount::stop() { plan->core.run_state = false; }

asio::awaitable<Json> PlanAccount::status_entry() { co_return co_await plan->get_info(); }

}  // namespace dao_v2::strategy::stop_order::price_limit_multi
