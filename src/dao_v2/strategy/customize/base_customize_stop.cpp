// The watch of the TP/SL records and the execution of a reached one.
//
// Each pass tests every record against the last price and the highest and
// lowest traded prices since the previous pass (evidence newer than the
// record only), then the recent one-minute candles not older than the
// record; the first level reached closes the record's share with a market
// order. A record whose execution fails for any reason is reported failed
// and removed: one bad record never ends the watch or the strategy.
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "dao_v2/strategy/customize/base_customize_support.h"
#include "dao_v2/strategy/hand_offs.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

using lib::number_util::get_number;

namespace {

constexpr std::string_view ABOVE_PROFIT_LOG = "当前价格 %s, 价格类型 %s， 大于止盈价格 %s, %s";
constexpr std::string_view BELOW_PROFIT_LOG = "当前价格 %s, 价格类型 %s， 小于止盈价格 %s, %s";
constexpr std::string_view ABOVE_LOSS_LOG = "当前价格 %s, 价格类型 %s， 大于止损价格 %s, %s";
constexpr std::string_view BELOW_LOSS_LOG = "当前价格 %s, 价格类型 %s， 小于止损价格 %s, %s";
constexpr std::string_view LOSS_EXIT_LOG = "止损触发且设置为止损退出，策略即将停止";
constexpr std::string_view RECORD_FAILED_LOG = "止盈止损执行出错 %s %s";

std::optional<std::string> text_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Whether `price` reaches `level` in the direction `type` ("gt": at or above).
bool reaches(double price, double level, const std::string& type) {
  if (type == "gt") return price >= level;
  if (type == "lt") return price <= level;
  return false;
}

// The stop of a loss exit. The stop itself leaves the status of a stop the
// user asked for; the loss stays the status and the reason the run ended.
asio::awaitable<void> end_by_loss(std::shared_ptr<BaseCustomize> self, Json params) {
  co_await self->close_process(std::move(params));
  self->strategy_status = std::string(conf::strategy_status_constant::LOSS_SUCCESS);
  self->stop_msg_key = std::string(conf::strategy_status_constant::LOSS_SUCCESS);
}

}  // namespace

asio::awaitable<void> BaseCustomize::check_stop_order(std::optional<double> last_price,
                                                      std::optional<double> max_price,
                                                      std::optional<double> min_price,
                                                      std::optional<std::int64_t> last_time) {
  const auto self = shared_from_this();
  std::optional<Json> candles;
  if (positions.is_object() && !positions.empty()) {
    candles = co_await get_last_kline();
    co_await cal_pnl();
  }
  if (stop_order_list.empty()) co_return;
  if (!candles) candles = co_await get_last_kline();

  const std::vector<std::string> ids = support::keys_of(stop_order_list);
  for (const std::string& id : ids) {
    const auto found = stop_order_list.find(id);
    if (found == stop_order_list.end() || !found->is_object()) continue;
    const Json record = *found;
    std::exception_ptr failure;
    try {
      const std::optional<double> created = get_number(record.value("created_at", Json()));
      if (!created) throw std::invalid_argument("止盈止损记录缺少 created_at");
      const double create_time = *created / 1000;
      bool triggered = false;
      if (last_time && static_cast<double>(*last_time) > create_time) {
        if (last_price) triggered = co_await check_stop_order_by_price(*last_price, record, "最新价");
        if (!triggered && max_price) triggered = co_await check_stop_order_by_price(*max_price, record, "最大价格");
        if (!triggered && min_price) triggered = co_await check_stop_order_by_price(*min_price, record, "最小价格");
      }
      if (!triggered && candles->is_array()) {
        for (const Json& candle : *candles) {
          if (!candle.is_object()) continue;
          const std::optional<double> check_time = get_number(candle.value("check_time", Json()));
          if (!check_time || create_time > *check_time) continue;
          const std::optional<double> high = get_number(candle.value("high", Json()));
          if (high) triggered = co_await check_stop_order_by_price(*high, record, "K线最大价格");
          const std::optional<double> low = get_number(candle.value("low", Json()));
          if (!triggered && low) triggered = co_await check_stop_order_by_price(*low, record, "K线最小价格");
          if (triggered) break;
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    const std::string message = lib::exception_util::get_msg(failure);
    log_info(lib::pyformat(RECORD_FAILED_LOG, id, message), true, true);
    // Still stored means nothing was reported for it yet: it ends as failed.
    const auto stored = stop_order_list.find(id);
    if (stored == stop_order_list.end()) continue;
    Json failed = *stored;
    stop_order_list.erase(id);
    Json params = Json::object();
    params["msg"] = message;
    std::exception_ptr report_failure;
    try {
      co_await send_stop_config(failed, 1, std::string(conf::log_key::PROCESS_ERROR), params);
    } catch (...) {
      report_failure = std::current_exception();
    }
    if (report_failure) log_report_failure(report_failure);
    post_send_info();
  }
}

asio::awaitable<bool> BaseCustomize::check_stop_order_by_price(double price, Json one_stop, std::string price_type) {
  const auto self = shared_from_this();
  const std::optional<double> profit_price = get_number(one_stop.value("profit_price", Json()));
  const std::optional<std::string> profit_type = text_of(one_stop.value("profit_type", Json()));
  const std::optional<double> loss_price = get_number(one_stop.value("loss_price", Json()));
  const std::optional<std::string> loss_type = text_of(one_stop.value("loss_type", Json()));
  std::optional<std::string> stop_kind;
  std::string_view text;
  double level = 0;
  if (profit_price && profit_type && reaches(price, *profit_price, *profit_type)) {
    stop_kind = "tp";
    text = *profit_type == "gt" ? ABOVE_PROFIT_LOG : BELOW_PROFIT_LOG;
    level = *profit_price;
  } else if (loss_price && loss_type && reaches(price, *loss_price, *loss_type)) {
    stop_kind = "sl";
    text = *loss_type == "gt" ? ABOVE_LOSS_LOG : BELOW_LOSS_LOG;
    level = *loss_price;
  }
  if (!stop_kind) co_return false;
  log_info(lib::pyformat(text, price, price_type, level, one_stop), true, true);
  co_await handler_stop_order(std::move(one_stop), *stop_kind);
  co_return true;
}

asio::awaitable<bool> BaseCustomize::handler_stop_order(Json one_stop, std::string stop_type) {
  const auto self = shared_from_this();
  int stop_status = 2;
  bool send_stop = false;
  Json stop_log_key = nullptr;
  Json stop_log_params = nullptr;
  bool result = false;

  const double now_time = co_await lib::time_util::get_now_time(one_dao);
  const std::string record_id = lib::value_text::str(one_stop.value("id", Json()));
  one_stop["stop_type"] = stop_type;
  one_stop["trigger_at"] = static_cast<std::int64_t>(now_time * 1000);
  // The stored record shows the trigger too, as every later report of it does.
  if (stop_order_list.contains(record_id) && stop_order_list[record_id].is_object()) {
    stop_order_list[record_id]["stop_type"] = stop_type;
    stop_order_list[record_id]["trigger_at"] = one_stop["trigger_at"];
  }
  const Json stop_id = one_stop.value("signal_id", Json());
  const double sheet = get_number(one_stop.value("sheet", Json()), 0).value_or(0);
  const std::string order_side = one_stop.value("side", Json()).is_string() ? one_stop["side"].get<std::string>() : "";
  const double open_sheet = get_number(one_stop.value("open_sheet", Json())).value_or(sheet);
  const Json signal_id = co_await generate_signal_id();

  const bool take_profit = stop_type == "tp";
  const Json level = one_stop.value(take_profit ? "profit_price" : "loss_price", Json());
  const double order_price =
      lib::number_util::plain_round(get_number(level).value_or(0), one_order->price_precision.value_or(0));
  const std::string upload_type = take_profit ? "tp" : "sl";
  const int op_type = take_profit ? 2 : 3;

  const PositionCheck position = co_await check_position_enough(order_price, order_side, open_sheet, signal_id,
                                                                stop_id, op_type);
  if (!position.status) {
    stop_status = 1;
    stop_log_key = position.info_key;
    stop_log_params = position.send_params;
    send_stop = true;
  } else {
    const double check_sheet = position.use_sheet.value_or(open_sheet);
    const double close_sheet = co_await get_close_sheet(position.status, check_sheet, order_price);
    const CreateOrderResult placed = co_await check_create_order(signal_id, true, order_side, "close", order_price,
                                                                 close_sheet, nullptr, stop_id, upload_type, op_type);
    if (!placed.placed()) {
      stop_status = 1;
      stop_log_key = placed.log_key;
      stop_log_params = placed.params;
      send_stop = true;
    } else {
      Json entry = order_entry(placed.order_id, signal_id, order_price, check_sheet);
      entry["side"] = order_side;
      entry["op"] = "close";
      entry["stop_id"] = stop_id;
      // The record as it stood when it fired: its completion is reported again from it.
      entry["stop_cache"] = one_stop;
      entry["create_time"] = static_cast<std::int64_t>(now_time);
      const std::string entry_id = register_order_entry(std::move(entry));
      stop_order_list.erase(record_id);
      co_await send_stop_config(one_stop, 2);
      post_send_info();
      co_await check_one_order(entry_id);
      if (!take_profit && loss_exit == "1") {
        log_info(std::string(LOSS_EXIT_LOG), true, true);
        run_state = false;
        is_exit = true;
        strategy_status = std::string(conf::strategy_status_constant::LOSS_SUCCESS);
        Json exit_params = Json::object();
        exit_params["method"] = "loss_exit";
        hand_offs::process(*this, end_by_loss(std::static_pointer_cast<BaseCustomize>(shared_from_this()),
                                              std::move(exit_params)),
                           "loss exit");
      }
      result = true;
    }
  }
  if (send_stop) {
    stop_order_list.erase(record_id);
    co_await send_stop_config(one_stop, stop_status, stop_log_key, stop_log_params);
    post_send_info();
  }
  co_return result;
}

}  // namespace dao_v2::strategy::customize
