// The Bitget futures object's set-up, account settings, leverage cache,
// open size and margin-mode change.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/exchange/bitget/v2/bitget_v2_test_support.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"

namespace {

using bitget_v2_test_support::BitgetV2Fixture;
using bitget_v2_test_support::BitgetV2FutureDao;
using bitget_v2_test_support::FUTURE_IDENTIFIER;
using bitget_v2_test_support::raise_step;
using bitget_v2_test_support::reply_step;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using lib::Json;

Json settings(Json info) { return Json{{"info", std::move(info)}}; }

class BitgetV2AccountTest : public BitgetV2Fixture {};

TEST_F(BitgetV2AccountTest, InitNeedsAMarginCoinAndKeysTheBalanceByIt) {
  for (const std::optional<std::string>& coin : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto made = std::make_shared<BitgetV2FutureDao>(channel, FUTURE_IDENTIFIER, "BTCUSDT", "key-1", coin, "USDT-FUTURES");
    made->set_engine_context(engine);
    try {
      run(made->init());
      ADD_FAILURE() << "no margin coin was accepted";
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_message(), "需要传入保证金币种");
    }
    EXPECT_EQ(made->client, nullptr);
  }
  auto dao = make_future();
  EXPECT_EQ(dao->balance_key, "usdt");
  EXPECT_EQ(dao->api_version, "v7");
  EXPECT_EQ(dao->client->trade_type, "future");
  EXPECT_EQ(dao->client->api_type, "USDT-FUTURES");
}

TEST_F(BitgetV2AccountTest, TheAccountSettingsSetTheModes) {
  struct Row {
    Json info;
    const char* position_mode;
    const char* margin_mode;
    bool multi_margin;
  };
  const std::vector<Row> rows = {
      {{{"positionType", "both"}, {"marginType", "cross"}, {"assetMode", "single"}}, "both", "cross", false},
      {{{"positionType", "double"}, {"marginType", "isolated"}, {"assetMode", "union"}}, "dual", "isolated", true},
      // An unknown margin type leaves the mode as it was; no asset mode is not union.
      {{{"positionType", "both"}, {"marginType", "crossed"}}, "both", nullptr, false},
  };
  int key = 0;
  for (const Row& row : rows) {
    // A key of its own: the settings of a key and symbol are shared.
    script("account", {reply_step(settings(row.info))});
    auto dao = make_future(std::nullopt, std::nullopt, "key-" + std::to_string(++key));
    forget_waits();
    EXPECT_TRUE(run(dao->init_account_conf())) << row.info;
    EXPECT_EQ(dao->position_mode, row.position_mode) << row.info;
    if (row.margin_mode) {
      EXPECT_EQ(dao->margin_mode, row.margin_mode) << row.info;
    } else {
      EXPECT_EQ(dao->margin_mode, std::nullopt) << row.info;
    }
    EXPECT_EQ(dao->multi_margin, row.multi_margin) << row.info;
    EXPECT_TRUE(waits().empty()) << row.info;
  }
  EXPECT_EQ(calls_of("account").back()["sign_data"]["params"].dump(),
            R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginCoin":"USDT"})");
}

TEST_F(BitgetV2AccountTest, AnUnknownPositionTypeStopsAtOnceAndUnreadSettingsAreTriedAgain) {
  script("account", {reply_step(settings({{"positionType", "hedge"}}))});
  auto dao = make_future();
  try {
    run(dao->init_account_conf());
    ADD_FAILURE() << "an unknown position type was accepted";
  } catch (const LogException& e) {
    EXPECT_EQ(e.log_key, "positionModeFormat");
    EXPECT_EQ(e.print_str, "持仓模式配置解析失败");
  }
  EXPECT_EQ(calls_of("account").size(), 1u);

  // Settings without "info" are read again a second apart; the object keeps
  // its last reply 5 s, so the three attempts cost one request.
  script("account", {reply_step(Json::object())});
  auto again = make_future(std::nullopt, std::nullopt, "key-2");
  forget_waits();
  try {
    run(again->init_account_conf());
    ADD_FAILURE() << "unread settings were accepted";
  } catch (const LogException& e) {
    EXPECT_EQ(e.log_key, "getPositionModeRetry");
    EXPECT_EQ(e.request_code, 200);
  }
  EXPECT_EQ(calls_of("account").size(), 2u);
  EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(1000)));
}

TEST_F(BitgetV2AccountTest, TheLeverageIsKeptAnHourAndAReplyWithoutANumberKeepsNothing) {
  auto dao = make_future("both", "cross");
  script("account", {reply_step(settings({{"crossedLeverage", "10"}}))});
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 10.0);
  later(3599);
  EXPECT_EQ(run(dao->get_leverage_detail("short")), 10.0);
  EXPECT_EQ(calls_of("account").size(), 1u);
  later(1);
  script("account", {reply_step(settings({{"crossedLeverage", "abc"}}))});
  EXPECT_EQ(run(dao->get_leverage_detail("long")), nullptr);
  EXPECT_EQ(calls_of("account").size(), 2u);
  // Nothing was stored over the stale entry; a 0 is no leverage either.
  script("account", {reply_step(settings({{"crossedLeverage", 0}}))});
  EXPECT_EQ(run(dao->get_leverage_detail("long")), nullptr);
  EXPECT_EQ(calls_of("account").size(), 3u);

  auto isolated = make_future("dual", "isolated", "key-2");
  script("account", {reply_step(settings({{"isolatedLongLeverage", "5"}, {"isolatedShortLeverage", 3}}))});
  EXPECT_EQ(run(isolated->get_leverage_detail("short")), 3.0);
  EXPECT_EQ(run(isolated->get_leverage_detail("long")), 5.0);
  EXPECT_EQ(calls_of("account").size(), 4u);
  EXPECT_EQ(run(make_future()->get_leverage_detail("long")), nullptr);
  EXPECT_EQ(calls_of("account").size(), 4u);
}

TEST_F(BitgetV2AccountTest, ALeverageChangeNamesItsSideOnlyInIsolatedHedgeMode) {
  script("adjustLeverage", {reply_step(Json::object())});
  struct Row {
    const char* position_mode;
    const char* margin_mode;
    const char* side;
    bool names_side;
    const char* cached;
  };
  const std::vector<Row> rows = {
      {"dual", "isolated", "long", true, R"({"long":20})"},
      {"both", "isolated", "long", false, R"({"long":20})"},
      {"dual", "cross", "short", false, R"({"long":20,"short":20})"},
  };
  for (const Row& row : rows) {
    auto dao = make_future(row.position_mode, row.margin_mode);
    EXPECT_TRUE(run(dao->adjust_leverage_detail(20, std::string(row.side)))) << row.side;
    const Json body = calls_of("adjustLeverage").back()["sign_data"]["body"];
    EXPECT_EQ(body["leverage"], "20") << row.margin_mode;
    EXPECT_EQ(body.contains("holdSide"), row.names_side) << row.position_mode << " " << row.margin_mode;
    if (row.names_side) {
      EXPECT_EQ(body["holdSide"], row.side);
    }
    Json cached = dao->cache_leverage[row.margin_mode];
    cached.erase("time");
    EXPECT_EQ(cached.dump(), row.cached) << row.margin_mode;
  }
}

TEST_F(BitgetV2AccountTest, TheOpenSizeIsAskedInPlainFiguresAndAFailureIsLogged) {
  auto dao = make_future("both", "cross");
  script("getMaxFreeSize", {reply_step({{"openCount", "12.5"}})});
  EXPECT_EQ(run(dao->max_size(1e-05, 1e-07, 20)), 12.5);
  EXPECT_EQ(calls_of("getMaxFreeSize").back()["sign_data"]["params"].dump(),
            R"({"symbol":"BTCUSDT","marginCoin":"USDT","openPrice":"0.00001","leverage":"20","openAmount":"0.0000001","productType":"USDT-FUTURES"})");
  script("getMaxFreeSize", {reply_step(Json::object())});
  EXPECT_EQ(run(dao->max_size(1, 1, 1)), nullptr);
  EXPECT_TRUE(logs_of("getMaxSizeFail").empty());
  script("getMaxFreeSize", {raise_step(10005)});
  EXPECT_EQ(run(dao->max_size(1, 1, 1)), nullptr);
  EXPECT_EQ(logs_of("getMaxSizeFail").size(), 1u);
}

TEST_F(BitgetV2AccountTest, AMarginModeChangeIsSentAndKept) {
  script("adjustMarginMode", {reply_step(Json::object())});
  auto dao = make_future("both", "cross");
  EXPECT_FALSE(run(dao->adjust_margin_mode_detail("")));
  EXPECT_TRUE(calls_of("adjustMarginMode").empty());
  EXPECT_TRUE(run(dao->adjust_margin_mode_detail("isolated")));
  EXPECT_EQ(calls_of("adjustMarginMode").back()["sign_data"]["body"]["marginMode"], "isolated");
  EXPECT_EQ(dao->margin_mode, "isolated");
  // The free margin follows the mode: with none known it is not guessed.
  dao->margin_mode = std::nullopt;
  EXPECT_EQ(run(dao->get_margin_free_balance()), nullptr);
  EXPECT_EQ(logs_of("initAccountConfFail").size(), 1u);
}

}  // namespace
