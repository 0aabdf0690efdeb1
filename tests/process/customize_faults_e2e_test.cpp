// Failures met by the customized signal strategy through the real engine
// binary on the simulated exchange (a Binance spot pair each): placements
// whose answer is lost or refused, a cancel the exchange answers while the
// order stays open, and a host that refuses an outcome record once or is slow
// to take the status records. Nothing is lost and nothing is done twice.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/customize_e2e.h"

using namespace support::customize_e2e;

namespace {

class CustomizeFaultsEndToEnd : public CustomizeEndToEnd {};

// One after the other, so that each failure meets its own strategy's placement.
TEST_F(CustomizeFaultsEndToEnd, APlacementWhoseAnswerIsLostOrRefusedPlacesOneOrderOrReportsOneFailure) {
  struct Case {
    const char* name;
    SimFailure failure;
    bool placed;  // whether the signal ends with its order on the exchange
  };
  SimFailure placed_then_5001 = failure(SimFault::no_answer, "createOrder");
  placed_then_5001.performed = true;
  placed_then_5001.answer_at_ask = 1;
  placed_then_5001.answer_code = 5001;
  SimFailure lost_then_5001 = placed_then_5001;
  lost_then_5001.performed = false;
  SimFailure answered_late = failure(SimFault::no_answer, "createOrder");
  answered_late.performed = true;
  answered_late.answer_at_ask = 3;
  const std::vector<Case> cases = {
      // The exchange took the order; the answer timed out on its way.
      {"czfplaced5001", placed_then_5001, true},
      // The exchange never saw it: the order is sent again.
      {"czflost5001", lost_then_5001, true},
      {"czfbusy", failure(SimFault::retry, "createOrder"), true},
      {"czflate", answered_late, true},
      // Not a code to retry on: one failure, reported.
      {"czflimited", failure(SimFault::too_many_requests, "createOrder"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = market(c.name, 100);
    const std::size_t from = host().frame_count();
    start(m);
    passes_go_by(3);
    exchange().inject(c.failure);
    signal(m, script_signal(m, "enter_long", "in-1"));
    if (c.placed) {
      const Json made = wait_stop(m, "0", from);
      ASSERT_FALSE(made.is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
      passes_go_by(6);
      ASSERT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
      expect_market_buy(placed(m, "buy")[0], 1, 100);
      EXPECT_EQ(stops(m, "0", from).size(), 1u);
      EXPECT_TRUE(outcomes(m, "in-1", from).empty()) << text(outcomes(m, "in-1", from));
      EXPECT_NEAR(coins(m), 0.999, 1e-9);
    } else {
      const Json failed = wait_outcome(m, "in-1", from);
      ASSERT_FALSE(failed.is_null()) << told(host(), m.strategy_id, from);
      EXPECT_EQ(failed.value("status", Json()), "4") << text(failed);
      EXPECT_EQ(failed.value("log_key", Json()), "customizeOrderError") << text(failed);
      EXPECT_EQ(failed.value("action", Json()), "ENTER_LONG") << text(failed);
      EXPECT_TRUE(eventually([&] { return !notices(m, "customizeOrderError", from).empty(); }));
      passes_go_by(4);
      EXPECT_TRUE(placed(m, "buy").empty()) << describe(exchange(), m);
      // The strategy goes on: the next signal places.
      signal(m, script_signal(m, "enter_long", "in-2"));
      EXPECT_FALSE(wait_stop(m, "0", from).is_null()) << describe(exchange(), m);
      EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
    }
    EXPECT_EQ(exchange().pending_failures(), 0u);
    stop(m);
  }
}

// A record that fires while the exchange refuses its close: reported failed
// ("1", with the refusal) and dropped, not tried again on every pass.
TEST_F(CustomizeFaultsEndToEnd, AFiredRecordWhoseCloseIsRefusedIsReportedFailedOnceAndDropped) {
  const Market m = market("czffiredrefused", 100);
  const std::size_t from = host().frame_count();
  start(m);
  const Json made = enter(m, "in-1", from);
  ASSERT_FALSE(made.is_null());
  exchange().inject(failure(SimFault::too_many_requests, "createOrder"));
  move(m, 111);
  const Json failed = wait_stop(m, "1", from);
  ASSERT_FALSE(failed.is_null()) << text(stops(m, "", from)) << " " << describe(exchange(), m);
  EXPECT_EQ(failed.value("id", Json()), made["id"]) << text(failed);
  EXPECT_EQ(failed.value("type", Json()), "tp") << text(failed);
  EXPECT_EQ(failed.value("logKey", Json()), "customizeOrderError") << text(failed);
  passes_go_by(8);
  EXPECT_TRUE(placed(m, "sell").empty()) << describe(exchange(), m);
  EXPECT_EQ(stops(m, "1", from).size(), 1u) << text(stops(m, "", from));
  EXPECT_TRUE(stops(m, "2", from).empty()) << text(stops(m, "", from));
  const auto dropped = [](const Json& r) { return figure(r, "longOpenSheet") > 0 && stop_order_list(r).empty(); };
  EXPECT_FALSE(wait_info(m, dropped, from).is_null()) << text(last_info(m));
}

TEST_F(CustomizeFaultsEndToEnd, ACancelTheExchangeLeftOpenIsReportedAsWhatTheExchangeShows) {
  Json commands = Json::array();
  commands.push_back(order_command("enter_long", "limit", 0.5, "coin"));
  commands.push_back(order_command("cancel_all_orders", "market", 1, "cont"));
  const Market m = market("czfcancelopen", 100);
  const std::size_t from = host().frame_count();
  start(m, customize_params(m, order_config(Json{{"command", commands}})));
  signal(m, script_signal(m, "enter_long", "rest-1", "", 95));
  ASSERT_TRUE(eventually([&] { return orders_of(exchange(), m, true).size() == 1; })) << describe(exchange(), m);
  const SimOrder resting = orders_of(exchange(), m, true).front();

  // Every cancel for a while is answered as done while the order stays.
  SimFailure left_open = failure(SimFault::cancel_leaves_open, "cancelOrder");
  left_open.lasting = std::chrono::milliseconds(3000);
  exchange().inject(left_open);
  signal(m, script_signal(m, "cancel_all_orders", "cancel-1"));
  const Json outcome = wait_outcome(m, "cancel-1", from);
  ASSERT_FALSE(outcome.is_null()) << told(host(), m.strategy_id, from);
  const SimOrder after = *exchange().order(resting.id);
  if (outcome.value("status", Json()) == "5") {
    // Reported cancelled only once the exchange shows it so: asked again until it was.
    EXPECT_EQ(outcome.value("log_key", Json()), "cancelOrder") << text(outcome);
    EXPECT_FALSE(after.is_open()) << describe(exchange(), m);
    EXPECT_GT(after.cancel_requests, 1) << describe(exchange(), m);
    const auto emptied = [](const Json& r) { return figure(r, "orderIndex") >= 1 && order_list(r).empty(); };
    EXPECT_FALSE(wait_info(m, emptied, from).is_null()) << text(last_info(m));
    return;
  }
  // Reported failed: the order is still the strategy's, and its fill is booked once.
  EXPECT_EQ(outcome.value("status", Json()), "4") << text(outcome);
  EXPECT_EQ(outcome.value("log_key", Json()), "cancelOrderFail") << text(outcome);
  ASSERT_TRUE(after.is_open()) << describe(exchange(), m);
  move(m, 94);
  const Json made = wait_stop(m, "0", from);
  ASSERT_FALSE(made.is_null()) << "the fill was lost: " << describe(exchange(), m) << " " << text(last_info(m));
  EXPECT_EQ(made.value("orderId", Json()), "rest-1") << text(made);
  passes_go_by(6);
  EXPECT_EQ(stops(m, "0", from).size(), 1u) << text(stops(m, "", from));
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(exchange().order(resting.id)->state, "closed");
  EXPECT_FALSE(wait_info(m, [](const Json& r) { return figure(r, "longOpenSheet") == 0.5; }, from).is_null())
      << text(last_info(m));
}

TEST_F(CustomizeFaultsEndToEnd, AnOutcomeTheHostRefusedOnceComesAgainOnceAndSlowStatusRecordsHoldNothingUp) {
  const Market m = market("czfhost", 100);
  const std::size_t from = host().frame_count();
  start(m);
  support::ReportFault refuse_once;
  refuse_once.refuse = 1;
  host().fault_reports("signalStatus", refuse_once);
  support::ReportFault slow;
  slow.delay = 2000ms;
  slow.delayed = 3;
  host().fault_reports("customizeInfo", slow);

  signal(m, script_signal(m, "cancel_all_orders", "nothing-to-cancel"));
  ASSERT_FALSE(enter(m, "in-1", from).is_null());
  ASSERT_TRUE(eventually([&] { return outcomes(m, "nothing-to-cancel", from).size() >= 2; }))
      << text(outcomes(m, "nothing-to-cancel", from));
  passes_go_by(10);
  const std::vector<Json> sent = outcomes(m, "nothing-to-cancel", from);
  ASSERT_EQ(sent.size(), 2u) << text(sent);
  EXPECT_EQ(host().refused_reports("signalStatus"), 1);
  for (const Json& r : sent) {
    EXPECT_EQ(r.value("log_key", Json()), "noOrdersToCancel") << text(r);
    EXPECT_EQ(r.value("status", Json()), "4") << text(r);
  }
  EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(stops(m, "0", from).size(), 1u);
}

}  // namespace
