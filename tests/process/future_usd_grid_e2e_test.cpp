// The USDT-margined futures grid through the real engine binary on the
// simulated exchange: the host starts it with "gridOpen" on a USD-M
// perpetual, the grid runner picks the futures grid, and the engine's own
// USD-M data-access object places, checks and cancels its orders there while
// the test moves the price. Here: a long round from layout to close-out with
// the records the host keeps, a pause, a closing order whose answer is lost
// (one-way and hedge accounts), take-profit and stop-loss with and without
// the close-out, a neutral grid and a short round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/future_grid_e2e.h"

using namespace support::future_grid_e2e;

namespace {

// The keys of the records, in the order the host reads them.
const std::vector<std::string> GRID_INFO_KEYS = {
    "api_key_id",    "identifier",      "trade_type",       "isolated",        "margin_coin",
    "account_type",  "maxPrice",        "minPrice",         "gridNumber",      "gridType",
    "orderType",     "initCurrency",    "leverage",         "triggerType",     "triggerPrice",
    "isTriggered",   "sellWhenStopped", "profitPrice",      "lossPrice",       "maxLossPrice",
    "minLossPrice",  "profitNumber",    "profitNowNumber",  "profitState",     "lastPrice",
    "isInit",        "nowPosition",     "nowCurrency",      "createTime",      "startTime",
    "stopTime",      "isEqualAmount",   "openNumber",       "finishNumber",    "gridOpenSheet",
    "gridOpenTrade", "orderIndex",      "requestIndex",     "initPrice",       "initPosition",
    "totalProfit",   "gridProfit",      "floatProfit",      "totalYearProfitRatio", "gridYearProfitRatio",
    "floatYearProfitRatio", "currency", "winPercentInterval", "iniMaxPrice",  "initMinPrice",
    "initNumber",    "canMove",         "trailingUp",       "trailingDown",    "originalCurrency",
    "multiTrade",    "moveUpState",     "moveDownState",    "limitOrderNumber", "moveVersion",
    "updateTime",    "strategyStatus",  "orderList",        "cacheOrderList",  "winPercentList",
    "finishTimeList"};
const std::vector<std::string> ORDER_INFO_KEYS = {
    "createTime",      "id",           "bidPrice",     "bidAmount",     "bidAverage",   "bidFinishTrade",
    "bidFinishAmount", "bidRebate",    "bidFee",       "bidCalFee",     "bidLeftAmount", "bidLeftTrade",
    "askPrice",        "askAmount",    "askAverage",   "askFinishTrade", "askFinishAmount", "askRebate",
    "askFee",          "askCalFee",    "askLeftAmount", "askLeftTrade", "positionSide", "win",
    "state",           "requestIndex", "bidTime",      "askTime"};
const std::vector<std::string> PROFIT_INFO_KEYS = {"totalProfit",          "gridProfit",
                                                   "floatProfit",          "totalYearProfitRatio",
                                                   "gridYearProfitRatio",  "floatYearProfitRatio",
                                                   "currency"};

// Every key of `keys` is in the record, in that order (the channel's own keys may sit between).
std::string key_order_fault(const Json& record, const std::vector<std::string>& keys) {
  std::vector<std::string> present;
  for (const auto& [key, value] : record.items()) present.push_back(key);
  auto at = present.begin();
  for (const std::string& key : keys) {
    const auto found = std::find(at, present.end(), key);
    if (found == present.end()) {
      const bool anywhere = std::find(present.begin(), present.end(), key) != present.end();
      return (anywhere ? "out of order: " : "missing: ") + key;
    }
    at = found + 1;
  }
  return "";
}

// Every value of an order record is text.
bool all_text(const Json& record, const std::vector<std::string>& keys) {
  return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) { return record.value(key, Json()).is_string(); });
}

std::vector<SimOrder> reduce_only_orders(const SimExchange& exchange, const Market& m, std::size_t from) {
  std::vector<SimOrder> out;
  const auto all = orders_of(exchange, m);
  for (std::size_t i = from; i < all.size(); ++i) {
    if (all[i].reduce_only) out.push_back(all[i]);
  }
  return out;
}

std::vector<Json> rounds_closed(const support::TestHost& host, const Market& m, std::size_t from) {
  std::vector<Json> out;
  for (const Json& r : records(host, m.strategy_id, "gridOrderInfo", from)) {
    if (r.value("state", Json()) == "0") out.push_back(r);
  }
  return out;
}

// A size the pair takes: a whole number of its smallest steps.
bool on_step(double sheets) {
  const double steps = sheets * std::pow(10.0, SHEET_PLACES);
  return sheets > 0 && std::abs(steps - std::round(steps)) < 1e-6;
}

class FutureUsdGridEndToEnd : public FutureGridEndToEnd {
 protected:
  // The long layout at 102: buys rest at 90, 95 and 100; the level at 105
  // bought at once (its buy is capped 1 % above the price) and sells at 110.
  bool long_laid_out(const Market& m) {
    return open_prices(exchange(), m, "buy") == Prices{90, 95, 100} && open_prices(exchange(), m, "sell") == Prices{110} &&
           net_position(m) > 0;
  }
  // The neutral layout at 102: long levels buy at 90, 95 and 100, the short
  // level above the price sells at 110; nothing is bought or sold at once.
  bool neutral_laid_out(const Market& m) {
    return open_prices(exchange(), m, "buy") == Prices{90, 95, 100} && open_prices(exchange(), m, "sell") == Prices{110} &&
           net_position(m) == 0;
  }
  // The short layout at 98: sells rest at 100, 105 and 110; the level at 95
  // sold at once and buys at 90.
  bool short_laid_out(const Market& m) {
    return open_prices(exchange(), m, "sell") == Prices{100, 105, 110} && open_prices(exchange(), m, "buy") == Prices{90} &&
           net_position(m) < 0;
  }
};

// ---- a long round from layout to close-out

TEST_F(FutureUsdGridEndToEnd, ALongGridBooksARoundRekeysTheLevelAndClosesItsPositionOnStop) {
  const Market m = contract("lng", 102);
  start(m, future_params(m, "long", 102));
  ASSERT_TRUE(eventually([&] { return long_laid_out(m); })) << describe(exchange(), m);
  const double opened = net_position(m);

  const Json layout = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; });
  ASSERT_FALSE(layout.is_null()) << "no gridInfo with the layout";
  EXPECT_EQ(key_order_fault(layout, GRID_INFO_KEYS), "") << text(layout);
  EXPECT_EQ(layout.value("identifier", Json()), m.identifier);
  EXPECT_EQ(layout.value("api_key_id", Json()), m.key);
  EXPECT_EQ(layout.value("orderType", Json()), "long");
  EXPECT_EQ(layout.value("strategyStatus", Json()), "running");
  EXPECT_EQ(layout.value("isTriggered", Json()), "1");
  EXPECT_EQ(layout.value("currency", Json()), "USDT");
  EXPECT_EQ(figure(layout, "maxPrice"), 110);
  EXPECT_EQ(figure(layout, "minPrice"), 90);
  EXPECT_EQ(figure(layout, "leverage"), LEVERAGE);
  for (const Json& level : levels_of(layout)) EXPECT_EQ(level.value("ot", std::string("l")), "l") << text(level);

  // The buy at 100 fills, the level turns to its sell, and the round is booked.
  EXPECT_TRUE(on_step(open_order_at(exchange(), m, "buy", 100).amount));
  LongRound round;
  ASSERT_NO_FATAL_FAILURE(long_round(m, round));
  EXPECT_EQ(key_order_fault(round.turned, ORDER_INFO_KEYS), "") << text(round.turned);
  EXPECT_TRUE(all_text(round.turned, ORDER_INFO_KEYS)) << text(round.turned);

  // The stop closes what the level at 105 holds with a reduce-only sell and
  // books it as that level's round.
  const std::size_t orders_before = orders_of(exchange(), m).size();
  const std::size_t from = host().frame_count();
  stop(m, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
  const auto closing = reduce_only_orders(exchange(), m, orders_before);
  ASSERT_EQ(closing.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(closing[0].side, "sell");
  EXPECT_NEAR(closing[0].filled, opened, 1e-9);
  EXPECT_EQ(rounds_closed(host(), m, from).size(), 1u);
  const Json info = last_info(m);
  EXPECT_EQ(info.value("strategyStatus", Json()), "cancelSuccess") << text(info);
  EXPECT_EQ(figure(info, "nowPosition"), 0) << text(info);
  EXPECT_EQ(figure(info, "finishNumber"), 2) << text(info);
  EXPECT_GT(figure(info, "stopTime"), 0) << text(info);

  const auto profits = log_records(host(), m.strategy_id, "profitInfo");
  ASSERT_FALSE(profits.empty()) << "no profitInfo";
  EXPECT_EQ(key_order_fault(profits.back(), PROFIT_INFO_KEYS), "") << text(profits.back());
  EXPECT_EQ(profits.back().value("currency", Json()), "USDT");
  EXPECT_NEAR(figure(profits.back(), "gridProfit"), figure(info, "gridProfit"), 1e-9) << text(profits.back());
}

// ---- pause, and a stop that keeps the position

TEST_F(FutureUsdGridEndToEnd, APauseCancelsNothingAndTheResumedGridBooksWhatFilledMeanwhile) {
  const Market m = contract("pause", 102);
  start(m, future_params(m, "long", 102));
  ASSERT_TRUE(eventually([&] { return long_laid_out(m); })) << describe(exchange(), m);
  const double opened = net_position(m);
  std::size_t from = host().frame_count();
  const Json paused = send(command("pause", m.strategy_id));
  EXPECT_EQ(paused.value("success", Json()), true) << text(paused);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processPaused", from); }));
  EXPECT_TRUE(long_laid_out(m)) << "a pause cancels nothing: " << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), opened, 1e-9);

  // The buy at 100 fills while the grid sleeps; the resumed grid books it.
  move(m, 99);
  const std::size_t placements = orders_of(exchange(), m).size();
  from = host().frame_count();
  const Json resumed = send(command("start", m.strategy_id));
  EXPECT_EQ(resumed.value("success", Json()), true) << text(resumed);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "sell") == Prices{105, 110}; })) << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), placements + 1) << "only the new sell: " << describe(exchange(), m);
  EXPECT_TRUE(reported_status(host(), m.strategy_id, "processRunning", from));

  // A stop without the close-out withdraws the orders and leaves the position.
  const double held = net_position(m);
  EXPECT_GT(held, opened);
  stop(m);
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), held, 1e-9);
  EXPECT_TRUE(reduce_only_orders(exchange(), m, 0).empty()) << describe(exchange(), m);
  const Json info = last_info(m);
  EXPECT_EQ(info.value("strategyStatus", Json()), "cancelSuccess") << text(info);
  EXPECT_NEAR(figure(info, "nowPosition"), held, 1e-9) << text(info);
}

// ---- a close-out whose answer is lost

TEST_F(FutureUsdGridEndToEnd, AClosingOrderWhoseAnswerIsLostIsFoundAndBookedOnce) {
  struct Case {
    const char* name;
    bool hedge;
  };
  const std::vector<Case> cases = {{"lostoneway", false}, {"losthedge", true}};
  std::vector<Market> markets;
  for (const Case& c : cases) {
    markets.push_back(contract(c.name, 102, 3000, c.hedge));
    start(markets.back(), future_params(markets.back(), "long", 102));
  }
  for (const Market& m : markets) ASSERT_TRUE(eventually([&] { return long_laid_out(m); })) << describe(exchange(), m);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    const double opened = net_position(m);
    // The pass that placed the layout has ended once its record is out; the
    // only placement still to come, the closing one, meets the lost answer.
    ASSERT_FALSE(wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; })
                     .is_null());
    SimFailure lost;
    lost.fault = SimFault::no_answer;
    lost.operation = "createOrder";
    lost.performed = true;
    exchange().inject(lost);
    const std::size_t orders_before = orders_of(exchange(), m).size();
    const std::size_t from = host().frame_count();
    const std::size_t refused_before = exchange().refusals().size();
    const int lookups_before = exchange().asked("getOrderByClientId");
    stop(m, Json{{"sellWhenStopped", "1"}});
    // The order was looked for by the client id it was sent with.
    EXPECT_GT(exchange().asked("getOrderByClientId"), lookups_before) << cases[i].name;
    EXPECT_EQ(exchange().pending_failures(), 0u) << cases[i].name;
    // Nothing was sent a second time (a second close would be refused: the position is gone).
    EXPECT_EQ(exchange().refusals().size(), refused_before) << cases[i].name;
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << cases[i].name << ": " << describe(exchange(), m);
    // One closing order, filled once: the position is closed, not flipped.
    const auto all = orders_of(exchange(), m);
    ASSERT_EQ(all.size(), orders_before + 1) << cases[i].name << ": " << describe(exchange(), m);
    const SimOrder& closing = all.back();
    EXPECT_EQ(closing.side, "sell") << cases[i].name;
    EXPECT_NEAR(closing.filled, opened, 1e-9) << cases[i].name;
    // A one-way account closes reduce-only; a hedge one names the long side.
    EXPECT_EQ(closing.reduce_only, !cases[i].hedge) << cases[i].name;
    EXPECT_EQ(closing.position_side, cases[i].hedge ? "long" : "both") << cases[i].name;
    EXPECT_NEAR(net_position(m), 0, 1e-9) << cases[i].name << ": " << describe(exchange(), m);
    // Its fill is the round of the one level that held a position, booked once.
    const auto rounds = rounds_closed(host(), m, from);
    ASSERT_EQ(rounds.size(), 1u) << cases[i].name;
    EXPECT_NEAR(figure(rounds[0], "askFinishAmount"), opened, 1e-9) << text(rounds[0]);
    const Json info = last_info(m);
    EXPECT_EQ(figure(info, "nowPosition"), 0) << cases[i].name << ": " << text(info);
    EXPECT_EQ(figure(info, "finishNumber"), 1) << cases[i].name << ": " << text(info);
  }
}

// ---- take-profit and stop-loss

TEST_F(FutureUsdGridEndToEnd, ATakeProfitOrStopLossStopsTheGridWithTheCloseOutItWasStartedWith) {
  struct Case {
    const char* name;
    Json params;
    double stop_at;
    const char* status;
    bool closed;
  };
  const std::vector<Case> cases = {
      {"tpclose", {{"profitPrice", 108}, {"sellWhenStopped", "1"}}, 108.5, "profitSuccess", true},
      {"slkeep", {{"lossPrice", 85}, {"sellWhenStopped", "0"}}, 84, "lossSuccess", false},
  };
  std::vector<Market> markets;
  for (const Case& c : cases) {
    markets.push_back(contract(c.name, 102));
    start(markets.back(), future_params(markets.back(), "long", 102, c.params));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    ASSERT_TRUE(eventually([&] { return long_laid_out(m); })) << cases[i].name << ": " << describe(exchange(), m);
    const std::size_t from = host().frame_count();
    move(m, cases[i].stop_at);
    EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); })) << cases[i].name;
    std::erase(running_, m.strategy_id);
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << cases[i].name << ": " << describe(exchange(), m);
    const Json info = last_info(m);
    EXPECT_EQ(info.value("strategyStatus", Json()), cases[i].status) << cases[i].name << ": " << text(info);
    if (cases[i].closed) {
      EXPECT_NEAR(net_position(m), 0, 1e-9) << cases[i].name << ": " << describe(exchange(), m);
      EXPECT_EQ(figure(info, "nowPosition"), 0) << cases[i].name << ": " << text(info);
    } else {
      EXPECT_GT(net_position(m), 0) << cases[i].name;
      EXPECT_NEAR(figure(info, "nowPosition"), net_position(m), 1e-9) << cases[i].name << ": " << text(info);
    }
  }
}

// ---- a neutral grid

TEST_F(FutureUsdGridEndToEnd, ANeutralGridTradesBothWaysFromNoPositionAndClosesOnlyWhatItHolds) {
  const Market m = contract("ntr", 102);
  start(m, future_params(m, "neutral", 102));
  ASSERT_TRUE(eventually([&] { return neutral_laid_out(m); })) << describe(exchange(), m);
  const Json layout = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; });
  ASSERT_FALSE(layout.is_null()) << "no gridInfo with the layout";
  std::multiset<std::string> kinds;
  for (const Json& level : levels_of(layout)) kinds.insert(level.value("ot", std::string("l")));
  EXPECT_EQ(kinds, (std::multiset<std::string>{"l", "l", "l", "s"})) << text(layout);

  // The short level sells at 110 and buys back at 105; the long level at 100 buys and sells at 105.
  // The feed and the exchange are apart: the engine may read a fill before
  // the price it came with, and holds each order within 1 % of the last
  // price it read, to 2 places. The buy-back goes out at 105, or at 103.02
  // while the engine still reads 102.
  std::size_t from = host().frame_count();
  move(m, 111);
  ASSERT_TRUE(eventually([&] {
    const Prices buys = open_prices(exchange(), m, "buy");
    return buys == Prices{90, 95, 100, 105} || buys == Prices{90, 95, 100, 103.02};
  })) << describe(exchange(), m);
  EXPECT_LT(net_position(m), 0);
  // The buy-back fills; the long level's sell goes out at 105, or at 109.9
  // while the engine still reads 111.
  move(m, 99);
  ASSERT_TRUE(eventually([&] {
    const Prices sells = open_prices(exchange(), m, "sell");
    return rounds_closed(host(), m, from).size() == 1 && sells.size() == 2 && *sells.rbegin() == 110 &&
           (*sells.begin() == 105 || *sells.begin() == 109.9);
  })) << describe(exchange(), m);
  EXPECT_EQ(rounds_closed(host(), m, from)[0].value("positionSide", Json()), "s");
  // The long level at 100 now holds its buy: the stop sells just that.
  const double held = net_position(m);
  EXPECT_GT(held, 0);
  const std::size_t orders_before = orders_of(exchange(), m).size();
  stop(m, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
  const auto closing = reduce_only_orders(exchange(), m, orders_before);
  ASSERT_EQ(closing.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(closing[0].side, "sell");
  EXPECT_NEAR(closing[0].filled, held, 1e-9);
  EXPECT_EQ(figure(last_info(m), "nowPosition"), 0) << text(last_info(m));
}

// ---- a short round

TEST_F(FutureUsdGridEndToEnd, AShortGridSellsFirstBuysOneStepDownAndClosesItsPositionOnStop) {
  const Market m = contract("sht", 98);
  start(m, future_params(m, "short", 98));
  ASSERT_TRUE(eventually([&] { return short_laid_out(m); })) << describe(exchange(), m);
  const double opened = net_position(m);
  const Json layout = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; });
  ASSERT_FALSE(layout.is_null()) << "no gridInfo with the layout";
  EXPECT_EQ(layout.value("orderType", Json()), "short");
  for (const Json& level : levels_of(layout)) EXPECT_EQ(level.value("ot", Json()), "s") << text(level);

  // The sell at 100 fills: the level buys one step down.
  const SimOrder sell100 = open_order_at(exchange(), m, "sell", 100);
  EXPECT_TRUE(on_step(sell100.amount)) << sell100.amount;
  std::size_t from = host().frame_count();
  move(m, 101);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{90, 95}; })) << describe(exchange(), m);
  const Json turned = wait_record(
      host(), m.strategy_id, "gridOrderInfo",
      [](const Json& r) { return r.value("state", Json()) == "1" && figure(r, "askPrice") == 100; }, from);
  ASSERT_FALSE(turned.is_null()) << "no order record of the sell at 100";
  EXPECT_EQ(turned.value("positionSide", Json()), "s");
  EXPECT_EQ(figure(turned, "askAverage"), 100);
  EXPECT_EQ(figure(turned, "askFinishAmount"), sell100.amount);
  EXPECT_EQ(figure(turned, "bidPrice"), 95);
  EXPECT_EQ(figure(turned, "bidAverage"), 0);

  // The buy at 95 closes the round; the level sells at 100 again.
  from = host().frame_count();
  move(m, 94);
  const Json closed = wait_record(host(), m.strategy_id, "gridOrderInfo",
                                  [](const Json& r) { return r.value("state", Json()) == "0"; }, from);
  ASSERT_FALSE(closed.is_null()) << "no order record of the buy at 95";
  EXPECT_EQ(closed.value("id", Json()), turned.value("id", Json()));
  EXPECT_EQ(figure(closed, "bidAverage"), 95);
  const double coins = sell100.amount * CONTRACT_VALUE;
  EXPECT_GT(figure(closed, "win"), 4.9 * coins) << text(closed);
  EXPECT_LT(figure(closed, "win"), 5 * coins) << text(closed);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "sell") == Prices{100, 105, 110}; }))
      << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), opened, 1e-9);

  // The stop buys back what the level at 95 sold, reduce-only.
  const std::size_t orders_before = orders_of(exchange(), m).size();
  stop(m, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
  const auto closing = reduce_only_orders(exchange(), m, orders_before);
  ASSERT_EQ(closing.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(closing[0].side, "buy");
  const Json info = last_info(m);
  EXPECT_EQ(figure(info, "nowPosition"), 0) << text(info);
  EXPECT_EQ(figure(info, "finishNumber"), 2) << text(info);
}

}  // namespace
