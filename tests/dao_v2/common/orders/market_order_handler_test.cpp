// Market mode: market orders handed the opposite best price, the rest
// cancelled after a second, until the size is filled.
#include "dao_v2/common/orders/market_order_handler.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "lib/number_util.h"
#include "support/price_mode_fixture.h"

namespace {

using dao_v2::common::orders::market_order_handler::BUY_TEXT;
using dao_v2::common::orders::market_order_handler::MarketOrderHandler;
using dao_v2::common::orders::market_order_handler::SELL_TEXT;
using lib::Json;
using model::order_model::Order;
using support::price_mode_fixture::order_record;

class MarketTest : public support::price_mode_fixture::PriceModeFixture<> {
 protected:
  MarketOrderHandler& market() { return mode<MarketOrderHandler>(order->market_order_handler); }
};

TEST_F(MarketTest, PricesAtTheOppositeBestPriceUnchanged) {
  const std::pair<double, double> fine{99.5, 100.123456};
  expect_prices(market(), {
      {"buy: the best ask, more places than the pair's", fine, true, false, 1, 100.123456},
      {"a close is priced as an open", fine, true, true, 1, 100.123456},
      {"sell: the best bid", fine, false, false, 1, 99.5},
      {"no book: the caller's price", std::nullopt, false, false, 50, 50.0},
      {"neither book nor price: none", std::nullopt, true, false, nullptr, nullptr},
  });
}

TEST_F(MarketTest, PlacesMarketOrders) {
  expect_placement(market(), {"market_open_long", "market_close_short", "market_close_long", "market_open_short"},
                   BUY_TEXT, SELL_TEXT);
}

TEST_F(MarketTest, EachOrderIsCancelledAfterOneSecondAndTheRestPlacedAgain) {
  book(99.5, 100.0);
  dao->order_replies = {order_record("1", "partial_canceled", 0.6, 100.0), order_record("1", "closed", 0.4, 100.2)};
  const Json result = run(order->handler_orders("market", 100.0, 1, nullptr, nullptr, true, false, ""));
  ASSERT_EQ(dao->placed.size(), 2u);
  EXPECT_EQ(dao->placed[1].amount, 0.4);
  const std::vector<double> cancels = dao->times("cancel");
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_DOUBLE_EQ(cancels[0], support::order_fixture::START + 1);
  EXPECT_EQ(result["success"], true);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(result["sheet"]).value_or(0), 1.0);
  EXPECT_NEAR(lib::number_util::get_number(result["use"]).value_or(0), 60 + 40.08, 1e-9);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(result["price"]).value_or(0), 100.08);
}

}  // namespace
