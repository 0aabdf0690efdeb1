// Closing what is left of a spot position, and the stop watch that closes it
// by its take-profit or stop-loss.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "support/spot_follow_fixture.h"

namespace {

using lib::Json;
using support::spot_follow_fixture::filled_order;
using support::spot_follow_fixture::SpotFollowFixture;

const std::string POSITION = "btcusdt:binance_s1";

class FollowCloseTest : public SpotFollowFixture {
 protected:
  void SetUp() override {
    SpotFollowFixture::SetUp();
    figures.amount_precision = 4;
    figures.min_amount = 0.1;
    figures.min_cost = std::nullopt;
    pair_order();
  }
  Json held() const { return record(POSITION); }
};

TEST_F(FollowCloseTest, ACloseSellsWhatIsNeitherSoldNorReserved) {
  push_ticker(100);
  seeded(Json{{"sheet", 1.5}, {"finish_sheet", 0.5}, {"order_sheet", 0.4}});
  double reserved_while_sent = 0;
  dao->on_place = [this, &reserved_while_sent](const auto&) {
    reserved_while_sent = held()["order_sheet"].get<double>();
    return support::fake_order_dao::order_with("c1");
  };
  run(follower->close_position(POSITION, "manual"));
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_DOUBLE_EQ(dao->placed[0].amount.get<double>(), 0.6);
  EXPECT_DOUBLE_EQ(reserved_while_sent, 1.0);
  EXPECT_DOUBLE_EQ(held()["order_sheet_list"]["c1"].get<double>(), 0.6);
  EXPECT_EQ(held()["close_id"], Json({{"c1", "c1"}}));
  EXPECT_EQ(held()["close_type"], "manual");
  // A second close finds nothing left to sell.
  run(follower->close_position(POSITION, "exit"));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(held()["close_type"], "manual");

  // Refused: the reservation goes back and the host hears of it.
  follower->position_list.clear();
  seeded(Json{{"sheet", 1.5}, {"finish_sheet", 0.5}, {"order_sheet", 0.4}});
  dao->on_place = [](const auto&) -> std::optional<model::order_model::Order> {
    throw exceptions::common_exception::CommonException("余额不足", 10006);
  };
  run(follower->close_position(POSITION, "manual"));
  EXPECT_DOUBLE_EQ(held()["order_sheet"].get<double>(), 0.4);
  EXPECT_TRUE(held()["close_id"].empty());
  EXPECT_EQ(held()["close_type"], "follow");
  EXPECT_EQ(warnings_of("createOrderFail").size(), 1u);
}

TEST_F(FollowCloseTest, WithoutAPriceNothingIsClosed) {
  seeded(Json{{"sheet", 1}});
  run(follower->close_position(POSITION, "manual"));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(held()["order_sheet"], 0);
}

TEST_F(FollowCloseTest, AStopFiresStrictlyBeyondItsLevelOnPricesSeenAfterTheOpening) {
  struct Case {
    std::string name;
    double last;
    double age;  // seconds before now of the price
    bool fires;
    std::string close_type;
  };
  const std::vector<Case> cases = {
      {"above the take-profit", 111, 0, true, "profit"},
      {"at the take-profit", 110, 0, false, ""},
      {"below the stop-loss", 89, 0, true, "loss"},
      {"between the levels", 100, 0, false, ""},
      {"seen before the opening", 111, 200, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    follower->position_list.clear();
    dao->placed.clear();
    seeded(Json{{"sheet", 1}, {"amount", 1}, {"trade", 100}, {"price", 100}, {"profit_type", "gt"},
                {"profit_price", 110}, {"loss_type", "lt"}, {"loss_price", 90}});
    push_ticker(c.last, (time.now() - c.age) * 1000);
    run(follower->check_stop_order(POSITION, run(follower->update_ticker(order))));
    EXPECT_EQ(dao->placed.size(), c.fires ? 1u : 0u);
    if (c.fires) {
      EXPECT_EQ(held()["close_type"], c.close_type);
      EXPECT_EQ(held()["stop_price"], c.last);
    } else {
      EXPECT_FALSE(held().contains("stop_price"));
    }
  }
}

TEST_F(FollowCloseTest, ATakeProfitEndsInOneFinishedPositionAndItsResult) {
  number_orders();
  push_ticker(111);
  seeded(Json{{"sheet", 1}, {"amount", 1}, {"trade", 100}, {"price", 100}, {"total_margin", 100},
              {"profit_type", "gt"}, {"profit_price", 110}});
  strategy->total_margin = 100;
  answer_next(filled_order("o1", "sell", 1, 111));
  run(follower->check_one_order(POSITION));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(follower->position_list.empty());
  ASSERT_EQ(follower->position_history.size(), 1u);
  EXPECT_EQ(follower->position_history[POSITION]["closeType"], "profit");
  drain();
  const auto results = warnings_of("profitSuccess");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["price"], "111.0");
  EXPECT_DOUBLE_EQ(strategy->total_margin, 0);
}

}  // namespace
