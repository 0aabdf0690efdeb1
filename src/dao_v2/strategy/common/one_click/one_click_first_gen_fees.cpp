#include "dao_v2/strategy/common/one_click/one_click_first_gen_fees.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "lib/decimal_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::one_click_first_gen {

namespace {

namespace du = lib::decimal_util;
using du::Value;
using first_gen_fills::FeeAsset;

double plus(double left, const Value& right, int places) {
  return du::add(left, right, places, false, false, true).to_double();
}
double minus(double left, const Value& right, int places) {
  return du::sub(left, right, places, false, false, true).to_double();
}

// A key the booking cannot go on without.
const Json& required(const Json& record, const char* key, const char* what) {
  const auto found = record.is_object() ? record.find(key) : record.end();
  if (!record.is_object() || found == record.end()) {
    throw std::runtime_error(std::string(what) + " without " + key + ": " + lib::value_text::str(record));
  }
  return *found;
}

double number_of(const Json& fill, const char* key) {
  return lib::number_util::get_number(required(fill, key, "fill"), 0.0).value_or(0);
}

// 1 and "1" alike.
bool reads_as(const Json& value, std::string_view text) {
  return (value.is_number() || value.is_string()) && lib::value_text::str(value) == text;
}

// Whether a fill whose fee was paid in a third asset was a maker's: its mark
// where it has one, else a rebate.
bool is_maker_fill(const Json& fill, double fee) {
  const auto mark = fill.find("maker");
  if (mark != fill.end()) {
    if (reads_as(*mark, "1")) return true;
    if (reads_as(*mark, "0")) return false;
  }
  return fee > 0;
}

// What one read of an order's fills gives.
struct Read {
  double amount = 0;
  FeeBooking fees;
};

class OrderFees {
 public:
  OrderFees(const OrderBase& leg, LegKind kind, Places places) : leg_(leg), kind_(kind), places_(places) {}

  // The fills of the order `order_id` in one read; its amount added to `total`.
  Read read(const Json& fills, const std::string& order_id, double total) const {
    Read got;
    got.amount = total;
    for (const Json& fill : fills) {
      if (fill.is_object() && first_gen_fills::of_order(fill, order_id)) book_fill(fill, got);
    }
    return got;
  }

  // The order's recorded fee and rebate, where its fills never showed.
  void book_entry(const Json& entry, const Json& response, FeeBooking& booking) const {
    const Value price(required(entry, "price", "order entry"));
    const Value fee(required(entry, "fee", "order entry"));
    const Value rebate(required(entry, "rebate", "order entry"));
    switch (kind_) {
      case LegKind::spot: {
        const Json& is_bid = required(response, "is_bid", "result");
        if (!is_bid.is_boolean()) throw std::runtime_error("result whose is_bid is no boolean");
        // A buy pays its fee in the coin and earns its rebate in the currency; a sell the reverse.
        const Value& in_coin = is_bid.get<bool>() ? fee : rebate;
        const Value& in_currency = is_bid.get<bool>() ? rebate : fee;
        booking.coin = plus(booking.coin, in_coin, places_.amount);
        booking.currency = plus(booking.currency, in_currency, places_.assets);
        const Value as_coin = du::add(leg_.cal_amount(price, nullptr, in_currency), in_coin, places_.amount);
        const Value as_currency = du::add(leg_.cal_trade(price, nullptr, in_coin), in_currency, places_.assets);
        booking.cal_coin = plus(booking.cal_coin, as_coin, places_.amount);
        booking.cal_currency = plus(booking.cal_currency, as_currency, places_.assets);
        break;
      }
      case LegKind::coin_unit_swap:
      case LegKind::currency_unit_swap: {
        // A contract's fee and rebate settle in its margin asset: their net
        // there, and its worth in the other asset.
        const bool in_currency = kind_ == LegKind::coin_unit_swap;
        const int places = in_currency ? places_.assets : places_.amount;
        const Value net = du::add(rebate, fee, places);
        const Value worth = in_currency ? leg_.cal_amount(price, nullptr, net) : leg_.cal_trade(price, nullptr, net);
        double& paid = in_currency ? booking.currency : booking.coin;
        double& cal_paid = in_currency ? booking.cal_currency : booking.cal_coin;
        double& cal_other = in_currency ? booking.cal_coin : booking.cal_currency;
        paid = plus(paid, net, places);
        cal_paid = plus(cal_paid, net, places);
        cal_other = plus(cal_other, worth, in_currency ? places_.amount : places_.assets);
        break;
      }
      case LegKind::other:
        break;
    }
  }

 private:
  void book_fill(const Json& fill, Read& read) const {
    const double price = number_of(fill, "price");
    const double amount = number_of(fill, "amount");
    const double fee = number_of(fill, "fee");
    read.amount = plus(read.amount, amount, places_.amount);
    const FeeAsset paid_in = first_gen_fills::fee_asset(fill);
    if (paid_in == FeeAsset::none) return;
    FeeBooking& fees = read.fees;
    if (paid_in == FeeAsset::coin) {
      fees.coin = plus(fees.coin, fee, places_.amount);
      fees.cal_coin = plus(fees.cal_coin, fee, places_.amount);
      fees.cal_currency = plus(fees.cal_currency, leg_.cal_trade(price, nullptr, fee), places_.assets);
    } else if (paid_in == FeeAsset::currency) {
      fees.currency = plus(fees.currency, fee, places_.assets);
      fees.cal_currency = plus(fees.cal_currency, fee, places_.assets);
      fees.cal_coin = plus(fees.cal_coin, leg_.cal_amount(price, nullptr, fee), places_.amount);
    } else {
      estimate(fill, price, amount, fee, fees);
    }
  }

  // A fee paid in a third asset, as the leg's opening ratio of the fill's role would charge it.
  void estimate(const Json& fill, double price, double amount, double fee, FeeBooking& fees) const {
    const std::optional<double> ratio =
        is_maker_fill(fill, fee) ? leg_.open_maker_fee_ratio : leg_.open_taker_fee_ratio;
    if (!ratio) return;
    const std::optional<double> trade = du::finite_double(leg_.cal_trade(price, amount));
    switch (kind_) {
      case LegKind::spot:
        fees.cal_coin = minus(fees.cal_coin, amount * *ratio, places_.amount);
        if (trade) fees.cal_currency = minus(fees.cal_currency, *trade * *ratio, places_.assets);
        break;
      case LegKind::coin_unit_swap:
        if (trade) fees.cal_currency = minus(fees.cal_currency, *trade * *ratio, places_.assets);
        break;
      case LegKind::currency_unit_swap: {
        if (!(price > 0)) break;
        const std::optional<double> coins = du::finite_double(leg_.cal_amount(price, amount));
        if (coins) fees.cal_coin = minus(fees.cal_coin, *coins * *ratio, places_.amount);
        break;
      }
      case LegKind::other:
        break;
    }
  }

  const OrderBase& leg_;
  LegKind kind_;
  Places places_;
};

void add_to(FeeBooking& booking, const FeeBooking& more, Places places) {
  booking.coin = plus(booking.coin, more.coin, places.amount);
  booking.currency = plus(booking.currency, more.currency, places.assets);
  booking.cal_coin = plus(booking.cal_coin, more.cal_coin, places.amount);
  booking.cal_currency = plus(booking.cal_currency, more.cal_currency, places.assets);
}

// The result's map of orders; none when it has none.
const Json* order_list_of(const Json& response) {
  if (!response.is_object()) return nullptr;
  const auto listed = response.find("order_list");
  if (listed == response.end() || !listed->is_object()) return nullptr;
  return &*listed;
}

}  // namespace

Json FeeBooking::to_json() const {
  return Json{{"coin", coin}, {"currency", currency}, {"cal_coin", cal_coin}, {"cal_currency", cal_currency}};
}

LegKind leg_kind(const OrderBase& leg, bool is_spot) {
  if (is_spot) return LegKind::spot;
  if (leg.unit && leg.unit == leg.coin_key) return LegKind::coin_unit_swap;
  if (leg.unit && leg.unit == leg.currency_key) return LegKind::currency_unit_swap;
  return LegKind::other;
}

asio::awaitable<FeeBooking> one_order_finish(OrderPtr leg, Json response, bool is_spot, Pause pause, Places places) {
  // The data access is asked for only when there is an order to read.
  FillSource source;
  const Json* orders = order_list_of(response);
  if (orders != nullptr && !orders->empty()) source = first_gen_fills::fill_source(leg->dao);
  co_return co_await one_order_finish(std::move(leg), std::move(source), std::move(response), is_spot,
                                      std::move(pause), places);
}

asio::awaitable<FeeBooking> one_order_finish(OrderPtr leg, FillSource source, Json response, bool is_spot,
                                             Pause pause, Places places) {
  FeeBooking booking;
  const Json* listed = order_list_of(response);
  if (listed == nullptr) co_return booking;
  // The ids as they stand now: the map is the result's, read across waits.
  const Json orders = *listed;
  if (!pause) pause = [leg](double seconds) { return leg->sleep(seconds); };
  const OrderFees fees(*leg, leg_kind(*leg, is_spot), places);
  for (auto order = orders.begin(); order != orders.end(); ++order) {
    const std::string order_id = order.key();
    double total = 0;
    for (int reads = 0; reads < FEE_READS; ++reads) {
      const Json reply = co_await source.read(Json(order_id));
      const std::optional<Json> fills = first_gen_fills::fills_of(reply, source.identifier);
      if (!fills) continue;
      const Read read = fees.read(*fills, order_id, total);
      total = read.amount;
      // Fills listed before the order shows a filled amount would be
      // listed again by the next read: only the read that shows it counts.
      if (total > 0) {
        add_to(booking, read.fees, places);
        break;
      }
      co_await pause(FEE_READ_PAUSE);
    }
    if (total != 0 || order.value().is_null()) continue;
    lib::log_util::info(FEE_FALLBACK_LOG);
    fees.book_entry(order.value(), response, booking);
  }
  co_return booking;
}

void book_fees(const FeeFigures& figures, const FeeBooking& booking, LegKind kind, Places places) {
  lib::log_util::info(booking.to_json());
  if (kind == LegKind::spot || kind == LegKind::coin_unit_swap) {
    figures.currency_now = plus(figures.currency_now, booking.currency, places.assets);
  }
  if (kind == LegKind::spot || kind == LegKind::currency_unit_swap) {
    figures.open_coin_fee = plus(figures.open_coin_fee, booking.coin, places.amount);
  }
  if (booking.cal_currency < 0) figures.fee_cost = minus(figures.fee_cost, booking.cal_currency, places.assets);
}

}  // namespace dao_v2::strategy::common::one_click_first_gen
