// The Gate spot data-access object on a scripted host: its orders as Gate's
// spot body with the client id, the answers that decide an order, the
// pair's balances judged on its own entries, the first fee entry, the fill
// store's cursor, the transfer and the set-up without a pair record.
#include "dao_v2/exchange/gate/v1/spot.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/swap.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "support/data_file.h"
#include "support/fake_channel.h"

namespace {

using dao_test_support::raise_step;
using dao_test_support::reply_step;
using dao_v2::exchange::gate::v1::spot::GateV1SpotDao;
using lib::Json;
using model::order_model::Order;
using Step = support::FakeChannel::Step;

constexpr const char* IDENTIFIER = "btc_usdt:gate";
constexpr const char* SYMBOL = "BTC_USDT";
// An exact binary fraction: the millisecond clock reads 1700000000125.
constexpr double START = 1700000000.125;

std::string text(const Json& value) { return lib::json_util::encode(value).value(); }
Json reply_file(const std::string& name) { return lib::json_util::decode(support::data_file("gate/" + name)); }

class GateSpotDaoTest : public dao_test_support::SpotPairFixture<GateV1SpotDao> {
 protected:
  GateSpotDaoTest() : SpotPairFixture(IDENTIFIER, SYMBOL, "gate", START) {}
  void SetUp() override {
    SpotPairFixture::SetUp();
    answer("createOrder", reply_step(Json{{"id", "12345"}}));
    dao = spot("classic");
  }
  std::shared_ptr<GateV1SpotDao> spot(std::optional<std::string> key_type, bool loaded = true) {
    return spot_of(loaded, std::optional<std::string>("key-1"), std::move(key_type));
  }
};

TEST_F(GateSpotDaoTest, EachVerbSendsGatesSpotBodyWithTheClientId) {
  struct Row {
    const char* name;
    std::function<asio::awaitable<dao_v2::exchange::base::PlacementResult>()> place;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"maker open long", [&] { return dao->maker_open_long(100.5, 2); },
       R"({"currency_pair": "BTC_USDT", "price": "100.50", "amount": "2.0000", "side": "buy", "type": "limit", )"
       R"("time_in_force": "poc", "text": "t-QANTs1700000000125101"})"},
      // The amount is cut down, so a sell of the free coin never asks for more.
      {"taker close long", [&] { return dao->taker_close_long(2.5678, 0.99999); },
       R"({"currency_pair": "BTC_USDT", "price": "2.57", "amount": "0.9999", "side": "sell", "type": "limit", )"
       R"("time_in_force": "gtc", "text": "t-QANTs1700000000125102"})"},
      {"maker open short sells", [&] { return dao->maker_open_short(7, 1); },
       R"({"currency_pair": "BTC_USDT", "price": "7.00", "amount": "1.0000", "side": "sell", "type": "limit", )"
       R"("time_in_force": "poc", "text": "t-QANTs1700000000125103"})"},
      {"maker close short buys", [&] { return dao->maker_close_short(7, 1); },
       R"({"currency_pair": "BTC_USDT", "price": "7.00", "amount": "1.0000", "side": "buy", "type": "limit", )"
       R"("time_in_force": "poc", "text": "t-QANTs1700000000125104"})"},
      // A market buy spends its quote value and carries no price.
      {"market open long", [&] { return dao->market_open_long(20000, 0.5); },
       R"({"currency_pair": "BTC_USDT", "side": "buy", "type": "market", "time_in_force": "ioc", "amount": "10000", )"
       R"("text": "t-QANTs1700000000125105"})"},
      {"market close long by value", [&] { return dao->market_close_long(30000, nullptr, 100); },
       R"({"currency_pair": "BTC_USDT", "side": "sell", "type": "market", "time_in_force": "ioc", "amount": "0.0033", )"
       R"("text": "t-QANTs1700000000125106"})"},
  };
  dao->request_origin = "quant";
  for (const Row& row : rows) {
    channel->calls.clear();
    auto placed = run(row.place());
    const std::optional<Order>& order = dao_v2::exchange::base::placed_order(placed);
    ASSERT_TRUE(order) << row.name;
    EXPECT_EQ(order->order_id, "12345") << row.name;
    const std::vector<Json> sent = calls_of("createOrder");
    ASSERT_EQ(sent.size(), 1u) << row.name;
    EXPECT_EQ(text(sent[0]["sign_data"]["body"]), row.body) << row.name;
    EXPECT_EQ(order->client_id, sent[0]["sign_data"]["body"]["text"]) << row.name;
    EXPECT_EQ(sent[0]["sign_data"]["request_url"], "/api/v4/spot/orders") << row.name;
  }
  // An origin without a code.
  dao->request_origin = "";
  channel->calls.clear();
  run(dao->taker_open_long(100, 1));
  EXPECT_EQ(calls_of("createOrder")[0]["sign_data"]["body"]["text"], "t-s1700000000125107");
}

TEST_F(GateSpotDaoTest, TheAnswerDecidesTheOrderAndARefusalCarriesIt) {
  struct Row {
    const char* name;
    Step answer;
    Json order_id;
    Json code;
  };
  const std::vector<Row> rows = {
      {"an id", reply_step(Json{{"id", "777"}}), "777", 200},
      // No "id" (the contract form's order.id included): an unknown outcome.
      {"no id", reply_step(Json{{"order", {{"id", "1"}}}}), nullptr, 200},
      {"no map", reply_step(nullptr), nullptr, 200},
      {"a refusal", raise_step(10006), nullptr, 10006},
  };
  for (const Row& row : rows) {
    answer("createOrder", row.answer);
    auto placed = run(dao->taker_open_long(100, 1));
    const std::optional<Order>& order = dao_v2::exchange::base::placed_order(placed);
    ASSERT_TRUE(order) << row.name;
    EXPECT_EQ(order->order_id, row.order_id) << row.name;
    EXPECT_EQ(order->code, row.code) << row.name;
    EXPECT_TRUE(order->client_id.has_value()) << row.name;
  }
}

TEST_F(GateSpotDaoTest, AMarketSellByValueWithoutAPriceIsRefusedAndSendsNothing) {
  // Refused as a failed order, as an order the exchange refuses: the strategy sees no exception.
  auto placed = run(dao->market_open_short(0, nullptr, 100));
  EXPECT_FALSE(dao_v2::exchange::base::placed_order(placed));
  EXPECT_TRUE(calls_of("createOrder").empty());
  EXPECT_EQ(logs_of("createOrderFail").size(), 1u);
  EXPECT_TRUE(logs_of("createOrderError").empty());
}

TEST_F(GateSpotDaoTest, BalancesAreThePairsOwnEntriesAndAMalformedOneIsLoggedOncePerEpisode) {
  answer("balance", reply_step(reply_file("relay_spot_balance.json")));
  ASSERT_TRUE(run(dao->update_balance()));
  EXPECT_EQ(text(dao->cache_balance_data),
            R"({"btc": {"total": 0.5, "free": 0.4}, "usdt": {"total": 1000.0, "free": 900.0}})");
  const Json sent = calls_of("balance").back();
  EXPECT_EQ(text(sent["send_data"]["forward"]), R"({"accountType": "classic", "coin": "btc,usdt"})");

  struct Row {
    const char* name;
    Json reply;
    bool refreshed;
    const char* cache;
  };
  const std::vector<Row> rows = {
      {"only the quote asset", Json{{"balance", {{"USDT", {{"total", "10"}, {"free", "5"}}}}}}, true,
       R"({"btc": {"total": 0, "free": 0}, "usdt": {"total": 10.0, "free": 5.0}})"},
      {"empty", Json{{"balance", Json::object()}}, true, R"({"btc": {"total": 0, "free": 0}, "usdt": {"total": 0, "free": 0}})"},
      // Another asset's null "free" is not this pair's concern; an unreadable figure is 0.
      {"another asset malformed", reply_file("relay_spot_balance_other_asset_malformed.json"), true,
       R"({"btc": {"total": 0.5, "free": 0.4}, "usdt": {"total": 1000.0, "free": 0.0}})"},
      {"no balance map", Json{{"balance", Json::array()}}, false, nullptr},
      {"the pair's own entry without free", Json{{"balance", {{"BTC", {{"total", 1}}}}}}, false, nullptr},
  };
  for (const Row& row : rows) {
    const Json before = dao->cache_balance_data;
    answer("balance", reply_step(row.reply));
    EXPECT_EQ(run(dao->update_balance()), row.refreshed) << row.name;
    const Json expected = row.cache ? lib::json_util::decode(row.cache) : before;
    for (const char* asset : {"btc", "usdt"}) {
      EXPECT_EQ(text(dao->cache_balance_data[asset]), text(expected[asset])) << row.name << ": " << asset;
    }
  }
  // The malformed own entry was the first of its episode: one log.
  ASSERT_EQ(logs_of("balanceFormat").size(), 1u);
  run(dao->update_balance());
  EXPECT_EQ(logs_of("balanceFormat").size(), 1u);

  // The account kind reaches the host as given, none included.
  auto unkeyed = spot(std::nullopt);
  answer("balance", reply_step(reply_file("relay_spot_balance.json")));
  run(unkeyed->update_balance());
  EXPECT_TRUE(calls_of("balance").back()["send_data"]["forward"]["accountType"].is_null());
}

TEST_F(GateSpotDaoTest, TheFeeIsTheFirstEntrysRates) {
  struct Row {
    const char* name;
    Json reply;
    const char* record;
  };
  const std::vector<Row> rows = {
      {"the first entry, whatever pair", reply_file("relay_spot_fee.json"),
       R"({"open_maker": "0.002", "open_taker": "0.002", "close_maker": "0.0015", "close_taker": "0.002"})"},
      {"a rate missing", Json{{"info", Json::array({Json{{"openMaker", 0.1}}})}},
       R"({"open_maker": 0.1, "open_taker": null, "close_maker": null, "close_taker": null})"},
      {"an empty list", Json{{"info", Json::array()}}, nullptr},
      {"info a map", Json{{"info", Json::object()}}, nullptr},
  };
  for (const Row& row : rows) {
    answer("getTradeFee", reply_step(row.reply));
    const auto fee = run(dao->get_trade_fee_detail());
    if (!row.record) {
      EXPECT_FALSE(fee) << row.name;
    } else {
      ASSERT_TRUE(fee) << row.name;
      EXPECT_EQ(text(fee->to_json()), row.record) << row.name;
    }
  }
  EXPECT_EQ(text(calls_of("getTradeFee").back()["sign_data"]["params"]), R"({"currency_pair": "BTC_USDT"})");
}

TEST_F(GateSpotDaoTest, TheFillStoreMovesOnFromTheLastUsablePage) {
  answer("cacheOrderTrade", std::vector<Step>{reply_step(reply_file("relay_spot_fills_cache.json")),
                                              reply_step(Json{{"count", 3}, {"endTime", ""}}),
                                              reply_step(Json{{"endTime", 99999}}),
                                              reply_step(Json{{"count", 2}, {"endTime", 23456}})});
  for (int i = 0; i < 4; ++i) run(dao->_cache_order_trades());
  const std::vector<Json> sent = calls_of("cacheOrderTrade");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(text(sent[0]["sign_data"]["params"]), R"({"currency_pair": "BTC_USDT", "limit": 100})");
  // A count of 0 moves the cursor; an empty end or no count leaves it.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(sent[i]["sign_data"]["params"]["from"], 12345) << i;
  EXPECT_EQ(dao->last_order_trade_data["endTime"], 23456);
}

TEST_F(GateSpotDaoTest, ATransferToAContractAccountGoesThroughTheSpotClient) {
  auto swap = std::make_shared<dao_v2::exchange::swap::SwapDao>(channel, "btc_usdt_swap:gate", SYMBOL, "key-1");
  swap->trade_type = "swap";
  swap->api_type = "usdt";
  EXPECT_TRUE(run(dao->transfer_detail("usdt", 10.5, swap, dao)));
  const std::vector<Json> sent = calls_of("transfer");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(text(sent[0]["sign_data"]["body"]),
            R"({"currency": "USDT", "amount": "10.5", "from": "spot", "to": "futures", "settle": "usdt"})");
  EXPECT_EQ(sent[0]["url"], "/gate/v6/transfer");

  // A unified key keeps one wallet: nothing to send.
  auto unified = spot("unified");
  EXPECT_TRUE(run(unified->transfer_detail("usdt", 10.5, swap, unified)));
  EXPECT_EQ(calls_of("transfer").size(), 1u);
}

TEST_F(GateSpotDaoTest, WithoutAPairRecordThereIsNoClient) {
  auto bare = std::make_shared<GateV1SpotDao>(channel, "eth_usdt:gate", "ETH_USDT", "key-1");
  bare->set_engine_context(engine);
  EXPECT_FALSE(run(bare->init()));
  EXPECT_EQ(bare->client, nullptr);
  EXPECT_EQ(bare->api_version, "v6");
  EXPECT_EQ(bare->api_type, "spot");
}

}  // namespace
