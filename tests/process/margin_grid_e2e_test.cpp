// The margin grid through the real engine binary on the simulated exchange:
// the host starts "gridOpen" with the trade type "margin" on a Binance spot
// pair, and the engine's own Binance margin data-access object places,
// checks and cancels the grid's orders in the account's cross margin wallet
// (or the pair's isolated one), never borrowing. Here: the runner's choice,
// the start refusals, a full cycle, and the stop with and without the sell-out.
#include <gtest/gtest.h>

#include "support/margin_grid_e2e.h"

using namespace support::margin_grid_e2e;

namespace {

// ---- the runner's choice and the start refusals

TEST_F(MarginGridEndToEnd, OnBinanceTheRunnerBuildsTheMarginGridInTheMarginWallet) {
  const Market m = margin_market("mcyc", 102);
  start_margin(m);
  const Market w = wallet(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), w); })) << describe(exchange(), w);
  // Nothing went to the spot wallet, which holds nothing.
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  const Json layout = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; });
  ASSERT_FALSE(layout.is_null()) << "no gridInfo with the layout";
  EXPECT_EQ(layout.value("strategyStatus", Json()), "running");
  EXPECT_EQ(layout.value("currency", Json()), "USDT");

  // The layout's orders, highest first: the pair sets no least value, so
  // every level spends the same quarter of the investment, 250 USDT, in
  // coin rounded down to the amount step; the level at 105, above the
  // price, buys at most 0.2 % through it (102 × 1.002 = 102.204, at the
  // price step 102.2) and at once, and sells one step up what it bought
  // less the exchange's 0.1 % fee in coin (2.38 − 0.00238, down to 2.377).
  struct Placed {
    const char* side;
    double price, amount;
  };
  const std::vector<Placed> expected{
      {"buy", 102.2, 2.38}, {"buy", 100, 2.5}, {"buy", 95, 2.631}, {"buy", 90, 2.777}, {"sell", 110, 2.377}};
  const auto placed = orders_of(exchange(), w);
  ASSERT_EQ(placed.size(), expected.size()) << describe(exchange(), w);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(placed[i].side, expected[i].side) << describe(exchange(), w);
    EXPECT_EQ(placed[i].price, expected[i].price) << describe(exchange(), w);
    EXPECT_EQ(placed[i].amount, expected[i].amount) << describe(exchange(), w);
  }

  ASSERT_NO_FATAL_FAILURE(one_cycle(w));
  expect_no_borrowing(m);
}

TEST_F(MarginGridEndToEnd, StartRefusalsAnswerWithTheirCodeAndChangeNothing) {
  struct Case {
    const char* name;
    Json extra;
    int code;
  };
  const std::vector<Case> cases{
      {"equalprices", Json{{"maxPrice", 100}, {"minPrice", 100}}, 10028},
      {"inverted", Json{{"maxPrice", 90}, {"minPrice", 110}}, 10028},
      {"investment", Json{{"initCurrency", 0}}, 10016},
      // The margin wallet's 1000 USDT, not the empty spot wallet, is what is free.
      {"freebalance", Json{{"initCurrency", 5000}}, 10031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = margin_market(std::string("mref") + c.name, 102);
    const Json answer = refused_start(m, margin_params(m, c.extra));
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    EXPECT_TRUE(orders_of(exchange(), wallet(m)).empty());
  }
  // Without a trigger type the grid must not start trading at once.
  const Market m = margin_market("mrefnotrigger", 102);
  Json params = margin_params(m);
  params.erase("triggerType");
  const Json answer = refused_start(m, params);
  EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
  EXPECT_EQ(answer.value("code", Json()), 10016) << text(answer);
  EXPECT_EQ(answer.value("msg", Json()), "参数triggerType有误") << text(answer);
}

TEST_F(MarginGridEndToEnd, AnInvestmentBelowTheLevelsMinimumEndsTheRunWithTheLeastItNeeds) {
  const Market m = margin_market("mmin", 102);
  const std::size_t from = host().frame_count();
  start_margin(m, Json{{"initCurrency", 0.01}});
  Json refusal;
  ASSERT_TRUE(eventually([&] {
    const auto frames = host().frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (of_strategy(frames[i], m.strategy_id) && frames[i].payload.value("msg_key", Json()) == "gridBalanceError") {
        refusal = frames[i].payload;
        return true;
      }
    }
    return false;
  })) << "no gridBalanceError: " << [&] {
    std::string all;
    const auto frames = host().frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (of_strategy(frames[i], m.strategy_id)) all += text(frames[i].payload) + "\n";
    }
    return all;
  }();
  // The run ends as an error with the least investment the four levels need.
  ended(m);
  EXPECT_EQ(refusal.value("status", Json()), "processError") << text(refusal);
  EXPECT_GT(figure(refusal.value("params", Json::object()), "balance"), 0.01) << text(refusal);
  EXPECT_EQ(last_info(m).value("strategyStatus", Json()), "initFailed") << text(last_info(m));
  EXPECT_TRUE(orders_of(exchange(), wallet(m)).empty()) << describe(exchange(), wallet(m));
}

TEST_F(MarginGridEndToEnd, OnAnotherMarketTheMarginGridIsNotSupported) {
  SimPair pair;
  pair.identifier = "mokx_usdt:okex";
  pair.symbol = "MOKX-USDT";
  pair.coin = "MOKX";
  pair.currency = "USDT";
  pair.market = "okex";
  const Market m = list_market(exchange(), *publisher_, pair, "mokx", 102, 1000, "");
  const Json answer = refused_start(m, margin_params(m));
  EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
  EXPECT_EQ(answer.value("code", Json()), 10015) << text(answer);
}

// ---- the stop

TEST_F(MarginGridEndToEnd, AStopCancelsEveryOrderAndSellsTheWalletsCoinOnlyWhenAsked) {
  const std::vector<StopCase> cases = stop_cases();
  std::vector<Market> markets;
  for (const StopCase& c : cases) {
    markets.push_back(margin_market(std::string("mstop") + c.name, 102));
    start_margin(markets.back());
  }
  for (const Market& m : markets) {
    ASSERT_TRUE(eventually([&] { return laid_out(exchange(), wallet(m)); })) << describe(exchange(), wallet(m));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    const double bought = exchange().margin_asset(m.coin, m.key, "").total;
    ASSERT_GT(bought, 0) << cases[i].name;
    stop(m, cases[i].stop_params);
    EXPECT_TRUE(orders_of(exchange(), wallet(m), true).empty()) << cases[i].name << ": " << describe(exchange(), wallet(m));
    const double coin = exchange().margin_asset(m.coin, m.key, "").total;
    if (cases[i].sold) {
      EXPECT_LT(coin, 0.001) << cases[i].name;
      EXPECT_GT(exchange().margin_asset("USDT", m.key, "").total, 990) << cases[i].name;
      EXPECT_EQ(orders_of(exchange(), wallet(m)).back().type, "market") << describe(exchange(), wallet(m));
    } else {
      EXPECT_EQ(coin, bought) << cases[i].name;
    }
    const Json info = last_info(m);
    EXPECT_EQ(info.value("strategyStatus", Json()), "cancelSuccess") << cases[i].name << ": " << text(info);
    expect_no_borrowing(m);
  }
}

// ---- the isolated wallet

TEST_F(MarginGridEndToEnd, WithIsolatedTheGridTradesInThePairsIsolatedWallet) {
  const Market m = margin_market("miso", 102, 1000, true);
  start_margin(m, Json{{"isolated", "true"}});
  const Market w = wallet(m, true);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), w); })) << describe(exchange(), w);
  EXPECT_TRUE(orders_of(exchange(), wallet(m)).empty()) << "nothing in the cross wallet";
  EXPECT_GT(exchange().margin_asset(m.coin, m.key, symbol_of(m)).total, 0);
  expect_no_borrowing(m, true);
}

}  // namespace
