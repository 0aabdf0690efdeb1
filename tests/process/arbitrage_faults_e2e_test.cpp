// The spread arbitrage of the engine binary when the exchange or the engine
// fails it: a placement whose answer is lost on one leg, and an engine that
// ends as a crash would, followed by a new one handed the last status record.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/arbitrage_e2e.h"

namespace {

using namespace support::arbitrage_e2e;
using support::TestHost;

class ArbFaults : public ArbEndToEnd {};

// The first placement of the opening round (whichever leg it is) is carried
// out, its answer never reaches the engine and the lookups by client id are
// refused for a while: the leg adopts its order once a lookup finds it, so
// neither leg is placed twice, each is booked once, and the legs stay equal.
TEST_F(ArbFaults, AnOpeningWhoseAnswerIsLostOnOneLegPlacesEachLegOnceAndBooksItOnce) {
  const Legs clock = start_clock("arblostclock");
  const Legs l = legs("arblost", 100);
  exchange().set_price(l.swap.identifier, 102);
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId"});
  start(l, cycle_params(l));
  ASSERT_TRUE(eventually([&] { return both_worth(l, 500); })) << holdings(l);
  EXPECT_TRUE(failures_spent(exchange())) << holdings(l);
  EXPECT_GE(exchange().asked("getOrderByClientId"), 2) << "refused, then asked again";
  const Json booked = wait_info(l, [&](const Json& r) { return books_holdings(r, short_size(l), coins(l)); });
  EXPECT_FALSE(booked.is_null()) << holdings(l) << " booked " << text(last_info(l));
  // Later passes place nothing more: the whole budget is open, once.
  ASSERT_TRUE(passes_go_by(clock));
  EXPECT_TRUE(both_worth(l, 500)) << holdings(l);
  EXPECT_TRUE(orders_of(exchange(), l.swap, true).empty()) << holdings(l);
  EXPECT_TRUE(orders_of(exchange(), l.spot, true).empty()) << holdings(l);
  EXPECT_TRUE(books_holdings(last_info(l), short_size(l), coins(l))) << holdings(l) << " booked " << text(last_info(l));
  EXPECT_TRUE(logs(l, "orderError").empty()) << told(l);
  stop(l);
  stop(clock);
}

// The spot leg's taker limit reaches the exchange after the book moved away:
// it rests with nothing filled, is cancelled at once, and the leg goes on at
// market for what the perpetual sold, so the legs stay equal and each is
// booked once.
TEST_F(ArbFaults, ATakerLimitThatFindsNothingIsCancelledAndTheLegGoesAtMarket) {
  const Legs l = legs("arblimit", 100);
  exchange().set_price(l.swap.identifier, 102);
  SimFailure rests = failure(SimFault::limit_rests, "createOrder");
  rests.identifier = l.spot.identifier;
  exchange().inject(rests);
  start(l, cycle_params(l));
  ASSERT_TRUE(eventually([&] { return both_worth(l, 500); })) << holdings(l);
  EXPECT_EQ(exchange().pending_failures(), 0u) << "the limit took the fault";
  const std::vector<SimOrder> spot = orders_of(exchange(), l.spot, false);
  ASSERT_EQ(spot.size(), 2u) << holdings(l);
  EXPECT_EQ(spot[0].type, "limit");
  EXPECT_EQ(spot[0].state, "canceled");
  EXPECT_EQ(spot[0].filled, 0);
  // The market run prices its order through the book.
  EXPECT_GT(spot[1].price, spot[0].price) << holdings(l);
  EXPECT_GT(spot[1].filled, 0);
  EXPECT_EQ(orders_of(exchange(), l.swap, false).size(), 1u) << holdings(l);
  const Json booked = wait_info(l, [&](const Json& r) { return books_holdings(r, short_size(l), coins(l)); });
  EXPECT_FALSE(booked.is_null()) << holdings(l) << " booked " << text(last_info(l));
  EXPECT_TRUE(logs(l, "orderError").empty()) << told(l);
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(flat(l)) << holdings(l);
}

// An engine opens both legs and ends as a crash would; a new engine handed
// its last "arbInfo" keeps the legs (it opens nothing more) and a stop that
// sells closes them once.
TEST_F(ArbFaults, ANewEngineGivenTheLastStatusRecordKeepsTheLegsAndClosesThemOnce) {
  const Legs clock = start_clock("arbrestartclock");
  const Legs l = legs("arbrestart", 100);
  exchange().set_price(l.swap.identifier, 102);
  std::unique_ptr<TestHost> first = engine_running(exchange(), *feed_, "e2e-arb-restart-1",
                                                   command("strategy", l.spot.strategy_id, cycle_params(l)));
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return both_worth(l, 500); })) << holdings(l);
  const auto booked = [&](const Json& r) { return books_holdings(r, short_size(l), coins(l)); };
  ASSERT_FALSE(wait_record(*first, l.spot.strategy_id, "arbInfo", booked).is_null()) << holdings(l);
  const Json last = crash_engine(first, l.spot.strategy_id, "arbInfo");
  ASSERT_TRUE(booked(last)) << text(last);
  const std::size_t swap_orders = orders_of(exchange(), l.swap).size();
  const std::size_t spot_orders = orders_of(exchange(), l.spot).size();

  std::unique_ptr<TestHost> second =
      engine_running(exchange(), *feed_, "e2e-arb-restart-2", command("strategy", l.spot.strategy_id, last));
  ASSERT_TRUE(second);
  const Json resumed = wait_record(*second, l.spot.strategy_id, "arbInfo", booked);
  ASSERT_FALSE(resumed.is_null()) << "the new engine does not book the legs: "
                                  << text(support::arbitrage_e2e::last_info(*second, l.spot.strategy_id));
  EXPECT_EQ(resumed.value("usedTrade", Json()), last.value("usedTrade", Json()));
  // The spread still calls for an opening; the budget is spent.
  ASSERT_TRUE(passes_go_by(clock));
  EXPECT_EQ(orders_of(exchange(), l.swap).size(), swap_orders) << holdings(l);
  EXPECT_EQ(orders_of(exchange(), l.spot).size(), spot_orders) << holdings(l);

  ASSERT_TRUE(
      stopped_on(*second, l.spot.strategy_id, command("stop", l.spot.strategy_id, Json{{"sellWhenStopped", "1"}})));
  EXPECT_TRUE(flat(l)) << holdings(l);
  EXPECT_EQ(orders_of(exchange(), l.swap).size(), swap_orders + 1) << holdings(l);
  EXPECT_EQ(orders_of(exchange(), l.spot).size(), spot_orders + 1) << holdings(l);
  const auto closing = orders_of(exchange(), l.swap).back();
  EXPECT_EQ(closing.side, "buy");
  EXPECT_TRUE(closing.reduce_only) << "the perpetual is bought back reduce-only";
  stop(clock);
}

}  // namespace
