#include "model/order_model.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/value_text.h"
#include "model/order_trade.h"

namespace {

using lib::Json;
using model::order_model::Order;
using model::order_trade::OrderTradeModel;

TEST(Order, DefaultsAndTheirText) {
  Order order;
  EXPECT_EQ(order.op, "open");
  EXPECT_EQ(order.type, "limit");
  EXPECT_TRUE(order.price.is_number_integer());
  EXPECT_EQ(order.code, 200);
  EXPECT_FALSE(order.is_empty);
  EXPECT_EQ(order.cancel_reason, "");
  EXPECT_TRUE(order.order_id.is_null());
  EXPECT_FALSE(order.client_id.has_value());
  EXPECT_EQ(order.to_text(),
            "{'order_id': None, 'client_id': None, 'side': None, 'op': 'open', 'price': 0, "
            "'average_price': 0, 'amount': None, 'filled': 0, 'remaining': 0, 'state': None, "
            "'timestamp': None, 'finish_time': None, 'fee': None, 'fee_type': None, 'cost': None, "
            "'rebate': None, 'rebate_type': None, 'code': 200, 'symbol': None, 'type': 'limit', "
            "'cancel_reason': ''}");
}

TEST(Order, TextShowsTheKindOfEachValue) {
  Order order{.order_id = 123456789012345LL,
              .client_id = "QANT1",
              .side = "it's",
              .op = std::nullopt,
              .price = 0.1,
              .amount = 100.0,
              .average_price = 1e-05,
              .state = "closed",
              .timestamp = 1700000000123LL,
              .code = "10001",
              .symbol = "BTC\"USDT",
              .type = "market",
              .cancel_reason = "用户撤单"};
  EXPECT_EQ(order.to_text(),
            "{'order_id': 123456789012345, 'client_id': 'QANT1', 'side': \"it's\", 'op': None, "
            "'price': 0.1, 'average_price': 1e-05, 'amount': 100.0, 'filled': 0, 'remaining': 0, "
            "'state': 'closed', 'timestamp': 1700000000123, 'finish_time': None, 'fee': None, "
            "'fee_type': None, 'cost': None, 'rebate': None, 'rebate_type': None, 'code': '10001', "
            "'symbol': 'BTC\"USDT', 'type': 'market', 'cancel_reason': '用户撤单'}");
  // Inside a printed list or map a record shows the same text.
  Json holder = {{"orders", Json::array({order.to_json()})}};
  EXPECT_EQ(lib::value_text::repr(holder), "{'orders': [" + order.to_text() + "]}");
  std::ostringstream out;
  out << order;
  EXPECT_EQ(out.str(), order.to_text());
}

TEST(Order, IsRetry) {
  struct Case {
    Json order_id;
    Json code;
    bool retry;
  };
  const std::vector<Case> cases = {
      {nullptr, 10001, true},    {nullptr, "10001", true},  {nullptr, 10001.0, true},
      {nullptr, " 10001", false}, {nullptr, 10001.5, false}, {nullptr, 200, false},
      {nullptr, nullptr, false}, {nullptr, 5001, false},    {"123", 10001, false},
      {0, 10001, false},
  };
  for (const auto& c : cases) {
    Order order{.order_id = c.order_id, .code = c.code};
    EXPECT_EQ(order.is_retry(), c.retry) << c.order_id.dump() << " " << c.code.dump();
  }
}

TEST(Order, FinishedAndSuccessfulStates) {
  struct Case {
    const char* state;
    bool finished;
    bool success;
  };
  const std::vector<Case> cases = {
      {"closed", true, true},           {"canceled", true, false}, {"partial_canceled", true, false},
      {"failed", true, false},          {"open", false, true},     {"partial_filled", false, true},
      {"Closed", false, false},         {"", false, false},
  };
  for (const auto& c : cases) {
    Order order{.order_id = "42", .state = c.state};
    EXPECT_EQ(order.check_finish(), c.finished) << c.state;
    EXPECT_EQ(order.check_success(), c.success) << c.state;
    Order unplaced{.state = c.state};
    EXPECT_FALSE(unplaced.check_finish()) << c.state;
    EXPECT_FALSE(unplaced.check_success()) << c.state;
  }
  Order no_state{.order_id = "42"};
  EXPECT_FALSE(no_state.check_finish());
  EXPECT_FALSE(no_state.check_success());

  Order placeholder{.order_id = "42", .state = "canceled", .is_empty = true};
  EXPECT_TRUE(placeholder.check_finish());
  EXPECT_FALSE(placeholder.check_success());
  // is_empty is not part of the record text.
  EXPECT_EQ(placeholder.to_text().find("is_empty"), std::string::npos);
}

TEST(Order, FieldsChangeAfterConstruction) {
  Order order{.client_id = "c1"};
  order.code = 10001;
  EXPECT_TRUE(order.is_retry());
  order.order_id = "9";
  order.state = "partial_filled";
  EXPECT_FALSE(order.is_retry());
  EXPECT_TRUE(order.check_success());
}

// A record read back gives the order it was made of; what a record lacks
// keeps the default, and a text member given as null is none.
TEST(Order, RecordReadsBackToTheSameOrder) {
  const Order full{.order_id = "9", .client_id = "c1", .side = "buy", .op = "close", .price = 100.5,
                   .amount = 0.2, .average_price = 100.25, .filled = 0.1, .remaining = 0.1, .state = "closed",
                   .timestamp = 1700000000000LL, .fee = -0.0001, .rebate = 0, .cost = 10.02, .code = 200,
                   .finish_time = 1700000000500LL, .fee_type = 2, .rebate_type = 1, .symbol = "BTCUSDT",
                   .type = "market", .cancel_reason = "user"};
  for (const Order& order : {full, Order{}, Order{.op = std::nullopt, .cancel_reason = std::nullopt}}) {
    EXPECT_EQ(Order::from_json(order.to_json()).to_text(), order.to_text());
  }
  const Order sparse = Order::from_json(Json{{"order_id", 7}, {"filled", 0.5}, {"side", nullptr}});
  EXPECT_EQ(sparse.order_id, Json(7));
  EXPECT_EQ(sparse.filled, Json(0.5));
  EXPECT_FALSE(sparse.side.has_value());
  EXPECT_EQ(sparse.op, "open");
  EXPECT_EQ(sparse.type, "limit");
  EXPECT_EQ(Order::from_json(Json("no record")).to_text(), Order{}.to_text());
}

TEST(OrderTradeModel, DefaultsAndTheirText) {
  OrderTradeModel trade;
  EXPECT_TRUE(trade.price.is_number_integer());
  EXPECT_EQ(trade.to_text(),
            "{'trade_id': None, 'order_id': None, 'side': None, 'price': 0, 'amount': None, "
            "'fee': None, 'fee_type': None, 'fee_coin': None, 'timestamp': None, 'role': None}");
}

TEST(OrderTradeModel, PositionalArgumentsEndWithFeeCoin) {
  OrderTradeModel trade{"t1", 77, "bid", 25000.5, 0.002, 0.01, 1, 1700000000000LL, "1", "USDT"};
  EXPECT_EQ(trade.role, "1");
  EXPECT_EQ(trade.fee_coin, "USDT");
  EXPECT_EQ(trade.to_text(),
            "{'trade_id': 't1', 'order_id': 77, 'side': 'bid', 'price': 25000.5, 'amount': 0.002, "
            "'fee': 0.01, 'fee_type': 1, 'fee_coin': 'USDT', 'timestamp': 1700000000000, 'role': '1'}");
  OrderTradeModel named{.trade_id = 5, .fee_coin = "BNB"};
  EXPECT_EQ(named.to_json()["fee_coin"], "BNB");
  EXPECT_TRUE(named.role == std::nullopt);
}

}  // namespace
