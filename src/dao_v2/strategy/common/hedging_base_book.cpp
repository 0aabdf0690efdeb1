// The bookkeeping of the legs' fills: the open totals (plain, real and of
// the current run) and the held position, the close totals, the reduction
// of the open totals in proportion to a close, the last opening slice and
// the equal sizing of the two legs.
#include <stdexcept>
#include <utility>

#include "dao_v2/strategy/common/hedging_base.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::hedging_base {

namespace {

using lib::decimal_util::Value;
using lib::number_util::get_number;

double figure(const Json& response, const char* key) {
  const auto it = response.find(key);
  if (it == response.end()) throw std::invalid_argument(std::string("leg result without ") + key);
  return get_number(*it, 0.0).value_or(0);
}

// The result's sheet when it booked something.
std::optional<double> filled_sheet(const Json& response) {
  if (!response.is_object()) return std::nullopt;
  const double sheet = figure(response, "sheet");
  if (!(sheet > 0)) return std::nullopt;
  return sheet;
}

double value_of(const Value& value) { return value.is_absent() ? 0 : value.to_double(); }

}  // namespace

// A booking and its leg's report: the named bookings hand on to it.
asio::awaitable<void> HedgingBase::booked(HedgeLeg& leg, bool is_high, bool is_open, Json response) {
  const auto self = shared_from_this();
  if (is_open) {
    book_open(leg, is_high, response);
    open_finish(response, leg.identifier, leg.order);
  } else {
    book_close(leg, is_high, response);
    close_finish(response, leg.identifier, leg.order);
  }
  co_return;
}

// ---- opening ----

void HedgingBase::book_open(HedgeLeg& leg, bool is_high, const Json& response) {
  const std::optional<double> sheet = filled_sheet(response);
  if (!sheet) return;
  const double use = figure(response, "use");
  const double amount = figure(response, "amount");
  const auto add = [](double left, double right, int precision) {
    return lib::number_util::plain_round(left + right, precision);
  };
  const auto average = [this](double currency, double coin) -> std::optional<double> {
    if (coin == 0) return std::nullopt;
    return lib::number_util::plain_round(currency / coin, price_precision);
  };
  DirectionBook& book = leg.book(is_high);
  const bool real_takes = (book.open_sheet > 0 && book.real_open_sheet > 0) || book.open_sheet == 0;
  book.open_currency = add(book.open_currency, use, assets_precision);
  book.open_coin = add(book.open_coin, amount, amount_precision);
  book.open_sheet = add(book.open_sheet, *sheet, amount_precision);
  book.sheet = add(book.sheet, *sheet, amount_precision);
  book.open_price = average(book.open_currency, book.open_coin);
  book.open_use = add(book.open_use, use, assets_precision);
  book.now_open_currency = add(book.now_open_currency, use, assets_precision);
  book.now_open_coin = add(book.now_open_coin, amount, amount_precision);
  book.now_open_sheet = add(book.now_open_sheet, *sheet, amount_precision);
  book.now_open_price = average(book.now_open_currency, book.now_open_coin);
  if (!real_takes) return;
  book.real_open_currency = add(book.real_open_currency, use, assets_precision);
  book.real_open_coin = add(book.real_open_coin, amount, amount_precision);
  book.real_open_sheet = add(book.real_open_sheet, *sheet, amount_precision);
  book.real_open_price = average(book.real_open_currency, book.real_open_coin);
}

asio::awaitable<void> HedgingBase::primary_open_high_finish(Json response) {
  return booked(primary, true, true, std::move(response));
}
asio::awaitable<void> HedgingBase::secondary_open_high_finish(Json response) {
  return booked(secondary, true, true, std::move(response));
}
asio::awaitable<void> HedgingBase::primary_open_low_finish(Json response) {
  return booked(primary, false, true, std::move(response));
}
asio::awaitable<void> HedgingBase::secondary_open_low_finish(Json response) {
  return booked(secondary, false, true, std::move(response));
}

// ---- closing ----

void HedgingBase::book_close(HedgeLeg& leg, bool is_high, const Json& response) {
  const std::optional<double> sheet = filled_sheet(response);
  if (!sheet) return;
  DirectionBook& book = leg.book(is_high);
  // A close larger than the position booked leaves none, not a negative one.
  book.sheet = std::max(0.0, lib::number_util::plain_round(book.sheet - *sheet, amount_precision));
  book.close_sheet = lib::number_util::plain_round(book.close_sheet + *sheet, amount_precision);
  book.close_currency = lib::number_util::plain_round(book.close_currency + figure(response, "use"), assets_precision);
  book.close_coin = lib::number_util::plain_round(book.close_coin + figure(response, "amount"), amount_precision);
  book.close_price = book.close_coin == 0
                         ? std::nullopt
                         : std::optional<double>(lib::number_util::plain_round(book.close_currency / book.close_coin,
                                                                               price_precision));
}

asio::awaitable<void> HedgingBase::primary_close_high_finish(Json response) {
  return booked(primary, true, false, std::move(response));
}
asio::awaitable<void> HedgingBase::secondary_close_high_finish(Json response) {
  return booked(secondary, true, false, std::move(response));
}
asio::awaitable<void> HedgingBase::primary_close_low_finish(Json response) {
  return booked(primary, false, false, std::move(response));
}
asio::awaitable<void> HedgingBase::secondary_close_low_finish(Json response) {
  return booked(secondary, false, false, std::move(response));
}

void HedgingBase::reduce_open(bool is_high, const Json& primary_response, const Json& secondary_response) {
  const auto reduce = [this, is_high](HedgeLeg& leg, const Json& response) {
    const std::optional<double> sheet = filled_sheet(response);
    if (!sheet) return;
    DirectionBook& book = leg.book(is_high);
    // The plain totals go by their own average: a carried-over position has
    // plain totals without real ones.
    const double open_price = book.open_price.value_or(0);
    if (book.open_sheet > 0 && book.open_currency > 0 && book.open_coin > 0 && open_price > 0) {
      const double use_trade = value_of(leg.order->cal_trade(open_price, *sheet));
      const double use_amount = value_of(leg.order->cal_amount(open_price, *sheet));
      book.open_sheet = lib::number_util::plain_round(book.open_sheet - *sheet, amount_precision);
      book.open_currency = lib::number_util::plain_round(book.open_currency - use_trade, assets_precision);
      book.open_coin = lib::number_util::plain_round(book.open_coin - use_amount, amount_precision);
    }
    const double real_price = book.real_open_price.value_or(0);
    if (real_price > 0 && book.real_open_sheet > 0 && book.real_open_currency > 0 && book.real_open_coin > 0) {
      const double use_trade = value_of(leg.order->cal_trade(real_price, *sheet));
      const double use_amount = value_of(leg.order->cal_amount(real_price, *sheet));
      book.real_open_sheet = lib::number_util::plain_round(book.real_open_sheet - *sheet, amount_precision);
      book.real_open_currency = lib::number_util::plain_round(book.real_open_currency - use_trade, assets_precision);
      book.real_open_coin = lib::number_util::plain_round(book.real_open_coin - use_amount, amount_precision);
    }
  };
  reduce(primary, primary_response);
  reduce(secondary, secondary_response);
  DirectionBook& primary_book = primary.book(is_high);
  DirectionBook& secondary_book = secondary.book(is_high);
  if (primary_book.open_sheet > 0 && secondary_book.open_sheet > 0) return;
  for (DirectionBook* book : {&primary_book, &secondary_book}) {
    book->open_sheet = 0;
    book->open_currency = 0;
    book->open_coin = 0;
    book->open_price = 0.0;
    book->open_use = 0;
    book->real_open_coin = 0;
    book->real_open_currency = 0;
    book->real_open_price = 0.0;
    book->real_open_sheet = 0;
  }
}

void HedgingBase::handler_close_high_finish(const Json& primary_response, const Json& secondary_response) {
  reduce_open(true, primary_response, secondary_response);
}

void HedgingBase::handler_close_low_finish(const Json& primary_response, const Json& secondary_response) {
  reduce_open(false, primary_response, secondary_response);
}

// ---- the last slice ----

namespace {

// What is left of the legs' totals in the run's direction (the smaller of
// the two), none when neither leg has a total.
std::optional<double> left_of(const HedgingBase& h, bool by_amount) {
  std::optional<double> left;
  for (const HedgeLeg* leg : {&h.primary, &h.secondary}) {
    const std::optional<double> total = by_amount ? leg->coin_init : leg->currency_init;
    if (!total || !(*total > 0)) continue;
    double used = 0;
    if (h.high || h.low) {
      const DirectionBook& book = leg->book(h.high);
      used = by_amount ? book.now_open_coin : book.now_open_currency;
    }
    const double leg_left = *total * leg->leverage - used;
    if (!left || *left > leg_left) left = leg_left;
  }
  return left;
}

}  // namespace

LastSlice HedgingBase::cal_last_amount(double primary_price, Json open_trade_, Json open_amount) const {
  LastSlice slice{open_trade_, open_amount};
  const std::optional<double> left = left_of(*this, true);
  if (!left) return slice;
  double now_amount = 0;
  if (!open_amount.is_null()) {
    now_amount = get_number(open_amount, 0.0).value_or(0);
  } else {
    now_amount = value_of(primary.order->cal_amount(primary_price, nullptr, open_trade_, false, true));
  }
  if (*left <= 2 * now_amount) {
    // More opened than planned leaves nothing to open, not a negative slice.
    slice.open_amount = std::max(*left, 0.0);
    slice.open_trade = nullptr;
    slice.is_last = true;
    slice.is_down = true;
  }
  return slice;
}

LastSlice HedgingBase::cal_last_trade(double primary_price, Json open_trade_, Json open_amount) const {
  LastSlice slice{open_trade_, open_amount};
  const std::optional<double> left = left_of(*this, false);
  if (!left) return slice;
  double now_trade = 0;
  if (!open_trade_.is_null()) {
    now_trade = get_number(open_trade_, 0.0).value_or(0);
  } else {
    now_trade = value_of(primary.order->cal_trade(primary_price, nullptr, open_amount, false, true));
  }
  if (2 * now_trade >= *left) {
    slice.open_trade = std::max(*left, 0.0);
    slice.open_amount = nullptr;
    slice.is_last = true;
    slice.is_down = true;
  }
  return slice;
}

}  // namespace dao_v2::strategy::common::hedging_base
