// The Huobi spot data-access object on a scripted host: its orders as
// Huobi's spot body with the account id and the tagged client id, the spot
// account id shared per key and asked again at once after a failure, the
// bounded account set-up, the partner codes refreshed once at a time, the
// pair's balances, the fee entry of the pair, the fill store's cursor and
// the transfers.
#include "dao_v2/exchange/huobipro/v1/spot.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/swap.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "support/fake_channel.h"

namespace {

using dao_test_support::raise_step;
using dao_test_support::reply_step;
using dao_v2::exchange::huobipro::v1::base::HuobiproV1BaseDao;
using dao_v2::exchange::huobipro::v1::spot::HuobiproV1SpotDao;
using lib::Json;
using model::order_model::Order;
using Step = support::FakeChannel::Step;

constexpr const char* IDENTIFIER = "btc_usdt:huobipro";
constexpr const char* SYMBOL = "btcusdt";
// An exact binary fraction: the millisecond clock reads 1700000000125.
constexpr double START = 1700000000.125;

std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

class HuobiSpotDaoTest : public dao_test_support::SpotPairFixture<HuobiproV1SpotDao> {
 protected:
  HuobiSpotDaoTest() : SpotPairFixture(IDENTIFIER, SYMBOL, "huobipro", START) {}
  void SetUp() override {
    SpotPairFixture::SetUp();
    answer("accountId", reply_step(Json{{"spotid", "4242"}}));
    answer("getBrokerInfo", reply_step(Json{{"brokerid", "HB"}}));
    answer("createOrder", reply_step(Json{{"id", 12345}}));
    dao = spot("key-1");
  }
  std::shared_ptr<HuobiproV1SpotDao> spot(const std::string& key) { return spot_of(true, std::optional<std::string>(key)); }
};

TEST_F(HuobiSpotDaoTest, EachVerbSendsHuobisSpotBodyWithTheAccountAndTheTaggedClientId) {
  ASSERT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(dao->client->accid, 4242);
  struct Row {
    const char* name;
    std::function<asio::awaitable<dao_v2::exchange::base::PlacementResult>()> place;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"maker open long", [&] { return dao->maker_open_long(100.5, 2); },
       R"({"symbol": "btcusdt", "account-id": 4242, "type": "buy-limit-maker", "amount": "2", "price": "100.5", )"
       R"("client-order-id": "HBQANTs00000125101"})"},
      {"taker close long", [&] { return dao->taker_close_long(2.5, 0.00001); },
       R"({"symbol": "btcusdt", "account-id": 4242, "type": "sell-limit", "amount": "0.00001", "price": "2.5", )"
       R"("client-order-id": "HBQANTs00000125102"})"},
      {"maker close short buys", [&] { return dao->maker_close_short(7, 1); },
       R"({"symbol": "btcusdt", "account-id": 4242, "type": "buy-limit-maker", "amount": "1", "price": "7", )"
       R"("client-order-id": "HBQANTs00000125103"})"},
      // A market buy spends its quote value and carries no price.
      {"market open long", [&] { return dao->market_open_long(3, 0.5); },
       R"({"symbol": "btcusdt", "account-id": 4242, "type": "buy-market", "amount": "1.5", )"
       R"("client-order-id": "HBQANTs00000125104"})"},
      {"market close long by value", [&] { return dao->market_close_long(6, nullptr, 100); },
       R"({"symbol": "btcusdt", "account-id": 4242, "type": "sell-market", "amount": "16.6667", )"
       R"("client-order-id": "HBQANTs00000125105"})"},
  };
  dao->request_origin = "quant";
  for (const Row& row : rows) {
    channel->calls.clear();
    auto placed = run(row.place());
    const std::optional<Order>& order = dao_v2::exchange::base::placed_order(placed);
    ASSERT_TRUE(order) << row.name;
    EXPECT_EQ(order->order_id, 12345) << row.name;
    const std::vector<Json> sent = calls_of("createOrder");
    ASSERT_EQ(sent.size(), 1u) << row.name;
    EXPECT_EQ(text(sent[0]["sign_data"]["body"]), row.body) << row.name;
    EXPECT_EQ(order->client_id, sent[0]["sign_data"]["body"]["client-order-id"]) << row.name;
    EXPECT_EQ(sent[0]["sign_data"]["request_url"], "/v1/order/orders/place") << row.name;
  }
  // The partner code was asked once for all of them.
  EXPECT_TRUE(calls_of("getBrokerInfo").empty());
  EXPECT_EQ(HuobiproV1BaseDao::shared(*dao).broker.future(), "HB");
  // No id in the answer: an unknown outcome the order chain resolves, not a refusal.
  answer("createOrder", reply_step(Json{{"status", "ok"}}));
  const std::optional<Order> unknown = dao_v2::exchange::base::placed_order(run(dao->taker_open_long(1, 1)));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->order_id.is_null());
  EXPECT_EQ(unknown->code, 200);
  EXPECT_TRUE(unknown->client_id.has_value());
}

TEST_F(HuobiSpotDaoTest, TheAccountIdIsSharedPerKeyAndAFailedRequestIsAskedAgainAtOnce) {
  auto second = spot("key-1");
  auto other_key = spot("key-2");
  ASSERT_TRUE(run(dao->init_account_conf()));
  ASSERT_TRUE(run(second->init_account_conf()));
  EXPECT_EQ(second->client->accid, 4242);
  EXPECT_EQ(calls_of("accountId").size(), 1u);
  // A client holding its id asks nothing.
  EXPECT_EQ(run(dao->update_account_id_return_code()), (std::pair<Json, Json>{200, true}));
  EXPECT_EQ(calls_of("accountId").size(), 1u);

  // Another key: a refusal is logged and leaves nothing to wait on; the next try asks at once.
  answer("accountId", std::vector<Step>{raise_step(10004), reply_step(Json{{"spotid", 77}})});
  forget_waits();
  EXPECT_TRUE(run(other_key->init_account_conf()));
  EXPECT_EQ(other_key->client->accid, 77);
  EXPECT_EQ(calls_of("accountId").size(), 3u);
  EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
}

TEST_F(HuobiSpotDaoTest, TheAccountSetUpGivesUpAfterThreeTriesWithTheLastCode) {
  struct Row {
    const char* name;
    Step answer;
    Json code;
    const char* key;
  };
  const std::vector<Row> rows = {
      {"no spotid", reply_step(Json::object()), 304, "key-8"},
      {"a refusal", raise_step(10004), 10004, "key-9"},
  };
  for (const Row& row : rows) {
    answer("accountId", row.answer);
    forget_waits();
    channel->calls.clear();
    auto fresh = spot(row.key);
    try {
      run(fresh->init_account_conf());
      ADD_FAILURE() << row.name;
    } catch (const exceptions::log_exception::LogException& e) {
      EXPECT_EQ(e.log_key, "initAccountRetry") << row.name;
      EXPECT_EQ(e.request_code, row.code) << row.name;
    }
    EXPECT_EQ(calls_of("accountId").size(), 3u) << row.name;
    EXPECT_EQ(waits().size(), 3u) << row.name;
  }
}

TEST_F(HuobiSpotDaoTest, ThePartnerCodesAreRefreshedOnceAtATimeAndAFailureIsRetriedAfterAPause) {
  answer("getBrokerInfo", std::vector<Step>{raise_step(3001), reply_step(Json{{"spot_brokerid", "SP"},
                                                                               {"future_brokerid", "FU"}})});
  dao->request_origin = "";
  // The host fails: the default code goes on, and the next orders do not ask again for 30 s.
  for (int i = 0; i < 3; ++i) run(dao->get_broker_id());
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
  EXPECT_EQ(run(dao->get_broker_id()), "AAs00000125104");
  later(31);
  EXPECT_EQ(run(dao->get_broker_id()), "SPs00031125105");
  EXPECT_EQ(HuobiproV1BaseDao::shared(*dao).broker.future(), "FU");
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 2u);
  // Held 300 s from then.
  later(299);
  run(dao->get_broker_id());
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 2u);
}

TEST_F(HuobiSpotDaoTest, BalancesAreThePairsRecordsAndAMalformedReplyIsLoggedOnce) {
  answer("balance", reply_step(Json{{"balance",
                                     {{"BTC", {{"total", "1.5"}, {"free", "0.5"}}},
                                      {"USDT", {{"total", "100"}, {"free", "80"}}},
                                      {"ETH", {{"total", "2"}, {"free", "2"}}}}}}));
  ASSERT_TRUE(run(dao->update_balance()));
  EXPECT_EQ(text(dao->cache_balance_data),
            R"({"btc": {"total": 1.5, "free": 0.5}, "usdt": {"total": 100.0, "free": 80.0}})");
  EXPECT_EQ(text(calls_of("balance").back()["send_data"]["forward"]["coin"]), R"("btc,usdt")");
  struct Row {
    const char* name;
    Json reply;
    bool refreshed;
  };
  const std::vector<Row> rows = {
      {"empty", Json{{"balance", Json::object()}}, true},
      {"no reply", nullptr, false},
      {"a list", Json{{"balance", Json::array()}}, false},
      {"the pair's entry without free", Json{{"balance", {{"BTC", {{"total", 1}}}}}}, false},
  };
  for (const Row& row : rows) {
    answer("balance", reply_step(row.reply));
    EXPECT_EQ(run(dao->update_balance()), row.refreshed) << row.name;
  }
  EXPECT_EQ(text(dao->cache_balance_data), R"({"btc": {"total": 0, "free": 0}, "usdt": {"total": 0, "free": 0}})");
  EXPECT_EQ(logs_of("balanceFormat").size(), 1u);
}

TEST_F(HuobiSpotDaoTest, TheFeeIsThePairsEntryAndTheFillStoreMovesOnFromItsCursor) {
  const Json rates = {{"open_maker", "0.002"}, {"open_taker", "0.002"}, {"close_maker", "0.002"}};
  Json named = {{"symbol", "BTCUSDT"}};
  named.update(rates);
  struct Row {
    const char* name;
    Json reply;
    bool found;
  };
  const std::vector<Row> rows = {
      {"a map", Json{{"info", rates}}, true},
      {"the pair in another case, after another pair",
       Json{{"info", Json::array({Json{{"symbol", "ethusdt"}, {"open_maker", 1}}, named})}},
       true},
      {"no entry of the pair", Json{{"info", Json::array({Json{{"symbol", "ethusdt"}}})}}, false},
      {"a text", Json{{"info", "x"}}, false},
  };
  for (const Row& row : rows) {
    answer("getTradeFee", reply_step(row.reply));
    const auto fee = run(dao->get_trade_fee_detail());
    ASSERT_EQ(fee.has_value(), row.found) << row.name;
    if (fee) {
      EXPECT_EQ(text(fee->to_json()),
                R"({"open_maker": "0.002", "open_taker": "0.002", "close_maker": "0.002", "close_taker": null})")
          << row.name;
    }
  }

  answer("cacheOrderTrade", std::vector<Step>{reply_step(Json{{"count", 0}, {"endId", 5}, {"endTradeId", 900}}),
                                              reply_step(Json{{"count", 3}, {"endId", ""}}),
                                              reply_step(Json{{"endId", 7}}),
                                              reply_step(Json{{"count", 2}, {"endId", 8}, {"endTradeId", 950}})});
  for (int i = 0; i < 4; ++i) run(dao->_cache_order_trades());
  const std::vector<Json> sent = calls_of("cacheOrderTrade");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_FALSE(sent[0]["sign_data"]["params"].contains("from"));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(sent[i]["sign_data"]["params"]["from"], 900) << i;
  EXPECT_EQ(dao->last_order_trade_data["endTradeId"], 950);
}

TEST_F(HuobiSpotDaoTest, ATransferNeedsAHuobiContractAccountOnTheOtherSide) {
  auto other_spot = spot("key-1");
  EXPECT_TRUE(run(dao->transfer_detail("usdt", 10.5, other_spot, dao)));
  auto foreign = std::make_shared<dao_v2::exchange::swap::SwapDao>(channel, "btc_usdt_swap:gate", SYMBOL, "key-1");
  foreign->trade_type = "swap";
  EXPECT_FALSE(run(dao->transfer_detail("usdt", 10.5, foreign, dao)));
  EXPECT_TRUE(calls_of("transfer").empty());
}

}  // namespace
