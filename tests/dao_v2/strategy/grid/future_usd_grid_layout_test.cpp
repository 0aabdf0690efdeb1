// The futures grid's step, level prices, sizing, minimum-investment check and
// the layout of a fresh level table, on the BTC/USDT perpetual (one contract
// = 1 BTC, prices to 0.01, sizes to 0.001 sheet).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/future_grid_fixture.h"

namespace {

using dao_v2::strategy::grid::future_usd_grid::PriceFunc;
using support::future_grid_fixture::FutureGridFixture;
using support::future_grid_fixture::Json;
using support::future_grid_fixture::LevelPtr;

// Drives single steps of the grid on a bare grid, with the fields each step reads set by hand.
// rows() flattens the level table so that a layout can be compared with a literal list.
class FutureGridLayout : public FutureGridFixture {
 protected:
  // The levels of the table in order: id, prices, the size of both halves, side and type.
  struct Row {
    std::string id;
    double bid_price;
    double ask_price;
    double amount;
    std::string order_side;
    std::string order_type;
  };
  std::vector<Row> rows() const {
    std::vector<Row> out;
    for (const auto& [id, level] : grid->order_list) {
      // Recorded as expectations, so a mismatch marks the test as failed but the row is still
      // collected. One `amount` can stand for both halves only because this equality is checked.
      EXPECT_EQ(level->bid_amount, level->ask_amount) << id;
      EXPECT_EQ(level->id.value_or(""), id);
      out.push_back({id, level->bid_price, level->ask_price, level->bid_amount, level->order_side,
                     level->order_type});
    }
    return out;
  }
  // Five levels from 100 to 110, two apart, as in the examples.
  void small_range(const std::string& order_type, double step = 2) {
    // Starts with bare_grid, so it must come before a test's own settings. The step is set
    // directly, (110 - 100) / 5 = 2, without going through cal_price_interval.
    bare_grid(order_type);
    grid->min_price = 100;
    grid->max_price = 110;
    grid->number = 5;
    grid->price_interval = step;
  }
};

// ---- step ------------------------------------------------------------------------------

TEST_F(FutureGridLayout, StepComesFromTheFirstRangeAndCountOnly) {
  struct Case {
    const char* name;
    std::string type;
    double init_max;
    double init_min;
    std::int64_t init_number;
    std::optional<double> expected;
  };
  // Arithmetic: (110 - 100) / 3 = 3.33333..., cut to four places, two more than the price has.
  // Geometric: the square root of 121 / 100 is 1.1. A lower price of 0 or a count of 0 would mean
  // dividing by 0, so the step stays empty.
  const std::vector<Case> cases = {
      {"arithmetic cut down to price precision + 2", "1", 110, 100, 3, 3.3333},
      {"geometric ratio at 8 places", "2", 121, 100, 2, 1.1},
      {"geometric with a lower price of 0 has no ratio", "2", 121, 0, 2, std::nullopt},
      {"no levels give no step", "1", 110, 100, 0, std::nullopt},
      {"another type gives none", "3", 110, 100, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_grid();
    grid->type = c.type;
    // The step has to be empty before the call, since an existing one is kept, as the end of this
    // test shows.
    grid->price_interval.reset();
    grid->init_max_price = c.init_max;
    grid->init_min_price = c.init_min;
    grid->init_number = c.init_number;
    grid->cal_price_interval();
    EXPECT_EQ(grid->price_interval, c.expected);
  }
  // A moved grid keeps the step of its first call.
  bare_grid();
  grid->price_interval.reset();
  grid->init_max_price = 110;
  grid->init_min_price = 100;
  grid->init_number = 3;
  grid->cal_price_interval();
  // Recalculating from 500 would give 133.3333. The result below stays 3.3333, so the second call
  // changes nothing.
  grid->init_max_price = 500;
  grid->cal_price_interval();
  EXPECT_EQ(grid->price_interval, 3.3333);
}

// ---- level prices ----------------------------------------------------------------------

TEST_F(FutureGridLayout, LevelPriceFunctionsCountFromTheFarLevelToTheStartingEdge) {
  struct Case {
    const char* name;
    bool long_side;
    bool geometric;
    double edge;
    double step;
    std::vector<double> prices;
  };
  // Index 0 is the level farthest from the edge and the last index is the edge itself. Long: 100 +
  // 2 x 3.3333 = 106.6666, rounded to 106.67. Short: 110 - 2 x 3.3333 = 103.3334, rounded to
  // 103.33. Geometric grids multiply or divide by the ratio instead: 100 x 1.1 x 1.1 = 121.
  const std::vector<Case> cases = {
      {"long arithmetic", true, false, 100, 3.3333, {106.67, 103.33, 100.0}},
      {"short arithmetic", false, false, 110, 3.3333, {103.33, 106.67, 110.0}},
      {"long geometric", true, true, 100, 1.1, {121.0, 110.0, 100.0}},
      {"short geometric", false, true, 121, 1.1, {100.0, 110.0, 121.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_grid();
    grid->number = 3;
    // A long grid counts from the lower price and a short one from the upper, so both bounds get
    // the edge and one field serves either direction.
    grid->min_price = c.edge;
    grid->max_price = c.edge;
    grid->price_interval = c.step;
    const PriceFunc price_func = grid->level_price_func(c.long_side, c.geometric);
    std::vector<double> prices;
    for (std::int64_t i = 0; i < 3; ++i) prices.push_back(price_func(i));
    EXPECT_EQ(prices, c.prices);
  }
}

// ---- sizing ----------------------------------------------------------------------------

// Two levels (at 190 and 125) where the pair's 5 USDT minimum makes equal
// sheets dear: 0.08 sheet everywhere (2.01 x 0.04 at 125) costs 25.2, the
// same 10.3113 USDT (2.01 x 5.13 at 190) at both costs 20.6226.
TEST_F(FutureGridLayout, CheaperSchemeIsChosenAndScaledToTheInvestment) {
  bare_grid("long");
  grid->min_price = 125;
  grid->number = 2;
  grid->price_interval = 65;
  grid->init_currency = 1000;
  // Starts as the scheme that must lose, so the "0" expected below proves that the sizing switched
  // it.
  grid->is_equal_amount = "1";
  const auto check_min_trade = run(grid->_calculate_min_trade());
  ASSERT_TRUE(check_min_trade);
  // Within the last place: the floor of 10.3113 at 8 places reads its double
  // product and gives 10.31129999.
  EXPECT_NEAR(*check_min_trade, 20.6226, 1e-7);
  EXPECT_EQ(grid->is_equal_amount, "0");
  // The investment is spread in proportion to the minimum: 1000 x 10.3113 / 20.6226 = 500 USDT for
  // each of the two levels.
  EXPECT_NEAR(grid->open_trade, 500, 1e-6);

  // Without a value minimum the pair's 0.01 sheet decides: 0.02 sheet at 110
  // and at 100 costs 4.2, the same value 2.211 (2.01 x 1.1) at both 4.422.
  pair.erase("cost_min");
  pair["amount_min"] = 0.01;
  struct Case {
    const char* name;
    std::string order_type;
    double leverage;
    double open_sheet;
  };
  // The minimum of 0.02 sheet is scaled by investment over cost: 1000 x 0.02 / 4.2 = 4.7619, cut
  // to 4.761. Leverage 2 doubles this before the cut, giving 9.523 and not 2 x 4.761 = 9.522. The
  // minimum total itself stays 4.2.
  const std::vector<Case> cases = {
      {"long, leverage 1", "long", 1, 4.761},
      {"long, leverage 2 scales the sheets", "long", 2, 9.523},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_grid(c.order_type);
    grid->min_price = 100;
    grid->number = 2;
    grid->price_interval = 10;
    grid->leverage = c.leverage;
    grid->is_equal_amount = "0";
    EXPECT_EQ(run(grid->_calculate_min_trade()), 4.2);
    EXPECT_EQ(grid->is_equal_amount, "1");
    EXPECT_EQ(grid->open_sheet, c.open_sheet);
  }
}

TEST_F(FutureGridLayout, SizingEdgeCases) {
  // No levels: the fallback total, equal sheets, the sizes untouched.
  bare_grid();
  grid->number = 0;
  // Arbitrary values that can be recognised afterwards if the sizing leaves them alone.
  grid->open_sheet = 7;
  grid->open_trade = 3;
  grid->is_equal_amount = "0";
  EXPECT_EQ(run(grid->_calculate_min_trade()), 10);
  EXPECT_EQ(grid->is_equal_amount, "1");
  EXPECT_EQ(grid->open_sheet, 7);
  EXPECT_EQ(grid->open_trade, 3);

  // A neutral grid is sized exactly as a short grid of the same range.
  std::vector<std::optional<double>> totals;
  std::vector<std::optional<double>> sheets;
  for (const std::string order_type : {"short", "neutral"}) {
    bare_grid(order_type);
    totals.push_back(run(grid->_calculate_min_trade()));
    sheets.push_back(grid->open_sheet);
  }
  EXPECT_EQ(totals[0], totals[1]);
  EXPECT_EQ(sheets[0], sheets[1]);
  // Without this, two empty totals would compare equal above and the test would pass with nothing
  // calculated.
  EXPECT_GT(totals[0].value_or(0), 0);

  // A multiplier that rounds ratios to 0 sizes the grid from its other levels
  // instead of dividing by 0.
  bare_grid();
  grid->multi_trade = 0;
  const auto check_min_trade = run(grid->_calculate_min_trade());
  ASSERT_TRUE(check_min_trade);
  EXPECT_GT(*check_min_trade, 0);
}

TEST_F(FutureGridLayout, UnusableGeometryStopsTheGridInsteadOfDividing) {
  struct Case {
    const char* name;
    std::string type;
    std::optional<double> interval;
    std::int64_t init_number;
    std::string log_key;
    std::string message;
  };
  // Each row blames what made the step unusable: the type itself, the lower price for a ratio of
  // 0, or the level count when no step exists at all.
  const std::vector<Case> cases = {
      {"unknown type", "3", 10, 10, "gridTypeError", "网格类型有误，目前仅支持等差和等比"},
      {"geometric ratio of 0", "2", 0, 10, "params_error", "参数minPrice有误"},
      {"no step without levels", "1", std::nullopt, 0, "params_error", "参数gridNumber有误"},
  };
  for (const Case& c : cases) {
    // Sizing and layout both depend on the step and can each be the first to meet a bad one, so
    // both must stop the grid with the same status, key and message.
    for (const bool layout : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (layout ? ", layout" : ", sizing"));
      bare_grid();
      // Switched on first, because only then does the final check show that the failure turned it
      // off.
      grid->core.run_state = true;
      grid->must_send_info = false;
      grid->type = c.type;
      grid->price_interval = c.interval;
      grid->init_number = c.init_number;
      if (layout) {
        run(grid->init_order());
        EXPECT_TRUE(grid->order_list.empty());
        EXPECT_FALSE(grid->must_send_info);
      } else {
        // An empty total tells the caller that there is nothing to compare the investment with. It
        // differs from the fallback of 10 that a grid without levels returns.
        EXPECT_EQ(run(grid->_calculate_min_trade()), std::nullopt);
      }
      EXPECT_EQ(grid->strategy_status, "initFailed");
      EXPECT_EQ(grid->stop_msg_key, c.log_key);
      EXPECT_EQ(grid->fail_message, c.message);
      EXPECT_FALSE(grid->core.run_state);
    }
  }
}

TEST_F(FutureGridLayout, MinimumInvestmentIsTheTotalOverTheLeverageRoundedUp) {
  struct Case {
    const char* name;
    double init_currency;
    double leverage;
    bool passes;
  };
  // 123.456 / 5 = 24.6912, reported as 24.7 so that the amount named in the message is really
  // enough. The last row passes with exactly 123.456, so the decision uses the unrounded total and
  // the rounding affects the message alone.
  const std::vector<Case> cases = {
      {"20 x 5 is below 123.456", 20, 5, false},
      {"24.7 x 5 covers it", 24.7, 5, true},
      {"exactly the total passes", 123.456, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_grid();
    grid->core.run_state = true;
    grid->init_currency = c.init_currency;
    grid->leverage = c.leverage;
    run(grid->_check_min_balance(123.456));
    if (c.passes) {
      EXPECT_TRUE(grid->core.run_state);
      EXPECT_EQ(grid->strategy_status, "running");
      EXPECT_FALSE(grid->stop_msg_key);
    } else {
      EXPECT_FALSE(grid->core.run_state);
      EXPECT_EQ(grid->strategy_status, "initFailed");
      EXPECT_EQ(grid->stop_msg_key, "gridBalanceError");
      EXPECT_EQ(grid->fail_message, "下单总额需要大于 24.7");
      EXPECT_EQ(grid->stop_params, (Json{{"balance", 24.7}}));
    }
  }
}

// ---- layout ----------------------------------------------------------------------------

TEST_F(FutureGridLayout, LayoutByDirection) {
  struct Case {
    const char* name;
    std::string order_type;
    double last_price;
    std::vector<Row> rows;
  };
  // Sizes grow by 1.1 per level away from the last id, which holds the base of 1 sheet: 1.1 to the
  // fourth is 1.4641, cut to 1.464 for id 1. A neutral table is laid out like a short one, then
  // levels whose buy price is strictly below the last price turn long: 104 is below 105, but 100
  // is not below 100.
  const std::vector<Case> cases = {
      {"long builds up from the bottom",
       "long",
       105,
       {{"1", 100, 102, 1.464, "0", "l"},
        {"2", 102, 104, 1.331, "0", "l"},
        {"3", 104, 106, 1.21, "0", "l"},
        {"4", 106, 108, 1.1, "0", "l"},
        {"5", 108, 110, 1, "0", "l"}}},
      {"short builds down from the top",
       "short",
       105,
       {{"1", 108, 110, 1.464, "1", "s"},
        {"2", 106, 108, 1.331, "1", "s"},
        {"3", 104, 106, 1.21, "1", "s"},
        {"4", 102, 104, 1.1, "1", "s"},
        {"5", 100, 102, 1, "1", "s"}}},
      {"neutral turns levels bought below the price long",
       "neutral",
       105,
       {{"1", 108, 110, 1.464, "1", "s"},
        {"2", 106, 108, 1.331, "1", "s"},
        {"3", 104, 106, 1.21, "0", "l"},
        {"4", 102, 104, 1.1, "0", "l"},
        {"5", 100, 102, 1, "0", "l"}}},
      {"neutral at the lowest buy price stays short",
       "neutral",
       100,
       {{"1", 108, 110, 1.464, "1", "s"},
        {"2", 106, 108, 1.331, "1", "s"},
        {"3", 104, 106, 1.21, "1", "s"},
        {"4", 102, 104, 1.1, "1", "s"},
        {"5", 100, 102, 1, "1", "s"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    small_range(c.order_type);
    grid->multi_trade = 1.1;
    grid->is_equal_amount = "1";
    grid->open_sheet = 1;
    grid->last_price = c.last_price;
    grid->must_send_info = false;
    run(grid->init_order());
    const std::vector<Row> got = rows();
    // Must hold before the loop, which indexes the expected rows by the position in the actual
    // ones.
    ASSERT_EQ(got.size(), c.rows.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(got[i].id);
      EXPECT_EQ(got[i].id, c.rows[i].id);
      EXPECT_EQ(got[i].bid_price, c.rows[i].bid_price);
      EXPECT_EQ(got[i].ask_price, c.rows[i].ask_price);
      EXPECT_EQ(got[i].amount, c.rows[i].amount);
      EXPECT_EQ(got[i].order_side, c.rows[i].order_side);
      EXPECT_EQ(got[i].order_type, c.rows[i].order_type);
    }
    // Five ids were handed out starting from 1, so the counter points at the next free one.
    EXPECT_EQ(grid->order_index, 6);
    EXPECT_TRUE(grid->must_send_info);
    for (const auto& [id, level] : grid->order_list) {
      EXPECT_EQ(level->first, c.order_type == "neutral" ? "0" : "1") << id;
      EXPECT_EQ(level->init, "0");
    }
  }
}

TEST_F(FutureGridLayout, FreshLayoutNamesTheNeutralInnerLevels) {
  small_range("neutral");
  grid->open_sheet = 1;
  grid->last_price = 105;
  run(grid->init_order());
  // The long level buying highest and the short level selling lowest.
  EXPECT_EQ(grid->neutral_max_buy_index, "3");
  EXPECT_EQ(grid->neutral_min_sell_index, "2");

  small_range("neutral");
  grid->open_sheet = 1;
  // A price above the whole range turns all levels long. The highest buy is then 108 on id 1, and
  // no short level is left to name as the sell side.
  grid->last_price = 200;
  run(grid->init_order());
  EXPECT_EQ(grid->neutral_max_buy_index, "1");
  EXPECT_EQ(grid->neutral_min_sell_index, std::nullopt);
}

TEST_F(FutureGridLayout, EqualValueLevelsAreSizedAtTheirOpeningPrice) {
  small_range("neutral");
  grid->is_equal_amount = "0";
  grid->open_trade = 100;
  grid->last_price = 105;
  run(grid->init_order());
  // 100 USDT buys 100/110 sheet at the top (opened by its sell) and 100/104
  // at the highest long level (opened by its buy), rounded down.
  EXPECT_EQ(grid->order_list.find("1")->bid_amount, 0.909);
  EXPECT_EQ(grid->order_list.find("3")->bid_amount, 0.961);
  // The bottom level is long and opens by buying at 100, so 100 USDT gives exactly 1 sheet. Its
  // sell price of 102 would have given 0.980.
  EXPECT_EQ(grid->order_list.find("5")->bid_amount, 1);
}

TEST_F(FutureGridLayout, LayoutBuildsOnlyAFreshTableWithAPrice) {
  // No price yet: nothing built, nothing asked of the report.
  small_range("long");
  grid->open_sheet = 1;
  grid->last_price = 0;
  grid->must_send_info = false;
  run(grid->init_order());
  EXPECT_TRUE(grid->order_list.empty());
  EXPECT_FALSE(grid->must_send_info);

  // A table that holds a level is left alone.
  small_range("long");
  grid->open_sheet = 1;
  // One level is enough to mark the table as not fresh. Laying out again would add levels beside
  // one that may already be trading, and the unchanged counter shows that no id was used.
  add_level("9", 100, 102, 1);
  grid->order_index = 10;
  run(grid->init_order());
  EXPECT_EQ(grid->order_list.size(), 1u);
  EXPECT_EQ(grid->order_index, 10);

  // Ids continue from the counter.
  small_range("long");
  grid->open_sheet = 1;
  grid->order_index = 7;
  run(grid->init_order());
  EXPECT_EQ(grid->order_list.ids(), (std::vector<std::string>{"7", "8", "9", "10", "11"}));
  EXPECT_EQ(grid->order_index, 12);

  // No levels: no failure, even of an unknown type.
  small_range("long");
  grid->number = 0;
  // With five levels this type would stop the grid. Without levels the layout ends before it looks
  // at the type, so the run state stays on.
  grid->type = "3";
  grid->core.run_state = true;
  run(grid->init_order());
  EXPECT_TRUE(grid->order_list.empty());
  EXPECT_TRUE(grid->core.run_state);
}

TEST_F(FutureGridLayout, GeometricLayoutKeepsTheSidesAStepApart) {
  bare_grid("long");
  grid->type = "2";
  grid->min_price = 64;
  grid->max_price = 125;
  grid->number = 3;
  // Buy prices are 64, 80 and 100, and each sell price is the buy price times 1.25, so a level
  // sells where the next one up buys. The last sell, 125, meets the upper bound.
  grid->price_interval = 1.25;
  grid->open_sheet = 1;
  run(grid->init_order());
  const std::vector<Row> got = rows();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].bid_price, 64);
  EXPECT_EQ(got[0].ask_price, 80);
  EXPECT_EQ(got[2].bid_price, 100);
  EXPECT_EQ(got[2].ask_price, 125);

  // Short: the sell price first, the buy price rounded down from it.
  bare_grid("short");
  grid->type = "2";
  grid->max_price = 100;
  grid->number = 2;
  // 100 / 1.1 = 90.909. As the buy price of id 1 it is cut to 90.90, but as the sell price of id 2
  // it is rounded to 90.91, so neighbouring levels can differ by 0.01. The buy price of id 2 comes
  // to about 82.645 and is cut to 82.64.
  grid->price_interval = 1.1;
  grid->open_sheet = 1;
  run(grid->init_order());
  EXPECT_EQ(grid->order_list.find("1")->ask_price, 100);
  EXPECT_EQ(grid->order_list.find("1")->bid_price, 90.9);
  EXPECT_EQ(grid->order_list.find("2")->ask_price, 90.91);
  EXPECT_EQ(grid->order_list.find("2")->bid_price, 82.64);
}

}  // namespace
