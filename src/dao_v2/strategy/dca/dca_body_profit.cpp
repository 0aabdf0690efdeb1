// The take-profit order and the bookings of sales.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/dca/dca_body.h"
#include "dao_v2/strategy/dca/dca_body_support.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/string_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::dca_body {

namespace nu = lib::number_util;
namespace loop_owner = runtime::loop_owner;
using loop_owner::Try;
using dao_v2::common::handler_order::OrderTime;
using lib::decimal_util::Value;
using profit_support::figure;

namespace {

// The word a sale's log line names its kind by.
std::string close_word(const std::string& close_type) {
  if (close_type == base_dca::CLOSE_LOSS) return "止损";
  if (close_type == base_dca::CLOSE_EXIT) return "策略退出";
  if (close_type == base_dca::CLOSE_MAX_HOLD) return "最大持仓周期";
  if (close_type == base_dca::CLOSE_PRICE_TERMINATE) return "价格触发终止";
  return "止盈";
}

std::optional<double> number_of(const Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}

}  // namespace

asio::awaitable<void> DcaBody::profit_order(std::string close_type, std::optional<double> close_price) {
  const auto self = shared_from_this();
  const std::int64_t round = open_index;
  // An earlier sell may stand on the book: nothing is sold again until the
  // exchange has told; one it shows is withdrawn and booked below.
  const bool settled = co_await settle_pending_order();
  if (!settled) co_return;
  if (!order_profit_id.is_null()) {
    const OrderTime created{Json(order_profit_time)};
    std::optional<Order> order = co_await one_order->cancel_one_order(order_profit_id, true, std::nullopt, created);
    order_profit_id = nullptr;
    co_await profit_finish(std::move(order), close_type);
  }
  if (!(total_amount > 0)) {
    co_await end_round(round);
    co_return;
  }
  const int price_precision = static_cast<int>(one_order->price_precision.value_or(0));
  const double average = nu::plain_round(total_trade / total_amount, price_precision);
  average_price = average;
  if (close_type == base_dca::CLOSE_PROFIT) {
    const double ratio = nu::get_number(profit_ratio, 0).value_or(0);
    const double target = nu::plain_round(average * (is_long() ? 1 + ratio : 1 - ratio), price_precision);
    close_price = target;
    profit_price = target;
  }
  const double price = close_price.value_or(0);

  // A position above the pair's largest order is sold in slices of the
  // largest order (each fill re-places the take-profit for the rest) rather
  // than left unsold with the round ended on it.
  const auto sell_sheet_at = [this](double at) {
    const std::optional<double> largest = number_of(one_order->get_max_sheet(Value(at), false));
    if (largest && *largest > 0 && *largest < total_sheet) return *largest;
    return total_sheet;
  };
  bool within_limits = true;
  try {
    one_order->check_open_order(Value(price), Value(sell_sheet_at(price)));
    create_profit = "1";
  } catch (...) {
    // A remainder the pair does not take (below its minimum): the round ends with it.
    within_limits = false;
  }
  if (!within_limits) {
    co_await end_round(round);
    co_return;
  }
  co_await market->check_funds(*this);

  bool is_log = true;
  bool is_first = true;
  const PlacementTry attempt = [&](std::string& fail_msg) -> asio::awaitable<Try> {
    const bool refresh = is_first;
    is_first = false;
    const std::optional<double> cap = co_await market->close_cap(*this, price, refresh);
    if (!cap) co_return Try::done;
    // A close never goes past what the market lets it close now.
    const auto capped = [&cap](double sheet) { return std::min(sheet, *cap); };
    dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> answer;
    double sell_sheet = total_sheet;
    if (close_type == base_dca::CLOSE_LOSS) {
      if (is_log) {
        is_log = false;
        lib::log_util::info(lib::pyformat("%s 止损单 %s %s, 首单开仓价格 %s", log_data(), price, total_sheet,
                                          open_price),
                            true, false);
      }
      const Json market_price = is_long() ? nu::get_market_ask_price(Json(price), Json(price_precision))
                                          : nu::get_market_bid_price(Json(price), Json(price_precision));
      sell_sheet = capped(sell_sheet_at(nu::get_number(market_price, 0).value_or(0)));
      answer = co_await market->place_close(*this, true, market_price, sell_sheet);
    } else {
      if (is_log) {
        is_log = false;
        lib::log_util::info(lib::pyformat("%s 止盈单 %s %s, 开仓均价 %s", log_data(), price, total_sheet, average),
                            true, false);
      }
      double order_price = price;
      if (is_long()) {
        order_price = co_await get_order_ask_price(price);
      } else {
        order_price = co_await get_order_bid_price(price);
      }
      sell_sheet = capped(sell_sheet_at(order_price));
      const Json price_json(order_price);
      answer = co_await market->place_close(*this, false, price_json, sell_sheet);
    }
    const PlacementOutcome outcome = co_await settle_answer(std::move(answer));
    if (outcome.message) fail_msg = *outcome.message;
    if (!outcome.settled) {
      // The sell's fate unknown: no second sell goes out while the passes ask
      // for it; the take-profit stays due.
      pending_order = PendingOrder{PendingOrder::Kind::take_profit, *outcome.client_id, nullptr, 0, price, sell_sheet};
      co_return Try::done;
    }
    if (outcome.order_id.is_null()) co_return Try::failed;
    take_profit_order(outcome.order_id, price, sell_sheet);
    co_return Try::done;
  };
  co_await place_with_retries(attempt, "%s 单挂单失败 %s");
}

void DcaBody::take_profit_order(const Json& order_id, double price, double sheet) {
  const int price_precision = static_cast<int>(one_order->price_precision.value_or(0));
  const int amount_precision = static_cast<int>(one_order->amount_precision.value_or(0));
  lib::log_util::info(lib::pyformat("%s 挂单成功 %s", log_data(), order_id), true, false);
  order_profit_id = order_id;
  order_profit_time = core.clocks.wall_seconds();
  orders[std::string(base_dca::PROFIT_KEY)] =
      Json{{"type", "profit"},
           {"key", "profit"},
           {"id", order_id},
           {"price", lib::string_util::format_data_v2(price, price_precision)},
           {"sheet", lib::string_util::format_data_v2(sheet, amount_precision)},
           {"sheetUnit", one_order->coin_name.value_or("")},
           {"priceRatio", "0"},
           {"finishAmount", "0"},
           {"finishTrade", "0"},
           {"finishFee", "0"},
           {"state", "0"},
           {"checkNumber", 0}};
  must_send_info = true;
}

asio::awaitable<void> DcaBody::profit_finish(std::optional<Order> order, std::string close_type) {
  const auto self = shared_from_this();
  if (!order) {
    // Nothing is known of what the sell did: booking it as "sold nothing"
    // would let a later sell sell the same coins again.
    lib::log_util::info(lib::pyformat("%s %s订单无最终记录，不记账", log_data(), close_word(close_type)), true, true);
    co_return;
  }
  const Json order_price = order->price;
  const Json fill = co_await one_order->cal_order_by_trade(std::move(order), order_price);
  if (!(figure(fill, "sheet") > 0)) co_return;
  lib::log_util::info(lib::pyformat("%s %s订单完成 %s", log_data(), close_word(close_type), fill), true, true);

  const int ap = asset_precision;
  const int price_precision = static_cast<int>(one_order->price_precision.value_or(0));
  const double sold = figure(fill, "amount");
  const double held = nu::plain_round(total_amount + total_coin_fee, ap);
  double cost = 0;
  if (held > 0) {
    const double used_fee = nu::plain_round(total_coin_fee * sold / held, ap);
    const double used_amount = nu::plain_round(total_amount * sold / held, ap);
    total_coin_fee = nu::plain_round(total_coin_fee - used_fee, ap);
    total_amount = nu::plain_round(total_amount - used_amount, ap);
  }
  const double left = nu::plain_round(total_amount + total_coin_fee, ap);
  const bool closes_all = held <= 0 || left <= 0;
  const double share = closes_all ? 1.0 : sold / held;
  if (closes_all) {
    // Nothing recorded as held (a close of coins the totals had lost track
    // of) or nothing left: the close carries the whole remaining cost.
    cost = total_trade;
    total_coin_fee = 0;
    total_amount = 0;
    total_trade = 0;
  } else {
    cost = nu::plain_round(total_trade * sold / held, ap);
    total_trade = nu::plain_round(total_trade - cost, ap);
  }
  // A long round gains what the close sold above its cost, a short one what it bought back below it.
  const double gross = is_long() ? figure(fill, "use") - cost : cost - figure(fill, "use");
  double profit = nu::plain_round(gross, ap);
  const double close_fee = market->book_close_fee(*this, fill, share, closes_all);
  if (close_fee != 0) profit = nu::plain_round(profit + close_fee, ap);
  const double coin_fee = figure(fill, "coin");
  const double currency_fee = figure(fill, "currency");
  const double other_fee = figure(fill, "other");
  const double held_after = nu::plain_round(total_amount + total_coin_fee, ap);
  total_sheet =
      held_after > 0 ? number_of(one_order->cal_sheet(nullptr, Value(held_after), nullptr, true)).value_or(0) : 0.0;
  win = nu::plain_round(nu::get_number(win, 0).value_or(0) + profit, ap);
  one_win = nu::plain_round(one_win + profit, ap);
  one_win_booked = true;
  must_send_info = true;
  lib::log_util::info(lib::pyformat("%s 当前盈利 %s, 本轮盈利 %s, 总盈利 %s", log_data(), profit, one_win, win), true,
                      true);

  const std::string round_key = std::to_string(open_index);
  if (!finish_orders.contains(round_key) || finish_orders[round_key].is_null()) {
    finish_orders[round_key] = Json{{"closeType", "profit"},
                                    {"number", open_index},
                                    {"winUnit", one_order->currency_name.value_or("")},
                                    {"first", Json::object()},
                                    {"dca", Json::object()},
                                    {"close", Json::object()}};
    name_round_record(finish_orders[round_key]);
  }
  finish_orders[round_key]["win"] = round_win_text();
  finish_orders[round_key]["closeType"] = close_type;

  const double now = co_await core.clocks.exchange(one_dao);
  // The record may have been sent and dropped meanwhile only for a past
  // round; the current one stays, so it is read again here.
  Json& record = finish_orders[round_key];
  if (!record.is_object()) record = Json::object();
  if (!record.contains("close") || !record["close"].is_object()) record["close"] = Json::object();
  Json& close = record["close"];
  const auto added = [&close, ap](double value, const char* key) {
    if (!close.contains(key) || close[key].is_null()) return value;
    return nu::plain_round(value + nu::get_number(close[key], 0).value_or(0), ap);
  };
  const double trade = added(figure(fill, "use"), "trade");
  const double amount = added(sold, "amount");
  const int amount_precision = static_cast<int>(one_order->amount_precision.value_or(8));
  const double closed_sheet = nu::plain_round(
      figure(fill, "sheet") + (close.contains("sheet") ? nu::get_number(close["sheet"], 0).value_or(0) : 0.0),
      amount_precision);
  const bool other_only = coin_fee == 0 && currency_fee == 0 && other_fee != 0;
  const double fee = added(other_only ? figure(fill, "cal_currency") : currency_fee, "fee");
  const double sale_price = amount != 0 ? nu::plain_round(trade / amount, price_precision) : 0.0;
  const profit_support::RoundLeg leg{.price = lib::string_util::format_data_v2(sale_price, price_precision),
                                     .amount = lib::string_util::format_data_v2(amount, ap),
                                     .trade = lib::string_util::format_data_v2(trade, ap),
                                     .fee = lib::string_util::format_data_v2(fee, ap),
                                     .fee_unit = one_order->currency_name.value_or(""),
                                     .side = is_long() ? "ask" : "bid",
                                     .op = "close",
                                     .time = std::to_string(static_cast<std::int64_t>(now)),
                                     .sheet = lib::string_util::format_data_v2(closed_sheet, amount_precision)};
  market->put_leg(*this, close, leg, profit_support::LegKind::close);

  runtime::run_steps::hand_off(core.tasks, profit_support::holding(self, send_finish_order()), "send finish order");
  co_await check_cycle_end_terminate_condition(close_type);
}

asio::awaitable<void> DcaBody::get_profit_data(std::optional<double> last_price) {
  const auto self = shared_from_this();
  if (!last_price) {
    co_await update_price_data();
    last_price = last_ticker_price;
  }
  if (!last_price) co_return;
  const double held = nu::plain_round(total_amount + total_coin_fee, asset_precision);
  const double worth = held * *last_price;
  const double floating = nu::plain_round(is_long() ? worth - total_trade : total_trade - worth, asset_precision);
  float_profit = floating;
  total_profit = nu::plain_round(floating + nu::get_number(win, 0).value_or(0), asset_precision);
  co_await cal_year_profit_ratio();
}

asio::awaitable<void> DcaBody::check_cycle_end_terminate_condition(std::string close_type) {
  const auto self = shared_from_this();
  if (terminate_triggered) co_return;
  if (terminate_condition_type != "current_cycle_end") co_return;
  if (close_type != base_dca::CLOSE_PROFIT && close_type != base_dca::CLOSE_LOSS &&
      close_type != base_dca::CLOSE_MAX_HOLD) {
    co_return;
  }
  if (total_sheet > 0) co_return;
  terminate_triggered = true;
  lib::log_util::info(lib::pyformat("%s 触发预设终止条件: 当前周期结束后，开始终止DCA策略", log_data()), true, true);
  co_await cancel_dca_orders(false);
  co_await close_process();
  strategy_status = std::string(conf::strategy_status_constant::FINISHED);
}

}  // namespace dao_v2::strategy::dca::dca_body
