// The budget the workers of a multi-coin DCA share: the room for an order is
// checked and taken in one step, and a reservation gives back exactly what it
// took unless its order is kept.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "dao_v2/strategy/dca/shared_budget.h"

using dao_v2::strategy::dca::shared_budget::Reservation;
using dao_v2::strategy::dca::shared_budget::SharedBudget;

namespace {

TEST(SharedBudget, TakesAnAmountOnlyWhileTheCommittedSumStaysWithinTheLimit) {
  struct Case {
    double used;
    double amount;
    bool taken;
    double used_after;
  };
  const std::vector<Case> cases = {
      {200, 100, true, 300},               // equal to the limit passes
      {200, 100.00000001, false, 200},     // past it by the last decimal does not
      {0, 300, true, 300},
      {0.1, 0.2, true, 0.3},               // sums at the budget's decimals
      {300, 0, true, 300},
  };
  for (const Case& c : cases) {
    SharedBudget budget(300, c.used);
    EXPECT_EQ(budget.try_take(c.amount), c.taken) << c.used << " + " << c.amount;
    EXPECT_DOUBLE_EQ(budget.used(), c.used_after) << c.used << " + " << c.amount;
  }
}

// Two workers asking for the same room one after the other: only the first gets it.
TEST(SharedBudget, TwoReservationsCannotShareTheSameRoom) {
  SharedBudget budget(300, 100);
  Reservation btc(budget, 150);
  Reservation eth(budget, 150);
  EXPECT_TRUE(btc.taken());
  EXPECT_FALSE(eth.taken());
  EXPECT_DOUBLE_EQ(budget.used(), 250);
  btc.keep();
}

TEST(SharedBudget, AReservationGivesBackExactlyWhatItTookUnlessKept) {
  SharedBudget budget(300);
  {
    Reservation kept(budget, 100);
    kept.keep();
    Reservation failed(budget, 120.5);
    EXPECT_DOUBLE_EQ(budget.used(), 220.5);
  }
  // The failed order's room is back; the kept one stays committed.
  EXPECT_DOUBLE_EQ(budget.used(), 100);
  {
    Reservation refused(budget, 250);
    EXPECT_FALSE(refused.taken());
  }
  EXPECT_DOUBLE_EQ(budget.used(), 100) << "a reservation that got nothing gives nothing back";
  Reservation moved_from(budget, 50);
  Reservation moved = std::move(moved_from);
  moved.give_back();
  moved.give_back();
  EXPECT_DOUBLE_EQ(budget.used(), 100) << "given back once";
}

TEST(SharedBudget, WhatIsCommittedNeverGoesBelowZero) {
  SharedBudget budget(300, 20);
  budget.give_back(30);
  EXPECT_EQ(budget.used(), 0);
  SharedBudget negative(300, -5);
  EXPECT_EQ(negative.used(), 0);
  negative.add(12.5);
  EXPECT_DOUBLE_EQ(negative.used(), 12.5);
}

}  // namespace
