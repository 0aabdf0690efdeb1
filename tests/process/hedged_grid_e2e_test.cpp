// The hedged grid through the real engine binary on the simulated exchange,
// one key on Binance spot and USD-M: the start-up refusals, the layout and
// its one amount for both legs, the cycle with funding above and below 0,
// the win of a completed level, the funding watch, and the status record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hedge_record_keys.h"
#include "support/hedged_grid_e2e.h"

using namespace support::hedged_grid_e2e;

namespace {

using HedgedGridCycleEndToEnd = HedgedGridEndToEnd;

TEST_F(HedgedGridCycleEndToEnd, StartRefusalsAnswerWithTheirCodeAndMessageAndPlaceNothing) {
  struct Case {
    const char* name;
    Json extra;
    int code;
    const char* msg;  // empty: its text is checked below
  };
  const std::vector<Case> cases{
      {"nofuture", Json{{"future", nullptr}}, 10016, "参数future有误"},
      {"maxzero", Json{{"maxPrice", 0}}, 10016, "参数maxPrice有误"},
      {"typenumber", Json{{"gridType", 1}}, 10016, "参数gridType有误"},
      {"notrigger", Json{{"triggerType", nullptr}}, 10016, "参数triggerType有误"},
      {"equal", Json{{"maxPrice", 2000}, {"minPrice", 2000}}, 10028, "网格最大价格需要大于最小价格"},
      {"inverted", Json{{"maxPrice", 1800}, {"minPrice", 2200}}, 10028, "网格最大价格需要大于最小价格"},
      {"profitloss", Json{{"profitPrice", 2100}, {"lossPrice", 2100}}, 10029, "止盈价格需要大于止损价格"},
      {"funds", Json{{"initCurrency", 5000}}, 10031, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgedMarket h = hedged(std::string("ref") + c.name, 1950);
    Json params = hedged_params(h, c.extra);
    if (params["triggerType"].is_null()) params.erase("triggerType");
    const Json answer = refused_start(h, params);
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    if (*c.msg) {
      EXPECT_EQ(answer.value("msg", Json()), c.msg) << text(answer);
    }
    EXPECT_TRUE(orders_of(exchange(), h.spot).empty() && orders_of(exchange(), h.future).empty())
        << describe_both(exchange(), h);
  }
  // A leverage of 1 is no hedge; the parameter is named with its leg.
  const HedgedMarket h = hedged("reflev", 1950);
  Json params = hedged_params(h);
  params["future"]["leverage"] = 1;
  const Json answer = refused_start(h, params);
  EXPECT_EQ(answer.value("code", Json()), 10016) << text(answer);
  EXPECT_EQ(answer.value("msg", Json()), "参数future.leverage有误") << text(answer);
  // The funds refusal names the investment and what the spot wallet has free.
  const HedgedMarket f = hedged("reffunds", 1950);
  const Json funds = refused_start(f, hedged_params(f, Json{{"initCurrency", 5000}}));
  EXPECT_EQ(funds.value("msg", Json()), "可用资金不足，投入资金为 5000.0, 当前可用 1000.0") << text(funds);
}

// Each grid on pairs of its own: the levels of its record, and the buys that
// rest below the price. A geometric grid of 100 to 200 in 4 steps on a
// perpetual priced to one place lays out as its sell prices rounded up twice.
TEST_F(HedgedGridCycleEndToEnd, TheLayoutGivesEachLevelItsPricesAndOneAmountOnThePerpetualsStep) {
  struct Level {
    double bid, ask;
  };
  struct Case {
    const char* name;
    double price;
    Json extra;
    int future_places;
    std::vector<Level> levels;
    std::multiset<double> resting;
  };
  const std::vector<Case> cases{
      {"arith", 1950, Json::object(), 2, {{1800, 1900}, {1900, 2000}, {2000, 2100}, {2100, 2200}}, {1800, 1900}},
      {"geom",
       130,
       Json{{"gridType", "2"}, {"maxPrice", 200}, {"minPrice", 100}},
       1,
       {{100, 119}, {118.9, 141.4}, {141.4, 168.2}, {168.2, 200.1}},
       {100, 118.9}},
  };
  std::vector<HedgedMarket> markets;
  for (const Case& c : cases) {
    HedgedAccount account;
    account.future_price_places = c.future_places;
    markets.push_back(hedged(std::string("lay") + c.name, c.price, account));
    start_grid(markets.back(), c.extra);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const HedgedMarket& h = markets[i];
    SCOPED_TRACE(c.name);
    const Json info = wait_info(h, [](const Json& r) { return levels_of(r).size() == 4; });
    ASSERT_FALSE(info.is_null()) << text(last_info(h));
    const std::vector<Json> levels = levels_of(info);
    const double amount = figure(info, "gridOpenAmount");
    for (std::size_t l = 0; l < levels.size(); ++l) {
      EXPECT_EQ(level_figure(levels[l], "s_bp"), c.levels[l].bid) << text(levels[l]);
      EXPECT_EQ(level_figure(levels[l], "s_ap"), c.levels[l].ask) << text(levels[l]);
      EXPECT_EQ(level_figure(levels[l], "f_bp"), c.levels[l].bid) << text(levels[l]);
      EXPECT_EQ(level_figure(levels[l], "f_ap"), c.levels[l].ask) << text(levels[l]);
      EXPECT_EQ(level_figure(levels[l], "s_ba"), amount) << text(levels[l]);
      EXPECT_EQ(levels[l].value("id", std::string()), std::to_string(l + 1)) << text(levels[l]);
    }
    // One amount for both legs, on the perpetual's step of 0.001.
    EXPECT_NEAR(amount * 1000, std::round(amount * 1000), 1e-6) << text(info);
    EXPECT_EQ(figure(info, "orderIndex"), 5) << text(info);
    EXPECT_EQ(info.value("strategyStatus", Json()), "running") << text(info);
    // Only the levels below the price buy, each the one amount; nothing on the perpetual.
    EXPECT_TRUE(eventually([&] { return open_prices(exchange(), h.spot, "buy") == c.resting; }))
        << describe_both(exchange(), h);
    for (const SimOrder& buy : orders_of(exchange(), h.spot, true)) EXPECT_EQ(buy.amount, amount);
    EXPECT_TRUE(orders_of(exchange(), h.future).empty()) << describe_both(exchange(), h);
  }
  EXPECT_EQ(figure(last_info(markets[0]), "gridOpenAmount"), GRID_AMOUNT);
}

// Funding above 0: the level's sell opens a short on the perpetual, the spot
// coin stays as its hedge, and the level starts over under a new id.
TEST_F(HedgedGridCycleEndToEnd, WithFundingAboveZeroTheSellOpensAShortAndTheLevelStartsOver) {
  const HedgedMarket h = hedged("cyclepos", 1950);
  ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
  Json turned;
  ASSERT_NO_FATAL_FAILURE(buy_1900_turns_to_short(h, turned));
  EXPECT_EQ(open_prices(exchange(), h.spot, "buy"), (Prices{1800})) << describe_both(exchange(), h);
  EXPECT_TRUE(open_prices(exchange(), h.spot, "sell").empty()) << describe_both(exchange(), h);

  // The short fills: the win is booked under the id the level ran under, and it buys at 1900 again under a new one.
  const std::size_t from = host().frame_count();
  ASSERT_NO_FATAL_FAILURE(short_fills_at_1950(h));
  const Json closed = wait_order_info(h, [](const Json& r) { return r.value("state", Json()) == "0"; }, from);
  ASSERT_FALSE(closed.is_null()) << "no level report of the short at 2000";
  EXPECT_EQ(closed.value("id", Json()), turned.value("id", Json())) << text(closed);
  EXPECT_EQ(figure(closed, "futureAskFinishAmount"), GRID_AMOUNT) << text(closed);
  const double win = figure(closed, "win");
  // 100 a coin on the level's amount, less the spot buy's and the short's fees.
  EXPECT_GT(win, 0) << text(closed);
  EXPECT_LT(win, 100 * GRID_AMOUNT) << text(closed);
  move_both(h, 1950);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), h.spot, "buy") == Prices{1800, 1900}; }))
      << describe_both(exchange(), h);
  EXPECT_EQ(placed_at(exchange(), h.spot, "buy", 1900), 2);
  const Json booked = wait_info(h, [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
  ASSERT_FALSE(booked.is_null()) << text(last_info(h));
  EXPECT_NEAR(figure(booked, "gridProfit"), win, 1e-9) << text(booked);
  EXPECT_EQ(levels_of(booked).size(), 4u);
  EXPECT_EQ(level_ids(booked).count(turned.value("id", std::string())), 0u) << text(booked);
  // Re-keyed under the first free index after the last one used (5 was the next, so 6).
  EXPECT_EQ(level_ids(booked).count("6"), 1u) << text(booked);
  EXPECT_EQ(booked.value("orderIndex", Json()), "6") << text(booked);
  // The coin bought stays as the short's hedge.
  EXPECT_NEAR(level_figure(json_member(booked, "future"), "open_amount"), GRID_AMOUNT, 1e-9) << text(booked);
  EXPECT_GT(exchange().balance(h.spot.coin, h.key()).total, 0.127);
}

// Funding below 0 from the start: the same fill sells on spot, the buy's
// coin fee taken off (0.128 less a thousandth, cut to the spot step).
TEST_F(HedgedGridCycleEndToEnd, WithFundingBelowZeroTheSameFillSellsOnSpot) {
  HedgedAccount account;
  account.funding_rate = -0.0003;
  const HedgedMarket h = hedged("cycleneg", 1950, account);
  ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
  std::size_t from = host().frame_count();
  move_both(h, 1890);
  ASSERT_TRUE(eventually([&] {
    return open_placed(exchange(), h.spot) ==
           std::multiset<Placed>{{"buy", "", "limit", 1800, GRID_AMOUNT}, {"sell", "", "limit", 2000, 0.1278}};
  })) << describe_both(exchange(), h);
  EXPECT_TRUE(orders_of(exchange(), h.future).empty()) << describe_both(exchange(), h);
  from = host().frame_count();
  move_both(h, 2010);
  const Json closed = wait_order_info(h, [](const Json& r) { return r.value("state", Json()) == "0"; }, from);
  ASSERT_FALSE(closed.is_null()) << describe_both(exchange(), h);
  EXPECT_EQ(figure(closed, "spotAskFinishAmount"), 0.1278) << text(closed);
  EXPECT_GT(figure(closed, "win"), 0) << text(closed);
  EXPECT_EQ(short_held(exchange(), h), 0);
}

// A short the grid holds carries a level's buy while funding is below 0:
// the buy closes the short rather than buying on spot.
TEST_F(HedgedGridCycleEndToEnd, AFlipBelowZeroCancelsTheShortsSellAndTheNextBuyClosesTheShort) {
  const HedgedMarket h = hedged("flip", 1950);
  ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
  // One cycle opens a short of the level's amount at 2000.
  Json turned;
  ASSERT_NO_FATAL_FAILURE(buy_1900_turns_to_short(h, turned));
  ASSERT_NO_FATAL_FAILURE(short_fills_at_1950(h));
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), h.spot, "buy") == Prices{1800, 1900}; }))
      << describe_both(exchange(), h);

  // Below 0: every level order is cancelled and placed again under the new
  // sign; the level at 1900 buys back the whole short on the perpetual, the
  // one at 1800, with no short left to carry it, on spot.
  const std::size_t from = host().frame_count();
  exchange().set_funding(h.future.identifier, -0.0003);
  ASSERT_TRUE(eventually([&] {
    return open_placed(exchange(), h.future) == std::multiset<Placed>{{"buy", "short", "limit", 1900, GRID_AMOUNT}} &&
           open_placed(exchange(), h.spot) == std::multiset<Placed>{{"buy", "", "limit", 1800, GRID_AMOUNT}};
  })) << describe_both(exchange(), h);
  EXPECT_EQ(placed_at(exchange(), h.spot, "buy", 1800), 2) << "the buy at 1800 cancelled and placed again";
  const Json info = wait_info(
      h, [](const Json& r) { return std::abs(level_figure(json_member(r, "future"), "used_amount") - GRID_AMOUNT) < 1e-9; },
      from);
  EXPECT_FALSE(info.is_null()) << text(last_info(h));

  // The buy-back fills: the short is gone and the level sells its coin on spot.
  move_both(h, 1890);
  ASSERT_TRUE(eventually([&] { return short_held(exchange(), h) == 0; })) << describe_both(exchange(), h);
  EXPECT_TRUE(eventually([&] { return open_prices(exchange(), h.spot, "sell") == Prices{2000}; }))
      << describe_both(exchange(), h);
}

// A level selling through an open short sell when funding turns below 0:
// the contract order stands on the wrong side, is cancelled, and the level
// sells its coin on spot instead.
TEST_F(HedgedGridCycleEndToEnd, AFlipBelowZeroMovesAnOpenShortSellToSpot) {
  const HedgedMarket h = hedged("flipsell", 1950);
  ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
  Json turned;
  ASSERT_NO_FATAL_FAILURE(buy_1900_turns_to_short(h, turned));
  const SimOrder short_sell = orders_of(exchange(), h.future).front();
  exchange().set_funding(h.future.identifier, -0.0001);
  ASSERT_TRUE(eventually([&] {
    return open_placed(exchange(), h.spot) ==
           std::multiset<Placed>{{"buy", "", "limit", 1800, GRID_AMOUNT}, {"sell", "", "limit", 2000, 0.1278}};
  })) << describe_both(exchange(), h);
  EXPECT_EQ(exchange().order(short_sell.id)->state, "canceled") << describe_both(exchange(), h);
  EXPECT_TRUE(orders_of(exchange(), h.future, true).empty()) << describe_both(exchange(), h);
  EXPECT_EQ(short_held(exchange(), h), 0);
}

// While funding stays above 0 the funding watch leaves the orders alone; the
// funding paid after the grid's creation is booked once, what came before
// never.
TEST_F(HedgedGridCycleEndToEnd, FundingIncomeAfterTheCreationIsBookedOnceIntoFundProfit) {
  const HedgedMarket h = hedged("fundinc", 1950);
  const std::int64_t before = exchange().now_ms() - 60000;
  exchange().add_funding_entry({h.key(), h.future.identifier, "FUNDINCUSDT", "USDT", 1.5, before});
  ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
  const std::size_t placements = orders_of(exchange(), h.spot).size();
  const int history_reads = exchange().asked("fundDetails");
  ASSERT_TRUE(eventually([&] { return exchange().asked("fundDetails") > history_reads; }));
  const std::int64_t paid = exchange().now_ms() + 1000;
  exchange().add_funding_entry({h.key(), h.future.identifier, "FUNDINCUSDT", "USDT", 0.0123, paid});
  exchange().add_funding_entry({h.key(), h.future.identifier, "FUNDINCUSDT", "USDT", -0.0003, paid});
  // Read twice more, then the pause's last record: booked once.
  const int reads = exchange().asked("fundDetails");
  ASSERT_TRUE(eventually([&] { return exchange().asked("fundDetails") > reads + 1; }));
  const std::size_t from = host().frame_count();
  send_taken(host(), command("pause", h.strategy_id()));
  ASSERT_TRUE(eventually([&] { return reported_status(host(), h.strategy_id(), "processPaused", from); }));
  const Json info = last_record(host(), h.strategy_id(), INFO, from);
  ASSERT_FALSE(info.is_null()) << "no record with the pause";
  EXPECT_EQ(figure(info, "fundTime"), static_cast<double>(paid)) << text(info);
  EXPECT_NEAR(figure(info, "fundProfit"), 0.012, 1e-12) << text(info);
  // A rate read again with the same sign cancels nothing.
  EXPECT_EQ(orders_of(exchange(), h.spot).size(), placements) << describe_both(exchange(), h);
  EXPECT_TRUE(laid_out_at_1950(h)) << describe_both(exchange(), h);
}

// The worked example of a completed level: 10 coin bought at 10 for 100, the
// fee of 0.1 paid in USDT, 9.99 of it sold for 110.5 before the venue drops
// the rest of the sell; the 0.01 left is too little for any leg and is
// carried: the win is 110.5 - 100 + 0.1 (the 0.01 coin carried, at the buy
// price) less the fees 0.1 and 0.11.
TEST_F(HedgedGridCycleEndToEnd, TheWinOfACompletedLevelCarriesTheCoinItDidNotSell) {
  HedgedAccount account;
  account.funding_rate = 0;
  account.usdt = 100;
  account.buy_fee_in_quote = true;
  const HedgedMarket h = hedged("worked", 10.5, account);
  start_grid(h, Json{{"maxPrice", 11.06}, {"minPrice", 10}, {"gridNumber", 1}, {"initCurrency", 100}});
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), h.spot, "buy") == Prices{10}; }))
      << describe_both(exchange(), h);
  const SimOrder buy = open_order_at(exchange(), h.spot, "buy", 10);
  EXPECT_EQ(buy.amount, 10);
  move_both(h, 9.99);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), h.spot, "sell") == Prices{11.06}; }))
      << describe_both(exchange(), h);
  // The level holds the whole 10 it bought and sells it all.
  const SimOrder sell = open_order_at(exchange(), h.spot, "sell", 11.06);
  EXPECT_EQ(sell.amount, 10);
  // 8.93 at 11.06 and 1.06 at 11.07: 110.5 for 9.99; the venue lets the last 0.01 go.
  const std::size_t from = host().frame_count();
  ASSERT_TRUE(exchange().fill_order(sell.id, 8.93));
  ASSERT_TRUE(exchange().fill_order(sell.id, 1.06, 11.07));
  exchange().cancel(h.key(), sell.id);
  // The trades show in the candles; a sell the market never reached is looked at only every 120 s.
  exchange().trade_spike(h.spot.identifier, 11.07);
  const Json closed = wait_record(host(), h.strategy_id(), ORDER_INFO,
                                  [](const Json& r) { return r.value("state", Json()) == "0"; }, from, 150000ms);
  ASSERT_FALSE(closed.is_null()) << describe_both(exchange(), h);
  EXPECT_NEAR(figure(closed, "spotAskFinishTrade"), 110.5, 1e-9) << text(closed);
  EXPECT_NEAR(figure(closed, "win"), 10.39, 0.0051) << text(closed);
  const Json info = wait_info(h, [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
  ASSERT_FALSE(info.is_null()) << text(last_info(h));
  ASSERT_EQ(levels_of(info).size(), 1u) << text(info);
  const Json level = levels_of(info).front();
  EXPECT_NEAR(level_figure(level, "s_ala"), 0.01, 1e-9) << text(level);
  EXPECT_NEAR(level_figure(level, "s_alt"), 0.1, 1e-9) << text(level);
}

// Every status record carries the 50 keys in their order; its level book
// decodes to levels that carry their short keys, "i" and "s" always.
TEST_F(HedgedGridCycleEndToEnd, TheStatusRecordCarriesItsKeysInOrder) {
  const HedgedMarket h = hedged("keys", 1950);
  start_grid(h);
  const Json info = wait_info(h, [](const Json& r) { return levels_of(r).size() == 4; });
  ASSERT_FALSE(info.is_null()) << text(last_info(h));
  EXPECT_EQ(support::hedge_record::keys_of(info), info_keys()) << text(info);
  EXPECT_TRUE(info["identifier"].is_null()) << text(info);
  EXPECT_EQ(info.value("isEqualAmount", Json()), "1") << text(info);
  EXPECT_EQ(info.value("gridType", Json()), "1") << text(info);
  EXPECT_EQ(info.value("finishTimeList", Json()), "[]") << text(info);
  EXPECT_EQ(json_member(info, "spot").value("identifier", Json()), h.spot.identifier) << text(info);
  EXPECT_EQ(json_member(info, "future").value("identifier", Json()), h.future.identifier) << text(info);
  for (const Json& level : levels_of(info)) {
    EXPECT_TRUE(level.contains("i") && level.contains("s")) << text(level);
    EXPECT_FALSE(level.contains("last_check_time")) << text(level);
  }
  // Once laid out, the resting buys are the levels' ids of the spot leg.
  ASSERT_TRUE(eventually([&] { return laid_out_at_1950(h); })) << describe_both(exchange(), h);
  const Json placed = wait_info(h, [](const Json& r) {
    const auto levels = levels_of(r);
    return std::count_if(levels.begin(), levels.end(), [](const Json& l) { return l.contains("s_bid"); }) == 2;
  });
  ASSERT_FALSE(placed.is_null()) << text(last_info(h));
  std::set<std::string> bid_ids;
  for (const Json& level : levels_of(placed)) {
    if (level.contains("s_bid")) bid_ids.insert(level.value("s_bid", std::string()));
  }
  std::set<std::string> resting;
  for (const SimOrder& order : orders_of(exchange(), h.spot, true)) resting.insert(std::to_string(order.id));
  EXPECT_EQ(bid_ids, resting) << text(placed);
}

}  // namespace
