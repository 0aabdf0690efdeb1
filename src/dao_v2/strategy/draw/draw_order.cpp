// The drawn-line order's orders: the size and placement of its market order,
// the check of its fill, the take-profit and stop-loss prices and the one
// market close when the market reaches either. Every placement goes through
// the order object's placement outcome: an answer without an exchange id is
// looked for by its client id, and while the exchange has not told whether it
// holds the order nothing is placed in its stead.
#include <limits>
#include <string_view>
#include <utility>

#include "dao_v2/common/handler_order.h"
#include "dao_v2/strategy/draw/draw.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that await an optional Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::draw::draw {

namespace {

namespace watch = common::trigger_watch;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;
using lib::number_util::get_number;

using Placing = std::function<Draw::Placed()>;

double figure(const Json& fill, const char* key) { return get_number(fill.value(key, Json(0)), 0.0).value_or(0); }

// The failure of a close for its type and reason.
struct CloseFailure {
  std::string_view profit_key;
  std::string_view loss_key;
  std::string_view profit_text;
  std::string_view loss_text;
};
constexpr const char* NOTHING_FILLED_TEXT = "订单未成交";

constexpr CloseFailure BALANCE_SHORT{"profitNotEnoughBalance", "lossNotEnoughBalance", "止盈挂单失败，余额不足",
                                     "止损挂单失败，余额不足"};
constexpr CloseFailure POSITION_SHORT{"profitNotEnoughPosition", "lossNotEnoughPosition", "止盈挂单失败，持仓不足",
                                      "止损挂单失败，持仓不足"};
constexpr CloseFailure ORDER_FAILED{"profitOrderFail", "lossOrderFail", "止盈下单失败，%s", "止损下单失败，%s"};

}  // namespace

asio::awaitable<PlacementOutcome> Draw::place(std::function<Placed()> placing) {
  auto self = shared_from_this();
  // A silence of the exchange leaves the outcome unknown, never refused.
  PlacementOutcome outcome = co_await one_order->place_resolved(placing(), ResolvePlan{});
  if (!outcome.refused() || !dao_v2::common::order_base::may_retry(outcome.code)) co_return outcome;
  // Refused as busy: once more.
  co_return co_await one_order->place_resolved(placing(), ResolvePlan{});
}

watch::Side Draw::position_side() const {
  return order_side == "bid" ? watch::Side::long_position : watch::Side::short_position;
}

// ---- the market order ----

asio::awaitable<std::optional<double>> Draw::order_size(double price) {
  auto self = shared_from_this();
  std::optional<int> places;
  if (one_order->amount_precision) places = static_cast<int>(*one_order->amount_precision);
  if (free_percent > 0) {
    for (int attempt = 0; attempt < FREE_SIZE_ATTEMPTS; ++attempt) {
      const lib::decimal_util::Value largest =
          co_await one_order->get_max_free_sheet(Json(price), order_side == "bid", op == "close", true, nullptr, true);
      if (!largest.is_absent()) {
        const auto share = lib::decimal_util::mul(largest, Json(free_percent));
        co_return lib::decimal_util::digits_down(share, places).to_double();
      }
      fail_message = "获取下单数量有误";
    }
    co_return std::nullopt;
  }
  if (total_amount > 0) co_return lib::decimal_util::digits_down(Json(total_amount), places).to_double();
  if (total_trade > 0) {
    const auto sheet = one_order->cal_sheet(Json(price), nullptr, Json(total_trade), true);
    if (sheet.is_absent()) co_return std::nullopt;
    co_return sheet.to_double();
  }
  co_return std::nullopt;
}

asio::awaitable<void> Draw::create_order(double price) {
  auto self = shared_from_this();
  if (pending_client_id) {
    // The exchange may hold the earlier placement: ask before placing again.
    const PlacementOutcome again = co_await one_order->resolve_client_id(*pending_client_id, ResolvePlan::recheck());
    if (again.unknown()) co_return;
    pending_client_id.reset();
    if (again.placed()) {
      co_await order_placed(again.order_id);
      co_return;
    }
  }
  const std::optional<double> size = co_await order_size(price);
  if (!size) {
    is_fail = true;
    co_await send_fail("orderAmountEmpty", nullptr, "计算下单数量有误");
    co_return;
  }
  if (!(*size > 0)) {
    is_fail = true;
    co_await send_fail("orderNotEnoughBalance", nullptr, "计算下单数量小于等于零");
    co_return;
  }
  const bool is_bid = order_side == "bid";
  const int price_places = static_cast<int>(one_order->price_precision.value_or(8));
  const Json protection = is_bid ? lib::number_util::get_market_bid_price(price, price_places)
                                 : lib::number_util::get_market_ask_price(price, price_places);
  const Json amount(*size);
  const DaoPtr dao = one_dao;
  const bool open = op == "open";
  const Placing placing = [dao, open, is_bid, protection, amount]() {
    if (open && is_bid) return dao->market_open_long_return_code(protection, amount, nullptr, false, false, true);
    if (open) return dao->market_open_short_return_code(protection, amount, nullptr, false, false, true);
    if (is_bid) return dao->market_close_short_return_code(protection, amount, nullptr, false, false, true);
    return dao->market_close_long_return_code(protection, amount, nullptr, false, false, true);
  };
  const PlacementOutcome outcome = co_await place(placing);
  fail_message = outcome.text;
  if (outcome.unknown() && outcome.client_id) {
    // Not refused and not found yet: the next pass asks again, and places nothing meanwhile.
    pending_client_id = outcome.client_id;
    log_info(lib::pyformat("%s 下单结果未知, 客户端订单id %s", log_data(), *outcome.client_id));
    co_return;
  }
  if (!outcome.placed()) {
    is_fail = true;
    co_await send_fail("orderFail", Json(fail_message), lib::pyformat("下单有误, %s", fail_message));
    co_return;
  }
  co_await order_placed(outcome.order_id);
}

asio::awaitable<void> Draw::order_placed(Json id) {
  auto self = shared_from_this();
  order_id = std::move(id);
  is_finish = true;
  log_info(lib::pyformat("画线下单  %s，下单成功, 订单id  %s", strategy_id, order_id));
  // The next pass confirms it at once; candles count for the watch from now.
  check_first = true;
  watch_since = core.clocks.wall_seconds();
  co_await send_info();
}

asio::awaitable<void> Draw::check_order() {
  auto self = shared_from_this();
  const std::optional<model::order_model::Order> record = co_await one_dao->get_order(order_id, true, false, true);
  using dao_v2::common::handler_order::HandlerOrder;
  if (HandlerOrder::check_order_cancel(record)) {
    // A cancelled or missing order is believed only on the third check in a row.
    ++cancel_order_number;
    if (cancel_order_number < CANCELLED_CHECKS) co_return;
  } else {
    cancel_order_number = 0;
  }
  if (!HandlerOrder::check_order_finish(record)) co_return;
  const Json fill = co_await one_order->cal_order_by_trade(record, record->price);
  const double sheet = figure(fill, "sheet");
  const double use = figure(fill, "use");
  const double fee = figure(fill, "fee");
  if (!(sheet > 0)) {
    // Finished with nothing filled (cancelled, or unknown to the exchange):
    // there is no position to report as done or to guard.
    is_fail = true;
    fail_message = NOTHING_FILLED_TEXT;
    co_await send_fail("orderFail", Json(fail_message), lib::pyformat("下单有误, %s", fail_message));
    co_return;
  }
  std::optional<int> places;
  if (one_order->amount_precision) places = static_cast<int>(*one_order->amount_precision);
  finish_price = figure(fill, "price");
  finish_sheet = sheet;
  close_sheet = sheet;
  finish_trade = use;
  if (trade_type == "spot" && order_side == "bid") {
    // The coins received, net of the fee taken from them.
    close_sheet = lib::number_util::digits_down(sheet + fee, places.value_or(8));
  } else if (trade_type == "spot") {
    finish_trade = lib::number_util::plain_round(use + fee, one_order->asset_precision);
  }
  log_info(lib::pyformat("检查订单成交成功  %s，订单数据  %s %s %s %s", strategy_id, or_null(finish_price),
                         or_null(finish_sheet), or_null(close_sheet), or_null(finish_trade)));
  co_await send_info();
}

// ---- take-profit and stop-loss ----

asio::awaitable<void> Draw::handler_stop(std::optional<double> max_price, std::optional<double> min_price,
                                         std::optional<double> last_price) {
  auto self = shared_from_this();
  const bool is_long = position_side() == watch::Side::long_position;
  const int places = static_cast<int>(one_order->price_precision.value_or(8));
  if (!check_profit_price && !check_loss_price) {
    // Fixed once; distances and ratios only once a real fill price is known.
    const bool filled = finish_price && *finish_price > 0;
    const double p = finish_price.value_or(0);
    const auto away = [is_long, places](double raw, bool profit) {
      // Every rounding moves the trigger away from the fill price.
      const bool up = is_long == profit;
      return up ? lib::number_util::digits_up(raw, places) : lib::number_util::digits_down(raw, places);
    };
    if (profit_price || loss_price) {
      check_profit_price = profit_price;
      check_loss_price = loss_price;
    } else if ((profit_diff || loss_diff) && filled) {
      if (profit_diff) check_profit_price = away(is_long ? p + *profit_diff : p - *profit_diff, true);
      if (loss_diff) check_loss_price = away(is_long ? p - *loss_diff : p + *loss_diff, false);
    } else if ((profit_ratio || loss_ratio) && filled) {
      if (profit_ratio) check_profit_price = away(is_long ? p * (1 + *profit_ratio) : p * (1 - *profit_ratio), true);
      if (loss_ratio) check_loss_price = away(is_long ? p * (1 - *loss_ratio) : p * (1 + *loss_ratio), false);
    }
    log_info(lib::pyformat("当前止盈止损价格  %s，订单数据  %s %s", strategy_id, or_null(check_profit_price),
                           or_null(check_loss_price)));
    co_await send_info();
  }
  if (pending_close_client_id) {
    // A close whose answer was lost is asked about before anything else.
    std::string pending_type = "profit";
    if (stop_type.is_string()) pending_type = stop_type.get<std::string>();
    co_await close_position(0, std::move(pending_type));
    co_return;
  }
  if (!check_profit_price && !check_loss_price) co_return;
  std::vector<dao_v2::exchange::market_cache::ServerKlineCandle> candles;
  std::exception_ptr failure;
  try {
    candles = co_await one_dao->get_server_kline();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    log_info(log_data() + " 获取K线数据失败: " + lib::exception_util::get_msg(failure));
    candles.clear();
  }
  const watch::MarketView market{last_price, max_price, min_price, std::nullopt, candles};
  const auto fired =
      watch::check({check_profit_price, check_loss_price}, position_side(), watch_since, market, places);
  if (!fired) co_return;
  const std::string close_type(watch::trigger_name(fired->trigger));
  co_await close_position(fired->close_price, close_type);
  stop_type = close_type;
}

asio::awaitable<void> Draw::close_position(double price, std::string close_type) {
  auto self = shared_from_this();
  const bool is_long = position_side() == watch::Side::long_position;
  const bool profit = close_type == "profit";
  const auto fail_close = [this, profit](const CloseFailure& row, Json message) -> asio::awaitable<void> {
    const std::string_view key = profit ? row.profit_key : row.loss_key;
    const std::string_view text = profit ? row.profit_text : row.loss_text;
    // Only the order row names the data-access layer's message.
    std::string fail_text(text);
    if (fail_text.find("%s") != std::string::npos) fail_text = lib::pyformat(text, fail_message);
    co_await send_fail(std::string(key), message, std::move(fail_text));
  };
  const auto on_placed = [this, is_long](const Json& id) -> asio::awaitable<void> {
    stop_order_id = id;
    if (is_long) log_info(lib::pyformat("止盈止损下单成功成功  %s，类型 %s", strategy_id, stop_order_id));
    co_await send_info();
  };
  stop_type = close_type;
  if (pending_close_client_id) {
    const PlacementOutcome again =
        co_await one_order->resolve_client_id(*pending_close_client_id, ResolvePlan::recheck());
    if (again.unknown()) co_return;
    pending_close_client_id.reset();
    if (again.placed()) {
      co_await on_placed(again.order_id);
      co_return;
    }
    // The exchange holds none: the close goes out now, at the market of now.
    const std::optional<double> threshold = profit ? check_profit_price : check_loss_price;
    const int places = static_cast<int>(one_order->price_precision.value_or(8));
    price = watch::close_price(position_side(), threshold.value_or(0), places);
  }
  if (is_long) log_info(lib::pyformat("止盈止损触发成功  %s，类型 %s", strategy_id, close_type));
  std::optional<double> quantity = is_long ? close_sheet : finish_trade;
  const bool spot = trade_type == "spot";
  if (!spot) quantity = close_sheet;
  const auto nothing_to_close = [this]() -> asio::awaitable<void> {
    co_await send_fail("orderFail", Json("平仓数量不能为空"), "订单未成交，无法进行止盈止损操作");
  };
  if (spot) {
    Json free_value;
    if (is_long) {
      free_value = co_await one_dao->get_coin_free_balance(true);
    } else {
      free_value = co_await one_dao->get_currency_free_balance(true);
    }
    if (!quantity) {
      co_await nothing_to_close();
      co_return;
    }
    const std::optional<double> free = get_number(free_value);
    if (!free) throw std::runtime_error("no balance to close from");
    if (*free < *quantity) {
      const double shortfall = *free > 0 ? lib::number_util::plain_round(*quantity / *free - 1, 4)
                                         : std::numeric_limits<double>::infinity();
      if (!(shortfall < 0.01)) {
        co_await fail_close(BALANCE_SHORT, nullptr);
        co_return;
      }
      quantity = is_long ? lib::number_util::digits_down(*free, static_cast<int>(one_order->amount_precision.value_or(8)))
                         : *free;
    }
  } else {
    if (!quantity) {
      co_await nothing_to_close();
      co_return;
    }
    Json position;
    if (is_long) {
      position = co_await one_dao->get_long_free_position(true);
    } else {
      position = co_await one_dao->get_short_free_position(true);
    }
    const std::optional<double> free = get_number(position);
    if (!free) throw std::runtime_error("no position to close from");
    if (*free < *quantity) {
      co_await fail_close(POSITION_SHORT, nullptr);
      co_return;
    }
  }
  const Json protection(price);
  const Json size(*quantity);
  const DaoPtr dao = one_dao;
  const Placing placing = [dao, is_long, spot, protection, size]() {
    if (is_long) return dao->market_close_long_return_code(protection, size, nullptr, false, false, true);
    // A spot buy-back spends the quote value the opening sale brought in.
    if (spot) return dao->market_close_short_return_code(protection, nullptr, size, false, false, true);
    return dao->market_close_short_return_code(protection, size, nullptr, false, false, true);
  };
  const PlacementOutcome outcome = co_await place(placing);
  fail_message = outcome.text;
  if (outcome.unknown() && outcome.client_id) {
    pending_close_client_id = outcome.client_id;
    log_info(lib::pyformat("%s 平仓结果未知, 客户端订单id %s", log_data(), *outcome.client_id));
    co_return;
  }
  if (!outcome.placed()) {
    is_fail = true;
    co_await fail_close(ORDER_FAILED, Json(fail_message));
    co_return;
  }
  co_await on_placed(outcome.order_id);
}

}  // namespace dao_v2::strategy::draw::draw
