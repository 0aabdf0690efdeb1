// Order sizing in the command's unit and the check of a close against what
// the book (or, when the command allows it, the account) holds.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/customize/futures_customize.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

// GCC 12 misreads asio's recycling frame allocator in these coroutines; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::customize::futures_customize {

namespace {

using lib::decimal_util::finite_double;
using lib::decimal_util::Value;
using lib::number_util::digits_down;
using lib::number_util::get_number;
using lib::number_util::plain_round;

asio::awaitable<void> wait_seconds(const runtime::core::Clocks& clocks, double seconds) {
  co_await clocks.wait(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The margin a pending close's cost figure carries at `leverage`; a
// leverage that is no divisor (start refuses one) counts the cost whole.
double margin_of(double balance, double leverage) { return leverage > 0 ? balance / leverage : balance; }

// {"open_sheet", "close_sheet"} of a close larger than what it may take.
Json shortfall_params(const Value& open_sheet, double sheet) {
  Json params = Json::object();
  params["open_sheet"] = lib::pyformat("%s", open_sheet);
  params["close_sheet"] = lib::pyformat("%s", sheet);
  return params;
}

}  // namespace

std::pair<double, double> FuturesCustomize::get_open_position() {
  const int amount_places = static_cast<int>(one_order->amount_precision.value_or(0));
  double now_long_sheet = long_open_sheet;
  double now_short_sheet = short_open_sheet;
  double current_max_cost = 0;
  for (const auto& [index, entry] : order_list.items()) {
    if (!entry.is_object()) continue;
    const Json side = entry.value("side", Json());
    const Json op = entry.value("op", Json());
    const std::optional<double> sheet = get_number(entry.value("sheet", Json()));
    if (!sheet || !side.is_string() || op != "close") continue;
    const double balance = get_number(entry.value("balance", Json()), 0).value_or(0);
    // The divisor follows the order's side, not the side its close reduces.
    if (side == "bid") {
      now_short_sheet = plain_round(now_short_sheet - *sheet, amount_places);
      current_max_cost = plain_round(current_max_cost + margin_of(balance, long_leverage), asset_precision);
    } else if (side == "ask") {
      now_long_sheet = plain_round(now_long_sheet - *sheet, amount_places);
      current_max_cost = plain_round(current_max_cost + margin_of(balance, short_leverage), asset_precision);
    }
  }
  if (current_max_cost > max_cost) max_cost = current_max_cost;
  return {now_long_sheet, now_short_sheet};
}

asio::awaitable<OrderSize> FuturesCustomize::get_order_sheet_and_trade(std::string unit_symbol, double amount,
                                                                       double order_price, std::string side,
                                                                       Json signal_id, std::string signal_type,
                                                                       std::string op, bool allow_global_positions) {
  auto self = shared_from_this();
  const int amount_places = static_cast<int>(one_order->amount_precision.value_or(0));
  const bool is_bid = side == "bid";
  OrderSize size;
  size.status = true;

  if (unit_symbol == "cont") {
    size.sheet = digits_down(amount, amount_places);
    co_return size;
  }
  if (unit_symbol == "coin") {
    size.sheet = finite_double(one_order->cal_sheet(order_price, amount, nullptr, true));
    co_return size;
  }
  if (unit_symbol == "usd") {
    size.sheet = finite_double(one_order->cal_sheet(order_price, nullptr, amount, true));
    co_return size;
  }
  if (unit_symbol == "percent" && op == "open") {
    // A share of what the free margin opens at the side's leverage.
    for (int attempt = 0; attempt < percent_tries; ++attempt) {
      if (core.clocks.wall_seconds() - last_close_time < recent_close_gap) {
        co_await wait_seconds(core.clocks, recent_close_wait);
      }
      // Read at each try: a reset meanwhile may have changed it.
      const double leverage = is_bid ? long_leverage : short_leverage;
      const Value max_open = co_await one_order->get_max_free_sheet(order_price, is_bid, false, true, leverage);
      const std::optional<double> max_open_sheet = finite_double(max_open);
      if (!max_open_sheet) {
        co_await wait_seconds(core.clocks, percent_retry_pause);
        continue;
      }
      const double open_percent = amount >= 98 ? 0.98 : 1;
      size.sheet = digits_down(*max_open_sheet * amount / 100 * open_percent, amount_places);
      size.trade = finite_double(one_order->cal_trade(order_price, *size.sheet));
      co_return size;
    }
    co_return size;
  }
  if (unit_symbol == "percent" && allow_global_positions) {
    // A share of what the account holds free on the side the order closes.
    for (int attempt = 0; attempt < percent_tries; ++attempt) {
      const double leverage = is_bid ? long_leverage : short_leverage;
      const Value max_close = co_await one_order->get_max_free_sheet(order_price, is_bid, true, true, leverage);
      const std::optional<double> max_close_sheet = finite_double(max_close);
      if (!max_close_sheet) {
        co_await wait_seconds(core.clocks, percent_retry_pause);
        continue;
      }
      size.sheet = plain_round(*max_close_sheet * amount / 100, amount_places);
      size.trade = finite_double(one_order->cal_trade(order_price, *size.sheet));
      co_return size;
    }
    co_return size;
  }
  if (unit_symbol == "percent") {
    // A share of what the book holds free on the side the order closes.
    const std::pair<double, double> open_position = get_open_position();
    const double now_long_sheet = open_position.first;
    const double now_short_sheet = open_position.second;
    const std::optional<std::string> position_mode = co_await one_dao->get_position_mode_str();
    const bool dual = position_mode == conf::constant_config::POSITION_MODE_DUAL;
    double open_sheet = 0;
    if (is_bid) {
      open_sheet = dual ? now_short_sheet : plain_round(now_short_sheet - now_long_sheet, amount_places);
    } else {
      open_sheet = dual ? now_long_sheet : plain_round(now_long_sheet - now_short_sheet, amount_places);
    }
    if (open_sheet <= 0) open_sheet = 0;
    size.sheet = amount == 100 ? open_sheet : digits_down(open_sheet * amount / 100, amount_places);
    size.trade = finite_double(one_order->cal_trade(order_price, *size.sheet));
    co_return size;
  }

  log_info(std::string(UNIT_NOT_SUPPORTED_LOG), true, true);
  const Json info_key = std::string(conf::log_key::CUSTOMIZE_NOT_SUPPORT_UNIT_TYPE);
  const Json action = upper(signal_type);
  co_await signal_error(4, info_key, signal_id, nullptr, nullptr, action, nullptr, nullptr, 0);
  co_await send_order_warn(order_price, amount, nullptr, side, op, false, false, info_key, nullptr, unit_symbol);
  co_return OrderSize{};
}

asio::awaitable<PositionCheck> FuturesCustomize::check_position_enough(double order_price, std::string side,
                                                                       double sheet, Json signal_id, Json stop_id,
                                                                       int op_type, bool allow_global_positions) {
  auto self = shared_from_this();
  const int amount_places = static_cast<int>(one_order->amount_precision.value_or(0));
  const std::pair<double, double> open_position = get_open_position();
  const double now_long_sheet = open_position.first;
  const double now_short_sheet = open_position.second;
  const std::optional<std::string> position_mode = co_await one_dao->get_position_mode_str();
  const bool dual = position_mode == conf::constant_config::POSITION_MODE_DUAL;
  const bool is_bid = side == "bid";

  // A buy closes the short side, a sell the long one; in one-way mode the
  // other side's sheets net against it.
  const Json signal_action = is_bid ? "EXIT_SHORT" : "EXIT_LONG";
  const double closed_side = is_bid ? now_short_sheet : now_long_sheet;
  const double other_side = is_bid ? now_long_sheet : now_short_sheet;
  double open_sheet = plain_round(dual ? closed_side : closed_side - other_side, amount_places);
  // What is free, as the host reads it: a clamped figure is the whole number 0.
  Value open_text = open_sheet;
  double use_sheet = 0;
  bool position_not_enough = false;
  if (open_sheet <= 0) {
    open_sheet = 0;
    open_text = 0;
    position_not_enough = true;
  } else if (open_sheet < sheet) {
    position_not_enough = true;
    use_sheet = open_sheet;
  }

  PositionCheck check;
  if (!position_not_enough) {
    check.status = true;
    check.use_sheet = sheet;
    co_return check;
  }
  check.info_key = std::string(conf::log_key::CUSTOMIZE_NOT_ENOUGH_POSITION);

  if (allow_global_positions) {
    // The account's free position decides; unreadable, the close goes on whole.
    const double leverage = is_bid ? long_leverage : short_leverage;
    const Value max_close = co_await one_order->get_max_free_sheet(order_price, is_bid, true, true, leverage);
    const std::optional<double> max_close_sheet = finite_double(max_close);
    if (!max_close_sheet || !(*max_close_sheet < sheet)) {
      PositionCheck whole;
      whole.status = true;
      whole.use_sheet = sheet;
      co_return whole;
    }
    check.send_params = shortfall_params(max_close, sheet);
    if (*max_close_sheet > 0) {
      check.status = true;
      check.use_sheet = *max_close_sheet;
      co_return check;
    }
    // Nothing (or less than nothing) free on the exchange: refused.
    check.use_sheet = use_sheet;
  } else {
    check.send_params = shortfall_params(open_text, sheet);
    log_info(lib::pyformat(POSITION_SHORT_LOG, open_text, sheet, now_long_sheet, now_short_sheet), true, true);
    check.use_sheet = use_sheet;
    if (use_sheet != 0) {
      check.status = true;
      co_return check;
    }
  }

  co_await signal_error(9, check.info_key, signal_id, check.send_params, stop_id, signal_action, nullptr, nullptr,
                        op_type);
  co_await send_order_warn(order_price, sheet, nullptr, side, "close", false, false, check.info_key,
                           check.send_params, nullptr);
  co_return check;
}

}  // namespace dao_v2::strategy::customize::futures_customize
