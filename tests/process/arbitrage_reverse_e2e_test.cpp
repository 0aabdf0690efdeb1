// The reverse USDT-margined arbitrage of the engine binary against the
// simulated exchange: the spot leg sells coin the account holds against a
// long USD-M perpetual. On two accounts both legs trade at once; on one
// account the sale's USDT moves into the futures wallet first.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/arbitrage_e2e.h"

namespace {

using namespace support::arbitrage_e2e;

class ArbReverse : public ArbEndToEnd {
 protected:
  // The spot pair of `name` holding `coins` coins, and its perpetual on the
  // spot key or on a futures key of its own.
  Legs reverse_legs(const std::string& name, double coins, bool one_account) {
    Legs l = legs(name, 100);
    if (!one_account) {
      l.swap = support::future_grid_e2e::open_contract(exchange(), *publisher_, name, 100, 10000, false,
                                                       "key-" + name + "-futures");
      l.swap.strategy_id = l.spot.strategy_id;
    }
    exchange().set_balance(l.spot.coin, coins, l.spot.key);
    return l;
  }
  // The spot pair primary and selling, the perpetual secondary and buying:
  // five coins in one round once spot stands 1 % or more above the
  // perpetual, all of it back once the spread is 0.5 % or less.
  static Json reverse_params(const Legs& l) {
    Json params = arb_params(l, Json{{"openRatio", 0.01}, {"closeRatio", 0.005}, {"totalTrade", 5}, {"oneTrade", 5}});
    std::swap(params["primary"], params["secondary"]);
    params["primary"]["side"] = "ask";
    params["secondary"]["side"] = "bid";
    return params;
  }
  double long_size(const Legs& l) { return exchange().position(l.swap.identifier, "both", l.swap.key).size; }
};

TEST_F(ArbReverse, ASpreadSellsHeldCoinAgainstALongAndItsReturnBuysItBack) {
  const Legs l = reverse_legs("revcycle", 10, false);
  exchange().set_price(l.swap.identifier, 98);
  const std::size_t from = host().frame_count();
  start(l, reverse_params(l));
  // Five coins sold on spot, their value bought long: about 51 sheets of 0.1 coin at 98.
  ASSERT_TRUE(eventually([&] { return coins(l) < 5.01 && long_size(l) > 0; }, 60000ms))
      << "coins " << coins(l) << " long " << long_size(l) << " told " << told(l, from);
  EXPECT_NEAR(coins(l), 5, 0.01);
  EXPECT_NEAR(long_size(l) * 0.1 * 98, 500, 15);
  ASSERT_FALSE(wait_log(l, "openFinish", from).is_null()) << told(l, from);
  EXPECT_EQ(logs(l, "openStart", from).size(), 1u);
  // The spot leg is booked first and the capital in use settled only once
  // the perpetual is booked too: a record sent in between books the sale
  // alone, so the round's record is the one that carries both.
  const Json opened = wait_info(
      l,
      [](const Json& info) { return leg_figure(info, "primary", "amount") > 0 && figure(info, "usedTrade") > 0; },
      from);
  ASSERT_FALSE(opened.is_null()) << text(last_info(l));
  EXPECT_NEAR(figure(opened, "usedTrade"), 5, 0.01) << text(opened);

  const std::size_t closing_from = host().frame_count();
  exchange().set_price(l.swap.identifier, 100);
  ASSERT_TRUE(eventually([&] { return long_size(l) == 0; }, 60000ms)) << "long " << long_size(l);
  EXPECT_FALSE(wait_log(l, "closeFinish", closing_from).is_null()) << told(l, closing_from);
  // The coins are bought back with the sale's proceeds and the long's result.
  EXPECT_TRUE(eventually([&] { return coins(l) > 9.9; }, 30000ms)) << "coins " << coins(l);
  const Json closed = wait_info(
      l, [](const Json& info) { return info["primary"].value("amount", Json()) == "0"; }, closing_from);
  ASSERT_FALSE(closed.is_null());
  EXPECT_EQ(closed["primary"]["closeTrade"], "0");
  stop(l);
}

// On one account the spot sale's USDT moves into the futures wallet first,
// and the contract is bought after it.
TEST_F(ArbReverse, OnOneAccountTheSalesUsdtMovesToTheFuturesWalletBeforeTheLong) {
  const Legs l = reverse_legs("revmove", 10, true);
  exchange().set_price(l.swap.identifier, 98);
  const double usdt_before = exchange().balance("USDT", l.spot.key).total;
  const std::size_t from = host().frame_count();
  start(l, reverse_params(l));
  ASSERT_FALSE(wait_log(l, "openFinish", from, 60000ms).is_null()) << told(l, from);
  EXPECT_NEAR(coins(l), 5, 0.01);
  EXPECT_GT(long_size(l), 0);
  EXPECT_EQ(logs(l, "transfer", from).size(), 1u);
  EXPECT_TRUE(logs(l, "transferUnknown", from).empty());
  // The sale's proceeds left the spot wallet.
  EXPECT_NEAR(exchange().balance("USDT", l.spot.key).total, usdt_before, 5) << told(l, from);
  stop(l);
}

// A stop with "sellWhenStopped" "1" closes both legs of the reverse class:
// the long is sold reduce-only and the coins are bought back; without it
// both legs stay as they are and nothing more is ordered.
TEST_F(ArbReverse, AStopClosesBothLegsOnlyWhenAskedTo) {
  struct Case {
    const char* name;
    Json stop_params;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"revstopsell", Json{{"sellWhenStopped", "1"}}, true},
      {"revstopkeep", Json{{"sellWhenStopped", "0"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Legs l = reverse_legs(c.name, 10, false);
    exchange().set_price(l.swap.identifier, 98);
    const std::size_t from = host().frame_count();
    start(l, reverse_params(l));
    ASSERT_FALSE(wait_log(l, "openFinish", from, 60000ms).is_null()) << told(l, from);
    // The spread stays open: only the stop can close the legs.
    const double opened_long = long_size(l);
    const double opened_coins = coins(l);
    ASSERT_GT(opened_long, 0);
    const std::size_t swap_orders = orders_of(exchange(), l.swap).size();
    const std::size_t spot_orders = orders_of(exchange(), l.spot).size();
    stop(l, c.stop_params);
    EXPECT_TRUE(orders_of(exchange(), l.swap, true).empty());
    EXPECT_TRUE(orders_of(exchange(), l.spot, true).empty());
    if (!c.closes) {
      EXPECT_EQ(long_size(l), opened_long);
      EXPECT_EQ(coins(l), opened_coins);
      EXPECT_EQ(orders_of(exchange(), l.swap).size(), swap_orders);
      EXPECT_EQ(orders_of(exchange(), l.spot).size(), spot_orders);
      continue;
    }
    EXPECT_EQ(long_size(l), 0) << told(l, from);
    EXPECT_GT(coins(l), 9.9) << told(l, from);
    const std::vector<SimOrder> swap_all = orders_of(exchange(), l.swap);
    ASSERT_EQ(swap_all.size(), swap_orders + 1);
    EXPECT_EQ(swap_all.back().side, "sell");
    EXPECT_TRUE(swap_all.back().reduce_only) << "the long is sold reduce-only";
    const std::vector<SimOrder> spot_all = orders_of(exchange(), l.spot);
    ASSERT_EQ(spot_all.size(), spot_orders + 1);
    EXPECT_EQ(spot_all.back().side, "buy");
  }
}

// The host's "closePosition" on the reverse class: one it cannot take is
// refused with 10016 naming the key at fault and orders nothing; a good one
// sells ten sheets of the long by hand.
TEST_F(ArbReverse, AClosePositionIsRefusedOrTakenOnTheLong) {
  const Legs l = reverse_legs("revop", 10, false);
  exchange().set_price(l.swap.identifier, 98);
  const std::size_t from = host().frame_count();
  start(l, reverse_params(l));
  ASSERT_FALSE(wait_log(l, "openFinish", from, 60000ms).is_null()) << told(l, from);
  const double opened_long = long_size(l);
  const std::size_t swap_orders = orders_of(exchange(), l.swap).size();
  const Json refused = send(command("closePosition", l.spot.strategy_id,
                                    Json{{"opIdentifier", l.swap.identifier}, {"opSheet", 10}, {"orderSide", "sell"}}));
  EXPECT_NE(refused.value("success", Json()), true) << text(refused);
  EXPECT_EQ(refused.value("code", Json()), 10016) << text(refused);
  EXPECT_NE(text(refused).find("orderSide"), std::string::npos) << text(refused);
  EXPECT_EQ(orders_of(exchange(), l.swap).size(), swap_orders);

  const Json taken = send(command("closePosition", l.spot.strategy_id,
                                  Json{{"opIdentifier", l.swap.identifier}, {"opSheet", 10}, {"orderSide", "ask"}}));
  ASSERT_EQ(taken.value("success", Json()), true) << text(taken);
  EXPECT_TRUE(eventually([&] { return std::abs(long_size(l) - (opened_long - 10)) < 1e-9; }, 30000ms))
      << "long " << long_size(l) << " told " << told(l, from);
  stop(l);
}

// A paused reverse class sells nothing while the spread is open; resumed,
// it opens its round.
TEST_F(ArbReverse, APausedStrategySellsNothingUntilItIsResumed) {
  const Legs l = reverse_legs("revpause", 10, false);
  const Legs clock = start_clock("revpauseclock");
  start(l, reverse_params(l));
  ASSERT_FALSE(wait_info(l, [](const Json&) { return true; }).is_null());
  std::size_t from = host().frame_count();
  const Json paused = send(command("pause", l.spot.strategy_id));
  EXPECT_EQ(paused.value("success", Json()), true) << text(paused);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), l.spot.strategy_id, "processPaused", from); }));
  exchange().set_price(l.swap.identifier, 98);
  ASSERT_TRUE(passes_go_by(clock, 5));
  EXPECT_TRUE(orders_of(exchange(), l.swap).empty());
  EXPECT_TRUE(orders_of(exchange(), l.spot).empty());
  EXPECT_EQ(coins(l), 10);

  from = host().frame_count();
  const Json resumed = send(command("start", l.spot.strategy_id));
  EXPECT_EQ(resumed.value("success", Json()), true) << text(resumed);
  EXPECT_FALSE(wait_log(l, "openFinish", from, 60000ms).is_null()) << told(l, from);
  EXPECT_NEAR(coins(l), 5, 0.01);
  EXPECT_GT(long_size(l), 0);
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_EQ(long_size(l), 0);
  stop(clock);
}

// On one account a wallet move the exchange keeps refusing is tried a
// bounded number of times; the round then ends in "transferUnknown" with the
// coins sold and no long bought, and nothing more trades.
TEST_F(ArbReverse, ARefusedWalletMoveEndsInTransferUnknownAfterItsBound) {
  const Legs l = reverse_legs("revnomove", 10, true);
  exchange().inject({.fault = SimFault::refused, .operation = "transfer", .times = 1000});
  exchange().set_price(l.swap.identifier, 98);
  const std::size_t from = host().frame_count();
  start(l, reverse_params(l));
  ASSERT_FALSE(wait_log(l, "transferUnknown", from, 90000ms).is_null()) << told(l, from);
  EXPECT_NEAR(coins(l), 5, 0.01);
  EXPECT_EQ(long_size(l), 0);
  EXPECT_TRUE(logs(l, "openFinish", from).empty()) << told(l, from);
  stop(l);
}

// A reset with a bad value is refused, naming it, and changes nothing: the
// strategy keeps its opening ratio and sells nothing. A good reset applies
// whole: the new ratio opens the next round at the new size, four coins.
TEST_F(ArbReverse, AResetIsRefusedOrAppliedWhole) {
  const Legs clock = start_clock("revresetclock");
  const Legs l = reverse_legs("revreset", 10, false);
  exchange().set_price(l.swap.identifier, 98);
  Json params = reverse_params(l);
  params["openRatio"] = 0.05;
  start(l, params);
  ASSERT_FALSE(wait_info(l, [](const Json&) { return true; }).is_null());

  const std::size_t from = reset_refused_then_applied(
      l, clock, Json{{"openRatio", 0.01}, {"totalTrade", 4}, {"oneTrade", 0}}, "oneTrade",
      Json{{"openRatio", 0.01}, {"totalTrade", 4}, {"oneTrade", 4}});
  EXPECT_NEAR(coins(l), 6, 0.01);
  EXPECT_GT(long_size(l), 0);
  const Json info = wait_info(
      l, [](const Json& r) { return r.value("totalTrade", Json()) == "4.0" && leg_figure(r, "primary", "amount") > 0; },
      from);
  EXPECT_FALSE(info.is_null()) << text(last_info(l));
  EXPECT_EQ(info.value("openRatio", Json()), "0.01") << text(info);
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_EQ(long_size(l), 0);
  stop(clock);
}

}  // namespace
