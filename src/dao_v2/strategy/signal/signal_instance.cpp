// One account of a multi-account signal order: its body, the policy its
// master sets on it, its entry in the master's record and its end.
#include "dao_v2/strategy/signal/signal_instance.h"

#include <cctype>
#include <exception>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/signal/signal_order_coin_futures.h"
#include "dao_v2/strategy/signal/signal_order_spot.h"
#include "dao_v2/strategy/signal/signal_order_usd_futures.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"

namespace dao_v2::strategy::signal::signal_instance {

namespace cc = conf::constant_config;
namespace lk = conf::log_key;
namespace status = conf::strategy_status_constant;

namespace {

// A value that is not a string reads as empty text, so two such values compare equal in market_of.
std::string lower_text(const Json& record, const char* key) {
  const Json value = lib::dict_util::value_of(record, key);
  std::string text = value.is_string() ? value.get<std::string>() : std::string();
  // std::tolower is undefined for a negative char, so a byte above 127 goes through unsigned char
  // first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What an account's entry carries of its own: its key, size, leverage and
// progress. The master's parameters under these keys are not the account's.
constexpr const char* ACCOUNT_KEYS[] = {"api_key_id",         "totalSheet",         "totalTrade",
                                        "leverage",           "triggerNum",         "finishTriggerNum",
                                        "orderNum",           "expectedTotalSheet", "expectedTotalTrade",
                                        "totalOrderSheet",    "totalOrderTrade",    "totalFilledSheet",
                                        "totalFilledTrade",   "orderList",          "stopLossList"};

using Row = runtime::rows::Row<SignalOrderBase>;
// A function pointer per field, so ENTRY_ROWS can be a constexpr table of key and reader without
// captures.
template <auto Field>
constexpr Json (*text_of)(const SignalOrderBase&) = runtime::rows::text<SignalOrderBase, Field>;
// Has the same signature as text_of, so the two map fields fit the same table column; they go into
// the record encoded rather than as nested objects.
template <auto Field>
Json map_text(const SignalOrderBase& s) {
  return lib::json_util::encode(s.*Field, "{}");
}

// An account's entry of the master's record, after the keys the host sent
// (its "api_key_id" among them, which the master finds it by): each restored
// key in the text form the account is restored from.
constexpr Row ENTRY_ROWS[] = {
    {"totalSheet", text_of<&SignalOrderBase::total_sheet>},
    {"totalTrade", text_of<&SignalOrderBase::total_settle_trade>},
    {"totalFilledSheet", text_of<&SignalOrderBase::total_filled_sheet>},
    {"totalFilledTrade", text_of<&SignalOrderBase::total_filled_trade>},
    {"triggerNum", text_of<&SignalOrderBase::trigger_num>},
    {"finishTriggerNum", text_of<&SignalOrderBase::finish_trigger_num>},
    {"orderNum", text_of<&SignalOrderBase::order_num>},
    {"expectedTotalSheet", text_of<&SignalOrderBase::expected_total_sheet>},
    {"expectedTotalTrade", text_of<&SignalOrderBase::expected_total_trade>},
    {"totalOrderSheet", text_of<&SignalOrderBase::total_order_sheet>},
    {"totalOrderTrade", text_of<&SignalOrderBase::total_order_trade>},
    {"orderList", map_text<&SignalOrderBase::order_list>},
    {"strategyStatus", runtime::rows::value<SignalOrderBase, &SignalOrderBase::strategy_status>},
    {"leverage", text_of<&SignalOrderBase::leverage>},
    {"stopLossList", map_text<&SignalOrderBase::stop_loss_list>},
};

// A key refusal of the probe: the status, its text and its log key.
struct KeyRefusal {
  // Views, not copies: they need texts that outlive the refusal, as the status and log key
  // constants do. probe_key turns them into strings before handing them on.
  std::string_view status;
  const char* message;
  std::string_view log_key;
};

// The first match wins: the server's key errors, then the local ones, then the login code. An
// answer without a code, or with a code outside these groups, is no refusal.
std::optional<KeyRefusal> key_refusal(const Json& code) {
  if (code.is_null()) return std::nullopt;
  if (cc::SERVER_API_KEY_ERROR.contains(code)) return KeyRefusal{status::KEY_ERROR, "api key失效或者无权限", lk::KEY_ERROR};
  if (cc::LOCAL_API_KEY_ERROR.contains(code)) {
    return KeyRefusal{status::KEY_INVALID, "本地api key数据异常", lk::KEY_INVALID};
  }
  // The login code is accepted both as a number and as its decimal text, since a JSON number never
  // equals a JSON string.
  const bool need_login = (code.is_number() && code == conf::api_code_config::NEED_LOGIN) ||
                          (code.is_string() && code == std::to_string(conf::api_code_config::NEED_LOGIN));
  if (need_login) return KeyRefusal{status::NEED_LOGIN, "需要重新登录", lk::NEED_LOGIN};
  return std::nullopt;
}

// Returns the base pointer, so the three market branches of make yield one type and the rest of
// the setup is shared.
template <class Body>
std::shared_ptr<SignalOrderBase> body_of(Json params, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> owner,
                                         Json strategy_id) {
  return std::make_shared<Body>(std::move(params), std::move(owner), std::move(strategy_id));
}

}  // namespace

// The comparison ignores case and tries the coin first. A swap with unit "BTC" and coin "btc"
// gives usd_futures; unit "USD", coin "BTC" and currency "usd" gives coin_futures; trade type
// "margin" gives no market.
std::optional<Market> market_of(const std::string& trade_type, const Json& pair_config) {
  if (trade_type == "spot") return Market::spot;
  if (trade_type != "future" && trade_type != "swap") return std::nullopt;
  const std::string unit = lower_text(pair_config, "unit");
  if (unit == lower_text(pair_config, "coin")) return Market::usd_futures;
  if (unit == lower_text(pair_config, "currency")) return Market::coin_futures;
  return Market::usd_futures;
}

// Works in layers: copy the master's parameters, drop what belongs to one account, then lay the
// entry on top. Master {"side":"buy","leverage":10} with entry {"identifier":"a","leverage":5}
// gives {"side":"buy","leverage":5,"expireTime":0}.
Json body_params(const Json& master_params, const Json& entry) {
  Json params = master_params.is_object() ? master_params : Json::object();
  params.erase("config_list");
  // Without this, an entry that lacks a key such as "orderList" would inherit the master's value
  // and the account would start from progress that is not its own.
  for (const char* key : ACCOUNT_KEYS) params.erase(key);
  if (entry.is_object()) {
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      // The body keeps the master's "identifier"; the entry's own stays in the instance's entry
      // and goes back out through entry_record.
      if (it.key() != "identifier") params[it.key()] = it.value();
    }
  }
  // The master watches the expiry of every account at once.
  params["expireTime"] = 0;
  return params;
}

// run and close_response both judge by this, so the result of the run and the word given to the
// master follow one rule. An expired or failed status gives false.
bool finished_status(const std::string& text) {
  return text == status::FINISHED || text == status::PROFIT_SUCCESS || text == status::LOSS_SUCCESS;
}

// Takes a snapshot by value, with no tie to the body afterwards. A setting added to the struct
// must be added here and in apply_to: missing here, apply_to would write its default over the
// body's value.
SignalSettings SignalSettings::of(const SignalOrderBase& body) {
  SignalSettings out;
  out.side = body.side;
  out.op = body.op;
  out.signal_type = body.signal_type;
  out.trigger_id = body.trigger_id;
  out.multi_trigger = body.multi_trigger;
  out.price_type = body.price_type;
  out.price = body.price;
  out.queue = body.queue;
  out.take_profit_price = body.take_profit_price;
  out.stop_loss_price = body.stop_loss_price;
  out.take_profit_ratio = body.take_profit_ratio;
  out.stop_loss_ratio = body.stop_loss_ratio;
  out.take_profit_degree = body.take_profit_degree;
  out.stop_loss_degree = body.stop_loss_degree;
  return out;
}

// Overwrites the whole group, so a change of one setting should start from a filled snapshot; a
// fresh SignalSettings would put zeros and empty texts into the other fields. It assigns and
// nothing more: no order is touched and no status is reported from here.
void SignalSettings::apply_to(SignalOrderBase& body) const {
  body.side = side;
  body.op = op;
  body.signal_type = signal_type;
  body.trigger_id = trigger_id;
  body.multi_trigger = multi_trigger;
  body.price_type = price_type;
  body.price = price;
  body.queue = queue;
  body.take_profit_price = take_profit_price;
  body.stop_loss_price = stop_loss_price;
  body.take_profit_ratio = take_profit_ratio;
  body.stop_loss_ratio = stop_loss_ratio;
  body.take_profit_degree = take_profit_degree;
  body.stop_loss_degree = stop_loss_degree;
}

// ---- the account ----

std::shared_ptr<SignalInstance> SignalInstance::make(Market market, Json entry_, const Json& master_params,
                                                     std::weak_ptr<InstanceMaster> master_, int index,
                                                     std::weak_ptr<lib::request_channel::RequestChannel> channel,
                                                     Json strategy_id) {
  // The instance must exist in a shared_ptr before its body does, because the body is constructed
  // with a weak pointer to it as owner.
  auto made = std::make_shared<SignalInstance>(std::move(entry_), std::move(master_), index);
  // Reads the instance's entry because the entry_ parameter has been moved from by now.
  Json params = body_params(master_params, made->entry);
  // Weak, since the instance holds its body strongly; a strong owner would make a cycle that keeps
  // both alive.
  std::weak_ptr<exceptions::strategy_contract::StrategyMaster> owner = made;
  switch (market) {
    case Market::spot:
      made->body = body_of<signal_order_spot::SignalOrderSpot>(std::move(params), owner, strategy_id);
      break;
    case Market::usd_futures:
      made->body = body_of<signal_order_usd_futures::SignalOrderUsdFutures>(std::move(params), owner, strategy_id);
      break;
    case Market::coin_futures:
      made->body = body_of<signal_order_coin_futures::SignalOrderCoinFutures>(std::move(params), owner, strategy_id);
      break;
  }
  // The instance serves the body in two roles: as owner it receives start_response and
  // close_response, as account it answers the policy calls. Both links are in place before the
  // caller can run init.
  made->body->account = made;
  made->body->conn_dao = std::move(channel);
  made->body->process_type_name = "signalMulti";
  return made;
}

SignalInstance::SignalInstance(Json entry_, std::weak_ptr<InstanceMaster> master_, int index_)
    : AccountInstance(std::move(entry_), index_), master(std::move(master_)) {
  // Taken from the base's entry, not from the entry_ parameter, which the initialiser list has
  // already moved away.
  api_key_id = lib::dict_util::value_of(entry, "api_key_id");
}

// Keeps the exception, records the failure in the instance's own fields, then raises the same
// exception again, so a caller that catches it finds the status, message and log key already
// filled.
asio::awaitable<void> SignalInstance::init() {
  // Holds the instance alive in the coroutine frame while the body's init is suspended, even if
  // the caller drops its pointer.
  const auto self = shared_from_this();
  // Stands as the status while the body's init is under way and is replaced once the outcome is
  // known.
  strategy_status = std::string(status::INIT_FAILED);
  std::exception_ptr failure;
  try {
    co_await body->init();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    strategy_status = body->strategy_status;
    co_return;
  }
  // The account's failure record, before the master hears of it. The body's
  // init leaves with a CommonException; an error of its own it words "初始化失败".
  try {
    std::rethrow_exception(failure);
  } catch (const exceptions::common_exception::CommonException& e) {
    // Both the key and the message must match. A CommonException with the process error key but
    // another message counts as a failed start: status INIT_FAILED, text "初始化启动失败".
    const bool own_error = e.get_log_key() == std::string(lk::PROCESS_ERROR) &&
                           e.get_message() == base_strategy::INIT_FAILED_MSG;
    strategy_status = std::string(own_error ? status::PROCESS_ERROR : status::INIT_FAILED);
    fail_log_key = e.get_log_key() ? Json(*e.get_log_key()) : Json(nullptr);
    fail_log_params = e.get_params();
    fail_message = own_error ? "初始化失败" : "初始化启动失败";
  } catch (...) {
    // An exception of another type has no log key or parameters of its own, so it gets the process
    // error key and its text travels under "error".
    const std::string text = lib::exception_util::get_msg(failure);
    strategy_status = std::string(status::PROCESS_ERROR);
    fail_log_key = std::string(lk::PROCESS_ERROR);
    fail_log_params = Json{{"error", text}};
    fail_message = "初始化失败";
  }
  std::rethrow_exception(failure);
}

// The end is read from the body after start returns; the copies made here let the master report
// the account without looking into the body. A missing message becomes empty text, a missing log
// key JSON null.
asio::awaitable<bool> SignalInstance::run() {
  const auto self = shared_from_this();
  co_await body->start(Json::object());
  strategy_status = body->strategy_status;
  fail_message = body->fail_message.value_or(std::string());
  fail_log_key = body->stop_msg_key ? Json(*body->stop_msg_key) : Json(nullptr);
  fail_log_params = body->stop_params;
  co_return finished_status(strategy_status);
}

void SignalInstance::stop() {
  // Without a body, or with its run already cleared, there is nothing to close.
  if (!body || !body->core.run_state) return;
  // The stop takes no time: it clears the run, which the body's loop notices.
  const auto stopping = [](std::shared_ptr<SignalOrderBase> held) -> asio::awaitable<void> {
    // The body comes in as a parameter, which the coroutine frame owns. A capture would live in
    // the lambda object, which is gone when stop returns, possibly before this has run.
    co_await held->close_process(Json::object(), true);
  };
  // stop is no coroutine and cannot await the close, so it hands the work to the body's core and
  // returns without waiting for it.
  body->core.hand_off(stopping(body), "account stop");
}

common::multi_account::OrderPtr SignalInstance::order() const { return body ? body->one_order : nullptr; }

asio::awaitable<Json> SignalInstance::status_entry() { co_return entry_record(); }

void SignalInstance::expire() {
  // The EXPIRED status given here is the one close_response tests for, which is why an expiry
  // sends no account warning; it is also not a finished status, so the master hears a failure.
  body->process_fail(std::string(lk::EXPIRED), "信号委托过期", Json::object(), std::string(status::EXPIRED));
}

// Books the trigger number first, then places, then marks the body triggered. If the placement
// throws, the mark and the RUNNING status are left as they were.
asio::awaitable<void> SignalInstance::triggered(std::int64_t trigger_num) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    if (!body->core.run_state) co_return;
    body->trigger_num = trigger_num;
    co_await body->add_trigger_record(trigger_num);
    body->is_triggered = cc::TRIGGER_STATUS_TRIGGERED;
    // A placement that ended the account keeps the end it reached.
    if (body->core.run_state) body->strategy_status = status::RUNNING;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancellation must reach the caller for the coroutine chain to unwind; other errors end at
  // the log line below, so one failed trigger does not raise into the master's caller.
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  body->log_info("触发事件处理异常: " + lib::exception_util::get_msg(failure));
}

// Starts from a copy, so the stored entry stays as the host sent it. The status comes from the
// body itself, which is current during a run, while the instance's own copy is set around the
// body's init and after its run.
Json SignalInstance::entry_record() const {
  Json record = entry.is_object() ? entry : Json::object();
  runtime::rows::put(record, *body, ENTRY_ROWS);
  return record;
}

// ended is tested as well as the run state, so the account counts as over from the moment
// close_response begins.
bool SignalInstance::running() const { return !ended && body && body->core.run_state; }

// ---- the policy ----

void SignalInstance::trigger_outcome(const std::string& run_key, bool placed) {
  // A single trigger given up ends the account: its warning was the report.
  if (!placed && body->multi_trigger != 1) ended_by_order = true;
  // The master is held weakly: if it is gone, the outcome is dropped. The flag above is set first,
  // so it already stands whatever the master does on this call.
  if (const auto held = master.lock()) held->round_outcome(api_key_id, run_key, placed);
}

void SignalInstance::status_changed() {
  if (const auto held = master.lock()) held->status_changed();
}

// The locked pointer stays in the frame and keeps the master alive until its price arrives. With
// the master gone there is no price, not a zero.
asio::awaitable<std::optional<double>> SignalInstance::order_price() {
  const auto self = shared_from_this();
  const auto held = master.lock();
  if (!held) co_return std::nullopt;
  co_return co_await held->order_price();
}

void SignalInstance::refresh_market(SignalOrderBase& target) {
  const auto held = master.lock();
  const BaseStrategy* view = held ? held->market_view() : nullptr;
  // With no view yet, the target keeps the market data it has; when the target is itself the view,
  // there is nothing to copy.
  if (!view || view == &target) return;
  // Price and time are copied together, so the time still belongs to the price beside it.
  target.last_ticker_price = view->last_ticker_price;
  target.last_ticker_time = view->last_ticker_time;
  target.last_kline_list = view->last_kline_list;
  target.last_kline_data = view->last_kline_data;
}

// A true result means the start may go on: with no order access there is nothing to probe, and an
// answer such as an unknown order is no key refusal. On a refusal the target is failed here before
// false is returned.
asio::awaitable<bool> SignalInstance::probe_key(SignalOrderBase& target) {
  const auto self = shared_from_this();
  if (!target.one_dao) co_return true;
  // An order id no order has: only the answer's code matters, no order is touched.
  auto answer = co_await target.one_dao->cancel_order_return_code(Json(1));
  const std::optional<KeyRefusal> refusal = key_refusal(answer.code);
  if (!refusal) co_return true;
  target.process_fail(std::string(refusal->log_key), refusal->message, Json::object(), std::string(refusal->status));
  co_return false;
}

std::optional<SignalInstance::SizeRefusal> SignalInstance::refuse_size(SignalOrderBase& target, double price,
                                                                      double sheet) {
  // Written as a negation so that NaN is refused too: NaN <= 0 is false, and that form would let
  // it pass.
  if (!(sheet > 0)) {
    target.fail_message = std::string("获取下单数量失败");
    return SizeRefusal{std::string(lk::ORDER_AMOUNT_ERROR), Json::object()};
  }
  try {
    // The check reports a refusal by throwing LogException; returning normally means the size is
    // accepted. Other exception types pass through to the caller.
    target.one_order->check_open_order(price, sheet, target.op == cc::OP_CLOSE);
  } catch (const exceptions::log_exception::LogException& e) {
    // The refusal carries a log key and parameters but no text, so the readable message is left on
    // the target.
    target.fail_message = e.print_str;
    return SizeRefusal{e.log_key, e.params};
  }
  return std::nullopt;
}

// A step of the account's check that dies is an internal error; anything else
// that ends its run, a failed start of the account.
std::string SignalInstance::process_fail_text(const std::string& error, bool in_check) const {
  // With error "x", a failure in the check reads "程序内部错误: x" and one outside it "程序启动异常: x".
  return (in_check ? "程序内部错误: " : "程序启动异常: ") + error;
}

// ---- the body's master ----

asio::awaitable<void> SignalInstance::start_response(Json) { co_return; }

asio::awaitable<void> SignalInstance::close_response(bool, Json) {
  const auto self = shared_from_this();
  if (ended) co_return;
  // Set before the first suspension: a second call that arrives while the warning is being sent
  // returns at the test above, so the master is told once.
  ended = true;
  // Copied before the warning suspends, so the verdict passed to the master is that of the status
  // at the close.
  const std::string end_status = body->strategy_status;
  const bool ok = finished_status(end_status);
  // An account that failed by itself says why, unless a placement given up
  // said it already or its master's expiry ended it.
  if (!ok && body->stop_by_self && !ended_by_order && end_status != status::EXPIRED) {
    // Names the account and its settings beside the reason; here a missing log key is sent as
    // empty text, unlike the null kept by run.
    Json params{{"api_key_id", api_key_id},
                {"identifier", body->identifier},
                {"priceType", body->price_type},
                {"orderSide", body->side},
                {"op", body->op},
                {"log_key", body->stop_msg_key ? Json(*body->stop_msg_key) : Json("")},
                {"log_params", body->stop_params}};
    co_await body->send_warn(std::string(lk::STATUS_WARN), "fail", std::move(params));
  }
  // Comes after the awaited warning, so the reason is sent before the master acts on the end. The
  // master is locked here, not earlier, so the wait does not prolong its life.
  if (const auto held = master.lock()) held->account_closed(api_key_id, ok);
}

// The account has no context of its own; once the master is gone this is null, so callers must
// test it.
lib::engine_context::EngineContextPtr SignalInstance::engine_context() const {
  const auto held = master.lock();
  return held ? held->context() : nullptr;
}

}  // namespace dao_v2::strategy::signal::signal_instance
