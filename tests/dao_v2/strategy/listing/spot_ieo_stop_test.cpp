// The subscription buy's take-profit and stop-loss and its closing sell: the
// price, the trade range or a candle since the buy reaching a threshold sells
// the whole holding once at market (0.3 % under the latest price), nothing is
// watched without thresholds, a holding the pair would not take ends the
// strategy with the exit's status, and two refused attempts a second apart
// end in the notice of a failed sell.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json.h"
#include "support/fake_order_dao.h"
#include "support/spot_ieo_fixture.h"

using lib::Json;
using namespace support::spot_ieo_fixture;

namespace {

class SpotIeoStop : public SpotIeoFixture {
 protected:
  // One check of the pass's prices, the time of the price `price_age` seconds after the buy.
  void check(std::optional<double> last, std::optional<double> highest = std::nullopt,
             std::optional<double> lowest = std::nullopt, double price_age = 1) {
    const auto at = static_cast<std::int64_t>(ieo->open_time + price_age);
    run(ieo->check_stop_order(last, highest, lowest, at));
  }
};

}  // namespace

TEST_F(SpotIeoStop, TheFirstThresholdReachedSinceTheBuySellsTheHoldingOnce) {
  struct Case {
    const char* name;
    std::optional<double> last, highest, lowest;
    double price_age;
    std::optional<double> candle_high, candle_low;  // a candle of the next minute
    const char* exit_type;                           // none: nothing is sold
  };
  const std::vector<Case> cases = {
      {"last on the take-profit", 120.0, {}, {}, 1, {}, {}, "profit"},
      {"last under it", 119.99, {}, {}, 1, {}, {}, nullptr},
      {"a trade above it", 110.0, 121.0, 105.0, 1, {}, {}, "profit"},
      {"last on the stop-loss", 90.0, {}, {}, 1, {}, {}, "loss"},
      {"a trade below it", 100.0, 101.0, 89.0, 1, {}, {}, "loss"},
      {"a price from before the buy", 130.0, {}, {}, -5, {}, {}, nullptr},
      {"a candle's high", 100.0, {}, {}, 1, 125.0, 95.0, "profit"},
      {"a candle's low", 100.0, {}, {}, 1, 105.0, 80.0, "loss"},
      {"a candle low of 0 is no price", 100.0, {}, {}, 1, 105.0, 0.0, nullptr},
      {"both reached: the take-profit", 100.0, 121.0, 80.0, 1, {}, {}, "profit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    holding();
    dao->placed.clear();
    candles = Json::array();
    if (c.candle_high) candles.push_back(candle(time.now() + 60, *c.candle_high, *c.candle_low, 100));
    check(c.last, c.highest, c.lowest, c.price_age);
    if (!c.exit_type) {
      EXPECT_TRUE(dao->placed.empty());
      EXPECT_EQ(ieo->close_order_id, "");
      continue;
    }
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_DOUBLE_EQ(dao->placed[0].amount.get<double>(), 1.0);
    // 0.3 % under the latest price, 100.
    EXPECT_DOUBLE_EQ(dao->placed[0].price.get<double>(), 99.7);
    EXPECT_EQ(ieo->close_order_id, "1");
    EXPECT_EQ(ieo->process_exit_type, c.exit_type);
    // Reached again while the sale is watched: nothing more is sold.
    check(c.last, c.highest, c.lowest, c.price_age);
    EXPECT_EQ(dao->placed.size(), 1u);
  }
}

TEST_F(SpotIeoStop, WithoutThresholdsNothingIsWatched) {
  holding();
  ieo->profit_price = 0;
  ieo->loss_price = 0;
  check(1000.0, 1000.0, 1.0);
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(dao->count("server_kline"), 0u);
}

TEST_F(SpotIeoStop, AHoldingThePairWouldNotTakeEndsTheStrategyWithTheExitsStatus) {
  holding();
  // Less than the pair's smallest order value.
  ieo->open_sheet = 0.01;
  check(120.0);
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(ieo->process_exit_type, "profit");
  EXPECT_EQ(ieo->strategy_status, "profitSuccess");
  EXPECT_FALSE(ieo->core.run_state);
  EXPECT_TRUE(ieo->exit_state);
}

TEST_F(SpotIeoStop, TwoRefusedSellsASecondApartEndInTheNoticeOfAFailedSell) {
  holding();
  support::fake_order_dao::answer_placements(*dao, {{10006, std::nullopt}});
  const double began = time.now();
  check(90.0);
  ASSERT_EQ(dao->placed.size(), 2u);
  EXPECT_DOUBLE_EQ(time.now() - began, 1.0);
  EXPECT_EQ(ieo->close_order_id, "");
  EXPECT_EQ(ieo->strategy_status, "createOrderError");
  EXPECT_FALSE(ieo->core.run_state);
  const std::vector<Json> warned = warnings_of("createOrderError");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].value("orderType", Json()), "ask");
  EXPECT_DOUBLE_EQ(ieo->open_sheet.get<double>(), 1.0);
}

TEST_F(SpotIeoStop, ASellWhoseAnswerWasLostIsAskedForBeforeAnyOtherSell) {
  holding();
  dao->on_place = [](const auto&) {
    return std::optional<support::fake_order_dao::Order>(support::fake_order_dao::order_with_client_id("c-5"));
  };
  check(120.0);
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(ieo->pending_close_client_id, "c-5");
  EXPECT_TRUE(warnings_of("createOrderError").empty());
  check(125.0);
  EXPECT_EQ(dao->placed.size(), 1u);
  dao->client_id_replies.push_back(support::fake_order_dao::order_with("77"));
  run(ieo->check_finish());
  EXPECT_EQ(ieo->close_order_id, "77");
  EXPECT_FALSE(ieo->pending_close_client_id);
}
