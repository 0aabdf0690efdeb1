// The follower's reports to the host: a failed placement, a position closed
// by its take-profit or stop-loss, the finished positions one by one, and
// the base's status part. A warning that cannot be sent leaves a line in the
// process log; the caller goes on.
#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <utility>

#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/follow/base_follow.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::follow::base_follow {

namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

void log_failure(const std::exception_ptr& failure) {
  lib::log_util::process_error(lib::exception_util::get_msg(failure));
}

}  // namespace

asio::awaitable<void> BaseFollow::send_order_fail(OrderPtr one_order, Json check_log_key, Json check_log_params) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    Json params = Json::object();
    params["dbKey"] = one_order->identifier;
    params["log_key"] = std::move(check_log_key);
    params["log_params"] = std::move(check_log_params);
    co_await master.send_warn("createOrderFail", "fail", std::move(params));
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  if (failure) log_failure(failure);
}

asio::awaitable<void> BaseFollow::send_stop_warning(OrderPtr one_order, std::string key, std::string status,
                                                    Json profit, Json price) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    Json params = Json::object();
    params["dbKey"] = one_order->identifier;
    params["price"] = lib::value_text::str(price);
    params["profit"] = lib::value_text::str(profit);
    params["initCurrency"] = lib::value_text::str(master.init_currency);
    params["currency"] = upper(one_order->balance_key.value_or(std::string()));
    co_await master.send_warn(std::move(key), std::move(status), std::move(params));
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  if (failure) log_failure(failure);
}

asio::awaitable<void> BaseFollow::send_profit(OrderPtr one_order, Json profit, Json price) {
  co_await send_stop_warning(std::move(one_order), "profitSuccess", "success", std::move(profit), std::move(price));
}

asio::awaitable<void> BaseFollow::send_loss(OrderPtr one_order, Json profit, Json price) {
  co_await send_stop_warning(std::move(one_order), "lossSuccess", "fail", std::move(profit), std::move(price));
}

asio::awaitable<void> BaseFollow::send_finish_order(bool check_run) {
  const auto self = shared_from_this();
  if (send_order_info_lock) co_return;
  send_order_info_lock = true;
  std::exception_ptr failure;
  try {
    for (const std::string& key : common::record_text::keys_of(position_history)) {
      if (!position_history.contains(key) || position_history[key].is_null()) {
        position_history.erase(key);
        continue;
      }
      const bool taken = co_await master.send_finish_order(position_history[key]);
      if (taken) position_history.erase(key);
      if (check_run && !master.core.run_state) break;
      co_await master.core.sleep(finish_order_gap);
    }
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) {
      send_order_info_lock = false;
      throw;
    }
    failure = std::current_exception();
  }
  send_order_info_lock = false;
  if (failure) log_failure(failure);
}

asio::awaitable<Json> BaseFollow::get_info() {
  co_return Json{{"details", lib::json_util::encode(position_list, std::string("{}"))}};
}

Json BaseFollow::status_part(const Json& totals) const {
  Json total = Json::array();
  for (const auto& [key, group] : totals.items()) total.push_back(group);
  return Json{{"details", lib::json_util::encode(position_list, "{}")},
              {"total", lib::json_util::encode(total, "[]")},
              {"history", lib::json_util::encode(position_history, "{}")}};
}

}  // namespace dao_v2::strategy::follow::base_follow
