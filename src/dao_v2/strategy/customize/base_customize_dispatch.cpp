// One script signal to at most one order: the action's operation and side,
// the price by the command's price type, the size through the market hook,
// the open limits, the position check, the pair's limits, the placement and
// the order-list entry. Each refusal ends the signal with its record (and,
// where the order's figures are known, a warning); a hook or check that
// refuses has reported itself.
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "conf/customize_constant.h"
#include "conf/log_key.h"
#include "dao_v2/common/base_conf.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "exceptions/log_exception.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

namespace lk = conf::log_key;
namespace pt = conf::customize_constant;
using dao_v2::common::base_conf::upper_text;
using lib::number_util::digits_down;
using lib::number_util::digits_up;

namespace {

// The texts with %s are filled by pyformat with the price that was refused; the others are logged
// as they stand.
constexpr std::string_view ACTION_NOT_SUPPORTED_LOG = "信号 action 不支持";
constexpr std::string_view LIMIT_PRICE_EMPTY_LOG = "限价价格为空 %s";
constexpr std::string_view LIMIT_PRICE_ERROR_LOG = "限价价格有误 %s";
constexpr std::string_view NO_LAST_PRICE_LOG = "获取最新价失败";
constexpr std::string_view SHEET_ERROR_LOG = "计算出来的 sheet 有误";
constexpr std::string_view BID_OVER_LOG = "获取ask price超价失败, ask price: %s";
constexpr std::string_view BID_QUEUE_LOG = "获取 bid price排队价失败, bid price: %s";
constexpr std::string_view ASK_OVER_LOG = "获取bid price超价失败, bid price: %s";
constexpr std::string_view ASK_QUEUE_LOG = "获取 ask price排队价失败, ask price: %s";

// A book price of 0 or less is no price.
std::optional<double> book_or_last(std::optional<double> book, std::optional<double> last_price) {
  // NaN fails this comparison and falls back as well. The last price is handed on untested, so the
  // caller still has to deal with an empty or infinite result.
  if (book && *book > 0) return book;
  return last_price;
}

// An empty value becomes JSON null, so a missing trade amount stays distinct from 0.
Json json_of(const std::optional<double>& value) { return value ? Json(*value) : Json(); }

}  // namespace

// An empty result means the signal has been refused and its error record already sent, so the
// caller just stops. Otherwise the price comes back rounded to the pair's precision, in a
// direction that depends on type and side.
asio::awaitable<std::optional<double>> BaseCustomize::get_signal_order_price(
    std::string price_type, std::string side, Json signal_id, std::string signal_type, std::optional<double> last_price,
    std::optional<double> bid_price, std::optional<double> ask_price, std::optional<double> limit_price) {
  // Held in the coroutine frame, this keeps the strategy alive while the call is suspended.
  const auto self = shared_from_this();
  const std::int64_t pp = one_order->price_precision.value_or(0);
  const bool bid = side == "bid";
  const Json action = upper_text(signal_type);
  const bool over = price_type == pt::PRICE_TYPE_OVER;
  const bool book_priced = over || price_type == pt::PRICE_TYPE_QUEUE;
  // "last", "market" and unknown types dereference last_price further down without testing it, so
  // they must be stopped here. The book types test their own fallback, and "limit" needs no market
  // price.
  if (!book_priced && price_type != pt::PRICE_TYPE_LIMIT && !last_price) {
    // The loop never asks without a last price; without one nothing is priced.
    log_info(std::string(NO_LAST_PRICE_LOG), true, true);
    co_await signal_error(4, std::string(lk::CUSTOMIZE_PRICE_ERROR), signal_id, nullptr, nullptr, action);
    co_return std::nullopt;
  }
  if (price_type == pt::PRICE_TYPE_LAST) {
    // Rounding stays on the order's own side: with 2 digits, a last price of 100.126 gives 100.12
    // for a bid and 100.13 for an ask.
    if (bid) co_return digits_down(*last_price, pp);
    co_return digits_up(*last_price, pp);
  }
  // The test bid == over picks the ask price for a bid going over and for an ask that queues, and
  // the bid price for the other two cases.
  if (book_priced) {
    // "over" goes beyond the opposite best price, "queue" stays behind the own one.
    const std::optional<double> book = book_or_last(bid == over ? ask_price : bid_price, last_price);
    if (!book || !std::isfinite(*book)) {
      std::string_view text = bid ? (over ? BID_OVER_LOG : BID_QUEUE_LOG) : (over ? ASK_OVER_LOG : ASK_QUEUE_LOG);
      log_info(lib::pyformat(text, book), true, true);
      co_await signal_error(4, std::string(lk::CUSTOMIZE_PRICE_ERROR), signal_id, nullptr, nullptr, action);
      co_return std::nullopt;
    }
    // A missing lot counts as 0, which puts a queued order at the book price itself. With an
    // interval of 2 and a lot of 0.1, a bid queues at 99.8 behind 100.
    const double lot = one_order->price_lot.value_or(0);
    // Rounding follows the direction of the shift, so it never takes back part of the offset. A
    // ratio of 0.01 moves a bid from an ask price of 100 to 101, and an ask from a bid price of
    // 100 to 99.
    if (over && bid) co_return digits_up(*book * (1 + over_price_ratio), pp);
    if (over) co_return digits_down(*book * (1 - over_price_ratio), pp);
    if (bid) co_return digits_down(*book - static_cast<double>(queue_price_interval) * lot, pp);
    co_return digits_up(*book + static_cast<double>(queue_price_interval) * lot, pp);
  }
  if (price_type == pt::PRICE_TYPE_LIMIT) {
    if (!limit_price) {
      log_info(lib::pyformat(LIMIT_PRICE_EMPTY_LOG, limit_price), true, true);
      co_await signal_error(4, std::string(lk::CUSTOMIZE_LIMIT_PRICE_EMPTY), signal_id, nullptr, nullptr, action);
      co_return std::nullopt;
    }
    // Written as a negation so that NaN is refused along with 0 and negative prices.
    if (!(*limit_price > 0)) {
      log_info(lib::pyformat(LIMIT_PRICE_ERROR_LOG, limit_price), true, true);
      Json params = Json::object();
      params["limit_price"] = lib::value_text::str(Json(*limit_price));
      co_await signal_error(4, std::string(lk::CUSTOMIZE_LIMIT_PRICE_ERROR), signal_id, params, nullptr, action);
      co_return std::nullopt;
    }
    co_return lib::number_util::plain_round(*limit_price, pp);
  }
  // "market" and any other type: rounded the other way from "last".
  if (bid) co_return digits_up(*last_price, pp);
  co_return digits_down(*last_price, pp);
}

// Reports an unusable size both ways, as a signal error and as an order warning. The result is
// false in every case, so callers return it as their own. The amount is the configured one, not
// the computed sheet.
asio::awaitable<bool> BaseCustomize::refuse_order_amount(Json signal_id, Json action, double order_price,
                                                         double amount, std::string side, std::string op,
                                                         Json unit_symbol) {
  const auto self = shared_from_this();
  log_info(std::string(SHEET_ERROR_LOG), true, true);
  co_await signal_error(4, std::string(lk::CUSTOMIZE_ORDER_AMOUNT_ERROR), signal_id, nullptr, nullptr, action);
  co_await send_order_warn(order_price, amount, nullptr, side, op, false, false,
                           std::string(lk::CUSTOMIZE_ORDER_AMOUNT_ERROR), nullptr, unit_symbol);
  co_return false;
}

asio::awaitable<bool> BaseCustomize::handler_signal_order(SignalOrderConfig order_config, std::string signal_type,
                                                          Json signal_id, std::optional<double> last_price,
                                                          std::optional<double> bid_price,
                                                          std::optional<double> ask_price,
                                                          std::optional<double> limit_price) {
  const auto self = shared_from_this();
  const Json action = upper_text(signal_type);
  const OpAndSide op_and_side = co_await get_op_and_side(signal_type);
  // A known operation without a side is refused too, since pricing, sizing and placement all need
  // the side.
  if (!op_and_side.known() || op_and_side.side.empty()) {
    log_info(std::string(ACTION_NOT_SUPPORTED_LOG), true, true);
    co_await signal_error(4, std::string(lk::CUSTOMIZE_SIGN_TYPE_NOT_SUPPORT), signal_id, nullptr, nullptr, action);
    co_return false;
  }
  const std::string op = op_and_side.op;
  const std::string side = op_and_side.side;
  const std::string price_type = order_config.price;
  const double amount = order_config.amount;
  const std::string unit_symbol = order_config.unit_symbol;
  const bool allow_global_positions = order_config.allow_global_positions;
  const bool is_market = price_type == pt::PRICE_TYPE_MARKET;

  const std::optional<double> order_price = co_await get_signal_order_price(
      price_type, side, signal_id, signal_type, last_price, bid_price, ask_price, limit_price);
  if (!order_price) co_return false;

  const Json unit = unit_symbol;
  const OrderSize size = co_await get_order_sheet_and_trade(unit_symbol, amount, *order_price, side, signal_id,
                                                            signal_type, op, allow_global_positions);
  // A false status has been reported by the hook; a good status with an empty, zero or NaN sheet
  // has not, so the next test reports it.
  if (!size.status) co_return false;
  if (!size.sheet || !(*size.sheet > 0)) {
    const bool refused = co_await refuse_order_amount(signal_id, action, *order_price, amount, side, op, unit);
    co_return refused;
  }
  double sheet = *size.sheet;
  const Json trade = json_of(size.trade);

  // "v1" skips both this check and the position check for closes, going straight from sizing to
  // the pair's limits.
  if (version != VERSION_V1 && op == "open") {
    const bool check_open_status = co_await check_open_limit(side, *order_price, sheet, trade, signal_id, signal_type);
    if (!check_open_status) co_return false;
  }
  // Kept apart from sheet because the pair's limits are checked on the size as first computed. If
  // that is 10 and the position check answers 8, the limits see 10 and the order goes on with 8.
  double open_sheet = sheet;
  if (version != VERSION_V1 && op == "close") {
    const PositionCheck position =
        co_await check_position_enough(*order_price, side, sheet, signal_id, nullptr, 0, allow_global_positions);
    if (!position.status) co_return false;
    open_sheet = position.use_sheet.value_or(sheet);
  }

  // On spot and margin a close is passed to the limit check as an ordinary order.
  const bool is_close = one_order->trade_type != "spot" && one_order->trade_type != "margin" && op == "close";
  std::optional<exceptions::log_exception::LogException> limit_refusal;
  try {
    one_order->check_open_order(Json(*order_price), Json(sheet), is_close);
  } catch (const exceptions::log_exception::LogException& e) {
    // A catch handler may not contain co_await, so the exception is copied here and reported after
    // the block.
    limit_refusal = e;
  }
  if (limit_refusal) {
    log_info(limit_refusal->print_str, true, true);
    const Json refusal_key = limit_refusal->log_key;
    co_await signal_error(4, refusal_key, signal_id, limit_refusal->params, nullptr, action);
    co_await send_order_warn(*order_price, amount, nullptr, side, op, false, false, refusal_key,
                             limit_refusal->params, unit);
    co_return false;
  }

  sheet = open_sheet;
  // The size before adjustment; the order-list entry records this one, while the adjusted sheet is
  // what gets placed.
  const double use_sheet = sheet;
  sheet = co_await adjust_order_sheet(*order_price, sheet, side);
  // Tested again because the position check may have replaced the size and the adjustment may have
  // reduced it to nothing.
  if (!(use_sheet > 0) || !(sheet > 0)) {
    const bool refused = co_await refuse_order_amount(signal_id, action, *order_price, amount, side, op, unit);
    co_return refused;
  }

  const CreateOrderResult placed = co_await check_create_order(signal_id, is_market, side, op, *order_price, sheet,
                                                               trade, nullptr, "auto", 0);
  if (!placed.placed()) co_return false;

  const double now_time = co_await core.clocks.exchange(one_dao);
  // Whole seconds, the fraction dropped. The clock is read after placement, so last_close_time
  // moves only for a close that was placed.
  const auto whole_now = static_cast<std::int64_t>(now_time);
  if (op == "close") last_close_time = whole_now;
  Json entry = order_entry(placed.order_id, signal_id, *order_price, use_sheet);
  // These fields must be set before filing, which moves the entry into the order list and then
  // runs the first check on it.
  entry["side"] = side;
  entry["op"] = op;
  entry["create_time"] = whole_now;
  co_await file_order_entry(std::move(entry));
  co_return true;
}

}  // namespace dao_v2::strategy::customize
