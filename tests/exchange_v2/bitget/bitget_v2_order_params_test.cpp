// Bitget's v2 order bodies as tables of intents (key order included): futures in one-way and
// hedge mode under each margin mode, the reduce-only release, and the spot
// sizing of limit, market buy and market sell orders; the orders that cannot
// go out are refused before anything is sent.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/bitget/v2/bitget_v2_order_params.h"
#include "exchange_v2/common/order_params_test_support.h"
#include "lib/json.h"

namespace {

namespace params = exchange_v2::bitget::v2::bitget_v2_order_params;
using lib::Json;
using order_params_test_support::intent;
using order_params_test_support::OrderIntent;

params::FutureAccount account(const char* position_mode, std::optional<std::string> margin_mode) {
  return {.symbol = "BTCUSDT", .margin_coin = "USDT", .product_type = "USDT-FUTURES",
          .margin_mode = std::move(margin_mode), .position_mode = position_mode};
}

TEST(BitgetV2FutureParams, OneWayAndHedgeOrdersInBodyKeyOrder) {
  struct Row {
    const char* name;
    OrderIntent intent;
    params::FutureAccount account;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"maker open long, one-way isolated", intent("maker_open_long", 2.5, 10), account("both", "isolated"),
       R"({"symbol":"BTCUSDT","marginCoin":"USDT","productType":"USDT-FUTURES","size":"10","price":"2.5",)"
       R"("marginMode":"isolated","side":"buy","orderType":"limit","force":"post_only","clientOid":"id-1"})"},
      {"taker close long, one-way cross: reduce-only", intent("taker_close_long", "2.50", 3.0), account("both", "cross"),
       R"({"symbol":"BTCUSDT","marginCoin":"USDT","productType":"USDT-FUTURES","size":"3","price":"2.5",)"
       R"("marginMode":"crossed","side":"sell","reduceOnly":"YES","orderType":"limit","force":"gtc","clientOid":"id-1"})"},
      {"market close short, hedge cross: the position's side, no price", intent("market_close_short", 9, 1e-05),
       account("dual", "cross"),
       R"({"symbol":"BTCUSDT","marginCoin":"USDT","productType":"USDT-FUTURES","size":"0.00001",)"
       R"("marginMode":"crossed","side":"sell","tradeSide":"close","orderType":"market","force":"gtc","clientOid":"id-1"})"},
      {"maker open short, hedge, margin mode unknown", intent("maker_open_short", 3, 1), account("dual", std::nullopt),
       R"({"symbol":"BTCUSDT","marginCoin":"USDT","productType":"USDT-FUTURES","size":"1","price":"3",)"
       R"("side":"sell","tradeSide":"open","orderType":"limit","force":"post_only","clientOid":"id-1"})"},
      {"taker close long, hedge: no reduce-only whatever the extra", intent("taker_close_long", 3, 1), account("dual", "isolated"),
       R"({"symbol":"BTCUSDT","marginCoin":"USDT","productType":"USDT-FUTURES","size":"1","price":"3",)"
       R"("marginMode":"isolated","side":"buy","tradeSide":"close","orderType":"limit","force":"gtc","clientOid":"id-1"})"},
      {"market open long without an amount", intent("market_open_long", nullptr, nullptr), account("both", "isolated"),
       R"({"symbol":"BTCUSDT","marginCoin":"USDT","productType":"USDT-FUTURES","size":null,)"
       R"("marginMode":"isolated","side":"buy","orderType":"market","force":"gtc","clientOid":"id-1"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(params::future_order_params(row.intent, row.account, std::string("id-1")).dump(), Json::parse(row.body).dump())
        << row.name;
  }
}

TEST(BitgetV2FutureParams, OnlyTheBooleanFalseReleasesAOneWayClose) {
  struct Row {
    const char* name;
    Json must_reduce_only;
    bool reduce_only;
  };
  const std::vector<Row> rows = {
      {"false", false, false}, {"0", 0, true}, {"\"false\"", "false", true}, {"null", nullptr, true}, {"true", true, true},
  };
  for (const Row& row : rows) {
    const Json extra = {{"must_reduce_only", row.must_reduce_only}};
    const Json body = params::future_order_params(intent("taker_close_short", 2, 1, nullptr, extra),
                                                  account("both", "cross"), std::nullopt);
    EXPECT_EQ(body.contains("reduceOnly"), row.reduce_only) << row.name;
    EXPECT_FALSE(body.contains("clientOid")) << row.name;
  }
  // An opening order never carries it.
  EXPECT_FALSE(params::future_order_params(intent("taker_open_short", 2, 1), account("both", "cross"), std::nullopt)
                   .contains("reduceOnly"));
}

TEST(BitgetV2FutureParams, ALimitOrderWithoutAPriceIsRefused) {
  for (const char* verb : {"maker_open_long", "taker_close_short"}) {
    EXPECT_THROW(params::future_order_params(intent(verb, nullptr, 1), account("both", "cross"), std::nullopt),
                 std::invalid_argument)
        << verb;
  }
}

TEST(BitgetV2SpotParams, EachKindAndSideIsSizedInItsOwnUnit) {
  struct Row {
    const char* name;
    OrderIntent intent;
    params::SpotPlaces places;
    const char* body;
  };
  const params::SpotPlaces eight{.price = 8, .amount = 8};
  const std::vector<Row> rows = {
      {"maker buy", intent("maker_open_long", 100.5, 0.2), eight,
       R"({"symbol":"BTCUSDT","side":"buy","orderType":"limit","force":"post_only","size":"0.2","price":"100.5","clientOid":"id-1"})"},
      {"taker sell, exponent amount", intent("taker_close_long", 3, 1e-05), eight,
       R"({"symbol":"BTCUSDT","side":"sell","orderType":"limit","force":"gtc","size":"0.00001","price":"3","clientOid":"id-1"})"},
      {"limit with a price and no amount", intent("taker_open_short", 3, nullptr), eight,
       R"({"symbol":"BTCUSDT","side":"sell","orderType":"limit","force":"gtc","price":"3","clientOid":"id-1"})"},
      // A market buy spends quote currency: the value, which wins, else price x amount at up to 6 places.
      {"market buy by amount times price", intent("market_open_long", 2000, 0.0123), eight,
       R"({"symbol":"BTCUSDT","side":"buy","orderType":"market","force":"gtc","size":"24.6","clientOid":"id-1"})"},
      {"market buy, the value rounded at the price's places", intent("market_close_short", "0.333333333", 1),
       {.price = 2, .amount = 8},
       R"({"symbol":"BTCUSDT","side":"buy","orderType":"market","force":"gtc","size":"0.33","clientOid":"id-1"})"},
      {"market buy by value", intent("market_open_long", 2000, 0.0123, 50), eight,
       R"({"symbol":"BTCUSDT","side":"buy","orderType":"market","force":"gtc","size":"50","clientOid":"id-1"})"},
      // A market sell gives coins: value / price, which wins, else the amount.
      {"market sell by value", intent("market_close_long", 4, 1, 10), {.price = 8, .amount = 2},
       R"({"symbol":"BTCUSDT","side":"sell","orderType":"market","force":"gtc","size":"2.5","clientOid":"id-1"})"},
      {"market sell by amount without a price", intent("market_open_short", nullptr, 3, 10), eight,
       R"({"symbol":"BTCUSDT","side":"sell","orderType":"market","force":"gtc","size":"3","clientOid":"id-1"})"},
      {"market sell by value at price 0", intent("market_close_long", 0, nullptr, 10), eight,
       R"({"symbol":"BTCUSDT","side":"sell","orderType":"market","force":"gtc","size":null,"clientOid":"id-1"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(params::spot_order_params(row.intent, "BTCUSDT", row.places, std::string("id-1")).dump(),
              Json::parse(row.body).dump())
        << row.name;
  }
}

TEST(BitgetV2SpotParams, OrdersWithoutASizeTheyCanStandOnAreRefused) {
  const params::SpotPlaces places{};
  // A market buy with neither a value nor a price, and a limit order with neither an amount nor a price.
  EXPECT_THROW(params::spot_order_params(intent("market_open_long", nullptr, 1), "BTCUSDT", places, std::nullopt),
               std::invalid_argument);
  EXPECT_THROW(params::spot_order_params(intent("market_close_short", 5, nullptr), "BTCUSDT", places, std::nullopt),
               std::invalid_argument);
  EXPECT_THROW(params::spot_order_params(intent("maker_open_long", nullptr, nullptr), "BTCUSDT", places, std::nullopt),
               std::invalid_argument);
}

}  // namespace
