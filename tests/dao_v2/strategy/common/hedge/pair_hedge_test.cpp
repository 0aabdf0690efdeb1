// The pair template's init and its refusals, the live reset, the start move
// of the contract's share and its confirmation, a start that dies and the
// wind-down, over the real policies of the positive USDT and the reverse
// coin-margined spot hedges on the simulated exchange, in virtual time.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/common/one_click/one_click_first_gen_accounts.h"
#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "dao_v2/strategy/first_gen/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/first_gen/hedging_positive_spot_swap_usdt.h"
#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_coin.h"
#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_usdt.h"
#include "support/pair_hedge_fixture.h"

namespace {

using namespace support::pair_hedge_fixture;
using dao_v2::strategy::common::hedging_base::HedgeLeg;
using support::first_gen_hedge_fixture::swap_pair;
namespace usdt = dao_v2::strategy::first_gen::hedging_positive_spot_swap_usdt;
namespace coin = dao_v2::strategy::first_gen::hedging_reverse_spot_swap_coin;
namespace positive_coin = dao_v2::strategy::first_gen::hedging_positive_spot_swap_coin;
namespace reverse_usdt = dao_v2::strategy::first_gen::hedging_reverse_spot_swap_usdt;

class PairHedgeTest : public PairHedgeFixture {};

// Readings that fail outright: an error of the set-up itself.
class BrokenAccounts : public dao_v2::strategy::common::one_click_first_gen_accounts::FirstGenAccounts {
 public:
  BrokenAccounts() : FirstGenAccounts(dao_v2::strategy::common::one_click_hedge::ExchangePolicy::Account::cross_margin) {}
  asio::awaitable<std::optional<double>> quote_total(HedgeLeg&, bool) override {
    throw std::logic_error("no reading");
    co_return std::nullopt;
  }
  asio::awaitable<std::optional<double>> coin_total(HedgeLeg&, bool) override {
    throw std::logic_error("no reading");
    co_return std::nullopt;
  }
};


// ---- init ----

TEST_F(PairHedgeTest, InitRefusesWithItsCodeAndClosesTheLegs) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    int code;
    const char* key;
    bool init_sheet_fails = false;
  };
  const std::vector<Case> cases = {
      {"an opening without the primary's budget", [](Json& p) { p["primary"]["total_trade"] = 0; }, 10024,
       "open_one_total_trade_error"},
      {"an opening whose secondary budget is no number", [](Json& p) { p["secondary"]["total_trade"] = "abc"; },
       10024, "open_one_total_trade_error"},
      {"a closing without the contract's total",
       [](Json& p) {
         p = usdt_close_params();
         p["primary"]["total_sheet"] = 0;
       },
       10026, "close_sheet_error"},
      {"a closing without the contract's slice",
       [](Json& p) {
         p = usdt_close_params();
         p["primary"].erase("sheet");
       },
       10026, "close_sheet_error"},
      {"an unexpected error", [](Json& p) { p = usdt_close_params(); }, 10012, "strategy_init_error", true},
  };
  for (const Case& c : cases) {
    Json params = usdt_params();
    c.change(params);
    make_pair(params);
    pair->init_sheet_fails = c.init_sheet_fails;
    const auto refusal = refusal_of(pair->init(false));
    EXPECT_EQ(refusal.get_code(), c.code) << c.name;
    EXPECT_EQ(refusal.get_log_key(), c.key) << c.name;
    EXPECT_FALSE(pair->primary.order->run_state) << c.name << ": the legs closed";
    EXPECT_FALSE(pair->secondary.order->run_state) << c.name;
  }
  // The spot leg's slice of a closing is none of init's business.
  Json spot_free = usdt_close_params();
  spot_free["secondary"]["total_sheet"] = 0;
  ready_pair(spot_free);
  EXPECT_TRUE(pair->primary.order->run_state);
}

// The slice raised to 1.2 times each leg's least order value (strictly
// below it only); the budgets in each policy's unit; the matching of the
// legs by the policy unless the host says otherwise.
TEST_F(PairHedgeTest, InitRaisesTheSliceAndSetsTheBudgetsByPolicy) {
  support::SimPair costly_spot = support::strategy_e2e::usdt_pair("btc");
  costly_spot.cost_min = 20;
  support::SimPair costly_swap = swap_pair();
  costly_swap.cost_min = 10;
  sim.add_pair(costly_spot);
  sim.add_pair(costly_swap);
  struct Case {
    double trade;
    double raised;
  };
  for (const Case& c : {Case{5, 24}, Case{24, 24}, Case{23.99, 24}, Case{30, 30}}) {
    Json params = usdt_params();
    params["trade"] = c.trade;
    ready_pair(params);
    EXPECT_EQ(pair->open_trade, c.raised) << c.trade;
  }
  EXPECT_EQ(pair->primary.currency_init, 750);
  EXPECT_EQ(pair->secondary.currency_now, 250);
  EXPECT_TRUE(pair->is_equal_amount);
  Json by_value = usdt_params();
  by_value["is_equal_amount"] = "false";
  ready_pair(by_value);
  EXPECT_FALSE(pair->is_equal_amount);

  ready_pair(coin_params(), coin::policy());
  EXPECT_EQ(pair->open_trade, 0.01) << "no raise in coin";
  EXPECT_EQ(pair->primary.coin_init, 0.75);
  EXPECT_EQ(pair->secondary.coin_init, 0.25);
  EXPECT_FALSE(pair->is_equal_amount);
}

// A closing run makes the contract leg the reference of its close sizes and
// sizes them at once when both opening prices are known.
TEST_F(PairHedgeTest, AClosingRunTakesTheContractLegAsItsReference) {
  ready_pair(usdt_close_params());
  EXPECT_TRUE(pair->primary_state.high_close_sheet_check);
  EXPECT_FALSE(pair->secondary_state.high_close_sheet_check);
  EXPECT_EQ(pair->init_sheets, 1);
  Json unknown = usdt_close_params();
  unknown["secondary"].erase("price_average");
  ready_pair(unknown);
  EXPECT_EQ(pair->init_sheets, 0) << "sized once the books give the prices";
}

// The flow-funded hedges in either direction: which leg is spot and which
// the contract, and whether the spot's budget is coin (else quote currency).
struct FlowCase {
  const char* name;
  Json params;
  ph::PairPolicy policy;
  bool spot_primary;
  bool spot_in_coin;
};
std::vector<FlowCase> flow_cases() {
  return {
      {"positive coin, high", positive_coin_params(), positive_coin::policy(), false, false},
      {"positive coin, low", low_params(positive_coin_params()), positive_coin::policy(), true, false},
      {"reverse usdt, high", reverse_usdt_params(), reverse_usdt::policy(), true, true},
      {"reverse usdt, low", low_params(reverse_usdt_params()), reverse_usdt::policy(), false, true},
  };
}

// Each leg's budget in its role's unit: spot's in its own, the contract's in
// the other; only the spot's is required, on either side (the reverse USDT
// hedge's high side refuses with the same key and code as its low side).
TEST_F(PairHedgeTest, AFlowFundedHedgeRequiresOnlyTheSpotsBudget) {
  for (const FlowCase& c : flow_cases()) {
    SCOPED_TRACE(c.name);
    const char* spot_key = c.spot_primary ? "primary" : "secondary";
    const char* contract_key = c.spot_primary ? "secondary" : "primary";
    ready_pair(c.params, c.policy);
    const HedgeLeg& spot_leg = c.spot_primary ? pair->primary : pair->secondary;
    const HedgeLeg& contract_leg = c.spot_primary ? pair->secondary : pair->primary;
    const double spot_total = c.params[spot_key]["total_trade"].get<double>();
    const double contract_total = c.params[contract_key]["total_trade"].get<double>();
    EXPECT_EQ(c.spot_in_coin ? spot_leg.coin_init : spot_leg.currency_init, spot_total);
    EXPECT_EQ(c.spot_in_coin ? spot_leg.currency_init : spot_leg.coin_init, 0.0);
    EXPECT_EQ(c.spot_in_coin ? contract_leg.currency_init : contract_leg.coin_init, contract_total);
    EXPECT_EQ(c.spot_in_coin ? contract_leg.coin_init : contract_leg.currency_init, 0.0);
    EXPECT_EQ(c.spot_in_coin ? contract_leg.currency_now : spot_leg.currency_now,
              c.spot_in_coin ? contract_total : spot_total);

    for (const Json& empty : {Json(0), Json("abc")}) {
      Json params = c.params;
      params[contract_key]["total_trade"] = empty;
      ready_pair(params, c.policy);
      EXPECT_TRUE(pair->primary.order->run_state) << empty << ": the contract's budget is not required";
      params = c.params;
      params[spot_key]["total_trade"] = empty;
      make_pair(params, c.policy);
      const auto refusal = refusal_of(pair->init(false));
      EXPECT_EQ(refusal.get_code(), 10024) << empty;
      EXPECT_EQ(refusal.get_log_key(), "open_one_total_trade_error") << empty;
      EXPECT_EQ(refusal.get_message(), "开仓金额需要大于零") << empty;
      EXPECT_FALSE(pair->primary.order->run_state) << empty << ": the legs closed";
    }
  }
}

// The positive coin hedge raises the spot's value slice to 1.2 times each
// leg's least order value, as the positive USDT hedge does.
TEST_F(PairHedgeTest, ThePositiveCoinHedgeRaisesItsSliceToTheLeastValue) {
  support::SimPair costly_spot = support::strategy_e2e::usdt_pair("btc");
  costly_spot.cost_min = 10;
  sim.add_pair(costly_spot);
  for (const double trade : {5.0, 12.0, 30.0}) {
    Json params = positive_coin_params();
    params["trade"] = trade;
    ready_pair(params, positive_coin::policy());
    EXPECT_EQ(pair->open_trade, trade < 12 ? 12 : trade) << trade;
  }
}

// What an opening fill's open_use keeps by role: the coin the reverse USDT
// hedge's spot leg sold, the value its contract and both legs of the
// positive coin hedge paid.
TEST_F(PairHedgeTest, AFlowFundedOpeningKeepsOpenUseByRole) {
  const Json fill{{"sheet", 0.02}, {"amount", 0.02}, {"use", 400}, {"price", 20000}, {"fee", 0}};
  struct Case {
    const char* name;
    Json params;
    ph::PairPolicy policy;
    double primary_use;
    double secondary_use;
  };
  const std::vector<Case> cases = {
      {"positive coin", positive_coin_params(), positive_coin::policy(), 400, 400},
      {"reverse usdt", reverse_usdt_params(), reverse_usdt::policy(), 0.02, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ready_pair(c.params, c.policy);
    run(pair->primary_open_high_finish(fill));
    run(pair->secondary_open_high_finish(fill));
    EXPECT_DOUBLE_EQ(pair->primary.high.open_use, c.primary_use);
    EXPECT_DOUBLE_EQ(pair->secondary.high.open_use, c.secondary_use);
  }
}

// Whatever the price types, a flow-funded hedge's spot leg rests to open and
// its contract leg to close: a direction's flag set makes its primary rest.
// The pre-funded hedges keep the engine's rule.
TEST_F(PairHedgeTest, AFlowFundedHedgeFixesWhichLegRests) {
  struct Types {
    const char* primary;
    const char* secondary;
  };
  for (const Types& types : {Types{"over", "over"}, Types{"over", "maker"}, Types{"maker", "market"}}) {
    for (const FlowCase& c : flow_cases()) {
      SCOPED_TRACE(std::string(c.name) + " " + types.primary + "/" + types.secondary);
      Json params = c.params;
      params["primary"]["price_type"] = types.primary;
      params["secondary"]["price_type"] = types.secondary;
      ready_pair(params, c.policy);
      // Reverse: spot is high's primary; positive: low's.
      const bool spot_primary_on_high = c.policy.legs.direction == dao_v2::strategy::common::spread_engine::Direction::reverse;
      EXPECT_EQ(pair->high_open_check_ratio_state, spot_primary_on_high);
      EXPECT_EQ(pair->low_open_check_ratio_state, !spot_primary_on_high);
      EXPECT_EQ(pair->high_close_check_ratio_state, !spot_primary_on_high);
      EXPECT_EQ(pair->low_close_check_ratio_state, spot_primary_on_high);
    }
  }
  Json engine_rule = usdt_params();
  engine_rule["secondary"]["price_type"] = "maker";
  ready_pair(engine_rule);
  EXPECT_FALSE(pair->high_open_check_ratio_state);
  EXPECT_FALSE(pair->low_close_check_ratio_state);
}

// ---- the live reset ----

TEST_F(PairHedgeTest, AResetIsRefusedWholeOnAnyBadKey) {
  ready_pair(usdt_params());
  struct Case {
    Json reset;
    const char* message;
  };
  const std::vector<Case> cases = {
      {Json{{"number", 3}, {"open_ratio", 0.5}, {"trade", 0}}, "参数trade有误"},
      {Json{{"number", 3}, {"open_ratio", 0.5}, {"trade", "0"}}, "参数trade有误"},
      {Json{{"number", 3}, {"open_ratio", 0.5}, {"trade", -5}}, "参数trade有误"},
      {Json{{"number", 3}, {"open_ratio", 0.5}, {"trade", "abc"}}, "参数trade有误"},
      {Json{{"number", 3}, {"open_ratio", 0.5}, {"trade", 50}, {"openOperator", "xor"}}, "参数openOperator有误"},
  };
  for (const Case& c : cases) {
    const auto refusal = refusal_of(pair->reset_conf(c.reset));
    EXPECT_EQ(refusal.get_code(), 10016) << c.reset;
    EXPECT_EQ(refusal.get_message(), c.message) << c.reset;
    EXPECT_EQ(pair->open_trade, 100) << c.reset;
    EXPECT_EQ(pair->high_open_pct, 0.003) << c.reset;
    EXPECT_EQ(pair->max_number, 5) << c.reset;
  }
  // A bad count is told and changes nothing, the slice included.
  run(pair->reset_conf(Json{{"number", 0}, {"trade", 50}}));
  EXPECT_EQ(logs_of("numberError").size(), 1u);
  EXPECT_EQ(pair->open_trade, 100);
  run(pair->reset_conf(Json{{"number", 3}, {"open_ratio", 0.5}, {"trade", 50}}));
  EXPECT_EQ(pair->open_trade, 50);
  EXPECT_EQ(pair->high_open_pct, 0.5);
  EXPECT_EQ(pair->max_number, 3);
}

// Before the opening prices are known nothing converts at a price of 0: the
// reference leg's size alone is taken.
TEST_F(PairHedgeTest, ACloseSizeResetBeforeThePricesSetsTheReferenceOnly) {
  Json params = usdt_close_params();
  params["secondary"].erase("price_average");
  ready_pair(params);
  const auto refusal = refusal_of(pair->reset_conf(Json{{"number", 5}, {"primary_sheet", 0}}));
  EXPECT_EQ(refusal.get_message(), "参数primary_sheet有误");
  run(pair->reset_conf(Json{{"number", 5}, {"secondary_sheet", 0.3}}));
  EXPECT_EQ(pair->primary.high.close_one_sheet, 2);
  EXPECT_EQ(pair->secondary.high.close_one_sheet, 0);
  run(pair->reset_conf(Json{{"number", 5}, {"primary_sheet", 4}, {"secondary_sheet", 0.3}}));
  EXPECT_EQ(pair->primary.high.close_one_sheet, 4);
  EXPECT_EQ(pair->secondary.high.close_one_sheet, 0);
}

// A flow-funded hedge's close size counts only under the contract leg's key:
// the spot's key alone changes nothing, though it is still checked first.
TEST_F(PairHedgeTest, AFlowFundedResetSizesFromTheContractsKeyOnly) {
  for (const FlowCase& c : flow_cases()) {
    SCOPED_TRACE(c.name);
    const char* contract = c.spot_in_coin ? SWAP : COIN_SWAP;
    const char* spot_key = c.spot_primary ? "primary_sheet" : "secondary_sheet";
    const char* contract_key = c.spot_primary ? "secondary_sheet" : "primary_sheet";
    ready_pair(close_params(c.params, contract), c.policy);
    const bool is_high = pair->high;
    HedgeLeg& spot_leg = c.spot_primary ? pair->primary : pair->secondary;
    HedgeLeg& contract_leg = c.spot_primary ? pair->secondary : pair->primary;
    const double spot_before = spot_leg.book(is_high).close_one_sheet;
    ASSERT_EQ(contract_leg.book(is_high).close_one_sheet, 2);

    EXPECT_EQ(refusal_of(pair->reset_conf(Json{{"number", 5}, {spot_key, 0}, {contract_key, 3}})).get_code(), 10016);
    run(pair->reset_conf(Json{{"number", 5}, {spot_key, 4}}));
    EXPECT_EQ(contract_leg.book(is_high).close_one_sheet, 2);
    EXPECT_EQ(spot_leg.book(is_high).close_one_sheet, spot_before);

    run(pair->reset_conf(Json{{"number", 5}, {spot_key, 4}, {contract_key, 3}}));
    EXPECT_EQ(contract_leg.book(is_high).close_one_sheet, 3);
    const double spot_of_three = spot_leg.book(is_high).close_one_sheet;
    EXPECT_NE(spot_of_three, 4) << "derived from the contract's";
    EXPECT_GT(spot_of_three, spot_before);
    run(pair->reset_conf(Json{{"number", 5}, {contract_key, 3}}));
    EXPECT_EQ(spot_leg.book(is_high).close_one_sheet, spot_of_three);
  }
}

// ---- the start move ----

// The contract's share T × L_spot / (L_primary + L_secondary), the quotient
// rounded half up at 8 places before the product.
TEST(PairStartMove, TheContractsShareOfTheInvestment) {
  struct Case {
    double total, primary_leverage, secondary_leverage, spot_leverage, moved;
  };
  const std::vector<Case> cases = {
      {1000, 3, 1, 1, 250},
      {100, 1, 2, 2, 66.66666666},
      {1000, 1, 5, 1, 166.66666667},
      {1, 1, 3, 1, 0.25},
      {2, 2, 1, 2, 1.33333334},
      {100, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ph::start_move_amount(c.total, c.primary_leverage, c.secondary_leverage, c.spot_leverage, 8),
                     c.moved)
        << c.total << " " << c.primary_leverage << "/" << c.secondary_leverage;
  }
}

// Each policy moves its asset from the spot account to the contract's, told
// before it moves; only an opening run with is_transfer and an investment moves.
TEST_F(PairHedgeTest, TheSetUpMovesTheContractsShareOfEachPolicy) {
  struct Case {
    const char* name;
    std::function<Json()> params;
    std::function<ph::PairPolicy()> policy;
    const char* asset;
    double moved;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"positive, high", usdt_params, [] { return usdt::policy(); }, "USDT", 250, "USDT"},
      {"positive, low",
       [] {
         Json p = usdt_params();
         p["primary"] = leg_params(SPOT, "bid", 1, 500);
         p["secondary"] = leg_params(SWAP, "ask", 5, 500);
         return p;
       },
       [] { return usdt::policy(); }, "USDT", 166.66666667, "USDT"},
      {"reverse coin, high", coin_params, coin::policy, "BTC", 0.25, "BTC"},
      {"without is_transfer",
       [] {
         Json p = usdt_params();
         p.erase("is_transfer");
         return p;
       },
       [] { return usdt::policy(); }, "USDT", 0, ""},
      {"without an investment",
       [] {
         Json p = usdt_params();
         p.erase("total_trade");
         return p;
       },
       [] { return usdt::policy(); }, "USDT", 0, ""},
      {"a closing run", usdt_close_params, [] { return usdt::policy(); }, "USDT", 0, ""},
  };
  for (const Case& c : cases) {
    const double spot_before = spot(c.asset);
    const double futures_before = futures(c.asset);
    channel->logs.clear();
    ready_pair(c.params(), c.policy());
    pair->core.run_state = true;
    EXPECT_TRUE(run(pair->init_set())) << c.name;
    EXPECT_NEAR(spot_before - spot(c.asset), c.moved, 1e-9) << c.name;
    EXPECT_NEAR(futures(c.asset) - futures_before, c.moved, 1e-9) << c.name;
    const std::vector<Json> told = logs_of("transfer");
    ASSERT_EQ(told.size(), c.moved > 0 ? 1u : 0u) << c.name;
    if (told.empty()) continue;
    const Json& params = told[0]["params"];
    EXPECT_NEAR(params["number"].get<double>(), c.moved, 1e-9) << c.name;
    EXPECT_EQ(params["currency"], c.shown) << c.name;
    EXPECT_EQ(params["to_name"], pair->roles(pair->high).leg(pair->contract_role()).order->name) << c.name;
  }
}

// A move answered plainly or seen on the spot account counts once; one
// nobody can confirm is "transferUnknown", a refusal the data access's.
TEST_F(PairHedgeTest, TheStartMoveCountsOnlyOnceConfirmed) {
  struct Case {
    const char* name;
    std::optional<support::SimFailure> failure;
    bool set_up;
    double moved;
    bool unknown;
  };
  const std::vector<Case> cases = {
      {"answered", std::nullopt, true, 250, false},
      {"no answer, money moved", on_transfer(support::SimFault::no_answer, true), true, 250, false},
      {"network error, money moved", on_transfer(support::SimFault::no_answer, true, 10001), true, 250, false},
      {"network error, nothing moved", on_transfer(support::SimFault::retry), false, 0, true},
      {"refused", on_transfer(support::SimFault::refused), false, 0, false},
  };
  for (const Case& c : cases) {
    sim.set_balance("USDT", 1000, KEY);
    sim.set_futures_balance("USDT", 0, KEY);
    channel->logs.clear();
    ready_pair(usdt_params());
    pair->core.run_state = true;
    if (c.failure) sim.inject(*c.failure);
    EXPECT_EQ(run(pair->init_set()), c.set_up) << c.name;
    EXPECT_NEAR(futures("USDT"), c.moved, 1e-9) << c.name << ": moved once at most";
    EXPECT_NEAR(spot("USDT"), 1000 - c.moved, 1e-9) << c.name;
    const std::vector<Json> unknown = logs_of("transferUnknown");
    ASSERT_EQ(unknown.size(), c.unknown ? 1u : 0u) << c.name;
    EXPECT_EQ(pair->is_transfer_unknown, c.unknown) << c.name;
    if (!c.unknown) continue;
    EXPECT_EQ(unknown[0]["params"], (Json{{"number", 250.0}, {"currency", "USDT"}})) << c.name;
    EXPECT_EQ(pair->stop_params["log_key"], "transferUnknown") << c.name;
  }
}

// An unconfirmed move ends the run before any trading, its reason at the runner.
TEST_F(PairHedgeTest, AnUnconfirmedMoveEndsTheRunWithoutTrading) {
  ready_pair(usdt_params());
  sim.inject(on_transfer(support::SimFault::retry));
  bool done = false;
  start_pair(done, 600);
  ASSERT_TRUE(done);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(runner->close_responses[0].stop_params["log_key"], "transferUnknown");
  EXPECT_TRUE(sim.orders().empty());
  EXPECT_TRUE(logs_of_type("ratio").empty()) << "no spread loop";
  EXPECT_EQ(pair->subscriptions.back(), "unsub secondary");
}

// An error of the set-up itself is told with the class's own text: the
// positive twins differ only in its comma.
TEST_F(PairHedgeTest, AFailedSetUpTellsTheClassText) {
  struct Case {
    ph::PairPolicy policy;
    Json params;
    const char* text;
  };
  const std::vector<Case> cases = {
      {usdt::policy(), usdt_params(), "程序内部有误, no reading"},
      {usdt::policy(usdt::FUTURE_SET_UP_ERROR), usdt_params(), "程序内部有误，no reading"},
      {coin::policy(), coin_params(), "程序内部有误，no reading"},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    channel->logs.clear();
    ready_pair(c.params, c.policy);
    pair->accounts = std::make_shared<BrokenAccounts>();
    pair->core.run_state = true;
    EXPECT_FALSE(run(pair->init_set())) << c.text;
    const std::vector<Json> told = logs_of("processError");
    ASSERT_EQ(told.size(), 1u) << c.text;
    EXPECT_EQ(told[0]["log_type"], "processError");
    EXPECT_EQ(told[0]["params"]["error"].get<std::string>().rfind("no reading", 0), 0u) << told[0];
    const std::string written = process_log();
    EXPECT_NE(written.find(c.text, seen), std::string::npos) << c.text;
    seen = written.size();
  }
}

// ---- the end of a run ----

// A start whose step fails ends as the hedge's own stop: the last record,
// then the close report with the error, and nothing raised at the runner.
TEST_F(PairHedgeTest, AStartThatDiesEndsWithTheRecordAndAReport) {
  ready_pair(usdt_params());
  pair->secondary_sub_fails = true;
  bool done = false;
  start_pair(done);
  ASSERT_TRUE(done) << "no failure escaped the start";
  EXPECT_TRUE(runner->start_responses.empty());
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  const Json& told = runner->close_responses[0].stop_params;
  EXPECT_EQ(told["log_key"], "processError");
  EXPECT_EQ(told["log_type"], "processError");
  EXPECT_EQ(told["params"]["error"].get<std::string>().rfind("no book for the secondary", 0), 0u) << told;
  EXPECT_EQ(channel->of_type("info").size(), 1u) << "the last record";
  EXPECT_FALSE(pair->primary.order->run_state);
}

// A stopped run waits for an order in flight to free the lock before the
// books go, at most a minute.
TEST_F(PairHedgeTest, TheWindDownWaitsBoundedForAnOrderInFlight) {
  for (const bool freed : {true, false}) {
    Json params = usdt_params();
    params.erase("is_transfer");
    ready_pair(params);
    bool done = false;
    start_pair(done, 5);
    ASSERT_FALSE(done);
    ASSERT_TRUE(pair->lock_for_order()) << "an action in flight";
    run(pair->close_process(nullptr));
    advance(10);
    EXPECT_FALSE(done) << freed;
    EXPECT_EQ(pair->subscriptions.back(), "sub secondary") << freed << ": the books kept";
    if (freed) pair->unlock_for_order();
    for (int i = 0; i < 70 && !done; ++i) advance(1);
    ASSERT_TRUE(done) << freed;
    EXPECT_EQ(pair->subscriptions.back(), "unsub secondary") << freed;
    ASSERT_EQ(runner->close_responses.size(), 1u) << freed;
    runner->close_responses.clear();
    if (!freed) pair->unlock_for_order();
  }
}

}  // namespace
