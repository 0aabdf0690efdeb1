// The first-generation hedges of two contracts of the engine binary's
// "3step" runner against the simulated Binance USD-M and COIN-M, perpetual
// and quarterly: the runner's choice by the contracts' margins; the
// USDT-margined hedge opening its budget in slices of four contracts and
// closing them in slices of the reference leg; the funding check's side rule
// and its gate with two perpetuals; the coin-margined hedge's budgets in
// coin; the USDT-to-coin hedge's budget on its USDT leg alone; a maker leg
// that fills nothing; an error out of a round; two runs of one hedge; a run
// continued from its last record; lost and refused placements, a refusal
// naming no order among them; the order phase told finished as a run that
// spent its budget ends (on an engine whose waits last as in production).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pair_hedge_e2e.h"

namespace pair_contracts_e2e_cases {

using lib::Json;
using namespace support::strategy_e2e;
using support::SimOrder;
using support::SimPair;
using support::pair_hedge_e2e::amounts;
using support::pair_hedge_e2e::Contract;
using support::pair_hedge_e2e::ContractLegs;
using support::pair_hedge_e2e::fills;
using support::pair_hedge_e2e::lost_answer;
using support::pair_hedge_e2e::PairHedgeEndToEnd;
using support::pair_hedge_e2e::requests_at;

class PairContractsEndToEnd : public PairHedgeEndToEnd {
 protected:
  // Scenario S2's legs: the USD-M quarterly future sold as the primary, the
  // perpetual bought, 500 USDT a leg, 200 USDT a round.
  ContractLegs s2_legs(const std::string& name) {
    return contract_legs(name, Contract::usdt_future, Contract::usdt_swap);
  }
  // The future's bid 51009.9 against the perpetual's ask 50500: 1.01 %.
  void s2_spread(const ContractLegs& l) {
    book(l.primary, 51009.9, 51010);
    book(l.secondary, 50499.9, 50500);
  }
  // Both legs about 50500: no spread to open on, one to close at.
  void s2_level(const ContractLegs& l) {
    book(l.primary, 50500, 50500.1);
    book(l.secondary, 50499.9, 50500);
  }
  static Json s2(const ContractLegs& l) { return contracts(l, 500, 500, 200); }

  // A position of `sheets` on `m`: sold (short) or bought (long) at market.
  void hold(const Market& m, const char* side, double sheets) {
    support::SimPlacement placement;
    placement.account = m.key;
    placement.identifier = m.identifier;
    placement.side = side;
    placement.type = "market";
    placement.amount = sheets;
    exchange().place(placement);
  }
  double position(const Market& m) { return exchange().position(m.identifier, "both", m.key).size; }

  // Five passes at the level book have come and no round is under way.
  void settled(const ContractLegs& l, std::size_t from) {
    const std::size_t levelled = host().frame_count();
    ASSERT_TRUE(eventually([&] {
      int level_passes = 0;
      for (const Json& pass : log_records(host(), l.strategy_id(), "ratio", levelled)) {
        if (figure(pass, "ratio") < 0.5) ++level_passes;
      }
      return level_passes >= 5 && keyed_logs(host(), l.strategy_id(), "openStart", from).size() ==
                                      keyed_logs(host(), l.strategy_id(), "openFinish", from).size();
    })) << told_frames(l, levelled);
  }
};

std::vector<std::string> sides(const std::vector<SimOrder>& orders) {
  std::vector<std::string> out;
  for (const SimOrder& o : orders) out.push_back(o.side);
  return out;
}

// The runner builds a hedge of two contracts of one coin by their margins:
// each leg of two alike needs its budget (10024), the coin-margined leg of a
// mixed pair none, either way round; contracts of two coins are refused
// (10015). A hedge it built runs until the host stops it.
TEST_F(PairContractsEndToEnd, TheRunnerChoosesTheHedgeByTheContractsMargins) {
  struct Case {
    const char* name;
    Contract primary;
    Contract secondary;
    double primary_total;
    double secondary_total;
    bool other_coin;
    int code;  // 0: accepted
  };
  const std::vector<Case> cases = {
      {"ccusdt", Contract::usdt_future, Contract::usdt_swap, 500, 500, false, 0},
      {"ccusdtnone", Contract::usdt_future, Contract::usdt_swap, 500, 0, false, 10024},
      {"cccoin", Contract::coin_swap, Contract::coin_future, 0.02, 0.02, false, 0},
      {"cccoinnone", Contract::coin_swap, Contract::coin_future, 0.02, 0, false, 10024},
      {"ccmixed", Contract::usdt_swap, Contract::coin_swap, 500, 0, false, 0},
      {"ccmixedrev", Contract::coin_swap, Contract::usdt_swap, 0, 500, false, 0},
      {"ccmixednone", Contract::coin_swap, Contract::usdt_swap, 0.02, 0, false, 10024},
      {"ccbase", Contract::usdt_future, Contract::usdt_swap, 500, 500, true, 10015},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContractLegs l = contract_legs(c.name, c.primary, c.secondary);
    s2_level(l);
    if (c.other_coin) {
      SimPair other = *exchange().pair(l.secondary.identifier);
      other.base_coin_type = "OTHER";
      exchange().add_pair(other);
    }
    const Json p = contracts(l, c.primary_total, c.secondary_total, 200);
    const std::size_t from = host().frame_count();
    if (c.code != 0) {
      const Json answer = send(command("strategy", l.strategy_id(), p));
      EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
      EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
      continue;
    }
    start(l.primary, p);
    ASSERT_FALSE(wait_record(host(), l.strategy_id(), "info", [](const Json&) { return true; }, from).is_null())
        << told_frames(l, from);
    stop(l.primary);
    EXPECT_TRUE(orders_of(exchange(), l.primary).empty());
    EXPECT_TRUE(orders_of(exchange(), l.secondary).empty());
  }
}

// Scenario S2. The future's bid 51009.9 against the perpetual's ask 50500
// holds 1.01 % against 1 % for three passes; the larger least order of the
// legs, two contracts' worth at 51009.9 (102.02), is below the round of 200,
// which the higher-priced future carries: 4 contracts. Each round sells the
// future to open and buys the perpetual to open, both sent before either
// answers; four rounds of 4, then the 183.92 USDT the future's budget has
// left is all a fifth takes, 3 contracts rounded down, and the run stops
// itself with 30.81 USDT left, 19 contracts on each leg.
TEST_F(PairContractsEndToEnd, ScenarioS2OpensInRoundsOfFourContractsToTheEndOfTheBudget) {
  const ContractLegs l = s2_legs("cs2");
  s2_spread(l);
  // The first round's placements are answered late.
  SimFailure slow = failure(SimFault::slow_answer, "createOrder");
  slow.times = 2;
  slow.answer_delay = engine_time(2000ms);
  exchange().inject(slow);
  const std::size_t from = run_to_end(l, s2(l));
  const std::string& id = l.strategy_id();

  const std::vector<std::string> seen = milestones(id, from, true);
  const std::size_t opened = index_of(seen, "log openStart");
  ASSERT_NE(opened, std::string::npos) << told_frames(l, from);
  EXPECT_EQ((std::vector<std::string>(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(opened) + 2)),
            (std::vector<std::string>{"log processStart", "log ratio", "log ratio", "log ratio", "log openStart",
                                      "state start"}));
  const Json first_hit = keyed_logs(host(), id, "ratio", from).at(0);
  EXPECT_EQ(first_hit["params"].value("ratio", Json()), "1.01") << text(first_hit);

  // Both first placements went out before the first answer came back.
  const auto placed = requests_at(host(), id, "create_order", from);
  ASSERT_GE(placed.size(), 2u);
  const auto read = requests_at(host(), id, "order", from);
  const auto cancelled = requests_at(host(), id, "cancel_order", from);
  std::size_t first_follow_up = read.empty() ? std::string::npos : read.front();
  if (!cancelled.empty()) first_follow_up = std::min(first_follow_up, cancelled.front());
  ASSERT_NE(first_follow_up, std::string::npos);
  EXPECT_LT(placed[1], first_follow_up) << told_frames(l, from);

  const auto sold = orders_of(exchange(), l.primary);
  const auto bought = orders_of(exchange(), l.secondary);
  EXPECT_EQ(amounts(sold), (std::vector<double>{4, 4, 4, 4, 3})) << told_frames(l, from);
  EXPECT_EQ(amounts(bought), (std::vector<double>{4, 4, 4, 4, 3}));
  for (const std::string& side : sides(sold)) EXPECT_EQ(side, "sell");
  for (const std::string& side : sides(bought)) EXPECT_EQ(side, "buy");
  EXPECT_EQ(count_of(seen, "log openStart"), 5u);
  EXPECT_EQ(count_of(seen, "log openFinish"), 5u);
  EXPECT_EQ(count_of(seen, "log positionImbalance"), 0u);

  const std::size_t spent = index_of(seen, "log stopForNotEnough", opened);
  const std::size_t stopped = index_of(seen, "log processStop", opened);
  ASSERT_NE(stopped, std::string::npos) << told_frames(l, from);
  EXPECT_LT(index_of(seen, "log openFinish", opened), spent);
  EXPECT_LT(spent, stopped);
  const Json not_enough = keyed_logs(host(), id, "stopForNotEnough", from).at(0);
  EXPECT_NEAR(figure(not_enough["params"], "now_balance"), 1000 - 19 * 51.0099, 1e-6) << text(not_enough);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "limit_balance"), 200) << text(not_enough);
  EXPECT_DOUBLE_EQ(position(l.primary), -19);
  EXPECT_DOUBLE_EQ(position(l.secondary), 19);
  expect_figures(last_record(l, from), {{"primary", "open_sheet", 19},
                                        {"primary", "open_amount", 0.019},
                                        {"primary", "price_average", 51009.9},
                                        {"secondary", "open_sheet", 19},
                                        {"secondary", "open_amount", 0.019},
                                        {"secondary", "price_average", 50500}});
}

// The S2 close run: 19 contracts on each leg, the primary's total 19 and
// its slice 5 naming it the reference, the opening prices restored, and
// books below the 0.1 % close ratio. Slices of 5, 5 and 5, then the 4 left
// in one, each a future bought back and the perpetual sold, each ending
// with "closeFinish"; then the run finishes by itself with both legs flat.
TEST_F(PairContractsEndToEnd, TheS2CloseRunClosesInSlicesOfTheReferenceLeg) {
  const ContractLegs l = s2_legs("cs2close");
  s2_level(l);
  hold(l.primary, "sell", 19);
  hold(l.secondary, "buy", 19);
  Json p = s2(l);
  p["op"] = "close";
  for (const char* role : {"primary", "secondary"}) {
    p[role]["open_sheet"] = 19;
    p[role]["open_amount"] = 0.019;
  }
  p["primary"]["total_sheet"] = 19;
  p["primary"]["sheet"] = 5;
  p["primary"]["price_average"] = 51009.9;
  p["secondary"]["price_average"] = 50500;
  const std::size_t from = run_to_end(l, p);

  const auto bought = orders_of(exchange(), l.primary);
  const auto sold = orders_of(exchange(), l.secondary);
  // The positions were opened by the case's own placements, first in each list.
  ASSERT_EQ(bought.size(), 5u) << told_frames(l, from);
  ASSERT_EQ(sold.size(), 5u) << told_frames(l, from);
  const std::vector<SimOrder> buy_backs(bought.begin() + 1, bought.end());
  const std::vector<SimOrder> sales(sold.begin() + 1, sold.end());
  EXPECT_EQ(amounts(buy_backs), (std::vector<double>{5, 5, 5, 4}));
  EXPECT_EQ(amounts(sales), (std::vector<double>{5, 5, 5, 4}));
  for (const std::string& side : sides(buy_backs)) EXPECT_EQ(side, "buy");
  for (const std::string& side : sides(sales)) EXPECT_EQ(side, "sell");
  const std::vector<std::string> seen = milestones(l.strategy_id(), from);
  EXPECT_EQ(count_of(seen, "log closeStart"), 4u);
  EXPECT_EQ(count_of(seen, "log closeFinish"), 4u);
  EXPECT_EQ(count_of(seen, "log processPause"), 0u);
  EXPECT_EQ(count_of(seen, "log positionImbalance"), 0u);
  std::size_t last_close = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == "log closeFinish") last_close = i;
  }
  EXPECT_NE(index_of(seen, "log processStop", last_close), std::string::npos) << told_frames(l, from);
  EXPECT_DOUBLE_EQ(position(l.primary), 0);
  EXPECT_DOUBLE_EQ(position(l.secondary), 0);
}

// Two perpetuals: the funding figure is the primary's rate less the
// secondary's, so a primary sold opens on a figure above the threshold. A
// start that asks "lt" of it is refused naming the key, and nothing is
// placed.
TEST_F(PairContractsEndToEnd, TwoPerpetualsRefuseAFundingCompareAgainstThePrimarysSide) {
  const ContractLegs l = contract_legs("ccfundlt", Contract::usdt_swap, Contract::coin_swap);
  s2_spread(l);
  Json p = contracts(l, 500, 0, 200);
  p["openOperator"] = "and";
  p["openFeeRate"] = 0.0001;
  p["openFeeOperator"] = "lt";
  const Json answer = send(command("strategy", l.strategy_id(), p));
  EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
  EXPECT_EQ(answer.value("code", Json()), 10016) << text(answer);
  EXPECT_NE(text(answer).find("openFeeOperator"), std::string::npos) << text(answer);
  EXPECT_TRUE(orders_of(exchange(), l.primary).empty());
  EXPECT_TRUE(orders_of(exchange(), l.secondary).empty());
}

// Two perpetuals with both rates set and an opening under "and" a funding
// figure above 0.02 %: at equal rates the spread alone counts nothing and
// nothing is placed; once the primary's rate is 0.05 % the figure, 0.04 %,
// holds, and the hedge opens.
TEST_F(PairContractsEndToEnd, AnOpeningWaitsForTheFundingFigureOfTwoPerpetuals) {
  const ContractLegs l = contract_legs("ccfundgate", Contract::usdt_swap, Contract::coin_swap);
  s2_spread(l);
  exchange().set_funding(l.primary.identifier, 0.0001);
  exchange().set_funding(l.secondary.identifier, 0.0001);
  Json p = contracts(l, 500, 0, 200);
  p["openOperator"] = "and";
  p["openFeeRate"] = 0.0002;
  p["openFeeOperator"] = "gt";
  const std::size_t from = host().frame_count();
  start(l.primary, p);
  ASSERT_TRUE(eventually([&] { return log_records(host(), l.strategy_id(), "ratio", from).size() >= 10; }))
      << told_frames(l, from);
  EXPECT_TRUE(keyed_logs(host(), l.strategy_id(), "ratio", from).empty()) << told_frames(l, from);
  EXPECT_TRUE(orders_of(exchange(), l.primary).empty());

  const std::size_t raised = host().frame_count();
  exchange().set_funding(l.primary.identifier, 0.0005);
  ASSERT_TRUE(eventually([&] { return !orders_of(exchange(), l.primary).empty(); }, 60s)) << told_frames(l, raised);
  const Json hit = keyed_logs(host(), l.strategy_id(), "ratio", raised).at(0);
  EXPECT_EQ(hit["params"].value("feeRate", Json()), "0.04") << text(hit);
  s2_level(l);
  settled(l, from);
  stop(l.primary);
  EXPECT_EQ(sides(orders_of(exchange(), l.primary)).front(), "sell");
  EXPECT_EQ(sides(orders_of(exchange(), l.secondary)).front(), "buy");
}

// The coin-margined hedge on the COIN-M quarterly sold against the
// perpetual bought, 0.02 coin a leg at leverage 2, 0.01 coin a round: the
// lower-priced perpetual carries the round's value and both legs trade it
// in sheets of 10 USD. The capacity in coin is spent in rounds until what
// is left cannot carry the smallest round, and the run stops itself telling
// that rest and the round, both in coin.
TEST_F(PairContractsEndToEnd, TheCoinMarginedHedgeSpendsItsBudgetsInCoin) {
  const ContractLegs l = contract_legs("cccoinrun", Contract::coin_future, Contract::coin_swap);
  book(l.primary, 51000, 51000.1);
  book(l.secondary, 50489.9, 50490);
  const std::size_t from = run_to_end(l, contracts(l, 0.02, 0.02, 0.01));
  const std::string& id = l.strategy_id();
  const auto sold = orders_of(exchange(), l.primary);
  const auto bought = orders_of(exchange(), l.secondary);
  ASSERT_FALSE(sold.empty()) << told_frames(l, from);
  EXPECT_EQ(amounts(sold), amounts(bought)) << "equal value in sheets of 10 USD";
  for (const std::string& side : sides(sold)) EXPECT_EQ(side, "sell");
  for (const std::string& side : sides(bought)) EXPECT_EQ(side, "buy");
  // 0.01 coin at the perpetual's 50490 is 504.9 USD: 50 sheets a round.
  EXPECT_EQ(amounts(sold).front(), 50) << told_frames(l, from);
  // What the perpetual bought in coin, at about its ask.
  double coin_bought = 0;
  for (const SimOrder& o : bought) coin_bought += o.filled * 10 / 50490;
  EXPECT_NEAR(coin_bought, 0.04, 0.0004) << "the capacity, within a least round";
  const Json not_enough = keyed_logs(host(), id, "stopForNotEnough", from).at(0);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "limit_balance"), 0.01) << text(not_enough);
  EXPECT_LT(figure(not_enough["params"], "now_balance"), 0.0004) << text(not_enough);
  EXPECT_EQ(exchange().margin("USDT", l.primary.key).wallet, 100000) << "no USDT touched";
}

// The USDT-to-coin hedge on the USD-M perpetual sold against the COIN-M
// perpetual bought: 500 USDT on the USDT leg at leverage 2, none on the coin
// leg, 200 USDT a round carried by the higher-priced primary. Each round
// trades equal values (the coin leg in sheets of 10 USD), and the run stops
// itself once the USDT leg's 1000 USDT are spent, whatever the coin leg's.
TEST_F(PairContractsEndToEnd, TheUsdtToCoinHedgeSpendsTheUsdtLegsBudgetAlone) {
  const ContractLegs l = contract_legs("ccmixrun", Contract::usdt_swap, Contract::coin_swap);
  book(l.primary, 51000, 51000.1);
  book(l.secondary, 50489.9, 50490);
  const std::size_t from = run_to_end(l, contracts(l, 500, 0, 200));
  const std::string& id = l.strategy_id();
  const auto sold = orders_of(exchange(), l.primary);
  const auto bought = orders_of(exchange(), l.secondary);
  ASSERT_EQ(sold.size(), bought.size()) << told_frames(l, from);
  ASSERT_GE(sold.size(), 4u) << told_frames(l, from);
  double usdt_sold = 0;
  for (std::size_t i = 0; i < sold.size(); ++i) {
    SCOPED_TRACE(i);
    const double sold_value = sold[i].filled * 0.001 * 51000;
    const double bought_value = bought[i].filled * 10;
    EXPECT_NEAR(sold_value, bought_value, 51) << "equal values within a sheet";
    usdt_sold += sold_value;
  }
  EXPECT_LE(usdt_sold, 1000 + 1e-9);
  const Json not_enough = keyed_logs(host(), id, "stopForNotEnough", from).at(0);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "limit_balance"), 200) << text(not_enough);
  EXPECT_NEAR(figure(not_enough["params"], "now_balance"), 1000 - usdt_sold, 1e-6) << text(not_enough);
}

// The USDT-to-coin hedge on the USD-M quarterly sold (sheets of 0.001
// coin) against the COIN-M perpetual bought (sheets of 100 USD): 250 USDT at
// leverage 2 on the future, 200 a round. The first round sells 4 sheets
// (204.0396) against 2; the second takes the 295.9604 left, cut: the future
// carries it rounded down to 5 sheets (255.0495) and the perpetual matches
// that to the nearest, 3 sheets. The run then stops with 40.9109 left.
TEST_F(PairContractsEndToEnd, TheUsdtToCoinHedgesCutRoundRoundsOnlyTheCarryingLegDown) {
  const ContractLegs l = contract_legs("ccmixcut", Contract::usdt_future, Contract::coin_swap);
  SimPair perpetual = *exchange().pair(l.secondary.identifier);
  perpetual.contract_value = 100;
  exchange().add_pair(perpetual);
  book(l.primary, 51009.9, 51010.1);
  book(l.secondary, 50499.9, 50500);
  const std::size_t from = run_to_end(l, contracts(l, 250, 0, 200));
  const auto sold = orders_of(exchange(), l.primary);
  const auto bought = orders_of(exchange(), l.secondary);
  EXPECT_EQ(fills(sold), (std::vector<double>{4, 5})) << told_frames(l, from);
  EXPECT_EQ(fills(bought), (std::vector<double>{2, 3})) << told_frames(l, from);
  for (const std::string& side : sides(sold)) EXPECT_EQ(side, "sell");
  for (const std::string& side : sides(bought)) EXPECT_EQ(side, "buy");
  const Json not_enough = keyed_logs(host(), l.strategy_id(), "stopForNotEnough", from).at(0);
  EXPECT_NEAR(figure(not_enough["params"], "now_balance"), 500 - 9 * 51.0099, 1e-6) << text(not_enough);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "limit_balance"), 200) << text(not_enough);
}

// Scenario S2's legs on a key holding 30 USDT: at leverage 2 the margin
// carries 60 of a round the least orders floor at 102.02. The round is
// raised back to that floor and the future's own balance check refuses it:
// the host is told why and the run pauses, nothing placed on either leg.
TEST_F(PairContractsEndToEnd, AMarginBelowTheLeastRoundPausesTheRunWithTheLegsLine) {
  const ContractLegs l = contract_legs("ccshort", Contract::usdt_future, Contract::usdt_swap, 30);
  s2_spread(l);
  const std::string& id = l.strategy_id();
  const std::size_t from = host().frame_count();
  start(l.primary, s2(l));
  ASSERT_TRUE(eventually([&] { return reported_status(host(), id, "processPause", from); }))
      << told_frames(l, from);
  ended(l.primary);
  const std::vector<Json> refused = keyed_logs(host(), id, "balanceNotEnough", from);
  ASSERT_EQ(refused.size(), 1u) << told_frames(l, from);
  EXPECT_DOUBLE_EQ(figure(refused[0]["params"], "now_balance"), 30) << text(refused[0]);
  EXPECT_TRUE(keyed_logs(host(), id, "openStart", from).empty());
  EXPECT_TRUE(orders_of(exchange(), l.primary).empty());
  EXPECT_TRUE(orders_of(exchange(), l.secondary).empty());
}

// A leg priced "maker" leads its round with a resting order; the spread
// falls away before anything fills and the order is withdrawn. The other
// leg places nothing, on either side and whichever leg leads.
TEST_F(PairContractsEndToEnd, AMakerLegThatFillsNothingLeavesTheOtherUnplaced) {
  struct Case {
    const char* name;
    bool high;
    bool primary_maker;
  };
  const std::vector<Case> cases = {
      {"ccmkhp", true, true},
      {"ccmkhs", true, false},
      {"ccmklp", false, true},
      {"ccmkls", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContractLegs l = s2_legs(c.name);
    Json p = s2(l);
    if (c.high) {
      s2_spread(l);
    } else {
      // The low side buys the primary and sells the secondary, on a spread
      // below its threshold.
      p["primary"]["side"] = "bid";
      p["secondary"]["side"] = "ask";
      p["open_ratio"] = -0.01;
      book(l.primary, 50499.9, 50500);
      book(l.secondary, 51100, 51100.1);
    }
    const Market& maker = c.primary_maker ? l.primary : l.secondary;
    const Market& other = c.primary_maker ? l.secondary : l.primary;
    p[c.primary_maker ? "primary" : "secondary"]["price_type"] = "maker";
    // The maker's last trades stay on the far side of its resting order: a
    // sale rests above the bid, a purchase below the ask.
    const bool maker_sells = c.high == c.primary_maker;
    exchange().set_price(maker.identifier, maker_sells ? 51009.9 : 50500);
    const std::size_t from = host().frame_count();
    start(l.primary, p);
    ASSERT_TRUE(eventually([&] { return !orders_of(exchange(), maker, true).empty(); })) << told_frames(l, from);
    exchange().set_book(l.primary.identifier, 50500, 50500.1);
    exchange().set_book(l.secondary.identifier, 50499.9, 50500);
    exchange().set_price(maker.identifier, maker_sells ? 50499.9 : 50500.1);
    ASSERT_TRUE(eventually([&] { return !keyed_logs(host(), l.strategy_id(), "openFinish", from).empty(); }))
        << told_frames(l, from);
    settled(l, from);
    stop(l.primary);
    const auto rested = orders_of(exchange(), maker);
    ASSERT_FALSE(rested.empty());
    for (const SimOrder& o : rested) {
      EXPECT_EQ(o.type, "limit_maker");
      EXPECT_EQ(o.filled, 0);
      EXPECT_FALSE(o.is_open());
    }
    EXPECT_TRUE(orders_of(exchange(), other).empty()) << told_frames(l, from);
    EXPECT_TRUE(keyed_logs(host(), l.strategy_id(), "positionImbalance", from).empty());
  }
}

// The future's placements refused by the venue for good: the leg tells its
// error after the perpetual, placed beside it, has bought; the legs are told
// apart, nothing more is placed, and the run ends with its report instead
// of waiting for good.
TEST_F(PairContractsEndToEnd, ALegTheVenueRefusesEndsTheRunWithAReport) {
  const ContractLegs l = s2_legs("ccrefused");
  s2_spread(l);
  SimFailure refused = failure(SimFault::refused, "createOrder");
  refused.times = 1000;
  refused.signed_fields = {{"db_key", l.primary.identifier}};
  exchange().inject(refused);
  const std::string& id = l.strategy_id();
  const std::size_t from = host().frame_count();
  start(l.primary, s2(l));
  ASSERT_TRUE(eventually([&] {
    return reported_status(host(), id, "processStop", from) || reported_status(host(), id, "processPause", from);
  })) << told_frames(l, from);
  ended(l.primary);
  exchange().clear_failures();
  const std::vector<std::string> seen = milestones(id, from);
  EXPECT_FALSE(keyed_logs(host(), id, "orderError", from).empty()) << told_frames(l, from);
  EXPECT_EQ(count_of(seen, "log openStart"), 1u) << told_frames(l, from);
  EXPECT_EQ(count_of(seen, "log positionImbalance"), 1u) << told_frames(l, from);
  EXPECT_TRUE(orders_of(exchange(), l.primary).empty());
  EXPECT_EQ(amounts(orders_of(exchange(), l.secondary)), std::vector<double>{4});
}

// A run that spends its budget ends itself after its last opening: the
// order phase is told finished once, as the run ends and before the
// runner's stop, so the host never goes on showing it as placing orders.
// The hedges of two contracts on an engine whose waits last as long as in
// production (on the scaled clock), so that what waits on time shows.
class PairContractsWaits : public PairContractsEndToEnd {
 protected:
  static void SetUpTestSuite() { set_up_suite(12s); }
};

TEST_F(PairContractsWaits, ARunThatSpendsItsBudgetTellsTheOrderPhaseFinishedAsItEnds) {
  const ContractLegs l = s2_legs("ccfinish");
  s2_spread(l);
  const std::size_t from = run_to_end(l, contracts(l, 250, 250, 200));
  const std::string& id = l.strategy_id();
  const std::vector<std::string> seen = milestones(id, from);
  const std::size_t spent = index_of(seen, "log stopForNotEnough");
  const std::size_t stopped = index_of(seen, "log processStop");
  ASSERT_NE(stopped, std::string::npos) << told_frames(l, from);
  ASSERT_LT(spent, stopped) << told_frames(l, from);
  EXPECT_GE(count_of(seen, "log openStart"), 2u) << told_frames(l, from);
  // A "finish" ends a phase of one opening or more: openings that follow
  // each other within the quiet time share one, and a machine too busy to
  // keep them within it tells one between them. No phase is told finished
  // twice, and the last is told finished once, before the stop: as the run
  // goes down, so it need not wait out the quiet time.
  const std::vector<Json> reports = records(host(), id, "state", from);
  EXPECT_TRUE(phases_told_whole(reports, engine_time(PHASE_QUIET), true)) << text(Json(reports)) << told_frames(l, from);
  const std::size_t last_start = last_index_of(seen, "state start");
  ASSERT_NE(last_start, std::string::npos);
  const std::size_t finish = index_of(seen, "state finish", last_start);
  EXPECT_NE(finish, std::string::npos) << told_frames(l, from);
  EXPECT_LT(finish, stopped) << told_frames(l, from);
  EXPECT_EQ(count_of(seen, "state finish", last_start), 1u)
      << told_frames(l, from);
}

// The third sale of the concurrent openings refused with 10005 and no word
// of the order (neither its id nor its client id): it may yet stand, so the
// future is never placed again. The leg tells its unknown outcome, the
// perpetual's purchase beside it is booked, and the hedge pauses itself; the
// host's later stop ends the run.
TEST_F(PairContractsEndToEnd, ASaleRefusedWithoutTheOrderIsNotPlacedAgainAndPausesTheRun) {
  const ContractLegs l = s2_legs("ccbare");
  s2_spread(l);
  SimFailure refused = failure(SimFault::refused, "createOrder");
  refused.refusal_code = 10005;
  refused.bare = true;
  refused.passes = 2;
  refused.signed_fields = {{"db_key", l.primary.identifier}};
  exchange().inject(refused);
  const std::string& id = l.strategy_id();
  const std::size_t from = host().frame_count();
  start(l.primary, s2(l));
  ASSERT_TRUE(eventually([&] { return reported_status(host(), id, "processPause", from); })) << told_frames(l, from);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  const auto placements = [&](const Market& m) {
    std::size_t count = 0;
    for (const Json& sent : exchange().requests("createOrder")) count += sent.value("db_key", Json()) == m.identifier;
    return count;
  };
  EXPECT_EQ(placements(l.primary), 3u) << told_frames(l, from);
  EXPECT_EQ(placements(l.secondary), 3u);
  const auto unknown = keyed_logs(host(), id, "orderStateUnknown", from);
  ASSERT_EQ(unknown.size(), 1u) << told_frames(l, from);
  EXPECT_EQ(unknown[0].value("log_type", Json()), "error") << text(unknown[0]);
  EXPECT_EQ(unknown[0].value("trading_name", Json()), unknown[0]["params"].value("trading_name", Json()));
  EXPECT_FALSE(unknown[0].value("trading_name", std::string()).empty()) << text(unknown[0]);
  EXPECT_TRUE(keyed_logs(host(), id, "orderError", from).empty()) << told_frames(l, from);
  EXPECT_EQ(amounts(orders_of(exchange(), l.primary)), (std::vector<double>{4, 4}));
  EXPECT_EQ(amounts(orders_of(exchange(), l.secondary)), (std::vector<double>{4, 4, 4}));
  EXPECT_DOUBLE_EQ(position(l.primary), -8);
  EXPECT_DOUBLE_EQ(position(l.secondary), 12);
  expect_figures(last_record(l, from), {{"primary", "open_sheet", 8}, {"secondary", "open_sheet", 12}});

  const std::size_t stopping = host().frame_count();
  stop(l.primary);
  EXPECT_TRUE(reported_status(host(), id, "processStop", stopping)) << told_frames(l, stopping);
  EXPECT_EQ(placements(l.primary), 3u);
}

// A run the hedge paused itself (an order whose fill it cannot read), started
// again and stopped by the host, is reported as the host's stop: the
// earlier run's own verdict decides nothing of the next.
TEST_F(PairContractsEndToEnd, ARunStartedAgainAfterTheHedgePausedItIsReportedAsTheHostsStop) {
  const ContractLegs l = s2_legs("cctworuns");
  s2_spread(l);
  SimFailure unread = failure(SimFault::field_missing, "getOrder");
  unread.missing_field = "filled";
  unread.times = 1000;
  unread.signed_fields = {{"db_key", l.primary.identifier}};
  exchange().inject(unread);
  const std::string& id = l.strategy_id();
  const std::size_t first = host().frame_count();
  start(l.primary, s2(l));
  ASSERT_TRUE(eventually([&] { return reported_status(host(), id, "processPause", first); })) << told_frames(l, first);
  ended(l.primary);
  exchange().clear_failures();
  EXPECT_FALSE(keyed_logs(host(), id, "orderStateUnknown", first).empty()) << told_frames(l, first);
  EXPECT_EQ(orders_of(exchange(), l.primary).size(), 1u);
  const Json record = last_record(l, first);
  ASSERT_TRUE(record.is_object());

  s2_level(l);
  const std::size_t second = host().frame_count();
  const Json answer = send(command("start_or_continue", id, record));
  ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
  running_.push_back(id);
  ASSERT_TRUE(eventually([&] { return log_records(host(), id, "ratio", second).size() >= 3; }))
      << told_frames(l, second);
  stop(l.primary);
  EXPECT_TRUE(reported_status(host(), id, "processStop", second)) << told_frames(l, second);
  EXPECT_FALSE(reported_status(host(), id, "processPause", second)) << told_frames(l, second);
  EXPECT_EQ(orders_of(exchange(), l.primary).size(), 1u);
}

// An opening run stopped after its first rounds, then continued by the
// host from its last record: the continued run counts what the record had
// opened against the budgets, so both runs together open what one run
// would, rounds of 4 and a last one of 3, and the second ends as the first
// would have.
TEST_F(PairContractsEndToEnd, ARunContinuedFromItsLastRecordOpensOnlyTheRestOfTheBudget) {
  const ContractLegs l = s2_legs("ccrestart");
  s2_spread(l);
  const std::string& id = l.strategy_id();
  const std::size_t first = host().frame_count();
  start(l.primary, s2(l));
  // The spread goes as the first round starts: that round (and any the
  // engine began before it saw the level book) still fills.
  ASSERT_TRUE(eventually([&] { return !keyed_logs(host(), id, "openStart", first).empty(); }))
      << told_frames(l, first);
  s2_level(l);
  settled(l, first);
  stop(l.primary);
  const std::size_t opened_first = fills(orders_of(exchange(), l.primary)).size();
  ASSERT_GE(opened_first, 1u);
  ASSERT_LT(opened_first, 5u) << describe(exchange(), l.primary);
  const Json record = last_record(l, first);
  ASSERT_TRUE(record.is_object());
  EXPECT_DOUBLE_EQ(figure(record["primary"], "open_sheet"), 4.0 * static_cast<double>(opened_first));

  s2_spread(l);
  const std::size_t second = continue_to_end(l, record);
  EXPECT_EQ(fills(orders_of(exchange(), l.primary)), (std::vector<double>{4, 4, 4, 4, 3})) << told_frames(l, second);
  EXPECT_EQ(fills(orders_of(exchange(), l.secondary)), (std::vector<double>{4, 4, 4, 4, 3}));
  EXPECT_EQ(keyed_logs(host(), id, "openStart", second).size(), 5 - opened_first);
  EXPECT_EQ(keyed_logs(host(), id, "stopForNotEnough", second).size(), 1u);
  EXPECT_DOUBLE_EQ(position(l.primary), -19);
  EXPECT_DOUBLE_EQ(position(l.secondary), 19);
}

// One round of S2's legs (100 USDT a leg, so the round takes the whole
// 200 USDT at leverage 2: 3 contracts rounded down) while the exchange
// misbehaves: a placement carried out whose answer is lost, on either leg,
// found by its client id; a placement refused as too many requests, placed
// again. Each leg holds one order, booked once, and the run stops itself.
TEST_F(PairContractsEndToEnd, ALostOrRefusedPlacementLeavesOneOrderPerLegBookedOnce) {
  struct Case {
    const char* name;
    bool on_primary;
    SimFault fault;
  };
  const std::vector<Case> cases = {
      {"cclostp", true, SimFault::no_answer},
      {"cclosts", false, SimFault::no_answer},
      {"cctoomany", true, SimFault::too_many_requests},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContractLegs l = s2_legs(c.name);
    s2_spread(l);
    exchange().inject(placement_failure(c.on_primary ? l.primary : l.secondary, c.fault));
    const std::size_t from = run_to_end(l, contracts(l, 100, 100, 200));
    EXPECT_EQ(exchange().pending_failures(), 0u);
    EXPECT_EQ(amounts(orders_of(exchange(), l.primary)), std::vector<double>{3}) << told_frames(l, from);
    EXPECT_EQ(amounts(orders_of(exchange(), l.secondary)), std::vector<double>{3}) << told_frames(l, from);
    expect_figures(last_record(l, from), {{"primary", "open_sheet", 3}, {"secondary", "open_sheet", 3}});
    EXPECT_DOUBLE_EQ(position(l.primary), -3);
    EXPECT_DOUBLE_EQ(position(l.secondary), 3);
    EXPECT_EQ(keyed_logs(host(), l.strategy_id(), "stopForNotEnough", from).size(), 1u) << told_frames(l, from);
  }
}

}  // namespace pair_contracts_e2e_cases
