#include "dao_v2/exchange/spot.h"

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "exchange/socket_dao.h"
#include "lib/time_util.h"
#include "support/engine_context.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"

namespace {

using dao_v2::exchange::spot::SpotDao;
using lib::Json;

constexpr double NOW = 1700000000.0;
constexpr const char* IDENTIFIER = "ethspotusdt:binance";

Json spot_record() {
  return Json{{"name", "ETH/USDT"}, {"symbol", "ETHUSDT"}, {"type", "spot"},         {"coin", "ETH"},
              {"currency", "USDT"}, {"unit", nullptr},     {"price_precision", 2},  {"amount_precision", 4},
              {"market", "binance"}};
}

// The shape of a per-exchange class: it goes on only when its layer's init
// succeeded, and only then attaches its client.
class ExchangeSpotDao : public SpotDao {
 public:
  using SpotDao::SpotDao;
  asio::awaitable<bool> init() override {
    const bool loaded = co_await SpotDao::init();
    if (!loaded) co_return false;
    attach_exchange(std::make_shared<::exchange::socket_dao::SocketDao>(conn_dao, Json(identifier)));
    co_return true;
  }
};

class SpotDaoTest : public ::testing::Test {
 protected:
  void TearDown() override { lib::time_util::reset_for_tests(); }
  void seed(Json record) {
    engine->get<dao::coin::CoinContext>().store(IDENTIFIER, std::make_shared<const Json>(std::move(record)),
                               static_cast<std::int64_t>(NOW) + 600);
  }
  template <class Dao = SpotDao>
  std::shared_ptr<Dao> make() {
    return support::in_engine(std::make_shared<Dao>(channel, IDENTIFIER, "ETHUSDT", "key-1"), engine);
  }

  support::EngineContextPtr engine = support::fresh_engine();
  std::shared_ptr<asio::io_context> loop = std::make_shared<asio::io_context>();
  std::shared_ptr<support::FakeChannel> channel = std::make_shared<support::FakeChannel>();
  // The wall clock reads NOW until a wait of the calls moves it.
  support::ManualClock clock{engine, NOW};
};

TEST_F(SpotDaoTest, LoadsThePairSettingsAndTheRecordsOwnTradeType) {
  seed(spot_record());
  auto dao = make<ExchangeSpotDao>();
  EXPECT_TRUE(clock.drive(loop, dao->init()));
  EXPECT_EQ(dao->name, "ETH/USDT");
  EXPECT_EQ(dao->coin_key, "eth");
  EXPECT_EQ(dao->currency_key, "usdt");
  EXPECT_EQ(dao->price_precision, 2);
  EXPECT_EQ(dao->amount_precision, 4);
  EXPECT_EQ(dao->trade_type, "spot");
  EXPECT_FALSE(dao->balance_key.has_value());
  EXPECT_NE(dao->exchange, nullptr);
  // Answered from the pair cache: nothing was asked of the host.
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(SpotDaoTest, ARecordWithoutTypeLeavesNoTradeType) {
  Json record = spot_record();
  record.erase("type");
  seed(record);
  auto dao = make();
  EXPECT_TRUE(clock.drive(loop, dao->init()));
  EXPECT_FALSE(dao->trade_type.has_value());

  record["type"] = nullptr;
  seed(record);
  dao->trade_type = "spot";
  EXPECT_TRUE(clock.drive(loop, dao->init()));
  EXPECT_FALSE(dao->trade_type.has_value());
}

TEST_F(SpotDaoTest, NoRecordMeansFalseWithNothingChangedAndNoClient) {
  auto dao = make<ExchangeSpotDao>();
  EXPECT_FALSE(clock.drive(loop, dao->init()));
  EXPECT_FALSE(channel->calls.empty());  // the host was asked, and answered nothing
  EXPECT_EQ(dao->trade_type, "spot");
  EXPECT_EQ(dao->name, "");
  EXPECT_FALSE(dao->coin_key || dao->currency_key);
  EXPECT_EQ(dao->price_precision, 8);
  EXPECT_EQ(dao->amount_precision, 8);
  EXPECT_EQ(dao->exchange, nullptr);
}

TEST_F(SpotDaoTest, ASpotAccountHasNoPositionModeAndIsNotRefusedTheQuestion) {
  auto dao = make();
  EXPECT_EQ(clock.drive(loop, dao->get_position_mode_str()), std::nullopt);
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(SpotDaoTest, ABrokenRecordReachesTheCallerOfInit) {
  Json record = spot_record();
  record["currency"] = 5;
  seed(record);
  auto dao = make();
  EXPECT_THROW(clock.drive(loop, dao->init()), std::invalid_argument);
}

}  // namespace
