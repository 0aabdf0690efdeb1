// The fill check of the single-class strategy and its own book.
//
// An entry is booked by one call at a time (its mark in `all_order_lock`).
// The order query and the fill accounting come before the first change of
// the book, and the book and the order's report record change with no await
// in between, so a failed call leaves the entry to a later one with nothing
// booked twice.
//
// On spot the book is the long side only: `long_position` counts coins (net
// of the coin fee), `long_open_sheet` the pair's sheets, and a sale takes out
// the sheets in proportion of the coins sold. On contracts both sides count
// sheets, and a close that empties a side ends that side's TP/SL records.
#include <string>
#include <utility>

#include "dao_v2/strategy/customize/customize.h"
#include "dao_v2/strategy/customize/customize_common.h"
#include "dao_v2/strategy/hand_offs.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in these coroutines; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::customize::customize {

namespace {

using customize_common::EntryMark;
using customize_common::flag_of;
using customize_common::has_order_id;
using lib::number_util::digits_down;
using position_book::figure;
using position_book::rounded;

constexpr std::string_view FILL_DETAILS_LOG = "订单成交明细 %s";

}  // namespace

bool Customize::book_fill(const Json& entry, const Json& details) {
  const position_book::Places p = places();
  const std::string side = flag_of(entry, "side", "");
  const bool is_bid = side == "bid";
  const double sheet = figure(details, "sheet");
  if (on_spot()) {
    const double amount = figure(details, "amount");
    if (is_bid) {
      long_open_sheet = rounded(long_open_sheet + sheet, p.amount);
      long_position = rounded(long_position + amount, p.asset);
      long_position = rounded(long_position + figure(details, "fee"), p.asset);
      return true;
    }
    // A sale of what the book does not hold clears it.
    const double left_sheet =
        long_position > 0 ? position_book::share(long_open_sheet, amount, long_position, p.amount) : long_open_sheet;
    long_open_sheet = rounded(long_open_sheet - left_sheet, p.amount);
    long_position = rounded(long_position - amount, p.asset);
    if (long_open_sheet <= 0 || long_position <= 0) {
      long_open_sheet = 0;
      long_position = 0;
    }
    return false;
  }
  position_book::Counters long_side{long_open_sheet, long_position, long_open_balance};
  position_book::Counters short_side{short_open_sheet, short_position, short_open_balance};
  if (flag_of(entry, "op", "") == "close") {
    position_book::take_from_counters(is_bid ? short_side : long_side, sheet, p);
    return false;
  }
  position_book::Counters& opened = is_bid ? long_side : short_side;
  opened.open_sheet = rounded(opened.open_sheet + sheet, p.amount);
  opened.position = rounded(opened.position + sheet, p.amount);
  return true;
}

asio::awaitable<void> Customize::check_one_order(std::string one_index) {
  if (all_order_lock.contains(one_index)) co_return;
  auto self = shared_from_this();
  const EntryMark mark(all_order_lock, one_index);

  if (!order_list.contains(one_index) || !order_list[one_index].is_object()) co_return;
  const Json entry = order_list[one_index];
  if (!has_order_id(entry.value("order_id", Json()))) {
    order_list.erase(one_index);
    co_return;
  }
  const std::optional<model::order_model::Order> order = co_await customize_common::query_order(*this, entry);
  if (!order) co_return;
  const std::string key = lib::value_text::str(entry.value("order_id", Json()));
  Json report = customize_common::report_record(key, *order, "", core.clocks);
  if (customize_common::finish_without_book(*this, one_index, key, report)) co_return;

  const Json details = co_await one_order->cal_order_by_trade(order, order->price);
  log_info(lib::pyformat(FILL_DETAILS_LOG, details), true, true);
  if (!details.is_object()) co_return;
  customize_common::add_fill_figures(report, details);
  const double sheet = figure(details, "sheet");
  const std::string side = flag_of(entry, "side", "");
  const Json signal_id = entry.value("signal_id", Json());

  // An order that ended without a fill books nothing: it only leaves the
  // tracking, as a cancelled one does. A close still reports the TP/SL
  // record that placed it, filled for nothing.
  if (!(sheet > 0)) {
    order_id_list[key] = std::move(report);
    const bool closing = on_spot() ? side != "bid" : flag_of(entry, "op", "") == "close";
    if (closing) {
      Json nothing = details;
      nothing["sheet"] = sheet;
      co_await handle_order_complete(one_index, entry, std::move(nothing));
    } else {
      order_list.erase(one_index);
    }
    hand_offs::send_info(*this);
    co_return;
  }

  // From here to the report record's store, nothing waits.
  const bool opened = book_fill(entry, details);
  order_id_list[key] = std::move(report);

  if (!opened) {
    // A contract side the close emptied keeps no TP/SL (a sell closes the
    // long side, whose book is named by the buy that opened it).
    const std::string book_side = side == "bid" ? "ask" : "bid";
    if (!on_spot()) co_await check_and_update_stop_config(book_side);
    co_await handle_order_complete(one_index, entry, details);
    hand_offs::send_info(*this);
    co_return;
  }
  order_list.erase(one_index);
  hand_offs::send_info(*this);
  if (!stop_type) co_return;
  const position_book::Places p = places();
  // On spot the coin fee leaves the quantity a TP/SL may sell.
  const double stop_amount = on_spot() ? rounded(sheet + figure(details, "fee"), p.asset) : rounded(sheet, p.amount);
  const double stop_sheet = on_spot() ? digits_down(stop_amount, p.amount) : stop_amount;
  co_await create_stop_config(figure(details, "price"), side, stop_amount, stop_sheet, signal_id, sheet);
}

}  // namespace dao_v2::strategy::customize::customize
