// The order monitor through the real engine binary on the simulated Binance
// spot: it watches one resting order of an account; the exchange cancelling
// it gives one "orderCanceled" warning with the order's figures and the end,
// a fill ends it without a warning, an order that stays open ends it when the
// watch's time is up, and a watch that never could read the order ends as a
// failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/strategy_e2e.h"

using namespace support::strategy_e2e;
using namespace std::chrono_literals;

namespace {

class OrderMonitorEndToEnd : public StrategyEndToEnd {
 protected:
  OrderMonitorEndToEnd() : StrategyEndToEnd("orderMonitor", "om-") {}
  // The watch's time runs on the exchange's clock, which stays real, and its
  // reads are counted against it: the engine's time runs at real speed.
  static void SetUpTestSuite() { set_up_suite(ENGINE_WAIT_CAP, 1); }

  // A limit buy of 0.01 at 90 resting on the account of `m`.
  support::SimOrder resting_buy(const Market& m) { return rest_limit(exchange(), m.key, m.identifier, "buy", 90, 0.01); }

  Json watch(const Market& m, std::int64_t order_id, Json duration = nullptr) {
    Json params{{"identifier", m.identifier}, {"api_key_id", m.key}, {"order_id", std::to_string(order_id)}};
    if (!duration.is_null()) params["monitor_duration"] = duration;
    return params;
  }

  std::vector<Json> cancel_warnings(const Market& m, std::size_t from) {
    return keyed_warnings(host(), m.strategy_id, "orderMonitorWarning", "orderCanceled", from);
  }

  // Reads of the order since `before` reads.
  int reads_since(int before) { return exchange().asked("getOrder") - before; }
};

TEST_F(OrderMonitorEndToEnd, AnOrderTheExchangeCancelsGivesOneWarningWithItsFiguresAndTheEnd) {
  const Market m = market("omcancel", 100);
  const support::SimOrder order = resting_buy(m);
  const int before = exchange().asked("getOrder");
  const int cancels = exchange().asked("cancelOrder");
  const std::size_t from = host().frame_count();
  start(m, watch(m, order.id));
  // Watched first: the order is read standing before it goes.
  ASSERT_TRUE(eventually([&] { return reads_since(before) >= 2; })) << told(host(), m.strategy_id, from);
  EXPECT_TRUE(cancel_warnings(m, from).empty());
  exchange().cancel(m.key, order.id);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
      << told(host(), m.strategy_id, from);
  ended(m);
  const std::vector<Json> warned = cancel_warnings(m, from);
  ASSERT_EQ(warned.size(), 1u) << told(host(), m.strategy_id, from);
  EXPECT_EQ(warned[0].value("warningStatus", Json()), "fail");
  const Json params = warned[0].value("params", Json::object());
  std::vector<std::string> keys;
  for (auto it = params.begin(); it != params.end(); ++it) keys.push_back(it.key());
  // The host reads the keys in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"identifier", "api_key_id", "price", "priceUnit", "side", "op", "amount",
                                            "amountIsCont", "amountUnit", "cancelReason"}))
      << text(params);
  EXPECT_EQ(params.value("identifier", Json()), m.identifier);
  EXPECT_EQ(params.value("api_key_id", Json()), m.key);
  EXPECT_EQ(figure(params, "price"), 90) << text(params);
  EXPECT_EQ(figure(params, "amount"), 0.01) << text(params);
  EXPECT_EQ(params.value("priceUnit", Json()), "USDT");
  EXPECT_EQ(params.value("amountUnit", Json()), "OMCANCEL");
  EXPECT_EQ(params.value("amountIsCont", Json()), false);
  EXPECT_EQ(params.value("side", Json()), "buy");
  EXPECT_EQ(params.value("cancelReason", Json()), "");
  // Nothing placed, changed or cancelled by the monitor.
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(exchange().asked("cancelOrder"), cancels);
}

TEST_F(OrderMonitorEndToEnd, AFillOrTheEndOfTheWatchEndsItWithoutAWarning) {
  struct Case {
    const char* name;
    bool fill;
    Json duration;
  };
  const std::vector<Case> cases = {{"omfilled", true, nullptr}, {"omtimeup", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = market(c.name, 100);
    const support::SimOrder order = resting_buy(m);
    const int before = exchange().asked("getOrder");
    const std::size_t from = host().frame_count();
    start(m, watch(m, order.id, c.duration));
    ASSERT_TRUE(eventually([&] { return reads_since(before) >= 1; })) << told(host(), m.strategy_id, from);
    if (c.fill) move(m, 89);
    ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
        << told(host(), m.strategy_id, from);
    ended(m);
    EXPECT_TRUE(cancel_warnings(m, from).empty()) << told(host(), m.strategy_id, from);
    EXPECT_FALSE(reported_status(host(), m.strategy_id, "processError", from)) << told(host(), m.strategy_id, from);
    EXPECT_EQ(exchange().find_order(m.key, order.id).state, c.fill ? "closed" : "open");
  }
}

TEST_F(OrderMonitorEndToEnd, AWatchThatNeverReadsTheOrderEndsAsAFailureWhenItsTimeIsUp) {
  const Market m = market("omblind", 100);
  const support::SimOrder order = resting_buy(m);
  support::SimFailure busy;
  busy.fault = support::SimFault::too_many_requests;
  busy.operation = "getOrder";
  busy.times = 1000;
  exchange().inject(busy);
  const int before = exchange().asked("getOrder");
  const std::size_t from = host().frame_count();
  start(m, watch(m, order.id, 3));
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processError", from); }))
      << told(host(), m.strategy_id, from);
  ended(m);
  // One read a pass, the pace between them: a handful in three seconds, not a storm.
  EXPECT_GE(reads_since(before), 1);
  EXPECT_LE(reads_since(before), 6);
  EXPECT_TRUE(cancel_warnings(m, from).empty());
}

}  // namespace
