// The accounting of a trigger's finished order, common to the market
// variants: the fill booked in the market's units, the take-profit and
// stop-loss watch armed for what the order opened, the trigger closed. Each
// variant says only what its fill opened (`opened_holding`).
//
// The booking is all or nothing: the totals, the watch and the removal of the
// trigger change together after the last await, so an error on the way
// leaves the trigger to a later order check with nothing booked twice.
#include <optional>
#include <string>
#include <utility>

#include "dao_v2/strategy/order_lock_mark.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

using lib::number_util::get_number;

namespace {

double rounded(double value, std::int64_t places) { return lib::number_util::plain_round(value, places); }

}  // namespace

double summary_figure(const TradeFillSummary& summary, const char* key) {
  if (!summary.is_object() || !summary.contains(key)) return 0;
  return get_number(summary[key], 0).value_or(0);
}

std::optional<SignalOrderBase::OpenedHolding> SignalOrderBase::opened_holding(const TradeFillSummary&,
                                                                              const Order&) const {
  return std::nullopt;
}

asio::awaitable<bool> SignalOrderBase::finish_trigger_order(std::optional<Order> order, std::string run_key) {
  if (all_order_lock.contains(run_key)) co_return false;
  const auto self = shared_from_this();
  const order_lock_mark::OrderLockMark mark(all_order_lock, run_key);
  if (!one_order->check_order_finish(order)) co_return false;
  if (!order_list.contains(run_key)) co_return false;

  const double filled = get_number(order->filled, 0).value_or(0);
  if (filled > 0) {
    const TradeFillSummary summary = co_await one_order->cal_order_by_trade(order, order->price);
    log_info(lib::pyformat("订单成交 %s", lib::value_text::str(summary)), true, true);
    const std::int64_t amount_places = one_order->amount_precision.value_or(0);
    const double new_sheet = rounded(total_filled_sheet + summary_figure(summary, "sheet"), amount_places);
    const double new_trade = rounded(total_filled_trade + summary_figure(summary, "use"), asset_precision);
    if (const std::optional<OpenedHolding> holding = opened_holding(summary, *order)) {
      // Makes the record without suspending: nothing runs between it and the booking below.
      co_await create_stop_loss_config(run_key, holding->price, holding->sheet, holding->fee);
    }
    total_filled_sheet = new_sheet;
    total_filled_trade = new_trade;
    log_info(lib::pyformat("交易现状 - 累计成交量: %s 累计成交额: %s", total_filled_sheet, total_filled_trade), true,
             true);
  }
  order_list.erase(run_key);
  finish_trigger_num += 1;
  if (multi_trigger != 1 && stop_loss_list.empty()) stop_process_by_finish();
  post_send_info();
  co_return true;
}

}  // namespace dao_v2::strategy::signal::signal_order_base
