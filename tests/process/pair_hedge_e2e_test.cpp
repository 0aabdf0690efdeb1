// The first-generation spot-and-contract hedges of the engine binary's
// "3step" runner against the simulated Binance spot, USD-M and COIN-M: the
// runner builds each hedge for its contract, perpetual or delivery; the
// refusals of a start and of a live reset; an opening run of the positive
// USDT hedge in slices to the end of its budget, and one continued from its
// last record; the reverse coin-margined hedge selling spot coin against
// the COIN-M perpetual; a closing run in slices at the opening prices; lost
// and refused answers, an error out of a round, a maker leg that fills
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pair_hedge_e2e.h"

namespace pair_hedge_e2e_cases {

using lib::Json;
using namespace support::strategy_e2e;
using support::SimOrder;
using support::SimPair;
using support::TestHost;
using support::pair_hedge_e2e::amounts;
using support::pair_hedge_e2e::Contract;
using support::pair_hedge_e2e::lost_answer;
using support::pair_hedge_e2e::PairHedgeEndToEnd;
using support::pair_hedge_e2e::PairLegs;
using support::pair_hedge_e2e::requests_at;

std::vector<std::string> sides(const std::vector<SimOrder>& orders) {
  std::vector<std::string> out;
  for (const SimOrder& o : orders) out.push_back(o.side);
  return out;
}

// The "sheet" of each of a strategy's logs of `log_key`, in arrival order.
std::vector<std::string> sheets_told(const TestHost& host, const std::string& strategy_id, const char* log_key,
                                     std::size_t from) {
  std::vector<std::string> out;
  for (const Json& line : keyed_logs(host, strategy_id, log_key, from)) {
    out.push_back(line.value("params", Json::object()).value("sheet", std::string()));
  }
  return out;
}

// The runner builds the positive USDT hedge against a USD-M perpetual or
// delivery contract and the reverse coin-margined one against a COIN-M
// perpetual or delivery contract: each starts, moves its contract's share
// from spot to the contract's wallet (the quote currency or the coin) and
// asks funding of a perpetual only.
TEST_F(PairHedgeEndToEnd, TheRunnerBuildsEachHedgeForItsContract) {
  struct Case {
    const char* name;
    Contract kind;
    const char* currency;
    double moved;
    bool funded;
  };
  const std::vector<Case> cases = {
      {"pbswap", Contract::usdt_swap, "USDT", 300, true},
      {"pbfut", Contract::usdt_future, "USDT", 300, false},
      {"pbcswap", Contract::coin_swap, "PBCSWAP", 0.25, true},
      {"pbcfut", Contract::coin_future, "PBCFUT", 0.25, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool coin = coin_margined(c.kind);
    const PairLegs l = pair_legs(c.name, c.kind, 1200, coin ? 1 : 0);
    level(l);
    const std::size_t from = host().frame_count();
    start(l.spot, coin ? coin_params(l) : usdt_params(l));
    const Json moved = wait_user_log(host(), l.strategy_id(), "transfer", from);
    ASSERT_FALSE(moved.is_null()) << told_frames(l, from);
    EXPECT_EQ(moved["params"].value("currency", Json()), c.currency) << text(moved);
    EXPECT_DOUBLE_EQ(figure(moved["params"], "number"), c.moved) << text(moved);
    const std::string asset = coin ? l.spot.coin : "USDT";
    EXPECT_TRUE(eventually([&] { return exchange().margin(asset, l.spot.key).wallet == c.moved; }))
        << exchange().margin(asset, l.spot.key).wallet;
    ASSERT_FALSE(wait_record(host(), l.strategy_id(), "info", [](const Json&) { return true; }, from).is_null());
    stop(l.spot);
    EXPECT_EQ(requests_at(host(), l.strategy_id(), "fund_ratio", from).empty(), !c.funded) << told_frames(l, from);
    EXPECT_TRUE(orders_of(exchange(), l.spot).empty());
    EXPECT_TRUE(orders_of(exchange(), l.contract).empty());
  }
}

// What a start refuses: a leg without budget (10024), a closing run
// without the contract's close sizes (10026), an operation that is no text
// (the init's catch-all, 10012); nothing moves and nothing is placed.
TEST_F(PairHedgeEndToEnd, AStartThatCannotRunIsRefused) {
  struct Case {
    const char* name;
    const char* path;
    Json value;
    int code;
  };
  const std::vector<Case> cases = {
      {"prbudget", "/secondary/total_trade", 0, 10024},
      {"prclose", "/op", "close", 10026},
      {"prop", "/op", 1, 10012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairLegs l = pair_legs(c.name, Contract::usdt_swap);
    spread(l);
    Json p = usdt_params(l);
    p[Json::json_pointer(c.path)] = c.value;
    const Json answer = send(command("strategy", l.strategy_id(), p));
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    EXPECT_EQ(exchange().balance("USDT", l.spot.key).total, 1200);
    EXPECT_EQ(exchange().margin("USDT", l.spot.key).wallet, 0);
    EXPECT_TRUE(orders_of(exchange(), l.spot).empty());
    EXPECT_TRUE(orders_of(exchange(), l.contract).empty());
  }
}

// A reset whose slice is 0 is refused naming "trade" and changes nothing,
// not even the keys beside it; a sound one then takes: at 0.2 % the run
// opens on two hits a slice of 50 USDT.
TEST_F(PairHedgeEndToEnd, AResetWithANoughtSliceChangesNothing) {
  const PairLegs l = pair_legs("preset", Contract::usdt_swap);
  fee_free(l.spot);
  // 0.2 %: below the start's threshold, above the one the resets ask for.
  book(l.spot, 49899.99, 49900);
  book(l.contract, 50000, 50000.01);
  start(l.spot, usdt_params(l));
  ASSERT_FALSE(wait_user_log(host(), l.strategy_id(), "transfer").is_null());

  const Json bad{{"trade", "0"}, {"open_ratio", 0.001}, {"number", 2}};
  const std::size_t from = host().frame_count();
  const Json refused = send(command("reset", l.strategy_id(), bad));
  EXPECT_NE(refused.value("success", Json()), true) << text(refused);
  EXPECT_EQ(refused.value("code", Json()), 10016) << text(refused);
  EXPECT_NE(text(refused).find("trade"), std::string::npos) << text(refused);
  // Ten passes at 0.2 % later nothing has counted as a hit.
  ASSERT_TRUE(eventually([&] { return log_records(host(), l.strategy_id(), "ratio", from).size() >= 10; }))
      << told_frames(l, from);
  EXPECT_TRUE(keyed_logs(host(), l.strategy_id(), "ratio", from).empty()) << told_frames(l, from);
  EXPECT_TRUE(orders_of(exchange(), l.contract).empty());

  const std::size_t good_from = host().frame_count();
  const Json good{{"trade", 50}, {"open_ratio", 0.001}, {"number", 2}};
  const Json taken = send(command("reset", l.strategy_id(), good));
  ASSERT_EQ(taken.value("success", Json()), true) << text(taken);
  ASSERT_TRUE(eventually([&] { return !orders_of(exchange(), l.spot).empty(); })) << told_frames(l, good_from);
  const auto hits = keyed_logs(host(), l.strategy_id(), "ratio", good_from);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front()["params"].value("limit_number", Json()), 2) << text(hits.front());
  // The spread gone, the round under way ends before the stop.
  level(l);
  const std::size_t levelled = host().frame_count();
  ASSERT_TRUE(eventually([&] {
    int level_passes = 0;
    for (const Json& pass : log_records(host(), l.strategy_id(), "ratio", levelled)) {
      if (figure(pass, "ratio") < 0.1) ++level_passes;
    }
    return level_passes >= 5;
  })) << told_frames(l, levelled);
  ASSERT_TRUE(eventually([&] {
    return keyed_logs(host(), l.strategy_id(), "openStart", good_from).size() ==
           keyed_logs(host(), l.strategy_id(), "openFinish", good_from).size();
  })) << told_frames(l, good_from);
  stop(l.spot);
  // 50 USDT at 49900: 0.001 coin, 10 sheets.
  EXPECT_EQ(amounts(orders_of(exchange(), l.spot)).front(), 0.001);
  EXPECT_EQ(amounts(orders_of(exchange(), l.contract)).front(), 10);
}

// The positive USDT hedge on a perpetual, one key: the start moves the
// contract's share, 300 USDT; five hits at 0.4 % open the first round, the
// contract sold and spot bought for the same coin, both placed before either
// answers; seven rounds of 100 USDT, an eighth of the 52.8 USDT left, and
// the run stops itself for want of budget with 3 USDT left, warning of the
// open position. The spot buys pay their fee in the coin; the eighth makes
// up what the fees took, within the spot's precision.
TEST_F(PairHedgeEndToEnd, AnOpeningRunSpendsTheSpotBudgetInSlicesAndStopsItself) {
  const PairLegs l = pair_legs("psone", Contract::usdt_swap);
  spread(l);
  // The first round's placements are answered late.
  SimFailure slow = failure(SimFault::slow_answer, "createOrder");
  slow.times = 2;
  slow.answer_delay = engine_time(2000ms);
  exchange().inject(slow);
  const std::size_t from = run_to_end(l, usdt_params(l));
  const std::string& id = l.strategy_id();

  // The start: its report, the move, one record, then the hits.
  const std::vector<std::string> seen = milestones(id, from, true);
  const std::size_t opened = index_of(seen, "log openStart");
  ASSERT_NE(opened, std::string::npos) << told_frames(l, from);
  EXPECT_EQ((std::vector<std::string>(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(opened) + 2)),
            (std::vector<std::string>{"log processStart", "log transfer", "log ratio", "log ratio", "log ratio",
                                      "log ratio", "log ratio", "log openStart", "state start"}));
  const Json moved = keyed_logs(host(), id, "transfer", from).at(0);
  EXPECT_EQ(moved["params"].value("currency", Json()), "USDT");
  EXPECT_EQ(text(moved["params"]["number"]), "300.0");
  EXPECT_EQ(exchange().margin("USDT", l.spot.key).wallet, 300 - 0.0005 * 750);
  const auto info_at = [&](std::size_t i) { return records(host(), id, "info", from).size() > i; };
  EXPECT_TRUE(info_at(0));
  const auto first_hit = keyed_logs(host(), id, "ratio", from).at(0);
  EXPECT_EQ(first_hit["params"].value("ratio", Json()), "0.4") << text(first_hit);

  // Both first placements went out before the first answer came back.
  const auto placed = requests_at(host(), id, "create_order", from);
  ASSERT_GE(placed.size(), 2u);
  // An order's first read or cancel needs its id, which only the answer brings.
  const auto read = requests_at(host(), id, "order", from);
  const auto cancelled = requests_at(host(), id, "cancel_order", from);
  ASSERT_FALSE(read.empty());
  ASSERT_FALSE(cancelled.empty());
  EXPECT_LT(placed[1], std::min(read.front(), cancelled.front())) << told_frames(l, from);

  // Eight rounds, the contract sold and spot bought; each tells the
  // contract's fill, then the spot's, then its end.
  const auto sold = orders_of(exchange(), l.contract);
  const auto bought = orders_of(exchange(), l.spot);
  EXPECT_EQ(amounts(sold), (std::vector<double>{20, 20, 20, 20, 20, 20, 20, 10})) << told_frames(l, from);
  EXPECT_EQ(amounts(bought), (std::vector<double>{0.002, 0.002, 0.002, 0.002, 0.002, 0.002, 0.002, 0.001}));
  for (const std::string& side : sides(sold)) EXPECT_EQ(side, "sell");
  for (const std::string& side : sides(bought)) EXPECT_EQ(side, "buy");
  std::vector<std::string> fills;
  for (int round = 0; round < 7; ++round) fills.insert(fills.end(), {"20.0", "0.002"});
  fills.insert(fills.end(), {"10.0", "0.001"});
  EXPECT_EQ(sheets_told(host(), id, "tradingOpenFinish", from), fills);
  std::size_t at = opened;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    at = index_of(seen, "log openStart", at);
    ASSERT_NE(at, std::string::npos);
    const std::size_t state = index_of(seen, "state start", at);
    const std::size_t contract_fill = index_of(seen, "log tradingOpenFinish", state);
    const std::size_t spot_fill = index_of(seen, "log tradingOpenFinish", contract_fill + 1);
    const std::size_t done = index_of(seen, "log openFinish", state);
    ASSERT_NE(done, std::string::npos);
    EXPECT_EQ(state, at + 1);
    EXPECT_LT(spot_fill, done);
    at = done;
  }
  EXPECT_EQ(count_of(seen, "log openStart"), 8u);

  // The end: want of budget (3 USDT left of a 100 USDT slice), the last
  // record of 150 sheets against 0.015 coin, the warning, the stop. The
  // order phase is told finished once after the last round's start and
  // before the stop; the finish waits for the phase to be quiet a while, and
  // the round's log lines travel apart from the states, so a busy machine
  // may see it before the round's end line or the want of budget.
  const std::size_t last_start = last_index_of(seen, "state start");
  ASSERT_NE(last_start, std::string::npos) << told_frames(l, from);
  const std::size_t spent = index_of(seen, "log stopForNotEnough", at);
  const std::size_t finish = index_of(seen, "state finish", last_start);
  const std::size_t warned = index_of(seen, "warning opened", at);
  const std::size_t stopped = index_of(seen, "log processStop", at);
  ASSERT_NE(stopped, std::string::npos) << told_frames(l, from);
  ASSERT_NE(spent, std::string::npos) << told_frames(l, from);
  EXPECT_LT(finish, stopped) << told_frames(l, from);
  EXPECT_EQ(count_of(seen, "state finish", last_start), 1u) << told_frames(l, from);
  EXPECT_LT(spent, warned);
  EXPECT_LT(warned, stopped);
  EXPECT_EQ(count_of(seen, "log positionImbalance"), 0u);
  const Json not_enough = keyed_logs(host(), id, "stopForNotEnough", from).at(0);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "now_balance"), 3.0) << text(not_enough);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "limit_balance"), 100) << text(not_enough);
  expect_figures(last_record(l, from), {{"primary", "open_sheet", 150},
                                        {"primary", "open_amount", 0.015},
                                        {"primary", "price_average", 50000},
                                        {"secondary", "open_amount", 0.015},
                                        {"secondary", "open_trade", 747},
                                        {"secondary", "price_average", 49800}});
  EXPECT_DOUBLE_EQ(exchange().position(l.contract.identifier, "both", l.spot.key).size, -150);
  // The spot buys paid their 0.1 % fee in the coin.
  EXPECT_NEAR(exchange().balance(l.spot.coin, l.spot.key).total, 0.015 - 0.000015, 1e-12);
}


// The reverse coin-margined hedge on a COIN-M perpetual: the start moves the
// coin's share, 0.025 of the 0.1 coin invested, from spot to the COIN-M
// wallet; each round sells spot coin and buys the perpetual, and the spot
// budget of 0.025 coin is spent in slices of 0.01 coin to a stop told in
// coin. The spot leg sells at its ask, 50000.01, where 0.01 coin is worth a
// hair more than the 50 sheets of 10 USD that match it; rounded down to the
// pair's 0.0001 steps the spot sells 0.0099 (495 USD) of each slice, and the
// perpetual buys that value rounded to whole sheets, 50. The last slice, the
// 0.0052 left, sells 0.0051 against 26 sheets.
TEST_F(PairHedgeEndToEnd, TheCoinHedgeSellsSpotCoinAndBuysTheCoinMarginedPerpetual) {
  const PairLegs l = pair_legs("pscoin", Contract::coin_swap, 0, 1);
  book(l.spot, 50000, 50000.01);
  book(l.contract, 49799.9, 49800);
  Json p = coin_params(l);
  p["total_trade"] = 0.1;
  p["primary"]["total_trade"] = 0.025;
  const std::size_t from = run_to_end(l, p);
  const std::string& id = l.strategy_id();

  const Json moved = keyed_logs(host(), id, "transfer", from).at(0);
  EXPECT_EQ(moved["params"].value("currency", Json()), l.spot.coin) << text(moved);
  EXPECT_DOUBLE_EQ(figure(moved["params"], "number"), 0.025) << text(moved);
  const auto sold = orders_of(exchange(), l.spot);
  const auto bought = orders_of(exchange(), l.contract);
  ASSERT_EQ(sold.size(), 3u) << told_frames(l, from);
  ASSERT_EQ(bought.size(), 3u);
  const std::vector<double> sales = {0.0099, 0.0099, 0.0051};
  const std::vector<double> sheets = {50, 50, 26};
  double coin_sold = 0;
  for (std::size_t i = 0; i < sold.size(); ++i) {
    EXPECT_EQ(sold[i].side, "sell");
    EXPECT_NEAR(sold[i].filled, sales[i], 1e-12) << i;
    coin_sold += sold[i].filled;
    EXPECT_EQ(bought[i].side, "buy");
    EXPECT_NEAR(bought[i].filled, sheets[i], 1e-9) << i;
  }
  // What the spot budget had left after the last slice, and the slice, in coin.
  EXPECT_NEAR(coin_sold, 0.0249, 1e-12);
  const Json not_enough = keyed_logs(host(), id, "stopForNotEnough", from).at(0);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "now_balance"), 0.0001) << text(not_enough);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "limit_balance"), 0.01) << text(not_enough);
  EXPECT_NEAR(exchange().balance(l.spot.coin, l.spot.key).total, 1 - 0.025 - coin_sold, 1e-12);
  EXPECT_GT(exchange().position(l.contract.identifier, "both", l.spot.key).size, 0);
  EXPECT_EQ(exchange().margin("USDT", l.spot.key).wallet, 0);
}

// A closing run of the positive USDT hedge from 100 sheets short and the
// coin they hedge, 30 sheets a slice at the opening prices. The spot coin
// held against the coin the short stands for sets the spot leg's ratio:
// 0.999 lies inside the fee window, so the spot leg sells 0.999 of each
// slice and the last slice takes all the coin left; 0.998 does not, the
// slices sell whole and the last one is cut to the coin held, leaving a
// sheet under the two-sheet floor. Either run ends by itself.
TEST_F(PairHedgeEndToEnd, AClosingRunSlicesAtTheOpeningPricesAndTheFeeRatioDecidesTheLastSlice) {
  struct Case {
    const char* name;
    double held;
    std::vector<double> spot_sales;
    std::vector<double> buy_backs;
    double coin_left;
    double short_left;
  };
  const std::vector<Case> cases = {
      {"pclall", 0.00999, {0.0029, 0.003, 0.003, 0.001}, {30, 30, 30, 10}, 0.00009, 0},
      {"pclcut", 0.00998, {0.003, 0.003, 0.003, 0.0009}, {30, 30, 30, 9}, 0.00008, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairLegs l = pair_legs(c.name, Contract::usdt_swap, 1000, c.held);
    // -0.4 %: below the closing threshold of -0.1 %.
    book(l.spot, 50000, 50000.01);
    book(l.contract, 49799.9, 49800);
    exchange().set_futures_balance("USDT", 1000, l.spot.key);
    support::SimPlacement shorted;
    shorted.account = l.spot.key;
    shorted.identifier = l.contract.identifier;
    shorted.side = "sell";
    shorted.type = "market";
    shorted.amount = 100;
    exchange().place(shorted);
    Json p = usdt_params(l);
    p["op"] = "close";
    p["primary"]["total_sheet"] = 100;
    p["primary"]["sheet"] = 30;
    p["primary"]["price_average"] = 50000;
    p["primary"]["open_amount"] = 0.01;
    p["primary"]["open_sheet"] = 100;
    p["secondary"]["price_average"] = 49800;
    p["secondary"]["open_amount"] = 0.01;
    p["secondary"]["total_sheet"] = 0.01;
    const std::size_t from = run_to_end(l, p);

    std::vector<SimOrder> buys;
    for (const SimOrder& o : orders_of(exchange(), l.contract)) {
      if (o.side == "buy") buys.push_back(o);
    }
    EXPECT_EQ(amounts(buys), c.buy_backs) << told_frames(l, from);
    const auto sales = orders_of(exchange(), l.spot);
    EXPECT_EQ(amounts(sales), c.spot_sales);
    for (const std::string& side : sides(sales)) EXPECT_EQ(side, "sell");
    EXPECT_NEAR(exchange().balance(l.spot.coin, l.spot.key).total, c.coin_left, 1e-12);
    EXPECT_DOUBLE_EQ(exchange().position(l.contract.identifier, "both", l.spot.key).size, c.short_left);
    const std::vector<std::string> seen = milestones(l.strategy_id(), from);
    EXPECT_EQ(count_of(seen, "log closeStart"), c.buy_backs.size());
    EXPECT_EQ(count_of(seen, "log closeFinish"), c.buy_backs.size());
    EXPECT_EQ(count_of(seen, "log processPause"), 0u);
    EXPECT_LT(index_of(seen, "log closeFinish"), index_of(seen, "log processStop"));
  }
}

// One round of the positive USDT hedge (a spot budget of 100 USDT) while the
// exchange misbehaves: a placement carried out whose answer is lost, on
// either leg, found by its client id; a spot placement refused as too many
// requests, placed again. Each leg holds one order, booked once, and the
// run ends by itself for want of budget.
TEST_F(PairHedgeEndToEnd, ALostOrRefusedPlacementLeavesOneOrderPerLegBookedOnce) {
  for (const support::pair_hedge_e2e::PlacementCase& c : support::pair_hedge_e2e::placement_cases("pl")) {
    SCOPED_TRACE(c.name);
    const PairLegs l = pair_legs(c.name, Contract::usdt_swap);
    fee_free(l.spot);
    spread(l);
    exchange().inject(placement_failure(c.on_spot ? l.spot : l.contract, c.fault));
    Json p = usdt_params(l);
    p["secondary"]["total_trade"] = 100;
    const std::size_t from = run_to_end(l, p);
    EXPECT_EQ(exchange().pending_failures(), 0u);
    const auto sold = orders_of(exchange(), l.contract);
    const auto bought = orders_of(exchange(), l.spot);
    ASSERT_LE(sold.size(), 1u) << told_frames(l, from);
    ASSERT_LE(bought.size(), 1u) << told_frames(l, from);
    const double sheets = sold.empty() ? 0 : sold[0].filled;
    const double coin = bought.empty() ? 0 : bought[0].filled;
    EXPECT_EQ(sheets, 20) << told_frames(l, from);
    EXPECT_EQ(coin, 0.002);
    // What the exchange filled is what the record books, once.
    expect_figures(last_record(l, from), {{"primary", "open_sheet", sheets}, {"secondary", "open_amount", coin}});
    EXPECT_DOUBLE_EQ(exchange().position(l.contract.identifier, "both", l.spot.key).size, -sheets);
    EXPECT_EQ(keyed_logs(host(), l.strategy_id(), "stopForNotEnough", from).size(), 1u) << told_frames(l, from);
  }
}

// The start's move carried out but its answer lost: the spot account's
// total shows it moved, so the run goes on to count its hits without
// moving again or telling the move unknown.
TEST_F(PairHedgeEndToEnd, AStartMoveWhoseAnswerIsLostIsConfirmedNotRepeated) {
  const PairLegs l = pair_legs("pmove", Contract::usdt_swap);
  fee_free(l.spot);
  level(l);
  exchange().inject(lost_answer("transfer", 1));
  const std::size_t from = host().frame_count();
  start(l.spot, usdt_params(l));
  ASSERT_TRUE(eventually([&] { return log_records(host(), l.strategy_id(), "ratio", from).size() >= 5; }))
      << told_frames(l, from);
  stop(l.spot);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_EQ(requests_at(host(), l.strategy_id(), "transfer", from).size(), 1u) << told_frames(l, from);
  EXPECT_TRUE(keyed_logs(host(), l.strategy_id(), "transferUnknown", from).empty()) << told_frames(l, from);
  EXPECT_EQ(exchange().margin("USDT", l.spot.key).wallet, 300);
  EXPECT_EQ(exchange().balance("USDT", l.spot.key).total, 900);
}

// The spot fills of the first round read back without their fee: the
// opening's fee settlement raises out of the round. The run tells one
// opening error, places nothing more, and ends with it at the runner.
TEST_F(PairHedgeEndToEnd, AnErrorOutOfARoundIsToldOnceAndEndsTheRun) {
  const PairLegs l = pair_legs("phook", Contract::usdt_swap);
  fee_free(l.spot);
  spread(l);
  fills_without_fee(l.spot);
  const std::size_t from = host().frame_count();
  start(l.spot, usdt_params(l));
  expect_ended_by_open_error(l, from);
}

// An opening run stopped after some of its rounds, then continued by the
// host from its last record: the continued run counts what the record had
// opened against the spot budget, so both runs together open what one run
// would (150 sheets against 0.015 coin) and the second ends as the first
// would have, 3 USDT short of a slice. A continued opening moves the
// contract's share again, so the account holds enough for both moves.
TEST_F(PairHedgeEndToEnd, AnOpeningContinuedFromItsLastRecordOpensOnlyTheRestOfTheBudget) {
  const PairLegs l = pair_legs("prestart", Contract::usdt_swap, 1500);
  fee_free(l.spot);
  spread(l);
  const std::string& id = l.strategy_id();
  const std::size_t first = host().frame_count();
  start(l.spot, usdt_params(l));
  ASSERT_TRUE(eventually([&] { return keyed_logs(host(), id, "openFinish", first).size() >= 2; }))
      << told_frames(l, first);
  level(l);
  const std::size_t levelled = host().frame_count();
  ASSERT_TRUE(eventually([&] {
    int level_passes = 0;
    for (const Json& pass : log_records(host(), id, "ratio", levelled)) {
      if (figure(pass, "ratio") < 0.1) ++level_passes;
    }
    return level_passes >= 5 &&
           keyed_logs(host(), id, "openStart", first).size() == keyed_logs(host(), id, "openFinish", first).size();
  })) << told_frames(l, levelled);
  stop(l.spot);
  const std::size_t opened_first = orders_of(exchange(), l.contract).size();
  ASSERT_GE(opened_first, 2u);
  ASSERT_LT(opened_first, 8u);
  const Json record = last_record(l, first);
  ASSERT_TRUE(record.is_object());
  EXPECT_DOUBLE_EQ(figure(record["primary"], "open_sheet"), 20.0 * static_cast<double>(opened_first));

  spread(l);
  const std::size_t second = continue_to_end(l, record);
  std::vector<double> sheets(7, 20);
  sheets.push_back(10);
  std::vector<double> coin(7, 0.002);
  coin.push_back(0.001);
  EXPECT_EQ(amounts(orders_of(exchange(), l.contract)), sheets) << told_frames(l, second);
  EXPECT_EQ(amounts(orders_of(exchange(), l.spot)), coin);
  EXPECT_EQ(keyed_logs(host(), id, "openStart", second).size(), 8 - opened_first);
  // The spot's buys cost 49800 each, but the first run's last one may have
  // met the level book (the host levels it while a round is under way): the
  // balance told is 3 USDT less what such a buy cost over 49800.
  const Json not_enough = keyed_logs(host(), id, "stopForNotEnough", second).at(0);
  double repriced = 0;
  for (const SimOrder& order : orders_of(exchange(), l.spot)) repriced += order.cost - 49800 * order.filled;
  EXPECT_NEAR(figure(not_enough["params"], "now_balance"), 3.0 - repriced, 1e-9) << text(not_enough);
  expect_figures(last_record(l, second), {{"primary", "open_sheet", 150}, {"secondary", "open_amount", 0.015}});
}

// A spot leg priced "maker" leads the round with a resting buy; the spread
// falls away before anything fills, the buy is withdrawn, and the contract
// leg, which follows the spot's fill, places nothing: the round ends with
// the legs as they were and the run stops on the host's word.
TEST_F(PairHedgeEndToEnd, AMakerSpotLegThatFillsNothingLeavesTheContractUnplaced) {
  const PairLegs l = pair_legs("pmaker", Contract::usdt_swap);
  fee_free(l.spot);
  spread(l);
  Json p = usdt_params(l);
  p["secondary"]["price_type"] = "maker";
  const std::size_t from = host().frame_count();
  start(l.spot, p);
  ASSERT_TRUE(eventually([&] { return !orders_of(exchange(), l.spot, true).empty(); })) << told_frames(l, from);
  EXPECT_TRUE(orders_of(exchange(), l.contract).empty());
  level(l);
  ASSERT_TRUE(eventually([&] { return !keyed_logs(host(), l.strategy_id(), "openFinish", from).empty(); }))
      << told_frames(l, from);
  stop(l.spot);
  // A round that began before the spread fell rests a buy of its own; none fills.
  const auto bought = orders_of(exchange(), l.spot);
  ASSERT_FALSE(bought.empty());
  for (const SimOrder& o : bought) {
    EXPECT_EQ(o.side, "buy");
    EXPECT_EQ(o.type, "limit_maker");
    EXPECT_EQ(o.filled, 0);
    EXPECT_FALSE(o.is_open());
  }
  EXPECT_TRUE(orders_of(exchange(), l.contract).empty()) << told_frames(l, from);
  EXPECT_TRUE(keyed_logs(host(), l.strategy_id(), "positionImbalance", from).empty());
  expect_figures(last_record(l, from), {{"primary", "open_sheet", 0}, {"secondary", "open_amount", 0}});
}

// Every read of the contract's order comes back without its fill: the leg
// tells the outcome unknown and places that leg no more, where it once
// counted the read as nothing filled and sold the "remainder" again and again.
TEST_F(PairHedgeEndToEnd, AContractOrderReadWithoutItsFillIsUnknownAndNotPlacedAgain) {
  const PairLegs l = pair_legs("pfill", Contract::usdt_swap);
  fee_free(l.spot);
  spread(l);
  SimFailure unread = failure(SimFault::field_missing, "getOrder");
  unread.missing_field = "filled";
  unread.times = 1000;
  unread.signed_fields = {{"db_key", l.contract.identifier}};
  exchange().inject(unread);
  Json p = usdt_params(l);
  p["secondary"]["total_trade"] = 100;
  const std::size_t from = host().frame_count();
  start(l.spot, p);
  ASSERT_TRUE(eventually([&] { return !keyed_logs(host(), l.strategy_id(), "orderStateUnknown", from).empty(); }))
      << told_frames(l, from);
  stop(l.spot);
  exchange().clear_failures();
  EXPECT_EQ(orders_of(exchange(), l.contract).size(), 1u) << told_frames(l, from);
}

}  // namespace pair_hedge_e2e_cases
