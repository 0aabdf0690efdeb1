// The triangle engine's state and configuration: the order lock, the three
// legs' readiness, the start parameters and their checks, the legs' order
// objects, the status record and the live reset.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/time_util.h"
#include "support/tri_arb_fixture.h"

namespace {

using lib::Json;
using support::tri_arb_fixture::ETH_SWAP_ID;
using support::tri_arb_fixture::fresh_params;
using support::tri_arb_fixture::ProbeTriArb;
using support::tri_arb_fixture::SPOT_ID;
using support::tri_arb_fixture::SWAP_ID;
using support::tri_arb_fixture::TriArbFixture;

class BaseTriArbTest : public TriArbFixture {};

TEST_F(BaseTriArbTest, AFreshObjectHoldsTheDefaults) {
  auto s = make_tri();
  EXPECT_EQ(s->request_origin, "quant:triArb");
  EXPECT_EQ(s->process_type_name, "triArb");
  EXPECT_EQ(s->number, 1);
  EXPECT_EQ(s->min_multiple, 2);
  EXPECT_EQ(s->book_timeout, 10000);
  EXPECT_EQ(s->book_market_timeout, 5000);
  EXPECT_EQ(s->stop_state_send_interval, 10);
  EXPECT_EQ(s->ratio_precision, 8);
  EXPECT_TRUE(s->is_high && s->open && s->close && s->is_auto_position);
  EXPECT_FALSE(s->is_equal_amount);
  EXPECT_TRUE(s->op_list.empty());
  // The leg-order handler is the strategy's own and reads it back.
  ASSERT_NE(s->order_handler, nullptr);
  EXPECT_EQ(&s->order_handler->strategy, static_cast<dao_v2::strategy::common::positive_base::LegStrategy*>(s.get()));
  s->current_open_ratio = 0.03;
  s->current_close_ratio = -0.01;
  EXPECT_EQ(s->live_ratio(false), 0.03);
  EXPECT_EQ(s->live_ratio(true), -0.01);
  s->reset_check_number();
  EXPECT_EQ(s->live_ratio(false), 0.0);
  s->mark_process_error();
  EXPECT_TRUE(s->process_error);
}

TEST_F(BaseTriArbTest, TheOrderLockIsTakenOnceAndNeverByAStoppedStrategy) {
  auto s = make_tri();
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
}

TEST_F(BaseTriArbTest, ReadinessNeedsAllThreeLegsUsableAndTheRun) {
  struct Case {
    const char* name;
    int failed_leg;  // 0, 1, 2; -1 none
    bool running;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"all usable", -1, true, true},         {"primary failed lately", 0, true, false},
      {"secondary failed lately", 1, true, false}, {"tertiary failed lately", 2, true, false},
      {"stopped", -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = bare_tri();
    const std::int64_t now = lib::time_util::steady_whole_seconds();
    std::vector<dao_v2::exchange::base::BaseDao*> daos = {dao.get(), future_dao.get(), eth_dao.get()};
    for (auto* leg : daos) {
      leg->error_time = std::nullopt;
      leg->position_state = true;
    }
    if (c.failed_leg >= 0) {
      daos[c.failed_leg]->error_time = now;
      daos[c.failed_leg]->position_state = false;
    }
    s->core.run_state = c.running;
    EXPECT_EQ(run(s->check_open_state()), c.ready);
    EXPECT_EQ(s->api_state, c.failed_leg < 0);
  }
}

TEST_F(BaseTriArbTest, StartParametersAreRefusedByTheirFirstBadKeyBeforeAnyOrderObject) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* param;
  };
  const std::vector<Case> cases = {
      {"tertiary side", [](Json& p) { p["tertiary"]["side"] = "BID"; }, "tertiary.side"},
      {"sides before price types",
       [](Json& p) {
         p["primary"]["priceType"] = "limit";
         p["secondary"].erase("side");
       },
       "secondary.side"},
      {"price type", [](Json& p) { p["tertiary"]["priceType"] = "limit"; }, "tertiary.priceType"},
      {"open ratio unreadable", [](Json& p) { p["openRatio"] = "x"; }, "openRatio"},
      {"close ratio missing", [](Json& p) { p.erase("closeRatio"); }, "closeRatio"},
      {"number 0", [](Json& p) { p["number"] = 0; }, "number"},
      {"number missing", [](Json& p) { p.erase("number"); }, "number"},
      {"total negative", [](Json& p) { p["totalTrade"] = -1; }, "totalTrade"},
      {"one trade missing", [](Json& p) { p.erase("oneTrade"); }, "oneTrade"},
      {"leverage 0", [](Json& p) { p["tertiary"]["leverage"] = 0; }, "tertiary.leverage"},
      {"figures per key, then per leg",
       [](Json& p) {
         p["tertiary"]["trade"] = -1;
         p["primary"]["sheet"] = -1;
       },
       "tertiary.trade"},
      {"negative sheet", [](Json& p) { p["secondary"]["sheet"] = "-0.1"; }, "secondary.sheet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json p = fresh_params();
    c.change(p);
    orders_built = 0;
    const auto e = tri_refusal(p);
    EXPECT_EQ(e.code, 10016);
    EXPECT_EQ(e.params, (Json{{"param", c.param}}));
    EXPECT_EQ(orders_built, 0);
  }
}

TEST_F(BaseTriArbTest, AStartNormalisesTheLegsAndBuildsAllThree) {
  Json p = fresh_params();
  p["number"] = 0.5;  // any count above 0 is taken at start
  p["openRatio"] = -0.002;
  p["tradeUnit"] = nullptr;
  p["primary"]["leverage"] = "abc";
  p["secondary"]["leverage"] = 2;
  p["primary"]["trade"] = "x";
  p["tertiary"]["fee"] = -0.5;
  p["tertiary"]["amount"] = 0.00001;
  p["primary"]["over"] = 0.0002;
  p["secondary"]["over"] = 0.001;
  p["tertiary"]["checkSymbol"] = "";
  auto s = ready_tri(p);
  EXPECT_EQ(s->strategy_status, "running");
  EXPECT_EQ(s->number, 0.5);
  EXPECT_EQ(s->open_ratio, -0.002);
  EXPECT_EQ(s->trade_unit, "");
  EXPECT_EQ(s->currency_checks, 1);
  EXPECT_EQ(s->primary_config["leverage"], "1");
  EXPECT_EQ(s->secondary_config["leverage"], "2.0");
  EXPECT_EQ(s->secondary_order->leverage, 2);
  EXPECT_EQ(s->primary_config["trade"], "0");
  EXPECT_EQ(s->tertiary_config["fee"], "-0.5");
  EXPECT_EQ(s->tertiary_config["amount"], "1e-05");
  EXPECT_EQ(s->primary_order->bid_taker_slip, 1.0002);
  EXPECT_EQ(s->primary_order->ask_taker_slip, 0.9998);
  EXPECT_EQ(s->secondary_order->bid_taker_slip, 1.0005);  // 0.001 or more is ignored
  EXPECT_EQ(s->tertiary_order->identifier, ETH_SWAP_ID);
  EXPECT_EQ(s->tertiary_dao, eth_dao);
  EXPECT_EQ(s->tertiary_identifier, ETH_SWAP_ID);
  EXPECT_EQ(s->tertiary_symbol, "");  // empty text is a value
  EXPECT_EQ(s->secondary_symbol, "BTCUSDT");
  EXPECT_EQ(s->tertiary_side, "bid");
  for (const Json* leg : {&s->primary_config, &s->secondary_config, &s->tertiary_config}) {
    EXPECT_TRUE((*leg)["sheetIsCont"].is_boolean());
    EXPECT_TRUE(leg->contains("sheetUnit"));
    for (const char* key : {"leverage", "trade", "price", "amount", "sheet", "fee"}) {
      EXPECT_TRUE((*leg)[key].is_string()) << key;
    }
  }
  EXPECT_EQ(s->tertiary_config["sheetUnit"], "ETH");
  ASSERT_EQ(factory_args.size(), 3u);
  EXPECT_EQ(factory_args[2].api_key_id, "key-2");
  EXPECT_EQ(factory_args[2].request_origin, "quant:triArb");
}

// A leg that names its key has that account's configuration read as its
// order object is built (a contract places nothing without it); a leg left
// to the account's default key is built without.
TEST_F(BaseTriArbTest, KeyedLegsHaveTheirAccountSetUpAsTheyAreBuilt) {
  for (const bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "third leg keyed" : "third leg on the default key");
    Json p = fresh_params();
    if (!keyed) p["tertiary"].erase("api_key_id");
    auto s = ready_tri(p);
    EXPECT_TRUE(s->primary_order->api_key_must);
    EXPECT_TRUE(s->secondary_order->api_key_must);
    EXPECT_EQ(swap_order->account_confs, 1);
    EXPECT_EQ(s->tertiary_order->api_key_must, keyed);
    EXPECT_EQ(eth_order->account_confs, keyed ? 1 : 0);
    EXPECT_EQ(factory_args.back().api_key_id.has_value(), keyed);
    EXPECT_EQ(s->strategy_status, "running");
    factory_args.clear();
  }
}

// An account configuration that cannot be read fails init as a leg that
// cannot be built: that leg's object and those built before it are closed.
TEST_F(BaseTriArbTest, AKeyedLegWhoseAccountCannotBeSetUpFailsInit) {
  eth_account_conf_fails = true;
  make_tri();
  try {
    run(tri->init());
    ADD_FAILURE() << "accepted";
  } catch (const exceptions::common_exception::CommonException& e) {
    EXPECT_EQ(e.code, 9901);
    EXPECT_EQ(e.params, (Json{{"error", "Can't find order dao"}}));
  }
  ASSERT_NE(eth_order, nullptr);
  EXPECT_EQ(eth_order->account_confs, 1);
  EXPECT_EQ(eth_order->closes, 1);
  EXPECT_EQ(tri->tertiary_order, nullptr);
  EXPECT_EQ(swap_order->closes, 1);
  EXPECT_FALSE(order->run_state);
  EXPECT_NE(tri->strategy_status, "running");
}

TEST_F(BaseTriArbTest, AFailedLegClosesTheOrderObjectsBuiltBefore) {
  eth_build_fails = true;
  make_tri();
  EXPECT_THROW(run(tri->init()), exceptions::common_exception::CommonException);
  EXPECT_EQ(tri->tertiary_order, nullptr);
  EXPECT_EQ(swap_order->closes, 1);
  EXPECT_FALSE(order->run_state);
  EXPECT_NE(tri->strategy_status, "running");

  // A trade unit refused by the concrete class closes all three.
  eth_build_fails = false;
  make_tri();
  tri->on_init_currency = [] { ProbeTriArb::param_error("tradeUnit"); };
  try {
    run(tri->init());
    ADD_FAILURE() << "accepted";
  } catch (const exceptions::common_exception::CommonException& e) {
    EXPECT_EQ(e.params, (Json{{"param", "tradeUnit"}}));
  }
  EXPECT_EQ(eth_order->closes, 1);
}

TEST_F(BaseTriArbTest, TheStatusRecordHoldsItsElevenEntriesAsText) {
  auto fresh = make_tri();
  const Json before = run(fresh->get_info());
  EXPECT_EQ(before["openRatio"], "0");
  EXPECT_EQ(before["number"], "1");
  EXPECT_EQ(before["strategyStatus"], "");

  Json p = fresh_params();
  p["number"] = "2";
  auto s = ready_tri(p);
  const Json info = run(s->get_info());
  const std::vector<std::string> keys = {"primary",  "secondary", "tertiary",  "openRatio",     "closeRatio", "number",
                                         "totalTrade", "oneTrade", "usedTrade", "tradeUnit", "strategyStatus"};
  std::vector<std::string> got;
  for (auto it = info.begin(); it != info.end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, keys);
  EXPECT_EQ(info["openRatio"], "0.01");
  EXPECT_EQ(info["closeRatio"], "0.002");
  EXPECT_EQ(info["number"], "2.0");
  EXPECT_EQ(info["totalTrade"], "1000.0");
  EXPECT_EQ(info["usedTrade"], "0.0");
  EXPECT_EQ(info["tradeUnit"], "USDT");
  EXPECT_EQ(info["strategyStatus"], "running");
  EXPECT_EQ(info["primary"]["checkSymbol"], "BTCUSDT");
  EXPECT_EQ(info["tertiary"]["checkSymbol"], "ETHUSDT");
  EXPECT_EQ(s->tertiary_config["checkSymbol"], "ETHUSDT");
  EXPECT_EQ(info["tertiary"]["sheetUnit"], "ETH");
}

TEST_F(BaseTriArbTest, AResetChecksWhatItCarriesAndAppliesAllOrNothing) {
  struct Case {
    const char* name;
    Json params;
    const char* refused;  // the parameter named, or nullptr when applied
    std::function<void(const ProbeTriArb&)> check;
  };
  const auto unchanged = [](const ProbeTriArb& s) {
    EXPECT_EQ(s.open_ratio, 0.01);
    EXPECT_EQ(s.number, 1);
    EXPECT_EQ(s.total_trade, 1000);
    EXPECT_EQ(s.primary_config["priceType"], "maker");
  };
  const std::vector<Case> cases = {
      {"not a map", Json("text"), nullptr, unchanged},
      {"empty map keeps everything", Json::object(), nullptr, unchanged},
      {"unreadable ratio stays", Json{{"openRatio", "abc"}}, nullptr, unchanged},
      {"negative ratio", Json{{"openRatio", -5}}, nullptr, [](const ProbeTriArb& s) { EXPECT_EQ(s.open_ratio, -5); }},
      {"number as text", Json{{"number", "2"}}, nullptr, [](const ProbeTriArb& s) { EXPECT_EQ(s.number, 2); }},
      {"number 2.5", Json{{"number", 2.5}}, nullptr, [](const ProbeTriArb& s) { EXPECT_EQ(s.number, 2.5); }},
      {"number 0.5 with a ratio", Json{{"number", "0.5"}, {"openRatio", 0.5}}, "number", unchanged},
      {"total 0", Json{{"totalTrade", 0}}, "totalTrade", unchanged},
      {"one trade negative", Json{{"oneTrade", -1}}, "oneTrade", unchanged},
      {"first bad key only", Json{{"number", 0}, {"totalTrade", -1}}, "number", unchanged},
      {"price type unknown", Json{{"primary", Json{{"priceType", "limit"}}}}, "primary.priceType", unchanged},
      {"price type in another case", Json{{"tertiary", Json{{"priceType", "Maker"}}}}, "tertiary.priceType",
       unchanged},
      {"price type empty", Json{{"secondary", Json{{"priceType", ""}}}}, "secondary.priceType", unchanged},
      {"a leg that is no map keeps its type", Json{{"primary", "market"}}, nullptr, unchanged},
      {"price type", Json{{"secondary", Json{{"priceType", "over"}}}}, nullptr,
       [](const ProbeTriArb& s) {
         EXPECT_EQ(s.secondary_config["priceType"], "over");
         EXPECT_EQ(s.primary_config["priceType"], "maker");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = bare_tri();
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

TEST_F(BaseTriArbTest, AResetDoesNotRetestACountItLeavesOut) {
  // A start takes a count of 0.5; a reset that does not carry one must still
  // go through, and the trade unit is checked again.
  auto s = ready_tri([] {
    Json p = fresh_params();
    p["number"] = 0.5;
    return p;
  }());
  run(s->reset_conf(Json{{"openRatio", 0.02}}));
  EXPECT_EQ(s->open_ratio, 0.02);
  EXPECT_EQ(s->number, 0.5);
  EXPECT_EQ(s->currency_checks, 2);
  const Json info = run(s->get_info());
  EXPECT_EQ(info["openRatio"], "0.02");
}

}  // namespace
