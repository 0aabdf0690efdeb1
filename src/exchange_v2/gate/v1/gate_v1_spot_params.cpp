#include "exchange_v2/gate/v1/gate_v1_spot_params.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/decimal.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace exchange_v2::gate::v1::gate_v1_spot_params {

namespace decimal_util = lib::decimal_util;
using lib::Decimal;

namespace {

int places_of(std::int64_t places) { return places < 0 ? 0 : static_cast<int>(places); }

Decimal decimal_of(const Json& value, const char* what) {
  const std::optional<Decimal> number = decimal_util::get_decimal(value);
  if (!number || !number->is_finite()) {
    throw std::invalid_argument(std::string("a Gate spot ") + what + " must be a number: " +
                                lib::value_text::str(value));
  }
  return *number;
}

// A value cut down to `places`, written with exactly that many decimals.
std::string fixed_down(const Decimal& value, int places) {
  const Decimal cut = value.quantize(Decimal::from_parts(false, 1, -places), Decimal::Rounding::Down);
  std::string digits = cut.coefficient().str();
  if (places > 0) {
    if (digits.size() <= static_cast<std::size_t>(places)) {
      digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
  }
  const bool negative = cut.is_signed() && cut.coefficient() != 0;
  return negative ? "-" + digits : digits;
}

Json plain(const decimal_util::Value& value) {
  return lib::number_util::scientific_to_decimal(value.decimal());
}

bool positive(const Json& price) {
  const std::optional<Decimal> number = decimal_util::get_decimal(price);
  return number && number->is_finite() && *number > Decimal(0);
}

}  // namespace

std::string format_amount(const Json& amount, std::int64_t places) {
  return fixed_down(decimal_of(amount, "amount"), places_of(places));
}

std::string format_price(const Json& price, std::int64_t places) {
  // The nearest at `places` of the figure as a double, ties to even on its stored value.
  const double value = decimal_of(price, "price").to_double();
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", places_of(places), value);
  return text;
}

Json spot_order_params(const SpotOrder& order, const Places& places) {
  const gate_v1_order_params::StyleRule& rule = gate_v1_order_params::rule_of(order.style);
  const char* side = order.buy ? "buy" : "sell";
  Json params = Json::object();
  if (order.style != Style::market) {
    if (!order.price.is_null()) params["price"] = format_price(order.price, places.price);
    if (!order.amount.is_null()) params["amount"] = format_amount(order.amount, places.amount);
    params["side"] = side;
    params["type"] = "limit";
    params["time_in_force"] = std::string(rule.tif);
    return params;
  }
  params["side"] = side;
  params["type"] = "market";
  params["time_in_force"] = std::string(rule.tif);
  if (order.buy) {
    // Gate sizes a market buy by what it spends.
    if (!order.trade.is_null()) {
      decimal_of(order.trade, "value");
      params["amount"] = lib::number_util::scientific_to_decimal(order.trade).value_or("");
    } else if (!order.amount.is_null()) {
      decimal_of(order.amount, "amount");
      params["amount"] = plain(decimal_util::mul(order.price, order.amount, places_of(places.assets), true));
    }
    return params;
  }
  if (!order.amount.is_null()) {
    params["amount"] = format_amount(order.amount, places.amount);
  } else if (!order.trade.is_null()) {
    if (!positive(order.price)) {
      throw std::invalid_argument("a Gate market sell by value needs a price above 0: " +
                                  lib::value_text::str(order.price));
    }
    const decimal_util::Value coins =
        decimal_util::div_not_none(decimal_of(order.trade, "value"), decimal_of(order.price, "price"),
                                   places_of(places.amount), true);
    params["amount"] = fixed_down(coins.decimal(), places_of(places.amount));
  }
  return params;
}

Json spot_order_params(const common::order_intent::OrderIntent& intent, const Places& places) {
  SpotOrder order;
  order.style = gate_v1_order_params::style_of(intent.kind);
  order.buy = intent.side == common::order_intent::Side::buy;
  order.price = intent.price;
  order.amount = intent.amount;
  order.trade = intent.trade;
  return spot_order_params(order, places);
}

}  // namespace exchange_v2::gate::v1::gate_v1_spot_params
