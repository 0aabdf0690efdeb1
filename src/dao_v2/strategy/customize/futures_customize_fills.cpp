// The fill check of the futures strategy and the settlement of its clean
// closes.
//
// An entry is booked by one call at a time (its mark in `all_order_lock`).
// Every request that can fail (the order query, the fill accounting, the
// value and fee) comes before the first change of the book, and the book,
// the peak capital and the order's report record change with no await in
// between: a failed call leaves the entry to a later one with nothing booked
// twice, and the order synchronisation, which may report and drop a record at
// any await, only ever sees a record whose figures are booked.
#include <algorithm>
#include <string>
#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/customize/customize_common.h"
#include "dao_v2/strategy/customize/futures_customize.h"
#include "dao_v2/strategy/hand_offs.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in these coroutines; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::customize::futures_customize {

namespace {

using customize_common::add_fill_figures;
using customize_common::EntryMark;
using customize_common::flag_of;
using customize_common::has_order_id;
using customize_common::report_record;
using lib::number_util::get_number;
using lib::number_util::plain_round;
using model::order_model::Order;

constexpr std::string_view FILL_DETAILS_LOG = "订单成交明细 %s";

}  // namespace

void FuturesCustomize::book_win(Json& cache_order_detail, double fill_win) {
  cache_order_detail["win"] = lib::value_text::double_repr(fill_win);
  if (version == VERSION_V4) win = plain_round(get_number(win, 0).value_or(0) + fill_win, asset_precision);
}

void FuturesCustomize::raise_max_cost() {
  const double use_balance = calculate_max_balance(positions);
  if (use_balance > max_cost) max_cost = use_balance;
}

asio::awaitable<void> FuturesCustomize::check_one_order(std::string one_index) {
  if (all_order_lock.contains(one_index)) co_return;
  auto self = shared_from_this();
  const EntryMark mark(all_order_lock, one_index);

  if (!order_list.contains(one_index) || !order_list[one_index].is_object()) co_return;
  const Json entry = order_list[one_index];
  const Json order_id = entry.value("order_id", Json());
  const Json signal_id = entry.value("signal_id", Json());
  const std::string side = flag_of(entry, "side", "");
  const std::string op = flag_of(entry, "op", "");
  const std::string is_stop = flag_of(entry, "stop", "1");
  const std::string clean_when_not_enough = flag_of(entry, "clean", "0");

  if (clean_when_not_enough == "1" && op == "close" && cal_position == "1") {
    if (side == "bid") {
      co_await check_close_short(one_index);
    } else {
      co_await check_close_long(one_index);
    }
    co_return;
  }
  if (!has_order_id(order_id)) {
    order_list.erase(one_index);
    co_return;
  }

  const std::optional<Order> order = co_await customize_common::query_order(*this, entry);
  if (!order) co_return;
  const std::string check_key = lib::value_text::str(order_id);
  Json cache_order_detail = report_record(check_key, *order, "", core.clocks);
  cache_order_detail["max_currency"] = max_cost;

  if (customize_common::finish_without_book(*this, one_index, check_key, cache_order_detail)) co_return;

  const Json order_details = co_await one_order->cal_order_by_trade(order, order->price);
  log_info(lib::pyformat(FILL_DETAILS_LOG, order_details), true, true);
  if (!order_details.is_object()) co_return;
  add_fill_figures(cache_order_detail, order_details);
  const Json balance_use = co_await one_order->get_balance_use(order_details);
  const std::pair<Json, std::string> fee_use = co_await one_order->get_fee_use(order_details);
  cache_order_detail["win_unit"] = fee_use.second;

  position_book::Fill fill;
  fill.sheet = position_book::figure(order_details, "sheet");
  fill.amount = position_book::figure(order_details, "amount");
  fill.use = position_book::figure(order_details, "use");
  fill.balance = get_number(balance_use, 0).value_or(0);
  fill.fee = get_number(fee_use.first, 0).value_or(0);

  // From here to the report record's store, nothing waits.
  position_book::Book the_book = book();
  bool long_add_stop_config = false;
  bool short_add_stop_config = false;
  const bool closing = op == "close";
  if (closing) {
    if (const std::optional<double> fill_win = position_book::book_closing_fill(the_book, side, fill)) {
      book_win(cache_order_detail, *fill_win);
    }
  } else {
    const bool one_way = position_type == conf::constant_config::POSITION_MODE_BOTH;
    const position_book::Opening opening = position_book::book_opening_fill(the_book, side, fill, one_way);
    if (opening.win) book_win(cache_order_detail, *opening.win);
    if (side == "bid") {
      long_add_stop_config = opening.add_stop_config;
    } else {
      short_add_stop_config = opening.add_stop_config;
    }
  }
  raise_max_cost();
  cache_order_detail["max_currency"] = max_cost;
  order_id_list[check_key] = std::move(cache_order_detail);

  if (closing) {
    co_await handle_order_complete(one_index, entry, order_details);
    hand_offs::send_info(*this);
  } else {
    order_list.erase(one_index);
    hand_offs::send_info(*this);
    if (base_stop_type == "single" && stop_type && fill.sheet > 0 && is_stop == "1") {
      // Its own take-profit and stop-loss for this fill: the rounded sheets
      // as amount and sheet, the fill's own as the opened sheets.
      const double sheet = plain_round(fill.sheet, the_book.places.amount);
      const double average_price = position_book::figure(order_details, "price");
      co_await create_stop_config(average_price, side, sheet, sheet, signal_id, fill.sheet);
    }
  }
  co_await check_and_update_stop_config("bid", long_add_stop_config);
  co_await check_and_update_stop_config("ask", short_add_stop_config);
}

asio::awaitable<void> FuturesCustomize::check_close_long(std::string one_index) {
  co_await check_clean_close(std::move(one_index), true);
}

asio::awaitable<void> FuturesCustomize::check_close_short(std::string one_index) {
  co_await check_clean_close(std::move(one_index), false);
}

asio::awaitable<void> FuturesCustomize::check_clean_close(std::string one_index, bool long_side) {
  auto self = shared_from_this();
  if (!order_list.contains(one_index) || !order_list[one_index].is_object()) co_return;
  const Json entry = order_list[one_index];
  const Json order_id = entry.value("order_id", Json());
  // A price of 0 or less is no price: the close cannot be valued at it.
  std::optional<double> order_price = get_number(entry.value("order_price", Json()));
  if (!order_price || *order_price <= 0) order_price = last_ticker_price;
  if (order_price && *order_price <= 0) order_price.reset();
  // The sheets the book held on the side when the close was ordered; none
  // (or a figure that would add to the book) leaves nothing to settle.
  const std::optional<double> cached = get_number(entry.value("cache_sheet", Json()));
  if (!cached || *cached <= 0) {
    order_list.erase(one_index);
    co_return;
  }
  const double cache_sheet = *cached;
  const int asset = asset_precision;

  // The finished-order record exists only for an exchange order.
  std::optional<std::string> check_key;
  Json cache_order_detail = Json::object();
  Json order_details = Json::object();
  order_details["sheet"] = 0;
  std::optional<double> close_fee;
  std::optional<double> close_balance;
  if (has_order_id(order_id)) {
    const std::optional<Order> order =
        co_await customize_common::poll_finished_order(*this, entry, close_order_polls, close_order_poll_pause);
    if (!order) co_return;
    check_key = lib::value_text::str(order_id);
    cache_order_detail = report_record(*check_key, *order, "", core.clocks);
    cache_order_detail["max_currency"] = max_cost;
    order_details = co_await one_order->cal_order_by_trade(order, order->price);
    log_info(lib::pyformat(FILL_DETAILS_LOG, order_details), true, true);
    if (!order_details.is_object()) co_return;
    add_fill_figures(cache_order_detail, order_details);
    const double filled = position_book::figure(order_details, "sheet");
    const std::pair<Json, std::string> fee_use = co_await one_order->get_fee_use(order_details);
    cache_order_detail["win_unit"] = fee_use.second;
    const Json balance_use = co_await one_order->get_balance_use(order_details);
    if (filled > 0) {
      // A fill short of the cached sheets is carried to all of them at its own average.
      const double order_sheet = std::max(filled, cache_sheet);
      close_fee = plain_round(get_number(fee_use.first, 0).value_or(0) * order_sheet / filled, asset);
      close_balance = plain_round(get_number(balance_use, 0).value_or(0) * order_sheet / filled, asset);
    }
  }
  if (!close_balance) {
    // No exchange order, or one that filled nothing: the cached sheets at
    // the close's price, without a fee. Without a price yet, a later check
    // settles it.
    if (!order_price) co_return;
    const bool coin_valued = position_book::valued_in_coin(one_order->currency_key, one_order->unit);
    lib::decimal_util::Value value;
    if (coin_valued) {
      value = one_order->cal_amount(*order_price, cache_sheet);
    } else {
      value = one_order->cal_trade(*order_price, cache_sheet);
    }
    close_balance = lib::decimal_util::finite_double(value);
    if (!close_balance) co_return;
    close_fee = 0;
  }

  // From here to the report record's store, nothing waits.
  position_book::Book the_book = book();
  const double fill_win = position_book::settle_clean_close(the_book, long_side, cache_sheet, *close_balance,
                                                           close_fee.value_or(0));
  book_win(cache_order_detail, fill_win);
  raise_max_cost();
  cache_order_detail["max_currency"] = max_cost;
  if (check_key) order_id_list[*check_key] = std::move(cache_order_detail);

  co_await handle_order_complete(one_index, entry, order_details);
  hand_offs::process(*this, send_info(true), "send info");
  co_await check_and_update_stop_config("bid");
  co_await check_and_update_stop_config("ask");
}

}  // namespace dao_v2::strategy::customize::futures_customize
