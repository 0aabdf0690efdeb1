#include "dao_v2/exchange/binance/v1/unified.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/binance/v1/spot.h"
#include "dao_v2/exchange/binance/v1/unified_test_support.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"

namespace {

using exceptions::log_exception::LogException;
using lib::Json;
using unified_test_support::BinanceV1BaseDao;
using unified_test_support::BinanceV1UnifiedDao;
using unified_test_support::reply_file;
using unified_test_support::Step;
using unified_test_support::text;
using unified_test_support::UnifiedDaoFixture;

class UnifiedDaoTest : public UnifiedDaoFixture {};

TEST_F(UnifiedDaoTest, ConstructionAndSetUpOfEachSubAccount) {
  auto fresh = std::make_shared<BinanceV1UnifiedDao>(channel, unified_test_support::USDT_IDENTIFIER, "ETHUSDT",
                                                     "key-1", "usdt");
  fresh->set_engine_context(engine);
  EXPECT_EQ(fresh->exchange, nullptr);
  EXPECT_EQ(fresh->api_type, "unified");
  EXPECT_EQ(fresh->api_version, "v6");
  EXPECT_EQ(fresh->sub_api_type, "usdt");
  EXPECT_FALSE(fresh->position_mode || fresh->margin_mode || fresh->multi_margin);
  EXPECT_TRUE(fresh->last_order_trade_data.is_null());

  for (const char* sub_type : {"usdt", "coin", "margin"}) {
    auto dao = make_dao(sub_type);
    ASSERT_NE(dao->client, nullptr) << sub_type;
    EXPECT_EQ(dao->exchange, dao->client) << sub_type;
    EXPECT_EQ(dao->client->sub_api_type, sub_type);
  }
  EXPECT_EQ(make_dao("usdt")->balance_key, "usdt");
  EXPECT_EQ(make_dao("coin")->balance_key, "btc");
  EXPECT_FALSE(make_dao("margin")->balance_key.has_value());

  // Without the pair's record: false and no client.
  auto lost = std::make_shared<BinanceV1UnifiedDao>(channel, "no_such:binance", "X", "key-1", "usdt");
  lost->set_engine_context(engine);
  EXPECT_FALSE(run(lost->init()));
  EXPECT_EQ(lost->exchange, nullptr);
}

// Each row on a fresh object and fresh shared caches.
TEST_F(UnifiedDaoTest, InitAccountConfTriesAndFormatErrors) {
  struct Row {
    const char* name;
    const char* sub_type;
    std::vector<Step> script;  // answers of the mode requests, in order
    std::optional<bool> preset_multi;
    bool run_state;
    // "true", or the log key of the LogException
    const char* outcome;
    Json request_code;
    std::optional<std::string> position_mode;
    std::optional<bool> multi_margin;
    std::size_t requests;
    std::size_t pauses;
  };
  const Step refused = reply_step(nullptr);
  auto reply = [](Json value) { return reply_step(std::move(value)); };
  const std::vector<Row> rows = {
      {"margin asks nothing", "margin", {}, std::nullopt, true, "true", nullptr, std::nullopt, std::nullopt, 0, 0},
      {"usdt learns both flags at once", "usdt", {reply({{"multiAssetsMargin", "true"}, {"dualSidePosition", false}})},
       std::nullopt, true, "true", nullptr, "both", true, 1, 0},
      {"usdt without the multi-assets flag asks again on every try, the record not being kept", "usdt",
       {reply({{"dualSidePosition", "true"}})}, std::nullopt, true, "getPositionModeRetry", 200, "dual",
       std::nullopt, 3, 3},
      {"usdt whose multi-assets mode a balance refresh set", "usdt", {reply({{"dualSidePosition", "true"}})}, false,
       true, "true", nullptr, "dual", false, 1, 0},
      {"usdt multi-assets flag of another text", "usdt",
       {reply({{"multiAssetsMargin", "yes"}, {"dualSidePosition", true}})}, std::nullopt, true, "accountConfFormat",
       nullptr, std::nullopt, std::nullopt, 1, 0},
      {"usdt position flag of a digit, multi-assets kept", "usdt",
       {reply({{"multiAssetsMargin", false}, {"dualSidePosition", 1}})}, std::nullopt, true, "positionModeFormat",
       nullptr, std::nullopt, false, 1, 0},
      {"coin flag in upper case", "coin", {reply({{"dualSidePosition", "TRUE"}})}, std::nullopt, true,
       "positionModeFormat", nullptr, std::nullopt, std::nullopt, 1, 0},
      {"coin: two failures, then the mode", "coin",
       {raise_step(3001), raise_step(3001), reply({{"dualSidePosition", true}})}, std::nullopt, true, "true", nullptr,
       "dual", std::nullopt, 3, 2},
      {"coin one-way", "coin", {reply({{"dualSidePosition", "false"}})}, std::nullopt, true, "true", nullptr, "both",
       std::nullopt, 1, 0},
      {"usdt: three refusals keep the last code", "usdt", {raise_step(10004), raise_step(10004), raise_step(10004)},
       std::nullopt, true, "getPositionModeRetry", 10004, std::nullopt, std::nullopt, 3, 3},
      {"a reply that is no map costs a try", "coin", {refused, reply({{"dualSidePosition", false}})}, std::nullopt,
       true, "true", nullptr, "both", std::nullopt, 2, 1},
      {"a closed object asks nothing", "usdt", {}, std::nullopt, false, "true", nullptr, std::nullopt, std::nullopt, 0,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    new_process();
    auto dao = make_dao(row.sub_type);
    channel->calls.clear();
    forget_waits();
    for (const Step& step : row.script) {
      if (step.raise) {
        channel->raise(step.code, nullptr, step.message);
      } else {
        channel->reply(step.reply);
      }
    }
    dao->multi_margin = row.preset_multi;
    dao->run_state = row.run_state;
    std::string outcome;
    Json request_code = nullptr;
    try {
      outcome = run(dao->init_account_conf()) ? "true" : "false";
    } catch (const LogException& e) {
      outcome = e.log_key;
      if (e.log_key == "getPositionModeRetry") request_code = e.get_request_code();
      EXPECT_EQ(text(e.params), text(e.log_key == "getPositionModeRetry" ? Json::object()
                                                                          : Json{{"name", dao->name}}));
    }
    EXPECT_EQ(outcome, row.outcome);
    EXPECT_EQ(request_code, row.request_code);
    EXPECT_EQ(dao->position_mode, row.position_mode);
    EXPECT_EQ(dao->multi_margin, row.multi_margin);
    EXPECT_EQ(channel->calls.size(), row.requests);
    EXPECT_EQ(waits_of(1000), row.pauses);
    // A failed request leaves nothing to wait for.
    EXPECT_EQ(waits_of(200), 0u);
    EXPECT_EQ(channel->pending_steps(), 0u);
  }
}

TEST_F(UnifiedDaoTest, ACloseInThePauseBetweenTriesEndsThemAtOnce) {
  using namespace std::chrono_literals;
  auto dao = make_dao("coin");
  channel->calls.clear();
  channel->raise(3001, nullptr, "down");
  // The close ends the pause then and there: no time passes.
  const std::chrono::milliseconds before = clock.elapsed();
  EXPECT_EQ(close_in_pause(dao, dao->init_account_conf(), 1000ms), std::optional<bool>(true));
  EXPECT_EQ(clock.elapsed(), before);
  EXPECT_EQ(channel->calls.size(), 1u);
  EXPECT_FALSE(dao->position_mode);
}

TEST_F(UnifiedDaoTest, TheModeRequestsOfEachSubAccount) {
  replies["accountConfig"] = reply_step({{"multiAssetsMargin", false}, {"dualSidePosition", true}});
  replies["positionMode"] = reply_step({{"dualSidePosition", false}});
  auto usdt = make_dao("usdt");
  auto coin = make_dao("coin");
  EXPECT_TRUE(run(usdt->init_account_conf()));
  EXPECT_TRUE(run(coin->init_account_conf()));
  const Json conf = calls_of("accountConfig").at(0);
  EXPECT_EQ(conf["sign_data"]["request_url"], "/papi/v1/um/accountConfig");
  const Json mode = calls_of("positionMode").at(0);
  EXPECT_EQ(mode["sign_data"]["request_url"], "/papi/v1/cm/positionSide/dual");
  EXPECT_EQ(run(usdt->get_position_mode_str()), "dual");
  EXPECT_EQ(run(coin->get_position_mode_str()), "both");
}

TEST_F(UnifiedDaoTest, CheckPositionModeLogsEachRefusal) {
  for (const char* sub_type : {"usdt", "coin"}) {
    channel->logs.clear();
    auto dao = make_dao(sub_type);
    EXPECT_FALSE(dao->check_position_mode());
    EXPECT_FALSE(dao->check_position_mode());
    drain();
    ASSERT_EQ(logs_of("initAccountConfFail").size(), 2u) << sub_type;
    EXPECT_EQ(text(logs_of("initAccountConfFail")[0]),
              text(dao_test_support::record("error", "initAccountConfFail", {{"name", dao->name}},
                                            dao->name.c_str())));
    dao->position_mode = "both";
    EXPECT_TRUE(dao->check_position_mode());
  }
  channel->logs.clear();
  auto margin = make_dao("margin");
  EXPECT_TRUE(margin->check_position_mode());
  EXPECT_EQ(run(margin->get_position_mode_str()), std::nullopt);
  drain();
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(UnifiedDaoTest, LeverageOfTheUsdtSubAccountLearnsTheMarginMode) {
  struct Row {
    const char* name;
    Json reply;
    Json leverage;
    std::optional<std::string> margin_mode;
  };
  const std::vector<Row> rows = {
      {"empty list", {{"list", Json::array()}}, nullptr, std::nullopt},
      {"no map", Json::array({1}), nullptr, std::nullopt},
      {"another symbol first, the pair second",
       {{"list",
         {{{"symbol", "BTCUSDT"}, {"marginType", "cross"}, {"leverage", 3}},
          {{"symbol", "ETHUSDT"}, {"marginType", "isolated"}, {"leverage", "20"}}}}},
       20.0, "isolated"},
      {"the pair twice: the first decides",
       {{"list",
         {{{"symbol", "ETHUSDT"}, {"marginType", "cross"}, {"leverage", 5}},
          {{"symbol", "ETHUSDT"}, {"marginType", "isolated"}, {"leverage", 9}}}}},
       5.0, "cross"},
      {"cross without a leverage", {{"list", {{{"symbol", "ETHUSDT"}, {"marginType", "cross"}}}}}, nullptr, "cross"},
      {"another letter case is another symbol", {{"list", {{{"symbol", "ethusdt"}, {"marginType", "cross"}}}}},
       nullptr, std::nullopt},
  };
  for (const Row& row : rows) {
    auto dao = make_dao("usdt");
    replies["leverage"] = reply_step(row.reply);
    EXPECT_EQ(run(dao->get_leverage_detail("short")), row.leverage) << row.name;
    EXPECT_EQ(dao->margin_mode, row.margin_mode) << row.name;
  }
  const Json request = calls_of("leverage").back();
  EXPECT_EQ(text(request["sign_data"]["params"]), R"({"symbol": "ETHUSDT"})");

  // get_position_isolated reads the leverage while the mode is unknown.
  auto dao = make_dao("usdt");
  replies["leverage"] = reply_step({{"list", {{{"symbol", "ETHUSDT"}, {"marginType", "isolated"}, {"leverage", 3}}}}});
  EXPECT_EQ(run(dao->get_position_isolated()), true);
  dao->margin_mode = "cross";
  const std::size_t asked = calls_of("leverage").size();
  EXPECT_EQ(run(dao->get_position_isolated()), false);
  EXPECT_EQ(calls_of("leverage").size(), asked);
}

TEST_F(UnifiedDaoTest, LeverageOfTheOtherSubAccountsComesWithThePositions) {
  auto coin = make_dao("coin");
  replies["balanceAndPosition"] = reply_step(
      {{"positions",
        {{{"symbol", "BTCUSD_PERP"}, {"side", nullptr}, {"leverage", 7}},
         {{"symbol", "BTCUSD_PERP"}, {"side", "long"}, {"leverage", 10}},
         {{"symbol", "BTCUSD_PERP"}, {"side", "short"}, {"leverage", "5"}}}}});
  EXPECT_EQ(run(coin->get_leverage_detail("short")), 5.0);
  EXPECT_EQ(run(coin->get_leverage_detail("long")), 10.0);
  EXPECT_EQ(run(coin->get_leverage_detail("")), nullptr);
  EXPECT_EQ(calls_of("balanceAndPosition").back()["sign_data"]["request_url"], "/papi/v1/cm/account");
  // A one-way position answers every side; the margin mode stays unknown.
  replies["balanceAndPosition"] = reply_step({{"positions", {{{"symbol", "BTCUSD_PERP"}, {"side", "both"}, {"leverage", 4}}}}});
  EXPECT_EQ(run(coin->get_leverage_detail("")), 4.0);
  EXPECT_FALSE(coin->margin_mode.has_value());
  EXPECT_EQ(run(coin->get_position_isolated()), nullptr);

  auto margin = make_dao("margin");
  replies["balanceAndPosition"] = reply_step({{"positions", {{{"symbol", "ETHUSDT"}, {"side", "both"}, {"leverage", 3}}}}});
  EXPECT_EQ(run(margin->get_leverage_detail("long")), 3.0);
  EXPECT_EQ(calls_of("balanceAndPosition").back()["sign_data"]["request_url"], "/papi/v1/um/account");
}

TEST_F(UnifiedDaoTest, ALeverageFailureIsLoggedByTheHookAndAdjustingPassesRefusalsOn) {
  auto dao = make_dao("usdt");
  channel->logs.clear();
  replies["leverage"] = raise_step(10004, "banned");
  EXPECT_EQ(run(dao->get_leverage("long")), nullptr);
  ASSERT_EQ(logs_of("getLeverageError").size(), 1u);
  EXPECT_EQ(text(logs_of("getLeverageError")[0]["params"]), R"({"msg": "banned"})");
  EXPECT_EQ(logs_of("getLeverageFail").size(), 0u);

  // adjust: the whole part, the side ignored; refusals reach BaseDao.
  replies["adjustLeverage"] = reply_step({{"leverage", 12}});
  EXPECT_TRUE(run(dao->adjust_leverage(12.7, true, "long")));
  EXPECT_EQ(text(calls_of("adjustLeverage").back()["sign_data"]["body"]), R"({"symbol": "ETHUSDT", "leverage": 12})");
  replies["adjustLeverage"] = raise_step(10025);
  EXPECT_FALSE(run(dao->adjust_leverage(3)));
  EXPECT_FALSE(dao->adjust_leverage_state);
}

TEST_F(UnifiedDaoTest, FundingRecordsOfTheExactSymbol) {
  struct Row {
    const char* name;
    Json reply;
    Json expected;
  };
  const std::vector<Row> rows = {
      {"the symbol's entry unchanged",
       {{"BTCUSDT", {{"fundRate", "9"}}}, {"ETHUSDT", {{"fundRate", "0.0001"}, {"fundTime", 1700000000000}}}},
       {{"fund_ratio", "0.0001"}, {"fund_time", 1700000000000}}},
      {"an entry without the time", {{"ETHUSDT", {{"fundRate", 0.0002}}}}, {{"fund_ratio", 0.0002}, {"fund_time", nullptr}}},
      {"only other symbols", {{"BTCUSDT", {{"fundRate", "9"}}}, {"ethusdt", {{"fundRate", "1"}}}}, nullptr},
      {"the entry is a list", {{"ETHUSDT", Json::array({1})}}, nullptr},
      {"no map", nullptr, nullptr},
  };
  auto dao = make_dao("usdt");
  for (const Row& row : rows) {
    replies["getFundRatio"] = reply_step(row.reply);
    EXPECT_EQ(text(run(dao->get_fund_ratio_detail())), text(row.expected)) << row.name;
  }
  EXPECT_EQ(calls_of("getFundRatio").back()["sign_data"]["request_url"], "/fapi/v1/premiumIndex");

  replies["fundDetails"] = reply_step({{"lists", {{{"symbol", "ETHUSDT"}, {"type", "fund"}}}}});
  EXPECT_EQ(text(run(dao->get_fund_history_detail())), R"({"lists": [{"symbol": "ETHUSDT", "type": "fund"}]})");
  replies["apiRestrictions"] = reply_step({{"enableFutures", true}});
  EXPECT_EQ(text(run(dao->get_api_restrictions_details())), R"({"enableFutures": true})");
}

TEST_F(UnifiedDaoTest, TransfersJoinTheUnifiedAccountToSpotOnly) {
  auto unified = make_dao("usdt");
  auto spot = std::make_shared<dao_v2::exchange::binance::v1::spot::BinanceV1SpotDao>(
      channel, binance_dao_test_support::IDENTIFIER, "ETHUSDT", "key-1");
  spot->set_engine_context(engine);
  ASSERT_TRUE(run(spot->init()));
  replies["transfer"] = reply_step({{"tranId", 1}});

  // From spot, the missing end being this object.
  EXPECT_TRUE(run(unified->transfer("usdt", 5, nullptr, spot)));
  ASSERT_EQ(calls_of("transfer").size(), 1u);
  EXPECT_EQ(text(calls_of("transfer")[0]["sign_data"]["body"]),
            R"({"asset": "USDT", "amount": 5, "type": "MAIN_PORTFOLIO_MARGIN"})");
  EXPECT_TRUE(run(unified->transfer("usdt", 5, spot, nullptr)));
  EXPECT_EQ(calls_of("transfer")[1]["sign_data"]["body"]["type"], "PORTFOLIO_MARGIN_MAIN");

  // Between the unified account and any other kind: nothing to send.
  auto other = make_dao("coin");
  other->api_type = "usd";
  EXPECT_FALSE(run(unified->transfer_detail("usdt", 5, other, unified)));
  EXPECT_EQ(calls_of("transfer").size(), 2u);
}

}  // namespace
