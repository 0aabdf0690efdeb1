// The manual close queue and the balance check of the three legs: what is
// queued, one operation a pass under the lock, the leg furthest from the
// average and the order that would even it, told once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tri_arb_fixture.h"

namespace {

using lib::Json;
using support::tri_arb_fixture::ETH_SWAP_ID;
using support::tri_arb_fixture::SPOT_ID;
using support::tri_arb_fixture::SWAP_ID;
using support::tri_arb_fixture::TriArbFixture;

// Exercises two paths through the three-leg strategy that share one order lock, seen here as
// order_state. Manual requests enter op_list through close_position and leave it from the front
// when handler_op_thread runs. The balance check, _auto_position, reads the legs' showCost values
// and books, logs one suggestion and then lowers is_auto_position, which keeps it from telling
// again. The tests set books, costs and lock by hand before each pass, and call drain before they
// read the check's logs.
class TriArbManualTest : public TriArbFixture {
 protected:
  void costs(Json primary, Json secondary, Json tertiary) {
    tri->primary_config["showCost"] = std::move(primary);
    tri->secondary_config["showCost"] = std::move(secondary);
    // A null tertiary leaves the key unset instead of storing a null, which is how the
    // missing-value case is made.
    if (!tertiary.is_null()) tri->tertiary_config["showCost"] = std::move(tertiary);
  }
};

// A size may come as text, "0.5" being queued as the number 0.5, but the side must match in lower
// case and the identifier must be one of the legs. A bad request is dropped quietly: nothing is
// thrown, queued or logged.
TEST_F(TriArbManualTest, OnlyARequestNamingALegASideAndASizeIsQueued) {
  struct Case {
    const char* name;
    Json request;
    bool queued;
  };
  const std::vector<Case> cases = {
      {"a leg's close", Json{{"opIdentifier", SWAP_ID}, {"opSheet", "0.5"}, {"orderSide", "bid"}}, true},
      {"size no number", Json{{"opIdentifier", SWAP_ID}, {"opSheet", "abc"}, {"orderSide", "bid"}}, false},
      {"size 0", Json{{"opIdentifier", SWAP_ID}, {"opSheet", 0}, {"orderSide", "ask"}}, false},
      {"side in upper case", Json{{"opIdentifier", SWAP_ID}, {"opSheet", 1}, {"orderSide", "BID"}}, false},
      {"no side", Json{{"opIdentifier", SWAP_ID}, {"opSheet", 1}}, false},
      {"another pair", Json{{"opIdentifier", "ethusdt:binance"}, {"opSheet", 1}, {"orderSide", "ask"}}, false},
      {"not a map", Json::array(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_tri();
    run(tri->close_position(c.request));
    ASSERT_EQ(tri->op_list.size(), c.queued ? 1u : 0u);
    EXPECT_TRUE(channel->logs.empty());
    // The refused cases leave op_list empty, so front() must not be reached for them.
    if (!c.queued) continue;
    EXPECT_EQ(tri->op_list.front().to_json(), (Json{{"op_type", "opPosition"},
                                                    {"identifier", SWAP_ID},
                                                    {"sheet", 0.5},
                                                    {"side", "bid"},
                                                    {"op", "close"}}));
  }
}

// Two operations are queued, the ETH swap first, and the conditions for a pass are then met one by
// one, so each early pass shows what still holds the queue back.
TEST_F(TriArbManualTest, APassTakesTheOldestOperationUnderTheLockWhenAllBooksStand) {
  bare_tri();
  run(tri->close_position(Json{{"opIdentifier", ETH_SWAP_ID}, {"opSheet", 2}, {"orderSide", "ask"}}));
  run(tri->close_position(Json{{"opIdentifier", SPOT_ID}, {"opSheet", 1}, {"orderSide", "bid"}}));
  set_book(*dao, 99, 100);
  set_book(*future_dao, 10, 10.1);
  run(tri->handler_op_thread());  // the tertiary has no book
  EXPECT_EQ(tri->op_list.size(), 2u);
  set_book(*eth_dao, 10.2, 10.3);
  ASSERT_TRUE(tri->lock_for_order());
  run(tri->handler_op_thread());  // the lock is held
  EXPECT_EQ(tri->op_list.size(), 2u);
  // Released before the next pass, which has to take the lock itself.
  tri->unlock_for_order();
  // The order throws so that the checks below cover the failing path: the operation is not put
  // back and the lock is given up all the same.
  tri->on_op_order = [] { throw std::runtime_error("the order failed"); };
  run(tri->handler_op_thread());
  ASSERT_EQ(tri->op_orders.size(), 1u);
  // The ETH swap was queued first and goes first; "locked" shows that the lock was held while the
  // order was placed.
  EXPECT_EQ(tri->op_orders[0], (Json{{"identifier", ETH_SWAP_ID}, {"sheet", 2.0}, {"side", "ask"}, {"op", "close"},
                                     {"locked", true}}));
  EXPECT_EQ(tri->op_list.size(), 1u);  // taken off, also when it failed
  EXPECT_FALSE(tri->order_state);
  // Once the run has ended a pass takes nothing, so the spot operation stays queued although the
  // books stand and the lock is free.
  tri->core.run_state = false;
  run(tri->handler_op_thread());
  EXPECT_EQ(tri->op_list.size(), 1u);
}

TEST_F(TriArbManualTest, TheLegFurthestFromTheAverageIsToldOnceWithTheOrderThatEvensIt) {
  bare_tri();
  set_tri_books(200, 201, 100, 101, 200, 201);
  // The average is 98, so the legs stand at +2, +2 and -4 and the tertiary is furthest. Its gap of
  // 4 USDT at a price of about 200 makes the 0.02 ETH suggested below.
  costs(100, 100, 94);
  run(tri->_auto_position());
  drain();
  auto reports = logs_of("arbPositionImbalance");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["trading_name"], "ETH/USDT");
  const Json expected{{"change", 4.0},           {"changeUnit", "USDT"}, {"opIdentifier", ETH_SWAP_ID},
                      {"opName", "ETH/USDT"},    {"opSheet", 0.02},      {"sheetIsCont", false},
                      {"sheetUnit", "ETH"},      {"orderSide", "bid"},   {"orderOp", ""}};
  EXPECT_EQ(reports[0]["params"], expected);
  EXPECT_FALSE(tri->is_auto_position);
  EXPECT_FALSE(tri->order_state);
  // Compared again, told no more.
  costs(1000, 1000, 940);
  // The gap is now ten times wider, 940 against an average of 980, so the silence cannot come from
  // a smaller imbalance.
  run(tri->_auto_position());
  drain();
  EXPECT_EQ(logs_of("arbPositionImbalance").size(), 1u);
}

TEST_F(TriArbManualTest, TheSuggestionFollowsTheLegsSideAndKind) {
  struct Case {
    const char* name;
    Json costs[3];
    const char* primary_side;
    const char* reported;  // identifier
    const char* order_side;
    // Only the contract above the average gets "close"; the other suggestions carry an empty
    // operation.
    const char* order_op;
  };
  // In the second row the average is about 1033, so the secondary's +67 outweighs the others' -33.
  // In the third, the missing value pulls the average down to about 667, and the tertiary's -667
  // outweighs the others' +333.
  const std::vector<Case> cases = {
      // Ties go to the earlier leg: 1100, 1000, 900 reports the primary.
      {"spot above the average", {1100, 1000, 900}, "ask", SPOT_ID, "bid", ""},
      {"contract above the average", {1000, 1100, 1000}, "ask", SWAP_ID, "ask", "close"},
      {"a missing value counts as 0", {1000, 1000, nullptr}, "ask", ETH_SWAP_ID, "bid", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_tri();
    // Cleared for each case, since exactly one report is expected from each.
    channel->logs.clear();
    tri->primary_side = c.primary_side;
    set_tri_books(200, 201, 100, 101, 200, 201);
    costs(c.costs[0], c.costs[1], c.costs[2]);
    run(tri->_auto_position());
    drain();
    const auto reports = logs_of("arbPositionImbalance");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["params"]["opIdentifier"], c.reported);
    EXPECT_EQ(reports[0]["params"]["orderSide"], c.order_side);
    EXPECT_EQ(reports[0]["params"]["orderOp"], c.order_op);
  }
  bare_tri();
  set_tri_books(200, 201, 100, 101, 200, 201);
  costs(1000, 1000, nullptr);
  run(tri->_send_tertiary_auto_position(-666.0, std::nullopt, 200));  // the other mode's value only
  // Still raised, so a call without the value it needs does not use up the single report.
  EXPECT_TRUE(tri->is_auto_position);
}

// Each row has one reason to rest. A check that rests must leave is_auto_position raised, so that
// a later one can still tell.
TEST_F(TriArbManualTest, TheCheckRestsWithoutABookAnEqualPositionAClosedOpeningOrAHeldLock) {
  struct Case {
    const char* name;
    bool books;
    bool open;
    bool held;
    // 94 is an imbalance that would be told if nothing else stood in the way; 100 equals the other
    // two legs.
    Json tertiary_cost;
  };
  const std::vector<Case> cases = {
      {"a leg without a book", false, true, false, 94},
      {"balanced", true, true, false, 100},
      {"opening off", true, false, false, 94},
      {"the lock is held", true, true, true, 94},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_tri();
    // Removed first, so that only a row with books set gives the tertiary one.
    eth_dao->cache_book_data.erase(ETH_SWAP_ID);
    set_book(*dao, 200, 201);
    set_book(*future_dao, 100, 101);
    if (c.books) set_book(*eth_dao, 200, 201);
    tri->open = c.open;
    costs(100, 100, c.tertiary_cost);
    if (c.held) {
      ASSERT_TRUE(tri->lock_for_order());
    }
    run(tri->_auto_position());
    drain();
    EXPECT_TRUE(logs_of("arbPositionImbalance").empty());
    EXPECT_TRUE(tri->is_auto_position);
    // The check neither releases a lock held by someone else nor leaves one of its own behind.
    EXPECT_EQ(tri->order_state, c.held);
  }
}

}  // namespace
