#include "console/grid_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "lib/json_util.h"

namespace {

using console::FillRow;
using console::GridView;
using console::LevelRow;
using lib::Json;

constexpr const char* GRID = "demo-grid-1";

// A status record of the grid with its saved levels.
Json grid_info(const Json& levels, Json fields = Json::object()) {
  fields["method"] = "gridInfo";
  fields["strategy_id"] = GRID;
  fields["strategy_type"] = "gridOpen";
  fields["orderList"] = lib::json_util::encode(levels, "{}");
  return fields;
}

Json order_info(const char* id, const char* state, Json fields) {
  fields["method"] = "gridOrderInfo";
  fields["strategy_id"] = GRID;
  fields["id"] = id;
  fields["state"] = state;
  return fields;
}

Json status_log(const char* status) {
  return Json{{"method", "log"}, {"log_key", "status"}, {"status", status}, {"strategy_id", GRID}};
}

// Four levels, one in each state: no order yet, a resting buy, a resting sell, coin without a sell.
Json four_levels() {
  return Json{
      {"1", {{"id", "1"}, {"bp", 29400.0}, {"ba", 0.0034}, {"ap", 29520.0}, {"i", "0"}, {"s", "0"}}},
      {"2", {{"id", "2"}, {"bid", "1000002"}, {"bp", 29520.0}, {"ba", 0.0034}, {"ap", 29640.0}, {"i", "1"}, {"s", "0"}}},
      {"3",
       {{"id", "3"}, {"bp", 29640.0}, {"ba", 0.0034}, {"bfa", 0.0034}, {"aid", "1000009"}, {"ap", 29760.0}, {"aa", 0.0034},
        {"afa", 0.001}, {"i", "1"}, {"s", "1"}}},
      {"4", {{"id", "4"}, {"bp", 29760.0}, {"ba", "0.0034"}, {"bfa", "0.0034"}, {"ap", "29880"}, {"i", "1"}, {"s", "1"}}},
  };
}

const std::vector<LevelRow> FOUR_ROWS = {
    {"29760.00", "29880.00", "holding", ""},
    {"29640.00", "29760.00", "selling", "sell 0.00240 #1000009"},
    {"29520.00", "29640.00", "buying", "buy 0.00340 #1000002"},
    {"29400.00", "29520.00", "waiting", ""},
};

class GridViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    view.reset(GRID);
  }
  GridView view;
};

TEST_F(GridViewTest, LevelRowsFollowTheLatestSavedLevelListHighestPriceFirst) {
  struct Case {
    const char* name;
    std::vector<Json> frames;
    std::vector<LevelRow> rows;
  };
  const Json other_grid = [] {
    Json j = grid_info(Json{{"9", {{"id", "9"}, {"bp", 1.0}, {"s", "0"}}}});
    j["strategy_id"] = "someone-else";
    return j;
  }();
  const Json broken = [] {
    Json j = grid_info(Json::object());
    j["orderList"] = "{not json";
    return j;
  }();
  const std::vector<Case> cases = {
      {"one list", {grid_info(four_levels())}, FOUR_ROWS},
      {"a later list replaces the earlier",
       {grid_info(four_levels()),
        grid_info(Json{{"7", {{"id", "7"}, {"bp", 100.0}, {"ap", 101.0}, {"bid", "55"}, {"ba", 1.5}, {"s", "0"}}}})},
       {{"100.00", "101.00", "buying", "buy 1.50000 #55"}}},
      {"another strategy's list is not this grid's", {grid_info(four_levels()), other_grid}, FOUR_ROWS},
      {"a list that is no JSON leaves the levels", {grid_info(four_levels()), broken}, FOUR_ROWS},
      {"a buy fill turns its level before the next list",
       {grid_info(four_levels()), order_info("2", "1", {{"bidAverage", "29520"}, {"bidFinishAmount", "0.0034"}})},
       {FOUR_ROWS[0], FOUR_ROWS[1], {"29520.00", "29640.00", "holding", ""}, FOUR_ROWS[3]}},
      {"a completed cycle leaves its level waiting",
       {grid_info(four_levels()), order_info("3", "0", {{"askAverage", "29760"}, {"askFinishAmount", "0.0034"}})},
       {FOUR_ROWS[0], {"29640.00", "29760.00", "waiting", ""}, FOUR_ROWS[2], FOUR_ROWS[3]}},
  };
  for (const Case& c : cases) {
    view.reset(GRID);
    for (const Json& frame : c.frames) view.take(frame);
    EXPECT_EQ(view.levels(), c.rows) << c.name;
  }
}

TEST_F(GridViewTest, ThePriceLineFallsBetweenTheLevelsAboveAndBelowIt) {
  view.take(grid_info(four_levels()));
  struct Case {
    double price;
    std::size_t above;
  };
  const Case cases[] = {{30000, 0}, {29760, 0}, {29700, 1}, {29500, 3}, {29000, 4}};
  for (const Case& c : cases) EXPECT_EQ(view.rows_above(c.price), c.above) << c.price;
}

TEST_F(GridViewTest, FillsComeNewestFirstWithTheCyclesProfitAndARecordSentAgainCountsOnce) {
  const Json bought = order_info(
      "2", "1", {{"bidAverage", "29520.0"}, {"bidFinishAmount", "0.0034"}, {"bidTime", "1700000000"}, {"requestIndex", "8"}});
  const Json sold = order_info("2", "0",
                               {{"bidAverage", "29520.0"}, {"askAverage", "29640.0"}, {"askFinishAmount", "0.0034"},
                                {"askTime", "1700000065"}, {"win", "0.27912"}, {"requestIndex", "12"}});
  const Json lost = order_info("5", "0",
                               {{"askAverage", "29000"}, {"askFinishAmount", "0.001"}, {"askTime", 1700000070000},
                                {"win", "-0.0123"}, {"requestIndex", "13"}});
  EXPECT_TRUE(view.take(bought));
  EXPECT_TRUE(view.take(sold));
  EXPECT_FALSE(view.take(sold));
  EXPECT_TRUE(view.take(lost));
  const std::vector<FillRow> expected = {
      {"22:14:30", "sell", "0.00100", "29000.00", "-0.0123"},
      {"22:14:25", "sell", "0.00340", "29640.00", "+0.2791"},
      {"22:13:20", "buy", "0.00340", "29520.00", ""},
  };
  EXPECT_EQ(std::vector<FillRow>(view.fills().begin(), view.fills().end()), expected);
  // A level record with a state the view does not know is no fill.
  EXPECT_FALSE(view.take(order_info("2", "7", Json::object())));
}

TEST_F(GridViewTest, OnlyTheLatestFillsAreKept) {
  GridView small({.fill_rows = 2});
  small.reset(GRID);
  for (int i = 1; i <= 3; ++i) {
    small.take(order_info(std::to_string(i).c_str(), "1", {{"bidAverage", 100 + i}, {"bidFinishAmount", 1}}));
  }
  ASSERT_EQ(small.fills().size(), 2u);
  EXPECT_EQ(small.fills()[0].price, "103.00");
  EXPECT_EQ(small.fills()[1].price, "102.00");
}

TEST_F(GridViewTest, TheSummaryTakesTheStatusRecordTheProfitRecordAndTheRunsState) {
  EXPECT_EQ(view.summary().status, "starting");
  EXPECT_EQ(view.summary().grid_profit, "");
  view.take(status_log("processRunning"));
  view.take(grid_info(four_levels(), {{"maxPrice", 30600}, {"minPrice", "29400"}, {"gridNumber", 10},
                                      {"initCurrency", 1000}, {"gridProfit", 0.5583}, {"floatProfit", -1.2},
                                      {"totalProfit", -0.6417}, {"finishNumber", 2}, {"nowCoin", 0.0102},
                                      {"strategyStatus", "running"}}));
  console::GridSummary expected{.strategy_id = GRID,
                                .status = "running",
                                .range = "29400.00 - 30600.00",
                                .levels = "10",
                                .investment = "1000.00",
                                .grid_profit = "+0.5583",
                                .float_profit = "-1.2000",
                                .total_profit = "-0.6417",
                                .cycles = "2",
                                .coin = "0.01020"};
  EXPECT_EQ(view.summary(), expected);

  view.take(Json{{"method", "profitInfo"}, {"strategy_id", GRID}, {"gridProfit", 0.8}, {"floatProfit", 0},
                 {"totalProfit", 0.8}});
  expected.grid_profit = "+0.8000";
  expected.float_profit = "+0.0000";
  expected.total_profit = "+0.8000";
  EXPECT_EQ(view.summary(), expected);

  EXPECT_FALSE(view.ended());
  view.take(grid_info(four_levels(), {{"strategyStatus", "processError"}}));
  view.take(status_log("processStop"));
  EXPECT_TRUE(view.ended());
  EXPECT_EQ(view.summary().status, "stopped (processError)");
}

TEST_F(GridViewTest, NothingIsTakenBeforeAGridIsNamedOrFromWhatIsNoRecordOfIt) {
  GridView idle;
  EXPECT_FALSE(idle.take(grid_info(four_levels())));
  EXPECT_TRUE(idle.levels().empty());

  const Json not_records[] = {Json("text"), Json::array(), Json{{"method", "gridInfo"}},
                              Json{{"method", "somethingElse"}, {"strategy_id", GRID}},
                              Json{{"log_key", "status"}, {"strategy_id", GRID}}};
  for (const Json& payload : not_records) EXPECT_FALSE(view.take(payload)) << payload.dump();
  // A new grid starts with nothing of the last one.
  view.take(grid_info(four_levels()));
  view.reset("demo-grid-2");
  EXPECT_TRUE(view.levels().empty());
  EXPECT_EQ(view.summary().strategy_id, "demo-grid-2");
}

}  // namespace
