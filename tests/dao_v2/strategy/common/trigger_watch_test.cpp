// The take-profit and stop-loss watch: inclusive edges on both sides, the
// take-profit winning a pass where both are reached, candles older than the
// position ignored, prices of 0 or less firing nothing, and the close priced
// 0.3 % away from the threshold at the pair's step.
#include "dao_v2/strategy/common/trigger_watch.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace watch = dao_v2::strategy::common::trigger_watch;
using watch::Side;
using watch::Source;
using watch::Trigger;

constexpr std::int64_t CREATED = 1000;

watch::ServerKlineCandle candle(std::int64_t time, std::optional<double> high, std::optional<double> low) {
  return watch::ServerKlineCandle{time, high, low, 0};
}

struct Case {
  std::string name;
  Side side;
  watch::Thresholds thresholds;
  std::optional<double> last;
  std::optional<double> highest;
  std::optional<double> lowest;
  std::optional<std::int64_t> price_time;
  std::vector<watch::ServerKlineCandle> candles;
  // expected: absent = nothing fires
  std::optional<Trigger> trigger;
  double seen = 0;
  Source source = Source::last_price;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Long: take-profit 105 from below, stop-loss 95 from above.
      {"long inside both", Side::long_position, {105.0, 95.0}, 100.0, 104.99, 95.01, std::nullopt, {}, std::nullopt},
      {"long last on take-profit", Side::long_position, {105.0, 95.0}, 105.0, std::nullopt, std::nullopt, std::nullopt,
       {}, Trigger::profit, 105.0, Source::last_price},
      {"long trade high on take-profit", Side::long_position, {105.0, 95.0}, 104.9, 105.0, 100.0, std::nullopt, {},
       Trigger::profit, 105.0, Source::trade_range},
      {"long last on stop-loss", Side::long_position, {105.0, 95.0}, 95.0, std::nullopt, std::nullopt, std::nullopt,
       {}, Trigger::loss, 95.0, Source::last_price},
      {"long trade low under stop-loss", Side::long_position, {105.0, 95.0}, 100.0, 101.0, 94.0, std::nullopt, {},
       Trigger::loss, 94.0, Source::trade_range},
      {"long both reached: take-profit wins", Side::long_position, {105.0, 95.0}, 106.0, 106.0, 94.0, std::nullopt,
       {}, Trigger::profit, 106.0, Source::last_price},
      {"long candle high and low both reached", Side::long_position, {105.0, 95.0}, 100.0, std::nullopt,
       std::nullopt, std::nullopt, {candle(CREATED, 106.0, 90.0)}, Trigger::profit, 106.0, Source::candle},
      {"last price wins over the trade range", Side::long_position, {105.0, 95.0}, 107.0, 109.0, std::nullopt,
       std::nullopt, {}, Trigger::profit, 107.0, Source::last_price},
      {"first candle in list order", Side::long_position, {105.0, std::nullopt}, 100.0, std::nullopt, std::nullopt,
       std::nullopt, {candle(CREATED + 60, 104.0, 99.0), candle(CREATED + 120, 107.0, 99.0),
                      candle(CREATED + 180, 110.0, 99.0)},
       Trigger::profit, 107.0, Source::candle},
      // Short: take-profit 95 from above, stop-loss 105 from below.
      {"short last on take-profit", Side::short_position, {95.0, 105.0}, 95.0, std::nullopt, std::nullopt,
       std::nullopt, {}, Trigger::profit, 95.0, Source::last_price},
      {"short trade low under take-profit", Side::short_position, {95.0, 105.0}, 96.0, 97.0, 94.9, std::nullopt, {},
       Trigger::profit, 94.9, Source::trade_range},
      {"short last over stop-loss", Side::short_position, {95.0, 105.0}, 105.1, std::nullopt, 100.0, std::nullopt,
       {}, Trigger::loss, 105.1, Source::last_price},
      {"short candle high on stop-loss", Side::short_position, {95.0, 105.0}, 100.0, std::nullopt, std::nullopt,
       std::nullopt, {candle(CREATED + 1, 105.0, 99.0)}, Trigger::loss, 105.0, Source::candle},
      {"short a high over take-profit fires nothing", Side::short_position, {95.0, std::nullopt}, 100.0, 120.0,
       std::nullopt, std::nullopt, {candle(CREATED, 130.0, 96.0)}, std::nullopt},
      // Age of the data.
      {"candle older than the position ignored", Side::long_position, {105.0, 95.0}, 100.0, std::nullopt,
       std::nullopt, std::nullopt, {candle(CREATED - 1, 200.0, 1.0)}, std::nullopt},
      {"candle at the creation walked", Side::long_position, {std::nullopt, 95.0}, 100.0, std::nullopt, std::nullopt,
       std::nullopt, {candle(CREATED - 60, 100.0, 50.0), candle(CREATED, 100.0, 94.0)}, Trigger::loss, 94.0,
       Source::candle},
      {"prices older than the position ignored", Side::long_position, {105.0, 95.0}, 110.0, 110.0, 90.0,
       CREATED - 1, {}, std::nullopt},
      {"prices at the creation count", Side::long_position, {105.0, 95.0}, 110.0, std::nullopt, std::nullopt, CREATED,
       {}, Trigger::profit, 110.0, Source::last_price},
      {"old prices still leave the candles", Side::long_position, {105.0, 95.0}, 110.0, std::nullopt, std::nullopt,
       CREATED - 5, {candle(CREATED + 5, 101.0, 93.0)}, Trigger::loss, 93.0, Source::candle},
      // No price.
      {"last price 0 fires no stop-loss", Side::long_position, {105.0, 95.0}, 0.0, std::nullopt, 0.0, std::nullopt,
       {}, std::nullopt},
      {"negative prices fire no stop-loss", Side::long_position, {105.0, 95.0}, -1.0, std::nullopt, -3.0,
       std::nullopt, {candle(CREATED, std::nullopt, -2.0)}, std::nullopt},
      {"candle low 0 fires no stop-loss", Side::long_position, {105.0, 95.0}, 100.0, std::nullopt, std::nullopt,
       std::nullopt, {candle(CREATED, 100.0, 0.0)}, std::nullopt},
      {"short: a price of 0 fires no take-profit", Side::short_position, {95.0, 105.0}, 0.0, std::nullopt, 0.0,
       std::nullopt, {candle(CREATED, 100.0, 0.0)}, std::nullopt},
      {"candle with absent high still walked for its low", Side::long_position, {105.0, 95.0}, 100.0, std::nullopt,
       std::nullopt, std::nullopt, {candle(CREATED, std::nullopt, 94.5)}, Trigger::loss, 94.5, Source::candle},
      {"no thresholds, nothing fires", Side::long_position, {std::nullopt, std::nullopt}, 1e9, 1e9, 1e-9,
       std::nullopt, {candle(CREATED, 1e9, 1e-9)}, std::nullopt},
      {"thresholds of 0 are not watched", Side::long_position, {0.0, 0.0}, 0.0, 5.0, 0.0, std::nullopt, {},
       std::nullopt},
  };
  return table;
}

TEST(TriggerWatch, TableOfMarketPasses) {
  for (const Case& c : cases()) {
    const watch::MarketView market{c.last, c.highest, c.lowest, c.price_time, c.candles};
    const auto fired = watch::check(c.thresholds, c.side, CREATED, market, 2);
    ASSERT_EQ(fired.has_value(), c.trigger.has_value()) << c.name;
    if (!fired) continue;
    EXPECT_EQ(fired->trigger, *c.trigger) << c.name;
    EXPECT_DOUBLE_EQ(fired->seen_price, c.seen) << c.name;
    EXPECT_EQ(fired->source, c.source) << c.name;
    const double threshold = *c.trigger == Trigger::profit ? *c.thresholds.profit : *c.thresholds.loss;
    EXPECT_DOUBLE_EQ(fired->threshold, threshold) << c.name;
  }
}

// The close is priced from the threshold, below it when selling a long and
// above it when buying back a short, at the pair's decimals.
TEST(TriggerWatch, ClosePriceMovesTowardsAFill) {
  struct Price {
    Side side;
    double reference;
    int precision;
    double expected;
  };
  for (const Price& p : {Price{Side::long_position, 100.0, 2, 99.7}, Price{Side::short_position, 100.0, 2, 100.3},
                         Price{Side::long_position, 1.2345, 3, 1.231}, Price{Side::short_position, 1.2345, 3, 1.238},
                         Price{Side::long_position, 50000.0, 0, 49850.0}}) {
    EXPECT_DOUBLE_EQ(watch::close_price(p.side, p.reference, p.precision), p.expected) << p.reference;
  }
  const watch::MarketView market{106.0, std::nullopt, std::nullopt, std::nullopt, {}};
  const auto fired = watch::check({105.0, 95.0}, Side::long_position, CREATED, market, 2);
  ASSERT_TRUE(fired);
  EXPECT_DOUBLE_EQ(fired->close_price, 104.69);
  EXPECT_EQ(watch::trigger_name(fired->trigger), "profit");
  EXPECT_EQ(watch::trigger_name(Trigger::loss), "loss");
}

}  // namespace
