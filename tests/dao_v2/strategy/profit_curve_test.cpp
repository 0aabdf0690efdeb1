#include "dao_v2/strategy/profit_curve.h"

#include <gtest/gtest.h>

#include <vector>

namespace pc = dao_v2::strategy::profit_curve;
using lib::Json;

namespace {

const std::vector<std::int64_t> LADDER{600, 1800, 3600, 7200, 14400, 28800, 86400};

// [[t, r], ...] relative to `base`.
Json relative(const Json& points, std::int64_t base) {
  Json out = Json::array();
  for (const auto& p : points) out.push_back(Json::array({p[0].get<std::int64_t>() - base, p[1]}));
  return out;
}

TEST(ProfitCurve, WorkedSequenceOnTheTenMinuteGrid) {
  const std::int64_t base = 1700000400;  // a multiple of 600
  ASSERT_EQ(base % 600, 0);
  pc::Curve curve;
  curve.interval = 600;
  curve.start_time = base + 130;
  struct Step {
    std::int64_t at;
    double profit;
    Json expected;
  };
  const std::vector<Step> steps{
      {135, 0, Json::parse("[[130,0]]")},
      {300, 5, Json::parse("[[130,0],[300,0.5]]")},
      {700, 7, Json::parse("[[130,0],[600,0.7]]")},
      {1200, 11, Json::parse("[[130,0],[600,0.7],[1200,1.1]]")},
      {1450, 12, Json::parse("[[130,0],[600,0.7],[1200,1.2]]")},
      {3200, 20, Json::parse("[[130,0],[600,0.7],[1200,1.2],[1800,1.2],[2400,1.2],[3000,2.0]]")},
  };
  for (const auto& step : steps) {
    pc::add_point(curve, base + step.at, step.profit, 1000, LADDER, 100);
    EXPECT_EQ(relative(curve.points, base), step.expected) << "call at +" << step.at;
    EXPECT_EQ(curve.interval, 600);
  }
}

TEST(ProfitCurve, StartTimeAndClockBeforeIt) {
  pc::Curve curve;
  pc::add_point(curve, 5000, 3, 100, LADDER, 100);
  ASSERT_EQ(curve.start_time, 5000);
  EXPECT_EQ(curve.points, Json::parse("[[5000,0]]"));  // the first call records no ratio

  // A clock at or before the start counts as one second after it.
  pc::Curve early;
  early.start_time = 9000;
  early.points = Json::parse("[[9000,0]]");
  early.interval = 600;
  pc::add_point(early, 8000, 3, 100, LADDER, 100);
  EXPECT_EQ(early.points, Json::parse("[[9000,0],[9001,3.0]]"));
}

TEST(ProfitCurve, ZeroCapitalGivesRatioZero) {
  EXPECT_EQ(pc::percent_ratio(10, 0), 0.0);
  EXPECT_EQ(pc::year_ratio(10, 0, 1000000, 0), 0.0);
  pc::Curve curve;
  curve.interval = 600;
  curve.start_time = 600;
  curve.points = Json::parse("[[600,0]]");
  pc::add_point(curve, 1300, 50, 0, LADDER, 100);
  EXPECT_EQ(curve.points, Json::parse("[[600,0],[1200,0.0]]"));
}

// 101 points at 600 s: promoted to 1800 s, each new bucket keeps its newest ratio.
TEST(ProfitCurve, OverflowPromotesAndRebuckets) {
  const std::int64_t start = 1800 * 1000 + 100;
  pc::Curve curve;
  curve.interval = 600;
  curve.start_time = start;
  curve.points = Json::array({Json::array({start, 0})});
  std::int64_t now = start;
  double profit = 0;
  while (curve.interval == 600) {
    now = pc::bucket(now, 600) + 600 + 5;
    profit += 1;
    pc::add_point(curve, now, profit, 100, LADDER, 100);
    ASSERT_LT(profit, 200);
  }
  EXPECT_EQ(curve.interval, 1800);
  ASSERT_FALSE(curve.points.empty());
  EXPECT_EQ(curve.points[0], Json::array({start, 0}));
  std::int64_t prev = start;
  for (std::size_t i = 1; i < curve.points.size(); ++i) {
    const auto t = curve.points[i][0].get<std::int64_t>();
    EXPECT_EQ(t % 1800, 0);
    EXPECT_GT(t, prev);
    EXPECT_LE(t, now);
    prev = t;
  }
  EXPECT_GE(curve.points.size(), 34u);
  EXPECT_LE(curve.points.size(), 35u);
  // The newest bucket carries the ratio of the last call.
  EXPECT_EQ(curve.points.back()[1].get<double>(), profit);
}

TEST(ProfitCurve, PromotionFindsTheNextRungAndStopsAtTheTop) {
  struct Case {
    std::int64_t interval;
    std::int64_t promoted;
  };
  for (const auto& c : std::vector<Case>{{5000, 7200}, {600, 1800}, {86400, 86400}, {100000, 100000}}) {
    pc::Curve curve;
    curve.interval = c.interval;
    curve.start_time = 100;
    curve.points = Json::array({Json::array({100, 0})});
    for (int i = 1; i <= 101; ++i) curve.points.push_back(Json::array({100 + i * c.interval, 1.0}));
    const std::size_t before = curve.points.size();
    pc::add_point(curve, 100 + 101 * c.interval + 1, 1, 100, LADDER, 100);
    EXPECT_EQ(curve.interval, c.promoted) << c.interval;
    if (c.promoted == c.interval) EXPECT_GE(curve.points.size(), before) << "the top rung keeps every point";
    else EXPECT_LT(curve.points.size(), before);
  }
}

TEST(ProfitCurve, MalformedRestoredPointsAreDropped) {
  pc::Curve curve;
  curve.interval = 600;
  curve.start_time = 600;
  curve.points = Json::parse(R"([[600,0],"x",[1,2,3],[null,1],[1200,"abc"]])");
  pc::add_point(curve, 1300, 1, 100, LADDER, 100);
  EXPECT_EQ(curve.points, Json::parse("[[600,0],[1200,1.0]]"));
}

TEST(YearRatio, AnnualisesFromTheStartWithOneDayAtLeast) {
  struct Case {
    double profit;
    std::int64_t age;
    double expected;
  };
  const std::int64_t start = 1600000000;
  for (const auto& c : std::vector<Case>{{10, 7200, 3.65}, {100, 730 * 86400, 0.05}, {-10, 86400, -3.65},
                                         {1, 365 * 86400, 0.001}, {1, 3 * 365 * 86400, 0.0003}}) {
    EXPECT_DOUBLE_EQ(pc::year_ratio(c.profit, 1000, start + c.age, start), c.expected)
        << c.profit << " over " << c.age;
  }
}

}  // namespace
