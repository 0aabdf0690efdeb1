// The one-click hedge's status record, its figures and the funding notice.
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "conf/log_key.h"
#include "exceptions/common_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::one_click_hedge {

namespace lk = conf::log_key;

namespace {

// Both arguments come by value because send_info passes this coroutine to hand_off instead of
// awaiting it, so the frame must own what it uses. The channel is locked only once the coroutine
// runs; if it has gone by then, the upload is dropped quietly.
asio::awaitable<void> deliver_upload(std::weak_ptr<lib::request_channel::RequestChannel> conn_dao, Json upload) {
  const auto channel = conn_dao.lock();
  if (!channel) co_return;
  co_await channel->connect_send_upload(std::move(upload), "uploadBalance");
}

}  // namespace

// Length in seconds of the local calendar year that holds now_seconds, measured from one local new
// year to the next. A common year gives 365 * 86400 = 31536000 and a leap year 31622400, so
// annualised figures follow the actual year.
std::int64_t OneClickHedge::get_year_interval(std::int64_t now_seconds) {
  const std::time_t now = static_cast<std::time_t>(now_seconds);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  const auto new_year = [](int year) {
    std::tm start{};
    start.tm_year = year - 1900;
    start.tm_mon = 0;
    start.tm_mday = 1;
    // A negative flag makes mktime work out itself whether daylight saving applies on 1 January; a
    // fixed 0 or 1 could shift the start by an hour in some zones.
    start.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&start));
  };
  const int year = local.tm_year + 1900;
  return new_year(year + 1) - new_year(year);
}

// Treats the fund as the income of one 8-hour period (28800 seconds) and scales it to the year. In
// a common year that is 31536000 / 28800 = 1095 periods, so a fund of 2 gives 2190.
double OneClickHedge::get_fund_year_income(double fund, std::int64_t now_seconds) const {
  const lib::decimal_util::Value product =
      lib::decimal_util::mul(Json(fund), Json(get_year_interval(now_seconds)), assets_precision);
  return lib::decimal_util::div_not_none(product, Json(28800), assets_precision, false, false, true).to_double();
}

// Each leg's open value is divided by its own leverage before the two are added. With 1000 open at
// leverage 2 and 1000 at leverage 1, the result is 500 + 1000 = 1500.
double OneClickHedge::get_total_use() const {
  return lib::number_util::plain_round(primary_figures.open_currency / primary_leverage +
                                           secondary_figures.open_currency / secondary_leverage,
                                       assets_precision);
}

double OneClickHedge::get_income_24H(std::int64_t now_seconds) const {
  // Goes back to the last 8-hour boundary and then a full day more. For now = 200000 the boundary
  // is 172800 and the window starts at 86400. The comparison below is strict, so entries at
  // 115200, 144000 and 172800 count and the one at 86400 does not.
  const std::int64_t window_start = now_seconds - (now_seconds % 28800) - 86400;
  double income = 0;
  for (auto entry = fund_list.begin(); entry != fund_list.end(); ++entry) {
    // A restored key that is no number counts nothing.
    const std::optional<std::int64_t> time = lib::number_util::get_int(Json(entry.key()));
    if (time && *time > window_start) {
      // Rounding after each addition keeps binary floating-point residue from building up in the
      // sum. An entry whose value yields no number adds 0.
      income = lib::number_util::plain_round(income + lib::number_util::get_number(entry.value(), 0.0).value_or(0), assets_precision);
    }
  }
  return income;
}

// The clock is read once, so the age, the yearly rate and the 24-hour income all refer to the same
// moment. The record is built without sending anything, and an exception from here reaches the
// handlers in send_info.
Json OneClickHedge::status_record() const {
  const std::int64_t now_seconds = core.clocks.wall_seconds();
  const double net_income = get_now_currency_and_net_income().second;
  const double income = get_total_income();
  // create_time is in milliseconds, the clock in seconds. Without a positive create_time the hedge
  // counts as created now, which makes the interval 0 and leaves apy at 0.
  const std::int64_t created = create_time && *create_time > 0 ? *create_time / 1000 : now_seconds;
  std::int64_t run_interval = now_seconds - created;
  double apy = 0;
  if (run_interval > 0) {
    // A young hedge is rated as if it had run at least 8 hours, so a few minutes of income are not
    // blown up to a year. With net income 3, 1000 traded and an age of 600 seconds, a common year
    // gives 3 * 31536000 / 28800 / 1000 = 3.285.
    run_interval = std::max<std::int64_t>(run_interval, 28800);
    // Floating-point division by zero would yield infinity or NaN without raising anything.
    // Throwing stops the record instead, and send_info logs the message.
    if (total_open_trade == 0) throw std::domain_error("float division by zero");
    apy = lib::number_util::plain_round(
        net_income * static_cast<double>(get_year_interval(now_seconds)) / static_cast<double>(run_interval) /
            total_open_trade,
        6);
  }
  const auto leg_info = [this](const HedgeLeg& leg, double leverage) {
    // The figures are chosen by the leg's address, so the lambda has to be given the member
    // itself; a copy of primary would select the secondary figures.
    const LegFigures& f = &leg == &primary ? primary_figures : secondary_figures;
    Json record{{"identifier", leg.identifier}, {policy.generation.symbol_key, leg.symbol}, {"leverage", leverage}};
    for (const FigureRow& row : figure_rows()) {
      if (keeps(row.first_only)) record[row.key] = f.*row.field;
    }
    return record;
  };
  // An unset ratio is written as null, so its key is present in the record either way.
  const auto optional_number = [](const std::optional<double>& value) { return value ? Json(*value) : Json(); };
  Json record = Json::object();
  record["open_ratio"] = optional_number(open_pct);
  record["close_ratio"] = optional_number(close_pct);
  record["open_fund_ratio"] = optional_number(open_fund_ratio);
  record["close_fund_ratio"] = optional_number(close_fund_ratio);
  record["trade"] = optional_number(open_trade);
  record["decrease_ratio"] = decrease_ratio;
  record["decrease_leverage"] = lib::number_util::plain_round(decrease_ratio * 100, ratio_precision);
  record["create_time"] = create_time ? Json(*create_time) : Json();
  record["fund_income_time"] = fund_income_time;
  record["fund_income"] = fund_income;
  record["fund_income_left_coin"] = fund_income_left_coin;
  record["total_income"] = income;
  record["net_income"] = net_income;
  record["income_24H"] = get_income_24H(now_seconds);
  record["apy"] = apy;
  record["total_open_trade"] = total_open_trade;
  record["total_use_trade"] = get_total_use();
  record["left_trade"] = get_left_trade();
  record["fund_list"] = lib::json_util::encode(fund_list, "{}");
  record["is_only_close"] = is_only_close;
  record["is_quick_close"] = is_quick_close;
  // These three keys pass the same keeps test that leg_info applies to its first_only rows.
  if (keeps(true)) {
    record["version"] = version;
    record["fee_cost"] = fee_cost;
    record["is_auto_balance"] = is_auto_balance;
  }
  record["primary"] = leg_info(primary, primary_leverage);
  record["secondary"] = leg_info(secondary, secondary_leverage);
  return record;
}

// Builds the record, sends it and then hands off the balance upload where the policy wants one.
// Holding self keeps the object alive while the coroutine is suspended in the send.
asio::awaitable<void> OneClickHedge::send_info() {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    Json record = status_record();
    const auto channel = conn_dao.lock();
    if (!channel) co_return;
    // The upload is built from a copy of the record, and this must happen before the next
    // statement moves the record away.
    Json upload = policy.generation.uploads_balance ? upload_record(record) : Json();
    co_await channel->connect_send_info(std::move(record), "autoInfo");
    if (!upload.is_null()) hand_off(deliver_upload(conn_dao, std::move(upload)), "upload balance");
  } catch (const exceptions::common_exception::CommonException&) {
    // A CommonException ends the send without a log entry; other failures are kept and logged
    // below.
    co_return;
  } catch (...) {
    // Cancellation has to travel on to whoever cancelled the coroutine, so it is neither swallowed
    // nor logged as an error.
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  if (!failure || !primary.order) co_return;
  const std::string error = lib::exception_util::get_msg(failure);
  primary.order->send_log(Json(std::string(lk::PROCESS_ERROR)), std::string(), "processError",
                          Json{{"error", error}}, lib::pyformat(PROCESS_ERROR_LOG, error));
}

Json OneClickHedge::upload_record(Json record) const {
  const auto [currency_now, net] = get_now_currency_and_net_income();
  // Null tells send_info to skip the upload: there is no positive current value, or no creation
  // time to report.
  if (!(currency_now > 0) || !create_time || *create_time <= 0) return nullptr;
  const auto figure = [this](double value) {
    return policy.exchange.upload_as_text ? Json(lib::value_text::str(Json(value))) : Json(value);
  };
  // The record as it leaves: the channel adds its method (and the runner its identity).
  record["method"] = "autoInfo";
  return Json{{"currency_init", figure(total_open_trade)},
              {"currency_now", figure(currency_now)},
              {"net_income", figure(net)},
              {"income", figure(get_total_income())},
              {"create_time", std::to_string(*create_time / 1000)},
              {"data", lib::json_util::encode(record, "{}")}};
}

// Works out one funding payment's income and yearly rate, then logs it, sends it to the channel,
// or does both, as the two flags say. Unlike send_info, it also logs a CommonException.
asio::awaitable<void> OneClickHedge::send_warn(double fund, bool send_log, bool send_warning) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    using lib::number_util::plain_round;
    const double income = get_fund(fund).value_or(0);
    const double year_income = get_fund_year_income(income, core.clocks.wall_seconds());
    const double total_use = get_total_use();
    // The rate is taken on the capital in use, and on total_open_trade when nothing is in use. An
    // income of 0.5 over a common year is 547.5; on 1500 in use that makes an apy of 0.365.
    const double total_input = total_use > 0 ? total_use : total_open_trade;
    const double apy = plain_round(year_income / total_input, 6);
    const std::string currency = primary.order->currency_name.value_or("");
    const double total = get_total_income();
    const double net_income = get_now_currency_and_net_income().second;
    Json data{{"income", income}, {"apy", apy}, {"total_income", total}, {"net_profit", net_income},
              {"currency", currency}};
    const double format_income = plain_round(income, 4);
    // Only the log shows apy as a percentage, 0.365 becoming 36.5; the data for the channel keeps
    // the fraction and the finer rounding.
    const double format_apy = plain_round(apy * 100, 2);
    const double format_total = plain_round(total, 4);
    const double format_net = plain_round(net_income, 4);
    using hedging_base::number_text;
    if (send_log) {
      primary.order->send_log(
          Json(std::string(lk::FUND_INCOME)), std::string(), "log",
          Json{{"income", format_income},
               {"currency", currency},
               {"apy", format_apy},
               {"total_income", format_total},
               {"net_income", format_net}},
          lib::pyformat("本次资金费收益: %s%s, 本次年化: %s%%, 累计收益%s%s, 净利润: %s%s", number_text(format_income), currency,
                        number_text(format_apy), number_text(format_total), currency, number_text(format_net),
                        currency));
    }
    const auto channel = send_warning ? conn_dao.lock() : nullptr;
    if (channel) co_await channel->connect_send_warning(std::move(data), "autoFund");
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const std::string error = lib::exception_util::get_msg(failure);
  primary.order->send_log(Json(std::string(lk::PROCESS_ERROR)), std::string(), "processError",
                          Json{{"error", error}}, lib::pyformat(PROCESS_ERROR_LOG, error));
}

// Goes out through the order the caller passes, whereas send_sell_fund uses the primary leg's
// order.
void OneClickHedge::send_start_position(const hedging_base::OrderPtr& one_order) const {
  one_order->send_log(Json(std::string(lk::AUTO_START)), std::string(), "log", Json::object(), "仓位平衡开始");
}

void OneClickHedge::send_finish_position(const hedging_base::OrderPtr& one_order) const {
  one_order->send_log(Json(std::string(lk::AUTO_FINISH)), std::string(), "log", Json::object(), "仓位平衡结束");
}

void OneClickHedge::send_sell_fund(double amount, const std::string& coin) const {
  primary.order->send_log(Json(std::string(lk::SELL_FUND)), std::nullopt, "log", Json{{"amount", amount}, {"coin", coin}},
                          lib::pyformat("资金费收益达到%s %s", hedging_base::number_text(amount), coin));
}
}  // namespace dao_v2::strategy::common::one_click_hedge
