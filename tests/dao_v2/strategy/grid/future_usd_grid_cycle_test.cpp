// A level's orders: which order each half places, at what price and size,
// when it holds back, what it does when the pair's limits refuse the size,
// and how a finished order is booked onto its half.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/order_intent.h"
#include "model/order_trade.h"
#include "support/future_grid_fixture.h"

namespace {

using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::PositionSide;
using dao_v2::exchange::order_intent::Side;
using support::future_grid_fixture::CacheOrder;
using support::future_grid_fixture::FutureDao;
using support::future_grid_fixture::FutureGridFixture;
using support::future_grid_fixture::Json;
using support::future_grid_fixture::LevelPtr;
using support::future_grid_fixture::Order;
using support::future_grid_fixture::order_record;
using support::future_grid_fixture::START;

// Placement tests expect a half's time to equal this whole-second value, and finish times on
// orders are built from it times 1000, since orders carry milliseconds while levels keep seconds.
constexpr std::int64_t NOW = static_cast<std::int64_t>(START);

// The pair's data-access object with the fills of each order scripted.
class FillsDao : public FutureDao {
 public:
  using FutureDao::FutureDao;
  // The same list answers for whichever order is asked about, so a test has to set it before the
  // check that books the order. Left alone it is empty, and no fee can then come from fills.
  std::vector<model::order_trade::OrderTradeModel> fills;
  asio::awaitable<std::vector<model::order_trade::OrderTradeModel>> _get_order_trade(Json) override {
    co_return fills;
  }
};

// The tests drive single passes by hand: update runs one placement pass on a half and check feeds
// it an order record. They then read the level's fields, the intents recorded in dao->placed and
// the lock set.
class FutureUsdGridCycleTest : public FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    // Both pointers name one object: fills_dao gives access to the scripted fills, while dao is
    // the handle through which placements are read and answers scripted.
    fills_dao = std::make_shared<FillsDao>(channel);
    dao = fills_dao;
    // Ample for the opening orders here, which are worth about 100 each. The guard test lowers it
    // to 50 to get a refusal.
    set_free_margin(10000);
    bare_grid("neutral");
    grid->core.run_state = true;
    // With 100 as the last price a buy is capped at 101 and a sell is floored at 99.01, the order
    // prices expected further down.
    grid->last_price = 100;
    // Each placement gets an id of its own.
    dao->on_place = [this](const OrderIntent&) {
      // The intent is already recorded when this runs, so the first order after an empty list is
      // "o1". Clearing dao->placed therefore restarts the numbering, which tests that expect "o1"
      // in each row depend on.
      Order placed;
      placed.order_id = "o" + std::to_string(dao->placed.size());
      placed.state = "open";
      return std::optional<Order>(placed);
    };
  }

  void update(const std::string& id, bool is_bid) {
    if (is_bid) {
      run(grid->update_bid(id));
    } else {
      run(grid->update_ask(id));
    }
  }
  // With is_cancel left false, a booked order may be followed at once by a new one for the rest.
  // Tests that want to see the half empty after booking pass true.
  void check(const std::string& id, std::optional<Order> order, bool is_bid, bool is_cancel = false,
             bool check_init = false) {
    if (is_bid) {
      run(grid->check_bid(id, std::move(order), is_cancel, check_init));
    } else {
      run(grid->check_ask(id, std::move(order), is_cancel, check_init));
    }
  }
  // A level working the given half with `amount` sheets to trade on it.
  LevelPtr working_level(const std::string& id, bool is_bid, const std::string& state, double amount = 1) {
    // The type follows from half and state: an opening buy or a closing sell belongs to a long
    // level ("l"), an opening sell or a closing buy to a short one ("s"). For a buy with state
    // "1", true == false gives "s". The prices 102 and 98 lie beyond the 1% limits around 100, so
    // the order price differs from the level price.
    const LevelPtr level = add_level(id, 102, 98, 0, is_bid == (state != "1") ? "l" : "s");
    level->state = state;
    // "0" means the buy half works next and "1" the sell half. An update of the other half leaves
    // the level alone, so this must agree with the half under test.
    level->order_side = is_bid ? "0" : "1";
    (is_bid ? level->bid_amount : level->ask_amount) = amount;
    return level;
  }
  // The count runs over the whole test, so compare it with a value taken beforehand.
  std::size_t order_reports() const { return channel->of_type("gridOrderInfo").size(); }

  std::shared_ptr<FillsDao> fills_dao;
};

// ---- sizes and prices -------------------------------------------------------------

TEST_F(FutureUsdGridCycleTest, OrderPricesStayWithinOnePercentOfTheLastPrice) {
  struct Case {
    const char* name;
    double last_price;
    bool is_bid;
    double level_price;
    double order_price;
  };
  // The limits bind on one side only: a buy may go below its level price but not above 101, a sell
  // may go up but not below its floor. The floor of 99.01 fits 100 / 1.01 = 99.0099 rounded to
  // cents, whereas 100 * 0.99 would give 99. A last price of 0 switches the limit off.
  const std::vector<Case> cases = {
      {"no last price", 0, true, 102, 102},
      {"buy above the cap", 100, true, 102, 101.0},
      {"buy at the cap", 100, true, 101.0, 101.0},
      {"buy below the cap", 100, true, 100.5, 100.5},
      {"no last price, sell", 0, false, 50, 50},
      {"sell below the floor", 100, false, 98, 99.01},
      {"sell above the floor", 100, false, 99.5, 99.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->last_price = c.last_price;
    const double price = c.is_bid ? grid->get_bid_price(c.level_price) : grid->get_ask_price(c.level_price);
    // Exact comparison, so a price left with floating-point noise fails.
    EXPECT_EQ(price, c.order_price);
  }
}

TEST_F(FutureUsdGridCycleTest, SizeStillToTradeIsRoundedToTheSheetStep) {
  CacheOrder level;
  // Each half subtracts what it has filled and the remainder held on the opposite half: the buy
  // size is bid_amount - bid_finish_amount - ask_left_amount. The sell size mirrors this with the
  // fields swapped.
  level.bid_amount = 1.0, level.bid_finish_amount = 0.3, level.ask_left_amount = 0.2;
  level.ask_amount = 1.0, level.ask_finish_amount = 0.3, level.bid_left_amount = 0.2;
  // 1.0 - 0.3 - 0.2 is just below 0.5 as doubles.
  EXPECT_EQ(grid->get_bid_sheet(level), 0.5);
  EXPECT_EQ(grid->get_ask_sheet(level), 0.5);
}

// ---- placement ------------------------------------------------------------------

TEST_F(FutureUsdGridCycleTest, StateAloneDecidesWhetherAnOrderOpensOrCloses) {
  // State "0" opens a position and "1" closes one. Combined with the half, that fixes side,
  // position side and the reduce-only flag.
  struct Case {
    const char* name;
    bool is_bid;
    std::string state;
    Side side;
    PositionSide position_side;
    bool closes;
    double order_price;
    double level_price;
  };
  const std::vector<Case> cases = {
      {"buy opens a long", true, "0", Side::buy, PositionSide::long_side, false, 101.0, 102},
      {"buy closes a short", true, "1", Side::buy, PositionSide::short_side, true, 101.0, 102},
      {"sell opens a short", false, "0", Side::sell, PositionSide::short_side, false, 99.01, 98},
      {"sell closes a long", false, "1", Side::sell, PositionSide::long_side, true, 99.01, 98},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the list lets each row reuse key "1", and emptying the placements makes its order
    // "o1" again. The send flag is lowered too, so that finding it raised proves this row did it.
    grid->order_list.clear();
    dao->placed.clear();
    grid->must_send_info = false;
    const LevelPtr level = working_level("1", c.is_bid, c.state);

    update("1", c.is_bid);

    ASSERT_EQ(dao->placed.size(), 1u);
    const OrderIntent& intent = dao->placed[0];
    EXPECT_EQ(intent.side, c.side);
    EXPECT_EQ(intent.position_side, c.position_side);
    EXPECT_EQ(intent.reduce_only, c.closes);
    // A closing order must not flip a one-way account, yet is sent without the forced flag.
    EXPECT_EQ(intent.extra.value("must_reduce_only", true), !c.closes);
    EXPECT_EQ(intent.price, Json(c.order_price));
    EXPECT_EQ(intent.amount, Json(1.0));

    const std::string& order_id = c.is_bid ? level->bid_order_id : level->ask_order_id;
    EXPECT_EQ(order_id, "o1");
    EXPECT_EQ(c.is_bid ? level->bid_time : level->ask_time, NOW);
    // A placement that succeeds leaves the create time unset.
    EXPECT_FALSE(c.is_bid ? level->bid_create_time : level->ask_create_time);
    // Valued at the level's own price, not the capped order price.
    EXPECT_DOUBLE_EQ(c.is_bid ? level->bid_trade : level->ask_trade, c.level_price);
    EXPECT_EQ(level->init, "1");
    EXPECT_TRUE(grid->must_send_info);
    // The level's id is in this set while a pass works on it. An entry left behind would make
    // later passes skip the level.
    EXPECT_TRUE(grid->all_order_lock.empty());
  }
}

TEST_F(FutureUsdGridCycleTest, LevelsNotDueForAnOrderAreLeftAlone) {
  // This level is otherwise due for a buy, so the lock alone holds it back here. At the end of the
  // test it is used again, and then only the stopped grid does.
  const LevelPtr held = working_level("1", true, "0");
  grid->all_order_lock.insert("1");
  update("1", true);
  EXPECT_EQ(grid->all_order_lock.count("1"), 1u);  // the holder's entry stays
  grid->all_order_lock.clear();

  // A half that already has an order id must not get a second order.
  working_level("2", true, "0")->bid_order_id = "live";
  update("2", true);
  working_level("3", false, "0");
  update("3", true);  // its sell half works next
  update("missing", true);
  // The lock was cleared above and level "1" still has no order, so the run state is the one
  // remaining reason not to place.
  grid->core.run_state = false;
  update("1", true);

  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(grid->all_order_lock.empty());
  EXPECT_EQ(held->bid_order_id, "");
}

TEST_F(FutureUsdGridCycleTest, BothHalvesTimeTheirRetryAndTheirOrdersAgeOnTheSteadyClock) {
  struct Case {
    const char* name;
    bool is_bid;
    double steady_on, wall_on;  // how far each clock moves after the placement
    bool placed_again;          // after a placement that gave no order
    bool gone;                  // after one that did, whose order the exchange no longer lists
  };
  // An hour's jump of the wall clock alone neither ends the retry pause nor ages an order. With 30
  // s on the steady clock the refused level is tried again, but an unlisted order is still kept;
  // at 300 s that order is given up as well. Setting the wall clock back delays neither.
  const std::vector<Case> cases = {
      {"buy, wall set an hour ahead", true, 0, 3600, false, false},
      {"sell, wall set an hour ahead", false, 0, 3600, false, false},
      {"buy, 30 s on, wall set an hour back", true, 30, -3600, true, false},
      {"sell, 300 s on, wall set an hour back", false, 300, -3600, true, true},
  };
  const auto order_id = [](const LevelPtr& level, bool is_bid) {
    return is_bid ? level->bid_order_id : level->ask_order_id;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_list.clear();
    dao->placed.clear();
    const LevelPtr refused = working_level("1", c.is_bid, "0");
    // The normal answer is saved because the refusal must hit level "1" only; level "2" needs a
    // real order to age.
    const auto answer = dao->on_place;
    dao->on_place = [](const OrderIntent&) { return std::optional<Order>(); };
    update("1", c.is_bid);
    dao->on_place = answer;
    const LevelPtr placed = working_level("2", c.is_bid, "0");
    update("2", c.is_bid);
    const std::string placed_id = order_id(placed, c.is_bid);
    ASSERT_FALSE(placed_id.empty());
    advance(c.steady_on);
    // The advance moves the wall clock along with the steady one, so its share is taken off here.
    // For 30 and -3600 the shift is -3630, which leaves the wall clock 3600 s back in total.
    clock.shift_wall(c.wall_on - c.steady_on);
    // Level "2" has already placed in this row, so only the difference tells whether level "1" was
    // retried.
    const std::size_t before = dao->placed.size();
    update("1", c.is_bid);
    EXPECT_EQ(dao->placed.size() - before, c.placed_again ? 1u : 0u);
    Order missing = order_record(placed_id, "canceled");
    // The empty flag marks an order the exchange does not list. Its "canceled" state must not be
    // believed until the order is old enough.
    missing.is_empty = true;
    check("2", missing, c.is_bid);
    // The id is compared with the old one, not with an empty string, because this check is not a
    // grid cancel and may put a new order on the half straight away.
    EXPECT_EQ(order_id(placed, c.is_bid) != placed_id, c.gone);
  }
}

TEST_F(FutureUsdGridCycleTest, GuardsRefuseQuietlyWithoutAPause) {
  struct Case {
    const char* name;
    std::string state;
    std::optional<std::string> mode;
    std::optional<double> short_free;  // none: the exchange reports no short side
    double free_margin;
    bool placed;
  };
  // A buy with state "1" closes a short, so in "dual" mode the free short must cover the 1 sheet:
  // 0.5 refuses, 1 is enough, and no figure at all lets the order through. In "both" mode the same
  // 0.5 is ignored. Opening orders are held to the free margin instead, where 50 does not pay for
  // 1 sheet at 101.
  const std::vector<Case> cases = {
      {"hedge close, no free figure", "1", "dual", std::nullopt, 10000, true},
      {"hedge close, free short too small", "1", "dual", 0.5, 10000, false},
      {"hedge close, free short enough", "1", "dual", 1, 10000, true},
      {"one-way close, no position guard", "1", "both", 0.5, 10000, true},
      {"open, margin pays for it", "0", "both", std::nullopt, 10000, true},
      {"open, margin too small", "0", "both", std::nullopt, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_list.clear();
    dao->placed.clear();
    dao->position_mode = c.mode;
    // Without this reset, a row meant to have no position figure would inherit the one set by the
    // row before.
    dao->cache_position_data = Json::object();
    if (c.short_free) dao->set_position(0, 0, *c.short_free, *c.short_free);
    set_free_margin(c.free_margin);
    const LevelPtr level = working_level("1", true, c.state);

    update("1", true);

    EXPECT_EQ(dao->placed.size(), c.placed ? 1u : 0u);
    // No create time is left even after a refusal, so the next pass can try again without waiting.
    EXPECT_FALSE(level->bid_create_time);
  }
}

TEST_F(FutureUsdGridCycleTest, AnOpeningRemainderBelowTheLimitsOpensTheLevelWithWhatItFilled) {
  struct Case {
    const char* name;
    int other_sells;  // other levels with a live sell
    bool sell_placed;
  };
  // The count of live sells on other levels is compared with this limit before the new sell is
  // added. Two still lets one more through and three does not, so the test is "more than", not "at
  // least".
  grid->max_order_number = 2;
  const std::vector<Case> cases = {
      {"sell window has room", 0, true},
      {"sell window exactly full", 2, true},
      {"sell window over full", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_list.clear();
    dao->placed.clear();
    grid->open_number = 0;
    const std::size_t reports = order_reports();
    for (int i = 0; i < c.other_sells; ++i) {
      const LevelPtr other = working_level("s" + std::to_string(i), false, "1");
      other->ask_order_id = "live" + std::to_string(i);
    }
    const LevelPtr level = working_level("1", true, "0");
    // The size left to buy is 1 - 1 - 0.25 = -0.25, which the limits refuse. Instead of placing a
    // buy, the pass turns the level to its closing half with 1 + 0.25 = 1.25 to sell.
    level->bid_finish_amount = 1;    // all bought
    level->ask_left_amount = 0.25;   // and a remainder carried in
    level->bid_finish_trade = 102;

    update("1", true);

    EXPECT_EQ(level->state, "1");
    EXPECT_EQ(level->order_side, "1");
    EXPECT_EQ(level->ask_amount, 1.25);
    // The remainder has moved into the sell amount; leaving it here as well would count it twice
    // in the next cycle.
    EXPECT_EQ(level->ask_left_amount, 0);
    // The level counts as opened and is reported even when the full sell window keeps its order
    // back.
    EXPECT_EQ(grid->open_number, 1);
    EXPECT_EQ(order_reports(), reports + 1);
    if (c.sell_placed) {
      ASSERT_EQ(dao->placed.size(), 1u);
      EXPECT_EQ(dao->placed[0].side, Side::sell);
      EXPECT_TRUE(dao->placed[0].reduce_only);
      EXPECT_EQ(dao->placed[0].amount, Json(1.25));
      EXPECT_EQ(level->ask_order_id, "o1");
    } else {
      // Only the order is withheld. The level has already turned to its sell half, so a later pass
      // can place it.
      EXPECT_TRUE(dao->placed.empty());
    }
  }
}

TEST_F(FutureUsdGridCycleTest, AClosedHalfCompletesTheLevelAndItsNextCycleIsPlacedUnderTheNewKey) {
  const LevelPtr level = working_level("5", false, "1");  // a long level selling
  level->bid_finish_amount = 1, level->bid_finish_trade = 102;
  // This is the planned buy of the next cycle. Completion keeps planned amounts, so once the fills
  // are zeroed there is 1 sheet to buy again.
  level->bid_amount = 1;
  // The sell is filled in full, leaving a size of 0, so the pass completes the cycle instead of
  // placing. The profit is 110 - 102 = 8, with no fees set.
  level->ask_finish_amount = 1, level->ask_finish_trade = 110;
  level->ask_time = NOW - 30;
  grid->order_index = 5;

  update("5", false);

  EXPECT_EQ(grid->finish_number, 1);
  EXPECT_DOUBLE_EQ(grid->now_win, 8);
  EXPECT_EQ(level->id, "6");
  EXPECT_FALSE(grid->order_list.contains("5"));
  // One call made with key "5" both finishes the cycle and places the next buy, although the level
  // is by then stored under "6".
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].side, Side::buy);
  EXPECT_FALSE(dao->placed[0].reduce_only);
  EXPECT_EQ(level->order_side, "0");
  EXPECT_EQ(level->bid_order_id, "o1");
  // The key changes in the middle of the pass, so neither the old nor the new one may stay locked.
  EXPECT_TRUE(grid->all_order_lock.empty());
}

TEST_F(FutureUsdGridCycleTest, ALevelBothOfWhoseHalvesFailTheLimitsIsHandedOverOnlyOnce) {
  // Nothing to buy and so nothing to sell: each half would hand the level back to the other.
  const LevelPtr level = working_level("1", true, "0", 0);

  update("1", true);

  // The empty buy opens the level, the empty sell completes it, and the pass stops when it is back
  // at the buy half. Without that stop the two halves would call each other without end.
  EXPECT_EQ(grid->open_number, 1);
  EXPECT_EQ(grid->finish_number, 1);
  EXPECT_EQ(level->order_side, "0");
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(grid->all_order_lock.empty());

  // The next pass goes round once more, no deeper.
  const std::string id = *level->id;
  // The key is read back from the level because the completion gave it a fresh one.
  update(id, true);
  EXPECT_EQ(grid->finish_number, 2);
}

// ---- checks ---------------------------------------------------------------------

TEST_F(FutureUsdGridCycleTest, OnlyAFinishedOrderOfTheLevelIsBooked) {
  struct Case {
    const char* name;
    std::string order_id;
    std::string state;
    bool is_empty;
    std::int64_t age;  // seconds since the half's order was placed
    bool booked;
  };
  // A finished state is booked whatever part was filled, while an open or partly filled order
  // stays on the half. An order reported missing has to be at least 300 s old: 299 keeps it, 300
  // books it. A record whose id is not the half's current one is ignored even when closed.
  const std::vector<Case> cases = {
      {"open", "o9", "open", false, 10, false},
      {"partly filled", "o9", "partial_filled", false, 10, false},
      {"closed", "o9", "closed", false, 10, true},
      {"canceled", "o9", "canceled", false, 10, true},
      {"partly filled then canceled", "o9", "partial_canceled", false, 10, true},
      {"failed", "o9", "failed", false, 10, true},
      {"reported missing too soon", "o9", "canceled", true, 299, false},
      {"reported missing for 300 s", "o9", "canceled", true, 300, true},
      {"an earlier order of the level", "o8", "closed", false, 10, false},
  };
  for (const bool is_bid : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (is_bid ? " (buy)" : " (sell)"));
      grid->order_list.clear();
      const LevelPtr level = working_level("1", is_bid, "0");
      (is_bid ? level->bid_order_id : level->ask_order_id) = "o9";
      (is_bid ? level->bid_time : level->ask_time) = NOW - c.age;
      Order order = order_record(c.order_id, c.state, 0.5, 100, Json(NOW * 1000));
      order.is_empty = c.is_empty;

      // Passed as a grid cancel so that no follow-up order is placed; otherwise a new id could
      // stand where the booked rows expect none.
      check("1", order, is_bid, true);

      const std::string order_id = is_bid ? level->bid_order_id : level->ask_order_id;
      const double finished = is_bid ? level->bid_finish_amount : level->ask_finish_amount;
      EXPECT_EQ(order_id, c.booked ? "" : "o9");
      EXPECT_EQ(finished, c.booked ? 0.5 : 0);
      EXPECT_TRUE(grid->all_order_lock.empty());
    }
  }

  grid->order_list.clear();
  const LevelPtr level = working_level("1", true, "0");
  level->bid_order_id = "o9";
  // Without an order record there is nothing to judge, so the half keeps its id.
  check("1", std::nullopt, true);
  // A finished order is not booked while another pass holds the level, and the check must leave
  // that holder's entry in place.
  grid->all_order_lock.insert("1");
  check("1", order_record("o9", "closed", 0.5, 100), true);
  EXPECT_EQ(level->bid_order_id, "o9");
  EXPECT_EQ(grid->all_order_lock.count("1"), 1u);
}

TEST_F(FutureUsdGridCycleTest, BookingAddsTheFillsAndTheOrdersFee) {
  struct Case {
    const char* name;
    double filled;
    double price;
    std::optional<double> fee;     // reported on the order, in the settlement currency
    std::optional<double> rebate;
    std::vector<model::order_trade::OrderTradeModel> fills;
    // The net figure is fee plus rebate, here -0.5 + 0.1 = -0.4. If neither the order nor a fill
    // gives a settlement-currency fee, it is estimated from the fills: 2 * 50 * 0.0004 = 0.04,
    // booked as -0.04 in the net figure only, so the reported fee stays 0.
    double expect_fee, expect_rebate, expect_cal_fee;
  };
  // A fill charged in the settlement currency (2) or in a third asset (3, taker).
  auto fill = [](double amount, double price, double fee, int fee_type) {
    model::order_trade::OrderTradeModel one;
    one.order_id = "o9";
    one.amount = amount;
    one.price = price;
    one.fee = fee;
    one.fee_type = fee_type;
    one.role = "0";
    return one;
  };
  const std::vector<Case> cases = {
      {"reported fee and rebate", 1, 100, -0.5, 0.1, {}, -0.5, 0.1, -0.4},
      // The estimate of the third-asset fill (-0.02) is not added to what was reported.
      {"reported fee wins over the estimate", 1, 100, std::nullopt, std::nullopt,
       {fill(0.5, 100, -0.3, 2), fill(0.5, 100, 0.001, 3)}, -0.3, 0, -0.3},
      {"estimated at the taker rate", 2, 50, std::nullopt, std::nullopt, {fill(2, 50, 0.001, 3)}, 0, 0, -0.04},
      {"nothing filled", 0, 100, std::nullopt, std::nullopt, {}, 0, 0, 0},
  };
  // The level is in its opening state, so this is the rate the estimate uses.
  order->open_taker_fee_ratio = 0.0004;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_list.clear();
    const LevelPtr level = working_level("1", true, "0", 2);
    level->bid_order_id = "o9";
    // The half starts with figures from an earlier order, so a booking that overwrote them instead
    // of adding would show. With 1 filled at 100 the traded value goes from 50 to 150.
    level->bid_finish_amount = 0.5, level->bid_finish_trade = 50;
    level->bid_fee = -0.1, level->bid_cal_fee = -0.1;
    level->bid_trade = 150;
    level->check_number = 3;
    Order done = order_record("o9", "canceled", c.filled, c.price, Json(NOW * 1000));
    // Both assignments hang on the condition through the comma, so a row without a fee leaves the
    // order's fee type untouched.
    if (c.fee) done.fee = *c.fee, done.fee_type = 1;
    if (c.rebate) done.rebate = *c.rebate, done.rebate_type = 1;
    fills_dao->fills = c.fills;

    check("1", done, true, true);

    EXPECT_DOUBLE_EQ(level->bid_finish_amount, 0.5 + c.filled);
    EXPECT_DOUBLE_EQ(level->bid_finish_trade, 50 + c.filled * c.price);
    EXPECT_DOUBLE_EQ(level->bid_fee, -0.1 + c.expect_fee);
    EXPECT_DOUBLE_EQ(level->bid_rebate, c.expect_rebate);
    EXPECT_DOUBLE_EQ(level->bid_cal_fee, -0.1 + c.expect_cal_fee);
    // The half is cleared and the position refreshed from the booked figures.
    EXPECT_EQ(level->bid_trade, 0);
    EXPECT_EQ(level->check_number, 0);
    EXPECT_EQ(level->bid_cache_amount, level->bid_finish_amount);
    // The fallback of -1 matches no row, so a position that was never set fails the comparison.
    EXPECT_DOUBLE_EQ(grid->now_position.value_or(-1), level->bid_finish_amount);
  }
}

TEST_F(FutureUsdGridCycleTest, TheHalfTakesTheOrdersFinishTimeOrKeepsItsOwn) {
  struct Case {
    const char* name;
    Json finish_time;
    std::int64_t before;
    std::int64_t after;
  };
  // Milliseconds are divided down to whole seconds, so 999 becomes 0 and is kept as 0. The
  // fallback looks at the value before that division: a finish time of 0 or none keeps the
  // placement time, and if that is 0 as well the current time is taken.
  const std::vector<Case> cases = {
      {"finish time in ms", Json((NOW - 5) * 1000), NOW - 60, NOW - 5},
      {"below a second truncates", Json(999), NOW - 60, 0},
      {"no finish time keeps the placement time", Json(nullptr), NOW - 60, NOW - 60},
      {"a zero finish time too", Json(0), NOW - 60, NOW - 60},
      {"and without either it is now", Json(nullptr), 0, NOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_list.clear();
    const LevelPtr level = working_level("1", false, "1");
    level->ask_order_id = "o9";
    level->ask_time = c.before;
    check("1", order_record("o9", "closed", 0.5, 100, c.finish_time), false, true);
    EXPECT_EQ(level->ask_order_id, "");
    EXPECT_EQ(level->ask_time, c.after);
  }
}

TEST_F(FutureUsdGridCycleTest, InitialFillsBuildTheStartingPriceAndPosition) {
  struct Case {
    const char* name;
    bool check_init;
    std::string first;
    std::optional<double> init_price;
    bool is_bid;
    std::optional<double> expect_price;
    double expect_position;
  };
  // Both the pass and the level must be marked initial before 0.5 is added to the starting
  // position of 1. A sell raises it to 1.5 just as a buy does, so the figure is a size without a
  // sign. The price is taken from the first such fill and then left alone.
  const std::vector<Case> cases = {
      {"not an initial pass", false, "1", std::nullopt, true, std::nullopt, 1},
      {"not an initial level", true, "0", std::nullopt, true, std::nullopt, 1},
      {"first initial fill sets the price", true, "1", std::nullopt, true, 100, 1.5},
      {"a later one keeps it", true, "1", 90, true, 90, 1.5},
      {"a sell adds too", true, "1", std::nullopt, false, 100, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_list.clear();
    // Both figures belong to the grid, not the level, so clearing the order list does not reset
    // them between rows.
    grid->init_price = c.init_price;
    grid->init_position = 1;
    const LevelPtr level = working_level("1", c.is_bid, "0");
    level->first = c.first;
    (c.is_bid ? level->bid_order_id : level->ask_order_id) = "o9";
    check("1", order_record("o9", "closed", 0.5, 100, Json(NOW * 1000)), c.is_bid, true, c.check_init);
    EXPECT_EQ(grid->init_price, c.expect_price);
    EXPECT_DOUBLE_EQ(grid->init_position, c.expect_position);
  }
}

TEST_F(FutureUsdGridCycleTest, ABookedOrderIsFollowedByTheRestUnlessTheGridCancelledIt) {
  for (const bool is_cancel : {false, true}) {
    SCOPED_TRACE(is_cancel ? "cancelled by the grid" : "finished on the exchange");
    grid->order_list.clear();
    dao->placed.clear();
    const LevelPtr level = working_level("1", false, "1");  // a long level selling 1 sheet
    // One sheet was bought earlier, so selling 0.4 leaves a position of 0.6.
    level->bid_finish_amount = 1;
    level->ask_order_id = "o9";
    // The record says "canceled" in both rounds; only the flag tells a cancel by the grid from one
    // on the exchange. In the second case the same call goes on to sell the remaining 1 - 0.4 =
    // 0.6.
    check("1", order_record("o9", "canceled", 0.4, 100, Json(NOW * 1000)), false, is_cancel);

    EXPECT_DOUBLE_EQ(level->ask_finish_amount, 0.4);
    EXPECT_DOUBLE_EQ(grid->now_position.value_or(-1), 0.6);
    if (is_cancel) {
      EXPECT_TRUE(dao->placed.empty());
      EXPECT_EQ(level->ask_order_id, "");
    } else {
      ASSERT_EQ(dao->placed.size(), 1u);
      EXPECT_EQ(dao->placed[0].side, Side::sell);
      EXPECT_EQ(dao->placed[0].amount, Json(0.6));
      EXPECT_EQ(level->ask_order_id, "o1");
    }
  }
}

}  // namespace
