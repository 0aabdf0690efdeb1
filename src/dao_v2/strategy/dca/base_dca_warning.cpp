// The warnings and the failure report.
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/dca/base_dca.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::base_dca {

namespace status = conf::strategy_status_constant;

namespace {

// What a warning is written of: the strategy, and the detail its caller
// gives (the failure text, the error), null when there is none.
struct Warning {
  const BaseDca& dca;
  const Json& detail;
};
using WarningRow = runtime::rows::Row<Warning>;

double number_of(const Json& value) { return lib::number_util::get_number(value, 0).value_or(0); }

Json db_key(const Warning& w) { return w.dca.identifier; }
// The investment as text in the stop and order warnings, as a number in the
// key and trigger warnings, which the host shows as figures.
Json investment_text(const Warning& w) {
  return lib::value_text::str(lib::number_util::format_number(w.dca.init_currency));
}
Json investment_number(const Warning& w) { return lib::number_util::format_number_v2(w.dca.init_currency); }
Json currency_of(const Warning& w) {
  return w.dca.one_order->currency_name ? Json(*w.dca.one_order->currency_name) : Json(nullptr);
}
Json detail(const Warning& w) { return w.detail; }
bool has_detail(const Warning& w) { return !w.detail.is_null(); }
Json dca_type(const Warning& w) { return w.dca.side_type; }
Json win_text(const Warning& w) { return lib::value_text::str(lib::number_util::format_number(w.dca.total_profit)); }
bool is_loss(const Warning& w) { return w.dca.strategy_status == status::LOSS_SUCCESS; }
// The "loss" warning's percentages: the profit over the investment, and the
// yearly figure, whose whole part alone is shown once it passes 1000 %.
Json win_percent(const Warning& w) {
  const double investment = number_of(w.dca.init_currency);
  if (investment == 0) throw std::domain_error("float division by zero");
  const double win_ratio = lib::number_util::plain_round(number_of(w.dca.total_profit) / investment, 6);
  return lib::value_text::str(Json(lib::number_util::plain_round(win_ratio * 100, 2)));
}
Json year_win_percent(const Warning& w) {
  const double year = lib::number_util::plain_round(number_of(w.dca.total_year_profit_ratio) * 100, 2);
  if (year > 1000) return lib::value_text::str(Json(static_cast<std::int64_t>(std::trunc(year))));
  return lib::value_text::str(Json(year));
}
Json price_ratio_of(const Warning& w) { return runtime::rows::held(w.dca.price_ratio); }
Json profit_ratio_of(const Warning& w) { return w.dca.profit_ratio; }
Json dca_number_of(const Warning& w) { return runtime::rows::held(w.dca.dca_number); }

// The head every warning starts with: "dbKey", "investment", "currency".
constexpr WarningRow TEXT_HEAD[] = {{"dbKey", db_key}, {"investment", investment_text}, {"currency", currency_of}};
constexpr WarningRow NUMBER_HEAD[] = {{"dbKey", db_key}, {"investment", investment_number}, {"currency", currency_of}};
constexpr WarningRow MESSAGE_ROW[] = {{"message", detail}};
constexpr WarningRow ERROR_ROW[] = {{"error", detail, has_detail}};
constexpr WarningRow DCA_TYPE[] = {{"dcaType", dca_type}};
constexpr WarningRow TRIGGER[] = {{"priceRatio", price_ratio_of}, {"profitRatio", profit_ratio_of}, {"dcaNumber", dca_number_of}};

constexpr auto CREATE_ERROR_ROWS = runtime::rows::join(TEXT_HEAD, MESSAGE_ROW);
constexpr auto FAIL_ROWS = runtime::rows::join(TEXT_HEAD, ERROR_ROW);
// The close warnings carry the result between the investment and the currency.
constexpr WarningRow CLOSE_ROWS[] = {
    {"dbKey", db_key},
    {"investment", investment_text},
    {"win", win_text},
    {"currency", currency_of},
    {"winPercent", win_percent, is_loss},
    {"yearWinPercent", year_win_percent, is_loss},
};
constexpr auto API_KEY_ROWS = runtime::rows::join(NUMBER_HEAD, DCA_TYPE);
constexpr auto TRIGGER_ROWS = runtime::rows::join(NUMBER_HEAD, DCA_TYPE, TRIGGER);

// The warning of `rows`. Raises without an order object, so a strategy that
// never got one sends none.
template <class Rows>
Json warning_of(const BaseDca& s, const Rows& rows, const Json& detail = nullptr) {
  if (!s.one_order) throw std::logic_error("no order object");
  return runtime::rows::record_of(Warning{s, detail}, rows);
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
    Json params_ = warning_of(*this, CREATE_ERROR_ROWS, Json(msg));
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
    Json params_ = warning_of(*this, FAIL_ROWS, message);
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
  process_fail(warning_key, fail_msg, runtime::rows::record_of(Warning{*this, message}, ERROR_ROW));
  if (report_error) std::rethrow_exception(report_error);
}

asio::awaitable<void> BaseDca::send_close_warn() {
  std::optional<std::string> failure;
  try {
    const bool loss = strategy_status == status::LOSS_SUCCESS;
    if (!loss && strategy_status != status::EXIT_BY_CANCEL_ORDER) co_return;
    Json params_ = warning_of(*this, CLOSE_ROWS);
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
    Json params_ = warning_of(*this, API_KEY_ROWS);
    co_await send_warn("apiKeyError", "fail", std::move(params_));
  } catch (...) {
    failure = lib::exception_util::get_msg(std::current_exception());
  }
  if (failure) lib::log_util::process_error(*failure);
}

asio::awaitable<void> BaseDca::send_trigger_warn() {
  std::optional<std::string> failure;
  try {
    Json params_ = warning_of(*this, TRIGGER_ROWS);
    co_await send_warn("trigger", "success", std::move(params_));
  } catch (...) {
    failure = lib::exception_util::get_msg(std::current_exception());
  }
  if (failure) report_warning_failure(*this, *failure);
}

}  // namespace dao_v2::strategy::dca::base_dca
