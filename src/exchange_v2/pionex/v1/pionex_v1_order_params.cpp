#include "exchange_v2/pionex/v1/pionex_v1_order_params.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/decimal.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"
#include "lib/string_util.h"
#include "lib/value_text.h"

namespace exchange_v2::pionex::v1::pionex_v1_order_params {

namespace decimal_util = lib::decimal_util;
using lib::Decimal;

namespace {

int places_of(std::int64_t places) { return places < 0 ? 0 : static_cast<int>(places); }

Decimal number_of(const Json& value, const char* what) {
  const std::optional<Decimal> number = decimal_util::get_decimal(value);
  if (!number || !number->is_finite()) {
    throw std::invalid_argument(std::string("a Pionex order ") + what + " must be a number: " +
                                lib::value_text::str(value));
  }
  return *number;
}

bool above_zero(const Json& price) {
  const std::optional<Decimal> number = decimal_util::get_decimal(price);
  return number && number->is_finite() && *number > Decimal(0);
}

void refuse(const char* why) { throw std::invalid_argument(std::string("a Pionex order ") + why); }

// Plain decimal text without exponent or trailing fraction zeros ("7", "0.00001").
std::string plain(const Decimal& value) {
  std::string text = lib::number_util::scientific_to_decimal(value);
  if (text.find('.') == std::string::npos) return text;
  return lib::string_util::detail::strip_fraction_zeros(std::move(text));
}

}  // namespace

std::string format_price(const Json& price, std::int64_t places) {
  const double value = number_of(price, "price").to_double();
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", places_of(places), value);
  return text;
}

std::string format_amount(const Json& amount, std::int64_t places) {
  number_of(amount, "amount");
  return lib::string_util::format_data(amount, places_of(places));
}

Json spot_order_params(const oi::OrderIntent& intent, const Places& places) {
  const bool buy = intent.side == oi::Side::buy;
  Json params = Json::object();
  if (intent.kind != oi::Kind::market) {
    if (intent.price.is_null()) refuse("without a price");
    if (intent.amount.is_null()) refuse("without a size");
    params["price"] = format_price(intent.price, places.price);
    params["size"] = format_amount(intent.amount, places.amount);
    params["side"] = std::string(oi::side_text(intent.side));
    params["type"] = "LIMIT";
    return params;
  }
  params["side"] = std::string(oi::side_text(intent.side));
  params["type"] = "MARKET";
  if (buy) {
    // What the buy spends: the value as given, else amount x price at the assets' places.
    if (!intent.trade.is_null()) {
      params["amount"] = plain(number_of(intent.trade, "value"));
    } else if (!intent.amount.is_null()) {
      if (!above_zero(intent.price)) refuse("market buy by amount needs a price above 0");
      const decimal_util::Value value = decimal_util::mul(number_of(intent.price, "price"),
                                                          number_of(intent.amount, "amount"), places_of(places.assets));
      params["amount"] = plain(value.decimal());
    } else {
      refuse("market buy without amount or value");
    }
    return params;
  }
  if (!intent.amount.is_null()) {
    params["size"] = format_amount(intent.amount, places.amount);
  } else if (!intent.trade.is_null()) {
    if (!above_zero(intent.price)) refuse("market sell by value needs a price above 0");
    const decimal_util::Value coins = decimal_util::div_not_none(
        number_of(intent.trade, "value"), number_of(intent.price, "price"), places_of(places.amount), true);
    params["size"] = format_amount(Json(plain(coins.decimal())), places.amount);
  } else {
    refuse("market sell without amount or value");
  }
  return params;
}

Json swap_order_params(const oi::OrderIntent& intent, const Places& places, bool dual) {
  const bool market = intent.kind == oi::Kind::market;
  Json params = Json::object();
  if (!market) {
    if (intent.price.is_null()) refuse("without a price");
    params["price"] = format_amount(intent.price, places.price);
  }
  // Perpetual orders are sized in coins only; a value alone cannot be sent.
  if (intent.amount.is_null()) refuse(market ? "market order without a size" : "without a size");
  params["size"] = format_amount(intent.amount, places.amount);
  if (dual) {
    params["positionSide"] = intent.position_side == oi::PositionSide::long_side ? "LONG" : "SHORT";
  } else {
    params["positionSide"] = "BOTH";
    if (intent.reduce_only && !oi::released_from_reduce_only(intent.extra)) params["reduceOnly"] = true;
  }
  params["side"] = std::string(oi::side_text(intent.side));
  params["type"] = market ? "MARKET_QTY" : intent.kind == oi::Kind::maker ? "POSTONLY" : "LIMIT";
  return params;
}

}  // namespace exchange_v2::pionex::v1::pionex_v1_order_params
