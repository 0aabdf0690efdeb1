// The futures grid's price watch: the start trigger, take-profit and
// stop-loss of long and short grids, the neutral stop prices and the
// neutral count of completed cycles, against the pass's own figures and the
// relay's latest candles.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/market_cache.h"
#include "support/future_grid_fixture.h"

namespace {

using support::future_grid_fixture::FutureGridFixture;
using support::future_grid_fixture::Json;
using support::future_grid_fixture::LevelPtr;
using support::future_grid_fixture::START;

// 600 seconds before START gives the cases room on both sides of the creation time: a candle at
// START - 60 is newer than the grid and counts, one at CREATED - 60 is older and does not.
constexpr std::int64_t CREATED = static_cast<std::int64_t>(START) - 600;

// A one-minute candle of the relay; a bound of none is missing.
Json candle(std::int64_t time, std::optional<double> high, std::optional<double> low) {
  // A missing bound keeps its key and holds null. The fixed close of 100 lies below the lt trigger
  // price of 120, so the case with a low of 121 that must not fire also shows that the close is
  // not taken for a low.
  return Json{{"time", time}, {"high", high ? Json(*high) : Json(nullptr)},
              {"low", low ? Json(*low) : Json(nullptr)}, {"close", 100}};
}

// Each scenario calls watching() for a fresh grid, sets the prices under test, then calls check()
// for one pass. Fields set before watching() do not belong to the scenario, since it sets the grid
// up again.
class FutureGridTrigger : public FutureGridFixture {
 protected:
  // A running grid of `order_type`, created 10 minutes ago, with `candles` at the relay.
  void watching(const std::string& order_type, Json candles = Json::array()) {
    // Without this, candles fetched for an earlier case could answer the next one, and both its
    // outcome and its fetch count would be wrong.
    market().clear_kline_cache();
    // The recorded warnings and start responses pile up across the cases of a loop; the checks for
    // exactly one entry need them empty here.
    channel->warnings.clear();
    runner->start_responses.clear();
    bare_grid(order_type);
    grid->core.run_state = true;
    grid->create_time = CREATED;
    // Cleared so that a true value after check() can come from that pass alone.
    grid->must_send_info = false;
    dao->candles = std::move(candles);
    dao->candle_fetches = 0;
  }
  // A figure left out means the pass did not see that price. The default time START is later than
  // CREATED, so the figures count unless a case passes an older time.
  void check(std::optional<double> last_price, std::optional<double> min_price = std::nullopt,
             std::optional<double> max_price = std::nullopt, double last_time = START) {
    run(grid->check_trigger(last_price, min_price, max_price, last_time));
  }
  // True when the grid has ended itself with this status: it no longer runs, is marked as exited
  // and has its new state due for sending. The closing price is not part of this and is compared
  // separately where it matters.
  bool stopped_with(const std::string& status) const {
    return !grid->core.run_state && grid->is_exit && grid->strategy_status == status && grid->stop_by_self == true &&
           grid->must_send_info;
  }
};

// ---- start trigger ------------------------------------------------------------------------

TEST_F(FutureGridTrigger, StartTriggerByPriceOrCandle) {
  // Besides the outcome, `fetches` pins where the answer came from: 0 when the pass's own figures
  // decide or nothing is watched, 1 when the candles had to be asked.
  struct Case {
    const char* name;
    std::string trigger_type;
    std::optional<double> last_price;
    std::optional<double> min_price;
    std::optional<double> max_price;
    double last_time;
    Json candles;
    bool fires;
    int fetches;
  };
  const double late = START;
  // Exactly the creation time, not before it: figures as old as the grid itself already count for
  // nothing.
  const double early = static_cast<double>(CREATED);
  const Json none = Json::array();
  // The trigger price is 120 throughout, and reaching it is enough: lt fires at 120 or below, gt
  // at 120 or above. With `early`, a last price of 100 fires nothing, although 100 is below 120,
  // while a candle low of 119 after the creation still does.
  const std::vector<Case> cases = {
      {"lt: last price at the trigger", "lt", 120, std::nullopt, std::nullopt, late, none, true, 0},
      {"lt: lowest trade at the trigger", "lt", std::nullopt, 120, std::nullopt, late, none, true, 0},
      {"lt: price above, no candle below", "lt", 121, 121, std::nullopt, late, Json::array({candle(START, 130, 121)}),
       false, 1},
      {"lt: figures not newer than the grid count nothing", "lt", 100, 100, std::nullopt, early, none, false, 1},
      {"lt: a candle low at the trigger", "lt", 130, std::nullopt, std::nullopt, early,
       Json::array({candle(START - 60, 130, 119)}), true, 1},
      {"lt: a candle older than the grid is ignored", "lt", 130, std::nullopt, std::nullopt, late,
       Json::array({candle(CREATED - 60, 130, 100)}), false, 1},
      {"lt: a candle without its low is skipped", "lt", 130, std::nullopt, std::nullopt, late,
       Json::array({candle(START, 130, std::nullopt)}), false, 1},
      {"gt: highest trade at the trigger", "gt", 110, std::nullopt, 120, late, none, true, 0},
      {"gt: a candle high at the trigger", "gt", 110, std::nullopt, std::nullopt, late,
       Json::array({candle(START, 125, 100)}), true, 1},
      {"gt: a price of 0 is no price", "gt", 0, 0, 0, late, none, false, 1},
      {"no trigger type: nothing is looked at", "", 100, 100, 200, late, none, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watching("long", c.candles);
    grid->is_triggered = "0";
    grid->strategy_status = "waitTrigger";
    grid->trigger_type = c.trigger_type;
    grid->trigger_price = 120;
    check(c.last_price, c.min_price, c.max_price, c.last_time);
    EXPECT_EQ(dao->candle_fetches, c.fetches);
    if (c.fires) {
      EXPECT_EQ(grid->is_triggered, "1");
      EXPECT_EQ(grid->strategy_status, "running");
      EXPECT_TRUE(grid->must_send_info);
      // ASSERT rather than EXPECT, because the next line reads element 0 and must not run on an
      // empty list.
      ASSERT_EQ(channel->warnings.size(), 1u);
      EXPECT_EQ(channel->warnings[0].data.value("warningKey", ""), "trigger");
      ASSERT_EQ(runner->start_responses.size(), 1u);
      EXPECT_EQ(runner->start_responses[0], (Json{{"strategy_status", "running"}}));
    } else {
      EXPECT_EQ(grid->is_triggered, "0");
      EXPECT_EQ(grid->strategy_status, "waitTrigger");
      EXPECT_TRUE(channel->warnings.empty());
      EXPECT_TRUE(runner->start_responses.empty());
    }
    // Holds for both outcomes: a grid waiting for its trigger already has run_state set, and
    // firing the trigger leaves it set.
    EXPECT_TRUE(grid->core.run_state);
  }
}

// A price of 126 passes both the trigger at 120 and the take-profit at 125. The trigger has to be
// handled first, as a waiting grid takes no profit; the status then goes from waitTrigger through
// running to profitSuccess within the one call.
TEST_F(FutureGridTrigger, TriggerAndTakeProfitInOneCall) {
  watching("long");
  grid->is_triggered = "0";
  grid->strategy_status = "waitTrigger";
  grid->trigger_type = "gt";
  grid->trigger_price = 120;
  grid->profit_price = 125;
  check(126);
  EXPECT_EQ(grid->is_triggered, "1");
  EXPECT_TRUE(stopped_with("profitSuccess"));
  // The configured price is recorded, not the 126 that was seen.
  EXPECT_EQ(grid->trigger_close_price, 125);
}

// ---- take-profit and stop-loss ------------------------------------------------------------

TEST_F(FutureGridTrigger, TakeProfitAndStopLossByDirection) {
  // `close_price` is the configured price that fired, so a highest trade of 151 against a
  // take-profit of 150 still expects 150.
  struct Case {
    const char* name;
    std::string order_type;
    std::optional<double> profit_price;
    std::optional<double> loss_price;
    std::optional<double> last_price;
    std::optional<double> min_price;
    std::optional<double> max_price;
    Json candles;
    std::string status;  // empty: still running
    std::optional<double> close_price;
  };
  const Json none = Json::array();
  // A long grid takes profit at or above its price and stops at or below its loss price; a short
  // grid mirrors this. In the row with take-profit 150 and stop-loss 160, a last price of 150
  // meets both conditions, and the take-profit wins. In the row where nothing fires, the highs of
  // 130 and 140 stay under 150 and the lows of 110 and 105 stay over 100.
  const std::vector<Case> cases = {
      {"long take-profit by the last price", "long", 150, 100, 150, std::nullopt, std::nullopt, none,
       "profitSuccess", 150},
      {"long take-profit by the highest trade", "long", 150, 100, 140, std::nullopt, 151, none, "profitSuccess",
       150},
      {"long take-profit by the later of two candles", "long", 150, 100, 140, std::nullopt, std::nullopt,
       Json::array({candle(START - 120, 155, 140), candle(START - 60, 152, 140)}), "profitSuccess", 150},
      {"long take-profit first; the stop-loss is not looked at", "long", 150, 160, 150, std::nullopt,
       std::nullopt, none, "profitSuccess", 150},
      {"long stop-loss by the lowest trade", "long", 150, 100, 120, 99, std::nullopt, none, "lossSuccess", 100},
      {"long stop-loss by a candle low", "long", std::nullopt, 100, 120, std::nullopt, std::nullopt,
       Json::array({candle(START, 125, 100)}), "lossSuccess", 100},
      {"short take-profit falls to its price", "short", 100, 150, 100, std::nullopt, std::nullopt, none,
       "profitSuccess", 100},
      {"short stop-loss rises to its price", "short", 100, 150, 120, std::nullopt, 150, none, "lossSuccess", 150},
      {"between the prices nothing fires", "long", 150, 100, 120, 110, 130,
       Json::array({candle(START, 140, 105)}), "", std::nullopt},
      {"a price of 0 is no take-profit", "long", 0, std::nullopt, 120, std::nullopt, std::nullopt, none, "",
       std::nullopt},
      {"a neutral grid has no take-profit price", "neutral", 100, 100, 100, 100, 100, none, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watching(c.order_type, c.candles);
    grid->profit_price = c.profit_price;
    grid->loss_price = c.loss_price;
    check(c.last_price, c.min_price, c.max_price);
    if (c.status.empty()) {
      EXPECT_TRUE(grid->core.run_state);
      EXPECT_EQ(grid->strategy_status, "running");
      EXPECT_FALSE(grid->must_send_info);
    } else {
      EXPECT_TRUE(stopped_with(c.status));
    }
    // Compared for both outcomes: a grid that goes on running must have no closing price.
    EXPECT_EQ(grid->trigger_close_price, c.close_price);
  }
}

TEST_F(FutureGridTrigger, StoppedOrWaitingGridFiresNothing) {
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "waiting for its trigger" : "stopped");
    watching("long");
    grid->profit_price = 100;
    // The two rounds differ in what holds the grid back: the first has run_state off but is
    // triggered, the second runs but is still untriggered. The price of 150 would otherwise meet
    // the long take-profit at 100.
    grid->core.run_state = waiting;
    grid->is_triggered = waiting ? "0" : "1";
    check(150);
    // This is the status the grid had before the call; it shows that check() left it alone, not
    // that the stopped grid runs.
    EXPECT_EQ(grid->strategy_status, "running");
    EXPECT_FALSE(grid->must_send_info);
    EXPECT_EQ(grid->trigger_close_price, std::nullopt);
  }
}

// ---- neutral grid -------------------------------------------------------------------------

TEST_F(FutureGridTrigger, NeutralStopPrices) {
  struct Case {
    const char* name;
    std::optional<double> last_price;
    std::optional<double> min_price;
    std::optional<double> max_price;
    Json candles;
    std::optional<double> close_price;
  };
  const Json none = Json::array();
  // The stops are 200 above and 100 below, and either one ends the grid as a loss. When one pass
  // reports a low of 100 and a high of 200, both are hit and 100 is the closing price kept.
  const std::vector<Case> cases = {
      {"above the upper stop", 200, std::nullopt, std::nullopt, none, 200},
      {"below the lower stop", 100, std::nullopt, std::nullopt, none, 100},
      {"both hit: the lower one stands", 150, 100, 200, none, 100},
      {"a candle high at the upper stop", 150, std::nullopt, std::nullopt, Json::array({candle(START, 201, 120)}),
       200},
      {"inside the range", 150, 120, 180, Json::array({candle(START, 190, 110)}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watching("neutral", c.candles);
    grid->max_loss_price = 200;
    grid->min_loss_price = 100;
    check(c.last_price, c.min_price, c.max_price);
    EXPECT_EQ(grid->trigger_close_price, c.close_price);
    if (c.close_price) {
      EXPECT_TRUE(stopped_with("lossSuccess"));
    } else {
      EXPECT_TRUE(grid->core.run_state);
    }
  }
}

// `profit_state` names the followed level: "l" the inner buy level, "s" the inner sell level,
// empty for none. A level state of "1" is open and "0" is closed.
TEST_F(FutureGridTrigger, NeutralProfitCountFollowsTheInnerLevels) {
  struct Case {
    const char* name;
    std::string profit_state;
    std::string buy_state;
    std::string sell_state;
    std::int64_t count_before;
    std::string state_after;
    std::int64_t count_after;
  };
  // First row: the buy level is followed and closed, so the count goes from 0 to 1; a new level is
  // then picked, and as the sell level is the open one, the state becomes "s". Without a followed
  // level nothing is counted, and the pick takes an open buy level before an open sell level.
  const std::vector<Case> cases = {
      {"a closed buy level counts and the open sell level is followed", "l", "0", "1", 0, "s", 1},
      {"a closed sell level counts", "s", "1", "0", 0, "l", 1},
      {"an open followed level counts nothing", "l", "1", "1", 0, "l", 0},
      {"both open: the buy level is followed", "", "1", "1", 0, "l", 0},
      {"only the sell level open", "", "0", "1", 0, "s", 0},
      {"nothing open", "", "0", "0", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watching("neutral");
    add_level("1", 100, 110, 1, "l")->state = c.buy_state;
    add_level("2", 110, 120, 1, "s")->state = c.sell_state;
    grid->neutral_max_buy_index = "1";
    grid->neutral_min_sell_index = "2";
    // Well above the counts reached here, so that counting cannot stop the grid.
    grid->profit_number = 5;
    grid->profit_state = c.profit_state;
    grid->profit_now_number = c.count_before;
    check(115);
    EXPECT_EQ(grid->profit_state, c.state_after);
    EXPECT_EQ(grid->profit_now_number, c.count_after);
    EXPECT_TRUE(grid->core.run_state);
  }
}

TEST_F(FutureGridTrigger, NeutralProfitCountTakesProfitOnceAtItsNumber) {
  // A restored count already at the number stops the grid at once.
  watching("neutral");
  // No inner level is named, so no cycle can be added: the count of 3 meets the number by itself.
  grid->profit_number = 3;
  grid->profit_now_number = 3;
  check(150);
  EXPECT_TRUE(stopped_with("profitSuccess"));

  // The last cycle reaches the number.
  watching("neutral");
  // The level is left as added, not open, so following it with "l" makes the next pass count 2 up
  // to 3.
  add_level("1", 100, 110, 1, "l");
  grid->neutral_max_buy_index = "1";
  grid->profit_number = 3;
  grid->profit_now_number = 2;
  grid->profit_state = "l";
  check(150);
  EXPECT_EQ(grid->profit_now_number, 3);
  EXPECT_TRUE(stopped_with("profitSuccess"));

  // A stop price that closed the grid ends the call: no count, no second close.
  watching("neutral");
  add_level("1", 100, 110, 1, "l");
  grid->neutral_max_buy_index = "1";
  // A last price of 90 is under this stop, while the followed level is closed as well. Had the
  // count still run, it would have reached 3 and changed `profit_state`.
  grid->min_loss_price = 100;
  grid->profit_number = 3;
  grid->profit_now_number = 2;
  grid->profit_state = "l";
  check(90);
  EXPECT_TRUE(stopped_with("lossSuccess"));
  EXPECT_EQ(grid->profit_now_number, 2);
  EXPECT_EQ(grid->profit_state, "l");
}

TEST_F(FutureGridTrigger, NeutralProfitCountSkipsMissingLevels) {
  struct Case {
    const char* name;
    std::optional<std::string> buy_index;
    std::optional<std::string> sell_index;
    std::string state_before;
    std::string state_after;
  };
  // Level "2" exists and is open, "9" does not exist. A followed level that cannot be found is no
  // completed cycle: the state stays "l" and does not switch to the open sell level. With nothing
  // followed yet, the pick passes over the gone buy level and takes "2".
  const std::vector<Case> cases = {
      {"no inner levels named", std::nullopt, std::nullopt, "l", "l"},
      {"the followed level is gone", "9", "2", "l", "l"},
      {"a gone buy level leaves the open sell level", "9", "2", "", "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watching("neutral");
    add_level("2", 110, 120, 1, "s")->state = "1";
    grid->neutral_max_buy_index = c.buy_index;
    grid->neutral_min_sell_index = c.sell_index;
    grid->profit_number = 5;
    grid->profit_state = c.state_before;
    check(115);
    EXPECT_EQ(grid->profit_state, c.state_after);
    EXPECT_EQ(grid->profit_now_number, 0);
    EXPECT_TRUE(grid->core.run_state);
  }

  // A grid that lays itself out counts with its own inner levels.
  watching("neutral");
  // Five steps of 2 run from 100 to 110, and the last price of 105 falls into the third, 104 to
  // 106. Level "3" is thus the inner buy level, and init_order() has to name it, as no index is
  // set by hand here.
  grid->min_price = 100;
  grid->max_price = 110;
  grid->number = 5;
  grid->price_interval = 2;
  grid->open_sheet = 1;
  grid->last_price = 105;
  run(grid->init_order());
  grid->order_list.find("3")->state = "1";
  grid->profit_number = 5;
  // This pass must see the level open to start following it; the later one can then count its
  // closing.
  check(105);
  EXPECT_EQ(grid->profit_state, "l");
  grid->order_list.find("3")->state = "0";
  check(105);
  EXPECT_EQ(grid->profit_now_number, 1);
}

// Completing a cycle files a level under a new id; the count keeps following it.
TEST_F(FutureGridTrigger, NeutralProfitCountFollowsARekeyedLevel) {
  watching("neutral");
  const LevelPtr buy = add_level("1", 100, 110, 1, "l");
  buy->state = "1";
  grid->neutral_max_buy_index = "1";
  grid->profit_number = 2;
  // Lets the grid find the level under "1" and follow it before the id changes. This sets it apart
  // from the gone level "9" above, which no pass had found.
  check(105);
  EXPECT_EQ(grid->profit_state, "l");

  // Its closing half filled: state back to "0", re-filed as "7".
  buy->state = "0";
  // The table is keyed by id, so the old entry goes before the same level object is filed again
  // under its new id.
  grid->order_list.erase("1");
  buy->id = "7";
  grid->order_list.set("7", buy);
  check(105);
  EXPECT_EQ(grid->profit_now_number, 1);
  // The stored index moves to the new id as well; the next cycle is looked up through it.
  EXPECT_EQ(grid->neutral_max_buy_index, "7");

  // Its next cycle counts too.
  buy->state = "1";
  // After the first count no level was open, so this pass has to pick the level up again. Without
  // it the second closing would not be counted, and the count would stay at 1 instead of reaching
  // the number of 2.
  check(105);
  buy->state = "0";
  check(105);
  EXPECT_EQ(grid->profit_now_number, 2);
  EXPECT_TRUE(stopped_with("profitSuccess"));
}

}  // namespace
