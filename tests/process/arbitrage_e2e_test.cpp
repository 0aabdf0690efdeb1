// The spread arbitrage of the engine binary against the simulated exchange:
// a spot pair bought against its USD-M perpetual sold, on one account. The
// runner refuses legs it cannot trade before it builds anything, and starts
// the positive USDT-margined class on a spot leg that buys.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/future_grid_e2e.h"
#include "support/strategy_e2e.h"

namespace {

using lib::Json;
using namespace support::strategy_e2e;

class ArbEndToEnd : public StrategyEndToEnd {
 protected:
  ArbEndToEnd() : StrategyEndToEnd("arb") {}

  // The spot pair and the perpetual of `name` at `price`, on one key.
  std::pair<Market, Market> legs(const std::string& name, double price) {
    const Market spot = open_market(exchange(), *publisher_, name, price, 10000, "arb-");
    const Market swap = support::future_grid_e2e::open_contract(exchange(), *publisher_, name, price, 10000);
    return {spot, swap};
  }

  // The perpetual selling as primary, the spot pair buying as secondary.
  static Json params(const Market& spot, const Market& swap, Json primary_extra = Json::object()) {
    Json primary{{"identifier", swap.identifier}, {"api_key_id", swap.key}, {"side", "ask"}, {"priceType", "over"}};
    for (const auto& [key, value] : primary_extra.items()) primary[key] = value;
    return Json{{"primary", primary},
                {"secondary",
                 Json{{"identifier", spot.identifier}, {"api_key_id", spot.key}, {"side", "bid"}, {"priceType", "over"}}},
                {"openRatio", 0.5},
                {"closeRatio", -0.5},
                {"number", 1},
                {"totalTrade", 1000},
                {"oneTrade", 100}};
  }

  // The end report of a strategy from frame `from` on; null when none came.
  Json end_report(const std::string& strategy_id, std::size_t from) {
    Json found = nullptr;
    eventually([&] {
      for (const Json& report : status_reports(host(), strategy_id, from)) {
        const Json status = report.value("status", Json());
        if (status == "processStop" || status == "processError") found = report;
      }
      return !found.is_null();
    });
    return found;
  }
};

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
    const auto [spot, swap] = legs(c.name, 100);
    const std::size_t from = host().frame_count();
    send(command("strategy", spot.strategy_id, params(spot, swap, c.primary_extra)));
    const Json end = end_report(spot.strategy_id, from);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
    EXPECT_EQ(end.value("msg_key", Json()), c.msg_key) << text(end);
    EXPECT_TRUE(orders_of(exchange(), spot).empty());
    EXPECT_TRUE(orders_of(exchange(), swap).empty());
  }
}

TEST_F(ArbEndToEnd, ASpotLegBuyingAgainstThePerpetualStartsAndStops) {
  const auto [spot, swap] = legs("arbrun", 100);
  const std::size_t from = host().frame_count();
  start(spot, params(spot, swap));
  EXPECT_TRUE(eventually([&] { return reported_status(host(), spot.strategy_id, "processRunning", from); }));
  const Json info = wait_record(host(), spot.strategy_id, "arbInfo", [](const Json&) { return true; }, from);
  ASSERT_FALSE(info.is_null());
  stop(spot);
}

// One full cycle: the perpetual 2 % above spot opens the whole budget in
// one round (the contract sold short, the coin bought), the spread back at 0
// closes all of it in one round.
TEST_F(ArbEndToEnd, ASpreadOpensAndItsReturnClosesEverything) {
  const auto [spot, swap] = legs("arbcycle", 100);
  exchange().set_price(swap.identifier, 102);
  Json p = params(spot, swap);
  p["openRatio"] = 0.01;
  p["closeRatio"] = 0.005;
  p["oneTrade"] = 1000;
  const auto short_size = [&] { return exchange().position(swap.identifier, "both", swap.key).size; };
  const auto coins = [&] { return exchange().balance(spot.coin, spot.key).total; };
  start(spot, p);
  ASSERT_TRUE(eventually([&] { return short_size() < 0 && coins() > 0; }, 60000ms))
      << "short " << short_size() << " coins " << coins();
  // Both legs are worth about the 500 each leg was given.
  EXPECT_TRUE(eventually([&] { return std::abs(short_size()) * 0.1 * 102 > 400 && coins() * 100 > 400; }, 30000ms))
      << "short " << short_size() << " coins " << coins();
  exchange().set_price(swap.identifier, 100);
  EXPECT_TRUE(eventually([&] { return short_size() == 0 && coins() < 0.001; }, 60000ms))
      << "short " << short_size() << " coins " << coins();
  stop(spot);
}

}  // namespace
