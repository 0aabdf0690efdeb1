// The account set-up, the shared account information, leverage and balances.
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/bybit/v7/bybit_v7_test_support.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"

namespace {

using bybit_v7_test_support::BybitV7BaseDao;
using bybit_v7_test_support::BybitV7Fixture;
using bybit_v7_test_support::raise_step;
using bybit_v7_test_support::reply_file;
using bybit_v7_test_support::reply_step;
using bybit_v7_test_support::text;
using bybit_v7_test_support::together;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using lib::Json;
using namespace std::chrono_literals;

class BybitV7AccountTest : public BybitV7Fixture {};

TEST_F(BybitV7AccountTest, TheMarginModeFollowsTheAccountsText) {
  struct Row {
    Json reply;
    std::optional<std::string> margin_mode;
    bool multi_margin;
  };
  const std::vector<Row> rows = {
      {reply_file("relay_account_regular.json"), "cross", false},
      {reply_file("relay_account_isolated.json"), "isolated", false},
      {reply_file("relay_account_portfolio.json"), "cross", true},
      {Json{{"marginMode", "Isolated_Margin"}}, "isolated", false},
      {Json{{"marginMode", "portfolio_margin"}}, "cross", true},
      {Json{{"marginMode", "SOMETHING_NEW"}}, "cross", false},
      {Json{{"marginMode", 3}}, std::nullopt, false},
      {Json{{"marginMode", nullptr}}, std::nullopt, false},
      {Json::object(), std::nullopt, false},
      {Json::array({1}), std::nullopt, false},
      {Json(nullptr), std::nullopt, false},
  };
  int key = 0;
  for (const Row& row : rows) {
    script("account", {reply_step(row.reply)});
    auto dao = make_usd("key-" + std::to_string(++key));
    run(BybitV7BaseDao::updaate_account(*dao));
    EXPECT_EQ(dao->margin_mode, row.margin_mode) << row.reply;
    EXPECT_EQ(dao->multi_margin, row.multi_margin) << row.reply;
  }
  // Portfolio margin, once seen, stays.
  auto dao = make_usd("key-portfolio");
  dao->multi_margin = true;
  script("account", {reply_step(reply_file("relay_account_isolated.json"))});
  run(BybitV7BaseDao::updaate_account(*dao));
  EXPECT_EQ(dao->margin_mode, "isolated");
  EXPECT_TRUE(dao->multi_margin);
}

TEST_F(BybitV7AccountTest, TheSetUpLearnsBothModesInOnePassWhenItCan) {
  script("account", {reply_step(reply_file("relay_account_regular.json"))});
  script("position", {reply_step(reply_file("relay_positions_oneway_empty.json"))});
  auto dao = make_usd();
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(dao->margin_mode, "cross");
  EXPECT_EQ(dao->position_mode, "both");
  EXPECT_EQ(calls_of("account").size(), 1u);
  EXPECT_EQ(calls_of("position").size(), 1u);
  EXPECT_TRUE(waits().empty());
  // Known already, or no longer running: nothing is asked.
  EXPECT_TRUE(run(dao->init_account_conf()));
  auto closed = make_usd("key-2");
  closed->close();
  EXPECT_TRUE(run(closed->init_account_conf()));
  EXPECT_EQ(channel->calls.size(), 2u);
}

TEST_F(BybitV7AccountTest, AnUnknownModeAfterThreePassesIsAnErrorCarryingTheLastCode) {
  struct Row {
    const char* name;
    std::vector<bybit_v7_test_support::Step> account;
    std::vector<bybit_v7_test_support::Step> position;
    Json code;
    std::size_t position_requests;
  };
  const std::vector<Row> rows = {
      // A refused account read skips the position read of its pass.
      {"account refused", {raise_step(3001)}, {reply_step(reply_file("relay_positions_hedge.json"))}, 3001, 0},
      // No entry of the pair tells no mode; the stored reply serves the later passes.
      {"no entry", {reply_step(reply_file("relay_account_regular.json"))}, {reply_step(Json{{"positions", Json::array()}})},
       304, 1},
      {"refused, then nothing",
       {reply_step(reply_file("relay_account_regular.json"))},
       {raise_step(10001), reply_step(Json{{"positions", Json::array()}})},
       10001,
       2},
  };
  int key = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script("account", row.account);
    script("position", row.position);
    channel->calls.clear();
    forget_waits();
    auto dao = make_usd("key-" + std::to_string(++key));
    try {
      run(dao->init_account_conf());
      ADD_FAILURE() << "no error";
    } catch (const LogException& e) {
      EXPECT_EQ(e.log_key, "getPositionModeRetry");
      EXPECT_EQ(e.print_str, "获取持仓模式配置失败，请重试");
      EXPECT_EQ(e.get_request_code(), row.code);
    }
    EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>(3, 500ms));
    EXPECT_EQ(calls_of("position").size(), row.position_requests);
  }
  // A later pass that learns the mode ends the set-up there.
  script("account", {reply_step(reply_file("relay_account_isolated.json"))});
  script("position", {raise_step(10001), reply_step(reply_file("relay_positions_hedge.json"))});
  forget_waits();
  auto dao = make_usd("key-late");
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(dao->margin_mode, "isolated");
  EXPECT_EQ(dao->position_mode, "dual");
  EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>{500ms});
}

TEST_F(BybitV7AccountTest, OneAccountRequestPerKeyUntilItsEntryIsSwept) {
  // The second the entry is made in: the requests' 500 ms pauses move the clock after.
  const double c = std::floor(clock.steady());
  const Json regular = reply_file("relay_account_regular.json");
  script("account", {reply_step(regular, 500ms)});
  auto linear = make_usd();
  auto inverse = make_coin();
  auto [one, two] = run(together(BybitV7BaseDao::get_account_conf_details(*linear),
                                 BybitV7BaseDao::get_account_conf_details(*inverse)));
  EXPECT_EQ(one, regular);
  EXPECT_EQ(two, regular);
  EXPECT_EQ(calls_of("account").size(), 1u);
  run(BybitV7BaseDao::get_account_conf_details(*make_usd("key-2")));
  EXPECT_EQ(calls_of("account").size(), 2u);

  // Made at c: a sweep at c + 300 keeps it, none runs within 10 s of the
  // last, and the sweep at c + 311 drops it.
  for (const auto& [at, requests] : std::vector<std::pair<double, std::size_t>>{{300, 2}, {310, 2}, {311, 3}}) {
    set_time(c + at);
    run(BybitV7BaseDao::get_account_conf_details(*linear));
    EXPECT_EQ(calls_of("account").size(), requests) << "at c+" << at;
  }
}

TEST_F(BybitV7AccountTest, AFailedOrUselessAccountReadLeavesNothingToWaitFor) {
  auto first = make_usd();
  auto second = make_coin();
  // The waiter shares the failure of the request under way.
  script("account", {raise_step(3001, 500ms), reply_step(Json{{"marginMode", 1}}),
                     reply_step(reply_file("relay_account_regular.json"))});
  auto [refused, also_refused] = run(together(BybitV7BaseDao::get_account_conf_details(*first),
                                              BybitV7BaseDao::get_account_conf_details(*second)));
  EXPECT_EQ(refused, "refused");
  EXPECT_EQ(also_refused, "refused");
  // The next callers ask at once: no entry was left marked.
  forget_waits();
  EXPECT_EQ(run(BybitV7BaseDao::get_account_conf_details(*second)), Json({{"marginMode", 1}}));
  run(BybitV7BaseDao::get_account_conf_details(*first));
  run(BybitV7BaseDao::get_account_conf_details(*second));
  EXPECT_EQ(calls_of("account").size(), 3u);
  EXPECT_TRUE(waits().empty());
}

TEST_F(BybitV7AccountTest, LeverageGoesToTheSidesThatTakeItAndNeverAsZero) {
  struct Row {
    const char* name;
    std::optional<std::string> position_mode;
    std::optional<std::string> margin_mode;
    std::optional<std::string> side;
    Json leverage;
    const char* body;  // buyLeverage, sellLeverage
  };
  const std::vector<Row> rows = {
      {"one-way", "both", std::nullopt, std::nullopt, 5, R"("5","5")"},
      {"hedge isolated long", "dual", "isolated", "long", 10, R"("10","4")"},
      {"hedge isolated short", "dual", "isolated", "short", 10, R"("3","10")"},
      {"hedge cross long", "dual", "cross", "long", 10, R"("10","10")"},
      {"hedge cross short", "dual", "cross", "short", 10, R"("10","10")"},
      {"hedge without a side", "dual", "cross", std::nullopt, 10, R"("3","4")"},
      {"unknown margin mode", "dual", std::nullopt, "long", 10, R"("10","4")"},
      {"decimals as given", "both", "isolated", "long", 2.5, R"("2.5","2.5")"},
      {"and not cut", "both", "isolated", "short", 7.9, R"("7.9","7.9")"},
  };
  script("adjustLeverage", {reply_step(Json::object())});
  auto dao = make_usd();
  for (const Row& row : rows) {
    dao->position_mode = row.position_mode;
    dao->margin_mode = row.margin_mode;
    dao->long_leverage = 3;
    dao->short_leverage = 4;
    EXPECT_TRUE(run(dao->adjust_leverage(row.leverage, true, row.side))) << row.name;
    const Json body = calls_of("adjustLeverage").back()["sign_data"]["body"];
    EXPECT_EQ(text(body), std::string(R"({"category":"linear","symbol":"ETHUSDT","buyLeverage":)") +
                              std::string(row.body).replace(std::string(row.body).find(','), 1, R"(,"sellLeverage":)") +
                              "}")
        << row.name;
  }
  EXPECT_TRUE(calls_of("position").empty());

  // A side never read yet is read from the positions first.
  script("position", {reply_step(reply_file("relay_positions_hedge.json"))});
  auto fresh = make_usd("key-2");
  fresh->margin_mode = "isolated";
  EXPECT_TRUE(run(fresh->adjust_leverage(8, true, "long")));
  EXPECT_EQ(calls_of("position").size(), 1u);
  EXPECT_EQ(calls_of("adjustLeverage").back()["sign_data"]["body"]["sellLeverage"], "3");
  // Still unknown after the read: nothing is asked, and the failure is reported.
  script("position", {reply_step(Json{{"positions", Json::array()}})});
  auto empty = make_usd("key-3");
  empty->margin_mode = "isolated";
  empty->position_mode = "dual";
  const std::size_t asked = calls_of("adjustLeverage").size();
  EXPECT_FALSE(run(empty->adjust_leverage(8, true, "short")));
  EXPECT_EQ(calls_of("adjustLeverage").size(), asked);
  EXPECT_FALSE(empty->adjust_leverage_state);
}

class BybitV7BalanceTest : public BybitV7Fixture {};

TEST_F(BybitV7BalanceTest, TheMarginAssetsRecordAndOnPortfolioMarginTheAccountTotals) {
  script("balance", {reply_step(reply_file("relay_wallet_balance.json"))});
  auto dao = make_usd();
  EXPECT_TRUE(run(dao->update_balance()));
  EXPECT_EQ(text(calls_of("balance")[0]["sign_data"]["params"]), R"({"accountType":"UNIFIED","coin":"USDT"})");
  EXPECT_EQ(text(dao->cache_balance_data), R"({"usdt":{"total":100.5,"free":80.0}})");
  EXPECT_EQ(dao->total_balance_data, Json::object());
  EXPECT_EQ(run(dao->get_margin_free_balance()), 80.0);

  dao->multi_margin = true;
  EXPECT_TRUE(run(dao->update_balance(true)));
  EXPECT_EQ(text(dao->total_balance_data), R"({"total":100.37654322,"free":900.12345678})");
  EXPECT_EQ(run(dao->get_margin_free_balance(true)), 900.12345678);
  EXPECT_EQ(run(dao->get_free_balance(true)), 80.0);

  // The inverse object tracks its coin.
  auto inverse = make_coin();
  EXPECT_TRUE(run(inverse->update_balance()));
  EXPECT_EQ(calls_of("balance").back()["sign_data"]["params"]["coin"], "BTC");
  EXPECT_EQ(text(inverse->cache_balance_data), R"({"btc":{"total":0.25,"free":0.2}})");
  // Without a margin asset there is nothing to read.
  inverse->balance_key = std::nullopt;
  const std::size_t asked = calls_of("balance").size();
  EXPECT_EQ(run(inverse->get_margin_free_balance(true)), nullptr);
  EXPECT_EQ(calls_of("balance").size(), asked);
}

TEST_F(BybitV7BalanceTest, OnlyTheMarginAssetsEntryCanFailTheRefresh) {
  auto dao = make_usd();
  struct Row {
    const char* name;
    Json reply;
    bool refreshed;
    const char* cache;  // after the row
  };
  const std::vector<Row> rows = {
      {"another coin malformed", reply_file("relay_wallet_balance_foreign_malformed.json"), true,
       R"({"usdt":{"total":100.5,"free":80.0}})"},
      {"no entry of the asset", Json{{"balance", Json::object()}}, true, R"({"usdt":{"total":0,"free":null}})"},
      {"unreadable figures", Json{{"balance", {{"usdt", {{"total", "-1.5"}, {"free", "x"}}}}}}, true,
       R"({"usdt":{"total":-1.5,"free":0.0}})"},
      {"its own entry malformed", Json{{"balance", {{"USDT", {{"total", "1"}}}}}}, false,
       R"({"usdt":{"total":-1.5,"free":0.0}})"},
      {"again", Json{{"balance", {{"USDT", nullptr}}}}, false, R"({"usdt":{"total":-1.5,"free":0.0}})"},
      {"no balance map", Json{{"balance", Json::array()}}, false, R"({"usdt":{"total":-1.5,"free":0.0}})"},
      {"null", Json(nullptr), false, R"({"usdt":{"total":-1.5,"free":0.0}})"},
  };
  for (const Row& row : rows) {
    script("balance", {reply_step(row.reply)});
    EXPECT_EQ(run(dao->update_balance()), row.refreshed) << row.name;
    EXPECT_EQ(text(dao->cache_balance_data), row.cache) << row.name;
  }
  // One host log for the failures in a row; the foreign coin only in the local log.
  ASSERT_EQ(logs_of("balanceFormat").size(), 1u);
  EXPECT_EQ(logs_of("balanceFormat")[0]["params"]["msg"], R"({'balance': {'USDT': {'total': '1'}}})");
  EXPECT_NE(local_log("request.log").find("资产格式有误 {'balance': {'BTC': {'total': '0.25', 'free': None}"),
            std::string::npos);
}

}  // namespace
