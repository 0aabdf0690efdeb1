// The size of the next slice and its price.
#include <algorithm>
#include <chrono>
#include <exception>
#include <random>

#include "conf/constant_config.h"
#include "dao_v2/strategy/split/twap.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::split::twap {

namespace cc = conf::constant_config;
namespace du = lib::decimal_util;
using lib::number_util::get_number;

namespace {

// The rest of a total is taken at these places: 1 - 0.9 is 0.1, not the
// 0.09999999999999998 of binary arithmetic that rounds down to a sliver less.
constexpr int REST_PLACES = 12;

// Draws evenly around the size: 10 with a ratio of 0.2 lands between 8 and 12. A ratio of 0 or
// less returns the size without using the engine. At a ratio of 1 the draw can reach 0, which the
// callers lift to the minimum.
double spread(double size, double ratio, std::mt19937_64& engine) {
  if (ratio <= 0) return size;
  const double reach = size * ratio;
  // Closed at both ends: the next representable value past the upper bound.
  std::uniform_real_distribution<double> draw(-reach, std::nextafter(reach, reach + 1));
  return size + draw(engine);
}

}  // namespace

// Gives the next slice in sheets, even when the run is measured in trade. The free size is asked
// once, then the sizing is tried up to three times; an empty answer means no size could be found.
asio::awaitable<std::optional<double>> Twap::get_sheet(double order_price) {
  // Keeps the object alive across the awaits below.
  const auto self = shared_from_this();
  const bool is_bid = order_side == cc::SIDE_BID;
  const bool is_close = op == cc::OP_CLOSE;
  // Remembered before the await: the flag is cleared only if this call asked for a fresh balance
  // and got it. One set by settle_entry during a call that was not fresh therefore survives.
  const bool fresh = balance_stale;
  const std::optional<double> max_free_sheet =
      number_of(co_await one_order->get_max_free_sheet(order_price, is_bid, is_close, fresh, nullptr, true));
  if (fresh && max_free_sheet) balance_stale = false;
  if (!max_free_sheet) {
    co_await add_fail(std::string(FREE_SIZE_FAILED));
    co_return std::nullopt;
  }
  const int amount_precision = static_cast<int>(one_order->amount_precision.value_or(0));
  for (int count = 0; count < 3; ++count) {
    bool pause = false;
    std::optional<double> result;
    try {
      // Slices placed but not yet booked are missing from the used totals, so they are added here.
      // With a total of 10, 4 used and 3 still out, only 3 are left to place.
      double cache_used_sheet = 0;
      double cache_used_trade = 0;
      for (auto it = order_list.begin(); it != order_list.end(); ++it) {
        cache_used_sheet += get_number(it->value("sheet", Json()), 0).value_or(0);
        cache_used_trade += get_number(it->value("trade", Json()), 0).value_or(0);
      }
      if (single_sheet.value_or(0) > 0) {
        const std::optional<double> min_sheet = number_of(one_order->get_min_sheet(order_price, false));
        if (!min_sheet) {
          pause = true;
        } else {
          double order_sheet = std::max(spread(*single_sheet, random_quantity_percent, random), *min_sheet);
          // The extra minimum looks one slice ahead: if less than a minimum would remain, this
          // slice takes the whole rest. With a total of 10, 8 taken, a slice of 1.5 and a minimum
          // of 1, the sum is 10.5, so the slice becomes 2.
          if (!passes(total_sheet, used_sheet + cache_used_sheet + order_sheet + *min_sheet)) {
            order_sheet = lib::number_util::plain_round(total_sheet - used_sheet - cache_used_sheet, REST_PLACES);
            log_info(lib::pyformat("最后一次下单 total_sheet: %s used_sheet: %s order_sheet: %s cache_used_sheet: %s",
                                   total_sheet, used_sheet, order_sheet, cache_used_sheet),
                     false, true);
          }
          // The same look ahead against the free size, which can raise the slice as well as cut
          // it: 1.5 with 2 free and a minimum of 1 becomes 2.
          if (passes(order_sheet + *min_sheet, *max_free_sheet)) order_sheet = *max_free_sheet;
          // A slice at the minimum is rounded up, as cutting would drop it below: 0.015 at 2
          // places gives 0.02, not 0.01.
          result = order_sheet > *min_sheet ? du::digits_down(order_sheet, amount_precision).to_double()
                                            : du::digits_up(order_sheet, amount_precision).to_double();
        }
      } else if (single_settle_trade.value_or(0) > 0) {
        const std::optional<double> min_trade = number_of(one_order->get_min_trade(order_price, false));
        if (!min_trade) {
          pause = true;
        } else {
          double order_trade = std::max(spread(*single_settle_trade, random_quantity_percent, random), *min_trade);
          if (!passes(total_settle_trade, used_trade + cache_used_trade + order_trade + *min_trade)) {
            order_trade = lib::number_util::plain_round(total_settle_trade - used_trade - cache_used_trade, REST_PLACES);
            log_info(lib::pyformat("最后一次下单 total_settle_trade: %s used_trade: %s order_trade: %s cache_trade: %s",
                                   total_settle_trade, used_trade, order_trade, cache_used_trade),
                     false, true);
          }
          // The free size is in sheets, so it is turned into trade at this price before the
          // comparison.
          const double max_op_trade =
              number_of(one_order->cal_trade(order_price, *max_free_sheet, nullptr, false, true)).value_or(0);
          if (passes(order_trade + *min_trade, max_op_trade)) order_trade = max_op_trade;
          const bool above = order_trade > *min_trade;
          result = number_of(one_order->cal_sheet(order_price, nullptr, order_trade, above, !above));
          if (!result) pause = true;
        }
      }
    } catch (...) {
      // A cancellation has to leave the coroutine; taken as a failed try, it would only lead to a
      // pause and another round.
      if (lib::exception_util::is_cancellation(std::current_exception())) throw;
      pause = true;
    }
    if (result) co_return result;
    // Waits outside the handler, since a coroutine cannot await inside a catch block.
    if (pause) co_await core.sleep(size_pause, size_pause);
  }
  co_return std::nullopt;
}

// Empty only when a queue or rival price lacks its side of the book. A limit type without a usable
// price, and types with no branch of their own, end at the last price.
std::optional<double> Twap::get_price(double last_price) const {
  const int places = static_cast<int>(one_order->price_precision.value_or(0));
  const auto half_up = [places](double value) { return du::digits_round(value, places).to_double(); };
  const auto up = [places](double value) { return du::digits_up(value, places).to_double(); };
  const auto down = [places](double value) { return du::digits_down(value, places).to_double(); };
  const bool is_bid = order_side == cc::SIDE_BID;
  const std::string type = price_type.value_or(std::string());
  if (type == cc::ORDER_TYPE_LIMIT && price && *price != 0) return half_up(*price);
  if (type == cc::ORDER_TYPE_OVER) {
    const double ratio = over.value_or(0);
    // Rounded the way the ratio moves the price: from 100 with 0.01, a bid gives 101 and an ask
    // 99.
    return is_bid ? up(last_price * (1 + ratio)) : down(last_price * (1 - ratio));
  }
  if (type == cc::ORDER_TYPE_QUEUE) {
    // Distance from the own side's best price, in price lots: queue 2 with a lot of 0.5 puts a bid
    // 1 below it. check_one_order later cancels the slice once it lies more than queue + 2 lots
    // away, and at least 2.
    const double steps = queue.value_or(0) * one_order->price_lot.value_or(0);
    const std::optional<double> best = is_bid ? one_dao->get_bid_price() : one_dao->get_ask_price();
    if (!best) return std::nullopt;
    return is_bid ? down(*best - steps) : up(*best + steps);
  }
  if (type == cc::ORDER_TYPE_RIVAL) {
    // Takes the opposite side's best price; rounding up for a bid and down for an ask keeps it
    // from falling short of that price.
    const std::optional<double> best = is_bid ? one_dao->get_ask_price() : one_dao->get_bid_price();
    if (!best) return std::nullopt;
    return is_bid ? up(*best) : down(*best);
  }
  return half_up(last_price);
}

}  // namespace dao_v2::strategy::split::twap
