// Working prices from the opposite side of the book, the price-mode dispatch
// and the fill result of a finished order.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/order_base.h"
#include "model/market_data.h"
#include "support/order_fixture.h"

namespace {

using dao_v2::common::order_base::OrderFill;
using dao_v2::common::order_base::PriceModeHandler;
using lib::Json;
using model::order_model::Order;

class PricingTest : public support::order_fixture::OrderFixture<> {
 protected:
  void book(double bid, double ask) {
    model::market_data::BookSnapshot snapshot;
    snapshot.bids = {{bid, 1}};
    snapshot.asks = {{ask, 1}};
    dao->_handler_book(dao->identifier, snapshot);
  }
};

TEST_F(PricingTest, WorkingPriceByPriceType) {
  struct Case {
    double bid;
    double ask;
    double lot;
    std::int64_t precision;
    bool is_bid;
    const char* price_type;
    double expected;
  };
  const std::vector<Case> cases = {
      {100.0, 100.5, 0.1, 1, true, "maker", 100.4},
      {100.0, 100.5, 0.5, 1, false, "maker", 100.5},
      {100.0, 100.123456, 0.01, 2, true, "market", 100.123456},
      {100.0, 100.5, 0.01, 2, false, "market", 100.0},
      // Taker prices: slipped, rounded, then snapped down.
      {200.0, 201.0, 0.5, 2, false, "limit", 199.5},
      {100.0, 100.0, 0.01, 2, true, "over", 100.05},
      {100.0, 100.0, 0.5, 2, true, "queue", 100.0},
  };
  for (const Case& c : cases) {
    book(c.bid, c.ask);
    order->price_lot = c.lot;
    order->price_precision = c.precision;
    const Json price = run(order->get_price(12.3, c.is_bid, c.price_type));
    EXPECT_DOUBLE_EQ(price.get<double>(), c.expected) << c.price_type << " " << c.is_bid;
  }
}

TEST_F(PricingTest, WithoutABookTheOldPriceStays) {
  EXPECT_EQ(run(order->get_price(12.3, true, "maker")), 12.3);
  order->dao = nullptr;
  EXPECT_EQ(run(order->get_price(12.3, false, "limit")), 12.3);
}

// Answers the mode's name and what it was handed.
class EchoHandler : public PriceModeHandler {
 public:
  explicit EchoHandler(std::string mode) : mode_(std::move(mode)) {}
  asio::awaitable<Json> handler_create_order(Json order_price, Json sheet, Json trade, Json amount, bool is_bid,
                                             bool is_close, std::string print_str) override {
    co_return Json{{"mode", mode_},       {"price", order_price}, {"sheet", sheet},       {"trade", trade},
                   {"amount", amount},    {"is_bid", is_bid},     {"is_close", is_close}, {"print_str", print_str}};
  }

 private:
  std::string mode_;
};

TEST_F(PricingTest, HandlerOrdersDispatchesByMode) {
  order->queue_order_handler = std::make_shared<EchoHandler>("queue");
  order->market_order_handler = std::make_shared<EchoHandler>("market");
  order->over_order_handler = std::make_shared<EchoHandler>("over");
  order->maker_order_handler = std::make_shared<EchoHandler>("maker");
  for (const char* mode : {"queue", "market", "over", "maker"}) {
    const Json result = run(order->handler_orders(mode, 10, 1, nullptr, 3, false, true, "p"));
    EXPECT_EQ(result, (Json{{"mode", mode},      {"price", 10},      {"sheet", 1},        {"trade", nullptr},
                            {"amount", 3},        {"is_bid", false},  {"is_close", true},  {"print_str", "p"}}));
  }
  Json unsupported = run(order->handler_orders("taker", 10));
  EXPECT_EQ(unsupported["success"], false);
  EXPECT_EQ(unsupported["msg"], "不支持方法");
  EXPECT_EQ(unsupported.size(), 10u);
  unsupported["msg"] = "changed";
  EXPECT_EQ(run(order->handler_orders("taker", 10))["msg"], "不支持方法");
}

TEST_F(PricingTest, FillResults) {
  auto record = [](Json filled, Json average_price, Json price, Json fee = nullptr, Json rebate = nullptr) {
    Order order;
    order.filled = std::move(filled);
    order.average_price = std::move(average_price);
    order.price = std::move(price);
    order.fee = std::move(fee);
    order.rebate = std::move(rebate);
    return std::optional<Order>(order);
  };
  struct Case {
    std::optional<Order> order;
    Json price;
    OrderFill expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 15, OrderFill()},
      {record(0, 14.8, 15), 15, OrderFill()},
      {record(nullptr, 14.8, 15), 15, OrderFill()},
      {record(-1, 14.8, 15), 15, OrderFill()},
      {record(2, nullptr, 0), 15, OrderFill{2, 2.0, 30.0, 0, 0}},
      {record(2, 14.8, 15, 0.01, 0.002), 99, OrderFill{2, 2.0, 29.6, 0.01, 0.002}},
      {record(2, 0, 16), 99, OrderFill{2, 2.0, 32.0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order->cal_bid_order(c.order, c.price).to_json(), c.expected.to_json());
    EXPECT_EQ(order->cal_ask_order(c.order, c.price).to_json(), c.expected.to_json());
  }
  // Nothing filled: integer zeros.
  EXPECT_TRUE(order->cal_bid_order(std::nullopt, 1).to_json()["sheet"].is_number_integer());
}

}  // namespace
