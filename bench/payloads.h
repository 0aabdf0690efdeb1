// The payloads of a relayed order: the request a runner sends through the
// channel and the relay's answer, shared by the benchmarks of the codecs and
// of the request channel.
#pragma once

#include "lib/json.h"

namespace bench {

using lib::Json;

// A relayed order request, as a runner sends it through the channel.
inline Json request_payload() {
  Json params = Json::object();
  params["symbol"] = "BTCUSDT";
  params["side"] = "BUY";
  params["type"] = "LIMIT";
  params["quantity"] = "0.012";
  params["price"] = "64123.5";
  params["newClientOrderId"] = "x-1734560000123-17";
  Json payload = Json::object();
  payload["method"] = "forward";
  payload["url"] = "/fapi/v1/order";
  payload["request_method"] = "POST";
  payload["api_key_id"] = 123456;
  payload["market"] = "binance";
  payload["trade_type"] = "swap";
  payload["params"] = std::move(params);
  payload["sign_data"] = Json{{"is_sign", true}};
  payload["strategy_id"] = "d41d8cd98f00b204e9800998ecf8427e";
  payload["strategy_type"] = "grid";
  return payload;
}

// The relay's answer to it: the exchange's order record.
inline Json reply_payload() {
  Json order = Json::object();
  order["orderId"] = 8389765519536476021LL;
  order["symbol"] = "BTCUSDT";
  order["status"] = "NEW";
  order["clientOrderId"] = "x-1734560000123-17";
  order["price"] = "64123.5";
  order["avgPrice"] = "0.00";
  order["origQty"] = "0.012";
  order["executedQty"] = "0";
  order["cumQuote"] = "0.00000";
  order["timeInForce"] = "GTC";
  order["type"] = "LIMIT";
  order["side"] = "BUY";
  order["positionSide"] = "BOTH";
  order["updateTime"] = 1734560000456LL;
  return order;
}

}  // namespace bench
