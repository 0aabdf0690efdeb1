// The hedge's spread loop, one pass at a time on the legs' cached books: the
// "ratio" frame of every pass, the hit records up to the hit count, strict
// thresholds, the prices each operation is handed by its flag, stale and
// unusable books, the funding conditions, and the pass done where the
// loop's pause ends.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/time_util.h"
#include "support/hedging_fixture.h"

namespace {

using lib::Json;
using support::hedging_fixture::HedgingFixture;
using support::hedging_fixture::Operation;
using support::hedging_fixture::ProbeHedge;

class HedgingSpreadTest : public HedgingFixture {
 protected:
  // Primary 102 / 102.1, perpetual 100 / 100.5: opening high 0.0149, closing high 0.021.
  void usual_books() { set_books(102, 102.1, 100, 100.5); }
  void pass(ProbeHedge& hedge) {
    hedge.check_ratio_pass(depth_timeout);
    drain();
  }
  bool depth_timeout = false;
};

TEST_F(HedgingSpreadTest, EveryPassSendsItsRatioAndHitsAreToldUpToTheCount) {
  const auto hedge = bare_hedge();
  capture_dispatch(*hedge);
  usual_books();
  for (int i = 0; i < 3; ++i) pass(*hedge);
  const std::vector<Json> frames = ratio_frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (Json{{"ratio", "1.49"}}));
  EXPECT_EQ(hedge->high_open_ratio, 0.0149);
  const std::vector<Json> hits = logs_of("ratio");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["params"], (Json{{"ratio", "1.49"}, {"now_number", 1}, {"limit_number", 2}}));
  EXPECT_EQ(hits[1]["params"]["now_number"], 2);
  // From the count on every pass hands the operation off; no counter is reset by it.
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[0].operation, Operation::open_high);
  EXPECT_EQ(dispatched[1].cancel_ratio, 0.01);
  EXPECT_EQ(hedge->high_open_number, 3);
  EXPECT_EQ(hedge->high_close_number, 0);
  EXPECT_EQ(hedge->low_open_number, 0);
}

TEST_F(HedgingSpreadTest, AMissResetsTheCountAndAHeldLockSilencesTheRecords) {
  const auto hedge = bare_hedge();
  capture_dispatch(*hedge);
  usual_books();
  pass(*hedge);
  set_books(101, 101.1, 100, 100.5);  // 0.005: below the threshold
  pass(*hedge);
  EXPECT_EQ(hedge->high_open_number, 0);
  usual_books();
  ASSERT_TRUE(hedge->lock_for_order());
  pass(*hedge);
  pass(*hedge);
  EXPECT_EQ(hedge->high_open_number, 2);
  EXPECT_EQ(logs_of("ratio").size(), 1u);
  // The dispatch does not look at the lock: the action itself refuses.
  EXPECT_EQ(dispatched.size(), 1u);
}

TEST_F(HedgingSpreadTest, ThresholdsAreStrict) {
  struct Case {
    bool high;
    bool open;
    double threshold;
    bool hit;
  };
  // Opening high 0.0149 must be above, closing high 0.021 below, opening low
  // 0.021 below, closing low 0.0149 above.
  for (const Case& c : {Case{true, true, 0.0149, false}, Case{true, true, 0.0148, true},
                        Case{true, false, 0.021, false}, Case{true, false, 0.0211, true},
                        Case{false, true, 0.021, false}, Case{false, true, 0.0211, true},
                        Case{false, false, 0.0149, false}, Case{false, false, 0.0148, true}}) {
    const auto hedge = bare_hedge(c.high);
    capture_dispatch(*hedge);
    hedge->open = c.open;
    hedge->close = !c.open;
    hedge->max_number = 1;
    (c.high ? (c.open ? hedge->high_open_pct : hedge->high_close_pct)
            : (c.open ? hedge->low_open_pct : hedge->low_close_pct)) = c.threshold;
    dispatched.clear();
    usual_books();
    pass(*hedge);
    EXPECT_EQ(dispatched.size(), c.hit ? 1u : 0u) << c.high << c.open << c.threshold;
  }
}

TEST_F(HedgingSpreadTest, EachOperationIsHandedThePricesItsFlagChooses) {
  struct Case {
    bool high;
    bool open;
    bool flag;
    Operation operation;
    double primary_price;
    double secondary_price;
  };
  // One-step prices: the primary sells at 102.01 or buys at 102.09, the
  // perpetual sells at 100.01 or buys at 100.49.
  const std::vector<Case> cases = {
      {true, true, true, Operation::open_high, 102.01, 100.5},
      {true, true, false, Operation::open_high, 102, 100.49},
      {true, false, true, Operation::close_high, 102.09, 100},
      {true, false, false, Operation::close_high, 102.1, 100.01},
      {false, true, true, Operation::open_low, 102.09, 100},
      {false, true, false, Operation::open_low, 102.1, 100.01},
      {false, false, true, Operation::close_low, 102.01, 100.5},
      {false, false, false, Operation::close_low, 102, 100.49},
  };
  for (const Case& c : cases) {
    const auto hedge = bare_hedge(c.high);
    capture_dispatch(*hedge);
    hedge->open = c.open;
    hedge->close = !c.open;
    hedge->max_number = 1;
    hedge->high_open_pct = 0.01;
    hedge->high_close_pct = 0.03;
    hedge->low_open_pct = 0.03;
    hedge->low_close_pct = 0.01;
    for (bool* flag : {&hedge->high_open_check_ratio_state, &hedge->high_close_check_ratio_state,
                       &hedge->low_open_check_ratio_state, &hedge->low_close_check_ratio_state}) {
      *flag = c.flag;
    }
    dispatched.clear();
    usual_books();
    pass(*hedge);
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].operation, c.operation);
    EXPECT_DOUBLE_EQ(dispatched[0].primary_price, c.primary_price) << c.high << c.open << c.flag;
    EXPECT_DOUBLE_EQ(dispatched[0].secondary_price, c.secondary_price) << c.high << c.open << c.flag;
  }
}

TEST_F(HedgingSpreadTest, AStaleBookStopsTheCountAndItsRecoveryIsToldOnce) {
  const auto hedge = bare_hedge();
  capture_dispatch(*hedge);
  usual_books();
  pass(*hedge);
  EXPECT_EQ(hedge->high_open_number, 1);
  // The perpetual's exchange stream is 10 s old: still fresh; a data-server book 5 s old too.
  set_book(*future_dao, 100, 100.5, 10000, false);
  set_book(*dao, 102, 102.1, 5000, true);
  pass(*hedge);
  EXPECT_EQ(hedge->high_open_number, 2);
  set_book(*dao, 102, 102.1, 5001, true);
  pass(*hedge);
  pass(*hedge);
  // The ratio still goes out in a stale pass; nothing counts.
  EXPECT_EQ(ratio_frames().size(), 4u);
  EXPECT_EQ(hedge->high_open_number, 0);
  EXPECT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(logs_of("depth_update_timeout").size(), 1u);
  usual_books();
  pass(*hedge);
  pass(*hedge);
  EXPECT_EQ(logs_of("depth_update_recover").size(), 1u);
  EXPECT_EQ(hedge->high_open_number, 2);
}

TEST_F(HedgingSpreadTest, ABookWithoutAUsablePriceIsNoPass) {
  const auto hedge = bare_hedge();
  capture_dispatch(*hedge);
  usual_books();
  pass(*hedge);
  for (const auto& books : {std::vector<double>{0, 102.1, 100, 100.5}, std::vector<double>{102, 102.1, -1, 100.5},
                            std::vector<double>{102, 0, 100, 100.5}}) {
    set_books(books[0], books[1], books[2], books[3]);
    pass(*hedge);
    EXPECT_FALSE(hedge->high_open_ratio);
  }
  EXPECT_EQ(ratio_frames().size(), 1u);
  EXPECT_EQ(hedge->high_open_number, 1);
}

TEST_F(HedgingSpreadTest, FundingConditionsJoinTheSpread) {
  struct Case {
    const char* name;
    std::string op_type;
    std::optional<double> rate;
    std::string compare;
    double fund_ratio;
    double fund_time_offset_ms;
    bool spread_holds;
    bool hit;
    Json fee_rate;
  };
  // The perpetual is the only swap leg: its current rate is the measure.
  const std::vector<Case> cases = {
      {"and, rate below", "and", -0.0003, "lt", -0.0005, 60000, true, true, "-0.05"},
      {"and, rate not below", "and", -0.0003, "lt", 0.0001, 60000, true, false, nullptr},
      {"and, funding time passed", "and", -0.0003, "lt", -0.0005, -1, true, false, nullptr},
      {"or, funding alone", "or", -0.0003, "lt", -0.0005, 60000, false, true, "-0.05"},
      {"or, neither", "or", -0.0003, "lt", 0.0001, 60000, false, false, nullptr},
      {"or, funding time passed, spread", "or", -0.0003, "lt", -0.0005, -1, true, true, nullptr},
      {"none", "", std::nullopt, "", -0.0005, 60000, true, true, nullptr},
      // An operator without its rate leaves the spread alone, under "and" and under "or".
      {"and without a rate", "and", std::nullopt, "lt", -0.0005, 60000, true, true, nullptr},
      {"or without a rate", "or", std::nullopt, "lt", -0.0005, 60000, false, false, nullptr},
      {"or without a comparison", "or", -0.0003, "", -0.0005, 60000, false, false, nullptr},
  };
  for (const Case& c : cases) {
    const auto hedge = bare_hedge();
    capture_dispatch(*hedge);
    hedge->max_number = 1;
    hedge->open_op_type = c.op_type;
    hedge->open_fee_ratio = c.rate;
    hedge->open_compare_type = c.compare;
    hedge->secondary.fund_ratio = c.fund_ratio;
    hedge->secondary.fund_time = static_cast<std::int64_t>(time.now() * 1000 + c.fund_time_offset_ms);
    channel->logs.clear();
    dispatched.clear();
    if (c.spread_holds) {
      usual_books();
    } else {
      set_books(101, 101.1, 100, 100.5);
    }
    pass(*hedge);
    EXPECT_EQ(dispatched.size(), c.hit ? 1u : 0u) << c.name;
    const std::vector<Json> hits = logs_of("ratio");
    ASSERT_EQ(hits.size(), c.hit ? 1u : 0u) << c.name;
    if (c.hit) EXPECT_EQ(hits[0]["params"].value("feeRate", Json(nullptr)), c.fee_rate) << c.name;
    // The frame carries the leg's rate whatever the condition.
    EXPECT_TRUE(ratio_frames().at(0).contains("feeRate")) << c.name;
  }
}

// Where its pause ends the loop does the pass itself, unless the pass has
// something to await: a leg whose symbol moved, the "longNoOpen" warning due,
// or a run that is down. Then it changes nothing and leaves the full pass.
TEST_F(HedgingSpreadTest, AQuietPassIsTheWholePassUnlessItHasSomethingToAwait) {
  struct Case {
    const char* name;
    std::function<void(ProbeHedge&)> set;
    bool quiet;
  };
  const auto idle_for_an_hour = [](ProbeHedge& h) {
    h.time_for_cal_no_open = lib::time_util::local_seconds() - 3601;
  };
  const std::vector<Case> cases = {
      {"nothing to await", [](ProbeHedge&) {}, true},
      {"primary moved", [](ProbeHedge& h) { h.primary.order->symbol = "BTCUSDT-OLD"; }, false},
      {"secondary moved", [](ProbeHedge& h) { h.secondary.order->symbol = "BTCUSDT-OLD"; }, false},
      {"no open for an hour", idle_for_an_hour, false},
      {"its warning already sent",
       [&](ProbeHedge& h) {
         idle_for_an_hour(h);
         h.is_send_long_no_open = true;
       },
       true},
      {"run down", [](ProbeHedge& h) { h.core.run_state = false; }, false},
      {"failed", [](ProbeHedge& h) { h.process_error = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = bare_hedge();
    capture_dispatch(*hedge);
    usual_books();
    c.set(*hedge);
    const std::size_t before = ratio_frames().size();
    EXPECT_EQ(hedge->quiet_ratio_pass(depth_timeout), c.quiet);
    drain();
    EXPECT_EQ(ratio_frames().size() - before, c.quiet ? 1u : 0u);
    EXPECT_EQ(hedge->high_open_number, c.quiet ? 1 : 0);
    EXPECT_EQ(hedge->high_open_ratio.has_value(), c.quiet);
  }
}

// A configuration that only holds openings back on a failure keeps passing
// through it, and one that watches for no opening without the open flag warns
// on an idle run that may not open; the defaults do neither.
class OpeningsOnlyHedge : public ProbeHedge {
 public:
  using ProbeHedge::ProbeHedge;
  bool error_ends_loop() const override { return false; }
  bool long_no_open_watched() const override { return true; }
};

TEST_F(HedgingSpreadTest, TheFailureAndNoOpeningHooksDecideTheQuietPass) {
  struct Case {
    const char* name;
    bool hooked;
    bool failed;
    bool idle_without_open;
    bool quiet;
  };
  const std::vector<Case> cases = {
      {"default, failed", false, true, false, false},
      {"hooked, failed", true, true, false, true},
      {"default, idle and not opening", false, false, true, true},
      {"hooked, idle and not opening", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ProbeHedge> hedge;
    if (c.hooked) {
      hedge = bare_hedge<OpeningsOnlyHedge>();
    } else {
      hedge = bare_hedge();
    }
    capture_dispatch(*hedge);
    usual_books();
    hedge->process_error = c.failed;
    if (c.idle_without_open) {
      hedge->open = false;
      hedge->time_for_cal_no_open = lib::time_util::local_seconds() - 3601;
    }
    EXPECT_EQ(hedge->ended_by_error(), c.failed && !c.hooked);
    EXPECT_EQ(hedge->long_no_open_due(lib::time_util::local_seconds()), c.idle_without_open && c.hooked);
    EXPECT_EQ(hedge->quiet_ratio_pass(depth_timeout), c.quiet);
    drain();
  }
}

// A pass that fails where the pause ends is done all the same: the full pass
// would send a second "ratio" frame and count the hit twice.
TEST_F(HedgingSpreadTest, AQuietPassThatFailsIsNotPassedAgain) {
  const auto hedge = bare_hedge();
  hedge->max_number = 1;
  int dispatches = 0;
  hedge->dispatch = [&](auto...) {
    ++dispatches;
    throw std::runtime_error("no dispatch");
  };
  usual_books();
  EXPECT_TRUE(hedge->quiet_ratio_pass(depth_timeout));
  drain();
  EXPECT_EQ(dispatches, 1);
  EXPECT_EQ(ratio_frames().size(), 1u);
  EXPECT_EQ(hedge->high_open_number, 1);
}

// A leg has moved when its order object names another symbol than the leg
// keeps, whatever kind of value either is; a leg without a symbol or an
// order object never has.
TEST_F(HedgingSpreadTest, ALegHasMovedWhenItsOrderNamesAnotherSymbol) {
  using dao_v2::strategy::common::hedging_base::HedgingBase;
  struct Case {
    const char* name;
    Json order_symbol;
    Json leg_symbol;
    bool moved;
  };
  const std::vector<Case> cases = {
      {"the same text", "BTCUSDT", "BTCUSDT", false},
      {"another text", "BTCUSDT-OLD", "BTCUSDT", true},
      {"a prefix", "BTCUSD", "BTCUSDT", true},
      {"the order without one", nullptr, "BTCUSDT", true},
      {"a number against its text", 1, "1", true},
      {"equal numbers", 1, 1.0, false},
      {"the leg without one", "BTCUSDT", nullptr, false},
  };
  const auto hedge = bare_hedge();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hedge->primary.order->symbol = c.order_symbol;
    hedge->primary.symbol = c.leg_symbol;
    EXPECT_EQ(HedgingBase::leg_moved(hedge->primary), c.moved);
  }
  auto no_order = hedge->primary;
  no_order.order = nullptr;
  EXPECT_FALSE(HedgingBase::leg_moved(no_order));
}

// A pass's local log line is its head and the ratio's number text, as the
// records show numbers.
TEST(HedgingRatioLine, IsTheHeadAndTheRatiosNumberText) {
  using dao_v2::strategy::common::hedging_base::ratio_line;
  EXPECT_EQ(ratio_line("high 开仓价差率 ", 0.0149), "high 开仓价差率 0.0149");
  EXPECT_EQ(ratio_line("low 平仓价差率 ", -0.5), "low 平仓价差率 -0.5");
  EXPECT_EQ(ratio_line("high 平仓价差率 ", 0), "high 平仓价差率 0.0");
  EXPECT_EQ(ratio_line("low 开仓价差率 ", 1e-05), "low 开仓价差率 1e-05");
}

}  // namespace
