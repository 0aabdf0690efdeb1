// The flow-funded spot-and-contract hedges of the engine binary's "3step"
// runner against the simulated Binance spot, USD-M and COIN-M on one key:
// the positive coin-margined hedge buys spot, moves the coin to the COIN-M
// wallet and sells the contract; the reverse USDT hedge sells spot, moves
// the USDT to the USD-M wallet and buys the contract. The runner builds
// each for its contract; a coin hedge's run to the end of its budget; moves
// refused, lost, refused to the bound, or cut short by a stop; the
// refusals of a start and of a reset; an error out of a round; a run
// continued from its last record; lost and refused placements; closings
// that move the money back and carry what spot did not trade, and a lost
// answer of a move back confirmed on the spot account.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "support/pair_hedge_e2e.h"

namespace pair_flow_e2e_cases {

using namespace support::pair_hedge_e2e;

// The logs a flow-funded round's order on the wire is read by.
const std::set<std::string> ROUND_LOGS = {"openStart",        "openFinish", "closeFinish", "transferUnknown",
                                          "positionImbalance", "stopForNotEnough", "openError", "processStop"};

// The contract's position of `sheets` made on the exchange, short or long.
void hold(support::SimExchange& exchange, const PairLegs& l, const char* side, double sheets) {
  support::SimPlacement placement;
  placement.account = l.spot.key;
  placement.identifier = l.contract.identifier;
  placement.side = side;
  placement.type = "market";
  placement.amount = sheets;
  exchange.place(placement);
}

class PairFlowEndToEnd : public PairHedgeEndToEnd {
 protected:
  // The positive coin-margined hedge in direction high: the COIN-M contract
  // sells (primary, leverage 3, a budget of 1 coin), spot buys for `slice`
  // USDT a round (secondary, a budget of `budget` USDT).
  static Json coin_hedge(const PairLegs& l, double budget, double slice = 200) {
    return opening(leg(l.contract, "ask", 3, 1), leg(l.spot, "bid", 1, budget), slice, budget);
  }
  // The reverse USDT hedge in direction high: spot sells `slice` coin a
  // round (primary, a budget of `budget` coin), the USDT contract buys
  // (secondary, leverage 3, a budget of 1000 USDT).
  static Json usdt_hedge(const PairLegs& l, double budget, double slice = 0.1) {
    return opening(leg(l.spot, "ask", 1, budget), leg(l.contract, "bid", 3, 1000), slice, budget);
  }
  // Both books a cent wide from their bids.
  void bids(const PairLegs& l, double spot, double contract) {
    book(l.spot, spot, spot + 0.01);
    book(l.contract, contract, contract + 0.01);
  }
  // 0.4 % to open on in direction high: the coin hedge's contract bid at
  // 2008 over the spot ask at 2000, the USDT hedge's spot bid at 2008 over
  // the contract ask at 2000; none.
  void coin_spread(const PairLegs& l) { bids(l, 1999.99, 2008); }
  void usdt_spread(const PairLegs& l) { bids(l, 2008, 1999.99); }
  void flat(const PairLegs& l) { bids(l, 1999.99, 2000); }
  // The coin hedge's contract holds `sheets` short with 0.3 coin in the
  // COIN-M wallet, and the books stand 0.4 % apart to close on.
  void coin_short(const PairLegs& l, double sheets) {
    exchange().set_futures_balance(l.spot.coin, 0.3, l.spot.key);
    bids(l, 2000, 2000);
    hold(exchange(), l, "sell", sheets);
    bids(l, 2000, 1991.99);
  }

  // The hedge's rounds as the wire shows them from `from` on: each
  // placement ("place <pair> <side>"), each move asked ("move") and the
  // round's logs.
  std::vector<std::string> wire(const PairLegs& l, std::size_t from) {
    std::vector<std::string> out;
    const auto frames = host().frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (!of_strategy(frames[i], l.strategy_id())) continue;
      const Json& p = frames[i].payload;
      const std::string type = frames[i].type();
      const std::string method = p.value("method", std::string());
      if (type == "data" && method == "create_order") {
        out.push_back("place " + p.value("db_key", std::string()) + " " + p.value("side", std::string()));
      } else if (type == "data" && method == "transfer") {
        out.push_back("move");
      } else if (type == "log" && ROUND_LOGS.count(p.value("log_key", std::string()))) {
        out.push_back("log " + p.value("log_key", std::string()));
      }
    }
    return out;
  }
  // Each round's order phase is told started before the round's `end`
  // line: one "start" a round. Its "finish" comes once the phase has been
  // quiet a while, or not at all before a run that ends first.
  void expect_state_per_round(const PairLegs& l, std::size_t from, const char* end) {
    const std::vector<std::string> seen = milestones(l.strategy_id(), from);
    std::size_t at = 0;
    for (std::size_t round = 0; round < count_of(seen, end); ++round) {
      SCOPED_TRACE(round);
      const std::size_t done = index_of(seen, end, at);
      const std::size_t started = index_of(seen, "state start", at);
      EXPECT_LT(started, done);
      at = done + 1;
    }
    EXPECT_EQ(count_of(seen, "state start"), count_of(seen, end));
  }
  // The moves the exchange was asked for from request `from` on.
  std::vector<Json> moves_asked(std::size_t from) {
    const std::vector<Json> all = exchange().requests("transfer");
    return std::vector<Json>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
  // The hedge's runs on `l` have spent the level book's passes: every
  // opening begun has ended.
  // A held answer goes out once five passes have seen it level.
  void settled(const PairLegs& l, std::size_t from) {
    flat(l);
    const std::size_t levelled = host().frame_count();
    const auto level_passes = [&] {
      std::size_t passes = 0;
      for (const Json& pass : log_records(host(), l.strategy_id(), "ratio", levelled)) {
        if (figure(pass, "ratio") < 0.1) ++passes;
      }
      return passes;
    };
    ASSERT_TRUE(eventually([&] { return level_passes() >= 5; })) << told_frames(l, levelled);
    exchange().release_withheld();
    ASSERT_TRUE(eventually([&] {
      return keyed_logs(host(), l.strategy_id(), "openStart", from).size() ==
             keyed_logs(host(), l.strategy_id(), "openFinish", from).size();
    })) << told_frames(l, levelled);
  }
};

// The one round of a flow-funded opening on the wire: its start, the spot
// leg, the move, the contract leg, its end.
std::vector<std::string> one_round(const PairLegs& l, const char* spot_side, const char* contract_side) {
  return {"log openStart",
          "place " + l.spot.identifier + " " + spot_side,
          "move",
          "place " + l.contract.identifier + " " + contract_side,
          "log openFinish"};
}

// The runner builds the positive coin-margined hedge against a COIN-M
// perpetual or delivery contract and the reverse USDT one against a USD-M
// perpetual or delivery contract: none moves anything at its start; the
// one round its budget holds trades spot first, moves what spot traded, net
// of its fee, to the contract's wallet (the coin, or the USDT), and only
// then trades the contract; a perpetual alone asks its funding.
TEST_F(PairFlowEndToEnd, TheRunnerBuildsEachFlowHedgeForItsContract) {
  struct Case {
    const char* name;
    Contract kind;
    bool funded;
  };
  const std::vector<Case> cases = {
      {"fbcswap", Contract::coin_swap, true},
      {"fbcfut", Contract::coin_future, false},
      {"fbuswap", Contract::usdt_swap, true},
      {"fbufut", Contract::usdt_future, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool coin = coin_margined(c.kind);
    // The USDT hedge's spot holds no USDT: what it moves is what it sold for.
    const PairLegs l = pair_legs(c.name, c.kind, coin ? 1000 : 0, coin ? 0 : 1);
    if (coin) {
      coin_spread(l);
    } else {
      usdt_spread(l);
    }
    const std::size_t moves_from = exchange().requests("transfer").size();
    const std::size_t from = run_to_end(l, coin ? coin_hedge(l, 200) : usdt_hedge(l, 0.1));
    const std::vector<std::string> seen = wire(l, from);
    std::vector<std::string> expected = coin ? one_round(l, "bid", "ask") : one_round(l, "ask", "bid");
    expected.push_back("log stopForNotEnough");
    expected.push_back("log processStop");
    EXPECT_EQ(seen, expected) << told_frames(l, from);
    expect_state_per_round(l, from, "log openFinish");

    const auto spot = orders_of(exchange(), l.spot);
    const auto contract = orders_of(exchange(), l.contract);
    ASSERT_EQ(spot.size(), 1u);
    ASSERT_EQ(contract.size(), 1u);
    const std::vector<Json> moves = moves_asked(moves_from);
    ASSERT_EQ(moves.size(), 1u);
    const std::string asset = coin ? l.spot.coin : "USDT";
    std::string asked_asset = moves[0].value("currency", std::string());
    for (char& ch : asked_asset) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(asked_asset, asset) << text(moves[0]);
    // The coin bought less its coin fee, or the USDT the sale raised less its fee.
    const double net = coin ? spot[0].filled - spot[0].fee : spot[0].cost - spot[0].fee;
    EXPECT_NEAR(figure(moves[0], "amount"), net, 1e-9) << text(moves[0]);
    EXPECT_EQ(moves[0].value("to_db_key", Json()), l.contract.identifier);
    EXPECT_NEAR(exchange().margin(asset, l.spot.key).wallet, net - contract[0].fee, 1e-9);
    if (coin) {
      // The budget's 200 USDT, the last round's, carried by the contract at
      // the spot's 1999.99 and rounded down: 0.1 coin, 199.999, 19 sheets of
      // 10 USD, 190 USDT; spot bought 0.095 coin for it at 2000 and the
      // contract sold that value.
      EXPECT_EQ(spot[0].side, "buy");
      EXPECT_DOUBLE_EQ(spot[0].filled, 0.095);
      EXPECT_EQ(contract[0].side, "sell");
      EXPECT_DOUBLE_EQ(contract[0].filled, 19);
    } else {
      // 0.1 coin sold at 2008; the contract bought that coin in sheets of 0.0001.
      EXPECT_EQ(spot[0].side, "sell");
      EXPECT_DOUBLE_EQ(spot[0].filled, 0.1);
      EXPECT_EQ(contract[0].side, "buy");
      EXPECT_DOUBLE_EQ(contract[0].filled, 1000);
    }
    EXPECT_EQ(requests_at(host(), l.strategy_id(), "fund_ratio", from).empty(), !c.funded) << told_frames(l, from);
  }
}

// The positive coin-margined hedge on ETHUSDT and the ETHUSD COIN-M
// perpetual, 200 USDT a round of a 700 USDT budget. Each round buys spot,
// moves the coin it bought less its fee, then sells the contract for the
// value bought; the later rounds' spot buys make up the coin both legs'
// fees took, so the last round buys what is left, and the run stops itself
// for want of budget: its last record, the warning of the open position,
// the stop.
TEST_F(PairFlowEndToEnd, ACoinHedgeRunOpensInRoundsToTheEndOfItsBudget) {
  const PairLegs l = pair_legs("eth", Contract::coin_swap, 1000, 0);
  coin_spread(l);
  const std::size_t moves_from = exchange().requests("transfer").size();
  const std::size_t from = run_to_end(l, coin_hedge(l, 700));
  const std::string& id = l.strategy_id();

  const auto bought = orders_of(exchange(), l.spot);
  const auto sold = orders_of(exchange(), l.contract);
  EXPECT_EQ(amounts(bought), (std::vector<double>{0.1, 0.1001, 0.1002, 0.0451})) << told_frames(l, from);
  EXPECT_EQ(amounts(sold), (std::vector<double>{20, 20, 20, 9}));
  std::vector<std::string> expected;
  for (std::size_t round = 0; round < bought.size(); ++round) {
    const std::vector<std::string> one = one_round(l, "bid", "ask");
    expected.insert(expected.end(), one.begin(), one.end());
  }
  expected.push_back("log stopForNotEnough");
  expected.push_back("log processStop");
  EXPECT_EQ(wire(l, from), expected) << told_frames(l, from);
  expect_state_per_round(l, from, "log openFinish");

  // Each move is the coin its round bought less the fee, in ETH, to the perpetual.
  const std::vector<Json> moves = moves_asked(moves_from);
  ASSERT_EQ(moves.size(), bought.size());
  double moved = 0;
  double contract_fees = 0;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(figure(moves[i], "amount"), bought[i].filled - bought[i].fee, 1e-12) << text(moves[i]);
    EXPECT_EQ(moves[i].value("from_db_key", Json()), l.spot.identifier);
    EXPECT_EQ(moves[i].value("to_db_key", Json()), l.contract.identifier);
    moved += figure(moves[i], "amount");
    contract_fees += sold[i].fee;
  }
  const auto told_moves = keyed_logs(host(), id, "transfer", from);
  EXPECT_EQ(told_moves.size(), moves.size());
  for (const Json& told : told_moves) {
    EXPECT_EQ(told["params"].value("currency", Json()), "ETH") << text(told);
  }
  EXPECT_NEAR(exchange().margin("ETH", l.spot.key).wallet, moved - contract_fees, 1e-9);
  EXPECT_NEAR(exchange().balance("ETH", l.spot.key).total, 0, 1e-12);

  // The end: 9.2 USDT left of a 200 USDT round, told before the last
  // record; the warning, then the stop.
  const Json not_enough = keyed_logs(host(), id, "stopForNotEnough", from).at(0);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "now_balance"), 9.2) << text(not_enough);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "limit_balance"), 200) << text(not_enough);
  const auto frames = host().frames();
  std::size_t spent = 0, last_info = 0, warned = 0, stopped = 0;
  for (std::size_t i = from; i < frames.size(); ++i) {
    if (!of_strategy(frames[i], id)) continue;
    const Json& p = frames[i].payload;
    if (p.value("log_key", Json()) == "stopForNotEnough") spent = i;
    if (frames[i].type() == "info" && p.value("method", Json()) == "info") last_info = i;
    if (frames[i].type() == "warning" && p.value("method", Json()) == "opened") warned = i;
    if (p.value("log_key", Json()) == "processStop") stopped = i;
  }
  EXPECT_LT(spent, last_info);
  EXPECT_LT(last_info, warned);
  EXPECT_LT(warned, stopped);
  expect_figures(last_record(l, from), {{"primary", "open_sheet", 69}, {"secondary", "open_amount", 0.3454}});
  EXPECT_DOUBLE_EQ(exchange().position(l.contract.identifier, "both", l.spot.key).size, -69);
  EXPECT_TRUE(keyed_logs(host(), id, "positionImbalance", from).empty());
}

// A move between the legs whose answer is no plain yes, on the coin hedge's
// one round: refused or raising while it moved, or its answer lost, the
// spot's coin total read afresh shows it done, and the contract follows with
// no second move; refused once, it is tried again a second later; refused
// to the bound, it is unknown: no contract leg, the legs told apart, and
// the host's stop then ends the run with the spot leg's figures kept.
TEST_F(PairFlowEndToEnd, AMoveBetweenTheLegsCountsOnceConfirmed) {
  const auto moved_and_answered = [](int code) {
    SimFailure f = failure(SimFault::no_answer, "transfer");
    f.performed = true;
    f.answer_at_ask = 1;
    f.answer_code = code;
    return f;
  };
  struct Case {
    const char* name;
    SimFailure fault;
    int times;
    std::size_t tries;
    bool follows;
  };
  const std::vector<Case> cases = {
      {"fmrefused", moved_and_answered(304), 1, 1, true},
      {"fmraised", moved_and_answered(10001), 1, 1, true},
      {"fmlost", lost_answer("transfer", 1), 1, 1, true},
      {"fmonce", failure(SimFault::refused, "transfer"), 1, 2, true},
      {"fmbound", failure(SimFault::refused, "transfer"), 10, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairLegs l = pair_legs(c.name, Contract::coin_swap, 1000, 0);
    coin_spread(l);
    SimFailure fault = c.fault;
    fault.times = c.times;
    fault.api_key_id = l.spot.key;
    exchange().inject(fault);
    const std::size_t moves_from = exchange().requests("transfer").size();
    const std::size_t from = host().frame_count();
    start(l.spot, coin_hedge(l, 200));
    const std::string& id = l.strategy_id();
    if (c.follows) {
      ASSERT_TRUE(eventually([&] { return reported_status(host(), id, "processStop", from); })) << told_frames(l, from);
      ended(l.spot);
    } else {
      ASSERT_FALSE(wait_user_log(host(), id, "positionImbalance", from).is_null()) << told_frames(l, from);
      stop(l.spot);
    }
    EXPECT_EQ(exchange().pending_failures(), 0u);
    EXPECT_EQ(moves_asked(moves_from).size(), c.tries) << told_frames(l, from);
    const auto contract = orders_of(exchange(), l.contract);
    EXPECT_EQ(contract.size(), c.follows ? 1u : 0u) << told_frames(l, from);
    const std::vector<std::size_t> moved_at = requests_at(host(), id, "transfer", from);
    const std::vector<std::size_t> placed_at = requests_at(host(), id, "create_order", from);
    ASSERT_FALSE(moved_at.empty());
    // Spot, then every try of the move, then the contract.
    EXPECT_LT(placed_at.front(), moved_at.front());
    if (c.follows) {
      ASSERT_EQ(placed_at.size(), 2u);
      EXPECT_LT(moved_at.back(), placed_at.back());
      EXPECT_TRUE(keyed_logs(host(), id, "transferUnknown", from).empty()) << told_frames(l, from);
      EXPECT_TRUE(keyed_logs(host(), id, "positionImbalance", from).empty());
      // What arrived is the coin bought less its fee, once.
      const auto spot = orders_of(exchange(), l.spot);
      EXPECT_NEAR(exchange().margin(l.spot.coin, l.spot.key).wallet, spot[0].filled - spot[0].fee - contract[0].fee,
                  1e-9);
      continue;
    }
    EXPECT_EQ(placed_at.size(), 1u);
    EXPECT_EQ(keyed_logs(host(), id, "transferUnknown", from).size(), 1u) << told_frames(l, from);
    EXPECT_EQ(keyed_logs(host(), id, "positionImbalance", from).size(), 1u);
    EXPECT_TRUE(keyed_logs(host(), id, "openFinish", from).empty());
    EXPECT_TRUE(keyed_logs(host(), id, "stopForNotEnough", from).empty());
    EXPECT_EQ(exchange().margin(l.spot.coin, l.spot.key).wallet, 0);
    expect_figures(last_record(l, from), {{"primary", "open_sheet", 0}, {"secondary", "open_amount", 0.095}});
  }
}

// A suite whose engine runs in real time, its waits uncut: a move refused
// again and again is tried a second apart, so a stop comes well inside
// its ten tries.
class PairFlowRealTime : public PairFlowEndToEnd {
 protected:
  static void SetUpTestSuite() { set_up_suite(std::chrono::milliseconds(5000), 1); }
};

// A stop while a refused move is tried again ends the tries: no contract
// leg, the legs told apart, no move told unknown, and the stop reaches the
// runner.
TEST_F(PairFlowRealTime, AStopDuringTheMoveEndsItsTries) {
  const PairLegs l = pair_legs("fmstop", Contract::coin_swap, 1000, 0);
  coin_spread(l);
  SimFailure refused = failure(SimFault::refused, "transfer");
  refused.times = 1000;
  exchange().inject(refused);
  const std::size_t moves_from = exchange().requests("transfer").size();
  const std::size_t from = host().frame_count();
  start(l.spot, coin_hedge(l, 200));
  ASSERT_TRUE(eventually([&] { return moves_asked(moves_from).size() >= 2; })) << told_frames(l, from);
  stop(l.spot);
  exchange().clear_failures();
  const std::string& id = l.strategy_id();
  EXPECT_LT(moves_asked(moves_from).size(), 10u);
  EXPECT_TRUE(orders_of(exchange(), l.contract).empty()) << told_frames(l, from);
  EXPECT_EQ(orders_of(exchange(), l.spot).size(), 1u);
  EXPECT_EQ(keyed_logs(host(), id, "positionImbalance", from).size(), 1u) << told_frames(l, from);
  EXPECT_TRUE(keyed_logs(host(), id, "transferUnknown", from).empty());
  expect_figures(last_record(l, from), {{"primary", "open_sheet", 0}, {"secondary", "open_amount", 0.095}});
}

// What a start of the reverse USDT hedge refuses: a spot leg without
// budget, the primary in direction high or the secondary in direction low
// (10024); a closing run without the contract's close sizes (10026); an
// operation that is no text (10012). Nothing moves and nothing is placed.
TEST_F(PairFlowEndToEnd, AStartThatCannotRunIsRefused) {
  struct Case {
    const char* name;
    bool low;
    const char* path;
    Json value;
    int code;
  };
  const std::vector<Case> cases = {
      {"frhigh", false, "/primary/total_trade", 0, 10024},
      {"frlow", true, "/secondary/total_trade", 0, 10024},
      {"frclose", false, "/op", "close", 10026},
      {"frop", false, "/op", 1, 10012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairLegs l = pair_legs(c.name, Contract::usdt_swap, 1000, 1);
    usdt_spread(l);
    Json p = usdt_hedge(l, 0.5);
    if (c.low) std::swap(p["primary"], p["secondary"]);
    p[Json::json_pointer(c.path)] = c.value;
    const Json answer = send(command("strategy", l.strategy_id(), p));
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    EXPECT_EQ(exchange().balance("USDT", l.spot.key).total, 1000);
    EXPECT_EQ(exchange().balance(l.spot.coin, l.spot.key).total, 1);
    EXPECT_TRUE(orders_of(exchange(), l.spot).empty());
    EXPECT_TRUE(orders_of(exchange(), l.contract).empty());
  }
}

// A reset of the coin hedge whose round is "0" is refused naming "trade"
// and changes nothing beside it: the run then opens at its own threshold,
// count and round of 200 USDT.
TEST_F(PairFlowEndToEnd, AResetWithANoughtRoundChangesNothing) {
  const PairLegs l = pair_legs("freset", Contract::coin_swap, 1000, 0);
  flat(l);
  start(l.spot, coin_hedge(l, 200));
  const std::string& id = l.strategy_id();
  ASSERT_FALSE(wait_record(host(), id, "info", [](const Json&) { return true; }).is_null());
  const Json refused = send(command("reset", id, Json{{"trade", "0"}, {"open_ratio", 0.001}, {"number", 2}}));
  EXPECT_NE(refused.value("success", Json()), true) << text(refused);
  EXPECT_EQ(refused.value("code", Json()), 10016) << text(refused);
  EXPECT_NE(text(refused).find("trade"), std::string::npos) << text(refused);
  const std::size_t from = host().frame_count();
  coin_spread(l);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), id, "processStop", from); })) << told_frames(l, from);
  ended(l.spot);
  const auto hits = keyed_logs(host(), id, "ratio", from);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front()["params"].value("limit_number", Json()), 5) << text(hits.front());
  EXPECT_EQ(amounts(orders_of(exchange(), l.spot)), std::vector<double>{0.095});
  EXPECT_EQ(amounts(orders_of(exchange(), l.contract)), std::vector<double>{19});
}

// The fills of the first round read back without their fee: the opening's
// fee settlement raises out of the round. One opening error, nothing placed
// after it, and the run ends with it at the runner.
TEST_F(PairFlowEndToEnd, AnErrorOutOfARoundIsToldOnceAndEndsTheRun) {
  const PairLegs l = pair_legs("fhook", Contract::coin_swap, 1000, 0);
  coin_spread(l);
  fills_without_fee(l.spot);
  const std::size_t from = host().frame_count();
  start(l.spot, coin_hedge(l, 700));
  expect_ended_by_open_error(l, from);
}

// Every spot placement refused as too many requests: the spot leg gives up
// after its bounded tries with one order error, which marks the run; nothing
// moves and the contract is never placed, and the round pauses the run, whose
// end reaches the runner instead of the run waiting for a stop that never comes.
TEST_F(PairFlowEndToEnd, ALegThatCannotBePlacedPausesTheRunAfterItsError) {
  const PairLegs l = pair_legs("fdrain", Contract::coin_swap, 1000, 0);
  coin_spread(l);
  SimFailure busy = failure(SimFault::too_many_requests, "createOrder");
  busy.lasting = std::chrono::hours(1);
  busy.signed_fields = {{"db_key", l.spot.identifier}};
  exchange().inject(busy);
  const std::size_t moves_from = exchange().requests("transfer").size();
  const std::size_t from = host().frame_count();
  start(l.spot, coin_hedge(l, 700));
  const std::string& id = l.strategy_id();
  ASSERT_TRUE(eventually([&] { return reported_status(host(), id, "processPause", from); })) << told_frames(l, from);
  exchange().clear_failures();
  EXPECT_EQ(keyed_logs(host(), id, "orderError", from).size(), 1u) << told_frames(l, from);
  EXPECT_TRUE(orders_of(exchange(), l.spot).empty());
  EXPECT_TRUE(orders_of(exchange(), l.contract).empty());
  EXPECT_TRUE(moves_asked(moves_from).empty());
  EXPECT_FALSE(reported_status(host(), id, "processStop", from));
}

// The positive coin-margined hedge on a COIN-M perpetual in sheets of 10 USD
// against spot in steps of 0.0001 coin, free of fees: 600 USDT of spot
// budget, 200 a round. The spot leg leads, so the spread loop hands it the
// price one step inside its book: each round is sized at the perpetual's bid
// 2010 and the spot's 1999.99, the perpetual carrying the value; the spot
// buys at its limit of the ask plus the taker's slip and the perpetual sells
// what it bought. The
// third round takes the 200 left, cut, every leg rounded down: 0.1 coin is
// 199.999, 19 sheets, 190 USDT, of which the spot buys 0.0949 coin and the
// perpetual sells 19 sheets against it.
TEST_F(PairFlowEndToEnd, ThePositiveCoinHedgesLastRoundIsSizedAtThePricesOfTheRound) {
  const PairLegs l = pair_legs("fcutlast", Contract::coin_swap, 1200, 0);
  fee_free(l.spot);
  SimPair contract = *exchange().pair(l.contract.identifier);
  contract.maker_fee = 0;
  contract.taker_fee = 0;
  exchange().add_pair(contract);
  book(l.spot, 1999.80, 2000.00);
  book(l.contract, 2010.00, 2010.20);
  Json p = coin_hedge(l, 600);
  p["primary"]["price_type"] = "over";
  p["secondary"]["price_type"] = "over";
  const std::size_t from = run_to_end(l, p);
  const std::string& id = l.strategy_id();
  const auto bought = orders_of(exchange(), l.spot);
  const auto sold = orders_of(exchange(), l.contract);
  EXPECT_EQ(fills(bought), (std::vector<double>{0.1, 0.1, 0.0949})) << told_frames(l, from);
  EXPECT_EQ(fills(sold), (std::vector<double>{20, 20, 19})) << told_frames(l, from);
  for (const SimOrder& o : bought) EXPECT_EQ(o.side, "buy");
  for (const SimOrder& o : sold) EXPECT_EQ(o.side, "sell");
  const Json not_enough = keyed_logs(host(), id, "stopForNotEnough", from).at(0);
  EXPECT_NEAR(figure(not_enough["params"], "now_balance"), 600 - 400 - 0.0949 * 2000, 1e-6) << text(not_enough);
}

// A coin hedge's run stopped after its first round, then continued by the
// host from its last record: the continued run sizes on the record's
// figures, so both runs together buy and sell what one run would (69
// sheets against 0.3454 coin), and no round is placed twice. The first
// round's spot answer is held until the book has gone level, so the first
// run opens that round alone, its contract sold at the level 2000: the
// spot's lag of 0.3 USDT (the fees' 0.00015 coin) makes the next spot buy
// 0.10015 coin, 0.1002, and the one after it 0.1001.
TEST_F(PairFlowEndToEnd, ARunContinuedFromItsLastRecordOpensOnlyTheRest) {
  const PairLegs l = pair_legs("frestart", Contract::coin_swap, 1000, 0);
  coin_spread(l);
  SimFailure held = failure(SimFault::no_answer, "createOrder");
  held.performed = true;
  held.signed_fields = {{"db_key", l.spot.identifier}};
  exchange().inject(held);
  const std::string& id = l.strategy_id();
  const std::size_t first = host().frame_count();
  start(l.spot, coin_hedge(l, 700));
  ASSERT_TRUE(failures_spent(exchange())) << told_frames(l, first);
  settled(l, first);
  stop(l.spot);
  ASSERT_EQ(orders_of(exchange(), l.spot).size(), 1u) << told_frames(l, first);
  ASSERT_EQ(orders_of(exchange(), l.contract).size(), 1u) << told_frames(l, first);
  const std::size_t opened_first = 1;
  const Json record = last_record(l, first);
  ASSERT_TRUE(record.is_object());

  coin_spread(l);
  const std::size_t second = continue_to_end(l, record);
  EXPECT_EQ(amounts(orders_of(exchange(), l.spot)), (std::vector<double>{0.1, 0.1002, 0.1001, 0.0451}))
      << told_frames(l, second);
  EXPECT_EQ(amounts(orders_of(exchange(), l.contract)), (std::vector<double>{20, 20, 20, 9}));
  EXPECT_EQ(keyed_logs(host(), id, "openStart", second).size(), 4 - opened_first);
  EXPECT_EQ(requests_at(host(), id, "transfer", second).size(), 4 - opened_first);
  expect_figures(last_record(l, second), {{"primary", "open_sheet", 69}, {"secondary", "open_amount", 0.3454}});
}

// The coin hedge's one round while the exchange misbehaves: a placement
// carried out whose answer is lost, on either leg, found by its client id;
// a spot placement refused as too many requests, placed again. Each leg
// holds one order, booked once, and one move went between them.
TEST_F(PairFlowEndToEnd, ALostOrRefusedPlacementLeavesOneOrderPerLegBookedOnce) {
  for (const PlacementCase& c : placement_cases("fl")) {
    SCOPED_TRACE(c.name);
    const PairLegs l = pair_legs(c.name, Contract::coin_swap, 1000, 0);
    coin_spread(l);
    exchange().inject(placement_failure(c.on_spot ? l.spot : l.contract, c.fault));
    const std::size_t from = run_to_end(l, coin_hedge(l, 200));
    EXPECT_EQ(exchange().pending_failures(), 0u);
    const auto bought = orders_of(exchange(), l.spot);
    const auto sold = orders_of(exchange(), l.contract);
    ASSERT_EQ(bought.size(), 1u) << told_frames(l, from);
    ASSERT_EQ(sold.size(), 1u) << told_frames(l, from);
    EXPECT_DOUBLE_EQ(bought[0].filled, 0.095);
    EXPECT_DOUBLE_EQ(sold[0].filled, 19);
    EXPECT_EQ(requests_at(host(), l.strategy_id(), "transfer", from).size(), 1u);
    expect_figures(last_record(l, from), {{"primary", "open_sheet", 19}, {"secondary", "open_amount", 0.095}});
    EXPECT_DOUBLE_EQ(exchange().position(l.contract.identifier, "both", l.spot.key).size, -19);
    EXPECT_EQ(keyed_logs(host(), l.strategy_id(), "stopForNotEnough", from).size(), 1u) << told_frames(l, from);
  }
}

// A closing of `hedge`: the contract holds `sheets` opened at
// `contract_price` against `coin` opened on spot at `spot_price`, closed
// `slice` sheets at a time.
Json closing(Json hedge, const PairLegs& l, double sheets, double slice, double coin, double contract_price,
             double spot_price) {
  hedge["op"] = "close";
  for (const char* role : {"primary", "secondary"}) {
    Json& one = hedge[role];
    const bool contract = one["identifier"] == l.contract.identifier;
    one["total_sheet"] = contract ? sheets : coin;
    one["open_amount"] = coin;
    one["price_average"] = contract ? contract_price : spot_price;
    if (contract) {
      one["sheet"] = slice;
      one["open_sheet"] = sheets;
    }
  }
  return hedge;
}

// The one closing round on the wire: the contract first, the money it freed
// moved back to spot, then spot.
std::vector<std::string> one_close(const PairLegs& l, const char* contract_side, const char* spot_side) {
  return {"place " + l.contract.identifier + " " + contract_side, "move",
          "place " + l.spot.identifier + " " + spot_side, "log closeFinish"};
}

// The reverse USDT hedge closes 0.1 coin long on the USDT perpetual in two
// slices of 500 sheets at -0.4 %: each sells the contract, moves the USDT
// it freed from the USD-M wallet back to spot, then buys spot coin with it;
// the run ends by itself once the position is gone.
TEST_F(PairFlowEndToEnd, AUsdtHedgeClosingSellsTheContractMovesTheUsdtBackAndBuysSpot) {
  const PairLegs l = pair_legs("fcusdt", Contract::usdt_swap, 0, 0);
  exchange().set_futures_balance("USDT", 300, l.spot.key);
  bids(l, 2000, 2000);
  hold(exchange(), l, "buy", 1000);
  bids(l, 1991.99, 2000);
  const std::size_t moves_from = exchange().requests("transfer").size();
  const std::size_t from = run_to_end(l, closing(usdt_hedge(l, 0.5), l, 1000, 500, 0.1, 2000, 2008));
  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round) {
    const std::vector<std::string> one = one_close(l, "ask", "bid");
    expected.insert(expected.end(), one.begin(), one.end());
  }
  expected.push_back("log processStop");
  EXPECT_EQ(wire(l, from), expected) << told_frames(l, from);
  expect_state_per_round(l, from, "log closeFinish");
  EXPECT_EQ(amounts(orders_of(exchange(), l.contract)), (std::vector<double>{1000, 500, 500}));
  const auto bought = orders_of(exchange(), l.spot);
  ASSERT_EQ(bought.size(), 2u);
  const std::vector<Json> moves = moves_asked(moves_from);
  ASSERT_EQ(moves.size(), 2u);
  double moved = 0;
  double spent = 0;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(moves[i].value("from_db_key", Json()), l.contract.identifier) << text(moves[i]);
    EXPECT_EQ(moves[i].value("to_db_key", Json()), l.spot.identifier);
    EXPECT_EQ(bought[i].side, "buy");
    EXPECT_GT(bought[i].filled, 0);
    moved += figure(moves[i], "amount");
    spent += bought[i].cost;
  }
  // The spot account held nothing but what arrived: each buy fit what its
  // limit price reserves, and what one could not spend rode on the next.
  EXPECT_TRUE(keyed_logs(host(), l.strategy_id(), "createOrderFail", from).empty()) << told_frames(l, from);
  EXPECT_LE(spent, moved + 1e-9);
  EXPECT_GT(spent, moved * 0.99);
  EXPECT_DOUBLE_EQ(exchange().position(l.contract.identifier, "both", l.spot.key).size, 0);
}

// The coin hedge closes 40 sheets short in slices of 20; the first spot
// sale fills all but less than a least order, and the coin it left is sold
// with the next close's coin: the second sale is what the second move
// brought back and the first sale's rest.
TEST_F(PairFlowEndToEnd, ACoinHedgeClosingSellsTheCoinAPartFillLeftWithTheNextClose) {
  const PairLegs l = pair_legs("fccarry", Contract::coin_swap, 0, 0);
  coin_short(l, 40);
  // Spot sells in steps of 0.0001 coin but at least 0.001: the rest of a
  // sale filled but for less than that cannot be placed again.
  support::SimPair spot = *exchange().pair(l.spot.identifier);
  spot.amount_min = 0.001;
  exchange().add_pair(spot);
  SimFailure part = failure(SimFault::limit_partial, "createOrder");
  part.identifier = l.spot.identifier;
  part.fill_share = 0.995;
  exchange().inject(part);
  const Json p = closing(coin_hedge(l, 700), l, 40, 20, 0.2, 2008, 2000);
  const std::size_t moves_from = exchange().requests("transfer").size();
  const std::size_t from = run_to_end(l, p);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  const auto sold = orders_of(exchange(), l.spot);
  const std::vector<Json> moves = moves_asked(moves_from);
  ASSERT_EQ(sold.size(), 2u) << told_frames(l, from);
  ASSERT_EQ(moves.size(), 2u) << told_frames(l, from);
  EXPECT_NEAR(sold[0].amount, figure(moves[0], "amount"), 0.0001) << told_frames(l, from);
  EXPECT_LT(sold[0].filled, sold[0].amount);
  const double left = sold[0].amount - sold[0].filled;
  EXPECT_NEAR(sold[1].amount, figure(moves[1], "amount") + left, 0.0001) << told_frames(l, from);
  EXPECT_DOUBLE_EQ(exchange().position(l.contract.identifier, "both", l.spot.key).size, 0);
}

// The coin hedge on a COIN-M delivery contract closes in direction low (spot
// the primary) its 20 sheets short in one slice, its spot account holding no
// coin: the move back is carried out but its answer is lost. The spot coin
// total, read afresh, shows the coin arrived from nothing, so the sale
// follows with no second move and nothing told unknown.
TEST_F(PairFlowEndToEnd, ALowSideCloseConfirmsALostMoveBackByTheFreshCoinTotal) {
  const PairLegs l = pair_legs("fclost", Contract::coin_future, 0, 0);
  coin_short(l, 20);
  SimFailure lost = lost_answer("transfer", 1);
  lost.api_key_id = l.spot.key;
  exchange().inject(lost);
  Json hedge = coin_hedge(l, 700);
  std::swap(hedge["primary"], hedge["secondary"]);
  const Json p = closing(hedge, l, 20, 20, 0.1, 2008, 2000);
  const std::size_t moves_from = exchange().requests("transfer").size();
  const std::size_t from = run_to_end(l, p);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  std::vector<std::string> expected = one_close(l, "bid", "ask");
  expected.push_back("log processStop");
  EXPECT_EQ(wire(l, from), expected) << told_frames(l, from);
  EXPECT_TRUE(keyed_logs(host(), l.strategy_id(), "transferUnknown", from).empty());
  const std::vector<Json> moves = moves_asked(moves_from);
  const auto sold = orders_of(exchange(), l.spot);
  ASSERT_EQ(moves.size(), 1u) << told_frames(l, from);
  ASSERT_EQ(sold.size(), 1u);
  EXPECT_EQ(moves[0].value("from_db_key", Json()), l.contract.identifier) << text(moves[0]);
  EXPECT_EQ(sold[0].side, "sell");
  EXPECT_NEAR(sold[0].filled, figure(moves[0], "amount"), 0.0001) << told_frames(l, from);
  EXPECT_NEAR(exchange().balance(l.spot.coin, l.spot.key).total, figure(moves[0], "amount") - sold[0].filled,
              1e-9) << "moved once";
  EXPECT_DOUBLE_EQ(exchange().position(l.contract.identifier, "both", l.spot.key).size, 0);
}

}  // namespace pair_flow_e2e_cases
