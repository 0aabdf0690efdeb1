// The hedges of two contracts over the pair template: the funding check's
// side rule with two perpetuals, init's budgets and refusals per class, the
// close reference chosen by the sizes given, a closing's slice on the
// reference matched on the other contract, and the end of a run (its error mark, a verdict left by an
// earlier run), on the simulated Binance USD-M and COIN-M perpetuals and
// quarterlies, in virtual time.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "dao_v2/strategy/first_gen/hedging_futures_coin.h"
#include "dao_v2/strategy/first_gen/hedging_futures_usdt.h"
#include "dao_v2/strategy/first_gen/hedging_usdt_coin.h"
#include "lib/number_util.h"
#include "support/pair_hedge_fixture.h"

namespace {

using namespace support::pair_hedge_fixture;
namespace futures_usdt = dao_v2::strategy::first_gen::hedging_futures_usdt;
namespace futures_coin = dao_v2::strategy::first_gen::hedging_futures_coin;
namespace usdt_coin = dao_v2::strategy::first_gen::hedging_usdt_coin;

inline constexpr const char* USD_FUTURE = "btc_usdt_future:binance";
inline constexpr const char* COIN_FUTURE = "btc_usd_future:binance";

class PairContractsTest : public PairHedgeFixture {
 protected:
  void SetUp() override {
    PairHedgeFixture::SetUp();
    sim.add_pair(support::binance_usd_future("btc"));
    sim.add_pair(support::binance_coin_future("btc"));
    sim.set_futures_balance("USDT", 5000, KEY);
    sim.set_futures_balance("BTC", 1, KEY);
  }
  // A position of `size` on `identifier`, sold or bought at market.
  void hold(const char* identifier, const char* side, double size) {
    support::SimPlacement placement;
    placement.account = KEY;
    placement.identifier = identifier;
    placement.side = side;
    placement.type = "market";
    placement.amount = size;
    try {
      sim.place(placement);
    } catch (const support::SimError& e) {
      ADD_FAILURE() << identifier << ": " << e.code << " " << e.message;
    }
  }
  std::vector<support::SimOrder> orders_of(const char* identifier) const {
    std::vector<support::SimOrder> found;
    for (const support::SimOrder& order : sim.orders()) {
      if (order.identifier == identifier) found.push_back(order);
    }
    return found;
  }
  // A high opening at 51009.9 against 50500, the primary `seller`: each leg
  // opens `opened` (flattened again afterwards) and the run goes on, or, at
  // 0, the legs' check refuses the round, its "balanceNotEnough" line told,
  // nothing placed and the run paused.
  void expect_high_opening(const char* seller, const char* buyer, double opened) {
    const std::size_t sold_before = orders_of(seller).size();
    const std::size_t bought_before = orders_of(buyer).size();
    const std::size_t refused_before = logs_of("balanceNotEnough").size();
    run(pair->_open_high(51009.9, 50500, 0.0), 1200);
    const std::vector<support::SimOrder> sold = orders_of(seller);
    const std::vector<support::SimOrder> bought = orders_of(buyer);
    if (opened == 0) {
      EXPECT_EQ(sold.size(), sold_before);
      EXPECT_EQ(bought.size(), bought_before);
      EXPECT_EQ(logs_of("balanceNotEnough").size(), refused_before + 1);
      EXPECT_FALSE(pair->core.run_state) << "the run pauses";
      return;
    }
    ASSERT_EQ(sold.size(), sold_before + 1);
    ASSERT_EQ(bought.size(), bought_before + 1);
    EXPECT_NEAR(sold.back().filled, opened, 1e-12);
    EXPECT_NEAR(bought.back().filled, opened, 1e-12);
    EXPECT_TRUE(pair->core.run_state);
    hold(seller, "buy", sold.back().filled);
    hold(buyer, "sell", bought.back().filled);
  }
};

// An opening run of the primary sold and the secondary bought, leverage 2,
// a slice of `trade` in the class's unit.
Json contracts_params(const char* primary, const char* secondary, Json primary_total, Json secondary_total,
                      double trade = 200) {
  Json params = opening_params(trade, leg_params(primary, "ask", 2, std::move(primary_total)),
                               leg_params(secondary, "bid", 2, std::move(secondary_total)));
  params.erase("is_transfer");
  return params;
}

// A closing run of `params`: each leg's total and slice as given (null: absent),
// both opening prices known.
Json closing(Json params, Json primary_total, Json primary_slice, Json secondary_total, Json secondary_slice) {
  params["op"] = "close";
  const auto set = [](Json& leg, Json total, Json slice) {
    if (!total.is_null()) leg["total_sheet"] = std::move(total);
    if (!slice.is_null()) leg["sheet"] = std::move(slice);
    leg["price_average"] = 50000;
    leg["open_amount"] = 0.019;
  };
  set(params["primary"], std::move(primary_total), std::move(primary_slice));
  set(params["secondary"], std::move(secondary_total), std::move(secondary_slice));
  return params;
}

// ---- the funding check ----

// With two perpetuals the figure is the primary's rate less the secondary's,
// so the primary's side decides the comparison: a short primary opens on a
// figure above the threshold ("gt") and closes below it ("lt"), a long one
// the reverse; no comparison is always allowed. Two delivery contracts have
// no rule.
TEST_F(PairContractsTest, TwoPerpetualsCompareByThePrimarysSide) {
  struct Case {
    const char* primary_side;
    bool is_close;
    const char* compare;
    bool refused;
  };
  const std::vector<Case> cases{
      {"ask", false, "gt", false}, {"ask", false, "lt", true},  {"ask", false, "", false},
      {"ask", true, "lt", false},  {"ask", true, "gt", true},   {"ask", true, "", false},
      {"bid", false, "lt", false}, {"bid", false, "gt", true},  {"bid", false, "", false},
      {"bid", true, "gt", false},  {"bid", true, "lt", true},   {"bid", true, "", false},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.primary_side) + (c.is_close ? " close " : " open ") + c.compare;
    Json params = contracts_params(SWAP, COIN_SWAP, 500, 0.25);
    params["primary"]["side"] = c.primary_side;
    params["secondary"]["side"] = c.primary_side == std::string("ask") ? "bid" : "ask";
    const std::string prefix = c.is_close ? "close" : "open";
    params[prefix + "Operator"] = "and";
    params[prefix + "FeeRate"] = 0.001;
    params[prefix + "FeeOperator"] = c.compare;
    make_pair(params, usdt_coin::policy());
    if (!c.refused) {
      run(pair->init(false));
      EXPECT_TRUE(pair->primary.order->run_state) << name;
      continue;
    }
    const auto refusal = refusal_of(pair->init(false));
    EXPECT_EQ(refusal.get_code(), 10016) << name;
    EXPECT_EQ(refusal.get_log_key(), "params_error") << name;
    EXPECT_EQ(refusal.get_params(), (Json{{"param", prefix + "FeeOperator"}})) << name;
    EXPECT_EQ(refusal.get_message(), "参数" + prefix + "FeeOperator有误") << name;
    EXPECT_FALSE(pair->primary.order->run_state) << name << ": the legs closed";
  }
  // Two delivery contracts: no funding, no rule.
  Json futures = contracts_params(USD_FUTURE, COIN_FUTURE, 500, 0.25);
  futures["openOperator"] = "and";
  futures["openFeeRate"] = 0.001;
  futures["openFeeOperator"] = "lt";
  ready_pair(futures, usdt_coin::policy());
  EXPECT_EQ(pair->open_compare_type, "lt");
}

// ---- init ----

// The budgets by class: both legs' in quote (86) or coin (87), the
// USDT-margined leg's alone in either leg order (88); each budgeted leg
// needs one (10024), the coin leg of 88 none; the matching forced whatever
// the parameter says.
TEST_F(PairContractsTest, InitSetsEachClassBudgetsAndRefusesAnEmptyOne) {
  struct Case {
    const char* name;
    ph::PairPolicy (*policy)();
    const char* primary;
    const char* secondary;
    Json primary_total;
    Json secondary_total;
    // Expected: the budgets (quote, coin) per leg, or the refusal.
    std::optional<double> primary_currency, primary_coin, secondary_currency, secondary_coin;
    bool refused = false;
    bool equal_amount = false;
  };
  const std::vector<Case> cases{
      {"86", &futures_usdt::policy, USD_FUTURE, SWAP, 500, 400, 500, 0, 400, 0, false, true},
      {"86 without the primary's", &futures_usdt::policy, USD_FUTURE, SWAP, 0, 400, {}, {}, {}, {}, true},
      {"86 without the secondary's", &futures_usdt::policy, USD_FUTURE, SWAP, 500, "abc", {}, {}, {}, {}, true},
      {"87", &futures_coin::policy, COIN_SWAP, COIN_FUTURE, 0.5, 0.25, 0, 0.5, 0, 0.25},
      {"87 without the secondary's", &futures_coin::policy, COIN_SWAP, COIN_FUTURE, 0.5, 0, {}, {}, {}, {}, true},
      {"88 usdt then coin", &usdt_coin::policy, SWAP, COIN_SWAP, 500, 0.25, 500, 0, 0, 0},
      {"88 coin then usdt", &usdt_coin::policy, COIN_SWAP, SWAP, 0.25, 500, 0, 0, 500, 0},
      {"88, the coin leg's budget none", &usdt_coin::policy, SWAP, COIN_SWAP, 500, 0, 500, 0, 0, 0},
      {"88 without the usdt leg's", &usdt_coin::policy, SWAP, COIN_SWAP, 0, 0.25, {}, {}, {}, {}, true},
      {"88 coin then usdt, without the usdt leg's", &usdt_coin::policy, COIN_FUTURE, USD_FUTURE, 0.25, 0, {}, {},
       {}, {}, true},
  };
  for (const Case& c : cases) {
    Json params = contracts_params(c.primary, c.secondary, c.primary_total, c.secondary_total);
    params["is_equal_amount"] = c.equal_amount ? "false" : "true";
    make_pair(params, c.policy());
    if (c.refused) {
      const auto refusal = refusal_of(pair->init(false));
      EXPECT_EQ(refusal.get_code(), 10024) << c.name;
      EXPECT_EQ(refusal.get_log_key(), "open_one_total_trade_error") << c.name;
      EXPECT_FALSE(pair->secondary.order->run_state) << c.name << ": the legs closed";
      continue;
    }
    run(pair->init(false));
    EXPECT_EQ(pair->primary.currency_init, c.primary_currency) << c.name;
    EXPECT_EQ(pair->primary.coin_init, c.primary_coin) << c.name;
    EXPECT_EQ(pair->secondary.currency_init, c.secondary_currency) << c.name;
    EXPECT_EQ(pair->secondary.coin_init, c.secondary_coin) << c.name;
    EXPECT_EQ(pair->primary.currency_now, c.primary_currency.value_or(0)) << c.name;
    EXPECT_EQ(pair->secondary.currency_now, c.secondary_currency.value_or(0)) << c.name;
    EXPECT_EQ(pair->is_equal_amount, c.equal_amount) << c.name << ": forced";
  }
}

// A closing's reference leg is the primary when it has both its total and
// its slice, else the secondary when it has both, else the run is refused
// (10026); the other leg's size is derived from the reference's at the
// opening prices, and the reference is the role of the flagged leg.
TEST_F(PairContractsTest, AClosingTakesTheLegWithBothSizesAsItsReference) {
  struct Case {
    const char* name;
    Json primary_total, primary_slice, secondary_total, secondary_slice;
    // The primary is the reference; none: refused.
    std::optional<bool> by_primary;
  };
  const std::vector<Case> cases{
      {"both sized", 19, 5, 19, 4, true},
      {"the primary's slice missing", 19, nullptr, 19, 4, false},
      {"the primary's total 0", 0, 5, 19, 4, false},
      {"the primary alone", 19, 5, nullptr, nullptr, true},
      {"the secondary's slice 0", nullptr, 5, 19, 0, std::nullopt},
      {"neither", nullptr, nullptr, nullptr, nullptr, std::nullopt},
  };
  const Json opening = contracts_params(USD_FUTURE, SWAP, 500, 500);
  for (const Case& c : cases) {
    make_pair(closing(opening, c.primary_total, c.primary_slice, c.secondary_total, c.secondary_slice),
              futures_usdt::policy());
    if (!c.by_primary) {
      const auto refusal = refusal_of(pair->init(false));
      EXPECT_EQ(refusal.get_code(), 10026) << c.name;
      EXPECT_EQ(refusal.get_log_key(), "close_sheet_error") << c.name;
      continue;
    }
    run(pair->init(false));
    EXPECT_EQ(pair->primary_state.high_close_sheet_check, *c.by_primary) << c.name;
    EXPECT_EQ(pair->secondary_state.high_close_sheet_check, !*c.by_primary) << c.name;
    EXPECT_TRUE(pair->primary_state.low_close_sheet_check) << c.name << ": the other side's flags stay";
    // High sells the primary.
    EXPECT_EQ(pair->reference_role(true), *c.by_primary ? ph::Role::seller : ph::Role::buyer) << c.name;
    EXPECT_EQ(pair->init_sheets, 1) << c.name;
    // Equal coin at equal opening prices, sheets of one coin on both: the same size.
    const double given = *c.by_primary ? 5 : 4;
    EXPECT_EQ(pair->primary.high.close_one_sheet, given) << c.name;
    EXPECT_EQ(pair->secondary.high.close_one_sheet, given) << c.name;
  }
}

// A live reset sizes from the primary's key when given, else the
// secondary's, whichever leg is the reference; the other leg's size is
// derived at the opening prices.
TEST_F(PairContractsTest, AResetOfTheCloseSizesDerivesTheOtherLeg) {
  struct Case {
    const char* name;
    Json reset;
    double primary, secondary;
  };
  const std::vector<Case> cases{
      {"the primary's key", Json{{"primary_sheet", 2}, {"secondary_sheet", 7}}, 2, 2},
      {"the secondary's key alone", Json{{"secondary_sheet", 3}}, 3, 3},
  };
  const Json opening = contracts_params(USD_FUTURE, SWAP, 500, 500);
  for (const Case& c : cases) {
    ready_pair(closing(opening, 19, nullptr, 19, 4), futures_usdt::policy());
    ASSERT_TRUE(pair->secondary_state.high_close_sheet_check) << c.name;
    Json reset = c.reset;
    reset["number"] = 5;
    run(pair->reset_conf(reset));
    EXPECT_EQ(pair->primary.high.close_one_sheet, c.primary) << c.name;
    EXPECT_EQ(pair->secondary.high.close_one_sheet, c.secondary) << c.name;
  }
}

// ---- the closing ----

// A closing's slice is the reference leg's size (raised to two least
// orders, the last taking what is booked) matched on the other contract at
// the opening prices, each cut to its free position: equal coin for two
// USDT-margined contracts, in either direction and by either reference;
// equal value against a coin-margined one.
TEST_F(PairContractsTest, AClosingSlicesTheReferenceAndMatchesTheOtherContract) {
  struct Case {
    const char* name;
    const char* primary;
    const char* secondary;
    bool high;
    Json primary_total, primary_slice, secondary_total, secondary_slice;
    double primary_held, secondary_held;
    double primary_size, secondary_size;
  };
  const std::vector<Case> cases{
      {"the primary's sizes", USD_FUTURE, SWAP, true, 0.019, 0.005, 0.019, nullptr, 0.019, 0.019, 0.005, 0.005},
      {"the secondary's sizes", USD_FUTURE, SWAP, true, nullptr, nullptr, 0.019, 0.004, 0.019, 0.019, 0.004, 0.004},
      {"low, the primary's sizes", USD_FUTURE, SWAP, false, 0.019, 0.005, 0.019, nullptr, 0.019, 0.019, 0.005,
       0.005},
      {"raised to two least orders", USD_FUTURE, SWAP, true, 0.019, 0.001, 0.019, nullptr, 0.019, 0.019, 0.002,
       0.002},
      {"the last takes what is booked", USD_FUTURE, SWAP, true, 0.006, 0.004, 0.006, nullptr, 0.019, 0.019, 0.006,
       0.006},
      {"cut to the other's free position", USD_FUTURE, SWAP, true, 0.019, 0.005, 0.019, nullptr, 0.019, 0.003, 0.003,
       0.003},
      // 2 sheets of 100 USD at 50000: 0.004 coin.
      {"equal value", SWAP, COIN_SWAP, true, nullptr, nullptr, 10, 2, 0.019, 10, 0.004, 2},
  };
  for (const Case& c : cases) {
    const bool usdt_coin = std::string(c.secondary) == COIN_SWAP;
    Json params = closing(contracts_params(c.primary, c.secondary, 500, usdt_coin ? 0 : 500), c.primary_total,
                          c.primary_slice, c.secondary_total, c.secondary_slice);
    if (!c.high) {
      params["primary"]["side"] = "bid";
      params["secondary"]["side"] = "ask";
    }
    ready_pair(std::move(params), usdt_coin ? usdt_coin::policy() : futures_usdt::policy());
    pair->core.run_state = true;
    prices_of(*pair, 50000);
    hold(c.primary, c.high ? "sell" : "buy", c.primary_held);
    hold(c.secondary, c.high ? "buy" : "sell", c.secondary_held);
    const ph::PairRoles roles = pair->roles(c.high);
    const std::optional<ph::PairHedge::CloseSizes> slice = run(pair->close_slice(roles, {50000, 50000}));
    ASSERT_TRUE(slice) << c.name;
    EXPECT_NEAR(slice->of(roles.role_of(pair->primary)), c.primary_size, 1e-9) << c.name;
    EXPECT_NEAR(slice->of(roles.role_of(pair->secondary)), c.secondary_size, 1e-9) << c.name;
    // Flat again for the next case.
    hold(c.primary, c.high ? "buy" : "sell", c.primary_held);
    hold(c.secondary, c.high ? "sell" : "buy", c.secondary_held);
  }
}

// ---- the opening ----

// The USDT-to-coin hedge's opening is carried by the higher-priced leg,
// whichever leg holds the budget; a budget that cuts it rounds only that
// leg down, the other's sheets and both legs' orders going to the nearest.
// The budget of 500 with 204.0396 opened leaves 295.9604: the future at
// 51009.9 carries it as 0.005 coin (255.0495) against 3 sheets of 100 USD
// (2.55); the coin perpetual at 51009.9 carries it as 3 sheets (300 USD)
// against 0.006 coin of the future at 50500 (5.94 thousandths).
TEST_F(PairContractsTest, TheUsdtToCoinHedgesCutOpeningRoundsOnlyTheCarryingLegDown) {
  struct Case {
    const char* name;
    const char* primary;
    const char* secondary;
    double sold, bought;
  };
  const std::vector<Case> cases{
      {"the usdt leg carries", USD_FUTURE, COIN_SWAP, 0.005, 3},
      {"the coin leg carries", COIN_SWAP, USD_FUTURE, 3, 0.006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool usdt_first = std::string(c.primary) == USD_FUTURE;
    ready_pair(contracts_params(c.primary, c.secondary, usdt_first ? 250 : 0, usdt_first ? 0 : 250),
               usdt_coin::policy());
    pair->core.run_state = true;
    (usdt_first ? pair->primary : pair->secondary).high.now_open_currency = 204.0396;
    book(pair->primary, 51009.9, 51010.1);
    book(pair->secondary, 50499.9, 50500);
    const std::size_t sold_before = orders_of(c.primary).size();
    const std::size_t bought_before = orders_of(c.secondary).size();
    run(pair->_open_high(51009.9, 50500, 0.0), 1200);
    const std::vector<support::SimOrder> sold = orders_of(c.primary);
    const std::vector<support::SimOrder> bought = orders_of(c.secondary);
    ASSERT_EQ(sold.size(), sold_before + 1);
    ASSERT_EQ(bought.size(), bought_before + 1);
    EXPECT_NEAR(sold.back().filled, c.sold, 1e-12);
    EXPECT_NEAR(bought.back().filled, c.bought, 1e-12);
    // Flat again for the next case.
    hold(c.primary, "buy", sold.back().filled);
    hold(c.secondary, "sell", bought.back().filled);
  }
}

// A fresh free margin that cuts an opening below the legs' least order
// times min_multiple raises it back to that floor, and the leg's own balance
// check then refuses it: its "balanceNotEnough" line goes to the host and the
// run pauses, nothing placed. A cut the margin can carry opens the cut round.
// Either cut marks the budget spent. Margin at leverage 2: 30 USDT carries 60
// of a floor of about 102; 0.0001 BTC carries 0.0002 coin of about 0.0004.
TEST_F(PairContractsTest, AMarginCutBelowTheFloorIsRaisedBackAndTheLegsCheckRefusesIt) {
  struct Case {
    const char* name;
    ph::PairPolicy (*policy)();
    const char* primary;
    const char* secondary;
    double primary_total, secondary_total, trade;
    const char* asset;
    double free;
    // What each leg opens (coin on a USD-M leg); 0: the legs' check refused the round.
    double opened;
  };
  const std::vector<Case> cases{
      {"86 below the floor", &futures_usdt::policy, USD_FUTURE, SWAP, 500, 500, 200, "USDT", 30, 0},
      {"86 cut, above the floor", &futures_usdt::policy, USD_FUTURE, SWAP, 500, 500, 200, "USDT", 80, 0.003},
      {"87 below the floor", &futures_coin::policy, COIN_FUTURE, COIN_SWAP, 0.02, 0.02, 0.01, "BTC", 0.0001, 0},
      {"88 below the floor", &usdt_coin::policy, USD_FUTURE, COIN_SWAP, 500, 0, 200, "USDT", 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.set_futures_balance("USDT", 5000, KEY);
    sim.set_futures_balance("BTC", 1, KEY);
    ready_pair(contracts_params(c.primary, c.secondary, c.primary_total, c.secondary_total, c.trade), c.policy());
    pair->core.run_state = true;
    book(pair->primary, 51009.9, 51010.1);
    book(pair->secondary, 50499.9, 50500);
    sim.set_futures_balance(c.asset, c.free, KEY);
    expect_high_opening(c.primary, c.secondary, c.opened);
    EXPECT_FALSE(pair->balance_enough);
  }
}

// The USDT-to-coin hedge cuts an opening by the free margin of its
// budgeted USDT-margined leg alone: the coin leg's margin, whichever leg it
// is, cuts nothing, and its own balance check
// refuses a round it cannot carry ("balanceNotEnough" to the host, the run
// paused, nothing placed). 0.003 BTC at leverage 2 carries about 303 USD
// of a round of 400, above the floor of two sheets.
TEST_F(PairContractsTest, TheUsdtToCoinHedgeLeavesTheCoinLegsMarginToItsCheck) {
  struct Case {
    const char* name;
    const char* primary;
    const char* secondary;
  };
  const std::vector<Case> cases{
      {"the coin leg buys", USD_FUTURE, COIN_SWAP},
      {"the coin leg sells", COIN_SWAP, USD_FUTURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.set_futures_balance("USDT", 5000, KEY);
    sim.set_futures_balance("BTC", 1, KEY);
    const bool usdt_first = std::string(c.primary) == USD_FUTURE;
    ready_pair(contracts_params(c.primary, c.secondary, usdt_first ? 1000 : 0, usdt_first ? 0 : 1000, 400),
               usdt_coin::policy());
    pair->core.run_state = true;
    book(pair->primary, 51009.9, 51010.1);
    book(pair->secondary, 50499.9, 50500);
    sim.set_futures_balance("BTC", 0.003, KEY);
    expect_high_opening(c.primary, c.secondary, 0);
  }
}

// The USDT-to-coin hedge's legs knowing no least order at all: an opening
// on the high side ends at once (no balance read, no line, nothing placed,
// the run going on), while the low side opens with a floor of 0.
TEST_F(PairContractsTest, TheUsdtToCoinHedgeOpensNoHighRoundWithoutAnyLeastOrder) {
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high" : "low");
    Json params = contracts_params(USD_FUTURE, COIN_SWAP, 500, 0);
    if (!high) {
      params["primary"]["side"] = "bid";
      params["secondary"]["side"] = "ask";
    }
    ready_pair(std::move(params), usdt_coin::policy());
    pair->core.run_state = true;
    for (ph::HedgeLeg* leg : {&pair->primary, &pair->secondary}) {
      leg->order->min_amount = std::nullopt;
      leg->order->min_cost = std::nullopt;
    }
    book(pair->primary, 51009.9, 51010.1);
    book(pair->secondary, 50499.9, 50500);
    const std::size_t primary_before = orders_of(USD_FUTURE).size();
    const std::size_t secondary_before = orders_of(COIN_SWAP).size();
    const std::size_t started_before = logs_of("openStart").size();
    if (high) {
      run(pair->_open_high(51009.9, 50500, 0.0), 1200);
    } else {
      run(pair->_open_low(51010.1, 50499.9, 0.0), 1200);
    }
    EXPECT_TRUE(pair->core.run_state);
    if (high) {
      EXPECT_EQ(orders_of(USD_FUTURE).size(), primary_before);
      EXPECT_EQ(orders_of(COIN_SWAP).size(), secondary_before);
      EXPECT_EQ(logs_of("openStart").size(), started_before);
      EXPECT_TRUE(pair->balance_enough);
      continue;
    }
    const std::vector<support::SimOrder> bought = orders_of(USD_FUTURE);
    const std::vector<support::SimOrder> sold = orders_of(COIN_SWAP);
    ASSERT_EQ(bought.size(), primary_before + 1);
    ASSERT_EQ(sold.size(), secondary_before + 1);
    EXPECT_GT(bought.back().filled, 0);
    EXPECT_GT(sold.back().filled, 0);
    hold(USD_FUTURE, "sell", bought.back().filled);
    hold(COIN_SWAP, "buy", sold.back().filled);
  }
}

// A free margin is weighed against the slice asked for, not against what
// the leg's matched order takes. The future at 51009.9 (leverage 3) carries
// the slice, matched by coin on the perpetual at 50500 (leverage 2): a
// slice of 210 is 0.004 coin, 202.0 USDT of the perpetual, which 101.5
// USDT of margin (203 at its leverage) would carry, yet 210 is cut to 203,
// 0.003 coin; a slice of 200 under 100.5 (201) is not cut, and the
// perpetual's own check refuses its 0.004 coin (202): the run pauses.
TEST_F(PairContractsTest, AFreeMarginIsWeighedAgainstTheSliceAskedFor) {
  struct Case {
    const char* name;
    double trade, free;
    // What each leg opens; 0: the legs' check refused the round.
    double opened;
  };
  const std::vector<Case> cases{
      {"the slice cut though the matched orders fit", 210, 101.5, 0.003},
      {"the slice fits though the matched orders do not", 200, 100.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.set_futures_balance("USDT", 5000, KEY);
    Json params = contracts_params(USD_FUTURE, SWAP, 500, 500, c.trade);
    params["primary"]["leverage"] = 3;
    ready_pair(std::move(params), futures_usdt::policy());
    pair->core.run_state = true;
    book(pair->primary, 51009.9, 51010.1);
    book(pair->secondary, 50499.9, 50500);
    sim.set_futures_balance("USDT", c.free, KEY);
    expect_high_opening(USD_FUTURE, SWAP, c.opened);
    if (c.opened > 0) EXPECT_FALSE(pair->balance_enough) << "the margin cut the round";
  }
}

// ---- the end of a run ----

// The order loops' error mark ends the run as the hedge's own stop with a
// report, never a drain that waits for good.
TEST_F(PairContractsTest, AnErrorMarkEndsTheRunWithAReport) {
  ready_pair(contracts_params(SWAP, COIN_SWAP, 500, 0.25), usdt_coin::policy());
  bool done = false;
  start_pair(done, 4);
  ASSERT_FALSE(done);
  pair->process_error = true;
  for (int i = 0; i < 30 && !done; ++i) advance(1);
  ASSERT_TRUE(done) << "the run wound down";
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->close_responses[0].stop_params["log_type"], "processError");
  EXPECT_EQ(runner->command_closes, 0);
}

// A run started again after the hedge paused itself and stopped by the
// host is reported as the host's stop: the earlier run's verdict is gone.
TEST_F(PairContractsTest, AnEarlierRunsVerdictDoesNotDecideTheNext) {
  ready_pair(contracts_params(USD_FUTURE, SWAP, 500, 500), futures_usdt::policy());
  pair->stop_by_self = false;
  bool done = false;
  start_pair(done, 4);
  ASSERT_FALSE(done);
  run(pair->close_process(nullptr));
  for (int i = 0; i < 30 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  EXPECT_EQ(runner->command_closes, 1) << "the host's stop, not the hedge's own verdict";
  EXPECT_EQ(runner->close_responses.size(), 1u) << "one report";
}

}  // namespace
