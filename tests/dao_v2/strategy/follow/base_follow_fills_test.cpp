// The fill checks both followers share, on the futures follower's record: a
// status pass of one kind of pending orders and its stamp, and the stop of a
// pass once the strategy no longer runs.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/time_util.h"
#include "support/futures_follow_fixture.h"

namespace {

using namespace support::futures_follow_fixture;
using dao_v2::strategy::follow::base_follow::CLOSING;
using dao_v2::strategy::follow::base_follow::FillBooking;
using dao_v2::strategy::follow::base_follow::OPENING;

const std::string POSITION = std::string(IDENTIFIER) + "_s1";

class BaseFollowFillsTest : public FuturesFollowFixture {
 protected:
  void SetUp() override {
    FuturesFollowFixture::SetUp();
    one_order = run(follower->get_order(IDENTIFIER, "cross"));
    now = run(lib::time_util::get_now_time(dao));
  }
  // Books nothing and says "finished" for the ids in `finishing`.
  FillBooking noting(std::vector<std::string> finishing = {}) {
    return [this, finishing](Json&, const Json&, const std::string& id) {
      booked.push_back(id);
      return std::find(finishing.begin(), finishing.end(), id) != finishing.end();
    };
  }
  std::optional<bool> pass(const dao_v2::strategy::follow::base_follow::PendingKind& kind, FillBooking book) {
    return run(follower->check_pending(one_order, POSITION, kind, now, std::move(book)));
  }

  dao_v2::common::order_base::OrderPtr one_order;
  double now = 0;
  std::vector<std::string> booked;
};

TEST_F(BaseFollowFillsTest, PassBooksFinishedOrdersInTheirOrderAndSaysWhetherOneFinished) {
  Json& position = open_position();
  for (const char* id : {"c1", "c2", "c3"}) position["close_id"][id] = id;
  dao->order_replies.push_back(filled("c1", "sell", 4, 100));
  dao->order_replies.push_back(filled("c2", "sell", 0, 100, 0, "open"));
  dao->order_replies.push_back(filled("c3", "sell", 6, 100));
  EXPECT_EQ(pass(CLOSING, noting({"c1"})), std::optional<bool>(true));
  // The booking that finished comes first; the rest of the pass is booked too.
  EXPECT_EQ(booked, (std::vector<std::string>{"c1", "c3"}));
  EXPECT_DOUBLE_EQ((*record())["create_close_time"].get<double>(), now);
  EXPECT_FALSE(record()->contains("create_open_time"));
}

TEST_F(BaseFollowFillsTest, NoPassWithoutPendingOrdersOrWhileTheStrategyStops) {
  open_position();
  EXPECT_EQ(pass(OPENING, noting()), std::nullopt);
  EXPECT_FALSE(record()->contains("create_open_time"));

  held()["open_id"]["o1"] = "o1";
  dao->order_replies.push_back(filled("o1", "buy", 1, 100));
  strategy->core.run_state = false;
  // The pass is stamped but fetches nothing.
  EXPECT_EQ(pass(OPENING, noting()), std::optional<bool>(false));
  EXPECT_EQ(dao->count("get_order"), 0u);
  EXPECT_DOUBLE_EQ((*record())["create_open_time"].get<double>(), now);
  EXPECT_TRUE(booked.empty());
}

}  // namespace
