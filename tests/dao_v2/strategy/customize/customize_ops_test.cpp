// The single-class strategy's manual operations through the engine's queue:
// a close of everything sized by what the exchange leaves free (spot coins,
// a contract side), refused with its outcome when nothing is free; a bad
// close request queues nothing; a TP/SL cancel reports status 3, for an
// unknown id too.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "support/single_customize_fixture.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using support::single_customize_fixture::filled_order;
using support::single_customize_fixture::SpotSingleFixture;
using support::single_customize_fixture::SwapSingleFixture;

Json close_request(Json fields) {
  Json request{{"orderType", "market"}, {"closeAll", "true"}, {"positionMode", "long"}};
  for (auto& [key, value] : fields.items()) request[key] = value;
  return request;
}

class CustomizeSwapOpsTest : public SwapSingleFixture {};

TEST_F(CustomizeSwapOpsTest, ABadCloseRequestIsRefusedAndQueuesNothing) {
  struct Case {
    const char* name;
    Json fields;
    std::string param;
  };
  const Case cases[] = {
      {"an unknown order type", Json{{"orderType", "stop"}}, "orderType"},
      {"a limit without a price", Json{{"orderType", "limit"}}, "price"},
      {"close-all not a flag", Json{{"closeAll", "yes"}}, "closeAll"},
      {"a part close without a size", Json{{"closeAll", false}}, "sheet"},
      {"no side", Json{{"positionMode", "both"}}, "positionMode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = bare();
    try {
      run(s->close_position(close_request(c.fields)));
      ADD_FAILURE() << "accepted";
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10016);
      EXPECT_EQ(e.get_params().value("param", Json("")), c.param);
    }
    EXPECT_TRUE(s->op_list.empty());
  }
  auto s = bare();
  EXPECT_THROW(run(s->cancel_stop_order(Json::object())), CommonException) << "a cancel needs its id";
  EXPECT_TRUE(s->op_list.empty());
}

TEST_F(CustomizeSwapOpsTest, ACloseOfEverythingTakesTheFreeSideAndIsBooked) {
  auto s = bare();
  s->long_open_sheet = 2;
  s->long_position = 2;
  dao->set_position(2, 2, 0, 0);
  dao->order_replies.push_back(filled_order("1", "sell", 2, 100));
  run(s->close_position(close_request(Json::object())));
  ASSERT_EQ(s->op_list.size(), 1u);
  run(s->handler_op(100));
  EXPECT_TRUE(s->op_list.empty());
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].amount, 2);
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 0) << "the close is booked off the own book";
  EXPECT_TRUE(s->order_id_list.contains("1"));

  // Nothing free: an outcome for the operation's own signal id, no order.
  dao->set_position(0, 0, 0, 0);
  run(s->close_position(close_request(Json::object())));
  run(s->handler_op(100));
  EXPECT_EQ(dao->placed.size(), 1u);
  std::vector<Json> refusals;
  for (auto& [id, records] : s->new_signal_list.items()) {
    for (const Json& record : records) {
      if (record["log_key"] == "customizeMarketPositionNotEnough") refusals.push_back(record);
    }
  }
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0]["type"], "1") << "a manual operation";
  EXPECT_EQ(refusals[0]["action"], "EXIT_LONG");
}

TEST_F(CustomizeSwapOpsTest, ATakeProfitCancelReportsStatusThreeForAKnownOrAnUnknownId) {
  auto s = bare();
  s->stop_order_list["4"] = Json{{"id", "4"}, {"signal_id", "tp-1"}, {"side", "ask"}, {"sheet", 1}};
  run(s->cancel_stop_order(Json{{"id", "tp-1"}}));
  run(s->cancel_stop_order(Json{{"id", "tp-unknown"}}));
  run(s->handler_op(100));
  EXPECT_TRUE(s->stop_order_list.empty());
  for (const char* id : {"tp-1", "tp-unknown"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(s->new_stop_list.contains(id));
    EXPECT_EQ(s->new_stop_list[id].back()["triggerType"], "3");
  }
}

class CustomizeSpotOpsTest : public SpotSingleFixture {};

TEST_F(CustomizeSpotOpsTest, ASpotCloseOfEverythingSellsTheFreeCoins) {
  auto s = bare();
  set_free_balance(100000, 0.75);
  s->long_open_sheet = 0.75;
  s->long_position = 0.75;
  const auto size = run(s->get_close_all_sheet(Json("sig-1"), 100, "ask", "close", "long"));
  EXPECT_TRUE(size.status);
  EXPECT_EQ(size.sheet, 0.75);

  set_free_balance(100000, 0);
  const auto none = run(s->get_close_all_sheet(Json("sig-2"), 100, "ask", "close", "long"));
  EXPECT_FALSE(none.status);
  ASSERT_TRUE(s->new_signal_list.contains("sig-2"));
  EXPECT_EQ(s->new_signal_list["sig-2"][0]["log_key"], "customizeMarketCoinNotEnough");
}

}  // namespace
