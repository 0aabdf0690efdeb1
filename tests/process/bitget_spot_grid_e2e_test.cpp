// The spot grid through the real engine binary on a Bitget spot pair of the
// simulated exchange: the host starts it with "gridOpen", the factory gives
// the pair the Bitget spot data-access object, prices come from the data
// server, and the grid trades one full cycle, each order in Bitget's spot
// body; a sell-out whose answer is lost is found by its client id and sold
// once, never more than the coin held.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/sim_bitget.h"
#include "support/spot_grid_e2e.h"

using namespace support::spot_grid_e2e;

namespace {

class BitgetSpotGridEndToEnd : public SpotGridEndToEnd {
 protected:
  static void SetUpTestSuite() {
    SpotGridEndToEnd::SetUpTestSuite();
    support::add_bitget_routes(*exchange_, host_.get());
  }

  // A Bitget spot pair of its own at `price`, amounts in steps of 0.001, and an account of its own.
  Market bitget_market(const std::string& name, double price, double usdt = 1000) {
    SimPair pair = support::bitget_pair(name);
    pair.amount_precision = 3;
    pair.amount_min = 0.001;
    return list_market(exchange(), *publisher_, pair, name, price, usdt, "bgsgrid-");
  }

  // Every placement of the pair went out as Bitget takes it: "velqorGRIDs"
  // ids, a limit order's price and size, a market order without a price.
  void expect_bitget_bodies(const std::string& symbol) {
    int seen = 0;
    for (const Json& sent : exchange().requests("createOrder")) {
      const Json& body = sent["sign_data"]["body"];
      if (body.value("symbol", "") != symbol) continue;
      ++seen;
      EXPECT_EQ(sent.value("url", ""), "/bitget/v7/createOrder");
      EXPECT_TRUE(std::regex_match(body.value("clientOid", ""), std::regex("velqorGRIDs[0-9]{11}"))) << text(body);
      EXPECT_TRUE(body.contains("size")) << text(body);
      if (body.value("orderType", "") == "limit") {
        EXPECT_TRUE(body.contains("price")) << text(body);
        EXPECT_EQ(body.value("force", ""), "gtc") << text(body);
      } else {
        EXPECT_FALSE(body.contains("price")) << text(body);
      }
    }
    EXPECT_GT(seen, 0);
  }
};

TEST_F(BitgetSpotGridEndToEnd, ABuyFillSellsOneStepUpAndTheSellBooksTheProfitAndBuysAgain) {
  const Market m = bitget_market("bgc", 102);
  const std::size_t refused_before = exchange().refusals().size();
  start(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
  ASSERT_NO_FATAL_FAILURE(one_cycle(m));
  expect_bitget_bodies("BGCUSDT");
  EXPECT_EQ(exchange().refusals().size(), refused_before);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(BitgetSpotGridEndToEnd, ASellOutWhoseAnswerIsLostIsFoundByItsClientIdAndSoldOnce) {
  const int looked_up = exchange().asked("getOrderByClientId");
  ASSERT_NO_FATAL_FAILURE(sell_out_with_lost_answer(bitget_market("bgl", 102)));
  EXPECT_GT(exchange().asked("getOrderByClientId"), looked_up);
  expect_bitget_bodies("BGLUSDT");
}

}  // namespace
