// The warnings and the failure report.
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/dca/base_dca.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::base_dca {

namespace status = conf::strategy_status_constant;

namespace {

// How the investment goes out: as text in the stop and order warnings, as a
// number in the key and trigger warnings, which the host shows as figures.
enum class Investment { text, number };

// "dbKey", "investment", "currency": the head every warning starts with.
// Raises without an order object, so a strategy that never got one sends none.
Json warning_head(const BaseDca& s, Investment form) {
  if (!s.one_order) throw std::logic_error("no order object");
  Json params = Json::object();
  params["dbKey"] = s.identifier;
  if (form == Investment::text) {
    params["investment"] = lib::value_text::str(lib::number_util::format_number(s.init_currency));
  } else {
    params["investment"] = lib::number_util::format_number_v2(s.init_currency);
  }
  params["currency"] = s.one_order->currency_name ? Json(*s.one_order->currency_name) : Json(nullptr);
  return params;
}

double number_of(const Json& value) { return lib::number_util::get_number(value, 0).value_or(0); }

// The "loss" warning's percentages: the profit over the investment, and the
// yearly figure, whose whole part alone is shown once it passes 1000 %.
void add_win_percents(const BaseDca& s, Json& params) {
  const double investment = number_of(s.init_currency);
  if (investment == 0) throw std::domain_error("float division by zero");
  const double win_ratio = lib::number_util::plain_round(number_of(s.total_profit) / investment, 6);
  params["winPercent"] = lib::value_text::str(Json(lib::number_util::plain_round(win_ratio * 100, 2)));
  const double year = lib::number_util::plain_round(number_of(s.total_year_profit_ratio) * 100, 2);
  if (year > 1000) {
    params["yearWinPercent"] = lib::value_text::str(Json(static_cast<std::int64_t>(std::trunc(year))));
  } else {
    params["yearWinPercent"] = lib::value_text::str(Json(year));
  }
}

// The user log record of an error met while a warning was built or sent.
void report_warning_failure(BaseDca& s, const std::string& error) {
  if (!s.one_order) return;
  s.one_order->send_log("processError", std::string(), "processError", Json{{"error", error}},
                        lib::pyformat("%s %s", s.log_data(), error), nullptr, true);
}

asio::awaitable<void> warn_task(std::shared_ptr<BaseDca> self, std::string key, Json params) {
  co_await self->send_warn(std::move(key), "fail", std::move(params));
}

}  // namespace

asio::awaitable<void> BaseDca::send_create_error_warn(std::string msg, std::string) {
  std::optional<std::string> failure;
  try {
    strategy_status = status::CREATE_ORDER_ERROR;
    co_await pause();
    Json params_ = warning_head(*this, Investment::text);
    params_["message"] = msg;
    auto self = std::static_pointer_cast<BaseDca>(shared_from_this());
    runtime::run_steps::hand_off(core.tasks, warn_task(std::move(self), "createOrderError", std::move(params_)),
                                 "create error warning");
  } catch (...) {
    failure = lib::exception_util::get_msg(std::current_exception());
  }
  if (failure) lib::log_util::process_error(*failure);
}

asio::awaitable<void> BaseDca::send_fail(std::string warning_key, Json message, std::string fail_msg) {
  std::exception_ptr report_error;
  std::optional<std::string> failure;
  try {
    Json params_ = warning_head(*this, Investment::text);
    if (!message.is_null()) params_["error"] = message;
    co_await send_warn(warning_key, "fail", std::move(params_));
  } catch (...) {
    failure = lib::exception_util::get_msg(std::current_exception());
  }
  if (failure) {
    try {
      report_warning_failure(*this, *failure);
    } catch (...) {
      report_error = std::current_exception();
    }
  }
  // The stop holds even when its warning could not go out.
  Json stop = Json::object();
  if (!message.is_null()) stop["error"] = message;
  process_fail(warning_key, fail_msg, std::move(stop));
  if (report_error) std::rethrow_exception(report_error);
}

asio::awaitable<void> BaseDca::send_close_warn() {
  std::optional<std::string> failure;
  try {
    const bool loss = strategy_status == status::LOSS_SUCCESS;
    if (!loss && strategy_status != status::EXIT_BY_CANCEL_ORDER) co_return;
    Json params_ = warning_head(*this, Investment::text);
    Json currency = params_["currency"];
    params_.erase("currency");
    params_["win"] = lib::value_text::str(lib::number_util::format_number(total_profit));
    params_["currency"] = std::move(currency);
    if (loss) add_win_percents(*this, params_);
    const std::string key = loss ? "loss" : "cancelOrder";
    co_await send_warn(key, "fail", std::move(params_));
  } catch (...) {
    failure = lib::exception_util::get_msg(std::current_exception());
  }
  if (failure) lib::log_util::process_error(*failure);
}

asio::awaitable<void> BaseDca::send_api_key_error_warn() {
  std::optional<std::string> failure;
  try {
    Json params_ = warning_head(*this, Investment::number);
    params_["dcaType"] = side_type;
    co_await send_warn("apiKeyError", "fail", std::move(params_));
  } catch (...) {
    failure = lib::exception_util::get_msg(std::current_exception());
  }
  if (failure) lib::log_util::process_error(*failure);
}

asio::awaitable<void> BaseDca::send_trigger_warn() {
  std::optional<std::string> failure;
  try {
    Json params_ = warning_head(*this, Investment::number);
    params_["dcaType"] = side_type;
    params_["priceRatio"] = price_ratio ? Json(*price_ratio) : Json(nullptr);
    params_["profitRatio"] = profit_ratio;
    params_["dcaNumber"] = dca_number ? Json(*dca_number) : Json(nullptr);
    co_await send_warn("trigger", "success", std::move(params_));
  } catch (...) {
    failure = lib::exception_util::get_msg(std::current_exception());
  }
  if (failure) report_warning_failure(*this, *failure);
}

}  // namespace dao_v2::strategy::dca::base_dca
