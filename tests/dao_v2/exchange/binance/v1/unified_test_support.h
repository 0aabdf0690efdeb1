#pragma once

// What the portfolio-margin data-access tests share: the Binance fixture
// with the unified caches fresh for each test, a pair record per sub-account
// (ETHUSDT USDT-margined, BTCUSD_PERP coin-margined, the ETH/USDT spot pair
// on margin), and relay replies scripted per operation.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "dao/coin.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/binance_dao_test_support.h"
#include "dao_v2/exchange/binance/v1/unified.h"
#include "lib/json.h"
#include "support/fake_channel.h"

namespace unified_test_support {

using binance_dao_test_support::reply_file;
using binance_dao_test_support::text;
using dao_v2::exchange::binance::v1::base::BinanceV1BaseDao;
using dao_v2::exchange::binance::v1::unified::BinanceV1UnifiedDao;
using lib::Json;
using Step = support::FakeChannel::Step;

inline constexpr const char* USDT_IDENTIFIER = "eth_usdt_swap:binance";
inline constexpr const char* COIN_IDENTIFIER = "btc_usd_swap:binance";

inline Json usdt_pair_record() {
  return Json{{"name", "ETH/USDT永续"}, {"symbol", "ETHUSDT"}, {"type", "swap"}, {"coin", "ETH"},
              {"currency", "USDT"}, {"settlement_currency", "USDT"}, {"unit", "ETH"}, {"contract_val", 1},
              {"price_precision", 2}, {"amount_precision", 3}, {"market", "binance"}};
}

inline Json coin_pair_record() {
  return Json{{"name", "BTC/USD永续"}, {"symbol", "BTCUSD_PERP"}, {"type", "swap"}, {"coin", "BTC"},
              {"currency", "USD"}, {"settlement_currency", "BTC"}, {"unit", "USD"}, {"contract_val", 100},
              {"price_precision", 1}, {"amount_precision", 0}, {"market", "binance"}};
}

class UnifiedDaoFixture : public binance_dao_test_support::BinanceDaoFixture {
 protected:
  void SetUp() override {
    BinanceDaoFixture::SetUp();
    store_pair(USDT_IDENTIFIER, usdt_pair_record());
    store_pair(COIN_IDENTIFIER, coin_pair_record());
    replies["getBrokerInfo"] = reply_step(reply_file("relay_broker_info.json"));
    channel->fallback = [this](const support::FakeChannel::Call& call) {
      auto found = replies.find(operation_of(call));
      return found == replies.end() ? Step{} : found->second;
    };
  }

  // An initialised object of the sub-account, the pair its kind trades.
  std::shared_ptr<BinanceV1UnifiedDao> make_dao(const std::string& sub_type, const std::string& key = "key-1") {
    std::string identifier = binance_dao_test_support::IDENTIFIER;
    std::string symbol = "ETHUSDT";
    if (sub_type == "usdt") identifier = USDT_IDENTIFIER;
    if (sub_type == "coin") {
      identifier = COIN_IDENTIFIER;
      symbol = "BTCUSD_PERP";
    }
    auto made = std::make_shared<BinanceV1UnifiedDao>(channel, identifier, symbol, key, sub_type);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }

  // The pauses of a given length the code under test waited, in ms.
  std::size_t waits_of(std::int64_t ms) const {
    std::size_t count = 0;
    for (auto wait : waits()) count += wait.count() == ms ? 1 : 0;
    return count;
  }

  // The host logs sent under a key.
  std::vector<Json> logs_of(const std::string& key) const {
    std::vector<Json> found;
    for (const Json& log : channel->logs) {
      if (log.value("log_key", Json()) == key) found.push_back(log);
    }
    return found;
  }

  // The answer of each relay operation (the last piece of its path) once
  // the channel's script has run out.
  std::map<std::string, Step> replies;
};

}  // namespace unified_test_support
