// The spot spread's decision passes: the two ratios from the four best
// prices, the consecutive agreeing checks that launch a buy or a sell cycle,
// and the holding time that keeps a sell waiting after a buy. The cycles are
// probes that note what they were handed.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/spread/spot_spread.h"
#include "support/arbitrage_fixture.h"
#include "support/spot_spread_fixture.h"

namespace {

using dao_v2::strategy::spread::spot_spread::SpotSpread;
using lib::Json;
using support::arbitrage_fixture::SPOT_ID;
using support::spot_grid_fixture::START;

struct Cycle {
  std::string kind;
  double primary_price;
  double secondary_price;
  double now_ratio;
};

class ProbeSpread : public SpotSpread {
 public:
  using SpotSpread::SpotSpread;
  std::vector<Cycle> cycles;
  asio::awaitable<void> _open_high(double primary_price, double secondary_price, double now_ratio) override {
    cycles.push_back(Cycle{"open", primary_price, secondary_price, now_ratio});
    co_return;
  }
  asio::awaitable<void> _close_high(double primary_price, double secondary_price, double now_ratio) override {
    cycles.push_back(Cycle{"close", primary_price, secondary_price, now_ratio});
    co_return;
  }
};

class SpotSpreadLoop : public support::spot_spread_fixture::SpreadFixture<ProbeSpread> {
 protected:
  // One pass on the prices and the cycles it launched.
  bool pass(std::optional<double> primary_bid, std::optional<double> primary_ask, std::optional<double> secondary_bid,
            std::optional<double> secondary_ask) {
    const bool complete = spread->decide(primary_bid, primary_ask, secondary_bid, secondary_ask);
    drain();
    return complete;
  }
};

// Both ratios take the primary bid: over the secondary bid to open, over the
// secondary ask to close.
TEST_F(SpotSpreadLoop, TheRatiosTakeThePrimaryBid) {
  EXPECT_TRUE(pass(100.0, 100.5, 98.0, 98.5));
  EXPECT_EQ(spread->high_ratio, 0.020408);
  EXPECT_EQ(spread->low_ratio, 0.015228);
  // Above the opening threshold: one buy on the unscaled bids, no sell.
  ASSERT_EQ(spread->cycles.size(), 1u);
  EXPECT_EQ(spread->cycles[0].kind, "open");
  EXPECT_EQ(spread->cycles[0].primary_price, 100.0);
  EXPECT_EQ(spread->cycles[0].secondary_price, 98.0);
  EXPECT_EQ(spread->cycles[0].now_ratio, 0.020408);
}

// With three agreeing checks needed, the third launches and every further one
// does too; a check at the threshold starts the count again; a pass without
// all four prices (or after the stop) changes no count.
TEST_F(SpotSpreadLoop, ConsecutiveChecksLaunchTheCycles) {
  spread->max_number = 3;
  struct Step {
    const char* name;
    std::optional<double> secondary_bid;
    std::optional<double> secondary_ask;
    bool stopped;
    std::int64_t opens;
    std::int64_t closes;
    std::size_t cycles;
  };
  // Primary bid 100: a secondary bid of 97 opens (3.09 %), 98.04 is exactly
  // 2 % (no count); an ask of 99.5 closes (0.5 %), 99.0099 is about 1 %.
  const std::vector<Step> steps = {
      {"first", 97, 99.5, false, 1, 1, 0},
      {"second", 97, 99.5, false, 2, 2, 0},
      {"no secondary ask", 97, std::nullopt, false, 2, 2, 0},
      {"stopped", 97, 99.5, true, 2, 2, 0},
      {"third launches both", 97, 99.5, false, 3, 3, 2},
      {"fourth again", 97, 99.5, false, 4, 4, 4},
      {"at the opening threshold", 98.04, 99.5, false, 0, 5, 5},
      {"counting again", 97, 98.0, false, 1, 0, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    spread->core.run_state = !step.stopped;
    const bool complete = pass(100, 100.5, step.secondary_bid, step.secondary_ask);
    EXPECT_EQ(complete, step.secondary_ask.has_value() && !step.stopped);
    EXPECT_EQ(spread->current_open_number, step.opens);
    EXPECT_EQ(spread->current_close_number, step.closes);
    EXPECT_EQ(spread->cycles.size(), step.cycles);
  }
  ASSERT_EQ(spread->cycles.size(), 5u);
  EXPECT_EQ(spread->cycles[2].kind, "open");
  EXPECT_EQ(spread->cycles[3].kind, "close");
  // The sell is handed the unscaled asks and its own ratio.
  EXPECT_EQ(spread->cycles[3].primary_price, 100.5);
  EXPECT_EQ(spread->cycles[3].secondary_price, 99.5);
  EXPECT_EQ(spread->cycles[3].now_ratio, 0.01005);
}

// The sell waits out the holding time after the last buy and goes ahead at
// its end exactly.
TEST_F(SpotSpreadLoop, TheHoldingTimeKeepsTheSellWaiting) {
  const auto now = static_cast<std::int64_t>(START);
  spread->close_interval = 60;
  struct Case {
    std::int64_t open_time;
    std::size_t cycles;
  };
  for (const Case& c : {Case{now - 59, 0}, Case{now - 60, 1}, Case{0, 2}}) {
    SCOPED_TRACE(c.open_time);
    spread->open_time = c.open_time;
    run(spread->close_high(100, 99));
    EXPECT_EQ(spread->cycles.size(), c.cycles);
  }
}

// A secondary price whose scaled value rounds to 0 is a failed pass.
TEST_F(SpotSpreadLoop, AZeroScaledPriceFailsThePass) {
  spread->secondary_mul = 1e-12;
  EXPECT_ANY_THROW(spread->decide(100, 100.5, 98, 98.5));
  EXPECT_TRUE(spread->cycles.empty());
}

}  // namespace
