// The walks over all positions (each position guarded), the close-out and
// the strategy-wide loss limit at the money's precision.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/spot_follow_fixture.h"

namespace {

using lib::Json;
using support::spot_follow_fixture::SpotFollowFixture;

class ChecksTest : public SpotFollowFixture {};

// The walk must guard each position on its own. The raising p2 still shows up in the recorded
// lists, so its attempt was made, and p3 after it proves that the error did not end the walk.
TEST_F(ChecksTest, AFailingPositionLeavesTheOthersToTheWalk) {
  auto base = hooked({"p1", "p2", "p3"});
  base->raising = {"p2"};
  const std::uint64_t pass_before = strategy->check_pass;
  run(base->check_orders());
  EXPECT_EQ(base->checked, (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_GT(strategy->check_pass, pass_before);  // a new pass: each pair refreshes once in it
  run(base->cancel_all_orders());
  EXPECT_EQ(base->cancelled, (std::vector<std::string>{"p1", "p2", "p3"}));
}

// The close type picks the last pass over what is left: "exit" cancels the orders, "manual" checks
// them. Either way each position is first closed with that type.
TEST_F(ChecksTest, TheCloseOutClosesEveryPositionThenCancelsOrChecksWhatIsLeft) {
  struct Case {
    std::string close_type;
    std::vector<std::string> cancelled, checked;
  };
  const std::vector<Case> cases = {
      {"exit", {"p1", "p2", "p3"}, {}},
      {"manual", {}, {"p1", "p2", "p3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.close_type);
    auto base = hooked({"p1", "p2", "p3"});
    // One close that raises stops neither the later ones nor the last pass.
    base->raising = {"p2"};
    run(base->close_all(c.close_type));
    EXPECT_EQ(base->closed, (std::vector<std::string>{"p1:" + c.close_type, "p2:" + c.close_type,
                                                      "p3:" + c.close_type}));
    EXPECT_EQ(base->cancelled, c.cancelled);
    EXPECT_EQ(base->checked, c.checked);
  }
  // A position gone while an earlier one closes is skipped.
  auto base = hooked({"p1", "p2"});
  // p2 leaves the list while p1's close is still running, so the walk has to look each position up
  // again before closing it.
  base->on_close = [&base](const std::string&) { base->position_list.erase("p2"); };
  run(base->close_all("manual"));
  EXPECT_EQ(base->closed, (std::vector<std::string>{"p1:manual"}));
  // The hooked close only records, so p1 is still listed here and the list counts as empty only
  // after the clear.
  EXPECT_FALSE(run(base->check_position_empty()));
  base->position_list.clear();
  EXPECT_TRUE(run(base->check_position_empty()));
}

TEST_F(ChecksTest, AStopEndsTheCloseOutsPauseAtOnce) {
  auto base = hooked({"p1"});
  base->close_all_wait = std::chrono::milliseconds(2000);
  const double start = time.now();
  bool done = false;
  in_background(base->close_all("manual"), done);
  advance(0.5);
  ASSERT_FALSE(done);
  // The last pass comes after the pause, so nothing is checked yet at 0.5 s of the 2 s.
  EXPECT_TRUE(base->checked.empty());
  strategy->core.run_state = false;
  drain();
  EXPECT_TRUE(done);
  EXPECT_EQ(base->checked, (std::vector<std::string>{"p1"}));
  // The clock still stands at 0.5 s: the stop cut off the remaining 1.5 s, yet the last check ran.
  EXPECT_NEAR(time.now() - start, 0.5, 1e-6);
}

// The total is win plus floating profit, and the flag turns "1" only below minus the limit. With a
// limit of 100, -60 - 40 = -100 stays "0", while -60 - 40.4 = -100.4 fires; rounding to whole
// units would miss it.
TEST_F(ChecksTest, TheLossLimitFiresOnAnyLossPastItAtTheMoneysPrecision) {
  struct Case {
    std::string name;
    double limit, win, float_profit;
    bool totals_asked;
    double total_profit;
    std::string flag;
  };
  const std::vector<Case> cases = {
      {"no limit", 0, -60, -40.6, false, 7, "0"},
      {"within the limit", 100, -60, -40, true, -100, "0"},
      {"past by 0.4", 100, -60, -40.4, true, -100.4, "1"},
      {"past by 0.6", 100, -60, -40.6, true, -100.6, "1"},
      {"a limit below 1", 0.5, -0.3, -0.3, true, -0.6, "1"},
      {"a limit below 1 not reached", 0.5, -0.3, -0.1, true, -0.4, "0"},
      {"past by one unit of the last place", 100, -100.00000001, 0, true, -100.00000001, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = hooked();
    strategy->total_stop_loss = c.limit;
    strategy->win = c.win;
    // The strategy is shared by the cases, so a flag raised by one must not carry into the next.
    strategy->is_loss_close = "0";
    // This marker survives only when the limit is 0, where neither the totals nor the sum is
    // worked out.
    strategy->total_profit = 7.0;
    // The totals refresh the floating profit, as a market follower's do.
    base->on_totals = [this, &c] { strategy->float_profit = c.float_profit; };
    run(base->check_all_stop());
    EXPECT_EQ(base->totals, c.totals_asked ? 1 : 0);
    EXPECT_DOUBLE_EQ(strategy->total_profit.get<double>(), c.total_profit);
    EXPECT_EQ(strategy->is_loss_close, c.flag);
  }
}

}  // namespace
