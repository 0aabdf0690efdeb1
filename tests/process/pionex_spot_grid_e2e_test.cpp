// The spot grid through the real engine binary on a Pionex spot pair of the
// simulated exchange: the factory gives the pair the Pionex spot
// data-access object, and the grid trades one full cycle, each order in
// Pionex's spot body with the host's broker tag; a sell-out whose answer is
// lost is found by its client id and sold once.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/sim_pionex.h"
#include "support/spot_grid_e2e.h"

using namespace support::spot_grid_e2e;

namespace {

class PionexSpotGridEndToEnd : public SpotGridEndToEnd {
 protected:
  // A Pionex spot pair of its own at `price`, amounts in steps of 0.001, and an account of its own.
  Market pionex_market(const std::string& name, double price, double usdt = 1000) {
    SimPair pair = support::pionex_pair(name);
    pair.amount_precision = 3;
    pair.amount_min = 0.001;
    return list_market(exchange(), *publisher_, pair, name, price, usdt, "pxgrid-");
  }

  // Every placement of the pair went out as Pionex takes it: the broker tag,
  // the grid's code, "s", 13 clock digits and the index, the tag again as
  // "brokerId"; a limit order's price and size at the pair's places, a
  // market order without a price.
  void expect_pionex_bodies(const std::string& symbol) {
    static const std::regex id_form("SimSpotBrokerGRIDs[0-9]{16}");
    int seen = 0;
    for (const Json& sent : exchange().requests("createOrder")) {
      const Json& body = sent["sign_data"]["body"];
      if (body.value("symbol", "") != symbol) continue;
      ++seen;
      EXPECT_EQ(sent.value("url", ""), "/pionex/v7/createOrder");
      EXPECT_TRUE(std::regex_match(body.value("clientOrderId", ""), id_form)) << text(body);
      EXPECT_EQ(body.value("brokerId", ""), "SimSpotBroker") << text(body);
      if (body.value("type", "") == "LIMIT") {
        EXPECT_TRUE(std::regex_match(body.value("price", ""), std::regex("[0-9]+\\.[0-9]{2}"))) << text(body);
        EXPECT_TRUE(std::regex_match(body.value("size", ""), std::regex("[0-9]+\\.[0-9]{3}"))) << text(body);
      } else {
        EXPECT_FALSE(body.contains("price")) << text(body);
      }
    }
    EXPECT_GT(seen, 0);
  }
};

TEST_F(PionexSpotGridEndToEnd, ABuyFillSellsOneStepUpAndTheSellBooksTheProfitAndBuysAgain) {
  const Market m = pionex_market("pxc", 102);
  const std::size_t refused_before = exchange().refusals().size();
  start(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
  ASSERT_NO_FATAL_FAILURE(one_cycle(m));
  expect_pionex_bodies("PXC_USDT");
  EXPECT_EQ(exchange().refusals().size(), refused_before);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(PionexSpotGridEndToEnd, ASellOutWhoseAnswerIsLostIsFoundByItsClientIdAndSoldOnce) {
  ASSERT_NO_FATAL_FAILURE(sell_out_with_lost_answer(pionex_market("pxl", 102)));
  expect_pionex_bodies("PXL_USDT");
}

}  // namespace
