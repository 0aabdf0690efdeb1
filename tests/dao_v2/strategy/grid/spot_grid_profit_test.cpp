/*
 * Checks how a spot grid turns its holdings into profit figures, yearly ratios and a curve of
 * profit over time. The tests set the grid's fields by hand, run get_profit_data or
 * send_profit_info, and then read the fields and the captured "profitInfo" records. The second
 * call sits on top of the first, since it also refreshes the figures before it reports. Cases in a
 * table share one grid, so each round sets again whatever the call reads or writes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/spot_grid_report_fixture.h"

namespace {

using lib::Json;

class SpotGridProfit : public support::spot_grid_report_fixture::ReportFixture {
 protected:
  std::vector<Json> profit_records() const { return logs_of("profitInfo"); }
};

TEST_F(SpotGridProfit, HoldingsAreValuedOnlyAtARealPrice) {
  struct Case {
    std::string name;
    std::optional<double> argument;
    std::optional<double> ticker;
    double field_price;
    std::optional<double> total, floating;  // none: the figures keep their values
  };
  // Worked through at 210: 0.5 coin is worth 105, the 60 of quote makes 165, and less the 150
  // invested the total is 15. The floating part is what remains after the 2.5 already won, 12.5.
  // The rows go through the sources in order: the argument, the ticker, the last price.
  const std::vector<Case> cases = {
      {"the price given", 210, std::nullopt, 0, 15.0, 12.5},
      {"the ticker without a price given", std::nullopt, 210, 0, 15.0, 12.5},
      {"the last price seen without a ticker", std::nullopt, std::nullopt, 210, 15.0, 12.5},
      {"a price of 0 given falls back to the last price", 0, std::nullopt, 210, 15.0, 12.5},
      // No price at all: valuing the coin at 0 would book a loss that is not there.
      {"no price anywhere", std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt},
      {"a negative price and nothing else", -5, std::nullopt, 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A ticker left from the row before would supply a price to the rows that are meant to have
    // none.
    dao->cache_ticker_data.clear();
    if (c.ticker) push_ticker(*c.ticker);
    grid->now_coin = 0.5;
    grid->now_currency = 60;
    grid->init_currency = 150;
    grid->now_win = 2.5;
    // Values that no row computes, so an untouched figure can be told from one that was worked out
    // again.
    grid->total_profit = -1;
    grid->float_profit = -2;
    grid->last_price = c.field_price;
    run(grid->get_profit_data(c.argument));
    EXPECT_DOUBLE_EQ(grid->total_profit, c.total.value_or(-1));
    EXPECT_DOUBLE_EQ(grid->float_profit, c.floating.value_or(-2));
  }
}

TEST_F(SpotGridProfit, YearlyRatiosScaleByRunningTimeAndNeedAnInvestment) {
  struct Case {
    std::string name;
    std::optional<double> investment;
    std::optional<std::int64_t> running;  // seconds since the start; none: no start time
    double total, grid_ratio, floating;
  };
  // Three days: 10 on 1000 is 0.01, divided by 3 and times 365 gives 1.21667, kept to four places
  // as 1.2167. Two hours are raised to one full day, so the ratio is 0.01 times 365, or 3.65, and
  // not twelve times that. Without a start time or a positive investment the ratios are 0, which
  // also avoids a division by zero.
  const std::vector<Case> cases = {
      {"three days", 1000, 259200, 1.2167, 0.73, 0.4867},
      {"two hours count as a day", 1000, 7200, 3.65, 2.19, 1.46},
      {"no start time", 1000, std::nullopt, 0, 0, 0},
      {"nothing invested", 0, 259200, 0, 0, 0},
      {"a negative investment", -50, 259200, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No quote held and no levels: the figures stand as set, only the ratios move.
    grid->order_list.clear();
    grid->now_currency = 0;
    grid->init_currency = c.investment;
    grid->total_profit = 10;
    grid->now_win = 6;
    grid->float_profit = 4;
    grid->start_time = std::nullopt;
    if (c.running) grid->start_time = static_cast<std::int64_t>(time.now()) - *c.running;
    // The ratios start at 9, so an expected 0 shows that the call wrote it and did not merely
    // leave the field alone.
    grid->total_year_profit_ratio = grid->grid_year_profit_ratio = grid->float_year_profit_ratio = 9;
    run(grid->get_profit_data(100.0));
    EXPECT_DOUBLE_EQ(grid->total_profit, 10);
    EXPECT_DOUBLE_EQ(grid->total_year_profit_ratio, c.total);
    EXPECT_DOUBLE_EQ(grid->grid_year_profit_ratio, c.grid_ratio);
    EXPECT_DOUBLE_EQ(grid->float_year_profit_ratio, c.floating);
  }
}

TEST_F(SpotGridProfit, TheCurveFollowsTheClockThenKeepsOnePointPerBucket) {
  grid->order_list.clear();
  grid->now_currency = 0;
  // With 100 invested, a profit of 6 is also 6 percent, so the curve values can be read straight
  // from the calls.
  grid->init_currency = 100;
  grid->is_triggered = "1";
  grid->win_percent_list = Json::array();
  grid->win_percent_interval = 600;
  // Buckets count from Unix time 0: a base on a multiple of every interval.
  const std::int64_t s = 1700001000;
  grid->start_time = s + 1000;
  // Local time (from the start of the test) and the total profit of each call.
  const std::vector<std::pair<double, double>> calls = {{1100, 5}, {1150, 5}, {1190, 6}, {1250, 6},
                                                        {1850, 6}, {1900, 7}, {4300, 9}};
  for (const auto& [at, profit] : calls) {
    // Moves the clock to an absolute moment, whatever time the previous call took, so the times in
    // the list have to rise.
    advance(static_cast<double>(s) + at - time.now());
    grid->total_profit = profit;
    run(grid->send_profit_info(100.0, true, false));
  }
  const Json expected = Json::array({Json::array({s + 1000, 0}), Json::array({s + 1200, 6.0}),
                                     Json::array({s + 1800, 7.0}), Json::array({s + 2400, 7.0}),
                                     Json::array({s + 3000, 7.0}), Json::array({s + 3600, 7.0}),
                                     Json::array({s + 4200, 9.0})});
  EXPECT_EQ(grid->win_percent_list, expected);
  // The curve thins the points out, but the records do not: each call sent one.
  EXPECT_EQ(profit_records().size(), calls.size());
}

TEST_F(SpotGridProfit, AnUntriggeredGridReportsFiguresButKeepsNoCurve) {
  grid->is_triggered = "0";
  grid->start_time = std::nullopt;
  grid->win_percent_list = Json::array();
  grid->now_coin = 1;
  grid->now_currency = 900;
  grid->init_currency = 1000;
  grid->now_win = 3;
  const std::uint64_t update_before = grid->core.status_sender.requests();
  advance(1);
  // The second argument asks for the profit record and the third for a status report.
  run(grid->send_profit_info(120.0, true, true));
  ASSERT_EQ(profit_records().size(), 1u);
  // A copy, because profit_records returns a temporary vector that is gone after this statement.
  const Json record = profit_records()[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  // The first seven keys are compared in order. Further keys may follow them without failing the
  // test.
  const std::vector<std::string> head = {"totalProfit",          "gridProfit",          "floatProfit",
                                         "totalYearProfitRatio", "gridYearProfitRatio", "floatYearProfitRatio",
                                         "currency"};
  ASSERT_GE(keys.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + head.size()), head);
  // 1 coin at 120 plus 900 less the 1000 invested is 20, and less the 3 already won the floating
  // part is 17.
  EXPECT_EQ(record["totalProfit"], 20.0);
  EXPECT_EQ(record["floatProfit"], 17.0);
  EXPECT_EQ(record["currency"], "USDT");
  EXPECT_TRUE(grid->win_percent_list.empty());
  EXPECT_FALSE(grid->start_time.has_value());
  // The status report is asked for only by a triggered grid.
  EXPECT_EQ(grid->core.status_sender.requests(), update_before);

  // Once triggered the first call seeds the start point and asks for the report.
  grid->is_triggered = "1";
  run(grid->send_profit_info(120.0, false, true));
  // Still one record, since this call did not ask for another.
  EXPECT_EQ(profit_records().size(), 1u);
  ASSERT_TRUE(grid->start_time.has_value());
  EXPECT_EQ(grid->win_percent_list, Json::array({Json::array({*grid->start_time, 0})}));
  EXPECT_GT(grid->core.status_sender.requests(), update_before);
}

}  // namespace
