// One account of a multi-account split order: its set-up from its entry, its
// run, its key checks, its expiry and its status record.
#include "dao_v2/strategy/split/split_instance.h"

#include <chrono>
#include <exception>
#include <utility>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/common/params.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/response_code.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/split/split_values.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that await an optional Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::split::split_instance {

namespace {

namespace status = conf::strategy_status_constant;
namespace log_key = conf::log_key;
namespace code = runtime::response_code;
using common::params::as_text;
using common::params::param;
using common::params::param_error;
using exceptions::common_exception::CommonException;
using lib::number_util::get_int;
using lib::number_util::get_number;
using split_values::decoded;
using split_values::num_text;

// The account's wait before its first look at its ended loops, between
// looks, and after its last status push before it leaves the register.
constexpr std::chrono::milliseconds END_STEP{2000};

constexpr const char* PROCESS_FAIL_MSG = "程序内部错误 %s";

// The key codes as number or text; the login code only as a number.
constexpr code::Reading KEY_READING{
    .any_form = false, .symbol_missing = false, .account_mode = false, .reduce_leverage = false};

double number(const Json& entry, const char* key) { return get_number(param(entry, key), 0.0).value_or(0); }
std::int64_t integer(const Json& entry, const char* key) { return get_int(param(entry, key), 0).value_or(0); }

}  // namespace

SplitInstance::SplitInstance(Json entry, int index, MasterLink link_,
                             std::weak_ptr<exceptions::strategy_contract::StrategyMaster> runner,
                             std::weak_ptr<lib::request_channel::RequestChannel> channel)
    : params(std::move(entry)),
      strategy_index(index),
      link(std::move(link_)),
      body(std::make_shared<Split>(Json::object(), std::move(runner), link.strategy_id)) {
  body->conn_dao = std::move(channel);
  body->process_type_name = lib::pyformat("%s %s", link.strategy_id, strategy_index);
  body->order_cache_type = "splitMultiOrderCache";
  // The master checks the expiry for the group.
  body->expire_time = 0;
}

void SplitInstance::log_info(const std::string& msg, bool is_print, bool import_data) const {
  body->log_info(msg, is_print, import_data);
}

void SplitInstance::share(const SplitShared& shared) {
  Split& b = *body;
  b.op = shared.op;
  b.order_side = shared.order_side;
  b.trigger_type = shared.trigger_type;
  b.trigger_price = shared.trigger_price;
  b.trigger_id = shared.trigger_id;
  b.multi_trigger = shared.multi_trigger;
  b.price_type = shared.price_type;
  b.price = shared.price;
  b.over = shared.over;
  b.queue = shared.queue;
  b.single_sheet = shared.single_sheet;
  b.single_settle_trade = shared.single_settle_trade;
  b.random_quantity_percent = shared.random_quantity_percent;
  b.sleep_time = shared.sleep_time;
  b.random_time_percent = shared.random_time_percent;
  b.max_price = shared.max_price;
  b.min_price = shared.min_price;
  b.max_order_number = shared.max_order_number;
  b.is_trigger = shared.is_triggered;
}

asio::awaitable<void> SplitInstance::init(std::string identifier, const SplitShared& shared) {
  auto self = shared_from_this();
  const std::weak_ptr<SplitInstance> weak = self;
  auto policy = std::make_shared<split::SplitPolicy>();
  policy->last_price = link.last_price;
  policy->book = link.book;
  policy->send_info = link.send_info;
  policy->run_finished = link.run_finished;
  policy->success = [weak] {
    if (const auto s = weak.lock()) s->report_success();
  };
  policy->fail = [weak](const std::string& fail_status) {
    if (const auto s = weak.lock()) s->report_failure(fail_status);
  };
  policy->probe = [weak]() -> asio::awaitable<void> {
    if (const auto s = weak.lock()) co_await s->check_api_error();
  };
  policy->refused_code = [weak](Json answer_code) -> asio::awaitable<void> {
    if (const auto s = weak.lock()) co_await s->check_response_code(std::move(answer_code));
  };
  body->policy = std::move(policy);
  share(shared);
  body->identifier = identifier;

  Split& b = *body;
  std::exception_ptr failure;
  try {
    const Json& key = param(params, "api_key_id");
    if (key.is_null()) param_error("config_list.api_key_id");
    api_key_id = as_text(key);
    b.api_key_id = api_key_id;
    b.order_index = integer(params, "order_index");
    b.order_list = decoded(param(params, "order_list"), true);
    b.run_list = decoded(param(params, "run_list"), false);
    b.finish_data = decoded(param(params, "finish_data"), true);
    b.expected_total_sheet = number(params, "expected_total_sheet");
    b.expected_total_trade = number(params, "expected_total_trade");
    // The entry's own totals, one run's; its record writes the filled sheets
    // under used_amount and the filled coin under used_real_amount.
    b.total_sheet = number(params, "total_amount");
    b.total_settle_trade = number(params, "total_trade");
    b.used_sheet = number(params, "used_amount");
    b.used_trade = number(params, "used_trade");
    b.used_amount = number(params, "used_real_amount");
    b.average_price = number(params, "average_price");
    const bool has_progress = b.used_sheet > 0 || b.used_trade > 0;
    if (has_progress != (b.average_price > 0)) param_error("config_list.average_price");
    b.filled_order_num = integer(params, "filled_order_num");
    b.trigger_num = integer(params, "trigger_num");
    b.finish_trigger_num = integer(params, "finish_trigger_num");
    const Json& run_value = param(params, "now_run_num");
    b.now_run_num = run_value.is_null() ? std::string() : as_text(run_value);
    b.last_order_time = integer(params, "last_order_time");
    b.create_time = b.core.clocks.wall_seconds();
    strategy_status = std::string(shared.is_triggered == "1" ? status::RUNNING : status::TRIGGER);

    Json order_params = params;
    order_params["identifier"] = identifier;
    std::weak_ptr<void> owner = body->weak_from_this();
    b.one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        b.engine_context, owner, b.conn_dao, order_params, b.request_origin, false, b.order_factory);
    b.one_dao = b.one_order->dao;
    co_await b.one_order->init_account_conf(nullptr, std::nullopt, true);
    const Json& check_symbol = param(params, "checkSymbol");
    b.symbol = check_symbol.is_null() ? b.one_order->symbol : check_symbol;
    init_success = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (b.one_order) b.one_order->close();
  try {
    std::rethrow_exception(failure);
  } catch (const CommonException& e) {
    strategy_status = std::string(status::INIT_FAILED);
    fail_log_key = e.get_log_key().value_or("");
    fail_log_params = e.get_params();
    b.fail_message = "初始化启动失败";
  } catch (...) {
    const std::string text = lib::exception_util::get_msg(failure);
    lib::log_util::process_error(text);
    strategy_status = std::string(status::PROCESS_ERROR);
    fail_log_key = std::string(log_key::PROCESS_ERROR);
    fail_log_params = Json{{"error", text}};
    b.fail_message = "初始化失败";
  }
  std::rethrow_exception(failure);
}

void SplitInstance::report_success() {
  if (end_reported) return;
  end_reported = true;
  if (link.succeeded) link.succeeded(api_key_id);
  strategy_status = std::string(status::FINISHED);
}

void SplitInstance::report_failure(const std::string& fail_status) {
  if (!fail_status.empty()) {
    // The body names the failure; its message carries the error's own text.
    std::string text = body->fail_message;
    const std::string prefix = lib::pyformat(PROCESS_FAIL_MSG, "");
    if (fail_status == status::PROCESS_ERROR && text.rfind(prefix, 0) == 0) text = text.substr(prefix.size());
    strategy_status = fail_status;
    fail_log_key = fail_status;
    fail_log_params = Json{{"error", text}};
  }
  if (end_reported) return;
  end_reported = true;
  Json warning{{"identifier", body->identifier.value_or("")},
               {"api_key_id", api_key_id},
               {"price_type", body->price_type.value_or("")},
               {"order_side", body->order_side.value_or("")},
               {"log_key", fail_log_key},
               {"log_params", fail_log_params}};
  if (link.failed) link.failed(api_key_id, std::move(warning));
}

void SplitInstance::fail_with(std::string fail_status, std::string message, std::string key, Json log_params) {
  strategy_status = std::move(fail_status);
  body->fail_message = std::move(message);
  fail_log_key = std::move(key);
  fail_log_params = std::move(log_params);
  body->send_fail();
}

void SplitInstance::stop() {
  if (body->one_order) body->one_order->is_stopping = true;
  body->core.run_state = false;
}

asio::awaitable<void> SplitInstance::start() {
  auto self = shared_from_this();
  if (started || !init_success) co_return;
  started = true;
  Split& b = *body;
  b.core.run_state = true;
  b.is_check_state = true;
  if (link.run_begins) link.run_begins(api_key_id);
  std::exception_ptr failure;
  try {
    b.hand_off_order_loop();
    co_await b.check_ratio();
    Split* s = body.get();
    const std::function<bool()> loops_ended = [s] { return s->all_process.empty() && !s->core.run_state; };
    co_await runtime::loop_owner::poll_until(loops_ended, END_STEP, false);
    co_await b.cancel_all_orders();
  } catch (...) {
    failure = std::current_exception();
  }
  const bool cancelled = failure && lib::exception_util::is_cancellation(failure);
  if (failure && !cancelled) {
    const std::string text = lib::exception_util::get_msg(failure);
    lib::log_util::process_error(text);
    fail_with(std::string(status::PROCESS_ERROR), lib::pyformat(PROCESS_FAIL_MSG, text),
              std::string(log_key::PROCESS_ERROR), Json{{"error", text}});
  }
  // Every way out: the loops stopped, the order object closed, the last
  // status pushed and the register left, so the master never waits on an
  // account that has ended.
  stop();
  if (!cancelled) co_await runtime::run_steps::end_hand_offs(b.core.tasks, b.process_type_name);
  if (b.one_order) b.one_order->close();
  if (link.send_info) link.send_info();
  if (!cancelled) co_await b.core.clocks.wait(END_STEP);
  if (link.run_ended) link.run_ended(api_key_id);
  if (cancelled) std::rethrow_exception(failure);
}

void SplitInstance::triggerred(std::int64_t number_) {
  strategy_status = std::string(status::RUNNING);
  body->trigger_num = number_ == 1 ? 1 : body->trigger_num + 1;
  body->add_trigger_record(number_);
}

asio::awaitable<void> SplitInstance::send_expire() {
  auto self = shared_from_this();
  if (strategy_status == status::RUNNING || strategy_status == status::TRIGGER) {
    body->core.run_state = false;
    strategy_status = std::string(status::EXPIRED);
    body->fail_message = "拆单程序过期";
    fail_log_key = std::string(log_key::EXPIRED);
    fail_log_params = Json::object();
  }
  std::exception_ptr failure;
  try {
    co_await body->cancel_all_orders();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  body->mark_expired();
}

asio::awaitable<void> SplitInstance::check_api_error() {
  auto self = shared_from_this();
  const auto answer = co_await body->one_dao->cancel_order_return_code(Json("1"));
  co_await check_response_code(answer.code);
}

asio::awaitable<bool> SplitInstance::check_response_code(Json answer_code) {
  auto self = shared_from_this();
  if (strategy_status == status::KEY_ERROR || strategy_status == status::KEY_INVALID ||
      strategy_status == status::NEED_LOGIN) {
    co_return false;
  }
  if (answer_code.is_null()) co_return true;
  const code::Row row = code::classify(answer_code, KEY_READING);
  std::string_view key_status;
  const char* message = nullptr;
  if (row == code::Row::server_key) {
    key_status = status::KEY_ERROR;
    message = "api key失效或者无权限";
  } else if (row == code::Row::local_key) {
    key_status = status::KEY_INVALID;
    message = "本地api key数据异常";
  } else if (row == code::Row::need_login) {
    key_status = status::NEED_LOGIN;
    message = "需要重新登录";
  } else {
    co_return true;
  }
  // The account stops and fails, so the master does not wait on it: a login
  // that is needed ends the account the same way as a refused key.
  const bool was_running = running();
  stop();
  if (was_running || row == code::Row::need_login) {
    fail_with(std::string(key_status), message, std::string(key_status), Json::object());
  } else {
    strategy_status = std::string(key_status);
    body->fail_message = message;
    fail_log_key = std::string(key_status);
    fail_log_params = Json::object();
  }
  co_return false;
}

namespace {

// What the account's record reads: the account, its body and the order
// object its unit keys come from (none while it has none).
struct Written {
  const SplitInstance& account;
  const Split& body;
  const OrderPtr& units;
};
using InfoRow = runtime::rows::Row<Written>;

bool has_units(const Written& w) { return static_cast<bool>(w.units); }

// The account's entries, written over its entry of the master's list in the
// order the host reads them; the unit keys only once an order object tells them.
constexpr InfoRow INFO_ROWS[] = {
    {"order_index", [](const Written& w) -> Json { return std::to_string(w.body.order_index); }},
    {"order_list", [](const Written& w) -> Json { return lib::json_util::encode(w.body.order_list, std::string("{}")); }},
    {"run_list", [](const Written& w) -> Json { return lib::json_util::encode(w.body.run_list, std::string("[]")); }},
    {"finish_data",
     [](const Written& w) -> Json { return lib::json_util::encode(w.body.finish_data, std::string("{}")); }},
    {"expected_total_sheet", [](const Written& w) -> Json { return num_text(w.body.expected_total_sheet); }},
    {"expected_total_trade", [](const Written& w) -> Json { return num_text(w.body.expected_total_trade); }},
    {"used_amount", [](const Written& w) -> Json { return num_text(w.body.used_sheet); }},
    {"used_trade", [](const Written& w) -> Json { return num_text(w.body.used_trade); }},
    {"used_real_amount", [](const Written& w) -> Json { return num_text(w.body.used_amount); }},
    {"average_price", [](const Written& w) -> Json { return num_text(w.body.average_price); }},
    {"filled_order_num", [](const Written& w) -> Json { return std::to_string(w.body.filled_order_num); }},
    {"last_order_time", [](const Written& w) -> Json { return std::to_string(w.body.last_order_time); }},
    {"updateTime", [](const Written& w) -> Json { return std::to_string(w.body.core.clocks.wall_seconds()); }},
    {"checkSymbol", [](const Written& w) -> Json { return w.body.symbol; }},
    {"trigger_num", [](const Written& w) -> Json { return std::to_string(w.body.trigger_num); }},
    {"finish_trigger_num", [](const Written& w) -> Json { return std::to_string(w.body.finish_trigger_num); }},
    {"now_run_num", [](const Written& w) -> Json { return w.body.now_run_num; }},
    {"strategy_status", [](const Written& w) -> Json { return w.account.strategy_status; }},
    {"log_key", [](const Written& w) -> Json { return w.account.fail_log_key; }},
    {"log_params",
     [](const Written& w) -> Json { return lib::json_util::encode(w.account.fail_log_params, std::string("{}")); }},
    {"createTime", [](const Written& w) -> Json { return std::to_string(w.body.create_time); }},
    {"total_sheet_is_cont", [](const Written& w) -> Json { return w.units->is_cont; }, has_units},
    {"total_sheet_unit", [](const Written& w) -> Json { return runtime::rows::held(w.units->coin_name); }, has_units},
    {"total_trade_unit", [](const Written& w) -> Json { return runtime::rows::held(w.units->balance_key); }, has_units},
};

}  // namespace

Json SplitInstance::get_info(const OrderPtr& fallback) const {
  const Split& b = *body;
  Json info = params.is_object() ? params : Json::object();
  const OrderPtr& units = b.one_order ? b.one_order : fallback;
  runtime::rows::put(info, Written{*this, b, units}, INFO_ROWS);
  return info;
}

}  // namespace dao_v2::strategy::split::split_instance
