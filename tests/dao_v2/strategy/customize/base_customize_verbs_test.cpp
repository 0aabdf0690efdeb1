// The order verbs by side, operation and kind with the identification record
// every order carries, and the sweep of the open orders.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "support/customize_fixture.h"

namespace {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::PositionSide;
using dao_v2::exchange::order_intent::Side;
using lib::Json;
using support::customize_fixture::CustomizeFixture;

class VerbsTest : public CustomizeFixture {};

TEST_F(VerbsTest, EachIntentTakesItsVerbAndMarketPrices) {
  struct Case {
    std::string side;
    std::string op;
    bool is_market;
    Kind kind;
    Side order_side;
    PositionSide position_side;
    bool reduce_only;
    double price;
    bool trade;
  };
  const std::vector<Case> cases = {
      {"bid", "open", true, Kind::market, Side::buy, PositionSide::long_side, false, 100.3, true},
      {"bid", "open", false, Kind::limit, Side::buy, PositionSide::long_side, false, 100, false},
      {"bid", "close", true, Kind::market, Side::buy, PositionSide::short_side, true, 100.3, false},
      {"bid", "close", false, Kind::limit, Side::buy, PositionSide::short_side, true, 100, false},
      {"ask", "open", true, Kind::market, Side::sell, PositionSide::short_side, false, 99.7, false},
      {"ask", "open", false, Kind::limit, Side::sell, PositionSide::short_side, false, 100, false},
      {"ask", "close", true, Kind::market, Side::sell, PositionSide::long_side, true, 99.7, false},
      {"", "", false, Kind::limit, Side::sell, PositionSide::long_side, true, 100, false},
  };
  bare_strategy();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side + " " + c.op + (c.is_market ? " market" : " limit"));
    dao->placed.clear();
    const auto attempt =
        run(strategy->handler_create_order("sig-1", c.is_market, c.side, c.op, 100, 5, 500, nullptr, "auto"));
    EXPECT_EQ(attempt.code, 200);
    ASSERT_EQ(dao->placed.size(), 1u);
    const auto& intent = dao->placed[0];
    EXPECT_EQ(intent.kind, c.kind);
    EXPECT_EQ(intent.side, c.order_side);
    EXPECT_EQ(intent.position_side, c.position_side);
    EXPECT_EQ(intent.reduce_only, c.reduce_only);
    EXPECT_EQ(intent.price, c.price);
    EXPECT_EQ(intent.amount, 5);
    EXPECT_EQ(intent.trade, c.trade ? Json(500) : Json());
  }
  // Precision 4: 0.12345 x 1.003 and x 0.997 to the nearest.
  order->price_precision = 4;
  dao->placed.clear();
  run(strategy->handler_create_order("sig-1", true, "bid", "open", 0.12345, 5, nullptr, nullptr, "auto"));
  run(strategy->handler_create_order("sig-1", true, "ask", "close", 0.12345, 5, nullptr, nullptr, "auto"));
  EXPECT_EQ(dao->placed.at(0).price, 0.1238);
  EXPECT_EQ(dao->placed.at(1).price, 0.1231);
}

TEST_F(VerbsTest, EveryOrderCarriesTheStrategysRecord) {
  bare_strategy();
  run(strategy->handler_create_order("sig-1", false, "bid", "open", 100, 1, nullptr, nullptr, "auto"));
  run(strategy->handler_create_order("sig-2", true, "ask", "close", 100, 1, nullptr, "tp-9", "tp"));
  EXPECT_EQ(dao->placed.at(0).extra.value("orders", Json()),
            Json({{"strategy_hash", "hash-1"}, {"signal_id", "sig-1"}, {"closeType", "auto"},
                  {"strategy_version", "v4"}}));
  EXPECT_EQ(dao->placed.at(1).extra.value("orders", Json()),
            Json({{"strategy_hash", "hash-1"}, {"signal_id", "sig-2"}, {"closeType", "tp"}, {"strategy_version", "v4"},
                  {"tplpId", "tp-9"}}));
}

TEST_F(VerbsTest, AFailedOrderComesBackWithItsCodeAndMessage) {
  bare_strategy();
  dao->on_place = [](const auto&) -> std::optional<model::order_model::Order> {
    throw exceptions::common_exception::CommonException("余额不足", 10006);
  };
  const auto attempt = run(strategy->handler_create_order("sig-1", false, "bid", "open", 100, 1, nullptr, nullptr,
                                                          "auto"));
  EXPECT_EQ(attempt.code, 10006);
  EXPECT_FALSE(dao_v2::exchange::base::placed_order(attempt.result));
  const auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&attempt.result);
  ASSERT_NE(with_message, nullptr);
  EXPECT_EQ(with_message->message, "余额不足");
}

TEST_F(VerbsTest, TheSweepChecksBothEndsAndOneMoreInTurn) {
  bare_strategy();
  run(strategy->check_order_status());
  EXPECT_TRUE(strategy->checked.empty());

  strategy->order_list["1"] = Json{{"order_price", 10}};
  run(strategy->check_order_status());
  EXPECT_EQ(strategy->checked, (std::vector<std::string>{"1", "1"}));

  // Among equal prices the first keeps the place; the orders between the
  // ends are checked one per sweep, in turn.
  strategy->order_list["2"] = Json{{"order_price", 12}};
  strategy->order_list["3"] = Json{{"order_price", 12}};
  strategy->order_list["4"] = Json{{"order_price", 8}};
  strategy->checked.clear();
  run(strategy->check_order_status());
  run(strategy->check_order_status());
  run(strategy->check_order_status());
  EXPECT_EQ(strategy->checked,
            (std::vector<std::string>{"2", "4", "1", "2", "4", "3", "2", "4", "1"}));

  // Without prices the last entry met takes both ends.
  strategy->order_list = Json{{"a", Json::object()}, {"b", Json::object()}};
  strategy->checked.clear();
  run(strategy->check_order_status());
  EXPECT_EQ(strategy->checked, (std::vector<std::string>{"b", "b", "a"}));
}

}  // namespace
