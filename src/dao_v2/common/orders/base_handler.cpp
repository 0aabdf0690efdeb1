#include "dao_v2/common/orders/base_handler.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "dao_v2/common/base_conf.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

// GCC 12 misreads asio's recycling frame allocator in the pass coroutine,
// which awaits tasks that return an Order; the allocation and release match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::common::orders::base_handler {

namespace nu = lib::number_util;
using dao_v2::exchange::base::PlacementResult;
using lib::decimal_util::Value;
using order_base::OrderBase;

namespace {

Json places(const std::optional<std::int64_t>& precision) {
  if (precision) return Json(*precision);
  return nullptr;
}

// a - b as the caller's numbers subtract: whole numbers stay whole.
Json difference(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a.get<std::int64_t>() - b.get<std::int64_t>();
  const std::optional<double> left = nu::get_number(a);
  const std::optional<double> right = nu::get_number(b);
  if (!left || !right) throw std::invalid_argument("a size that is not a number");
  return *left - *right;
}

// What one_error carries of an error: its own message, else (the engine's
// message-less errors) its printed trace, which names its type.
std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (!message.empty()) return message;
    return lib::exception_util::get_msg(e);
  } catch (...) {
    return lib::exception_util::get_msg();
  }
}

bool above_zero(const Json& value) { return nu::get_number(value).value_or(0) > 0; }

asio::awaitable<void> wait_seconds(double seconds) {
  co_await lib::time_util::wait_for(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
}

// The family's verb for the side and intent, with only price and amount
// given. A plain function: GCC 12 misjudges tasks made inside a large coroutine.
asio::awaitable<PlacementResult> verb_task(OrderBase& order_object, VerbFamily family, bool is_bid, bool is_close,
                                           const Json& price, const Json& amount) {
  if (family == VerbFamily::maker) {
    if (is_bid && is_close) return order_object.maker_close_short(price, amount);
    if (is_bid) return order_object.maker_open_long(price, amount);
    if (is_close) return order_object.maker_close_long(price, amount);
    return order_object.maker_open_short(price, amount);
  }
  if (family == VerbFamily::taker) {
    if (is_bid && is_close) return order_object.taker_close_short(price, amount);
    if (is_bid) return order_object.taker_open_long(price, amount);
    if (is_close) return order_object.taker_close_long(price, amount);
    return order_object.taker_open_short(price, amount);
  }
  if (is_bid && is_close) return order_object.market_close_short(price, amount);
  if (is_bid) return order_object.market_open_long(price, amount);
  if (is_close) return order_object.market_close_long(price, amount);
  return order_object.market_open_short(price, amount);
}

// The summary of a run; the average price only once something was filled.
Json summary(bool success, const RunTotals& totals, const Json& one_error,
             const std::optional<std::int64_t>& price_precision) {
  Json average_price = 0;
  const double filled_amount = nu::get_number(totals.amount).value_or(0);
  if (above_zero(totals.sheet) && filled_amount != 0) {
    const double average = nu::get_number(totals.trade).value_or(0) / filled_amount;
    average_price = nu::digits_round(Json(average), places(price_precision));
  }
  return Json{{"success", success},     {"price", average_price}, {"sheet", totals.sheet},
              {"amount", totals.amount}, {"use", totals.trade},     {"fee", totals.fee},
              {"rebate", totals.rebate}, {"other", 0},              {"one_error", one_error}};
}

}  // namespace

BaseHandler::BaseHandler(OrderBase* base_order_) : base_order(base_order_) {}

asio::awaitable<Json> BaseHandler::handler_create_order(Json order_price, Json sheet, Json trade, Json amount,
                                                        bool is_bid, bool is_close, std::string print_str) {
  // The order object owns this handler: holding it keeps both alive for the run.
  const std::shared_ptr<base_conf::BaseConf> keep_alive = base_order->weak_from_this().lock();
  const RunRequest request{order_price, sheet, trade, amount, is_bid, is_close, print_str};
  RunTotals totals;
  bool success = true;
  Json one_error = nullptr;
  try {
    while (!base_order->is_stopping) {
      const bool again = co_await run_pass(request, totals);
      if (!again) break;
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    // The fills made so far stay in the result.
    success = false;
    one_error = error_text(error);
  }
  co_return summary(success, totals, one_error, base_order->price_precision);
}

asio::awaitable<bool> BaseHandler::run_pass(const RunRequest& request, RunTotals& totals) {
  OrderBase& order_object = *base_order;
  const Json now_price = co_await get_price(request.order_price, request.is_bid, request.is_close);
  if (now_price.is_null()) {
    // Nothing to price from yet (no book and no reference price).
    co_await wait_seconds(RETRY_WAIT);
    co_return true;
  }

  Value now_sheet;
  if (!request.sheet.is_null()) {
    now_sheet = nu::digits_down(difference(request.sheet, totals.sheet), places(order_object.amount_precision));
  } else {
    Value now_amount, now_trade;
    if (!request.amount.is_null()) now_amount = difference(request.amount, totals.amount);
    if (!request.trade.is_null()) now_trade = difference(request.trade, totals.trade);
    now_sheet = order_object.cal_sheet(now_price, now_amount, now_trade);
  }

  // The pair's limits refuse what is left once the size is (nearly) filled:
  // that ends the run, quietly.
  try {
    order_object.check_open_order(now_price, now_sheet);
  } catch (...) {
    co_return false;
  }

  // Each pass follows only its own placement: an order of an earlier pass is
  // never recovered, watched or accounted again.
  const std::optional<Order> placed = co_await create_order(now_price, base_conf::value_json(now_sheet),
                                                            request.is_bid, request.is_close, request.print_str);
  const Json order_id = co_await order_object.get_order_id(placed);
  if (order_id.is_null()) {
    co_await wait_seconds(RETRY_WAIT);
    co_return true;
  }

  std::optional<Order> order;
  bool finished = false;
  while (!finished && !order_object.is_stopping) {
    order = co_await check_order(order_id, now_price, request.is_bid, request.is_close);
    finished = OrderBase::check_order_finish(order);
  }
  // Stopping while watching: the order is left as it is, not accounted.
  if (!finished) co_return true;

  const Json order_details = co_await order_object.cal_order_by_trade(order, now_price);
  const Json asset_places = Json(order_object.asset_precision);
  totals.sheet = nu::add(totals.sheet, order_details.value("sheet", Json(0)), places(order_object.amount_precision));
  totals.trade = nu::add(totals.trade, order_details.value("use", Json(0)), asset_places);
  totals.amount = nu::add(totals.amount, order_details.value("amount", Json(0)), asset_places);
  totals.fee = nu::add(totals.fee, order_details.value("fee", Json(0)), asset_places);
  totals.rebate = nu::add(totals.rebate, order_details.value("rebate", Json(0)), asset_places);
  co_return true;
}

asio::awaitable<Json> BaseHandler::get_price(Json price, bool, bool) { co_return price; }

asio::awaitable<std::optional<Order>> BaseHandler::create_order(Json, Json, bool, bool, std::string) {
  co_return std::nullopt;
}

asio::awaitable<std::optional<Order>> BaseHandler::check_order(Json, Json, bool, bool) { co_return std::nullopt; }

asio::awaitable<std::optional<Order>> BaseHandler::place(VerbFamily family, Json price, Json amount, bool is_bid,
                                                         bool is_close, const std::string& print_str,
                                                         std::string_view buy_text, std::string_view sell_text) {
  OrderBase& order_object = *base_order;
  try {
    if (!print_str.empty()) {
      const std::string_view text = is_bid ? buy_text : sell_text;
      lib::log_util::info(lib::pyformat(text, price, amount));
    }
    const PlacementResult result = co_await verb_task(order_object, family, is_bid, is_close, price, amount);
    co_return dao_v2::exchange::base::placed_order(result);
  } catch (const exceptions::common_exception::CommonException&) {
    co_return std::nullopt;
  }
}

asio::awaitable<std::optional<Order>> BaseHandler::check_resting(Json order_id, Json price, bool is_bid,
                                                                 bool is_close) {
  co_await wait_seconds(CHECK_WAIT);
  const Json check_price = co_await get_price(price, is_bid, is_close);
  bool moved = false;
  if (!check_price.is_null()) {
    const Json move = nu::plain_round(difference(check_price, price), price_precision());
    moved = nu::get_number(move).value_or(0) != 0;
  }
  if (moved) {
    std::optional<Order> cancelled = co_await base_order->cancel_one_order(order_id);
    co_return cancelled;
  }
  std::optional<Order> current = co_await base_order->get_order_details(order_id);
  co_return current;
}

asio::awaitable<std::optional<Order>> BaseHandler::check_crossing(Json order_id) {
  co_await wait_seconds(CHECK_WAIT);
  std::optional<Order> cancelled = co_await base_order->cancel_one_order(order_id);
  co_return cancelled;
}

Json BaseHandler::price_precision() const { return places(base_order->price_precision); }

}  // namespace dao_v2::common::orders::base_handler
