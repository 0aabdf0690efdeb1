#include "dao_v2/exchange/margin.h"

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "lib/time_util.h"
#include "support/engine_context.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"

namespace {

using dao_v2::exchange::margin::MarginDao;
using lib::Json;

constexpr double NOW = 1700000000.0;
constexpr const char* IDENTIFIER = "ethspotusdt:binance";

class MarginDaoTest : public ::testing::Test {
 protected:
  void TearDown() override { lib::time_util::reset_for_tests(); }

  support::EngineContextPtr engine = support::fresh_engine();
  std::shared_ptr<asio::io_context> loop = std::make_shared<asio::io_context>();
  std::shared_ptr<support::FakeChannel> channel = std::make_shared<support::FakeChannel>();
  std::shared_ptr<MarginDao> dao =
      support::in_engine(std::make_shared<MarginDao>(channel, IDENTIFIER, "ETHUSDT", "key-1"), engine);
  // The wall clock reads NOW until a wait of the calls moves it.
  support::ManualClock clock{engine, NOW};
};

TEST_F(MarginDaoTest, ASpotRecordLoadsAsMarginTrading) {
  engine->get<dao::coin::CoinContext>().store(IDENTIFIER,
                                              std::make_shared<const Json>(Json{{"name", "ETH/USDT"},
                                                               {"type", "spot"},
                                                               {"coin", "ETH"},
                                                               {"currency", "USDT"},
                                                               {"price_precision", 2},
                                                               {"amount_precision", 4}}),
                             static_cast<std::int64_t>(NOW) + 600);
  EXPECT_TRUE(clock.drive(loop, dao->init()));
  EXPECT_EQ(dao->trade_type, "margin");
  EXPECT_EQ(dao->coin_key, "eth");
  EXPECT_EQ(dao->currency_key, "usdt");
  EXPECT_EQ(dao->price_precision, 2);
  EXPECT_FALSE(dao->balance_key.has_value());
}

TEST_F(MarginDaoTest, AMarginAccountHasNoPositionModeAndIsNotRefusedTheQuestion) {
  EXPECT_EQ(clock.drive(loop, dao->get_position_mode_str()), std::nullopt);
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(MarginDaoTest, WithoutARecordItStaysAtTheBaseDefaults) {
  EXPECT_EQ(dao->trade_type, "spot");
  EXPECT_FALSE(clock.drive(loop, dao->init()));
  EXPECT_EQ(dao->trade_type, "spot");
  EXPECT_FALSE(dao->coin_key.has_value());
  EXPECT_EQ(dao->amount_precision, 8);
}

}  // namespace
