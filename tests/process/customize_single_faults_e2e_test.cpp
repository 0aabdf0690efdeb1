// The single-class customized strategy under injected failures, through the
// real engine binary on the simulated exchange (a perpetual of its own each;
// reached through the test build's runner double): a placement the exchange
// took whose answer was lost places one order, booked once; a cancel the
// exchange answers while the order stays open is reported as what the
// exchange shows; an outcome record the host refused once comes again once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/customize_e2e.h"
#include "support/single_customize_double.h"

using namespace support::customize_e2e;

namespace {

Json single_params(const Market& m, Json commands, int queue = 1) {
  const Json config{{"multiEntry", true}, {"entryTimesLimit", 5}, {"over", 0.01},     {"queue", queue},
                    {"stopType", "ratio"}, {"profitNumber", 0.1}, {"lossNumber", 0.1}, {"command", std::move(commands)}};
  return customize_params(
      m, config, Json{{"version", "v2"}, {std::string(support::single_customize_double::SINGLE_CLASS_KEY), true}});
}

class CustomizeSingleFaultsEndToEnd : public CustomizeEndToEnd {};

TEST_F(CustomizeSingleFaultsEndToEnd, APlacementTakenWhoseAnswerWasLostPlacesOneOrderBookedOnce) {
  const Market m = contract("czsflost", 100);
  const std::size_t from = host().frame_count();
  start(m, single_params(m, Json::array({order_command("enter_long", "market", 0.5, "cont")})));
  passes_go_by(3);
  SimFailure placed_then_5001 = failure(SimFault::no_answer, "createOrder");
  placed_then_5001.performed = true;
  placed_then_5001.answer_at_ask = 1;
  placed_then_5001.answer_code = 5001;
  exchange().inject(placed_then_5001);
  signal(m, script_signal(m, "enter_long", "in-1"));
  ASSERT_FALSE(wait_stop(m, "0", from).is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
  passes_go_by(6);
  EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(stops(m, "0", from).size(), 1u);
  EXPECT_FALSE(wait_info(m, [](const Json& r) { return r.value("longOpenSheet", Json()) == "0.5"; }, from).is_null())
      << text(last_info(m));
  EXPECT_EQ(exchange().pending_failures(), 0u);
  stop(m);
}

TEST_F(CustomizeSingleFaultsEndToEnd, ACancelLeftOpenIsReportedAsTheExchangeShowsItAndTheFillBookedOnce) {
  const Market m = contract("czsfcancel", 100);
  const std::size_t from = host().frame_count();
  // A buy queued 500 price steps (5.00) under the bid rests near 95.
  start(m, single_params(m,
                         Json::array({order_command("enter_long", "queue", 0.5, "cont"),
                                      order_command("cancel_all_orders", "market", 1, "cont")}),
                         500));
  signal(m, script_signal(m, "enter_long", "rest-1"));
  ASSERT_TRUE(eventually([&] { return orders_of(exchange(), m, true).size() == 1; })) << describe(exchange(), m);
  const SimOrder resting = orders_of(exchange(), m, true).front();
  SimFailure left_open = failure(SimFault::cancel_leaves_open, "cancelOrder");
  left_open.lasting = std::chrono::milliseconds(3000);
  exchange().inject(left_open);
  signal(m, script_signal(m, "cancel_all_orders", "cancel-1"));
  const Json outcome = wait_outcome(m, "cancel-1", from);
  ASSERT_FALSE(outcome.is_null()) << told(host(), m.strategy_id, from);
  const SimOrder after = *exchange().order(resting.id);
  if (outcome.value("status", Json()) == "5") {
    EXPECT_FALSE(after.is_open()) << "reported cancelled only once the exchange shows it so";
    EXPECT_FALSE(wait_info(m, [](const Json& r) { return order_list(r).empty(); }, from).is_null());
  } else {
    EXPECT_EQ(outcome.value("status", Json()), "4") << text(outcome);
    ASSERT_TRUE(after.is_open()) << describe(exchange(), m);
    move(m, 94);
    EXPECT_FALSE(wait_info(m, [](const Json& r) { return r.value("longOpenSheet", Json()) == "0.5"; }, from).is_null())
        << "the fill of the order still open is booked: " << text(last_info(m));
    passes_go_by(6);
    EXPECT_EQ(stops(m, "0", from).size(), 1u) << text(stops(m, "", from));
  }
  stop(m);
}

TEST_F(CustomizeSingleFaultsEndToEnd, AnOutcomeTheHostRefusedOnceComesAgainOnce) {
  const Market m = contract("czsfhost", 100);
  const std::size_t from = host().frame_count();
  start(m, single_params(m, Json::array({order_command("exit_long", "market", 1, "cont")})));
  support::ReportFault refuse_once;
  refuse_once.refuse = 1;
  host().fault_reports("signalStatus", refuse_once);
  // Nothing in the own book: the exit is refused with status 4.
  signal(m, script_signal(m, "exit_long", "out-1"));
  ASSERT_TRUE(eventually([&] { return outcomes(m, "out-1", from).size() >= 2; })) << text(outcomes(m, "out-1", from));
  passes_go_by(10);
  const std::vector<Json> sent = outcomes(m, "out-1", from);
  ASSERT_EQ(sent.size(), 2u) << text(sent);
  EXPECT_EQ(host().refused_reports("signalStatus"), 1);
  for (const Json& r : sent) EXPECT_EQ(r.value("status", Json()), "4") << text(r);
  EXPECT_TRUE(placed(m, "sell").empty()) << describe(exchange(), m);
  stop(m);
}

}  // namespace
