#include "exchange_v2/binance/v1/binance_v1_order_params.h"

#include "conf/constant_config.h"

namespace exchange_v2::binance::v1::binance_v1_order_params {

namespace constant = conf::constant_config;
using common::order_intent::Kind;
using common::order_intent::PositionSide;
using common::order_intent::wire_decimal;

void put_side(Json& params, const OrderIntent& intent) {
  params["side"] = std::string(common::order_intent::side_text(intent.side));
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
    params["quoteOrderQty"] = wire_decimal(intent.trade);
  } else {
    put_quantity(params, intent);
  }
}

void put_quantity(Json& params, const OrderIntent& intent) {
  if (!intent.amount.is_null()) params["quantity"] = wire_decimal(intent.amount);
}

void put_limit_price(Json& params, const OrderIntent& intent) {
  if (intent.kind != Kind::market && !intent.price.is_null()) params["price"] = wire_decimal(intent.price);
}

void put_position_side(Json& params, const OrderIntent& intent, const std::string& position_mode) {
  if (position_mode == constant::POSITION_MODE_DUAL) {
    // Hedge mode keeps the sides apart: a close names the side it reduces.
    params["positionSide"] = intent.position_side == PositionSide::long_side ? "LONG" : "SHORT";
    return;
  }
  params["positionSide"] = "BOTH";
  if (intent.reduce_only && !common::order_intent::released_from_reduce_only(intent.extra)) {
    params["reduceOnly"] = "true";
  }
}

Json spot_order_params(const OrderIntent& intent, const std::string& symbol,
                       const std::optional<std::string>& client_id) {
  Json params = Json::object();
  params["symbol"] = symbol;
  put_side(params, intent);
  put_spot_type(params, intent);
  if (intent.kind != Kind::market) {
    // Both keys go even without a value: the host reports the refusal.
    params["quantity"] = wire_decimal(intent.amount);
    params["price"] = wire_decimal(intent.price);
  }
  params["newOrderRespType"] = "RESULT";
  if (intent.kind == Kind::market) put_market_size(params, intent);
  if (client_id) params["newClientOrderId"] = *client_id;
  return params;
}

Json margin_order_params(const OrderIntent& intent, const std::string& symbol,
                         const std::optional<std::string>& client_id) {
  Json params = spot_order_params(intent, symbol, client_id);
  if (intent.auto_borrow) params["sideEffectType"] = "MARGIN_BUY";
  if (intent.auto_repay) params["sideEffectType"] = "AUTO_REPAY";
  return params;
}

Json future_order_params(const OrderIntent& intent, const std::string& symbol, const std::string& position_mode,
                         const std::optional<std::string>& client_id) {
  Json params = Json::object();
  params["symbol"] = symbol;
  params["newOrderRespType"] = "RESULT";
  put_quantity(params, intent);
  put_limit_price(params, intent);
  put_side(params, intent);
  put_position_side(params, intent, position_mode);
  put_future_type(params, intent);
  if (client_id) params["newClientOrderId"] = *client_id;
  return params;
}

Json unified_order_params(const OrderIntent& intent, const std::string& sub_api_type, const std::string& symbol,
                          const std::optional<std::string>& position_mode,
                          const std::optional<std::string>& client_id) {
  // The futures books take the futures builder's pieces; the margin book
  // takes the spot ones for its order type and its market size.
  const bool margin = sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE;
  Json params = Json::object();
  params["symbol"] = symbol;
  params["newOrderRespType"] = "RESULT";
  if (margin && intent.kind == Kind::market) {
    put_market_size(params, intent);
  } else {
    put_quantity(params, intent);
  }
  put_limit_price(params, intent);
  put_side(params, intent);
  if (!margin && position_mode) put_position_side(params, intent, *position_mode);
  if (margin) {
    put_spot_type(params, intent);
  } else {
    put_future_type(params, intent);
  }
  if (client_id) params["newClientOrderId"] = *client_id;
  return params;
}

}  // namespace exchange_v2::binance::v1::binance_v1_order_params
