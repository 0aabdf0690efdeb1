// The OKX order bodies of intents, one table per product.
#include "exchange_v2/okex/v1/okex_v1_order_params.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "exchange_v2/common/order_params_test_support.h"
#include "lib/json.h"

namespace {

using exceptions::common_exception::CommonException;
using exchange_v2::common::order_intent::OrderIntent;
using lib::Json;
using order_params_test_support::intent;
using order_params_test_support::text;
using exchange_v2::okex::v1::okex_v1_order_params::contract_order_body;
using exchange_v2::okex::v1::okex_v1_order_params::margin_order_body;
using exchange_v2::okex::v1::okex_v1_order_params::MarginOrderContext;
using exchange_v2::okex::v1::okex_v1_order_params::option_order_body;
using exchange_v2::okex::v1::okex_v1_order_params::spot_order_body;

MarginOrderContext context(bool isolated, const char* level) {
  return MarginOrderContext{"BTC-USDT", isolated, "USDT", level, 8, 4};
}


TEST(OkexSpotOrderBody, OneBodyPerIntent) {
  struct Row {
    const char* name;
    exchange_v2::common::order_intent::OrderIntent intent;
    const char* td_mode;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"maker open long, no exponent", intent("maker_open_long", 0.00001234, 0.00001), "cash",
       R"({"instId": "BTC-USDT", "px": "0.00001234", "tdMode": "cash", "sz": "0.00001", "side": "buy", )"
       R"("ordType": "post_only"})"},
      {"taker open long", intent("taker_open_long", 100.0, 2), "cash",
       R"({"instId": "BTC-USDT", "px": "100", "tdMode": "cash", "sz": "2", "side": "buy", "ordType": "limit"})"},
      {"maker close short in cross", intent("maker_close_short", 2.5, 10), "cross",
       R"({"instId": "BTC-USDT", "px": "2.5", "tdMode": "cross", "sz": "10", "side": "buy", "ordType": "post_only"})"},
      {"taker close long", intent("taker_close_long", 7, 1), "cash",
       R"({"instId": "BTC-USDT", "px": "7", "tdMode": "cash", "sz": "1", "side": "sell", "ordType": "limit"})"},
      {"taker open short sells alike", intent("taker_open_short", 7, 1), "cash",
       R"({"instId": "BTC-USDT", "px": "7", "tdMode": "cash", "sz": "1", "side": "sell", "ordType": "limit"})"},
      {"maker open short", intent("maker_open_short", 7, 1), "cash",
       R"({"instId": "BTC-USDT", "px": "7", "tdMode": "cash", "sz": "1", "side": "sell", "ordType": "post_only"})"},
      {"taker close short", intent("taker_close_short", 7, 1), "cash",
       R"({"instId": "BTC-USDT", "px": "7", "tdMode": "cash", "sz": "1", "side": "buy", "ordType": "limit"})"},
      {"market buy: trade wins, in quote value", intent("market_open_long", 30, 2, 50), "cash",
       R"({"instId": "BTC-USDT", "px": null, "tdMode": "cash", "side": "buy", "ordType": "market", "sz": "50"})"},
      {"market buy by amount: price times amount", intent("market_close_short", 2000, 0.5), "cash",
       R"({"instId": "BTC-USDT", "px": null, "tdMode": "cash", "side": "buy", "ordType": "market", "sz": "1000"})"},
      {"market sell: amount wins", intent("market_close_long", 3, 1.5, 100), "cash",
       R"({"instId": "BTC-USDT", "px": null, "tdMode": "cash", "side": "sell", "ordType": "market", "sz": "1.5"})"},
      {"market sell by value: cut down at the amount precision", intent("market_open_short", 3, nullptr, 100),
       "cash",
       R"({"instId": "BTC-USDT", "px": null, "tdMode": "cash", "side": "sell", "ordType": "market", )"
       R"("sz": "33.3333"})"},
      {"a market order without any size", intent("market_open_long", 3, nullptr), "cash",
       R"({"instId": "BTC-USDT", "px": null, "tdMode": "cash", "side": "buy", "ordType": "market"})"},
      {"extra hints are not body keys", intent("taker_close_long", 7, 1, nullptr, Json{{"must_reduce_only", false}}),
       "cash",
       R"({"instId": "BTC-USDT", "px": "7", "tdMode": "cash", "sz": "1", "side": "sell", "ordType": "limit"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text(spot_order_body(row.intent, "BTC-USDT", row.td_mode, 8, 4)), row.body) << row.name;
  }
}

TEST(OkexSpotOrderBody, AMarketSizeThatCannotBeWorkedOutIsRefusedBeforeAnythingIsSent) {
  struct Row {
    const char* name;
    exchange_v2::common::order_intent::OrderIntent intent;
  };
  const std::vector<Row> rows = {
      {"a buy by amount without a price", intent("market_open_long", nullptr, 2)},
      {"a buy by amount at price 0", intent("market_close_short", 0, 2)},
      {"a sell by value without a price", intent("market_close_long", nullptr, nullptr, 100)},
      {"a sell by value at price 0", intent("market_open_short", 0, nullptr, 100)},
  };
  for (const Row& row : rows) {
    EXPECT_THROW(spot_order_body(row.intent, "BTC-USDT", "cash", 8, 4), CommonException) << row.name;
  }
}

TEST(OkexMarginOrderBody, OneBodyPerIntent) {
  struct Row {
    const char* name;
    exchange_v2::common::order_intent::OrderIntent intent;
    MarginOrderContext context;
    const char* body;
  };
  const Json waived{{"must_reduce_only", false}};
  const std::vector<Row> rows = {
      {"isolated open, keys in order", intent("maker_open_long", 100, 0.5), context(true, "2"),
       R"({"instId": "BTC-USDT", "px": "100", "sz": "0.5", "tdMode": "isolated", "ccy": "USDT", "side": "buy", )"
       R"("ordType": "post_only"})"},
      {"an open never reduces", intent("taker_open_short", 7, 1, nullptr, Json{{"must_reduce_only", true}}),
       context(false, "2"),
       R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "cross", "ccy": "USDT", "side": "sell", )"
       R"("ordType": "limit"})"},
      {"isolated close at level 3 reduces", intent("taker_close_long", 7, 1), context(true, "3"),
       R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "isolated", "ccy": "USDT", "reduceOnly": true, )"
       R"("side": "sell", "ordType": "limit"})"},
      {"unless the caller waives it", intent("taker_close_long", 7, 1, nullptr, waived), context(true, "3"),
       R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "isolated", "ccy": "USDT", "side": "sell", )"
       R"("ordType": "limit"})"},
      {"a waiver must be false itself", intent("taker_close_long", 7, 1, nullptr, Json{{"must_reduce_only", 0}}),
       context(true, "2"),
       R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "isolated", "ccy": "USDT", "reduceOnly": true, )"
       R"("side": "sell", "ordType": "limit"})"},
      {"cross close at level 2 reduces", intent("maker_close_short", 7, 1), context(false, "2"),
       R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "cross", "ccy": "USDT", "reduceOnly": true, )"
       R"("side": "buy", "ordType": "post_only"})"},
      {"cross close at level 2, waived", intent("maker_close_short", 7, 1, nullptr, waived), context(false, "2"),
       R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "cross", "ccy": "USDT", "side": "buy", )"
       R"("ordType": "post_only"})"},
      {"cross close at level 3 does not", intent("taker_close_short", 7, 1), context(false, "3"),
       R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "cross", "ccy": "USDT", "side": "buy", )"
       R"("ordType": "limit"})"},
      {"isolated close at level 1 does not", intent("taker_close_short", 7, 1), context(true, "1"),
       R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "isolated", "ccy": "USDT", "side": "buy", )"
       R"("ordType": "limit"})"},
      {"cross close at level 1 does not", intent("maker_close_long", 7, 1), context(false, "1"),
       R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "cross", "ccy": "USDT", "side": "sell", )"
       R"("ordType": "post_only"})"},
      {"cross close at level 4 does not", intent("maker_close_long", 7, 1), context(false, "4"),
       R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "cross", "ccy": "USDT", "side": "sell", )"
       R"("ordType": "post_only"})"},
      {"isolated close at level 4 does not", intent("taker_close_long", 7, 1), context(true, "4"),
       R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "isolated", "ccy": "USDT", "side": "sell", )"
       R"("ordType": "limit"})"},
      {"market buy by amount keeps its price", intent("market_open_long", 100, 0.123), context(false, "2"),
       R"({"instId": "BTC-USDT", "px": "100", "tdMode": "cross", "ccy": "USDT", "side": "buy", "ordType": "market", )"
       R"("sz": "12.3"})"},
      {"market buy by value", intent("market_open_long", 100, 0.123, 25), context(false, "2"),
       R"({"instId": "BTC-USDT", "px": "100", "tdMode": "cross", "ccy": "USDT", "side": "buy", "ordType": "market", )"
       R"("sz": "25"})"},
      {"market close sell by value, cut down", intent("market_close_long", 3, nullptr, 10), context(true, "2"),
       R"({"instId": "BTC-USDT", "px": "3", "tdMode": "isolated", "ccy": "USDT", "reduceOnly": true, )"
       R"("side": "sell", "ordType": "market", "sz": "3.3333"})"},
      {"market open short by amount, exponent", intent("market_open_short", nullptr, 1e-05), context(false, "2"),
       R"({"instId": "BTC-USDT", "px": null, "tdMode": "cross", "ccy": "USDT", "side": "sell", "ordType": "market", )"
       R"("sz": "0.00001"})"},
      {"market close short without any size", intent("market_close_short", nullptr, nullptr), context(false, "3"),
       R"({"instId": "BTC-USDT", "px": null, "tdMode": "cross", "ccy": "USDT", "side": "buy", "ordType": "market"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(text(margin_order_body(row.intent, row.context)), row.body) << row.name;
  EXPECT_THROW(margin_order_body(intent("market_close_long", 0, nullptr, 10), context(true, "2")), CommonException);
  EXPECT_THROW(margin_order_body(intent("market_open_long", nullptr, 2), context(true, "2")), CommonException);
}

// The twelve verbs in each position mode, one row each, and what changes a
// one-way close or the margin mode: swaps and dated futures send these.
TEST(OkexContractOrderBody, OneBodyPerVerbAndPositionMode) {
  struct Row {
    std::optional<std::string> mode;
    bool isolated;
    OrderIntent intent;
    const char* expected;
  };
  const std::optional<std::string> net = "net_mode";
  const std::optional<std::string> hedge = "long_short_mode";
  const std::vector<Row> rows = {
      // One-way: every order is "net", closes reduce only.
      {net, false, intent("maker_open_long", 2500.5, 3),
       R"({"side": "buy", "ordType": "post_only", "sz": "3", "px": "2500.5", "tdMode": "cross", "posSide": "net"})"},
      {net, false, intent("taker_open_long", 2500.5, 3),
       R"({"side": "buy", "ordType": "limit", "sz": "3", "px": "2500.5", "tdMode": "cross", "posSide": "net"})"},
      // A market order carries no price, whatever the caller gave.
      {net, false, intent("market_open_long", 2500.5, 3),
       R"({"side": "buy", "ordType": "market", "sz": "3", "tdMode": "cross", "posSide": "net"})"},
      {net, false, intent("maker_close_long", 2500.5, 3),
       R"({"side": "sell", "ordType": "post_only", "sz": "3", "px": "2500.5", "tdMode": "cross", "posSide": "net", )"
       R"("reduceOnly": true})"},
      {net, false, intent("taker_close_long", "25.10", "2"),
       R"({"side": "sell", "ordType": "limit", "sz": "2", "px": "25.1", "tdMode": "cross", "posSide": "net", )"
       R"("reduceOnly": true})"},
      {net, false, intent("market_close_long", nullptr, 1e-05),
       R"({"side": "sell", "ordType": "market", "sz": "0.00001", "tdMode": "cross", "posSide": "net", )"
       R"("reduceOnly": true})"},
      {net, false, intent("maker_open_short", 10, 1),
       R"({"side": "sell", "ordType": "post_only", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "net"})"},
      {net, false, intent("taker_open_short", 10, 1),
       R"({"side": "sell", "ordType": "limit", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "net"})"},
      {net, false, intent("market_open_short", nullptr, 1),
       R"({"side": "sell", "ordType": "market", "sz": "1", "tdMode": "cross", "posSide": "net"})"},
      {net, false, intent("maker_close_short", 10, 1),
       R"({"side": "buy", "ordType": "post_only", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "net", )"
       R"("reduceOnly": true})"},
      {net, false, intent("taker_close_short", 10, 1),
       R"({"side": "buy", "ordType": "limit", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "net", )"
       R"("reduceOnly": true})"},
      {net, true, intent("market_close_short", nullptr, 1),
       R"({"side": "buy", "ordType": "market", "sz": "1", "tdMode": "isolated", "posSide": "net", "reduceOnly": true})"},
      // Only the boolean false releases a one-way close; an open stays an open.
      {net, false, intent("maker_close_long", 10, 1, nullptr, {{"must_reduce_only", false}}),
       R"({"side": "sell", "ordType": "post_only", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "net"})"},
      {net, false, intent("maker_close_long", 10, 1, nullptr, {{"must_reduce_only", 0}}),
       R"({"side": "sell", "ordType": "post_only", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "net", )"
       R"("reduceOnly": true})"},
      {net, false, intent("taker_close_short", 10, 1, nullptr, {{"must_reduce_only", "false"}}),
       R"({"side": "buy", "ordType": "limit", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "net", )"
       R"("reduceOnly": true})"},
      {net, false, intent("market_close_short", nullptr, 1, nullptr, {{"must_reduce_only", nullptr}}),
       R"({"side": "buy", "ordType": "market", "sz": "1", "tdMode": "cross", "posSide": "net", "reduceOnly": true})"},
      {net, false, intent("taker_open_short", 10, 1, nullptr, {{"must_reduce_only", false}}),
       R"({"side": "sell", "ordType": "limit", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "net"})"},
      // Hedge mode: the side the verb names, never reduceOnly.
      {hedge, false, intent("maker_open_long", 10, 1),
       R"({"side": "buy", "ordType": "post_only", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "long"})"},
      {hedge, false, intent("taker_open_long", 10, 1),
       R"({"side": "buy", "ordType": "limit", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "long"})"},
      {hedge, false, intent("market_open_long", 10, 1, 100),
       R"({"side": "buy", "ordType": "market", "sz": "1", "tdMode": "cross", "posSide": "long"})"},
      {hedge, false, intent("maker_close_long", 10, 1),
       R"({"side": "sell", "ordType": "post_only", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "long"})"},
      {hedge, false, intent("taker_close_long", 10, 1),
       R"({"side": "sell", "ordType": "limit", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "long"})"},
      {hedge, false, intent("market_close_long", nullptr, 1),
       R"({"side": "sell", "ordType": "market", "sz": "1", "tdMode": "cross", "posSide": "long"})"},
      {hedge, true, intent("maker_open_short", 10, 1),
       R"({"side": "sell", "ordType": "post_only", "sz": "1", "px": "10", "tdMode": "isolated", "posSide": "short"})"},
      {hedge, false, intent("taker_open_short", 10, 1),
       R"({"side": "sell", "ordType": "limit", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "short"})"},
      {hedge, false, intent("market_open_short", nullptr, 1),
       R"({"side": "sell", "ordType": "market", "sz": "1", "tdMode": "cross", "posSide": "short"})"},
      {hedge, false, intent("maker_close_short", 10, 1),
       R"({"side": "buy", "ordType": "post_only", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "short"})"},
      {hedge, false, intent("taker_close_short", 10, 1, nullptr, {{"must_reduce_only", false}}),
       R"({"side": "buy", "ordType": "limit", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "short"})"},
      {hedge, false, intent("market_close_short", nullptr, 1),
       R"({"side": "buy", "ordType": "market", "sz": "1", "tdMode": "cross", "posSide": "short"})"},
      // Mode not read yet: the hedge form.
      {std::nullopt, false, intent("maker_close_long", 10, 1),
       R"({"side": "sell", "ordType": "post_only", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "long"})"},
      {std::nullopt, false, intent("market_open_short", nullptr, 2),
       R"({"side": "sell", "ordType": "market", "sz": "2", "tdMode": "cross", "posSide": "short"})"},
      {std::string("NET_MODE"), false, intent("taker_close_long", 10, 1),
       R"({"side": "sell", "ordType": "limit", "sz": "1", "px": "10", "tdMode": "cross", "posSide": "long"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text(contract_order_body(row.intent, row.isolated, row.mode)), row.expected)
        << row.mode.value_or("none") << " " << row.expected;
  }
}

TEST(OkexOptionOrderBody, MarketVerbsAreLimitsAtTheCallersPriceAndLevelOneTradesCash) {
  struct Row {
    std::string level;
    bool isolated;
    OrderIntent intent;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"1", true, intent("maker_open_long", 0.015, 2),
       R"({"side": "buy", "ordType": "post_only", "sz": "2", "px": "0.015", "tdMode": "cash"})"},
      {"2", true, intent("taker_close_long", 0.015, 2),
       R"({"side": "sell", "ordType": "limit", "sz": "2", "px": "0.015", "tdMode": "isolated"})"},
      {"3", false, intent("market_open_short", 0.02, 1),
       R"({"side": "sell", "ordType": "limit", "sz": "1", "px": "0.02", "tdMode": "cross"})"},
      // Without a price the limit goes out without one, as the caller asked.
      {"2", false, intent("market_close_short", nullptr, 1),
       R"({"side": "buy", "ordType": "limit", "sz": "1", "tdMode": "cross"})"},
      {"4", false, intent("maker_close_short", "0.0100", 5, nullptr, {{"must_reduce_only", false}}),
       R"({"side": "buy", "ordType": "post_only", "sz": "5", "px": "0.01", "tdMode": "cross"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text(option_order_body(row.intent, row.isolated, row.level)), row.expected) << row.expected;
  }
}

TEST(OkexContractOrderBody, AnIntentWithoutASizeIsRefusedBeforeAnythingIsSent) {
  // A market order by quote value: contracts are counted in contracts.
  EXPECT_THROW(contract_order_body(intent("market_open_long", nullptr, nullptr, 100), false, "net_mode"),
               CommonException);
  EXPECT_THROW(option_order_body(intent("taker_open_long", 1, nullptr), false, "2"), CommonException);
}

}  // namespace
