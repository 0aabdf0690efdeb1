// The plan order's live change: every value is checked before any is taken,
// so a change with one bad value changes nothing; keys left out, or given no
// number, keep their values; the three sizes are judged together.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "dao_v2/strategy/stop_order/price_limit.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"
#include "support/test_strategy.h"

using lib::Json;
namespace pl = dao_v2::strategy::stop_order::price_limit;

// Drives reset_conf on plans built by hand, then compares the plan's fields with the expected ones
// whether the change was taken or refused. The first test covers the trigger, the sizes, the
// expiry and the stop-loss; the second covers the price, whose rule depends on price_type. Each
// plan gets its conn_dao and starting values before the call, and the clock runs the call on the
// loop, so a refusal comes out of drive as an exception the test can catch.
TEST(PriceLimitReset, ChangesTheLiveParametersWholeOrNotAtAll) {
  struct Case {
    Json changes;
    // One key is expected even when two values are sent badly: trigger_price 0 with
    // take_profit_price -1 is reported as trigger_price.
    const char* refused;  // the parameter error's key; none: taken
    double trigger_price;
    double free_percent;
    double total_amount;
    // A negative expiry is no error: -5 is taken and stored as 0.
    std::int64_t expire_time;
    double stop_loss_price;
  };
  // The plan: sized by half the free size, trigger 100, expiry 5000, stop-loss 90.
  const std::vector<Case> cases = {
      {Json{{"trigger_price", "250.5"}, {"expire_time", -5}}, nullptr, 250.5, 0.5, 0, 0, 90},
      {Json{{"trigger_price", "abc"}}, nullptr, 100, 0.5, 0, 5000, 90},
      {Json{{"trigger_price", 0}, {"take_profit_price", -1}}, "trigger_price", 100, 0.5, 0, 5000, 90},
      {Json{{"trigger_price", 2000}, {"stop_loss_price", -1}}, "stop_loss_price", 100, 0.5, 0, 5000, 90},
      {Json{{"trigger_type", "GT"}}, "trigger_type", 100, 0.5, 0, 5000, 90},
      {Json{{"free_percent", 0}}, pl::SIZE_KEYS, 100, 0.5, 0, 5000, 90},
      {Json{{"free_percent", 0}, {"total_amount", 1}}, nullptr, 100, 0, 1, 5000, 90},
      {Json{{"stop_loss_price", 0}}, nullptr, 100, 0.5, 0, 5000, 0},
      {Json{{"op", "close"}, {"price_type", "limit"}}, nullptr, 100, 0.5, 0, 5000, 90},
      {Json("not a map"), nullptr, 100, 0.5, 0, 5000, 90},
  };
  auto master = std::make_shared<support::test_strategy::RecordingMaster>();
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::ManualClock clock{master->engine, 1700000000.0};
  for (const Case& c : cases) {
    // A new plan for each row, so a change taken by one row cannot leak into the next.
    auto plan = std::make_shared<pl::PriceLimit>(Json::object(), master, "p1");
    plan->conn_dao = std::make_shared<support::ReportChannel>();
    plan->trigger_price = 100;
    plan->trigger_type = "lt";
    plan->price_type = "market";
    // The only size set here: free_percent 0 alone leaves no size and is refused under SIZE_KEYS,
    // while free_percent 0 with total_amount 1 still leaves one and is taken.
    plan->free_percent = 0.5;
    plan->expire_time = 5000;
    plan->stop_loss_price = 90;
    try {
      clock.drive(loop, plan->reset_conf(c.changes));
      EXPECT_FALSE(c.refused) << c.changes.dump() << " was taken";
    } catch (const exceptions::common_exception::CommonException& e) {
      // Fatal and first, because a null refused must not reach the Json built from it below.
      ASSERT_TRUE(c.refused) << c.changes.dump() << " was refused";
      EXPECT_EQ(e.get_code(), 10016) << c.changes.dump();
      EXPECT_EQ(e.params, (Json{{"param", c.refused}})) << c.changes.dump();
    }
    EXPECT_EQ(plan->trigger_price, c.trigger_price) << c.changes.dump();
    EXPECT_EQ(plan->free_percent, c.free_percent) << c.changes.dump();
    EXPECT_EQ(plan->total_amount, c.total_amount) << c.changes.dump();
    EXPECT_EQ(plan->expire_time, c.expire_time) << c.changes.dump();
    EXPECT_EQ(plan->stop_loss_price, c.stop_loss_price) << c.changes.dump();
    // The test never sets op, so "open" is the value a new plan starts with; the row sending op
    // and price_type is taken without moving either.
    EXPECT_EQ(plan->op, "open") << c.changes.dump();
    EXPECT_EQ(plan->price_type, "market") << c.changes.dump();
  }
  lib::time_util::reset_for_tests();
}

// The same price of 0 goes to both types: the market plan stores it, the limit plan refuses it and
// keeps its 100.
TEST(PriceLimitReset, APriceOfNothingIsRefusedOnlyForALimitPlan) {
  auto master = std::make_shared<support::test_strategy::RecordingMaster>();
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::ManualClock clock{master->engine, 1700000000.0};
  for (const char* type : {"market", "limit"}) {
    auto plan = std::make_shared<pl::PriceLimit>(Json::object(), master, "p1");
    plan->conn_dao = std::make_shared<support::ReportChannel>();
    plan->price_type = type;
    plan->price = 100;
    // With a size in place, the price is the only value left to refuse.
    plan->total_trade = 10;
    bool refused = false;
    try {
      clock.drive(loop, plan->reset_conf(Json{{"price", 0}}));
    } catch (const exceptions::common_exception::CommonException& e) {
      refused = true;
      EXPECT_EQ(e.params, (Json{{"param", "price"}}));
    }
    EXPECT_EQ(refused, std::string(type) == "limit") << type;
    EXPECT_EQ(plan->price, refused ? 100 : 0) << type;
  }
  lib::time_util::reset_for_tests();
}
