// The spot grid through the real engine binary on a Gate spot pair of the
// simulated exchange: the host starts it with "gridOpen", the factory gives
// the pair the Gate spot data-access object, and the grid trades one full
// cycle, each order in Gate's spot body; a sell-out whose answer is lost is
// found by its client id and sold once, never more than the coin held.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/sim_gate.h"
#include "support/spot_grid_e2e.h"

using namespace support::spot_grid_e2e;

namespace {

class GateSpotGridEndToEnd : public SpotGridEndToEnd {
 protected:
  // A Gate spot pair of its own at `price`, amounts in steps of 0.001, and an account of its own.
  Market gate_market(const std::string& name, double price, double usdt = 1000) {
    SimPair pair = support::gate_pair(name);
    pair.amount_precision = 3;
    pair.amount_min = 0.001;
    return list_market(exchange(), *publisher_, pair, name, price, usdt, "gtgrid-");
  }

  // Every placement of the pair went out as Gate takes it: "t-", the grid's
  // code, "s", 13 clock digits and the index; a limit order's price and
  // amount at the pair's places, a market order without a price.
  void expect_gate_bodies(const std::string& symbol) {
    static const std::regex id_form("t-GRIDs[0-9]{16}");
    int seen = 0;
    for (const Json& sent : exchange().requests("createOrder")) {
      const Json& body = sent["sign_data"]["body"];
      if (body.value("currency_pair", "") != symbol) continue;
      ++seen;
      EXPECT_EQ(sent.value("url", ""), "/gate/v6/createOrder");
      EXPECT_TRUE(std::regex_match(body.value("text", ""), id_form)) << text(body);
      if (body.value("type", "") == "limit") {
        EXPECT_TRUE(std::regex_match(body.value("price", ""), std::regex("[0-9]+\\.[0-9]{2}"))) << text(body);
        EXPECT_TRUE(std::regex_match(body.value("amount", ""), std::regex("[0-9]+\\.[0-9]{3}"))) << text(body);
        EXPECT_EQ(body.value("time_in_force", ""), "gtc") << text(body);
      } else {
        EXPECT_FALSE(body.contains("price")) << text(body);
        EXPECT_EQ(body.value("time_in_force", ""), "ioc") << text(body);
      }
    }
    EXPECT_GT(seen, 0);
  }
};

TEST_F(GateSpotGridEndToEnd, ABuyFillSellsOneStepUpAndTheSellBooksTheProfitAndBuysAgain) {
  const Market m = gate_market("gtc", 102);
  const std::size_t refused_before = exchange().refusals().size();
  start(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
  ASSERT_NO_FATAL_FAILURE(one_cycle(m));
  expect_gate_bodies("GTC_USDT");
  EXPECT_EQ(exchange().refusals().size(), refused_before);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(GateSpotGridEndToEnd, ASellOutWhoseAnswerIsLostIsFoundByItsClientIdAndSoldOnce) {
  // Nothing refused on the way: the sell never asked for more than the free coin.
  ASSERT_NO_FATAL_FAILURE(sell_out_with_lost_answer(gate_market("gtl", 102)));
  expect_gate_bodies("GTL_USDT");
}

}  // namespace
