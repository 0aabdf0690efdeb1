// Following the opening buy and the closing sell to their end and booking
// their fills: the position, the order summary and the realised profit; after
// a booked sell, the end of the strategy once what is left can no longer be
// ordered. A booking is computed whole before any figure changes.
#include <exception>
#include <utility>

#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/listing/spot_ieo.h"
#include "dao_v2/strategy/listing/spot_ieo_figures.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::listing::spot_ieo {

using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;

namespace {

// Copies the strategy's figures into plain doubles, with an unset or unreadable one read as 0. The
// bookings compute from this copy, so the members stay as they are until the results are assigned.
figures::Position position_of(const SpotIeo& s) {
  figures::Position p;
  p.open_amount = figures::value(s.open_amount);
  p.open_coin_fee = figures::value(s.open_coin_fee);
  p.open_currency_fee = figures::value(s.open_currency_fee);
  p.open_trade = figures::value(s.open_trade);
  p.open_sheet = figures::value(s.open_sheet);
  p.close_trade = figures::value(s.close_trade);
  p.close_amount = figures::value(s.close_amount);
  p.close_sheet = figures::value(s.close_sheet);
  p.win = figures::value(s.win);
  p.order_details = s.order_details;
  return p;
}

std::string summary_text(const Json& summary) { return lib::json_util::encode(summary, "{}"); }

}  // namespace

// Turns a sale or buy whose answer was unclear into a known order or none. True means no client id
// is pending any more: either the order was found and its id stored in order_id, or the exchange
// has none and a new order may be placed. False means the question is still open.
asio::awaitable<bool> SpotIeo::settle_pending(std::optional<std::string>& client_id, std::string& order_id,
                                              const char* what) {
  if (!client_id) co_return true;
  // A copy, because client_id refers to a member that may change while the lookup is suspended.
  const std::string asked = *client_id;
  const PlacementOutcome found = co_await one_order->resolve_client_id(asked, ResolvePlan::recheck());
  // Settled meanwhile by another look.
  if (client_id != asked) co_return !client_id;
  // The id stays set, so the next order check asks again and no second order is placed in the
  // meantime.
  if (found.unknown()) co_return false;
  client_id.reset();
  if (found.placed()) {
    order_id = lib::value_text::str(found.order_id);
    log_info(lib::pyformat("%s 按客户端订单号 %s 找到订单 %s", what, asked, order_id), true, true);
    hand_offs::send_info(*this);
  } else {
    log_info(lib::pyformat("%s 交易所无客户端订单号 %s 的订单", what, asked), true, true);
  }
  co_return true;
}

// Runs on the order check timer and from the look loop in sell_all. Pending client ids are
// resolved first, so an order found now can be booked in the same pass.
asio::awaitable<void> SpotIeo::check_finish() {
  const auto self = shared_from_this();
  co_await settle_pending(pending_open_client_id, open_order_id, "买入开仓");
  co_await settle_pending(pending_close_client_id, close_order_id, "卖出平仓");
  // The buy goes before the sell because a sell's booking takes its share out of the open figures
  // that the buy's booking sets.
  if (!open_order_id.empty()) co_await book_open_order();
  if (close_order_id.empty()) co_return;
  // A sell that has ended, filled or not, is followed by the end check.
  const bool ended = co_await book_close_order();
  if (ended) co_await end_check();
}

// Returns false while the order is unfinished, leaving open_order_id set for the next check, and
// true once the id is cleared.
asio::awaitable<bool> SpotIeo::book_open_order() {
  const std::string order_id = open_order_id;
  const std::optional<model::order_model::Order> order = co_await one_dao->get_order(order_id, false, false, true);
  if (!dao_v2::common::handler_order::HandlerOrder::check_order_finish(order)) co_return false;
  const Json summary = co_await one_order->cal_order_by_trade(order, order->price);
  log_info(lib::pyformat("开仓成功 %s", summary_text(summary)));
  const figures::Fill fill = figures::Fill::of(summary);
  const figures::Places places{asset_precision, amount_places(), price_places()};
  figures::Position before = position_of(*this);
  // Negated so that a NaN quantity also counts as unfilled.
  if (!(fill.sheet > 0)) {
    // Nothing filled: the order is done with, nothing is booked.
    order_details = figures::with_side(std::move(before.order_details), "open");
    open_order_id.clear();
    hand_offs::send_info(*this);
    co_return true;
  }
  // Awaited before a member is touched: if it throws, open_order_id is still set and the next
  // check repeats the booking from the start.
  const std::int64_t booked_at = co_await core.clocks.exchange_seconds(one_dao);
  const figures::OpenBooking booked = figures::book_open(before, fill, places);
  // The sellable quantity comes from what is held after fees: 100 bought with a coin fee of -0.1
  // gives 99.9 to round down.
  const double sheet = one_order->cal_sheet(order->price, booked.held, nullptr, true).to_double();
  // The whole booking at once.
  open_currency_fee = booked.open_currency_fee;
  open_coin_fee = booked.open_coin_fee;
  win = booked.win;
  open_amount = booked.open_amount;
  open_sheet = sheet;
  open_trade = booked.open_trade;
  open_time = booked_at;
  order_details = booked.order_details;
  open_avg_price = booked.open_avg_price;
  update_profit_price();
  update_loss_price();
  // Until here the order id blocks another opening buy in handler_one_signal; from now on a
  // positive open_sheet does.
  open_order_id.clear();
  hand_offs::send_info(*this);
  co_await send_create_success(fill.price, fill.use);
  co_return true;
}

// Works like book_open_order, but true covers a sell that ended without being booked too, so
// check_finish still runs the end check after it.
asio::awaitable<bool> SpotIeo::book_close_order() {
  const std::string order_id = close_order_id;
  const std::optional<model::order_model::Order> order = co_await one_dao->get_order(order_id, false, false, true);
  if (!dao_v2::common::handler_order::HandlerOrder::check_order_finish(order)) co_return false;
  const Json summary = co_await one_order->cal_order_by_trade(order, order->price);
  log_info(lib::pyformat("平仓成功 %s", summary_text(summary)));
  const figures::Fill fill = figures::Fill::of(summary);
  const figures::Places places{asset_precision, amount_places(), price_places()};
  figures::Position before = position_of(*this);
  std::optional<figures::CloseBooking> booked;
  if (fill.sheet > 0) booked = figures::book_close(before, fill, places);
  if (fill.sheet > 0 && !booked) {
    // A sale against no position has no share of it to take: it is told, not booked.
    log_info(lib::pyformat("平仓订单 %s 成交 %s，但无持仓可扣减，不计入", order_id, fill.sheet), true, true);
  }
  // Reached with no fill or with no position to reduce. The id must still be cleared, since
  // create_stop_order places no sell while it is set.
  if (!booked) {
    order_details = figures::with_side(std::move(before.order_details), "close");
    close_order_id.clear();
    hand_offs::send_info(*this);
    co_return true;
  }
  const std::int64_t booked_at = co_await core.clocks.exchange_seconds(one_dao);
  const double sheet = one_order->cal_sheet(order->price, booked->held, nullptr, true).to_double();
  log_info(lib::pyformat("当前盈利 %s, 总盈利 %s", booked->win_now, booked->win));
  close_trade = booked->close_trade;
  close_amount = booked->close_amount;
  close_sheet = booked->close_sheet;
  // Without a closed amount there is no average, and the earlier one is kept.
  if (booked->close_avg_price) close_avg_price = *booked->close_avg_price;
  win = booked->win;
  order_details = booked->order_details;
  open_trade = booked->open_trade;
  open_amount = booked->open_amount;
  open_coin_fee = booked->open_coin_fee;
  open_currency_fee = booked->open_currency_fee;
  // Recomputed from the remaining holding instead of subtracting the sold quantity, so fractions
  // lost to earlier rounding down count again.
  open_sheet = sheet;
  close_time = booked_at;
  close_order_id.clear();
  hand_offs::send_info(*this);
  // Finished before the notice, because send_finish_warn reads total_profit.
  co_await get_profit_data();
  send_finish_warn();
  co_return true;
}

// Uses check_open_order as a probe: a throw means the remainder cannot be ordered at that price.
// One refused threshold is enough, so a remainder accepted at the profit price but refused at the
// loss price ends the strategy. With neither threshold set, nothing is probed and the strategy
// goes on.
asio::awaitable<void> SpotIeo::end_check() {
  bool sellable = true;
  try {
    if (figures::value(profit_price) > 0) one_order->check_open_order(profit_price, open_sheet);
    if (figures::value(loss_price) > 0) one_order->check_open_order(loss_price, open_sheet);
  } catch (...) {
    // A cancellation says nothing about the remainder and must keep unwinding.
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    sellable = false;
  }
  if (sellable) co_return;
  // Done after the try block, since co_await is not allowed inside a catch handler.
  co_await close_process();
  check_strategy_status();
}

}  // namespace dao_v2::strategy::listing::spot_ieo
