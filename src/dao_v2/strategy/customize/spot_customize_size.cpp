// How much a spot order buys or sells: the user's amount in its unit turned
// into coins, a sell held against the strategy's own free coins (or, where
// the user allows it, the account's), the final quantity of a sell scaled
// from coins bought to coins held, and the closes outside the signal path
// sized from the coin free on the account.
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/spot_customize.h"
#include "dao_v2/strategy/customize/spot_customize_figures.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in these coroutines; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::customize::spot_customize {

namespace {

namespace log_key = conf::log_key;
using lib::number_util::get_number;

// Rounds to the nearest millisecond instead of truncating, so a product that lands just under a
// whole number does not lose one. 0.25 seconds gives 250 ms.
std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

// A quantity as the host reads it in a report's params: "%s" of the figure.
std::string quantity_text(double value) { return lib::value_text::str(Json(value)); }

// The free quantity arrives as text because the caller decides how it reads, a position of nothing
// being the plain "0". Only the quantity to close is formatted here.
Json shortfall_params(const std::string& open_sheet, double close_sheet) {
  return Json{{"open_sheet", open_sheet}, {"close_sheet", quantity_text(close_sheet)}};
}

}  // namespace

// ---- order sizing ----

asio::awaitable<OrderSize> SpotCustomize::get_order_sheet_and_trade(std::string unit_symbol, double amount,
                                                                    double order_price, std::string side,
                                                                    Json signal_id, std::string signal_type,
                                                                    std::string op, bool allow_global_positions) {
  // Holds the strategy alive while this coroutine is suspended. The awaits below may outlast the
  // caller's own reference.
  auto self = shared_from_this();
  const Roundings round = Roundings::of(*one_order, asset_precision);
  // Values an already rounded quantity, so the quantity and its value agree. The percent branches
  // use it; the fixed units value the amount as given.
  const auto priced = [&](double sheet) {
    return OrderSize{true, sheet, as_number(one_order->cal_trade(order_price, sheet))};
  };
  if (unit_symbol == "cont") {
    // The value of the amount as given, not of the rounded quantity.
    co_return OrderSize{true, round.down_q(amount), as_number(one_order->cal_trade(order_price, nullptr, amount))};
  }
  // The amount is in coins. It passes to cal_sheet as its coin argument for the quantity and,
  // unrounded, to cal_trade for the value.
  if (unit_symbol == "coin") {
    co_return OrderSize{true, as_number(one_order->cal_sheet(order_price, amount, nullptr, true)),
                        as_number(one_order->cal_trade(order_price, nullptr, amount))};
  }
  // The amount is already the order's value and is returned untouched, even where the rounded
  // quantity is worth slightly less.
  if (unit_symbol == "usd") {
    co_return OrderSize{true, as_number(one_order->cal_sheet(order_price, nullptr, amount, true)), amount};
  }
  // A percentage buy is a share of what the account can still buy at this price, so it depends on
  // a live reading and is tried a limited number of times.
  if (unit_symbol == "percent" && side == "bid") {
    for (int round_number = 0; round_number < percent_read_attempts; ++round_number) {
      // The quote of a sell just placed is not free yet.
      if (core.clocks.wall_seconds() - last_close_time < percent_buy_close_gap) {
        co_await core.clocks.wait(millis(percent_buy_close_wait));
      }
      const lib::decimal_util::Value free_sheet =
          co_await one_order->get_max_free_sheet(order_price, true, false, true);
      const std::optional<double> max_open_sheet = as_number(free_sheet);
      // A failed reading costs one attempt and a pause before the next.
      if (!max_open_sheet) {
        co_await core.clocks.wait(millis(percent_buy_retry_seconds));
        continue;
      }
      // Leaves room for the fee of a buy of (nearly) everything.
      const double open_percent = amount >= 98 ? 0.98 : 1;
      // Rounds down so the order does not exceed its share. With room for 10, an amount of 50
      // gives 5, while 100 gives 10 * 100 / 100 * 0.98 = 9.8.
      co_return priced(round.down_q(*max_open_sheet * amount / 100 * open_percent));
    }
    // No attempt gave a reading. The flag is still true here, so a caller must also check that the
    // quantity and value are present.
    co_return OrderSize{true, std::nullopt, std::nullopt};
  }
  // Buys have returned above, so this is the sell side measured against the whole account. Failed
  // readings are retried at once, without the pause a buy takes.
  if (unit_symbol == "percent" && allow_global_positions) {
    for (int round_number = 0; round_number < percent_read_attempts; ++round_number) {
      const lib::decimal_util::Value free_sheet =
          co_await one_order->get_max_free_sheet(order_price, false, true, true);
      const std::optional<double> max_close_sheet = as_number(free_sheet);
      if (!max_close_sheet) continue;
      co_return priced(round.q(*max_close_sheet * amount / 100));
    }
    co_return OrderSize{true, std::nullopt, std::nullopt};
  }
  if (unit_symbol == "percent") {
    // Pending closes are already deducted from this figure. With 10 long, no short and a pending
    // sell of 4, an amount of 50 gives 3. A negative net position counts as 0.
    const double open_sheet = std::max(get_open_position().open_sheet, 0.0);
    co_return priced(round.down_q(open_sheet * amount / 100));
  }
  // Reached for a unit that none of the branches handles. The log, the signal error and the order
  // warning all go out before the default result is returned.
  log_info(std::string(UNIT_NOT_SUPPORTED_LOG), true, true);
  const Json info_key = std::string(log_key::CUSTOMIZE_NOT_SUPPORT_UNIT_TYPE);
  const Json action = dao_v2::common::base_conf::upper_text(signal_type);
  co_await signal_error(4, info_key, signal_id, nullptr, nullptr, action, nullptr, nullptr, 0);
  co_await send_order_warn(order_price, amount, nullptr, side, op, false, false, info_key, nullptr, unit_symbol);
  co_return OrderSize{};
}

// Works out what is still free to close by deducting the pending close orders from copies of the
// long and short totals. The totals themselves stay as they are; max_cost is the one field this
// changes.
OpenPosition SpotCustomize::get_open_position() {
  const Roundings round = Roundings::of(*one_order, asset_precision);
  OpenPosition open{0, long_open_sheet, short_open_sheet};
  double cost = 0;
  for (const std::string& key : common::record_text::keys_of(order_list)) {
    auto found = order_list.find(key);
    if (found == order_list.end() || !found->is_object()) continue;
    const Json& entry = *found;
    const std::optional<double> sheet = optional_figure(entry, "sheet");
    const Json side = entry.value("side", Json());
    // An entry without a quantity or a side, or one that is not a close, affects neither the
    // position nor the cost.
    if (!sheet || side.is_null() || entry.value("op", Json()) != "close") continue;
    // A pending buy closes a short, a pending sell the long side.
    if (side == "bid") open.now_short_sheet = round.a(open.now_short_sheet - *sheet);
    if (side == "ask") open.now_long_sheet = round.a(open.now_long_sheet - *sheet);
    cost = round.a(cost + figure(entry, "balance"));
  }
  // Keeps the highest sum of pending close balances seen so far; it is raised here and not
  // lowered.
  if (cost > max_cost) max_cost = cost;
  // The short side offsets the long. With 10 long, 2 short, a pending sell of 3 and a pending buy
  // of 1, the result is 7 - 1 = 6.
  open.open_sheet = open.now_long_sheet - open.now_short_sheet;
  return open;
}

// Ends in one of three ways: the sell passes as asked, passes with a smaller quantity plus a key
// and params explaining it, or is refused. The account's coin is consulted only when the
// strategy's own position falls short.
asio::awaitable<PositionCheck> SpotCustomize::check_position_enough(double order_price, std::string side,
                                                                    double sheet, Json signal_id, Json stop_id,
                                                                    int op_type, bool allow_global_positions) {
  auto self = shared_from_this();
  const OpenPosition open = get_open_position();
  double open_sheet = open.open_sheet;
  double use_sheet = 0;
  // The text of the free quantity: a position of nothing is the whole 0.
  std::string open_text;
  if (open_sheet <= 0) {
    open_sheet = 0;
    open_text = "0";
  } else if (open_sheet < sheet) {
    use_sheet = open_sheet;
    open_text = quantity_text(open_sheet);
  } else {
    co_return PositionCheck{true, nullptr, nullptr, sheet};
  }

  Json info_key;
  Json send_params;
  PositionCheck refusal;
  if (allow_global_positions) {
    const Json free_json = co_await one_order->get_coin_free_balance(true);
    const std::optional<double> free_coin = get_number(free_json, std::nullopt);
    // Only a readable balance below the requested quantity narrows the sell. Without a reading the
    // request passes unchanged.
    if (!free_coin || *free_coin >= sheet) co_return PositionCheck{true, nullptr, nullptr, sheet};
    const double free_sheet = Roundings::of(*one_order, asset_precision).down_q(*free_coin);
    send_params = shortfall_params(quantity_text(free_sheet), sheet);
    info_key = std::string(log_key::CUSTOMIZE_NOT_ENOUGH_POSITION);
    // A balance too small to survive rounding down becomes 0 and leads to the refusal below.
    if (free_sheet != 0) co_return PositionCheck{true, info_key, send_params, free_sheet};
    // This refusal may carry a nonzero quantity, the strategy's own position, so callers must go
    // by the flag and not by the figure.
    refusal = PositionCheck{false, info_key, send_params, use_sheet};
  } else {
    send_params = shortfall_params(open_text, sheet);
    info_key = std::string(log_key::CUSTOMIZE_NOT_ENOUGH_COIN);
    log_info(lib::pyformat(POSITION_SHORT_LOG, open_text, sheet, open.now_long_sheet, open.now_short_sheet), true,
             true);
    // Sells what the strategy has: a request for 10 with 4 open passes as 4.
    if (use_sheet != 0) co_return PositionCheck{true, info_key, send_params, open_sheet};
    refusal = PositionCheck{false, info_key, send_params, 0.0};
  }
  // Only refusals get here. A reduced sell has already returned, leaving its key and params to the
  // caller.
  co_await signal_error(9, info_key, signal_id, send_params, stop_id, "EXIT_LONG", nullptr, nullptr, op_type);
  co_await send_order_warn(order_price, sheet, nullptr, side, "close", false, false, info_key, send_params, nullptr);
  co_return refusal;
}

// Fits a sell to the coins really held, which can differ from the coins bought. Other sides keep
// their quantity, and a failed conversion falls back to it too.
asio::awaitable<double> SpotCustomize::adjust_order_sheet(double order_price, double sheet, std::string side) {
  auto self = shared_from_this();
  if (side != "ask") co_return sheet;
  if (version == VERSION_V1) {
    const Json free_json = co_await one_dao->get_coin_free_balance(true);
    const std::optional<double> free_coin = get_number(free_json, std::nullopt);
    // A sell of nothing has no ratio to the free coin: it stays as it is.
    if (!free_coin || !(sheet > 0)) co_return sheet;
    const double ratio = *free_coin / sheet;
    // Only a shortfall under one percent is absorbed. For a sell of 100, free coin of 99.5 is used
    // instead, while 98 or 120 leaves 100 in place.
    if (ratio > 0.99 && ratio < 1) {
      co_return as_number(one_order->cal_sheet(order_price, *free_coin, nullptr, true)).value_or(sheet);
    }
    co_return sheet;
  }
  if (!(long_open_sheet > 0)) co_return sheet;
  // Scales by coins held over coins bought. With 10 bought and 9.99 held, a sell of 5 becomes
  // 4.995 before rounding. The check above prevents a division by zero.
  const double close_amount = lib::number_util::plain_round(long_position * sheet / long_open_sheet, asset_precision);
  co_return as_number(one_order->cal_sheet(order_price, close_amount, nullptr, true)).value_or(sheet);
}

// ---- close sizing ----

asio::awaitable<double> SpotCustomize::get_close_sheet(bool, double check_sheet, double order_price) {
  // Without coins bought there is no share to scale by: the quantity stands as checked.
  double use_sheet = check_sheet;
  // The same scaling as in adjust_order_sheet, but cut down to the asset's precision instead of
  // rounded, and without reading the balance.
  if (long_open_sheet > 0) {
    use_sheet = lib::number_util::digits_down(long_position * check_sheet / long_open_sheet, asset_precision);
  }
  // A failed conversion gives 0 here, not the unscaled quantity.
  co_return as_number(one_order->cal_sheet(order_price, use_sheet, nullptr, true)).value_or(0);
}

asio::awaitable<CloseSize> SpotCustomize::get_close_all_sheet(Json signal_id, double order_price,
                                                              std::string order_side, std::string op,
                                                              std::string) {
  auto self = shared_from_this();
  Json free_json = co_await one_dao->get_coin_free_balance(true);
  // A null first reading is tried once more before the close is given up.
  if (free_json.is_null()) free_json = co_await one_dao->get_coin_free_balance(true);
  const std::optional<double> free_coin = get_number(free_json, std::nullopt);
  std::optional<double> sheet;
  if (free_coin) sheet = as_number(one_order->cal_sheet(order_price, *free_coin, nullptr, true));
  if (sheet && *sheet > 0) co_return CloseSize{true, sheet};

  std::string key(log_key::CUSTOMIZE_EXCHANGE_COIN_NOT_ENOUGH);
  // Separates two failures: no usable quantity at all, which is also logged, and a quantity that
  // came out as zero or less.
  if (!sheet) {
    log_info(std::string(FREE_COIN_ERROR_LOG), true, true);
    key = log_key::CUSTOMIZE_COIN_AMOUNT_ERROR;
  }
  const Json info_key(key);
  co_await signal_error(4, info_key, signal_id, nullptr, nullptr, nullptr, order_side, op, 1);
  co_await send_order_warn(order_price, "0", "0", order_side, op, false, false, info_key, nullptr, nullptr);
  co_return CloseSize{};
}

asio::awaitable<std::optional<double>> SpotCustomize::get_left_sheet(Json, double order_price, std::string,
                                                                     std::string, std::string, bool) {
  auto self = shared_from_this();
  const Json free_json = co_await one_dao->get_coin_free_balance(true);
  const std::optional<double> free_coin = get_number(free_json, std::nullopt);
  // An unreadable balance is logged and returned as empty, with no second reading and no warning.
  // A balance of zero still goes through cal_sheet as a figure.
  if (!free_coin) {
    log_info(std::string(FREE_COIN_ERROR_LOG), true, true);
    co_return std::nullopt;
  }
  co_return as_number(one_order->cal_sheet(order_price, *free_coin, nullptr, true));
}

}  // namespace dao_v2::strategy::customize::spot_customize
