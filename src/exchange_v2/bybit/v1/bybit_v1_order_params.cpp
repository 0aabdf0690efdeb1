#include "exchange_v2/bybit/v1/bybit_v1_order_params.h"

namespace exchange_v2::bybit::v1::bybit_v1_order_params {

using common::order_intent::Kind;
using common::order_intent::Side;

Json order_params(const OrderIntent& intent, const std::string& symbol, const std::optional<Json>& qty,
                  int position_idx, const std::optional<std::string>& client_id) {
  const bool market = intent.kind == Kind::market;
  const bool close = intent.reduce_only;
  Json params = Json::object();
  params["symbol"] = symbol;
  params["side"] = intent.side == Side::buy ? "Buy" : "Sell";
  params["order_type"] = market ? "Market" : "Limit";
  if (!market) {
    params["qty"] = qty.value_or(nullptr);
    params["price"] = common::order_intent::wire_decimal(intent.price);
  }
  params["time_in_force"] = intent.kind == Kind::maker ? "PostOnly" : "GoodTillCancel";
  params["reduce_only"] = close && !common::order_intent::released_from_reduce_only(intent.extra);
  params["close_on_trigger"] = close;
  if (market && qty) params["qty"] = *qty;
  params["position_idx"] = position_idx;
  if (client_id) params["order_link_id"] = *client_id;
  return params;
}

}  // namespace exchange_v2::bybit::v1::bybit_v1_order_params
