// The Pionex perpetual data-access object on a scripted host: the account
// set-up (both modes per attempt, three attempts, the reuse of a position
// mode read within 5 s), orders refused locally while the position mode is
// unknown and otherwise in its form with "isDual" in the order's own extra,
// positions through the shared store judged on the pair's own entries (a
// failed fetch leaves nothing that holds others up), the leverage cached
// per margin mode, balances, fees and funding.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/pionex/v1/pionex_v1_test_support.h"
#include "exceptions/log_exception.h"

namespace {

using namespace pionex_v1_test_support;
using exceptions::log_exception::LogException;
using model::order_model::Order;

class PionexSwapDaoTest : public PionexV1Fixture {};

TEST_F(PionexSwapDaoTest, TheSetUpReadsBothModesAndGivesUpAfterThreeAttempts) {
  script("positionMode", {reply_step(Json{{"positionType", "double"}})});
  script("marginMode", {reply_step(Json{{"marginType", "isolated"}})});
  auto dao = make_swap();
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(run(dao->get_position_mode_str()), "dual");
  EXPECT_EQ(dao->margin_mode, "isolated");
  EXPECT_EQ(run(dao->get_position_isolated()), true);
  EXPECT_TRUE(waits().empty());

  // A margin type in capitals is none: three attempts a second apart, the
  // position mode read once (its reply reused within 5 s), then the give-up
  // with the last request's code.
  auto other = make_swap();
  channel->calls.clear();
  script("positionMode", {reply_step(Json{{"positionType", "both"}})});
  script("marginMode", {reply_step(Json{{"marginType", "ISOLATED"}})});
  try {
    run(other->init_account_conf());
    ADD_FAILURE() << "the set-up went on";
  } catch (const LogException& e) {
    EXPECT_EQ(e.log_key, "initAccountRetry");
    EXPECT_EQ(e.request_code, 200);
    EXPECT_EQ(e.params, Json({{"name", "BTC/USDT永续"}}));
  }
  EXPECT_EQ(calls_of("marginMode").size(), 3u);
  EXPECT_EQ(calls_of("positionMode").size(), 1u);
  EXPECT_EQ(other->position_mode, "both");
  EXPECT_FALSE(other->margin_mode);

  // Another position type stops the set-up at once.
  auto odd = make_swap();
  channel->calls.clear();
  later(10);
  script("positionMode", {reply_step(Json{{"positionType", "single"}})});
  try {
    run(odd->init_account_conf());
    ADD_FAILURE() << "the set-up went on";
  } catch (const LogException& e) {
    EXPECT_EQ(e.log_key, "positionModeFormat");
    EXPECT_EQ(e.print_str, "持仓模式配置解析失败");
  }
  EXPECT_TRUE(calls_of("marginMode").empty());
}

TEST_F(PionexSwapDaoTest, AnOrderWaitsForThePositionModeAndOtherwiseGoesInItsForm) {
  auto dao = make_swap();
  for (int i = 0; i < 2; ++i) {
    auto placed = run(dao->taker_close_long(100, 1));
    EXPECT_FALSE(dao_v2::exchange::base::placed_order(placed));
  }
  EXPECT_TRUE(calls_of("createOrder").empty());
  EXPECT_EQ(logs_of("initAccountConfFail").size(), 1u);

  dao->position_mode = "both";
  const Json caller{{"orders", {{"a", 1}}}};
  auto placed = run(dao->taker_close_long(100.25, 1.23456, false, std::nullopt, false, false, false, caller));
  ASSERT_TRUE(dao_v2::exchange::base::placed_order(placed));
  Json sent = calls_of("createOrder").back();
  EXPECT_EQ(text(sent["sign_data"]["body"]),
            R"({"symbol":"BTC_USDT_PERP","price":"100.2","size":"1.235","positionSide":"BOTH","reduceOnly":true,)"
            R"("side":"SELL","type":"LIMIT","clientOrderId":"Velqor2023QANTs1700000000125101","brokerId":"Velqor2023"})");
  EXPECT_EQ(text(sent["send_data"]["orders"]), R"({"dbkey":"btc_usdt_perp:pionex","a":1,"isDual":"false"})");
  EXPECT_EQ(sent["url"], "/pionex/swap/v7/createOrder");
  EXPECT_EQ(caller, Json({{"orders", {{"a", 1}}}}));

  dao->position_mode = "dual";
  run(dao->maker_close_long(100, 1));
  sent = calls_of("createOrder").back();
  EXPECT_EQ(sent["sign_data"]["body"]["positionSide"], "LONG");
  EXPECT_EQ(sent["sign_data"]["body"]["type"], "POSTONLY");
  EXPECT_FALSE(sent["sign_data"]["body"].contains("reduceOnly"));
  EXPECT_EQ(sent["send_data"]["orders"]["isDual"], "true");
  // A value alone cannot size a perpetual order: refused, nothing sent.
  const std::size_t before = calls_of("createOrder").size();
  EXPECT_FALSE(dao_v2::exchange::base::placed_order(run(dao->market_open_long(100, nullptr, 50))));
  EXPECT_EQ(calls_of("createOrder").size(), before);
}

TEST_F(PionexSwapDaoTest, PositionsAreThePairsOwnEntriesFiledByTheMode) {
  struct Row {
    const char* name;
    const char* mode;
    const char* file;
    bool refreshed;
    const char* cache;
  };
  const std::vector<Row> rows = {
      // The signed one-way entry by its sign; other symbols, and another case of this one, are skipped.
      {"one-way", "both", "relay_swap_positions_oneway.json", true,
       R"({"long":{"total":0,"free":null,"averagePrice":null,"leverage":null},)"
       R"("short":{"total":2.0,"free":2.0,"averagePrice":25.5,"leverage":5.0}})"},
      // Hedge entries by side; a "both" entry in hedge mode is dropped.
      {"hedge", "dual", "relay_swap_positions_dual.json", true,
       R"({"long":{"total":4.0,"free":3.0,"averagePrice":41000.0,"leverage":5.0},)"
       R"("short":{"total":2.0,"free":2.0,"averagePrice":43000.0,"leverage":5.0}})"},
      // Another symbol's entry without "free" is only noted.
      {"another's malformed entry", "both", "relay_swap_positions_foreign_malformed.json", true,
       R"({"long":{"total":1.0,"free":1.0,"averagePrice":30000.0,"leverage":3.0},)"
       R"("short":{"total":0,"free":null,"averagePrice":null,"leverage":null}})"},
  };
  for (const Row& row : rows) {
    auto dao = make_swap(row.mode);
    script("position", {reply_step(reply_file(row.file))});
    // Forced: the store of the key keeps the previous row's reply otherwise.
    EXPECT_EQ(run(dao->update_position(true)), row.refreshed) << row.name;
    EXPECT_EQ(text(dao->cache_position_data), row.cache) << row.name;
  }
  EXPECT_TRUE(logs_of("positionFormat").empty());
  // The pair's own entry without "free": false, one log, the cache kept.
  auto dao = make_swap("both");
  script("position", {reply_step(Json{{"positions", {{{"symbol", "BTC_USDT_PERP"}, {"side", "both"}, {"total", 1}}}}})});
  EXPECT_FALSE(run(dao->update_position(true)));
  EXPECT_EQ(logs_of("positionFormat").size(), 1u);
  // Before the mode is read nothing is asked.
  auto unset = make_swap();
  channel->calls.clear();
  EXPECT_FALSE(run(unset->update_position()));
  EXPECT_TRUE(calls_of("position").empty());
}

TEST_F(PionexSwapDaoTest, OnePositionRequestServesTheKeyAndAFailedOneHoldsNobodyUp) {
  auto first = make_swap("both");
  auto second = make_swap("both");
  script("position", {raise_step(20504), reply_step(reply_file("relay_swap_positions_oneway.json"))});
  EXPECT_FALSE(run(first->check_update_position(true)));
  // The failed fetch left no entry: the next caller asks at once, without waiting.
  EXPECT_TRUE(run(second->update_position()));
  EXPECT_TRUE(waits().empty());
  EXPECT_TRUE(run(first->update_position()));
  EXPECT_EQ(calls_of("position").size(), 2u);
  EXPECT_EQ(text(first->cache_position_data), text(second->cache_position_data));
  EXPECT_EQ(text(calls_of("position").back()["sign_data"]["params"]), R"({"symbol":"BTC_USDT_PERP"})");
  // A forced refresh asks again.
  EXPECT_TRUE(run(first->update_position(true)));
  EXPECT_EQ(calls_of("position").size(), 3u);
}

TEST_F(PionexSwapDaoTest, TheLeverageIsCachedPerMarginMode) {
  auto dao = make_swap("both");
  dao->margin_mode = "cross";
  script("leverage", {reply_step(Json{{"leverage", "10"}}), reply_step(Json{{"leverage", 3}})});
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 10.0);
  EXPECT_EQ(run(dao->get_leverage_detail("short")), 10.0);
  // A wall clock set two hours on leaves the entry fresh: it ages on the steady clock.
  clock.shift_wall(7200);
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 10.0);
  EXPECT_EQ(calls_of("leverage").size(), 1u);
  // A change is cached as sent; another margin mode reads its own entry.
  EXPECT_TRUE(run(dao->adjust_leverage_detail(20)));
  EXPECT_EQ(text(calls_of("adjustLeverage").back()["sign_data"]["body"]), R"({"symbol":"BTC_USDT_PERP","leverage":"20"})");
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 20.0);
  EXPECT_TRUE(run(dao->adjust_margin_mode_detail("isolated")));
  EXPECT_EQ(calls_of("adjustMarginMode").back()["sign_data"]["body"]["isolatedMode"], "ISOLATED");
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 3.0);
  EXPECT_EQ(calls_of("leverage").size(), 2u);
  // An hour later the entry is stale.
  later(3600);
  run(dao->get_leverage_detail("long"));
  EXPECT_EQ(calls_of("leverage").size(), 3u);
}

TEST_F(PionexSwapDaoTest, BalancesFeesAndFunding) {
  auto dao = make_swap("both");
  script("balance", {reply_step(reply_file("relay_swap_balance.json"))});
  ASSERT_TRUE(run(dao->update_balance()));
  EXPECT_EQ(text(dao->cache_balance_data), R"({"usdt":{"total":250.5,"free":200.0}})");
  EXPECT_EQ(text(calls_of("balance").back()["send_data"]["forward"]), R"({"coin":"usdt"})");
  script("getTradeFee", {reply_step(reply_file("relay_trade_fee.json"))});
  const auto fee = run(dao->get_trade_fee_detail());
  ASSERT_TRUE(fee);
  EXPECT_EQ(fee->to_json()["open_maker"], "0.0005");
  script("getFundRatio", {reply_step(reply_file("relay_fund_ratio.json"))});
  EXPECT_EQ(text(run(dao->get_fund_ratio_detail())), R"({"fund_ratio":"-0.0001","fund_time":1700006400000})");
  script("getFundRatio", {reply_step(Json{{"BTC_USDT_PERP", Json::array()}})});
  EXPECT_TRUE(run(dao->get_fund_ratio_detail()).is_null());
  script("fundDetails", {reply_step(Json{{"lists", Json::array()}})});
  EXPECT_EQ(run(dao->get_fund_history_detail()), Json({{"lists", Json::array()}}));
  EXPECT_EQ(text(calls_of("fundDetails").back()["sign_data"]["params"]), R"({"symbol":"BTC_USDT_PERP"})");
  EXPECT_TRUE(run(dao->get_margin_free_balance()).is_null());
}

}  // namespace
