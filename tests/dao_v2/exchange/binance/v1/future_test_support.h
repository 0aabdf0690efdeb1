#pragma once

// What the Binance futures data-access tests share: the portfolio-margin
// fixture's pair records (ETHUSDT USDT-margined, BTCUSD_PERP coin-margined),
// relay replies scripted per operation and log readers, with a maker of
// initialised USD-M objects.

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/exchange/binance/v1/unified_test_support.h"
#include "dao_v2/exchange/binance/v1/usd.h"

namespace future_test_support {

using dao_v2::exchange::binance::v1::usd::BinanceV1UsdDao;

class FutureDaoFixture : public unified_test_support::UnifiedDaoFixture {
 protected:
  // An initialised USD-M object of ETHUSDT on `key`, in `mode` when given.
  std::shared_ptr<BinanceV1UsdDao> make_usd(const std::string& key = "key-1",
                                            std::optional<std::string> mode = std::nullopt) {
    auto made = std::make_shared<BinanceV1UsdDao>(channel, unified_test_support::USDT_IDENTIFIER, "ETHUSDT", key);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    made->position_mode = std::move(mode);
    return made;
  }
};

}  // namespace future_test_support
