// The order queries' retry waits and limits, the list matching, the cancel
// loop's exits, and the finish tests with the 300 s rule for an order the
// exchange did not find.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/handler_order.h"
#include "support/order_fixture.h"

namespace {

using dao_v2::common::handler_order::HandlerOrder;
using dao_v2::common::handler_order::OrderTime;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;
using support::order_fixture::START;

class QueriesTest : public support::order_fixture::OrderFixture<> {
 protected:
  // The gaps between consecutive times.
  static std::vector<double> gaps(const std::vector<double>& times) {
    std::vector<double> result;
    for (std::size_t i = 1; i < times.size(); ++i) result.push_back(times[i] - times[i - 1]);
    return result;
  }
  // Raises the stop flag once `what` has been asked `n` times.
  void stop_after(const std::string& what, std::size_t n) {
    dao->on_call = [this, what, n](const support::fake_order_dao::FakeOrderDao::Call&) {
      if (dao->count(what) >= n) order->is_stopping = true;
    };
  }
};

TEST_F(QueriesTest, GetOrderDetailsWaitsOneSecondFiveTimesThenFiveUntilStopped) {
  stop_after("get_order", 8);
  const std::optional<Order> found = run(order->get_order_details("42"));
  EXPECT_FALSE(found);
  EXPECT_EQ(gaps(dao->times("get_order")), (std::vector<double>{1, 1, 1, 1, 1, 5, 5}));
  // The stop is looked at only after the failed read's wait.
  EXPECT_DOUBLE_EQ(time.now() - START, 1 + 1 + 1 + 1 + 1 + 5 + 5 + 5);
}

TEST_F(QueriesTest, GetOrderDetailsAnswersAnOrderWithAnIdAndSkipsRecordsWithout) {
  Order empty;
  empty.order_id = "42";
  empty.state = "canceled";
  empty.is_empty = true;
  dao->order_replies = {std::nullopt, Order(), empty};
  const std::optional<Order> found = run(order->get_order_details("42"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->is_empty);
  EXPECT_EQ(found->order_id, "42");
  EXPECT_EQ(dao->count("get_order"), 3u);
}

TEST_F(QueriesTest, ClientIdQueryGivesUpAfterItsRetryLimit) {
  struct Case {
    std::optional<std::int64_t> total_retry_number;
    std::vector<double> waits;  // gaps between reads, then the last wait before giving up
  };
  const std::vector<Case> cases = {{0, {1}}, {5, {1, 1, 1, 1, 1, 5}}};
  for (const Case& c : cases) {
    dao->calls.clear();
    const double before = time.now();
    EXPECT_FALSE(run(order->get_order_details_by_client_id("c-1", true, c.total_retry_number)));
    std::vector<double> observed = gaps(dao->times("by_client_id"));
    observed.push_back(time.now() - dao->times("by_client_id").back());
    EXPECT_EQ(observed, c.waits);
    EXPECT_EQ(dao->times("by_client_id").front(), before);
  }
  // Without a limit it runs until the object stops.
  stop_after("by_client_id", 9);
  dao->calls.clear();
  EXPECT_FALSE(run(order->get_order_details_by_client_id("c-1")));
  EXPECT_EQ(dao->count("by_client_id"), 9u);
}

TEST_F(QueriesTest, ClientIdQueryAnswersAnyRecordItGets) {
  dao->client_id_replies = {Order()};
  const std::optional<Order> found = run(order->get_order_details_by_client_id(7));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->order_id.is_null());
  EXPECT_EQ(dao->calls.at(0).arg, "7");
}

TEST_F(QueriesTest, ListQueriesMatchByIdTextOnlyEntriesWithAnId) {
  Order with_text_id = order_with("123");
  with_text_id.client_id = "c-2";
  Order client_only;
  client_only.client_id = "c-1";  // no exchange id: never answered
  Order by_client = order_with(9);
  by_client.client_id = "c-1";
  struct Case {
    Json order_id;
    Json client_id;
    Json expected_id;  // null: an empty Order
  };
  const std::vector<Case> cases = {
      {123, nullptr, "123"},
      {nullptr, "c-1", 9},
      {nullptr, "c-2", "123"},
      // An order id that is not listed is not made up for by the client id.
      {555, "c-1", nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    dao->open_orders_replies = {std::vector<Order>{client_only, with_text_id, by_client}};
    dao->orders_replies = {std::vector<Order>{client_only, with_text_id, by_client}};
    const std::optional<Order> open = run(order->get_order_details_by_open_orders(c.order_id, c.client_id));
    const std::optional<Order> recent = run(order->get_order_details_by_orders(c.order_id, c.client_id));
    ASSERT_TRUE(open && recent);
    EXPECT_EQ(open->order_id, c.expected_id) << c.order_id << " " << c.client_id;
    EXPECT_EQ(recent->order_id, c.expected_id) << c.order_id << " " << c.client_id;
  }
  // An empty list answers at once, without a second read.
  dao->calls.clear();
  dao->open_orders_replies = {std::vector<Order>{}};
  const double before = time.now();
  EXPECT_TRUE(run(order->get_order_details_by_open_orders(1)));
  EXPECT_EQ(dao->count("open_orders"), 1u);
  EXPECT_EQ(time.now(), before);
}

TEST_F(QueriesTest, ListQueriesThatCannotReadGiveUpAfterSixReads) {
  EXPECT_FALSE(run(order->get_order_details_by_open_orders(1)));
  EXPECT_FALSE(run(order->get_order_details_by_orders(1)));
  EXPECT_EQ(gaps(dao->times("open_orders")), (std::vector<double>{1, 1, 1, 1, 1}));
  EXPECT_EQ(dao->count("orders"), 6u);
  EXPECT_DOUBLE_EQ(time.now() - START, 2 * (1 + 1 + 1 + 1 + 1 + 5));
}

TEST_F(QueriesTest, CancelLoopRepeatsTheCancelUntilTheOrderIsFinished) {
  dao->order_replies = {order_with("5", "open"), order_with("5", "partial_filled"), order_with("5", "canceled")};
  const std::optional<Order> done = run(order->cancel_one_order("5"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, "canceled");
  EXPECT_EQ(dao->count("cancel"), 3u);
  EXPECT_EQ(gaps(dao->times("cancel")), (std::vector<double>{1, 1}));
}

TEST_F(QueriesTest, CancelLoopExits) {
  // With mot 0 the first cycle runs and the loop ends at the first check in a later second.
  dao->order_replies = {order_with("5", "open"), order_with("5", "open"), order_with("5", "open")};
  order->is_stopping = true;  // ignored when mot is given
  EXPECT_FALSE(run(order->cancel_one_order("5", true, true, nullptr, 0)));
  EXPECT_EQ(dao->count("cancel"), 2u);

  // Stopping ends it only with can_stop.
  dao->calls.clear();
  dao->order_replies = {order_with("5", "open"), order_with("5", "closed")};
  EXPECT_TRUE(run(order->cancel_one_order("5")));
  EXPECT_EQ(dao->count("cancel"), 2u);
  dao->calls.clear();
  dao->order_replies = {order_with("5", "open"), order_with("5", "closed")};
  EXPECT_FALSE(run(order->cancel_one_order("5", true, true)));
  EXPECT_EQ(dao->count("cancel"), 1u);
}

TEST_F(QueriesTest, FinishTests) {
  Order empty = order_with("8", "canceled");
  empty.is_empty = true;
  const double now = time.now();
  struct Case {
    std::optional<Order> order;
    Json create_time;
    bool finished;
  };
  const std::vector<Case> cases = {
      {std::nullopt, nullptr, false},
      {order_with("8", "open"), nullptr, false},
      {order_with("8", "partial_filled"), nullptr, false},
      {order_with(nullptr, "closed"), nullptr, false},
      {order_with("8", "closed"), now, true},
      {order_with("8", "failed"), nullptr, true},
      {order_with("8", "partial_canceled"), nullptr, true},
      {empty, nullptr, true},
      {empty, now - 100, false},
      {empty, now - 299, false},
      {empty, now - 300, true},
      {empty, "soon", true},  // not a number: as if no creation time were known
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HandlerOrder::check_order_finish(c.order, c.create_time), c.finished)
        << (c.order ? c.order->to_text() : "none") << " " << c.create_time;
  }
  EXPECT_TRUE(HandlerOrder::check_order_cancel(order_with("8", "canceled")));
  EXPECT_FALSE(HandlerOrder::check_order_cancel(order_with("8", "partial_canceled")));
  EXPECT_FALSE(HandlerOrder::check_order_cancel(order_with("8", "closed")));
  EXPECT_FALSE(HandlerOrder::check_order_cancel(order_with(nullptr, "canceled")));
  EXPECT_FALSE(HandlerOrder::allow_check_order(std::nullopt));
}

TEST_F(QueriesTest, AMissingOrderThisRunPlacedCountsAsGoneByItsSteadyAgeAnEarlierRunsByItsWallAge) {
  Order empty = order_with("8", "canceled");
  empty.is_empty = true;
  struct Case {
    const char* name;
    double steady_at_placement;  // where the steady clock reads when the order is placed
    double steady_later, wall_later;  // how far each clock has moved by the look
    bool stamped;  // placed by this run, so it has a steady stamp
    bool gone;
  };
  const std::vector<Case> cases = {
      {"wall set an hour ahead", START, 0, 3600, true, false},
      {"wall set an hour ahead, earlier run", START, 0, 3600, false, true},
      {"old, wall set an hour back", START, 300, -3600, true, true},
      {"old, wall set an hour back, earlier run", START, 300, -3600, false, false},
      {"299 s on", START, 299, 299, true, false},
      {"300 s on", START, 300, 300, true, true},
      // A steady clock may read 0: a stamp of 0 is a placement, not "never".
      {"steady clock at 0, fresh", 0, 10, 10, true, false},
      {"steady clock at 0, old", 0, 300, 300, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.set_steady(c.steady_at_placement);
    OrderTime placed = OrderTime::now();
    if (!c.stamped) placed.placed_steady.reset();
    clock.shift_steady(c.steady_later);
    clock.shift_wall(c.wall_later);
    EXPECT_EQ(HandlerOrder::check_order_finish(empty, placed), c.gone);
    // An order the exchange lists is judged by its state alone, whatever its age.
    EXPECT_TRUE(HandlerOrder::check_order_finish(order_with("8", "closed"), placed));
    clock.shift_wall(-c.wall_later);
  }
}

}  // namespace
