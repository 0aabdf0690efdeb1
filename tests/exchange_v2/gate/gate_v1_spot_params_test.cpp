// Gate's spot order body from an order's style, side, price, amount and
// value, and the amount and price texts at the pair's places.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/gate/v1/gate_v1_spot_params.h"
#include "lib/json.h"

namespace {

using exchange_v2::gate::v1::gate_v1_spot_params::format_amount;
using exchange_v2::gate::v1::gate_v1_spot_params::format_price;
using exchange_v2::gate::v1::gate_v1_spot_params::Places;
using exchange_v2::gate::v1::gate_v1_spot_params::spot_order_params;
using exchange_v2::gate::v1::gate_v1_spot_params::SpotOrder;
using exchange_v2::gate::v1::gate_v1_spot_params::Style;
using lib::Json;

SpotOrder order_of(Style style, bool buy, Json price, Json amount, Json trade = nullptr) {
  SpotOrder order;
  order.style = style;
  order.buy = buy;
  order.price = std::move(price);
  order.amount = std::move(amount);
  order.trade = std::move(trade);
  return order;
}

constexpr Places PLACES{.price = 2, .amount = 4, .assets = 8};

TEST(GateV1SpotParams, EachStyleAndSideInBodyKeyOrder) {
  struct Row {
    const char* name;
    SpotOrder order;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"maker buy", order_of(Style::maker, true, 100.5, 2),
       R"({"price":"100.50","amount":"2.0000","side":"buy","type":"limit","time_in_force":"poc"})"},
      {"taker sell", order_of(Style::taker, false, "2.5678", "0.123456"),
       R"({"price":"2.57","amount":"0.1234","side":"sell","type":"limit","time_in_force":"gtc"})"},
      {"limit without a price", order_of(Style::taker, true, nullptr, 1),
       R"({"amount":"1.0000","side":"buy","type":"limit","time_in_force":"gtc"})"},
      // A market buy spends a quote value: price x amount, or the value given, which wins.
      {"market buy by amount", order_of(Style::market, true, 20000, 0.5),
       R"({"side":"buy","type":"market","time_in_force":"ioc","amount":"10000"})"},
      {"market buy by value", order_of(Style::market, true, 20000, 0.5, 300),
       R"({"side":"buy","type":"market","time_in_force":"ioc","amount":"300"})"},
      {"market buy by amount, its value cut down", order_of(Style::market, true, "0.333333333", 1),
       R"({"side":"buy","type":"market","time_in_force":"ioc","amount":"0.33333333"})"},
      {"market buy without a price", order_of(Style::market, true, nullptr, 0.5),
       R"({"side":"buy","type":"market","time_in_force":"ioc","amount":"0"})"},
      // A market sell gives coins: the amount, which wins, or value / price cut down.
      {"market sell by value", order_of(Style::market, false, 30000, nullptr, 100),
       R"({"side":"sell","type":"market","time_in_force":"ioc","amount":"0.0033"})"},
      {"market sell by amount", order_of(Style::market, false, 30000, 0.5, 100),
       R"({"side":"sell","type":"market","time_in_force":"ioc","amount":"0.5000"})"},
      {"market order of neither", order_of(Style::market, false, 30000, nullptr),
       R"({"side":"sell","type":"market","time_in_force":"ioc"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(spot_order_params(row.order, PLACES).dump(), row.body) << row.name;
}

TEST(GateV1SpotParams, AmountsAreCutDownAndPricesRoundedToTheNearest) {
  struct Row {
    Json value;
    std::int64_t places;
    const char* amount;
    const char* price;
  };
  const std::vector<Row> rows = {
      // A sell of all the free coin never asks for more than it.
      {0.99999, 4, "0.9999", "1.0000"},
      {"0.123456", 4, "0.1234", "0.1235"},
      {1, 2, "1.00", "1.00"},
      {12.9, 0, "12", "13"},
      {"7.99", 0, "7", "8"},
      {12.5, 0, "12", "12"},  // ties to even
      {13.5, 0, "13", "14"},
      {2.675, 2, "2.67", "2.67"},  // stored just below 2.675
      {0.29, 2, "0.29", "0.29"},   // the written value, not the double below it
      {"0.00000001", 8, "0.00000001", "0.00000001"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(format_amount(row.value, row.places), row.amount) << row.value.dump();
    EXPECT_EQ(format_price(row.value, row.places), row.price) << row.value.dump();
  }
}

TEST(GateV1SpotParams, WhatCannotBeSizedIsRefusedBeforeAnythingIsSent) {
  // A sell by value needs a price to turn it into coins.
  EXPECT_THROW(spot_order_params(order_of(Style::market, false, 0, nullptr, 100), PLACES), std::invalid_argument);
  EXPECT_THROW(spot_order_params(order_of(Style::market, false, nullptr, nullptr, 100), PLACES), std::invalid_argument);
  EXPECT_THROW(spot_order_params(order_of(Style::taker, true, "abc", 1), PLACES), std::invalid_argument);
  EXPECT_THROW(spot_order_params(order_of(Style::maker, true, 100, Json::array()), PLACES), std::invalid_argument);
}

}  // namespace

// An order verb's intent gives the style of its price kind and the side of its direction.
TEST(GateV1SpotParams, AVerbsIntentReadsAsItsStyleAndSide) {
  namespace oi = exchange_v2::common::order_intent;
  struct Row {
    const char* verb;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"maker_open_long", R"({"price":"100.00","amount":"0.5000","side":"buy","type":"limit","time_in_force":"poc"})"},
      {"taker_close_long", R"({"price":"100.00","amount":"0.5000","side":"sell","type":"limit","time_in_force":"gtc"})"},
      {"market_close_long", R"({"side":"sell","type":"market","time_in_force":"ioc","amount":"0.5000"})"},
  };
  for (const Row& row : rows) {
    const oi::OrderIntent intent = oi::OrderIntent::of(oi::verb_shape(row.verb), 100, 0.5, nullptr, false, false, nullptr);
    EXPECT_EQ(spot_order_params(intent, PLACES).dump(), row.body) << row.verb;
  }
}
