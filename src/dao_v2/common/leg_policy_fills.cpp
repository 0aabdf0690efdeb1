// The first-generation leg's fill records with their fee estimate, and the
// fee measured from the balance change around an opening spot order.
#include <cmath>
#include <utility>

#include "dao_v2/common/base_conf.h"
#include "dao_v2/common/leg_policy.h"
#include "dao_v2/exchange/base.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::common::leg_policy {

namespace nu = lib::number_util;

namespace {

bool positive(const Json& value) { return !value.is_null() && nu::get_number(value).value_or(0) > 0; }
double number(const Json& value) { return nu::get_number(value).value_or(0); }
bool is_zero(const Json& value) { return number(value) == 0; }

}  // namespace

Json LegFill::to_json() const {
  return Json{{"price", price},   {"sheet", fill.sheet},   {"amount", fill.amount},    {"use", fill.use},
              {"fee", fill.fee}, {"rebate", fill.rebate}, {"is_fee_cal", is_fee_cal}};
}

LegFill LegPolicy::fill_of(const std::optional<Order>& order, std::optional<double> fee_ratio, Json price,
                           bool is_bid) const {
  LegFill out;
  if (!order || !positive(order->filled)) return out;
  out.fill.sheet = order->filled;
  out.price = std::move(price);
  if (positive(order->average_price)) {
    out.price = order->average_price;
  } else if (positive(order->price)) {
    out.price = order->price;
  }
  out.fill.amount = base_conf::value_json(leg_.cal_amount(out.price, out.fill.sheet));
  out.fill.use = base_conf::value_json(leg_.cal_trade(out.price, out.fill.sheet));
  const int places = leg_.asset_precision;
  const auto estimate = [places](const Json& quantity, double ratio) {
    return nu::plain_round(Json(0 - number(quantity) * ratio), Json(places));
  };
  if (is_spot()) {
    if (!order->fee.is_null()) out.fill.fee = order->fee;
    if (!order->rebate.is_null()) out.fill.rebate = order->rebate;
    if (!fee_ratio || !is_zero(out.fill.fee) || !is_zero(out.fill.rebate)) return out;
    // A buy pays its fee in the coin and a sell in the currency; a rebate the other way.
    if (is_bid) {
      if (*fee_ratio > 0) {
        out.fill.fee = estimate(out.fill.amount, *fee_ratio);
        out.is_fee_cal = true;
      } else if (*fee_ratio < 0) {
        out.fill.rebate = estimate(out.fill.use, *fee_ratio);
        out.is_fee_cal = true;
      }
    } else if (*fee_ratio > 0) {
      out.fill.fee = estimate(out.fill.use, *fee_ratio);
      out.is_fee_cal = true;
    } else {
      out.fill.rebate = estimate(out.fill.amount, *fee_ratio);
      out.is_fee_cal = true;
    }
    return out;
  }
  // Contracts: the exchange's rebate is not read. A sell keeps a reported
  // fee even of 0, a buy estimates over a reported 0.
  const bool reported = !order->fee.is_null();
  if (reported) out.fill.fee = order->fee;
  const bool wants_estimate = is_bid ? is_zero(out.fill.fee) : !reported;
  if (!fee_ratio || !wants_estimate) return out;
  if (leg_.unit && leg_.unit == leg_.coin_key) {
    out.fill.fee = estimate(out.fill.use, *fee_ratio);
    out.is_fee_cal = true;
  } else if (leg_.unit && leg_.unit == leg_.currency_key && !out.fill.amount.is_null()) {
    out.fill.fee = estimate(out.fill.amount, *fee_ratio);
    out.is_fee_cal = true;
  }
  return out;
}

std::optional<double> LegPolicy::fee_ratio_of(bool is_maker, bool is_close) const {
  if (is_close) return is_maker ? leg_.close_maker_fee_ratio : leg_.close_taker_fee_ratio;
  return is_maker ? leg_.open_maker_fee_ratio : leg_.open_taker_fee_ratio;
}

asio::awaitable<void> LegPolicy::init_balance() {
  if (!is_spot()) co_return;
  // One forced refresh serves both totals.
  coin_now = co_await read(Figure::coin_total, true);
  currency_now = co_await read(Figure::currency_total);
}

asio::awaitable<Json> LegPolicy::cal_order(Json summary, bool is_bid, bool is_close) {
  bool measured = false;
  if (is_spot() && !is_close && number(summary.at("amount")) > 0 && is_cal_fee) {
    const Json coin_after = co_await read(Figure::coin_total, true);
    const Json currency_after = co_await read(Figure::currency_total);
    const Json places(leg_.asset_precision);
    const double amount = number(summary.at("amount"));
    const double use = number(summary.at("use"));
    // A fill of no value cannot be measured against (nothing to divide by).
    if (!coin_now.is_null() && !coin_after.is_null() && !currency_now.is_null() && !currency_after.is_null() &&
        use != 0) {
      const double coin_change = std::fabs(number(nu::plain_round(Json(number(coin_now) - number(coin_after)), places)));
      const double currency_change =
          std::fabs(number(nu::plain_round(Json(number(currency_now) - number(currency_after)), places)));
      const Json coin_fee = nu::plain_round(Json(coin_change - amount), places);
      const Json currency_fee = nu::plain_round(Json(currency_change - use), places);
      if (std::fabs(number(coin_fee) / amount) < max_fee && std::fabs(number(currency_fee) / use) < max_fee) {
        measured = true;
        summary["fee"] = is_bid ? coin_fee : currency_fee;
        summary["rebate"] = is_bid ? currency_fee : coin_fee;
      }
    }
  }
  coin_now = nullptr;
  currency_now = nullptr;
  summary["is_fee_for_balance"] = measured;
  co_return summary;
}

Json LegPolicy::cal_fee_by_trade(const Json& trade) const {
  Json fee = 0;
  Json rebate = 0;
  const Json reported = trade.is_object() ? trade.value("fee", Json(0)) : Json(0);
  if (!is_spot()) return Json{{"rebate", 0}, {"fee", reported}};
  const Json side = trade.is_object() ? trade.value("side", Json(nullptr)) : Json(nullptr);
  const std::string type = trade.is_object() ? lib::pyformat("%s", trade.value("fee_type", Json(nullptr))) : "";
  const bool buy = side == Json("buy");
  const bool sell = side == Json("sell");
  if ((buy && type == "1") || (sell && type == "2")) fee = reported;
  if ((buy && type == "2") || (sell && type == "1")) rebate = reported;
  return Json{{"rebate", rebate}, {"fee", fee}};
}

}  // namespace dao_v2::common::leg_policy
