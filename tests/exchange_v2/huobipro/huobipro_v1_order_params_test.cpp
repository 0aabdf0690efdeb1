// Huobi's contract and spot order bodies from the intents of the order verbs.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/common/order_intent.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_order_params.h"
#include "lib/json.h"
#include "exchange_v2/common/order_params_test_support.h"

namespace {

namespace hp = exchange_v2::huobipro::v1::huobipro_v1_order_params;
using hp::BodyFamily;
using hp::ContractContext;
using lib::Json;
using order_params_test_support::intent;

// The body's compact text, key order included.
std::string text(const Json& body) { return body.dump(); }

// The 17 digits of a strategy's order, the 13 of one without a strategy code.
const std::string ID17 = "12345678901234001";
const std::string ID13 = "5678901234001";

ContractContext context_of(BodyFamily family, bool one_way, Json leverage = 20) {
  ContractContext made;
  made.symbol = "BTC-USDT";
  made.family = family;
  made.one_way = one_way;
  made.leverage = std::move(leverage);
  made.margin_mode = "cross";
  made.client_id = ID17;
  made.channel_code = "AA1";
  return made;
}

struct ContractRow {
  const char* name;
  hp::OrderIntent intent;
  ContractContext context;
  std::string body;
};

TEST(HuobiproV1OrderParams, ContractBodiesByFamilyModeAndVerb) {
  const Json released = {{"must_reduce_only", false}};
  const Json zero = {{"must_reduce_only", 0}};
  const Json none = {{"must_reduce_only", nullptr}};
  ContractContext coin_swap = context_of(BodyFamily::coin, false, 5.0);
  coin_swap.market_through_price = true;
  coin_swap.price_places = 1;
  ContractContext short_id = context_of(BodyFamily::classic, true);
  short_id.client_id = ID13;
  short_id.channel_code.reset();
  const std::vector<ContractRow> rows = {
      // Coin-margined, two-way: offset tells open from close, never reduce_only.
      {"coin maker open long", intent("maker_open_long", 100, 3), context_of(BodyFamily::coin, false),
       R"({"contract_code":"BTC-USDT","volume":3,"lever_rate":"20","price":"100","offset":"open","direction":"buy","order_price_type":"post_only","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"coin taker close long, two-way", intent("taker_close_long", "1e-05", 3.7), context_of(BodyFamily::coin, false),
       R"({"contract_code":"BTC-USDT","volume":3,"lever_rate":"20","price":"0.00001","offset":"close","direction":"sell","order_price_type":"limit","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"coin futures market: no price", intent("market_open_short", 100, 2), context_of(BodyFamily::coin, true),
       R"({"contract_code":"BTC-USDT","volume":2,"lever_rate":"20","offset":"both","direction":"sell","order_price_type":"market","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"coin swap market buy: a limit 1 % through the price", intent("market_open_long", 100.04, 2), coin_swap,
       R"({"contract_code":"BTC-USDT","volume":2,"lever_rate":"5","price":"101","offset":"open","direction":"buy","order_price_type":"limit","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"coin swap market sell", intent("market_close_long", 100, 2), coin_swap,
       R"({"contract_code":"BTC-USDT","volume":2,"lever_rate":"5","price":"99","offset":"close","direction":"sell","order_price_type":"limit","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"coin swap market without price", intent("market_close_short", nullptr, 2), coin_swap,
       R"({"contract_code":"BTC-USDT","volume":2,"lever_rate":"5","offset":"close","direction":"buy","order_price_type":"market","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      // USDT swap, classic body: the price before the leverage; one-way closes are reduce-only.
      {"classic one-way open long", intent("taker_open_long", 100.0, 2), context_of(BodyFamily::classic, true),
       R"({"contract_code":"BTC-USDT","volume":2,"price":"100","lever_rate":"20","offset":"both","direction":"buy","order_price_type":"limit","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"classic one-way close short", intent("maker_close_short", 100, 2), context_of(BodyFamily::classic, true),
       R"({"contract_code":"BTC-USDT","volume":2,"price":"100","lever_rate":"20","offset":"both","reduce_only":1,"direction":"buy","order_price_type":"post_only","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"classic one-way close released by false", intent("taker_close_long", 100, 2, nullptr, released),
       context_of(BodyFamily::classic, true),
       R"({"contract_code":"BTC-USDT","volume":2,"price":"100","lever_rate":"20","offset":"both","direction":"sell","order_price_type":"limit","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"classic one-way close: 0 does not release", intent("taker_close_long", 100, 2, nullptr, zero),
       context_of(BodyFamily::classic, true),
       R"({"contract_code":"BTC-USDT","volume":2,"price":"100","lever_rate":"20","offset":"both","reduce_only":1,"direction":"sell","order_price_type":"limit","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"classic one-way close: none does not release", intent("taker_close_long", 100, 2, nullptr, none),
       context_of(BodyFamily::classic, true),
       R"({"contract_code":"BTC-USDT","volume":2,"price":"100","lever_rate":"20","offset":"both","reduce_only":1,"direction":"sell","order_price_type":"limit","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"classic hedge close short", intent("taker_close_short", 100, 2), context_of(BodyFamily::classic, false),
       R"({"contract_code":"BTC-USDT","volume":2,"price":"100","lever_rate":"20","offset":"close","direction":"buy","order_price_type":"limit","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"classic market: no price", intent("market_open_long", 100, 2), context_of(BodyFamily::classic, true),
       R"({"contract_code":"BTC-USDT","volume":2,"lever_rate":"20","offset":"both","direction":"buy","order_price_type":"market","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"a 13-digit id, no partner code", intent("taker_open_short", 100, 2), short_id,
       R"({"contract_code":"BTC-USDT","volume":2,"price":"100","lever_rate":"20","offset":"both","direction":"sell","order_price_type":"limit","client_order_id":"5678901234001"})"},
      // The unified account: its own names, no leverage and no offset, even unknown leverage is no matter.
      {"unified one-way close long", intent("maker_close_long", 100, 2), context_of(BodyFamily::unified, true, nullptr),
       R"({"contract_code":"BTC-USDT","volume":2,"price":"100","reduce_only":1,"margin_mode":"cross","position_side":"long","side":"sell","type":"post_only","client_order_id":"12345678901234001","channel_code":"AA1"})"},
      {"unified hedge open short market", intent("market_open_short", 100, 2), context_of(BodyFamily::unified, false),
       R"({"contract_code":"BTC-USDT","volume":2,"margin_mode":"cross","position_side":"short","side":"sell","type":"market","client_order_id":"12345678901234001","channel_code":"AA1"})"},
  };
  for (const ContractRow& row : rows) EXPECT_EQ(text(hp::contract_order_params(row.intent, row.context)), row.body) << row.name;
}

TEST(HuobiproV1OrderParams, UnderOneContractOrUnknownLeverageIsRefusedNotSent) {
  const ContractContext classic = context_of(BodyFamily::classic, true);
  for (const Json& amount : {Json(0.4), Json("0.99"), Json(0), Json(nullptr), Json("abc"), Json(-2)}) {
    EXPECT_THROW(hp::contract_order_params(intent("taker_open_long", 100, amount), classic), std::invalid_argument)
        << amount.dump();
  }
  EXPECT_THROW(hp::contract_order_params(intent("taker_open_long", 100, 2), context_of(BodyFamily::classic, true, nullptr)),
               std::invalid_argument);
  EXPECT_THROW(hp::contract_order_params(intent("taker_open_long", 100, 2), context_of(BodyFamily::coin, true, nullptr)),
               std::invalid_argument);
  // A stored 0 is a known leverage.
  EXPECT_NE(text(hp::contract_order_params(intent("taker_open_long", 100, 2), context_of(BodyFamily::coin, true, 0)))
                .find(R"("lever_rate":"0")"),
            std::string::npos);
  EXPECT_EQ(hp::whole_contracts("12.9"), 12);
  EXPECT_EQ(hp::whole_contracts(1e20), std::nullopt);
}

TEST(HuobiproV1OrderParams, SpotBodiesLimitMakerAndMarketByValue) {
  const hp::SpotPlaces places{.amount = 4, .assets = 2};
  struct Row {
    const char* name;
    hp::OrderIntent intent;
    std::optional<std::string> client_id;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"maker buy", intent("maker_open_long", 100.5, "0.25"), "s1",
       R"({"symbol":"btcusdt","type":"buy-limit-maker","amount":"0.25","price":"100.5","client-order-id":"s1"})"},
      {"maker sell of a close", intent("maker_close_long", 100, 1e-05), "s1",
       R"({"symbol":"btcusdt","type":"sell-limit-maker","amount":"0.00001","price":"100","client-order-id":"s1"})"},
      {"taker buy of a close short, unrounded", intent("taker_close_short", "100.123456", "0.123456789"), std::nullopt,
       R"({"symbol":"btcusdt","type":"buy-limit","amount":"0.123456789","price":"100.123456"})"},
      {"taker sell", intent("taker_open_short", 100, 2), "s1",
       R"({"symbol":"btcusdt","type":"sell-limit","amount":"2","price":"100","client-order-id":"s1"})"},
      {"market buy spends the trade", intent("market_open_long", 100, 2, "55.5"), "s1",
       R"({"symbol":"btcusdt","type":"buy-market","amount":"55.5","client-order-id":"s1"})"},
      {"market buy without trade: price x amount at the assets' places", intent("market_open_long", 3.333, 3), "s1",
       R"({"symbol":"btcusdt","type":"buy-market","amount":"10","client-order-id":"s1"})"},
      {"market sell by value: trade / price at the amount's places", intent("market_close_long", 3, 1, 10), "s1",
       R"({"symbol":"btcusdt","type":"sell-market","amount":"3.3333","client-order-id":"s1"})"},
      {"market sell of coins", intent("market_open_short", 100, "0.5"), "s1",
       R"({"symbol":"btcusdt","type":"sell-market","amount":"0.5","client-order-id":"s1"})"},
      {"market without amount or trade", intent("market_open_long", 100, nullptr), "s1",
       R"({"symbol":"btcusdt","type":"buy-market","client-order-id":"s1"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text(hp::spot_order_params(row.intent, "btcusdt", places, row.client_id)), row.body) << row.name;
  }
}

}  // namespace
