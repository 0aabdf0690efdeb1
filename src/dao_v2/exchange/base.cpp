/*
 * Runs exchange requests for one trading pair and turns their failures into health flags, log
 * records and neutral results. An operation builds a frame and a lazy hook coroutine and hands
 * both to guard, which awaits the hook and calls the frame_ methods: recovered, rejected,
 * relay_failed or failed first, then finished. Those methods share the health flags and
 * error_time, which check_api_state reads, and log through send_log. Before requests can work, the
 * object needs its engine context, its client and the settings that parse_conf takes from the pair
 * record.
 */
#include "dao_v2/exchange/base.h"

#include <cmath>
#include <stdexcept>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "conf/log_key.h"
#include "conf/loop_config.h"
#include "exchange_v2/common/server_base.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace dao_v2::exchange::base {

using conf::loop_config::LoopConfig;
using init_base::not_support_method;

namespace {

// Sends one host log record; a failed delivery is only written down locally.
asio::awaitable<void> deliver_log(Channel channel, Json record) {
  // send_log does not wait for this coroutine, so an exception leaving it would have no caller to
  // reach. Both parameters are held by value because the delivery can outlast the call, and even
  // the object, that started it.
  try {
    co_await channel->connect_send_log(std::move(record), "log");
  } catch (const std::exception& e) {
    lib::log_util::process_error(lib::exception_util::get_msg(e));
  }
}

// Entries replace keys of the same name in target. Null entries change nothing, which is what lets
// a frame leave its extra params unset: {"error": m} merged with {"name": n} gives both keys,
// merged with null it stays as it was.
void merge_into(Json& target, const Json& entries) {
  if (!entries.is_object()) return;
  for (auto it = entries.begin(); it != entries.end(); ++it) target[it.key()] = it.value();
}

// Returns a reference into conf, or to a static null that outlives the call, so a missing key and
// an explicit null look alike to the readers below. The result must not be kept longer than conf.
const Json& conf_entry(const Json& conf, std::string_view key) {
  static const Json missing = nullptr;
  if (!conf.is_object()) throw std::invalid_argument("a pair configuration must be a map");
  auto found = conf.find(std::string(key));
  return found == conf.end() ? missing : *found;
}

}  // namespace

std::string conf_text(const Json& conf, std::string_view key) {
  const Json& value = conf_entry(conf, key);
  if (!value.is_string()) {
    throw std::invalid_argument("pair configuration: \"" + std::string(key) + "\" is missing or not text");
  }
  return value.get<std::string>();
}

// Accepts only a JSON integer: 8 passes, while 8.0 and "8" are refused instead of being converted.
std::int64_t conf_int(const Json& conf, std::string_view key) {
  const Json& value = conf_entry(conf, key);
  if (!value.is_number_integer()) {
    throw std::invalid_argument("pair configuration: \"" + std::string(key) + "\" is missing or not an integer");
  }
  return value.get<std::int64_t>();
}

std::optional<std::string> conf_optional_text(const Json& conf, std::string_view key) {
  const Json& value = conf_entry(conf, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw std::invalid_argument("pair configuration: \"" + std::string(key) + "\" is not text");
  return value.get<std::string>();
}

// Works byte by byte without the locale, so the bytes of non-ASCII characters pass through
// unchanged: "BTC" becomes "btc", since 'B' - 'A' + 'a' is 'b'.
std::string lower_text(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string upper_text(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The frame has no flag, so ErrorTime::while_flag_down would never stamp anything here; an
// operation whose failures should count must pass on_failure. The recovery fields keep their
// defaults because frame_recovered returns at once without a flag.
Frame plain_frame(std::string_view fail_key, std::string_view fail_text, std::string_view error_key,
                  std::string_view error_text, std::optional<bool> is_send, ErrorTime error_time) {
  Frame frame;
  frame.fail_key = fail_key;
  frame.fail_text = fail_text;
  frame.error_key = error_key;
  frame.error_text = error_text;
  frame.fail_is_send = is_send;
  frame.error_is_send = is_send;
  frame.error_time = error_time;
  return frame;
}

// Leaves error_time at its default, while_flag_down, so a failure that lowers the flag also stamps
// the time. The views in logs are copied as views, not as text.
Frame flag_frame(bool BaseDao::*flag, const HealthLogs& logs, std::string_view error_text,
                 std::optional<bool> is_send) {
  Frame frame;
  frame.flag = flag;
  frame.success_key = logs.success_key;
  frame.success_text = logs.success_text;
  frame.fail_key = logs.fail_key;
  frame.fail_text = logs.fail_text;
  frame.error_key = logs.error_key;
  frame.error_text = error_text;
  frame.recovery_is_send = is_send;
  frame.fail_is_send = is_send;
  frame.error_is_send = is_send;
  return frame;
}

BaseDao::BaseDao(Channel conn_dao_, std::string identifier_, std::string symbol_,
                 std::optional<std::string> api_key_id_)
    : InitBaseDao(identifier_),
      symbol(std::move(symbol_)),
      api_key_id(std::move(api_key_id_)),
      conn_dao(std::move(conn_dao_)) {}

BaseDao::~BaseDao() = default;

// The fields are set one after another, so a record that lacks "currency" throws after name and
// coin_key have already changed. The asset keys are lowered to match the lower-case keys of
// cache_balance_data.
bool BaseDao::parse_conf(const Json& conf) {
  name = conf_text(conf, "name");
  coin_key = lower_text(conf_text(conf, "coin"));
  currency_key = lower_text(conf_text(conf, "currency"));
  price_precision = conf_int(conf, "price_precision");
  amount_precision = conf_int(conf, "amount_precision");
  return true;
}

const lib::engine_context::EngineContextPtr& BaseDao::engine_context() const {
  return lib::engine_context::require(engine_context_, "a data-access object");
}

asio::awaitable<dao::coin::PairConfig> BaseDao::load_pair_conf() {
  // The qualified name calls the inherited init itself and not an override, so a product layer's
  // init can call this method without recursing into itself.
  const bool ready = co_await InitBaseDao::init();
  if (!ready) co_return nullptr;
  dao::coin::PairConfig conf =
      co_await dao::coin::Coin::get_conf_by_identifier(engine_context(), conn_dao, identifier);
  co_return conf;
}

// Null when no client is attached, and also when the attached client is not a time source.
std::shared_ptr<lib::time_util::ServerTimeSource> BaseDao::exchange_client() const {
  return std::dynamic_pointer_cast<lib::time_util::ServerTimeSource>(exchange);
}

// ---- health, logs, run state --------------------------------------------

bool BaseDao::check_api_state() const {
  if (!error_time) return true;
  // The comparison is strict: a failure 600 s old still lets the flags decide, one 601 s old does
  // not. The stamp is shared by all operations, so a fresh failure of one kind makes a flag that
  // went down long ago count again.
  if (lib::time_util::steady_whole_seconds() - *error_time > API_STATE_WINDOW) return true;
  // Placement and cancel flags are not consulted: with only delete_order_state down and a failure
  // 10 s ago, the answer is still true.
  return balance_state && position_state && get_order_state && transfer_state && fund_ratio_state &&
         adjust_leverage_state && fund_ratio_state_old;
}

void BaseDao::restart() {
  run_state = true;
  // A stop request cannot be taken back, so the source is replaced. Waits started from now on must
  // take a new token through stop_token(), as older ones belong to the old source.
  stop_source_ = lib::periodic::StopSource();
  // What a restart means is the client's own affair; the base client has
  // nothing to reopen, its sockets come back with the next subscription.
  if (exchange) exchange->restart();
}

void BaseDao::close() {
  // Cleared before the stop request, so that a wait woken by it already finds run_state false.
  run_state = false;
  stop_source_.request_stop();
  if (exchange) exchange->close();
}

void BaseDao::send_log(const LogArgs& args) {
  // The local line comes before the checks on channel and is_send, so it is written even when
  // nothing goes to the host. Every type other than "processError", "success" included, goes to
  // the request log.
  if (args.log_str) {
    if (args.log_type == "processError") {
      lib::log_util::process_error(*args.log_str, true);
    } else {
      lib::log_util::request_error(*args.log_str, true);
    }
  }
  if (!conn_dao) return;
  // Only an explicit false holds the record back; an unset value sends it.
  if (args.is_send.has_value() && !*args.is_send) return;
  Json record = Json::object();
  record["log_type"] = args.log_type;
  record["log_key"] = args.log_key;
  record["trading_name"] = args.trading_name.empty() ? name : args.trading_name;
  record["params"] = args.params.is_null() ? Json::object() : args.params;
  try {
    // The coroutine gets its own reference to the channel. The catch below covers only a failure
    // to hand it to the loop; a failure of the delivery itself is handled inside deliver_log.
    LoopConfig::run_coroutine_thread_safe(deliver_log(conn_dao, std::move(record)));
  } catch (const std::exception& e) {
    // No loop to send from: the local line above is all there is.
    lib::log_util::process_error(lib::exception_util::get_msg(e));
  }
}

void BaseDao::send_log(std::string log_key, std::string trading_name, std::string log_type, Json params,
                       std::optional<std::string> log_str, std::optional<bool> is_send) {
  send_log(LogArgs{std::move(log_key), std::move(trading_name), std::move(log_type), std::move(params),
                   std::move(log_str), is_send});
}

// Starts from the caller's key and text and rewrites them for two request codes. The request code
// is a different value from get_code(), which the frame compares for keep_flag_code and
// other_fail_code, so one exception can match rules in both places.
FailLog BaseDao::_handle_common_exception(const CommonException& e, std::optional<bool> is_send,
                                          std::string_view default_log_key, std::string_view default_log_str,
                                          Json params) {
  std::string log_str = std::string(default_log_str) + " " + e.get_error_data();
  std::string log_key(default_log_key);
  std::string log_type = "error";
  if (params.is_null()) params = Json{{"msg", e.get_message()}};
  const Json& request_code = e.get_request_code();
  // The type is tested first because the code is JSON and may be null or text. A network error
  // replaces the key and drops all params, even those the caller passed; a failed cancel then
  // reads "撤单失败，网络错误" locally.
  if (request_code.is_number() && request_code == conf::api_code_config::PC_REQUEST_NETWORK_ERROR) {
    log_str = std::string(default_log_str) + std::string(NETWORK_ERROR_SUFFIX);
    log_key = std::string(conf::log_key::PC_REQUEST_NETWORK_ERROR);
    params = Json::object();
  } else if (request_code.is_number() && request_code == conf::api_code_config::POST_ONLY_FAIL_IMMEDIATE_TRADE) {
    log_type = "log";
  }
  send_log(LogArgs{.log_key = log_key, .log_type = log_type, .params = params, .log_str = log_str,
                   .is_send = is_send});
  return FailLog{"error", log_key, params};
}

// ---- the frame ------------------------------------------------------------

void BaseDao::frame_recovered(const Frame& frame) {
  if (!frame.flag) return;
  // The old value must be tested before the flag is raised below, or no recovery would ever be
  // logged. Flags start true, so a first success is silent. Operations that share a flag also
  // share its recovery: whichever succeeds first logs it.
  if (!(this->*frame.flag)) {
    send_log(LogArgs{.log_key = std::string(frame.success_key),
                     .log_type = "success",
                     .log_str = std::string(frame.success_text),
                     .is_send = frame.recovery_is_send});
  }
  this->*frame.flag = true;
}

void BaseDao::frame_rejected(const Frame& frame) {
  if (frame.flag && !frame.rejected_keeps_flag) this->*frame.flag = false;
}

// Settles four things in turn: whether the flag falls, the params, whether the host is told, and
// the log key. For a cancel with default arguments that meets ORDER_NOT_EXIST, the flag stays,
// is_send becomes false and only the local line is written.
FailLog BaseDao::frame_relay_failed(const Frame& frame, const CommonException& e) {
  const bool kept = frame.keep_flag_code && e.get_code().is_number() && e.get_code() == *frame.keep_flag_code;
  if (frame.flag && !kept) this->*frame.flag = false;
  Json params = frame.fail_params;
  // With neither kind of params given, params stays null and _handle_common_exception fills in
  // {"msg": ...} itself.
  if (params.is_null() && !frame.fail_params_extra.is_null()) {
    params = Json{{"msg", e.get_message()}};
    merge_into(params, frame.fail_params_extra);
  }
  std::optional<bool> is_send = kept ? frame.is_send_when_kept : frame.fail_is_send;
  // Asked only when the flag was not kept, so is_send_when_kept has the last word for that code.
  if (!kept && frame.fail_is_send_of) is_send = frame.fail_is_send_of(e);
  const bool other = frame.other_fail_code && e.get_code().is_number() && e.get_code() == *frame.other_fail_code;
  const std::string_view key = other ? frame.other_fail_key : frame.fail_key;
  return _handle_common_exception(e, is_send, key, frame.fail_text, std::move(params));
}

// Receives only errors that are neither a CommonException nor a cancellation, since guard sorts
// those out first. The message appears twice, in the local text through "%s" and in params under
// "error".
FailLog BaseDao::frame_failed(const Frame& frame, const std::exception_ptr& error) {
  if (frame.flag) this->*frame.flag = false;
  const std::string message = lib::exception_util::get_msg(error);
  Json params = Json{{"error", message}};
  merge_into(params, frame.error_params_extra);
  send_log(LogArgs{.log_key = std::string(frame.error_key),
                   .log_type = "processError",
                   .params = params,
                   .log_str = lib::pyformat(frame.error_text, message),
                   .is_send = frame.error_is_send});
  return FailLog{"processError", std::string(frame.error_key), std::move(params)};
}

// Must run after the flag has been updated: a success has raised it by then and leaves no stamp,
// while a kept code stamps only if the flag was already down. Here frame.error_time is the rule
// and the bare error_time is the object's stamp.
void BaseDao::frame_finished(const Frame& frame, bool failed) {
  switch (frame.error_time) {
    case ErrorTime::while_flag_down:
      if (frame.flag && !(this->*frame.flag)) error_time = lib::time_util::steady_whole_seconds();
      break;
    case ErrorTime::on_failure:
      if (failed) error_time = lib::time_util::steady_whole_seconds();
      break;
    case ErrorTime::never:
      break;
  }
}

// ---- operations -------------------------------------------------------------

namespace {

Frame cancel_frame(std::optional<bool> is_send, bool is_send_by_empty) {
  Frame frame = flag_frame(&BaseDao::delete_order_state, CANCEL_ORDER_LOGS, CANCEL_ORDER_ERROR_TEXT, is_send);
  frame.keep_flag_code = conf::api_code_config::ORDER_NOT_EXIST;
  // A plain bool always fills the optional, so the default false really suppresses the host log,
  // whereas an unset value would send it.
  frame.is_send_when_kept = is_send_by_empty;
  return frame;
}

// Without a flag and with ErrorTime::never, a failed close leaves check_api_state untouched. The
// pair's name is copied into the params of both logs, though a network error drops it from the
// failure log.
Frame position_close_frame(std::optional<bool> is_send, const std::string& name) {
  Frame frame;
  frame.fail_key = conf::log_key::POSITION_CLOSE_FAIL;
  frame.fail_text = POSITION_CLOSE_FAIL_TEXT;
  frame.error_key = conf::log_key::POSITION_CLOSE_ERROR;
  frame.error_text = POSITION_CLOSE_ERROR_TEXT;
  frame.fail_is_send = is_send;
  frame.error_is_send = is_send;
  frame.fail_params_extra = Json{{"name", name}};
  frame.error_params_extra = Json{{"name", name}};
  frame.error_time = ErrorTime::never;
  return frame;
}

}  // namespace

asio::awaitable<std::optional<Order>> BaseDao::cancel_order(Json order_id, std::optional<bool> is_send,
                                                            bool is_send_by_empty) {
  Frame frame = cancel_frame(is_send, is_send_by_empty);
  // Calling the hook only creates the coroutine; its body starts when guard awaits it, so whatever
  // it throws is raised inside guard's try block.
  asio::awaitable<Order> hook = cancel_order_detail(std::move(order_id));
  Outcome<Order> outcome = co_await guard(std::move(frame), std::move(hook));
  if (!outcome.ok()) co_return std::nullopt;
  co_return std::move(*outcome.value);
}

asio::awaitable<ReturnCodeResult<std::optional<Order>>> BaseDao::cancel_order_return_code(
    Json order_id, std::optional<bool> is_send, bool is_send_by_empty) {
  Frame frame = cancel_frame(is_send, is_send_by_empty);
  asio::awaitable<Order> hook = cancel_order_detail(std::move(order_id));
  Outcome<Order> outcome = co_await guard(std::move(frame), std::move(hook));
  // The code is passed on even when the flag was kept, so a caller can tell an order that no
  // longer exists from other failures, which cancel_order answers with the same none.
  ReturnCodeResult<std::optional<Order>> result{outcome.code, std::nullopt};
  if (outcome.ok()) result.result = std::move(*outcome.value);
  co_return result;
}

asio::awaitable<Json> BaseDao::position_close(std::optional<bool> is_send) {
  Frame frame = position_close_frame(is_send, name);
  asio::awaitable<Json> hook = position_close_detail();
  Outcome<Json> outcome = co_await guard(std::move(frame), std::move(hook));
  // A hook that itself answers null cannot be told from a failure here.
  co_return outcome.value_or(nullptr);
}

// Returns a copy, so a later refresh does not change what the caller holds. The key must match
// exactly: "BTC" does not find a record stored under "btc".
Json BaseDao::get_balance_data(const std::optional<std::string>& key) const {
  if (!key || !cache_balance_data.is_object()) return nullptr;
  auto found = cache_balance_data.find(*key);
  return found == cache_balance_data.end() ? Json(nullptr) : *found;
}

// ---- hooks ------------------------------------------------------------------

asio::awaitable<Order> BaseDao::cancel_order_detail(Json order_id) {
  if (!client_operations_.cancel_order) throw not_support_method();
  // The copy lives in this coroutine's frame, so the function stays valid across the wait even if
  // attach_exchange replaces client_operations_ meanwhile. It is called with a copy of order_id
  // because the answer below still needs the id.
  auto call = client_operations_.cancel_order;
  co_await call(order_id);
  Order order;
  order.order_id = std::move(order_id);
  co_return order;
}

asio::awaitable<Json> BaseDao::_get_server_kline_details(Json last_time) {
  // The local pointer keeps the client alive until the reply arrives. A missing client and one
  // without this base are refused alike.
  auto client = std::dynamic_pointer_cast<exchange_v2::common::server_base::ServerBase>(exchange);
  if (!client) throw not_support_method();
  Json reply = co_await client->get_server_kline(std::move(last_time));
  co_return reply;
}

// The unreachable co_return makes this function a coroutine, so the throw happens when the hook is
// awaited, inside guard. Without it the exception would leave at the call itself, before guard
// could catch and log it. The refusing hooks below depend on the same form.
asio::awaitable<Json> BaseDao::get_fund_history_detail() { throw not_support_method(); co_return nullptr; }
asio::awaitable<Json> BaseDao::init_asset_mode_return_code_details() {
  throw not_support_method();
  co_return nullptr;
}

asio::awaitable<Json> BaseDao::get_margin_free_balance(bool, std::optional<std::int64_t>) {
  throw not_support_method();
  co_return nullptr;
}
asio::awaitable<Json> BaseDao::get_position_isolated(bool, std::optional<std::int64_t>) {
  throw not_support_method();
  co_return nullptr;
}
asio::awaitable<Json> BaseDao::max_borrow_details(std::string, bool) {
  throw not_support_method();
  co_return nullptr;
}
asio::awaitable<Json> BaseDao::borrow_limit_details(std::string, bool) {
  throw not_support_method();
  co_return nullptr;
}
// The false after the throw is never returned; as an answer it would look as if the exchange had
// turned the loan down.
asio::awaitable<bool> BaseDao::borrow_details(std::string, Json) {
  throw not_support_method();
  co_return false;
}
asio::awaitable<bool> BaseDao::repay_details(std::string, Json) {
  throw not_support_method();
  co_return false;
}

asio::awaitable<std::optional<Order>> BaseDao::place_order_detail(order_intent::OrderIntent) {
  throw not_support_method();
  co_return std::nullopt;
}

asio::awaitable<bool> BaseDao::transfer_detail(std::string, Json, std::shared_ptr<InitBaseDao>,
                                               std::shared_ptr<InitBaseDao>) {
  throw not_support_method();
  co_return false;
}
asio::awaitable<Json> BaseDao::get_fund_ratio_detail() {
  throw not_support_method();
  co_return nullptr;
}
asio::awaitable<Json> BaseDao::get_leverage_detail(std::string) {
  throw not_support_method();
  co_return nullptr;
}
asio::awaitable<bool> BaseDao::adjust_leverage_detail(Json, std::optional<std::string>) {
  throw not_support_method();
  co_return false;
}
asio::awaitable<Json> BaseDao::init_position_mode_return_code_details() {
  throw not_support_method();
  co_return nullptr;
}
asio::awaitable<Json> BaseDao::init_margin_mode_return_code_details() {
  throw not_support_method();
  co_return nullptr;
}
// An empty answer would look like an account without a known mode, so this too throws.
asio::awaitable<std::optional<std::string>> BaseDao::get_position_mode_str() {
  throw not_support_method();
  co_return std::nullopt;
}
asio::awaitable<Json> BaseDao::get_account_conf_details() {
  throw not_support_method();
  co_return nullptr;
}
asio::awaitable<Json> BaseDao::get_kline_details(Json, Json, Json) {
  throw not_support_method();
  co_return nullptr;
}
// An override should also be a coroutine, or return an awaitable without throwing at the call, to
// keep its errors within the awaited part.
asio::awaitable<Json> BaseDao::get_api_restrictions_details() {
  throw not_support_method();
  co_return nullptr;
}

}  // namespace dao_v2::exchange::base
