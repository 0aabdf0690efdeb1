// The order object's set-up: its data-access object and the account
// configuration the strategy needs.
#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

#include "conf/log_code.h"
#include "conf/loop_config.h"
#include "conf/log_key.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/periodic.h"
#include "lib/time_util.h"

namespace dao_v2::common::order_base {

using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;

namespace {

constexpr std::string_view INIT_ACCOUNT_FAIL_TEXT = "初始化账户配置失败";
constexpr std::chrono::milliseconds ACCOUNT_CONF_RETRY_WAIT{500};

}  // namespace

namespace {

// The claim lives as long as the refresh: a second start meanwhile does nothing.
asio::awaitable<void> run_fee_refresh(OrderPtr order, lib::periodic::Claim claim) {
  co_await order->update_fee_ratio_thread();
}

}  // namespace

asio::awaitable<bool> OrderBase::init() {
  // The pair's configuration first: the data-access factory is asked with the market type it sets.
  co_await HandlerOrder::init();
  dao = co_await obtain_dao();
  if (!dao) co_return false;
  fee_refresh_started_ = true;
  start_fee_refresh();
  co_return true;
}

asio::awaitable<std::shared_ptr<dao_v2::exchange::base::BaseDao>> OrderBase::obtain_dao() {
  std::optional<bool> isolated_flag;
  if (isolated.is_boolean()) isolated_flag = isolated.get<bool>();
  co_return co_await dao_v2::exchange::base::BaseDao::get_dao(engine_context(), conn_dao.lock(), identifier,
                                                              api_key_id, request_origin, trade_type, isolated_flag,
                                                              margin_coin, key_type);
}

void OrderBase::start_fee_refresh() {
  lib::periodic::Claim claim = lib::periodic::Claim::take(fee_refresh_running_);
  if (!claim) return;
  conf::loop_config::LoopConfig::run_coroutine_thread_safe(
      run_fee_refresh(std::static_pointer_cast<OrderBase>(shared_from_this()), std::move(claim)));
}

void OrderBase::resume_fee_refresh() {
  if (fee_refresh_started_) start_fee_refresh();
}

asio::awaitable<bool> OrderBase::init_account_conf(Json* stop_params, std::optional<std::int64_t> number,
                                                   bool throw_exception) {
  if (number && *number > 1) {
    for (std::int64_t attempt = 1; attempt < *number; ++attempt) {
      try {
        if (dao && co_await dao->init_account_conf()) co_return true;
      } catch (...) {
        // Only the last attempt reports; a cancellation still ends the wait.
        if (lib::exception_util::is_cancellation(std::current_exception())) throw;
      }
      co_await lib::time_util::wait_for(ACCOUNT_CONF_RETRY_WAIT);
    }
  }
  try {
    if (dao && co_await dao->init_account_conf()) co_return true;
  } catch (const LogException& e) {
    if (stop_params && stop_params->is_object()) {
      (*stop_params)["log_key"] = e.log_key;
      (*stop_params)["log_type"] = "error";
      (*stop_params)["params"] = e.params;
    }
    send_log(e.log_key, std::string(), "error", e.params, e.print_str);
  }
  if (throw_exception) {
    throw CommonException({.message = std::string(INIT_ACCOUNT_FAIL_TEXT),
                           .code = conf::log_code::INIT_ACCOUNT_INFO_ERROR,
                           .log_key = std::string(conf::log_key::INIT_ACCOUNT_INFO_ERROR),
                           .params = Json{{"error", "Failed to initialize account configuration. Please try again."}}});
  }
  co_return false;
}

}  // namespace dao_v2::common::order_base
