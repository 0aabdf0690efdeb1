#include "exchange_v2/bitget/v2/bitget_v2_order_params.h"

#include <algorithm>
#include <stdexcept>

#include "conf/constant_config.h"
#include "lib/number_util.h"

namespace exchange_v2::bitget::v2::bitget_v2_order_params {

namespace constant = conf::constant_config;
using common::order_intent::Kind;
using common::order_intent::PositionSide;
using common::order_intent::Side;
using common::order_intent::wire_decimal;

namespace {

const char* side_of(Side side) { return side == Side::buy ? "buy" : "sell"; }

void write_style(Json& params, Kind kind) {
  params["orderType"] = kind == Kind::market ? "market" : "limit";
  params["force"] = kind == Kind::maker ? "post_only" : "gtc";
}

// A figure the arithmetic takes: a number as it is, a number's text read as one.
Json figure(const Json& value) {
  if (!value.is_string()) return value;
  const std::optional<double> number = lib::number_util::get_number(value);
  if (!number) throw std::invalid_argument("a Bitget order figure is no number: " + value.get<std::string>());
  return *number;
}

}  // namespace

Json future_order_params(const OrderIntent& intent, const FutureAccount& account,
                         const std::optional<std::string>& client_id) {
  const bool market = intent.kind == Kind::market;
  // A limit order without a price would rest at whatever the exchange makes of none.
  if (!market && intent.price.is_null()) throw std::invalid_argument("a Bitget limit order needs a price");
  Json params = Json::object();
  params["symbol"] = account.symbol;
  params["marginCoin"] = account.margin_coin;
  params["productType"] = account.product_type;
  params["size"] = wire_decimal(intent.amount);
  if (!market) params["price"] = wire_decimal(intent.price);
  if (account.margin_mode == constant::MARGIN_MODE_ISOLATED) {
    params["marginMode"] = "isolated";
  } else if (account.margin_mode == constant::MARGIN_MODE_CROSS) {
    params["marginMode"] = "crossed";
  }
  if (account.position_mode == constant::POSITION_MODE_DUAL) {
    // Hedge mode names the position: a long is bought, a short sold, to open and to close.
    params["side"] = intent.position_side == PositionSide::long_side ? "buy" : "sell";
    params["tradeSide"] = intent.reduce_only ? "close" : "open";
  } else {
    params["side"] = side_of(intent.side);
    if (intent.reduce_only && !common::order_intent::released_from_reduce_only(intent.extra)) {
      params["reduceOnly"] = "YES";
    }
  }
  write_style(params, intent.kind);
  if (client_id) params["clientOid"] = *client_id;
  return params;
}

std::optional<Json> spot_size(const OrderIntent& intent, const SpotPlaces& places) {
  const bool market = intent.kind == Kind::market;
  if (market && intent.side == Side::buy) {
    // A market buy spends quote currency: the value, else price x amount.
    if (!intent.trade.is_null()) return intent.trade;
    if (!intent.amount.is_null() && !intent.price.is_null()) {
      return lib::number_util::mul(figure(intent.price), figure(intent.amount), std::min<std::int64_t>(places.price, 6));
    }
    throw std::invalid_argument("a Bitget market buy needs a value, or a price and an amount");
  }
  if (market) {
    if (!intent.trade.is_null() && !intent.price.is_null()) {
      return lib::number_util::div_not_none(figure(intent.trade), figure(intent.price), places.amount);
    }
    if (!intent.amount.is_null()) return intent.amount;
    return std::nullopt;
  }
  if (intent.amount.is_null() && intent.price.is_null()) {
    throw std::invalid_argument("a Bitget limit order needs an amount or a price");
  }
  if (!intent.amount.is_null()) return intent.amount;
  return std::nullopt;
}

Json spot_order_params(const OrderIntent& intent, const std::string& symbol, const SpotPlaces& places,
                       const std::optional<std::string>& client_id) {
  const bool market = intent.kind == Kind::market;
  Json params = Json::object();
  params["symbol"] = symbol;
  params["side"] = side_of(intent.side);
  write_style(params, intent.kind);
  const std::optional<Json> size = spot_size(intent, places);
  if (size) params["size"] = wire_decimal(*size);
  if (!market && !intent.price.is_null()) params["price"] = wire_decimal(intent.price);
  if (client_id) params["clientOid"] = *client_id;
  return params;
}

}  // namespace exchange_v2::bitget::v2::bitget_v2_order_params
