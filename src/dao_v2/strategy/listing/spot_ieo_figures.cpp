/*
 * Works out the position after a finished order from the position before it and the order's fill,
 * as pure arithmetic without shared state. A summary is first read into a Fill; a buy is then
 * added to the open figures, while a sell takes its share out of them and yields a profit. Both
 * also update their side record and the running win in the order summary. Fees carry their sign,
 * negative when charged, so they are added throughout. Results are rounded at each step, so
 * reordering the steps can change the last digits.
 */
#include "dao_v2/strategy/listing/spot_ieo_figures.h"

#include "lib/number_util.h"

namespace dao_v2::strategy::listing::spot_ieo::figures {

using lib::number_util::get_number;

Json number_or_zero(const Json& value) {
  const std::optional<double> number = get_number(value);
  if (!number) return 0;
  return *number;
}

double value(const Json& figure) { return get_number(figure).value_or(0.0); }

double round_to(double number, int places) { return lib::number_util::plain_round(number, places); }

Fill Fill::of(const Json& summary) {
  // A missing key or a summary that is no object reads as 0, which leaves sheet at 0 and makes the
  // callers treat the order as unfilled.
  const auto at = [&summary](const char* key) {
    return summary.is_object() && summary.contains(key) ? value(summary[key]) : 0.0;
  };
  Fill fill;
  fill.price = at("price");
  fill.sheet = at("sheet");
  fill.amount = at("amount");
  fill.use = at("use");
  fill.coin = at("coin");
  fill.currency = at("currency");
  fill.cal_currency = at("cal_currency");
  return fill;
}

// An existing side record is kept with its totals; anything that is not an object is replaced by
// zeros.
Json with_side(Json order_details, const char* side) {
  if (!order_details.is_object()) order_details = Json::object();
  if (!order_details.contains(side) || !order_details[side].is_object()) {
    order_details[side] = Json{{"price", 0}, {"amount", 0}, {"trade", 0}};
  }
  return order_details;
}

namespace {

// A side record with one more order of `fill`: its amount and value added,
// its average price, and the fee of this order alone in the quote currency
// (what the fee was worth when it was charged in neither asset).
void add_to_side(Json& record, const Fill& fill, const Places& places) {
  const double amount = round_to(value(record["amount"]) + fill.amount, places.amount);
  const double trade = round_to(value(record["trade"]) + fill.use, places.asset);
  record["amount"] = amount;
  record["trade"] = trade;
  // Averaged over the new totals: 10 for 20 plus 10 for 22 gives 42 / 20 = 2.1.
  record["price"] = amount > 0 ? round_to(trade / amount, places.price) : 0.0;
  double fee = 0;
  // A fee charged only in the coin matches neither branch and is recorded as 0 here.
  if (fill.coin == 0 && fill.currency == 0) {
    fee = round_to(fill.cal_currency, places.asset);
  } else if (fill.currency != 0) {
    fee = round_to(fill.currency, places.asset);
  }
  // Overwrites the previous order's fee, while amount and trade accumulate.
  record["fee"] = fee;
}

double win_entry(const Json& order_details) {
  return order_details.contains("win") ? value(order_details["win"]) : 0.0;
}

}  // namespace

OpenBooking book_open(const Position& before, const Fill& fill, const Places& places) {
  OpenBooking out;
  const int ap = places.asset;
  out.open_currency_fee = round_to(before.open_currency_fee + fill.currency, ap);
  out.open_coin_fee = round_to(before.open_coin_fee + fill.coin, ap);
  // The quote fee of the buy enters the profit at once, so book_close does not deduct it again.
  out.win = round_to(before.win + fill.currency, ap);
  out.open_amount = round_to(before.open_amount + fill.amount, places.amount);
  // Only a fee taken in the coin reduces the holding.
  out.held = round_to(out.open_amount + out.open_coin_fee, ap);
  out.open_trade = round_to(before.open_trade + fill.use, ap);
  out.order_details = with_side(before.order_details, "open");
  add_to_side(out.order_details["open"], fill, places);
  out.order_details["win"] = round_to(win_entry(out.order_details) + fill.currency, ap);
  out.open_avg_price = out.open_amount > 0 ? round_to(out.open_trade / out.open_amount, places.price) : 0.0;
  return out;
}

// Example: with trade 200, amount 100 and sheet 100 open, selling 40 for 88 with a quote fee of
// -0.1 takes 200 * 40 / 100 = 80 of the cost. The profit is 88 - 80 - 0.1 = 7.9, and trade 120 and
// amount 60 stay open.
std::optional<CloseBooking> book_close(const Position& before, const Fill& fill, const Places& places) {
  // Also keeps the divisor in share above zero.
  if (!(before.open_sheet > 0)) return std::nullopt;
  CloseBooking out;
  const int ap = places.asset;
  // The share of each open figure this sale takes: multiplied first, then divided.
  const auto share = [&](double figure) { return round_to(figure * fill.sheet / before.open_sheet, ap); };
  const double sold_trade = share(before.open_trade);
  const double sold_amount = share(before.open_amount);
  const double sold_currency_fee = share(before.open_currency_fee);
  const double sold_coin_fee = share(before.open_coin_fee);
  out.close_trade = round_to(before.close_trade + fill.use, ap);
  out.close_amount = round_to(before.close_amount + fill.amount, ap);
  out.close_sheet = round_to(before.close_sheet + fill.sheet, places.amount);
  if (out.close_amount > 0) out.close_avg_price = round_to(out.close_trade / out.close_amount, places.price);
  out.win_now = round_to(round_to(fill.use - sold_trade, ap) + fill.currency, ap);
  out.win = round_to(before.win + out.win_now, ap);
  out.order_details = with_side(before.order_details, "close");
  add_to_side(out.order_details["close"], fill, places);
  out.order_details["win"] = round_to(win_entry(out.order_details) + out.win_now, ap);
  out.open_trade = round_to(before.open_trade - sold_trade, ap);
  out.open_amount = round_to(before.open_amount - sold_amount, ap);
  out.open_coin_fee = round_to(before.open_coin_fee - sold_coin_fee, ap);
  out.open_currency_fee = round_to(before.open_currency_fee - sold_currency_fee, ap);
  out.held = round_to(out.open_amount + out.open_coin_fee, ap);
  return out;
}

}  // namespace dao_v2::strategy::listing::spot_ieo::figures
