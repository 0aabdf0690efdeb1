// The v5 order bodies of intents.
#include "exchange_v2/bybit/v7/bybit_v7_order_params.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/common/order_params_test_support.h"
#include "lib/json.h"

namespace {

using exchange_v2::common::order_intent::OrderIntent;
using lib::Json;
using order_params_test_support::intent_of;
using exchange_v2::bybit::v7::bybit_v7_order_params::order_params;

// The compact text the tables are written in.
std::string text(const Json& value) { return value.dump(); }

TEST(BybitV7OrderParams, EveryVerbInBothModesInBodyKeyOrder) {
  struct Row {
    const char* verb;
    const char* mode;
    const char* body;
  };
  const std::string head = R"({"symbol":"ETHUSDT","qty":"2","price":"10",)";
  const std::vector<Row> rows = {
      {"maker_open_long", "both", R"("side":"Buy","positionIdx":0,"orderType":"Limit","timeInForce":"PostOnly")"},
      {"taker_open_long", "both", R"("side":"Buy","positionIdx":0,"orderType":"Limit","timeInForce":"GTC")"},
      {"market_open_long", "both", R"("side":"Buy","positionIdx":0,"orderType":"Market","timeInForce":"IOC")"},
      {"maker_close_long", "both",
       R"("side":"Sell","positionIdx":0,"reduceOnly":true,"orderType":"Limit","timeInForce":"PostOnly")"},
      {"taker_close_long", "both",
       R"("side":"Sell","positionIdx":0,"reduceOnly":true,"orderType":"Limit","timeInForce":"GTC")"},
      {"market_close_long", "both",
       R"("side":"Sell","positionIdx":0,"reduceOnly":true,"orderType":"Market","timeInForce":"IOC")"},
      {"maker_open_short", "both", R"("side":"Sell","positionIdx":0,"orderType":"Limit","timeInForce":"PostOnly")"},
      {"taker_open_short", "both", R"("side":"Sell","positionIdx":0,"orderType":"Limit","timeInForce":"GTC")"},
      {"market_open_short", "both", R"("side":"Sell","positionIdx":0,"orderType":"Market","timeInForce":"IOC")"},
      {"maker_close_short", "both",
       R"("side":"Buy","positionIdx":0,"reduceOnly":true,"orderType":"Limit","timeInForce":"PostOnly")"},
      {"taker_close_short", "both",
       R"("side":"Buy","positionIdx":0,"reduceOnly":true,"orderType":"Limit","timeInForce":"GTC")"},
      {"market_close_short", "both",
       R"("side":"Buy","positionIdx":0,"reduceOnly":true,"orderType":"Market","timeInForce":"IOC")"},
      // Hedge mode: the index names the side, and nothing is reduce-only.
      {"maker_open_long", "dual", R"("side":"Buy","positionIdx":1,"orderType":"Limit","timeInForce":"PostOnly")"},
      {"taker_open_long", "dual", R"("side":"Buy","positionIdx":1,"orderType":"Limit","timeInForce":"GTC")"},
      {"market_open_long", "dual", R"("side":"Buy","positionIdx":1,"orderType":"Market","timeInForce":"IOC")"},
      {"maker_close_long", "dual", R"("side":"Sell","positionIdx":1,"orderType":"Limit","timeInForce":"PostOnly")"},
      {"taker_close_long", "dual", R"("side":"Sell","positionIdx":1,"orderType":"Limit","timeInForce":"GTC")"},
      {"market_close_long", "dual", R"("side":"Sell","positionIdx":1,"orderType":"Market","timeInForce":"IOC")"},
      {"maker_open_short", "dual", R"("side":"Sell","positionIdx":2,"orderType":"Limit","timeInForce":"PostOnly")"},
      {"taker_open_short", "dual", R"("side":"Sell","positionIdx":2,"orderType":"Limit","timeInForce":"GTC")"},
      {"market_open_short", "dual", R"("side":"Sell","positionIdx":2,"orderType":"Market","timeInForce":"IOC")"},
      {"maker_close_short", "dual", R"("side":"Buy","positionIdx":2,"orderType":"Limit","timeInForce":"PostOnly")"},
      {"taker_close_short", "dual", R"("side":"Buy","positionIdx":2,"orderType":"Limit","timeInForce":"GTC")"},
      {"market_close_short", "dual", R"("side":"Buy","positionIdx":2,"orderType":"Market","timeInForce":"IOC")"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text(order_params(intent_of(row.verb), "ETHUSDT", row.mode, "ID")),
              head + row.body + R"(,"orderLinkId":"ID"})")
        << row.mode << " " << row.verb;
  }
}

TEST(BybitV7OrderParams, OnlyTheBooleanFalseReleasesAOneWayCloseAndSizesGoAsPlainText) {
  struct Row {
    const char* name;
    OrderIntent intent;
    const char* mode;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"released", intent_of("taker_close_long", {{"must_reduce_only", false}}), "both",
       R"({"symbol":"ETHUSDT","qty":"2","price":"10","side":"Sell","positionIdx":0,"orderType":"Limit","timeInForce":"GTC"})"},
      {"zero keeps it", intent_of("taker_close_long", {{"must_reduce_only", 0}}), "both",
       R"({"symbol":"ETHUSDT","qty":"2","price":"10","side":"Sell","positionIdx":0,"reduceOnly":true,"orderType":"Limit","timeInForce":"GTC"})"},
      {"null keeps it", intent_of("taker_close_long", {{"must_reduce_only", nullptr}}), "both",
       R"({"symbol":"ETHUSDT","qty":"2","price":"10","side":"Sell","positionIdx":0,"reduceOnly":true,"orderType":"Limit","timeInForce":"GTC"})"},
      {"true keeps it", intent_of("market_close_short", {{"must_reduce_only", true}}), "both",
       R"({"symbol":"ETHUSDT","qty":"2","price":"10","side":"Buy","positionIdx":0,"reduceOnly":true,"orderType":"Market","timeInForce":"IOC"})"},
      {"the text keeps it", intent_of("market_close_short", {{"must_reduce_only", "false"}}), "both",
       R"({"symbol":"ETHUSDT","qty":"2","price":"10","side":"Buy","positionIdx":0,"reduceOnly":true,"orderType":"Market","timeInForce":"IOC"})"},
      {"an open is never reduce-only", intent_of("maker_open_short", {{"must_reduce_only", true}}), "both",
       R"({"symbol":"ETHUSDT","qty":"2","price":"10","side":"Sell","positionIdx":0,"orderType":"Limit","timeInForce":"PostOnly"})"},
      {"hedge ignores the release", intent_of("maker_close_long", {{"must_reduce_only", false}}), "dual",
       R"({"symbol":"ETHUSDT","qty":"2","price":"10","side":"Sell","positionIdx":1,"orderType":"Limit","timeInForce":"PostOnly"})"},
      // Sizes without exponent; absent ones are left out; a market order
      // takes its price when given and never its quote value.
      {"exponent", intent_of("taker_open_long", Json::object(), 1e-05, 1e-05), "both",
       R"({"symbol":"ETHUSDT","qty":"0.00001","price":"0.00001","side":"Buy","positionIdx":0,"orderType":"Limit","timeInForce":"GTC"})"},
      {"no size, no price", intent_of("taker_open_long", Json::object(), nullptr, nullptr), "both",
       R"({"symbol":"ETHUSDT","side":"Buy","positionIdx":0,"orderType":"Limit","timeInForce":"GTC"})"},
      {"market with a quote value", intent_of("market_open_long", Json::object(), 1800.5, nullptr, 50), "dual",
       R"({"symbol":"ETHUSDT","price":"1800.5","side":"Buy","positionIdx":1,"orderType":"Market","timeInForce":"IOC"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text(order_params(row.intent, "ETHUSDT", row.mode, std::nullopt)), row.body) << row.name;
  }
}

}  // namespace
