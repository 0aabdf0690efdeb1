#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/binance/v1/unified.h"
#include "dao_v2/exchange/binance/v1/unified_test_support.h"
#include "lib/json.h"
#include "lib/log_util.h"
#include "lib/value_text.h"
#include "support/temp_dir.h"

namespace {

using lib::Json;
using unified_test_support::reply_file;
using unified_test_support::Step;
using unified_test_support::text;
using unified_test_support::UnifiedDaoFixture;

class UnifiedAccountTest : public UnifiedDaoFixture {};

TEST_F(UnifiedAccountTest, UsdtBalancesFromTheAccountReplyInMultiAssetsMode) {
  replies["account"] = reply_step(reply_file("relay_unified_account_balance.json"));
  auto dao = make_dao("usdt");
  ASSERT_TRUE(run(dao->update_balance(false)));
  // BNB's malformed entry and DOGE's text are other pairs' business.
  EXPECT_EQ(text(dao->cache_balance_data),
            R"({"usdt": {"total": 1000.5, "free": 800.25, "unrealisedPnl": -12.5}, "eth": {"total": 2.0, "free": 1.5}, )"
            R"("usd": {"total": 0, "free": 0}})");
  EXPECT_EQ(dao->multi_margin, true);
  EXPECT_EQ(text(dao->total_balance_data), R"({"total": 987.5, "free": 800.0, "unrealisedPnl": -12.5})");
  EXPECT_EQ(run(dao->get_margin_free_balance()), 800.0);
  const Json request = calls_of("account").at(0);
  EXPECT_EQ(request["sign_data"]["request_url"], "/papi/v1/account");
  EXPECT_EQ(text(request["send_data"]["forward"]), R"({"rateCoin": "usdt"})");

  // The account leaves multi-assets mode: its totals stay, the margin asset answers.
  Json reply = reply_file("relay_unified_account_balance.json");
  reply["total"]["multiAssetsMargin"] = "false";
  replies["account"] = reply_step(reply);
  ASSERT_TRUE(run(dao->update_balance(true)));
  EXPECT_EQ(dao->multi_margin, false);
  EXPECT_EQ(text(dao->total_balance_data), R"({"total": 987.5, "free": 800.0, "unrealisedPnl": -12.5})");
  EXPECT_EQ(run(dao->get_margin_free_balance(true)), 800.25);
}

TEST_F(UnifiedAccountTest, ACoinPairsMarginAssetComesFromUsdAtItsRate) {
  struct Row {
    const char* name;
    Json rates;  // null: the reply has none
    const char* btc;
  };
  const std::vector<Row> rows = {
      {"rate 50000", {{"btc", "50000"}}, R"({"total": 0.02, "free": 0.01, "unrealisedPnl": 0.0})"},
      {"rate 0", {{"btc", 0}}, R"({"total": 0, "free": 0, "unrealisedPnl": 0.0})"},
      {"no rate for the asset", {{"BTC", "50000"}}, R"({"total": 0, "free": 0, "unrealisedPnl": 0.0})"},
      {"no rates", nullptr, R"({"total": 0, "free": 0, "unrealisedPnl": 0.0})"},
      {"a rate that is no number", {{"btc", "n/a"}}, R"({"total": null, "free": null, "unrealisedPnl": 0.0})"},
  };
  for (const Row& row : rows) {
    Json reply = reply_file("relay_unified_coin_balance.json");
    if (row.rates.is_null()) {
      reply.erase("rates");
    } else {
      reply["rates"] = row.rates;
    }
    replies["account"] = reply_step(reply);
    auto dao = make_dao("coin");
    ASSERT_TRUE(run(dao->update_balance(true))) << row.name;
    EXPECT_EQ(text(dao->cache_balance_data["btc"]), row.btc) << row.name;
    // USD is the pair's currency; ETH's malformed entry is not this pair's.
    EXPECT_EQ(text(dao->cache_balance_data["usd"]), R"({"total": 1000.0, "free": 500.0})") << row.name;
    EXPECT_EQ(dao->multi_margin, false) << row.name;
    EXPECT_EQ(text(dao->total_balance_data), "{}") << row.name;
  }
}

TEST_F(UnifiedAccountTest, MarginBalancesAndTheEdgesOfTheReply) {
  replies["balance"] = reply_step(reply_file("relay_unified_margin_balance.json"));
  auto dao = make_dao("margin");
  ASSERT_TRUE(run(dao->update_balance(false)));
  EXPECT_EQ(text(dao->cache_balance_data),
            R"({"eth": {"total": 1.5, "free": 1.25}, "usdt": {"total": 200.0, "free": 150.0}, "usd": {"total": 0, "free": 0}})");
  const Json request = calls_of("balance").at(0);
  EXPECT_EQ(request["sign_data"]["request_url"], "/papi/v1/balance");
  EXPECT_EQ(text(request["send_data"]["forward"]), R"({"coin": "eth,usdt", "classic": "unified"})");
  // No settlement asset: no free margin to tell.
  EXPECT_EQ(run(dao->get_margin_free_balance(true)), nullptr);

  // An empty balance map: zero records for every key of the pair.
  auto usdt = make_dao("usdt");
  replies["account"] = reply_step({{"balance", Json::object()}});
  ASSERT_TRUE(run(usdt->update_balance(true)));
  EXPECT_EQ(text(usdt->cache_balance_data),
            R"({"usd": {"total": 0, "free": 0}, "usdt": {"total": 0, "free": 0}, "eth": {"total": 0, "free": 0}})");
  // Multi-assets mode whose totals were never filled.
  usdt->multi_margin = true;
  EXPECT_EQ(run(usdt->get_margin_free_balance(true)), nullptr);
}

TEST_F(UnifiedAccountTest, AMalformedReplyFailsOnceAndKeepsTheLastRecords) {
  replies["account"] = reply_step(reply_file("relay_unified_account_balance.json"));
  auto dao = make_dao("usdt");
  ASSERT_TRUE(run(dao->update_balance(false)));
  const Json kept = dao->cache_balance_data;
  channel->logs.clear();

  const std::vector<Json> malformed = {
      Json{{"total", Json::object()}},
      Json::array({1}),
      Json{{"balance", {{"USDT", {{"total", 5}, {"free", nullptr}}}}}},
      Json{{"balance", {{"ETH", "2"}}}},
  };
  for (const Json& reply : malformed) {
    replies["account"] = reply_step(reply);
    EXPECT_FALSE(run(dao->update_balance(true))) << reply;
    EXPECT_EQ(dao->cache_balance_data, kept) << reply;
  }
  // One log for the episode, carrying the whole reply that began it.
  ASSERT_EQ(logs_of("balanceFormat").size(), 1u);
  const std::string whole = lib::value_text::str(malformed[0]);
  EXPECT_EQ(logs_of("balanceFormat")[0]["params"]["msg"], whole);
  EXPECT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
  EXPECT_NE(support::read_file(temp.path() / lib::log_util::DIR_NAME / "request.log").find("资产格式有误 " + whole),
            std::string::npos);

  // A success ends the episode; the next failure is news again.
  replies["account"] = reply_step(reply_file("relay_unified_account_balance.json"));
  EXPECT_TRUE(run(dao->update_balance(true)));
  replies["account"] = reply_step(Json::array({2}));
  EXPECT_FALSE(run(dao->update_balance(true)));
  EXPECT_EQ(logs_of("balanceFormat").size(), 2u);
}

TEST_F(UnifiedAccountTest, HedgeModePositionsOfTheSymbolOnly) {
  replies["position"] = reply_step(reply_file("relay_unified_usdt_positions_hedge.json"));
  auto dao = make_dao("usdt");
  dao->position_mode = "dual";
  ASSERT_TRUE(run(dao->update_position(false)));
  // Another symbol's malformed entry and a stray text cost this pair nothing;
  // "both", another letter case and an earlier entry of the same side are passed over.
  EXPECT_EQ(text(dao->cache_position_data),
            R"({"long": {"total": 2.0, "free": 1.5, "averagePrice": 2500.5, "leverage": 10.0, "isolated": false}, )"
            R"("short": {"total": 3.0, "free": 2.0, "averagePrice": 2610.0, "leverage": 5.0, "isolated": false}})");
  const Json request = calls_of("position").at(0);
  EXPECT_EQ(request["sign_data"]["request_url"], "/papi/v1/um/positionRisk");
  EXPECT_EQ(text(request["send_data"]["forward"]), R"({"tradeType": "usdt", "symbol": "ethusdt"})");
}

TEST_F(UnifiedAccountTest, OneWayPositionsBySignAndTheEdges) {
  replies["position"] = reply_step(reply_file("relay_unified_coin_positions_oneway.json"));
  auto dao = make_dao("coin");
  dao->position_mode = "both";
  ASSERT_TRUE(run(dao->update_position(false)));
  EXPECT_EQ(text(dao->cache_position_data),
            R"({"long": {"total": 0, "free": 0, "averagePrice": 0, "leverage": 0, "isolated": false}, )"
            R"("short": {"total": 3.0, "free": 3.0, "averagePrice": 42000.0, "leverage": 20.0, "isolated": false}})");
  EXPECT_EQ(calls_of("position").at(0)["sign_data"]["request_url"], "/papi/v1/cm/positionRisk");
  const Json kept = dao->cache_position_data;

  // This symbol's entry without its sizes, and replies of the wrong shape.
  channel->logs.clear();
  for (const Json& reply : {Json{{"positions", {{{"symbol", "BTCUSD_PERP"}, {"side", "both"}, {"total", 1}}}}},
                            Json{{"positions", Json::object()}}, Json(nullptr)}) {
    replies["position"] = reply_step(reply);
    EXPECT_FALSE(run(dao->update_position(true))) << reply;
    EXPECT_EQ(dao->cache_position_data, kept) << reply;
  }
  EXPECT_EQ(logs_of("positionFormat").size(), 1u);

  // A zero one-way size counts as long.
  replies["position"] = reply_step(
      {{"positions", {{{"symbol", "BTCUSD_PERP"}, {"side", "both"}, {"total", 0}, {"free", 0}, {"leverage", 3}}}}});
  ASSERT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(dao->cache_position_data["long"]["leverage"], 3.0);
}

TEST_F(UnifiedAccountTest, NoPositionRequestWithoutAPositionModeAndNoneOnMargin) {
  auto dao = make_dao("usdt");
  EXPECT_FALSE(run(dao->update_position(true)));
  EXPECT_TRUE(calls_of("position").empty());

  auto margin = make_dao("margin");
  ASSERT_TRUE(run(margin->update_position(true)));
  EXPECT_EQ(text(margin->cache_position_data),
            R"({"long": {"total": 0, "free": 0, "averagePrice": 0, "leverage": 0, "isolated": false}, )"
            R"("short": {"total": 0, "free": 0, "averagePrice": 0, "leverage": 0, "isolated": false}})");
  EXPECT_TRUE(calls_of("position").empty());
}

}  // namespace
