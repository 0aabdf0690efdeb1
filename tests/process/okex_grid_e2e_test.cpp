// The grids through the real engine binary on the simulated exchange's OKX
// dialect: the host starts them with "gridOpen" on OKX pairs, and the
// engine's own OKX data-access objects place, check and cancel their orders
// there while the test moves the price. The spot grid trades one full cycle
// on OKX spot; the USDT futures grid one long round on an OKX USDT swap, on a
// one-way and on a hedge account, its opening sizes checked against the
// largest order the exchange reports, and closes its position on stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/future_grid_e2e.h"

using namespace support::future_grid_e2e;

namespace {

// An OKX spot pair of its own at `price` and an account of its own with `usdt`.
Market okex_spot(SimExchange& exchange, Publisher& publisher, const std::string& name, double price, double usdt) {
  SimPair pair = support::okex_pair(name);
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  return list_market(exchange, publisher, pair, name, price, usdt, "okgrid-");
}

// An OKX USDT swap of its own at `price` and a futures account of its own
// with `wallet` USDT at LEVERAGE, one-way unless `hedge`, in the sheets of
// the suite's other contracts.
Market okex_swap(SimExchange& exchange, Publisher& publisher, const std::string& name, double price, double wallet,
                 bool hedge) {
  SimPair pair = support::okex_pair(name, "swap");
  pair.amount_precision = SHEET_PLACES;
  pair.contract_value = CONTRACT_VALUE;
  const Market m{pair.identifier, pair.coin, "key-" + name, "okfgrid-" + name};
  return list_contract(exchange, publisher, pair, m, price, wallet, hedge);
}

// ---- the spot grid

class OkexSpotGridEndToEnd : public SpotGridEndToEnd {
 protected:
  Market okex_market(const std::string& name, double price, double usdt = 1000) {
    return okex_spot(exchange(), *publisher_, name, price, usdt);
  }
};

TEST_F(OkexSpotGridEndToEnd, ABuyFillSellsOneStepUpAndTheSellBooksTheProfitAndBuysAgain) {
  const Market m = okex_market("okc", 102);
  start(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
  const SimOrder buy100 = open_order_at(exchange(), m, "buy", 100);
  ASSERT_GT(buy100.amount, 0) << describe(exchange(), m);

  std::size_t from = host().frame_count();
  move(m, 99);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "sell") == Prices{105, 110}; }))
      << describe(exchange(), m);
  EXPECT_EQ(open_prices(exchange(), m, "buy"), (Prices{90, 95}));
  const Json turned = wait_record(host(), m.strategy_id, "gridOrderInfo",
                                  [](const Json& r) { return r.value("state", Json()) == "1" && figure(r, "bidPrice") == 100; },
                                  from);
  ASSERT_FALSE(turned.is_null()) << "no level record of the buy at 100";
  EXPECT_EQ(figure(turned, "bidFinishAmount"), buy100.amount);
  EXPECT_EQ(figure(turned, "askPrice"), 105);

  from = host().frame_count();
  move(m, 106);
  const Json closed = wait_record(host(), m.strategy_id, "gridOrderInfo",
                                  [](const Json& r) { return r.value("state", Json()) == "0"; }, from);
  ASSERT_FALSE(closed.is_null()) << "no level record of the sell at 105";
  EXPECT_EQ(figure(closed, "askAverage"), 105);
  EXPECT_EQ(figure(closed, "bidAverage"), 100);
  const double win = figure(closed, "win");
  EXPECT_GT(win, 0);
  EXPECT_LT(win, 5 * buy100.amount);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{90, 95, 100}; }))
      << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 100), 2);
  const Json booked = wait_record(host(), m.strategy_id, "gridInfo",
                                  [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
  ASSERT_FALSE(booked.is_null()) << "no gridInfo after the close";
  EXPECT_NEAR(figure(booked, "gridProfit"), win, 1e-9);
  // Every order went out as OKX takes it: an id under the partner code, the trade mode of the level.
  for (const Json& sent : exchange().requests("createOrder")) {
    const Json& body = sent["sign_data"]["body"];
    if (body.value("instId", "") != "OKC-USDT") continue;
    EXPECT_EQ(body.value("tdMode", ""), "cash") << text(body);
    EXPECT_EQ(body.value("clOrdId", "").rfind("SIMOKXBROKER0016GRID", 0), 0u) << text(body);
  }
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

// ---- the USDT futures grid

class OkexFutureGridEndToEnd : public FutureGridEndToEnd {
 protected:
  Market okex_contract(const std::string& name, double price, bool hedge) {
    return okex_swap(exchange(), *publisher_, name, price, 3000, hedge);
  }

  // A long grid at 102: the layout, the buy at 100 turning to its sell at
  // 105, the round booked at 106 and the level buying again, then the stop
  // closing the position; the opening sizes come from the exchange's largest order.
  void long_round(const Market& m, bool hedge) {
    start(m, future_params(m, "long", 102));
    ASSERT_TRUE(eventually([&] {
      return open_prices(exchange(), m, "buy") == Prices{90, 95, 100} && open_prices(exchange(), m, "sell") == Prices{110} &&
             net_position(m) > 0;
    })) << describe(exchange(), m);
    EXPECT_GT(exchange().asked("maxSize"), 0) << "the opening sizes are checked against the exchange's largest order";
    const double opened = net_position(m);
    const SimOrder buy100 = open_order_at(exchange(), m, "buy", 100);
    EXPECT_EQ(buy100.position_side, hedge ? "long" : "both");
    EXPECT_FALSE(buy100.reduce_only);

    std::size_t from = host().frame_count();
    move(m, 99);
    ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "sell") == Prices{105, 110}; }))
        << describe(exchange(), m);
    const SimOrder sell105 = open_order_at(exchange(), m, "sell", 105);
    EXPECT_EQ(sell105.amount, buy100.amount);
    EXPECT_EQ(sell105.position_side, hedge ? "long" : "both");

    from = host().frame_count();
    move(m, 106);
    const Json closed = wait_record(host(), m.strategy_id, "gridOrderInfo",
                                    [](const Json& r) { return r.value("state", Json()) == "0"; }, from);
    ASSERT_FALSE(closed.is_null()) << "no order record of the sell at 105";
    EXPECT_EQ(figure(closed, "askAverage"), 105);
    EXPECT_EQ(figure(closed, "bidAverage"), 100);
    const double coins = buy100.amount * CONTRACT_VALUE;
    EXPECT_GT(figure(closed, "win"), 4.9 * coins);
    EXPECT_LT(figure(closed, "win"), 5 * coins);
    ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{90, 95, 100}; }))
        << describe(exchange(), m);
    EXPECT_NEAR(net_position(m), opened, 1e-9);

    // The close-out sells what is held: reduce-only one-way, on its side on a hedge account.
    const std::size_t before_stop = orders_of(exchange(), m).size();
    stop(m, Json{{"sellWhenStopped", "1"}});
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
    EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
    const std::vector<SimOrder> all = orders_of(exchange(), m);
    ASSERT_GT(all.size(), before_stop) << describe(exchange(), m);
    const SimOrder& close_out = all.back();
    EXPECT_EQ(close_out.side, "sell");
    EXPECT_EQ(close_out.position_side, hedge ? "long" : "both");
    EXPECT_EQ(close_out.reduce_only, !hedge);
    EXPECT_NEAR(close_out.filled, opened, 1e-9);
    EXPECT_EQ(last_info(m).value("strategyStatus", Json()), "cancelSuccess") << text(last_info(m));
    EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
  }
};

TEST_F(OkexFutureGridEndToEnd, ALongRoundOnAOneWaySwap) { long_round(okex_contract("okn", 102, false), false); }

TEST_F(OkexFutureGridEndToEnd, ALongRoundOnAHedgeSwap) { long_round(okex_contract("okh", 102, true), true); }

}  // namespace
