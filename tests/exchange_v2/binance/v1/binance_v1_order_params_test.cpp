// Binance's new-order parameters of intents, one table per product.
#include "exchange_v2/binance/v1/binance_v1_order_params.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/common/order_params_test_support.h"
#include "lib/json.h"

namespace {

using exchange_v2::common::order_intent::OrderIntent;
using lib::Json;
using order_params_test_support::intent;
using order_params_test_support::text;
using order_params_test_support::expect_param_rows;
using order_params_test_support::ParamRow;
using exchange_v2::binance::v1::binance_v1_order_params::future_order_params;
using exchange_v2::binance::v1::binance_v1_order_params::unified_order_params;

std::string params_of(const OrderIntent& intent, const char* sub_type, std::optional<std::string> mode,
                      std::string client_id = "id-1") {
  const std::string symbol = std::string(sub_type) == "coin" ? "BTCUSD_PERP" : "ETHUSDT";
  return text(unified_order_params(intent, sub_type, symbol, mode, client_id));
}

TEST(BinanceSpotOrderParams, OneMapPerIntent) {
  const std::vector<ParamRow> rows = {
      {"maker open long", intent("maker_open_long", 100.5, 2), "id-1",
       R"({"symbol": "ETHUSDT", "side": "BUY", "type": "LIMIT_MAKER", "quantity": "2", "price": "100.5", )"
       R"("newOrderRespType": "RESULT", "newClientOrderId": "id-1"})"},
      {"taker open long, floats as plain text", intent("taker_open_long", 100.0, 0.5), "id-1",
       R"({"symbol": "ETHUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTC", "quantity": "0.5", )"
       R"("price": "100", "newOrderRespType": "RESULT", "newClientOrderId": "id-1"})"},
      {"market open long: trade wins over amount, no price", intent("market_open_long", 99, 0.5, 100), "id-1",
       R"({"symbol": "ETHUSDT", "side": "BUY", "type": "MARKET", "newOrderRespType": "RESULT", )"
       R"("quoteOrderQty": "100", "newClientOrderId": "id-1"})"},
      {"maker close long", intent("maker_close_long", 0.0001234, 1500), "id-1",
       R"({"symbol": "ETHUSDT", "side": "SELL", "type": "LIMIT_MAKER", "quantity": "1500", )"
       R"("price": "0.0001234", "newOrderRespType": "RESULT", "newClientOrderId": "id-1"})"},
      {"taker close long", intent("taker_close_long", 2.5, 3), "id-1",
       R"({"symbol": "ETHUSDT", "side": "SELL", "type": "LIMIT", "timeInForce": "GTC", "quantity": "3", )"
       R"("price": "2.5", "newOrderRespType": "RESULT", "newClientOrderId": "id-1"})"},
      {"market close long by amount, exponent form", intent("market_close_long", nullptr, 1e-05), "id-1",
       R"({"symbol": "ETHUSDT", "side": "SELL", "type": "MARKET", "newOrderRespType": "RESULT", )"
       R"("quantity": "0.00001", "newClientOrderId": "id-1"})"},
      {"maker open short", intent("maker_open_short", 7, 1), "id-1",
       R"({"symbol": "ETHUSDT", "side": "SELL", "type": "LIMIT_MAKER", "quantity": "1", "price": "7", )"
       R"("newOrderRespType": "RESULT", "newClientOrderId": "id-1"})"},
      {"taker open short", intent("taker_open_short", 7, 1), "id-1",
       R"({"symbol": "ETHUSDT", "side": "SELL", "type": "LIMIT", "timeInForce": "GTC", "quantity": "1", )"
       R"("price": "7", "newOrderRespType": "RESULT", "newClientOrderId": "id-1"})"},
      {"market open short without any size", intent("market_open_short", 1, nullptr), "id-1",
       R"({"symbol": "ETHUSDT", "side": "SELL", "type": "MARKET", "newOrderRespType": "RESULT", )"
       R"("newClientOrderId": "id-1"})"},
      {"maker close short", intent("maker_close_short", "25.0", "3"), "id-1",
       R"({"symbol": "ETHUSDT", "side": "BUY", "type": "LIMIT_MAKER", "quantity": "3", "price": "25", )"
       R"("newOrderRespType": "RESULT", "newClientOrderId": "id-1"})"},
      {"taker close short", intent("taker_close_short", 7, 1), "id-1",
       R"({"symbol": "ETHUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTC", "quantity": "1", )"
       R"("price": "7", "newOrderRespType": "RESULT", "newClientOrderId": "id-1"})"},
      {"market close short: a zero trade is a size", intent("market_close_short", 1, 2, 0), "id-1",
       R"({"symbol": "ETHUSDT", "side": "BUY", "type": "MARKET", "newOrderRespType": "RESULT", )"
       R"("quoteOrderQty": "0", "newClientOrderId": "id-1"})"},
      {"a missing limit size keeps its key", intent("maker_open_long", 100, nullptr), std::nullopt,
       R"({"symbol": "ETHUSDT", "side": "BUY", "type": "LIMIT_MAKER", "quantity": null, "price": "100", )"
       R"("newOrderRespType": "RESULT"})"},
      {"borrow and repay flags mean nothing on spot", intent("taker_open_long", 100.0, 0.5, nullptr, true, true),
       std::nullopt,
       R"({"symbol": "ETHUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTC", "quantity": "0.5", )"
       R"("price": "100", "newOrderRespType": "RESULT"})"},
  };
  expect_param_rows(rows, &exchange_v2::binance::v1::binance_v1_order_params::spot_order_params);
}

TEST(BinanceMarginOrderParams, OneMapPerIntentWithTheSideEffectLast) {
  const std::vector<ParamRow> rows = {
      {"no flag, no side effect", intent("taker_open_long", 100.0, 0.5, nullptr, false, false), "id-1",
       R"({"symbol": "ETHUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTC", "quantity": "0.5", )"
       R"("price": "100", "newOrderRespType": "RESULT", "newClientOrderId": "id-1"})"},
      {"borrowing on a buy that closes a short", intent("maker_close_short", 25.0, 3, nullptr, false, true), "id-1",
       R"({"symbol": "ETHUSDT", "side": "BUY", "type": "LIMIT_MAKER", "quantity": "3", "price": "25", )"
       R"("newOrderRespType": "RESULT", "newClientOrderId": "id-1", "sideEffectType": "MARGIN_BUY"})"},
      {"repaying on a sell that opens a short", intent("market_open_short", nullptr, 1e-05, nullptr, true, false),
       "id-1",
       R"({"symbol": "ETHUSDT", "side": "SELL", "type": "MARKET", "newOrderRespType": "RESULT", )"
       R"("quantity": "0.00001", "newClientOrderId": "id-1", "sideEffectType": "AUTO_REPAY"})"},
      {"repaying wins over borrowing", intent("market_open_long", 1, 0.5, 100, true, true), std::nullopt,
       R"({"symbol": "ETHUSDT", "side": "BUY", "type": "MARKET", "newOrderRespType": "RESULT", )"
       R"("quoteOrderQty": "100", "sideEffectType": "AUTO_REPAY"})"},
      {"borrowing without a client id", intent("taker_close_long", 3, 2, nullptr, false, true), std::nullopt,
       R"({"symbol": "ETHUSDT", "side": "SELL", "type": "LIMIT", "timeInForce": "GTC", "quantity": "2", )"
       R"("price": "3", "newOrderRespType": "RESULT", "sideEffectType": "MARGIN_BUY"})"},
  };
  expect_param_rows(rows, &exchange_v2::binance::v1::binance_v1_order_params::margin_order_params);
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
    EXPECT_EQ(text(future_order_params(row.intent, "ETHUSDT", row.mode, row.client_id)), row.expected)
        << row.mode << " " << row.expected;
  }
}

// Every verb on hedge-mode and one-way futures and on margin, as one table.
TEST(BinanceUnifiedOrderParams, OneMapPerIntentAndAccount) {
  struct Row {
    const char* sub_type;
    std::optional<std::string> mode;
    OrderIntent intent;
    const char* expected;
  };
  const Json released = {{"must_reduce_only", false}};
  const std::vector<Row> rows = {
      // usdt, hedge mode.
      {"usdt", "dual", intent("maker_open_long", 250.5, 0.002),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "0.002", "price": "250.5", "side": "BUY", )"
       R"("positionSide": "LONG", "type": "LIMIT", "timeInForce": "GTX", "newClientOrderId": "id-1"})"},
      {"usdt", "dual", intent("taker_open_long", 10, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
       R"("positionSide": "LONG", "type": "LIMIT", "timeInForce": "GTC", "newClientOrderId": "id-1"})"},
      {"usdt", "dual", intent("market_open_long", 10, 1, 100),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "side": "BUY", )"
       R"("positionSide": "LONG", "type": "MARKET", "newClientOrderId": "id-1"})"},
      {"usdt", "dual", intent("maker_close_long", 10, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "LONG", "type": "LIMIT", "timeInForce": "GTX", "newClientOrderId": "id-1"})"},
      {"usdt", "dual", intent("taker_close_long", 10, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "LONG", "type": "LIMIT", "timeInForce": "GTC", "newClientOrderId": "id-1"})"},
      {"usdt", "dual", intent("market_close_long", nullptr, 1e-05),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "0.00001", "side": "SELL", )"
       R"("positionSide": "LONG", "type": "MARKET", "newClientOrderId": "id-1"})"},
      {"usdt", "dual", intent("maker_open_short", 10, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "SHORT", "type": "LIMIT", "timeInForce": "GTX", "newClientOrderId": "id-1"})"},
      {"usdt", "dual", intent("taker_open_short", 10, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("positionSide": "SHORT", "type": "LIMIT", "timeInForce": "GTC", "newClientOrderId": "id-1"})"},
      {"usdt", "dual", intent("market_open_short", nullptr, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "side": "SELL", )"
       R"("positionSide": "SHORT", "type": "MARKET", "newClientOrderId": "id-1"})"},
      // A post-only close of a short is a GTX limit like the other maker orders.
      {"usdt", "dual", intent("maker_close_short", 10, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
       R"("positionSide": "SHORT", "type": "LIMIT", "timeInForce": "GTX", "newClientOrderId": "id-1"})"},
      {"usdt", "dual", intent("taker_close_short", 10, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
       R"("positionSide": "SHORT", "type": "LIMIT", "timeInForce": "GTC", "newClientOrderId": "id-1"})"},
      {"usdt", "dual", intent("market_close_short", nullptr, nullptr, 100),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "side": "BUY", "positionSide": "SHORT", )"
       R"("type": "MARKET", "newClientOrderId": "id-1"})"},
      // coin, one-way: closes reduce only unless released.
      {"coin", "both", intent("maker_open_long", 42000, 3),
       R"({"symbol": "BTCUSD_PERP", "newOrderRespType": "RESULT", "quantity": "3", "price": "42000", "side": "BUY", )"
       R"("positionSide": "BOTH", "type": "LIMIT", "timeInForce": "GTX", "newClientOrderId": "id-1"})"},
      {"coin", "both", intent("market_open_short", nullptr, 3),
       R"({"symbol": "BTCUSD_PERP", "newOrderRespType": "RESULT", "quantity": "3", "side": "SELL", )"
       R"("positionSide": "BOTH", "type": "MARKET", "newClientOrderId": "id-1"})"},
      {"coin", "both", intent("maker_close_long", 42000, 3),
       R"({"symbol": "BTCUSD_PERP", "newOrderRespType": "RESULT", "quantity": "3", "price": "42000", "side": "SELL", )"
       R"("positionSide": "BOTH", "reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTX", "newClientOrderId": "id-1"})"},
      {"coin", "both", intent("maker_close_short", 42000, 3),
       R"({"symbol": "BTCUSD_PERP", "newOrderRespType": "RESULT", "quantity": "3", "price": "42000", "side": "BUY", )"
       R"("positionSide": "BOTH", "reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTX", "newClientOrderId": "id-1"})"},
      {"coin", "both", intent("taker_close_short", 42000, 3, nullptr, released),
       R"({"symbol": "BTCUSD_PERP", "newOrderRespType": "RESULT", "quantity": "3", "price": "42000", "side": "BUY", )"
       R"("positionSide": "BOTH", "type": "LIMIT", "timeInForce": "GTC", "newClientOrderId": "id-1"})"},
      {"coin", "both", intent("taker_close_short", 42000, 3, nullptr, {{"must_reduce_only", 0}}),
       R"({"symbol": "BTCUSD_PERP", "newOrderRespType": "RESULT", "quantity": "3", "price": "42000", "side": "BUY", )"
       R"("positionSide": "BOTH", "reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTC", "newClientOrderId": "id-1"})"},
      {"coin", "both", intent("market_close_long", nullptr, 3, nullptr, {{"must_reduce_only", true}}),
       R"({"symbol": "BTCUSD_PERP", "newOrderRespType": "RESULT", "quantity": "3", "side": "SELL", )"
       R"("positionSide": "BOTH", "reduceOnly": "true", "type": "MARKET", "newClientOrderId": "id-1"})"},
      {"usdt", "both", intent("taker_close_long", "25.10", "2"),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "2", "price": "25.1", "side": "SELL", )"
       R"("positionSide": "BOTH", "reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTC", "newClientOrderId": "id-1"})"},
      // margin: no position side, post-only as LIMIT_MAKER, one market size.
      {"margin", std::nullopt, intent("maker_open_long", 10, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
       R"("type": "LIMIT_MAKER", "newClientOrderId": "id-1"})"},
      {"margin", std::nullopt, intent("maker_close_short", 10, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
       R"("type": "LIMIT_MAKER", "newClientOrderId": "id-1"})"},
      {"margin", std::nullopt, intent("taker_close_long", 10, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("type": "LIMIT", "timeInForce": "GTC", "newClientOrderId": "id-1"})"},
      {"margin", std::nullopt, intent("market_open_long", 1, 0.5, 100),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quoteOrderQty": "100", "side": "BUY", )"
       R"("type": "MARKET", "newClientOrderId": "id-1"})"},
      {"margin", std::nullopt, intent("market_close_short", nullptr, 0.5),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "0.5", "side": "BUY", )"
       R"("type": "MARKET", "newClientOrderId": "id-1"})"},
      // A zero quote value is a size; without either size none is sent.
      {"margin", std::nullopt, intent("market_open_long", nullptr, 0.5, 0),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quoteOrderQty": "0", "side": "BUY", )"
       R"("type": "MARKET", "newClientOrderId": "id-1"})"},
      {"margin", std::nullopt, intent("market_open_short", nullptr, nullptr),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "side": "SELL", "type": "MARKET", )"
       R"("newClientOrderId": "id-1"})"},
      // Unlike spot, a limit order's missing size or price sends no key.
      {"margin", std::nullopt, intent("maker_open_long", 10, nullptr),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "price": "10", "side": "BUY", )"
       R"("type": "LIMIT_MAKER", "newClientOrderId": "id-1"})"},
      {"margin", std::nullopt, intent("taker_open_short", nullptr, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "side": "SELL", )"
       R"("type": "LIMIT", "timeInForce": "GTC", "newClientOrderId": "id-1"})"},
      // A futures book whose mode is unknown names no position side.
      {"usdt", std::nullopt, intent("taker_close_long", 10, 1),
       R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "SELL", )"
       R"("type": "LIMIT", "timeInForce": "GTC", "newClientOrderId": "id-1"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(params_of(row.intent, row.sub_type, row.mode), row.expected) << row.sub_type << " " << row.expected;
  }
  // Without a client order id the map ends at the order type.
  EXPECT_EQ(text(unified_order_params(intent("maker_open_long", 10, 1), "margin", "ETHUSDT", std::nullopt,
                                      std::nullopt)),
            R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "1", "price": "10", "side": "BUY", )"
            R"("type": "LIMIT_MAKER"})");
}

}  // namespace
