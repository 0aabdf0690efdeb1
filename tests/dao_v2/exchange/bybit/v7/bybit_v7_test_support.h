#pragma once

// What the Bybit unified-account data-access tests share: an ETHUSDT linear
// and a BTCUSD inverse pair record in the pair cache, both clocks and every
// wait in the test's hands, the client-order index fresh for each test,
// relay replies scripted per operation (the last piece of the relay path)
// and readers of what went to the host.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "dao_v2/exchange/bybit/v7/base.h"
#include "dao_v2/exchange/bybit/v7/coin.h"
#include "dao_v2/exchange/bybit/v7/usd.h"
#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "model/order_model.h"
#include "support/data_file.h"
#include "support/fake_channel.h"

namespace bybit_v7_test_support {

using dao_v2::exchange::bybit::v7::base::BybitV7BaseDao;
using dao_v2::exchange::bybit::v7::base::BybitV7Dao;
using dao_v2::exchange::bybit::v7::coin::BybitV7CoinDao;
using dao_v2::exchange::bybit::v7::usd::BybitV7UsdDao;
using lib::Json;
using Step = support::FakeChannel::Step;
using dao_test_support::together;

inline constexpr const char* USDT_IDENTIFIER = "eth_usdt_swap:bybit";
inline constexpr const char* COIN_IDENTIFIER = "btc_usd_swap:bybit";
// An exact binary fraction: its millisecond text ends in "0000000125".
inline constexpr double START = 1700000000.125;

inline Json usdt_pair_record() {
  return Json{{"name", "ETH/USDT永续"}, {"symbol", "ETHUSDT"}, {"type", "swap"},       {"coin", "ETH"},
              {"currency", "USDT"},     {"unit", "ETH"},       {"contract_val", 1},     {"price_precision", 2},
              {"amount_precision", 3},  {"market", "bybit"}};
}

inline Json coin_pair_record() {
  return Json{{"name", "BTC/USD永续"}, {"symbol", "BTCUSD"}, {"type", "swap"},       {"coin", "BTC"},
              {"currency", "USD"},     {"unit", "USD"},      {"contract_val", 1},     {"price_precision", 1},
              {"amount_precision", 0}, {"market", "bybit"}};
}

// Compact JSON text, keys in their order.
inline std::string text(const Json& value) { return value.dump(); }

// A canonical relay reply of tests/data/bybit/.
inline Json reply_file(const std::string& name) { return lib::json_util::decode(support::data_file("bybit/" + name)); }

using dao_test_support::raise_step;
using dao_test_support::reply_step;

// The intent a verb of that name makes (price 10, amount 2 unless given).
inline dao_v2::exchange::order_intent::OrderIntent intent_of(const char* verb, Json extra = Json::object(),
                                                             Json price = 10, Json amount = 2, Json trade = nullptr) {
  return dao_v2::exchange::order_intent::OrderIntent::of(dao_v2::exchange::order_intent::verb_shape(verb),
                                                         std::move(price), std::move(amount), std::move(trade), false,
                                                         false, std::move(extra));
}


class BybitV7Fixture : public dao_test_support::DaoFixture<BybitV7UsdDao> {
 protected:
  BybitV7Fixture() : DaoFixture(USDT_IDENTIFIER, START) {}
  void SetUp() override {
    DaoFixture::SetUp();
    lib::number_util::reset_index_for_tests();
    coins().store(USDT_IDENTIFIER, std::make_shared<const Json>(usdt_pair_record()),
                  static_cast<std::int64_t>(START) + 100000);
    coins().store(COIN_IDENTIFIER, std::make_shared<const Json>(coin_pair_record()),
                  static_cast<std::int64_t>(START) + 100000);
    answer_by_operation();
  }
  void TearDown() override {
    lib::number_util::reset_index_for_tests();
    DaoFixture::TearDown();
  }
  std::shared_ptr<BybitV7UsdDao> fixture_dao() override { return nullptr; }

  // An initialised linear object of ETHUSDT on `key`.
  std::shared_ptr<BybitV7UsdDao> make_usd(const std::string& key = "key-1") {
    auto made = std::make_shared<BybitV7UsdDao>(channel, USDT_IDENTIFIER, "ETHUSDT", key);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }
  std::shared_ptr<BybitV7CoinDao> make_coin(const std::string& key = "key-1") {
    auto made = std::make_shared<BybitV7CoinDao>(channel, COIN_IDENTIFIER, "BTCUSD", key);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }

  // A placement the relay refuses with the retry code: the refusal reaches
  // the caller carrying the Order as far as it got, client id included.
  void expect_retry_refusal(asio::awaitable<std::optional<model::order_model::Order>> placement) {
    try {
      run(std::move(placement));
      ADD_FAILURE() << "the refusal did not reach the caller";
    } catch (const exceptions::common_exception::CommonException& e) {
      const auto* order = std::get_if<model::order_model::Order>(&e.get_data());
      ASSERT_NE(order, nullptr);
      EXPECT_EQ(order->code, 10001);
      EXPECT_TRUE(order->client_id.has_value());
      EXPECT_TRUE(order->is_retry());
    }
  }
};

}  // namespace bybit_v7_test_support
