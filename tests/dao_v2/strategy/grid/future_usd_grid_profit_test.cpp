/*
 * Checks how the futures grid turns its level records into money figures and a profit curve. Fills
 * and fees set by hand on levels are summed per side by _cal_position_data; get_profit_data values
 * the net holding at a price and works out the total, floating and yearly figures;
 * send_profit_info puts those into a record and extends or regroups the curve. The rows of a table
 * share one grid, so the levels, money and profit fields they depend on are cleared or overwritten
 * before the call under test. Time comes from the fixture's clock, which the tests move forward
 * themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/future_grid_fixture.h"

namespace {

using dao_v2::strategy::grid::future_usd_grid::PositionFigures;
using lib::Json;
using support::future_grid_fixture::CacheOrder;
using support::future_grid_fixture::LevelPtr;
using support::future_grid_fixture::OrderList;
using support::future_grid_fixture::START;

// Curve times: a base on a multiple of every bucket width up to 1800 s.
constexpr std::int64_t BASE = 1700001000;

class FutureUsdGridProfit : public support::future_grid_fixture::FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    // One sheet is a tenth of a coin, so sheets and coins cannot be confused.
    pair["contract_val"] = 0.1;
    bare_grid();
    // Floating profit is the total less now_win. With 0 here the two come out equal, 1.88 and
    // 1.88, unless a test sets now_win itself: with 0.5 they are 1.88 and 1.38.
    grid->now_win = 0;
  }
  // Picks the profit records out of the channel's log in the order they were sent. The result is a
  // copy, so it has to be fetched again after a further send.
  std::vector<Json> profit_records() const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.type == "profitInfo") out.push_back(sent.data);
    }
    return out;
  }
  // The long level of the worked example: 2 sheets (0.2 coin) bought for 60 with -0.12 of fees.
  LevelPtr bought_level(OrderList& table, const std::string& id = "1") {
    // At a price of 310 the holding is worth 0.2 * 310 = 62, which gives a profit of 62 - 60 -
    // 0.12 = 1.88. Several expected figures further down rest on these amounts, so changing one
    // here means working those out again.
    LevelPtr level = add_level(table, id, 300, 310, 2);
    level->bid_finish_amount = 2;
    level->bid_cache_amount = 2;
    level->bid_finish_trade = 60;
    level->bid_cal_fee = -0.12;
    // The buy half is done and the sell half is the working one. Nothing has been sold yet, so the
    // whole 0.2 coin still counts as held.
    level->order_side = "1";
    level->state = "1";
    return level;
  }
  // The clock is moved by a difference, so the absolute time is turned into one. A target before
  // the current time would give a negative step; the tables that use this therefore list their
  // times in rising order.
  void move_to(std::int64_t at) { advance(static_cast<double>(at) - time.now()); }
};

// Amounts come back in coins, trades in money, and fees keep their negative sign. The side follows
// the half of the level that filled: buy fills go to long and sell fills to short, while a carried
// remainder is stored on the opposite half from the fill it belongs with.
TEST_F(FutureUsdGridProfit, PositionFiguresCountEveryLevelOnBothSides) {
  struct Case {
    std::string name;
    std::function<void(OrderList&)> levels;
    PositionFigures expected;
  };
  const std::vector<Case> cases = {
      {"a long level: what it bought and the remainder it carries",
       [this](OrderList& t) {
         LevelPtr l = add_level(t, "1", 100, 110, 2);
         l->bid_finish_amount = 2;
         // The remainder a long level still has to sell sits in its ask fields but counts as long:
         // (2 + 1) sheets * 0.1 = 0.3 coin, and 20 + 10.5 = 30.5 in value.
         l->ask_left_amount = 1;
         l->bid_finish_trade = 20;
         l->ask_left_trade = 10.5;
         l->bid_cal_fee = -0.01;
       },
       {0.3, 30.5, -0.01, 0, 0, 0}},
      {"a short level: what it sold and the remainder it carries",
       [this](OrderList& t) {
         LevelPtr s = add_level(t, "1", 100, 110, 3, "s");
         s->ask_finish_amount = 3;
         // The mirror case: what is left to buy back sits in the bid fields and counts as short,
         // (3 + 0.5) * 0.1 = 0.35 coin and 33 + 5.5 = 38.5 in value.
         s->bid_left_amount = 0.5;
         s->ask_finish_trade = 33;
         s->bid_left_trade = 5.5;
         s->ask_cal_fee = -0.02;
       },
       {0, 0, 0, 0.35, 38.5, -0.02}},
      {"a long level's sell side counts as short, whatever the level's type",
       [this](OrderList& t) {
         LevelPtr l = add_level(t, "1", 100, 110, 1);
         l->bid_finish_amount = 1;
         l->bid_finish_trade = 10;
         l->ask_finish_amount = 1;
         l->ask_finish_trade = 11;
         l->ask_cal_fee = -0.011;
       },
       {0.1, 10, 0, 0.1, 11, -0.011}},
      {"each sum is rounded as it goes, and an empty entry is skipped",
       [this](OrderList& t) {
         add_level(t, "1", 100, 110, 1)->bid_finish_trade = 0.1;
         // The empty entry stands between two filled ones, so the sum reaches 0.3 only if the loop
         // goes on past it instead of stopping there.
         t.set("2", nullptr);
         add_level(t, "3", 100, 110, 1)->bid_finish_trade = 0.2;
       },
       {0, 0.3, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A table of its own, apart from the grid's two, because the method sums whatever table it is
    // handed.
    OrderList table;
    c.levels(table);
    const PositionFigures f = run(grid->_cal_position_data(table));
    EXPECT_EQ(f.long_amount, c.expected.long_amount);
    // Compared exactly on purpose: 0.1 + 0.2 as plain doubles is 0.30000000000000004, which would
    // fail against 0.3, so a lost rounding step shows up here.
    EXPECT_EQ(f.long_trade, c.expected.long_trade);
    EXPECT_EQ(f.long_fee, c.expected.long_fee);
    EXPECT_EQ(f.short_amount, c.expected.short_amount);
    EXPECT_EQ(f.short_trade, c.expected.short_trade);
    EXPECT_EQ(f.short_fee, c.expected.short_fee);
  }
}

// The total is net coins * price, less what was paid for buys, plus what sells brought in, plus
// the negative fees. The short row gives 64 - 0.2 * 300 - 0.1 = 3.9, and taking off the 0.5 in
// now_win leaves 3.4 floating.
TEST_F(FutureUsdGridProfit, TotalProfitValuesTheNetHoldingAtThePrice) {
  struct Case {
    std::string name;
    std::function<void()> levels;
    double price, total, floating;
  };
  // Ten sheets on either side are one coin each, so the net holding is 0 and the price drops out:
  // 110 - 100 - 0.1 - 0.11 = 9.79 at 100 and at 500 alike.
  const auto hedged = [this] {
    LevelPtr l = add_level("1", 100, 110, 10);
    l->bid_finish_amount = 10;
    l->bid_finish_trade = 100;
    l->bid_cal_fee = -0.1;
    LevelPtr s = add_level("2", 100, 110, 10, "s");
    s->ask_finish_amount = 10;
    s->ask_finish_trade = 110;
    s->ask_cal_fee = -0.11;
  };
  const std::vector<Case> cases = {
      {"bought 0.2 coin for 60, worth 62", [this] { bought_level(grid->order_list); }, 310, 1.88, 1.38},
      {"a parked level counts like an active one", [this] { bought_level(grid->cache_order_list); }, 310, 1.88,
       1.38},
      {"a short gains when the price falls",
       [this] {
         LevelPtr s = add_level("1", 300, 320, 2, "s");
         s->ask_finish_amount = 2;
         s->ask_finish_trade = 64;
         s->ask_cal_fee = -0.1;
       },
       300, 3.9, 3.4},
      {"one coin long and one short: the price does not matter (low)", hedged, 100, 9.79, 9.29},
      {"one coin long and one short: the price does not matter (high)", hedged, 500, 9.79, 9.29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambdas write into the grid's own tables, so both must be empty before one runs; a level
    // left from the row before would add to the net holding.
    grid->order_list.clear();
    grid->cache_order_list.clear();
    c.levels();
    // Money held must not be 0 here. In the parked row the active table is empty, and with no
    // money either the profits would be left as they stand.
    grid->now_currency = 100;
    grid->init_currency = 100;
    grid->now_win = 0.5;
    run(grid->get_profit_data(c.price));
    EXPECT_DOUBLE_EQ(grid->total_profit, c.total);
    EXPECT_DOUBLE_EQ(grid->float_profit, c.floating);
  }
}

// The price is looked for in order: the argument, then the ticker, then last_price. A value of 0
// or below is passed over as if it were absent, and when nothing usable is left the call changes
// none of the figures.
TEST_F(FutureUsdGridProfit, HoldingsAreValuedOnlyAtAPriceAboveZero) {
  struct Case {
    std::string name;
    std::optional<double> argument;
    std::optional<double> ticker;
    double field_price;
    bool valued;  // false: no figure changes, the ratios included
  };
  const std::vector<Case> cases = {
      {"the price given wins over the ticker", 310, 999, 0, true},
      {"the ticker without a price given", std::nullopt, 310, 0, true},
      {"the last price seen without a ticker", std::nullopt, std::nullopt, 310, true},
      {"a price of 0 given falls back to the ticker", 0, 310, 0, true},
      {"a negative price given falls back to the last price", -5, std::nullopt, 310, true},
      // The last price is 0 before any price was seen: valuing at it would
      // report the whole holding as lost.
      {"a last price of 0 and nothing else", std::nullopt, std::nullopt, 0, false},
      {"a negative price and a last price of 0", -5, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the ticker of an earlier row would still be there and would answer for the rows
    // that are meant to have none.
    dao->cache_ticker_data.clear();
    if (c.ticker) push_ticker(*c.ticker);
    grid->order_list.clear();
    bought_level(grid->order_list);
    grid->now_currency = 100;
    grid->init_currency = 100;
    // Marker values that no valued row can produce. They show whether the call wrote a figure or
    // left it alone, which a starting value of 0 could not do for the grid ratio.
    grid->total_profit = -1;
    grid->float_profit = -2;
    grid->start_time = static_cast<std::int64_t>(time.now()) - 3600;
    grid->total_year_profit_ratio = grid->grid_year_profit_ratio = grid->float_year_profit_ratio = 9;
    grid->last_price = c.field_price;
    run(grid->get_profit_data(c.argument));
    if (c.valued) {
      EXPECT_DOUBLE_EQ(grid->total_profit, 1.88);
      EXPECT_DOUBLE_EQ(grid->float_profit, 1.88);
      // 1.88 % of the investment in what counts as one day.
      EXPECT_DOUBLE_EQ(grid->total_year_profit_ratio, 6.862);
      // Realised profit is 0 from SetUp, so this ratio has to be written as 0 over the 9 set
      // above; the other two both follow from 1.88.
      EXPECT_DOUBLE_EQ(grid->grid_year_profit_ratio, 0);
      EXPECT_DOUBLE_EQ(grid->float_year_profit_ratio, 6.862);
    } else {
      EXPECT_DOUBLE_EQ(grid->total_profit, -1);
      EXPECT_DOUBLE_EQ(grid->float_profit, -2);
      EXPECT_DOUBLE_EQ(grid->total_year_profit_ratio, 9);
      EXPECT_DOUBLE_EQ(grid->grid_year_profit_ratio, 9);
      EXPECT_DOUBLE_EQ(grid->float_year_profit_ratio, 9);
    }
  }
}

// A yearly ratio is profit / investment * 365 / days, with days at least 1. For 10 on 1000 that is
// 3.65 for one hour and for 23 hours, and 1.825 for two days. Results are rounded to four
// decimals, which is why the row starting at 0 shows such coarse figures.
TEST_F(FutureUsdGridProfit, YearlyRatiosCountAtLeastADayAndNeedAStartAndAnInvestment) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> start;  // seconds before now; none: no start time
    double investment;
    double total, grid_ratio, floating;
  };
  const std::int64_t now = static_cast<std::int64_t>(START);
  const std::vector<Case> cases = {
      {"one hour counts as a day", 3600, 1000, 3.65, 2.19, 1.46},
      {"so do 23 hours", 82800, 1000, 3.65, 2.19, 1.46},
      {"two days", 172800, 1000, 1.825, 1.095, 0.73},
      {"no start time", std::nullopt, 1000, 0, 0, 0},
      // A start time of 0 is a start time: the run counts from 1970.
      {"a start time of 0", now, 1000, 0.0002, 0.0001, 0.0001},
      {"nothing invested", 3600, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No money held and no active level: the profits stand as set, and only
    // the ratios are worked out again (a parked level does not count here).
    grid->order_list.clear();
    bought_level(grid->cache_order_list);
    grid->now_currency = 0;
    // An investment of 0 must give ratios of 0 and not a division by it.
    grid->init_currency = c.investment;
    grid->total_profit = 10;
    grid->now_win = 6;
    grid->float_profit = 4;
    grid->start_time = std::nullopt;
    // In the row that starts at 0 the offset equals now, so the difference is exactly 0. That has
    // to stay distinct from an unset start time, which yields no ratio at all.
    if (c.start) grid->start_time = now - *c.start;
    // The rows that expect 0 prove something only because the fields begin at another value.
    grid->total_year_profit_ratio = grid->grid_year_profit_ratio = grid->float_year_profit_ratio = 9;
    run(grid->get_profit_data(100.0));
    EXPECT_DOUBLE_EQ(grid->total_profit, 10);
    EXPECT_DOUBLE_EQ(grid->float_profit, 4);
    EXPECT_DOUBLE_EQ(grid->total_year_profit_ratio, c.total);
    EXPECT_DOUBLE_EQ(grid->grid_year_profit_ratio, c.grid_ratio);
    EXPECT_DOUBLE_EQ(grid->float_year_profit_ratio, c.floating);
  }
}

TEST_F(FutureUsdGridProfit, TheCurveFollowsTheClockThenKeepsOnePointPerBucket) {
  // With 100 invested, a profit and its percentage are the same number, so the rows can set
  // total_profit to the ratio they expect in the curve.
  grid->init_currency = 100;
  grid->now_currency = 0;  // the profit stands as each row sets it
  grid->win_percent_list = Json::array();
  grid->win_percent_interval = 600;
  grid->start_time = BASE + 1000;
  const auto p = [](std::int64_t t, double ratio) { return Json::array({BASE + t, ratio}); };
  struct Row {
    std::int64_t at;
    double ratio;
    Json curve;
  };
  // The first call stores the start with a ratio of 0 and not the 0.3 of that moment. The last
  // point then moves with the clock, 1100 to 1150, until a 600 s boundary is passed and it settles
  // on 1200. The jump from 1900 to 3700 skips two buckets, 2400 and 3000, which are filled with
  // the earlier 1.1. At 3800 the bucket at 3600 is still open, so its value is replaced.
  const std::vector<Row> rows = {
      {1000, 0.3, Json::array({Json::array({BASE + 1000, 0})})},
      {1100, 0.5, Json::array({Json::array({BASE + 1000, 0}), p(1100, 0.5)})},
      {1150, 0.7, Json::array({Json::array({BASE + 1000, 0}), p(1150, 0.7)})},
      {1250, 0.9, Json::array({Json::array({BASE + 1000, 0}), p(1200, 0.9)})},
      {1900, 1.1, Json::array({Json::array({BASE + 1000, 0}), p(1200, 0.9), p(1800, 1.1)})},
      {3700, 1.3,
       Json::array({Json::array({BASE + 1000, 0}), p(1200, 0.9), p(1800, 1.1), p(2400, 1.1), p(3000, 1.1),
                    p(3600, 1.3)})},
      {3800, 1.2,
       Json::array({Json::array({BASE + 1000, 0}), p(1200, 0.9), p(1800, 1.1), p(2400, 1.1), p(3000, 1.1),
                    p(3600, 1.2)})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at);
    move_to(BASE + row.at);
    grid->total_profit = row.ratio;
    run(grid->send_profit_info(100.0, true, false));
    EXPECT_EQ(grid->win_percent_list, row.curve);
  }
  EXPECT_EQ(grid->win_percent_interval, 600);
  EXPECT_EQ(profit_records().size(), rows.size());

  // Past the bound the curve is regrouped into the next width, once per call.
  grid->win_percent_max_number = 5;
  run(grid->send_profit_info(100.0, false, false));
  EXPECT_EQ(grid->win_percent_interval, 1800);
  // Six points exceed the bound of 5. In 1800 s buckets the point at 1200 shares the start's
  // bucket and goes, the points at 1800, 2400 and 3000 merge into one, and the start keeps its own
  // time and its 0.
  EXPECT_EQ(grid->win_percent_list, Json::array({Json::array({BASE + 1000, 0}), p(1800, 1.1), p(3600, 1.2)}));
}

TEST_F(FutureUsdGridProfit, ACurvePastItsBoundTakesTheNextListedWidth) {
  struct Case {
    std::string name;
    std::int64_t width, next;
  };
  const std::vector<Case> cases = {
      {"the first step", 600, 1800},
      {"a width not in the list goes to the next one above it", 1000, 1800},
      {"the last step", 28800, 86400},
      {"the widest keeps growing", 86400, 86400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->init_currency = 100;
    grid->now_currency = 0;
    grid->total_profit = 1;
    grid->start_time = BASE;
    grid->win_percent_interval = c.width;
    grid->win_percent_max_number = 3;
    // Four points one bucket apart, then a call in the next bucket: five points is past the bound.
    grid->win_percent_list = Json::array({Json::array({BASE, 0})});
    for (std::int64_t k = 1; k < 4; ++k) grid->win_percent_list.push_back(Json::array({BASE + k * c.width, 0.5}));
    // One second into the fifth bucket, so the call has to add a point and cannot just update the
    // last one.
    move_to(BASE + 4 * c.width + 1);
    run(grid->send_profit_info(100.0, false, false));
    EXPECT_EQ(grid->win_percent_interval, c.next);
    // The point count is checked instead of the exact curve, since BASE is not a multiple of the
    // 28800 and 86400 widths. A wider bucket must shrink the list to four points or fewer; at the
    // widest it must stay longer than that.
    EXPECT_EQ(grid->win_percent_list.size() <= 4, c.width != c.next);
    EXPECT_EQ(grid->win_percent_list.front(), Json::array({BASE, 0}));
  }
}

// Three stages on one grid: not triggered, triggered without a channel, then triggered without
// send_trend. The request counter is compared with an earlier reading, because its starting value
// is not fixed here.
TEST_F(FutureUsdGridProfit, OnlyATriggeredGridKeepsACurveAndAsksForTheStatusRecord) {
  grid->is_triggered = "0";
  grid->start_time = std::nullopt;
  grid->win_percent_list = Json::array();
  bought_level(grid->order_list);
  grid->now_currency = 100;
  grid->init_currency = 100;
  grid->now_win = 0.5;
  const std::uint64_t update_before = grid->core.status_sender.requests();
  advance(1);
  run(grid->send_profit_info(310.0, true, true));
  ASSERT_EQ(profit_records().size(), 1u);
  const Json record = profit_records()[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  const std::vector<std::string> head = {"totalProfit",          "gridProfit",          "floatProfit",
                                         "totalYearProfitRatio", "gridYearProfitRatio", "floatYearProfitRatio",
                                         "currency"};
  ASSERT_GE(keys.size(), head.size());
  // Just the leading keys are held to an order; the record may carry more after them.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + head.size()), head);
  EXPECT_EQ(record["totalProfit"], 1.88);
  EXPECT_EQ(record["gridProfit"], 0.5);
  EXPECT_EQ(record["floatProfit"], 1.38);
  EXPECT_EQ(record["currency"], "USDT");
  EXPECT_TRUE(grid->win_percent_list.empty());
  EXPECT_FALSE(grid->start_time.has_value());
  EXPECT_EQ(grid->core.status_sender.requests(), update_before);

  // Triggered, without a channel: no record, but the curve starts at the
  // current second and the status record is asked for.
  grid->is_triggered = "1";
  grid->conn_dao.reset();
  run(grid->send_profit_info(310.0, true, true));
  EXPECT_EQ(profit_records().size(), 1u);
  ASSERT_TRUE(grid->start_time.has_value());
  EXPECT_EQ(*grid->start_time, static_cast<std::int64_t>(time.now()));
  // A first call stores the starting point alone, although the profit is already 1.88. The call
  // one second later adds the second point.
  EXPECT_EQ(grid->win_percent_list, Json::array({Json::array({*grid->start_time, 0})}));
  EXPECT_GT(grid->core.status_sender.requests(), update_before);

  // Without send_trend the status record is not asked for.
  const std::uint64_t update_after = grid->core.status_sender.requests();
  advance(1);
  run(grid->send_profit_info(310.0, true, false));
  EXPECT_EQ(grid->core.status_sender.requests(), update_after);
  EXPECT_EQ(grid->win_percent_list.size(), 2u);
}

}  // namespace
