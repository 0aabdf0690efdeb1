#include "dao_v2/exchange/binance/v1/order_parts.h"

#include "conf/constant_config.h"
#include "dao_v2/exchange/shared_steps.h"

namespace dao_v2::exchange::binance::v1::order_parts {

using order_intent::Kind;
using order_intent::PositionSide;

bool released_from_reduce_only(const Json& extra) {
  return shared_steps::released_from_reduce_only(extra);
}

void put_side(Json& params, const OrderIntent& intent) {
  params["side"] = std::string(order_intent::side_text(intent.side));
}

void put_spot_type(Json& params, const OrderIntent& intent) {
  switch (intent.kind) {
    case Kind::maker:
      params["type"] = "LIMIT_MAKER";
      break;
    case Kind::limit:
      params["type"] = "LIMIT";
      params["timeInForce"] = "GTC";
      break;
    case Kind::market:
      params["type"] = "MARKET";
      break;
  }
}

void put_future_type(Json& params, const OrderIntent& intent) {
  params["type"] = intent.kind == Kind::market ? "MARKET" : "LIMIT";
  // The post-only order of futures is a GTX limit.
  if (intent.kind == Kind::maker) params["timeInForce"] = "GTX";
  if (intent.kind == Kind::limit) params["timeInForce"] = "GTC";
}

void put_market_size(Json& params, const OrderIntent& intent) {
  if (!intent.trade.is_null()) {
    params["quoteOrderQty"] = order_intent::wire_decimal(intent.trade);
  } else {
    put_quantity(params, intent);
  }
}

void put_quantity(Json& params, const OrderIntent& intent) {
  if (!intent.amount.is_null()) params["quantity"] = order_intent::wire_decimal(intent.amount);
}

void put_limit_price(Json& params, const OrderIntent& intent) {
  if (intent.kind != Kind::market && !intent.price.is_null()) params["price"] = order_intent::wire_decimal(intent.price);
}

void put_position_side(Json& params, const OrderIntent& intent, const std::string& position_mode) {
  if (position_mode == conf::constant_config::POSITION_MODE_DUAL) {
    // Hedge mode keeps the sides apart: a close names the side it reduces.
    params["positionSide"] = intent.position_side == PositionSide::long_side ? "LONG" : "SHORT";
    return;
  }
  params["positionSide"] = "BOTH";
  if (intent.reduce_only && !released_from_reduce_only(intent.extra)) params["reduceOnly"] = "true";
}

}  // namespace dao_v2::exchange::binance::v1::order_parts
