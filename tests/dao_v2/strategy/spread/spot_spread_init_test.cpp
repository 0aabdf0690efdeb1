// The spot spread's start-up: its parameters read and checked in their
// order, the primary leg built without an account and the traded secondary
// leg with it, and nothing left running when a leg cannot be built. The legs
// are the scripted spot pair (and the perpetual, where a leg must fail).
#include "dao_v2/strategy/spread/spot_spread.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "support/arbitrage_fixture.h"

namespace {

using dao_v2::strategy::spread::spot_spread::SpotSpread;
using exceptions::common_exception::CommonException;
using lib::Json;
using support::arbitrage_fixture::SPOT_ID;
using support::arbitrage_fixture::SWAP_ID;

// Buy on the secondary pair above 1 %, sell below 0.2 %, with 100 USDT.
Json spread_params() {
  // Both legs name the same spot pair, but only the secondary carries an account and order types,
  // since it is the one that trades. Each call builds a fresh object, so a case can erase or
  // overwrite keys without touching the next case.
  return Json{{"primary", Json{{"identifier", SPOT_ID}}},
              {"secondary", Json{{"identifier", SPOT_ID},
                                 {"api_key_id", "key-1"},
                                 {"openOrderType", "market"},
                                 {"closeOrderType", "over"}}},
              {"openRatio", 0.01},
              {"closeRatio", 0.002},
              {"initCurrency", 100}};
}

// Builds the strategy from a parameter map and runs its init to the end, either expecting success
// or handing back the error. The strategy stays in a member, so a test can still inspect it after
// init has thrown.
class SpotSpreadInit : public support::arbitrage_fixture::ArbitrageFixture {
 protected:
  // For parameters that should be accepted: an exception from init leaves through run and fails
  // the test.
  std::shared_ptr<SpotSpread> init_with(Json params) {
    made = make_kind<SpotSpread>(std::move(params), Json("spread:type-1"));
    run(made->init());
    return made;
  }
  // The error init raised, or a failure when it raised none.
  CommonException init_error(Json params) {
    // Stored before init runs, because the callers read the strategy's status after the exception
    // has unwound this call.
    made = make_kind<SpotSpread>(std::move(params), Json("spread:type-1"));
    try {
      run(made->init());
    } catch (const CommonException& e) {
      return e;
    }
    // A non-fatal failure is used because the fatal form returns void and cannot stand in a
    // function with a result; the default exception below only satisfies the return type.
    ADD_FAILURE() << "init accepted the parameters";
    return CommonException();
  }
  // Type-erased, so the base fixture can hold the strategy without knowing its class. It is null
  // until a test has made one.
  std::shared_ptr<void> kept_alive() const override { return made; }
  std::shared_ptr<SpotSpread> made;
};

// Each case starts from the accepted parameters and spoils one or more of them. The cases that
// spoil several pin the order of the checks, because only the key checked first may be reported.
TEST_F(SpotSpreadInit, EachCheckNamesItsKeyAndTheFirstFailureWins) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"no primary identifier, nothing else either",
       [](Json& p) {
         // Three keys are missing here, and the expected answer is the identifier, so it has to be
         // checked before the opening ratio and the budget.
         p["primary"].erase("identifier");
         p.erase("openRatio");
         p.erase("initCurrency");
       },
       "primary.identifier"},
      {"no secondary identifier", [](Json& p) { p["secondary"].erase("identifier"); }, "secondary.identifier"},
      {"no account on the traded leg", [](Json& p) { p["secondary"].erase("api_key_id"); }, "api_key_id"},
      {"opening and budget missing",
       [](Json& p) {
         // With the ratio and the budget both gone, the ratio is reported, which places its check
         // ahead of the budget's.
         p.erase("openRatio");
         p.erase("initCurrency");
       },
       "openRatio"},
      {"opening ratio no number", [](Json& p) { p["openRatio"] = "abc"; }, "openRatio"},
      {"opening ratio empty", [](Json& p) { p["openRatio"] = ""; }, "openRatio"},
      {"no closing ratio", [](Json& p) { p.erase("closeRatio"); }, "closeRatio"},
      {"limit opening orders", [](Json& p) { p["secondary"]["openOrderType"] = "limit"; }, "secondary.openOrderType"},
      {"no opening order type", [](Json& p) { p["secondary"].erase("openOrderType"); }, "secondary.openOrderType"},
      {"both order types wrong",
       [](Json& p) {
         // Neither value is an accepted order type; the opening one has to be named, so it is
         // checked before the closing one.
         p["secondary"]["openOrderType"] = "x";
         p["secondary"]["closeOrderType"] = "y";
       },
       "secondary.openOrderType"},
      {"no closing order type", [](Json& p) { p["secondary"].erase("closeOrderType"); }, "secondary.closeOrderType"},
      {"no budget", [](Json& p) { p.erase("initCurrency"); }, "initCurrency"},
      {"zero budget", [](Json& p) { p["initCurrency"] = 0; }, "initCurrency"},
      {"negative budget", [](Json& p) { p["initCurrency"] = "-5"; }, "initCurrency"},
      {"zero checks", [](Json& p) { p["maxNumber"] = 0; }, "maxNumber"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = spread_params();
    c.change(params);
    const CommonException e = init_error(params);
    EXPECT_EQ(e.code, 10016);
    // Code and wording are the same for every key, so the key is what tells the cases apart: a
    // zero maxNumber gives "参数maxNumber有误", with the same key repeated under "param".
    EXPECT_EQ(e.message, std::string("参数") + c.key + "有误");
    EXPECT_EQ(e.params, (Json{{"param", c.key}}));
    EXPECT_EQ(made->strategy_status, "initFailed");
    // The legs' checks pass through the start-up handler, which names the status.
    const std::string key = c.key;
    // The exception itself is expected to carry the status only for these three keys; for the
    // others just the strategy's own status is checked.
    if (key == "primary.identifier" || key == "secondary.identifier" || key == "api_key_id") {
      EXPECT_EQ(e.strategy_status, "initFailed");
    }
  }
}

// Unlike a leg map that lacks its identifier, a leg map that is absent altogether yields the
// general start-up message and a log key, with no parameter named.
TEST_F(SpotSpreadInit, AMissingLegMapFailsTheStartUp) {
  for (const char* leg : {"primary", "secondary"}) {
    SCOPED_TRACE(leg);
    Json params = spread_params();
    params.erase(leg);
    const CommonException e = init_error(params);
    EXPECT_EQ(e.message, "初始化失败");
    EXPECT_EQ(e.log_key, std::optional<std::string>("processError"));
  }
}

// Each case edits the accepted parameters, runs init and looks at the resulting fields. Numbers
// may arrive as text: "60" is read as 60 and "50.5" as 50.5.
TEST_F(SpotSpreadInit, AcceptedValuesAndTheirDefaults) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::function<void(const SpotSpread&)> check;
  };
  const std::vector<Case> cases = {
      {"defaults",
       [](Json&) {},
       [](const SpotSpread& s) {
         EXPECT_EQ(s.open_ratio, 0.01);
         EXPECT_EQ(s.close_ratio, 0.002);
         EXPECT_EQ(s.init_currency, 100.0);
         // One agreeing check is enough by default. A value that is no number falls back to this
         // 1, while a fraction is cut, so 2.7 becomes 2; a plain zero is refused.
         EXPECT_EQ(s.max_number, 1);
         EXPECT_EQ(s.open_time, 0);
         EXPECT_EQ(s.close_interval, 0);
         EXPECT_EQ(s.open_trade, 0.0);
         EXPECT_EQ(s.open_sheet, 0.0);
         // Null means no take-profit order. A configured "0" ends up the same way, so code using
         // the ratio has one case to test for.
         EXPECT_TRUE(s.profit_ratio.is_null());
         EXPECT_TRUE(s.profit_order_id.is_null());
         EXPECT_EQ(s.current_open_number, 0);
         EXPECT_EQ(s.current_close_number, 0);
         EXPECT_EQ(s.secondary_open_order_type, "market");
         EXPECT_EQ(s.secondary_close_order_type, "over");
         EXPECT_EQ(s.primary_mul, 1);
         EXPECT_EQ(s.secondary_mul, 1);
         EXPECT_EQ(s.api_key_id, "key-1");
         // A completed init still shows this status, so the status alone does not tell success
         // from failure; the thrown exception does.
         EXPECT_EQ(s.strategy_status, "initFailed");
       }},
      {"text zero opening ratio", [](Json& p) { p["openRatio"] = "0"; },
       [](const SpotSpread& s) { EXPECT_EQ(s.open_ratio, 0); }},
      {"zero take-profit", [](Json& p) { p["profitRatio"] = "0"; },
       [](const SpotSpread& s) { EXPECT_TRUE(s.profit_ratio.is_null()); }},
      {"take-profit", [](Json& p) { p["profitRatio"] = 0.02; },
       [](const SpotSpread& s) { EXPECT_EQ(s.profit_ratio, 0.02); }},
      {"fractional checks", [](Json& p) { p["maxNumber"] = 2.7; },
       [](const SpotSpread& s) { EXPECT_EQ(s.max_number, 2); }},
      {"fractional checks as text", [](Json& p) { p["maxNumber"] = "2.7"; },
       [](const SpotSpread& s) { EXPECT_EQ(s.max_number, 2); }},
      {"checks no number", [](Json& p) { p["maxNumber"] = "many"; },
       [](const SpotSpread& s) { EXPECT_EQ(s.max_number, 1); }},
      {"maker opening orders", [](Json& p) { p["secondary"]["openOrderType"] = "maker"; },
       [](const SpotSpread& s) { EXPECT_EQ(s.secondary_open_order_type, "maker"); }},
      {"a restart's figures",
       [](Json& p) {
         // The running figures are taken from the parameters, so a restarted strategy goes on with
         // its holding, cost and profit. The key spelling matters: "AllTrade" begins with a
         // capital, unlike "openTrade".
         p["openTime"] = 1700000000;
         p["closeInterval"] = "60";
         p["openTrade"] = "50.5";
         p["openSheet"] = 0.5;
         p["win"] = 1.25;
         p["AllTrade"] = 300;
         p["primary"]["mul"] = "2";
         p["secondary"]["mul"] = 0.5;
       },
       [](const SpotSpread& s) {
         EXPECT_EQ(s.open_time, 1700000000);
         EXPECT_EQ(s.close_interval, 60);
         EXPECT_EQ(s.open_trade, 50.5);
         EXPECT_EQ(s.open_sheet, 0.5);
         EXPECT_EQ(s.win, 1.25);
         EXPECT_EQ(s.all_trade, 300.0);
         EXPECT_EQ(s.primary_mul, 2);
         EXPECT_EQ(s.secondary_mul, 0.5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = spread_params();
    c.change(params);
    c.check(*init_with(params));
  }
}

// The primary leg is a price reference: built first, without an account,
// and left out of the key probe; the traded leg carries the account. Both
// carry the strategy's request origin.
TEST_F(SpotSpreadInit, ThePrimaryLegIsBuiltWithoutAnAccount) {
  auto s = init_with(spread_params());
  // Fatal, because the entries are indexed next. They stand in build order: 0 is the primary leg,
  // 1 the secondary.
  ASSERT_EQ(factory_args.size(), 2u);
  EXPECT_FALSE(factory_args[0].api_key_id.has_value());
  EXPECT_EQ(factory_args[1].api_key_id, std::optional<std::string>("key-1"));
  for (const auto& args : factory_args) EXPECT_EQ(args.request_origin, "quant:spread");
  ASSERT_TRUE(s->primary_order && s->secondary_order);
  // Both legs name the same pair here, so this also shows that equal identifiers still give two
  // separate order objects.
  EXPECT_NE(s->primary_order, s->secondary_order);
  EXPECT_EQ(s->primary_dao, s->primary_order->dao);
  EXPECT_EQ(s->secondary_dao, s->secondary_order->dao);
  EXPECT_FALSE(s->check_primary_api_key);
  EXPECT_TRUE(s->check_secondary_api_key);
}

// A leg map without a symbol gains the order object's, in the parameters the
// host is given back too; a recorded one is kept as it stands.
TEST_F(SpotSpreadInit, EachLegRecordsTheSymbolItFollows) {
  Json params = spread_params();
  // Only the primary leg gets a recorded symbol, so one init covers both the kept and the
  // filled-in case.
  params["primary"]["symbol"] = "OLDUSDT";
  auto s = init_with(params);
  EXPECT_EQ(s->primary_symbol, "OLDUSDT");
  EXPECT_EQ(s->primary_config["symbol"], "OLDUSDT");
  // Checked first, since two nulls would compare equal and let the comparisons below pass without
  // any symbol.
  ASSERT_FALSE(s->secondary_order->symbol.is_null());
  EXPECT_EQ(s->secondary_symbol, s->secondary_order->symbol);
  EXPECT_EQ(s->secondary_config["symbol"], s->secondary_order->symbol);
  EXPECT_EQ(s->params["secondary"]["symbol"], s->secondary_order->symbol);
}

// When the traded leg cannot be built, the primary leg built before it is
// closed, so its periodic work does not outlive a strategy that never runs.
TEST_F(SpotSpreadInit, AFailedTradedLegClosesThePrimaryLeg) {
  Json params = spread_params();
  // The legs must differ here: the primary stays on the spot pair and builds, while the secondary
  // moves to the perpetual, whose build is made to fail.
  params["secondary"]["identifier"] = SWAP_ID;
  swap_build_fails = true;
  made = make_kind<SpotSpread>(params, Json("spread:type-1"));
  EXPECT_ANY_THROW(run(made->init()));
  // Shows that the primary leg really was built before the failure, and guards the dereference
  // below.
  ASSERT_TRUE(order);
  EXPECT_FALSE(order->run_state);
  // The strategy must also let go of both legs, so a failed init leaves it no half-built pair to
  // work with.
  EXPECT_EQ(made->primary_order, nullptr);
  EXPECT_EQ(made->secondary_order, nullptr);
}

}  // namespace
