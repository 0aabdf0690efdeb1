// The spread arbitrage of the engine binary against the simulated exchange:
// a spot pair bought against its USD-M perpetual sold, on one account. The
// runner refuses legs it cannot trade before it builds anything, and starts
// the positive USDT-margined class on a spot leg that buys.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/arbitrage_e2e.h"

namespace {

using namespace support::arbitrage_e2e;

TEST_F(ArbEndToEnd, LegsThatCannotBeTradedAreRefusedAtStart) {
  struct Case {
    const char* name;
    Json primary_extra;
    const char* msg_key;
  };
  const std::vector<Case> cases = {
      {"arbsame", Json{{"side", "bid"}}, "the_same_order_side"},
      {"arblev", Json{{"leverage", 0}}, "params_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Legs l = legs(c.name, 100);
    const std::size_t from = host().frame_count();
    send(command("strategy", l.spot.strategy_id, arb_params(l, Json::object(), c.primary_extra)));
    const Json end = end_report(l.spot.strategy_id, from);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
    EXPECT_EQ(end.value("msg_key", Json()), c.msg_key) << text(end);
    EXPECT_TRUE(orders_of(exchange(), l.spot).empty());
    EXPECT_TRUE(orders_of(exchange(), l.swap).empty());
  }
}

TEST_F(ArbEndToEnd, ASpotLegBuyingAgainstThePerpetualStartsAndStops) {
  const Legs l = legs("arbrun", 100);
  const std::size_t from = host().frame_count();
  start(l, arb_params(l));
  EXPECT_TRUE(eventually([&] { return reported_status(host(), l.spot.strategy_id, "processRunning", from); }));
  const Json info = wait_info(l, [](const Json&) { return true; }, from);
  ASSERT_FALSE(info.is_null());
  stop(l);
}

// One full cycle: the perpetual 2 % above spot opens the whole budget in
// one round (the contract sold short, the coin bought), the spread back at 0
// closes all of it in one round.
TEST_F(ArbEndToEnd, ASpreadOpensAndItsReturnClosesEverything) {
  const Legs l = legs("arbcycle", 100);
  const Market& spot = l.spot;
  const Market& swap = l.swap;
  exchange().set_price(swap.identifier, 102);
  const auto short_size = [&] { return exchange().position(swap.identifier, "both", swap.key).size; };
  const auto coins = [&] { return exchange().balance(spot.coin, spot.key).total; };
  start(l, cycle_params(l));
  ASSERT_TRUE(eventually([&] { return short_size() < 0 && coins() > 0; }, 60000ms))
      << "short " << short_size() << " coins " << coins();
  // Both legs are worth about the 500 each leg was given.
  EXPECT_TRUE(eventually([&] { return std::abs(short_size()) * 0.1 * 102 > 400 && coins() * 100 > 400; }, 30000ms))
      << "short " << short_size() << " coins " << coins();
  exchange().set_price(swap.identifier, 100);
  EXPECT_TRUE(eventually([&] { return short_size() == 0 && coins() < 0.001; }, 60000ms))
      << "short " << short_size() << " coins " << coins();
  stop(l);
}

}  // namespace
