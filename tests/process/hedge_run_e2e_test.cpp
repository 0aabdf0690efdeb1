// The Binance reverse margin-to-swap hedge of the engine binary trading on
// the simulated exchange: an opening run in slices until its budget is spent;
// an account running short mid-run, which pauses the strategy, and the run the
// host continues once it is topped up; a closing run continued from the
// opening's last status record; the runner's stop and pause while a margin
// sale rests, with the loan of what did not sell paid back; and placements
// whose answers are lost on one leg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/hedge_e2e.h"

namespace {

using lib::Json;
using namespace support::strategy_e2e;
using support::hedge_e2e::HedgeEndToEnd;
using support::hedge_e2e::HedgeLegs;

class HedgeRun : public HedgeEndToEnd {
 protected:
  static std::vector<double> amounts(const std::vector<SimOrder>& orders) {
    std::vector<double> out;
    for (const SimOrder& o : orders) out.push_back(o.amount);
    return out;
  }
};

// Rounds of 60 USDT of a 100 USDT budget at a 2 % spread: the second round
// takes what is left (39.82 USDT, 0.39 coin), after which the 0.04 USDT left
// opens nothing and the strategy stops itself, warning of the open position.
TEST_F(HedgeRun, AnOpeningRunTradesItsSlicesThenStopsItselfWhenTheBudgetIsSpent) {
  const HedgeLegs l = legs("hslice", 100);
  exchange().set_price(l.margin.identifier, 102);
  Json p = params(l);
  p["trade"] = 60;
  const std::size_t from = run_to_end(l, p);

  // Both legs once a round, for the same coin: 0.59 then 0.39.
  const auto sales = margin_orders(l);
  const auto buys = orders_of(exchange(), l.swap);
  EXPECT_EQ(amounts(sales), (std::vector<double>{0.59, 0.39})) << strategy_frames(l.margin.strategy_id, from);
  EXPECT_EQ(amounts(buys), (std::vector<double>{5.9, 3.9}));
  for (const SimOrder& o : sales) EXPECT_EQ(o.side, "sell");
  for (const SimOrder& o : buys) EXPECT_EQ(o.side, "buy");
  EXPECT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, 0.98) << "the short stays open";
  EXPECT_DOUBLE_EQ(exchange().position(l.swap.identifier, "both", l.swap.key).size, 9.8);
  EXPECT_EQ(keyed_logs(host(), l.margin.strategy_id, "borrowCoin", from).size(), 2u);

  // Each round: its start, the state "start", both legs' finishes, its end;
  // then the stop for want of budget, the warning and the stop. The state
  // "finish" waits for the order phase to go quiet or the run to go down:
  // it comes once after the last round's start and before the stop (the
  // exit awaits it), wherever the want of budget and the round's own log
  // lines fall.
  const std::vector<std::string> seen = milestones(l.margin.strategy_id, from);
  std::size_t at = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    at = index_of(seen, "log openStart", at);
    ASSERT_NE(at, std::string::npos) << strategy_frames(l.margin.strategy_id, from);
    const std::size_t state = index_of(seen, "state start", at);
    const std::size_t finished = index_of(seen, "log tradingOpenFinish", state);
    const std::size_t both = index_of(seen, "log tradingOpenFinish", finished + 1);
    const std::size_t done = index_of(seen, "log openFinish", state);
    ASSERT_NE(done, std::string::npos);
    EXPECT_LT(both, done);
    at = done;
  }
  const std::size_t spent = index_of(seen, "log stopForNotEnough", at);
  const std::size_t warned = index_of(seen, "warning opened", at);
  const std::size_t stopped = index_of(seen, "log processStop", at);
  ASSERT_NE(stopped, std::string::npos);
  ASSERT_LT(spent, stopped);
  EXPECT_LT(warned, stopped);
  const std::size_t last_start = last_index_of(seen, "state start");
  ASSERT_NE(last_start, std::string::npos) << strategy_frames(l.margin.strategy_id, from);
  EXPECT_LT(index_of(seen, "state finish", last_start), stopped) << strategy_frames(l.margin.strategy_id, from);
  EXPECT_EQ(count_of(seen, "state finish", last_start), 1u) << strategy_frames(l.margin.strategy_id, from);
  EXPECT_EQ(count_of(seen, "log openStart"), 2u);
  EXPECT_EQ(count_of(seen, "log processPause"), 0u);

  const Json not_enough = keyed_logs(host(), l.margin.strategy_id, "stopForNotEnough", from).at(0);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "now_balance"), 0.04) << text(not_enough);
  EXPECT_DOUBLE_EQ(figure(not_enough["params"], "limit_balance"), 60) << text(not_enough);
  const auto finishes = keyed_logs(host(), l.margin.strategy_id, "tradingOpenFinish", from);
  std::vector<std::string> sheets;
  for (const Json& f : finishes) sheets.push_back(f["params"].value("sheet", std::string()));
  std::sort(sheets.begin(), sheets.end());
  EXPECT_EQ(sheets, (std::vector<std::string>{"0.39", "0.59", "3.9", "5.9"}));

  // The opened warning: the perpetual's funding on its 98 USDT long, both budgets.
  const Json opened =
      wait_frame(host(), l.margin.strategy_id, "warning", "opened", [](const Json&) { return true; }, from);
  ASSERT_FALSE(opened.is_null());
  EXPECT_NEAR(figure(opened, "income"), -98 * 0.0001, 1e-12) << text(opened);
  EXPECT_DOUBLE_EQ(figure(opened, "amount"), 200);
  EXPECT_EQ(opened.value("currency", Json()), "USDT");

  // The last record books both rounds on both legs.
  const Json last = last_info(l, from);
  ASSERT_TRUE(last.is_object());
  expect_figures(last, {{"primary", "open_amount", 0.98}, {"primary", "open_trade", 99.96},
                        {"primary", "price_average", 102}, {"primary", "open_amount_now", 0.98},
                        {"secondary", "open_sheet", 9.8}, {"secondary", "open_amount", 0.98},
                        {"secondary", "open_trade", 98}, {"secondary", "price_average", 100}});
}

// Rounds of 60 USDT again, but an account runs short after the first one:
// the margin account may borrow 0.01 coin more, or the perpetual's wallet
// carries 1.88 USDT of a long, both below the smallest round (twice the
// pairs' minimums). The strategy pauses itself with the reason, keeping its
// position for a later run; nothing is left to pay back. Continued, the run
// opens the rest of its budget.
TEST_F(HedgeRun, AnAccountRunningShortMidRunPausesTheStrategyWithItsReason) {
  struct Case {
    const char* name;
    double borrow_limit;
    double swap_wallet;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"hshortloan", 0.6, 10000, "reachMaxBorrowable"},
      {"hshortswap", 50, 30.5, "balanceNotEnough"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgeLegs l = legs(c.name, 100);
    exchange().set_price(l.margin.identifier, 102);
    exchange().set_borrow_limit(l.margin.coin, c.borrow_limit, l.margin.key);
    exchange().set_futures_balance("USDT", c.swap_wallet, l.swap.key);
    Json p = params(l);
    p["trade"] = 60;
    const std::size_t from = host().frame_count();
    start(l.margin, p);
    ASSERT_TRUE(eventually([&] { return reported_status(host(), l.margin.strategy_id, "processPause", from); }))
        << strategy_frames(l.margin.strategy_id, from);
    ended(l.margin);

    EXPECT_EQ(amounts(margin_orders(l)), std::vector<double>{0.59});
    EXPECT_EQ(amounts(orders_of(exchange(), l.swap)), std::vector<double>{5.9});
    EXPECT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, 0.59);
    EXPECT_FALSE(keyed_logs(host(), l.margin.strategy_id, c.reason, from).empty())
        << strategy_frames(l.margin.strategy_id, from);
    const std::vector<std::string> seen = milestones(l.margin.strategy_id, from);
    EXPECT_EQ(count_of(seen, "log openStart"), 1u);
    EXPECT_EQ(count_of(seen, "log processStop"), 0u);
    EXPECT_EQ(count_of(seen, "warning opened"), 0u);
    EXPECT_EQ(count_of(seen, "log stopForNotEnough"), 0u);
    EXPECT_EQ(count_of(seen, "log repayCoin"), 0u);
    const Json last = last_info(l, from);
    ASSERT_TRUE(last.is_object());
    EXPECT_DOUBLE_EQ(figure(last["primary"], "open_amount"), 0.59);
    EXPECT_DOUBLE_EQ(figure(last["secondary"], "open_sheet"), 5.9);

    // With the account topped up, the host continues the paused run from its
    // last record: the run counts what it had opened against the budget, so
    // its one more round is the 39.82 USDT left, and then it stops itself.
    exchange().set_borrow_limit(l.margin.coin, 50, l.margin.key);
    exchange().set_futures_balance("USDT", 10000, l.swap.key);
    const std::size_t resumed = host().frame_count();
    const Json answer = send(command("start_or_continue", l.margin.strategy_id, last));
    ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
    running_.push_back(l.margin.strategy_id);
    ASSERT_TRUE(eventually([&] { return reported_status(host(), l.margin.strategy_id, "processStop", resumed); }))
        << strategy_frames(l.margin.strategy_id, resumed);
    ended(l.margin);
    EXPECT_EQ(amounts(margin_orders(l)), (std::vector<double>{0.59, 0.39}));
    EXPECT_EQ(amounts(orders_of(exchange(), l.swap)), (std::vector<double>{5.9, 3.9}));
    EXPECT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, 0.98);
    EXPECT_EQ(keyed_logs(host(), l.margin.strategy_id, "stopForNotEnough", resumed).size(), 1u);
    expect_figures(last_info(l, resumed), {{"primary", "open_amount", 0.98}, {"primary", "open_amount_now", 0.98},
                                           {"secondary", "open_sheet", 9.8}, {"secondary", "open_sheet_now", 9.8}});
  }
}

// The host continues a stopped opening with its last record turned to a
// closing run of 4.9 sheets a round: the run starts from the record's
// figures, the first round books its closes and shrinks the open figures by
// half, the last buys back the whole debt with the fee on top, resets the
// open figures and ends the strategy with nothing owed and nothing held.
TEST_F(HedgeRun, AClosingRunContinuedFromTheLastRecordClosesOutAndRepaysTheDebt) {
  const HedgeLegs l = legs("hcont", 100);
  exchange().set_price(l.margin.identifier, 102);
  const std::size_t opening = run_to_end(l, params(l));
  Json record = last_info(l, opening);
  ASSERT_TRUE(record.is_object());
  ASSERT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, 0.98);

  // The spread is back to 0.02 %, below the closing threshold of 0.2 %.
  exchange().set_price(l.margin.identifier, 100);
  record["op"] = "close";
  record["primary"]["total_sheet"] = record["primary"]["open_sheet"];
  record["secondary"]["total_sheet"] = record["secondary"]["open_sheet"];
  record["secondary"]["sheet"] = 4.9;
  const std::size_t from = host().frame_count();
  const Json answer = send(command("start_or_continue", l.margin.strategy_id, record));
  ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
  running_.push_back(l.margin.strategy_id);

  // The run's first record carries on from the opening's.
  const Json first = wait_record(host(), l.margin.strategy_id, "info", [](const Json&) { return true; }, from);
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first.value("op", Json()), "close");
  for (const char* key : {"open_trade", "price_average", "open_amount", "open_sheet", "open_trade_now",
                          "price_average_now", "open_amount_now", "open_sheet_now", "close_trade", "close_sheet"}) {
    SCOPED_TRACE(key);
    EXPECT_DOUBLE_EQ(figure(first["primary"], key), figure(record["primary"], key)) << text(first);
    EXPECT_DOUBLE_EQ(figure(first["secondary"], key), figure(record["secondary"], key)) << text(first);
  }

  // The first round books half of each leg's close.
  const Json half = wait_record(
      host(), l.margin.strategy_id, "info",
      [](const Json& r) { return figure(r["secondary"], "close_sheet") == 4.9; }, from);
  ASSERT_TRUE(half.is_object()) << strategy_frames(l.margin.strategy_id, from);
  expect_figures(half, {{"primary", "close_amount", 0.49}, {"primary", "close_trade", 49},
                        {"primary", "close_price", 100}, {"secondary", "close_trade", 49}});
  // A round's record goes out before its reduction of the open figures, so
  // the second round's shows the first one's: each leg's open half, at its
  // open price (the margin leg's 0.49 coin at 102, the perpetual's 4.9 sheets at 100).
  const Json second = wait_record(
      host(), l.margin.strategy_id, "info",
      [](const Json& r) { return figure(r["secondary"], "close_sheet") == 9.8; }, from);
  ASSERT_TRUE(second.is_object()) << strategy_frames(l.margin.strategy_id, from);
  expect_figures(second, {{"primary", "open_amount", 0.49}, {"primary", "open_sheet", 0.49},
                          {"primary", "open_trade", 49.98}, {"primary", "open_amount_real", 0.49},
                          {"secondary", "open_sheet", 4.9}, {"secondary", "open_trade", 49},
                          {"secondary", "open_amount", 0.49}, {"secondary", "open_sheet_real", 4.9}});
  // The run's own open figures are what this run opened: nothing.
  EXPECT_DOUBLE_EQ(figure(second["primary"], "open_amount_now"), figure(record["primary"], "open_amount_now"));

  ASSERT_TRUE(eventually([&] { return reported_status(host(), l.margin.strategy_id, "processStop", from); }))
      << strategy_frames(l.margin.strategy_id, from);
  ended(l.margin);

  // The buy-backs repay as they fill; the last covers what the fees of the
  // first left owed (0.00049) and its own fee, rounded up to the pair's steps.
  const auto buys = margin_orders(l);
  ASSERT_EQ(buys.size(), 3u) << "the opening's sale and two buy-backs";
  EXPECT_EQ(buys[1].side, "buy");
  EXPECT_EQ(buys[1].side_effect, "AUTO_REPAY");
  EXPECT_DOUBLE_EQ(buys[1].amount, 0.49);
  EXPECT_EQ(buys[2].side_effect, "AUTO_REPAY");
  EXPECT_DOUBLE_EQ(buys[2].amount, 0.492);
  const auto sells = orders_of(exchange(), l.swap);
  ASSERT_EQ(sells.size(), 3u) << "the opening's buy and two closes";
  for (std::size_t i = 1; i < sells.size(); ++i) {
    EXPECT_EQ(sells[i].side, "sell");
    EXPECT_TRUE(sells[i].reduce_only);
    EXPECT_DOUBLE_EQ(sells[i].amount, 4.9);
  }
  const auto held = exchange().margin_asset(l.margin.coin, l.margin.key);
  EXPECT_DOUBLE_EQ(held.borrowed, 0);
  EXPECT_DOUBLE_EQ(held.interest, 0);
  EXPECT_GT(held.total, 0) << "the fee allowance leaves a little coin";
  EXPECT_LT(held.total, 0.002);
  EXPECT_DOUBLE_EQ(exchange().position(l.swap.identifier, "both", l.swap.key).size, 0);

  // The close-out resets the open figures and keeps the closes.
  const Json last = last_info(l, from);
  for (const char* role : {"primary", "secondary"}) {
    SCOPED_TRACE(role);
    for (const char* key : {"open_trade", "open_amount", "open_sheet", "open_use", "price_average",
                            "open_trade_real", "open_amount_real", "open_sheet_real", "price_average_real"}) {
      EXPECT_DOUBLE_EQ(figure(last[role], key), 0) << key << " " << text(last);
    }
  }
  EXPECT_DOUBLE_EQ(figure(last["primary"], "close_amount"), 0.982);
  EXPECT_DOUBLE_EQ(figure(last["secondary"], "close_sheet"), 9.8);

  const std::vector<std::string> seen = milestones(l.margin.strategy_id, from);
  EXPECT_EQ(count_of(seen, "log closeStart"), 2u);
  EXPECT_EQ(count_of(seen, "log closeFinish"), 2u);
  EXPECT_EQ(count_of(seen, "log tradingCloseFinish"), 4u);
  EXPECT_EQ(count_of(seen, "warning opened"), 0u) << "nothing is left open";
  EXPECT_EQ(count_of(seen, "log stopForNotEnough"), 0u);
  EXPECT_NE(index_of(seen, "state finish"), std::string::npos);
}

// The margin leg rests as maker on its borrowed 0.98 coin when the runner's
// stop or pause comes. The sale is cancelled at its next check. With nothing
// of it filled the leg gives up, nothing is hedged and the end of the run
// pays back the whole loan; with 0.4 filled the rest is sold as "limit" and
// the perpetual buys the whole, so nothing is left to pay back. Either way
// the runner's own command gives the verdict.
TEST_F(HedgeRun, TheRunnersStopOrPauseDuringAMakerSaleRepaysWhatItDidNotSell) {
  struct Case {
    const char* name;
    const char* method;
    double filled;  // of the resting sale before the command
    const char* report;
    double sold;
    double sheets;  // the perpetual's long
    double repaid;  // 0: no repayment
    bool warns;     // the "opened" warning of a stop with a position
  };
  const std::vector<Case> cases = {
      {"hmstop", "stop", 0, "processStop", 0, 0, 0.98, false},
      {"hmpause", "pause", 0, "processPause", 0, 0, 0.98, false},
      {"hmpart", "stop", 0.4, "processStop", 0.98, 9.8, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgeLegs l = legs(c.name, 100);
    // A book wide enough for the maker's price inside it (a sell at 101.91),
    // above the last trade, so that the sale rests until the case fills it.
    exchange().set_price(l.margin.identifier, 101.9);
    exchange().set_book(l.margin.identifier, 101.9, 102.1);
    Json p = params(l);
    p["primary"]["price_type"] = "maker";
    const std::size_t from = host().frame_count();
    start(l.margin, p);
    ASSERT_TRUE(eventually([&] { return !margin_orders(l, true).empty(); }))
        << strategy_frames(l.margin.strategy_id, from);
    const SimOrder resting = margin_orders(l, true).front();
    EXPECT_EQ(resting.side, "sell");
    EXPECT_EQ(resting.type, "limit_maker");
    EXPECT_DOUBLE_EQ(resting.price, 101.91);
    EXPECT_DOUBLE_EQ(resting.amount, 0.98);
    EXPECT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, 0.98);
    if (c.filled > 0) {
      ASSERT_TRUE(exchange().fill_order(resting.id, c.filled));
    }

    const std::size_t commanded = host().frame_count();
    const Json answer = send(command(c.method, l.margin.strategy_id));
    EXPECT_EQ(answer.value("success", Json()), true) << text(answer);
    ASSERT_TRUE(eventually([&] { return reported_status(host(), l.margin.strategy_id, c.report, commanded); }))
        << strategy_frames(l.margin.strategy_id, from);
    ended(l.margin);

    double sold = 0;
    for (const SimOrder& o : margin_orders(l)) {
      EXPECT_EQ(o.side, "sell");
      EXPECT_FALSE(o.is_open());
      sold += o.filled;
    }
    EXPECT_NEAR(sold, c.sold, 1e-9) << strategy_frames(l.margin.strategy_id, from);
    EXPECT_EQ(orders_of(exchange(), l.swap).size(), c.sheets > 0 ? 1u : 0u);
    EXPECT_DOUBLE_EQ(exchange().position(l.swap.identifier, "both", l.swap.key).size, c.sheets);

    const auto repaid = keyed_logs(host(), l.margin.strategy_id, "repayCoin", from);
    const auto held = exchange().margin_asset(l.margin.coin, l.margin.key);
    if (c.repaid > 0) {
      ASSERT_EQ(repaid.size(), 1u) << strategy_frames(l.margin.strategy_id, from);
      EXPECT_DOUBLE_EQ(figure(repaid[0]["params"], "amount"), c.repaid) << text(repaid[0]);
    } else {
      EXPECT_TRUE(repaid.empty()) << text(repaid.front());
    }
    EXPECT_NEAR(held.borrowed, 0.98 - c.repaid, 1e-9) << "the loan left is the short of what sold";
    EXPECT_NEAR(held.total, 0, 1e-9);

    const Json last = last_info(l, from);
    ASSERT_TRUE(last.is_object());
    EXPECT_DOUBLE_EQ(figure(last["primary"], "open_amount"), c.sold);
    EXPECT_DOUBLE_EQ(figure(last["secondary"], "open_sheet"), c.sheets);

    const std::vector<std::string> seen = milestones(l.margin.strategy_id, commanded);
    const bool stops = std::string(c.method) == "stop";
    EXPECT_EQ(count_of(seen, "warning opened"), c.warns ? 1u : 0u);
    EXPECT_EQ(count_of(seen, "log processStop"), stops ? 1u : 0u) << "a pause is no stop";
    EXPECT_EQ(count_of(seen, "log processPause"), stops ? 0u : 1u);
    EXPECT_EQ(count_of(seen, "log stopForNotEnough"), 0u);
  }
}

// The first placement of the opening (whichever leg it is) is carried out but
// its answer is lost and the lookups by client id are refused for a while:
// the leg finds its order once a lookup answers, so each leg has one order,
// booked once, and the perpetual hedges the sale once.
TEST_F(HedgeRun, APlacementWhoseAnswerIsLostIsFoundSoEachLegTradesAndBooksOnce) {
  const HedgeLegs l = legs("hlost", 100);
  exchange().set_price(l.margin.identifier, 102);
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId"});
  const std::size_t from = run_to_end(l, params(l));
  EXPECT_TRUE(failures_spent(exchange()));
  EXPECT_GE(exchange().asked("getOrderByClientId"), 2) << "refused, then asked again";

  const auto sales = margin_orders(l);
  const auto buys = orders_of(exchange(), l.swap);
  ASSERT_EQ(sales.size(), 1u) << strategy_frames(l.margin.strategy_id, from);
  ASSERT_EQ(buys.size(), 1u) << strategy_frames(l.margin.strategy_id, from);
  EXPECT_DOUBLE_EQ(sales[0].filled, 0.98);
  EXPECT_DOUBLE_EQ(buys[0].filled, 9.8);
  EXPECT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, 0.98);
  EXPECT_DOUBLE_EQ(exchange().position(l.swap.identifier, "both", l.swap.key).size, 9.8);
  EXPECT_EQ(keyed_logs(host(), l.margin.strategy_id, "borrowCoin", from).size(), 1u);
  EXPECT_FALSE(keyed_logs(host(), l.margin.strategy_id, "createOrderFail", from).empty()) << "the loss was met";
  EXPECT_TRUE(keyed_logs(host(), l.margin.strategy_id, "orderError", from).empty());

  const Json last = last_info(l, from);
  ASSERT_TRUE(last.is_object());
  expect_figures(last, {{"primary", "open_amount", 0.98}, {"primary", "open_sheet", 0.98},
                        {"secondary", "open_sheet", 9.8}, {"secondary", "open_amount", 0.98}});
  EXPECT_EQ(keyed_logs(host(), l.margin.strategy_id, "tradingOpenFinish", from).size(), 2u);
}

// One leg rests as maker and fills whole; the other leg's placement for that
// fill is carried out with its answer lost, and its lookups by client id are
// refused for a while. The lost leg finds its order, so it trades once for
// the fill: the margin sale borrows nothing more and sells once, the
// perpetual buys once, and each is booked once.
TEST_F(HedgeRun, TheLegPlacedForAMakerFillFindsItsLostOrderAndTradesOnce) {
  struct Case {
    const char* name;
    bool margin_rests;  // else the perpetual rests and the margin sale is lost
  };
  const std::vector<Case> cases = {{"hlostswap", true}, {"hlostmargin", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgeLegs l = legs(c.name, 100);
    exchange().set_price(l.margin.identifier, 102);
    Json p = params(l);
    // The resting leg's book is wide, its last trade beyond the maker's price.
    if (c.margin_rests) {
      exchange().set_price(l.margin.identifier, 101.9);
      exchange().set_book(l.margin.identifier, 101.9, 102.1);
      p["primary"]["price_type"] = "maker";
    } else {
      exchange().set_price(l.swap.identifier, 100.1);
      exchange().set_book(l.swap.identifier, 99.9, 100.1);
      p["secondary"]["price_type"] = "maker";
    }
    const std::size_t from = host().frame_count();
    start(l.margin, p);
    const auto resting = [&] { return c.margin_rests ? margin_orders(l, true) : orders_of(exchange(), l.swap, true); };
    ASSERT_TRUE(eventually([&] { return !resting().empty(); })) << strategy_frames(l.margin.strategy_id, from);
    const SimOrder maker = resting().front();
    EXPECT_EQ(maker.type, "limit_maker");
    lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId"});
    ASSERT_TRUE(exchange().fill_order(maker.id, maker.amount));
    ASSERT_TRUE(eventually([&] { return reported_status(host(), l.margin.strategy_id, "processStop", from); }))
        << strategy_frames(l.margin.strategy_id, from);
    ended(l.margin);
    EXPECT_TRUE(failures_spent(exchange()));
    EXPECT_GE(exchange().asked("getOrderByClientId"), 2) << "refused, then asked again";
    // The loss met the leg placed for the fill: its placement line ("ask"
    // for the margin sale, "bid" for the perpetual) is the last before the failure.
    std::string lost_side;
    for (const Json& line : log_records(host(), l.margin.strategy_id, "log", from)) {
      const Json key = line.value("log_key", Json());
      if (key == "createOrderFail") break;
      if (key == "createOrder") lost_side = line.value("log_type", std::string());
    }
    EXPECT_EQ(lost_side, c.margin_rests ? "bid" : "ask") << strategy_frames(l.margin.strategy_id, from);

    const auto sales = margin_orders(l);
    const auto buys = orders_of(exchange(), l.swap);
    ASSERT_EQ(sales.size(), 1u) << strategy_frames(l.margin.strategy_id, from);
    ASSERT_EQ(buys.size(), 1u) << strategy_frames(l.margin.strategy_id, from);
    EXPECT_NE(sales[0].side_effect, "MARGIN_BUY") << "the coin was borrowed before the round";
    const double coin = sales[0].filled;
    EXPECT_GT(coin, 0);
    EXPECT_DOUBLE_EQ(buys[0].filled, std::round(coin * 10 * 10) / 10) << "the same coin on the perpetual";
    EXPECT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, coin);
    EXPECT_DOUBLE_EQ(exchange().position(l.swap.identifier, "both", l.swap.key).size, buys[0].filled);
    EXPECT_EQ(keyed_logs(host(), l.margin.strategy_id, "borrowCoin", from).size(), 1u);
    EXPECT_TRUE(keyed_logs(host(), l.margin.strategy_id, "orderError", from).empty());

    const Json last = last_info(l, from);
    ASSERT_TRUE(last.is_object());
    EXPECT_DOUBLE_EQ(figure(last["primary"], "open_amount"), coin);
    EXPECT_DOUBLE_EQ(figure(last["secondary"], "open_sheet"), buys[0].filled);
    EXPECT_EQ(keyed_logs(host(), l.margin.strategy_id, "tradingOpenFinish", from).size(), 2u);
  }
}

}  // namespace
