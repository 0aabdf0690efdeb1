// The opening round of the flow-funded pair hedges, the positive
// coin-margined one and the reverse USDT one, on the simulated exchange in
// virtual time: the leader, the move of its proceeds to the contract
// account and its confirmation, then the follower; a move refused, lost, or
// refused to the bound; a stop during the move; no move without is_transfer.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "dao_v2/strategy/first_gen/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_usdt.h"
#include "support/first_gen_hedge_fixture.h"
#include "support/pair_hedge_fixture.h"

namespace {

using namespace support::first_gen_hedge_fixture;
using namespace support::pair_hedge_fixture;
namespace positive_coin = dao_v2::strategy::first_gen::hedging_positive_spot_swap_coin;
namespace reverse_usdt = dao_v2::strategy::first_gen::hedging_reverse_spot_swap_usdt;

// One flow-funded hedge in one direction.
struct FlowCase {
  const char* name;
  bool coin_hedge;  // the positive coin-margined hedge, else the reverse USDT one
  bool is_high;
};

const FlowCase FLOW_CASES[] = {
    {"coin_high", true, true},
    {"coin_low", true, false},
    {"usdt_high", false, true},
    {"usdt_low", false, false},
};

class PairFlowOpenTest : public PairHedgeFixture {
 protected:
  static constexpr double PRICE = 20000;

  // A running hedge of `c`, both books a tick wide at PRICE (the seller at its
  // bid, the buyer at its ask).
  void running(const FlowCase& c, bool is_transfer = true) {
    sim.set_balance("USDT", 1000, KEY);
    sim.set_balance("BTC", 1, KEY);
    sim.set_futures_balance("USDT", 0, KEY);
    sim.set_futures_balance("BTC", 0, KEY);
    channel->logs.clear();
    Json params = c.coin_hedge ? positive_coin_params() : reverse_usdt_params();
    if (!c.is_high) params = low_params(params);
    params["is_transfer"] = is_transfer;
    ready_pair(params, c.coin_hedge ? positive_coin::policy() : reverse_usdt::policy());
    ASSERT_EQ(pair->high, c.is_high) << c.name;
    pair->core.run_state = true;
    HedgeLeg& seller = c.is_high ? pair->primary : pair->secondary;
    HedgeLeg& buyer = c.is_high ? pair->secondary : pair->primary;
    book(seller, PRICE, PRICE + 1);
    book(buyer, PRICE - 1, PRICE);
  }
  // The opening round, run to its end or in the background.
  void open(const FlowCase& c) { run(opening(c), 1200); }
  asio::awaitable<void> opening(const FlowCase& c) {
    return c.is_high ? pair->_open_high(PRICE, PRICE, 0.0) : pair->_open_low(PRICE, PRICE, 0.0);
  }

  // One opening round of the coin hedge places one spot buy of `bought`
  // coin and one contract sale of `sold` sheets.
  void expect_coin_round(asio::awaitable<void> round, double bought, double sold) {
    const std::size_t spot_before = orders_of(SPOT).size();
    const std::size_t contract_before = orders_of(COIN_SWAP).size();
    run(std::move(round), 1200);
    const std::vector<support::SimOrder> spot_orders = orders_of(SPOT);
    const std::vector<support::SimOrder> contract_orders = orders_of(COIN_SWAP);
    ASSERT_EQ(spot_orders.size(), spot_before + 1);
    ASSERT_EQ(contract_orders.size(), contract_before + 1);
    EXPECT_NEAR(spot_orders.back().filled, bought, 1e-12);
    EXPECT_NEAR(contract_orders.back().filled, sold, 1e-12);
  }

  const char* contract_id(const FlowCase& c) const { return c.coin_hedge ? COIN_SWAP : SWAP; }
  // What moves: the coin bought, or the USDT the coin sold for.
  const char* asset(const FlowCase& c) const { return c.coin_hedge ? "BTC" : "USDT"; }

  std::vector<support::SimOrder> orders_of(const char* identifier) const {
    std::vector<support::SimOrder> found;
    for (const support::SimOrder& order : sim.orders()) {
      if (order.identifier == identifier) found.push_back(order);
    }
    return found;
  }
  // What the round sent the host, in order: each order's side and pair, the
  // move, the end.
  std::vector<std::string> wire() const {
    std::vector<std::string> out;
    for (const auto& one : channel->logs) {
      const std::string key = one.data.value("log_key", std::string());
      if (key == "createOrder") {
        out.push_back(one.data.value("log_type", std::string()) + " " + one.data.value("trading_name", std::string()));
      } else if (key == "transfer" || key == "openFinish") {
        out.push_back(key);
      }
    }
    return out;
  }
};

std::string case_name(const ::testing::TestParamInfo<FlowCase>& info) { return info.param.name; }

class PairFlowOpenCases : public PairFlowOpenTest, public ::testing::WithParamInterface<FlowCase> {};

// The spot leg leads; its proceeds, net of the fee the balance showed, move
// to the contract account on the answer; only then the contract leg follows
// for what the spot traded (the coin hedge by value, the USDT hedge by coin).
TEST_P(PairFlowOpenCases, TheLeaderTheMoveAndThenTheFollower) {
  const FlowCase& c = GetParam();
  running(c);
  open(c);
  const std::vector<std::string> expected =
      c.coin_hedge ? std::vector<std::string>{"bid BTC/USDT", "transfer", "ask BTC/USD", "openFinish"}
                   : std::vector<std::string>{"ask BTC/USDT", "transfer", "bid BTC/USDT", "openFinish"};
  EXPECT_EQ(wire(), expected);
  const std::vector<support::SimOrder> spot_orders = orders_of(SPOT);
  const std::vector<support::SimOrder> contract_orders = orders_of(contract_id(c));
  ASSERT_EQ(spot_orders.size(), 1u);
  ASSERT_EQ(contract_orders.size(), 1u);
  EXPECT_LT(spot_orders[0].id, contract_orders[0].id);
  const std::vector<Json> moves = sim.requests("transfer");
  ASSERT_EQ(moves.size(), 1u) << "one move, answered";
  // 0.01 BTC bought less its 0.1 % fee, or the 200 USDT it sold for less theirs.
  const double moved = c.coin_hedge ? 0.00999 : 199.8;
  EXPECT_NEAR(moves[0]["amount"].get<double>(), moved, 1e-12);
  EXPECT_EQ(moves[0]["from_db_key"], SPOT);
  EXPECT_EQ(moves[0]["to_db_key"], contract_id(c));
  const std::vector<Json> told = logs_of("transfer");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["params"]["currency"], asset(c));
  EXPECT_NEAR(spot(asset(c)), c.coin_hedge ? 1 : 1000, 1e-9) << "the spot account keeps what it held";
  if (c.coin_hedge) {
    EXPECT_NEAR(spot_orders[0].cost, 200, 1e-9);
    EXPECT_NEAR(contract_orders[0].filled, 2, 1e-12) << "200 USD in sheets of 100";
  } else {
    EXPECT_NEAR(spot_orders[0].filled, 0.01, 1e-12);
    EXPECT_NEAR(contract_orders[0].filled, 0.01, 1e-12) << "the coin the spot sold";
  }
  EXPECT_TRUE(logs_of("transferUnknown").empty());
  EXPECT_TRUE(logs_of("positionImbalance").empty());
  EXPECT_FALSE(pair->is_transfer_unknown);
  EXPECT_TRUE(pair->core.run_state);
}

// Without is_transfer nothing moves and the follower goes at once, on what
// its account already holds.
TEST_P(PairFlowOpenCases, WithoutIsTransferNothingMoves) {
  const FlowCase& c = GetParam();
  running(c, false);
  sim.set_futures_balance(asset(c), c.coin_hedge ? 1 : 1000, KEY);
  open(c);
  EXPECT_EQ(sim.asked("transfer"), 0);
  EXPECT_TRUE(logs_of("transfer").empty());
  EXPECT_EQ(orders_of(SPOT).size(), 1u);
  EXPECT_EQ(orders_of(contract_id(c)).size(), 1u);
  EXPECT_EQ(logs_of("openFinish").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Flow, PairFlowOpenCases, ::testing::ValuesIn(FLOW_CASES), case_name);

// The coin hedge's spot leg makes up what it lags behind the contract in
// this run, by value: its coin less both legs' coin fees, at its opening
// price, against the contract's value. Lagging 0.02 - 0.001 - 0.0005 BTC at
// 20000 (370) behind 500, the spot buys the slice of 200 and the 130 more,
// the contract sells what the spot bought less those 130; ahead by 100 (600
// against 500), the spot still buys the least order (200), and the contract
// sells it and the 100 it lags.
TEST_F(PairFlowOpenTest, TheCoinHedgeSpotLegMakesUpItsLagInValue) {
  struct Case {
    const char* name;
    double spot_coin, spot_fee, contract_fee, contract_value;
    double bought, sold;
  };
  for (const Case& c : {Case{"lagging, both fees counted", 0.02, -0.001, -0.0005, 500, 0.0165, 2},
                        Case{"ahead, raised to the least order", 0.03, 0, 0, 500, 0.01, 3}}) {
    SCOPED_TRACE(c.name);
    running(FLOW_CASES[0]);
    pair->secondary.high.now_open_coin = c.spot_coin;
    pair->secondary.high.now_open_coin_fee = c.spot_fee;
    pair->secondary.high.now_open_price = PRICE;
    pair->primary.high.now_open_coin_fee = c.contract_fee;
    pair->primary.high.now_open_currency = c.contract_value;
    expect_coin_round(opening(FLOW_CASES[0]), c.bought, c.sold);
  }
}

// The coin hedge's opening is carried by its primary (the perpetual on the
// high side) at the prices the round was handed, also when the spot budget
// cuts it: 2000 left of a slice of 2000, every leg then rounded down. At
// the spot's 19999.99 the 2000 are 0.1 coin, 1999.999, 19 sheets of 100 USD,
// 1900; the spot buys that at its ask plus the taker's slip, 0.0949 coin,
// and the perpetual sells what it bought, 19 sheets. At 20000 the 0.1 coin
// is 2000, 20 sheets; the spot buys 0.0999 and the perpetual 20 against it.
TEST_F(PairFlowOpenTest, TheCoinHedgesCutOpeningIsCarriedByThePrimaryAtThePricesHanded) {
  struct Case {
    double spot_ask;
    double spot_price;  // handed: one step inside the ask
    double bought, sold;
  };
  for (const Case& c : {Case{20000, 19999.99, 0.0949, 19}, Case{20000.01, 20000, 0.0999, 20}}) {
    SCOPED_TRACE(c.spot_ask);
    Json params = positive_coin_params();
    params["trade"] = 2000;
    params["secondary"]["total_trade"] = 2000;
    ready_pair(params, positive_coin::policy());
    sim.set_balance("USDT", 10000, KEY);
    sim.set_balance("BTC", 0, KEY);
    sim.set_futures_balance("BTC", 0, KEY);
    pair->core.run_state = true;
    book(pair->primary, 20100, 20100.5);
    book(pair->secondary, 19998, c.spot_ask);
    expect_coin_round(pair->_open_high(20100, c.spot_price, 0.0), c.bought, c.sold);
  }
}

// A move whose answer is not a plain yes: the spot account's figure, read
// before the move and again after each try, settles it. One seen done lets
// the follower go with no second move; a refusal is tried again a second
// later; a lost answer nobody sees done, or ten refusals, is unknown: the
// follower stays back, the legs are told apart and the run pauses.
struct MoveCase {
  const char* name;
  support::SimFailure failure;
  int times = 1;
  int tries;
  bool follows;
};

TEST_F(PairFlowOpenTest, AMoveCountsOnlyOnceConfirmed) {
  const auto moved_and = [](int answer_code) {
    return on_transfer(support::SimFault::no_answer, true, answer_code);
  };
  const std::vector<MoveCase> cases = {
      {"refused, the money moved", moved_and(304), 1, 1, true},
      {"raised, the money moved", moved_and(10001), 1, 1, true},
      {"refused once", on_transfer(support::SimFault::refused), 1, 2, true},
      {"refused to the bound", on_transfer(support::SimFault::refused), 10, 10, false},
      {"raised, nothing moved", on_transfer(support::SimFault::retry), 1, 1, false},
  };
  for (const FlowCase& flow : {FLOW_CASES[0], FLOW_CASES[3]}) {
    for (const MoveCase& m : cases) {
      SCOPED_TRACE(std::string(flow.name) + ": " + m.name);
      running(flow);
      const int asked_before = sim.asked("transfer");
      support::SimFailure failure = m.failure;
      failure.times = m.times;
      sim.inject(failure);
      const std::size_t contract_before = orders_of(contract_id(flow)).size();
      const double before = sim.margin(asset(flow), KEY).wallet;
      open(flow);
      EXPECT_EQ(sim.asked("transfer") - asked_before, m.tries);
      EXPECT_EQ(orders_of(contract_id(flow)).size() - contract_before, m.follows ? 1u : 0u);
      const std::vector<Json> unknown = logs_of("transferUnknown");
      ASSERT_EQ(unknown.size(), m.follows ? 0u : 1u);
      EXPECT_EQ(logs_of("positionImbalance").size(), m.follows ? 0u : 1u);
      EXPECT_EQ(pair->is_transfer_unknown, !m.follows);
      EXPECT_EQ(pair->core.run_state, m.follows);
      if (m.follows) {
        EXPECT_GT(sim.margin(asset(flow), KEY).wallet, before) << "moved once";
        EXPECT_EQ(logs_of("openFinish").size(), 1u);
        continue;
      }
      EXPECT_EQ(pair->stop_by_self, false) << "a pause";
      EXPECT_TRUE(logs_of("openFinish").empty());
      EXPECT_TRUE(logs_of("stopForNotEnough").empty());
      // The contract's side and name, what the spot leg gave, the contract's name for it.
      const Json expected = flow.coin_hedge ? Json{{"side", "ask"},
                                                   {"trading_name", "BTC/USD"},
                                                   {"op", "open"},
                                                   {"left_balance", 200.0},
                                                   {"balance_key", "USD"}}
                                            : Json{{"side", "bid"},
                                                   {"trading_name", "BTC/USDT"},
                                                   {"op", "open"},
                                                   {"left_balance", 0.01},
                                                   {"balance_key", "BTC"}};
      EXPECT_EQ(unknown[0]["params"], expected);
      EXPECT_EQ(unknown[0]["log_type"], "error");
    }
  }
}

// A stop asked while a refused move is tried again ends the tries: no
// follower, the legs told apart, the host's verdict kept.
TEST_F(PairFlowOpenTest, AStopDuringTheMoveEndsItsTries) {
  for (const FlowCase& flow : {FLOW_CASES[0], FLOW_CASES[3]}) {
    SCOPED_TRACE(flow.name);
    running(flow);
    const int asked_before = sim.asked("transfer");
    support::SimFailure refused = on_transfer(support::SimFault::refused);
    refused.times = 100;
    sim.inject(refused);
    bool done = false;
    in_background(opening(flow), done);
    for (int i = 0; i < 60 && !done; ++i) {
      if (sim.asked("transfer") - asked_before == 3) {
        pair->is_stopping = true;
        pair->core.run_state = false;
      }
      advance(0.5);
    }
    sim.clear_failures();
    ASSERT_TRUE(done);
    EXPECT_EQ(sim.asked("transfer") - asked_before, 3);
    EXPECT_TRUE(orders_of(contract_id(flow)).empty());
    EXPECT_TRUE(logs_of("transferUnknown").empty());
    EXPECT_FALSE(pair->is_transfer_unknown);
    EXPECT_EQ(logs_of("positionImbalance").size(), 1u);
    EXPECT_EQ(pair->stop_by_self, std::nullopt) << "the host's stop";
  }
}

}  // namespace
