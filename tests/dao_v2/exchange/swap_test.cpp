#include "dao_v2/exchange/swap.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "lib/time_util.h"
#include "support/engine_context.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"

namespace {

using dao_v2::exchange::swap::SwapDao;
using lib::Json;

constexpr double NOW = 1700000000.0;
constexpr const char* IDENTIFIER = "btcswapusdt:binance";

Json contract(Json changes = Json::object()) {
  Json record = {{"name", "BTC/USDT"}, {"symbol", "BTCUSDT"},     {"type", "swap"},
                 {"coin", "BTC"},      {"currency", "USDT"},      {"unit", "BTC"},
                 {"price_precision", 1}, {"amount_precision", 3}, {"contract_val", 0.001},
                 {"settlement_currency", nullptr}, {"underlying", "BTC-USDT"}};
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (it.value() == "<drop>") {
      record.erase(it.key());
    } else {
      record[it.key()] = it.value();
    }
  }
  return record;
}

class SwapDaoTest : public ::testing::Test {
 protected:
  void TearDown() override { lib::time_util::reset_for_tests(); }
  // A fresh object loaded from `record`, with init's result.
  std::pair<std::shared_ptr<SwapDao>, bool> load(Json record) {
    auto dao = std::make_shared<SwapDao>(channel, IDENTIFIER, "BTCUSDT", "key-1");
    return {dao, reload(*dao, std::move(record))};
  }
  bool reload(SwapDao& dao, Json record) {
    engine->get<dao::coin::CoinContext>().store(IDENTIFIER, std::make_shared<const Json>(std::move(record)),
                               static_cast<std::int64_t>(NOW) + 600);
    dao.set_engine_context(engine);
    return clock.drive(loop, dao.init());
  }

  support::EngineContextPtr engine = support::fresh_engine();
  std::shared_ptr<asio::io_context> loop = std::make_shared<asio::io_context>();
  std::shared_ptr<support::FakeChannel> channel = std::make_shared<support::FakeChannel>();
  // The wall clock reads NOW until a wait of the calls moves it.
  support::ManualClock clock{engine, NOW};
};

TEST_F(SwapDaoTest, ANewObjectHasNoContractFields) {
  SwapDao dao(channel, IDENTIFIER, "BTCUSDT", "key-1");
  EXPECT_FALSE(dao.unit || dao.contract_value);
  EXPECT_TRUE(dao.underlying.is_null());
  EXPECT_EQ(dao.trade_type, "spot");
}

TEST_F(SwapDaoTest, TheContractValueIsAPositiveFiniteNumberRoundedToEightPlaces) {
  struct Case {
    Json contract_val;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {0.01, 0.01},        {"0.01", 0.01},        {100, 100.0},         {0, std::nullopt},
      {-1, std::nullopt},  {"<drop>", std::nullopt}, {"abc", std::nullopt}, {4e-9, 0.0},
      {6e-9, 1e-8},        {"inf", std::nullopt},  {"nan", std::nullopt}, {nullptr, std::nullopt}};
  for (const Case& c : cases) {
    auto [dao, loaded] = load(contract({{"contract_val", c.contract_val}}));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(dao->contract_value, c.expected) << c.contract_val;
  }
}

TEST_F(SwapDaoTest, TheUnitIsItsLowerCaseText) {
  EXPECT_EQ(load(contract({{"unit", "USDT"}})).first->unit, "usdt");
  EXPECT_EQ(load(contract({{"unit", nullptr}})).first->unit, "");
  EXPECT_EQ(load(contract({{"unit", "<drop>"}})).first->unit, "");
  EXPECT_EQ(load(contract({{"unit", 100}})).first->unit, "100");
}

TEST_F(SwapDaoTest, TheBalanceKeyFollowsTheContractBalanceRule) {
  struct Case {
    Json changes;
    std::optional<std::string> balance_key;
    bool result;
  };
  const std::vector<Case> cases = {
      // The settlement currency wins whatever the unit and the type say.
      {{{"settlement_currency", "USDT"}, {"unit", "ETH"}, {"type", "spot"}}, "usdt", true},
      {{{"unit", "BTC"}}, "usdt", true},
      {{{"unit", "USDT"}}, "btc", true},
      // The unified-account class also trades spot pairs.
      {{{"type", "spot"}, {"unit", "ETH"}}, std::nullopt, true},
      {{{"unit", "ETH"}}, std::nullopt, false},
      {{{"unit", nullptr}}, std::nullopt, false},
      // Coin, currency and unit all one asset: the first rule that matches.
      {{{"coin", "USDT"}, {"unit", "USDT"}}, "usdt", true},
  };
  for (const Case& c : cases) {
    auto [dao, loaded] = load(contract(c.changes));
    EXPECT_EQ(loaded, c.result) << c.changes;
    EXPECT_EQ(dao->balance_key, c.balance_key) << c.changes;
  }
}

TEST_F(SwapDaoTest, WithoutABalanceKeyEveryOtherFieldIsStillSet) {
  auto [dao, loaded] = load(contract({{"unit", "ETH"}, {"type", "future"}}));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(dao->trade_type, "future");
  EXPECT_EQ(dao->unit, "eth");
  EXPECT_EQ(dao->contract_value, 0.001);
  EXPECT_EQ(dao->underlying, "BTC-USDT");
  EXPECT_EQ(dao->name, "BTC/USDT");
  EXPECT_EQ(dao->coin_key, "btc");
  EXPECT_EQ(dao->currency_key, "usdt");
  EXPECT_EQ(dao->price_precision, 1);
  EXPECT_EQ(dao->amount_precision, 3);
}

TEST_F(SwapDaoTest, ALaterRecordWithoutUnderlyingKeepsTheEarlierOne) {
  auto [dao, loaded] = load(contract());
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(reload(*dao, contract({{"underlying", nullptr}, {"unit", "USDT"}})));
  EXPECT_EQ(dao->underlying, "BTC-USDT");
  EXPECT_EQ(dao->balance_key, "btc");
  EXPECT_TRUE(reload(*dao, contract({{"underlying", "<drop>"}})));
  EXPECT_EQ(dao->underlying, "BTC-USDT");
}

TEST_F(SwapDaoTest, ASettlementCurrencyThatIsNotTextFailsTheLoad) {
  auto dao = std::make_shared<SwapDao>(channel, IDENTIFIER, "BTCUSDT", "key-1");
  EXPECT_THROW(reload(*dao, contract({{"settlement_currency", 7}})), std::invalid_argument);
  EXPECT_EQ(dao->unit, "btc");  // set before the failing step
}

}  // namespace
