#include "console/demo_market.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using console::MarketOptions;
using console::next_price;

TEST(DemoMarket, AMoveIsPulledTowardTheCentreShakenByTheNoiseAndKeptOnTheTick) {
  const MarketOptions options{.reversion = 0.1, .shock = 0.01};
  struct Case {
    double last;
    double centre;
    double noise;
    double next;
  };
  const Case cases[] = {
      {100, 100, 0, 100},       // at the centre and no shock: it stays
      {110, 100, 0, 109},       // a tenth of the way back
      {90, 100, 0, 91},
      {100, 100, 1, 101},       // the shock is a share of the centre
      {100, 100, -1, 99},
      {100, 100, 0.123456, 100.12},  // the pair's price digits
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(next_price(c.last, c.centre, c.noise, options), c.next) << c.last << " " << c.noise;
  }
  // A shock past zero leaves one tick.
  EXPECT_DOUBLE_EQ(next_price(0.5, 1, -1, {.reversion = 0, .shock = 1}), 0.01);
}

TEST(DemoMarket, TheWalkStaysNearItsStartSoAGridAroundItKeepsTrading) {
  // An hour of the demo's ticks, with the demo's own settings.
  const MarketOptions options;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> noise(-1, 1);
  double price = options.start_price;
  double low = price;
  double high = price;
  for (int tick = 0; tick < 7200; ++tick) {
    price = next_price(price, options.start_price, noise(random), options);
    low = std::min(low, price);
    high = std::max(high, price);
  }
  // Within 3% of the start all along, yet moving more than a grid step of the 2% range.
  EXPECT_GT(low, options.start_price * 0.97);
  EXPECT_LT(high, options.start_price * 1.03);
  EXPECT_GT(high - low, options.start_price * 0.01);
}

}  // namespace
