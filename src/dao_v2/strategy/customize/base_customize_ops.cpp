// The user's queued operations: add to a position, close part or all of it,
// cancel a TP/SL record. The command handlers only queue them; each pass
// takes the whole queue, front first, and carries every operation out with
// the means the signals use. An operation is taken off the queue before it
// runs, so none runs twice; one that fails is reported (status 4,
// "processError") and the queue goes on.
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conf/log_key.h"
#include "dao_v2/common/base_conf.h"
#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

using lib::number_util::get_number;

namespace {

constexpr std::string_view HANDLE_OP_LOG = "处理命令 %s";
constexpr std::string_view OP_FAILED_LOG = "处理命令出错 %s %s";

const Json& field_at(const Json& map, const char* key) { return lib::dict_util::value_ref(map, key); }

std::string text_at(const Json& map, const char* key) {
  const Json& value = field_at(map, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::optional<double> BaseCustomize::queued_order_price(const Json& record, double last_price) const {
  if (text_at(record, "order_type") == "market") return last_price;
  // The command handler has put a limit price on the pair's price grid.
  return get_number(field_at(record, "price"));
}

asio::awaitable<void> BaseCustomize::handler_op(double last_price) {
  const auto self = shared_from_this();
  const std::int64_t now_time = co_await core.clocks.exchange_seconds(one_dao);
  while (op_list.is_array() && !op_list.empty()) {
    Json record = op_list.front();
    op_list.erase(op_list.begin());
    if (record.is_null()) continue;
    log_info(lib::pyformat(HANDLE_OP_LOG, record), true, true);
    const std::string method = text_at(record, "method");
    Json signal_id = nullptr;
    std::exception_ptr failure;
    try {
      if (method == "cancel_stop") co_await handler_cancel_stop_op(record);
      else if (method == "close") co_await handler_close_op(record, last_price, now_time, signal_id);
      else if (method == "add") co_await handler_add_op(record, last_price, now_time, signal_id);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    const std::string message = lib::exception_util::get_msg(failure);
    log_info(lib::pyformat(OP_FAILED_LOG, record, message), true, true);
    std::exception_ptr report_failure;
    try {
      if (signal_id.is_null()) signal_id = co_await generate_signal_id();
      Json params = Json::object();
      params["msg"] = message;
      co_await signal_error(4, std::string(conf::log_key::PROCESS_ERROR), signal_id, params, nullptr, nullptr,
                            nullptr, nullptr, 1);
    } catch (...) {
      report_failure = std::current_exception();
    }
    if (report_failure) log_report_failure(report_failure);
  }
}

asio::awaitable<void> BaseCustomize::handler_cancel_stop_op(Json record) {
  const auto self = shared_from_this();
  const Json stop_id = field_at(record, "stop_id");
  const int cancelled = co_await cancel_stop_records("signal_id", stop_id);
  if (cancelled > 0) {
    post_send_info();
    co_return;
  }
  // The host may hold a copy of a record already gone: it hears it is cancelled.
  Json unknown = Json::object();
  unknown["signal_id"] = stop_id;
  co_await send_stop_config(unknown, 3);
}

asio::awaitable<void> BaseCustomize::handler_close_op(Json record, double last_price, std::int64_t now_time,
                                                      Json& signal_id) {
  const auto self = shared_from_this();
  const std::string position_mode = text_at(record, "position_mode");
  const Json& clean_value = field_at(record, "clean");
  const std::string clean = clean_value.is_string() ? clean_value.get<std::string>() : "0";
  const bool close_all = field_at(record, "close_all") == true;
  const std::optional<double> order_price = queued_order_price(record, last_price);
  if (!order_price) co_return;
  const bool is_market = text_at(record, "order_type") == "market";
  signal_id = co_await generate_signal_id();
  const std::string op = "close";
  const std::string order_side = position_mode == "short" ? "bid" : "ask";
  double cache_sheet = 0;
  double quantity = get_number(field_at(record, "sheet"), 0).value_or(0);

  if (close_all && clean == "1") {
    co_await cancel_close_orders(position_mode);
    const Json& now_position = field_at(positions, position_mode.c_str());
    if (now_position.is_object()) cache_sheet = get_number(now_position.value("sheet", Json()), 0).value_or(0);
    std::optional<double> left_sheet =
        co_await get_left_sheet(signal_id, *order_price, order_side, op, position_mode);
    if (!left_sheet) {
      co_await core.sleep(2);
      left_sheet = co_await get_left_sheet(signal_id, *order_price, order_side, op, position_mode);
    }
    // The close of the whole side against the book, shared with the close-out field_at stop.
    const std::optional<double> close_price = order_price;
    const bool registered = co_await clean_close(signal_id, close_price, order_side, position_mode, cache_sheet,
                                                 left_sheet, now_time, is_market);
    if (registered) post_send_info();
    co_return;
  } else if (close_all) {
    const CloseSize size = co_await get_close_all_sheet(signal_id, *order_price, order_side, op, position_mode);
    if (!size.status || !size.sheet) co_return;
    quantity = *size.sheet;
  }

  const CreateOrderResult placed = co_await check_create_order(signal_id, is_market, order_side, op, *order_price,
                                                               quantity, nullptr, nullptr, "manual", 1);
  if (!placed.placed()) co_return;
  Json entry = order_entry(placed.order_id, signal_id, *order_price, quantity);
  entry["cache_sheet"] = cache_sheet;
  entry["clean"] = clean;
  entry["side"] = order_side;
  entry["op"] = op;
  entry["create_time"] = now_time;
  co_await file_order_entry(std::move(entry));
}

asio::awaitable<void> BaseCustomize::handler_add_op(Json record, double last_price, std::int64_t now_time,
                                                    Json& signal_id) {
  const auto self = shared_from_this();
  const std::optional<double> order_price = queued_order_price(record, last_price);
  if (!order_price) co_return;
  const bool is_market = text_at(record, "order_type") == "market";
  const double sheet = get_number(field_at(record, "sheet"), 0).value_or(0);
  signal_id = co_await generate_signal_id();
  const bool short_side = text_at(record, "position_mode") == "short";
  const std::string order_side = short_side ? "ask" : "bid";
  const std::string signal_type = short_side ? "enter_short" : "enter_long";
  const Json trade = dao_v2::common::base_conf::value_json(one_order->cal_trade(Json(*order_price), Json(sheet)));
  const bool check_open_status =
      co_await check_open_limit(order_side, *order_price, sheet, trade, signal_id, signal_type);
  if (!check_open_status) co_return;
  const CreateOrderResult placed = co_await check_create_order(signal_id, is_market, order_side, "open", *order_price,
                                                               sheet, trade, nullptr, "manual", 1);
  if (!placed.placed()) co_return;
  Json entry = order_entry(placed.order_id, signal_id, *order_price, sheet);
  entry["side"] = order_side;
  entry["op"] = "open";
  entry["create_time"] = now_time;
  co_await file_order_entry(std::move(entry));
}

}  // namespace dao_v2::strategy::customize
