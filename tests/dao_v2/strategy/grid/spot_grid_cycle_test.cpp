/*
 * Drives one level of a spot grid through its buy and sell halves, with a fake order DAO recording
 * the placements and a clock the tests move by hand. A level in state "0" is waiting to buy:
 * update_bid places the order and reserves quote currency, and check_bid books the result and
 * turns the level to state "1" with its sell placed. check_ask and update_ask then close the
 * cycle, book the profit and file the level under a new id, from where it may buy again.
 * Table-driven tests reuse one grid for their cases, so state that reset_levels leaves alone has
 * to be set again in the loop.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "support/spot_grid_fixture.h"

namespace {

using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::grid::spot_grid::CacheOrder;
using dao_v2::strategy::grid::spot_grid::LevelPtr;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;

// A finished order of `amount` filled at `price`; the fee is charged in the
// quote currency (fee_type 1) or the coin (fee_type 2).
Order finished(const std::string& id, const std::string& side, double price, double amount, double fee = 0,
               int fee_type = 1, std::string state = "closed") {
  // The filled size is set equal to `amount`, so a "canceled" or "open" record made here carries
  // the part that was filled, not the size first ordered.
  Order order = order_with(id, std::move(state));
  order.side = side;
  order.price = price;
  order.average_price = price;
  order.amount = amount;
  order.filled = amount;
  order.fee = fee;
  order.fee_type = fee_type;
  return order;
}

// A grid from 100 to 200 in steps of 10 holding 1000 USDT and no coin, its
// layout replaced by the levels each test files.
class SpotGridCycle : public support::spot_grid_fixture::SpotGridFixture {
 protected:
  void SetUp() override {
    SpotGridFixture::SetUp();
    trading_grid();
    // With no market price the price caps do not apply, so orders go out at the level's own price
    // unless a test sets one.
    grid->last_price = 0;
    // Runs after the placement is recorded, so the first order after a reset is "o1", the second
    // "o2". A refused placement returns nullopt but still counts in dao->placed.
    dao->on_place = [this](const OrderIntent&) -> std::optional<Order> {
      if (refuse_placements) return std::nullopt;
      return order_with("o" + std::to_string(dao->placed.size()));
    };
  }

  LevelPtr add_level(const std::string& id, double bid_price, double bid_amount, std::string state = "0") {
    // The list and the caller share this one object, so a test can change the level after filing
    // it and later read what the grid did to it.
    auto level = std::make_shared<CacheOrder>();
    level->id = id;
    level->bid_price = bid_price;
    level->bid_amount = bid_amount;
    level->ask_price = bid_price + 10;
    level->state = std::move(state);
    grid->order_list.set(id, level);
    return level;
  }
  // A level on its sell half that bought `bought` for `bought` x bid_price and has `sold` of it sold.
  LevelPtr selling_level(const std::string& id, double bought, double sold, double sold_for) {
    // The buy price is fixed at 100 and the sell price at 110, so the cost of `bought` coins is
    // 100 x bought, and selling 1.0 in full for 110 earns 10 before fees.
    LevelPtr level = add_level(id, 100, bought, "1");
    level->bid_finish_amount = bought;
    level->bid_finish_trade = 100 * bought;
    level->ask_amount = bought;
    level->ask_finish_amount = sold;
    level->ask_finish_trade = sold_for;
    return level;
  }
  // Levels holding a standing buy, so that the window counts them.
  void standing_buys(int count) {
    // The "s" ids and "x" order ids stay clear of the numeric level ids and the "o" order ids used
    // elsewhere in these tests.
    for (int i = 0; i < count; ++i) add_level("s" + std::to_string(i), 50, 0.1)->bid_order_id = "x" + std::to_string(i);
  }
  std::vector<OrderIntent> placed(Side side) const {
    std::vector<OrderIntent> out;
    // Placement order is kept within the side, so index 0 is the first order of that side even
    // when the other side was placed before it.
    for (const OrderIntent& intent : dao->placed) {
      if (intent.side == side) out.push_back(intent);
    }
    return out;
  }
  void reset_levels() {
    // Clears the levels, the recorded placements and the reserved currency. Locks, the run state,
    // cached balances, the coin pool, the profit and the precisions survive, so a case that
    // depends on one of them must set it itself.
    grid->order_list.clear();
    dao->placed.clear();
    grid->currency_used = 0;
  }
  std::int64_t now() const { return static_cast<std::int64_t>(time.now()); }

  // Read by the placement hook at each call, so a test can flip it between two tries of the same
  // level.
  bool refuse_placements = false;
};

TEST_F(SpotGridCycle, BuyIsPlacedOnceNeverAboveTheMarketAndReservedAtTheLevelPrice) {
  struct Case {
    double level_price, last_price, order_price;
  };
  // With the market at 100 a buy is capped 0.2 % above it: a level at 101 orders at 100.2, while
  // 99 is under the cap and stays. A last price of 0 means no market, so 101 goes out uncapped.
  const std::vector<Case> cases = {{101, 100, 100.2}, {99, 100, 99}, {101, 0, 101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level_price);
    reset_levels();
    grid->last_price = c.last_price;
    LevelPtr level = add_level("1", c.level_price, 0.1);
    run(grid->update_bid("1"));
    run(grid->update_bid("1"));  // a level with a standing buy gets no second one
    ASSERT_EQ(placed(Side::buy).size(), 1u);
    EXPECT_DOUBLE_EQ(placed(Side::buy)[0].price.get<double>(), c.order_price);
    EXPECT_DOUBLE_EQ(placed(Side::buy)[0].amount.get<double>(), 0.1);
    EXPECT_EQ(level->bid_order_id, "o1");
    // The reservation uses the level price even when the order was capped: 101 x 0.1 = 10.1 is set
    // aside, not 100.2 x 0.1 = 10.02.
    EXPECT_DOUBLE_EQ(level->bid_trade, c.level_price * 0.1);
    EXPECT_DOUBLE_EQ(*grid->currency_used, c.level_price * 0.1);
    EXPECT_EQ(level->init, "1");
    EXPECT_EQ(level->bid_time, now());
    EXPECT_TRUE(grid->must_send_info);
    EXPECT_TRUE(grid->all_order_lock.empty());
  }
}

TEST_F(SpotGridCycle, LevelsThatMayNotBuyPlaceNothingAndKeepNoLock) {
  struct Case {
    std::string name;
    std::function<void(LevelPtr)> prepare;
    std::string cache_id = "1";
  };
  const std::vector<Case> cases = {
      {"stopped", [this](LevelPtr) { grid->core.run_state = false; }},
      {"unknown level", [](LevelPtr) {}, "2"},
      {"buy standing", [](LevelPtr level) { level->bid_order_id = "b1"; }},
      {"locked by another routine", [this](LevelPtr) { grid->all_order_lock.insert("1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_levels();
    // The first case stops the grid and the last one takes a lock, and reset_levels undoes
    // neither. Without these two lines a case could pass for the reason of the one before it.
    grid->core.run_state = true;
    grid->all_order_lock.clear();
    LevelPtr level = add_level("1", 100, 0.1);
    c.prepare(level);
    // Taken after prepare, because the locked case holds "1" itself. The call must give back its
    // own lock and leave the other routine's in place.
    const std::set<std::string> locks = grid->all_order_lock;
    run(grid->update_bid(c.cache_id));
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_EQ(grid->all_order_lock, locks);
  }
}

TEST_F(SpotGridCycle, ThePlacementRetryWaitRunsOnTheSteadyClock) {
  struct Case {
    const char* name;
    std::optional<double> steady_at_first;  // where the steady clock reads at the failed placement
    double steady_on, wall_on;               // how far each clock moves before the next try
    bool placed_again;
  };
  // The wait is 30 s: 29 s on the steady clock still holds the level and 30 s lets it go, whatever
  // the wall clock shows. The last case needs "no failure yet" to be distinct from a failure
  // stamped 0.
  const std::vector<Case> cases = {
      {"wall set an hour ahead", std::nullopt, 0, 3600, false},
      {"29 s on, wall set a day ahead", std::nullopt, 29, 86400, false},
      {"30 s on, wall set an hour back", std::nullopt, 30, -3600, true},
      // A steady clock may read 0: the first try is not held, and its failure at 0 holds the next.
      {"steady clock at 0", 0, 10, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_levels();
    if (c.steady_at_first) clock.set_steady(*c.steady_at_first);
    // A new level carries no wait, so its first try goes out even though the previous case's
    // refusal may lie 0 s back on the steady clock.
    add_level("1", 100, 0.1);
    refuse_placements = true;
    run(grid->update_bid("1"));
    EXPECT_EQ(dao->placed.size(), 1u);
    refuse_placements = false;
    advance(c.steady_on);
    // advance moves both clocks, so only the difference is added to the wall. For 30 s on and an
    // hour back that is -3600 - 30 = -3630.
    clock.shift_wall(c.wall_on - c.steady_on);
    run(grid->update_bid("1"));
    // The refused try is already counted, so 2 means that a second one went out and 1 that it was
    // held.
    EXPECT_EQ(dao->placed.size(), c.placed_again ? 2u : 1u);
  }
}

TEST_F(SpotGridCycle, AnOrderTheExchangeDoesNotFindCountsAsGoneByTheSteadyAgeOfThisRunsPlacement) {
  struct Case {
    const char* name;
    double steady_on, wall_on;  // how far each clock moves between the placement and the look
    bool earlier_run;           // the level was resumed with its order, so no steady stamp
    bool gone;
  };
  // The limit is 300 s: an order of 299 s is still waited for and one of 300 s is gone. Only
  // without a steady stamp does the wall age decide, and there 3600 s is past the limit.
  const std::vector<Case> cases = {
      {"wall set an hour ahead", 0, 3600, false, false},
      {"300 s on, wall set an hour back", 300, -3600, false, true},
      {"299 s on", 299, 299, false, false},
      // An order of an earlier run has only the time the host keeps.
      {"earlier run, wall set an hour ahead", 0, 3600, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_levels();
    LevelPtr level = add_level("1", 100, 0.1);
    // Placing through update_bid, rather than setting the order id by hand, gives the level the
    // steady stamp that the check reads.
    run(grid->update_bid("1"));
    ASSERT_EQ(level->bid_order_id, "o1");
    if (c.earlier_run) level->bid_placed.reset();
    advance(c.steady_on);
    clock.shift_wall(c.wall_on - c.steady_on);
    Order missing = order_with("o1", "canceled");
    // Marks the record as an order the exchange did not find. Its "canceled" state alone must not
    // settle the matter while the order is young.
    missing.is_empty = true;
    run(grid->check_bid("1", missing));
    // A gone order is booked as filling nothing, and the level buys again.
    EXPECT_EQ(level->bid_order_id != "o1", c.gone);
  }
}

TEST_F(SpotGridCycle, TheBudgetCapsOrStopsTheBuy) {
  struct Case {
    std::string name;
    double reserved_elsewhere;
    std::optional<double> order_amount;  // none: no order
  };
  // The budget is 1000 and the level wants 0.1 at 100, which costs 10. With 995 reserved only 5 is
  // left, which buys 0.05; with 1000 or 1001 reserved nothing is left and no order may go out.
  const std::vector<Case> cases = {
      {"budget left for the whole remainder", 500, 0.1},
      {"budget left for part of it", 995, 0.05},
      {"budget spent exactly", 1000, std::nullopt},
      {"budget overspent", 1001, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_levels();
    // currency_used stays 0 here, so the cap has to come from the reservations held by the levels
    // themselves.
    add_level("9", 90, 0.1)->bid_trade = c.reserved_elsewhere;
    grid->order_list.find("9")->bid_order_id = "b9";
    LevelPtr level = add_level("1", 100, 0.1);
    run(grid->update_bid("1"));
    if (c.order_amount) {
      ASSERT_EQ(placed(Side::buy).size(), 1u);
      EXPECT_DOUBLE_EQ(placed(Side::buy)[0].amount.get<double>(), *c.order_amount);
    } else {
      EXPECT_TRUE(dao->placed.empty());
    }
    EXPECT_EQ(level->state, "0");  // a level short of budget waits to buy
  }
}

TEST_F(SpotGridCycle, BuysInFlightTogetherStayWithinTheBudget) {
  grid->init_currency = 100;
  LevelPtr first = add_level("1", 100, 0.6);
  LevelPtr second = add_level("2", 90, 0.6);
  // The first placement answers with its client id only; finding it takes a while.
  dao->on_place = [this](const OrderIntent& intent) -> std::optional<Order> {
    // The price tells the two levels apart, which works because without a market price each buy
    // goes out at its level's own price.
    if (intent.price.get<double>() == 100) return support::fake_order_dao::order_with_client_id("c1");
    return order_with("o" + std::to_string(dao->placed.size()));
  };
  // The first lookup finds nothing and the second finds the order, so the first buy stays
  // unresolved long enough for the second one to be sized.
  dao->client_id_replies = {std::nullopt, order_with("found-1")};
  bool first_done = false;
  // Queued ahead of the second buy, so its 60 is already claimed when the second one looks at the
  // budget, although level "1" has no order id yet.
  asio::co_spawn(
      *loop,
      [&]() -> asio::awaitable<void> {
        co_await grid->update_bid("1");
        first_done = true;
      },
      asio::detached);
  run(grid->update_bid("2"));
  // The detached coroutine refers to locals of this test, so it has to finish before they go out
  // of scope.
  EXPECT_TRUE(clock.run_until(*loop, [&] { return first_done; }));

  ASSERT_EQ(placed(Side::buy).size(), 2u);
  EXPECT_EQ(first->bid_order_id, "found-1");
  // 60 of the 100 were on their way: the second buy gets what is left.
  EXPECT_DOUBLE_EQ(placed(Side::buy)[1].amount.get<double>(), 0.44444);
  EXPECT_LE(first->bid_trade + second->bid_trade, 100);
  // Once an order is settled its cost is held as the level's reservation. An entry left behind
  // would count the same money twice.
  EXPECT_TRUE(grid->bid_in_flight.empty());
}

TEST_F(SpotGridCycle, FreeQuoteBalanceGatesTheBuyOnlyWhenKnown) {
  struct Case {
    std::string name;
    std::optional<double> free_usdt;  // none: the account has no record of it
    bool placed;
  };
  // The buy costs 100 x 0.1 = 10, so a free balance of 10 passes and 9.99 does not.
  const std::vector<Case> cases = {
      {"unknown balance", std::nullopt, true},
      {"balance covering it exactly", 10, true},
      {"balance short", 9.99, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_levels();
    grid->alter_currency_enough = false;
    if (c.free_usdt) {
      dao->cache_balance_data["usdt"] = Json{{"total", *c.free_usdt}, {"free", *c.free_usdt}};
    } else {
      // The fixture or an earlier case may have left a record. Erasing it makes the balance
      // unknown, which is different from a balance of 0 and must not block the buy.
      dao->cache_balance_data.erase("usdt");
    }
    add_level("1", 100, 0.1);
    run(grid->update_bid("1"));
    EXPECT_EQ(placed(Side::buy).size(), c.placed ? 1u : 0u);
    EXPECT_EQ(grid->alter_currency_enough, !c.placed);
  }
}

TEST_F(SpotGridCycle, AFinishedBuyTurnsTheLevelToSellingWithItsCoinFeeInThePool) {
  struct Case {
    std::string name;
    double pool_coin, pool_cost;
    double ask_amount, new_pool_coin, new_pool_cost, level_ask_left_trade;
  };
  // Of 1.0 bought, 0.999 is left after the fee. Alone it sells as 0.99 and puts 0.009 in the pool.
  // With 0.009 pooled at a cost of 9.0 there is 1.008: 1.0 is sold and 0.008 stays. The 0.001
  // drawn costs 9.0 / 0.009 x 0.001 = 1.0, which moves from the pool to the level.
  const std::vector<Case> cases = {
      // An empty pool carries no cost, so the dust joins it without one.
      {"empty pool", 0, 0, 0.99, 0.009, 0, 0},
      // The pool makes the sell whole and its average cost goes with the coin.
      {"pool tops the sell up", 0.009, 9.0, 1.0, 0.008, 8.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_levels();
    grid->one_order->amount_precision = 2;
    grid->left_coin = c.pool_coin;
    grid->left_currency = c.pool_cost;
    grid->now_coin = c.pool_coin;
    grid->now_currency = 900;
    grid->currency_used = 100;
    grid->open_number = 0;
    LevelPtr level = add_level("1", 100, 1.0);
    level->bid_order_id = "b1";
    level->bid_trade = 100;
    level->bid_time = now();
    run(grid->check_bid("1", finished("b1", "buy", 100, 1.0, -0.001, 2)));

    EXPECT_DOUBLE_EQ(level->bid_finish_amount, 1.0);
    EXPECT_DOUBLE_EQ(level->bid_fee, -0.001);
    EXPECT_DOUBLE_EQ(*grid->now_coin, c.pool_coin + 0.999);
    // The reservation of 100 is replaced by the 100 really spent, so the total does not move.
    EXPECT_DOUBLE_EQ(*grid->currency_used, 100);
    EXPECT_EQ(level->state, "1");
    EXPECT_EQ(grid->open_number, 1);
    EXPECT_DOUBLE_EQ(level->ask_amount, c.ask_amount);
    EXPECT_DOUBLE_EQ(*grid->left_coin, c.new_pool_coin);
    EXPECT_DOUBLE_EQ(*grid->left_currency, c.new_pool_cost);
    EXPECT_DOUBLE_EQ(level->ask_left_trade, c.level_ask_left_trade);
    EXPECT_DOUBLE_EQ(level->left_coin, 0);
    // The sell goes up one step at once.
    ASSERT_EQ(placed(Side::sell).size(), 1u);
    EXPECT_DOUBLE_EQ(placed(Side::sell)[0].price.get<double>(), 110);
    EXPECT_DOUBLE_EQ(placed(Side::sell)[0].amount.get<double>(), c.ask_amount);
    EXPECT_FALSE(level->ask_order_id.empty());
  }
}

TEST_F(SpotGridCycle, RecordsThatAreNotTheLevelsFinishedBuyChangeNothing) {
  struct Case {
    std::string name;
    std::optional<Order> order;
  };
  // The order "b2" is not the one this level waits for, and a partial fill of 0.05 is not booked
  // while its order is open, since booking it again at the finish would count it twice.
  const std::vector<Case> cases = {
      {"another order", finished("b2", "buy", 100, 0.1)},
      {"still open", finished("b1", "buy", 100, 0.05, 0, 1, "open")},
      {"no record", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_levels();
    LevelPtr level = add_level("1", 100, 0.1);
    level->bid_order_id = "b1";
    level->bid_trade = 10;
    level->bid_time = now();
    // Compares the level's whole JSON form, so a change to a field that this test does not name
    // also shows.
    const Json before = level->get_json();
    run(grid->check_bid("1", c.order));
    EXPECT_EQ(level->get_json(), before);
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_TRUE(grid->all_order_lock.empty());
  }
}

TEST_F(SpotGridCycle, ACancelledBuyIsBookedAndTheRemainderOrderedUnlessTheCancelAsksOtherwise) {
  struct Case {
    std::string name;
    double filled;
    bool is_cancel;
    std::optional<double> reorder;
  };
  const std::vector<Case> cases = {
      {"partly filled, cancelled by the window", 0.4, true, std::nullopt},
      {"partly filled, seen by the check", 0.4, false, 0.6},
      {"nothing filled, seen by the check", 0, false, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_levels();
    grid->currency_used = 100;
    grid->now_currency = 900;
    LevelPtr level = add_level("1", 100, 1.0);
    level->bid_order_id = "b1";
    level->bid_trade = 100;
    level->bid_time = now();
    // The record reports the filled part only. With is_cancel set the fill is booked but no new
    // order follows, so the caller that cancelled does not see its order replaced.
    run(grid->check_bid("1", finished("b1", "buy", 100, c.filled, 0, 1, "canceled"), c.is_cancel));
    EXPECT_DOUBLE_EQ(level->bid_finish_amount, c.filled);
    // The reservation gives way to what was spent.
    const double reserved = c.reorder ? 100 * *c.reorder : 0;
    // For 0.4 filled and seen by the check, 40 is spent and the remaining 0.6 reserves 60, in all
    // 100. The cancel that asks for no reorder leaves just the 40.
    EXPECT_DOUBLE_EQ(*grid->currency_used, 100 * c.filled + reserved);
    EXPECT_DOUBLE_EQ(*grid->now_currency, 900 - 100 * c.filled);
    if (c.reorder) {
      ASSERT_EQ(placed(Side::buy).size(), 1u);
      EXPECT_DOUBLE_EQ(placed(Side::buy)[0].amount.get<double>(), *c.reorder);
    } else {
      EXPECT_TRUE(dao->placed.empty());
      EXPECT_TRUE(level->bid_order_id.empty());
    }
    EXPECT_EQ(level->state, "0");
  }
}

TEST_F(SpotGridCycle, AFinishedSellClosesTheCycleWithItsProfitUnderANewId) {
  // Levels "8" and "9" already exist, so the next free id after 7 is 10. Reusing a taken id would
  // overwrite another level.
  grid->order_index = 7;
  add_level("8", 90, 1.0)->bid_order_id = "b8";
  add_level("9", 80, 1.0)->bid_order_id = "b9";
  LevelPtr level = add_level("5", 100, 1.0, "1");
  level->ask_price = 101;
  level->bid_finish_amount = 1.0;
  level->bid_finish_trade = 100;
  level->bid_fee = -0.001;
  level->ask_amount = 0.999;
  level->ask_order_id = "a1";
  level->ask_time = now();
  grid->now_coin = 0.999;
  grid->now_currency = 900;
  grid->currency_used = 100;

  run(grid->check_ask("5", finished("a1", "sell", 101, 0.999, -0.100899, 1)));

  // The sell brings 0.999 x 101 = 100.899, less its fee of 0.100899 and the cost of 100. The coin
  // fee of the buy is not taken off again, as it already shows in the smaller amount sold.
  EXPECT_DOUBLE_EQ(grid->now_win, 0.798101);
  EXPECT_DOUBLE_EQ(*grid->currency_used, 100.0);  // 100 released, the new buy reserves 100
  EXPECT_DOUBLE_EQ(*grid->now_coin, 0);
  EXPECT_DOUBLE_EQ(*grid->now_currency, 1000.798101);
  EXPECT_EQ(grid->finish_number, 1);
  EXPECT_EQ(grid->order_index, 10);
  EXPECT_FALSE(grid->order_list.contains("5"));
  // The same object moves to the new key, so pointers to the level held elsewhere stay valid while
  // its old id stops resolving.
  ASSERT_EQ(grid->order_list.find("10"), level);
  EXPECT_EQ(*level->id, "10");
  EXPECT_EQ(level->state, "0");
  EXPECT_DOUBLE_EQ(level->ask_finish_trade, 0);
  EXPECT_DOUBLE_EQ(level->bid_finish_amount, 0);
  EXPECT_DOUBLE_EQ(level->bid_fee, 0);
  EXPECT_TRUE(level->ask_order_id.empty());
  EXPECT_EQ(grid->finish_time_list, Json::array({now()}));
  // With few buys standing, the next cycle's buy goes out at once.
  ASSERT_EQ(placed(Side::buy).size(), 1u);
  EXPECT_DOUBLE_EQ(placed(Side::buy)[0].amount.get<double>(), 1.0);
  EXPECT_EQ(level->bid_order_id, "o1");
  EXPECT_TRUE(grid->all_order_lock.empty());
}

TEST_F(SpotGridCycle, ARestThatCannotBeSoldClosesTheCycleWithoutAnOrder) {
  struct Case {
    std::string name;
    std::optional<double> min_amount, min_cost;
  };
  // A rest of 0 is never ordered, whatever limits the pair sets.
  const std::vector<Case> cases = {
      {"pair with minimums", 0.00001, 5},
      {"pair without minimums", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_levels();
    order->min_amount = c.min_amount;
    order->min_cost = c.min_cost;
    grid->now_win = 0;
    grid->now_currency = 1000;
    standing_buys(21);  // no buy follows the close
    LevelPtr level = selling_level("5", 1.0, 1.0, 110);
    level->bid_cal_fee = -0.1;   // neither half reported a fee: the estimates count
    level->ask_cal_fee = -0.11;
    run(grid->update_ask("5"));
    EXPECT_TRUE(dao->placed.empty());
    // 110 - 100 - 0.1 - 0.11 = 9.79: both estimated fees count in the profit, while the holdings
    // checked below lose just the 0.11 of the sell.
    EXPECT_DOUBLE_EQ(grid->now_win, 9.79);
    // The estimated sell fee has not left the holdings yet.
    EXPECT_DOUBLE_EQ(*grid->now_currency, 999.89);
    EXPECT_EQ(level->state, "0");
    EXPECT_FALSE(grid->order_list.contains("5"));
  }
}

TEST_F(SpotGridCycle, AnUnsoldRestGoesToThePoolBelowTheAmountStepElseStaysWithTheLevel) {
  struct Case {
    std::string name;
    std::int64_t amount_precision;
    double pool_coin, pool_cost, ask_left_amount, ask_left_trade, win;
  };
  // Selling 0.995 brings 108.95 against a cost of 100, and the unsold 0.005 is worth 0.5 at cost:
  // 108.95 - 100 + 0.5 = 9.45, before the reported fee of 0.01. Only the place where the rest is
  // kept differs.
  const std::vector<Case> cases = {
      // 0.005 unsold below the 0.01 step: the pool takes it at its cost, which counts in the profit.
      {"dust", 2, 0.005, 0.5, 0, 0, 9.45},
      // 0.005 unsold, an orderable step but below the pair's minimum: the level keeps it at cost.
      {"rest below the minimum", 3, 0, 0, 0.005, 0.5, 9.45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_levels();
    grid->one_order->amount_precision = c.amount_precision;
    // The dust case leaves 0.005 in the pool, which would otherwise be offered to the next case
    // and change its rest.
    grid->left_coin = 0;
    grid->left_currency = 0;
    grid->now_win = 0;
    standing_buys(21);
    LevelPtr level = selling_level("5", 1.0, 0.995, 108.95);
    level->ask_fee = -0.01;  // a reported fee: no estimate counts
    run(grid->update_ask("5"));
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_DOUBLE_EQ(*grid->left_coin, c.pool_coin);
    EXPECT_DOUBLE_EQ(*grid->left_currency, c.pool_cost);
    // A rest kept here carries over into the next cycle, where the level's next buy is smaller by
    // that amount.
    EXPECT_DOUBLE_EQ(level->ask_left_amount, c.ask_left_amount);
    EXPECT_DOUBLE_EQ(level->ask_left_trade, c.ask_left_trade);
    EXPECT_DOUBLE_EQ(grid->now_win, c.win - 0.01);
  }
}

TEST_F(SpotGridCycle, SellIsPlacedNeverBelowTheMarketAndOnlyWithTheCoinToSell) {
  struct Case {
    std::string name;
    double ask_price, last_price;
    std::optional<double> free_coin;  // none: the account has no record of it
    std::optional<double> order_price;  // none: no order
  };
  // With the market at 100.2 the lowest sell price comes to 100.0, so a level at 99 is lifted to
  // it and one at 100.5 stays. The level sells 0.5 coin: a free 0.5 is enough and 0.49 is not,
  // while an unknown balance does not hold the order.
  const std::vector<Case> cases = {
      {"market above the level", 99, 100.2, 100, 100.0},
      {"market below the level", 100.5, 100.2, 100, 100.5},
      {"no market price", 99, 0, 100, 99},
      {"coin balance unknown", 99, 0, std::nullopt, 99},
      {"coin balance just enough", 99, 0, 0.5, 99},
      {"coin balance short", 99, 0, 0.49, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_levels();
    grid->alter_coin_enough = false;
    if (c.free_coin) {
      dao->cache_balance_data["btc"] = Json{{"total", *c.free_coin}, {"free", *c.free_coin}};
    } else {
      dao->cache_balance_data.erase("btc");
    }
    grid->last_price = c.last_price;
    LevelPtr level = selling_level("5", 0.5, 0, 0);
    level->ask_price = c.ask_price;
    run(grid->update_ask("5"));
    if (c.order_price) {
      ASSERT_EQ(placed(Side::sell).size(), 1u);
      EXPECT_DOUBLE_EQ(placed(Side::sell)[0].price.get<double>(), *c.order_price);
      EXPECT_DOUBLE_EQ(placed(Side::sell)[0].amount.get<double>(), 0.5);
      EXPECT_EQ(level->ask_order_id, "o1");
      EXPECT_EQ(level->ask_time, now());
    } else {
      EXPECT_TRUE(dao->placed.empty());
      EXPECT_TRUE(grid->alter_coin_enough);
    }
    // A level short of coin stays on its sell half, so a later call can try again.
    EXPECT_EQ(level->state, "1");
  }
}

TEST_F(SpotGridCycle, TheCloseKeepsOneDayOfFinishTimes) {
  // Placed on both sides of the limit: a time exactly 86400 s old is kept and one a second older
  // is dropped.
  grid->finish_time_list = Json::array({now() - 86401, now() - 86400});
  standing_buys(21);
  LevelPtr level = selling_level("5", 1.0, 1.0, 110);
  // The close records the level's ask_time as its finish time, so it has to be set for the new
  // entry to appear.
  level->ask_time = now();
  run(grid->update_ask("5"));
  EXPECT_EQ(grid->finish_time_list, Json::array({now() - 86400, now()}));

  // A cycle closed without a sell of its own adds a time of 0, which goes at once.
  LevelPtr unsold = selling_level("6", 0, 0, 0);
  run(grid->update_ask("6"));
  EXPECT_EQ(grid->finish_time_list, Json::array({now() - 86400, now()}));
  EXPECT_EQ(unsold->state, "0");
}

TEST_F(SpotGridCycle, TheNextBuyFollowsTheCloseOnlyWithinTheBuyWindow) {
  struct Case {
    int standing;
    bool follows;
  };
  // The limit is inclusive: with 20 buys standing one more may follow, with 21 none. The closing
  // level has no buy of its own and does not add to the count.
  for (const Case& c : std::vector<Case>{{20, true}, {21, false}}) {
    SCOPED_TRACE(c.standing);
    reset_levels();
    // Raises the budget far beyond what the levels need, so that the buy window alone decides
    // whether an order follows.
    grid->init_currency = 100000;
    standing_buys(c.standing);
    LevelPtr level = selling_level("5", 1.0, 1.0, 110);
    run(grid->update_ask("5"));
    EXPECT_EQ(placed(Side::buy).size(), c.follows ? 1u : 0u);
    EXPECT_EQ(level->state, "0");
  }
}

}  // namespace
