// Over mode: limit orders a taker slip beyond the opposite best price, the
// rest cancelled after a second; with nothing to price from it waits.
#include "dao_v2/common/orders/over_order_handler.h"

#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "lib/number_util.h"
#include "lib/time_util.h"
#include "support/price_mode_fixture.h"

namespace {

using dao_v2::common::orders::over_order_handler::BUY_TEXT;
using dao_v2::common::orders::over_order_handler::OverOrderHandler;
using dao_v2::common::orders::over_order_handler::SELL_TEXT;
using lib::Json;
using model::order_model::Order;
using support::price_mode_fixture::order_record;

class OverTest : public support::price_mode_fixture::PriceModeFixture<> {
 protected:
  OverOrderHandler& over() { return mode<OverOrderHandler>(order->over_order_handler); }
};

TEST_F(OverTest, PricesASlipBeyondTheOppositeBestPriceRoundedFurtherAcross) {
  const std::pair<double, double> at_ask{123.0, 123.45};
  expect_prices(over(), {
      {"buy over the ask", at_ask, true, false, 1, 123.52},
      {"a close is priced as an open", at_ask, true, true, 1, 123.52},
      {"sell under the bid", std::pair{123.45, 124.0}, false, false, 1, 123.38},
      {"buy at a low ask rounds up a whole step", std::pair{0.4, 0.5}, true, false, 1, 0.51},
      {"sell at a low bid rounds down a whole step", std::pair{0.5, 0.6}, false, true, 1, 0.49},
      {"no book: slipped from the caller's price", std::nullopt, true, false, 100, 100.05},
      {"neither book nor price: none", std::nullopt, true, false, nullptr, nullptr},
      {"the strategy's own slip", at_ask, true, false, 1, 123.58, [this] { order->bid_taker_slip = 1.001; }},
  });
}

TEST_F(OverTest, PlacesLimitOrders) {
  expect_placement(over(), {"taker_open_long", "taker_close_short", "taker_close_long", "taker_open_short"},
                   BUY_TEXT, SELL_TEXT);
}

TEST_F(OverTest, CancelsWhatIsLeftAfterOneSecondEvenWhenFilled) {
  dao->order_replies = {order_record("7", "closed", 1, 100.0)};
  const double start = time.now();
  const std::optional<Order> record = run(over().check_order("7", 100.0, true, false));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->state, "closed");
  ASSERT_EQ(dao->count("cancel"), 1u);
  EXPECT_DOUBLE_EQ(dao->times("cancel").front(), start + 1);
}

TEST_F(OverTest, WithNeitherBookNorPriceNothingIsPlacedUntilABookComes) {
  empty_book();
  std::vector<double> place_times;
  dao->on_place = [&](const support::price_mode_fixture::OrderIntent&) {
    place_times.push_back(lib::time_util::steady_seconds());
    return std::optional<Order>(support::fake_order_dao::order_with("1"));
  };
  dao->order_replies = {order_record("1", "closed", 1, 100.05)};
  asio::co_spawn(
      *loop,
      [this]() -> asio::awaitable<void> {
        co_await lib::time_util::wait_for(std::chrono::milliseconds(2500));
        book(99.0, 100.0);
      },
      asio::detached);
  const Json result = run(order->handler_orders("over", nullptr, 1));
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_DOUBLE_EQ(place_times.front(), support::order_fixture::START + 3);
  EXPECT_EQ(dao->placed.front().price, 100.05);
  EXPECT_EQ(result["success"], true);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(result["sheet"]).value_or(0), 1.0);
}

}  // namespace
