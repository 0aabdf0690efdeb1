// One slice of a split order: its price in the five price modes, its size
// (random around the single size, never below the pair's minimum or above
// what the account can trade, the last slice of a run taking the remainder)
// and its placement, confirmed by the exchange's order id. A placement whose
// answer was lost keeps its slice, known by its client order id, until the
// exchange says whether it took the order: nothing is placed again for it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <random>
#include <utility>
#include <variant>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/split/split.h"
#include "dao_v2/strategy/split/split_values.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that await an optional Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::split::split {

namespace {

namespace loop_owner = runtime::loop_owner;
using lib::decimal_util::Value;
using split_values::number_at;
using split_values::number_or_zero;
using split_values::round_down;
using split_values::round_half;
using split_values::round_up;

constexpr int SIZE_ATTEMPTS = 3;
constexpr int PLACE_ATTEMPTS = 5;
constexpr double SIZE_RETRY_PAUSE = 0.2;
constexpr double PLACE_PAUSE = 0.1;


// What is left of a run's total, worked out in decimals: the difference of
// the doubles (1 - 0.8 = 0.19999999999999996) would round the last slice a
// step short, and the step left over would be too small for any order.
double left_of(double total, double done, double held) {
  namespace du = lib::decimal_util;
  return number_or_zero(du::sub(du::sub(Json(total), Json(done)), Json(held)));
}

std::string mode_word(const std::string& price_type) {
  if (price_type == "limit") return "限价";
  if (price_type == "market") return "市价";
  if (price_type == "over") return "超价";
  if (price_type == "queue") return "排队价";
  return "对手价";
}

std::string action_word(bool is_open, bool is_bid) {
  if (is_open) return is_bid ? "买入开多" : "卖出开空";
  return is_bid ? "买入平空" : "卖出平多";
}

bool holds_order(const Json& record) {
  return record.is_object() && ((record.contains("order_id") && !record["order_id"].is_null()) ||
                                (record.contains("client_id") && !record["client_id"].is_null()));
}

}  // namespace

std::pair<double, double> Split::reserved(const std::string& except_key) const {
  double sheets = 0;
  double trades = 0;
  for (const auto& [key, record] : order_list.items()) {
    if (key == except_key || !record.is_object()) continue;
    sheets += lib::number_util::get_number(record.value("sheet", Json(nullptr)), 0.0).value_or(0);
    trades += lib::number_util::get_number(record.value("trade", Json(nullptr)), 0.0).value_or(0);
  }
  return {sheets, trades};
}

std::optional<double> Split::get_price(std::optional<double> last_price) const {
  if (!policy) return price_for(last_price);
  std::exception_ptr failure;
  try {
    return price_for(last_price);
  } catch (...) {
    failure = std::current_exception();
  }
  lib::log_util::process_error(
      lib::pyformat("%s 获取下单价格异常: %s", process_type_name, lib::exception_util::get_msg(failure)));
  if (!last_price) return std::nullopt;
  return round_half(*last_price, static_cast<int>(one_order ? one_order->price_precision.value_or(8) : 8));
}

std::optional<double> Split::price_for(std::optional<double> last_price) const {
  namespace du = lib::decimal_util;
  const auto digits = static_cast<int>(one_order->price_precision.value_or(8));
  const bool is_bid = order_side == "bid";
  std::string type = price_type.value_or("");
  // Offsets are added in decimals, so a price on the step is not pushed past it.
  const auto offset = [digits](double base, double by, bool up) {
    return du::add(Json(base), Json(by), digits, !up, up, true).to_double();
  };
  if (type == "limit" && price && *price != 0) return round_half(*price, digits);
  const DaoPtr book = book_dao();
  // Without a book to read, a queue or rival slice is priced as a market one.
  if (!book && (type == "queue" || type == "rival")) type = "market";
  if (type == "queue") {
    const std::optional<double> best = is_bid ? book->get_bid_price() : book->get_ask_price();
    if (!best) return std::nullopt;
    const double steps = du::mul(Json(queue.value_or(0)), Json(one_order->price_lot.value_or(0))).to_double();
    return is_bid ? offset(*best, -steps, false) : offset(*best, steps, true);
  }
  if (type == "rival") {
    const std::optional<double> best = is_bid ? book->get_ask_price() : book->get_bid_price();
    if (!best) return std::nullopt;
    return is_bid ? round_up(*best, digits) : round_down(*best, digits);
  }
  if (!last_price) return std::nullopt;
  if (type == "over") {
    const double ratio = over.value_or(0);
    const du::Value factor = du::add(Json(1), Json(is_bid ? ratio : -ratio));
    return du::mul(Json(*last_price), factor, digits, !is_bid, is_bid, true).to_double();
  }
  return round_half(*last_price, digits);
}

asio::awaitable<SliceSize> Split::get_sheet(double order_price, std::string run_key) {
  auto self = shared_from_this();
  const bool is_bid = order_side == "bid";
  const bool is_close = op == "close";
  const Value free_value =
      co_await one_order->get_max_free_sheet(Json(order_price), is_bid, is_close, false, nullptr, true);
  if (free_value.is_absent()) {
    co_await add_fail("获取最大可开/平仓位有误");
    co_return SliceSize{.none = true};
  }
  const double max_free_sheet = free_value.to_double();
  const double r = random_quantity_percent;
  const std::int64_t amount_digits = one_order->amount_precision.value_or(8);
  for (int attempt = 0; attempt < SIZE_ATTEMPTS; ++attempt) {
    double total_sheets = expected_total_sheet;
    double total_trades = expected_total_trade;
    double done_sheets = used_sheet;
    double done_trades = used_trade;
    if (finish_data.contains(run_key) && finish_data[run_key].is_object()) {
      const Json& record = finish_data[run_key];
      total_sheets = number_at(record, "ts");
      total_trades = number_at(record, "tt");
      done_sheets = number_at(record, "us");
      done_trades = number_at(record, "ut");
    }
    const auto [cache_sheet, cache_trade] = reserved();
    if (single_sheet > 0) {
      const Value min_value = one_order->get_min_sheet(Json(order_price), false);
      if (min_value.is_absent()) {
        co_await core.sleep(SIZE_RETRY_PAUSE);
        continue;
      }
      const double min_sheet = min_value.to_double();
      double order_sheet = single_sheet;
      if (r > 0) order_sheet += std::uniform_real_distribution<double>(-single_sheet * r, single_sheet * r)(random);
      order_sheet = std::max(order_sheet, min_sheet);
      if (done_sheets + cache_sheet + order_sheet + min_sheet >= total_sheets) {
        order_sheet = left_of(total_sheets, done_sheets, cache_sheet);
        log_info(lib::pyformat(
                     "最后一次下单 total_sheet: %s used_sheet: %s order_sheet: %s cache_used_sheet: %s min_sheet: %s",
                     total_sheets, done_sheets, order_sheet, cache_sheet, min_sheet),
                 false, true);
      }
      order_sheet = std::min(order_sheet, max_free_sheet);
      if (order_sheet < min_sheet) co_return SliceSize{.too_small = true};
      const double sheet =
          order_sheet > min_sheet ? round_down(order_sheet, amount_digits) : round_up(order_sheet, amount_digits);
      co_return SliceSize{.sheet = sheet,
                          .amount = number_or_zero(one_order->cal_amount(Json(order_price), Json(sheet))),
                          .trade = number_or_zero(one_order->cal_trade(Json(order_price), Json(sheet)))};
    }
    if (single_settle_trade > 0) {
      const Value min_value = one_order->get_min_trade(Json(order_price), false);
      if (min_value.is_absent()) {
        co_await core.sleep(SIZE_RETRY_PAUSE);
        continue;
      }
      const double min_trade = min_value.to_double();
      const double single = single_settle_trade;
      double order_trade = single;
      if (r > 0) order_trade += std::uniform_real_distribution<double>(-single * r, single * r)(random);
      order_trade = std::max(order_trade, min_trade);
      if (done_trades + cache_trade + order_trade + min_trade >= total_trades) {
        order_trade = left_of(total_trades, done_trades, cache_trade);
        log_info(lib::pyformat("最后一次下单 total_settle_trade: %s used_trade: %s order_trade: %s cache_trade: %s",
                               total_trades, done_trades, order_trade, cache_trade),
                 false, true);
      }
      const double max_op_trade =
          number_or_zero(one_order->cal_trade(Json(order_price), Json(max_free_sheet), nullptr, false, true));
      order_trade = std::min(order_trade, max_op_trade);
      if (order_trade < min_trade) co_return SliceSize{.too_small = true};
      const bool exact = order_trade == min_trade;
      const double sheet =
          number_or_zero(one_order->cal_sheet(Json(order_price), nullptr, Json(order_trade), !exact, exact));
      co_return SliceSize{.sheet = sheet,
                          .amount = number_or_zero(one_order->cal_amount(Json(order_price), Json(sheet))),
                          .trade = order_trade};
    }
  }
  co_return SliceSize{.none = true};
}

asio::awaitable<Split::Placed> Split::place_slice(double order_price, double sheet) {
  auto self = shared_from_this();
  const bool is_bid = order_side == "bid";
  const bool is_open = op == "open";
  const bool is_market = price_type == "market";
  const Json price_json(order_price);
  const Json sheet_json(sheet);
  dao_v2::exchange::base::PlacementResult result;
  if (is_open && is_bid) {
    if (is_market) {
      result = co_await one_order->market_open_long(price_json, sheet_json, nullptr, false, false, true);
    } else {
      result = co_await one_order->taker_open_long(price_json, sheet_json, false, false, true);
    }
  } else if (is_open) {
    if (is_market) {
      result = co_await one_order->market_open_short(price_json, sheet_json, nullptr, false, false, true);
    } else {
      result = co_await one_order->taker_open_short(price_json, sheet_json, false, false, true);
    }
  } else if (is_bid) {
    if (is_market) {
      result = co_await one_order->market_close_short(price_json, sheet_json, nullptr, false, false, true);
    } else {
      result = co_await one_order->taker_close_short(price_json, sheet_json, false, false, true);
    }
  } else if (is_market) {
    result = co_await one_order->market_close_long(price_json, sheet_json, nullptr, false, false, true);
  } else {
    result = co_await one_order->taker_close_long(price_json, sheet_json, false, false, true);
  }
  if (const auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&result)) {
    fail_message = with_message->message;
  }
  // When the search finds nothing, one short question tells a refusal (a
  // record without an exchange id) from a silence.
  // The refusal's relay code rides on the order record it answered with.
  const std::optional<Order>& answer = dao_v2::exchange::base::placed_order(result);
  const Json answer_code = answer ? answer->code : Json(nullptr);
  const PlacementOutcome resolved = co_await one_order->resolve_answer(answer, answer_code, std::string());
  if (resolved.unknown()) co_return Placed{nullptr, resolved.client_id};
  if (resolved.refused() && policy && policy->refused_code) co_await policy->refused_code(resolved.code);
  co_return Placed{resolved.order_id, std::nullopt};
}

asio::awaitable<Json> Split::create_order(double order_price, std::string run_key) {
  auto self = shared_from_this();
  ++order_index;
  const std::string order_key = std::to_string(order_index);
  const auto start_time = co_await core.clocks.exchange_seconds(one_dao);
  std::optional<double> attempt_price = order_price;
  Json placed_id = nullptr;
  std::exception_ptr failure;
  // Tries while the run trades and is not held; each try that did not come
  // to an end counts.
  const loop_owner::Flag trading{[this] { return core.run_state && is_check_state; }, [this] { return core.run_state.token(); }};
  const std::function<asio::awaitable<loop_owner::Try>()> attempt = [&]() -> asio::awaitable<loop_owner::Try> {
    const std::optional<double> slice_price = get_price(attempt_price);
    if (!slice_price) {
      co_await core.sleep(PLACE_PAUSE);
      co_return loop_owner::Try::failed;
    }
    attempt_price = slice_price;
    const SliceSize size = co_await get_sheet(*slice_price, run_key);
    if (size.too_small) co_return loop_owner::Try::done;
    log_info(lib::pyformat("当前下单数量 %s", size.none ? Json(nullptr) : Json(size.sheet)));
    if (size.none) {
      if (fail_message.empty()) fail_message = "计算下单数量有误";
      co_return loop_owner::Try::failed;
    }
    if (!order_list.contains(order_key) && !check_create_order()) co_return loop_owner::Try::done;
    const auto [other_sheet, other_trade] = reserved(order_key);
    const Json run_record = finish_data.contains(run_key) ? finish_data[run_key] : Json::object();
    const double ts = number_at(run_record, "ts");
    const double tt = number_at(run_record, "tt");
    // Sums of binary fractions (0.2 + 0.4) overshoot by a rounding error: a
    // slice that exactly completes the run must still go out.
    const auto beyond = [](double sum, double limit) { return sum - limit > 1e-9 * std::max(1.0, std::fabs(limit)); };
    if ((ts > 0 && beyond(other_sheet + size.sheet + number_at(run_record, "us"), ts)) ||
        (ts <= 0 && tt > 0 && beyond(other_trade + size.trade + number_at(run_record, "ut"), tt))) {
      order_list.erase(order_key);
      co_return loop_owner::Try::done;
    }
    Json& record = order_list[order_key];
    if (!record.is_object()) record = Json{{"key", order_key}};
    record["sheet"] = size.sheet;
    record["amount"] = size.amount;
    record["trade"] = size.trade;
    record["time"] = start_time;
    record["run_key"] = run_key;
    record["side"] = order_side.value_or("");
    record["op"] = op;
    record["type"] = price_type == "market" ? "market" : "limit";
    record["state"] = "open";
    record["price"] = *slice_price;
    const bool is_bid = order_side == "bid";
    const std::string comma = op == "open" && is_bid ? "," : "";
    log_info(lib::pyformat("%s %s%s 主键: %s 数量: %s%s 价格: %s", core.clocks.wall_seconds() * 1000,
                           mode_word(price_type.value_or("")), action_word(op == "open", is_bid), order_key,
                           size.sheet, comma, *slice_price),
             false, true);
    const Json reserved_record = order_list[order_key];
    const Placed placed = co_await place_slice(*slice_price, size.sheet);
    if (!order_list.contains(order_key)) {
      // Gone meanwhile: an order that went out is tracked all the same.
      if (placed.order_id.is_null() && !placed.client_id) co_return loop_owner::Try::done;
      order_list[order_key] = reserved_record;
    }
    // What the exchange answered is kept before the next wait, so an error
    // or a stop met after it leaves the order on its slice, never untracked.
    if (!placed.order_id.is_null()) {
      order_list[order_key]["order_id"] = placed.order_id;
    } else if (placed.client_id) {
      order_list[order_key]["client_id"] = *placed.client_id;
    }
    co_await core.sleep(PLACE_PAUSE);
    if (!placed.order_id.is_null()) {
      log_info(lib::pyformat("%s下单完成 主键: %s 订单id: %s", mode_word(price_type.value_or("")), order_key,
                             placed.order_id),
               false, true);
      post_send_info();
      // The slice check may have settled it during the wait.
      if (order_list.contains(order_key)) co_await check_one_order(order_key);
      placed_id = placed.order_id;
      co_return loop_owner::Try::done;
    }
    if (placed.client_id) {
      // Whether the exchange took it is not known yet: the slice stays,
      // reserved, and the slice check settles it by its client id.
      log_info(lib::pyformat("下单结果未知 主键: %s 客户端订单号: %s", order_key, *placed.client_id), false, true);
      post_send_info();
      co_return loop_owner::Try::done;
    }
    co_return loop_owner::Try::failed;
  };
  try {
    co_await loop_owner::retry(trading, PLACE_ATTEMPTS, std::chrono::milliseconds(0), attempt);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  // A slice whose order stands (or may stand) stays for the slice check.
  const auto found = order_list.find(order_key);
  if (found != order_list.end() && !holds_order(*found)) order_list.erase(order_key);
  co_return placed_id;
}

asio::awaitable<void> Split::add_fail(std::string msg) {
  fail_message = std::move(msg);
  ++finish_judgment_fail_count;
  if (finish_judgment_fail_count > 1000) send_fail(std::string(conf::strategy_status_constant::CREATE_ORDER_ERROR));
  co_return;
}

}  // namespace dao_v2::strategy::split::split
