// The linear and inverse unified-account objects: the factory, set-up,
// margin mode, funding.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/bybit/v7/bybit_v7_test_support.h"
#include "lib/json.h"

namespace {

using bybit_v7_test_support::BybitV7CoinDao;
using bybit_v7_test_support::BybitV7Fixture;
using bybit_v7_test_support::BybitV7UsdDao;
using bybit_v7_test_support::COIN_IDENTIFIER;
using bybit_v7_test_support::reply_file;
using bybit_v7_test_support::reply_step;
using bybit_v7_test_support::text;
using bybit_v7_test_support::USDT_IDENTIFIER;
using dao_v2::exchange::base::BaseDao;
using lib::Json;

class BybitV7ProductTest : public BybitV7Fixture {};

TEST_F(BybitV7ProductTest, TheFactoryBuildsTheObjectOfTheContractsUnit) {
  auto linear = std::dynamic_pointer_cast<BybitV7UsdDao>(
      run(BaseDao::get_dao(engine, channel, USDT_IDENTIFIER, "key-1", "quant")));
  ASSERT_NE(linear, nullptr);
  EXPECT_EQ(linear->client->trade_type, "linear");
  EXPECT_EQ(linear->client->request_origin, "quant");
  EXPECT_EQ(linear->exchange, linear->client);
  EXPECT_EQ(linear->balance_key, "usdt");
  EXPECT_EQ(linear->api_version, "v7");
  EXPECT_EQ(linear->position_mode, std::nullopt);
  EXPECT_EQ(linear->margin_mode, std::nullopt);
  EXPECT_FALSE(linear->multi_margin);
  EXPECT_EQ(linear->long_leverage, 0);
  EXPECT_EQ(linear->short_leverage, 0);

  auto inverse = std::dynamic_pointer_cast<BybitV7CoinDao>(run(BaseDao::get_dao(engine, channel, COIN_IDENTIFIER, "key-1")));
  ASSERT_NE(inverse, nullptr);
  EXPECT_EQ(inverse->client->trade_type, "inverse");
  EXPECT_EQ(inverse->balance_key, "btc");

  // A unit that is neither the coin nor the currency: no Bybit object.
  Json odd = bybit_v7_test_support::usdt_pair_record();
  odd["unit"] = "XRP";
  coins().store("odd:bybit", std::make_shared<const Json>(odd), static_cast<std::int64_t>(clock.steady()) + 1000);
  EXPECT_EQ(run(BaseDao::get_dao(engine, channel, "odd:bybit", "key-1")), nullptr);

  // Without a pair record there is no client.
  auto orphan = std::make_shared<BybitV7UsdDao>(channel, "nothing:bybit", "XUSDT", "key-1");
  orphan->set_engine_context(engine);
  EXPECT_FALSE(run(orphan->init()));
  EXPECT_EQ(orphan->exchange, nullptr);
  // Its requests fail as errors, which the public operations report.
  orphan->position_mode = "both";
  EXPECT_THROW(run(orphan->update_balance()), std::logic_error);
  EXPECT_THROW(run(orphan->maker_open_long_detail(10, 1)), std::logic_error);
  EXPECT_THROW(run(orphan->get_fund_ratio_detail()), std::logic_error);
  EXPECT_FALSE(run(orphan->check_update_position(true)));
  EXPECT_FALSE(run(orphan->adjust_leverage(5)));
}

TEST_F(BybitV7ProductTest, WhetherThePositionIsIsolatedComesFromTheAccountsMarginMode) {
  script("account", {reply_step(Json{{"marginMode", nullptr}}), reply_step(reply_file("relay_account_portfolio.json"))});
  auto dao = make_usd();
  EXPECT_EQ(run(dao->get_position_isolated()), nullptr);
  EXPECT_EQ(run(dao->get_position_isolated()), false);
  EXPECT_TRUE(dao->multi_margin);
  // Known: no request; asked again: the shared reply serves until it is swept.
  EXPECT_EQ(run(dao->get_position_isolated()), false);
  EXPECT_EQ(calls_of("account").size(), 2u);
  dao->margin_mode = "isolated";
  EXPECT_EQ(run(dao->get_position_isolated()), true);
  EXPECT_EQ(run(dao->get_position_isolated(true)), false);
  EXPECT_EQ(calls_of("account").size(), 2u);
}

TEST_F(BybitV7ProductTest, FundingRateOfThePairAndSettlementsInTheMarginAsset) {
  auto dao = make_usd();
  struct Row {
    Json reply;
    const char* record;
  };
  const std::vector<Row> rows = {
      {reply_file("relay_tickers.json"), R"({"fund_ratio":"0.0001","fund_time":1700006400000})"},
      {Json{{"ETHUSDT", {{"fundRate", "-0.0002"}}}}, R"({"fund_ratio":"-0.0002","fund_time":null})"},
      {Json(nullptr), "null"},
      {Json::array({1}), "null"},
      {Json{{"BTCUSDT", {{"fundRate", "1"}}}}, "null"},
      {Json{{"ETHUSDT", "0.1"}}, "null"},
  };
  for (const Row& row : rows) {
    script("getFundRatio", {reply_step(row.reply)});
    EXPECT_EQ(text(run(dao->get_fund_ratio_detail())), row.record) << row.reply;
  }
  script("fundDetails", {reply_step(reply_file("relay_transaction_log.json"))});
  const Json fund = run(dao->get_fund_history());
  EXPECT_EQ(text(calls_of("fundDetails")[0]["sign_data"]["params"]),
            R"({"type":"SETTLEMENT","category":"linear","currency":"USDT"})");
  ASSERT_TRUE(fund.is_array());
  ASSERT_EQ(fund.size(), 1u);
  EXPECT_EQ(fund[0]["amount"], "-0.0123");
}

}  // namespace
