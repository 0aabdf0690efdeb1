// What the Pionex data-access tests share: the pair records of a spot and a
// perpetual pair, the canonical relay replies of tests/data/pionex/, and a
// fixture that makes initialised objects of either product on one key.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/pionex/v1/spot.h"
#include "dao_v2/exchange/pionex/v1/swap.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "support/data_file.h"
#include "support/fake_channel.h"

namespace pionex_v1_test_support {

using dao_v2::exchange::pionex::v1::spot::PionexV1SpotDao;
using dao_v2::exchange::pionex::v1::swap::PionexV1SwapDao;
using lib::Json;
using Step = support::FakeChannel::Step;
using dao_test_support::raise_step;
using dao_test_support::reply_step;

inline constexpr const char* SPOT_IDENTIFIER = "btc_usdt:pionex";
inline constexpr const char* SWAP_IDENTIFIER = "btc_usdt_perp:pionex";
// An exact binary fraction: its millisecond text is 1700000000125.
inline constexpr double START = 1700000000.125;

inline std::string text(const Json& value) { return value.dump(); }
inline Json reply_file(const std::string& name) { return lib::json_util::decode(support::data_file("pionex/" + name)); }

class PionexV1Fixture : public dao_test_support::DaoFixture<PionexV1SpotDao> {
 protected:
  PionexV1Fixture() : DaoFixture(SPOT_IDENTIFIER, START) {}
  void SetUp() override {
    DaoFixture::SetUp();
    lib::number_util::reset_index_for_tests();
    const std::int64_t until = static_cast<std::int64_t>(START) + 100000;
    coins().store(SPOT_IDENTIFIER,
                  std::make_shared<const Json>(Json{{"name", "BTC/USDT"}, {"symbol", "BTC_USDT"}, {"type", "spot"},
                                                    {"coin", "BTC"}, {"currency", "USDT"}, {"price_precision", 2},
                                                    {"amount_precision", 4}, {"market", "pionex"}}),
                  until);
    coins().store(SWAP_IDENTIFIER,
                  std::make_shared<const Json>(Json{{"name", "BTC/USDT永续"}, {"symbol", "BTC_USDT_PERP"},
                                                    {"type", "swap"}, {"coin", "BTC"}, {"currency", "USDT"},
                                                    {"unit", "BTC"}, {"contract_val", 1}, {"price_precision", 1},
                                                    {"amount_precision", 3}, {"market", "pionex"}}),
                  until);
    answer_by_operation();
    script("createOrder", {reply_step(Json{{"id", 12345}})});
    script("getBrokerInfo", {reply_step(Json::object())});
  }
  void TearDown() override {
    lib::number_util::reset_index_for_tests();
    DaoFixture::TearDown();
  }
  std::shared_ptr<PionexV1SpotDao> fixture_dao() override { return nullptr; }

  std::shared_ptr<PionexV1SpotDao> make_spot() {
    auto made = std::make_shared<PionexV1SpotDao>(channel, SPOT_IDENTIFIER, "BTC_USDT", "key-1");
    made->set_engine_context(engine);
    made->request_origin = "quant";
    EXPECT_TRUE(run(made->init()));
    return made;
  }
  // An initialised perpetual, its position mode already read when given.
  std::shared_ptr<PionexV1SwapDao> make_swap(std::optional<std::string> mode = std::nullopt) {
    auto made = std::make_shared<PionexV1SwapDao>(channel, SWAP_IDENTIFIER, "BTC_USDT_PERP", "key-1");
    made->set_engine_context(engine);
    made->request_origin = "quant";
    EXPECT_TRUE(run(made->init()));
    made->position_mode = std::move(mode);
    return made;
  }
};

}  // namespace pionex_v1_test_support
