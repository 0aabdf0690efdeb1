// The take-profit and stop-loss watch of a followed futures position.
#include <string>

#include <gtest/gtest.h>

#include "support/futures_follow_fixture.h"

namespace {

using namespace support::futures_follow_fixture;
using dao_v2::strategy::follow::follow_dao::PriceRefresh;

const std::string POSITION = std::string(IDENTIFIER) + "_s1";
const auto CREATED = static_cast<std::int64_t>(START);

PriceRefresh prices(std::optional<double> last, std::int64_t time, std::optional<double> low = std::nullopt,
                    std::optional<double> high = std::nullopt) {
  PriceRefresh made;
  made.last_price = last;
  made.last_time = time;
  made.min_price = low;
  made.max_price = high;
  return made;
}

class FuturesFollowStopTest : public FuturesFollowFixture {
 protected:
  // A long at 100 with a take-profit above 110 and a stop-loss below 90.
  void guarded(bool with_rules = true) {
    Json& position = open_position();
    if (!with_rules) return;
    position["profit_type"] = "gt";
    position["profit_price"] = 110;
    position["loss_type"] = "lt";
    position["loss_price"] = 90;
  }
  // The close type the pass recorded; empty when it placed nothing.
  std::string watch(const PriceRefresh& seen) {
    dao->placed.clear();
    run(follower->check_stop_order(POSITION, seen));
    if (dao->placed.empty()) return "";
    return (*record())["close_type"].get<std::string>();
  }
};

TEST_F(FuturesFollowStopTest, RulesFireStrictlyBeyondTheirLevelAfterCreation) {
  struct Case {
    const char* name;
    PriceRefresh seen;
    std::string closed;
    double stop_price;
  };
  const Case cases[] = {
      {"at the take-profit level", prices(110, CREATED + 1), "", 0},
      {"beyond it", prices(110.1, CREATED + 1), "profit", 110.1},
      {"beyond it, seen at creation", prices(110.1, CREATED), "", 0},
      {"a trade below the stop-loss", prices(100, CREATED + 1, 89.5, 101), "loss", 89.5},
      {"both would fire", prices(100, CREATED + 1, 89, 111), "profit", 111},
  };
  for (const auto& c : cases) {
    guarded();
    EXPECT_EQ(watch(c.seen), c.closed) << c.name;
    if (!c.closed.empty()) EXPECT_DOUBLE_EQ((*record())["stop_price"].get<double>(), c.stop_price) << c.name;
  }
}

TEST_F(FuturesFollowStopTest, CandlesCountOnlyAfterCreation) {
  guarded();
  // The first candle, at the creation time, would fire both rules.
  dao->candles = Json::array({Json{{"time", CREATED}, {"high", 120}, {"low", 80}, {"close", 100}},
                              Json{{"time", CREATED + 60}, {"high", 101}, {"low", 89}, {"close", 95}}});
  EXPECT_EQ(watch(prices(100, CREATED + 1)), "loss");
  EXPECT_DOUBLE_EQ((*record())["stop_price"].get<double>(), 89);
}

TEST_F(FuturesFollowStopTest, PositionWithoutRulesCostsNoRequest) {
  guarded(false);
  EXPECT_EQ(watch(prices(1000, CREATED + 1, 1, 1000)), "");
  EXPECT_EQ(dao->candle_fetches, 0);
}

}  // namespace
