// Trailing of the futures grid: the dispatch by direction and version, the
// first version's in-place shift, the second version's parking and
// restoring of levels, and the investment recompute after every shift.
// The levels here hold no open order, so the shift's cancel has nothing to do.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/future_grid_fixture.h"

namespace {

using support::future_grid_fixture::FutureGridFixture;
using support::future_grid_fixture::LevelPtr;

class FutureGridTrailing : public FutureGridFixture {
 protected:
  // An arithmetic grid with a step of 2 and the given bounds.
  void stepped(const std::string& order_type, double min_price, double max_price) {
    bare_grid(order_type);
    grid->price_interval = 2;
    grid->min_price = min_price;
    grid->max_price = max_price;
  }
  // Long levels buying at `bids`, selling one step higher, 1 sheet each, ids "1", "2", ...
  void long_levels(const std::vector<double>& bids, double step = 2) {
    int id = 1;
    for (const double bid : bids) add_level(std::to_string(id++), bid, bid + step, 1, "l");
  }
  // Short levels selling at `asks`, buying one step lower.
  void short_levels(const std::vector<double>& asks, double amount = 1) {
    int id = 1;
    for (const double ask : asks) add_level(std::to_string(id++), ask - 2, ask, amount, "s");
  }
  std::vector<std::string> ids() const { return grid->order_list.ids(); }
  std::vector<std::string> parked() const { return grid->cache_order_list.ids(); }
};

// ---- first version ----------------------------------------------------------------------

TEST_F(FutureGridTrailing, FirstVersionRepricesTheDroppedLevelInPlace) {
  // Long, up: the level bought at 90 becomes the top level buying at 100;
  // its 90 USDT buy 0.9 sheet there.
  stepped("long", 90, 100);
  long_levels({90, 92, 94, 96, 98});
  grid->loss_price = 85;
  run(grid->move_up_order(102));
  const LevelPtr moved = grid->order_list.find("1");
  EXPECT_EQ(moved->bid_price, 100);
  EXPECT_EQ(moved->ask_price, 102);
  EXPECT_EQ(moved->bid_amount, 0.9);
  EXPECT_EQ(moved->ask_amount, 0);  // the closing size is left as it was
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(grid->max_price, 102);
  EXPECT_EQ(grid->min_price, 92);
  EXPECT_EQ(grid->loss_price, 87);
  EXPECT_TRUE(grid->cache_order_list.empty());

  // Short, down: the level selling at 110 becomes the bottom one selling at 100.
  stepped("short", 100, 110);
  short_levels({102, 104, 106, 108, 110});
  grid->loss_price = 115;
  run(grid->move_down_order(98));
  const LevelPtr lowered = grid->order_list.find("5");
  EXPECT_EQ(lowered->ask_price, 100);
  EXPECT_EQ(lowered->bid_price, 98);
  EXPECT_EQ(lowered->ask_amount, 1.1);  // 110 USDT at 100
  EXPECT_EQ(grid->max_price, 108);
  EXPECT_EQ(grid->min_price, 98);
  EXPECT_EQ(grid->loss_price, 113);
}

TEST_F(FutureGridTrailing, FirstVersionGeometricAndEdgeCases) {
  bare_grid("long");
  grid->type = "2";
  grid->price_interval = 1.25;
  grid->min_price = 64;
  grid->max_price = 125;
  add_level("1", 64, 80, 1);
  add_level("2", 80, 100, 1);
  add_level("3", 100, 125, 1);
  run(grid->move_up_order(156.25));
  EXPECT_EQ(grid->order_list.find("1")->bid_price, 125);
  EXPECT_EQ(grid->order_list.find("1")->ask_price, 156.25);
  EXPECT_EQ(grid->max_price, 156.25);
  EXPECT_EQ(grid->min_price, 80);
  EXPECT_EQ(grid->loss_price, std::nullopt);

  // Equal lowest buy prices: the level earlier in the table goes; a value
  // too small for the new price gets the pair's minimum (5 USDT at 100).
  stepped("long", 90, 100);
  add_level("a", 90, 92, 0.01);
  add_level("b", 90, 92, 0.01);
  add_level("c", 98, 100, 1);
  run(grid->move_up_order(102));
  EXPECT_EQ(grid->order_list.find("a")->bid_price, 100);
  EXPECT_EQ(grid->order_list.find("a")->bid_amount, 0.05);
  EXPECT_EQ(grid->order_list.find("b")->bid_price, 90);
}

// ---- dispatch ---------------------------------------------------------------------------

TEST_F(FutureGridTrailing, NothingMovesWithoutAValidMove) {
  struct Case {
    const char* name;
    bool up;
    double bound;
    bool no_minimum;
    bool empty;
  };
  const std::vector<Case> cases = {
      {"a stale upper bound", true, 101.99, false, false},
      {"a stale lower bound", false, 88.01, false, false},
      {"a pair without minimums, up", true, 102, true, false},
      {"a pair without minimums, down", false, 88, true, false},
      {"no level to extend", true, 102, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stepped("long", 90, 100);
    if (c.no_minimum) {
      order->min_amount.reset();
      order->min_cost.reset();
    }
    if (!c.empty) long_levels({90, 92, 94, 96, 98});
    grid->must_send_info = false;
    if (c.up) {
      run(grid->move_up_order(c.bound));
    } else {
      run(grid->move_down_order(c.bound));
    }
    EXPECT_EQ(grid->max_price, 100);
    EXPECT_EQ(grid->min_price, 90);
    EXPECT_FALSE(grid->must_send_info);
    EXPECT_TRUE(grid->cache_order_list.empty());
    if (!c.empty) {
      EXPECT_EQ(grid->order_list.find("1")->bid_price, 90);
    }
  }
}

TEST_F(FutureGridTrailing, OnlyAMoveWithTheDirectionTakesTheFirstVersion) {
  // The second version sizes a trailed level from open_sheet; the first
  // keeps the value of the dropped one. 5 sheets tells them apart.
  struct Case {
    const char* name;
    std::string order_type;
    std::string version;
    bool up;
    double sheet;
  };
  const std::vector<Case> cases = {
      {"long up, v1", "long", "v1", true, 0.9},
      {"long up, v2", "long", "v2", true, 5},
      {"neutral up, v1 asked", "neutral", "v1", true, 5},
      {"short down, v1", "short", "v1", false, 1.1},
      {"neutral down, v1 asked", "neutral", "v1", false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stepped(c.order_type, 90, 110);
    grid->move_version = c.version;
    grid->is_equal_amount = "1";
    grid->open_sheet = 5;
    if (c.up) {
      long_levels({90, 92, 94, 96, 98});
      run(grid->move_up_order(112));
      EXPECT_EQ(grid->order_list.find("1")->bid_amount, c.sheet);
      EXPECT_EQ(grid->order_list.find("1")->bid_price, 100);
    } else {
      short_levels({102, 104, 106, 108, 110});
      run(grid->move_down_order(88));
      EXPECT_EQ(grid->order_list.find("5")->ask_amount, c.sheet);
      EXPECT_EQ(grid->order_list.find("5")->ask_price, 100);
    }
    EXPECT_TRUE(grid->cache_order_list.empty());
    EXPECT_EQ(grid->order_index, 1);
  }
}

// ---- second version ---------------------------------------------------------------------

// A short grid of 3-contract minimums and whole sheets trails up, parking its
// bottom short level behind a new long one, then back down, restoring it.
TEST_F(FutureGridTrailing, SecondVersionParksAndRestoresLevels) {
  pair["amount_precision"] = 0;
  pair["amount_min"] = 3;
  pair.erase("cost_min");
  stepped("short", 100, 110);
  grid->move_version = "v2";
  grid->is_equal_amount = "1";
  grid->open_sheet = 10;
  grid->loss_price = 120;
  short_levels({102, 104, 106, 108, 110}, 10);
  grid->order_index = 6;
  const LevelPtr bottom = grid->order_list.find("1");
  bottom->state = "1";
  bottom->bid_order_id = "";

  run(grid->move_up_order(112));
  EXPECT_EQ(ids(), (std::vector<std::string>{"2", "3", "4", "5", "7"}));
  EXPECT_EQ(parked(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(grid->cache_order_list.find("1"), bottom);
  const LevelPtr added = grid->order_list.find("7");
  EXPECT_EQ(added->bid_price, 110);
  EXPECT_EQ(added->ask_price, 112);
  EXPECT_EQ(added->bid_amount, 10);
  EXPECT_EQ(added->ask_amount, 0);
  EXPECT_EQ(added->order_side, "0");
  EXPECT_EQ(added->order_type, "l");
  EXPECT_EQ(added->id, "7");
  EXPECT_EQ(grid->order_index, 7);
  EXPECT_EQ(grid->max_price, 112);
  EXPECT_EQ(grid->min_price, 102);
  EXPECT_EQ(grid->loss_price, 120);

  run(grid->move_down_order(100));
  EXPECT_EQ(ids(), (std::vector<std::string>{"2", "3", "4", "5", "1"}));
  EXPECT_EQ(parked(), (std::vector<std::string>{"7"}));
  // Restored with everything it had, not re-priced.
  EXPECT_EQ(grid->order_list.find("1"), bottom);
  EXPECT_EQ(bottom->ask_price, 102);
  EXPECT_EQ(bottom->bid_price, 100);
  EXPECT_EQ(bottom->state, "1");
  EXPECT_EQ(grid->order_index, 7);
  EXPECT_EQ(grid->max_price, 110);
  EXPECT_EQ(grid->min_price, 100);
}

TEST_F(FutureGridTrailing, SecondVersionPicksTheFirstCoveringParkedLevel) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> parked;  // (bid, ask) of "p1", "p2", ...
    std::string restored;
  };
  // Trailing up adds buy 100, sell 102.
  const std::vector<Case> cases = {
      {"the given price at the upper edge counts", {{98, 100}}, "p1"},
      {"the computed price counts as well", {{102, 104}}, "p1"},
      {"the first in table order wins", {{101, 103}, {99, 101}}, "p1"},
      {"a level covering neither stays parked", {{80, 82}, {100, 102}}, "p2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stepped("short", 90, 100);
    grid->move_version = "v2";
    grid->open_sheet = 1;
    short_levels({92, 94, 96, 98, 100});
    grid->order_index = 5;
    int id = 1;
    for (const auto& [bid, ask] : c.parked) {
      add_level(grid->cache_order_list, "p" + std::to_string(id++), bid, ask, 1, "l");
    }
    run(grid->move_up_order(102));
    EXPECT_TRUE(grid->order_list.contains(c.restored));
    EXPECT_FALSE(grid->cache_order_list.contains(c.restored));
    EXPECT_TRUE(grid->cache_order_list.contains("1"));
    EXPECT_FALSE(grid->order_list.contains("1"));
    EXPECT_EQ(grid->order_index, 5);
    EXPECT_EQ(grid->order_list.size(), 5u);
  }
}

TEST_F(FutureGridTrailing, SecondVersionSizesFromTheConfiguredLevelSize) {
  struct Case {
    const char* name;
    std::string is_equal_amount;
    double open_sheet;
    double open_trade;
    double sheet;
  };
  // At 100 the pair asks 5 USDT: 0.05 sheet, 2.01 times that is 0.1.
  const std::vector<Case> cases = {
      {"equal sheets", "1", 2, 0, 2},
      {"equal sheets below the raised minimum", "1", 0.06, 0, 0.1},
      {"equal value at the new buy price", "0", 0, 345, 3.45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stepped("long", 90, 100);
    grid->move_version = "v2";
    grid->is_equal_amount = c.is_equal_amount;
    grid->open_sheet = c.open_sheet;
    grid->open_trade = c.open_trade;
    long_levels({90, 92, 94, 96, 98});
    run(grid->move_up_order(102));
    EXPECT_EQ(grid->order_list.find("1")->bid_amount, c.sheet);
  }

  // Geometric, down: the buy price is the sell price over the ratio, rounded down.
  bare_grid("long");
  grid->type = "2";
  grid->price_interval = 1.1;
  grid->min_price = 100;
  grid->max_price = 121;
  grid->move_version = "v2";
  grid->open_sheet = 1;
  add_level("1", 100, 110, 1);
  add_level("2", 110, 121, 1);
  grid->order_index = 3;
  run(grid->move_down_order(90.91));
  const LevelPtr added = grid->order_list.find("4");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->ask_price, 100);
  EXPECT_EQ(added->bid_price, 90.9);
  EXPECT_EQ(added->order_side, "1");
  EXPECT_EQ(added->order_type, "s");
  EXPECT_EQ(added->ask_amount, 1);
  EXPECT_EQ(added->bid_amount, 0);
  EXPECT_EQ(parked(), (std::vector<std::string>{"2"}));
}

// ---- investment -------------------------------------------------------------------------

TEST_F(FutureGridTrailing, InvestmentOnlyGrowsToWhatTheLevelsNeed) {
  struct Case {
    const char* name;
    double init_currency;
    double now_currency;
    double leverage;
    double init_after;
    double now_after;
  };
  // The buy halves are worth 100, 100 and 120.
  const std::vector<Case> cases = {
      {"raised to 320 / 2", 150, 155, 2, 160, 165},
      {"already enough", 200, 155, 2, 200, 155},
      {"no usable leverage counts as none", 150, 155, 0, 320, 325},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_grid();
    add_level("1", 100, 110, 1);
    add_level("2", 50, 60, 2);
    add_level("3", 120, 130, 1);
    grid->init_currency = c.init_currency;
    grid->now_currency = c.now_currency;
    grid->leverage = c.leverage;
    grid->must_send_info = false;
    run(grid->_cal_balance());
    EXPECT_EQ(grid->init_currency, c.init_after);
    EXPECT_EQ(grid->now_currency, c.now_after);
    EXPECT_TRUE(grid->must_send_info);
  }
}

}  // namespace
