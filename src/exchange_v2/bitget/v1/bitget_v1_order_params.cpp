#include "exchange_v2/bitget/v1/bitget_v1_order_params.h"

#include <stdexcept>

#include "conf/constant_config.h"

namespace exchange_v2::bitget::v1::bitget_v1_order_params {

namespace constant = conf::constant_config;
using common::order_intent::Kind;
using common::order_intent::PositionSide;
using common::order_intent::Side;
using common::order_intent::wire_decimal;

namespace {

const char* time_in_force(Kind kind) { return kind == Kind::maker ? "post_only" : "normal"; }
const char* order_type(Kind kind) { return kind == Kind::market ? "market" : "limit"; }

// Hedge mode names the action and the position in one word.
const char* hedge_side(const OrderIntent& intent) {
  const bool long_side = intent.position_side == PositionSide::long_side;
  if (intent.reduce_only) return long_side ? "close_long" : "close_short";
  return long_side ? "open_long" : "open_short";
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
  params["size"] = wire_decimal(intent.amount);
  if (!market) params["price"] = wire_decimal(intent.price);
  if (account.position_mode == constant::POSITION_MODE_DUAL) {
    params["side"] = hedge_side(intent);
  } else {
    params["side"] = intent.side == Side::buy ? "buy_single" : "sell_single";
    if (intent.reduce_only && !common::order_intent::released_from_reduce_only(intent.extra)) {
      params["reduceOnly"] = "true";
    }
  }
  params["orderType"] = order_type(intent.kind);
  params["timeInForceValue"] = time_in_force(intent.kind);
  if (client_id) params["clientOid"] = *client_id;
  return params;
}

Json spot_order_params(const OrderIntent& intent, const std::string& symbol, const SpotPlaces& places,
                       const std::optional<std::string>& client_id) {
  const bool market = intent.kind == Kind::market;
  const std::optional<Json> size = v2::bitget_v2_order_params::spot_size(intent, places);
  Json params = Json::object();
  params["symbol"] = symbol;
  params["side"] = intent.side == Side::buy ? "buy" : "sell";
  params["orderType"] = order_type(intent.kind);
  if (market) {
    params["force"] = time_in_force(intent.kind);
    if (size) params["quantity"] = wire_decimal(*size);
  } else {
    if (size) params["quantity"] = wire_decimal(*size);
    if (!intent.price.is_null()) params["price"] = wire_decimal(intent.price);
    params["force"] = time_in_force(intent.kind);
  }
  if (client_id) params["clientOrderId"] = *client_id;
  return params;
}

}  // namespace exchange_v2::bitget::v1::bitget_v1_order_params
