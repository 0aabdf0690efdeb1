// The TWAP through the real engine binary on the simulated exchange: the host
// starts it with "twap", the engine's own Binance spot data-access object
// places, checks and cancels its slices there, and the prices reach it
// through the data-server double while the test moves them. Here: a whole
// run to its success, the start trigger, the stop and the expiry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/twap_e2e.h"

// The strategy's parameters, the engines and the readers of the records.
using namespace support::twap_e2e;

namespace {

// ---- a whole run

TEST_F(TwapEndToEnd, SlicesGoOutOneACycleUntilTheTotalIsDoneAndTheRunReportsItsSuccess) {
  struct Case {
    const char* name;
    Json params;
    const char* side;
    const char* type;
    double price;                 // of a limit slice; 0 at market
    std::vector<double> amounts;  // the slices' sizes in coins, in order
    const char* used_key;         // the figure of the success report that says what was done
    double used;
  };
  const Json coins{{"totalAmount", 1}, {"singleAmount", 0.3}};
  const std::vector<Case> cases = {
      {"coins", coins, "buy", "market", 0, {0.3, 0.3, 0.3, 0.1}, "used_amount", 1},
      {"value",
       Json{{"totalAmount", 0}, {"singleAmount", 0}, {"totalTrade", 250}, {"singleTrade", 100}},
       "buy",
       "market",
       0,
       {1, 1, 0.5},
       "used_trade",
       250},
      // Priced over the last trade by the default 0.05%: each slice trades at
      // once, and its check withdraws what did not.
      {"over", Json{{"priceType", "over"}}, "buy", "limit", 100.05, {0.3, 0.3, 0.3, 0.1}, "used_amount", 1},
      {"sell", Json{{"orderSide", "ask"}}, "sell", "market", 0, {0.3, 0.3, 0.3, 0.1}, "used_amount", 1},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(market(std::string("paced") + c.name, 100));
    const Market& m = markets.back();
    if (std::string(c.side) == "sell") exchange().set_balance(m.coin, 1.5, m.key);
    froms.push_back(host().frame_count());
    start(m, twap_params(m, c.params));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const Json success = wait_log(m, "twapSuccess", froms[i]);
    ASSERT_FALSE(success.is_null()) << "no twapSuccess: " << describe(exchange(), m);
    ASSERT_TRUE(wait_end(m, froms[i]));

    // One slice a cycle, each after the one before it was done, the last for
    // what remained; nothing after the total.
    const std::vector<SimOrder> slices = orders_of(exchange(), m);
    ASSERT_EQ(slices.size(), c.amounts.size()) << describe(exchange(), m);
    for (std::size_t k = 0; k < slices.size(); ++k) {
      EXPECT_EQ(slices[k].side, c.side);
      EXPECT_EQ(slices[k].type, c.type);
      EXPECT_EQ(slices[k].price, c.price);
      EXPECT_EQ(slices[k].state, "closed");
      EXPECT_DOUBLE_EQ(slices[k].amount, c.amounts[k]) << "slice " << k + 1;
      // A cycle awaits its slice's placement before it ends, and the next
      // cycle begins with the pause (capped at 300 ms of the engine's time in
      // the test build): the engine had the answer to the slice before when
      // the pause began, so transit can only widen this gap.
      if (k > 0) EXPECT_GE(slices[k].timestamp - slices[k - 1].timestamp, engine_time(200ms).count()) << "slice " << k + 1;
    }
    EXPECT_TRUE(orders_of(exchange(), m, true).empty());

    const Json p = log_params(success);
    EXPECT_EQ(figure(p, c.used_key), c.used) << text(success);
    EXPECT_EQ(figure(p, "average_price"), 100) << text(success);
    EXPECT_EQ(figure(p, "used_percent"), 1) << text(success);
    EXPECT_EQ(figure(p, "trade_count"), static_cast<double>(slices.size())) << text(success);
    EXPECT_EQ(p.value("identifier", Json()), m.identifier);

    // The last status record carries every filled slice and none open.
    const Json info = wait_info(m, [&](const Json& r) { return filled_ids(r).size() == slices.size(); }, froms[i]);
    ASSERT_FALSE(info.is_null()) << "no twapInfo with every slice: " << text(last_info(m));
    std::vector<std::string> ids;
    for (const SimOrder& slice : slices) ids.push_back(id_text(slice));
    EXPECT_EQ(filled_ids(info), ids);
    EXPECT_TRUE(slices_of(info).empty()) << text(info);
    EXPECT_EQ(figure(info, "averagePrice"), 100);
    EXPECT_TRUE(keyed_logs(host(), m.strategy_id, "twapFail", froms[i]).empty());
  }
}

// ---- the start trigger

TEST_F(TwapEndToEnd, ARunWaitsForItsTriggerPriceReportsItsStartAndThenSlices) {
  const Market m = market("trigger", 100);
  const std::size_t from = host().frame_count();
  start(m, twap_params(m, Json{{"triggerType", "lt"}, {"triggerPrice", 95}}));
  const auto reports = [&] { return status_reports(host(), m.strategy_id, from); };
  ASSERT_TRUE(eventually([&] { return !reports().empty(); }));
  EXPECT_EQ(reports().front().value("msg_key", Json()), "waitTrigger") << text(reports().front());

  // Several price reports later, the run above its trigger has placed nothing.
  const std::size_t waited = host().frame_count();
  ASSERT_TRUE(eventually([&] { return frames_of(host(), m.strategy_id, "log", "lastPrice", waited).size() >= 3; }));
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  EXPECT_TRUE(keyed_logs(host(), m.strategy_id, "twapStart", from).empty());

  move(m, 94.5);
  const Json started = wait_log(m, "twapStart", from);
  ASSERT_FALSE(started.is_null()) << "no twapStart";
  const Json p = log_params(started);
  EXPECT_EQ(p.value("trigger_type", Json()), "lt");
  EXPECT_EQ(figure(p, "trigger_price"), 95);
  EXPECT_LE(figure(p, "price"), 95) << text(started);
  EXPECT_EQ(figure(p, "total_amount"), 1);
  EXPECT_EQ(figure(p, "single_amount"), 0.3);

  // The slices follow at the market price of then, to the end of the run.
  ASSERT_FALSE(wait_log(m, "twapSuccess", from).is_null()) << describe(exchange(), m);
  ASSERT_TRUE(wait_end(m, from));
  const std::vector<SimOrder> slices = buys(m);
  ASSERT_EQ(slices.size(), 4u) << describe(exchange(), m);
  for (const SimOrder& slice : slices) EXPECT_DOUBLE_EQ(slice.cost / slice.filled, 94.5);
  EXPECT_EQ(keyed_logs(host(), m.strategy_id, "twapStart", from).size(), 1u);
  const Json info = last_info(m);
  EXPECT_EQ(info.value("triggered", Json()), "1") << text(info);
  EXPECT_EQ(figure(info, "averagePrice"), 94.5) << text(info);
}

// ---- the ends a run does not reach by its total

TEST_F(TwapEndToEnd, AStopCancelsTheRestingSliceBooksWhatItFilledAndPlacesNoMore) {
  struct Case {
    const char* name;
    double filled;  // of the resting slice of 0.3, before the stop
  };
  const std::vector<Case> cases = {{"unfilled", 0}, {"partly", 0.1}};
  std::vector<Market> markets;
  for (const Case& c : cases) {
    markets.push_back(market(std::string("stop") + c.name, 100));
    start(markets.back(), resting_params(markets.back()));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const auto slice = wait_resting(m, 1);
    ASSERT_TRUE(slice);
    EXPECT_EQ(slice->price, 95);
    EXPECT_DOUBLE_EQ(slice->amount, 0.3);
    if (c.filled > 0) ASSERT_TRUE(exchange().fill_order(slice->id, c.filled));

    const std::size_t from = host().frame_count();
    stop(m);
    const SimOrder after = *exchange().order(slice->id);
    EXPECT_FALSE(after.is_open()) << describe(exchange(), m);
    EXPECT_DOUBLE_EQ(after.filled, c.filled);
    EXPECT_EQ(buys(m).size(), 1u) << describe(exchange(), m);

    // The record the stop leaves books the fill and lists no open slice.
    const Json info = wait_info(m, [](const Json& r) { return r.value("strategyStatus", Json()) == "cancelSuccess"; },
                                from);
    ASSERT_FALSE(info.is_null()) << "no final twapInfo: " << text(last_info(m));
    EXPECT_TRUE(slices_of(info).empty()) << text(info);
    EXPECT_EQ(figure(info, "usedAmount"), c.filled) << text(info);
    if (c.filled > 0) {
      EXPECT_EQ(figure(info, "averagePrice"), 95) << text(info);
      EXPECT_EQ(filled_ids(info), std::vector<std::string>{id_text(*slice)});
    } else {
      EXPECT_TRUE(filled_ids(info).empty()) << text(info);
    }
    EXPECT_TRUE(keyed_logs(host(), m.strategy_id, "twapSuccess").empty());
  }
}

TEST_F(TwapEndToEnd, AnExpiredRunCancelsItsRestingSliceBooksItsFillAndReportsTheExpiry) {
  const Market m = market("expiry", 100);
  const std::size_t from = host().frame_count();
  // The deadline is the wall clock's, in whole seconds.
  const auto expire_at = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch() + std::chrono::seconds(4))
                             .count();
  start(m, resting_params(m, Json{{"expireTime", expire_at}}));
  const auto slice = wait_resting(m, 1);
  ASSERT_TRUE(slice);
  ASSERT_TRUE(exchange().fill_order(slice->id, 0.1));

  const Json expired = wait_log(m, "twapExpire", from);
  ASSERT_FALSE(expired.is_null()) << "no twapExpire: " << describe(exchange(), m);
  ASSERT_TRUE(wait_end(m, from));
  const SimOrder after = *exchange().order(slice->id);
  EXPECT_FALSE(after.is_open()) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(after.filled, 0.1);
  EXPECT_EQ(buys(m).size(), 1u) << describe(exchange(), m);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_GT(now, expire_at);

  const Json p = log_params(expired);
  EXPECT_EQ(figure(p, "used_amount"), 0.1) << text(expired);
  EXPECT_EQ(figure(p, "average_price"), 95) << text(expired);
  EXPECT_EQ(figure(p, "trade_count"), 1) << text(expired);
  const Json info = wait_info(m, [](const Json& r) { return figure(r, "usedAmount") == 0.1; }, from);
  ASSERT_FALSE(info.is_null()) << text(last_info(m));
  EXPECT_EQ(filled_ids(info), std::vector<std::string>{id_text(*slice)});
  EXPECT_TRUE(keyed_logs(host(), m.strategy_id, "twapSuccess", from).empty());
}

TEST_F(TwapEndToEnd, ARunTheAccountCanNoLongerPayForFailsShortOfBalanceWithWhatItFilled) {
  // 50 USDT pay for half the total at 100.
  const Market m = market("short", 100, 50);
  const std::size_t from = host().frame_count();
  start(m);
  const Json failed = wait_log(m, "twapFail", from);
  ASSERT_FALSE(failed.is_null()) << "no twapFail: " << describe(exchange(), m);
  ASSERT_TRUE(wait_end(m, from));
  EXPECT_TRUE(keyed_logs(host(), m.strategy_id, "twapSuccess", from).empty()) << "a run short of its total did not succeed";

  double bought = 0;
  for (const SimOrder& slice : buys(m)) bought += slice.filled;
  EXPECT_GT(bought, 0.3) << describe(exchange(), m);
  EXPECT_LT(bought, 1);
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  // A slice the balance did not pay for was sized again, not sent again and again.
  int placements = 0;
  for (const Json& request : exchange().requests("createOrder")) {
    if (request.value("api_key_id", Json()) != m.key) continue;
    ++placements;
    EXPECT_NE(request["sign_data"]["body"].value("quantity", Json("?")), "0") << "an order of nothing went out";
  }
  EXPECT_LE(placements, 10) << describe(exchange(), m);
  const Json p = log_params(failed);
  EXPECT_EQ(p.value("message", Json()), "余额不足") << text(failed);
  EXPECT_NEAR(figure(p, "used_amount"), bought, 1e-9) << text(failed);
  EXPECT_NEAR(figure(p, "remaining_amount"), 1 - bought, 1e-9) << text(failed);
}

}  // namespace
