// The drawn-line order's construction, its set-up from the host's parameters
// (or the fields of its last status record, when the host restarts it), the
// live reset of its sizes and expiry, and its reports and endings.
#include "dao_v2/strategy/draw/draw.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao/coin.h"
#include "dao_v2/strategy/common/order_start.h"
#include "dao_v2/strategy/common/params.h"
#include "dao_v2/strategy/runtime/record_resender.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::draw::draw {

namespace {

namespace status = conf::strategy_status_constant;
namespace order_start = common::order_start;
using common::params::as_text;
using common::params::is_text;
using common::params::param;
using common::params::param_error;
using exceptions::common_exception::CommonException;
using lib::number_util::get_int;
using lib::number_util::get_number;

constexpr const char* SIZES_KEY = "total_amount / total_trade / free_percent";


// A setting of 0 is off; below 0 is the parameter error of its key.
std::optional<double> profit_loss_setting(const Json& params, const char* key) {
  const double value = get_number(param(params, key), 0.0).value_or(0);
  if (value < 0) param_error(key);
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

Draw::Draw(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : strategy_id(std::move(strategy_id_)),
      master(std::move(master_)),
      engine_context(exceptions::strategy_contract::master_context(master)),
      params(std::move(params_)),
      request_origin(conf::process_config::ProcessConfig::draw_order_request_origin) {}

std::string Draw::log_data() const { return lib::pyformat("draw %s %s", or_null(identifier), strategy_id); }

void Draw::log_info(const std::string& msg) const { lib::log_util::info(msg, true, true); }

asio::awaitable<void> Draw::init(bool) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const dao::coin::PairConfig pair_conf =
        co_await order_start::read_pair(engine_context, conn_dao.lock(), params, identifier, true);
    api_key_id = order_start::read_key(params);
    const Json& type_value = pair_conf->contains("type") ? (*pair_conf)["type"] : Json(nullptr);
    if (type_value.is_string()) trade_type = type_value.get<std::string>();
    isolated = param(params, "isolated");
    margin_coin = param(params, "margin_coin");
    account_type = param(params, "account_type");
    op = is_text(param(params, "op"), "close") ? "close" : "open";
    const Json& side_value = param(params, "order_side");
    if (!is_text(side_value, "bid") && !is_text(side_value, "ask")) param_error("order_side");
    order_side = side_value.get<std::string>();

    total_amount = get_number(param(params, "total_amount"), 0.0).value_or(0);
    total_trade = get_number(param(params, "total_trade"), 0.0).value_or(0);
    free_percent = get_number(param(params, "free_percent"), 0.0).value_or(0);
    if (total_trade <= 0 && total_amount <= 0 && free_percent <= 0) param_error(SIZES_KEY);
    expire_time = std::max<std::int64_t>(0, get_int(param(params, "expire_time"), 0).value_or(0));

    order_id = param(params, "order_id");
    stop_order_id = param(params, "stop_order_id");
    stop_type = param(params, "stop_type");
    finish_price = get_number(param(params, "finish_price"));
    finish_sheet = get_number(param(params, "finish_sheet"));
    close_sheet = get_number(param(params, "close_sheet"));
    finish_trade = get_number(param(params, "finish_trade"));
    if (op == "open") {
      profit_price = profit_loss_setting(params, "profit_price");
      loss_price = profit_loss_setting(params, "loss_price");
      profit_diff = profit_loss_setting(params, "profit_diff");
      loss_diff = profit_loss_setting(params, "loss_diff");
      profit_ratio = profit_loss_setting(params, "profit_ratio");
      loss_ratio = profit_loss_setting(params, "loss_ratio");
      has_profit_loss = profit_price || loss_price || profit_diff || loss_diff || profit_ratio || loss_ratio;
    }
    if (common::params::is_sent(param(params, "request_origin"))) request_origin = as_text(params["request_origin"]);

    std::weak_ptr<void> owner = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, conn_dao, params, request_origin, true, order_factory);
    one_dao = one_order->dao;
    co_await one_order->init_account_conf(nullptr, 3);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) order_start::setup_failed(failure);
}

asio::awaitable<void> Draw::reset_conf(Json reset) {
  if (!reset.is_object()) co_return;
  const double now_amount = get_number(param(reset, "total_amount")).value_or(total_amount);
  const double now_trade = get_number(param(reset, "total_trade")).value_or(total_trade);
  const double now_percent = get_number(param(reset, "free_percent")).value_or(free_percent);
  if (now_amount <= 0 && now_trade <= 0 && now_percent <= 0) param_error(SIZES_KEY);
  std::optional<std::int64_t> now_expire = get_int(param(reset, "expire_time"));
  if (now_expire && *now_expire <= 0) now_expire = 0;
  total_amount = now_amount;
  total_trade = now_trade;
  free_percent = now_percent;
  if (now_expire) expire_time = *now_expire;
}

// ---- reports ----

Json Draw::info_record() const {
  return Json{{"api_key_id", or_null(api_key_id)},
              {"identifier", or_null(identifier)},
              {"trade_type", or_null(trade_type)},
              {"isolated", isolated},
              {"margin_coin", margin_coin},
              {"account_type", account_type},
              {"op", op},
              {"order_side", order_side},
              {"total_amount", total_amount},
              {"total_trade", total_trade},
              {"free_percent", free_percent},
              {"expire_time", expire_time},
              {"order_id", order_id},
              {"stop_order_id", stop_order_id},
              {"stop_type", stop_type},
              {"finish_price", or_null(finish_price)},
              {"finish_sheet", or_null(finish_sheet)},
              {"close_sheet", or_null(close_sheet)},
              {"finish_trade", or_null(finish_trade)},
              {"usedPP", or_null(check_profit_price)},
              {"usedLP", or_null(check_loss_price)},
              {"profit_price", or_null(profit_price)},
              {"loss_price", or_null(loss_price)},
              {"profit_diff", or_null(profit_diff)},
              {"loss_diff", or_null(loss_diff)},
              {"profit_ratio", or_null(profit_ratio)},
              {"loss_ratio", or_null(loss_ratio)},
              {"strategy_status", strategy_status},
              {"updateTime", std::to_string(core.clocks.wall_seconds())}};
}

runtime::status_sender::Hooks Draw::status_hooks() {
  namespace sender = runtime::status_sender;
  sender::Hooks hooks;
  hooks.terms = [] {
    return sender::Terms{.info_type = "drawInfo", .interval = std::chrono::milliseconds(1000), .family_spacing = false};
  };
  hooks.record = [this]() -> asio::awaitable<Json> { co_return info_record(); };
  hooks.delivery = runtime::record_resender::delivery_of(*this);
  return hooks;
}

asio::awaitable<void> Draw::send_info() {
  auto self = shared_from_this();
  co_await core.status_sender.send(true);
}

asio::awaitable<void> Draw::send_warn(std::string key, std::string warn_status, Json warn_params) {
  auto self = shared_from_this();
  const auto channel = conn_dao.lock();
  if (!channel) throw std::runtime_error("no channel to the host");
  Json record{{"warningKey", std::move(key)}, {"warningStatus", std::move(warn_status)}, {"params", std::move(warn_params)}};
  co_await channel->connect_send_warning(std::move(record), "drawWarning");
}

asio::awaitable<void> Draw::send_fail(std::string warning_key, Json message, std::string fail_msg) {
  auto self = shared_from_this();
  Json stop = Json::object();
  if (!message.is_null()) stop["error"] = message;
  std::exception_ptr failure;
  try {
    Json warn_params{{"dbKey", or_null(identifier)}, {"time", std::to_string(core.clocks.wall_seconds())}};
    if (!message.is_null()) warn_params["error"] = message;
    co_await send_warn(warning_key, "fail", std::move(warn_params));
  } catch (...) {
    failure = std::current_exception();
  }
  // The run ends as failed whatever became of the warning, a teardown included.
  process_fail(warning_key, std::move(fail_msg), std::move(stop));
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  const std::string text = lib::exception_util::get_msg(failure);
  if (one_order) {
    one_order->send_log(Json("processError"), std::string(), "processError", Json{{"error", text}},
                        lib::pyformat("%s %s", log_data(), text));
  }
}

void Draw::process_fail(std::string msg_key, std::string fail_text, Json stop_params_) {
  stop_msg_key = std::move(msg_key);
  fail_message = std::move(fail_text);
  stop_params = stop_params_.is_null() ? Json::object() : std::move(stop_params_);
  log_info(fail_message);
  core.run_state = false;
  stop_by_self = true;
  strategy_status = std::string(status::PROCESS_ERROR);
}

asio::awaitable<void> Draw::send_success(std::string msg_key) {
  auto self = shared_from_this();
  if (msg_key == status::PROFIT_SUCCESS) {
    strategy_status = std::string(status::PROFIT_SUCCESS);
  } else if (msg_key == status::LOSS_SUCCESS) {
    strategy_status = std::string(status::LOSS_SUCCESS);
  } else {
    strategy_status = std::string(status::FINISHED);
  }
  Json warn_params{{"dbKey", or_null(identifier)}, {"time", std::to_string(core.clocks.wall_seconds())}};
  co_await send_warn(strategy_status, "success", std::move(warn_params));
  stop_msg_key = std::move(msg_key);
  core.run_state = false;
  stop_by_self = true;
}

}  // namespace dao_v2::strategy::draw::draw
