// The hedge engine's start-up: the parameter record read into the settings,
// both legs built through the factory, the direction and its restored
// bookkeeping, the refusals the host shows (10016 naming the key, 10014,
// 10012), and the status record whose keys are the start parameters.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hedging_fixture.h"
#include "lib/time_util.h"
#include "support/report_channel.h"

namespace {

using lib::Json;
using support::hedging_fixture::hedge_params;
using support::hedging_fixture::HedgingFixture;
using support::hedging_fixture::ProbeHedge;
using support::hedging_fixture::SPOT_ID;
using support::hedging_fixture::SWAP_ID;

class HedgingBaseTest : public HedgingFixture {};

TEST_F(HedgingBaseTest, InitReadsTheRecordIntoAHighOpeningRun) {
  Json params = hedge_params();
  params["op"] = "OPEN";
  params["number"] = "3.9";
  params["is_equal_amount"] = "false";
  params["is_transfer"] = "true";
  params["primary"]["over"] = 0.001;
  params["primary"]["side"] = "ASK";
  params["secondary"]["side"] = "Bid";
  params["secondary"]["isolated"] = "True";
  params["secondary"]["trade_type"] = "Margin";
  const auto hedge = ready_hedge(params);
  EXPECT_TRUE(hedge->open);
  EXPECT_FALSE(hedge->close);
  EXPECT_TRUE(hedge->high);
  EXPECT_FALSE(hedge->low);
  EXPECT_EQ(hedge->high_open_pct, 0.01);
  EXPECT_EQ(hedge->high_close_pct, 0.002);
  EXPECT_FALSE(hedge->low_open_pct);
  EXPECT_EQ(hedge->max_number, 3);
  EXPECT_EQ(hedge->open_trade, 100);
  EXPECT_FALSE(hedge->is_equal_amount);
  EXPECT_TRUE(hedge->is_transfer);
  EXPECT_EQ(hedge->open_total_trade, 1000);
  EXPECT_EQ(hedge->primary.total_trade, 500);
  EXPECT_DOUBLE_EQ(hedge->primary.order->bid_taker_slip, 1.001);
  EXPECT_DOUBLE_EQ(hedge->primary.order->ask_taker_slip, 0.999);
  EXPECT_DOUBLE_EQ(hedge->secondary.order->bid_taker_slip, 1.0005);
  EXPECT_EQ(hedge->secondary.leverage, 2);
  EXPECT_EQ(hedge->secondary.order->leverage, 2);
  EXPECT_EQ(hedge->primary.symbol, hedge->primary.order->symbol);
  ASSERT_EQ(factory_args.size(), 2u);
  // No margin coin given: the engine's spot currency; an unknown trade type and "True" pass as none.
  EXPECT_EQ(factory_args[0].margin_coin, std::optional<std::string>("USDT"));
  EXPECT_TRUE(factory_args[1].isolated.is_null());
  // Price types "maker" against "market": the primary leg takes the one-step price.
  EXPECT_TRUE(hedge->high_open_check_ratio_state);
}

TEST_F(HedgingBaseTest, PriceTypesSetTheFourPriceFlagsTogether) {
  struct Case {
    const char* primary;
    const char* secondary;
    bool flags;
  };
  for (const Case& c : {Case{"maker", "maker", true}, Case{"market", "market", true}, Case{"maker", "market", true},
                        Case{"market", "maker", false}, Case{"over", "maker", false}}) {
    Json params = hedge_params();
    params["primary"]["price_type"] = c.primary;
    params["secondary"]["price_type"] = c.secondary;
    const auto hedge = ready_hedge(params);
    for (const bool flag : {hedge->high_open_check_ratio_state, hedge->high_close_check_ratio_state,
                            hedge->low_open_check_ratio_state, hedge->low_close_check_ratio_state}) {
      EXPECT_EQ(flag, c.flags) << c.primary << "/" << c.secondary;
    }
  }
}

TEST_F(HedgingBaseTest, RefusalsNameTheKeyTheHostShows) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string param;
  };
  const std::vector<Case> cases = {
      {"no op", [](Json& p) { p.erase("op"); }, "op"},
      {"op hold", [](Json& p) { p["op"] = "hold"; }, "op"},
      {"open without its ratio", [](Json& p) { p.erase("open_ratio"); }, "open_ratio"},
      {"close without its ratio",
       [](Json& p) {
         p["op"] = "close";
         p.erase("close_ratio");
       },
       "close_ratio"},
      {"open without trade", [](Json& p) { p.erase("trade"); }, "trade"},
      {"trade no number", [](Json& p) { p["trade"] = "abc"; }, "trade"},
      {"number 0", [](Json& p) { p["number"] = 0; }, "number"},
      {"number below 0", [](Json& p) { p["number"] = "-2"; }, "number"},
      {"no primary map", [](Json& p) { p.erase("primary"); }, "primary"},
      // A leg that is no map cannot hold its keys: the key looked up is named.
      {"primary leg no map", [](Json& p) { p["primary"] = "BTC"; }, "primary.identifier"},
      {"secondary leg a list", [](Json& p) { p["secondary"] = Json::array({SWAP_ID}); }, "secondary.identifier"},
      {"no identifier", [](Json& p) { p["primary"].erase("identifier"); }, "primary.identifier"},
      {"no key", [](Json& p) { p["secondary"].erase("api_key_id"); }, "secondary.api_key_id"},
      {"leverage no number", [](Json& p) { p["primary"]["leverage"] = "abc"; }, "primary.leverage"},
      {"secondary leverage missing", [](Json& p) { p["secondary"].erase("leverage"); }, "secondary.leverage"},
      {"over of 1", [](Json& p) { p["primary"]["over"] = 1; }, "primary.over"},
      {"over below 0", [](Json& p) { p["secondary"]["over"] = -0.1; }, "secondary.over"},
      {"no side", [](Json& p) { p["primary"].erase("side"); }, "primary.side"},
      {"price type limit", [](Json& p) { p["primary"]["price_type"] = "limit"; }, "primary.price_type"},
      {"both price types bad",
       [](Json& p) {
         p["primary"]["price_type"] = "Maker";
         p["secondary"]["price_type"] = "taker";
       },
       "primary.price_type"},
      {"secondary price type missing",
       [](Json& p) {
         p["primary"]["price_type"] = "limit";
         p["secondary"].erase("price_type");
       },
       "secondary.price_type"},
      {"opening without a leg budget", [](Json& p) { p["primary"].erase("total_trade"); }, "primary.total_trade"},
      {"operator unknown", [](Json& p) { p["openOperator"] = "xor"; }, "openOperator"},
      {"comparison unknown",
       [](Json& p) {
         p["openOperator"] = "and";
         p["openFeeOperator"] = "ge";
       },
       "openFeeOperator"},
      {"close comparison unknown",
       [](Json& p) {
         p["closeOperator"] = "or";
         p["closeFeeOperator"] = "eq";
       },
       "closeFeeOperator"},
      // The long perpetual earns a falling rate: an opening wants it below the threshold.
      {"open comparison against the swap's side",
       [](Json& p) {
         p["openOperator"] = "and";
         p["openFeeOperator"] = "gt";
       },
       "openFeeOperator"},
      {"close comparison against the swap's side",
       [](Json& p) {
         p["closeOperator"] = "and";
         p["closeFeeOperator"] = "lt";
       },
       "closeFeeOperator"},
  };
  for (const Case& c : cases) {
    Json params = hedge_params();
    c.change(params);
    const auto refusal = hedge_refusal(params);
    EXPECT_EQ(refusal.code, 10016) << c.name;
    EXPECT_EQ(refusal.log_key, std::optional<std::string>("params_error")) << c.name;
    EXPECT_EQ(refusal.params, (Json{{"param", c.param}})) << c.name;
    EXPECT_EQ(refusal.message, "参数" + c.param + "有误") << c.name;
  }
}

TEST_F(HedgingBaseTest, SidesThatAreNotOppositeAndOtherFaultsHaveTheirOwnCodes) {
  for (const auto& sides : {std::pair{"bid", "bid"}, std::pair{"sell", "buy"}}) {
    Json params = hedge_params();
    params["primary"]["side"] = sides.first;
    params["secondary"]["side"] = sides.second;
    const auto refusal = hedge_refusal(params);
    EXPECT_EQ(refusal.code, 10014);
    EXPECT_EQ(refusal.log_key, std::optional<std::string>("the_same_order_side"));
    EXPECT_EQ(refusal.message, "交易对买卖方向需要相反");
  }
  swap_build_fails = true;
  const auto refusal = hedge_refusal(hedge_params());
  EXPECT_EQ(refusal.code, 10012);
  EXPECT_EQ(refusal.log_key, std::optional<std::string>("strategy_init_error"));
  EXPECT_EQ(refusal.message, "策略初始化有误");
}

// An init that fails after a leg was built closes it: its refresh loops
// would run on for a hedge that never starts.
TEST_F(HedgingBaseTest, AFailedInitClosesTheLegsItBuilt) {
  swap_build_fails = true;
  hedge_refusal(hedge_params());
  ASSERT_TRUE(order);
  EXPECT_EQ(order->closes, 1) << "the primary, built before the secondary failed";
  EXPECT_FALSE(order->run_state);

  swap_build_fails = false;
  Json same_sides = hedge_params();
  same_sides["secondary"]["side"] = "ask";
  EXPECT_EQ(hedge_refusal(same_sides).code, 10014);
  EXPECT_EQ(order->closes, 1);
  EXPECT_EQ(swap_order->closes, 1);

  // A good init closes nothing.
  const auto hedge = ready_hedge();
  EXPECT_EQ(order->closes, 0);
  EXPECT_EQ(swap_order->closes, 0);
}

TEST_F(HedgingBaseTest, AClosingRunReadsNoTradeAndPicksTheOpenPriceItCloses) {
  struct Case {
    bool high;
    Json primary_real;
    Json secondary_real;
    bool uses_real;
  };
  for (const Case& c : {Case{true, nullptr, nullptr, false}, Case{true, 100, 0, false}, Case{true, 100, -1, true},
                        Case{false, 100, -1, false}, Case{false, 100, 101, true}}) {
    Json params = hedge_params();
    params["op"] = "close";
    params.erase("trade");
    params["primary"].erase("total_trade");
    if (!c.high) {
      params["primary"]["side"] = "bid";
      params["secondary"]["side"] = "ask";
    }
    params["primary"]["price_average"] = 90;
    params["secondary"]["price_average"] = 91;
    params["primary"]["price_average_real"] = c.primary_real;
    params["secondary"]["price_average_real"] = c.secondary_real;
    params["primary"]["total_sheet"] = 10;
    params["primary"]["open_sheet"] = 4;
    const auto hedge = ready_hedge(params);
    EXPECT_FALSE(hedge->open_trade);
    EXPECT_FALSE(hedge->primary.total_trade);
    const auto& p = hedge->primary.book(c.high);
    const auto& s = hedge->secondary.book(c.high);
    EXPECT_EQ(p.use_open_price, c.uses_real ? p.real_open_price : std::optional<double>(90.0));
    EXPECT_EQ(s.use_open_price, c.uses_real ? s.real_open_price : std::optional<double>(91.0));
    // A closing run holds what the record says it holds.
    EXPECT_EQ(p.sheet, 10);
  }
}

TEST_F(HedgingBaseTest, ContinuationValuesComeBackOnlyForAContinuedRun) {
  Json params = hedge_params();
  params["primary"]["total_sheet"] = 10;
  params["primary"]["open_sheet"] = 4;
  params["primary"]["price_average"] = "abc";
  params["primary"]["open_trade_now"] = 100;
  params["primary"]["close_sheet"] = 3;
  params["primary"]["open_use"] = 7;
  const auto fresh = ready_hedge(params);
  EXPECT_EQ(fresh->primary.high.now_open_currency, 0);
  EXPECT_EQ(fresh->primary.high.close_sheet, 0);
  EXPECT_EQ(fresh->primary.high.open_price, 0.0);
  EXPECT_EQ(fresh->primary.high.open_use, 0);
  // An opening run holds its plain open sheets; the record's total stays apart.
  EXPECT_EQ(fresh->primary.high.sheet, 4);
  EXPECT_EQ(fresh->primary.total_sheet, 10);
  const auto continued = ready_hedge(params, true);
  EXPECT_EQ(continued->primary.high.now_open_currency, 100);
  EXPECT_EQ(continued->primary.high.close_sheet, 3);
  EXPECT_EQ(continued->primary.high.open_use, 0);
}

TEST_F(HedgingBaseTest, TheStatusRecordCarriesTheStartKeysInOrder) {
  Json params = hedge_params();
  params["openOperator"] = "and";
  params["openFeeRate"] = 0.001;
  params["openFeeOperator"] = "lt";
  params["primary"]["open_trade"] = 250;
  params["primary"]["open_amount"] = 2.5;
  params["primary"]["price_average"] = 100;
  const auto hedge = ready_hedge(params);
  run(hedge->send_info());
  const std::vector<Json> infos = channel->of_type("info");
  ASSERT_EQ(infos.size(), 1u);
  const Json& record = infos[0];
  EXPECT_EQ(support::hedge_record::keys_of(record), support::hedge_record::RECORD_KEYS);
  EXPECT_EQ(record["op"], "open");
  EXPECT_EQ(record["number"], 2);
  EXPECT_EQ(record["openOperator"], "and");
  EXPECT_EQ(record["openFeeRate"], "0.001");
  EXPECT_EQ(record["openFeeOperator"], "lt");
  // No close condition given: the operator empty, the rate unset, the comparison none.
  EXPECT_EQ(record["closeOperator"], "");
  EXPECT_EQ(record["closeFeeRate"], "None");
  EXPECT_TRUE(record["closeFeeOperator"].is_null());
  EXPECT_TRUE(record["updateTime"].is_string());
  for (const char* leg : {"primary", "secondary"}) {
    EXPECT_EQ(support::hedge_record::keys_of(record[leg]), support::hedge_record::LEG_KEYS) << leg;
  }
  EXPECT_EQ(record["primary"]["identifier"], SPOT_ID);
  EXPECT_EQ(record["primary"]["open_trade"], 250);
  EXPECT_EQ(record["primary"]["price_average"], 100);
  EXPECT_EQ(record["primary"]["side"], "ask");
  EXPECT_EQ(record["secondary"]["leverage"], 2);
  EXPECT_TRUE(record["secondary"]["over"].is_null());
}

TEST_F(HedgingBaseTest, TheRecordHandedBackResumesTheRun) {
  Json params = hedge_params();
  params["primary"]["open_trade"] = 250;
  params["primary"]["open_sheet"] = 2.5;
  params["primary"]["open_amount"] = 2.5;
  params["primary"]["price_average"] = 100;
  params["primary"]["open_trade_now"] = 250;
  const auto first = ready_hedge(params, true);
  run(first->send_info());
  Json resumed = channel->of_type("info").back();
  resumed["op"] = "close";
  const auto second = ready_hedge(resumed, true);
  EXPECT_TRUE(second->close);
  EXPECT_EQ(second->primary.high.open_currency, 250);
  EXPECT_EQ(second->primary.high.now_open_currency, 250);
  EXPECT_EQ(second->primary.high.use_open_price, 100.0);
  EXPECT_EQ(second->max_number, 2);
}

// The records go through the runtime's status sender: each request is served
// at once (no interval, no spacing with other strategies), stopped or not;
// requests that come while one is in flight are served by one record built
// after it; a refused record is logged, never raised.
TEST_F(HedgingBaseTest, StatusRequestsAreServedAtOnceAndOneInFlightIsFollowedByTheNewest) {
  const auto hedge = ready_hedge();
  const auto host = std::make_shared<support::ReportChannel>();
  hedge->conn_dao = host;
  const auto open_trade = [&](std::size_t at) { return host->infos.at(at).data["primary"]["open_trade"]; };

  // Not running (a run's last word): two requests, two records, no wait.
  const double before = lib::time_util::local_seconds();
  run(hedge->send_info());
  run(hedge->send_info());
  ASSERT_EQ(host->infos.size(), 2u);
  for (const auto& sent : host->infos) {
    EXPECT_EQ(sent.type, "info");
    EXPECT_DOUBLE_EQ(sent.time, before);
  }

  // Running, the host slow to answer: two more requests during the send are
  // served by one record with the figures of after the change.
  hedge->core.run_state = true;
  host->info_answers.push_back({.delay = 5});
  bool first = false, second = false, third = false;
  in_background(hedge->send_info(), first);
  advance(1);
  ASSERT_EQ(host->infos.size(), 3u);
  hedge->primary.high.open_currency = 300;
  in_background(hedge->send_info(), second);
  in_background(hedge->send_info(), third);
  advance(10);
  EXPECT_TRUE(first && second && third);
  ASSERT_EQ(host->infos.size(), 4u);
  EXPECT_EQ(open_trade(2), 0);
  EXPECT_EQ(open_trade(3), 300);
  EXPECT_GE(host->infos[3].time, host->infos[2].time + 5);

  // A refusal after the run: logged, not raised, not sent again.
  hedge->core.run_state = false;
  host->info_answers.push_back({.request_code = 3001});
  run(hedge->send_info());
  advance(5);
  EXPECT_EQ(host->infos.size(), 5u);

  // No direction: nothing to report.
  hedge->high = hedge->low = false;
  run(hedge->send_info());
  EXPECT_EQ(host->infos.size(), 5u);
}

}  // namespace
