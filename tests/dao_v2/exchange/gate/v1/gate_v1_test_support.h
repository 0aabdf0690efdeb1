#pragma once

// What the Gate contract data-access tests share: a USDT-settled BTC_USDT
// perpetual, an ETH_USDT perpetual and a BTC_USDT delivery record in the
// pair cache, both clocks and every wait in the test's hands, the
// client-order index fresh for each test, relay replies scripted per
// operation (the last piece of the relay path) and readers of what went to
// the host.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/gate/v1/future.h"
#include "dao_v2/exchange/gate/v1/swap.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "support/data_file.h"
#include "support/fake_channel.h"

namespace gate_v1_test_support {

using dao_v2::exchange::gate::v1::future::GateV1FutureDao;
using dao_v2::exchange::gate::v1::swap::GateV1SwapDao;
using lib::Json;
using Step = support::FakeChannel::Step;

inline constexpr const char* SWAP_IDENTIFIER = "btc_usdt_swap:gate";
inline constexpr const char* ETH_IDENTIFIER = "eth_usdt_swap:gate";
inline constexpr const char* FUTURE_IDENTIFIER = "btc_usdt_future:gate";
// An exact binary fraction: its millisecond text is 1700000000125.
inline constexpr double START = 1700000000.125;

inline Json contract_record(const char* name, const char* symbol, const char* type, const char* coin) {
  return Json{{"name", name},         {"symbol", symbol},      {"type", type},          {"coin", coin},
              {"currency", "USDT"},   {"unit", coin},          {"contract_val", 0.0001}, {"price_precision", 1},
              {"amount_precision", 0}, {"market", "gate"},      {"api_type", "usdt"}};
}

// Compact JSON text, keys in their order.
inline std::string text(const Json& value) { return value.dump(); }

// A canonical relay reply of tests/data/gate/.
inline Json reply_file(const std::string& name) { return lib::json_util::decode(support::data_file("gate/" + name)); }

using dao_test_support::raise_step;
using dao_test_support::reply_step;

class GateV1Fixture : public dao_test_support::DaoFixture<GateV1SwapDao> {
 protected:
  GateV1Fixture() : DaoFixture(SWAP_IDENTIFIER, START) {}
  void SetUp() override {
    DaoFixture::SetUp();
    lib::number_util::reset_index_for_tests();
    const std::int64_t until = static_cast<std::int64_t>(START) + 100000;
    coins().store(SWAP_IDENTIFIER,
                  std::make_shared<const Json>(contract_record("BTC/USDT永续", "BTC_USDT", "swap", "BTC")), until);
    coins().store(ETH_IDENTIFIER,
                  std::make_shared<const Json>(contract_record("ETH/USDT永续", "ETH_USDT", "swap", "ETH")), until);
    coins().store(FUTURE_IDENTIFIER,
                  std::make_shared<const Json>(contract_record("BTC/USDT交割", "BTC_USDT_20240329", "future", "BTC")),
                  until);
    answer_by_operation();
  }
  void TearDown() override {
    lib::number_util::reset_index_for_tests();
    DaoFixture::TearDown();
  }
  std::shared_ptr<GateV1SwapDao> fixture_dao() override { return nullptr; }

  template <class Dao>
  std::shared_ptr<Dao> make(const char* identifier, const char* symbol, const std::string& key,
                            std::optional<std::string> key_type) {
    auto made = std::make_shared<Dao>(channel, identifier, symbol, key, std::move(key_type));
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }
  // An initialised BTC_USDT perpetual on `key`, the position mode already read when given.
  std::shared_ptr<GateV1SwapDao> make_swap(std::optional<std::string> mode = std::nullopt,
                                           const std::string& key = "key-1",
                                           std::optional<std::string> key_type = "classic") {
    auto made = make<GateV1SwapDao>(SWAP_IDENTIFIER, "BTC_USDT", key, std::move(key_type));
    made->position_mode = std::move(mode);
    return made;
  }
  std::shared_ptr<GateV1SwapDao> make_eth(const std::string& key = "key-1") {
    return make<GateV1SwapDao>(ETH_IDENTIFIER, "ETH_USDT", key, "classic");
  }
  std::shared_ptr<GateV1FutureDao> make_future(std::optional<std::string> mode = std::nullopt,
                                               const std::string& key = "key-1") {
    auto made = make<GateV1FutureDao>(FUTURE_IDENTIFIER, "BTC_USDT_20240329", key, "classic");
    made->position_mode = std::move(mode);
    return made;
  }
};

}  // namespace gate_v1_test_support
