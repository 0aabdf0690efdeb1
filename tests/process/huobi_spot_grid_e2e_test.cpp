// The spot grid through the real engine binary on a Huobi spot pair of the
// simulated exchange: the host starts it with "gridOpen", the factory gives
// the pair the Huobi spot data-access object, which learns the key's spot
// account first, and the grid trades one full cycle, each order in Huobi's
// spot body with the account id and a client id tagged with the spot
// partner code; a sell-out whose answer is lost is found by its client id
// and sold once.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/sim_huobi.h"
#include "support/spot_grid_e2e.h"

using namespace support::spot_grid_e2e;

namespace {

class HuobiSpotGridEndToEnd : public SpotGridEndToEnd {
 protected:
  static void SetUpTestSuite() {
    SpotGridEndToEnd::SetUpTestSuite();
    // The engine is up: the host learns the Huobi paths as the exchange does.
    support::add_huobipro_routes(*exchange_, host_.get());
  }

  // A Huobi spot pair of its own at `price`, amounts in steps of 0.001, and an account of its own.
  Market huobi_market(const std::string& name, double price, double usdt = 1000) {
    SimPair pair = support::huobi_pair(name);
    pair.amount_precision = 3;
    pair.amount_min = 0.001;
    return list_market(exchange(), *publisher_, pair, name, price, usdt, "hbgrid-");
  }

  // Every placement of the pair went out as Huobi takes it: the key's spot
  // account, the partner code, the grid's code, "s", 8 clock digits and the
  // index; a limit order's price and amount at the pair's places, a market
  // order without a price.
  void expect_huobi_bodies(const Market& m, const std::string& symbol) {
    static const std::regex id_form("HBSGRIDs[0-9]{11}");
    const std::int64_t account = support::huobi_spot_account_id(exchange().account_of(Json(m.key)));
    int seen = 0;
    for (const Json& sent : exchange().requests("createOrder")) {
      const Json& body = sent["sign_data"]["body"];
      if (body.value("symbol", "") != symbol) continue;
      ++seen;
      EXPECT_EQ(sent.value("url", ""), "/huobipro/v2/createOrder");
      EXPECT_EQ(body.value("account-id", Json()), account) << text(body);
      EXPECT_TRUE(std::regex_match(body.value("client-order-id", ""), id_form)) << text(body);
      const std::string type = body.value("type", "");
      if (type.find("market") == std::string::npos) {
        EXPECT_TRUE(std::regex_match(body.value("price", ""), std::regex("[0-9]+(\\.[0-9]{1,2})?"))) << text(body);
        EXPECT_TRUE(std::regex_match(body.value("amount", ""), std::regex("[0-9]+(\\.[0-9]{1,3})?"))) << text(body);
      } else {
        EXPECT_FALSE(body.contains("price")) << text(body);
      }
    }
    EXPECT_GT(seen, 0);
  }
};

TEST_F(HuobiSpotGridEndToEnd, ABuyFillSellsOneStepUpAndTheSellBooksTheProfitAndBuysAgain) {
  const Market m = huobi_market("hbc", 102);
  const std::size_t refused_before = exchange().refusals().size();
  start(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
  ASSERT_NO_FATAL_FAILURE(one_cycle(m));
  expect_huobi_bodies(m, "hbcusdt");
  EXPECT_EQ(exchange().refusals().size(), refused_before);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
  // The spot account was asked once for the key.
  EXPECT_EQ(exchange().requests("accountId").size(), 1u);
}

TEST_F(HuobiSpotGridEndToEnd, ASellOutWhoseAnswerIsLostIsFoundByItsClientIdAndSoldOnce) {
  const Market m = huobi_market("hbl", 102);
  ASSERT_NO_FATAL_FAILURE(sell_out_with_lost_answer(m));
  expect_huobi_bodies(m, "hblusdt");
}

}  // namespace
