// Maker mode: post-only orders one step inside the opposite best price,
// cancelled and placed again whenever that price moves.
#include "dao_v2/common/orders/maker_order_handler.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "lib/number_util.h"
#include "support/price_mode_fixture.h"

namespace {

using dao_v2::common::orders::maker_order_handler::BUY_TEXT;
using dao_v2::common::orders::maker_order_handler::MakerOrderHandler;
using dao_v2::common::orders::maker_order_handler::SELL_TEXT;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;
using support::price_mode_fixture::order_record;

class MakerTest : public support::price_mode_fixture::PriceModeFixture<> {
 protected:
  MakerOrderHandler& maker() { return mode<MakerOrderHandler>(order->maker_order_handler); }
  std::function<void()> lot(double value) {
    return [this, value] { order->price_lot = value; };
  }
};

TEST_F(MakerTest, PricesOneStepInsideTheOppositeBestPriceRoundedAwayFromIt) {
  const std::pair<double, double> wide{100.0, 100.5};
  expect_prices(maker(), {
      {"spread of one step: the best bid", std::pair{100.0, 100.01}, true, false, 1, 100.0, lot(0.01)},
      {"wider spread: below the ask", wide, true, false, 1, 100.49, lot(0.01)},
      {"a close is priced as an open", wide, true, true, 1, 100.49, lot(0.01)},
      {"sell: above the bid", wide, false, false, 1, 100.01, lot(0.01)},
      {"buy rounded down", wide, true, false, 1, 100.49, lot(0.005)},
      {"sell rounded up", wide, false, true, 1, 100.01, lot(0.005)},
      {"no book: a step below the caller's price", std::nullopt, true, false, 50, 49.99, lot(0.01)},
      {"no book: a step above it", std::nullopt, false, false, 50, 50.01, lot(0.01)},
      {"no book and no price: none", std::nullopt, true, false, nullptr, nullptr, lot(0.01)},
  });
}

TEST_F(MakerTest, PlacesPostOnlyOrders) {
  expect_placement(maker(), {"maker_open_long", "maker_close_short", "maker_close_long", "maker_open_short"},
                   BUY_TEXT, SELL_TEXT);
}

TEST_F(MakerTest, AnyMoveOfTheOppositePriceCancelsTheOrderAfterOneSecond) {
  struct Case {
    const char* name;
    std::optional<double> ask;
    double order_price;
    bool cancels;
  };
  const std::vector<Case> cases = {
      {"unchanged: read again", 100.5, 100.49, false},
      {"noise below the last place is no move", 100.5, 100.49 + 1e-9, false},
      {"one step up", 100.51, 100.49, true},
      {"one step down", 100.49, 100.49, true},
      {"no book: moved at every check", std::nullopt, 100.49, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ask) {
      book(100.0, *c.ask);
    } else {
      empty_book();
    }
    dao->calls.clear();
    dao->order_replies = {order_record("7", c.cancels ? "canceled" : "open", 0, c.order_price)};
    const double start = time.now();
    const std::optional<Order> record = run(maker().check_order("7", c.order_price, true, false));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->state, c.cancels ? "canceled" : "open");
    EXPECT_EQ(dao->count("cancel"), c.cancels ? 1u : 0u);
    ASSERT_EQ(dao->count("get_order"), 1u);
    EXPECT_DOUBLE_EQ(dao->calls.front().time, start + 1);
  }
}

TEST_F(MakerTest, AMovedOrderIsCancelledAndItsRemainderPlacedAtTheNewPrice) {
  book(100.0, 100.5);
  // The first order rests one check, then the ask moves up and it is cancelled with 0.2 filled.
  dao->order_replies = {order_record("1", "open", 0, 100.49), order_record("1", "canceled", 0.2, 100.49),
                        order_record("1", "closed", 0.3, 100.99)};
  dao->on_call = [this](const support::fake_order_dao::FakeOrderDao::Call& call) {
    if (call.what == "get_order" && dao->count("get_order") == 1) book(100.0, 101.0);
  };
  const Json result = run(order->handler_orders("maker", 100.0, 0.5, nullptr, nullptr, true, false, ""));
  ASSERT_EQ(dao->placed.size(), 2u);
  EXPECT_EQ(dao->placed[0].price, 100.49);
  EXPECT_EQ(dao->placed[0].amount, 0.5);
  EXPECT_EQ(dao->placed[1].price, 100.99);
  EXPECT_EQ(dao->placed[1].amount, 0.3);
  EXPECT_EQ(dao->count("cancel"), 1u);
  EXPECT_EQ(result["success"], true);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(result["sheet"]).value_or(0), 0.5);
  EXPECT_NEAR(lib::number_util::get_number(result["use"]).value_or(0), 50.395, 1e-9);
}

}  // namespace
