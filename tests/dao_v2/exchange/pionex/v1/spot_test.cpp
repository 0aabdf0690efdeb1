// The Pionex spot data-access object on a scripted host: its orders as
// Pionex's spot body with the client id and the broker tag, the broker tags
// refreshed once per lifetime and, when the host fails, once per retry
// window, orders that cannot be sized refused unsent, the pair's balances
// judged on its own entries, the first fee entry, the fill store's cursor
// and the wallet transfer.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/pionex/v1/pionex_v1_test_support.h"

namespace {

using namespace pionex_v1_test_support;
using model::order_model::Order;

class PionexSpotDaoTest : public PionexV1Fixture {};

TEST_F(PionexSpotDaoTest, EachVerbSendsPionexsSpotBodyWithTheClientIdAndBrokerTag) {
  script("getBrokerInfo", {reply_step(Json{{"spotBrokerid", "SPOTTAG"}, {"brokerid", "ANY"}})});
  auto dao = make_spot();
  struct Row {
    const char* name;
    std::function<asio::awaitable<dao_v2::exchange::base::PlacementResult>()> place;
    const char* body;
  };
  const std::vector<Row> rows = {
      // Maker and taker are the same plain limit order: a maker order is not post-only.
      {"maker open long", [&] { return dao->maker_open_long(100.5, 2); },
       R"({"symbol":"BTC_USDT","price":"100.50","size":"2.0000","side":"BUY","type":"LIMIT",)"
       R"("clientOrderId":"SPOTTAGQANTs1700000000125101","brokerId":"SPOTTAG"})"},
      {"taker open long", [&] { return dao->taker_open_long(100.5, 2); },
       R"({"symbol":"BTC_USDT","price":"100.50","size":"2.0000","side":"BUY","type":"LIMIT",)"
       R"("clientOrderId":"SPOTTAGQANTs1700000000125102","brokerId":"SPOTTAG"})"},
      {"market open long by amount", [&] { return dao->market_open_long(20000, 0.5); },
       R"({"symbol":"BTC_USDT","side":"BUY","type":"MARKET","amount":"10000",)"
       R"("clientOrderId":"SPOTTAGQANTs1700000000125103","brokerId":"SPOTTAG"})"},
      {"market close long by value", [&] { return dao->market_close_long(30000, nullptr, 100); },
       R"({"symbol":"BTC_USDT","side":"SELL","type":"MARKET","size":"0.0033",)"
       R"("clientOrderId":"SPOTTAGQANTs1700000000125104","brokerId":"SPOTTAG"})"},
  };
  std::size_t broker_requests = 0;
  for (const Row& row : rows) {
    channel->calls.clear();
    auto placed = run(row.place());
    broker_requests += calls_of("getBrokerInfo").size();
    const std::optional<Order>& order = dao_v2::exchange::base::placed_order(placed);
    ASSERT_TRUE(order) << row.name;
    EXPECT_EQ(order->order_id, 12345) << row.name;
    const std::vector<Json> sent = calls_of("createOrder");
    ASSERT_EQ(sent.size(), 1u) << row.name;
    EXPECT_EQ(text(sent[0]["sign_data"]["body"]), row.body) << row.name;
    EXPECT_EQ(order->client_id, sent[0]["sign_data"]["body"]["clientOrderId"]) << row.name;
    EXPECT_EQ(sent[0]["url"], "/pionex/v7/createOrder") << row.name;
  }
  // The tags hold 300 s: one request for all the ids, then one more after.
  EXPECT_EQ(broker_requests, 1u);
  channel->calls.clear();
  // The tags age on the steady clock: a wall clock set back a day holds no refresh off.
  clock.shift_wall(-86400);
  later(301);
  run(dao->taker_open_long(1, 1));
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
}

TEST_F(PionexSpotDaoTest, TheDefaultTagMakesIdsOfThirtyOneCharactersAndAFailingHostIsAskedOncePerWindow) {
  script("getBrokerInfo", {raise_step(20504)});
  auto dao = make_spot();
  for (int i = 0; i < 3; ++i) run(dao->taker_open_long(1, 1));
  // One refresh in flight at a time, and a failed one waits 30 s: the ids go on with the tag held.
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
  const std::vector<Json> sent = calls_of("createOrder");
  ASSERT_EQ(sent.size(), 3u);
  const std::string id = sent[0]["sign_data"]["body"]["clientOrderId"];
  EXPECT_EQ(id, "Velqor2023QANTs1700000000125101");
  EXPECT_EQ(id.size(), 31u);
  EXPECT_EQ(sent[0]["sign_data"]["body"]["brokerId"], "Velqor2023");
  later(31);
  script("getBrokerInfo", {reply_step(Json{{"brokerid", "BOTH"}})});
  run(dao->taker_open_long(1, 1));
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 2u);
  EXPECT_EQ(calls_of("createOrder").back()["sign_data"]["body"]["brokerId"], "BOTH");
  // A perpetual of the same process uses the same refreshed tags.
  auto swap = make_swap("both");
  run(swap->taker_open_long(1, 1));
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 2u);
  EXPECT_EQ(calls_of("createOrder").back()["sign_data"]["body"]["brokerId"], "BOTH");
}

TEST_F(PionexSpotDaoTest, AnOrderThatCannotBeSizedOrPricedIsRefusedAndSendsNothing) {
  auto dao = make_spot();
  const std::vector<std::function<asio::awaitable<dao_v2::exchange::base::PlacementResult>()>> orders = {
      [&] { return dao->market_open_long(nullptr, 2); },        // by amount without a price: never "amount" "0"
      [&] { return dao->market_open_long(100, nullptr); },      // neither amount nor value
      [&] { return dao->market_close_long(0, nullptr, 100); },  // by value without a price
      [&] { return dao->taker_open_long(nullptr, 1); },         // a limit order without a price
      [&] { return dao->maker_close_long(100, nullptr); },      // or without a size
  };
  for (const auto& order : orders) {
    auto placed = run(order());
    EXPECT_FALSE(dao_v2::exchange::base::placed_order(placed));
  }
  EXPECT_TRUE(calls_of("createOrder").empty());
  EXPECT_EQ(logs_of("createOrderFail").size(), orders.size());
  EXPECT_TRUE(logs_of("createOrderError").empty());
}

TEST_F(PionexSpotDaoTest, AnAnswerWithoutAnIdIsAnUnknownOutcomeAndARefusalCarriesTheOrder) {
  auto dao = make_spot();
  struct Row {
    const char* name;
    Step answer;
    Json order_id;
    Json code;
  };
  const std::vector<Row> rows = {
      {"an id", reply_step(Json{{"id", 123}}), 123, 200},
      {"no id", reply_step(Json::object()), nullptr, 200},
      {"a null id", reply_step(Json{{"id", nullptr}}), nullptr, 200},
      {"a list", reply_step(Json::array()), nullptr, 200},
      {"a post-only refusal", raise_step(10024), nullptr, 10024},
  };
  for (const Row& row : rows) {
    script("createOrder", {row.answer});
    auto placed = run(dao->taker_open_long(100, 1));
    const std::optional<Order>& order = dao_v2::exchange::base::placed_order(placed);
    ASSERT_TRUE(order) << row.name;
    EXPECT_EQ(order->order_id, row.order_id) << row.name;
    EXPECT_EQ(order->code, row.code) << row.name;
    EXPECT_TRUE(order->client_id.has_value()) << row.name;
  }
}

TEST_F(PionexSpotDaoTest, BalancesAreThePairsOwnEntriesAndAnotherAssetsMalformedOneIsOnlyNoted) {
  auto dao = make_spot();
  script("balance", {reply_step(reply_file("relay_spot_balance_foreign_malformed.json"))});
  ASSERT_TRUE(run(dao->update_balance()));
  EXPECT_EQ(text(dao->cache_balance_data),
            R"({"btc":{"total":1.5,"free":0.5},"usdt":{"total":100.0,"free":80.0}})");
  EXPECT_EQ(text(calls_of("balance").back()["send_data"]["forward"]), R"({"coin":"btc,usdt"})");
  EXPECT_TRUE(logs_of("balanceFormat").empty());
  struct Row {
    const char* name;
    Json reply;
    bool refreshed;
    const char* cache;
  };
  const std::vector<Row> rows = {
      {"only the base coin", Json{{"balance", {{"BTC", {{"total", "2"}, {"free", "1"}}}}}}, true,
       R"({"btc":{"total":2.0,"free":1.0},"usdt":{"total":0,"free":null}})"},
      {"empty", Json{{"balance", Json::object()}}, true,
       R"({"btc":{"total":0,"free":null},"usdt":{"total":0,"free":null}})"},
      {"an unreadable total is 0", Json{{"balance", {{"USDT", {{"total", "x"}, {"free", "1"}}}}}}, true,
       R"({"btc":{"total":0,"free":null},"usdt":{"total":0.0,"free":1.0}})"},
      {"no balance map", Json{{"balance", Json::array()}}, false, nullptr},
      {"a null reply", nullptr, false, nullptr},
      {"the pair's own entry without free", Json{{"balance", {{"BTC", {{"total", 1}}}}}}, false, nullptr},
  };
  for (const Row& row : rows) {
    const std::string before = text(dao->cache_balance_data);
    script("balance", {reply_step(row.reply)});
    EXPECT_EQ(run(dao->update_balance()), row.refreshed) << row.name;
    EXPECT_EQ(text(dao->cache_balance_data), row.cache ? row.cache : before) << row.name;
  }
  EXPECT_EQ(logs_of("balanceFormat").size(), 1u);
}

TEST_F(PionexSpotDaoTest, TheFeeIsTheFirstEntrysAndTheFillStoreMovesOnFromItsCursor) {
  auto dao = make_spot();
  script("getTradeFee", {reply_step(reply_file("relay_trade_fee.json"))});
  const auto fee = run(dao->get_trade_fee_detail());
  ASSERT_TRUE(fee);
  EXPECT_EQ(text(fee->to_json()),
            R"({"open_maker":"0.0005","open_taker":"0.0005","close_maker":"0.0005","close_taker":"0.0005"})");
  for (const Json& reply : {Json{{"info", Json::array()}}, Json{{"info", Json::object()}}, Json::object()}) {
    script("getTradeFee", {reply_step(reply)});
    EXPECT_FALSE(run(dao->get_trade_fee_detail())) << reply;
  }
  script("cacheOrderTrade", {reply_step(Json{{"count", 0}, {"endTime", 111}}),
                             reply_step(Json{{"count", 3}, {"endTime", ""}}), reply_step(Json{{"endTime", 999}}),
                             reply_step(Json{{"count", 2}, {"endTime", 222}})});
  for (int i = 0; i < 4; ++i) run(dao->_cache_order_trades());
  const std::vector<Json> sent = calls_of("cacheOrderTrade");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(text(sent[0]["sign_data"]["params"]), R"({"symbol":"BTC_USDT"})");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(sent[i]["sign_data"]["params"]["startTime"], 111) << i;
  EXPECT_EQ(dao->last_order_trade_data["endTime"], 222);
}

TEST_F(PionexSpotDaoTest, TransfersJoinTheSpotAndPerpetualWallets) {
  auto dao = make_spot();
  auto swap = make_swap();
  auto other_spot = make_spot();
  EXPECT_TRUE(run(dao->transfer_detail("usdt", 10.5, swap, dao)));
  EXPECT_TRUE(run(swap->transfer_detail("usdt", 3, dao, swap)));
  EXPECT_TRUE(run(dao->transfer_detail("usdt", 1, other_spot, dao)));
  const std::vector<Json> sent = calls_of("transfer");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(text(sent[0]["sign_data"]["body"]),
            R"({"currency":"USDT","amount":10.5,"fromAccount":"MAIN","toAccount":"TRADE"})");
  EXPECT_EQ(text(sent[1]["sign_data"]["body"]),
            R"({"currency":"USDT","amount":3,"fromAccount":"TRADE","toAccount":"MAIN"})");
  EXPECT_EQ(sent[1]["url"], "/pionex/v7/transfer");
  EXPECT_EQ(sent[1]["trade_type"], "swap");
  auto margin = std::make_shared<dao_v2::exchange::spot::SpotDao>(channel, "x", "X", "key-1");
  margin->api_type = "margin";
  EXPECT_FALSE(run(dao->transfer_detail("usdt", 1, margin, dao)));
  EXPECT_EQ(calls_of("transfer").size(), 2u);
}

}  // namespace
