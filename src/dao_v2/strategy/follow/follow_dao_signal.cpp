// The host's follow signals and close commands: the commands only check and
// queue; the run loop decodes each signal, checks its kind and market and
// hands it to the follower. A signal the follower fails on (a pair that
// cannot be traded, say) is refused alone, and the loop goes on.
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/strategy/follow/base_follow.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/hand_offs.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::follow::follow_dao {

namespace {

using lib::dict_util::value_of;
using lib::value_text::str;

bool holds_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The value of `key` in a map; null for anything else.
Json member(const Json& value, const char* key) { return value.is_object() ? value_of(value, key) : Json(); }

// The text of a failure: a standard error's own message, else the utility's text.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const exceptions::common_exception::CommonException&) {
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return lib::exception_util::get_msg(failure);
}

// The failure's log key and its params: the error's own when it names one,
// else "followOrderError" with its text.
std::pair<Json, Json> failure_key(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const exceptions::common_exception::CommonException& e) {
    if (e.log_key) return {Json(*e.log_key), e.params.is_null() ? Json::object() : e.params};
  } catch (const exceptions::log_exception::LogException& e) {
    if (!e.log_key.empty()) return {Json(e.log_key), e.params.is_null() ? Json::object() : e.params};
  } catch (...) {
  }
  Json params = Json::object();
  params["msg"] = failure_text(failure);
  return {Json(std::string(conf::log_key::FOLLOW_ORDER_ERROR)), params};
}

Json order_fail_params(const Json& signal, const std::exception_ptr& failure) {
  const Json db_key = member(signal, "db_key");
  auto [log_key, log_params] = failure_key(failure);
  Json params = Json::object();
  params["dbKey"] = db_key.is_null() ? std::string() : str(db_key);
  params["log_key"] = std::move(log_key);
  params["log_params"] = std::move(log_params);
  return params;
}

Json close_record(const Json& margin_mode, const Json& position_id, const Json& side, const Json& db_key) {
  Json record = Json::object();
  record["method"] = "close";
  record["margin_mode"] = margin_mode;
  record["position_id"] = position_id;
  record["side"] = side;
  record["db_key"] = db_key;
  return record;
}

}  // namespace

asio::awaitable<void> FollowDao::handler_signal(Json params_) {
  const Json signal = value_of(params_, "sign");
  if (signal.is_null()) co_return;
  log_info(lib::pyformat("接收到信号: %s", str(signal)), true, true);
  if (core.run_state) {
    signal_list.push_back(signal);
  } else {
    log_info("当前程序处于暂停状态，信号不处理", true);
  }
}

asio::awaitable<void> FollowDao::refuse_signal(Json signal, std::exception_ptr failure) {
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info(lib::pyformat("信号处理失败: %s, %s", str(signal), failure_text(failure)), true, true);
  co_await send_warn("createOrderFail", "fail", order_fail_params(signal, failure));
}

asio::awaitable<void> FollowDao::handler_one_signal(Json signal) {
  const auto self = shared_from_this();
  Json decoded;
  try {
    if (signal.is_string()) {
      decoded = lib::json_util::decode(signal.get_ref<const std::string&>());
    } else if (signal.is_object()) {
      decoded = signal;
    }
    log_info(lib::pyformat("处理信号 %s", str(decoded)), true, true);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    log_info(lib::pyformat("信号解析失败: %s", str(signal)), true, true);
    co_return;
  }
  if (decoded.is_null()) co_return;
  // JSON that is no object has no method: refused like a wrong one.
  const Json method = member(decoded, "method");
  if (!holds_text(method, "follow_signal")) {
    log_info(lib::pyformat("信号中 method 有误: %s", str(decoded)), true, true);
    co_return;
  }
  const Json trade_type = member(decoded, "trade_type");
  const bool futures_type = holds_text(trade_type, "futures") || holds_text(trade_type, "future");
  if (!futures_type && !holds_text(trade_type, "spot")) {
    log_info(lib::pyformat("信号中 trade_type 有误: %s", str(decoded)), true, true);
    co_return;
  }
  base_follow::BaseFollow* one = follower();
  if (!one) co_return;
  if ((follow_trade_type == "future") != futures_type) {
    log_info(lib::pyformat("信号中的交易类型不对 trade_type: %s", str(decoded)), true, true);
    co_return;
  }
  // A follow signal has no identity of its own: a repeated delivery would
  // look like an add. One that carries an id handled before is dropped.
  const Json signal_id = member(decoded, "signal_id");
  if (!signal_id.is_null() && signal_seen(Json(str(signal_id)))) {
    log_info(lib::pyformat("重复信号，忽略 %s", str(decoded)), true, true);
    co_return;
  }
  const FollowerPtr held = one->shared_from_this();
  std::exception_ptr failure;
  try {
    co_await held->handler_one_signal(decoded);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await refuse_signal(std::move(decoded), failure);
}

asio::awaitable<void> FollowDao::close_position(Json params_) {
  Json margin = value_of(params_, "marginMode");
  const Json side = value_of(params_, "side");
  Json position_id = value_of(params_, "positionId");
  const Json db_key = value_of(params_, "dbKey");
  if (position_id.is_null()) position_id = "";
  if (margin.is_null()) margin = "";
  if (!holds_text(margin, "") && !holds_text(margin, "cross") && !holds_text(margin, "isolated")) {
    param_error("marginMode");
  }
  if (!holds_text(side, "bid") && !holds_text(side, "ask")) param_error("side");
  if (db_key.is_null()) param_error("dbKey");
  op_list.push_back(close_record(margin, position_id, side, db_key));
  co_return;
}

asio::awaitable<void> FollowDao::close_all_position(Json) {
  const auto self = shared_from_this();
  const FollowerPtr one = follower() ? follower()->shared_from_this() : FollowerPtr();
  if (!one) co_return;
  // While the strategy runs the follower closes in the background and the
  // command is answered at once. Between runs nothing takes a hand-off, so
  // the command closes them itself before its answer.
  if (!core.tasks.stop_requested()) {
    hand_offs::process(*this, one->close_all("manual"), "close all positions");
    co_return;
  }
  const std::function<asio::awaitable<void>()> close_all = [one] { return one->close_all("manual"); };
  co_await guarded(close_all);
}

asio::awaitable<void> FollowDao::handler_op() {
  const auto self = shared_from_this();
  while (!op_list.empty()) {
    Json record = std::move(op_list.front());
    op_list.erase(op_list.begin());
    if (record.is_null()) continue;
    log_info(lib::pyformat("处理命令 %s", str(record)), true, true);
    // A close that fails is logged; the next command and the pass go on.
    const FollowerPtr spot = spot_follow;
    const FollowerPtr futures = futures_follow;
    const std::function<asio::awaitable<void>()> close_spot = [spot, record] { return spot->handler_op(record); };
    const std::function<asio::awaitable<void>()> close_futures = [futures, record] {
      return futures->handler_op(record);
    };
    if (spot) co_await guarded(close_spot);
    if (futures) co_await guarded(close_futures);
  }
}

}  // namespace dao_v2::strategy::follow::follow_dao
