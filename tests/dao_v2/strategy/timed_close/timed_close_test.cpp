// The timed close's order price by price type, from the last price: rounded
// away from the market for "over", the limit price for "limit", the last
// price itself for the others without a book, and no price at all without a
// last price (an offset from nothing is no price); its live change, its
// status record and the end of its check loop at expiry.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "dao_v2/strategy/timed_close/timed_close_dao.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"
#include "support/test_strategy.h"

using lib::Json;
namespace tc = dao_v2::strategy::timed_close::timed_close_dao;

TEST(TimedClosePrice, EachPriceTypeFromTheLastPrice) {
  struct Case {
    const char* price_type;
    const char* side;
    double last;
    double expected;
  };
  const std::vector<Case> cases = {
      {"market", "bid", 2000, 2000},      {"over", "bid", 2000, 2001},        {"over", "ask", 2000, 1999},
      {"over", "bid", 1999.99, 2000.989995}, {"limit", "ask", 2000, 1950},    {"queue", "bid", 2000, 2000},
      {"rival", "ask", 2000, 2000},        {"over", "bid", 0, 0},             {"limit", "bid", 0, 0},
  };
  auto master = std::make_shared<support::test_strategy::RecordingMaster>();
  for (const Case& c : cases) {
    auto task = std::make_shared<tc::TimedCloseDao>(Json::object(), master, "t1");
    task->price_type = c.price_type;
    task->order_side = c.side;
    task->limit_price = 1950;
    EXPECT_DOUBLE_EQ(task->get_price(c.last), c.expected) << c.price_type << " " << c.side << " " << c.last;
  }
}

// A live change: every value checked before any is taken, so a bad one
// changes nothing; keys left out or given no number keep their values.
TEST(TimedCloseReset, ChangesTheLiveParametersOrNothing) {
  struct Case {
    Json changes;
    const char* refused;  // the parameter error's key; none: taken
    double op_sheet;
    std::string price_type;
  };
  const std::vector<Case> cases = {
      {Json{{"opSheet", 2}, {"priceType", "over"}, {"over", "abc"}}, nullptr, 2, "over"},
      {Json{{"opSheet", 0}, {"opTrade", 0}}, "opSheet / opTrade", 1, "market"},
      {Json{{"opSheet", 3}, {"over", 0}}, "over", 1, "market"},
      {Json{{"priceType", "maker"}}, "priceType", 1, "market"},
      {Json{{"priceType", "limit"}, {"limitPrice", -1}}, "limitPrice", 1, "market"},
      {Json{{"opTime", 0}}, "opTime", 1, "market"},
      {Json{{"queue", -1}}, "queue", 1, "market"},
      {Json("not a map"), nullptr, 1, "market"},
  };
  auto master = std::make_shared<support::test_strategy::RecordingMaster>();
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::ManualClock clock{master->engine, 1700000000.0};
  for (const Case& c : cases) {
    auto task = std::make_shared<tc::TimedCloseDao>(Json::object(), master, "t1");
    task->conn_dao = std::make_shared<support::ReportChannel>();
    task->op_time = 1700000000;
    task->op_sheet = 1;
    try {
      clock.drive(loop, task->reset_conf(c.changes));
      EXPECT_FALSE(c.refused) << c.changes.dump() << " was taken";
    } catch (const exceptions::common_exception::CommonException& e) {
      ASSERT_TRUE(c.refused) << c.changes.dump() << " was refused";
      EXPECT_EQ(e.get_code(), 10016) << c.changes.dump();
      EXPECT_EQ(e.params, (Json{{"param", c.refused}})) << c.changes.dump();
    }
    EXPECT_EQ(task->op_sheet, c.op_sheet) << c.changes.dump();
    EXPECT_EQ(task->price_type, c.price_type) << c.changes.dump();
    EXPECT_EQ(task->over, 0.0005) << c.changes.dump();
  }
  lib::time_util::reset_for_tests();
}

// The status record: the task's entries follow the base's in the order the
// host reads them, each with its field's value; "strategyStatus" stays at
// the base's place.
TEST(TimedCloseRecord, TheTaskEntriesFollowTheBasesInTheirOrder) {
  auto master = std::make_shared<support::test_strategy::RecordingMaster>();
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::ManualClock clock{master->engine, 1700000000.0};
  auto task = std::make_shared<tc::TimedCloseDao>(Json::object(), master, "t1");
  task->op = "close";
  task->order_side = "ask";
  task->price_type = "limit";
  task->limit_price = 1950;
  task->op_sheet = 2;
  task->op_trade = 3;
  task->expire_time = 1700000600;
  task->op_time = 1700000060;
  task->over = 0.001;
  task->queue = 4;
  task->order_id = "o-1";
  task->actual_close_amount = 5;
  task->actual_close_sheet = 6;
  task->actual_close_trade = 7;
  task->actual_close_price = 8;
  task->strategy_status = "running";
  const Json base = clock.drive(loop, task->get_base_info());
  const Json info = clock.drive(loop, task->get_info());
  std::vector<std::string> added;
  for (const auto& item : info.items()) {
    if (!base.contains(item.key())) added.push_back(item.key());
  }
  const std::vector<std::string> expected = {
      "op",        "side",    "priceType", "limitPrice",        "opSheet",          "opTrade",
      "expireTime", "opTime", "over",      "queue",             "orderId",          "actualCloseAmount",
      "actualCloseSheet", "actualCloseTrade", "actualClosePrice"};
  EXPECT_EQ(added, expected) << info.dump();
  const Json values = Json{{"op", "close"},          {"side", "ask"},
                           {"priceType", "limit"},   {"limitPrice", 1950.0},
                           {"opSheet", 2.0},         {"opTrade", 3.0},
                           {"expireTime", 1700000600}, {"opTime", 1700000060},
                           {"over", 0.001},          {"queue", 4.0},
                           {"orderId", "o-1"},       {"actualCloseAmount", 5.0},
                           {"actualCloseSheet", 6.0}, {"actualCloseTrade", 7.0},
                           {"actualClosePrice", 8.0}, {"strategyStatus", "running"}};
  for (const auto& item : values.items()) EXPECT_EQ(info.value(item.key(), Json()), item.value()) << item.key();
  ASSERT_TRUE(base.contains("strategyStatus"));
  std::vector<std::string> base_keys;
  for (const auto& item : base.items()) base_keys.push_back(item.key());
  std::vector<std::string> head;
  for (const auto& item : info.items()) {
    if (head.size() < base_keys.size()) head.push_back(item.key());
  }
  EXPECT_EQ(head, base_keys) << "the base's entries keep their places";
  lib::time_util::reset_for_tests();
}

// A task past its expiry: the check loop reports the expiry once and ends,
// its status "expired", with no order.
TEST(TimedCloseCheck, ATaskPastItsExpiryIsReportedOnceAndTheLoopEnds) {
  auto master = std::make_shared<support::test_strategy::RecordingMaster>();
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::ManualClock clock{master->engine, 1700000000.0};
  auto task = std::make_shared<tc::TimedCloseDao>(Json::object(), master, "t1");
  auto channel = std::make_shared<support::ReportChannel>();
  task->conn_dao = channel;
  task->op_time = 1700000060;
  task->expire_time = 1699999999;
  task->op_sheet = 1;
  task->core.run_state = true;
  clock.drive(loop, task->_check_ratio());
  EXPECT_FALSE(task->core.run_state);
  EXPECT_EQ(task->strategy_status, "expired");
  EXPECT_TRUE(task->order_id.empty());
  int expiries = 0;
  for (const auto& warning : channel->warnings) expiries += warning.data.dump().find("\"expired\"") != std::string::npos;
  EXPECT_EQ(expiries, 1);
  lib::time_util::reset_for_tests();
}
