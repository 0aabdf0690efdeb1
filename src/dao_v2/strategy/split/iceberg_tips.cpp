// The tips: planning the missing levels of a layout within the free quantity,
// the remaining total and the pair's limits, then placing them one by one.
// A placement whose answer told nothing for sure (no exchange id, and the
// exchange silent about its client id) keeps its level under that client id
// until the exchange shows the order or shows there is none: placing the
// level again on a silence could trade it twice.
#include <algorithm>
#include <chrono>
#include <vector>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/split/iceberg.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::split::iceberg {

namespace {

namespace nu = lib::number_util;
using lib::decimal_util::Value;

// The wait after each placement in create_orders, taken before its answer is resolved.
constexpr std::chrono::milliseconds PLACEMENT_PAUSE{100};

// The measure a pass counts in. One pass uses one unit for the tip size, the remaining total and
// the pair's minimum alike.
enum class Unit { sheet, amount, cost };

// Turns an absent decimal into nullopt, so the planning can test a failed calculation before it
// uses the number.
std::optional<double> number_of(const Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}

// A figure of a tip record; a record without it cannot be counted.
double figure(const Json& record, const char* key) {
  // A record that is not a map reads as null and throws like one without the key. In create_orders
  // the throw ends the pass as a failure, since counting the tip as zero would free quantity it
  // already takes.
  const std::optional<double> value = nu::get_number(record.is_object() ? record.value(key, Json(nullptr)) : Json());
  if (!value) throw std::runtime_error(std::string("tip record without ") + key);
  return *value;
}

// A level chosen but not yet sent. Its record enters order_list under `key` only once the
// placement is known to be placed or is still unknown.
struct PlannedTip {
  std::string key;
  Json record;
};

}  // namespace

// Works in two stages: the first plans the sizes of all missing levels without sending anything,
// the second places them. It returns false when the planning fails or something throws. A tip the
// exchange refuses is reported through add_fail, yet the result stays true.
asio::awaitable<bool> Iceberg::create_orders(double first_price) {
  // Keeps the run alive while the coroutine is suspended in one of its awaits.
  auto self = shared_from_this();
  std::optional<std::string> failure;
  try {
    const double lot = one_order->price_lot.value_or(0);
    // A bid asks for the free quantity at a price order_number lots above the first one: from 100
    // with a lot of 0.1 and 5 tips, that is 100.5. An ask uses the first price itself.
    const double worst_price = is_bid() ? first_price + static_cast<double>(order_number) * lot : first_price;
    const std::optional<double> free_sheet =
        number_of(co_await one_order->get_max_free_sheet(worst_price, is_bid(), is_close(), true, nullptr, false));
    if (!free_sheet || *free_sheet <= 0) {
      co_await add_fail("可用数量不足");
      co_return false;
    }
    const int amount_places = amount_digits();
    double used_cost = 0;
    double used_sheet = 0;
    double used_amount = 0;
    // Tips already in the list count against the totals first, those with an unknown outcome
    // included. The amount is calculated anew from price and size, because a record carries its
    // own amount only when it was planned in that unit.
    for (const auto& [key, record] : order_list.items()) {
      const double sheet = figure(record, TIP_SHEET);
      used_cost = nu::plain_round(used_cost + figure(record, TIP_COST), asset_precision);
      used_sheet = nu::plain_round(used_sheet + sheet, amount_places);
      const std::optional<double> amount = number_of(one_order->cal_amount(figure(record, TIP_PRICE), sheet));
      used_amount = nu::plain_round(used_amount + amount.value_or(0), asset_precision);
    }

    // Sheets win over amounts, and cost is what remains. A unit counts only when both its total
    // and its tip size are above zero.
    Unit unit = Unit::cost;
    if (total_sheet > 0 && single_sheet > 0) {
      unit = Unit::sheet;
    } else if (total_amount > 0 && single_amount > 0) {
      unit = Unit::amount;
    }
    std::vector<PlannedTip> planned;
    std::optional<std::string> exit_message;
    for (std::int64_t i = 0; i < order_number; ++i) {
      const double order_price = _calculate_order_price(first_price, i);
      const std::string order_key = price_key(order_price);
      // The level already has its tip, resting or still being looked up, so only gaps in the
      // layout are filled.
      if (order_list.contains(order_key)) continue;
      // Levels that fall on one price (a pair without a price step) take one
      // tip: a second would share its key and rest untracked.
      const auto same_key = [&order_key](const PlannedTip& tip) { return tip.key == order_key; };
      if (std::any_of(planned.begin(), planned.end(), same_key)) continue;
      // A level outside the band is skipped rather than ending the loop, so the other levels are
      // still looked at.
      if ((max_price && order_price > *max_price) || (min_price && order_price < *min_price)) continue;

      double single = unit == Unit::sheet ? single_sheet : unit == Unit::amount ? single_amount : single_cost;
      // Spreads the size evenly around its setting: 10 with a random_percent of 0.2 gives a tip
      // between 8 and 12.
      if (random_percent > 0) single += random_uniform(-single * random_percent, single * random_percent);
      double remaining = 0;
      std::optional<double> minimum;
      if (unit == Unit::sheet) {
        // What is left after the filled part and the tips listed or planned so far: a total of 100
        // with 60 opened and 25 used leaves 15.
        remaining = nu::plain_round(total_sheet - opened_sheet() - used_sheet, amount_places);
        minimum = number_of(one_order->get_min_sheet(order_price, false));
        if (!minimum) exit_message = "获取最小下单数量有误";
      } else if (unit == Unit::amount) {
        remaining = nu::plain_round(total_amount - opened_amount() - used_amount, asset_precision);
        minimum = number_of(one_order->get_min_amount(order_price, false));
        if (!minimum) exit_message = "获取最小下单数量有误";
      } else {
        remaining = nu::plain_round(total_cost - opened_trade() - used_cost, asset_precision);
        minimum = number_of(one_order->get_min_trade(order_price, false));
        if (!minimum) exit_message = "获取最小下单金额有误";
      }
      // Must come before the minimum is read below, since a missing minimum has only set the
      // message so far.
      if (exit_message) break;
      if (single < *minimum) single = *minimum;
      // Takes the whole rest when a normal tip would leave too little for another one. With a size
      // of 10, a minimum of 2 and 11 remaining, the tip becomes 11 instead of stranding 1. At
      // exactly 12 remaining, sheets take all 12, while the other units take 10 and leave 2.
      const bool short_of_total = unit == Unit::sheet ? remaining <= single + *minimum : remaining < single + *minimum;
      if (short_of_total) {
        single = remaining;
        if (unit == Unit::cost) {
          log_info(lib::pyformat("剩余余额不足 total %s, open %s, use %s, order %s", total_cost, opened_trade(),
                                 used_cost, single),
                   false, true);
        } else {
          const double total = unit == Unit::sheet ? total_sheet : total_amount;
          const double opened = unit == Unit::sheet ? opened_sheet() : opened_amount();
          const double used = unit == Unit::sheet ? used_sheet : used_amount;
          log_info(lib::pyformat("剩余可开仓数量不足 total %s, open %s, use %s, order %s", total, opened, used, single),
                   false, true);
        }
      }
      std::optional<double> order_sheet;
      if (unit == Unit::sheet) {
        order_sheet = nu::digits_down(single, amount_places);
      } else if (unit == Unit::amount) {
        // cal_sheet takes an amount as its second argument and a cost as its third; the one not
        // used is null.
        order_sheet = number_of(one_order->cal_sheet(order_price, single, nullptr, true));
      } else {
        order_sheet = number_of(one_order->cal_sheet(order_price, nullptr, single, true));
      }
      if (!order_sheet) {
        exit_message = "下单数量计算失败";
        break;
      }
      // The free quantity is read once per pass, so what is already used is taken off here for
      // each tip: 50 free with 45 used cuts a tip of 10 to 5.
      const double free_left = nu::plain_round(*free_sheet - used_sheet, amount_places);
      if (free_left < *order_sheet) order_sheet = free_left;
      // Calculated after the cap, so the recorded cost belongs to the size that is really sent.
      const std::optional<double> current_cost = number_of(one_order->cal_trade(order_price, *order_sheet));
      if (!current_cost) {
        exit_message = "下单金额计算失败";
        break;
      }
      std::optional<double> one_amount;
      if (unit == Unit::amount) {
        one_amount = number_of(one_order->cal_amount(order_price, *order_sheet));
        if (!one_amount) {
          exit_message = "下单数量计算失败";
          break;
        }
      }
      // A size the pair refuses ends the planning: past the total the size
      // has fallen to what is left, and nothing below the minimum goes out.
      bool accepted = true;
      try {
        one_order->check_open_order(order_price, *order_sheet, is_close());
      } catch (...) {
        // A cancellation has to travel on; taken for a refused size, it would let the pass go on
        // to place orders.
        if (lib::exception_util::is_cancellation(std::current_exception())) throw;
        accepted = false;
      }
      if (!accepted) break;
      // Only an accepted tip moves the counters, and the next level's remaining total and free
      // quantity are worked out from them.
      used_sheet = nu::plain_round(used_sheet + *order_sheet, amount_places);
      used_cost = nu::plain_round(used_cost + *current_cost, asset_precision);
      if (one_amount) used_amount = nu::plain_round(used_amount + *one_amount, asset_precision);
      Json record = Json::object();
      record[TIP_PRICE] = order_price;
      record[TIP_SHEET] = *order_sheet;
      record[TIP_COST] = *current_cost;
      if (one_amount) record[TIP_AMOUNT] = *one_amount;
      record[TIP_ORDER_ID] = nullptr;
      planned.push_back({order_key, std::move(record)});
    }
    // A failed calculation drops the whole plan, including levels that were already accepted,
    // before any order is sent.
    if (exit_message) {
      co_await add_fail(*exit_message);
      co_return false;
    }

    for (PlannedTip& tip : planned) {
      const Json price = tip.record[TIP_PRICE];
      const Json sheet = tip.record[TIP_SHEET];
      dao_v2::exchange::base::PlacementResult answer;
      // The side and the open or close setting pick the call: a closing bid buys back a short, a
      // closing ask sells a long.
      if (!is_close() && is_bid()) {
        answer = co_await one_dao->taker_open_long(price, sheet, false, false, true);
      } else if (!is_close()) {
        answer = co_await one_dao->taker_open_short(price, sheet, false, false, true);
      } else if (is_bid()) {
        answer = co_await one_dao->taker_close_short(price, sheet, false, false, true);
      } else {
        answer = co_await one_dao->taker_close_long(price, sheet, false, false, true);
      }
      co_await core.clocks.wait(PLACEMENT_PAUSE);
      std::optional<Order> order = dao_v2::exchange::base::placed_order(answer);
      std::string message;
      if (const auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&answer)) {
        message = with_message->message;
      }
      const PlacementOutcome resolved = co_await one_order->resolve_answer(std::move(order), nullptr, message);
      if (resolved.placed()) {
        // The record joins the list as soon as its own outcome is known, so a failure at a later
        // tip does not lose the ones before it.
        tip.record[TIP_ORDER_ID] = resolved.order_id;
        order_list[tip.key] = tip.record;
        post_send_info();
      } else if (resolved.unknown()) {
        // The order id stays null here; the client id is what settle_pending_tip looks the order
        // up by.
        tip.record[TIP_CLIENT_ID] = *resolved.client_id;
        order_list[tip.key] = tip.record;
        log_info(lib::pyformat("下单结果未知，按客户端订单号 %s 继续查询", *resolved.client_id), true, true);
        post_send_info();
      } else {
        // Refused for sure: only such a placement counts as a failure.
        co_await add_fail(message);
      }
    }
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failure = lib::exception_util::get_msg(std::current_exception());
  }
  // The failure is sent from here because a coroutine cannot await inside a catch handler.
  if (!failure) co_return true;
  fail_message = "创建订单失败: " + *failure;
  co_await send_fail();
  co_return false;
}

// Looks up one tip whose placement had no clear outcome. It ends with an order id in the record,
// with the level freed, or with nothing changed while the outcome stays unknown. It does nothing
// for a key that is not listed.
asio::awaitable<void> Iceberg::settle_pending_tip(std::string key) {
  auto self = shared_from_this();
  if (!order_list.contains(key)) co_return;
  const Json client_id = order_list[key].value(TIP_CLIENT_ID, Json(nullptr));
  // Without a client id there is nothing to settle: the tip already has its order id.
  if (!client_id.is_string()) co_return;
  const PlacementOutcome found =
      co_await one_order->resolve_client_id(client_id.get<std::string>(), ResolvePlan::recheck());
  // The list is checked again because it may have changed during the await, and indexing a missing
  // key would create an empty record.
  if (found.unknown() || !order_list.contains(key)) co_return;
  if (found.refused()) {
    // The exchange knows no such order: the level is free again.
    order_list.erase(key);
  } else {
    order_list[key][TIP_ORDER_ID] = found.order_id;
    // With the client id gone, a later call for this tip returns before asking the exchange.
    order_list[key].erase(TIP_CLIENT_ID);
  }
  post_send_info();
}

}  // namespace dao_v2::strategy::split::iceberg
