// The names of a Binance pair's public streams: what a subscribe sends and
// the key the socket delivers each stream under, for the spot and the futures
// sockets. The hooks themselves are common/market_streams.h's.
#pragma once

#include <optional>
#include <string>

#include "exchange_v2/common/market_streams.h"

namespace exchange_v2::binance::v1::binance_v1_market {

using common::market_streams::Stream;
using common::market_streams::StreamName;

// Which table of names: the spot streams, keyed by the stream name itself, or
// the futures streams, keyed by "depth:", "ticker:" or "trade:" and the symbol.
enum class Streams { spot, futures };

// From the symbol in lower case; throws std::invalid_argument for a client without one.
StreamName stream_name(Stream stream, Streams streams, const std::optional<std::string>& symbol);

}  // namespace exchange_v2::binance::v1::binance_v1_market
