/*
 * Holds one conditional order plan: what it was asked to do, what has filled so far, and how it
 * ends. init_conf turns the parameters into checked fields and builds the order object; PLAN_ROWS
 * writes those fields out under the keys init_conf reads, so a saved record can start the plan
 * again. reset_conf changes a plan in place, and close_process and pause stop it through the order
 * object's stopping flag and the run state. The send_ methods settle the run state and then call
 * the matching tell_ method, which reports through the order object and so needs one to exist.
 */
#include "dao_v2/strategy/stop_order/price_limit.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/common/params.h"
#include "dao/coin.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::stop_order::price_limit {

using common::params::is_one_of;
using common::params::number;
using common::params::param;

namespace status = conf::strategy_status_constant;
using exceptions::common_exception::CommonException;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

// An empty result becomes 0, which init_conf treats as "not set" for the creation time and as the
// floor for the expiry.
std::int64_t integer_at(const Json& params, const char* key) { return get_int(param(params, key), 0).value_or(0); }

// A text key: absent (or null) is the empty text.
std::string text_at(const Json& params, const char* key) {
  const Json value = param(params, key);
  return value.is_null() ? std::string() : lib::value_text::str(value);
}

// The cast to unsigned char is needed: std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Spot, USD-margined and coin-margined contracts; margin pairs are not served.
// (A plain function: GCC 12 rejects initializer lists inside coroutines.)
std::vector<std::string> supported_kinds() {
  return {std::string(conf::constant_config::TRADE_TYPE_SPOT), std::string(conf::constant_config::TRADE_TYPE_USD),
          std::string(conf::constant_config::TRADE_TYPE_COIN)};
}


// ---- the status record, in the host's order; keys 1 to 32 are what init
// reads back, and the client id of a placement whose fate is not known yet
// is there while it is so

using PlanRow = runtime::rows::Row<PriceLimit>;
// One function pointer per field, made at compile time, so the table below can be constexpr and
// needs no accessor written for each key.
template <auto Field>
constexpr Json (*held)(const PriceLimit&) = runtime::rows::value<PriceLimit, Field>;
// The same for fields recorded as text, which is how the table writes its numbers.
template <auto Field>
constexpr Json (*as_text)(const PriceLimit&) = runtime::rows::text<PriceLimit, Field>;
// The fill figures sit one level down, in `fill`, so they need a member pointer into OpenFill
// instead of one into PriceLimit.
template <double OpenFill::*Field>
Json fill_text(const PriceLimit& p) {
  return lib::value_text::str(Json(p.fill.*Field));
}
// The empty text stands in for a missing id; init_conf reads an empty id as nothing pending, so
// both forms mean the same on a restart.
Json open_client_id(const PriceLimit& p) { return p.pending_opening().value_or(std::string()); }
Json close_client_id(const PriceLimit& p) { return p.pending_closing().value_or(std::string()); }
// Condition of the open_client_id row: the key is present while an opening placement is
// unresolved.
bool opening_pending(const PriceLimit& p) { return p.pending_opening().has_value(); }
bool closing_pending(const PriceLimit& p) { return p.pending_closing().has_value(); }

// The keys are a contract with init_conf: renaming one here without renaming it there loses that
// value on a restart. Some differ from their fields: "create_time" holds plan_create_time,
// "checkSymbol" holds symbol, and the "open_" figures come from `fill`.
constexpr PlanRow PLAN_ROWS[] = {
    {"identifier", held<&PriceLimit::identifier>},
    {"checkSymbol", held<&PriceLimit::symbol>},
    {"api_key_id", held<&PriceLimit::api_key_id>},
    {"trade_type", held<&PriceLimit::trade_type>},
    {"isolated", held<&PriceLimit::isolated>},
    {"margin_coin", held<&PriceLimit::margin_coin>},
    {"account_type", held<&PriceLimit::account_type>},
    {"op", held<&PriceLimit::op>},
    {"order_side", as_text<&PriceLimit::order_side>},
    {"trigger_price", as_text<&PriceLimit::trigger_price>},
    {"trigger_type", as_text<&PriceLimit::trigger_type>},
    {"price", as_text<&PriceLimit::price>},
    {"price_type", as_text<&PriceLimit::price_type>},
    {"total_amount", as_text<&PriceLimit::total_amount>},
    {"total_trade", as_text<&PriceLimit::total_trade>},
    {"free_percent", as_text<&PriceLimit::free_percent>},
    {"take_profit_price", as_text<&PriceLimit::take_profit_price>},
    {"stop_loss_price", as_text<&PriceLimit::stop_loss_price>},
    {"expire_time", as_text<&PriceLimit::expire_time>},
    {"over", as_text<&PriceLimit::over>},
    {"open_price", fill_text<&OpenFill::price>},
    {"open_cost", fill_text<&OpenFill::cost>},
    {"open_amount", fill_text<&OpenFill::amount>},
    {"open_sheet", fill_text<&OpenFill::sheet>},
    {"order_id", as_text<&PriceLimit::order_id>},
    {"open_order_time", as_text<&PriceLimit::open_order_time>},
    {"order_time", as_text<&PriceLimit::order_time>},
    {"create_time", as_text<&PriceLimit::plan_create_time>},
    {"open_fee", fill_text<&OpenFill::fee>},
    {"close_stop_type", as_text<&PriceLimit::close_stop_type>},
    {"close_order_id", as_text<&PriceLimit::close_order_id>},
    {"close_order_time", as_text<&PriceLimit::close_order_time>},
    {"open_client_id", open_client_id, opening_pending},
    {"close_client_id", close_client_id, closing_pending},
};

}  // namespace

PriceLimit::PriceLimit(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  // Both are set here since init_conf already passes request_origin to the order object it builds.
  process_type_name = "stopOrder";
  request_origin = conf::process_config::ProcessConfig::stop_order_request_origin;
}

// The parameters are checked first and the order object is built near the end, so a bad parameter
// fails before there is anything to close. Failures are caught and kept, and dealt with after the
// try block.
asio::awaitable<void> PriceLimit::init_conf() {
  bool ready = false;
  std::exception_ptr failure;
  try {
    identifier = param(params, "identifier");
    if (identifier.is_null()) param_error("identifier");
    const std::string pair = lib::value_text::str(identifier);
    const dao::coin::PairConfig conf = co_await require_fresh_conf(pair);
    // An unknown or missing op becomes "open" and is not refused, unlike order_side, trigger_type
    // and price_type below.
    op = is_one_of(param(params, "op"), {"open", "close"}) ? param(params, "op").get<std::string>() : "open";
    api_key_id = param(params, "api_key_id");
    if (api_key_id.is_null()) param_error("api_key_id");
    if (!is_one_of(param(params, "order_side"), {"bid", "ask"})) param_error("order_side");
    order_side = params["order_side"].get<std::string>();
    trigger_price = number(params, "trigger_price");
    // Written as a negated comparison so that NaN is refused along with zero and negative prices.
    if (!(trigger_price > 0)) param_error("trigger_price");
    if (!is_one_of(param(params, "trigger_type"), {"lt", "gt"})) param_error("trigger_type");
    trigger_type = params["trigger_type"].get<std::string>();
    price = number(params, "price");
    if (!is_one_of(param(params, "price_type"), {"trigger", "market", "over", "limit"})) param_error("price_type");
    price_type = params["price_type"].get<std::string>();
    // A price is demanded of limit plans alone; with the other three price types it may stay 0.
    if (price_type == "limit" && !(price > 0)) param_error("price");
    total_amount = number(params, "total_amount");
    total_trade = number(params, "total_trade");
    free_percent = number(params, "free_percent");
    take_profit_price = number(params, "take_profit_price");
    stop_loss_price = number(params, "stop_loss_price");
    fill.price = number(params, "open_price");
    fill.cost = number(params, "open_cost");
    fill.amount = number(params, "open_amount");
    fill.sheet = number(params, "open_sheet");
    // An empty order_id means no opening order is known yet; the choice between the two pending
    // ids below rests on it.
    order_id = text_at(params, "order_id");
    open_order_time = integer_at(params, "open_order_time");
    order_time = integer_at(params, "order_time");
    fill.fee = number(params, "open_fee");
    close_order_id = text_at(params, "close_order_id");
    close_order_time = integer_at(params, "close_order_time");
    close_stop_type = text_at(params, "close_stop_type");
    // A placement that went out before the last record and whose answer never
    // came: it is asked for by its client id before anything else is placed.
    if (order_id.empty()) {
      // Taken up while no opening order is known. With order_id "" and open_client_id "a1" the
      // plan starts with "a1" pending; with order_id "77" the same open_client_id is ignored,
      // since the order has been identified.
      if (std::string sent = text_at(params, "open_client_id"); !sent.empty()) pending_open_ = std::move(sent);
    } else if (close_order_id.empty()) {
      // A closing placement can be pending once the opening order is known and no closing order
      // is.
      if (std::string sent = text_at(params, "close_client_id"); !sent.empty()) pending_close_ = std::move(sent);
    }
    // Zero is allowed and means no take-profit; send_success relies on that when it decides
    // whether the plan goes on.
    if (take_profit_price < 0) param_error("take_profit_price");
    if (stop_loss_price < 0) param_error("stop_loss_price");
    isolated = nullptr;
    // On this market the key must be present, though its value is taken as it comes. Elsewhere
    // `isolated` stays null, whatever the parameters say.
    if (lowered(conf->is_object() ? conf->value("market", std::string()) : std::string()) == "okex") {
      if (!params.contains("isolated")) param_error("isolated");
      isolated = params["isolated"];
    }
    // One positive size out of the three is enough; which of them are set is not restricted.
    if (!(total_trade > 0) && !(total_amount > 0) && !(free_percent > 0)) param_error(SIZE_KEYS);
    expire_time = std::max<std::int64_t>(0, integer_at(params, "expire_time"));
    plan_create_time = integer_at(params, "create_time");
    // A new plan is stamped with the current time; a restarted one keeps the creation time from
    // its record.
    if (plan_create_time <= 0) plan_create_time = core.clocks.wall_seconds();
    over = number(params, "over");
    // Zero, negative and NaN all give the default, so `over` cannot be switched off by passing 0.
    // The record then carries 0.0005.
    if (!(over > 0)) over = 0.0005;
    margin_coin = text_at(params, "margin_coin");
    account_type = text_at(params, "account_type");
    trade_type = text_at(params, "trade_type");
    // A weak handle, so what is passed here does not by itself keep the plan alive.
    std::weak_ptr<void> owner = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, channel(), params, request_origin, true);
    one_dao = one_order->dao;
    const Json check_symbol = param(params, "checkSymbol");
    // A symbol given in the parameters wins over the order object's own, so a restarted plan keeps
    // the recorded one.
    symbol = check_symbol.is_null() ? Json(one_order->symbol) : check_symbol;
    // This check needs the built order object, so a refusal here is a case where the clean-up
    // after the try block has something to close.
    const bool supported = co_await one_order->check_support_trading(supported_kinds());
    if (!supported) {
      throw CommonException("不支持该交易对", 10033, nullptr, std::string(conf::log_key::NOT_SUPPORT_TRADING));
    }
    // Set last, so a start that failed earlier has not been given either status by this method.
    strategy_status = std::string(past_trigger() ? status::RUNNING : status::TRIGGER);
    ready = true;
  } catch (...) {
    // C++ forbids co_await inside a catch handler, so the exception is stored and handled below.
    failure = std::current_exception();
  }
  // Closed before the failure is passed on, so the order object is not left open if the handler
  // throws.
  if (!ready && one_order) one_order->close();
  if (failure) co_await check_init_order_exception(failure);
}

asio::awaitable<void> PriceLimit::reset_conf(Json changes) {
  // Anything but an object is ignored without an error, and no record is sent.
  if (!changes.is_object()) co_return;
  // Every value is checked before any is taken: a refused change leaves the plan as it was.
  const std::optional<double> new_trigger_price = get_number(param(changes, "trigger_price"));
  if (new_trigger_price && !(*new_trigger_price > 0)) param_error("trigger_price");
  const Json new_trigger_type = param(changes, "trigger_type");
  if (!new_trigger_type.is_null() && !is_one_of(new_trigger_type, {"lt", "gt"})) param_error("trigger_type");
  const std::optional<double> new_price = get_number(param(changes, "price"));
  // Judged by the plan's existing price_type, which cannot be changed here.
  if (new_price && price_type == "limit" && !(*new_price > 0)) param_error("price");
  // Sizes left out fall back to the current ones, so the check below judges the plan as it would
  // become. With total_amount 5 and the others 0, changing total_amount to 0 is refused; adding
  // total_trade 100 to the same change makes it pass.
  const double new_amount = get_number(param(changes, "total_amount")).value_or(total_amount);
  const double new_trade = get_number(param(changes, "total_trade")).value_or(total_trade);
  const double new_percent = get_number(param(changes, "free_percent")).value_or(free_percent);
  if (!(new_amount > 0) && !(new_trade > 0) && !(new_percent > 0)) param_error(SIZE_KEYS);
  // An absent expiry keeps the old one, while zero or less is stored as 0, as in init_conf.
  std::optional<std::int64_t> new_expire = get_int(param(changes, "expire_time"));
  if (new_expire && *new_expire <= 0) new_expire = 0;
  // Absent keeps the current take-profit; an explicit 0 removes it. The stop-loss below follows
  // the same rule.
  const std::optional<double> new_profit = get_number(param(changes, "take_profit_price"));
  if (new_profit && *new_profit < 0) param_error("take_profit_price");
  const std::optional<double> new_loss = get_number(param(changes, "stop_loss_price"));
  if (new_loss && *new_loss < 0) param_error("stop_loss_price");
  // The checks are over, and no co_await stands between them and these assignments, so the
  // coroutine cannot be suspended with the plan half changed.
  if (new_trigger_price) trigger_price = *new_trigger_price;
  if (!new_trigger_type.is_null()) trigger_type = new_trigger_type.get<std::string>();
  if (new_price) price = *new_price;
  total_amount = new_amount;
  total_trade = new_trade;
  free_percent = new_percent;
  if (new_expire) expire_time = *new_expire;
  if (new_profit) take_profit_price = *new_profit;
  if (new_loss) stop_loss_price = *new_loss;
  request_info();
}

asio::awaitable<Json> PriceLimit::get_info() {
  Json record = runtime::rows::record_of(*this, PLAN_ROWS);
  // Stamped at each call and not kept in a field; init_conf does not read it.
  record["updateTime"] = lib::value_text::str(Json(core.clocks.wall_seconds()));
  co_return record;
}

// Lets callers that are not coroutines send the record without waiting for it. The shared pointer
// is passed as an argument, not captured: the lambda is a temporary and its captures would die
// with it, while a parameter lives in the coroutine's frame and keeps the plan alive until the
// sending ends. The plan must be owned by a shared_ptr, or shared_from_this throws.
void PriceLimit::request_info() {
  auto self = shared_from_this();
  runtime::run_steps::hand_off(
      core.tasks, [](std::shared_ptr<BaseStrategy> held) -> asio::awaitable<void> { co_await held->send_info(); }(self),
      "status record");
}

// The awaited counterpart of request_info: the caller goes on after send_info has returned.
asio::awaitable<void> PriceLimit::save_record_now() { co_await send_info(true); }

// Ends the plan for good, whatever the two arguments are. The cancel status set here makes
// close_verdict answer true with that status.
asio::awaitable<void> PriceLimit::close_process(Json, bool) {
  if (one_order) one_order->is_stopping = true;
  core.run_state = false;
  exit_state = true;
  strategy_status = std::string(status::CANCEL_SUCCESS);
  co_return;
}

// Stops the work as close_process does but leaves exit_state and strategy_status alone, so the
// plan keeps the status it had.
asio::awaitable<void> PriceLimit::pause(Json) {
  if (one_order) one_order->is_stopping = true;
  core.run_state = false;
  co_return;
}

asio::awaitable<void> PriceLimit::trigger(Json) {
  throw exceptions::common_exception::not_support_method();
  // Never reached, but it makes the function a coroutine, so the exception is raised when the
  // result is awaited and not at the call itself.
  co_return;
}

// The order of the tests matters: an error record from the base is passed through whole, then the
// plan's own breakdown is reported, and the plain status comes last. The flag is false for an
// empty or RUNNING status; FINISHED, for example, gives true.
std::pair<bool, Json> PriceLimit::close_verdict(Json record) const {
  // A run that failed in the base's hands keeps its error record.
  if (record.is_object() && record.value("error", false) == true &&
      record.value("strategy_status", Json()) == conf::log_key::PROCESS_ERROR) {
    return {true, std::move(record)};
  }
  const bool waiting = strategy_status.empty() || strategy_status == status::RUNNING;
  // A plan that broke down ends as the error it is.
  if (strategy_status == status::PROCESS_ERROR) {
    // Builds the error record from fail_text, since the record passed in was not an error record
    // of the base.
    return {true, Json{{"error", true}, {"strategy_status", strategy_status}, {"params", Json{{"error", fail_text}}}}};
  }
  return {!waiting, Json{{"strategy_status", strategy_status}}};
}

asio::awaitable<void> PriceLimit::sub_websocket_one_order_data() {
  // Undoes the close made by the unsubscribing method, so the order object is up again before the
  // ticker is requested.
  if (one_order) one_order->restart();
  if (one_dao) co_await one_dao->cache_ticker();
}

asio::awaitable<void> PriceLimit::unsub_websocket_one_order_data() {
  if (!one_dao) co_return;
  // The reverse order of subscribing: the ticker is given up first, then the order object is
  // closed.
  co_await one_dao->uncache_ticker();
  if (one_order) one_order->close();
}

// ---- reports

void PriceLimit::send_success() {
  // A closing plan, or an opening one with neither exit price, is done once its order succeeded.
  // An opening plan with stop_loss_price 90 and take_profit_price 0 takes the other branch and
  // stays RUNNING with its exit still ahead.
  if (op == "close" || (stop_loss_price == 0 && take_profit_price == 0)) {
    core.run_state = false;
    stop_by_self = true;
    strategy_status = std::string(status::FINISHED);
  } else {
    is_finish = false;
    strategy_status = std::string(status::RUNNING);
  }
  tell_success();
  request_info();
}

// Leaves strategy_status as it is, unlike send_success; fail_text has to be set before the call,
// as the report quotes it.
void PriceLimit::send_fail(bool is_send) {
  core.run_state = false;
  stop_by_self = true;
  tell_fail(is_send);
  request_info();
}

// Any stop_type other than "profit" counts as a stop-loss, here and in the tell_ methods. No
// status record is handed off from here.
void PriceLimit::send_stop_success(const std::string& stop_type) {
  strategy_status = std::string(stop_type == "profit" ? status::PROFIT_SUCCESS : status::LOSS_SUCCESS);
  core.run_state = false;
  stop_by_self = true;
  tell_stop_success(stop_type);
}

// Ends the run without touching strategy_status and without handing off a record.
void PriceLimit::send_stop_fail(const std::string& stop_type, bool is_send) {
  core.run_state = false;
  stop_by_self = true;
  tell_stop_fail(stop_type, is_send);
}

void PriceLimit::tell_success() {
  const std::int64_t now = core.clocks.wall_seconds();
  Json report{{"time", now}};
  // An exit price is included when it is set, so a missing key tells the receiver that the plan
  // has no such exit.
  if (take_profit_price > 0) report["takeProfitPrice"] = lib::value_text::str(Json(take_profit_price));
  if (stop_loss_price > 0) report["stopLossPrice"] = lib::value_text::str(Json(stop_loss_price));
  one_order->send_log("triggerSuccess", std::string(), "log", report,
                      lib::pyformat("%s 策略委托触发成功", lib::value_text::str(api_key_id)));
}

void PriceLimit::tell_fail(bool is_send) {
  const std::int64_t now = core.clocks.wall_seconds();
  // fail_text goes out twice, as the "message" field and within the readable log line; is_send is
  // passed through unchanged.
  one_order->send_log("triggerFail", std::string(), "error", Json{{"message", fail_text}, {"time", now}},
                      lib::pyformat("%s 策略委托触发失败 %s", lib::value_text::str(api_key_id), fail_text), nullptr,
                      is_send);
}

void PriceLimit::tell_stop_success(const std::string& stop_type) {
  const bool profit = stop_type == "profit";
  const std::int64_t now = core.clocks.wall_seconds();
  one_order->send_log(profit ? "takeProfitSuccess" : "stopLossSuccess", std::string(), "log", Json{{"time", now}},
                      lib::pyformat(profit ? "%s 策略委托止盈成功 %s" : "%s 策略委托止损成功 %s",
                                    lib::value_text::str(api_key_id), fail_text));
}

void PriceLimit::tell_stop_fail(const std::string& stop_type, bool is_send) {
  const bool profit = stop_type == "profit";
  const std::int64_t now = core.clocks.wall_seconds();
  one_order->send_log(profit ? "takeProfitFail" : "stopLossFail", std::string(), "error",
                      Json{{"message", fail_text}, {"time", now}},
                      lib::pyformat(profit ? "%s 策略委托止盈失败 %s" : "%s 策略委托止损失败 %s",
                                    lib::value_text::str(api_key_id), fail_text),
                      nullptr, is_send);
}

int PriceLimit::price_places() const {
  // Falls back to 8 places when there is no order object or it has no precision. The test is for
  // presence, not value, so a precision of 0 is kept and means whole numbers.
  return static_cast<int>(one_order && one_order->price_precision ? *one_order->price_precision : 8);
}

int PriceLimit::amount_places() const {
  return static_cast<int>(one_order && one_order->amount_precision ? *one_order->amount_precision : 8);
}

}  // namespace dao_v2::strategy::stop_order::price_limit
