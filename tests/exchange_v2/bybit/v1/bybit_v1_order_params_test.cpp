// The classic order parameters of intents.
#include "exchange_v2/bybit/v1/bybit_v1_order_params.h"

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
using exchange_v2::bybit::v1::bybit_v1_order_params::order_params;

// The compact text the tables are written in.
std::string text(const Json& value) { return value.dump(); }

TEST(BybitV1OrderParams, LimitAndMarketOrdersOpeningAndClosingInKeyOrder) {
  struct Row {
    const char* name;
    OrderIntent intent;
    std::optional<Json> qty;
    int position_idx;
    const char* params;
  };
  const std::vector<Row> rows = {
      {"maker open long", intent_of("maker_open_long"), Json("2"), 0,
       R"({"symbol":"BTCUSD","side":"Buy","order_type":"Limit","qty":"2","price":"10","time_in_force":"PostOnly",)"
       R"("reduce_only":false,"close_on_trigger":false,"position_idx":0,"order_link_id":"ID"})"},
      {"taker open short", intent_of("taker_open_short"), Json("2"), 2,
       R"({"symbol":"BTCUSD","side":"Sell","order_type":"Limit","qty":"2","price":"10","time_in_force":"GoodTillCancel",)"
       R"("reduce_only":false,"close_on_trigger":false,"position_idx":2,"order_link_id":"ID"})"},
      {"market open long", intent_of("market_open_long"), Json("2"), 1,
       R"({"symbol":"BTCUSD","side":"Buy","order_type":"Market","time_in_force":"GoodTillCancel",)"
       R"("reduce_only":false,"close_on_trigger":false,"qty":"2","position_idx":1,"order_link_id":"ID"})"},
      {"maker close long", intent_of("maker_close_long"), Json("2"), 1,
       R"({"symbol":"BTCUSD","side":"Sell","order_type":"Limit","qty":"2","price":"10","time_in_force":"PostOnly",)"
       R"("reduce_only":true,"close_on_trigger":true,"position_idx":1,"order_link_id":"ID"})"},
      {"taker close short", intent_of("taker_close_short"), Json("2"), 0,
       R"({"symbol":"BTCUSD","side":"Buy","order_type":"Limit","qty":"2","price":"10","time_in_force":"GoodTillCancel",)"
       R"("reduce_only":true,"close_on_trigger":true,"position_idx":0,"order_link_id":"ID"})"},
      {"market close short", intent_of("market_close_short"), Json("2"), 2,
       R"({"symbol":"BTCUSD","side":"Buy","order_type":"Market","time_in_force":"GoodTillCancel",)"
       R"("reduce_only":true,"close_on_trigger":true,"qty":"2","position_idx":2,"order_link_id":"ID"})"},
      // Only the boolean false releases a close; it still closes on trigger.
      {"released", intent_of("market_close_long", {{"must_reduce_only", false}}), Json("2"), 0,
       R"({"symbol":"BTCUSD","side":"Sell","order_type":"Market","time_in_force":"GoodTillCancel",)"
       R"("reduce_only":false,"close_on_trigger":true,"qty":"2","position_idx":0,"order_link_id":"ID"})"},
      {"zero keeps it", intent_of("market_close_long", {{"must_reduce_only", 0}}), Json("2"), 0,
       R"({"symbol":"BTCUSD","side":"Sell","order_type":"Market","time_in_force":"GoodTillCancel",)"
       R"("reduce_only":true,"close_on_trigger":true,"qty":"2","position_idx":0,"order_link_id":"ID"})"},
      // A limit order without size or price sends null; a market one without size sends none.
      {"limit without size", intent_of("taker_open_long", Json::object(), nullptr, nullptr), Json(nullptr), 0,
       R"({"symbol":"BTCUSD","side":"Buy","order_type":"Limit","qty":null,"price":null,"time_in_force":"GoodTillCancel",)"
       R"("reduce_only":false,"close_on_trigger":false,"position_idx":0,"order_link_id":"ID"})"},
      {"market without size", intent_of("market_open_short"), std::nullopt, 0,
       R"({"symbol":"BTCUSD","side":"Sell","order_type":"Market","time_in_force":"GoodTillCancel",)"
       R"("reduce_only":false,"close_on_trigger":false,"position_idx":0,"order_link_id":"ID"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text(order_params(row.intent, "BTCUSD", row.qty, row.position_idx, "ID")), row.params) << row.name;
  }
}

}  // namespace
