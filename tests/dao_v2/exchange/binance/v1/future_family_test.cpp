#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/binance/v1/binance_dao_test_support.h"
#include "dao_v2/exchange/binance/v1/future_family.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"

namespace {

using binance_dao_test_support::text;
using dao_v2::exchange::binance::v1::future_family::order_params;
using dao_v2::exchange::binance::v1::base::read_flag;
using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::verb_shape;
using exceptions::log_exception::LogException;
using lib::Json;

OrderIntent intent(const char* verb, Json price, Json amount, Json trade = nullptr, Json extra = Json::object()) {
  return OrderIntent::of(verb_shape(verb), std::move(price), std::move(amount), std::move(trade), false, false,
                         std::move(extra));
}

// The twelve verbs in both position modes, and what changes a one-way
// close, as one table: both futures products send these maps.
TEST(BinanceFutureOrderParams, OneMapPerVerbAndPositionMode) {
  struct Row {
    const char* mode;
    OrderIntent intent;
    std::optional<std::string> client_id;
    const char* expected;
  };
  const std::string id = "x-F01QANTs00000125101";
  const std::vector<Row> rows = {
      // Hedge mode: the side named by the verb, never reduceOnly.
      {"dual", intent("maker_open_long", 250.5, 0.002), id,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "0.002", "price": "250.5", "side": "BUY", )"
       R"("positionSide": "LONG", "type": "LIMIT", "timeInForce": "GTX", "newClientOrderId": "x-F01QANTs00000125101"})"},
      {"dual", intent("taker_open_long", 10, 1), id,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
       R"("positionSide": "LONG", "type": "LIMIT", "timeInForce": "GTC", "newClientOrderId": "x-F01QANTs00000125101"})"},
      {"dual", intent("market_open_long", 10, 1, 100), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "side": "BUY", )"
       R"("positionSide": "LONG", "type": "MARKET"})"},
      {"dual", intent("maker_close_long", 10, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "LONG", "type": "LIMIT", "timeInForce": "GTX"})"},
      {"dual", intent("taker_close_long", 10, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "LONG", "type": "LIMIT", "timeInForce": "GTC"})"},
      {"dual", intent("market_close_long", nullptr, 1e-05), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "0.00001", "side": "SELL", )"
       R"("positionSide": "LONG", "type": "MARKET"})"},
      {"dual", intent("maker_open_short", 10, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "SHORT", "type": "LIMIT", "timeInForce": "GTX"})"},
      {"dual", intent("taker_open_short", 10, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "SHORT", "type": "LIMIT", "timeInForce": "GTC"})"},
      {"dual", intent("market_open_short", nullptr, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "side": "SELL", )"
       R"("positionSide": "SHORT", "type": "MARKET"})"},
      {"dual", intent("maker_close_short", 10, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
       R"("positionSide": "SHORT", "type": "LIMIT", "timeInForce": "GTX"})"},
      // A release from reduceOnly means nothing in hedge mode.
      {"dual", intent("taker_close_short", 10, 1, nullptr, {{"must_reduce_only", false}}), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
       R"("positionSide": "SHORT", "type": "LIMIT", "timeInForce": "GTC"})"},
      {"dual", intent("market_close_short", nullptr, nullptr, 100), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "side": "BUY", "positionSide": "SHORT", "type": "MARKET"})"},
      // One-way mode: every order is "BOTH", closes reduce only.
      {"both", intent("maker_open_long", 10, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
       R"("positionSide": "BOTH", "type": "LIMIT", "timeInForce": "GTX"})"},
      {"both", intent("taker_open_long", 10, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
       R"("positionSide": "BOTH", "type": "LIMIT", "timeInForce": "GTC"})"},
      {"both", intent("market_open_long", nullptr, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "side": "BUY", "positionSide": "BOTH", )"
       R"("type": "MARKET"})"},
      {"both", intent("maker_close_long", 10, 1), id,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "BOTH", "reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTX", )"
       R"("newClientOrderId": "x-F01QANTs00000125101"})"},
      {"both", intent("taker_close_long", "25.10", "2"), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "2", "price": "25.1", "side": "SELL", )"
       R"("positionSide": "BOTH", "reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTC"})"},
      {"both", intent("market_close_long", nullptr, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "side": "SELL", "positionSide": "BOTH", )"
       R"("reduceOnly": "true", "type": "MARKET"})"},
      {"both", intent("maker_open_short", 10, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "BOTH", "type": "LIMIT", "timeInForce": "GTX"})"},
      {"both", intent("taker_open_short", 10, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "BOTH", "type": "LIMIT", "timeInForce": "GTC"})"},
      {"both", intent("market_open_short", nullptr, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "side": "SELL", "positionSide": "BOTH", )"
       R"("type": "MARKET"})"},
      {"both", intent("maker_close_short", 10, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
       R"("positionSide": "BOTH", "reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTX"})"},
      {"both", intent("taker_close_short", 10, nullptr), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "price": "10", "side": "BUY", "positionSide": "BOTH", )"
       R"("reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTC"})"},
      {"both", intent("market_close_short", nullptr, 1), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "side": "BUY", "positionSide": "BOTH", )"
       R"("reduceOnly": "true", "type": "MARKET"})"},
      // Only the boolean false releases a one-way close.
      {"both", intent("maker_close_long", 10, 1, nullptr, {{"must_reduce_only", false}}), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "BOTH", "type": "LIMIT", "timeInForce": "GTX"})"},
      {"both", intent("maker_close_long", 10, 1, nullptr, {{"must_reduce_only", 0}}), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "BOTH", "reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTX"})"},
      {"both", intent("maker_close_long", 10, 1, nullptr, {{"must_reduce_only", "false"}}), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "BOTH", "reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTX"})"},
      {"both", intent("market_close_short", nullptr, 1, nullptr, {{"must_reduce_only", nullptr}}), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "side": "BUY", "positionSide": "BOTH", )"
       R"("reduceOnly": "true", "type": "MARKET"})"},
      // A released open stays an open: the flag only ever removes reduceOnly.
      {"both", intent("taker_open_short", 10, 1, nullptr, {{"must_reduce_only", false}}), std::nullopt,
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "BOTH", "type": "LIMIT", "timeInForce": "GTC"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text(order_params(row.intent, "ETHUSDT", row.mode, row.client_id)), row.expected)
        << row.mode << " " << row.expected;
  }
}

TEST(BinanceFutureModeFlags, TrueAndFalseInEitherFormElseAFormatErrorOfTheirKey) {
  struct Row {
    Json reply;
    std::optional<bool> flag;
    bool raises;
  };
  const std::vector<Row> rows = {
      {{{"dualSidePosition", true}}, true, false},     {{{"dualSidePosition", "true"}}, true, false},
      {{{"dualSidePosition", false}}, false, false},   {{{"dualSidePosition", "false"}}, false, false},
      {{{"dualSidePosition", nullptr}}, std::nullopt, false}, {Json::object(), std::nullopt, false},
      {Json(nullptr), std::nullopt, false},            {Json::array({1}), std::nullopt, false},
      {{{"dualSidePosition", "TRUE"}}, std::nullopt, true},   {{{"dualSidePosition", 1}}, std::nullopt, true},
      {{{"dualSidePosition", "yes"}}, std::nullopt, true},
  };
  for (const Row& row : rows) {
    try {
      EXPECT_EQ(read_flag(row.reply, "dualSidePosition", "positionModeFormat", "text", "ETH/USDT永续"), row.flag)
          << row.reply;
      EXPECT_FALSE(row.raises) << row.reply;
    } catch (const LogException& e) {
      EXPECT_TRUE(row.raises) << row.reply;
      EXPECT_EQ(e.log_key, "positionModeFormat");
      EXPECT_EQ(e.print_str, "text");
      EXPECT_EQ(e.params, Json({{"name", "ETH/USDT永续"}}));
    }
  }
}

}  // namespace
