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
  ASSERT_NO_FATAL_FAILURE(one_cycle(m));
  // Every order went out as OKX takes it: an id under the partner code, the trade mode of the level.
  for (const Json& sent : exchange().requests("createOrder")) {
    const Json& body = sent["sign_data"]["body"];
    if (body.value("instId", "") != "OKC-USDT") continue;
    EXPECT_EQ(body.value("tdMode", ""), "cash") << text(body);
    // The partner code, the grid's code, "s", 8 clock digits and the index: OKX's 32 at most.
    EXPECT_EQ(body.value("clOrdId", "").rfind("SIMOKXBROKER0016GRIDs", 0), 0u) << text(body);
    EXPECT_EQ(body.value("clOrdId", "").size(), 32u) << text(body);
  }
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

// ---- the USDT futures grid

class OkexFutureGridEndToEnd : public FutureGridEndToEnd {
 protected:
  Market okex_contract(const std::string& name, double price, bool hedge) {
    return okex_swap(exchange(), *publisher_, name, price, 3000, hedge);
  }

  // A long grid at 102: the layout, one round, the stop closing the
  // position, and the opening sizes checked against the exchange's largest order.
  void long_grid(const Market& m, bool hedge) {
    ASSERT_NO_FATAL_FAILURE(long_grid_round_and_close_out(m, hedge));
    EXPECT_GT(exchange().asked("maxSize"), 0) << "the opening sizes are checked against the exchange's largest order";
    EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
  }
};

TEST_F(OkexFutureGridEndToEnd, ALongRoundOnAOneWaySwap) { long_grid(okex_contract("okn", 102, false), false); }

TEST_F(OkexFutureGridEndToEnd, ALongRoundOnAHedgeSwap) { long_grid(okex_contract("okh", 102, true), true); }

}  // namespace
