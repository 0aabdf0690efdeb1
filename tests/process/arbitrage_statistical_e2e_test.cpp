// The statistical spot spread of the engine binary against the simulated
// exchange: two different coins on two spot pairs of accounts of their own,
// one quoted in USDT and the other in FDUSD. The account of the dearer coin
// holds it and sells one round's value to open; the other buys as much
// value of its coin with the budget. When the spread comes back the closing
// round buys the first coin back and sells what was bought.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/arbitrage_e2e.h"

namespace {

using namespace support::arbitrage_e2e;

class ArbStatistical : public ArbEndToEnd {
 protected:
  std::vector<std::string> orders_of(const Market& m) { return filled_orders(m, true); }
  // The selling pair "<name>a" against USDT at 204 on an account holding 10
  // of its coin, primary; the buying pair, another coin against FDUSD at
  // 200 on an account of its own, secondary; a budget of one round of 100.
  // Started, it opens its round once, at once.
  Legs open_round(const std::string& name) {
    const Market sold = open_market(exchange(), *publisher_, name + "a", 204, 10000, ID_PREFIX);
    exchange().set_balance(sold.coin, 10, sold.key);
    std::string coin = sold.coin;
    coin.back() = 'B';
    const Market bought = spot_pair_like(sold, name + "b", coin, "FDUSD", 200, 10000);
    const Legs l{bought, sold};
    const Json params =
        arb_params(l, Json{{"openRatio", 0.01}, {"closeRatio", 0.005}, {"totalTrade", 100}, {"oneTrade", 100}});
    opened_from = host().frame_count();
    start(l, params);
    EXPECT_TRUE(eventually([&] { return !logs(l, "openFinish", opened_from).empty(); }, 60000ms))
        << told(l, opened_from);
    EXPECT_TRUE(eventually([&] { return states_of(l, opened_from) == std::vector<std::string>{"start", "finish"}; },
                           30000ms))
        << text(Json(states_of(l, opened_from)));
    return l;
  }
  std::size_t opened_from = 0;
};

// A maker leg rests a few seconds of the engine's steady time before it is
// priced again, and the case fills it by hand within them: the engine runs
// at real speed.
class ArbStatisticalMaker : public ArbStatistical {
 protected:
  static void SetUpTestSuite() { set_up_suite(ENGINE_WAIT_CAP, 1); }
};

TEST_F(ArbStatistical, ARoundTradesOneValueOfTwoCoinsAndTheClosingRoundEndsTheCycle) {
  const Legs l = open_round("st");
  const Market& sold = l.swap;
  const Market& bought = l.spot;
  const std::size_t from = opened_from;
  // The budget of 100 at the buying pair's 200.01 is 0.499 coin, worth
  // 99.8; as much value of the first coin at its 203.99 is 0.489. The
  // buying leg's taker order at 200.22 takes 0.498 and a second order the
  // 0.001 still short of the value.
  EXPECT_EQ(orders_of(sold), std::vector<std::string>{"sell 0.489 for 99.756"});
  EXPECT_EQ(orders_of(bought), (std::vector<std::string>{"buy 0.498 for 99.6", "buy 0.001 for 0.2"}));
  const std::vector<Json> open_start = logs(l, "openStart", from);
  ASSERT_EQ(open_start.size(), 1u) << told(l, from);
  EXPECT_EQ(open_start[0]["params"], (Json{{"ratio", "1.9999"}}));
  EXPECT_EQ(logs(l, "openFinish", from).size(), 1u) << told(l, from);
  // Both fills booked; the bought coins' fee in coin counts in the shown
  // amount; the capital in use is what the buying leg spent.
  const Json opened = wait_info(l, [](const Json& r) { return r.value("usedTrade", "") == "99.8"; }, from);
  ASSERT_FALSE(opened.is_null()) << text(last_info(l, from));
  EXPECT_EQ(leg_of(opened, "primary")["trade"], "99.756");
  EXPECT_EQ(leg_of(opened, "primary")["sheet"], "0.489");
  EXPECT_EQ(leg_of(opened, "primary")["price"], "204.0");
  EXPECT_EQ(leg_of(opened, "secondary")["trade"], "99.8");
  EXPECT_EQ(leg_of(opened, "secondary")["amount"], "0.499");
  EXPECT_EQ(leg_of(opened, "secondary")["fee"], "-0.000499");
  EXPECT_EQ(leg_of(opened, "secondary")["showAmount"], "0.498501");
  EXPECT_EQ(leg_of(opened, "secondary")["showCost"], "99.7002");

  // The spread returns: the round's value at the first coin's price now buys it back.
  const std::size_t closing_from = host().frame_count();
  exchange().set_price(sold.identifier, 200);
  ASSERT_TRUE(eventually([&] { return !logs(l, "closeFinish", closing_from).empty(); }, 60000ms))
      << told(l, closing_from);
  EXPECT_TRUE(
      eventually([&] { return states_of(l, closing_from) == std::vector<std::string>{"start", "finish"}; }, 30000ms))
      << text(Json(states_of(l, closing_from)));
  // 100 at 200 is 0.5 coin, more than the 0.489 sold: the last round buys
  // them all back and sells the 0.498501 coins held, down to the pair's step.
  EXPECT_EQ(orders_of(sold), (std::vector<std::string>{"sell 0.489 for 99.756", "buy 0.489 for 97.8"}));
  EXPECT_EQ(orders_of(bought),
            (std::vector<std::string>{"buy 0.498 for 99.6", "buy 0.001 for 0.2", "sell 0.498 for 99.6"}));
  const std::vector<Json> close_start = logs(l, "closeStart", closing_from);
  ASSERT_EQ(close_start.size(), 1u) << told(l, closing_from);
  EXPECT_EQ(close_start[0]["params"], (Json{{"ratio", "0.0"}}));
  EXPECT_EQ(logs(l, "closeFinish", closing_from).size(), 1u) << told(l, closing_from);
  // The cycle is over: both legs' books and closing totals are whole zeros,
  // their opening prices stay, and no capital is in use.
  const Json closed = wait_info(l, [](const Json& r) { return r.value("usedTrade", "") == "0.0"; }, closing_from);
  ASSERT_FALSE(closed.is_null()) << text(last_info(l, closing_from));
  for (const char* role : {"primary", "secondary"}) {
    for (const char* key : {"trade", "amount", "sheet", "showCost", "showAmount", "closeAmount", "closeTrade",
                            "closePrice"}) {
      EXPECT_EQ(leg_of(closed, role)[key], "0") << role << " " << key;
    }
  }
  EXPECT_EQ(leg_of(closed, "primary")["price"], "204.0");
  EXPECT_EQ(leg_of(closed, "secondary")["price"], "200.0");
  stop(l);
}


// A stop with "sellWhenStopped" "1" closes both legs of the opened round:
// the first coin bought back, the second sold; without it both legs stay.
TEST_F(ArbStatistical, AStopClosesBothLegsOnlyWhenAskedTo) {
  struct Case {
    const char* name;
    const char* sell_when_stopped;
    std::vector<std::string> sold_orders, bought_orders;
  };
  const std::vector<Case> cases = {
      {"sts", "1", {"sell 0.489 for 99.756", "buy 0.489 for 99.756"},
       {"buy 0.498 for 99.6", "buy 0.001 for 0.2", "sell 0.498 for 99.6"}},
      {"stk", "0", {"sell 0.489 for 99.756"}, {"buy 0.498 for 99.6", "buy 0.001 for 0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Legs l = open_round(c.name);
    stop(l, Json{{"sellWhenStopped", c.sell_when_stopped}});
    EXPECT_EQ(orders_of(l.swap), c.sold_orders) << told(l, opened_from);
    EXPECT_EQ(orders_of(l.spot), c.bought_orders) << told(l, opened_from);
  }
}

// The host's "closePosition" on the buying leg: a side it does not know is
// refused naming "orderSide", with nothing placed; a sale of 0.2 coin goes
// out at once and is booked out of that leg's record.
TEST_F(ArbStatistical, AClosePositionIsRefusedOrTakenOnTheBuyingLeg) {
  const Legs l = open_round("stc");
  const Market& bought = l.spot;
  const Json refused = send(command("closePosition", l.spot.strategy_id,
                                    Json{{"opIdentifier", bought.identifier}, {"opSheet", 0.2}, {"orderSide", "sell"}}));
  EXPECT_NE(refused.value("success", Json()), true) << text(refused);
  EXPECT_EQ(refused.value("code", Json()), 10016) << text(refused);
  EXPECT_NE(text(refused).find("orderSide"), std::string::npos) << text(refused);
  EXPECT_EQ(orders_of(bought).size(), 2u);

  const std::size_t from = host().frame_count();
  const Json taken = send(command("closePosition", l.spot.strategy_id,
                                  Json{{"opIdentifier", bought.identifier}, {"opSheet", 0.2}, {"orderSide", "ask"}}));
  ASSERT_EQ(taken.value("success", Json()), true) << text(taken);
  EXPECT_TRUE(eventually([&] { return orders_of(bought).size() == 3; }, 30000ms)) << told(l, from);
  EXPECT_EQ(orders_of(bought),
            (std::vector<std::string>{"buy 0.498 for 99.6", "buy 0.001 for 0.2", "sell 0.2 for 40.0"}));
  const Json info = wait_info(l, [](const Json& r) { return leg_figure(r, "secondary", "closeAmount") > 0; }, from);
  ASSERT_FALSE(info.is_null()) << text(last_info(l));
  EXPECT_EQ(leg_of(info, "secondary")["closeAmount"], "0.2") << text(info);
  EXPECT_EQ(leg_of(info, "secondary")["closeTrade"], "40.0") << text(info);
  EXPECT_LT(leg_figure(info, "secondary", "amount"), 0.499) << text(info);
  stop(l);
}

// A maker sale of the first coin rests one tick inside its book; 0.2 coin
// of it fills, and when the spread falls back the rest is withdrawn. The
// buying leg then buys, in the other coin, the value the maker leg sold.
// The sold pair's book is set apart from its last trade, so the resting
// sale is filled only by the test.
TEST_F(ArbStatisticalMaker, AMakerSaleFirstAndTheOtherCoinBoughtForTheValueItFilled) {
  const Market sold = open_market(exchange(), *publisher_, "stma", 203.9, 10000, ID_PREFIX);
  exchange().set_balance(sold.coin, 10, sold.key);
  exchange().set_book(sold.identifier, 203.9, 204.1);
  const Market bought = spot_pair_like(sold, "stmb", "STMB", "FDUSD", 200, 10000);
  const Legs l{bought, sold};
  const std::size_t from = host().frame_count();
  start(l, arb_params(l, Json{{"openRatio", 0.01}, {"closeRatio", -0.5}, {"totalTrade", 100}, {"oneTrade", 100}},
                      Json{{"priceType", "maker"}}));
  const auto resting = [&] { return support::strategy_e2e::orders_of(exchange(), sold, true); };
  ASSERT_TRUE(eventually([&] { return resting().size() == 1; })) << told(l, from);
  const SimOrder maker = resting().front();
  EXPECT_EQ(maker.side, "sell");
  EXPECT_EQ(maker.type, "limit_maker");
  EXPECT_TRUE(filled_orders(bought).empty()) << "the buying leg waits for the maker leg";
  ASSERT_TRUE(exchange().fill_order(maker.id, 0.2));

  exchange().set_price(sold.identifier, 200);
  exchange().set_book(sold.identifier, 199.9, 200.1);
  ASSERT_FALSE(wait_log(l, "ratioHigh", from).is_null()) << told(l, from);
  ASSERT_TRUE(eventually([&] { return !logs(l, "openFinish", from).empty(); }, 60000ms)) << told(l, from);
  EXPECT_FALSE(exchange().order(maker.id)->is_open());
  // 0.2 coin at 203.91 is 40.782: in whole steps of 0.001 at its taker
  // price of 200.22, 0.203 of the other coin, filled at 200.
  EXPECT_DOUBLE_EQ(maker.price, 203.91);
  EXPECT_EQ(orders_of(bought), std::vector<std::string>{"buy 0.203 for 40.6"});
  const Json info = wait_info(l, [](const Json& r) { return leg_figure(r, "secondary", "trade") > 0; }, from);
  ASSERT_FALSE(info.is_null()) << text(last_info(l));
  EXPECT_EQ(leg_of(info, "primary")["sheet"], "0.2") << text(info);
  EXPECT_EQ(leg_of(info, "secondary")["trade"], "40.6") << text(info);
  stop(l, Json{{"sellWhenStopped", "1"}});
  exchange().clear_book(sold.identifier);
}

}  // namespace
