// The margin grid through the real engine binary on the simulated exchange,
// in the account's cross margin wallet: what it sees only in the exchange's
// candles (a start trigger, a take-profit, a stop-loss), the price-range
// warning, and the relay codes that pause or end it (a key the exchange no
// longer takes, a pair it no longer lists).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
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
  // A grid of margin_params on a pair of its own at 102, laid out (laid_out).
  Market laid_out_grid(const std::string& name) {
    const Market m = margin_market(name, 102);
    start_margin(m);
    EXPECT_TRUE(eventually([&] { return laid_out(exchange(), wallet(m)); })) << describe(exchange(), wallet(m));
    return m;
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
  const Market m = laid_out_grid("mkeyerr");
  const Market w = wallet(m);
  ASSERT_FALSE(HasFailure());
  const std::size_t from = host().frame_count();
  const auto refused_from = std::chrono::steady_clock::now();
  lookups_refused_after_a_fill(m, 10004, 1000000);

  const auto warned = [&] { return !keyed_warnings(host(), m.strategy_id, "gridWarning", "apiKeyError", from).empty(); };
  ASSERT_TRUE(eventually(warned, 150000ms)) << told(host(), m.strategy_id, from);
  // A refusal is borne for a minute before the grid gives in.
  EXPECT_GE(std::chrono::steady_clock::now() - refused_from, engine_time(60s));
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
  const Market m = laid_out_grid("mnosym");
  const Market w = wallet(m);
  ASSERT_FALSE(HasFailure());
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

TEST_F(MarginGridWatchEndToEnd, AWalletShortOfWhatTheWaitingBuysNeedIsWarnedOnceNotAtEverySync) {
  const Market m = margin_market("mshort", 102);
  const Market w = wallet(m);
  // Two live orders a side: the level at 90 waits to buy without an order.
  start_margin(m, Json{{"limitOrderNumber", 4}});
  ASSERT_TRUE(eventually([&] {
    return open_prices(exchange(), w, "buy") == Prices{95, 100} && open_prices(exchange(), w, "sell") == Prices{110};
  })) << describe(exchange(), w);
  // The wallet keeps only what the live buys hold: the waiting level's 250 USDT are missing.
  double held = 0;
  for (const SimOrder& order : orders_of(exchange(), w, true)) {
    if (order.side == "buy") held += order.price * order.amount;
  }
  exchange().set_margin_balance("USDT", held, m.key, "");
  std::size_t from = host().frame_count();
  // The buy at 100 fills; the sync after it finds the shortage.
  move(m, 99);
  const auto shortages = [&] { return keyed_warnings(host(), m.strategy_id, "gridWarning", "notEnoughBalance", from); };
  ASSERT_TRUE(eventually([&] { return !shortages().empty(); })) << told(host(), m.strategy_id, from);
  const Json warned = shortages().front();
  EXPECT_EQ(warned.value("warningStatus", Json()), "fail") << text(warned);
  const Json params = warned.value("params", Json::object());
  EXPECT_EQ(params.value("lackType", Json()), "currency") << text(warned);
  EXPECT_EQ(params.value("currency", Json()), "USDT") << text(warned);
  EXPECT_GT(figure(params, "diffBalance"), 0) << text(warned);
  // The minute's reconciliation syncs again and logs the shortage again;
  // the warning waits for the hour.
  from = host().frame_count();
  ASSERT_TRUE(eventually([&] { return !keyed_logs(host(), m.strategy_id, "gridCoinNotEnough", from).empty(); },
                         120000ms))
      << told(host(), m.strategy_id, from);
  EXPECT_TRUE(shortages().empty()) << told(host(), m.strategy_id, from);
  expect_no_borrowing(m);
}

// An engine of its own, started while the exchange's clock runs 31 minutes
// ahead of the engine's: the grid, built while the price stands above its
// range, has on the exchange's clock been outside for longer than the half
// hour the warning waits for at its first look.
TEST(MarginGridLimitEndToEnd, APriceOutsideTheRangeForHalfAnHourIsWarnedOncePerExcursion) {
  SimExchange exchange;
  SimPriceFeed feed(exchange);
  Publisher publisher(exchange, feed);
  const Market m = open_margin_market(exchange, publisher, "mlimit", 112);
  exchange.advance_clock(31min);
  auto engine = engine_running(exchange, feed, "e2e-margin-grid-limit",
                               command("strategy", m.strategy_id, margin_params(m)));
  ASSERT_TRUE(engine);
  const auto limit_warnings = [&](std::size_t from = 0) {
    std::vector<Json> out;
    for (const Json& w : frames_of(*engine, m.strategy_id, "warning", "gridWarning", from)) {
      const std::string key = w.value("warningKey", std::string());
      if (key == "gridUpLimitWarn" || key == "gridDownLimitWarn") out.push_back(w);
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return !limit_warnings().empty(); })) << told(*engine, m.strategy_id);
  const Json warned = limit_warnings().front();
  EXPECT_EQ(warned.value("warningKey", Json()), "gridUpLimitWarn") << text(warned);
  EXPECT_EQ(warned.value("warningStatus", Json()), "success") << text(warned);
  const Json params = warned.value("params", Json::object());
  EXPECT_EQ(params.value("dbKey", Json()), m.identifier) << text(warned);
  EXPECT_EQ(params.value("currency", Json()), "USDT") << text(warned);
  EXPECT_EQ(figure(params, "investment"), 1000) << text(warned);
  EXPECT_EQ(figure(params, "maxPrice"), 110) << text(warned);
  EXPECT_EQ(figure(params, "minPrice"), 90) << text(warned);
  EXPECT_EQ(figure(params, "gridNumber"), 4) << text(warned);
  // The host's log hears where the price stands.
  EXPECT_TRUE(eventually([&] { return !keyed_logs(*engine, m.strategy_id, "gridUpLimitWarn").empty(); }))
      << told(*engine, m.strategy_id);

  // Back inside, the excursion ends; out again, a new one starts on the
  // exchange's clock and is not warned before its own half hour. Each status
  // line comes from a look of the watch: across three short excursions, still
  // the one warning.
  for (int round = 0; round < 3; ++round) {
    std::size_t from = engine->frame_count();
    exchange.set_price(m.identifier, 106);
    ASSERT_TRUE(eventually([&] { return !keyed_logs(*engine, m.strategy_id, "gridPriceNormal", from).empty(); }))
        << told(*engine, m.strategy_id, from);
    from = engine->frame_count();
    exchange.set_price(m.identifier, 113);
    ASSERT_TRUE(eventually([&] { return !keyed_logs(*engine, m.strategy_id, "gridUpLimitWarn", from).empty(); }))
        << told(*engine, m.strategy_id, from);
  }
  EXPECT_EQ(limit_warnings().size(), 1u) << told(*engine, m.strategy_id);
  EXPECT_TRUE(stopped_on(*engine, m.strategy_id, command("stop", m.strategy_id)));
}

}  // namespace
