/*
 * Exercises placing, looking up and cancelling orders, and how each result is told to the caller,
 * the host's log and the local log files. The tests script relay replies and refusals, then
 * compare the returned value with the operation's state flag, error_time and the log keys sent. A
 * failure lowers the flag and the next success sends one recovery log, so several tests depend on
 * the order of their steps. Resetting the market client makes a call fail with an error of its own
 * instead of a relay refusal.
 */
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/first_gen.h"
#include "dao_v2/exchange/first_gen_fixture.h"

namespace {

using namespace first_gen_fixture;

class FirstGenOrdersTest : public first_gen_fixture::FirstGenFixture<SwapDao> {
 protected:
  // The helper puts is_send first, whereas taker_open_long takes is_retry before is_send; keep the
  // swap in mind when adding flags.
  Placement open(std::optional<bool> is_send = std::nullopt, bool is_retry = false, bool return_message = false) {
    return run(dao->taker_open_long(100, 1, is_retry, is_send, return_message));
  }
};

TEST_F(FirstGenOrdersTest, PlacedRefusedAndUnknownAreTold) {
  struct Case {
    const char* name;
    support::FakeChannel::Step answer;
    PlacementOutcome outcome;
    Json order_id;
    std::optional<std::string> client_id;
    // Null here also means that no order is expected in the placement, so the loop skips the
    // order's fields for such a case.
    Json code;
    bool flag;
  };
  const std::vector<Case> cases{
      {"an order id", reply_step(Json{{"order_id", "9"}, {"client_id", "c9"}}), PlacementOutcome::placed, "9", "c9",
       200, true},
      // Not a map: the host may or may not have placed it.
      {"an answer that is no map", reply_step("ok"), PlacementOutcome::unknown, nullptr, std::nullopt, nullptr, true},
      {"a map without an order id", reply_step(Json{{"client_id", "c9"}}), PlacementOutcome::unknown, nullptr, "c9",
       200, true},
      {"a refusal with a client id", refusal(3001, Json{{"client_id", "c9"}}), PlacementOutcome::refused, nullptr,
       "c9", 3001, false},
      {"a refusal without data", raise_step(3001), PlacementOutcome::refused, nullptr, std::nullopt, nullptr, false},
  };
  for (const Case& c : cases) {
    // Each case needs a new object, since a flag lowered or an error dated by one case would carry
    // over into the next.
    auto fresh = new_dao();
    dao = fresh;
    answer("create_order", c.answer);
    const Placement placed = open(std::nullopt, false, true);
    EXPECT_EQ(placed.outcome, c.outcome) << c.name;
    // A refusal yields an order only when its data holds something to report, such as the client
    // id; without data just the outcome tells what happened.
    EXPECT_EQ(placed.order.has_value(), !c.code.is_null()) << c.name;
    if (placed.order) {
      EXPECT_EQ(placed.order->order_id, c.order_id) << c.name;
      EXPECT_EQ(placed.order->client_id, c.client_id) << c.name;
      EXPECT_EQ(placed.order->code, c.code) << c.name;
    }
    EXPECT_EQ(dao->create_order_state, c.flag) << c.name;
    EXPECT_EQ(dao->error_time.has_value(), !c.flag) << c.name;
  }
  // Unknown is no success: after a refusal it sends no recovery and leaves the flag down.
  channel->logs.clear();
  // The refusal comes first so that the flag is down when the unclear answer arrives; only then
  // can a wrongly sent recovery show up.
  answer("create_order", {raise_step(3001), reply_step("ok")});
  open();
  EXPECT_EQ(open().outcome, PlacementOutcome::unknown);
  EXPECT_EQ(log_keys(), (std::vector<std::string>{"createOrderFail"}));
  EXPECT_FALSE(dao->create_order_state);
  // The refusal's record carries the five keys.
  answer("create_order", raise_step(3001));
  const Json refused = open(std::nullopt, false, true).record();
  EXPECT_EQ(refused["message"], "refused");
  EXPECT_EQ(refused["log_type"], "error");
  EXPECT_EQ(refused["log_key"], "createOrderFail");
  EXPECT_EQ(refused["params"], (Json{{"msg", "refused"}}));
}

TEST_F(FirstGenOrdersTest, ARetriedOrderRefusedWithTheRetryCodeStaysLocalUnlessTold) {
  // The client id in the data is what gives the placement an order, so that the code can be read
  // from it below.
  answer("create_order", refusal(10001, Json{{"client_id", "c1"}}));
  // The caller will place it again itself: the host does not hear of it.
  EXPECT_EQ(open(std::nullopt, true).order->code, 10001);
  EXPECT_TRUE(channel->logs.empty());
  // Kept from the host, the refusal must still leave a trace in the local request log.
  EXPECT_NE(local_log("request.log").find("下单失败 code 10001"), std::string::npos);
  // Told to send, or not retrying: it is sent.
  open(true, true);
  open(std::nullopt, false);
  EXPECT_EQ(log_keys(), (std::vector<std::string>{"createOrderFail", "createOrderFail"}));
  // The first success after them sends the recovery once.
  answer("create_order", reply_step(Json{{"order_id", "1"}}));
  open();
  open();
  EXPECT_EQ(log_keys().back(), "createOrderSuccess");
  // Two failures and one recovery: the second success finds the flag already up and adds nothing.
  EXPECT_EQ(channel->logs.size(), 3u);
}

TEST_F(FirstGenOrdersTest, AnErrorEscapesUnlessTheMessageIsAsked) {
  // Without a market client the call throws before any reply can come, which separates an error
  // from a refusal.
  dao->market.reset();
  EXPECT_THROW(open(), std::logic_error);
  // The flag and the time are set even though the exception leaves the method, so a caller that
  // catches it finds the failure recorded.
  EXPECT_FALSE(dao->create_order_state);
  EXPECT_TRUE(dao->error_time.has_value());
  // Asking for the message turns the same error into a refused placement without an order, whose
  // record has log type "processError".
  const Placement told = open(std::nullopt, false, true);
  EXPECT_EQ(told.outcome, PlacementOutcome::refused);
  EXPECT_FALSE(told.order.has_value());
  const Json shape = told.record();
  EXPECT_EQ(shape["log_type"], "processError");
  EXPECT_EQ(shape["log_key"], "createOrderError");
  EXPECT_EQ(shape["params"]["error"], shape["message"]);
  EXPECT_NE(local_log("process.log").find("下单出错 " + shape["message"].get<std::string>()), std::string::npos);
}

TEST_F(FirstGenOrdersTest, NotFoundIsThePlaceholderNotACancelledOrder) {
  // Code 10002 is the not-found answer. The result then has is_empty set and carries the requested
  // id, while a really cancelled order comes back with is_empty false and its state.
  answer("order", {raise_step(10002), reply_step(Json{{"order_id", "5"}, {"state", "canceled"}, {"filled", 0}})});
  const auto missing = run(dao->get_order("5"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->is_empty);
  EXPECT_EQ(missing->order_id, "5");
  const auto cancelled = run(dao->get_order("5"));
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(cancelled->is_empty);
  EXPECT_EQ(cancelled->state, "canceled");
  EXPECT_TRUE(dao->get_order_state);
  EXPECT_TRUE(channel->logs.empty());

  answer("order_by_client_id", raise_step(10002));
  const auto by_client = run(dao->get_order_by_client_id("c5"));
  ASSERT_TRUE(by_client.has_value());
  EXPECT_TRUE(by_client->is_empty);
  EXPECT_EQ(by_client->client_id, "c5");
}

TEST_F(FirstGenOrdersTest, ACancelOfAGoneOrderKeepsTheFlagAndSpeaksOnlyWhenAsked) {
  // A missing order is no failure of the cancel call, so from a raised flag nothing is lowered,
  // dated or sent to the host; the result is simply empty.
  answer("cancel_order", raise_step(10002));
  EXPECT_FALSE(run(dao->cancel_order("5")).has_value());
  EXPECT_TRUE(dao->delete_order_state);
  EXPECT_FALSE(dao->error_time.has_value());
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_NE(local_log("request.log").find("撤单失败 code 10002"), std::string::npos);
  // The third argument asks for the host log that is otherwise held back for this code.
  run(dao->cancel_order("5", false, true));
  EXPECT_EQ(log_keys(), (std::vector<std::string>{"cancelOrderFail"}));

  // Down from an earlier failure: still down, stamped again.
  answer("cancel_order", {raise_step(3001), raise_step(10002), reply_step(Json{{"client_id", "c"}})});
  // The 3001 lowers the flag. Four seconds later the 10002 neither raises it nor leaves the old
  // date, and the clock step is what makes the new stamp distinguishable.
  run(dao->cancel_order("5"));
  later(4);
  run(dao->cancel_order("5"));
  EXPECT_FALSE(dao->delete_order_state);
  EXPECT_EQ(dao->error_time, lib::time_util::steady_whole_seconds());
  // An answer without an order id is none, yet a success.
  EXPECT_FALSE(run(dao->cancel_order("5")).has_value());
  EXPECT_TRUE(dao->delete_order_state);
  EXPECT_EQ(log_keys().back(), "cancelOrderSuccess");
}

TEST_F(FirstGenOrdersTest, LookupErrorsUseTheirOwnTexts) {
  // Unlike a placement, these calls catch the error themselves; nothing escapes from run().
  dao->market.reset();
  run(dao->get_order("5"));
  run(dao->get_order_by_client_id("c5"));
  run(dao->cancel_order("5"));
  EXPECT_EQ(log_keys(), (std::vector<std::string>{"orderDetailsError", "orderDetailsError", "cancelOrderError"}));
  // Both lookups send the same log key, so the local text is what tells one from the other.
  const std::string local = local_log("process.log");
  EXPECT_NE(local.find("获取订单详情\nthe data-access object"), std::string::npos);
  EXPECT_NE(local.find("获取订单详情出错\nthe data-access object"), std::string::npos);
  EXPECT_NE(local.find("撤单出错\nthe data-access object"), std::string::npos);
  // Fills never log.
  channel->logs.clear();
  EXPECT_TRUE(run(dao->get_order_trade("5")).is_null());
  EXPECT_TRUE(channel->logs.empty());
}

}  // namespace
