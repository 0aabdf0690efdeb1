// The coin-margined positive arbitrage of the engine binary against the
// simulated exchange: a spot pair bought against its COIN-M perpetual sold
// short, both on one Binance key. The perpetual's sheets are 10 USD each and
// its margin is the coin: an opening buys the coin on spot, moves it into the
// futures wallet and then sells the sheets the spot leg's value buys; a
// closing buys the sheets back reduce-only, moves the coin (with what the
// short gained in it) back to spot and sells it there.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "support/arbitrage_e2e.h"
#include "support/sim_wire.h"

namespace {

using namespace support::arbitrage_e2e;

constexpr double SHEET_USD = 10;
constexpr double SPOT_FEE = 0.001;   // taker, paid in the bought asset
constexpr double SWAP_FEE = 0.0005;  // taker, paid from the futures wallet in the coin

class ArbCoin : public ArbEndToEnd {
 protected:
  // The spot pair of `name` (USDT on spot) and its COIN-M perpetual
  // "<name>swapusd:binance" (whole sheets of 10 USD, prices to 2 places,
  // margined in the coin) at `price`, on one key whose futures wallet holds
  // none of the coin yet.
  Legs coin_legs(const std::string& name, double price, double usdt = 10000) {
    std::string coin;
    for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Market spot = open_market(exchange(), *publisher_, name, price, usdt, ID_PREFIX);
    SimPair spot_pair = *exchange().pair(spot.identifier);
    spot_pair.cost_min = 5;
    spot_pair.base_coin_type = coin;
    exchange().add_pair(spot_pair);
    Market swap{name + "swapusd:binance", coin, spot.key, spot.strategy_id};
    const SimPair pair = support::future_grid_e2e::coin_contract_pair(swap.identifier, coin, SHEET_USD);
    EXPECT_EQ(pair.taker_fee, SWAP_FEE);
    exchange().add_pair(pair);
    exchange().set_futures_balance(coin, 0, swap.key);
    exchange().set_leverage(swap.identifier, 5, swap.key);
    exchange().set_price(swap.identifier, price);
    publisher_->add(swap.identifier);
    return {spot, swap};
  }

  double sheets_short(const Legs& l) { return -exchange().position(l.swap.identifier, "both", l.swap.key).size; }
  double spot_coins(const Legs& l) { return exchange().balance(l.spot.coin, l.spot.key).total; }
  double wallet_coins(const Legs& l) { return exchange().margin(l.swap.coin, l.swap.key).wallet; }
  // The transfer types the key asked for, in order.
  std::vector<std::string> transfers(const Legs& l) {
    std::vector<std::string> out;
    for (const Json& request : exchange().requests("transfer")) {
      if (request.value("api_key_id", Json()) != l.spot.key) continue;
      out.push_back(support::sim_wire::call_params(request).value("type", std::string("?")));
    }
    return out;
  }
  std::string held(const Legs& l) {
    return "short " + std::to_string(sheets_short(l)) + " spot " + std::to_string(spot_coins(l)) + " wallet " +
           std::to_string(wallet_coins(l)) + "; perpetual: " + describe(exchange(), l.swap) +
           " spot: " + describe(exchange(), l.spot) + " told " + told(l);
  }

  // The opening of every case: the perpetual 2 % above spot at 2000 opens
  // the whole budget of 1000 USDT in one round.
  void open_round(const Legs& l) {
    exchange().set_price(l.swap.identifier, 2040);
    start(l, cycle_params(l));
    ASSERT_TRUE(eventually([&] { return sheets_short(l) > 0 && orders_of(exchange(), l.swap, true).empty(); }))
        << held(l);
  }
};

// The spot leg buys 0.499 coin for 998 USDT (what 1000 buys at its order
// price of 2002.02, to 3 places) and pays its fee in the coin; what it
// received goes to the futures wallet before the short is sold at 2040: the
// spot leg's 998 USD in whole sheets of 10, 100 of them, whose fee the
// wallet pays in the coin. The spread back at 0 buys the 100 sheets back at
// 2000 reduce-only: the short earned 1000/2000 - 1000/2040 coin, which comes
// back to spot with the rest of the wallet and is sold with it.
TEST_F(ArbCoin, ARoundOpensOnSpotMovesTheCoinAndShortsSheetsThenComesBack) {
  const Legs l = coin_legs("arbcoin", 2000);
  const std::size_t from = host().frame_count();
  ASSERT_NO_FATAL_FAILURE(open_round(l));
  const std::vector<SimOrder> spot_open = orders_of(exchange(), l.spot);
  const std::vector<SimOrder> swap_open = orders_of(exchange(), l.swap);
  ASSERT_EQ(spot_open.size(), 1u) << held(l);
  ASSERT_EQ(swap_open.size(), 1u) << held(l);
  EXPECT_EQ(spot_open[0].side, "buy");
  EXPECT_DOUBLE_EQ(spot_open[0].filled, 0.499) << held(l);
  EXPECT_DOUBLE_EQ(spot_open[0].cost, 998) << held(l);
  EXPECT_EQ(swap_open[0].side, "sell");
  EXPECT_FALSE(swap_open[0].reduce_only);
  EXPECT_EQ(swap_open[0].filled, 100) << held(l);
  const double bought = 0.499 * (1 - SPOT_FEE);
  const double open_fee = 1000.0 / 2040 * SWAP_FEE;
  // Everything bought sits in the futures wallet as the short's margin.
  EXPECT_NEAR(spot_coins(l), 0, 1e-9) << held(l);
  EXPECT_NEAR(wallet_coins(l), bought - open_fee, 1e-9) << held(l);
  EXPECT_EQ(exchange().margin("USD", l.swap.key).wallet, 0);
  EXPECT_EQ(transfers(l), std::vector<std::string>{"MAIN_CMFUTURE"});

  // The status record books the short's sheets and value, the spot leg's coins.
  const Json opened = wait_info(l, [](const Json& r) { return leg_figure(r, "primary", "sheet") == 100; }, from);
  ASSERT_FALSE(opened.is_null()) << text(last_info(l));
  EXPECT_EQ(leg_figure(opened, "primary", "trade"), 1000) << text(opened);
  EXPECT_NEAR(leg_figure(opened, "primary", "amount"), 1000.0 / 2040, 1e-8) << text(opened);
  EXPECT_EQ(leg_figure(opened, "secondary", "trade"), 998) << text(opened);
  EXPECT_NEAR(leg_figure(opened, "secondary", "amount") + leg_figure(opened, "secondary", "fee"), bought, 1e-9)
      << text(opened);
  EXPECT_EQ(leg_of(opened, "secondary").value("currency", Json()), "1000.0") << text(opened);
  EXPECT_EQ(leg_of(opened, "primary").value("currency", Json()), "0") << text(opened);
  ASSERT_EQ(logs(l, "openStart", from).size(), 1u) << told(l, from);
  ASSERT_FALSE(wait_log(l, "openFinish", from).is_null()) << told(l, from);

  const std::size_t closing_from = host().frame_count();
  exchange().set_price(l.swap.identifier, 2000);
  ASSERT_TRUE(eventually([&] { return sheets_short(l) == 0 && orders_of(exchange(), l.spot).size() == 2; })) << held(l);
  ASSERT_TRUE(eventually([&] { return !orders_of(exchange(), l.spot)[1].is_open(); })) << held(l);
  const std::vector<SimOrder> swap_all = orders_of(exchange(), l.swap);
  ASSERT_EQ(swap_all.size(), 2u) << held(l);
  EXPECT_EQ(swap_all[1].side, "buy");
  EXPECT_TRUE(swap_all[1].reduce_only);
  EXPECT_EQ(swap_all[1].filled, 100);
  const double gained = 1000.0 / 2000 - 1000.0 / 2040;
  const double close_fee = 1000.0 / 2000 * SWAP_FEE;
  const SimOrder spot_sale = orders_of(exchange(), l.spot)[1];
  EXPECT_EQ(spot_sale.side, "sell");
  // The sale is the coin bought and the short's gain, to the pair's 3 places.
  const double back = bought - open_fee + gained - close_fee;
  EXPECT_NEAR(spot_sale.filled, std::floor(back * 1000 + 1e-9) / 1000, 1e-9) << held(l);
  EXPECT_EQ(transfers(l), (std::vector<std::string>{"MAIN_CMFUTURE", "CMFUTURE_MAIN"}));
  // What stays behind is less than a step of the spot pair on either side.
  EXPECT_LT(spot_coins(l) + wallet_coins(l), 0.001 + 1e-9) << held(l);
  EXPECT_EQ(logs(l, "closeStart", closing_from).size(), 1u) << told(l, closing_from);
  ASSERT_FALSE(wait_log(l, "closeFinish", closing_from).is_null()) << told(l, closing_from);
  const Json closed = wait_info(l, [](const Json& r) { return leg_figure(r, "primary", "sheet") == 0; }, closing_from);
  ASSERT_FALSE(closed.is_null()) << text(last_info(l));
  EXPECT_NEAR(leg_figure(closed, "secondary", "amount"), 0, 1e-9) << text(closed);
  stop(l);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

// A stop that sells closes the round as a closing would: the sheets bought
// back reduce-only, the coin moved back and sold. One that does not keeps
// both legs and the coin in the futures wallet.
TEST_F(ArbCoin, AStopSellsBothLegsOnlyWhenAskedTo) {
  struct Case {
    const char* name;
    Json stop_params;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"arbcoinsell", Json{{"sellWhenStopped", "1"}}, true},
      {"arbcoinkeep", Json{{"sellWhenStopped", "0"}}, false},
      {"arbcoinplain", Json::object(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Legs l = coin_legs(c.name, 2000);
    ASSERT_NO_FATAL_FAILURE(open_round(l));
    ASSERT_FALSE(wait_info(l, [](const Json& r) { return leg_figure(r, "primary", "sheet") == 100; }).is_null())
        << text(last_info(l));
    const double wallet = wallet_coins(l);
    stop(l, c.stop_params);
    EXPECT_TRUE(orders_of(exchange(), l.swap, true).empty()) << held(l);
    EXPECT_TRUE(orders_of(exchange(), l.spot, true).empty()) << held(l);
    const std::vector<SimOrder> swap_all = orders_of(exchange(), l.swap);
    const std::vector<SimOrder> spot_all = orders_of(exchange(), l.spot);
    if (!c.closes) {
      EXPECT_EQ(sheets_short(l), 100) << held(l);
      EXPECT_EQ(wallet_coins(l), wallet) << held(l);
      EXPECT_EQ(swap_all.size(), 1u) << held(l);
      EXPECT_EQ(spot_all.size(), 1u) << held(l);
      continue;
    }
    EXPECT_EQ(sheets_short(l), 0) << held(l);
    ASSERT_EQ(swap_all.size(), 2u) << held(l);
    EXPECT_EQ(swap_all.back().side, "buy");
    EXPECT_TRUE(swap_all.back().reduce_only) << "the perpetual is bought back reduce-only";
    EXPECT_EQ(swap_all.back().filled, 100);
    ASSERT_EQ(spot_all.size(), 2u) << held(l);
    EXPECT_EQ(spot_all.back().side, "sell");
    EXPECT_LT(spot_coins(l) + wallet_coins(l), 0.001 + 1e-9) << held(l);
    EXPECT_EQ(transfers(l), (std::vector<std::string>{"MAIN_CMFUTURE", "CMFUTURE_MAIN"}));
  }
}

}  // namespace
