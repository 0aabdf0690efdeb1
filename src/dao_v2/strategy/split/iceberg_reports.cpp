// The status record, which read back as start parameters resumes the run,
// and the three end reports with their summary of what was done.
#include "conf/log_key.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/split/iceberg.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::split::iceberg {

namespace nu = lib::number_util;

namespace {

std::string text_of(std::int64_t number) { return lib::value_text::str(Json(number)); }

namespace rows = runtime::rows;
using Row = rows::Row<Iceberg>;

Json order_list_text(const Iceberg& s) { return lib::json_util::encode(s.order_list, std::string("{}")); }
Json update_time(const Iceberg& s) { return text_of(s.core.clocks.wall_seconds()); }

// The entries of the status record after the base's, in the order the host
// reads them; read back as start parameters they resume the run.
constexpr Row ICEBERG_INFO[] = {
    {"orderList", &order_list_text},
    {"op", &rows::value<Iceberg, &Iceberg::op>},
    {"orderSide", &rows::value<Iceberg, &Iceberg::order_side>},
    {"icebergType", &rows::value<Iceberg, &Iceberg::iceberg_type>},
    {"orderNumber", &rows::value<Iceberg, &Iceberg::order_number>},
    {"singleSheet", &rows::text<Iceberg, &Iceberg::single_sheet>},
    {"singleTrade", &rows::text<Iceberg, &Iceberg::single_cost>},
    {"singleAmount", &rows::text<Iceberg, &Iceberg::single_amount>},
    {"totalSheet", &rows::text<Iceberg, &Iceberg::total_sheet>},
    {"totalTrade", &rows::text<Iceberg, &Iceberg::total_cost>},
    {"totalAmount", &rows::text<Iceberg, &Iceberg::total_amount>},
    {"randomQuantityPercent", &rows::text<Iceberg, &Iceberg::random_percent>},
    {"triggered", &rows::value<Iceberg, &Iceberg::is_trigger>},
    {"triggerPrice", &rows::text<Iceberg, &Iceberg::trigger_price>},
    {"triggerType", &rows::value<Iceberg, &Iceberg::trigger_type>},
    {"expireTime", &rows::text<Iceberg, &Iceberg::expire_timestamp>},
    {"tradeOrderCount", &rows::text<Iceberg, &Iceberg::trade_order_count>},
    {"updateTime", &update_time},
    {"checkSymbol", &rows::value<Iceberg, &Iceberg::symbol>, &rows::is_set<Iceberg, &Iceberg::symbol>},
    {"maxPrice", &rows::value<Iceberg, &Iceberg::max_price>, &rows::is_set<Iceberg, &Iceberg::max_price>},
    {"minPrice", &rows::value<Iceberg, &Iceberg::min_price>, &rows::is_set<Iceberg, &Iceberg::min_price>},
};

}  // namespace

asio::awaitable<Json> Iceberg::get_info() {
  Json record = co_await get_base_info();
  rows::put(record, *this, ICEBERG_INFO);
  co_return record;
}

Json Iceberg::result_params(const std::string& report) const {
  Json out = Json::object();
  out["identifier"] = identifier;
  out["iceberg_type"] = iceberg_type ? Json(*iceberg_type) : Json(nullptr);
  out["order_side"] = order_side ? Json(*order_side) : Json(nullptr);
  out["op"] = op ? Json(*op) : Json(nullptr);
  if (report == "fail") {
    out["message"] = fail_message ? Json(*fail_message) : Json(nullptr);
  } else {
    out["average_price"] = nu::digits_up(nu::get_number(open_avg_price).value_or(0), price_digits());
    out["average_price_unit"] = one_order->currency_name ? Json(*one_order->currency_name) : Json(nullptr);
    out["trade_count"] = text_of(trade_order_count);
  }
  const auto percent = [](double filled, double total) { return nu::digits_down(filled / total, 4); };
  if (total_sheet > 0 || total_amount > 0) {
    const bool sheets = total_sheet > 0;
    const Json used = sheets ? Json(nu::digits_up(opened_sheet(), amount_digits())) : Json(opened_amount());
    const Json is_cont = sheets ? one_order->is_cont : false;
    Json unit = "";
    if (sheets && one_order->pos_unit) unit = *one_order->pos_unit;
    if (!sheets) unit = one_order->coin_name ? Json(*one_order->coin_name) : Json(nullptr);
    out["used_amount"] = used;
    if (report == "fail") {
      out["remaining_amount"] = sheets ? nu::digits_down(total_sheet - opened_sheet(), amount_digits())
                                       : nu::digits_down(total_amount - opened_amount(), asset_precision);
    }
    const double ratio = sheets ? percent(opened_sheet(), total_sheet) : percent(opened_amount(), total_amount);
    if (report == "expire") out["used_percent"] = ratio;
    out["is_cont"] = is_cont;
    out["unit"] = unit;
    if (report == "success") out["used_percent"] = ratio;
    return out;
  }
  out["used_trade"] = nu::format_number_v2(Json(opened_trade()));
  out["is_cont"] = false;
  out["unit"] = one_order->currency_name ? Json(*one_order->currency_name) : Json(nullptr);
  if (report == "fail") {
    out["remaining_trade"] = nu::digits_down(total_cost - opened_trade(), price_digits());
  } else {
    out["used_percent"] = percent(opened_trade(), total_cost);
  }
  return out;
}

asio::awaitable<void> Iceberg::send_success() {
  finish_time = core.clocks.wall_seconds();
  const std::string text = lib::pyformat("%s 冰山委托成功", api_key_id);
  one_order->send_log(Json(std::string(conf::log_key::ICEBERG_SUCCESS)), std::string(), "log", result_params("success"),
                      text);
  core.run_state = false;
  stop_by_self = true;
  co_return;
}

asio::awaitable<void> Iceberg::send_fail() {
  const std::string text = lib::pyformat("%s 冰山委托失败 %s", api_key_id, fail_message.value_or(""));
  one_order->send_log(Json(std::string(conf::log_key::ICEBERG_FAIL)), std::string(), "error", result_params("fail"),
                      text);
  core.run_state = false;
  stop_by_self = true;
  co_return;
}

asio::awaitable<void> Iceberg::send_expire() {
  one_order->send_log(Json(std::string(conf::log_key::ICEBERG_EXPIRE)), std::string(), "error", result_params("expire"),
                      std::string("冰山委托过期"));
  core.run_state = false;
  stop_by_self = true;
  co_return;
}

asio::awaitable<void> Iceberg::add_fail(std::string msg) {
  fail_message = std::move(msg);
  ++finish_judgment_fail_count;
  if (finish_judgment_fail_count > MAX_FAIL_COUNT) co_await send_fail();
}

}  // namespace dao_v2::strategy::split::iceberg
