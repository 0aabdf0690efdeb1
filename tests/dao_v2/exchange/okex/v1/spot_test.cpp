#include "dao_v2/exchange/okex/v1/spot.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/exchange/okex/v1/base.h"
#include "dao_v2/exchange/okex/v1/okex_dao_test_support.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"

namespace {

using dao_v2::exchange::okex::v1::spot::OKExV1SpotDao;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using lib::Json;
using model::order_model::Order;
using okex_dao_test_support::intent;
using okex_dao_test_support::OkexDaoFixture;
using okex_dao_test_support::raise_step;
using okex_dao_test_support::reply_file;
using okex_dao_test_support::reply_step;
using okex_dao_test_support::Step;
using okex_dao_test_support::text;

class OkexSpotDaoTest : public OkexDaoFixture {
 protected:
  void SetUp() override {
    OkexDaoFixture::SetUp();
    answer("getBrokerInfo", reply_step(reply_file("relay_broker_info.json")));
    answer("createOrder", reply_step(Json{{"id", "123"}}));
    dao = spot();
  }
  std::shared_ptr<OKExV1SpotDao> dao;
};

TEST_F(OkexSpotDaoTest, AnOrderCarriesItsClientIdAndTheSameCodeAsTag) {
  auto placed = run(dao->maker_close_short(2.5, 10));
  const std::optional<Order>& order = dao_v2::exchange::base::placed_order(placed);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->order_id, "123");
  EXPECT_EQ(order->code, 200);
  EXPECT_EQ(order->client_id, "a1b2c3d4e5f6SPOTs00000125101");
  const std::vector<Json> sent = calls_of("createOrder");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(text(sent[0]["sign_data"]["body"]),
            R"({"instId": "BTC-USDT", "px": "2.5", "tdMode": "cash", "sz": "10", "side": "buy", )"
            R"("ordType": "post_only", "clOrdId": "a1b2c3d4e5f6SPOTs00000125101", "tag": "a1b2c3d4e5f6SPOT"})");
  EXPECT_EQ(sent[0]["sign_data"]["request_url"], "/api/v5/trade/order");
}

TEST_F(OkexSpotDaoTest, TheAnswerDecidesTheOrderAndARefusalCarriesIt) {
  struct Row {
    const char* name;
    Step answer;
    Json order_id;
    Json code;
  };
  const std::vector<Row> rows = {
      {"an id", reply_step(Json{{"id", 77}}), 77, 200},
      {"no id: an unknown outcome", reply_step(Json::object()), nullptr, 200},
      {"no map", reply_step(Json::array()), nullptr, 200},
      {"a refusal", raise_step(10001), nullptr, 10001},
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

TEST_F(OkexSpotDaoTest, AMarketOrderWithoutAWorkableSizeSendsNothing) {
  auto placed = run(dao->market_open_long(nullptr, 2));
  EXPECT_FALSE(dao_v2::exchange::base::placed_order(placed));
  EXPECT_TRUE(calls_of("createOrder").empty());
  EXPECT_EQ(logs_of("createOrderFail").size(), 1u);
}

TEST_F(OkexSpotDaoTest, WithoutAPartnerCodeTheOrderGoesWithoutIdAndTag) {
  conf::process_config::get().okex_broker_id.set("");
  answer("getBrokerInfo", Step{});
  auto placed = run(dao->taker_open_long(100, 1));
  EXPECT_EQ(dao_v2::exchange::base::placed_order(placed)->client_id, std::nullopt);
  EXPECT_EQ(text(calls_of("createOrder")[0]["sign_data"]["body"]),
            R"({"instId": "BTC-USDT", "px": "100", "tdMode": "cash", "sz": "1", "side": "buy", "ordType": "limit"})");
}

TEST_F(OkexSpotDaoTest, TheAccountLevelChoosesTheTradeMode) {
  struct Row {
    Json level;
    const char* td_mode;
    const char* account_type;
  };
  const std::vector<Row> rows = {
      {"1", "cash", "1"}, {2, "cash", "2"}, {3, "cross", "3"}, {"4", "cross", "4"}, {"5", "cash", "5"},
  };
  for (const Row& row : rows) {
    new_process();
    auto fresh = spot();
    Json reply = reply_file("relay_account_conf.json");
    reply["info"][0]["acctLv"] = row.level;
    answer("account", reply_step(reply));
    EXPECT_TRUE(run(fresh->init_account_conf())) << row.level;
    EXPECT_EQ(fresh->tdMode, row.td_mode) << row.level;
    EXPECT_EQ(fresh->account_type, row.account_type) << row.level;
  }
}

TEST_F(OkexSpotDaoTest, UnusableConfigurationsAreTriedAgainThenGivenUp) {
  answer("account", std::vector<Step>{reply_step(Json{{"info", Json::array()}}),
                                      reply_step(Json{{"info", Json::array({"no map"})}}),
                                      reply_step(Json{{"info", Json::array({Json{{"acctLv", "3"}}})}})});
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(dao->tdMode, "cross");
  EXPECT_EQ(calls_of("account").size(), 3u);

  new_process();
  auto failing = spot();
  answer("account", reply_step(Json{{"info", Json::array()}}));
  try {
    run(failing->init_account_conf());
    ADD_FAILURE() << "no LogException";
  } catch (const LogException& e) {
    EXPECT_EQ(e.log_key, "initAccountRetry");
    EXPECT_EQ(e.params, (Json{{"name", "BTC/USDT"}}));
    EXPECT_EQ(e.get_request_code(), 200);
  }
  EXPECT_EQ(failing->tdMode, "cash");
}

TEST_F(OkexSpotDaoTest, BalancesReadOnlyThePairsEntries) {
  answer("balance", reply_step(reply_file("relay_balance_other_asset_malformed.json")));
  EXPECT_TRUE(run(dao->update_balance()));
  EXPECT_EQ(dao->cache_balance_data,
            (Json{{"btc", {{"total", 0.5}, {"free", 0.4}}}, {"usdt", {{"total", 1500.25}, {"free", 1200.0}}}}));
  EXPECT_EQ(calls_of("balance")[0]["send_data"]["forward"]["coin"], "BTC,USDT");

  // An entry of the pair without "free": false, logged once for the episode.
  Json broken = reply_file("relay_spot_balance.json");
  broken["balance"]["usdt"] = Json{{"total", "1"}};
  broken["balance"].erase("USDT");
  answer("balance", reply_step(broken));
  EXPECT_FALSE(run(dao->update_balance(true)));
  EXPECT_FALSE(run(dao->update_balance(true)));
  EXPECT_EQ(logs_of("balanceFormat").size(), 1u);
  EXPECT_EQ(dao->cache_balance_data["btc"]["total"], 0.5);

  answer("balance", reply_step(Json{{"balance", Json{{"USDT", {{"total", "abc"}, {"free", "1.5"}}}}}}));
  EXPECT_TRUE(run(dao->update_balance(true)));
  EXPECT_EQ(dao->cache_balance_data,
            (Json{{"usdt", {{"total", 0.0}, {"free", 1.5}}}, {"btc", {{"total", 0}, {"free", 0}}}}));
  answer("balance", reply_step(Json{{"balance", Json::array()}}));
  EXPECT_FALSE(run(dao->update_balance(true)));
}

TEST_F(OkexSpotDaoTest, SizeQueriesAreKeptFiveSecondsAndReadTheFirstRowOfThePair) {
  answer("getMaxSize", reply_step(reply_file("relay_max_size.json")));
  EXPECT_EQ(run(dao->max_buy(1e-05)), 0.75);
  EXPECT_EQ(run(dao->max_sell(1e-05)), 100.0);
  later(4);
  EXPECT_EQ(run(dao->max_sell()), 100.0);
  EXPECT_EQ(calls_of("getMaxSize").size(), 1u);
  EXPECT_EQ(run(dao->max_sell(nullptr, true)), 100.0);
  later(5);
  run(dao->max_buy());
  const std::vector<Json> sent = calls_of("getMaxSize");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["sign_data"]["params"], (Json{{"tdMode", "cash"}, {"px", "0.00001"}, {"instId", "BTC-USDT"}}));
  EXPECT_EQ(sent[2]["sign_data"]["params"], (Json{{"tdMode", "cash"}, {"instId", "BTC-USDT"}}));
  EXPECT_EQ(sent[0]["sign_data"]["request_url"], "/api/v5/account/max-size");
  EXPECT_TRUE(dao->cache_max_free_size.data.is_null());
}

TEST_F(OkexSpotDaoTest, TheAvailableSizeHasItsOwnQueryAndCopy) {
  answer("getMaxSize", reply_step(reply_file("relay_max_size.json")));
  answer("getMaxFreeSize", reply_step(reply_file("relay_max_size.json")));
  using dao_v2::exchange::okex::v1::base::OkexV1BaseDao;
  run(dao->max_buy(5));
  const Json max_size = dao->cache_max_size.data;
  EXPECT_EQ(run(OkexV1BaseDao::max_free_size_details(*dao, *dao)), (Json{{"max_buy", 0.5}, {"max_sell", 90.0}}));
  run(OkexV1BaseDao::max_free_size_details(*dao, *dao));
  EXPECT_EQ(dao->cache_max_size.data, max_size);
  const std::vector<Json> sent = calls_of("getMaxFreeSize");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["sign_data"]["params"], (Json{{"instId", "BTC-USDT"}, {"tdMode", "cash"}}));
  EXPECT_EQ(sent[0]["sign_data"]["request_url"], "/api/v5/account/max-avail-size");
}

TEST_F(OkexSpotDaoTest, ASizeThatCannotBeHadIsNoneAndLogged) {
  struct Row {
    const char* name;
    Step answer;
    const char* log_key;
  };
  const std::vector<Row> rows = {
      {"rows of other instruments only", reply_step(Json{{"info", Json::array({Json{{"symbol", "ETH-USDT"}}})}}),
       "maxSizeFormat"},
      {"no info list", reply_step(Json{{"info", Json::object()}}), "maxSizeFormat"},
      {"none", Step{}, "maxSizeFormat"},
      {"an empty figure", reply_step(Json{{"info", Json::array({Json{{"symbol", "BTC-USDT"}, {"maxBuy", ""},
                                                                          {"maxSell", "1"}}})}}),
       "maxSizeFormat"},
      {"a refusal", raise_step(3001, "busy"), "getMaxSizeFail"},
  };
  for (const Row& row : rows) {
    forget_calls();
    answer("getMaxSize", row.answer);
    EXPECT_EQ(run(dao->max_buy(100, true)), nullptr) << row.name;
    ASSERT_EQ(channel->logs.size(), 1u) << row.name;
    EXPECT_EQ(channel->logs[0]["log_key"], row.log_key) << row.name;
    EXPECT_EQ(channel->logs[0]["params"]["name"], "BTC/USDT") << row.name;
  }
  EXPECT_EQ(channel->logs[0]["params"]["msg"], "busy");
}

TEST_F(OkexSpotDaoTest, FillPagesMoveTheCursorOnlyWithANextPosition) {
  answer("cacheOrderTrade", std::vector<Step>{reply_step(Json{{"count", 0}, {"endId", ""}}),
                                              reply_step(Json{{"count", 3}, {"endId", "9"}, {"endTradeId", "T9"}}),
                                              reply_step(Json{{"count", 0}, {"endId", nullptr}})});
  run(dao->_cache_order_trades());
  EXPECT_EQ(dao->last_order_trade_data, nullptr);
  run(dao->_cache_order_trades());
  run(dao->_cache_order_trades());
  EXPECT_EQ(dao->last_order_trade_data["endTradeId"], "T9");
  const std::vector<Json> sent = calls_of("cacheOrderTrade");
  EXPECT_FALSE(sent[1]["sign_data"]["params"].contains("before"));
  EXPECT_EQ(sent[2]["sign_data"]["params"]["before"], "T9");
  EXPECT_EQ(sent[2]["sign_data"]["params"]["limit"], 100);
  EXPECT_EQ(dao->cache_order_trades_time, 0);
}

TEST_F(OkexSpotDaoTest, TheOrderLookupsAndFillsGoThroughTheOkxClient) {
  run(dao->get_order(42));
  run(dao->get_order_by_client_id("c1"));
  run(dao->get_open_orders());
  run(dao->get_order_trade(42));
  for (const char* operation : {"orderDetails", "orderDetailsByClientId", "openOrders", "orderTrade"}) {
    EXPECT_EQ(calls_of(operation).size(), 1u) << operation;
  }
}

TEST_F(OkexSpotDaoTest, TransfersNeedNoRequest) {
  auto margin_object = margin(false);
  EXPECT_TRUE(run(dao->transfer("usdt", 10, margin_object)));
  EXPECT_TRUE(run(margin_object->transfer("usdt", 10, dao)));
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(OkexSpotDaoTest, TheFactoryBuildsTheSpotAndMarginObjects) {
  auto built = run(dao_v2::exchange::base::BaseDao::get_dao(engine, channel, okex_dao_test_support::IDENTIFIER,
                                                            "key-1", "quant"));
  auto spot_object = std::dynamic_pointer_cast<OKExV1SpotDao>(built);
  ASSERT_TRUE(spot_object);
  EXPECT_EQ(spot_object->client->request_origin, "quant");
  auto margin_built = run(dao_v2::exchange::base::BaseDao::get_dao(
      engine, channel, okex_dao_test_support::IDENTIFIER, "key-1", std::nullopt, "margin", true, "usdt"));
  auto margin_object = std::dynamic_pointer_cast<okex_dao_test_support::OKExV1MarginDao>(margin_built);
  ASSERT_TRUE(margin_object);
  EXPECT_TRUE(margin_object->isolated);
  EXPECT_EQ(margin_object->ccy, "USDT");
  EXPECT_EQ(margin_object->client->margin_type, "isolated");
}

}  // namespace
