// The spot grid through the real engine binary on the simulated exchange:
// its decisions by price (start trigger, take-profit, stop-loss, trailing),
// injected exchange failures, and a grid resumed by a new engine.
#include <gtest/gtest.h>

#include "support/spot_grid_e2e.h"

// The grid's parameters, the engines and the readers of the records.
using namespace support::spot_grid_e2e;

namespace {

class SpotGridRulesEndToEnd : public SpotGridEndToEnd {};

// ---- triggers, take-profit and stop-loss

TEST_F(SpotGridRulesEndToEnd, AGridWaitsForItsTriggerAndStopsAtItsTakeProfitOrStopLoss) {
  ASSERT_NO_FATAL_FAILURE(triggers_and_stops(
      trigger_cases(), [this](const TriggerCase& c) {
        const Market m = market(c.name, 102);
        start(m, grid_params(m, c.params));
        return m;
      },
      [](const Market& m) { return m; }));
}

// ---- trailing

TEST_F(SpotGridRulesEndToEnd, APriceBeyondTheRangeMovesTheGridAStepUpOrAddsALevelBelow) {
  ASSERT_NO_FATAL_FAILURE(trailing_moves(
      [this](const char* name, const Json& params) {
        const Market m = market(name, 102, 1500);
        start(m, grid_params(m, params));
        return m;
      },
      [](const Market& m) { return m; }));
}

// ---- injected failures

TEST_F(SpotGridRulesEndToEnd, APlacementWhoseAnswerIsLostIsFoundByItsClientIdAndNotPlacedAgain) {
  const Market m = market("lost", 102);
  ASSERT_NO_FATAL_FAILURE(lost_placement_found(m, m, [&] { start(m); }));
}

TEST_F(SpotGridRulesEndToEnd, ARateLimitedPlacementIsTriedAgainLater) {
  const Market m = market("limited", 102);
  SimFailure failure;
  failure.fault = SimFault::too_many_requests;
  failure.operation = "createOrder";
  exchange().inject(failure);
  const int placements = exchange().asked("createOrder");
  start(m);
  // The refused level waits its turn; the others go ahead meanwhile.
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{90, 95, 100}; }))
      << describe(exchange(), m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); }, RETRY_DEADLINE)) << describe(exchange(), m);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_GE(exchange().asked("createOrder") - placements, 6) << "four buys, one refused, and the sell";
  EXPECT_EQ(orders_of(exchange(), m).size(), 5u) << describe(exchange(), m);
}

// ---- a grid resumed by a new engine

TEST(SpotGridResumedEndToEnd, ANewEngineStartedWithTheLastGridInfoRestoresTheLevelsAndPlacesNothingTwice) {
  SimExchange exchange;
  SimPriceFeed feed(exchange);
  Publisher publisher(exchange, feed);
  const Market m = open_market(exchange, publisher, "res", 102);

  ASSERT_NO_FATAL_FAILURE(resumed_by_new_engine(exchange, feed, m, m, grid_params(m), Json::object(), "e2e-spot-grid"));
}

}  // namespace
