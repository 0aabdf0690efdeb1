// The bookings of a cycle's fills into the leg maps: an opening adds each
// leg's fill (and the first leg's fees from its orders' fill history), a
// closing slice takes its share out of what each leg holds. Every figure is
// written as text right after it is computed.
#include <stdexcept>
#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/triangle_arbitrage/spot_future_tri_arb.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "model/order_model.h"

// GCC 12 misreads asio's recycling frame allocator in these coroutines; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb {

namespace {

using base_tri_arb::leg_number;
using common::multi_leg::entry_of;
using common::multi_leg::number_text;

double round_to(double x, std::int64_t places) { return lib::number_util::plain_round(x, places); }
double floored(double x, std::int64_t places) { return lib::number_util::digits_down(x, static_cast<int>(places)); }
void write(Json& conf, const char* key, double value) { conf[key] = number_text(value); }

// A leg result that filled something.
bool filled(const Json& response) { return response.is_object() && leg_number(response, "sheet") > 0; }

// A figure the map holds as a number (not missing, not unreadable).
bool holds_number(const Json& conf, const char* key) {
  return lib::number_util::get_number(entry_of(conf, key)).has_value();
}

std::int64_t amount_places(const OrderPtr& order, int fallback) { return order->amount_precision.value_or(fallback); }
std::int64_t price_places(const OrderPtr& order, int fallback) { return order->price_precision.value_or(fallback); }

// The zeros of a leg closed out.
void reset_leg(Json& conf) {
  for (const char* key : {"trade", "amount", "sheet", "price"}) conf[key] = "0";
}

}  // namespace

// ---- opening ----

asio::awaitable<void> SpotFutureTriArb::primary_open_finish(OrderPtr order, Json& conf, Json response) {
  if (!filled(response)) co_return;
  const int ap = asset_precision;
  const double coin_fee = leg_number(conf, "coinFee");
  const double currency_fee = leg_number(conf, "currencyFee");
  const double price = leg_number(conf, "price");
  const double trade = round_to(leg_number(conf, "trade") + leg_number(response, "use"), ap);
  write(conf, "trade", trade);
  const double amount = round_to(leg_number(conf, "amount") + leg_number(response, "amount"), ap);
  write(conf, "amount", amount);
  if (primary_side == std::string(conf::constant_config::SIDE_BID)) {
    write(conf, "sheet", floored(amount + coin_fee, amount_places(order, ap)));
  } else if (price > 0) {
    // At the average booked before this cycle; the fee settlement follows with the new one.
    write(conf, "sheet", value_number(order->cal_sheet(price, nullptr, trade + currency_fee, true)).value_or(0));
  }
  write(conf, "showCost", trade);
  if (amount > 0) write(conf, "price", round_to(trade / amount, price_places(order, ap)));
}

void SpotFutureTriArb::add_contract_open(const OrderPtr& order, Json& conf, const Json& response) const {
  if (!filled(response)) return;
  const int ap = asset_precision;
  const double trade = round_to(leg_number(conf, "trade") + leg_number(response, "use"), ap);
  write(conf, "trade", trade);
  const double amount = round_to(leg_number(conf, "amount") + leg_number(response, "amount"), ap);
  write(conf, "amount", amount);
  write(conf, "sheet", round_to(leg_number(conf, "sheet") + leg_number(response, "sheet"), amount_places(order, ap)));
  if (amount > 0) write(conf, "price", round_to(trade / amount, price_places(order, ap)));
  write(conf, "showCost", trade);
}

asio::awaitable<void> SpotFutureTriArb::secondary_open_finish(OrderPtr order, Json& conf, Json response) {
  add_contract_open(order, conf, response);
  co_return;
}

asio::awaitable<void> SpotFutureTriArb::tri_open_finish(OrderPtr order, Json& conf, Json response) {
  add_contract_open(order, conf, response);
  co_return;
}

asio::awaitable<void> SpotFutureTriArb::open_finish_with_fee(OrderPtr first_order, Json& first_conf, OrderPtr,
                                                             Json&, OrderPtr, Json&, Json first_response, Json, Json) {
  const auto self = base_tri_arb::self_of(*this);
  const int ap = asset_precision;
  if (!first_response.is_null()) {
    lib::log_util::info(std::string(SYNC_SPOT_ORDER_LOG));
    const Json order_list = first_response.is_object() ? first_response.value("order_list", Json::array())
                                                       : Json::array();
    double coin_fee = leg_number(first_conf, "coinFee");
    double currency_fee = leg_number(first_conf, "currencyFee");
    bool summed = false;
    // Held apart until the last look-up: a reader meanwhile sees the old fees.
    if (order_list.is_array()) {
      for (const Json& entry : order_list) {
        const model::order_model::Order order = model::order_model::Order::from_json(entry.at("order"));
        const Json details = co_await first_order->cal_order_by_trade(order, entry.at("price"));
        coin_fee = round_to(coin_fee + leg_number(details, "coin"), ap);
        currency_fee = round_to(currency_fee + leg_number(details, "currency"), ap);
        summed = true;
      }
    }
    // A fee never booked and never charged stays the whole zero.
    const bool coin_known = summed || holds_number(first_conf, "coinFee");
    const bool currency_known = summed || holds_number(first_conf, "currencyFee");
    first_conf["coinFee"] = coin_known ? Json(number_text(coin_fee)) : Json("0");
    first_conf["currencyFee"] = currency_known ? Json(number_text(currency_fee)) : Json("0");
  }
  if (primary_side == std::string(conf::constant_config::SIDE_BID)) {
    used_trade = leg_number(first_conf, "trade");
    const double closable = leg_number(first_conf, "amount") + leg_number(first_conf, "coinFee");
    write(first_conf, "sheet", floored(closable, amount_places(first_order, ap)));
  } else {
    used_trade = leg_number(first_conf, "amount");
    const double open_price = leg_number(first_conf, "price");
    if (open_price > 0) {
      const double closable = leg_number(first_conf, "trade") + leg_number(first_conf, "currencyFee");
      write(first_conf, "sheet",
            value_number(first_order->cal_sheet(open_price, nullptr, closable, true)).value_or(0));
    }
  }
}

// ---- closing ----

asio::awaitable<void> SpotFutureTriArb::primary_close_finish(OrderPtr order, Json& conf, Json response,
                                                             bool is_last) {
  if (!filled(response)) co_return;
  const int ap = asset_precision;
  const std::int64_t places = amount_places(order, ap);
  const double trade = leg_number(conf, "trade");
  const double amount = leg_number(conf, "amount");
  const double sheet = leg_number(conf, "sheet");
  const double coin_fee = leg_number(conf, "coinFee");
  const double currency_fee = leg_number(conf, "currencyFee");
  const double price = leg_number(conf, "price");
  const bool bought = primary_side == std::string(conf::constant_config::SIDE_BID);
  // Bought: the share of the coins held, in sheets; sold: of the value held.
  const double closed = bought ? leg_number(response, "sheet") : leg_number(response, "use");
  const double held = bought ? floored(amount + coin_fee, places) : floored(trade + currency_fee, ap);
  if (held == 0) throw std::domain_error("closing the first leg with nothing booked");
  const double use_trade = round_to(trade * closed / held, ap);
  const double use_amount = round_to(amount * closed / held, ap);
  const double use_coin_fee = round_to(coin_fee * closed / held, ap);
  const double use_currency_fee = round_to(currency_fee * closed / held, ap);
  const double left_trade = round_to(trade - use_trade, ap);
  write(conf, "trade", left_trade);
  const double left_amount = round_to(amount - use_amount, ap);
  write(conf, "amount", left_amount);
  const double left_coin_fee = round_to(coin_fee - use_coin_fee, ap);
  write(conf, "coinFee", left_coin_fee);
  const double left_currency_fee = round_to(currency_fee - use_currency_fee, ap);
  write(conf, "currencyFee", left_currency_fee);
  if (bought) {
    write(conf, "sheet", floored(left_amount + left_coin_fee, places));
    write(conf, "showCost", left_trade);
    used_trade = left_trade;
  } else {
    if (price > 0) {
      write(conf, "sheet",
            value_number(primary_order->cal_sheet(price, nullptr, left_trade + left_currency_fee, true)).value_or(0));
    }
    write(conf, "showCost", left_trade);
    used_trade = left_amount;
  }
  if (is_last || sheet <= 0) reset_leg(conf);
}

void SpotFutureTriArb::take_contract_close(const OrderPtr& order, Json& conf, const Json& response,
                                           bool is_last) const {
  if (!filled(response)) return;
  const int ap = asset_precision;
  const double trade = leg_number(conf, "trade");
  const double amount = leg_number(conf, "amount");
  const double sheet = leg_number(conf, "sheet");
  const double use_sheet = leg_number(response, "sheet");
  if (sheet == 0) throw std::domain_error("closing a contract leg with no sheets booked");
  const double use_trade = round_to(trade * use_sheet / sheet, ap);
  const double use_amount = round_to(amount * use_sheet / sheet, ap);
  const double left_trade = round_to(trade - use_trade, ap);
  write(conf, "trade", left_trade);
  write(conf, "amount", round_to(amount - use_amount, ap));
  const double left_sheet = round_to(sheet - use_sheet, amount_places(order, ap));
  write(conf, "sheet", left_sheet);
  if (is_last || left_sheet <= 0) reset_leg(conf);
  write(conf, "showCost", left_trade);
}

asio::awaitable<void> SpotFutureTriArb::secondary_close_finish(OrderPtr order, Json& conf, Json response,
                                                               bool is_last) {
  take_contract_close(order, conf, response, is_last);
  co_return;
}

asio::awaitable<void> SpotFutureTriArb::tri_close_finish(OrderPtr order, Json& conf, Json response, bool is_last) {
  take_contract_close(order, conf, response, is_last);
  co_return;
}

}  // namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb
