// Closing what is left of a followed futures position: the side and size of
// the order, the reservation it takes, and what a failed placement leaves.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/futures_follow_fixture.h"

namespace {

using namespace support::futures_follow_fixture;
using dao_v2::exchange::order_intent::Side;

const std::string POSITION = std::string(IDENTIFIER) + "_s1";

class FuturesFollowCloseTest : public FuturesFollowFixture {
 protected:
  void close(const std::string& close_type = "manual") { run(follower->close_position(POSITION, close_type)); }
};

TEST_F(FuturesFollowCloseTest, ClosesWhatIsNeitherClosedNorPendingOnTheOtherSide) {
  struct Case {
    const char* name;
    const char* side;
    double finish_sheet;
    double order_sheet;
    Side placed_side;
    double placed;
  };
  const Case cases[] = {{"long, all open", "bid", 0, 0, Side::sell, 10},
                        {"short, part closed and part pending", "ask", 2, 4, Side::buy, 4}};
  for (const auto& c : cases) {
    dao->placed.clear();
    Json& position = open_position(c.side);
    position["finish_sheet"] = c.finish_sheet;
    position["order_sheet"] = c.order_sheet;
    close("loss");
    ASSERT_EQ(dao->placed.size(), 1u) << c.name;
    EXPECT_EQ(dao->placed[0].side, c.placed_side) << c.name;
    EXPECT_TRUE(dao->placed[0].reduce_only) << c.name;
    EXPECT_DOUBLE_EQ(lib::number_util::get_number(dao->placed[0].amount).value_or(0), c.placed) << c.name;
    const Json& closing = *record();
    EXPECT_DOUBLE_EQ(closing["order_sheet"].get<double>(), c.order_sheet + c.placed) << c.name;
    EXPECT_EQ(closing["close_id"], Json({{"1", "1"}})) << c.name;
    EXPECT_DOUBLE_EQ(closing["order_sheet_list"]["1"].get<double>(), c.placed) << c.name;
    EXPECT_EQ(closing["close_type"], "loss") << c.name;
  }
}

TEST_F(FuturesFollowCloseTest, SecondCloseSeesTheFirstsReservation) {
  open_position();
  close();
  close();
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_DOUBLE_EQ((*record())["order_sheet"].get<double>(), 10);
}

TEST_F(FuturesFollowCloseTest, FailedOrRaisingPlacementGivesTheReservationBack) {
  struct Case {
    const char* name;
    std::function<std::optional<Order>(const dao_v2::exchange::order_intent::OrderIntent&)> on_place;
  };
  const Case cases[] = {
      {"refused", [](const auto&) { return std::optional<Order>(); }},
      // The order chain answers a request that raises with a failure code.
      {"request raised", [](const auto&) -> std::optional<Order> { throw std::runtime_error("relay gone"); }},
  };
  for (const auto& c : cases) {
    Json& position = open_position();
    position["order_sheet"] = 1;
    dao->on_place = c.on_place;
    try {
      close();
    } catch (const std::exception&) {
      // A placement that raises reaches the caller; the record must not keep it.
    }
    EXPECT_DOUBLE_EQ((*record())["order_sheet"].get<double>(), 1) << c.name;
    EXPECT_TRUE((*record())["close_id"].empty()) << c.name;
    EXPECT_EQ((*record())["close_type"], "follow") << c.name;
  }
  EXPECT_GE(channel->warnings_of("createOrderFail").size(), 1u);
}

TEST_F(FuturesFollowCloseTest, NoPriceOrNothingLeftPlacesNothing) {
  Json& position = open_position();
  position["finish_sheet"] = 10;
  const Json before = position;
  close();
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(*record(), before);
}

}  // namespace

// An opening the exchange filled whose check has not booked it yet (the
// last status pass was just now): the close books it first and closes it,
// even with the strategy paused.
TEST_F(FuturesFollowCloseTest, AnOpeningFilledButNotYetBookedIsBookedThenClosed) {
  Json made = dao_v2::strategy::follow::futures_follow_book::new_record(IDENTIFIER, 10, "cross", "bid", POSITION, 10,
                                                                        static_cast<std::int64_t>(START));
  made["open_id"]["o1"] = "o1";
  made["margin_list"]["o1"] = 100;
  made["create_open_time"] = run(lib::time_util::get_now_time(dao));
  strategy->total_margin = 100;
  follower->position_list[POSITION] = made;
  strategy->core.run_state = false;
  dao->order_replies.push_back(filled("o1", "buy", 10, 101));
  close();
  const Json& closing = *record();
  EXPECT_TRUE(closing["open_id"].empty());
  EXPECT_DOUBLE_EQ(closing["sheet"].get<double>(), 10);
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].side, Side::sell);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(dao->placed[0].amount).value_or(0), 10);
}
