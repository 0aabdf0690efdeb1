// The margin grid through the real engine binary on the simulated exchange,
// in the account's cross margin wallet: what it sees only in the exchange's
// candles (a start trigger, a take-profit, a stop-loss), the price-range
// warning, and the relay codes that pause or end it (a key the exchange no
// longer takes, a pair it no longer lists).
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/margin_grid_e2e.h"

using namespace support::margin_grid_e2e;

namespace {

class MarginGridWatchEndToEnd : public MarginGridEndToEnd {
 protected:
  void TearDown() override {
    exchange().clear_failures();
    MarginGridEndToEnd::TearDown();
  }
  // From the layout at 102 (laid_out), the next `times` order lookups
  // refused with `code` while the buy at 100 has filled: each pass asks
  // about it again until it is booked.
  void lookups_refused_after_a_fill(const Market& m, int code, int times) {
    SimFailure refusal = failure(SimFault::refused, "getOrder");
    refusal.refusal_code = code;
    refusal.times = times;
    exchange().inject(refusal);
    move(m, 99);
  }
};

// Each case on a pair of its own at 102, whose published price never shows
// what the candle does.
TEST_F(MarginGridWatchEndToEnd, ATriggerATakeProfitOrAStopLossSeenOnlyInACandleActsAsOnThePrice) {
  struct Case {
    const char* name;
    Json params;
    double shown;
    const char* status;
    bool stops;
  };
  const std::vector<Case> cases{
      {"mtrigcandle", {{"triggerType", "lt"}, {"triggerPrice", 98}}, 97, "running", false},
      {"mtpcandle", {{"profitPrice", 108}}, 108.5, "profitSuccess", true},
      {"mslcandle", {{"lossPrice", 85}}, 84, "lossSuccess", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = margin_market(c.name, 102);
    const Market w = wallet(m);
    start_margin(m, c.params);
    if (c.stops) {
      ASSERT_TRUE(eventually([&] { return laid_out(exchange(), w); })) << describe(exchange(), w);
    } else {
      const Json waiting = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) {
        return r.value("strategyStatus", Json()) == "waitTrigger";
      });
      ASSERT_FALSE(waiting.is_null()) << text(last_info(m));
      EXPECT_TRUE(orders_of(exchange(), w).empty()) << describe(exchange(), w);
    }
    const std::size_t from = host().frame_count();
    // A candle of a minute after the grid's start, which a trigger looks for.
    into_next_minute(exchange());
    show_price(exchange(), m.identifier, Evidence::candle, c.shown);
    if (c.stops) {
      ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }));
      ended(m);
      EXPECT_TRUE(orders_of(exchange(), w, true).empty()) << describe(exchange(), w);
    } else {
      // The published price stays at 102: only the candle released the grid.
      ASSERT_TRUE(eventually([&] { return open_prices(exchange(), w, "buy").count(90) == 1; }))
          << describe(exchange(), w);
      EXPECT_EQ(exchange().price(m.identifier), 102);
      EXPECT_EQ(keyed_warnings(host(), m.strategy_id, "gridWarning", "trigger", from).size(), 1u)
          << told(host(), m.strategy_id, from);
    }
    const Json info = wait_record(host(), m.strategy_id, "gridInfo", [&](const Json& r) {
      return r.value("strategyStatus", Json()) == c.status && r.value("isTriggered", Json()) == "1";
    }, from);
    EXPECT_FALSE(info.is_null()) << text(last_info(m));
    expect_no_borrowing(m);
  }
}

TEST_F(MarginGridWatchEndToEnd, AKeyTheExchangeRefusesForAMinutePausesTheGridWithItsWarning) {
  const Market m = margin_market("mkeyerr", 102);
  const Market w = wallet(m);
  start_margin(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), w); })) << describe(exchange(), w);
  const std::size_t from = host().frame_count();
  const auto refused_from = std::chrono::steady_clock::now();
  lookups_refused_after_a_fill(m, 10004, 1000000);

  const auto warned = [&] { return !keyed_warnings(host(), m.strategy_id, "gridWarning", "apiKeyError", from).empty(); };
  ASSERT_TRUE(eventually(warned, 150000ms)) << told(host(), m.strategy_id, from);
  // A refusal is borne for a minute before the grid gives in.
  EXPECT_GE(std::chrono::steady_clock::now() - refused_from, 60s);
  const Json warning = keyed_warnings(host(), m.strategy_id, "gridWarning", "apiKeyError", from).front();
  EXPECT_EQ(warning.value("warningStatus", Json()), "fail") << text(warning);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processPaused", from); }))
      << told(host(), m.strategy_id, from);
  const Json info = wait_record(host(), m.strategy_id, "gridInfo",
                                [](const Json& r) { return r.value("strategyStatus", Json()) == "keyError"; }, from);
  EXPECT_FALSE(info.is_null()) << text(last_info(m));
  // A pause cancels nothing; the unbooked fill waits for the resumed grid.
  EXPECT_EQ(open_prices(exchange(), w, "buy"), (Prices{90, 95})) << describe(exchange(), w);
  EXPECT_EQ(open_prices(exchange(), w, "sell"), (Prices{110})) << describe(exchange(), w);
}

TEST_F(MarginGridWatchEndToEnd, APairTheExchangeNoLongerListsEndsTheRun) {
  const Market m = margin_market("mnosym", 102);
  const Market w = wallet(m);
  start_margin(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), w); })) << describe(exchange(), w);
  const std::size_t from = host().frame_count();
  lookups_refused_after_a_fill(m, 10018, 1000000);

  // The first refusal ends the run at once, with its warning.
  const auto warned = [&] { return keyed_warnings(host(), m.strategy_id, "gridWarning", "symbolNotExist", from); };
  ASSERT_TRUE(eventually([&] { return !warned().empty(); })) << told(host(), m.strategy_id, from);
  EXPECT_EQ(warned()[0].value("warningStatus", Json()), "fail") << text(warned()[0]);
  // The exit's cancels read their orders back, which a venue refusing every
  // lookup would keep from ending for the cancel's whole time budget.
  exchange().clear_failures();
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processError", from); }))
      << told(host(), m.strategy_id, from);
  ended(m);
  EXPECT_EQ(last_info(m).value("strategyStatus", Json()), "processError") << text(last_info(m));
  // The run's end cancels the grid's orders; nothing is sold without sellWhenStopped.
  EXPECT_TRUE(orders_of(exchange(), w, true).empty()) << describe(exchange(), w);
  for (const SimOrder& order : orders_of(exchange(), w)) EXPECT_NE(order.type, "market") << describe(exchange(), w);
}

}  // namespace
