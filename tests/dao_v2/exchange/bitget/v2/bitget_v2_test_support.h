#pragma once

// What the Bitget v2 data-access tests share: a USDT-margined BTCUSDT
// contract, an ETHUSDT contract and a BTCUSDT spot record in the pair
// cache, both clocks and every wait in the test's hands, the client-order
// index fresh for each test, relay replies scripted per operation (the last
// piece of the relay path) and readers of what went to the host.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dao_v2/exchange/bitget/v2/future.h"
#include "dao_v2/exchange/bitget/v2/spot.h"
#include "dao_v2/exchange/dao_test_support.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "support/data_file.h"

namespace bitget_v2_test_support {

using dao_v2::exchange::bitget::v2::future::BitgetV2FutureDao;
using dao_v2::exchange::bitget::v2::spot::BitgetV2SpotDao;
using dao_test_support::raise_step;
using dao_test_support::reply_step;
using lib::Json;

inline constexpr const char* FUTURE_IDENTIFIER = "btc_usdt_swap:bitget";
inline constexpr const char* ETH_IDENTIFIER = "eth_usdt_swap:bitget";
inline constexpr const char* SPOT_IDENTIFIER = "btc_usdt:bitget";
// An exact binary fraction: its millisecond text is 1700000000125, whose
// last 8 digits start with zeros.
inline constexpr double START = 1700000000.125;

inline Json pair_record(const char* name, const char* symbol, const char* type, const char* coin) {
  return Json{{"name", name},          {"symbol", symbol},      {"type", type},       {"coin", coin},
              {"currency", "USDT"},    {"unit", coin},          {"price_precision", 2}, {"amount_precision", 4},
              {"market", "bitget"},    {"api_type", "umcbl"}};
}

// A canonical relay reply of tests/data/bitget/.
inline Json reply_file(const std::string& name) { return lib::json_util::decode(support::data_file("bitget/" + name)); }

class BitgetV2Fixture : public dao_test_support::DaoFixture<BitgetV2FutureDao> {
 protected:
  BitgetV2Fixture() : DaoFixture(FUTURE_IDENTIFIER, START) {}
  void SetUp() override {
    DaoFixture::SetUp();
    lib::number_util::reset_index_for_tests();
    const std::int64_t until = static_cast<std::int64_t>(START) + 100000;
    coins().store(FUTURE_IDENTIFIER, std::make_shared<const Json>(pair_record("BTC/USDT永续", "BTCUSDT", "swap", "BTC")),
                  until);
    coins().store(ETH_IDENTIFIER, std::make_shared<const Json>(pair_record("ETH/USDT永续", "ETHUSDT", "swap", "ETH")),
                  until);
    coins().store(SPOT_IDENTIFIER, std::make_shared<const Json>(pair_record("BTC/USDT", "BTCUSDT", "spot", "BTC")),
                  until);
    answer_by_operation();
  }
  void TearDown() override {
    lib::number_util::reset_index_for_tests();
    DaoFixture::TearDown();
  }
  std::shared_ptr<BitgetV2FutureDao> fixture_dao() override { return nullptr; }

  // An initialised USDT-FUTURES contract on `key`, its modes set as given.
  std::shared_ptr<BitgetV2FutureDao> make_future(std::optional<std::string> position_mode = std::nullopt,
                                                 std::optional<std::string> margin_mode = std::nullopt,
                                                 const std::string& key = "key-1",
                                                 const char* identifier = FUTURE_IDENTIFIER,
                                                 const char* symbol = "BTCUSDT") {
    auto made = std::make_shared<BitgetV2FutureDao>(channel, identifier, symbol, key, "USDT", "USDT-FUTURES");
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    made->position_mode = std::move(position_mode);
    made->margin_mode = std::move(margin_mode);
    return made;
  }
  std::shared_ptr<BitgetV2SpotDao> make_spot(const std::string& key = "key-1") {
    auto made = std::make_shared<BitgetV2SpotDao>(channel, SPOT_IDENTIFIER, "BTCUSDT", key, std::nullopt, "USDT-FUTURES");
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }
};

}  // namespace bitget_v2_test_support
