// The first-generation hedge's set-up, status record, live reset, stops and
// start on first-generation legs over the simulated exchange.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/leg_policy.h"
#include "support/first_gen_hedge_fixture.h"
#include "support/hedge_record_keys.h"

namespace {

using namespace support::first_gen_hedge_fixture;

// Drives one first-generation hedge through its life outside the spread loop: building it from
// params, writing its status record and reading it back, changing its settings while it is ready,
// stopping it and starting it. Each test calls ready_hedge with a Json of params, acts on the
// shared `hedge`, then reads the outcome from three places: the hedge's own fields, the log lines
// of `channel`, and the start and close responses kept by `runner`. Logs pile up in the channel,
// so tests that count lines clear it between cases. Starts run in the background while the test
// moves virtual time forward, which lets it look at the state between two steps.
class FirstGenHedgeTest : public FirstGenHedgeFixture {};

// The keys in the order the host keeps them, one text each: the record's own, then each leg's.
constexpr const char* RECORD_KEYS =
    "is_transfer open_ratio close_ratio trade total_trade number is_equal_amount op openOperator openFeeRate "
    "openFeeOperator closeOperator closeFeeRate closeFeeOperator primary secondary";
// Both key texts are compared whole, so a key that is missing, added or merely moved fails the
// test.
constexpr const char* LEG_KEYS =
    "identifier checkSymbol api_key_id leverage price_type side over total_trade total_sheet sheet open_trade "
    "price_average open_amount open_sheet open_use open_trade_real price_average_real open_amount_real "
    "open_sheet_real open_trade_now price_average_now open_amount_now open_sheet_now open_coin_fee_now "
    "open_currency_fee_now close_trade close_amount close_price close_sheet close_fee close_rebate";

// The separator goes in only once `out` holds text, so there is no leading or trailing space and
// an empty list gives an empty text.
std::string spaced(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& key : keys) out += (out.empty() ? "" : " ") + key;
  return out;
}

TEST_F(FirstGenHedgeTest, InitBuildsFirstGenerationLegsThatKnowTheirRole) {
  ready_hedge();
  namespace policy = dao_v2::common::leg_policy;
  EXPECT_TRUE(policy::of(*hedge->primary.order).is_primary);
  EXPECT_FALSE(policy::of(*hedge->secondary.order).is_primary);
  EXPECT_TRUE(policy::of(*hedge->secondary.order).is_equal_amount);
  EXPECT_EQ(hedge->secondary.order->trade_type, "swap");
  EXPECT_TRUE(hedge->is_init_open_price) << "an opening run";
  EXPECT_EQ(hedge->check_stop_interval, 2);
  EXPECT_EQ(hedge->max_number, 5);

  // The same set-up with the flag turned off shows that the leg's policy follows the params and is
  // not a constant.
  Json unequal = hedge_params();
  unequal["is_equal_amount"] = false;
  ready_hedge(unequal);
  EXPECT_FALSE(policy::of(*hedge->primary.order).is_equal_amount);
}

// A closing run averages against the real opening prices only when both are
// above 0; a negative one is no price, in either direction.
TEST_F(FirstGenHedgeTest, AClosingRunUsesTheRealOpeningPricesOnlyWhenBothAreAboveZero) {
  struct Case {
    bool high;
    double secondary_real;
    bool uses_real;
  };
  // With a real primary price of 100, a real secondary price of 101 selects 100 for the primary,
  // while -1 or 0 sends it back to its plain average of 99. The secondary's price alone thus
  // decides which figure the primary uses.
  for (const Case& c : {Case{true, -1, false}, Case{true, 0, false}, Case{true, 101, true}, Case{false, -1, false},
                        Case{false, 101, true}}) {
    Json params = hedge_params();
    params["op"] = "close";
    // Swapping the two sides turns the hedge to the low direction, whose figures sit in the other
    // book; book(c.high) below picks the matching one.
    if (!c.high) {
      params["primary"]["side"] = "bid";
      params["secondary"]["side"] = "ask";
    }
    params["primary"]["price_average"] = 99;
    params["secondary"]["price_average"] = 98;
    params["primary"]["price_average_real"] = 100;
    params["secondary"]["price_average_real"] = c.secondary_real;
    ready_hedge(params);
    const auto& primary_book = hedge->primary.book(c.high);
    EXPECT_EQ(primary_book.use_open_price, c.uses_real ? 100 : 99) << c.high << " " << c.secondary_real;
    // Both plain averages are given, so this holds even in the cases where the real prices are
    // turned down.
    EXPECT_FALSE(hedge->is_init_open_price);
  }
}

TEST_F(FirstGenHedgeTest, TheRecordCarriesItsKeysInOrderAndAResumeReadsThemBack) {
  Json params = hedge_params();
  params["openOperator"] = "and";
  params["openFeeRate"] = 0.0001;
  ready_hedge(params);
  hedge->primary.high.open_sheet = 0.02;
  hedge->primary.high.now_open_coin_fee = 0.00002;
  hedge->secondary.high.now_open_currency_fee = 0.4;
  // The open use, close fee and close rebate are set to non-zero figures on purpose: the zeros
  // expected after the record is handed back then prove a restart.
  hedge->primary.high.open_use = 7;
  hedge->primary.high.close_fee = 3;
  hedge->primary.high.close_rebate = 1;
  hedge->primary.high.close_sheet = 0.01;
  const Json record = hedge->info_record();
  EXPECT_EQ(spaced(support::hedge_record::keys_of(record)), RECORD_KEYS);
  EXPECT_EQ(spaced(support::hedge_record::keys_of(record["primary"])), LEG_KEYS);
  EXPECT_EQ(record["openFeeRate"], "0.0001");
  EXPECT_EQ(record["openFeeOperator"], "") << "read, empty";
  EXPECT_EQ(record["closeFeeRate"], "") << "unset";
  EXPECT_EQ(record["closeFeeOperator"], "");
  EXPECT_EQ(record["primary"]["identifier"], SPOT);
  EXPECT_EQ(record["secondary"]["open_currency_fee_now"], 0.4);

  // The record handed back: a resume reads the run's figures, a fresh start
  // only those of the position; the open use and the close fee and rebate
  // always restart at 0.
  for (const bool is_continue : {true, false}) {
    Json again = hedge_params();
    for (const auto& item : record.items()) {
      // The legs are left out here and merged key by key below, because assigning a whole leg
      // object would drop any leg param that the record does not carry.
      if (item.key() != "primary" && item.key() != "secondary") again[item.key()] = item.value();
    }
    for (const char* role : {"primary", "secondary"}) {
      for (const auto& item : record[role].items()) again[role][item.key()] = item.value();
    }
    const Json kept_record = record;
    ready_hedge(again, is_continue);
    const auto& book = hedge->primary.high;
    EXPECT_EQ(book.open_sheet, 0.02);
    // The coin fee of 0.00002 belongs to the run, so it survives only a resume, whereas the open
    // sheet of 0.02 above belongs to the position and survives both.
    EXPECT_EQ(book.now_open_coin_fee, is_continue ? 0.00002 : 0);
    EXPECT_EQ(hedge->secondary.high.now_open_currency_fee, is_continue ? 0.4 : 0);
    EXPECT_EQ(book.close_sheet, is_continue ? 0.01 : 0);
    EXPECT_EQ(book.open_use, 0);
    EXPECT_EQ(book.close_fee, 0);
    EXPECT_EQ(book.close_rebate, 0);
    // The record holds this rate as the text "0.0001", so the check also covers the way back from
    // text to number.
    EXPECT_EQ(hedge->open_fee_ratio, 0.0001);
  }
}

// A bad count is told to the host and changes nothing, without an error;
// the engine's refusals of the other keys still come whole.
TEST_F(FirstGenHedgeTest, AResetWithABadCountIsToldAndChangesNothing) {
  ready_hedge();
  // Zero, a negative text, a text that is no number and null each count as bad. The valid
  // open_ratio of 0.5 travels along to show that the reset is dropped whole: open_pct stays at
  // 0.001.
  for (const Json& number : {Json(0), Json("-1"), Json("x"), Json(nullptr)}) {
    channel->logs.clear();
    run(hedge->reset_conf(Json{{"number", number}, {"open_ratio", 0.5}}));
    EXPECT_EQ(logs_of("numberError").size(), 1u) << number;
    EXPECT_EQ(hedge->open_pct, 0.001) << number;
    EXPECT_EQ(hedge->max_number, 5);
  }
  // The count is good this time, so the reset gets past that check and the unknown operator raises
  // the refusal. The ratio must still be untouched, which means the keys are checked before the
  // ratio is applied.
  const auto refusal = refusal_of(hedge->reset_conf(Json{{"number", 3}, {"openOperator", "xor"}, {"open_ratio", 0.5}}));
  EXPECT_EQ(refusal.code, 10016);
  EXPECT_EQ(hedge->open_pct, 0.001);
  run(hedge->reset_conf(Json{{"number", 3}, {"open_ratio", 0.5}}));
  EXPECT_EQ(hedge->max_number, 3);
  EXPECT_EQ(hedge->high_open_pct, 0.5);
}

TEST_F(FirstGenHedgeTest, StopsGiveTheirVerdicts) {
  ready_hedge();
  struct Case {
    const char* key;
    // A callable and not a ready awaitable, so each stop is created only when its turn comes,
    // after the state has been reset for it.
    std::function<asio::awaitable<void>()> stop;
    bool stop_by_self;
  };
  const std::vector<Case> cases = {
      {"stopForNotEnough", [this] { return hedge->finish(nullptr, Json(12.123456789), Json(50)); }, true},
      {"stopByBalance", [this] { return hedge->not_enough_balance(true, nullptr, Json(50), Json(12)); }, false},
      {"positionNotEnoughFirst", [this] { return hedge->not_enough_position_first(hedge->primary.order); }, true},
  };
  for (const Case& c : cases) {
    channel->logs.clear();
    // All cases share one hedge. Without this reset a verdict left by the case before could pass
    // for the new one, and without raising the run state again the check that the stop lowers it
    // would prove nothing.
    hedge->stop_by_self.reset();
    hedge->core.run_state = true;
    run(c.stop());
    ASSERT_EQ(logs_of(c.key).size(), 1u) << c.key;
    EXPECT_EQ(hedge->stop_by_self, std::optional<bool>(c.stop_by_self)) << c.key;
    EXPECT_FALSE(hedge->run_state()) << c.key;
  }
  channel->logs.clear();
  // The hedge is already stopped here and finish still writes its line. The balance 12.123456789
  // is reported rounded to eight places, as 12.12345679.
  run(hedge->finish(nullptr, Json(12.123456789), Json(50)));
  EXPECT_EQ(logs_of("stopForNotEnough")[0]["params"]["now_balance"], 12.12345679);
}

// The start: the engine's start, a pause of 2 s, the start's answer, the
// account checks; a refusal ends the run with its reason at the runner.
TEST_F(FirstGenHedgeTest, TheStartAnswersAfterItsPauseAndAnAccountRefusalEndsTheRun) {
  ready_hedge();
  support::SimFailure unreadable;
  // The position mode read is refused three times in a row, and the run is expected to end with
  // "getPositionModeRetry".
  unreadable.fault = support::SimFault::refused;
  unreadable.operation = "positionMode";
  unreadable.times = 3;
  sim.inject(unreadable);
  books(20000, 20001, 20000, 20001);
  bool done = false;
  in_background(hedge->start(nullptr), done);
  // The looks at 1.9 s and 2.1 s bracket the pause of 2 s: no answer before it, exactly one after.
  // Both subscriptions are already in place at the first look, so they come before the pause.
  advance(1.9);
  EXPECT_TRUE(runner->start_responses.empty());
  EXPECT_EQ(hedge->subscriptions, (std::vector<std::string>{"sub primary", "sub secondary"}));
  advance(0.2);
  EXPECT_EQ(runner->start_responses.size(), 1u);
  // The bound keeps a start that never ends from hanging the test; `done` is then still false and
  // the assertion reports it.
  for (int i = 0; i < 30 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(runner->close_responses[0].stop_params["log_key"], "getPositionModeRetry");
  EXPECT_EQ(runner->close_responses[0].stop_params["log_type"], "error");
  EXPECT_TRUE(logs_of_type("ratio").empty()) << "no spread loop";
  EXPECT_EQ(hedge->subscriptions.back(), "unsub secondary");
}

TEST_F(FirstGenHedgeTest, AFailingStartStepEndsTheRunWithBothLegsReleased) {
  ready_hedge();
  hedge->secondary_sub_fails = true;
  bool done = false;
  std::exception_ptr failure;
  // The wrapper keeps the exception for the checks below. The hedge comes in as a parameter, not a
  // capture, because the lambda object is gone after this statement while the coroutine may still
  // be suspended; parameters live in the coroutine's own frame. `failure` is held by reference and
  // so has to outlive the coroutine.
  in_background(
      [](std::shared_ptr<support::first_gen_hedge_fixture::TestHedge> h,
         std::exception_ptr& out) -> asio::awaitable<void> {
        try {
          co_await h->start(nullptr);
        } catch (...) {
          out = std::current_exception();
        }
      }(hedge, failure),
      done);
  for (int i = 0; i < 10 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  EXPECT_TRUE(failure) << "the runner hears of the failure";
  EXPECT_TRUE(runner->start_responses.empty());
  // There is no "sub secondary", as that step failed, yet both legs are unsubscribed: the clean-up
  // does not depend on how far the start got.
  EXPECT_EQ(hedge->subscriptions,
            (std::vector<std::string>{"sub primary", "unsub primary", "unsub secondary"}));
  EXPECT_FALSE(hedge->primary.order->run_state);
  EXPECT_FALSE(hedge->secondary.order->run_state);
  EXPECT_FALSE(hedge->run_state());
}

}  // namespace
