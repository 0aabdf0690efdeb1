/*
 * Runs the dollar-margined future grid's order checks against a scripted data-access object and
 * the fixture's clock, from a single pass over the levels to the loop that repeats it, the sweep
 * against the open-order list and the position sync. A test files levels, queues the lookup
 * replies, runs the coroutine, then reads back the logged lookups and the level fields. Those
 * lookups, in order, show which levels were polled and where a walk ended. Table tests share one
 * grid across their rows, so each row must put back the levels, logs and flags that an earlier row
 * changed.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/order_trade.h"
#include "support/future_grid_fixture.h"

namespace {

using support::future_grid_fixture::CacheOrder;
using support::future_grid_fixture::LevelPtr;
using support::future_grid_fixture::order_record;
using lib::Json;
using model::order_model::Order;

// An order the exchange no longer knows, as the lookup hands it back.
Order unknown_order(const std::string& id) {
  // The record carries an ordinary "canceled" status, so only the is_empty flag tells this reply
  // from an order that was really cancelled.
  Order order = order_record(id, "canceled");
  order.is_empty = true;
  return order;
}

// The pair's data-access object; a finished order's fills are read from the
// order itself.
class NoFillsDao : public support::future_grid_fixture::FutureDao {
 public:
  using FutureDao::FutureDao;
  // Makes the fills read throw. The fixture holds the object through a base type, so tests reach
  // this switch with a static_pointer_cast, which is valid because SetUp() puts a NoFillsDao
  // there.
  bool fills_fail = false;
  asio::awaitable<std::vector<model::order_trade::OrderTradeModel>> _get_order_trade(Json) override {
    // The body is a coroutine, so the exception surfaces where the grid awaits the read, not where
    // it calls it. That puts the failure in the middle of booking a finished order.
    if (fills_fail) throw std::runtime_error("boom");
    co_return std::vector<model::order_trade::OrderTradeModel>{};
  }
};

// A running, triggered long grid whose levels each test files, with a known
// market price and no fresh market data, so every pass polls.
class FutureGridCheck : public support::future_grid_fixture::FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    dao = std::make_shared<NoFillsDao>(channel);
    set_free_margin(10000);
    bare_grid();
    grid->core.run_state = true;
    grid->is_check_state = true;
    grid->last_ticker_time = 0;
    grid->last_kline_time = 0;
    // A known opening price keeps fills and tickers from setting one. Tests about the opening
    // clear it to nullopt first.
    grid->init_price = 150;
  }

  // Level stamps are whole seconds while the fixture clock is a double, so the fraction is cut off
  // here before the two are compared.
  std::int64_t now() const { return static_cast<std::int64_t>(time.now()); }

  // A long level buying at `price` with a working order "b<id>".
  LevelPtr buy_level(const std::string& id, double price) {
    // The sell price lies 10 above the buy and the size is 0.1 sheet. Placing the order "now" also
    // matters for unknown orders, which are finished only once the half is 300 s old.
    LevelPtr level = add_level(id, price, price + 10, 0.1);
    level->bid_order_id = "b" + id;
    level->bid_time = now();
    level->init = "1";
    return level;
  }
  // A long level holding 0.1 sheet, selling it at `price` with a working order "a<id>".
  LevelPtr sell_level(const std::string& id, double price) {
    // Here `price` is the sell price and the buy lies 10 below it, the reverse of buy_level().
    LevelPtr level = add_level(id, price - 10, price, 0.1);
    level->order_side = "1";
    level->state = "1";
    // The filled buy is what the sell closes: 0.1 sheet was bought, and the sell is for the same
    // 0.1.
    level->bid_finish_amount = 0.1;
    level->bid_cache_amount = 0.1;
    level->ask_amount = 0.1;
    level->ask_order_id = "a" + id;
    level->ask_time = now();
    level->init = "1";
    return level;
  }
  // The order ids the grid looked up, in order.
  std::vector<std::string> queried() const {
    // The call log grows until reset() clears it, so after two passes the result holds the lookups
    // of both. Other kinds of call are skipped.
    std::vector<std::string> ids;
    for (const auto& call : dao->calls) {
      if (call.what == "get_order") ids.push_back(call.arg.get<std::string>());
    }
    return ids;
  }
  void pass(std::optional<double> last_price = std::nullopt, std::optional<double> max_check = std::nullopt,
            std::optional<double> min_check = std::nullopt, std::optional<double> last_time = std::nullopt) {
    // The arguments left out decide what a pass may do. Without a high and a low it cannot
    // conclude that the levels are out of reach, and without a price time it does not trail, even
    // when the last price has left the range.
    run(grid->check_order_process(last_price, max_check, min_check, last_time));
  }
  // Clears the levels, the call log, the queued lookup replies and the placed orders, and nothing
  // else. The grid's flags, the parked levels, the open-order replies and the on_call and on_place
  // hooks survive, so a test that changes those restores them itself.
  void reset() {
    grid->order_list.clear();
    dao->calls.clear();
    dao->order_replies.clear();
    dao->placed.clear();
  }
  // An arithmetic grid from 50 to 100 in steps of 2 that may trail, started 100 s ago.
  void trailing_grid(double move_up_price, double move_down_price) {
    // Type "1" adds the interval to both edges, so one step up from here gives 102 and 52. The
    // start lies 100 s back so that a price time of now() counts as after it; a move price of 0
    // means no limit and no trailing on that side.
    grid->type = "1";
    grid->max_price = 100;
    grid->min_price = 50;
    grid->price_interval = 2;
    grid->can_move = "1";
    grid->start_time = now() - 100;
    grid->move_up_price = move_up_price;
    grid->move_up_state = "0";
    grid->move_down_price = move_down_price;
    grid->move_down_state = "0";
  }
  // Starts the order-check loop on the loop without waiting for it.
  void start_loop(bool& ended) {
    // The lambda captures nothing and takes the grid as a shared_ptr parameter, because parameters
    // are copied into the coroutine frame while captures would die with the temporary lambda.
    // `ended` is held by reference and must outlive the loop.
    asio::co_spawn(
        *loop,
        [](std::shared_ptr<support::future_grid_fixture::FutureUsdGrid> self, bool& done) -> asio::awaitable<void> {
          co_await self->check_order_thread();
          // Reached only on a normal return. If check_order_thread() threw, the detached token
          // would drop the exception and the flag would stay false, so a true flag also proves
          // that no error escaped.
          done = true;
        }(grid, ended),
        asio::detached);
  }
};

// ---- the pass: gates, sides and order ---------------------------------------------

TEST_F(FutureGridCheck, APassWhileAnotherHoldsTheLockDoesNothing) {
  buy_level("1", 100);
  grid->check_order_lock = true;
  pass();
  EXPECT_TRUE(dao->calls.empty());
  // The lock belongs to the other pass. Releasing it here would let a third pass work the same
  // levels while the first is still suspended in a lookup.
  EXPECT_TRUE(grid->check_order_lock);
}

TEST_F(FutureGridCheck, APassDoesNothingUnlessTheGridTradesAndReleasesItsLock) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"not triggered", [this] { grid->is_triggered = "0"; }},
      {"checks off", [this] { grid->is_check_state = false; }},
      {"stopped", [this] { grid->core.run_state = false; }},
      {"cancelling all", [this] { grid->is_cancel_all = true; }},
      {"no levels", [this] { grid->order_list.clear(); }},
  };
  // The flags are set back to a trading state before each row switches one of them off. prepare()
  // runs after the levels are filed because one row removes them again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    grid->is_triggered = "1";
    grid->is_check_state = true;
    grid->core.run_state = true;
    grid->is_cancel_all = false;
    buy_level("1", 100);
    add_level("2", 90, 100, 0.1);  // empty: the window would place it
    c.prepare();
    pass();
    EXPECT_TRUE(queried().empty());
    EXPECT_TRUE(dao->placed.empty());
    // Every early exit in the table must give the lock back; a lock left behind would turn all
    // later passes into no-ops.
    EXPECT_FALSE(grid->check_order_lock);
  }
}

// A last price of 0 counts as unknown, not as a very low price. The first pass finds no cached
// price and ends, still releasing its lock; once a ticker of 150 is cached, the second takes it as
// the last price and goes on to poll.
TEST_F(FutureGridCheck, APassWithoutAPriceReadsTheCachesAndEndsWhileThereIsNone) {
  buy_level("1", 100);
  grid->last_price = 0;
  pass();
  EXPECT_TRUE(queried().empty());
  EXPECT_FALSE(grid->check_order_lock);

  push_ticker(150);
  pass();
  EXPECT_EQ(grid->last_price, 150);
  EXPECT_EQ(queried(), (std::vector<std::string>{"b1"}));
}

TEST_F(FutureGridCheck, EachSideIsPolledNearestTheMarketFirstWithIdsBreakingTiesAsText) {
  // Buys are walked from the highest price down and sells from the lowest up, and ids are compared
  // as text in the same direction. At 100, "9" comes before "10" because it is the greater text;
  // at 120, "100" comes before "21" because it is the smaller one. Numeric order would swap both
  // pairs.
  buy_level("3", 90);
  buy_level("10", 100);
  buy_level("9", 100);
  sell_level("50", 130);
  sell_level("21", 120);
  sell_level("100", 120);
  // A level of neither side is left out of both walks.
  LevelPtr odd = buy_level("7", 110);
  odd->order_side = "2";
  // Every lookup fails: each walk ends at its first level.
  pass();
  EXPECT_EQ(queried(), (std::vector<std::string>{"b9", "a100"}));
  EXPECT_FALSE(grid->check_order_lock);
}

// With a buy at 100 and a sell at 120, a high of 119 and a low of 101 touch neither, so the pass
// can stop early. Touching counts as reached, so a high of 120 or a low of 100 is enough to poll.
// A missing low proves nothing and also leads to polling.
TEST_F(FutureGridCheck, APassFromTheMainLoopStopsWhenNeitherSideCanHaveTraded) {
  struct Case {
    std::string name;
    bool with_buys;
    std::optional<double> max_check;
    std::optional<double> min_check;
    bool polled;
  };
  const std::vector<Case> cases = {
      {"both sides out of reach", true, 119, 101, false},
      {"the sells reached", true, 121, 101, true},
      {"a low at the highest buy", true, 119, 100, true},
      {"a high at the lowest sell", true, 120, 101, true},
      {"no low known", true, 119, std::nullopt, true},
      // A side without levels is never out of reach.
      {"only sells, all above the high", false, 119, 101, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    grid->must_send_info = true;
    // The mark starts at "1" so that a completed pass can be told from an early stop by whether it
    // was cleared.
    if (c.with_buys) buy_level("1", 100)->first = "1";
    sell_level("2", 120)->first = "1";
    pass(150, c.max_check, c.min_check, std::nullopt);
    EXPECT_EQ(!queried().empty(), c.polled);
    // A pass that stops early leaves the marks and the due report to a later one.
    EXPECT_EQ(grid->order_list.find("2")->first, c.polled ? "0" : "1");
    EXPECT_EQ(grid->must_send_info, !c.polled);
  }
}

TEST_F(FutureGridCheck, ADueStatusReportIsHandedOnOnce) {
  buy_level("1", 100);
  grid->must_send_info = true;
  // The count is taken beforehand so that only the report of this pass is measured, whatever the
  // setup has already sent.
  const std::size_t before = channel->of_type("gridInfo").size();
  pass();
  drain();
  EXPECT_FALSE(grid->must_send_info);
  EXPECT_EQ(channel->of_type("gridInfo").size(), before + 1);
}

// A cached ticker of 151.5 must not replace an opening price of 140. Only after the field is
// emptied does the next pass fill it from the ticker.
TEST_F(FutureGridCheck, TheOpeningPriceComesFromTheTickerOnlyWhileItIsUnknown) {
  buy_level("1", 100);
  push_ticker(151.5);
  grid->init_price = 140;
  pass();
  EXPECT_EQ(grid->init_price, 140);
  grid->init_price = std::nullopt;
  pass();
  EXPECT_EQ(grid->init_price, 151.5);
}

// ---- the pass: trailing ------------------------------------------------------------

TEST_F(FutureGridCheck, APassTrailsOneStepWhenThePriceLeftTheRange) {
  // A move shifts both edges by one step, and only if the new edge stays short of its limit. From
  // a top of 100 with step 2 the next top is 102: a ceiling of 110 allows it, while a ceiling of
  // 102 is already reached, so the range stays and move_up_state turns "1". Downwards, 48 is
  // compared with the floor in the same way. With a ratio of 1.01 the edges are divided and
  // rounded: 50 / 1.01 gives 49.5 and 100 / 1.01 gives 99.01.
  struct Case {
    std::string name;
    std::string type;
    double interval;
    double move_up, move_down;
    std::optional<double> last_price, max_check, min_check;
    bool from_main_loop;  // with a price time after the start
    double max_after, min_after;
    std::string up_state, down_state;
  };
  const std::vector<Case> cases = {
      {"high above the top", "1", 2, 110, 0, 99, 101, 98, true, 102, 52, "0", "0"},
      {"last price above the top, high not", "1", 2, 110, 0, 101, 100, 98, true, 102, 52, "0", "0"},
      {"the next top reaches the ceiling", "1", 2, 102, 0, 99, 101, 98, true, 100, 50, "1", "0"},
      {"no ceiling", "1", 2, 0, 0, 120, 120, 98, true, 100, 50, "0", "0"},
      {"a pass of the loop never trails", "1", 2, 110, 0, 120, 120, 98, false, 100, 50, "0", "0"},
      {"low below the bottom", "1", 2, 0, 40, 60, 99, 49, true, 98, 48, "0", "0"},
      {"last price below the bottom, low not", "1", 2, 0, 40, 49, 99, 50, true, 98, 48, "0", "0"},
      {"the next bottom reaches the floor", "1", 2, 0, 48, 49, 99, 49, true, 100, 50, "0", "1"},
      {"ratio steps: the next bottom", "2", 1.01, 0, 40, 49, 99, 49, true, 99.01, 49.5, "0", "0"},
      {"another grid type", "3", 2, 110, 40, 120, 120, 40, true, 100, 50, "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    trailing_grid(c.move_up, c.move_down);
    // The row's type and interval must be set after trailing_grid(), which writes type "1" and
    // interval 2.
    grid->type = c.type;
    grid->price_interval = c.interval;
    grid->move_version = "v2";
    // The lowest buy and the highest sell, which a move re-prices, hold no order.
    add_level("1", 60, 70, 0.1);
    buy_level("2", 70);
    std::optional<double> last_time;
    if (c.from_main_loop) last_time = static_cast<double>(now());
    pass(c.last_price, c.max_check, c.min_check, last_time);
    // Watching the top alone is enough, because in every row that moves both edges shift together.
    const bool moved = *grid->max_price != 100;
    EXPECT_DOUBLE_EQ(*grid->max_price, c.max_after);
    EXPECT_DOUBLE_EQ(*grid->min_price, c.min_after);
    EXPECT_EQ(grid->move_up_state, c.up_state);
    EXPECT_EQ(grid->move_down_state, c.down_state);
    // A move ends the pass: no level is polled.
    EXPECT_EQ(queried().empty(), moved);
    EXPECT_FALSE(grid->check_order_lock);
  }
}

TEST_F(FutureGridCheck, APassDoesNotTrailBeforeTheGridStartedOrWhileTrailingIsOff) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
  };
  // Each row breaks one condition of a move that would otherwise happen: the price of 120 is above
  // the top of 100 and the next top, 102, is below the ceiling of 110. A price time equal to the
  // start is not yet after it.
  const std::vector<Case> cases = {
      {"price time at the start", [this] { grid->start_time = now(); }},
      {"not started", [this] { grid->start_time = std::nullopt; }},
      {"trailing off", [this] { grid->can_move = "0"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    trailing_grid(110, 40);
    buy_level("1", 60);
    c.prepare();
    pass(120, 120, std::nullopt, static_cast<double>(now()));
    EXPECT_EQ(*grid->max_price, 100);
    // Since no move took place, the pass carries on to the levels instead of ending at the
    // trailing step.
    EXPECT_EQ(queried(), (std::vector<std::string>{"b1"}));
  }
}

// ---- level polling ------------------------------------------------------------------

TEST_F(FutureGridCheck, FreshMarketDataAwayFromALevelSparesItsPollForTwoMinutes) {
  // A poll is spared only if a price source younger than 120 s stays strictly clear of the level
  // and the last poll is also less than 120 s old. The candle is judged first, by its low for a
  // buy and its high for a sell; a stale candle leaves the decision to the ticker. For a buy at
  // 100, a low of 100.5 spares the poll and a low of 100 does not. The 1000 s ticker age in the
  // candle rows keeps the ticker out of the decision.
  struct Case {
    std::string name;
    bool is_bid;
    double kline_age, kline_low, kline_high;
    double ticker_age, ticker_price;
    std::optional<double> checked_ago;  // none: never polled
    bool polled;
  };
  const std::vector<Case> cases = {
      {"candle low above the buy, polled 119 s ago", true, 30, 100.5, 101, 1000, 150, 119, false},
      {"candle low above the buy, polled 120 s ago", true, 30, 100.5, 101, 1000, 150, 120, true},
      {"candle low above the buy, never polled", true, 30, 100.5, 101, 1000, 150, std::nullopt, true},
      {"candle low at the buy", true, 30, 100, 101, 1000, 150, 10, true},
      {"candle 120 s old", true, 120, 100.5, 101, 1000, 150, 10, true},
      {"stale candle, fresh ticker above the buy", true, 200, 100.5, 101, 10, 100.5, 10, false},
      {"stale candle, fresh ticker at the buy", true, 200, 100.5, 101, 10, 100, 10, true},
      {"stale candle and ticker", true, 200, 100.5, 101, 200, 100.5, 10, true},
      {"candle without a low", true, 30, 0, 0, 1000, 150, 10, true},
      {"candle high below the sell", false, 30, 110, 119.5, 1000, 150, 10, false},
      {"candle high at the sell", false, 30, 110, 120, 1000, 150, 10, true},
      {"stale candle, fresh ticker below the sell", false, 200, 110, 119.5, 10, 119, 10, false},
      {"stale candle, fresh ticker at the sell", false, 200, 110, 119.5, 10, 120, 10, true},
      // A candle without a high is no price, not a price below every level.
      {"candle without a high", false, 30, 0, 0, 1000, 150, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    LevelPtr level;
    if (c.is_bid) {
      level = buy_level("1", 100);
    } else {
      level = sell_level("1", 120);
    }
    level->last_check_time = std::nullopt;
    if (c.checked_ago) level->last_check_time = now() - static_cast<std::int64_t>(*c.checked_ago);
    // Kept so that a spared poll can be shown to leave the old stamp alone. Renewing it without a
    // lookup would put off the next real poll again and again.
    const std::optional<std::int64_t> checked_before = level->last_check_time;
    grid->last_kline_time = time.now() - c.kline_age;
    grid->last_kline_min_price = c.kline_low;
    grid->last_kline_max_price = c.kline_high;
    grid->last_ticker_time = time.now() - c.ticker_age;
    grid->last_price = c.ticker_price;
    pass();
    EXPECT_EQ(queried().size(), c.polled ? 1u : 0u);
    // The poll is stamped whatever it answers.
    EXPECT_EQ(level->last_check_time, c.polled ? now() : checked_before);
  }
}

TEST_F(FutureGridCheck, AfterAFillEveryLaterLevelIsPolledUntilAWorkingOneAndTheFillsBuildTheOpening) {
  grid->init_price = std::nullopt;
  grid->init_position = 0;
  // The market sits above every buy and each was polled lately, except the nearest.
  grid->last_ticker_time = time.now();
  grid->last_price = 150;
  for (const auto& [id, price] : std::vector<std::pair<std::string, double>>{{"1", 140}, {"2", 130}, {"3", 120}}) {
    LevelPtr level = buy_level(id, price);
    level->first = "1";
    level->last_check_time = now() - 10;
  }
  grid->order_list.find("1")->last_check_time = std::nullopt;
  // Two fills followed by a working order: the walk goes on past "b1" and "b2" and ends at "b3".
  dao->order_replies = {order_record("b1", "closed", 0.1, 140), order_record("b2", "closed", 0.1, 130),
                        order_record("b3", "open")};
  pass();
  EXPECT_EQ(queried(), (std::vector<std::string>{"b1", "b2", "b3"}));
  // Both fills were booked as the opening position, at the first fill's price.
  EXPECT_EQ(grid->order_list.find("1")->bid_finish_amount, 0.1);
  EXPECT_EQ(grid->order_list.find("2")->bid_finish_amount, 0.1);
  EXPECT_EQ(grid->order_list.find("3")->bid_order_id, "b3");
  // The two fills of 0.1 add up to 0.2, but the opening price stays at the 140 of the first fill;
  // neither the average of 135 nor the ticker's 150 is used.
  EXPECT_DOUBLE_EQ(grid->init_position, 0.2);
  EXPECT_EQ(grid->init_price, 140);
  for (const char* id : {"1", "2", "3"}) EXPECT_EQ(grid->order_list.find(id)->first, "0") << id;
}

// The cached amount is worked out afresh as the finished amount plus the order's current fill, for
// example 0.2 + 0.04 = 0.24, rounded to three decimals, so 0.0426 becomes 0.043. An order without
// a fill leaves the cache as it was, here 0.5.
TEST_F(FutureGridCheck, AWorkingOrderBooksItsPartFillOnTheHalfInPlayAndEndsTheWalk) {
  struct Case {
    std::string name;
    bool is_bid;
    double finish_amount;
    double filled;
    double cache_after;
  };
  const std::vector<Case> cases = {
      {"buy with a part fill", true, 0.2, 0.04, 0.24},
      {"buy rounded to the sheet precision", true, 0, 0.0426, 0.043},
      {"buy without a fill", true, 0.2, 0, 0.5},
      {"sell with a part fill", false, 0.05, 0.03, 0.08},
      {"sell without a fill", false, 0.05, 0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    LevelPtr level;
    // The second level of the same side exists to show where the walk ends: a working order nearer
    // the market stops it, so this level's id must not appear among the lookups.
    LevelPtr farther;
    if (c.is_bid) {
      level = buy_level("1", 100);
      farther = buy_level("2", 90);
      level->bid_finish_amount = c.finish_amount;
      level->bid_cache_amount = 0.5;
    } else {
      level = sell_level("1", 120);
      farther = sell_level("2", 130);
      level->ask_finish_amount = c.finish_amount;
      level->ask_cache_amount = 0.5;
    }
    const std::string order_id = c.is_bid ? "b1" : "a1";
    // The same working order polled twice gives the same figure.
    for (int round = 0; round < 2; ++round) {
      // The reply is queued again for each round. Adding the fill to the cached amount instead of
      // the finished amount would give 0.28 on the second round.
      dao->order_replies = {order_record(order_id, "open", c.filled, 0)};
      pass();
      EXPECT_DOUBLE_EQ(c.is_bid ? level->bid_cache_amount : level->ask_cache_amount, c.cache_after);
    }
    EXPECT_EQ(queried(), (std::vector<std::string>{order_id, order_id}));
  }
}

TEST_F(FutureGridCheck, APartFillIsNotBookedOntoALevelThatMovedToAnotherOrderMeanwhile) {
  LevelPtr level = buy_level("1", 100);
  // Booking the reply would raise the cache from 0.2 to 0.25. A pass is suspended during a lookup,
  // so the level may change hands by the time the answer arrives; the reply counts only while the
  // level still carries the id that was asked for.
  level->bid_finish_amount = 0.2;
  level->bid_cache_amount = 0.2;
  dao->order_replies = {order_record("b1", "open", 0.05, 0)};
  // While the lookup is out the level's order is replaced.
  dao->on_call = [&](const auto& call) {
    if (call.what == "get_order") level->bid_order_id = "b9";
  };
  pass();
  EXPECT_EQ(level->bid_cache_amount, 0.2);
}

// A lookup may fail to find an order that was only just placed, so an unknown order is left alone
// until its half is 300 s old. The age comes from bid_time for a buy and ask_time for a sell; the
// other half is stamped with the current time so that using the wrong field would fail the 300 s
// rows.
TEST_F(FutureGridCheck, AnUnknownOrderIsFinishedOnlyFiveMinutesAfterItsHalfWasPlaced) {
  struct Case {
    std::string name;
    bool is_bid;
    std::int64_t age;
    bool booked;
  };
  const std::vector<Case> cases = {
      {"buy placed 299 s ago", true, 299, false},
      {"buy placed 300 s ago", true, 300, true},
      {"sell placed 299 s ago", false, 299, false},
      {"sell placed 300 s ago", false, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    LevelPtr level;
    if (c.is_bid) {
      level = buy_level("1", 100);
      level->bid_time = now() - c.age;
      // The other half's time must not decide.
      level->ask_time = now();
      dao->order_replies = {unknown_order("b1")};
    } else {
      level = sell_level("1", 120);
      level->ask_time = now() - c.age;
      level->bid_time = now();
      dao->order_replies = {unknown_order("a1")};
    }
    // Nothing else is placed afterwards.
    dao->on_place = [](const auto&) { return std::optional<Order>(); };
    pass();
    // Booking a finished order clears its id, so an empty id is the sign that the half was booked.
    // The refused placement keeps a new order from filling it again.
    const std::string left = c.is_bid ? level->bid_order_id : level->ask_order_id;
    EXPECT_EQ(left.empty(), c.booked);
  }
}

TEST_F(FutureGridCheck, AWalkEndsBeforeTheNextLevelOnceTheGridStopsOrCancels) {
  struct Case {
    std::string name;
    std::function<void()> interrupt;
  };
  const std::vector<Case> cases = {
      {"stopped", [this] { grid->core.run_state = false; }},
      {"cancelling all", [this] { grid->is_cancel_all = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    grid->core.run_state = true;
    grid->is_cancel_all = false;
    buy_level("1", 140);
    buy_level("2", 130);
    // Both replies are fills, which would normally carry the walk on to the second level, so only
    // the interruption can explain a single lookup.
    dao->order_replies = {order_record("b1", "closed", 0.1, 140), order_record("b2", "closed", 0.1, 130)};
    dao->on_call = [&](const auto& call) {
      if (call.what == "get_order") c.interrupt();
    };
    pass();
    // The hook refers to this row's `c`, so it is removed before the row ends.
    dao->on_call = nullptr;
    EXPECT_EQ(queried(), (std::vector<std::string>{"b1"}));
  }
}

// ---- the loop ----------------------------------------------------------------------------

TEST_F(FutureGridCheck, ASecondLoopReturnsAtOnce) {
  buy_level("1", 100);
  // The registry entry stands for a loop that is already running. The second one must return
  // without erasing it, or a third loop could start beside the first.
  grid->all_process.insert("check_order");
  run(grid->check_order_thread(), 5);
  EXPECT_TRUE(grid->all_process.contains("check_order"));
  EXPECT_TRUE(queried().empty());
}

TEST_F(FutureGridCheck, TheLoopWaitsForAPriceThenRunsTwoPassesBackToBackThenOneEveryTenSeconds) {
  buy_level("1", 100);
  // The loop registers itself before it has a price, so a second start is refused during the wait
  // as well.
  grid->last_price = 0;
  bool ended = false;
  start_loop(ended);
  advance(5.5);
  EXPECT_TRUE(queried().empty());
  EXPECT_TRUE(grid->all_process.contains("check_order"));
  EXPECT_FALSE(grid->check_order_state);

  grid->last_price = 150;
  advance(25);
  // Of the four lookups the first two share one time, as the opening passes run without a pause
  // between them; the others follow at 10 s and 20 s after that. A fifth would be due 30 s after
  // the first pass, beyond the 25 s advanced here.
  const std::vector<double> times = dao->times("get_order");
  ASSERT_EQ(times.size(), 4u);
  EXPECT_DOUBLE_EQ(times[0], times[1]);
  EXPECT_DOUBLE_EQ(times[2] - times[1], 10);
  EXPECT_DOUBLE_EQ(times[3] - times[2], 10);
  // Between two passes no check works the levels.
  EXPECT_FALSE(grid->check_order_state);
  EXPECT_DOUBLE_EQ(grid->check_list_time, 40);

  // A stop ends the pause within a second and the loop leaves the registry.
  grid->core.run_state = false;
  // One second is enough although the pause lasts ten, because the pause itself keeps watching
  // run_state.
  advance(1);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(grid->all_process.contains("check_order"));
  EXPECT_FALSE(grid->check_order_state);
}

TEST_F(FutureGridCheck, WhileTheOrdersAreCancelledTheLoopTurnsWithoutPasses) {
  buy_level("1", 100);
  bool ended = false;
  start_loop(ended);
  advance(0.5);
  const std::size_t before = queried().size();
  // The two opening passes have both run before cancelling begins, which gives a fixed count to
  // compare with after 30 s.
  EXPECT_EQ(before, 2u);
  grid->is_cancel_all = true;
  advance(30);
  EXPECT_EQ(queried().size(), before);
  EXPECT_FALSE(grid->check_order_state);
  EXPECT_TRUE(grid->all_process.contains("check_order"));
  grid->core.run_state = false;
  // Eleven seconds outlast the ten-second gap between passes, so the loop has had a full turn in
  // which to notice the stop.
  advance(11);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(grid->all_process.contains("check_order"));
}

TEST_F(FutureGridCheck, AnErrorInAPassStopsTheGridAndTheLoopEndsAtItsNextTurn) {
  buy_level("1", 100);
  // A closed order makes the grid read its fills, and that read is set to throw, so the error
  // arises inside the pass while the lock is held.
  dao->order_replies = {order_record("b1", "closed", 0.1, 100)};
  std::static_pointer_cast<NoFillsDao>(dao)->fills_fail = true;
  bool ended = false;
  start_loop(ended);
  advance(1);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(grid->all_process.contains("check_order"));
  EXPECT_FALSE(grid->check_order_state);
  // The lock has to be released on the error path as well, not just when a pass ends normally.
  EXPECT_FALSE(grid->check_order_lock);
  EXPECT_FALSE(grid->core.run_state);
  EXPECT_TRUE(grid->is_exit);
  EXPECT_EQ(grid->strategy_status, "processError");
  EXPECT_EQ(grid->stop_msg_key, "processError");
  // The stop message, its params and the host's log carry one error text.
  ASSERT_TRUE(grid->fail_message);
  const std::string prefix = "程序内部错误 ";
  // rfind with position 0 can match only at the very start, which makes it a prefix test. It is an
  // ASSERT because the substr below relies on the prefix being there.
  ASSERT_EQ(grid->fail_message->rfind(prefix, 0), 0u);
  const std::string error_text = grid->fail_message->substr(prefix.size());
  EXPECT_NE(error_text.find("boom"), std::string::npos);
  EXPECT_EQ(grid->stop_params, (Json{{"error", error_text}}));
  drain();
  bool reported = false;
  for (const auto& sent : channel->logs) {
    // Entries without a log_key fall back to a null value and do not match. The && then keeps
    // "params" from being read on entries of another kind, which may not have it.
    reported = reported || (sent.data.value("log_key", Json()) == "processError" &&
                            sent.data["params"] == Json{{"error", error_text}});
  }
  EXPECT_TRUE(reported);
}

// ---- open-order reconciliation ---------------------------------------------------------

TEST_F(FutureGridCheck, TheReconciliationPollsOnlyTheHalvesInPlayThatLeftTheOpenList) {
  buy_level("1", 100);                          // listed: no poll
  buy_level("2", 90);                           // missing: polled
  LevelPtr sell_only = buy_level("3", 80);      // side "0" without a buy order: skipped
  sell_only->bid_order_id.clear();
  sell_only->ask_order_id = "a3";
  LevelPtr selling = sell_level("4", 120);      // side "1": its sell is polled, its buy never
  selling->bid_order_id = "b4";
  LevelPtr odd = buy_level("5", 70);            // neither side: skipped
  odd->order_side = "2";
  Order listed_as_number = order_record("x", "open");
  // The exchange may list an id as a number while the level keeps it as text. Both must compare
  // equal, or level "6" would be polled as missing.
  listed_as_number.order_id = 12345;
  LevelPtr numeric = buy_level("6", 60);        // listed under a numeric id
  numeric->bid_order_id = "12345";
  dao->open_orders_replies = {std::vector<Order>{order_record("b1", "open"), listed_as_number}};
  // The replies answer "b2" and then "a4". The second lookup fails, yet it is still followed by
  // its pause, which is why the sweep takes 2 x 5 = 10 s.
  dao->order_replies = {order_record("b2", "open", 0.05, 0), std::nullopt};
  grid->order_list.find("2")->bid_finish_amount = 0.1;

  const double started = time.now();
  run(grid->check_list());
  EXPECT_EQ(queried(), (std::vector<std::string>{"b2", "a4"}));
  EXPECT_EQ(dao->count("open_orders"), 1u);
  // The part fill is booked; each polled level is followed by a pause of 5 s.
  EXPECT_DOUBLE_EQ(grid->order_list.find("2")->bid_cache_amount, 0.15);
  EXPECT_DOUBLE_EQ(time.now() - started, 10);
  EXPECT_FALSE(grid->check_list_lock);
}

// The starting state is one in which a fill found by a pass would build the opening: no opening
// price, a position of 0 and a level marked "1". The sweep books the 0.1 on the level but leaves
// both opening fields untouched.
TEST_F(FutureGridCheck, TheReconciliationHandsAFinishedOrderOnWithoutTheOpeningBooking) {
  grid->init_price = std::nullopt;
  grid->init_position = 0;
  LevelPtr level = buy_level("1", 100);
  level->first = "1";
  // The list needs at least one foreign order, because an empty one ends the sweep before any
  // lookup.
  dao->open_orders_replies = {std::vector<Order>{order_record("other", "open")}};
  dao->order_replies = {order_record("b1", "closed", 0.1, 100)};
  dao->on_place = [](const auto&) { return std::optional<Order>(); };
  run(grid->check_list());
  EXPECT_EQ(level->bid_finish_amount, 0.1);
  EXPECT_EQ(grid->init_position, 0);
  EXPECT_FALSE(grid->init_price);
}

// An empty list is treated like a failed fetch; taken at its word, it would make every working
// order look as if it had left the exchange. When a sweep is already under way, the list is not
// even fetched and the lock stays with its holder.
TEST_F(FutureGridCheck, TheReconciliationDoesNothingWithoutAnOpenOrderListAndNeverRunsTwice) {
  struct Case {
    std::string name;
    std::optional<std::vector<Order>> reply;
    bool locked;
  };
  const std::vector<Case> cases = {
      {"failed fetch", std::nullopt, false},
      {"empty list", std::vector<Order>{}, false},
      {"a sweep under way", std::vector<Order>{order_record("other", "open")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // reset() does not touch these replies, so a leftover from an earlier row would be answered in
    // place of this row's own.
    dao->open_orders_replies.clear();
    buy_level("1", 100);
    dao->open_orders_replies.push_back(c.reply);
    grid->check_list_lock = c.locked;
    run(grid->check_list());
    EXPECT_TRUE(queried().empty());
    EXPECT_EQ(dao->count("open_orders"), c.locked ? 0u : 1u);
    EXPECT_EQ(grid->check_list_lock, c.locked);
    grid->check_list_lock = false;
  }
}

TEST_F(FutureGridCheck, AnErrorEndsTheReconciliationAndTheNextCallRunsAFullSweep) {
  buy_level("1", 100);
  buy_level("2", 90);
  dao->open_orders_replies = {std::vector<Order>{order_record("other", "open")},
                              std::vector<Order>{order_record("other", "open")}};
  dao->order_replies = {order_record("b1", "closed", 0.1, 100)};
  std::static_pointer_cast<NoFillsDao>(dao)->fills_fail = true;
  // Unlike the order-check loop, which turns an error into a stop of the grid, the sweep passes it
  // on to its caller, but only after giving up its lock.
  EXPECT_ANY_THROW(run(grid->check_list()));
  EXPECT_FALSE(grid->check_list_lock);
  EXPECT_EQ(queried(), (std::vector<std::string>{"b1"}));

  std::static_pointer_cast<NoFillsDao>(dao)->fills_fail = false;
  run(grid->check_list());
  // The first "b1" comes from the failed sweep. The second call starts again at the first level
  // rather than where the error struck, then reaches "b2".
  EXPECT_EQ(queried(), (std::vector<std::string>{"b1", "b1", "b2"}));
}

TEST_F(FutureGridCheck, AStopDuringTheReconciliationPauseEndsItWithinASecond) {
  buy_level("1", 100);
  buy_level("2", 90);
  dao->open_orders_replies = {std::vector<Order>{order_record("other", "open")}};
  // The stop arrives during the first lookup, so the sweep enters its 5 s pause with the grid
  // already stopped. It must cut the pause short and leave "b2" unasked.
  dao->on_call = [&](const auto& call) {
    if (call.what == "get_order") grid->core.run_state = false;
  };
  const double started = time.now();
  run(grid->check_list());
  EXPECT_EQ(queried(), (std::vector<std::string>{"b1"}));
  EXPECT_LE(time.now() - started, 1);
  EXPECT_FALSE(grid->check_list_lock);
}

// ---- position sync ---------------------------------------------------------------------

TEST_F(FutureGridCheck, ThePositionSyncReadsTheAccountOnlyInHedgeModeAndWhenTheLevelsHoldSheets) {
  struct Case {
    std::string name;
    bool running;
    std::optional<std::string> mode;
    std::function<void()> levels;
    int mode_reads;
    std::size_t refreshes;
  };
  const std::vector<Case> cases = {
      {"hedge mode, a long holding", true, "dual",
       [this] { add_level("1", 100, 110, 0.1)->bid_cache_amount = 0.1; }, 1, 1},
      {"one-way mode", true, "both", [this] { add_level("1", 100, 110, 0.1)->bid_cache_amount = 0.1; }, 1, 0},
      {"no mode known", true, std::nullopt, [this] { add_level("1", 100, 110, 0.1)->bid_cache_amount = 0.1; }, 1,
       0},
      {"stopped: the mode is not asked", false, "both",
       [this] { add_level("1", 100, 110, 0.1)->bid_cache_amount = 0.1; }, 0, 1},
      {"nothing held", true, "dual", [this] { add_level("1", 100, 110, 0.1); }, 1, 0},
      {"no levels", true, "dual", [] {}, 1, 0},
      {"a parked short holding", true, "dual",
       [this] { add_level(grid->cache_order_list, "9", 100, 110, 0.1, "s")->ask_cache_amount = 0.2; }, 1, 1},
      {"a sell that closed more than the level held", true, "dual",
       [this] {
         LevelPtr level = add_level("1", 100, 110, 0.1);
         level->order_side = "1";
         level->bid_finish_amount = 0.1;
         level->ask_cache_amount = 0.15;
       },
       1, 0},
      {"below the sheet precision", true, "dual",
       [this] { add_level("1", 100, 110, 0.1)->bid_cache_amount = 0.0004; }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared by hand because reset() covers neither the parked levels nor the position records;
    // what one row leaves there would count as a holding or a refresh in the next.
    grid->order_list.clear();
    grid->cache_order_list.clear();
    dao->position_mode_reads = 0;
    dao->position_updates.clear();
    dao->position_update_time = 0;
    dao->set_position(0.1, 0.1, 0.2, 0.2);
    dao->position_mode = c.mode;
    grid->core.run_state = c.running;
    c.levels();
    run(grid->sync_position());
    EXPECT_EQ(dao->position_mode_reads, c.mode_reads);
    // One refresh serves both reads: the long one forces it, the short one reads it.
    EXPECT_EQ(dao->position_updates.size(), c.refreshes);
  }
}

}  // namespace
