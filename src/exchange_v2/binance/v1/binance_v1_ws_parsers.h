// The simdjson parsers a Binance market socket reads its frames with, kept
// by the socket so that none is allocated per frame. For the socket classes'
// own files only.
#pragma once

#include <simdjson.h>

#include "exchange_v2/binance/v1/binance_v1_base_websocket.h"

namespace exchange_v2::binance::v1::binance_v1_base_websocket {

struct BinanceBaseWs::Parsers {
  // The whole frame; its document stays in use while the frame is routed.
  simdjson::ondemand::parser frame;
  // An event read again inside the frame while `frame`'s document is live.
  simdjson::ondemand::parser event;
};

}  // namespace exchange_v2::binance::v1::binance_v1_base_websocket
