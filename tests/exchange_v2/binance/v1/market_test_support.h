// What the market-data tests of the Binance clients share: the common
// market-test fixture and helpers (support/market_test.h).
#pragma once

#include "support/market_test.h"

namespace binance_market_test {

namespace bw = ::exchange::base_websocket;
using lib::Json;
using namespace std::chrono_literals;
using support::market_test::feed;
using support::market_test::MarketTest;
using support::market_test::pause;
using support::market_test::Recorder;
using support::market_test::until;
using support::market_test::WALL;

}  // namespace binance_market_test
