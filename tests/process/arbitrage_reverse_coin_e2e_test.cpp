// The reverse coin-margined arbitrage of the engine binary against the
// simulated exchange: the spot leg sells coin the account holds against a
// long COIN-M perpetual of 10 USD sheets, margined by coin already in the
// futures wallet. Both legs trade at once and no funds move between wallets.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/arbitrage_e2e.h"

namespace {

using namespace support::arbitrage_e2e;

class ArbReverseCoin : public ArbEndToEnd {
 protected:
  // The spot pair of `name` at 2000 holding 10 coins, and its COIN-M
  // perpetual "<name>swapusd:binance" on the same key with one coin of margin.
  Legs reverse_coin_legs(const std::string& name) {
    std::string coin;
    for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Market spot = open_market(exchange(), *publisher_, name, 2000, 10000, ID_PREFIX);
    SimPair spot_pair = *exchange().pair(spot.identifier);
    spot_pair.cost_min = 5;
    spot_pair.base_coin_type = coin;
    exchange().add_pair(spot_pair);
    exchange().set_balance(coin, 10, spot.key);
    Market swap{name + "swapusd:binance", coin, spot.key, spot.strategy_id};
    exchange().add_pair(support::future_grid_e2e::coin_contract_pair(swap.identifier, coin, 10));
    exchange().set_futures_balance(coin, 1, swap.key);
    exchange().set_leverage(swap.identifier, 5, swap.key);
    exchange().set_price(swap.identifier, 2000);
    publisher_->add(swap.identifier);
    return {spot, swap};
  }
  // The spot pair primary and selling, the perpetual secondary and buying:
  // once spot stands 1 % or more above the perpetual it opens, back once the
  // spread is 0.5 % or less. The budget of one coin is split half and half
  // (both legs at leverage 1), so one round of half a coin takes what is
  // left of both legs' allotments.
  static Json reverse_params(const Legs& l) {
    Json params =
        arb_params(l, Json{{"openRatio", 0.01}, {"closeRatio", 0.005}, {"totalTrade", 1}, {"oneTrade", 0.5}});
    std::swap(params["primary"], params["secondary"]);
    params["primary"]["side"] = "ask";
    params["secondary"]["side"] = "bid";
    return params;
  }
  double long_sheets(const Legs& l) { return exchange().position(l.swap.identifier, "both", l.swap.key).size; }
  double wallet_coins(const Legs& l) { return exchange().margin(l.swap.coin, l.swap.key).wallet; }
  std::string held(const Legs& l) {
    return "long " + std::to_string(long_sheets(l)) + " spot " + std::to_string(coins(l)) + "; perpetual: " +
           describe(exchange(), l.swap) + " spot: " + describe(exchange(), l.spot) + " told " + told(l);
  }
};

// The opening sells 0.499 coin (its 1000 USDT at the order price of
// 1997.99, down to the pair's 3 places) that fills for 998 at 2000, and buys
// the round's 1000 USD long in 100 whole sheets of 10 against the coin
// already in the futures wallet. The spread back at 0 sells the 100 sheets
// reduce-only and buys the coin back with the sale's proceeds.
TEST_F(ArbReverseCoin, ASpreadSellsHeldCoinAgainstALongAndItsReturnBuysItBack) {
  const Legs l = reverse_coin_legs("revcoin");
  exchange().set_price(l.swap.identifier, 1960);
  const std::size_t from = host().frame_count();
  start(l, reverse_params(l));
  ASSERT_TRUE(eventually([&] { return long_sheets(l) > 0 && orders_of(exchange(), l.spot, true).empty(); }))
      << held(l);
  const std::vector<SimOrder> spot_open = orders_of(exchange(), l.spot);
  const std::vector<SimOrder> swap_open = orders_of(exchange(), l.swap);
  ASSERT_EQ(spot_open.size(), 1u) << held(l);
  ASSERT_EQ(swap_open.size(), 1u) << held(l);
  EXPECT_EQ(spot_open[0].side, "sell");
  EXPECT_DOUBLE_EQ(spot_open[0].filled, 0.499) << held(l);
  EXPECT_DOUBLE_EQ(spot_open[0].cost, 998) << held(l);
  EXPECT_EQ(swap_open[0].side, "buy");
  EXPECT_FALSE(swap_open[0].reduce_only);
  EXPECT_EQ(swap_open[0].filled, 100) << held(l);
  ASSERT_EQ(logs(l, "openStart", from).size(), 1u) << told(l, from);
  ASSERT_FALSE(wait_log(l, "openFinish", from).is_null()) << told(l, from);
  EXPECT_TRUE(logs(l, "transfer", from).empty()) << told(l, from);
  const Json opened = wait_info(l, [](const Json& r) { return leg_figure(r, "secondary", "sheet") == 100; }, from);
  ASSERT_FALSE(opened.is_null()) << text(last_info(l));
  EXPECT_EQ(leg_figure(opened, "primary", "amount"), 0.499) << text(opened);
  EXPECT_EQ(leg_figure(opened, "primary", "trade"), 998) << text(opened);
  EXPECT_EQ(leg_figure(opened, "secondary", "trade"), 1000) << text(opened);
  EXPECT_NEAR(leg_figure(opened, "secondary", "amount"), 1000.0 / 1960, 1e-8) << text(opened);
  // The capital in use: both legs' coins over their leverages.
  EXPECT_NEAR(figure(opened, "usedTrade"),
              0.499 / leg_figure(opened, "primary", "leverage") +
                  1000.0 / 1960 / leg_figure(opened, "secondary", "leverage"),
              1e-8)
      << text(opened);

  const std::size_t closing_from = host().frame_count();
  exchange().set_price(l.swap.identifier, 2000);
  ASSERT_TRUE(eventually([&] { return long_sheets(l) == 0 && orders_of(exchange(), l.spot).size() == 2; }))
      << held(l);
  ASSERT_TRUE(eventually([&] { return !orders_of(exchange(), l.spot)[1].is_open(); })) << held(l);
  const std::vector<SimOrder> swap_all = orders_of(exchange(), l.swap);
  ASSERT_EQ(swap_all.size(), 2u) << held(l);
  EXPECT_EQ(swap_all[1].side, "sell");
  EXPECT_TRUE(swap_all[1].reduce_only);
  EXPECT_EQ(swap_all[1].filled, 100);
  const SimOrder buy_back = orders_of(exchange(), l.spot)[1];
  EXPECT_EQ(buy_back.side, "buy");
  // The last round spends the spot leg's open value, 998 less its fee of
  // 0.998 USDT, and nothing the long gained: 0.498 coin at the order price,
  // filled for 996 at 2000.
  EXPECT_DOUBLE_EQ(buy_back.filled, 0.498) << held(l);
  EXPECT_DOUBLE_EQ(buy_back.cost, 996) << held(l);
  ASSERT_FALSE(wait_log(l, "closeFinish", closing_from).is_null()) << told(l, closing_from);
  EXPECT_EQ(logs(l, "closeStart", closing_from).size(), 1u) << told(l, closing_from);
  EXPECT_TRUE(logs(l, "transfer", from).empty()) << told(l, from);
  const Json closed = wait_info(
      l, [](const Json& r) { return r["primary"].value("amount", Json()) == "0"; }, closing_from);
  ASSERT_FALSE(closed.is_null()) << text(last_info(l));
  EXPECT_EQ(closed["primary"]["closeTrade"], "0") << text(closed);
  EXPECT_EQ(closed["secondary"]["closeAmount"], "0") << text(closed);
  EXPECT_EQ(leg_figure(closed, "secondary", "sheet"), 0) << text(closed);
  stop(l);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

// A reset with a bad value is refused, naming it, and changes nothing: the
// strategy keeps its opening ratio and sells nothing. A good reset applies
// whole: the new ratio opens the next round on the new budget, 0.8 coin
// split over the legs, so the spot leg sells about 0.4 coin.
TEST_F(ArbReverseCoin, AResetIsRefusedOrAppliedWhole) {
  const Legs clock = start_clock("revcoinresetclock");
  const Legs l = reverse_coin_legs("revcoinreset");
  exchange().set_price(l.swap.identifier, 1960);
  Json params = reverse_params(l);
  params["openRatio"] = 0.05;
  start(l, params);
  ASSERT_FALSE(wait_info(l, [](const Json&) { return true; }).is_null());

  const std::size_t from = reset_refused_then_applied(
      l, clock, Json{{"openRatio", 0.01}, {"totalTrade", 0.8}, {"oneTrade", 0}}, "oneTrade",
      Json{{"openRatio", 0.01}, {"totalTrade", 0.8}, {"oneTrade", 0.4}});
  EXPECT_NEAR(coins(l), 9.6, 0.002) << held(l);
  EXPECT_GT(long_sheets(l), 0) << held(l);
  const Json info = wait_info(
      l, [](const Json& r) { return r.value("totalTrade", Json()) == "0.8" && leg_figure(r, "primary", "amount") > 0; },
      from);
  EXPECT_FALSE(info.is_null()) << text(last_info(l));
  EXPECT_EQ(info.value("openRatio", Json()), "0.01") << text(info);
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_EQ(long_sheets(l), 0) << held(l);
  stop(clock);
}

}  // namespace
