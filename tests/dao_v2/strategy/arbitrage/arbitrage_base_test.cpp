// The arbitrage engine's state and configuration: the order lock, the legs'
// readiness, the start parameters and their checks, the investment split,
// the status record and the live reset.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/time_util.h"
#include "support/arbitrage_fixture.h"

namespace {

using support::arbitrage_fixture::ArbitrageFixture;
using support::arbitrage_fixture::fresh_params;
using support::arbitrage_fixture::ProbeArbitrage;
using support::arbitrage_fixture::SPOT_ID;
using support::arbitrage_fixture::SWAP_ID;
using lib::Json;

class ArbitrageBaseTest : public ArbitrageFixture {};

TEST_F(ArbitrageBaseTest, AFreshObjectHoldsTheDefaultsAndItsOwnQueue) {
  auto first = make_arb();
  auto second = std::make_shared<ProbeArbitrage>(fresh_params(), runner, Json("arb-2"));
  EXPECT_EQ(first->request_origin, "quant:arb");
  EXPECT_EQ(first->process_type_name, "arb");
  EXPECT_EQ(first->number, 1);
  EXPECT_EQ(first->min_multiple, 2);
  EXPECT_EQ(first->fund_update_interval, 60);
  EXPECT_EQ(first->book_timeout, 10000);
  EXPECT_EQ(first->book_market_timeout, 5000);
  EXPECT_EQ(first->stop_state_send_interval, 10);
  EXPECT_TRUE(first->is_high && first->open && first->close && first->is_auto_position);
  EXPECT_FALSE(first->open_fee_ratio.has_value());
  first->op_list.push_back({});
  EXPECT_TRUE(second->op_list.empty());
}

TEST_F(ArbitrageBaseTest, TheOrderLockIsTakenOnceAndNeverByAStoppedStrategy) {
  auto s = make_arb();
  EXPECT_FALSE(s->lock_for_order());  // not running yet
  EXPECT_FALSE(s->order_state);
  s->core.run_state = true;
  EXPECT_TRUE(s->lock_for_order());
  EXPECT_FALSE(s->lock_for_order());
  s->core.run_state = false;
  EXPECT_FALSE(s->lock_for_order());
  EXPECT_TRUE(s->order_state);  // still its holder's
  s->unlock_for_order();
  s->unlock_for_order();  // a free lock stays free
  EXPECT_FALSE(s->order_state);
  s->core.run_state = true;
  EXPECT_TRUE(s->lock_for_order());
}

TEST_F(ArbitrageBaseTest, ReadinessNeedsBothLegsUsableAndTheRun) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> primary_error_age;  // seconds since the last failure
    bool primary_flags;
    bool secondary_flags;
    bool running;
    bool ready;
    bool api_state;
  };
  const std::vector<Case> cases = {
      {"both usable", std::nullopt, true, true, true, true, true},
      {"primary failed lately", 10, false, true, true, false, false},
      {"a failure 601 s old is forgotten", 601, false, true, true, true, true},
      {"a failure 600 s old still counts", 600, false, true, true, false, false},
      {"secondary failed lately", std::nullopt, true, false, true, false, false},
      {"stopped", std::nullopt, true, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = bare_arb();
    const std::int64_t now = lib::time_util::steady_whole_seconds();
    dao->error_time = c.primary_error_age ? std::optional<std::int64_t>(now - *c.primary_error_age) : std::nullopt;
    dao->balance_state = c.primary_flags;
    future_dao->error_time = c.secondary_flags ? std::nullopt : std::optional<std::int64_t>(now);
    future_dao->balance_state = c.secondary_flags;
    s->core.run_state = c.running;
    EXPECT_EQ(run(s->check_open_state()), c.ready);
    EXPECT_EQ(s->api_state, c.api_state);
  }
}

TEST_F(ArbitrageBaseTest, StartParametersAreRefusedByTheirFirstBadKey) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* param;
  };
  const std::vector<Case> cases = {
      {"primary side", [](Json& p) { p["primary"]["side"] = "buy"; }, "primary.side"},
      {"secondary side missing", [](Json& p) { p["secondary"].erase("side"); }, "secondary.side"},
      {"price type", [](Json& p) { p["secondary"]["priceType"] = "limit"; }, "secondary.priceType"},
      {"operator in upper case", [](Json& p) { p["openOperator"] = "AND"; }, "openOperator"},
      {"operator null", [](Json& p) { p["closeOperator"] = nullptr; }, "closeOperator"},
      {"compare type before the rate",
       [](Json& p) {
         p["openOperator"] = "or";
         p["openFeeOperator"] = "ge";
       },
       "openFeeOperator"},
      {"rate missing", [](Json& p) { p["closeOperator"] = "and"; }, "closeFeeRate"},
      {"open ratio missing", [](Json& p) { p.erase("openRatio"); }, "openRatio"},
      {"close ratio unreadable", [](Json& p) { p["closeRatio"] = "x"; }, "closeRatio"},
      {"number 0", [](Json& p) { p["number"] = 0; }, "number"},
      {"total missing", [](Json& p) { p.erase("totalTrade"); }, "totalTrade"},
      {"one trade negative", [](Json& p) { p["oneTrade"] = -1; }, "oneTrade"},
      {"leverage", [](Json& p) { p["primary"]["leverage"] = -2; }, "primary.leverage"},
      {"negative figure", [](Json& p) { p["secondary"]["amount"] = -1; }, "secondary.amount"},
      {"figures primary first per key",
       [](Json& p) {
         p["secondary"]["trade"] = -1;
         p["primary"]["sheet"] = -1;
       },
       "secondary.trade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json p = fresh_params();
    c.change(p);
    const auto e = init_refusal(p);
    EXPECT_EQ(e.code, 10016);
    EXPECT_EQ(e.params, (Json{{"param", c.param}}));
    EXPECT_EQ(orders_built, 0);
  }
}

TEST_F(ArbitrageBaseTest, LegsOnOneSideAreRefusedAfterTheParametersBeforeAnyOrderObject) {
  Json p = fresh_params();
  p["secondary"]["side"] = "ask";
  const auto e = init_refusal(p);
  EXPECT_EQ(e.code, 10014);
  EXPECT_EQ(e.log_key, "the_same_order_side");
  EXPECT_EQ(orders_built, 0);
}

TEST_F(ArbitrageBaseTest, AStartNormalisesTheLegsAndBuildsBoth) {
  Json p = fresh_params();
  p["primary"]["leverage"] = "abc";
  p["secondary"]["leverage"] = 3;
  p["primary"]["trade"] = 100;
  p["primary"]["over"] = 0.0005;
  p["secondary"]["over"] = 0.001;
  p["secondary"]["checkSymbol"] = "BTCUSDT_OLD";
  p["openOperator"] = "";
  p["openFeeRate"] = "abc";  // ignored without an operator
  p["closeOperator"] = "and";
  p["closeFeeRate"] = 0.0001;
  p["number"] = 0.5;
  p["usedTrade"] = "abc";
  auto s = ready_arb(p);
  EXPECT_EQ(s->strategy_status, "running");
  EXPECT_TRUE(s->is_high);
  EXPECT_EQ(s->primary_config["leverage"], "1");
  EXPECT_EQ(s->secondary_config["leverage"], "3.0");
  EXPECT_EQ(s->primary_config["trade"], "100.0");
  EXPECT_EQ(s->primary_config["amount"], "0");
  EXPECT_EQ(s->primary_config["fee"], "0");
  EXPECT_EQ(s->primary_config["sheetIsCont"], false);
  EXPECT_EQ(s->secondary_config["sheetIsCont"], s->secondary_order->is_cont);
  EXPECT_EQ(s->primary_config["currency"], "750.0");
  EXPECT_EQ(s->secondary_config["currency"], "250.0");
  EXPECT_DOUBLE_EQ(s->primary_order->bid_taker_slip, 1.0005);
  EXPECT_DOUBLE_EQ(s->primary_order->ask_taker_slip, 0.9995);
  EXPECT_DOUBLE_EQ(s->secondary_order->bid_taker_slip, 1.0005);  // 0.001 itself leaves the slips
  EXPECT_DOUBLE_EQ(s->secondary_order->leverage, 3);
  EXPECT_EQ(s->primary_identifier, SPOT_ID);
  EXPECT_EQ(s->secondary_identifier, SWAP_ID);
  EXPECT_EQ(s->primary_symbol, "BTCUSDT");
  EXPECT_EQ(s->secondary_symbol, "BTCUSDT_OLD");
  EXPECT_EQ(s->open_op_type, "");
  EXPECT_FALSE(s->open_fee_ratio.has_value());
  EXPECT_EQ(s->close_fee_ratio, 0.0001);
  EXPECT_EQ(s->number, 0.5);
  EXPECT_EQ(s->used_trade, 0);
}

TEST_F(ArbitrageBaseTest, AFailedSecondLegClosesTheFirst) {
  swap_build_fails = true;
  make_arb();
  EXPECT_TRUE(init_failure_of(arb));
  ASSERT_TRUE(order);
  EXPECT_EQ(order->closes, 1);
}

TEST_F(ArbitrageBaseTest, TheInvestmentIsSharedInverselyToTheLeverages) {
  struct Case {
    double total;
    const char* primary_leverage;
    const char* secondary_leverage;
    const char* primary;
    const char* secondary;
  };
  const std::vector<Case> cases = {
      {1000, "1", "3.0", "750.0", "250.0"},
      {1000, "3.0", "2.0", "400.0", "600.0"},
      {100, "1", "2.0", "66.66666667", "33.33333333"},
      {1.00000001, "1", "2.0", "0.66666667", "0.33333334"},
      {100, "x", "1", "50.0", "50.0"},  // unreadable counts 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    auto s = bare_arb();
    s->total_trade = c.total;
    s->primary_config["leverage"] = c.primary_leverage;
    s->secondary_config["leverage"] = c.secondary_leverage;
    run(s->_init_currency());
    EXPECT_EQ(s->primary_config["currency"], c.primary);
    EXPECT_EQ(s->secondary_config["currency"], c.secondary);
  }
}

TEST_F(ArbitrageBaseTest, TheStatusRecordIsTheConfigurationAsText) {
  auto fresh = make_arb();
  const Json before = run(fresh->get_info());
  EXPECT_TRUE(before["primary"].is_null());
  EXPECT_EQ(before["openRatio"], "0");
  EXPECT_EQ(before["number"], "1");
  EXPECT_EQ(before["openFeeRate"], "");
  EXPECT_EQ(before["tradeUnit"], "");

  Json p = fresh_params();
  p["primary"]["checkSymbol"] = nullptr;
  p["tradeUnit"] = "USDT";
  auto s = ready_arb(p);
  const Json info = run(s->get_info());
  const std::vector<std::string> keys = {"primary",     "secondary",       "openRatio",     "closeRatio",
                                         "number",      "totalTrade",      "oneTrade",      "usedTrade",
                                         "tradeUnit",   "openOperator",    "openFeeRate",   "openFeeOperator",
                                         "closeOperator", "closeFeeRate", "closeFeeOperator"};
  std::vector<std::string> got;
  for (auto it = info.begin(); it != info.end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, keys);
  EXPECT_EQ(info["openRatio"], "0.01");
  EXPECT_EQ(info["number"], "1.0");
  EXPECT_EQ(info["totalTrade"], "1000.0");
  EXPECT_EQ(info["usedTrade"], "0.0");
  EXPECT_EQ(info["tradeUnit"], "USDT");
  EXPECT_EQ(info["closeFeeRate"], "");
  EXPECT_EQ(info["primary"]["checkSymbol"], "BTCUSDT");
  EXPECT_EQ(s->primary_config["checkSymbol"], "BTCUSDT");
}

TEST_F(ArbitrageBaseTest, AResetChecksWhatItCarriesAndAppliesAllOrNothing) {
  struct Case {
    const char* name;
    Json params;
    const char* refused;  // the parameter named, or nullptr when applied
    std::function<void(const ProbeArbitrage&)> check;
  };
  const auto unchanged = [](const ProbeArbitrage& s) {
    EXPECT_EQ(s.open_ratio, 0.01);
    EXPECT_EQ(s.number, 1);
    EXPECT_EQ(s.primary_config["priceType"], "maker");
  };
  const std::vector<Case> cases = {
      {"not a map", Json::array(), nullptr, unchanged},
      {"empty map keeps everything", Json::object(), nullptr,
       [](const ProbeArbitrage& s) {
         EXPECT_EQ(s.open_ratio, 0.01);
         EXPECT_EQ(s.primary_config["currency"], "500.0");
       }},
      {"number as text", Json{{"number", "3"}}, nullptr, [](const ProbeArbitrage& s) { EXPECT_EQ(s.number, 3); }},
      {"number 0.5", Json{{"number", 0.5}}, "number", unchanged},
      {"unreadable total stays", Json{{"totalTrade", "abc"}}, nullptr,
       [](const ProbeArbitrage& s) { EXPECT_EQ(s.total_trade, 1000); }},
      {"new total is split", Json{{"totalTrade", 200}}, nullptr,
       [](const ProbeArbitrage& s) { EXPECT_EQ(s.secondary_config["currency"], "100.0"); }},
      {"one trade 0", Json{{"oneTrade", 0}}, "oneTrade", unchanged},
      {"rate empty means none", Json{{"openFeeRate", ""}, {"openOperator", "and"}}, nullptr,
       [](const ProbeArbitrage& s) {
         EXPECT_FALSE(s.open_fee_ratio.has_value());
         EXPECT_EQ(s.open_op_type, "and");
       }},
      {"rate not a number", Json{{"closeFeeRate", "x"}}, "closeFeeRate", unchanged},
      {"operator empty is no funding condition", Json{{"openOperator", ""}}, nullptr,
       [](const ProbeArbitrage& s) { EXPECT_EQ(s.open_op_type, ""); }},
      {"operator unknown", Json{{"closeOperator", "xor"}}, "closeOperator", unchanged},
      {"price type with a ratio", Json{{"openRatio", 0.5}, {"primary", Json{{"priceType", "limit"}}}},
       "primary.priceType", unchanged},
      {"price type", Json{{"secondary", Json{{"priceType", "over"}}}}, nullptr,
       [](const ProbeArbitrage& s) { EXPECT_EQ(s.secondary_config["priceType"], "over"); }},
      {"first bad key only", Json{{"number", 0}, {"totalTrade", -1}}, "number", unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = bare_arb();
    s->total_trade = 1000;
    s->primary_config["leverage"] = "1";
    s->secondary_config["leverage"] = "1";
    try {
      run(s->reset_conf(c.params));
      EXPECT_EQ(c.refused, nullptr);
    } catch (const exceptions::common_exception::CommonException& e) {
      ASSERT_NE(c.refused, nullptr);
      EXPECT_EQ(e.code, 10016);
      EXPECT_EQ(e.params, (Json{{"param", c.refused}}));
    }
    c.check(*s);
  }
}

TEST_F(ArbitrageBaseTest, AResetDoesNotRetestWhatItLeavesOut) {
  // A start may hold values a reset would refuse (a number of 0.5, no price
  // type): a reset that does not carry them must still go through.
  auto s = bare_arb();
  s->number = 0.5;
  s->primary_config.erase("priceType");
  run(s->reset_conf(Json{{"openRatio", 0.02}}));
  EXPECT_EQ(s->open_ratio, 0.02);
  EXPECT_EQ(s->number, 0.5);
}

}  // namespace
