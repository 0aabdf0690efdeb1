// The first-generation hedge's position balancing, and its actions on
// first-generation legs over the simulated exchange when the exchange
// fails them, in virtual time.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "exceptions/log_exception.h"
#include "lib/log_util.h"
#include "support/first_gen_hedge_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace support::first_gen_hedge_fixture;
using dao_v2::strategy::common::hedging_base::OpenedLeg;

class FirstGenHedgeSimTest : public FirstGenHedgeFixture {
 protected:
  // The engine's own log files go to a scratch directory, read back by name.
  void SetUp() override {
    conf::process_config::reset_for_tests();
    conf::process_config::get().log_path.set(log_dir.path().string());
    FirstGenHedgeFixture::SetUp();
  }
  void TearDown() override {
    FirstGenHedgeFixture::TearDown();
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }
  std::string local_log(const char* file) {
    EXPECT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
    const std::filesystem::path path = log_dir.path() / lib::log_util::DIR_NAME / file;
    return std::filesystem::exists(path) ? support::read_file(path) : std::string();
  }
  // A running hedge at a 0.25 % spread.
  void running(Json params = hedge_params()) {
    ready_hedge(std::move(params));
    hedge->core.run_state = true;
    books(20050, 20051, 19999, 20000);
  }
  support::SimFailure on(support::SimFault fault, const char* identifier) const {
    support::SimFailure failure;
    failure.fault = fault;
    failure.operation = "createOrder";
    failure.signed_fields = {{"db_key", identifier}};
    return failure;
  }
  // The exchange's orders on one pair, from the `from`th placed on.
  std::vector<support::SimOrder> orders_of(const char* identifier, std::size_t from = 0) const {
    std::vector<support::SimOrder> found;
    const std::vector<support::SimOrder> all = sim.orders();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].identifier == identifier) found.push_back(all[i]);
    }
    return found;
  }
  static double number(const Json& value) { return value.is_number() ? value.get<double>() : -1; }

  support::TempDir log_dir;
};

// ---- the position balancing ----

// A pass waits while an action holds the lock, runs the hook under it, and
// frees it after.
TEST_F(FirstGenHedgeSimTest, ABalancingPassWaitsForTheLockAndFreesIt) {
  running();
  ASSERT_TRUE(hedge->lock_for_order()) << "an action in flight";
  bool held = false;
  hedge->on_auto_position = [this, &held] { held = hedge->order_locked(); };
  bool done = false;
  in_background(hedge->auto_position(), done);
  for (int second = 0; second < 30; ++second) advance(1);
  EXPECT_FALSE(done);
  EXPECT_EQ(hedge->auto_positions, 0);
  hedge->unlock_for_order();
  advance(1);
  ASSERT_TRUE(done);
  EXPECT_EQ(hedge->auto_positions, 1);
  EXPECT_TRUE(held) << "the hook runs under the lock";
  EXPECT_FALSE(hedge->order_locked());

  // A stop while it waits: no hook, and the action's lock is not its to free.
  ASSERT_TRUE(hedge->lock_for_order());
  bool stopped = false;
  in_background(hedge->auto_position(), stopped);
  advance(2);
  run(hedge->close_process(nullptr));
  advance(1);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(hedge->auto_positions, 1);
  EXPECT_TRUE(hedge->order_locked());
}

// Whatever the hook does, or when it does not run, the lock ends free and
// nothing reaches the host; another error than a skipped pass is logged.
TEST_F(FirstGenHedgeSimTest, ABalancingPassFreesTheLockWhateverTheHookDoes) {
  struct Case {
    const char* name;
    bool close_phase;
    std::function<void()> hook;
    int passes;
    const char* logged;  // in the process log
    const char* unlogged;  // nowhere in it
  };
  const std::vector<Case> cases = {
      {"a closing run", true, nullptr, 0, nullptr, nullptr},
      {"a skipped pass", false,
       [] { throw exceptions::log_exception::LogException("autoPositionSkip", nullptr, "本轮不平衡"); }, 1, nullptr,
       "本轮不平衡"},
      {"a broken hook", false, [] { throw std::runtime_error("balancing broke"); }, 1, "balancing broke", nullptr},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    Json params = hedge_params();
    if (one.close_phase) params["op"] = "close";
    running(params);
    hedge->on_auto_position = one.hook;
    channel->logs.clear();
    run(hedge->auto_position());
    EXPECT_EQ(hedge->auto_positions, one.passes);
    EXPECT_FALSE(hedge->order_locked());
    EXPECT_TRUE(channel->logs.empty()) << channel->logs.size();
    const std::string process_log = local_log("process.log");
    if (one.logged) {
      EXPECT_NE(process_log.find(one.logged), std::string::npos);
    }
    if (one.unlogged) {
      EXPECT_EQ(process_log.find(one.unlogged), std::string::npos);
    }
    run(hedge->close_process(nullptr));
  }
}

// The loop: one a hedge, a pass a second while the run is up, none while a
// leg switch waits (it says it holds still), gone from the registry at the stop.
TEST_F(FirstGenHedgeSimTest, TheBalancingLoopRunsOnceAHedgeAndHoldsStillForASwitch) {
  running();
  bool done = false;
  in_background(hedge->auto_position_thread(), done);
  drain();
  bool second = false;
  in_background(hedge->auto_position_thread(), second);
  drain();
  EXPECT_TRUE(second) << "one loop a hedge";
  EXPECT_EQ(hedge->all_process.count("auto_position_thread"), 1u);
  advance(3);
  EXPECT_EQ(hedge->auto_positions, 3);
  hedge->secondary.change_order = true;
  advance(2);
  EXPECT_EQ(hedge->auto_positions, 3);
  EXPECT_EQ(hedge->secondary.change_process_list.count("auto_position_thread"), 1u);
  hedge->secondary.change_order = false;
  advance(1);
  EXPECT_EQ(hedge->auto_positions, 4);
  EXPECT_FALSE(hedge->order_locked());
  run(hedge->close_process(nullptr));
  advance(1);
  EXPECT_TRUE(done);
  EXPECT_EQ(hedge->all_process.count("auto_position_thread"), 0u);
}

// The three lines a balancing hedge tells its orders with, on the leg's own name.
TEST_F(FirstGenHedgeSimTest, TheBalancingLinesCarryTheLegsNameAndTheSheet) {
  ready_hedge();
  const auto leg = hedge->secondary.order;
  hedge->send_start_position(leg, Json(0.5));
  hedge->send_finish_position(leg);
  hedge->send_position_for_fail(leg);
  drain();
  struct Line {
    const char* key;
    Json params;
    std::string text;
  };
  const std::vector<Line> lines = {
      {"autoPositionStart", Json{{"sheet", 0.5}}, leg->name + " 仓位平衡开始. 平仓 0.5"},
      {"autoPositionFinish", Json::object(), leg->name + " 仓位平衡成功"},
      {"autoPositionFail", Json::object(), leg->name + " 仓位平衡失败"},
  };
  const std::string info = local_log("info.log");
  for (const Line& line : lines) {
    SCOPED_TRACE(line.key);
    const std::vector<Json> sent = logs_of(line.key);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["log_type"], "log");
    EXPECT_EQ(sent[0]["trading_name"], leg->name);
    EXPECT_EQ(sent[0]["params"], line.params);
    EXPECT_NE(info.find(line.text), std::string::npos) << line.text;
  }
}

// ---- the exchange's failures under an action ----

// A placement's answer lost on the way, on either leg: the leg finds its
// order by the client id, never places it again, and books it once.
TEST_F(FirstGenHedgeSimTest, ALostPlacementAnswerOnEitherLegGivesOneOrderBookedOnce) {
  for (const char* lost_on : {SPOT, SWAP}) {
    SCOPED_TRACE(lost_on);
    running();
    const std::size_t from = sim.orders().size();
    channel->logs.clear();
    support::SimFailure lost = on(support::SimFault::no_answer, lost_on);
    lost.performed = true;
    lost.answer_at_ask = 1;
    lost.answer_code = 5001;
    sim.inject(lost);
    run(hedge->open_high(20050, 20000, std::nullopt), 600);
    EXPECT_EQ(sim.pending_failures(), 0u) << "the answer was lost";
    const std::vector<support::SimOrder> spot = orders_of(SPOT, from);
    const std::vector<support::SimOrder> swap = orders_of(SWAP, from);
    ASSERT_EQ(spot.size(), 1u);
    ASSERT_EQ(swap.size(), 1u);
    EXPECT_EQ(spot[0].state, "closed");
    EXPECT_EQ(swap[0].state, "closed");
    EXPECT_FALSE(hedge->order_trade_state);
    EXPECT_FALSE(hedge->process_error);
    ASSERT_EQ(hedge->results.size(), 2u);
    EXPECT_NEAR(number(hedge->results[0]["amount"]), spot[0].filled, 1e-9) << hedge->results[0];
    EXPECT_NEAR(number(hedge->results[1]["amount"]), swap[0].filled, 1e-9) << hedge->results[1];
    EXPECT_EQ(logs_of("orderDetails").size(), 2u) << "each order booked once";
    EXPECT_EQ(logs_of("tradingOpenFinish").size(), 2u);
    run(hedge->close_process(nullptr));
  }
}

// 429 on every placement of the first leg: its tries are bounded, one
// "orderError" and the error mark end it, and the second leg is not placed.
TEST_F(FirstGenHedgeSimTest, TooManyRequestsOnTheFirstLegEndsInBoundedTriesAndNoSecondLeg) {
  running();
  support::SimFailure busy = on(support::SimFault::too_many_requests, SPOT);
  busy.refusal_code = 429;
  busy.lasting = std::chrono::hours(1);
  sim.inject(busy);
  run(hedge->open_high(20050, 20000, std::nullopt), 1200);
  EXPECT_EQ(sim.requests("createOrder").size(), 10u) << "ten tries of the first leg, none of the second";
  EXPECT_TRUE(sim.orders().empty());
  ASSERT_EQ(logs_of("orderError").size(), 1u);
  EXPECT_TRUE(hedge->process_error);
  EXPECT_EQ(hedge->results.size(), 1u);
  EXPECT_FALSE(hedge->order_locked()) << "the hook ended without raising";
}

// The second leg's slipped price outside the pair's band is refused with
// 11001: the rest goes out at the plain best price and fills.
TEST_F(FirstGenHedgeSimTest, AnOutOfLimitRefusalOnTheSecondLegPlacesTheRestAtThePlainPrice) {
  support::SimPair banded = *sim.pair(SWAP);
  banded.price_band = 0.0005;
  sim.add_pair(banded);
  running();
  run(hedge->open_high(20050, 20000, std::nullopt), 600);
  const std::vector<support::SimOrder> swap = orders_of(SWAP);
  ASSERT_EQ(swap.size(), 1u) << "the refused one was never placed";
  EXPECT_EQ(swap[0].price, 20000);
  EXPECT_EQ(swap[0].state, "closed");
  const std::vector<support::SimOrder> spot = orders_of(SPOT);
  ASSERT_EQ(spot.size(), 1u);
  EXPECT_NEAR(swap[0].filled, spot[0].filled, 1e-9) << "the second leg covers the first";
  EXPECT_GE(sim.requests("createOrder").size(), 3u) << "the refusal was asked";
  EXPECT_FALSE(hedge->process_error);
  EXPECT_FALSE(hedge->order_trade_state);
}

// A network code without an order id on the second leg: the outcome is
// unknown, told once, the run marked, and nothing more is placed.
TEST_F(FirstGenHedgeSimTest, ANetworkCodeWithoutAnOrderIdOnTheSecondLegMarksTheRunAndPlacesNothingMore) {
  running();
  support::SimFailure lost = on(support::SimFault::refused, SWAP);
  lost.refusal_code = 5001;
  sim.inject(lost);
  run(hedge->open_high(20050, 20000, std::nullopt), 600);
  EXPECT_EQ(orders_of(SPOT).size(), 1u);
  EXPECT_TRUE(orders_of(SWAP).empty());
  EXPECT_EQ(sim.requests("createOrder").size(), 2u) << "the second leg asked once";
  EXPECT_EQ(logs_of("orderStateUnknown").size(), 1u);
  EXPECT_TRUE(hedge->order_trade_state);
  EXPECT_FALSE(hedge->process_error) << "no failure: the order may stand";
}

// ---- the opened warning ----

// One leg of the warning: its pair (BTC against `currency`, sized in `unit`),
// the host's side and total, its price and the value of its opened sheets.
OpenedLeg opened_leg(const char* type, const char* currency, const char* unit, const char* side, double total,
                     double price, double trade, Json rate = nullptr) {
  OpenedLeg leg;
  leg.conf = Json{{"type", type}, {"coin", "btc"}, {"currency", currency}, {"unit", unit}};
  if (!rate.is_null()) leg.conf["funding_rate"] = rate;
  leg.params = Json{{"total_trade", total}, {"side", side}};
  leg.price = price;
  leg.trade = trade;
  return leg;
}

TEST_F(FirstGenHedgeSimTest, TheOpenedWarningValuesThePositionByItsLegs) {
  ready_hedge();
  struct Case {
    const char* name;
    OpenedLeg primary;
    OpenedLeg secondary;
    Json income;
    double amount;
    const char* currency;
    const char* amount_unit;
  };
  const std::vector<Case> cases = {
      {"a short USDT perpetual against spot bought", opened_leg("SWAP", "usdt", "btc", "ask", 1000, 20000, 1000, 0.0001),
       opened_leg("spot", "usdt", "btc", "bid", 1000, 20000, 1000), 0.1, 2000, "USDT", "USDT"},
      {"two perpetuals", opened_leg("swap", "usdt", "btc", "ask", 1000, 20000, 1000, 0.0002),
       opened_leg("swap", "usdt", "btc", "bid", 1000, 20000, 1000, 0.0001), 0.1, 2000, "USDT", "USDT"},
      {"spot bought against a future sold", opened_leg("spot", "usdt", "btc", "bid", 500, 100, 500),
       opened_leg("future", "usdt", "btc", "ask", 500, 101, 500), 5, 1000, "USDT", "USDT"},
      {"a side in capitals buys", opened_leg("spot", "usdt", "btc", "ASK", 500, 100, 500),
       opened_leg("future", "usdt", "btc", "bid", 500, 101, 500), "", 1000, "USDT", "USDT"},
      {"a coin-sized perpetual against a currency-sized future",
       opened_leg("swap", "usdt", "btc", "ask", 1000, 20000, 1000, 0.0001),
       opened_leg("future", "usd", "usd", "bid", 2, 20000, 1000), 0.1, 41000, "USDT", "USDT"},
      {"a currency-sized perpetual sold against spot", opened_leg("swap", "usd", "usd", "ask", 1000, 20000, 1000, 0.0001),
       opened_leg("spot", "usdt", "btc", "bid", 700, 20000, 700), 0.1, 700, "USD", "USDT"},
      {"a currency-sized perpetual bought against spot", opened_leg("swap", "usd", "usd", "bid", 1000, 20000, 1000, 0.0001),
       opened_leg("spot", "usdt", "btc", "ask", 700, 20000, 700), -0.1, 1700, "USD", "BTC"},
      {"a currency-sized perpetual against a coin-sized future",
       opened_leg("swap", "usd", "usd", "bid", 1000, 20000, 1000, 0.0001),
       opened_leg("future", "usdt", "btc", "ask", 0.5, 20000, 700), -0.1, 20000000.5, "USDT", "USDT"},
      {"spot sold against a currency-sized future", opened_leg("spot", "usdt", "btc", "ask", 500, 100, 500),
       opened_leg("future", "usd", "usd", "bid", 500, 101, 500), 500 * (100 - 101) / 101.0, 1000, "USDT", "BTC"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    const Json data = hedge->opened_data(one.primary, one.secondary);
    ASSERT_EQ(data.size(), 4u) << data;
    if (one.income.is_number()) {
      EXPECT_NEAR(number(data["income"]), one.income.get<double>(), 1e-9) << data;
    } else {
      EXPECT_EQ(data["income"], one.income) << data;
    }
    EXPECT_NEAR(number(data["amount"]), one.amount, 1e-9) << data;
    EXPECT_EQ(data["currency"], one.currency) << data;
    EXPECT_EQ(data["amount_unit"], one.amount_unit) << data;
  }

  // What the warning cannot value is an error, never a figure of 0.
  const OpenedLeg spot = opened_leg("spot", "usdt", "btc", "bid", 500, 100, 500);
  OpenedLeg untotalled = spot;
  untotalled.params.erase("total_trade");
  const std::vector<std::pair<OpenedLeg, OpenedLeg>> broken = {
      {opened_leg("swap", "usdt", "btc", "ask", 1000, 20000, 1000), spot},
      {spot, untotalled},
      {opened_leg("spot", "usdt", "btc", "bid", 500, 0, 500), opened_leg("future", "usdt", "btc", "ask", 500, 101, 500)},
  };
  for (const auto& [primary_leg, secondary_leg] : broken) {
    EXPECT_THROW(hedge->opened_data(primary_leg, secondary_leg), std::exception);
  }
}

// At a stop the warning values the real opened sheets of the run's
// direction and goes out after its line; nothing opened, or a closing run, sends none.
TEST_F(FirstGenHedgeSimTest, TheOpenedWarningGoesOutAfterItsLineOnTheRealOpenedSheets) {
  sim.set_funding(SWAP, 0.0001, 0);
  running();
  books(20050, 20051, 19999, 20000);
  hedge->primary.high.open_sheet = 5;  // the plain opening figure is not the one valued
  hedge->primary.high.real_open_sheet = 0.05;
  hedge->secondary.high.real_open_sheet = 0.05;
  run(hedge->send_opened_warn());
  EXPECT_TRUE(logs_of("processError").empty()) << logs_of("processError")[0];
  ASSERT_EQ(channel->warnings.size(), 1u);
  EXPECT_EQ(channel->warnings[0].type, "opened");
  const Json& data = channel->warnings[0].data;
  // The perpetual bought: 0.05 at the mid 19999.5 pays its funding.
  EXPECT_NEAR(number(data["income"]), -0.05 * 19999.5 * 0.0001, 1e-9) << data;
  EXPECT_EQ(data["amount"], 1000) << data;
  EXPECT_EQ(data["currency"], "USDT");
  EXPECT_EQ(data["amount_unit"], "BTC") << "the coin the spot leg sold";
  EXPECT_EQ(logs_of("opened").size(), 1u);

  // Nothing really opened: no warning, whatever the plain figure says.
  hedge->primary.high.real_open_sheet = 0;
  hedge->secondary.high.real_open_sheet = 0;
  channel->warnings.clear();
  run(hedge->send_opened_warn());
  EXPECT_TRUE(channel->warnings.empty());

  Json params = hedge_params();
  params["op"] = "close";
  running(params);
  hedge->primary.high.real_open_sheet = 0.05;
  channel->warnings.clear();
  run(hedge->send_opened_warn());
  EXPECT_TRUE(channel->warnings.empty());
}

}  // namespace
