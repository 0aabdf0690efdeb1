// The USDT spot-swap funding hedge on the hedge fixture's scripted legs: the
// leverage clamp, the capital split, the account set-up with the margin-mode
// switch and the transfer to the swap account, the raise of the investment,
// the return of funds to spot and the start sequence's ends.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/funding_engine_fixture.h"

namespace {

using dao_v2::strategy::binance::auto_for_one::hedging_positive_spot_swap_usdt::capital_split;
using lib::Json;
using support::funding_engine_fixture::funding_params;
using support::funding_engine_fixture::FundingEngineFixture;
using support::funding_engine_fixture::ProbeSpotSwap;
using support::funding_engine_fixture::SPOT_ID;
using support::funding_engine_fixture::SWAP_ID;

// The low direction: spot bought as the primary, the perpetual sold as the secondary.
Json low_params() {
  // The fixture's parameters supply what is common to both directions. Both legs are then replaced
  // as whole objects, so nothing that funding_params sets inside a leg survives here; a test that
  // needs more on a leg has to add it afterwards.
  Json params = funding_params();
  params["primary"] = Json{{"identifier", SPOT_ID}, {"api_key_id", "key-1"}, {"side", "bid"}};
  params["secondary"] = Json{{"identifier", SWAP_ID}, {"api_key_id", "key-1"}, {"side", "ask"}};
  params["open_ratio"] = -0.002;
  params["close_ratio"] = 0.001;
  return params;
}

// Base of the tests here. Each test starts from the fresh() state, and a test that builds a second
// hedge calls fresh() again, because the scripted replies and the list of transfers live on the
// shared dao objects and not on the hedge.
class SpotSwapTest : public FundingEngineFixture {
 protected:
  void SetUp() override {
    FundingEngineFixture::SetUp();
    future_dao->position_ok = true;
    fresh();
  }
  // The accounts of a new set-up: the position mode readable, 1000 USDT on
  // spot, no swap position, no transfer yet.
  void fresh() {
    // Replies are appended, so the queue is emptied first; otherwise an answer left by an earlier
    // case would be served before the new one.
    future_dao->account_conf_replies.clear();
    future_dao->account_conf_replies.push_back([] { return true; });
    future_dao->set_position(0, 0, 0, 0);
    // 1000 is exactly the investment of the default parameters, so a new set-up just passes and
    // one unit less in the eighth place is refused.
    set_free_balance(1000, 0);
    dao->transfers.clear();
    dao->transfer_replies.clear();
  }
  std::shared_ptr<ProbeSpotSwap> hedge(Json params = funding_params()) { return ready_engine<ProbeSpotSwap>(params); }
  // Drives init_set to its end and hands back its verdict. The coroutine reaches made and ready
  // through a temporary closure, so it has to finish within the run expression; resumed later, it
  // would read a destroyed closure.
  bool set_up(ProbeSpotSwap& made) {
    bool ready = false;
    run([&]() -> asio::awaitable<void> { ready = co_await made.init_set(); }());
    return ready;
  }
  // Queues the answer for one transfer, whatever its amount. A test in which two transfers may
  // happen queues two answers.
  void transfers_answer(bool moved) {
    dao->transfer_replies.push_back([moved](double) { return moved; });
  }
};

TEST_F(SpotSwapTest, TheSwapLegsLeverageIsHeldWithinOneToThreeAndTheSpotLegsIsOne) {
  struct Case {
    bool high;
    Json asked;  // the swap leg's parameter; null: absent
    double swap;
  };
  // Leverage may arrive as text. "5" is cut to 3, "0.5" is lifted to 1 and "2.5" passes unchanged,
  // while an absent or unreadable value such as "abc" gives 3. The last two cases swap the legs,
  // to show that the limit follows the swap and not the primary.
  for (const Case& c : {Case{true, nullptr, 3}, Case{true, "5", 3}, Case{true, "0.5", 1}, Case{true, "2.5", 2.5},
                        Case{false, "2", 2}, Case{false, "abc", 3}}) {
    Json params = c.high ? funding_params() : low_params();
    if (!c.asked.is_null()) params[c.high ? "primary" : "secondary"]["leverage"] = c.asked;
    params[c.high ? "secondary" : "primary"]["leverage"] = 3;  // the spot leg's: ignored
    const auto made = hedge(params);
    const double primary = c.high ? c.swap : 1;
    const double secondary = c.high ? 1 : c.swap;
    EXPECT_EQ(made->primary_leverage, primary) << c.asked.dump();
    EXPECT_EQ(made->secondary_leverage, secondary) << c.asked.dump();
    // The order objects hold their own leverage, which has to agree with the hedge's after
    // clamping.
    EXPECT_EQ(made->primary.order->leverage, primary);
    EXPECT_EQ(made->secondary.order->leverage, secondary);
    EXPECT_TRUE(made->is_equal_amount);
  }
}

TEST_F(SpotSwapTest, TheCapitalSplitPutsTimesLOverLPlusOneOnSpot) {
  struct Case {
    double total, primary_leverage, secondary_leverage, primary, secondary;
  };
  // Each leg gets the total times the other leg's leverage over the sum of both, which makes the
  // leveraged sizes equal: 1000 at 3 and 1 gives 250 and 750, and 250 * 3 = 750 * 1. Shares are
  // rounded to 8 places, and in these cases they still add up to the total, as 666.66666667 +
  // 333.33333333 = 1000.
  for (const Case& c : {Case{1000, 3, 1, 250, 750}, Case{1000, 1, 3, 750, 250}, Case{1500, 3, 1, 375, 1125},
                        Case{1000, 1, 2, 666.66666667, 333.33333333}, Case{1000, 2.5, 1, 285.71428571, 714.28571429}}) {
    const auto [primary, secondary] = capital_split(c.total, c.primary_leverage, c.secondary_leverage, 8);
    EXPECT_DOUBLE_EQ(primary, c.primary) << c.total << " " << c.primary_leverage;
    EXPECT_DOUBLE_EQ(secondary, c.secondary);
  }
}

TEST_F(SpotSwapTest, ANewSetUpSwitchesToCrossSetsTheLeverageAndMovesTheSwapShare) {
  const auto made = hedge();
  // Starting from isolated is what makes the single switch below observable.
  made->margin_mode = Json{{"margin_mode", "isolated"}};
  transfers_answer(true);
  ASSERT_TRUE(set_up(*made));
  EXPECT_EQ(made->switches, 1);
  ASSERT_EQ(future_dao->leverage_changes.size(), 1u);
  EXPECT_EQ(future_dao->leverage_changes[0].first, 5);  // the swap leverage 3, plus 2
  // Only the swap leg's share is moved; the other 750 is already on spot, where the whole
  // investment starts.
  EXPECT_EQ(dao->transfers, (std::vector<double>{250}));
  EXPECT_EQ(made->primary_figures.currency_init, 250);
  EXPECT_EQ(made->primary_figures.currency_now, 250);
  EXPECT_EQ(made->secondary_figures.currency_init, 750);
  EXPECT_EQ(made->secondary_figures.currency_now, 750);
  // A successful set-up leaves no stop reason behind.
  EXPECT_EQ(made->stop_params, Json::object());
  // The test clock counts seconds and create_time milliseconds. The exact match relies on the
  // clock standing still between the set-up and this line.
  EXPECT_EQ(made->create_time, static_cast<std::int64_t>(time.now() * 1000));
  EXPECT_EQ(logs_of("adjustMarginType").size(), 1u);
  ASSERT_EQ(logs_of("adjustLeverage").size(), 1u);
  EXPECT_EQ(logs_of("adjustLeverage")[0]["params"], (Json{{"leverage", 5}}));
  EXPECT_EQ(logs_of("transfer").size(), 1u);
}

TEST_F(SpotSwapTest, InTheLowDirectionTheSecondaryIsTheSwapAndReceivesItsShare) {
  Json params = low_params();
  params["secondary"]["leverage"] = 2;
  const auto made = hedge(params);
  transfers_answer(true);
  ASSERT_TRUE(set_up(*made));
  ASSERT_EQ(future_dao->leverage_changes.size(), 1u);
  // The swap leverage 2, plus the same margin of 2 as in the high direction.
  EXPECT_EQ(future_dao->leverage_changes[0].first, 4);
  // 1000 * 1 / (1 + 2), rounded to 8 places. The amount follows the swap leg, although it is the
  // secondary here.
  EXPECT_EQ(dao->transfers, (std::vector<double>{333.33333333}));
  EXPECT_EQ(made->primary_figures.currency_init, 666.66666667);
  EXPECT_EQ(made->secondary_figures.currency_now, 333.33333333);
}

TEST_F(SpotSwapTest, ASetUpRefusedLeavesTheFiguresAndSaysWhy) {
  struct Case {
    std::string name;
    std::function<void(ProbeSpotSwap&)> arrange;
    // Null means that the reason is not compared for this case.
    Json stop_params;
    bool transferred;
  };
  // The first three cases are refused before any money moves; the last gets as far as the transfer
  // and fails on its answer. In all four the shares stay 0 and create_time stays unset, so a later
  // set-up still counts as a new one.
  const std::vector<Case> cases = {
      {"spot short",
       [this](ProbeSpotSwap&) { set_free_balance(999.99999999, 0); },
       Json{{"log_key", "spotBalanceNotEnough"}, {"log_type", "error"}, {"params", {{"name", "USDT"}}}}, false},
      {"swap position",
       [this](ProbeSpotSwap&) { future_dao->set_position(1, 1, 0, 0); },
       Json{{"log_key", "futureHasPosition"}, {"log_type", "error"}}, false},
      {"margin mode unread",
       [](ProbeSpotSwap& m) { m.margin_mode = nullptr; },
       Json{{"log_key", "getMarginTypeFail"}, {"log_type", "error"}}, false},
      {"transfer refused", [this](ProbeSpotSwap&) { transfers_answer(false); }, nullptr, true},
  };
  for (const Case& c : cases) {
    // The state is renewed before arrange runs, so each case differs from a passing set-up in one
    // point only.
    fresh();
    const auto made = hedge();
    c.arrange(*made);
    EXPECT_FALSE(set_up(*made)) << c.name;
    if (!c.stop_params.is_null()) EXPECT_EQ(made->stop_params, c.stop_params) << c.name;
    EXPECT_EQ(dao->transfers.size(), c.transferred ? 1u : 0u) << c.name;
    EXPECT_EQ(made->primary_figures.currency_init, 0) << c.name;
    EXPECT_EQ(made->secondary_figures.currency_init, 0) << c.name;
    EXPECT_FALSE(made->create_time) << c.name;
  }
}

TEST_F(SpotSwapTest, AResumedHedgeOnlyChecksThePositionModeAndCloseOnlyWithoutSharesStops) {
  Json params = funding_params();
  // Saved shares are what mark a hedge as resumed. 500 and 500 is not the split the leverages
  // would give, so finding 500 afterwards also proves that the shares were not computed again.
  params["primary"]["currency_init"] = 500;
  params["secondary"]["currency_init"] = 500;
  const auto resumed = hedge(params);
  set_free_balance(0, 0);  // no balance would pass a new set-up
  ASSERT_TRUE(set_up(*resumed));
  EXPECT_TRUE(dao->transfers.empty());
  EXPECT_EQ(resumed->primary_figures.currency_init, 500);
  EXPECT_TRUE(resumed->create_time);

  // The second set-up reads the position mode again and needs its own reply.
  future_dao->account_conf_replies.push_back([] { return true; });
  Json close_only = funding_params();
  close_only["is_only_close"] = true;
  const auto closing = hedge(close_only);
  EXPECT_FALSE(set_up(*closing));
  // The refusal carries no reason: with nothing invested there is nothing to close, and that is
  // not reported as an error.
  EXPECT_EQ(closing->stop_params, Json::object());
}

TEST_F(SpotSwapTest, ARaiseIsBookedOnTheSpotLegWithinTheLimitAndTheFreeBalance) {
  Json params = funding_params();
  params["primary"]["currency_init"] = 250;
  params["secondary"]["currency_init"] = 750;
  params["secondary"]["currency_now"] = 750;
  params["secondary"]["open_currency"] = 700;
  const auto made = hedge(params);
  set_free_balance(550, 0);  // 750 + 500 - 700 = 550 unused after the raise: just enough
  // The amount is given as text here and as a number further down; both are accepted.
  run(made->add_assets(Json{{"add_assets", "500"}}));
  EXPECT_EQ(made->total_open_trade, 1500);
  // The new total of 1500 is split again at 3 to 1, giving 375 and 1125. These are the target
  // shares, not the money on each leg.
  EXPECT_EQ(made->primary_figures.currency_init, 375);
  EXPECT_EQ(made->secondary_figures.currency_init, 1125);
  // The whole raise of 500 lands on the spot leg, 750 + 500, and the swap leg's current money does
  // not change, since a raise makes no transfer.
  EXPECT_EQ(made->secondary_figures.currency_now, 1250);
  EXPECT_EQ(made->primary_figures.currency_now, 0);
  EXPECT_EQ(channel->infos.size(), 1u);

  // One more unit than the spot account holds free.
  run(made->add_assets(Json{{"add_assets", 0.00000001}}));
  // The need is now 1250.00000001 - 700 = 550.00000001 against 550 free. The refusal leaves the
  // total as it was.
  ASSERT_EQ(logs_of("spotBalanceNotEnough").size(), 1u);
  EXPECT_EQ(logs_of("spotBalanceNotEnough")[0]["params"], (Json{{"name", "USDT"}}));
  EXPECT_EQ(made->total_open_trade, 1500);

  // A raise past the limit of the investment is refused, whatever the balance.
  set_free_balance(100000, 0);
  // 1500 + 48501 = 50001 is one over the limit of 50000; the next raise of 48500 meets it exactly
  // and is accepted.
  run(made->add_assets(Json{{"add_assets", 48501}}));
  ASSERT_EQ(logs_of("addAssetsError").size(), 1u);
  EXPECT_EQ(made->total_open_trade, 1500);
  run(made->add_assets(Json{{"add_assets", 48500}}));
  EXPECT_EQ(made->total_open_trade, 50000);

  // No balance to read, three times: refused after the three pauses.
  dao->balance_ok = false;
  // The cached balance is emptied too, so it cannot stand in for the failed read.
  dao->cache_balance_data = Json::object();
  const double before = time.now();
  run(made->add_assets(Json{{"add_assets", 1}}));
  // The count is cumulative: one entry from the raise past the limit, one from this failed read.
  EXPECT_EQ(logs_of("addAssetsError").size(), 2u);
  EXPECT_GE(time.now() - before, 3);
}

// Tests of the return of funds to spot. What is booked on the swap leg and what is free in the
// swap account are set separately, because the amount moved depends on both.
class TransferBackTest : public SpotSwapTest {
 protected:
  // A hedge after its close-and-exit: the swap leg flat with 250 USDT booked.
  std::shared_ptr<ProbeSpotSwap> wound_down(double swap_free) {
    Json params = funding_params();
    params["primary"]["currency_init"] = 250;
    params["primary"]["currency_now"] = 250;
    params["secondary"]["currency_init"] = 750;
    // Income and creation time are given values so that their clearing can be seen; with the
    // defaults, reset() could not tell a cleared figure from one never set.
    params["total_income"] = 3;
    params["create_time"] = 1699990000000;
    const auto made = hedge(params);
    future_dao->cache_balance_data["usdt"] = Json{{"total", swap_free}, {"free", swap_free}};
    future_dao->margin_free_balance.reset();
    return made;
  }
  // Samples one share of each leg plus the creation time and the income. wound_down makes all four
  // non-zero, so true means that they were really cleared.
  bool reset(const ProbeSpotSwap& made) {
    return made.primary_figures.currency_now == 0 && made.secondary_figures.currency_init == 0 && !made.create_time &&
           made.total_income == 0;
  }
};

TEST_F(TransferBackTest, AConfirmedMoveResetsTheFigures) {
  const auto made = wound_down(262.5);
  transfers_answer(true);
  run(made->transfer_to_spot());
  // 262.5 is free but only the booked 250 goes back; the remaining 12.5 is not the hedge's to
  // move.
  EXPECT_EQ(dao->transfers, (std::vector<double>{250}));
  EXPECT_TRUE(reset(*made));

  // Less free than booked: what is free goes, down to 8 places.
  fresh();
  const auto short_of = wound_down(240.123456789);
  transfers_answer(true);
  run(short_of->transfer_to_spot());
  // Cut, not rounded: the nearest 8-place value, 240.12345679, would be more than the account
  // holds.
  EXPECT_EQ(dao->transfers, (std::vector<double>{240.12345678}));
}

TEST_F(TransferBackTest, AnUnconfirmedMoveKeepsTheFiguresAndWarns) {
  const auto made = wound_down(262.5);
  // The swap balance stays at 262.5 after the refusal, so nothing suggests that the money left and
  // the booked 250 must be kept.
  transfers_answer(false);
  run(made->transfer_to_spot());
  EXPECT_FALSE(reset(*made));
  EXPECT_EQ(made->primary_figures.currency_now, 250);
  EXPECT_EQ(logs_of("transferUnknown").size(), 1u);

  // A refusal whose money left all the same is a move: the balance says so.
  fresh();
  const auto moved = wound_down(262.5);
  // The balance drops to 12.5 inside the call, before the refusal is returned, so a check of the
  // balance made after the answer sees the money gone.
  dao->transfer_replies.push_back([this](double amount) {
    future_dao->cache_balance_data["usdt"] = Json{{"total", 262.5 - amount}, {"free", 262.5 - amount}};
    return false;
  });
  run(moved->transfer_to_spot());
  EXPECT_TRUE(reset(*moved));
}

TEST_F(TransferBackTest, AnOpenSwapPositionMovesNothing) {
  const auto made = wound_down(262.5);
  // Set after wound_down, so that everything else is ready for the return and the position alone
  // holds it back.
  future_dao->set_position(0, 0, 0.5, 0.5);
  run(made->transfer_to_spot());
  EXPECT_TRUE(dao->transfers.empty());
  EXPECT_EQ(made->primary_figures.currency_now, 250);
}

TEST_F(SpotSwapTest, AFailedSetUpEndsTheRunAsAPauseWithItsReason) {
  const auto made = hedge();
  set_free_balance(10, 0);
  run(made->start(nullptr), 120);
  // The runner gets its start answer even though the set-up then fails; the failure reaches it
  // through the close answer, with is_stop false.
  ASSERT_EQ(runner->start_responses.size(), 1u);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_FALSE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->close_responses[0].stop_params["log_key"], "spotBalanceNotEnough");
  EXPECT_FALSE(made->is_running);
  EXPECT_FALSE(made->core.run_state);
}

TEST_F(SpotSwapTest, TheRunnersStopWhileTradingMovesNothingAndLeavesTheVerdictToTheRunner) {
  const auto made = hedge();
  transfers_answer(true);
  bool done = false;
  // Started in the background because start returns only when the hedge ends, and the test has to
  // act while it is trading. done tells when that happens.
  in_background(made->start(nullptr), done);
  advance(10);
  EXPECT_TRUE(made->core.run_state);
  EXPECT_EQ(made->all_process.count("check_ratio"), 1u);
  EXPECT_EQ(runner->start_responses.size(), 1u);
  // A second start only answers the runner.
  run(made->start(nullptr));
  EXPECT_EQ(runner->start_responses.size(), 2u);
  run(made->close_process(nullptr));
  // The wait is bounded, so a hedge that does not wind down fails the assertion on done instead of
  // hanging the test.
  for (int i = 0; i < 30 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(dao->transfers.size(), 1u);  // the set-up's only
  // Nothing was returned to spot, so the shares stay booked and the hedge can be resumed from
  // them.
  EXPECT_EQ(made->primary_figures.currency_init, 250);
  EXPECT_FALSE(made->is_running);
}

TEST_F(SpotSwapTest, AnErrorInTheSequenceIsToldAsAProcessErrorAndTheRunnerHearsNoEnd) {
  const auto made = hedge();
  // The throw comes from the runner's start answer, which puts the error inside the start sequence
  // itself.
  runner->before_answer = [](const std::string& answer) {
    if (answer == "start") throw std::runtime_error("the runner is gone");
  };
  run(made->start(nullptr), 120);
  const std::vector<Json> errors = logs_of("processError");
  ASSERT_EQ(errors.size(), 1u);
  // rfind from position 0 is a prefix test: the logged text may carry more after the message.
  EXPECT_EQ(errors[0]["params"]["error"].get<std::string>().rfind("the runner is gone", 0), 0u);
  EXPECT_TRUE(runner->close_responses.empty());
  EXPECT_FALSE(made->is_running);
  EXPECT_FALSE(made->core.run_state);
}

TEST_F(SpotSwapTest, ACloseAndExitRunReturnsTheFundsAndEndsAsAStop) {
  const auto made = hedge();
  made->margin_mode = Json{{"margin_mode", "cross"}};
  transfers_answer(true);  // to the swap account
  transfers_answer(true);  // and back
  // Asked for before the start, so the run is close-only from its beginning and goes through the
  // return of funds to a stop.
  made->close_and_exit();
  // Close-only with no saved shares refuses the set-up: seed the shares.
  made->primary_figures.currency_init = 250;
  made->primary_figures.currency_now = 250;
  made->secondary_figures.currency_init = 750;
  // The free swap balance equals the booked 250, so the full share can go back.
  future_dao->cache_balance_data["usdt"] = Json{{"total", 250}, {"free", 250}};
  future_dao->margin_free_balance.reset();
  run(made->start(nullptr), 120);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  // The seeded shares make this a resumed set-up, which transfers nothing, so the one move is the
  // return to spot.
  EXPECT_EQ(dao->transfers, (std::vector<double>{250}));
  EXPECT_EQ(made->primary_figures.currency_init, 0);
  // Its records are "autoInfo" only: the set-up's and the last one, which
  // follows the return of funds and so carries the reset shares.
  ASSERT_EQ(channel->infos.size(), 2u);
  for (const auto& sent : channel->infos) EXPECT_EQ(sent.type, "autoInfo");
  const Json last = channel->infos.back().data;
  for (const char* leg : {"primary", "secondary"}) {
    // The null default makes a missing key fail the comparison with 0: the record has to state the
    // zero, since a host that merges it would otherwise keep the old share.
    EXPECT_EQ(last[leg].value("currency_init", Json()), 0) << leg << " " << last;
    EXPECT_EQ(last[leg].value("currency_now", Json()), 0) << leg << " " << last;
  }
  EXPECT_TRUE(last.value("create_time", Json()).is_null()) << last;

  // The host starts the hedge again from that record: a new set-up, whose
  // share goes to the swap account again.
  fresh();
  Json again = funding_params();
  // The record's leg is merged over the default parameters, so keys it does not carry keep their
  // defaults while its zero shares win.
  for (const char* leg : {"primary", "secondary"}) again[leg].update(last[leg]);
  again["create_time"] = last.value("create_time", Json());
  const auto restarted = hedge(again);
  transfers_answer(true);
  ASSERT_TRUE(set_up(*restarted));
  // fresh() emptied the list, so this 250 is a new transfer: zero shares are taken as no shares,
  // and the hedge is set up from the start again.
  EXPECT_EQ(dao->transfers, (std::vector<double>{250}));
  EXPECT_EQ(restarted->primary_figures.currency_init, 250);
  EXPECT_TRUE(restarted->create_time);
}

}  // namespace
