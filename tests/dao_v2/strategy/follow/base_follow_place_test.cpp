// The placement of one follow order: the verb and price of side and op, one
// more attempt only when the first may still succeed, and a timed-out first
// attempt looked up by its client id before anything is sent again.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "support/spot_follow_fixture.h"

namespace {

using dao_v2::exchange::order_intent::PositionSide;
using dao_v2::exchange::order_intent::Side;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;
using support::spot_follow_fixture::SpotFollowFixture;

class FollowPlaceTest : public SpotFollowFixture {
 protected:
  void SetUp() override {
    SpotFollowFixture::SetUp();
    base = hooked();
    run(follower->get_order("btcusdt:binance"));
    order->retry_sleep_time = 0.001;
  }
  dao_v2::strategy::follow::base_follow::FollowOrderResult place(const std::string& side = "bid",
                                                                 const std::string& op = "open") {
    return run(base->check_create_order(order, side, op, 100, 0.5));
  }
  // The attempts answer in turn (support::fake_order_dao::answer_placements).
  void answer_with(std::vector<std::pair<int, std::optional<Order>>> answers) {
    support::fake_order_dao::answer_placements(*dao, std::move(answers));
  }
  std::shared_ptr<support::spot_follow_fixture::HookedFollower> base;
};

TEST_F(FollowPlaceTest, SideAndOpChooseTheMarketVerbAndItsPrice) {
  struct Case {
    std::string side, op;
    Side order_side;
    PositionSide position_side;
    double price;
  };
  const std::vector<Case> cases = {
      {"bid", "open", Side::buy, PositionSide::long_side, 100.3},
      {"bid", "", Side::buy, PositionSide::long_side, 100.3},
      {"ask", "close", Side::sell, PositionSide::long_side, 99.7},
      {"bid", "close", Side::buy, PositionSide::short_side, 100.3},
      {"ask", "", Side::sell, PositionSide::short_side, 99.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side + " " + c.op);
    dao->placed.clear();
    const auto result = place(c.side, c.op);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.order_id, "1");
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(dao->placed[0].side, c.order_side);
    EXPECT_EQ(dao->placed[0].position_side, c.position_side);
    EXPECT_DOUBLE_EQ(dao->placed[0].price.get<double>(), c.price);
    EXPECT_EQ(dao->placed[0].amount, 0.5);
  }
}

TEST_F(FollowPlaceTest, RetriesOnlyWhatMayStillSucceed) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::optional<Order>>> answers;
    std::size_t attempts;
    bool placed;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"busy, then placed", {{10001, std::nullopt}, {200, std::nullopt}}, 2, true, ""},
      {"busy twice", {{10001, std::nullopt}, {10001, std::nullopt}}, 2, false, "refused 10001"},
      {"timed out without a client id, twice", {{5001, std::nullopt}, {5001, std::nullopt}}, 2, false,
       "refused 5001"},
      {"not enough balance", {{10006, std::nullopt}}, 1, false, "refused 10006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    answer_with(c.answers);
    const auto result = place();
    EXPECT_EQ(dao->placed.size(), c.attempts);
    EXPECT_EQ(result.success, c.placed);
    if (c.placed) {
      EXPECT_EQ(result.order_id, "1");
      EXPECT_TRUE(result.log_key.is_null());
      continue;
    }
    EXPECT_TRUE(result.order_id.is_null());
    EXPECT_EQ(result.log_key, "followOrderError");
    EXPECT_EQ(result.log_params, Json({{"msg", c.message}}));
  }
}

TEST_F(FollowPlaceTest, ATimedOutOrderIsLookedUpByItsClientIdBeforeAnyResend) {
  const Order sent = order_with_client_id("c-1");
  Order unknown;  // the exchange's answer for a client id it holds no order of
  unknown.client_id = "c-1";
  struct Case {
    std::string name;
    // The answers by client id, in turn (the id lookup's own, then the resolution's).
    std::vector<std::optional<Order>> lookups;
    std::size_t attempts;
    Json order_id;
  };
  const std::vector<Case> cases = {
      {"the exchange holds it", {order_with("77")}, 1, "77"},
      {"its fate is not told", {}, 1, nullptr},
      {"the exchange holds none", {unknown, unknown}, 2, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    answer_with({{5001, sent}, {200, std::nullopt}});
    dao->client_id_replies.assign(c.lookups.begin(), c.lookups.end());
    dao->open_orders_replies = {std::vector<Order>{}};
    dao->orders_replies = {std::vector<Order>{}};
    const auto result = place();
    EXPECT_EQ(dao->placed.size(), c.attempts);
    EXPECT_EQ(result.order_id, c.order_id);
    EXPECT_EQ(result.success, !c.order_id.is_null());
  }
}

}  // namespace
