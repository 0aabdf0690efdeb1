#include "exchange_v2/bybit/v7/bybit_v7_order_params.h"

#include "conf/constant_config.h"

namespace exchange_v2::bybit::v7::bybit_v7_order_params {

namespace constant = conf::constant_config;
using common::order_intent::Kind;
using common::order_intent::PositionSide;
using common::order_intent::Side;
using common::order_intent::wire_decimal;

Json order_params(const OrderIntent& intent, const std::string& symbol, const std::string& position_mode,
                  const std::optional<std::string>& client_id) {
  Json params = Json::object();
  params["symbol"] = symbol;
  if (!intent.amount.is_null()) params["qty"] = wire_decimal(intent.amount);
  if (!intent.price.is_null()) params["price"] = wire_decimal(intent.price);
  params["side"] = intent.side == Side::buy ? "Buy" : "Sell";
  if (position_mode == constant::POSITION_MODE_DUAL) {
    // Hedge mode keeps the sides apart: the index names the side an order works on.
    params["positionIdx"] = intent.position_side == PositionSide::long_side ? 1 : 2;
  } else {
    params["positionIdx"] = 0;
    if (intent.reduce_only && !common::order_intent::released_from_reduce_only(intent.extra)) {
      params["reduceOnly"] = true;
    }
  }
  switch (intent.kind) {
    case Kind::maker:
      params["orderType"] = "Limit";
      params["timeInForce"] = "PostOnly";
      break;
    case Kind::limit:
      params["orderType"] = "Limit";
      params["timeInForce"] = "GTC";
      break;
    case Kind::market:
      params["orderType"] = "Market";
      params["timeInForce"] = "IOC";
      break;
  }
  if (client_id) params["orderLinkId"] = *client_id;
  return params;
}

}  // namespace exchange_v2::bybit::v7::bybit_v7_order_params
