// The first-generation hedge's spread loop, its conditions and its actions
// on first-generation legs over the simulated exchange, in virtual time.
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "exceptions/log_exception.h"
#include "dao_v2/common/leg_policy.h"
#include "support/first_gen_hedge_fixture.h"

namespace {

using namespace support::first_gen_hedge_fixture;

class FirstGenHedgeSpreadTest : public FirstGenHedgeFixture {
 protected:
  // A ready hedge whose loop runs on its own, handing operations to the test.
  void looping(Json params = hedge_params()) {
    ready_hedge(std::move(params));
    capture_dispatch();
    hedge->core.run_state = true;
    in_background(hedge->check_ratio(), loop_done);
  }
  void stop_loop() {
    hedge->core.run_state = false;
    advance(1);
    EXPECT_TRUE(loop_done);
  }
  bool loop_done = false;
};

// The high opening's ratio is the primary's bid over the secondary's ask:
// 20050 / 20000 - 1 = 0.25 %, above the 0.1 % threshold.
TEST_F(FirstGenHedgeSpreadTest, HitsCountToTheHandOffAndTheRatioGoesOutEveryPass) {
  looping();
  books(20050, 20051, 19999, 20000);
  for (int pass = 1; pass <= 4; ++pass) advance(1);
  EXPECT_TRUE(dispatched.empty()) << "four hits";
  advance(1);
  ASSERT_EQ(dispatched.size(), 1u) << "the hand-off on the fifth";
  EXPECT_EQ(dispatched[0], Operation::open_high);
  std::vector<Json> hits = logs_of("ratio");
  ASSERT_EQ(hits.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(hits[i]["params"]["now_number"], i + 1);
    EXPECT_EQ(hits[i]["params"]["limit_number"], 5);
    EXPECT_EQ(hits[i]["params"]["ratio"], "0.25");
  }
  const std::vector<Json> frames = logs_of_type("ratio");
  EXPECT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames.back(), (Json{{"ratio", "0.25"}})) << "no feeRate without a funding figure";
  // The legs carry the engine's ratio for their own checks.
  EXPECT_EQ(dao_v2::common::leg_policy::of(*hedge->primary.order).high_open_ratio, 0.0025);

  // While an action holds the lock the hits count on without a line.
  ASSERT_TRUE(hedge->lock_for_order());
  channel->logs.clear();
  advance(2);
  EXPECT_TRUE(logs_of("ratio").empty());
  EXPECT_EQ(hedge->high_open_number, 7);
  hedge->unlock_for_order();

  // A spread at its threshold is no hit: the count starts again.
  books(20020, 20021, 19999, 20000);
  advance(1);
  EXPECT_EQ(hedge->high_open_number, 0);
  stop_loop();
}

TEST_F(FirstGenHedgeSpreadTest, AStaleBookIsToldOnceAndItsRecoveryOnce) {
  Json params = hedge_params();
  params["number"] = 30;
  looping(params);
  books(20050, 20051, 19999, 20000);
  advance(3);
  // The secondary's book stops moving: after 10 s it is stale.
  book(hedge->primary, 20050, 20051);
  for (int i = 0; i < 15; ++i) {
    book(hedge->primary, 20050, 20051);
    advance(1);
  }
  EXPECT_EQ(logs_of("depth_update_timeout").size(), 1u);
  EXPECT_EQ(hedge->high_open_number, 0);
  EXPECT_TRUE(dispatched.empty());
  books(20050, 20051, 19999, 20000);
  advance(3);
  EXPECT_EQ(logs_of("depth_update_recover").size(), 1u);
  EXPECT_EQ(logs_of("depth_update_timeout").size(), 1u);
  stop_loop();
}

// With a funding condition the perpetual's rate counts: "and" needs both, "or"
// either; a spread the books cannot give counts for nothing.
TEST_F(FirstGenHedgeSpreadTest, FundingConditionsJoinTheSpreadByTheirOperator) {
  struct Case {
    const char* op;
    double spread_bid;  // the primary's bid, over a secondary ask of 20000
    double rate;        // the perpetual's, against a threshold of 0.0001 ("lt": a long earns a low rate)
    bool hit;
  };
  for (const Case& c : {Case{"and", 20050, 0.00005, true}, Case{"and", 20050, 0.0002, false},
                        Case{"and", 20010, 0.00005, false}, Case{"or", 20010, 0.00005, true},
                        Case{"or", 20010, 0.0002, false}, Case{"or", 20050, 0.0002, true}}) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.spread_bid) + " " + std::to_string(c.rate));
    Json params = hedge_params();
    params["number"] = 1;
    params["openOperator"] = c.op;
    params["openFeeRate"] = 0.0001;
    params["openFeeOperator"] = "lt";
    ready_hedge(params);
    capture_dispatch();
    hedge->secondary.fund_ratio = c.rate;
    hedge->secondary.fund_time = static_cast<std::int64_t>(time.now() * 1000) + 3600000;
    books(c.spread_bid, c.spread_bid + 1, 19999, 20000);
    bool depth = false;
    channel->logs.clear();
    hedge->check_ratio_pass(depth);
    drain();
    EXPECT_EQ(dispatched.size(), c.hit ? 1u : 0u);
    const std::vector<Json> frames = logs_of_type("ratio");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].contains("feeRate"));
    dispatched.clear();
  }
  // The refresh reads the perpetual's record through its first-generation data access.
  run(hedge->update_fund_ratio());
  EXPECT_EQ(hedge->secondary.fund_ratio, 0.0001);
  EXPECT_TRUE(hedge->secondary.fund_time);
  EXPECT_FALSE(hedge->primary.fund_ratio) << "no swap";
  EXPECT_TRUE(logs_of("getFundRatioFail").empty());

  // A long perpetual earns a falling rate: an opening may not wait for a higher one.
  Json params = hedge_params();
  params["openOperator"] = "and";
  params["openFeeRate"] = 0.0001;
  params["openFeeOperator"] = "gt";
  make_hedge(params);
  const auto refusal = refusal_of(hedge->init(false));
  EXPECT_EQ(refusal.code, 10016);
  EXPECT_EQ(refusal.params, (Json{{"param", "openFeeOperator"}}));
}

// An action: the state check, "openStart", the "start" state, the primary
// leg then the secondary, a "tradingOpenFinish" for each leg that filled,
// and one "finish" about 11 s after the last action of the burst.
TEST_F(FirstGenHedgeSpreadTest, AnActionRunsItsLegsInOrderAndReportsTheBurstsEndOnce) {
  ready_hedge();
  hedge->core.run_state = true;
  books(20050, 20051, 19999, 20000);
  run(hedge->open_high(20200, 20000, std::nullopt));
  EXPECT_EQ(hedge->hooks, (std::vector<std::string>{"_open_high"}));
  const std::vector<Json> start = logs_of("openStart");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["params"]["ratio"], "1.0");
  EXPECT_EQ(states(), (std::vector<std::string>{"start"}));
  ASSERT_EQ(hedge->results.size(), 2u) << hedge->results.size();
  std::vector<support::SimOrder> orders = sim.orders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].identifier, SPOT);
  EXPECT_EQ(orders[0].side, "sell");
  EXPECT_EQ(orders[1].identifier, SWAP);
  EXPECT_EQ(orders[1].side, "buy");
  EXPECT_EQ(logs_of("tradingOpenFinish").size(), 2u);
  EXPECT_EQ(channel->of_type("info").size(), 2u) << "a status record after each filled leg";
  EXPECT_FALSE(hedge->order_locked());

  // A second action in the burst puts the end off.
  advance(5);
  run(hedge->open_high(20200, 20000, std::nullopt));
  const double last = time.now();
  double finished_at = 0;
  for (int i = 0; i < 20; ++i) {
    advance(1);
    if (finished_at == 0 && states().size() == 3) finished_at = time.now();
  }
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "start", "finish"}));
  EXPECT_NEAR(finished_at - last, 11, 1.01);
}

// A hook that fails: one "openError", the lock kept so nothing else trades,
// and the run ends as the hedge's own stop with the error at the runner. A
// later start begins free.
TEST_F(FirstGenHedgeSpreadTest, AFailedHookEndsTheRunAtTheRunnerAndALaterStartBeginsFree) {
  Json params = hedge_params();
  params["number"] = 1;
  ready_hedge(params);
  hedge->on_hook = [] { throw std::runtime_error("the hook broke"); };
  books(20050, 20051, 19999, 20000);
  bool done = false;
  in_background(hedge->start(nullptr), done);
  for (int i = 0; i < 30 && !done; ++i) {
    books(20050, 20051, 19999, 20000);
    advance(1);
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(hedge->hooks.size(), 1u) << "no further action";
  ASSERT_EQ(logs_of("openError").size(), 1u);
  EXPECT_EQ(logs_of("openError")[0]["log_type"], "processError");
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->close_responses[0].stop_params["log_key"], "openError");
  EXPECT_EQ(runner->close_responses[0].stop_params["log_type"], "processError");
  EXPECT_TRUE(hedge->order_locked()) << "kept for good in that run";
  EXPECT_TRUE(sim.orders().empty());

  // The next start trades again.
  hedge->on_hook = nullptr;
  hedge->order_trade_state = true;
  bool again = false;
  in_background(hedge->start(nullptr), again);
  for (int i = 0; i < 5; ++i) {
    books(20050, 20051, 19999, 20000);
    advance(1);
  }
  EXPECT_FALSE(hedge->order_trade_state);
  EXPECT_GE(hedge->hooks.size(), 2u);
  EXPECT_FALSE(sim.orders().empty());
  run(hedge->close_process(nullptr));
  for (int i = 0; i < 30 && !again; ++i) advance(1);
  EXPECT_TRUE(again);
}

// The loop leaves on the order loops' error mark; the run ends as the
// hedge's own stop, with a reason.
TEST_F(FirstGenHedgeSpreadTest, AnErrorMarkEndsTheRunAsTheHedgesOwnStop) {
  ready_hedge();
  books(20000, 20001, 19999, 20000);
  bool done = false;
  in_background(hedge->start(nullptr), done);
  advance(4);
  ASSERT_FALSE(done);
  hedge->process_error = true;
  for (int i = 0; i < 30 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->command_closes, 0);
  EXPECT_EQ(runner->close_responses[0].stop_params["log_type"], "processError");
}

// An hour without an opening: "longNoOpen" once, with the first-generation text.
TEST_F(FirstGenHedgeSpreadTest, AnHourWithoutAnOpeningWarnsOnce) {
  looping();
  books(20000, 20001, 19999, 20000);
  for (int minute = 0; minute < 62; ++minute) advance(60);
  const std::vector<Json> warned = logs_of("longNoOpen");
  ASSERT_EQ(warned.size(), 1u);
  ASSERT_EQ(channel->warnings.size(), 1u);
  EXPECT_EQ(channel->warnings[0].type, "longNoOpen");
  EXPECT_EQ(channel->warnings[0].data, (Json{{"is_margin", false}}));
  stop_loop();
}

// A closing run without opening prices takes them from the first usable
// books (a stored one stays) and counts only once the hedge sized its closing.
TEST_F(FirstGenHedgeSpreadTest, AClosingRunTakesItsOpeningPricesFromTheFirstBooks) {
  Json params = hedge_params();
  params["op"] = "close";
  params["primary"]["price_average"] = 20100;
  ready_hedge(params);
  capture_dispatch();
  bool depth = false;
  hedge->check_ratio_pass(depth);
  EXPECT_EQ(hedge->init_sheets, 0) << "no books";
  books(20050, 20051, 19999, 20000);
  hedge->check_ratio_pass(depth);
  EXPECT_EQ(hedge->init_sheets, 1);
  EXPECT_EQ(hedge->primary.high.use_open_price, 20100);
  EXPECT_EQ(hedge->secondary.high.use_open_price, 20000) << "the secondary's ask";
  hedge->check_ratio_pass(depth);
  EXPECT_EQ(hedge->init_sheets, 1);
}

}  // namespace

namespace {

// The perpetual's symbol moves to a pair listed afresh: the leg follows it,
// on a first-generation leg built for it, and the record shows the new pair
// under the held symbol. A symbol nobody lists keeps the old leg.
TEST_F(FirstGenHedgeSpreadTest, ALegFollowsItsSymbolToTheNewPairAndStaysWhereNoneListsIt) {
  ready_hedge();
  hedge->core.run_state = true;
  const dao_v2::common::order_base::OrderPtr old_order = hedge->secondary.order;
  support::SimPair next = swap_pair();
  next.identifier = "btc_usdt_swap_next:binance";
  sim.rename_symbol(SWAP, "BTCUSDT_OLD");
  old_order->symbol = "BTCUSDT_OLD";
  // Still found under the leg's own pair: it stays.
  EXPECT_FALSE(run(hedge->check_secondary_identifier()));
  EXPECT_EQ(hedge->secondary.order, old_order);
  EXPECT_TRUE(hedge->subscriptions.empty());
  sim.add_pair(next);
  auto& coins = runner->engine->get<dao::coin::CoinContext>();
  coins.map_symbol(dao::coin::Coin::symbol_key(lib::value_text::str(old_order->market_type), old_order->trade_type,
                                               "BTCUSDT"),
                   next.identifier);
  EXPECT_TRUE(run(hedge->check_secondary_identifier()));
  EXPECT_EQ(hedge->secondary.identifier, next.identifier);
  EXPECT_NE(hedge->secondary.order, old_order);
  EXPECT_EQ(hedge->secondary.order->identifier, next.identifier);
  EXPECT_FALSE(dao_v2::common::leg_policy::of(*hedge->secondary.order).is_primary);
  EXPECT_FALSE(old_order->run_state) << "released";
  EXPECT_EQ(hedge->subscriptions, (std::vector<std::string>{"unsub secondary", "sub secondary"}));
  const Json record = hedge->info_record();
  EXPECT_EQ(record["secondary"]["identifier"], next.identifier);
  EXPECT_EQ(record["secondary"]["checkSymbol"], "BTCUSDT");
  EXPECT_FALSE(hedge->order_locked());

  const dao_v2::common::order_base::OrderPtr kept = hedge->secondary.order;
  hedge->secondary.symbol = "ETHUSDT";
  EXPECT_FALSE(run(hedge->check_secondary_identifier()));
  EXPECT_EQ(hedge->secondary.order, kept);
  EXPECT_EQ(hedge->secondary.identifier, next.identifier);
  EXPECT_TRUE(kept->run_state);
}

}  // namespace

namespace {

// The leg orders' owner: the re-check follows the run's phase, whatever the
// leg's intent; a placement whose outcome stays unknown marks the run and
// the following leg is not placed.
TEST_F(FirstGenHedgeSpreadTest, TheLegOrdersOwnerChecksByPhaseAndAnUnknownOutcomeStopsTheFollowingLeg) {
  ready_hedge();
  const auto owner = hedge->leg_order_owner();
  hedge->high_open_ratio = 0.0005;
  for (const bool is_close : {false, true}) {
    try {
      owner.check_ratio(hedge->primary.order, 0.001, is_close);
      ADD_FAILURE() << "a spread gone back passed";
    } catch (const exceptions::log_exception::LogException& e) {
      EXPECT_EQ(e.log_key, "ratioHigh");
    }
  }
  hedge->high_open_ratio = 0.002;
  owner.check_ratio(hedge->primary.order, 0.001, true);
  EXPECT_TRUE(owner.is_equal_amount());

  hedge->core.run_state = true;
  books(20050, 20051, 19999, 20000);
  // The relay's request time-out: the order may or may not stand.
  support::SimFailure lost;
  lost.fault = support::SimFault::refused;
  lost.operation = "createOrder";
  lost.refusal_code = 5001;
  sim.inject(lost);
  run(hedge->open_high(20200, 20000, std::nullopt), 600);
  EXPECT_TRUE(hedge->order_trade_state);
  EXPECT_FALSE(hedge->process_error);
  EXPECT_EQ(logs_of("orderStateUnknown").size(), 1u);
  EXPECT_EQ(hedge->results.size(), 1u) << "no following leg";
  EXPECT_TRUE(sim.orders().empty());
}

}  // namespace
