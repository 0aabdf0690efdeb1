// The futures grid's price-limit watch: the status it keeps the host told
// of, and the one warning per long excursion outside the range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/future_grid_fixture.h"

namespace {

using lib::Json;

class FutureGridLimitTest : public support::future_grid_fixture::FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    bare_grid();
  }
  // The price statuses sent, in order.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& sent : channel->logs) {
      const std::string key = sent.data.value("log_key", "");
      if (key == "gridUpLimitWarn" || key == "gridDownLimitWarn" || key == "gridPriceNormal") out.push_back(key);
    }
    return out;
  }
  // The warning keys sent, in order.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& sent : channel->warnings) out.push_back(sent.data.value("warningKey", ""));
    return out;
  }
  void clear_sent() {
    channel->logs.clear();
    channel->warnings.clear();
  }
  void look(double price) { run(grid->check_limit(price)); }
};

TEST_F(FutureGridLimitTest, TheStatusFollowsTheRangeWidenedByTheTrailingLimits) {
  struct Case {
    const char* name;
    double price, move_up, move_down;
    std::string status;
  };
  // The range is 100 to 200.
  const std::vector<Case> cases{
      {"inside", 150, 0, 0, "gridPriceNormal"},
      {"above", 201, 0, 0, "gridUpLimitWarn"},
      {"below", 99, 0, 0, "gridDownLimitWarn"},
      {"at the top counts as inside", 200, 0, 0, "gridPriceNormal"},
      {"at the bottom counts as inside", 100, 0, 0, "gridPriceNormal"},
      {"under the trailing-up limit", 240, 250, 0, "gridPriceNormal"},
      {"above the trailing-up limit", 251, 250, 0, "gridUpLimitWarn"},
      {"a trailing-up limit inside the range is no limit", 201, 180, 0, "gridUpLimitWarn"},
      {"over the trailing-down limit", 60, 0, 50, "gridPriceNormal"},
      {"under the trailing-down limit", 49, 0, 50, "gridDownLimitWarn"},
      {"a trailing-down limit inside the range is no limit", 99, 0, 120, "gridDownLimitWarn"},
  };
  for (const Case& c : cases) {
    clear_sent();
    grid->move_up_price = c.move_up;
    grid->move_down_price = c.move_down;
    grid->last_price_warning_status = std::nullopt;
    look(c.price);
    EXPECT_EQ(statuses(), std::vector<std::string>{c.status}) << c.name;
    EXPECT_TRUE(warnings().empty()) << c.name;
  }
  const Json record = channel->logs.back().data;
  EXPECT_EQ(record["log_type"], "log");
  EXPECT_EQ(record["params"], Json::object());
}

TEST_F(FutureGridLimitTest, AChangeIsSentAtOnceAndAnUnchangedStatusEveryThirtySeconds) {
  look(150);
  EXPECT_EQ(statuses(), std::vector<std::string>{"gridPriceNormal"});
  // One look a second: the repeat comes 30 s after the send, not before.
  for (int second = 1; second < 30; ++second) {
    advance(1);
    look(150);
  }
  EXPECT_EQ(statuses().size(), 1u);
  advance(1);
  look(150);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"gridPriceNormal", "gridPriceNormal"}));
  // Two changes in two looks: both at once.
  clear_sent();
  advance(1);
  look(201);
  advance(1);
  look(150);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"gridUpLimitWarn", "gridPriceNormal"}));
}

TEST_F(FutureGridLimitTest, AWarningNeedsMoreThanHalfAnHourOutsideAndComesOncePerExcursion) {
  // Outside from the first look on: the excursion is timed from that look.
  look(210);
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(statuses(), std::vector<std::string>{"gridUpLimitWarn"});
  advance(1800);
  look(210);
  EXPECT_TRUE(warnings().empty());
  advance(1);
  look(210);
  EXPECT_EQ(warnings(), std::vector<std::string>{"gridUpLimitWarn"});
  advance(4000);
  look(210);
  EXPECT_EQ(warnings().size(), 1u);

  // Back inside for a moment, then out below for long: a new excursion.
  look(150);
  advance(1799);
  look(90);
  EXPECT_EQ(warnings().size(), 1u);
  advance(2);
  look(90);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"gridUpLimitWarn", "gridDownLimitWarn"}));
  const Json params = channel->warnings.back().data["params"];
  // The grid's own range, not the effective limits.
  EXPECT_EQ(params["maxPrice"], 200.0);
  EXPECT_EQ(params["minPrice"], 100.0);
  EXPECT_EQ(params["currency"], "USDT");
}

TEST_F(FutureGridLimitTest, APriceAtTheLimitIsNormalButStillTimedAsOutside) {
  look(200);
  advance(1801);
  look(200);
  EXPECT_EQ(warnings(), std::vector<std::string>{"gridUpLimitWarn"});
  const std::vector<std::string> sent = statuses();
  ASSERT_FALSE(sent.empty());
  for (const std::string& status : sent) EXPECT_EQ(status, "gridPriceNormal");
}

TEST_F(FutureGridLimitTest, APriceOfZeroSaysNothingAboutTheRange) {
  look(150);
  clear_sent();
  // Prices that are no prices must not let the timers run out.
  for (int i = 0; i < 4; ++i) {
    advance(1000);
    look(i % 2 == 0 ? 0.0 : -3.0);
  }
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(statuses().empty());
  advance(10);
  look(150);
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
