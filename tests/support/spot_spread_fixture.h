// A spot spread on the scripted spot pair for both legs (the primary a price
// reference, the secondary traded on "key-1"), initialised through the real
// factory and running, on one loop in virtual time.
#pragma once

#include <memory>

#include "dao_v2/strategy/spread/spot_spread.h"
#include "lib/json.h"
#include "support/arbitrage_fixture.h"

namespace support::spot_spread_fixture {

using lib::Json;

// Opening above `open_ratio`, closing below `close_ratio`, with 100 USDT.
inline Json spread_params(double open_ratio = 0.02, double close_ratio = 0.01, const char* open_type = "market",
                          const char* close_type = "market") {
  return Json{{"primary", Json{{"identifier", arbitrage_fixture::SPOT_ID}}},
              {"secondary", Json{{"identifier", arbitrage_fixture::SPOT_ID},
                                 {"api_key_id", "key-1"},
                                 {"openOrderType", open_type},
                                 {"closeOrderType", close_type}}},
              {"openRatio", open_ratio},
              {"closeRatio", close_ratio},
              {"initCurrency", 100}};
}

template <class Kind = dao_v2::strategy::spread::spot_spread::SpotSpread>
class SpreadFixture : public arbitrage_fixture::ArbitrageFixture {
 protected:
  void SetUp() override {
    ArbitrageFixture::SetUp();
    spread = make_kind<Kind>(params(), Json("spread:type-1"));
    run(spread->init());
    spread->core.run_state = true;
  }
  virtual Json params() const { return spread_params(); }
  std::shared_ptr<void> kept_alive() const override { return spread; }
  std::shared_ptr<Kind> spread;
};

}  // namespace support::spot_spread_fixture
