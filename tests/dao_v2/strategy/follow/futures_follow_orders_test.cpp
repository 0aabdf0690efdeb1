// Order tracking of a followed futures position: the 20 s status passes, the
// bookings of finished orders (once each, however checks overlap), the end of
// a position, and the cancel of its working orders at the end.
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "lib/time_util.h"
#include "support/futures_follow_fixture.h"

namespace {

using namespace support::futures_follow_fixture;

const std::string POSITION = std::string(IDENTIFIER) + "_s1";

class FuturesFollowOrdersTest : public FuturesFollowFixture {
 protected:
  // A fresh record with one pending opening order "o1" that reserved 100.
  Json& pending_opening() {
    Json made = dao_v2::strategy::follow::futures_follow_book::new_record(IDENTIFIER, 10, "cross", "bid", POSITION,
                                                                          10, static_cast<std::int64_t>(START));
    made["open_id"]["o1"] = "o1";
    made["margin_list"]["o1"] = 100;
    strategy->total_margin = 100;
    follower->position_list[POSITION] = made;
    return held();
  }
  double now() { return run(lib::time_util::get_now_time(dao)); }
  void check() { run(follower->check_one_order(POSITION)); }
};

TEST_F(FuturesFollowOrdersTest, FirstCheckBooksTheOpeningAtOnce) {
  pending_opening();
  dao->order_replies.push_back(filled("o1", "buy", 10, 101, -0.5));
  const double at = now();
  check();
  drain();
  ASSERT_NE(record(), nullptr);
  const Json& booked = *record();
  EXPECT_DOUBLE_EQ(booked["sheet"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(booked["price"].get<double>(), 101);
  EXPECT_DOUBLE_EQ(booked["total_margin"].get<double>(), 101);
  EXPECT_DOUBLE_EQ(strategy->total_margin, 101);
  EXPECT_TRUE(booked["open_id"].empty());
  EXPECT_NEAR(booked["create_open_time"].get<double>(), at, 1);
  EXPECT_FALSE(booked.contains("create_close_time"));
  const std::vector<Json> reports = channel->warnings_of("createOrderSuccess");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["op"], "open");
  EXPECT_EQ(reports[0]["side"], "bid");
  EXPECT_EQ(reports[0]["currency"], "USDT");
}

TEST_F(FuturesFollowOrdersTest, StatusPassesComeMoreThanTwentySecondsApart) {
  struct Case {
    const char* name;
    double since_stamp;  // seconds between the stored stamp and now
    bool fetched;
  };
  const Case cases[] = {{"20 s", 20, false}, {"20.5 s", 20.5, true}, {"working order", 30, true}};
  for (const auto& c : cases) {
    dao->calls.clear();
    Json& position = pending_opening();
    position["create_open_time"] = now() - c.since_stamp;
    check();
    EXPECT_EQ(dao->count("get_order"), c.fetched ? 1u : 0u) << c.name;
    // Nothing finished: the order stays pending.
    EXPECT_EQ((*record())["open_id"].size(), 1u) << c.name;
  }
}

TEST_F(FuturesFollowOrdersTest, OverlappingChecksBookAnOrderOnce) {
  pending_opening();
  dao->order_lookup_seconds = 25;
  dao->order_replies.push_back(filled("o1", "buy", 10, 100));
  dao->order_replies.push_back(filled("o1", "buy", 10, 100));
  bool first = false;
  bool second = false;
  in_background(follower->check_one_order(POSITION), first);
  advance(21);
  in_background(follower->check_one_order(POSITION), second);
  advance(60);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(dao->count("get_order"), 2u);
  EXPECT_DOUBLE_EQ((*record())["sheet"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(strategy->total_margin, 100);
  EXPECT_EQ(channel->warnings_of("createOrderSuccess").size(), 1u);
}

TEST_F(FuturesFollowOrdersTest, ClosingFillThatLeavesNothingEndsThePosition) {
  Json& position = open_position();
  position["close_id"]["c1"] = "c1";
  position["order_sheet"] = 10;
  position["order_sheet_list"]["c1"] = 10;
  position["close_type"] = "profit";
  position["stop_price"] = 110.5;
  dao->order_replies.push_back(filled("c1", "sell", 10, 110, -0.5));
  const double at = now();
  check();
  drain();
  EXPECT_EQ(record(), nullptr);
  ASSERT_TRUE(follower->position_history.contains(POSITION));
  const Json& entry = follower->position_history[POSITION];
  EXPECT_EQ(entry["finishTime"], std::to_string(static_cast<std::int64_t>(at)));
  EXPECT_EQ(entry["closeType"], "profit");
  EXPECT_EQ(entry["profit"], "99.500000");
  EXPECT_NEAR(lib::number_util::get_number(strategy->win).value_or(0), 99.5, 1e-9);
  EXPECT_DOUBLE_EQ(strategy->total_margin, 0);
  const std::vector<Json> profits = channel->warnings_of("profitSuccess");
  ASSERT_EQ(profits.size(), 1u);
  EXPECT_EQ(profits[0]["price"], "110.5");
  // The last position of the pair and mode releases its order object.
  EXPECT_EQ(follower->dao_list[IDENTIFIER].count("cross"), 0u);
  EXPECT_EQ(order->closes, 1);
}

TEST_F(FuturesFollowOrdersTest, PartialCloseKeepsThePositionAndRunsTheWatch) {
  Json& position = open_position();
  position["close_id"]["c1"] = "c1";
  position["order_sheet"] = 4;
  position["order_sheet_list"]["c1"] = 4;
  position["profit_type"] = "gt";
  position["profit_price"] = 200;
  dao->order_replies.push_back(filled("c1", "sell", 4, 110));
  check();
  ASSERT_NE(record(), nullptr);
  EXPECT_DOUBLE_EQ((*record())["finish_sheet"].get<double>(), 4);
  EXPECT_DOUBLE_EQ((*record())["order_sheet"].get<double>(), 0);
  EXPECT_DOUBLE_EQ((*record())["total_margin"].get<double>(), 60);
  EXPECT_TRUE(follower->position_history.empty());
  EXPECT_EQ(follower->dao_list[IDENTIFIER].count("cross"), 1u);
  // The watch ran: it read the candles of the pair.
  EXPECT_GE(dao->candle_fetches, 1);
}

TEST_F(FuturesFollowOrdersTest, CancelBooksWhatTheWithdrawnOrdersFilled) {
  Json& position = pending_opening();
  position["close_id"]["c1"] = "c1";
  dao->cancel_replies.push_back([](const Json&) { return filled("o1", "buy", 3, 100, 0, "canceled"); });
  dao->order_replies.push_back(filled("o1", "buy", 3, 100, 0, "canceled"));
  dao->order_replies.push_back(filled("c1", "sell", 0, 100, 0, "canceled"));
  // What the withdrawn opening filled is closed before the position ends.
  dao->order_replies.push_back(filled("1", "sell", 3, 100));
  run(follower->cancel_one_position(POSITION));
  drain();
  EXPECT_EQ(record(), nullptr);
  ASSERT_TRUE(follower->position_history.contains(POSITION));
  EXPECT_EQ(follower->position_history[POSITION]["sheet"], "3.000000");
  EXPECT_EQ(follower->position_history[POSITION]["finishSheet"], "3.000000");
  EXPECT_EQ(follower->position_history[POSITION]["closeType"], "exit");
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(dao->placed[0].reduce_only);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(dao->placed[0].amount).value_or(0), 3);
  // The reservation of 100 gave way to the 30 the three contracts held, and
  // their close gave that back.
  EXPECT_DOUBLE_EQ(strategy->total_margin, 0);
  EXPECT_EQ(channel->warnings_of("createOrderSuccess").size(), 2u);
}

TEST_F(FuturesFollowOrdersTest, CancelGivesUpAfterTheOrderTimeLimitAndBooksTheFinalState) {
  auto& config = conf::process_config::get();
  const int kept = config.process_mot;
  config.process_mot = 5;
  pending_opening();
  // The exchange keeps the order working through every cancel; once the
  // bound has run out it reports it ended with 2 filled.
  for (int i = 0; i < 200; ++i) dao->order_replies.push_back(filled("o1", "buy", 0, 100, 0, "open"));
  const double start = now();
  dao->on_call = [this, start, switched = false](const auto& call) mutable {
    if (switched || call.what != "get_order" || call.time < start + 6) return;
    switched = true;
    dao->order_replies.clear();
    dao->order_replies.push_back(filled("o1", "buy", 0, 100, 0, "open"));
    dao->order_replies.push_back(filled("o1", "buy", 2, 100, 0, "canceled"));
    dao->order_replies.push_back(filled("1", "sell", 2, 100));
  };
  bool done = false;
  in_background(follower->cancel_one_position(POSITION), done);
  advance(120);
  config.process_mot = kept;
  ASSERT_TRUE(done);
  EXPECT_EQ(record(), nullptr);
  EXPECT_EQ(follower->position_history[POSITION]["sheet"], "2.000000");
  // The two it filled were closed on the way out.
  EXPECT_EQ(follower->position_history[POSITION]["finishSheet"], "2.000000");
  EXPECT_DOUBLE_EQ(strategy->total_margin, 0);
}

}  // namespace
