// Pionex's spot and perpetual order bodies from the order verbs' intents,
// the number texts at the pair's places, and the orders refused before
// anything is sent.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/pionex/v1/pionex_v1_order_params.h"
#include "lib/json.h"

namespace {

namespace pp = exchange_v2::pionex::v1::pionex_v1_order_params;
namespace oi = exchange_v2::common::order_intent;
using lib::Json;

oi::OrderIntent intent_of(const char* verb, Json price, Json amount, Json trade = nullptr,
                          Json extra = Json::object()) {
  return oi::OrderIntent::of(oi::verb_shape(verb), std::move(price), std::move(amount), std::move(trade), false, false,
                             std::move(extra));
}

constexpr pp::Places PLACES{.price = 2, .amount = 2, .assets = 8};

TEST(PionexV1OrderParams, SpotBodiesInKeyOrder) {
  struct Row {
    const char* verb;
    Json price, amount, trade;
    const char* body;
  };
  const std::vector<Row> rows = {
      // Maker and taker are the same plain limit order.
      {"maker_open_long", 100.5, 0.1, nullptr, R"({"price":"100.50","size":"0.10","side":"BUY","type":"LIMIT"})"},
      {"taker_open_long", 100.5, 0.1, nullptr, R"({"price":"100.50","size":"0.10","side":"BUY","type":"LIMIT"})"},
      {"maker_close_long", "2.675", "1.236", nullptr, R"({"price":"2.67","size":"1.24","side":"SELL","type":"LIMIT"})"},
      {"taker_open_short", 3, 1, nullptr, R"({"price":"3.00","size":"1.00","side":"SELL","type":"LIMIT"})"},
      {"maker_close_short", 3, 1, nullptr, R"({"price":"3.00","size":"1.00","side":"BUY","type":"LIMIT"})"},
      // A market buy spends: the value as given, unrounded, else price x amount.
      {"market_open_long", 3.5, 2, 12.5, R"({"side":"BUY","type":"MARKET","amount":"12.5"})"},
      {"market_open_long", nullptr, nullptr, 0.00001, R"({"side":"BUY","type":"MARKET","amount":"0.00001"})"},
      {"market_open_long", 3.5, 2, nullptr, R"({"side":"BUY","type":"MARKET","amount":"7"})"},
      {"market_open_long", 20000, 0.5, nullptr, R"({"side":"BUY","type":"MARKET","amount":"10000"})"},
      {"market_close_short", "0.123456789", 1, nullptr, R"({"side":"BUY","type":"MARKET","amount":"0.12345679"})"},
      // A market sell gives coins: the amount, else value / price cut down.
      {"market_close_long", 3, "1.236", 10, R"({"side":"SELL","type":"MARKET","size":"1.24"})"},
      {"market_close_long", 3, nullptr, 10, R"({"side":"SELL","type":"MARKET","size":"3.33"})"},
      {"market_open_short", "0.7", nullptr, 1, R"({"side":"SELL","type":"MARKET","size":"1.42"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pp::spot_order_params(intent_of(row.verb, row.price, row.amount, row.trade), PLACES).dump(), row.body)
        << row.verb << " " << row.price << " " << row.amount << " " << row.trade;
  }
}

TEST(PionexV1OrderParams, NumberTextsRoundPricesAndCutWholeAmounts) {
  struct Row {
    Json value;
    int places;
    const char* price;
    const char* amount;
  };
  const std::vector<Row> rows = {
      {2.675, 2, "2.67", "2.67"},   // the stored double lies below 2.675
      {0.1, 4, "0.1000", "0.1000"},
      {2.5, 0, "2", "2"},           // ties to even
      {3.5, 0, "4", "3"},
      {2.9, 0, "3", "2"},           // at 0 places a price rounds, an amount is cut
      {5.9, 0, "6", "5"},
      {"1.236", 2, "1.24", "1.24"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pp::format_price(row.value, row.places), row.price) << row.value << " at " << row.places;
    EXPECT_EQ(pp::format_amount(row.value, row.places), row.amount) << row.value << " at " << row.places;
  }
  EXPECT_THROW(pp::format_price("abc", 2), std::invalid_argument);
}

TEST(PionexV1OrderParams, OrdersThatCannotBeSizedOrPricedAreRefused) {
  struct Row {
    const char* verb;
    Json price, amount, trade;
  };
  const std::vector<Row> spot = {
      {"market_open_long", nullptr, 2, nullptr},   // by amount without a price: never "amount" "0"
      {"market_open_long", 0, 2, nullptr},
      {"market_open_long", 3, nullptr, nullptr},   // neither amount nor value
      {"market_close_long", 3, nullptr, nullptr},
      {"market_close_long", nullptr, nullptr, 10}, // by value without a price
      {"market_open_short", 0, nullptr, 10},
      {"taker_open_long", nullptr, 1, nullptr},    // a limit order without price or size
      {"maker_close_long", 3, nullptr, nullptr},
      {"taker_open_long", 3, "x", nullptr},
  };
  for (const Row& row : spot) {
    EXPECT_THROW(pp::spot_order_params(intent_of(row.verb, row.price, row.amount, row.trade), PLACES),
                 std::invalid_argument)
        << row.verb << " " << row.price << " " << row.amount << " " << row.trade;
  }
  const std::vector<Row> swap = {
      {"market_open_long", 3, nullptr, 10},  // a value alone: perpetuals are sized in coins
      {"taker_open_long", nullptr, 1, nullptr},
      {"maker_open_short", 3, nullptr, nullptr},
  };
  for (const Row& row : swap) {
    for (bool dual : {false, true}) {
      EXPECT_THROW(pp::swap_order_params(intent_of(row.verb, row.price, row.amount, row.trade), PLACES, dual),
                   std::invalid_argument)
          << row.verb << " dual " << dual;
    }
  }
}

TEST(PionexV1OrderParams, PerpetualBodiesByModeAndReduceOnlyRelease) {
  struct Row {
    const char* verb;
    bool dual;
    Json extra;
    const char* body;
  };
  const Json released = {{"must_reduce_only", false}};
  const std::vector<Row> rows = {
      {"maker_open_long", false, Json::object(),
       R"({"price":"2.90","size":"1.00","positionSide":"BOTH","side":"BUY","type":"POSTONLY"})"},
      {"taker_close_long", false, Json::object(),
       R"({"price":"2.90","size":"1.00","positionSide":"BOTH","reduceOnly":true,"side":"SELL","type":"LIMIT"})"},
      {"taker_close_long", false, released,
       R"({"price":"2.90","size":"1.00","positionSide":"BOTH","side":"SELL","type":"LIMIT"})"},
      // Only the boolean false releases a close from reduce-only.
      {"taker_close_short", false, {{"must_reduce_only", 0}},
       R"({"price":"2.90","size":"1.00","positionSide":"BOTH","reduceOnly":true,"side":"BUY","type":"LIMIT"})"},
      {"taker_close_short", false, {{"must_reduce_only", nullptr}},
       R"({"price":"2.90","size":"1.00","positionSide":"BOTH","reduceOnly":true,"side":"BUY","type":"LIMIT"})"},
      {"taker_close_short", false, {{"must_reduce_only", "false"}},
       R"({"price":"2.90","size":"1.00","positionSide":"BOTH","reduceOnly":true,"side":"BUY","type":"LIMIT"})"},
      {"market_close_long", false, Json::object(),
       R"({"size":"1.00","positionSide":"BOTH","reduceOnly":true,"side":"SELL","type":"MARKET_QTY"})"},
      // Hedge mode names the side and never reduce-only.
      {"maker_close_long", true, Json::object(),
       R"({"price":"2.90","size":"1.00","positionSide":"LONG","side":"SELL","type":"POSTONLY"})"},
      {"market_open_short", true, Json::object(),
       R"({"size":"1.00","positionSide":"SHORT","side":"SELL","type":"MARKET_QTY"})"},
      {"taker_close_short", true, Json::object(),
       R"({"price":"2.90","size":"1.00","positionSide":"SHORT","side":"BUY","type":"LIMIT"})"},
  };
  for (const Row& row : rows) {
    const oi::OrderIntent intent = intent_of(row.verb, 2.9, 1, 5, row.extra);
    EXPECT_EQ(pp::swap_order_params(intent, PLACES, row.dual).dump(), row.body) << row.verb << " " << row.extra;
  }
  // At 0 places a perpetual price is cut, not rounded.
  const pp::Places whole{.price = 0, .amount = 0, .assets = 8};
  EXPECT_EQ(pp::swap_order_params(intent_of("taker_open_long", 2.9, 5.9), whole, false)["price"], "2");
  EXPECT_EQ(pp::swap_order_params(intent_of("taker_open_long", 2.9, 5.9), whole, false)["size"], "5");
}

}  // namespace
