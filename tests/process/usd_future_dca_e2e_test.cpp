// The USD-margined futures DCA through the real engine binary on the
// simulated exchange: the host starts "dca" on a Binance USD-M perpetual
// counted in its coin, the engine's own USD-M data-access object opens the
// round at market, rests the ladder and the take-profit there and closes
// the round, and the prices reach it through the data-server double while
// the test moves them. Here: a whole long round with its exact orders, the
// mirrored short round, the stop-loss close capped at the position, the
// maximum hold and the terminate rules, the stop with and without the close,
// the pause, the restart from the last status record and the refused leverage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/value_text.h"
#include "support/future_grid_e2e.h"
#include "support/spot_dca_e2e.h"

using namespace support::spot_dca_e2e;
using support::TestHost;

namespace {

// The round of most cases at 2000, "v2" at leverage 5: a first order of 100
// USDT of margin (0.25 ETH), three levels of 10, 20 and 40 USDT of margin 1%,
// 2.5% and 4.75% away, two of them resting, and a take-profit 2% off the average.
Json future_params(const Market& m, const char* side, Json extra = Json::object()) {
  Json params{{"identifier", m.identifier}, {"api_key_id", m.key},      {"firstTrade", 100},
              {"dcaTrade", 10},             {"dcaTradeMul", 2},         {"dcaNumber", 3},
              {"priceRatio", 0.01},         {"priceRatioMul", 1.5},     {"profitRatio", 0.02},
              {"limitOrderNumber", 2},      {"triggerType", ""},        {"signalType", ""},
              {"addSignalType", ""},        {"sideType", side},         {"leverage", 5},
              {"version", "v2"}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

using Keys = std::vector<std::string>;
Keys keys_of(const Json& record) {
  Keys keys;
  if (record.is_object()) {
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  }
  return keys;
}

class UsdFutureDcaEndToEnd : public SpotDcaEndToEnd {
 protected:
  // An ETH perpetual of its own at `price`, sized in thousandths of a coin,
  // and a futures account of its own with `wallet` USDT at leverage 5.
  Market contract(const std::string& name, double price, bool hedge = false, double wallet = 3000) {
    Market m{name + "_usdt_swap:binance", "ETH", "key-" + name, "dca-" + name};
    // A symbol of its own: the exchange tells its pairs apart by it.
    std::string symbol;
    for (char c : name) symbol += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const support::SimPair pair = usdm_pair(m.identifier, symbol + "USDT", "ETH");
    return support::future_grid_e2e::list_contract(exchange(), *publisher_, pair, m, price, wallet, hedge);
  }
  double net_position(const Market& m) {
    const auto side = [&](const char* name) { return exchange().position(m.identifier, name, m.key).size; };
    return side("both") + side("long") - std::abs(side("short"));
  }
  std::vector<SimOrder> open_of(const Market& m, const char* side) {
    std::vector<SimOrder> out;
    for (const SimOrder& order : orders_of(exchange(), m, true)) {
      if (order.side == side) out.push_back(order);
    }
    return out;
  }
  // The round laid out at 2000 for a long round: the take-profit and `levels` resting buys.
  void long_round_laid_out(const Market& m, std::size_t levels = 2) {
    ASSERT_TRUE(eventually([&] { return take_profit(m, "sell") && open_of(m, "buy").size() == levels; }))
        << describe(exchange(), m);
  }
  // The take-profit: the one resting order on the closing side.
  std::optional<SimOrder> take_profit(const Market& m, const char* close_side) {
    const auto open = open_of(m, close_side);
    if (open.size() != 1) return std::nullopt;
    return open.front();
  }
};

// ---- a long round, exactly

TEST_F(UsdFutureDcaEndToEnd, ALongRoundOpensAtMarketRestsItsLadderClosesAtItsTakeProfitAndOpensTheNext) {
  const Market m = contract("ethl", 2000);
  start(m, future_params(m, "long", Json{{"openInterval", 3}}));

  // The first order: a market buy of 0.25 (500 USDT of value for 100 of margin).
  ASSERT_TRUE(eventually([&] {
    const auto tp = take_profit(m, "sell");
    return tp && open_prices(exchange(), m, "buy") == Prices{1950, 1980};
  })) << describe(exchange(), m);
  const auto firsts = placed(m, "buy", "market");
  ASSERT_EQ(firsts.size(), 1u) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(firsts[0].amount, 0.25);
  EXPECT_FALSE(firsts[0].reduce_only);
  EXPECT_DOUBLE_EQ(net_position(m), 0.25);
  const Json trigger = wait_record(host(), m.strategy_id, "dcaTriggerInfo", [](const Json&) { return true; });
  ASSERT_FALSE(trigger.is_null()) << "no dcaTriggerInfo";
  EXPECT_EQ(trigger.value("status", Json()), "success");
  EXPECT_EQ(trigger.value("trade_type", Json()), "future");
  EXPECT_EQ(trigger.value("order_type", Json()), "long");
  EXPECT_EQ(figure(trigger, "usdt_amount"), 500);
  EXPECT_EQ(figure(trigger, "coin_amount"), 0.25);
  const Json info = wait_record(host(), m.strategy_id, "dcaInfo", [](const Json& r) {
    return figure(r, "initCurrency") == 170 && r.value("sideType", Json()) == "long";
  });
  ASSERT_FALSE(info.is_null()) << "no dcaInfo with the round's investment";
  EXPECT_EQ(figure(info, "leverage"), 5);

  // The round record names the quantity and its unit in the futures form.
  const Json opened = wait_round(m, [](const Json& r) { return !is_empty_map(r.value("first", Json())); });
  ASSERT_FALSE(opened.is_null()) << "no dcaOrders with the first order";
  // The record's own keys, before what its delivery adds.
  const Keys record_keys = keys_of(opened);
  EXPECT_EQ(Keys(record_keys.begin(), record_keys.begin() + std::min<std::size_t>(record_keys.size(), 6)),
            (Keys{"number", "winUnit", "first", "dca", "close", "win"}))
      << text(opened);
  EXPECT_EQ(opened.value("winUnit", Json()), "USDT");
  // Nothing is booked into the round's profit before its first close, and
  // the status record reads it as the round record does.
  EXPECT_EQ(opened.value("win", Json()), "0") << text(opened);
  EXPECT_EQ(info.value("oneWin", Json()), opened.value("win", Json())) << text(info);
  const Json& first_leg = opened["first"];
  EXPECT_EQ(keys_of(first_leg), (Keys{"is_cont", "sheetUnit", "price", "sheet", "amount", "trade", "fee", "feeUnit",
                                      "side", "op", "time"}))
      << text(first_leg);
  EXPECT_EQ(first_leg.value("is_cont", Json()), false);
  EXPECT_EQ(first_leg.value("sheetUnit", Json()), "ETH");
  EXPECT_EQ(first_leg.value("price", Json()), "2000");
  EXPECT_EQ(first_leg.value("sheet", Json()), "0.25");
  EXPECT_EQ(first_leg.value("amount", Json()), "0.25");
  EXPECT_EQ(first_leg.value("trade", Json()), "500");
  EXPECT_EQ(first_leg.value("fee", Json()), "-0.25");
  EXPECT_EQ(first_leg.value("feeUnit", Json()), "USDT");
  EXPECT_EQ(first_leg.value("side", Json()), "bid");
  EXPECT_EQ(first_leg.value("op", Json()), "open");

  // The take-profit closes the whole position 2% up; two levels rest.
  const SimOrder tp = *take_profit(m, "sell");
  EXPECT_EQ(tp.type, "limit");
  EXPECT_EQ(tp.price, 2040);
  EXPECT_DOUBLE_EQ(tp.amount, 0.25);
  EXPECT_FALSE(tp.reduce_only) << "the closes use the verbs without reduce-only";
  EXPECT_DOUBLE_EQ(open_order_at(exchange(), m, "buy", 1980).amount, 0.025);
  EXPECT_DOUBLE_EQ(open_order_at(exchange(), m, "buy", 1950).amount, 0.051);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 1905), 0);

  // The level at 1980 fills: the take-profit closes the whole grown position
  // 2% above its new average, and the window takes in the level at 1905.
  move(m, 1979);
  const double average = std::round((500 + 1980 * 0.025) / 0.275 * 100) / 100;
  const double repriced = std::round(average * 1.02 * 100) / 100;
  ASSERT_TRUE(eventually([&] {
    const auto next = take_profit(m, "sell");
    return next && next->price == repriced && open_prices(exchange(), m, "buy") == Prices{1905, 1950};
  })) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(take_profit(m, "sell")->amount, 0.275);
  EXPECT_DOUBLE_EQ(open_order_at(exchange(), m, "buy", 1905).amount, 0.104);
  EXPECT_FALSE(exchange().order(tp.id)->is_open());
  const Json grown = wait_round(m, [](const Json& r) { return r.value("dca", Json()).contains("1"); });
  ASSERT_FALSE(grown.is_null()) << "no dcaOrders with the level at 1980";
  const Json& level = grown["dca"]["1"];
  EXPECT_EQ(keys_of(level), (Keys{"key", "price", "is_cont", "sheetUnit", "sheet", "amount", "trade", "fee", "feeUnit",
                                  "op", "time", "side"}))
      << text(level);
  EXPECT_EQ(level.value("price", Json()), "1980");
  EXPECT_EQ(level.value("sheet", Json()), "0.025");
  EXPECT_EQ(level.value("side", Json()), "bid");

  // The take-profit fills: the round is booked with its profit, the rest cancelled.
  std::size_t from = host().frame_count();
  move(m, repriced + 1);
  const Json closed = wait_close(m, "profit", from);
  ASSERT_FALSE(closed.is_null()) << "no dcaOrders closing the round";
  EXPECT_EQ(figure(closed, "number"), 1);
  EXPECT_EQ(closed["close"].value("side", Json()), "ask");
  EXPECT_EQ(keys_of(closed["close"]), (Keys{"price", "amount", "sheet", "is_cont", "sheetUnit", "trade", "fee",
                                            "feeUnit", "side", "op", "time"}))
      << text(closed);
  EXPECT_EQ(closed["close"].value("sheet", Json()), "0.275");
  EXPECT_EQ(closed["close"].value("price", Json()), lib::value_text::str(Json(repriced)));
  EXPECT_GT(figure(closed, "win"), 0);
  EXPECT_LT(figure(closed, "win"), 0.02 * 549.5);
  const Json next = wait_record(host(), m.strategy_id, "dcaInfo",
                                [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
  ASSERT_FALSE(next.is_null()) << "no dcaInfo after the round";
  EXPECT_EQ(figure(next, "openIndex"), 2);

  // After the pause the next round opens at market again.
  ASSERT_TRUE(eventually([&] { return placed(m, "buy", "market").size() == 2; })) << describe(exchange(), m);
}

// ---- a short round

TEST_F(UsdFutureDcaEndToEnd, AShortRoundSellsAtMarketAndMirrorsItsTakeProfitAndLadder) {
  const Market m = contract("eths", 2000);
  start(m, future_params(m, "short"));
  ASSERT_TRUE(eventually([&] {
    const auto tp = take_profit(m, "buy");
    return tp && open_prices(exchange(), m, "sell") == Prices{2020, 2050};
  })) << describe(exchange(), m);
  const auto firsts = placed(m, "sell", "market");
  ASSERT_EQ(firsts.size(), 1u);
  EXPECT_DOUBLE_EQ(firsts[0].amount, 0.25);
  EXPECT_DOUBLE_EQ(net_position(m), -0.25);
  const SimOrder tp = *take_profit(m, "buy");
  EXPECT_EQ(tp.price, 1960);
  EXPECT_DOUBLE_EQ(tp.amount, 0.25);
  EXPECT_DOUBLE_EQ(open_order_at(exchange(), m, "sell", 2020).amount, 0.024);
  EXPECT_DOUBLE_EQ(open_order_at(exchange(), m, "sell", 2050).amount, 0.048);

  std::size_t from = host().frame_count();
  move(m, 1959);
  const Json closed = wait_close(m, "profit", from);
  ASSERT_FALSE(closed.is_null()) << "no dcaOrders closing the short round";
  EXPECT_EQ(closed["close"].value("side", Json()), "bid");
  EXPECT_GT(figure(closed, "win"), 0);
  ASSERT_TRUE(eventually([&] { return std::abs(net_position(m)) < 1e-9; })) << describe(exchange(), m);
}

// ---- the stop-loss

TEST_F(UsdFutureDcaEndToEnd, AStopLossCancelsEverythingAndClosesNoMoreThanThePositionInOneWayMode) {
  const Market m = contract("ethsl", 2000);
  start(m, future_params(m, "long", Json{{"lossRatio", 0.1}, {"lossExit", "1"}, {"dcaNumber", 1}}));
  ASSERT_TRUE(eventually([&] { return take_profit(m, "sell") && !open_of(m, "buy").empty(); }))
      << describe(exchange(), m);
  const std::size_t from = host().frame_count();
  move(m, 1790);
  const std::string state = wait_end(m, from);
  EXPECT_EQ(state, "lossSuccess");
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_GE(net_position(m), -1e-9) << "the close opened the other side";
  EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
  const Json closed = wait_close(m, "loss", from);
  EXPECT_FALSE(closed.is_null()) << "no dcaOrders of the stop-loss";
}

// ---- stops

TEST_F(UsdFutureDcaEndToEnd, AStopCancelsTheRoundsOrdersAndClosesThePositionOnlyWhenAsked) {
  for (const bool sell : {false, true}) {
    SCOPED_TRACE(sell ? "sellWhenStopped" : "without the close");
    const Market m = contract(sell ? "ethstop1" : "ethstop0", 2000);
    start(m, future_params(m, "long"));
    ASSERT_TRUE(eventually([&] { return take_profit(m, "sell") && open_of(m, "buy").size() == 2; }))
        << describe(exchange(), m);
    stop(m, Json{{"sellWhenStopped", sell ? "1" : "0"}});
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
    EXPECT_NEAR(net_position(m), sell ? 0 : 0.25, 1e-9) << describe(exchange(), m);
  }
}

// ---- the maximum hold and the terminate rules

// One ladder level at 1800, out of the way of the rules' prices.
Json rule_params(const Market& m, Json rule) {
  rule["dcaNumber"] = 1;
  rule["priceRatio"] = 0.1;
  return future_params(m, "long", std::move(rule));
}

TEST_F(UsdFutureDcaEndToEnd, AMaximumHoldAndTheTerminateRulesCloseThePositionAndEndAsFinished) {
  struct Case {
    const char* name;
    Json rule;
    // The price that fires the rule; none: the hold runs out where the round stands.
    std::optional<double> price;
    const char* close_type;
  };
  const std::vector<Case> cases = {
      {"ethhold", {{"maxHoldPeriod", 4}, {"terminateConditionType", "current_cycle_end"}}, std::nullopt,
       "maxHoldPeriod"},
      {"ethtermup", {{"terminateConditionType", "price_up"}, {"terminateTriggerPrice", 2010}}, 2011.0,
       "priceTerminate"},
      {"ethtermdown", {{"terminateConditionType", "price_down"}, {"terminateTriggerPrice", 1990}}, 1989.0,
       "priceTerminate"},
      {"ethtermcycle", {{"terminateConditionType", "current_cycle_end"}}, 2041.0, "profit"},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(contract(c.name, 2000));
    froms.push_back(host().frame_count());
    start(markets.back(), rule_params(markets.back(), c.rule));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].price) continue;
    long_round_laid_out(markets[i], 1);
    move(markets[i], *cases[i].price);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(wait_end(m, froms[i]), "finished");
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
    EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
    const Json closed = wait_close(m, cases[i].close_type, froms[i]);
    ASSERT_FALSE(closed.is_null()) << "no dcaOrders closing the round";
    EXPECT_EQ(closed["close"].value("sheet", Json()), "0.25") << text(closed);
    EXPECT_EQ(placed(m, "buy", "market").size(), 1u) << "no round after the end: " << describe(exchange(), m);
  }
}

// ---- pause and restart

TEST_F(UsdFutureDcaEndToEnd, APauseCancelsNothingAndTheResumedRoundGoesOn) {
  const Market m = contract("ethpause", 2000);
  start(m, future_params(m, "long"));
  long_round_laid_out(m);
  const std::vector<SimOrder> resting = orders_of(exchange(), m, true);
  const std::size_t placements = orders_of(exchange(), m).size();
  std::size_t from = host().frame_count();
  const Json paused = send(command("pause", m.strategy_id));
  EXPECT_EQ(paused.value("success", Json()), true) << text(paused);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processPaused", from); }));
  for (const SimOrder& order : resting) EXPECT_TRUE(exchange().order(order.id)->is_open()) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(net_position(m), 0.25);

  from = host().frame_count();
  const Json resumed = send(command("start", m.strategy_id));
  EXPECT_EQ(resumed.value("success", Json()), true) << text(resumed);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processRunning", from); }));
  // The level at 1980 fills after the resume: the take-profit moves, nothing opens twice.
  move(m, 1979);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{1905, 1950}; }))
      << describe(exchange(), m);
  EXPECT_EQ(placed(m, "buy", "market").size(), 1u);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 1950), 1);
  EXPECT_DOUBLE_EQ(net_position(m), 0.275);
  EXPECT_EQ(orders_of(exchange(), m).size(), placements + 2) << describe(exchange(), m);
}

TEST_F(UsdFutureDcaEndToEnd, ARestartFromTheLastStatusRecordGoesOnWithTheRoundAndPlacesNothingTwice) {
  const Market m = contract("ethrestart", 2000);
  Restarted restarted =
      restart_after_crash(m, future_params(m, "long"), "e2e-fdca-restart", [&] { long_round_laid_out(m); });
  ASSERT_TRUE(restarted.engine);
  TestHost* second = restarted.engine.get();
  const std::vector<SimOrder>& resting = restarted.resting;
  const std::size_t placements = restarted.placements;
  const Json picked_up = wait_record(*second, m.strategy_id, "dcaInfo", [](const Json& r) {
    return figure(r, "openIndex") == 1 && figure(r, "finishNumber") == 0;
  });
  ASSERT_FALSE(picked_up.is_null()) << "no dcaInfo from the restarted strategy";
  EXPECT_EQ(picked_up.value("sideType", Json()), "long");
  EXPECT_EQ(figure(picked_up, "leverage"), 5);
  // Passes later it has placed nothing: it follows the orders it had.
  const std::size_t from = second->frame_count();
  ASSERT_TRUE(eventually([&] { return log_records(*second, m.strategy_id, "profitInfo", from).size() >= 3; }));
  EXPECT_EQ(orders_of(exchange(), m).size(), placements) << describe(exchange(), m);
  for (const SimOrder& order : resting) EXPECT_TRUE(exchange().order(order.id)->is_open()) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(net_position(m), 0.25);

  // The round goes on: the level at 1980 fills and the take-profit moves once.
  move(m, 1979);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{1905, 1950}; }))
      << describe(exchange(), m);
  EXPECT_EQ(placed(m, "buy", "market").size(), 1u);
  EXPECT_EQ(placed(m, "sell", "limit").size(), 2u) << describe(exchange(), m);
  const Json stopped = second->send_command(command("stop", m.strategy_id)).value_or(Json());
  EXPECT_EQ(stopped.value("success", Json()), true) << text(stopped);
  EXPECT_TRUE(eventually([&] { return reported_status(*second, m.strategy_id, "processStop"); }));
}

TEST_F(UsdFutureDcaEndToEnd, ALeverageOfZeroOrLessIsRefused) {
  for (const Json leverage : {Json("0"), Json(-2)}) {
    const Market m = contract("ethlev" + std::to_string(host().frame_count()), 2000);
    const Json answer = send(command("strategy", m.strategy_id, future_params(m, "long", Json{{"leverage", leverage}})));
    EXPECT_NE(answer.value("success", Json()), true) << text(answer);
    EXPECT_NE(text(answer).find("10016"), std::string::npos) << text(answer);
    EXPECT_NE(text(answer).find("leverage"), std::string::npos) << text(answer);
    EXPECT_TRUE(orders_of(exchange(), m).empty());
  }
}

}  // namespace
