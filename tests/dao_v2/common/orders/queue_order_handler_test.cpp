// Queue mode: plain limit orders at the own side's best price, moved once
// that price is no longer the order's.
#include "dao_v2/common/orders/queue_order_handler.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/price_mode_fixture.h"

namespace {

using dao_v2::common::orders::queue_order_handler::BUY_TEXT;
using dao_v2::common::orders::queue_order_handler::QueueOrderHandler;
using dao_v2::common::orders::queue_order_handler::SELL_TEXT;
using lib::Json;
using model::order_model::Order;
using support::price_mode_fixture::order_record;

class QueueTest : public support::price_mode_fixture::PriceModeFixture<> {
 protected:
  QueueOrderHandler& queue() { return mode<QueueOrderHandler>(order->queue_order_handler); }
};

TEST_F(QueueTest, PricesAtTheOwnSideUnchanged) {
  const std::pair<double, double> fine{100.123456, 100.5};
  expect_prices(queue(), {
      {"buy: the best bid, not rounded", fine, true, false, 1, 100.123456},
      {"a close is priced as an open", fine, true, true, 1, 100.123456},
      {"sell: the best ask", fine, false, false, 1, 100.5},
      {"no book: the caller's price", std::nullopt, true, false, 50, 50.0},
      {"no book and no price: none", std::nullopt, false, true, nullptr, nullptr},
  });
}

TEST_F(QueueTest, PlacesPlainLimitOrders) {
  expect_placement(queue(), {"taker_open_long", "taker_close_short", "taker_close_long", "taker_open_short"},
                   BUY_TEXT, SELL_TEXT);
}

TEST_F(QueueTest, AnOrderStaysWhileItsPriceIsTheBestOfItsSide) {
  struct Case {
    const char* name;
    bool has_book;
    double best_bid;
    bool cancels;
  };
  const std::vector<Case> cases = {
      {"still the best bid: read again", true, 100.0, false},
      {"someone bids higher: cancelled", true, 100.01, true},
      {"the bid fell: cancelled", true, 99.99, true},
      {"no book: it keeps resting", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.has_book) {
      book(c.best_bid, 100.5);
    } else {
      empty_book();
    }
    dao->calls.clear();
    dao->order_replies = {order_record("7", c.cancels ? "canceled" : "open", 0, 100.0)};
    const double start = time.now();
    const std::optional<Order> record = run(queue().check_order("7", 100.0, true, false));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(dao->count("cancel"), c.cancels ? 1u : 0u);
    ASSERT_EQ(dao->count("get_order"), 1u);
    EXPECT_DOUBLE_EQ(dao->calls.front().time, start + 1);
  }
}

}  // namespace
