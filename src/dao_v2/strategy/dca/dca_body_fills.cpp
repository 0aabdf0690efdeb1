// The bookings of the round's opening fills.
#include <stdexcept>
#include <string>
#include <utility>

#include "dao_v2/strategy/dca/dca_body.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/string_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::dca_body {

namespace {

using lib::number_util::plain_round;
using lib::string_util::format_data_v2;

// Books what an opening order has filled into the round: the running totals, the fee and win, the
// round's record in `finish_orders` and, for a ladder level, the level's own finished figures.
// `finish_order` reads the fill from `cal_order_by_trade`; a fill without size only frees the
// level, anything else updates the totals first and then writes either the first leg or the
// level's leg. It ends by handing the report to a separate task. The two helpers differ on
// purpose: a missing or unreadable summary figure counts as 0, while an unreadable stored ladder
// figure throws.
double summary_figure(const Json& summary, const char* key) {
  const auto it = summary.find(key);
  if (it == summary.end()) return 0;
  return lib::number_util::get_number(*it, 0).value_or(0);
}

// A stored text summary_figure of a ladder entry; the caller's error when it does not read.
double stored_number(const Json& entry, const char* key) {
  // Reading a bad figure as 0 would drop the level's earlier fills from its sums, so this one
  // throws instead.
  const std::optional<double> number = lib::number_util::get_number(entry.at(key));
  if (!number) throw std::invalid_argument(std::string("ladder entry with a non-numeric ") + key);
  return *number;
}

}  // namespace

// `one_order` and `market` must be set. `entry` is taken by value because the coroutine suspends
// and the ladder can change meanwhile; `first` selects the leg that is written.
asio::awaitable<void> DcaBody::finish_order(std::optional<Order> order, Json entry, bool first) {
  auto self = shared_from_this();
  const Json order_price = order ? order->price : Json(nullptr);
  const Json fs = co_await one_order->cal_order_by_trade(order, order_price);
  std::optional<std::string> key;
  // Without a key the changes below go to the local copy alone.
  if (entry.is_object() && entry.contains("key") && !entry["key"].is_null()) {
    key = entry["key"].is_string() ? entry["key"].get<std::string>() : lib::value_text::str(entry["key"]);
  }
  // The entry in `orders` is the one to change; a copy only when it has left.
  auto live_entry = [&]() -> Json& {
    // Looked up again on each call, since a level can leave `orders` during an await. The
    // reference holds only until that entry is erased.
    if (key && orders.contains(*key)) return orders[*key];
    return entry;
  };

  // A missing size reads as 0 and also ends here, before any total, fee or record is touched.
  if (summary_figure(fs, "sheet") <= 0) {
    // Nothing filled: the level is free to be placed again.
    if (entry.is_object()) live_entry()["id"] = "";
    co_return;
  }
  lib::log_util::info(lib::pyformat("%s 开仓订单完成 %s", log_data(), lib::value_text::str(fs)), true, true);
  const int ap = asset_precision;
  const int pp = static_cast<int>(one_order->price_precision.value_or(8));
  const double use = summary_figure(fs, "use");
  const double amount = summary_figure(fs, "amount");
  // Rounding after every addition keeps binary noise from piling up over many fills: with 8
  // digits, 0.1 + 0.2 is stored as 0.3.
  total_trade = plain_round(total_trade + use, ap);
  total_amount = plain_round(total_amount + amount, ap);

  // The market policy splits the fee: `record` is what the leg shows, `to_win` moves both `win`
  // and `one_win`, and `books_win` marks the round's win as booked.
  const market_policy::OpenFee open_fee = market->book_open_fee(*this, fs);
  const double booked_fee = open_fee.record;
  win = plain_round(lib::number_util::get_number(win, 0).value_or(0) + open_fee.to_win, ap);
  one_win = plain_round(one_win + open_fee.to_win, ap);
  if (open_fee.books_win) one_win_booked = true;

  // The whole position is converted again instead of adding this fill's size, so `total_sheet`
  // follows from the rounded totals. An absent size counts as 0.
  const double held = plain_round(total_amount + total_coin_fee, ap);
  const auto sheet = one_order->cal_sheet(nullptr, held, nullptr, true);
  total_sheet = sheet.is_absent() ? 0 : sheet.to_double();

  const std::string record_key = std::to_string(open_index);
  const std::string fee_unit = market->open_unit(*this);
  const int amount_precision = static_cast<int>(one_order->amount_precision.value_or(8));
  // Creates the record only when it is missing, so legs written by earlier fills stay; the win
  // text is refreshed on each call.
  auto ensure_record = [&]() -> Json& {
    if (!finish_orders.contains(record_key)) {
      finish_orders[record_key] = Json{{"number", open_index},
                                       {"winUnit", fee_unit},
                                       {"first", Json::object()},
                                       {"dca", Json::object()},
                                       {"close", Json::object()}};
      name_round_record(finish_orders[record_key]);
    }
    Json& record = finish_orders[record_key];
    record["win"] = round_win_text();
    return record;
  };
  // Called before the await so that the record already carries the new win while the time is
  // fetched.
  ensure_record();

  // No reference into `finish_orders` is kept across this await, as the record can be erased
  // during it.
  const std::int64_t now = co_await get_now_time();
  open_order_time = now;
  const std::string now_text = std::to_string(now);
  // The round's record may have been reported and dropped meanwhile: the booking goes into one of its own.
  Json& record = ensure_record();
  if (first) {
    const double fill_price = summary_figure(fs, "price");
    const double filled = plain_round(summary_figure(fs, "sheet"), amount_precision);
    const profit_support::RoundLeg leg{.price = format_data_v2(Json(plain_round(fill_price, pp)), pp),
                                       .amount = format_data_v2(Json(plain_round(amount, ap)), ap),
                                       .trade = format_data_v2(Json(plain_round(use, ap)), ap),
                                       .fee = format_data_v2(Json(plain_round(booked_fee, ap)), ap),
                                       .fee_unit = fee_unit,
                                       .side = is_long() ? "bid" : "ask",
                                       .op = "open",
                                       .time = now_text,
                                       .sheet = format_data_v2(Json(filled), amount_precision)};
    market->put_leg(*this, record["first"], leg, profit_support::LegKind::first);
    // `dca_orders` builds no ladder until this is set, and measures its levels from it: at 100
    // with a `price_ratio` of 0.01, the first long level lies at 99. The unrounded price is kept;
    // only the leg's text is rounded.
    open_price = fill_price;
  } else if (entry.is_object()) {
    Json& e = live_entry();
    // An empty id makes `has_live_order` false, so the level's rest can be placed again.
    e["id"] = "";
    const double fa = plain_round(stored_number(e, "finishAmount") + amount, ap);
    const double ft = plain_round(stored_number(e, "finishTrade") + use, ap);
    const double ff = plain_round(stored_number(e, "finishFee") + booked_fee, ap);
    e["finishAmount"] = format_data_v2(Json(fa), ap);
    e["finishTrade"] = format_data_v2(Json(ft), ap);
    e["finishFee"] = format_data_v2(Json(ff), ap);
    // The average covers all fills of the level: 0.4 for 40 before and 0.6 for 57 now give 97 /
    // 1.0 = 97. A zero amount would divide by zero.
    const double average = fa != 0 ? plain_round(ft / fa, pp) : 0;
    // What the level has filled in the exchange's quantity unit.
    const auto level_sheet_value = one_order->cal_sheet(nullptr, fa, nullptr, true);
    const Json level_sheet = level_sheet_value.is_absent() ? Json(0) : Json(level_sheet_value.to_double());
    const Json entry_key = e.value("key", Json());
    const std::string dca_key = entry_key.is_string() ? entry_key.get<std::string>() : lib::value_text::str(entry_key);
    const profit_support::RoundLeg leg{.price = format_data_v2(Json(average), pp),
                                       .amount = e["finishAmount"],
                                       .trade = e["finishTrade"],
                                       .fee = e["finishFee"],
                                       .fee_unit = fee_unit,
                                       .side = is_long() ? "bid" : "ask",
                                       .op = "open",
                                       .time = now_text,
                                       .sheet = format_data_v2(level_sheet, amount_precision)};
    Json level = Json::object();
    level["key"] = entry_key;
    market->put_leg(*this, level, leg, profit_support::LegKind::dca);
    // Replaces the level's earlier leg rather than adding to it, because the new one already holds
    // the accumulated figures.
    record["dca"][dca_key] = std::move(level);
    // A level with nothing placeable left leaves the ladder here.
    const Json snapshot = e;
    // Called for its side effects; the returned order is not used. It may erase the entry behind
    // `e`, so `e` must not be read after this.
    check_and_prepare_order(snapshot);
  }
  // The report runs as its own task, so booking does not wait for it. The owner is passed as a
  // parameter, which lives in the coroutine's frame and keeps the strategy alive; a capture would
  // die with the lambda.
  runtime::run_steps::hand_off(core.tasks,
                               [](std::shared_ptr<BaseStrategy> owner) -> asio::awaitable<void> {
                                 auto* strategy = static_cast<DcaBody*>(owner.get());
                                 // Nothing awaits this body here, so a failed report is logged
                                 // inside it.
                                 try {
                                   co_await strategy->send_finish_order();
                                 } catch (const std::exception& e) {
                                   strategy->log_info(lib::exception_util::get_msg(e));
                                 }
                               }(self),
                               "send finish order");
}

}  // namespace dao_v2::strategy::dca::dca_body
