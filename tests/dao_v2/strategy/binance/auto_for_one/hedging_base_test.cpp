// The funding hedge's engine on the hedge fixture's legs (the perpetual sold
// as the primary, spot bought as the secondary): its init and refusals, the
// spread pass with the funding feed and window, the decisions and their
// latch after a failed hook, the margin-mode step, the live reset and the
// commands.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/number_util.h"
#include "support/funding_engine_fixture.h"

namespace {

using lib::Json;
using support::funding_engine_fixture::Decision;
using support::funding_engine_fixture::funding_params;
using support::funding_engine_fixture::FundingEngineFixture;
using support::funding_engine_fixture::Operation;
using support::funding_engine_fixture::ProbeEngine;
using support::funding_engine_fixture::SWAP_ID;

// Adds two helpers to the shared fixture, so that a test can step the engine pass by pass without
// starting its loop.
class FundingEngineTest : public FundingEngineFixture {
 protected:
  // Runs a single spread pass and then drains, so that what the pass set going is done before the
  // test looks at it. The timeout flag is a fresh local, so no pass sees the flag of the one
  // before.
  void pass(ProbeEngine& engine) {
    bool depth_timeout = false;
    engine.check_ratio_pass(depth_timeout);
    drain();
  }
  // A running engine whose passes hand their decisions to the test.
  std::shared_ptr<ProbeEngine> running(Json params = funding_params()) {
    // The run state is set by hand because the loop itself is not started here. With the capture
    // in place, the tests read the outcome of a pass from `decisions` rather than from the hooks.
    auto engine = ready_engine(std::move(params));
    engine->core.run_state = true;
    capture(*engine);
    return engine;
  }
};

TEST_F(FundingEngineTest, InitReadsTheSettingsTheEarlierFiguresAndTheDirection) {
  // Numbers arrive here as text as well: "250" is read as 250, "2.9" is cut to 2, and the text of
  // `fund_list` is parsed into an object.
  Json params = funding_params();
  params["primary"]["currency_init"] = "250";
  params["secondary"]["open_sheet"] = 0.5;
  params["primary"]["over"] = 0.001;
  params["fund_list"] = R"({"1700000000": 0.5})";
  params["create_time"] = 1699990000000;
  params["number"] = "2.9";
  const auto engine = ready_engine(params);
  EXPECT_TRUE(engine->high);
  EXPECT_FALSE(engine->low);
  EXPECT_EQ(engine->open_pct, 0.002);
  EXPECT_EQ(engine->close_fund_ratio, 0.00005);
  EXPECT_EQ(engine->total_open_trade, 1000);
  EXPECT_EQ(engine->decrease_ratio, 0.1);
  EXPECT_EQ(engine->max_number, 2);
  EXPECT_EQ(engine->primary_figures.currency_init, 250);
  // Only the secondary leg brings an earlier sheet count; the primary, given none, starts at 0.
  EXPECT_EQ(engine->secondary_figures.open_sheet, 0.5);
  EXPECT_EQ(engine->primary_figures.open_sheet, 0);
  EXPECT_EQ(engine->fund_list, (Json{{"1700000000", 0.5}}));
  EXPECT_EQ(engine->create_time, 1699990000000);
  // The primary's `over` of 0.001 widens both taker prices: 1 + 0.001 for buying and 1 - 0.001 for
  // selling. The figures are computed, hence the comparison with a tolerance.
  EXPECT_DOUBLE_EQ(engine->primary.order->bid_taker_slip, 1.001);
  EXPECT_DOUBLE_EQ(engine->primary.order->ask_taker_slip, 0.999);
  EXPECT_EQ(engine->primary.symbol, engine->primary.order->symbol);
  EXPECT_EQ(engine->book_market_timeout, 3000);
  EXPECT_EQ(engine->max_total_trade, 50000);

  // The defaults of a fresh hedge.
  const auto fresh = ready_engine();
  EXPECT_EQ(fresh->max_number, 3);
  EXPECT_FALSE(fresh->create_time);
  EXPECT_EQ(fresh->fund_list, Json::object());
  EXPECT_FALSE(fresh->is_only_close);
}

TEST_F(FundingEngineTest, FlagsCountOnlyTrueTheTextTrueOrOne) {
  // The type matters as much as the value: the number 1 sets the flag while the text "1" does not,
  // and the text must be lower-case "true".
  for (const auto& [value, expected] : std::vector<std::pair<Json, bool>>{
           {true, true}, {"true", true}, {1, true}, {"True", false}, {"1", false}, {0, false}}) {
    Json params = funding_params();
    params["is_only_close"] = value;
    EXPECT_EQ(ready_engine(params)->is_only_close, expected) << value.dump();
  }
}

// Each case spoils one rule of otherwise valid settings and expects the matching code and message,
// so a changed order of the checks in init can show up here as a different code.
TEST_F(FundingEngineTest, InitRefusesEachBadSettingWithItsCode) {
  struct Case {
    std::function<void(Json&)> change;
    int code;
    std::string message;
  };
  // Equality is treated differently by the two ordering rules: a closing spread of 0.002 equal to
  // the opening one is refused, whereas equal funding rates pass, as the limits further down show.
  // The margin distance is tried on both sides of its range, 0.21 above and "0" below.
  const std::vector<Case> cases = {
      {[](Json& p) { p.erase("open_ratio"); }, 10016, "参数open_ratio有误"},
      {[](Json& p) { p["open_ratio"] = "abc"; }, 10016, "参数open_ratio有误"},
      {[](Json& p) { p["trade"] = "-5"; }, 10016, "参数trade有误"},
      {[](Json& p) { p.erase("total_trade"); }, 10016, "参数total_trade有误"},
      {[](Json& p) { p.erase("primary"); }, 10016, "参数primary有误"},
      {[](Json& p) { p["open_fund_ratio"] = 0.00001; }, 10017, "开仓资金费率需要大于平仓资金费率"},
      {[](Json& p) { p["total_trade"] = 50001; }, 10018, "投入总额不能大于 50000 USDT"},
      {[](Json& p) {
         // The total goes up as well, so that 10001 breaks only the cap on a single order and does
         // not also exceed the total.
         p["trade"] = 10001;
         p["total_trade"] = 20000;
       },
       10019, "单次下单金额不能大于 10000 USDT"},
      {[](Json& p) { p["trade"] = 1001; }, 10020, "单次下单金额不能大于投入总额"},
      {[](Json& p) { p["decrease_ratio"] = 0.21; }, 10021, "距强平价百分比需要在5.0%和20.0%之间"},
      {[](Json& p) { p["decrease_ratio"] = "0"; }, 10021, "距强平价百分比需要在5.0%和20.0%之间"},
      {[](Json& p) { p["secondary"]["side"] = "ask"; }, 10014, "交易对买卖方向需要相反"},
      {[](Json& p) { p["close_ratio"] = 0.002; }, 10022, "开仓价差率需要大于平仓价差率"},
      {[](Json& p) { p["primary"]["side"] = 5; }, 10012, "策略初始化有误"},
  };
  for (const Case& c : cases) {
    // Every case starts from its own copy, so no change leaks into the next.
    Json params = funding_params();
    c.change(params);
    const auto refusal = engine_refusal(params);
    EXPECT_EQ(refusal.get_code(), c.code) << c.message;
    EXPECT_EQ(refusal.get_message(), c.message);
  }
  // The limits themselves pass; close-only skips the ordering checks.
  Json at_limits = funding_params();
  at_limits["total_trade"] = 50000;
  at_limits["trade"] = 10000;
  at_limits["decrease_ratio"] = 0.05;
  // Equal to the closing rate, which is still accepted.
  at_limits["open_fund_ratio"] = 0.00005;
  EXPECT_TRUE(ready_engine(at_limits)->high);
  Json close_only = funding_params();
  close_only["is_only_close"] = true;
  // Far above the opening ratio of 0.002, which would be refused with 10022 if the hedge were not
  // closing only.
  close_only["close_ratio"] = 0.01;
  EXPECT_TRUE(ready_engine(close_only)->is_only_close);
}

TEST_F(FundingEngineTest, EveryPassReportsBothRatiosAndCountsOnlyOnceTheFeedHasARate) {
  const auto engine = running();
  // Opening 100.5 / 100.1 - 1 = 0.004, closing 100.6 / 100 - 1 = 0.006.
  funding_books(100.5, 100.6, 100, 100.1);
  // No funding rate is known yet: both passes send their ratio frame, but neither counts towards
  // an opening.
  pass(*engine);
  pass(*engine);
  const std::vector<Json> frames = frames_of("autoRatio");
  ASSERT_EQ(frames.size(), 2u);
  // The frames carry percentages as text. The raw opening spread is about 0.003996, so the ratio
  // is rounded before it is stored and sent.
  EXPECT_EQ(frames[0], (Json{{"open_ratio", "0.4"}, {"close_ratio", "0.6"}}));
  EXPECT_EQ(engine->high_open_ratio, 0.004);
  EXPECT_EQ(engine->high_open_number, 0);
  EXPECT_TRUE(decisions.empty());

  engine->now_fund_ratio = 0.0002;
  // With `max_number` at its default of 3, passes one and two only count; passes three and four
  // each hand on a decision.
  for (int i = 0; i < 4; ++i) pass(*engine);
  // From the third counted pass on each pass hands the opening on.
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].operation, Operation::open_high);
  // Opening sells the perpetual at its bid and buys spot at its ask, so the prices are the first
  // and the last figure of the books.
  EXPECT_EQ(decisions[0].primary_price, 100.5);
  EXPECT_EQ(decisions[0].secondary_price, 100.1);
  EXPECT_EQ(decisions[0].cancel_ratio, 0.002);
  EXPECT_EQ(decisions[0].fund_ratio, 0.0002);
  EXPECT_EQ(decisions[0].fund_ratio_limit, 0.0001);

  // A rate at its threshold opens nothing; a stale perpetual book counts nothing.
  decisions.clear();
  // The rate has to exceed the opening threshold of 0.0001; being equal is not enough.
  engine->now_fund_ratio = 0.0001;
  pass(*engine);
  EXPECT_TRUE(decisions.empty());
  engine->now_fund_ratio = 0.0002;
  // The book is 3001 ms old, one past the timeout of 3000.
  funding_books(100.5, 100.6, 100, 100.1, 3001);
  const std::int64_t count = engine->high_open_number;
  pass(*engine);
  EXPECT_EQ(engine->high_open_number, count);
  EXPECT_TRUE(decisions.empty());
  // Two passes without a rate, four counted ones, one at the threshold and one on the stale book:
  // the ratios go out even when nothing may be decided.
  EXPECT_EQ(frames_of("autoRatio").size(), 8u);
}

TEST_F(FundingEngineTest, NoDecisionWithinTwoMinutesOfASettlement) {
  const auto engine = running();
  engine->now_fund_ratio = 0.0002;
  // One counted pass is then enough, so each case needs just a single pass.
  engine->max_number = 1;
  // The virtual start lies 6400 s before the 00:00 UTC settlement.
  struct Case {
    double to_seconds;  // after the start
    bool decided;
  };
  double at = 0;
  // The quiet window includes its end: exactly 120 s after the settlement still blocks, 121 s no
  // longer does.
  for (const Case& c : {Case{6400 - 60, false}, Case{6400 + 60, false}, Case{6400 + 120, false},
                        Case{6400 + 121, true}}) {
    // The cases give offsets from the start while the clock moves by steps, so only the difference
    // is added: 6340 s first, then 120, 60 and 1.
    advance(c.to_seconds - at);
    at = c.to_seconds;
    decisions.clear();
    // The books are set again after the clock has moved; otherwise they would be older than the
    // timeout and the pass would decide nothing for that reason instead.
    funding_books(100.5, 100.6, 100, 100.1);
    pass(*engine);
    EXPECT_EQ(decisions.size(), c.decided ? 1u : 0u) << c.to_seconds;
  }
}

TEST_F(FundingEngineTest, TheFundingRateAloneClosesWithinFourHoursOfTheSettlement) {
  const auto engine = running();
  engine->now_fund_ratio = 0.00001;  // below the closing rate
  // The closing spread of 0.006 lies well above the limit of -0.001, so only the funding rate can
  // bring about a close. One pass suffices although `max_number` is still 3.
  funding_books(100.5, 100.6, 100, 100.1);
  for (const auto& [ahead_hours, closes] : std::vector<std::pair<double, bool>>{{3, true}, {5, false}, {-1, false}}) {
    decisions.clear();
    // The settlement time is in milliseconds, the clock in seconds. Three hours ahead is inside
    // the window, five is outside, and a settlement already an hour past does not count.
    engine->now_fund_time = static_cast<std::int64_t>((time.now() + ahead_hours * 3600) * 1000);
    pass(*engine);
    ASSERT_EQ(decisions.size(), closes ? 1u : 0u) << ahead_hours;
    if (!closes) continue;
    EXPECT_EQ(decisions[0].operation, Operation::close_high);
    // A close for the funding rate carries no spread at which it would be called off; the spread
    // limit is still handed along.
    EXPECT_FALSE(decisions[0].cancel_ratio);
    EXPECT_EQ(decisions[0].ratio_limit, -0.001);
    EXPECT_EQ(decisions[0].primary_price, 100.6);
    EXPECT_EQ(decisions[0].secondary_price, 100);
  }
}

TEST_F(FundingEngineTest, QuickCloseInCloseOnlyModeClosesBelowTheSettingsRatio) {
  const auto engine = running();
  engine->now_fund_ratio = 0.0002;
  engine->max_number = 1;
  // Both legs must hold something, because a closing-only run ends as soon as one leg is empty.
  engine->primary_figures.open_sheet = 1;
  engine->secondary_figures.open_sheet = 1;
  // The order matters: a quick close is ignored until the hedge is closing only.
  engine->close_and_exit();
  engine->quick_close();
  // Closing 0.004 is below 0.005: a close, and no opening in close-only mode.
  funding_books(100.39, 100.4, 100, 100.1);
  pass(*engine);
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].operation, Operation::close_high);
  EXPECT_EQ(decisions[0].cancel_ratio, 0.005);
}

TEST_F(FundingEngineTest, CloseOnlyEndsTheRunOnceALegHoldsNothingAndNoOperationRuns) {
  const auto engine = running();
  engine->close_and_exit();
  // The primary stays at 0, so one empty leg is enough to end the run even though the other still
  // holds 2.
  engine->secondary_figures.open_sheet = 2;
  // A held lock stands for an operation under way, and the run must not end beneath it. The same
  // pass ends the run once the lock is free.
  ASSERT_TRUE(engine->lock_for_order());
  pass(*engine);
  EXPECT_TRUE(engine->core.run_state);
  engine->unlock_for_order();
  pass(*engine);
  EXPECT_FALSE(engine->core.run_state);
}

TEST_F(FundingEngineTest, TheFundingRefreshFeedsTheSwapLegsRateAndTime) {
  const auto engine = running();
  future_dao->fund_reply = Json{{"fund_ratio", 0.0003}, {"fund_time", 1700006400000}};
  run(engine->update_fund_ratio());
  EXPECT_EQ(engine->now_fund_ratio, 0.0003);
  EXPECT_EQ(engine->now_fund_time, 1700006400000);
}

TEST_F(FundingEngineTest, AFailedHookLatchesTheLockAndAStopStillEndsTheLoop) {
  const auto engine = running();
  engine->on_hook = [] { throw std::runtime_error("boom"); };
  // The fields are the operation, the primary and secondary prices, the cancel ratio, the ratio
  // limit, the funding rate and its limit.
  const Decision opening{Operation::open_high, 100.5, 100.1, 0.002, 0.002, 0.0002, 0.0001};
  // The exception does not leave `run_decision`: it is logged under the operation's own key and
  // the lock stays held, which is what blocks later operations.
  run(engine->run_decision(opening));
  ASSERT_EQ(engine->hooks.size(), 1u);
  const std::vector<Json> errors = logs_of("openError");
  ASSERT_EQ(errors.size(), 1u);
  // Checks only that the text starts with "boom", so further detail may follow it.
  EXPECT_EQ(errors[0]["params"]["error"].get<std::string>().rfind("boom", 0), 0u);
  EXPECT_TRUE(engine->order_locked());
  EXPECT_TRUE(engine->core.run_state);
  // No further operation, closings included.
  run(engine->run_decision(Decision{Operation::close_high, 100.6, 100, std::nullopt, -0.001, 0.0, 0.00005}));
  EXPECT_EQ(engine->hooks.size(), 1u);
  // The stop ends the loop although the latched lock stays held.
  engine->core.run_state = false;
  run(engine->check_ratio(), 30);
  EXPECT_TRUE(engine->all_process.empty());

  // A hook that returns frees the lock.
  const auto healthy = running();
  run(healthy->run_decision(opening));
  EXPECT_EQ(healthy->hooks.size(), 1u);
  EXPECT_FALSE(healthy->order_locked());
}

TEST_F(FundingEngineTest, ACloseAndExitUnderALatchedLockEndsAsTheHedgesOwnStopWithTheFailure) {
  const auto engine = running();
  // With both legs holding, the empty-leg rule cannot end this run, so the stop below comes from
  // the latched failure alone.
  engine->primary_figures.open_sheet = 1;
  engine->secondary_figures.open_sheet = 1;
  engine->on_hook = [] { throw std::runtime_error("boom"); };
  run(engine->run_decision(Decision{Operation::close_high, 100.6, 100, std::nullopt, -0.001, 0.0, 0.00005}));
  ASSERT_TRUE(engine->order_locked());
  // Latched but not closing only: the run goes on until a stop.
  pass(*engine);
  EXPECT_TRUE(engine->core.run_state);
  EXPECT_FALSE(engine->stop_by_self);

  engine->close_and_exit();
  // Unlike a lock held by a running operation, one latched by a failure lets the closing-only pass
  // stop the run at once, since no close could follow. The stop carries the failure, under
  // `closeError` because a close had failed.
  pass(*engine);
  EXPECT_FALSE(engine->core.run_state);
  ASSERT_TRUE(engine->stop_by_self);
  EXPECT_TRUE(*engine->stop_by_self);
  EXPECT_EQ(engine->stop_params.value("log_key", Json()), "closeError");
  EXPECT_EQ(engine->stop_params.value("log_type", Json()), "processError");
  EXPECT_EQ(engine->stop_params["params"]["error"].get<std::string>().rfind("boom", 0), 0u) << engine->stop_params;
}

TEST_F(FundingEngineTest, TheSoldLegSwitchesFromIsolatedToCrossMargin) {
  struct Case {
    Json mode;
    Json switched;
    bool result;
    int switches;
    Json stop_params;
  };
  // A marker that shows whether the step wrote to `stop_params`: it survives when no switch is
  // needed and is replaced by an empty object after a successful one.
  const Json untouched{{"kept", true}};
  // Only the exact lower-case "isolated" triggers a switch. A null answer to the switch counts as
  // success, false fails with the message, and a missing margin mode fails before any switch is
  // tried.
  const std::vector<Case> cases = {
      {Json{{"margin_mode", "cross"}}, true, true, 0, untouched},
      {Json{{"margin_mode", "ISOLATED"}}, true, true, 0, untouched},
      {Json{{"margin_mode", "isolated"}}, true, true, 1, Json::object()},
      {Json{{"margin_mode", "isolated"}}, nullptr, true, 1, Json::object()},
      {Json{{"margin_mode", "isolated"}}, false, false, 1,
       Json{{"log_key", "adjustMarginTypeFail"}, {"log_type", "error"}, {"params", {{"msg", "x"}}}}},
      {nullptr, true, false, 0, Json{{"log_key", "getMarginTypeFail"}, {"log_type", "error"}}},
  };
  for (const Case& c : cases) {
    const auto engine = ready_engine();
    engine->margin_mode = c.mode;
    engine->to_crossed = c.switched;
    engine->stop_params = untouched;
    bool result = false;
    // The coroutine refers to captures held in the temporary lambda, so it has to finish within
    // this one expression; keeping the awaitable for a later statement would leave it dangling.
    run([&]() -> asio::awaitable<void> { result = co_await engine->change_to_crossed(false); }());
    EXPECT_EQ(result, c.result) << c.mode.dump();
    EXPECT_EQ(engine->switches, c.switches) << c.mode.dump();
    EXPECT_EQ(engine->stop_params, c.stop_params) << c.mode.dump();
  }
}

TEST_F(FundingEngineTest, TheLiveResetChecksEverythingBeforeItChangesAnything) {
  struct Case {
    Json params;
    std::string refusal;  // empty: accepted
  };
  // Settings that are not given are checked at their current values: a trade of 1001 fails against
  // the engine's total of 1000. The leverage distance comes in percent, so 25 means 0.25 and
  // exceeds the upper limit of 0.2.
  const std::vector<Case> cases = {
      {Json{{"number", 3}}, ""},
      {Json{{"number", "2.9"}, {"decrease_leverage", 10}}, ""},
      {Json::object(), "numberError"},
      {Json{{"number", "0"}}, "numberError"},
      {Json{{"number", 2}, {"open_ratio", -0.001}}, "open_ratio_less_than_close_ratio"},
      {Json{{"number", 2}, {"close_fund_ratio", 0.001}}, "open_fund_ratio_less_than_close_fund_ratio"},
      {Json{{"number", 2}, {"trade", 10001}}, "open_trade_error"},
      {Json{{"number", 2}, {"trade", 1001}}, "open_trade_more_than_total_trade"},
      {Json{{"number", 2}, {"decrease_leverage", 25}}, "decrease_ratio_error"},
  };
  for (const Case& c : cases) {
    // The channel is shared by all cases, so old entries would spoil the counts.
    channel->logs.clear();
    const auto engine = ready_engine();
    run(engine->reset_conf(c.params));
    if (c.refusal.empty()) {
      EXPECT_TRUE(channel->logs.empty()) << c.params.dump();
      EXPECT_EQ(engine->max_number, lib::number_util::get_int(c.params["number"]).value());
    } else {
      EXPECT_EQ(logs_of(c.refusal).size(), 1u) << c.params.dump();
      // Most refused cases bring a valid `number` of 2; that the engine still has 3 shows nothing
      // was applied before the failing check.
      EXPECT_EQ(engine->max_number, 3) << c.params.dump();
      EXPECT_EQ(engine->open_pct, 0.002);
    }
  }
  const auto engine = ready_engine();
  run(engine->reset_conf(Json{{"number", 2}, {"decrease_leverage", 10}, {"trade", 0}}));
  EXPECT_EQ(engine->decrease_ratio, 0.1);
  EXPECT_EQ(engine->open_trade, 0);
  // `number` is required even when only the trade changes, so the reset is refused whole and the
  // trade stays 0.
  run(engine->reset_conf(Json{{"trade", 50}}));
  const std::vector<Json> refused = logs_of("numberError");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["params"], (Json{{"number", nullptr}}));
  EXPECT_EQ(engine->open_trade, 0);
}

TEST_F(FundingEngineTest, CommandsSetTheCloseFlagsAndARaiseNeedsAnAmount) {
  const auto engine = running();
  engine->quick_close();
  EXPECT_FALSE(engine->is_quick_close);
  engine->close_and_exit();
  engine->quick_close();
  EXPECT_TRUE(engine->is_only_close && engine->is_quick_close);
  engine->cancel_close_exit();
  EXPECT_FALSE(engine->is_only_close || engine->is_quick_close);
  engine->close_and_exit();
  // Once the closing has begun it can no longer be called off: the cancel is logged as an error
  // and the flag stays set.
  run(engine->close_process(nullptr));
  engine->cancel_close_exit();
  drain();
  EXPECT_TRUE(engine->is_only_close);
  EXPECT_EQ(logs_of("cancelCloseStopError").size(), 1u);

  // A missing amount and an unreadable one get the same refusal, naming the parameter.
  for (const Json& bad : {Json::object(), Json{{"add_assets", "abc"}}}) {
    const auto refusal = refusal_of(engine->add_assets(bad));
    EXPECT_EQ(refusal.get_code(), 10016);
    EXPECT_EQ(refusal.get_params(), (Json{{"param", "add_assets"}}));
  }
  const std::size_t before = channel->logs.size();
  // Zero is a valid amount, unlike a missing one: it is neither refused nor logged.
  run(engine->add_assets(Json{{"add_assets", 0}}));
  EXPECT_EQ(channel->logs.size(), before);
}

TEST_F(FundingEngineTest, BothLegsAreSizedToOneCoinAmount) {
  const auto engine = ready_engine();
  ASSERT_TRUE(engine->is_equal_amount);
  dao_v2::strategy::common::leg_sizing::LegSizingRequest request;
  request.primary_trade = 100;
  request.is_equal_amount = std::nullopt;  // the engine's own
  const auto sized = engine->get_equal_data(30000, 29990, request);
  ASSERT_FALSE(sized.amount.is_absent());
  // The raw amount is about 0.00333 and is cut down to the step, so slightly less than the
  // requested 100 is traded.
  EXPECT_DOUBLE_EQ(sized.amount.to_double(), 0.003);  // 100 / 30000 on the perpetual's step
  EXPECT_DOUBLE_EQ(sized.primary_sheet.to_double(), sized.amount.to_double());
  EXPECT_DOUBLE_EQ(sized.secondary_sheet.to_double(), sized.amount.to_double());
}

TEST_F(FundingEngineTest, TheStatusRecordYieldsOnTheInvestmentAndTheFundingNoticeOnTheMarginInUse) {
  const auto engine = ready_engine();
  // Returns the latest status record, or null if none was sent, which the check for an object
  // below would catch.
  const auto last_info = [this]() {
    Json out;
    for (const auto& sent : channel->infos) {
      if (sent.type == "autoInfo") out = sent.data;
    }
    return out;
  };
  engine->total_income = 10;
  // One hour after its creation a hedge is taken to have run eight.
  engine->create_time = static_cast<std::int64_t>((time.now() - 3600) * 1000);
  run(engine->send_info());
  const Json record = last_info();
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record.size(), 23u);
  // In alphabetical order `apy` would come first, so this shows that the record keeps the order in
  // which its fields were added.
  EXPECT_EQ(record.begin().key(), "open_ratio");
  EXPECT_DOUBLE_EQ(record["apy"].get<double>(), 10.95);  // 10 × 365 days / 8 h / 1000
  // The stored 0.1 goes out as a percentage, the same unit the live reset takes.
  EXPECT_EQ(record["decrease_leverage"], 10);
  EXPECT_EQ(record["fund_list"], "{}");
  EXPECT_EQ(record["primary"]["identifier"], SWAP_ID);

  engine->create_time = std::nullopt;
  run(engine->send_info());
  EXPECT_EQ(last_info()["apy"], 0);

  // A positive run on no investment: nothing goes out but the error.
  const std::size_t sent = channel->infos.size();
  engine->create_time = static_cast<std::int64_t>((time.now() - 3600) * 1000);
  engine->total_open_trade = 0;
  run(engine->send_info());
  EXPECT_EQ(channel->infos.size(), sent);
  EXPECT_EQ(logs_of("processError").size(), 1u);

  // 0.5 USDT of one settlement on 1000 USDT with no margin in use: 54.75 % a year.
  engine->total_open_trade = 1000;
  // The warning carries the yearly yield as a fraction, 0.5 / 1000 × 1095 = 0.5475, whereas the
  // log entry below has it in percent. The total income stays at the 10 set above: the notice does
  // not add the 0.5 to it.
  run(engine->send_warn(0.5));
  ASSERT_EQ(channel->warnings.size(), 1u);
  EXPECT_EQ(channel->warnings[0].type, "autoFund");
  EXPECT_EQ(channel->warnings[0].data,
            (Json{{"income", 0.5}, {"apy", 0.5475}, {"total_income", 10}, {"net_profit", 10}, {"currency", "USDT"}}));
  const std::vector<Json> notices = logs_of("fundIncome");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["params"]["apy"], 54.75);
}

}  // namespace
