// The host's commands: what each queues, what each refuses and with which
// parameter name; the bound of the signal queue; the outcome record of a
// signal and the ids the strategy makes.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/customize_fixture.h"

namespace {

using lib::Json;
using support::customize_fixture::CustomizeFixture;
using support::customize_fixture::START;

class CommandsTest : public CustomizeFixture {};

struct CommandCase {
  std::string name;
  Json params;
  // The parameter a refusal names; empty: queued as `queued`.
  std::string refused;
  Json queued;
};

TEST_F(CommandsTest, AddPositionChecksInOrderAndQueuesItsRecord) {
  const std::vector<CommandCase> cases = {
      {"limit without price", {{"orderType", "limit"}, {"sheet", 1}, {"positionMode", "long"}}, "price", nullptr},
      {"market without price",
       {{"orderType", "market"}, {"sheet", 1}, {"positionMode", "short"}},
       "",
       {{"method", "add"}, {"order_type", "market"}, {"price", 0.0}, {"sheet", 1.0}, {"position_mode", "short"}}},
      {"size as text",
       {{"orderType", "market"}, {"sheet", "0.5"}, {"positionMode", "long"}},
       "",
       {{"method", "add"}, {"order_type", "market"}, {"price", 0.0}, {"sheet", 0.5}, {"position_mode", "long"}}},
      {"limit price on the price grid",
       {{"orderType", "limit"}, {"price", "123.456"}, {"sheet", 1}, {"positionMode", "long"}},
       "",
       {{"method", "add"}, {"order_type", "limit"}, {"price", 123.46}, {"sheet", 1.0}, {"position_mode", "long"}}},
      {"unknown order type", {{"orderType", "stop"}, {"sheet", 1}, {"positionMode", "long"}}, "orderType", nullptr},
      {"no size", {{"orderType", "market"}, {"positionMode", "long"}}, "sheet", nullptr},
      {"order type before size", {{"positionMode", "long"}}, "orderType", nullptr},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    bare_strategy();
    // The spot pair turns any side into "long": the side check is tested below.
    if (c.refused.empty()) {
      run(strategy->add_position(c.params));
      ASSERT_EQ(strategy->op_list.size(), 1u);
      Json expected = c.queued;
      expected["position_mode"] = "long";
      EXPECT_EQ(strategy->op_list[0], expected);
    } else {
      const auto refusal = refusal_of(strategy->add_position(c.params));
      EXPECT_EQ(refusal.get_params(), Json({{"param", c.refused}}));
      EXPECT_EQ(refusal.get_code(), 10016);
      EXPECT_TRUE(strategy->op_list.empty());
    }
  }
}

TEST_F(CommandsTest, SideIsCheckedOffSpotAndForcedLongOnSpot) {
  bare_strategy();
  order->trade_type = "swap";
  const Json bad{{"orderType", "market"}, {"sheet", 1}, {"positionMode", "both"}};
  EXPECT_EQ(refusal_of(strategy->add_position(bad)).get_params(), Json({{"param", "positionMode"}}));
  run(strategy->add_position(Json{{"orderType", "market"}, {"sheet", 1}, {"positionMode", "short"}}));
  EXPECT_EQ(strategy->op_list.back()["position_mode"], "short");
  order->trade_type = "spot";
  run(strategy->close_position(
      Json{{"orderType", "market"}, {"closeAll", true}, {"positionMode", "short"}, {"clean", 1}}));
  EXPECT_EQ(strategy->op_list.back()["position_mode"], "long");
}

TEST_F(CommandsTest, ClosePositionReadsTheWholeSideFlagAndTheCleanFlag) {
  const auto close = [](Json close_all, Json sheet, Json clean) {
    Json params{{"orderType", "market"}, {"positionMode", "long"}};
    if (!close_all.is_null()) params["closeAll"] = close_all;
    if (!sheet.is_null()) params["sheet"] = sheet;
    if (!clean.is_null()) params["clean"] = clean;
    return params;
  };
  const auto record = [](bool close_all, double sheet, const char* clean) {
    return Json{{"method", "close"}, {"order_type", "market"}, {"close_all", close_all}, {"price", 0.0},
                {"sheet", sheet},    {"position_mode", "long"}, {"clean", clean}};
  };
  const std::vector<CommandCase> cases = {
      {"whole side without size", close("true", nullptr, nullptr), "", record(true, 0, "0")},
      {"part without size", close("false", nullptr, nullptr), "sheet", nullptr},
      {"no flag", close(nullptr, 1, nullptr), "closeAll", nullptr},
      {"other text", close("yes", 1, nullptr), "closeAll", nullptr},
      {"number flag", close(0, 2, 1), "", record(false, 2, "1")},
      {"clean as text", close(true, nullptr, "1"), "", record(true, 0, "1")},
      {"clean as other text", close(true, nullptr, "true"), "", record(true, 0, "0")},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    bare_strategy();
    if (c.refused.empty()) {
      run(strategy->close_position(c.params));
      ASSERT_EQ(strategy->op_list.size(), 1u);
      EXPECT_EQ(strategy->op_list[0], c.queued);
    } else {
      EXPECT_EQ(refusal_of(strategy->close_position(c.params)).get_params(), Json({{"param", c.refused}}));
      EXPECT_TRUE(strategy->op_list.empty());
    }
  }
}

TEST_F(CommandsTest, CancelTpslNeedsAnIdOfAnyValue) {
  bare_strategy();
  EXPECT_EQ(refusal_of(strategy->cancel_stop_order(Json::object())).get_params(), Json({{"param", "id"}}));
  run(strategy->cancel_stop_order(Json{{"id", ""}}));
  EXPECT_EQ(strategy->op_list, Json::array({Json{{"method", "cancel_stop"}, {"stop_id", ""}}}));
}

TEST_F(CommandsTest, SignalsQueueAsReceivedUpToTheBound) {
  bare_strategy();
  strategy->max_signal_list = 2;
  run(strategy->handler_signal(Json{{"sign", nullptr}}));
  EXPECT_TRUE(strategy->signal_list.empty());
  run(strategy->handler_signal(Json{{"sign", "{\"a\": 1}"}}));
  run(strategy->handler_signal(Json{{"sign", Json{{"method", "script_signal"}}}}));
  const auto refusal = refusal_of(strategy->handler_signal(Json{{"sign", "third"}}));
  EXPECT_EQ(refusal.get_code(), 429);
  EXPECT_EQ(strategy->signal_list, Json::array({"{\"a\": 1}", Json{{"method", "script_signal"}}}));
}

TEST_F(CommandsTest, OutcomeRecordsStandPerSignalInOrder) {
  bare_strategy();
  run(strategy->signal_error(5, "cancelOrder", "s1", nullptr, nullptr, "CANCEL_ALL_ORDERS", nullptr, nullptr, 0));
  run(strategy->signal_error(9, "positionNotEnough", "s1", Json{{"a", 1}}, "t1", nullptr, "ask", "close", 2));
  const Json expected = Json::array({
      Json{{"log_key", "cancelOrder"},
           {"log_params", Json::object()},
           {"status", "5"},
           {"signalId", "s1"},
           {"type", "0"},
           {"action", "CANCEL_ALL_ORDERS"},
           {"_send_type", "signalStatus"}},
      Json{{"log_key", "positionNotEnough"},
           {"log_params", {{"a", 1}}},
           {"status", "9"},
           {"signalId", "s1"},
           {"type", "2"},
           {"action", "EXIT_LONG"},
           {"tpslId", "t1"},
           {"_send_type", "signalStatus"}},
  });
  EXPECT_EQ(strategy->new_signal_list["s1"], expected);
}

TEST_F(CommandsTest, OutcomeActionFollowsSideAndOperation) {
  struct Case {
    Json side;
    Json op;
    Json action;  // null: none
  };
  const std::vector<Case> cases = {
      {"bid", "close", "EXIT_SHORT"}, {"bid", "open", "ENTER_LONG"}, {"ask", "close", "EXIT_LONG"},
      {"ask", "open", "ENTER_SHORT"}, {"ask", nullptr, nullptr},     {nullptr, "open", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side.dump() + c.op.dump());
    bare_strategy();
    run(strategy->signal_error(4, "k", 7, nullptr, nullptr, nullptr, c.side, c.op, 0));
    const Json record = strategy->new_signal_list["7"][0];
    EXPECT_EQ(record.value("action", Json()), c.action);
    EXPECT_EQ(record["signalId"], "7");
  }
}

TEST_F(CommandsTest, OutcomeWithoutIdOrKeyWritesNothing) {
  bare_strategy();
  run(strategy->signal_error(4, nullptr, "s1"));
  run(strategy->signal_error(4, "k", nullptr));
  EXPECT_TRUE(strategy->new_signal_list.empty());
}

TEST_F(CommandsTest, OwnSignalIdsCarryTimeHashAndARunningNumber) {
  bare_strategy();
  const std::string prefix = std::to_string(static_cast<long long>(START)) + "-hash-1-py-";
  EXPECT_EQ(run(strategy->generate_signal_id()), prefix + "1");
  EXPECT_EQ(run(strategy->generate_signal_id()), prefix + "2");
  EXPECT_EQ(run(strategy->generate_signal_id()), prefix + "3");
}

}  // namespace
