#include "dao_v2/exchange/option.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "lib/time_util.h"
#include "support/engine_context.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"

namespace {

using dao_v2::exchange::option::OptionDao;
using lib::Json;

constexpr double NOW = 1700000000.0;
constexpr const char* IDENTIFIER = "btcoptionusd:okex";

Json option_record() {
  return Json{{"name", "BTC-USD-C"}, {"type", "option"}, {"coin", "BTC"},    {"currency", "USD"},
              {"unit", "BTC"},       {"contract_val", "0.1"}, {"price_precision", 4}, {"amount_precision", 0},
              {"underlying", "BTC-USD"}};
}

// Records the parse_conf calls that must not happen.
class ExchangeOptionDao : public OptionDao {
 public:
  using OptionDao::OptionDao;
  bool parse_conf(const Json& conf) override {
    ++parsed;
    return OptionDao::parse_conf(conf);
  }
  int parsed = 0;
};

class OptionDaoTest : public ::testing::Test {
 protected:
  void TearDown() override { lib::time_util::reset_for_tests(); }
  bool load(OptionDao& dao, Json record) {
    engine->get<dao::coin::CoinContext>().store(IDENTIFIER, std::make_shared<const Json>(std::move(record)),
                                                static_cast<std::int64_t>(NOW) + 600);
    dao.set_engine_context(engine);
    return clock.drive(loop, dao.init());
  }

  support::EngineContextPtr engine = support::fresh_engine();
  std::shared_ptr<asio::io_context> loop = std::make_shared<asio::io_context>();
  std::shared_ptr<support::FakeChannel> channel = std::make_shared<support::FakeChannel>();
  std::shared_ptr<ExchangeOptionDao> dao =
      support::in_engine(std::make_shared<ExchangeOptionDao>(channel, IDENTIFIER, "BTC-C", "key-1"), engine);
  // The wall clock reads NOW until a wait of the calls moves it.
  support::ManualClock clock{engine, NOW};
};

TEST_F(OptionDaoTest, LoadsTheRecordItselfAndMarginsInTheQuoteAsset) {
  EXPECT_EQ(dao->cache_conf, nullptr);
  ASSERT_TRUE(load(*dao, option_record()));
  EXPECT_EQ(dao->parsed, 0);
  EXPECT_EQ(*dao->cache_conf, option_record());
  EXPECT_EQ(dao->name, "BTC-USD-C");
  EXPECT_EQ(dao->coin_key, "btc");
  EXPECT_EQ(dao->currency_key, "usd");
  EXPECT_EQ(dao->price_precision, 4);
  EXPECT_EQ(dao->amount_precision, 0);
  EXPECT_EQ(dao->trade_type, "option");
  EXPECT_EQ(dao->unit, "btc");
  EXPECT_EQ(dao->contract_value, 0.1);
  EXPECT_EQ(dao->underlying, "BTC-USD");
  // Whatever the unit: the quote asset, as no settlement currency is given.
  EXPECT_EQ(dao->balance_key, "usd");

  Json settled = option_record();
  settled["settlement_currency"] = "BTC";
  settled["underlying"] = nullptr;
  ASSERT_TRUE(load(*dao, settled));
  EXPECT_EQ(dao->balance_key, "btc");
  EXPECT_EQ(dao->underlying, "BTC-USD");
}

TEST_F(OptionDaoTest, ARecordWithoutAPairKeyFailsTheLoad) {
  for (const char* key : {"name", "coin", "currency", "price_precision", "amount_precision"}) {
    auto one = std::make_shared<OptionDao>(channel, IDENTIFIER, "BTC-C", "key-1");
    Json record = option_record();
    record.erase(key);
    EXPECT_THROW(load(*one, record), std::invalid_argument) << key;
  }
}

TEST_F(OptionDaoTest, WithoutARecordNothingChanges) {
  EXPECT_FALSE(clock.drive(loop, dao->init()));
  EXPECT_EQ(dao->cache_conf, nullptr);
  EXPECT_FALSE(dao->balance_key || dao->unit);
  EXPECT_EQ(dao->trade_type, "spot");
}

}  // namespace
