// Placement with retry: one attempt or, when the first placed nothing the
// exchange knows of and its code allows it, two; the entry counts; the one
// report of a placed or failed order; a timed-out first attempt that the
// exchange holds, or whose fate it does not tell, is never sent again.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "support/customize_fixture.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;
using support::customize_fixture::CustomizeFixture;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;

class PlaceTest : public CustomizeFixture {
 protected:
  dao_v2::strategy::customize::CreateOrderResult place(const std::string& side = "bid",
                                                       const std::string& op = "open") {
    return run(strategy->check_create_order("sig-1", true, side, op, 100, 2, 200, nullptr, "auto", 0));
  }
  // The attempts answer in turn (support::fake_order_dao::answer_placements).
  void answer_with(std::vector<std::pair<int, std::optional<Order>>> answers) {
    support::fake_order_dao::answer_placements(*dao, std::move(answers));
  }
  std::vector<Json> failures() { return outcomes("sig-1").get<std::vector<Json>>(); }
};

TEST_F(PlaceTest, APlacedOrderCountsTheEntryOfItsSide) {
  struct Case {
    std::string side, op;
    std::int64_t long_before, short_before, long_after, short_after;
  };
  const std::vector<Case> cases = {
      {"bid", "open", 2, 0, 3, 0}, {"ask", "open", 0, 1, 0, 2},  {"bid", "close", 1, 1, 1, 0},
      {"bid", "close", 1, 0, 1, 0}, {"ask", "close", 2, 0, 1, 0}, {"bid", "reduce", 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side + " " + c.op);
    dao->placed.clear();
    channel->warnings.clear();
    bare_strategy();
    strategy->entry_number = c.long_before;
    strategy->short_entry_number = c.short_before;
    const auto result = place(c.side, c.op);
    EXPECT_EQ(result.order_id, "1");
    EXPECT_TRUE(result.log_key.is_null());
    EXPECT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(strategy->entry_number, c.long_after);
    EXPECT_EQ(strategy->short_entry_number, c.short_after);
    const auto warned = warnings_of("orderStatus");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(strategy->new_signal_list.empty());
  }
}

TEST_F(PlaceTest, RetriesOnlyWhatMayStillSucceed) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::optional<Order>>> answers;
    std::size_t attempts;
    bool placed;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"busy, then placed", {{10001, std::nullopt}, {200, std::nullopt}}, 2, true, ""},
      {"timed out twice", {{5001, std::nullopt}, {5001, std::nullopt}}, 2, false, "refused 5001"},
      {"not enough balance", {{10006, std::nullopt}}, 1, false, "refused 10006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    bare_strategy();
    answer_with(c.answers);
    const auto result = place();
    EXPECT_EQ(dao->placed.size(), c.attempts);
    if (c.placed) {
      EXPECT_EQ(result.order_id, "1");
      EXPECT_EQ(strategy->entry_number, 1);
      EXPECT_TRUE(strategy->new_signal_list.empty());
      continue;
    }
    EXPECT_EQ(result.order_id, false);
    EXPECT_EQ(result.log_key, "customizeOrderError");
    EXPECT_EQ(result.params, Json({{"msg", c.message}}));
    EXPECT_EQ(strategy->entry_number, 0);
    const auto records = failures();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["log_key"], "customizeOrderError");
    EXPECT_EQ(records[0]["log_params"], Json({{"msg", c.message}}));
    EXPECT_EQ(records[0]["action"], "ENTER_LONG");
  }
}

TEST_F(PlaceTest, ATimedOutOrderIsLookedUpByItsClientIdBeforeAnyResend) {
  const Order sent = order_with_client_id("c-1");
  Order unknown;  // the exchange's answer for a client id it holds no order of
  unknown.client_id = "c-1";

  // The exchange holds it: placed, never sent again.
  bare_strategy();
  answer_with({{5001, sent}, {200, std::nullopt}});
  dao->client_id_replies = {order_with("77")};
  EXPECT_EQ(place().order_id, "77");
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(strategy->entry_number, 1);

  // It holds none of that id: sent again.
  dao->placed.clear();
  bare_strategy();
  answer_with({{5001, sent}, {200, std::nullopt}});
  dao->client_id_replies = {unknown, unknown};
  dao->open_orders_replies = {std::vector<Order>{}};
  dao->orders_replies = {std::vector<Order>{}};
  EXPECT_EQ(place().order_id, "1");
  EXPECT_EQ(dao->placed.size(), 2u);

  // It does not answer: the first may stand, so nothing is sent again.
  dao->placed.clear();
  dao->client_id_replies.clear();
  dao->open_orders_replies.clear();
  dao->orders_replies.clear();
  bare_strategy();
  answer_with({{5001, sent}, {200, std::nullopt}});
  const auto result = place();
  EXPECT_EQ(result.order_id, false);
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(strategy->entry_number, 0);
}

TEST_F(PlaceTest, TheAccountIsRefreshedOnlyWhileBothSidesHoldAlike) {
  bare_strategy();
  int refreshes = 0;
  order->on_account_conf = [&refreshes] { ++refreshes; };
  strategy->long_open_sheet = 2.5;
  strategy->short_open_sheet = 2.5;
  place();
  strategy->short_open_sheet = 0;
  place();
  EXPECT_EQ(refreshes, 1);
}

}  // namespace
