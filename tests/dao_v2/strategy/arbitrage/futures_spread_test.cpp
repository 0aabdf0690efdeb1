// The futures spreads on two scripted perpetual legs (USDT-margined, or
// coin-margined for the coin class): the first leg sells to open and buys
// back to close, the second buys and sells. Every order fills at its own
// price and size unless a test scripts otherwise.
#include "dao_v2/strategy/arbitrage/futures_coin.h"
#include "dao_v2/strategy/arbitrage/futures_usdt.h"
#include "dao_v2/strategy/arbitrage/futures_usdt_coin.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/value_text.h"
#include "support/arbitrage_fixture.h"
#include "support/arbitrage_round_fixture.h"
#include "support/fake_order_dao.h"

namespace {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::arbitrage::futures_coin::FuturesCoin;
using dao_v2::strategy::arbitrage::futures_spread::FuturesSpread;
using dao_v2::strategy::arbitrage::futures_usdt::FuturesUsdt;
using dao_v2::strategy::arbitrage::futures_usdt_coin::FuturesUsdtCoin;
using lib::Json;
using support::arbitrage_fixture::FundingDao;
using support::arbitrage_fixture::SWAP_ID;
using support::arbitrage_round_fixture::fill_each_order;
using support::arbitrage_round_fixture::number;
using support::arbitrage_round_fixture::Placed;
using support::arbitrage_round_fixture::placed_on;
using ScriptedSwapOrder = support::future_grid_fixture::ScriptedSwapOrder;

Json figures_of(const Json& conf) {
  Json out = Json::object();
  for (const char* key : {"trade", "amount", "sheet", "price", "showCost", "showAmount"}) {
    if (conf.contains(key)) out[key] = conf[key];
  }
  return out;
}

class FuturesSpreadTest : public support::arbitrage_fixture::ArbitrageFixture {
 protected:
  void SetUp() override {
    ArbitrageFixture::SetUp();
    second_dao->set_engine_context(runner->engine);
    second_dao->cache_balance_data["usdt"] = Json{{"total", 100000}, {"free", 100000}};
    fresh(true);
  }
  // A strategy holding nothing, 500 a leg, both legs "over", on two
  // perpetuals of separate accounts; coin-margined ones for the coin class.
  // `mixed`: the USDT-to-coin class, the second leg coin-margined.
  void fresh(bool equal_amount, bool coin = false, bool mixed = false) {
    for (FundingDao* leg : {future_dao.get(), second_dao.get()}) {
      leg->placed.clear();
      leg->order_replies.clear();
      leg->position_ok = true;
    }
    channel->logs.clear();
    channel->states.clear();
    future_dao->margin_free_balance = Json(100000);
    second_dao->margin_free_balance = Json(100000);
    if (mixed) {
      futures = bare_kind<FuturesUsdtCoin>(true);
    } else if (coin) {
      futures = bare_kind<FuturesCoin>(true);
    } else {
      futures = bare_kind<FuturesUsdt>(true);
      futures->is_equal_amount = equal_amount;
    }
    for (FundingDao* leg : {future_dao.get(), second_dao.get()}) {
      const bool coin_leg = coin || (mixed && leg == second_dao.get());
      leg->coin_key = coin_leg ? "btc" : leg->coin_key;
      leg->currency_key = coin_leg ? "usd" : leg->currency_key;
      leg->balance_key = coin_leg ? "btc" : leg->balance_key;
    }
    swap_order = contract_leg(future_dao, "key-1", coin);
    second = contract_leg(second_dao, "key-2", coin || mixed);
    futures->primary_order = swap_order;
    futures->primary_dao = future_dao;
    futures->secondary_order = second;
    futures->secondary_dao = second_dao;
    swap_order->retry_sleep_time = 0.5;
    second->retry_sleep_time = 0.5;
    first_conf() = Json{{"currency", "500"}, {"priceType", "over"}};
    second_conf() = Json{{"currency", "500"}, {"priceType", "over"}};
    set_book(*future_dao, 100, 100);
    set_book(*second_dao, 100, 100);
    fill_each_order(*future_dao, "a");
    fill_each_order(*second_dao, "b");
  }
  std::shared_ptr<ScriptedSwapOrder> contract_leg(const std::shared_ptr<FundingDao>& leg_dao, const char* key,
                                                  bool coin) {
    auto made = std::make_shared<ScriptedSwapOrder>(std::weak_ptr<void>(), channel, SWAP_ID, std::string(key),
                                                    std::string("quant:arb"), nullptr, std::nullopt, std::nullopt);
    if (coin) made->record = support::future_grid_fixture::coin_margined_record();
    made->set_engine_context(runner->engine);
    made->fake_dao = leg_dao;
    run(made->init());
    return made;
  }
  Json& first_conf() { return futures->primary_config; }
  Json& second_conf() { return futures->secondary_config; }
  std::shared_ptr<void> kept_alive() const override { return futures; }

  void open(double first_price = 100, double second_price = 100) {
    run(futures->_open(swap_order, first_conf(), second, second_conf(), first_price, second_price, std::nullopt));
  }
  Json close(bool check_end = false) {
    std::optional<std::string> over;
    if (check_end) over = "over";
    return run(futures->_close(swap_order, first_conf(), second, second_conf(), 100, 100, std::nullopt,
                               check_end ? 10 : 1, over, over, check_end));
  }
  std::vector<std::string> round_keys() const { return support::arbitrage_round_fixture::round_keys(*channel); }
  // `sheets` held on each leg at 100: the first short, the second long.
  void hold(double sheets) {
    const std::string text = lib::value_text::double_repr(sheets);
    const std::string value = lib::value_text::double_repr(sheets * 100);
    for (Json* conf : {&first_conf(), &second_conf()}) {
      *conf = Json{{"currency", "500"}, {"priceType", "over"}, {"trade", value}, {"amount", text},
                   {"sheet", text},     {"price", "100"}};
    }
    future_dao->set_position(0, 0, sheets, sheets);
    second_dao->set_position(sheets, sheets, 0, 0);
  }

  std::shared_ptr<FundingDao> second_dao = std::make_shared<FundingDao>(channel);
  std::shared_ptr<ScriptedSwapOrder> second;
  std::shared_ptr<FuturesSpread> futures;
};

// The USDT class sizes its legs to one coin amount unless the runner says
// otherwise; the coin class always to one value.
TEST_F(FuturesSpreadTest, EachClassSizesItsLegsAsTheRunnerBuildsIt) {
  const Json params = support::arbitrage_fixture::fresh_params();
  EXPECT_TRUE(std::make_shared<FuturesUsdt>(params, runner, Json("a"))->is_equal_amount);
  EXPECT_FALSE(std::make_shared<FuturesUsdt>(params, runner, Json("b"), false)->is_equal_amount);
  EXPECT_FALSE(std::make_shared<FuturesCoin>(params, runner, Json("c"))->is_equal_amount);
}

// The price types decide the order of the legs: takers and market orders go
// at once; a maker leg rests first and the other follows for what it filled.
TEST_F(FuturesSpreadTest, AnOpeningPlacesBothLegsByTheirPriceTypes) {
  struct Case {
    const char* first_type;
    const char* second_type;
    Kind first_kind;
    Kind second_kind;
  };
  const std::vector<Case> cases = {
      {"over", "over", Kind::limit, Kind::limit},
      {"market", "over", Kind::limit, Kind::limit},
      {"maker", "over", Kind::maker, Kind::limit},
      {"maker", "maker", Kind::maker, Kind::limit},
      {"over", "maker", Kind::limit, Kind::maker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first_type) + "/" + c.second_type);
    fresh(true);
    first_conf()["priceType"] = c.first_type;
    second_conf()["priceType"] = c.second_type;
    fill_each_order(*future_dao, "a", c.first_kind == Kind::maker ? 2 : 0);
    fill_each_order(*second_dao, "b", c.second_kind == Kind::maker ? 2 : 0);
    open();
    const std::vector<Placed> first = placed_on(*future_dao);
    const std::vector<Placed> other = placed_on(*second_dao);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(first[0].side, Side::sell);
    EXPECT_EQ(first[0].kind, c.first_kind);
    EXPECT_EQ(other[0].side, Side::buy);
    EXPECT_EQ(other[0].kind, c.second_kind);
    // Equal amounts: the same coins on both legs, one coin a round (oneTrade 100 at 100).
    EXPECT_EQ(first[0].amount, other[0].amount);
    EXPECT_NEAR(first[0].amount, 1, 0.01);
    EXPECT_EQ(round_keys(), (std::vector<std::string>{"openStart", "openFinish"}));
    EXPECT_EQ(states(), std::vector<std::string>{"start"});
    // Both fills are booked as contract legs, and the capital in use is both values.
    EXPECT_EQ(number(first_conf()["sheet"]), first[0].amount);
    EXPECT_EQ(number(second_conf()["sheet"]), other[0].amount);
    EXPECT_EQ(first_conf()["showAmount"], first_conf()["amount"]);
    EXPECT_NEAR(futures->used_trade, number(first_conf()["trade"]) + number(second_conf()["trade"]), 1e-6);
  }
}

// In value sizing the second leg makes up what its booked value lags behind
// the first's, within its free margin.
TEST_F(FuturesSpreadTest, ValueSizingEvensOutTheBookedValues) {
  struct Case {
    const char* name;
    double second_free;
    double second_value;
  };
  const std::vector<Case> cases = {
      {"free margin enough", 100000, 110},
      {"free margin bounds it", 105, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(false);
    first_conf()["trade"] = "1000";
    second_conf()["trade"] = "990";
    first_conf()["currency"] = "5000";
    second_conf()["currency"] = "5000";
    second_dao->margin_free_balance = Json(c.second_free);
    open();
    const std::vector<Placed> first = placed_on(*future_dao);
    const std::vector<Placed> other = placed_on(*second_dao);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_NEAR(first[0].amount * first[0].price, 100, 0.2);
    EXPECT_NEAR(other[0].amount * other[0].price, c.second_value, 0.2);
  }
}

// A round that cannot be placed ends before its first order and tells the
// host nothing.
TEST_F(FuturesSpreadTest, ARoundThatCannotBePlacedLeavesNoTrace) {
  struct Case {
    const char* name;
    std::function<void()> set_up;
  };
  const std::vector<Case> cases = {
      {"the allotment is spent", [this] { second_conf()["trade"] = "499.99"; }},
      {"the cached margin is short", [this] { future_dao->margin_free_balance = Json(10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(true);
    c.set_up();
    open();
    EXPECT_TRUE(placed_on(*future_dao).empty());
    EXPECT_TRUE(placed_on(*second_dao).empty());
    EXPECT_TRUE(round_keys().empty());
    EXPECT_TRUE(states().empty());
  }
  // A short cached margin ends the round before the fresh figures are asked.
  EXPECT_EQ(future_dao->margin_reads, 1);
}

// The following leg takes what the maker leg filled; a maker leg given up
// on the spread before it filled leaves it unplaced, and the round still ends.
TEST_F(FuturesSpreadTest, TheFollowingLegTakesWhatTheMakerFilled) {
  first_conf()["priceType"] = "maker";
  fill_each_order(*future_dao, "a", 1);
  open();
  const std::vector<Placed> first = placed_on(*future_dao);
  const std::vector<Placed> other = placed_on(*second_dao);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].amount, number(first_conf()["amount"]));

  fresh(true);
  first_conf()["priceType"] = "maker";
  fill_each_order(*future_dao, "a", 1);
  // The high direction's opening wants the ratio at least 0.01; it fell to 0.005.
  futures->current_open_ratio = 0.005;
  run(futures->_open(swap_order, first_conf(), second, second_conf(), 100, 100, 0.01));
  EXPECT_TRUE(placed_on(*second_dao).empty());
  EXPECT_EQ(round_keys(), (std::vector<std::string>{"openStart", "ratioHigh", "openFinish"}));
  EXPECT_FALSE(second_conf().contains("sheet"));
}

// A closing round takes its share of both legs' contracts and books each
// out; the last one closes everything and starts the closing totals again.
TEST_F(FuturesSpreadTest, ClosingRoundsTakeTheirShareAndTheLastClosesAll) {
  hold(5);
  EXPECT_EQ(close(), Json(true));
  std::vector<Placed> first = placed_on(*future_dao);
  std::vector<Placed> other = placed_on(*second_dao);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(first[0].side, Side::buy);
  EXPECT_EQ(other[0].side, Side::sell);
  EXPECT_EQ(first[0].amount, 1);
  EXPECT_EQ(other[0].amount, 1);
  EXPECT_EQ(figures_of(first_conf()), (Json{{"trade", "400.0"}, {"amount", "4.0"}, {"sheet", "4.0"},
                                            {"price", "100"}, {"showCost", "400.0"}, {"showAmount", "4.0"}}));
  EXPECT_EQ(number(second_conf()["sheet"]), 4);
  EXPECT_GT(number(first_conf()["closeAmount"]), 0);
  EXPECT_EQ(round_keys(), (std::vector<std::string>{"closeStart", "closeFinish"}));

  // 1.001 left: no more than one round and two minimums; all of it goes.
  hold(1.001);
  first_conf()["closeAmount"] = "3.5";
  second_conf()["closeAmount"] = "3.5";
  future_dao->placed.clear();
  second_dao->placed.clear();
  EXPECT_EQ(close(), Json(true));
  first = placed_on(*future_dao);
  other = placed_on(*second_dao);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(first[0].amount, 1.001);
  EXPECT_EQ(other[0].amount, 1.001);
  EXPECT_EQ(number(first_conf()["sheet"]), 0);
  for (Json* conf : {&first_conf(), &second_conf()}) {
    EXPECT_EQ((*conf)["closeAmount"], "0");
    EXPECT_EQ((*conf)["closeTrade"], "0");
    EXPECT_EQ((*conf)["closePrice"], "0");
  }
  EXPECT_EQ(futures->used_trade, 0);
}

// The close-out mode skips the checks; nothing to close on a leg is the end.
TEST_F(FuturesSpreadTest, TheCloseOutStopsOnALegWithNothingToClose) {
  hold(5);
  second_dao->set_position(0, 0, 0, 0);
  EXPECT_EQ(close(true), Json(false));
  EXPECT_TRUE(placed_on(*future_dao).empty());
  // Not the last round and a leg short of its share: refused.
  EXPECT_EQ(close(), Json(false));
  EXPECT_TRUE(states().empty());
}

// The coin class's rounds count coins: one coin a round at 100 is one
// contract of 100 USD on each leg, and the capital in use is both legs'
// coins over their leverage.
TEST_F(FuturesSpreadTest, TheCoinClassCountsItsRoundsInCoin) {
  fresh(false, true);
  futures->one_trade = 1;
  first_conf() = Json{{"currency", "5"}, {"priceType", "over"}, {"leverage", "2"}};
  second_conf() = Json{{"currency", "5"}, {"priceType", "over"}};
  open();
  const std::vector<Placed> first = placed_on(*future_dao);
  const std::vector<Placed> other = placed_on(*second_dao);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(first[0].side, Side::sell);
  EXPECT_EQ(other[0].side, Side::buy);
  EXPECT_EQ(first[0].amount, other[0].amount);
  EXPECT_EQ(number(first_conf()["sheet"]), first[0].amount);
  const double coins = number(first_conf()["amount"]) / 2 + number(second_conf()["amount"]);
  EXPECT_GT(coins, 0);
  EXPECT_NEAR(futures->used_trade, coins, 1e-8);
  EXPECT_EQ(round_keys(), (std::vector<std::string>{"openStart", "openFinish"}));
}

// The coin class's closing round counts coins too: one coin at the average
// opening price of 100 is one 100-USD contract, raised to two pair minimums
// of one contract; the same share of the other leg goes.
TEST_F(FuturesSpreadTest, TheCoinClassClosesByTheCoinsOfARound) {
  fresh(false, true);
  futures->one_trade = 1;
  hold(5);
  EXPECT_EQ(close(), Json(true));
  const std::vector<Placed> first = placed_on(*future_dao);
  const std::vector<Placed> other = placed_on(*second_dao);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(first[0].side, Side::buy);
  EXPECT_EQ(other[0].side, Side::sell);
  EXPECT_EQ(first[0].amount, 2);
  EXPECT_EQ(other[0].amount, 2);
  EXPECT_EQ(number(first_conf()["sheet"]), 3);
  EXPECT_EQ(number(second_conf()["sheet"]), 3);
}

// The USDT-to-coin class puts the whole budget on the USDT-margined leg and
// opens from a fresh start: the coin-margined leg, given no budget, is
// bounded by its free coins valued at the round's price. The round is the
// round minimum, two of the coin contract's 100-USD sheets (200): 0.5 coin
// at 100 is short of it, 10 coins are not. Only the USDT-margined leg counts
// in the capital in use.
TEST_F(FuturesSpreadTest, TheUsdtToCoinClassOpensFromAFreshStart) {
  struct Case {
    const char* name;
    double free_coins;
    bool opens;
  };
  for (const Case& c : {Case{"enough coins", 10, true}, Case{"too few coins", 0.5, false}}) {
    SCOPED_TRACE(c.name);
    fresh(false, false, true);
    futures->total_trade = 500;
    run(futures->_init_currency());
    EXPECT_EQ(first_conf()["currency"], "500.0");
    EXPECT_EQ(second_conf()["currency"], "0");
    second_dao->margin_free_balance = Json(c.free_coins);
    open();
    EXPECT_EQ(placed_on(*future_dao).size(), c.opens ? 1u : 0u);
    EXPECT_EQ(placed_on(*second_dao).size(), c.opens ? 1u : 0u);
    if (!c.opens) continue;
    // Two coins of the USDT-margined contract against two 100-USD contracts.
    EXPECT_NEAR(placed_on(*future_dao)[0].amount, 2, 0.01);
    EXPECT_EQ(placed_on(*second_dao)[0].amount, 2);
    EXPECT_EQ(second_conf()["sheet"], "2.0");
    EXPECT_EQ(futures->used_trade, number(first_conf()["trade"]));
  }
}

// A low-direction round hands the legs in swapped (the coin-margined leg
// first); each is still sized to its own pair's steps. A round of 250 at 50
// is two whole 100-USD contracts on the coin-margined leg, so the
// USDT-margined leg takes the same 200, four coins.
TEST_F(FuturesSpreadTest, ALowDirectionRoundSizesEachLegToItsOwnPair) {
  fresh(false, false, true);
  futures->total_trade = 500;
  run(futures->_init_currency());
  futures->one_trade = 250;
  set_book(*future_dao, 50, 50);
  set_book(*second_dao, 50, 50);
  second_dao->margin_free_balance = Json(10);
  run(futures->_open(second, second_conf(), swap_order, first_conf(), 50, 50, std::nullopt));
  const std::vector<Placed> usdt_leg = placed_on(*future_dao);
  const std::vector<Placed> coin_leg = placed_on(*second_dao);
  ASSERT_EQ(usdt_leg.size(), 1u);
  ASSERT_EQ(coin_leg.size(), 1u);
  EXPECT_EQ(coin_leg[0].amount, 2);
  // Four coins' worth, placed at the taker's price.
  EXPECT_NEAR(usdt_leg[0].amount * usdt_leg[0].price, 200, 0.2);
  EXPECT_NEAR(usdt_leg[0].amount, 4, 0.01);
  EXPECT_EQ(second_conf()["sheet"], "2.0");
}

}  // namespace
