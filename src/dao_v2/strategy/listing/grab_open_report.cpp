// The opening grab's reports: the start report when the first entry fires,
// the state record whenever an entry gets an order id or a fill, and the
// three final reports, each of which ends the run as ended by itself. The
// final reports describe the entry they are given, the first by default.
#include <cmath>
#include <stdexcept>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/strategy/listing/grab_open.h"
#include "exceptions/common_exception.h"
#include "lib/decimal_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::listing::grab_open {

namespace {

using lib::number_util::get_number;


// Half away from zero on the decimal text, as the figures of a report are written.
Json half_up(double value, std::optional<std::int64_t> digits) {
  // An unset precision falls back to 8 places. The rounding works on the decimal text, so a half
  // is judged on the digits a reader sees and not on the nearest binary double.
  const std::optional<double> rounded = lib::decimal_util::finite_double(
      lib::decimal_util::digits_round(Json(value), static_cast<int>(digits.value_or(8))));
  // Nothing has been sent when this throws: send_success builds all its figures before its log
  // call and before it clears run_state.
  if (!rounded) throw std::invalid_argument("a figure of the report is not a number");
  return *rounded;
}

// The strict reader, for figures a report can't do without. Optional ones are read with a default
// of 0 instead. The name in the text tells which field was unreadable.
double number_of(const Json& value, const char* what) {
  const std::optional<double> read = get_number(value);
  if (!read) throw std::invalid_argument(std::string("the entry's ") + what + " is not a number");
  return *read;
}

}  // namespace

// Takes the entry's key, not a reference or an index, because the list may change while the clock
// is awaited; the entry is looked up only after that.
asio::awaitable<void> GrabOpen::send_first_order(std::uint64_t key) {
  auto self = shared_from_this();
  last_order_time = co_await core.clocks.exchange(one_dao);
  const Entry* entry = entry_of(key);
  // An entry that has gone gets no start report, but last_order_time has been set by then.
  if (!entry) co_return;
  // A reference into the entry is enough from here on, as nothing below suspends. A co_await added
  // further down would need a copy.
  const Json& fields = entry->fields;
  const double price = get_number(field(fields, "price"), 0.0).value_or(0);
  Json cost = field(fields, "trade");
  // A limit entry's cost is worked out from its price and sheet; other types report the trade
  // value they were given. A result that is not finite goes out as null rather than failing the
  // report.
  if (field(fields, "price_type") == "limit") {
    const std::optional<double> value =
        lib::decimal_util::finite_double(one_order->cal_trade(field(fields, "price"), field(fields, "sheet")));
    cost = value ? Json(*value) : Json(nullptr);
  }
  Json record{{"identifier", identifier.value_or("")},
              {"price_type", field(fields, "price_type")},
              {"order_side", field(fields, "order_side")},
              {"price", price > 0 ? price : 0.0},
              {"price_unit", one_order->currency_name.value_or("")},
              {"sheet", field(fields, "sheet")},
              {"sheet_unit", get_sheet_unit()},
              {"cost", cost},
              {"cost_unit", one_order->currency_name.value_or("")},
              {"trigger_time", trigger_time}};
  one_order->send_log(std::string(conf::log_key::GRAB_OPEN_START), std::string(), "log", record,
                      std::string("开始抢开盘"));
}

// The channel is held weakly, so it is locked once and kept by the local pointer through the send.
// Without a channel nothing is sent. Errors other than CommonException pass to the caller.
asio::awaitable<void> GrabOpen::send_info() {
  auto self = shared_from_this();
  const auto channel = conn_dao.lock();
  if (!channel) co_return;
  Json record{{"order_list", order_list_record()}};
  try {
    co_await channel->connect_send_info(std::move(record), "grabOpenInfo");
  } catch (const exceptions::common_exception::CommonException&) {
    // Not delivered: the next change sends the list again.
  }
}

// Lets code that can't await send the list. The shared pointer is a parameter of the lambda, not a
// capture: a parameter is kept in the coroutine's frame, while a capture would die with the
// temporary lambda at the end of this statement.
void GrabOpen::post_send_info() {
  auto self = shared_from_this();
  hand_off([](std::shared_ptr<GrabOpen> g) -> asio::awaitable<void> { co_await g->send_info(); }(self),
           "grabOpenInfo");
}

namespace {

// The keys every final report starts with; "price" where the report carries it.
Json report_base(const GrabOpen& grab, const Json& fields, bool with_price) {
  Json params{{"identifier", grab.identifier.value_or("")},
              {"price_type", field(fields, "price_type")},
              {"order_side", field(fields, "order_side")}};
  // Failure and expiry carry the entry's own price; success leaves it out and gives average_price
  // instead.
  if (with_price) params["price"] = field(fields, "price");
  params["price_unit"] = grab.one_order->currency_name.value_or("");
  params["sheet"] = field(fields, "sheet");
  params["sheet_unit"] = grab.get_sheet_unit();
  return params;
}

// An index past the end yields the shared empty object, so a final report can be made even with an
// empty list. Otherwise the reference points into the list, which is why the callers copy it.
const Json& fields_at(const std::vector<Entry>& list, std::size_t index) {
  static const Json NONE = Json::object();
  return index < list.size() ? list[index].fields : NONE;
}

}  // namespace

// Picks one of three outcomes from the entry's fill: none is reported as a cancel, a market fill
// as complete, and a limit fill as complete or partial by what is left of its sheet.
void GrabOpen::send_success(std::size_t index) {
  const Json fields = fields_at(order_list, index);
  Json params = report_base(*this, fields, false);
  // These zeros stand when nothing was filled; the branch below replaces them.
  params["average_price"] = 0;
  params["percent"] = 0;
  params["filled"] = 0;
  params["cost"] = 0;
  const double filled = get_number(field(fields, "filled"), 0.0).value_or(0);
  const std::string key_id = api_key_id.value_or("");
  std::string log_key(conf::log_key::GRAB_OPEN_CANCEL);
  std::string text = lib::pyformat("%s 抢开盘成功，撤单", key_id);
  if (filled > 0) {
    const double cost = number_of(field(fields, "cost"), "cost");
    params["average_price"] = half_up(number_of(field(fields, "average_price"), "average price"),
                                      one_order->price_precision);
    params["filled"] = half_up(filled, one_order->amount_precision);
    params["cost"] = half_up(cost, one_order->price_precision);
    log_key = conf::log_key::GRAB_OPEN_SUCCESS;
    text = lib::pyformat("%s 抢开盘成功，完全成交", key_id);
    if (field(fields, "price_type") == "market") {
      // Any fill completes a market entry; the share shows in "percent".
      const double trade = get_number(field(fields, "trade"), cost).value_or(cost);
      // A missing trade value has been replaced by the cost, which makes the share 1. With both
      // present, a cost of 50 against a trade of 200 gives 0.25: percent is a fraction, not
      // multiplied by 100.
      if (trade == 0) throw std::invalid_argument("the market entry's value is 0");
      params["percent"] = half_up(cost / trade, 4);
    } else {
      const double sheet = number_of(field(fields, "sheet"), "sheet");
      if (sheet == 0) throw std::invalid_argument("the limit entry's sheet is 0");
      params["percent"] = half_up(filled / sheet, 4);
      // The rest is rounded to the pair's amount places before it is compared, so floating-point
      // dust doesn't count as unfilled. At 8 places, sheet 1 with 0.9999999999 filled leaves 0 and
      // is complete; sheet 10 with 4 filled leaves 6 and is partial, at percent 0.4.
      const Json left = lib::number_util::digits_round(Json(sheet - filled),
                                                        Json(one_order->amount_precision.value_or(8)));
      if (get_number(left, 0.0).value_or(0) > 0) {
        log_key = conf::log_key::GRAB_OPEN_PARTIAL;
        text = lib::pyformat("%s 抢开盘成功，部分成交", key_id);
      }
    }
  }
  one_order->send_log(log_key, std::string(), "log", params, text);
  // With run_state cleared the next check_pass returns at once, and stop_by_self makes the close
  // report a stop instead of asking which command ended the run.
  core.run_state = false;
  stop_by_self = true;
}

// Reports whatever fail_message holds, so the caller sets it first. It also needs one_order, which
// is why the run's failure handler checks for it before calling.
void GrabOpen::send_fail(std::size_t index) {
  const Json fields = fields_at(order_list, index);
  const std::string text = lib::pyformat("%s 抢开盘失败 %s", api_key_id.value_or(""), fail_message);
  Json params = report_base(*this, fields, true);
  params["message"] = fail_message;
  one_order->send_log(std::string(conf::log_key::GRAB_OPEN_FAIL), std::string(), "error", params, text);
  core.run_state = false;
  stop_by_self = true;
}

// The caller cancels the open orders first, so the fill read here includes what that sweep booked.
// An entry with a fill is reported as a success even though the time ran out.
void GrabOpen::send_expire(std::size_t index) {
  const Json fields = fields_at(order_list, index);
  const double filled = get_number(field(fields, "filled"), 0.0).value_or(0);
  if (filled != 0) {
    send_success(index);
    return;
  }
  const Json params = report_base(*this, fields, true);
  one_order->send_log(std::string(conf::log_key::GRAB_OPEN_EXPIRE), std::string(), "error", params,
                      std::string("抢开盘委托过期"));
  core.run_state = false;
  stop_by_self = true;
}

}  // namespace dao_v2::strategy::listing::grab_open
