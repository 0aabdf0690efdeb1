// The drawn-line order through the real engine binary on the simulated
// Binance spot: its market order sized as a share of the free size, a
// quantity or a quote value (no size ends it failed), the take-profit and
// stop-loss as prices, distances and ratios (reached by the last price, a
// trade or only a candle), the one market close at the first one reached and
// the end; its expiry; a lost placement answer, a refusal with 429, a fill
// that comes late and a stop meanwhile, which withdraws nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/strategy_e2e.h"

using namespace support::strategy_e2e;
using namespace std::chrono_literals;

namespace {

class DrawEndToEnd : public StrategyEndToEnd {
 protected:
  DrawEndToEnd() : StrategyEndToEnd("draw", "dr-") {}

  // A buy of `extra`'s size (one coin when it gives none) on `m`.
  static Json params(const Market& m, Json extra = Json::object()) {
    Json made{{"identifier", m.identifier}, {"api_key_id", m.key}, {"op", "open"}, {"order_side", "bid"}};
    if (!extra.contains("total_amount") && !extra.contains("total_trade") && !extra.contains("free_percent")) {
      made["total_amount"] = 1;
    }
    for (const auto& [key, value] : extra.items()) made[key] = value;
    return made;
  }

  std::vector<Json> warnings(const Market& m, const char* key, std::size_t from) {
    return keyed_warnings(host(), m.strategy_id, "drawWarning", key, from);
  }
  // A field of a status record, at its top or under "data".
  static Json field(const Json& record, const char* key) {
    if (record.contains(key)) return record[key];
    return json_member(record, "data").value(key, Json());
  }
  // The last status record from `from` on whose `key` is set; null when none came in time.
  Json record_with(const Market& m, const char* key, std::size_t from) {
    return wait_record(host(), m.strategy_id, "drawInfo", [key](const Json& r) { return !field(r, key).is_null(); },
                       from);
  }
  // The run ended by itself: its end warning came and the runner reported the end.
  bool ends_with(const Market& m, const char* key, std::size_t from) {
    const bool warned = eventually([&] { return !warnings(m, key, from).empty(); });
    const bool reported = !end_report(host(), m.strategy_id, from).is_null();
    ended(m);
    return warned && reported;
  }
};

TEST_F(DrawEndToEnd, TheMarketOrderIsSizedByTheFirstSizeGiven) {
  struct Case {
    const char* name;
    Json sizes;
    std::optional<double> amount;  // the buy's size; none: no order, ended failed
  };
  // 1000 USDT at 100; amounts in steps of 0.001.
  const std::vector<Case> cases = {
      {"drshare", {{"free_percent", 0.25}, {"total_amount", 3}}, 2.5},
      {"dramount", {{"total_amount", 1.23456}}, 1.234},
      {"drvalue", {{"total_trade", 250.5}}, 2.505},
      {"drnone", {{"total_amount", 0.0004}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = market(c.name, 100);
    const std::size_t from = host().frame_count();
    start(m, params(m, c.sizes));
    if (!c.amount) {
      EXPECT_TRUE(ends_with(m, "orderNotEnoughBalance", from)) << told(host(), m.strategy_id, from);
      EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
      continue;
    }
    EXPECT_TRUE(ends_with(m, "finished", from)) << told(host(), m.strategy_id, from);
    const auto orders = orders_of(exchange(), m);
    ASSERT_EQ(orders.size(), 1u) << describe(exchange(), m);
    EXPECT_EQ(orders[0].side, "buy");
    EXPECT_NEAR(orders[0].filled, *c.amount, 1e-9) << describe(exchange(), m);
    const Json last = last_record(host(), m.strategy_id, "drawInfo", from);
    EXPECT_EQ(field(last, "strategy_status"), "finished") << text(last);
    EXPECT_EQ(field(last, "finish_price"), 100) << text(last);
  }
}

TEST_F(DrawEndToEnd, AFilledBuyClosesAtMarketOnceAtTheFirstThresholdReached) {
  struct Case {
    const char* name;
    Json settings;
    double profit;  // the prices in force after a fill at 100
    double loss;
    Evidence evidence;  // where the market reaches the threshold
    double reached;
    const char* end_key;
  };
  const std::vector<Case> cases = {
      {"drprice", {{"profit_price", 103.5}, {"loss_price", 95}}, 103.5, 95, Evidence::last, 103.5, "profitSuccess"},
      {"drdiff", {{"profit_diff", 2.5}, {"loss_diff", 4}}, 102.5, 96, Evidence::last, 95.5, "lossSuccess"},
      {"drratio", {{"profit_ratio", 0.05}, {"loss_ratio", 0.03}}, 105, 97, Evidence::trade, 105.2, "profitSuccess"},
      // Only a candle of a later minute shows the fall.
      {"drcandle", {{"profit_ratio", 0.2}, {"loss_ratio", 0.1}}, 120, 90, Evidence::candle, 88, "lossSuccess"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = market(c.name, 100);
    const std::size_t from = host().frame_count();
    start(m, params(m, c.settings));
    const Json fixed = record_with(m, "usedLP", from);
    ASSERT_FALSE(fixed.is_null()) << told(host(), m.strategy_id, from);
    EXPECT_EQ(field(fixed, "usedPP"), c.profit) << text(fixed);
    EXPECT_EQ(field(fixed, "usedLP"), c.loss) << text(fixed);
    const double held = field(fixed, "close_sheet").get<double>();
    // Inside both: nothing more.
    move(m, 100.5);
    // The order's own last-price report shows its passes have seen the price.
    ASSERT_TRUE(eventually([&] {
      for (const Json& said : frames_of(host(), m.strategy_id, "log", "lastPrice", from)) {
        if (said.value("last", Json()) == "100.5") return true;
      }
      return false;
    })) << told(host(), m.strategy_id, from);
    EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
    if (c.evidence == Evidence::candle) into_next_minute(exchange());
    show_price(exchange(), m.identifier, c.evidence, c.reached);
    EXPECT_TRUE(ends_with(m, c.end_key, from)) << told(host(), m.strategy_id, from);
    const auto orders = orders_of(exchange(), m);
    ASSERT_EQ(orders.size(), 2u) << describe(exchange(), m);
    EXPECT_EQ(orders[1].side, "sell");
    EXPECT_NEAR(orders[1].amount, held, 1e-9) << describe(exchange(), m);
    const Json last = last_record(host(), m.strategy_id, "drawInfo", from);
    EXPECT_EQ(field(last, "stop_type"), std::string(c.end_key) == "lossSuccess" ? "loss" : "profit") << text(last);
    EXPECT_EQ(field(last, "stop_order_id"), orders[1].id) << text(last);
  }
}

TEST_F(DrawEndToEnd, AnOrderPastItsExpiryEndsExpired) {
  const Market m = market("drexpiry", 100);
  const std::size_t from = host().frame_count();
  // Guarded and never reached: the expiry ends it.
  // The expiry is on the engine's own clock, which the exchange's may run ahead of.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  start(m, params(m, {{"profit_price", 150}, {"expire_time", now.count() + 3}}));
  EXPECT_TRUE(ends_with(m, "expired", from)) << told(host(), m.strategy_id, from);
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  const Json last = last_record(host(), m.strategy_id, "drawInfo", from);
  EXPECT_EQ(field(last, "strategy_status"), "processError") << text(last);
}

TEST_F(DrawEndToEnd, ALostAnswerIsFoundByItsClientIdAndPlacedOnce) {
  const Market m = market("drlost", 100);
  lose_create_answer(exchange(), 0ms, {});
  const std::size_t from = host().frame_count();
  start(m, params(m));
  EXPECT_TRUE(ends_with(m, "finished", from)) << told(host(), m.strategy_id, from);
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  EXPECT_TRUE(warnings(m, "orderFail", from).empty());
}

// A refusal is final: nothing stands on the exchange, so the order ends failed
// with the refusal's text and nothing is placed in its stead.
TEST_F(DrawEndToEnd, ARateLimitedPlacementEndsFailedWithNothingPlaced) {
  const Market m = market("dr429", 100);
  exchange().inject(failure(SimFault::too_many_requests, "createOrder"));
  const std::size_t from = host().frame_count();
  start(m, params(m));
  EXPECT_TRUE(ends_with(m, "orderFail", from)) << told(host(), m.strategy_id, from);
  const Json fail = warnings(m, "orderFail", from).at(0);
  EXPECT_FALSE(json_member(fail, "params").value("error", std::string()).empty()) << text(fail);
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  const Json end = end_report(host(), m.strategy_id, from);
  EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
}

// A market buy that fills a moment after its answer: the first check finds
// it open, the guard waits for the fill before it fixes distances, and the
// take-profit closes what was received.
TEST_F(DrawEndToEnd, AFillThatComesLateIsWaitedFor) {
  const Market m = market("drlate", 100);
  SimFailure late = failure(SimFault::late_fill, "createOrder");
  late.fill_delay = 2000ms;
  exchange().inject(late);
  const std::size_t from = host().frame_count();
  start(m, params(m, {{"profit_diff", 1}}));
  const Json fixed = record_with(m, "usedPP", from);
  ASSERT_FALSE(fixed.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(field(fixed, "usedPP"), 101) << text(fixed);
  move(m, 101);
  EXPECT_TRUE(ends_with(m, "profitSuccess", from)) << told(host(), m.strategy_id, from);
  EXPECT_EQ(orders_of(exchange(), m).size(), 2u) << describe(exchange(), m);
}

// A market order is never withdrawn: a stop while the buy waits for its fill
// sends no cancel (one the exchange would answer as done while the order stays
// open is never asked), ends the run as cancelled and leaves the order to fill.
TEST_F(DrawEndToEnd, AStopWhileTheBuyWaitsForItsFillCancelsNothing) {
  const Market m = market("drstop", 100);
  SimFailure late = failure(SimFault::late_fill, "createOrder");
  late.fill_delay = 4000ms;
  exchange().inject(late);
  exchange().inject(failure(SimFault::cancel_leaves_open, "cancelOrder"));
  start(m, params(m, {{"profit_diff", 1}}));
  ASSERT_TRUE(eventually([&] { return !orders_of(exchange(), m).empty(); })) << describe(exchange(), m);
  stop(m);
  const auto orders = orders_of(exchange(), m);
  ASSERT_EQ(orders.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(orders[0].cancel_requests, 0) << describe(exchange(), m);
  const Json last = last_record(host(), m.strategy_id, "drawInfo");
  EXPECT_EQ(field(last, "strategy_status"), "cancelSuccess") << text(last);
  EXPECT_TRUE(eventually([&] { return orders_of(exchange(), m).at(0).state == "closed"; })) << describe(exchange(), m);
}

}  // namespace
