#pragma once

// What the Bitget v1 data-access tests share: the v2 tests' pair cache,
// clocks and scripted relay (bitget_v2_test_support.h), with the v1 objects
// built on it, a "umcbl" contract and a spot pair.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dao_v2/exchange/bitget/v1/future.h"
#include "dao_v2/exchange/bitget/v1/spot.h"
#include "dao_v2/exchange/bitget/v2/bitget_v2_test_support.h"

namespace bitget_v1_test_support {

using dao_v2::exchange::bitget::v1::future::BitgetV1FutureDao;
using dao_v2::exchange::bitget::v1::spot::BitgetV1SpotDao;

class BitgetV1Fixture : public bitget_v2_test_support::BitgetV2Fixture {
 protected:
  // An initialised "umcbl" contract on `key`, its modes set as given.
  std::shared_ptr<BitgetV1FutureDao> make_v1_future(std::optional<std::string> position_mode = std::nullopt,
                                                    std::optional<std::string> margin_mode = std::nullopt,
                                                    const std::string& key = "key-1") {
    auto made = std::make_shared<BitgetV1FutureDao>(channel, bitget_v2_test_support::FUTURE_IDENTIFIER,
                                                    "BTCUSDT_UMCBL", key, "USDT", "umcbl");
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    made->position_mode = std::move(position_mode);
    made->margin_mode = std::move(margin_mode);
    return made;
  }
  std::shared_ptr<BitgetV1SpotDao> make_v1_spot(const std::string& key = "key-1") {
    auto made = std::make_shared<BitgetV1SpotDao>(channel, bitget_v2_test_support::SPOT_IDENTIFIER, "BTCUSDT_SPBL",
                                                  key, std::nullopt, "umcbl");
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }
};

}  // namespace bitget_v1_test_support
