// The bookkeeping of a finished spot order: its fills into the long
// counters and the position record, with the realised profit of a sell, its
// report for the host, and the take-profit and stop-loss follow-up; and the
// booking of a close that cleans the record, which takes the record's own
// quantity out of the books whatever the order sold.
//
// An entry is booked by one call at a time (its mark in `all_order_lock`).
// Every request that can fail (the order query, the fill accounting, the
// value lookup) comes before the first change of the books, and the books
// change with no await in between, so a failed call leaves the entry to a
// later call with nothing booked twice. The report record goes into
// `order_id_list` only once its figures are booked: the order synchronisation
// may report and drop a record at any await.
#include <algorithm>
#include <string>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/customize/spot_customize.h"
#include "dao_v2/strategy/customize/spot_customize_figures.h"
#include "dao_v2/strategy/customize/customize_common.h"
#include "dao_v2/strategy/hand_offs.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in these coroutines; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::customize::spot_customize {

namespace {

using customize_common::add_fill_figures;
using customize_common::EntryMark;
using customize_common::flag_of;
using customize_common::has_order_id;
using customize_common::report_record;

std::string text_of(const Json& value) { return lib::value_text::str(value); }

// The fill accounting's figures, by the names of the books.
struct Fill {
  double sheet = 0;     // S
  double amount = 0;    // A
  double use = 0;       // U
  double fee = 0;       // F: in the asset the order received
  double coin = 0;      // C: charged in the coin
  double currency = 0;  // Y: charged in the quote currency
  double cal_currency = 0;  // Z: every fee in the quote currency
  double price = 0;     // P
  static Fill of(const Json& details) {
    return Fill{figure(details, "sheet"), figure(details, "amount"),   figure(details, "use"),
                figure(details, "fee"),   figure(details, "coin"),     figure(details, "currency"),
                figure(details, "cal_currency"), figure(details, "price")};
  }
};

// Takes `taken` coins out of the long counters, the quantity bought and the
// quote paid in proportion to the coins held (`position` above 0); the three
// go to 0 together when a quantity is left at 0 or below.
void take_from_counters(double& open_sheet, double& position, double& open_balance, double taken,
                        const Roundings& round) {
  const double use_sheet = round.q(open_sheet * taken / position);
  const double use_balance = round.a(open_balance * taken / position);
  open_sheet = round.q(open_sheet - use_sheet);
  position = round.a(position - taken);
  if (open_sheet <= 0 || position <= 0) {
    open_sheet = 0;
    position = 0;
    open_balance = 0;
    return;
  }
  open_balance = round.a(open_balance - use_balance);
}

// Takes the share of `taken` coins out of a record that holds `real_amount`
// coins net of their fees: every figure in proportion (all shares from the
// figures before the change), the sellable quantity again, the last
// unrealised profit scaled down. Answers the quote paid for the share and
// the share's quote fees, which the profit of the sale counts.
struct RecordShare {
  double balance = 0;
  double currency_fee = 0;
};
RecordShare take_share(Json& p, double taken, double real_amount, const Roundings& round) {
  const auto share = [&](const char* key) { return round.a(figure(p, key) * taken / real_amount); };
  const double use_amount = share("amount");
  const double use_trade = share("trade");
  const double use_balance = share("balance");
  const double use_coin_fee = share("coin_fee");
  const double use_currency_fee = share("currency_fee");
  p["amount"] = round.a(figure(p, "amount") - use_amount);
  p["trade"] = round.a(figure(p, "trade") - use_trade);
  p["balance"] = round.a(figure(p, "balance") - use_balance);
  p["coin_fee"] = round.a(figure(p, "coin_fee") - use_coin_fee);
  p["currency_fee"] = round.a(figure(p, "currency_fee") - use_currency_fee);
  p["sheet"] = round.sellable(figure(p, "amount"), figure(p, "coin_fee"));
  if (p.contains("ucl") && !p["ucl"].is_null()) {
    const double ucl = figure(p, "ucl");
    p["ucl"] = round.down_a(ucl - ucl * taken / real_amount);
  }
  return RecordShare{use_balance, use_currency_fee};
}

// The long record, a fresh one stored first when there is none.
Json& ensure_long(Json& positions, Json fresh) {
  if (Json* record = long_record(positions)) return *record;
  if (!positions.is_object()) positions = Json::object();
  positions[LONG] = std::move(fresh);
  return positions[LONG];
}

// After a sell: a record left without coins starts afresh, any other gets
// its average price again.
void settle_long(Json& positions, Json fresh, const Roundings& round) {
  Json& p = ensure_long(positions, fresh);
  const double amount = figure(p, "amount");
  if (amount <= 0) {
    positions[LONG] = std::move(fresh);
    return;
  }
  p["price"] = round.p(figure(p, "trade") / amount);
}

}  // namespace

asio::awaitable<void> SpotCustomize::check_one_order(std::string one_index) {
  if (all_order_lock.contains(one_index)) co_return;
  auto self = shared_from_this();
  const EntryMark mark(all_order_lock, one_index);

  auto found = order_list.find(one_index);
  if (found == order_list.end() || !found->is_object()) co_return;
  const Json entry = *found;
  const Json order_id = entry.value("order_id", Json());
  const Json signal_id = entry.value("signal_id", Json());
  const Json side = entry.value("side", Json());
  const Json op = entry.value("op", Json());
  const std::string stop_flag = flag_of(entry, "stop", "1");
  const std::string clean_flag = flag_of(entry, "clean", "0");

  if (clean_flag == "1" && op == "close" && cal_position == "1") {
    co_await check_close_all(one_index);
    co_return;
  }
  if (!has_order_id(order_id)) {
    order_list.erase(one_index);
    co_return;
  }

  const std::optional<model::order_model::Order> order = co_await customize_common::query_order(*this, entry);
  if (!order) co_return;

  const std::string key = text_of(order_id);
  Json report = report_record(key, *order, Json(one_order->currency_name.value_or("")), core.clocks);
  if (customize_common::finish_without_book(*this, one_index, key, report)) co_return;

  const Json details = co_await one_order->cal_order_by_trade(order, order->price);
  log_info(lib::pyformat(FILL_DETAILS_LOG, text_of(details)), true, true);
  add_fill_figures(report, details);
  const Json balance_use = co_await one_order->get_balance_use(details);
  const double order_balance = lib::number_util::get_number(balance_use, 0).value_or(0);  // B
  const Fill fill = Fill::of(details);
  const Roundings round = Roundings::of(*one_order, asset_precision);
  bool add_stop_config = false;

  if (side == "bid") {
    long_open_sheet = round.q(long_open_sheet + fill.sheet);
    long_position = round.a(long_position + fill.amount);
    long_position = round.a(long_position + fill.fee);
    long_open_balance = round.a(long_open_balance + order_balance);
    if (cal_position == "1") {
      Json& p = ensure_long(positions, default_position());
      add_stop_config = figure(p, "sheet") <= 0;
      p["amount"] = round.a(figure(p, "amount") + fill.amount);
      p["trade"] = round.a(figure(p, "trade") + fill.use);
      p["balance"] = round.a(figure(p, "balance") + order_balance);
      if (fill.coin != 0) {
        p["coin_fee"] = round.a(figure(p, "coin_fee") + fill.coin);
        p["currency_fee"] = round.a(figure(p, "currency_fee") + fill.currency);
      } else {
        p["currency_fee"] = round.a(figure(p, "currency_fee") + fill.cal_currency);
      }
      p["sheet"] = round.sellable(figure(p, "amount"), figure(p, "coin_fee"));
      const double amount = figure(p, "amount");
      p["price"] = amount > 0 ? Json(round.p(figure(p, "trade") / amount)) : Json(0);
      if (figure(p, "trade") > max_cost) max_cost = figure(p, "trade");
      report["max_currency"] = max_cost;
    }
    order_id_list[key] = std::move(report);
    order_list.erase(one_index);
    hand_offs::send_info(*this);
    if (base_stop_type == "single" && stop_type && fill.sheet > 0 && stop_flag == "1") {
      // The coins received, net of a fee charged in them.
      const double amount = round.a(fill.sheet + fill.fee);
      co_await create_stop_config(fill.price, "bid", amount, round.down_q(amount), signal_id, fill.sheet);
    }
  } else {
    if (long_position > 0) take_from_counters(long_open_sheet, long_position, long_open_balance, fill.amount, round);
    if (cal_position == "1") {
      Json& p = ensure_long(positions, default_position());
      const double real_amount = round.a(figure(p, "amount") + figure(p, "coin_fee"));
      // A restored record whose sheet disagrees with its coins gives no share to book.
      if (figure(p, "sheet") > 0 && real_amount > 0) {
        double win_figure = 0;
        double now_fee = fill.cal_currency;
        if (fill.coin != 0) {
          p["coin_fee"] = round.a(figure(p, "coin_fee") + fill.coin);
          now_fee = fill.currency;
        }
        if (fill.amount > real_amount) {
          // The sell took more than the record holds: only the record's share is its profit.
          const double use_order_balance = round.a(order_balance * real_amount / fill.amount);
          const double use_fee = round.a(now_fee * real_amount / fill.amount);
          win_figure = round.a(use_order_balance - figure(p, "balance") + use_fee + figure(p, "currency_fee"));
          p["amount"] = 0;
          p["balance"] = 0;
        } else {
          const RecordShare sold = take_share(p, fill.amount, real_amount, round);
          win_figure = round.a(order_balance - sold.balance + now_fee + sold.currency_fee);
        }
        report["win"] = text_of(Json(win_figure));
        if (version == VERSION_V4) win = round.a(win_figure + lib::number_util::get_number(win, 0).value_or(0));
      }
      settle_long(positions, default_position(), round);
    }
    order_id_list[key] = std::move(report);
    co_await handle_order_complete(one_index, entry, details);
    hand_offs::send_info(*this);
  }
  co_await check_and_update_stop_config("bid", add_stop_config);
}

asio::awaitable<void> SpotCustomize::check_close_all(std::string one_index) {
  auto self = shared_from_this();
  auto found = order_list.find(one_index);
  if (found == order_list.end() || !found->is_object()) co_return;
  const Json entry = *found;
  const Json order_id = entry.value("order_id", Json());
  std::optional<double> order_price = optional_figure(entry, "order_price");
  if (entry.value("order_price", Json()).is_null()) order_price = last_ticker_price;
  const std::optional<double> cache_sheet = optional_figure(entry, "cache_sheet");
  if (!cache_sheet || !(*cache_sheet > 0)) {
    order_list.erase(one_index);
    co_return;
  }
  const double close_sheet = *cache_sheet;  // K
  const Roundings round = Roundings::of(*one_order, asset_precision);

  Json details = Json::object();
  details["sheet"] = 0;
  std::optional<Json> report;
  double close_fee = 0;
  double close_balance = 0;
  // A close that sold nothing leaves the coins on the account: the books keep them.
  bool books_change = true;
  if (has_order_id(order_id)) {
    const std::optional<model::order_model::Order> order =
        co_await customize_common::poll_finished_order(*this, entry, close_poll_attempts, close_poll_seconds);
    if (!order) co_return;

    report = report_record(text_of(order_id), *order, Json(one_order->currency_name.value_or("")), core.clocks);
    (*report)["max_currency"] = max_cost;
    details = co_await one_order->cal_order_by_trade(order, order->price);
    log_info(lib::pyformat(FILL_DETAILS_LOG, text_of(details)), true, true);
    const Fill fill = Fill::of(details);
    const Json balance_use = co_await one_order->get_balance_use(details);
    const double order_balance = lib::number_util::get_number(balance_use, 0).value_or(0);  // B
    add_fill_figures(*report, details);
    if (fill.sheet > 0) {
      // A close that sold less than the record counts the record's quantity at the same average.
      const double quantity = std::max(fill.sheet, close_sheet);  // Q
      const double fee = fill.coin != 0 ? fill.currency : fill.cal_currency;
      close_fee = round.a(fee * quantity / fill.sheet);
      close_balance = round.a(order_balance * quantity / fill.sheet);
    } else {
      books_change = false;
    }
  } else {
    // Without a price the close has no value yet: a later check books it.
    if (!order_price) co_return;
    close_balance = as_number(one_order->cal_trade(*order_price, close_sheet)).value_or(0);
  }

  if (books_change) {
    if (long_position > 0) {
      take_from_counters(long_open_sheet, long_position, long_open_balance, close_sheet, round);
    } else {
      // The close ends the strategy's own position, whatever the counters held.
      long_open_sheet = 0;
      long_position = 0;
      long_open_balance = 0;
    }

    Json& p = ensure_long(positions, default_position());
    const double real_amount = round.a(figure(p, "amount") + figure(p, "coin_fee"));
    if (real_amount > 0) {
      // Unlike a plain sell, the close's own coin fee stays off the record,
      // which loses the closed quantity whatever the sale cost in coins.
      const RecordShare closed = take_share(p, close_sheet, real_amount, round);
      const double win_figure = round.a(close_balance - closed.balance + close_fee + closed.currency_fee);
      if (report) (*report)["win"] = text_of(Json(win_figure));
      if (version == VERSION_V4) win = round.a(lib::number_util::get_number(win, 0).value_or(0) + win_figure);
    }
    if (figure(p, "trade") > max_cost) max_cost = figure(p, "trade");
    settle_long(positions, default_position(), round);
  }
  if (report) order_id_list[text_of(order_id)] = std::move(*report);

  co_await handle_order_complete(one_index, entry, details);
  hand_offs::process(*this, send_info(true), "send info");
  co_await check_and_update_stop_config("bid");
}

}  // namespace dao_v2::strategy::customize::spot_customize
