#include "dao_v2/exchange/okex/v1/margin.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/exchange/okex/v1/okex_dao_test_support.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"

namespace {

using dao_v2::exchange::okex::v1::margin::OKExV1MarginDao;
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

class OkexMarginDaoTest : public OkexDaoFixture {
 protected:
  void SetUp() override {
    OkexDaoFixture::SetUp();
    answer("getBrokerInfo", reply_step(reply_file("relay_broker_info.json")));
    answer("createOrder", reply_step(Json{{"id", 123}}));
  }
};

TEST_F(OkexMarginDaoTest, ACloseFollowsTheLevelTheAccountConfigurationReported) {
  auto dao = margin(true);
  Json conf = reply_file("relay_account_conf.json");
  conf["info"][0]["acctLv"] = 3;
  answer("account", reply_step(conf));
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(dao->account_type, "3");
  auto placed = run(dao->taker_close_long(7, 1));
  EXPECT_EQ(dao_v2::exchange::base::placed_order(placed)->order_id, 123);
  EXPECT_EQ(text(calls_of("createOrder")[0]["sign_data"]["body"]),
            R"({"instId": "BTC-USDT", "px": "7", "sz": "1", "tdMode": "isolated", "ccy": "USDT", "reduceOnly": true, )"
            R"("side": "sell", "ordType": "limit", "clOrdId": "a1b2c3d4e5f6SPOTs00000125101", )"
            R"("tag": "a1b2c3d4e5f6SPOT"})");
}

TEST_F(OkexMarginDaoTest, SetUpNeedsTheMarginCurrencyAndAConfiguration) {
  auto without = margin(false, std::nullopt);
  without->run_state = false;
  try {
    run(without->init_account_conf());
    ADD_FAILURE() << "no LogException";
  } catch (const LogException& e) {
    EXPECT_EQ(e.log_key, "positionCurrencyIsEmpty");
  }
  EXPECT_TRUE(channel->calls.empty());

  auto dao = margin(false);
  answer("account", std::vector<Step>{raise_step(3001), Step{}, reply_step(reply_file("relay_account_conf.json"))});
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(calls_of("account").size(), 3u);

  new_process();
  auto failing = margin(false);
  answer("account", raise_step(3001));
  try {
    run(failing->init_account_conf());
    ADD_FAILURE() << "no LogException";
  } catch (const LogException& e) {
    EXPECT_EQ(e.log_key, "initAccountRetry");
    EXPECT_EQ(e.get_request_code(), 3001);
  }
  conf::process_config::get().init_account_conf_retry_max_number = 0;
  EXPECT_THROW(run(failing->init_account_conf()), LogException);
}

TEST_F(OkexMarginDaoTest, TheMarginModeFollowsTheObjectOnlyOnceItHasAClient) {
  auto dao = margin(false);
  EXPECT_EQ(dao->client->margin_type, "cross");
  struct Row {
    const char* mode;
    bool isolated;
  };
  for (const Row& row : std::vector<Row>{{"isolated", true}, {"ISOLATED", false}, {"cross", false}}) {
    EXPECT_TRUE(run(dao->adjust_margin_mode(row.mode))) << row.mode;
    EXPECT_EQ(dao->isolated, row.isolated) << row.mode;
    EXPECT_EQ(dao->client->margin_type, row.isolated ? "isolated" : "cross") << row.mode;
  }
  auto bare = std::make_shared<OKExV1MarginDao>(channel, okex_dao_test_support::IDENTIFIER, "BTC-USDT", "key-1", false);
  bare->set_engine_context(engine);
  EXPECT_FALSE(run(bare->adjust_margin_mode("isolated")));
  EXPECT_FALSE(bare->isolated);
}

TEST_F(OkexMarginDaoTest, PositionsComeFromThePairsRowsInItsModeAndCurrency) {
  answer("position", reply_step(reply_file("relay_margin_positions.json")));
  auto cross = margin(false);
  EXPECT_TRUE(run(cross->update_position(true)));
  EXPECT_EQ(cross->cache_position_data,
            (Json{{"long", {{"total", 0.2}, {"free", 0.2}, {"averagePrice", 30000.0}, {"liab", 6000.0}}},
                  {"short", {{"total", 0.1}, {"free", 0.05}, {"averagePrice", 31000.0}, {"liab", 0.1}}}}));
  auto isolated = margin(true);
  EXPECT_TRUE(run(isolated->update_position(true)));
  EXPECT_EQ(isolated->cache_position_data["long"]["total"], 0.3);
  EXPECT_EQ(isolated->cache_position_data["short"],
            (Json{{"total", 0}, {"free", 0}, {"averagePrice", 0}, {"liab", 0}}));
  auto other_currency = margin(false, "BTC");
  EXPECT_TRUE(run(other_currency->update_position(true)));
  EXPECT_EQ(other_currency->cache_position_data["long"]["total"], 0);
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(OkexMarginDaoTest, AMalformedPositionReplyFailsOnceForItsEpisode) {
  auto dao = margin(false);
  answer("position", reply_step(reply_file("relay_margin_positions.json")));
  ASSERT_TRUE(run(dao->update_position(true)));
  const Json before = dao->cache_position_data;
  Json broken = reply_file("relay_margin_positions.json");
  broken["positions"][0].erase("free");
  answer("position", std::vector<Step>{reply_step(broken), reply_step(broken), Step{},
                                       reply_step(reply_file("relay_margin_positions.json")), Step{}});
  EXPECT_FALSE(run(dao->update_position(true)));
  EXPECT_FALSE(run(dao->update_position(true)));
  EXPECT_FALSE(run(dao->update_position(true)));
  EXPECT_EQ(dao->cache_position_data, before);
  EXPECT_EQ(logs_of("positionFormat").size(), 1u);
  EXPECT_TRUE(run(dao->update_position(true)));
  EXPECT_FALSE(run(dao->update_position(true)));
  const std::vector<Json> logs = logs_of("positionFormat");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1]["params"]["msg"], "None");
}

TEST_F(OkexMarginDaoTest, BalancesCarryBothLiabilitiesAndTheRepaymentFollowsTheMode) {
  answer("balance", reply_step(reply_file("relay_balance_other_asset_malformed.json")));
  auto cross = margin(false);
  auto isolated = margin(true);
  EXPECT_EQ(run(cross->get_need_repay("btc")), 0.1);
  EXPECT_EQ(run(isolated->get_need_repay("btc")), 0.0);
  EXPECT_EQ(run(isolated->get_need_repay("usdt")), 35.5);
  EXPECT_EQ(run(cross->get_need_repay("usdt")), 0.0);
  EXPECT_EQ(run(cross->get_need_repay("eth")), nullptr);
  EXPECT_EQ(run(cross->get_need_repay("BTC")), nullptr);
  EXPECT_EQ(cross->cache_balance_data["btc"],
            (Json{{"total", 0.5}, {"free", 0.4}, {"crossed_liab", 0.1}, {"isolated_liab", 0.0}}));
  answer("balance", raise_step(3001));
  EXPECT_EQ(run(cross->get_need_repay("btc", true)), nullptr);
  answer("balance", reply_step(Json{{"balance", Json::object()}}));
  EXPECT_EQ(run(cross->get_need_repay("btc", true)), 0);
}

TEST_F(OkexMarginDaoTest, TheWholePositionCloseNamesModeCurrencyAndTag) {
  auto cross = margin(false, "usdt");
  answer("positionClose", reply_step(Json{{"closed", true}}));
  EXPECT_EQ(run(cross->position_close()), (Json{{"closed", true}}));
  auto isolated = margin(true, std::nullopt);
  conf::process_config::get().okex_broker_id.set("");
  new_process();
  isolated->set_engine_context(engine);
  answer("getBrokerInfo", Step{});
  run(isolated->position_close());
  const std::vector<Json> sent = calls_of("positionClose");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(text(sent[0]["sign_data"]["body"]),
            R"({"posSide": "net", "mgnMode": "cross", "ccy": "USDT", "tag": "a1b2c3d4e5f6SPOT", "instId": "BTC-USDT"})");
  EXPECT_EQ(text(sent[1]["sign_data"]["body"]), R"({"posSide": "net", "mgnMode": "isolated", "instId": "BTC-USDT"})");
  EXPECT_EQ(sent[0]["sign_data"]["request_url"], "/api/v5/trade/close-position");
}

TEST_F(OkexMarginDaoTest, TheMaximumSellAtLevelThreeInCrossIsCountedInQuoteCurrency) {
  struct Row {
    const char* name;
    bool isolated;
    const char* level;
    Json price;
    Json sell;
  };
  const std::vector<Row> rows = {
      {"level 3 cross", false, "3", 3, 33.33333333},
      {"level 3 isolated", true, "3", 3, 100.0},
      {"level 2 cross", false, "2", 3, 100.0},
      {"level 3 cross without a price", false, "3", nullptr, nullptr},
  };
  answer("getMaxSize", reply_step(reply_file("relay_max_size.json")));
  for (const Row& row : rows) {
    auto dao = margin(row.isolated);
    dao->account_type = row.level;
    EXPECT_EQ(run(dao->max_sell(row.price)), row.sell) << row.name;
    EXPECT_EQ(run(dao->max_buy(row.price)), 0.75) << row.name;
  }
  EXPECT_EQ(logs_of("maxSizeFormat").size(), 1u);
  const Json params = calls_of("getMaxSize")[0]["sign_data"]["params"];
  EXPECT_EQ(params, (Json{{"tdMode", "cross"}, {"ccy", "USDT"}, {"px", "3"}, {"instId", "BTC-USDT"}}));
}

}  // namespace
