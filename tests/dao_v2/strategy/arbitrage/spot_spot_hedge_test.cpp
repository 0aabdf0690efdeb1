// The spot-to-spot spread on two scripted spot legs of one coin on two
// accounts: the first leg sells coins it holds to open and buys them back to
// close, the second buys with the budget and sells. Every order fills at its
// own price and size.
#include "dao_v2/strategy/arbitrage/spot_spot_hedge.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "support/arbitrage_fixture.h"
#include "support/arbitrage_round_fixture.h"
#include "support/fake_order_dao.h"

namespace {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::arbitrage::spot_spot_hedge::SpotSpotHedge;
using lib::Json;
using support::arbitrage_round_fixture::number;
using support::arbitrage_round_fixture::Placed;
using support::arbitrage_round_fixture::placed_on;
using support::fake_order_dao::FakeOrderDao;

using SpotSpotHedgeTest = support::arbitrage_round_fixture::SpotSpotRoundFixture<SpotSpotHedge>;

// Both legs trade one coin amount; the budget goes to the leg that buys to
// open, whichever is configured first, and a new budget replaces the old.
TEST_F(SpotSpotHedgeTest, TheBudgetGoesToTheBuyingLeg) {
  EXPECT_TRUE(std::make_shared<SpotSpotHedge>(support::arbitrage_fixture::fresh_params(), runner, Json("a"))
                  ->is_equal_amount);
  struct Case {
    const char* primary_side;
    const char* primary_currency;
    const char* secondary_currency;
  };
  for (const Case& c : {Case{"bid", "250.5", "0"}, Case{"ask", "0", "250.5"}}) {
    SCOPED_TRACE(c.primary_side);
    hedge->primary_side = c.primary_side;
    hedge->total_trade = 1000;
    run(hedge->_init_currency());
    hedge->total_trade = 250.5;
    run(hedge->_init_currency());
    EXPECT_EQ(hedge->primary_config["currency"], c.primary_currency);
    EXPECT_EQ(hedge->secondary_config["currency"], c.secondary_currency);
  }
}

// A leg that is not a spot pair refuses the start with the parameter error.
TEST_F(SpotSpotHedgeTest, AContractLegIsRefusedAtStart) {
  auto made = make_kind<SpotSpotHedge>(support::arbitrage_fixture::fresh_params());
  try {
    run(made->init());
    ADD_FAILURE() << "accepted";
  } catch (const exceptions::common_exception::CommonException& e) {
    EXPECT_EQ(e.code, 10016);
    EXPECT_EQ(e.params.dump().find("交易对类型必须为现货") == std::string::npos, false) << e.params.dump();
  }
}

// An opening sells on the first leg the coins it holds and buys the same
// coins on the second, which makes up what it lags behind: 1.0 sold and 0.98
// bought before, so 0.02 more. Both fills are booked; the capital in use is
// what the buying leg spent.
TEST_F(SpotSpotHedgeTest, AnOpeningSellsHeldCoinsAndTheBuyingLegCatchesUp) {
  struct Case {
    const char* name;
    const char* sold_before;
    const char* bought_before;
    double buys;
  };
  for (const Case& c : {Case{"a fresh start", "0", "0", 1}, Case{"the buying leg lags", "1.0", "0.98", 1.02}}) {
    SCOPED_TRACE(c.name);
    fresh();
    sell_conf()["amount"] = c.sold_before;
    buy_conf()["amount"] = c.bought_before;
    open();
    const std::vector<Placed> sold = placed_on(*dao);
    const std::vector<Placed> bought = placed_on(*buy_dao);
    ASSERT_EQ(sold.size(), 1u);
    ASSERT_EQ(bought.size(), 1u);
    EXPECT_EQ(sold[0].side, Side::sell);
    EXPECT_EQ(bought[0].side, Side::buy);
    EXPECT_EQ(sold[0].kind, Kind::limit);
    EXPECT_NEAR(sold[0].amount, 1, 1e-9);
    EXPECT_NEAR(bought[0].amount, c.buys, 1e-9);
    EXPECT_EQ(round_keys(), (std::vector<std::string>{"openStart", "openFinish"}));
    EXPECT_EQ(states(), std::vector<std::string>{"start"});
    EXPECT_NEAR(number(sell_conf()["sheet"]), sold[0].amount, 1e-9);
    EXPECT_NEAR(hedge->used_trade, number(buy_conf()["trade"]), 1e-9);
    EXPECT_GT(hedge->used_trade, 0);
  }
}

// Too few coins on the selling leg for the round's minimum: nothing goes out.
TEST_F(SpotSpotHedgeTest, TooFewHeldCoinsOpenNothing) {
  fresh(0.01);
  open();
  EXPECT_TRUE(placed_on(*dao).empty());
  EXPECT_TRUE(placed_on(*buy_dao).empty());
  EXPECT_TRUE(round_keys().empty());
}

// A closing buys the coins back on the first leg with its quote currency and
// sells the same share on the second; a first leg without the quote for its
// share refuses a round that is not the last.
TEST_F(SpotSpotHedgeTest, AClosingBuysBackAndSellsTheSameShare) {
  hold(5);
  EXPECT_EQ(close(), Json(nullptr));
  const std::vector<Placed> bought = placed_on(*dao);
  const std::vector<Placed> sold = placed_on(*buy_dao);
  ASSERT_EQ(bought.size(), 1u);
  ASSERT_EQ(sold.size(), 1u);
  EXPECT_EQ(bought[0].side, Side::buy);
  EXPECT_EQ(sold[0].side, Side::sell);
  EXPECT_NEAR(bought[0].amount, 1, 1e-9);
  EXPECT_NEAR(sold[0].amount, 1, 1e-9);
  EXPECT_NEAR(number(sell_conf()["sheet"]), 4, 1e-9);
  EXPECT_NEAR(number(buy_conf()["amount"]), 4, 1e-9);
  EXPECT_EQ(round_keys(), (std::vector<std::string>{"closeStart", "closeFinish"}));

  fresh(0, 50);
  hold(5);
  EXPECT_EQ(close(), Json(false));
  EXPECT_TRUE(placed_on(*dao).empty());
  EXPECT_TRUE(placed_on(*buy_dao).empty());
}

}  // namespace
