// The statistical spot spread on two scripted spot legs of different coins
// on two accounts: the first leg (BTC) sells coins it holds to open and buys
// them back to close, the second (ETH) buys with the budget and sells. The
// legs trade one quote value. Every order fills at its own price and size.
#include "dao_v2/strategy/arbitrage/statistical_spot.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "strategy/arb_strategy.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"
#include "support/arbitrage_fixture.h"
#include "support/arbitrage_registry.h"
#include "support/arbitrage_round_fixture.h"

namespace {

using support::arbitrage_registry::built_by_runner;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::arbitrage::spot_spot_hedge::SpotSpotHedge;
using dao_v2::strategy::arbitrage::statistical_spot::StatisticalSpot;
using lib::Json;
using support::arbitrage_round_fixture::number;
using support::arbitrage_round_fixture::Placed;
using support::arbitrage_round_fixture::placed_on;

class StatisticalSpotTest : public support::arbitrage_round_fixture::SpotSpotRoundFixture<StatisticalSpot> {
 protected:
  StatisticalSpotTest() {
    buy_name = "ETH/USDT";
    buy_coin = "eth";
  }
  // What the legs hold: `sold` coins sold at 100 on the first leg, `bought`
  // coins (and `fee` coins of fees) bought at 100 on the second.
  void hold(double sold, double bought, double fee = 0) {
    const auto text = [](double x) { return lib::value_text::double_repr(x); };
    sell_conf() = Json{{"currency", "0"},           {"priceType", "over"},     {"trade", text(sold * 100)},
                       {"amount", text(sold)},      {"sheet", text(sold)},     {"price", "100"}};
    buy_conf() = Json{{"currency", "1000"},         {"priceType", "over"},     {"trade", text(bought * 100)},
                      {"amount", text(bought)},     {"sheet", text(bought)},   {"fee", text(fee)},
                      {"price", "100"}};
    buy_dao->cache_balance_data["eth"] = Json{{"total", bought + fee}, {"free", bought + fee}};
  }
};

// The runner's class table builds the class by its name, sized in value.
TEST_F(StatisticalSpotTest, TheRunnerBuildsItSizedInValue) {
  const auto made = built_by_runner<StatisticalSpot>(strategy::arb_strategy::STATISTICAL_SPOT);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->is_equal_amount);
  EXPECT_EQ(made->process_type_name, "arb");
}

// An opening sells one round's value of the first coin at the round's
// price and buys as much value of the second, the
// buying leg making up the value it lags: 500 sold before against 4.4
// coins and 0.1 of fee bought at 100 (450) is 50 more. The capital in use
// is what the buying leg spent.
TEST_F(StatisticalSpotTest, AnOpeningTradesOneValueOnBothLegs) {
  struct Case {
    const char* name;
    double sold_before, bought_before, fee_before;
    double buy_price;
    double one_trade;
    double sells;
    double buys_value;
  };
  const std::vector<Case> cases = {
      {"a fresh start at equal prices", 0, 0, 0, 100, 100, 1, 100},
      {"a fresh start, the second coin at half the price", 0, 0, 0, 50, 100, 1, 100},
      {"the buying leg lags by 50", 5, 4.4, 0.1, 50, 100, 1, 150},
      // 33.3337 at 100 is 0.333337 coin: the coins to sell round down to the
      // pair's 5 places, never up past the round's value.
      {"a value between two coin steps", 0, 0, 0, 100, 33.3337, 0.33333, 33.333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (c.sold_before > 0) hold(c.sold_before, c.bought_before, c.fee_before);
    set_book(*buy_dao, c.buy_price, c.buy_price);
    hedge->one_trade = c.one_trade;
    const double spent_before = number(buy_conf().value("trade", Json(0)));
    open(100, c.buy_price);
    const std::vector<Placed> sold = placed_on(*dao);
    const std::vector<Placed> bought = placed_on(*buy_dao);
    ASSERT_EQ(sold.size(), 1u);
    ASSERT_EQ(bought.size(), 1u);
    EXPECT_EQ(sold[0].side, Side::sell);
    EXPECT_EQ(bought[0].side, Side::buy);
    // The value at the round's price of 100, whatever the taker order's price.
    EXPECT_NEAR(sold[0].amount, c.sells, 1e-9);
    // The value at the second coin's price, within the taker order's margin.
    EXPECT_NEAR(bought[0].amount * c.buy_price, c.buys_value, c.buys_value * 0.002);
    EXPECT_EQ(round_keys(), (std::vector<std::string>{"openStart", "openFinish"}));
    EXPECT_EQ(states(), std::vector<std::string>{"start"});
    EXPECT_NEAR(number(sell_conf()["sheet"]), c.sold_before + c.sells, 1e-9);
    EXPECT_NEAR(number(buy_conf()["trade"]), spent_before + bought[0].amount * bought[0].price, 1e-8);
    EXPECT_NEAR(hedge->used_trade, number(buy_conf()["trade"]), 1e-9);
  }
}

// The fresh free coins cut down only the budget's last round: a round that
// is not the last and finds fewer coins than it sells waits, placing
// nothing; the last round (50 of the budget left) sells what is free.
TEST_F(StatisticalSpotTest, FreshBalancesCutDownOnlyTheLastRound) {
  struct Case {
    const char* name;
    double spent;  // of the budget of 1000, on both legs at 100
    double sells;  // 0: nothing placed
  };
  for (const Case& c : {Case{"not the last", 0, 0}, Case{"the last", 9.5, 0.3}}) {
    SCOPED_TRACE(c.name);
    fresh();
    if (c.spent > 0) hold(c.spent, c.spent);
    dao->on_balance_update = [this](bool is_update) {
      if (is_update) dao->cache_balance_data["btc"] = Json{{"total", 0.3}, {"free", 0.3}};
    };
    open();
    dao->on_balance_update = nullptr;
    const std::vector<Placed> sold = placed_on(*dao);
    if (c.sells == 0) {
      EXPECT_TRUE(sold.empty());
      EXPECT_TRUE(placed_on(*buy_dao).empty());
      EXPECT_TRUE(round_keys().empty());
      continue;
    }
    ASSERT_EQ(sold.size(), 1u);
    EXPECT_NEAR(sold[0].amount, c.sells, 1e-9);
    const std::vector<Placed> bought = placed_on(*buy_dao);
    ASSERT_EQ(bought.size(), 1u);
    EXPECT_NEAR(bought[0].amount * 100, c.sells * 100, 0.1);
  }
}

// A closing round's value becomes the buy-back at the first coin's price
// now, whatever it opened at (100): 100 at 50 buys back 2 of the 5 coins
// sold, and the second leg sells the same share of what it holds.
TEST_F(StatisticalSpotTest, AClosingBuysBackOneValueAtTodaysPrice) {
  struct Case {
    double sell_price;
    double buys_back, sells;
  };
  for (const Case& c : {Case{100, 1, 1}, Case{50, 2, 2}}) {
    SCOPED_TRACE(c.sell_price);
    fresh();
    hold(5, 5);
    EXPECT_EQ(close(c.sell_price, 100), Json(nullptr));
    const std::vector<Placed> bought = placed_on(*dao);
    const std::vector<Placed> sold = placed_on(*buy_dao);
    ASSERT_EQ(bought.size(), 1u);
    ASSERT_EQ(sold.size(), 1u);
    EXPECT_EQ(bought[0].side, Side::buy);
    EXPECT_EQ(sold[0].side, Side::sell);
    EXPECT_NEAR(bought[0].amount, c.buys_back, 1e-9);
    EXPECT_NEAR(sold[0].amount, c.sells, 1e-9);
    EXPECT_NEAR(number(sell_conf()["sheet"]), 5 - c.buys_back, 1e-9);
    EXPECT_EQ(round_keys(), (std::vector<std::string>{"closeStart", "closeFinish"}));
  }
}

// The last closing round of either spot-to-spot class ends the cycle: both
// legs' books and closing totals are written as whole zeros, the opening
// prices stay, and no capital is in use.
template <class Kind>
class SpotCycleEnd : public support::arbitrage_round_fixture::SpotSpotRoundFixture<Kind> {};
using SpotClasses = ::testing::Types<SpotSpotHedge, StatisticalSpot>;
TYPED_TEST_SUITE(SpotCycleEnd, SpotClasses);

TYPED_TEST(SpotCycleEnd, TheLastClosingClearsBothLegs) {
  this->hold(1);
  EXPECT_EQ(this->close(), Json(nullptr));
  ASSERT_EQ(placed_on(*this->dao).size(), 1u);
  ASSERT_EQ(placed_on(*this->buy_dao).size(), 1u);
  for (const char* key : {"trade", "amount", "sheet", "showCost", "showAmount", "closeAmount", "closeTrade",
                          "closePrice"}) {
    EXPECT_EQ(this->sell_conf()[key], Json("0")) << key;
    EXPECT_EQ(this->buy_conf()[key], Json("0")) << key;
  }
  EXPECT_EQ(this->buy_conf()["fee"], Json("0"));
  EXPECT_EQ(this->sell_conf()["price"], Json("100"));
  EXPECT_EQ(this->buy_conf()["price"], Json("100"));
  EXPECT_EQ(this->hedge->used_trade, 0);
}

}  // namespace
