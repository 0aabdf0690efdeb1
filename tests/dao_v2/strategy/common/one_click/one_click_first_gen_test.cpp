// The first-generation one-click hedge on the simulated exchange, in virtual
// time: a BTC perpetual sold against BTC spot bought (the high direction) on
// Binance and on OKX, on first-generation legs. The fee booking of a leg
// action, the account step of the start, the balancing and funding-income
// processes (a failed balancing, the imbalance warning's daily reminder, the
// funding booked by period and the exchanges' pace of asking), a leg switch
// and a restart from the last status record.
#include "dao_v2/strategy/common/one_click/one_click_first_gen.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao/coin.h"
#include "lib/log_util.h"
#include "support/first_gen_hedge_fixture.h"
#include "support/temp_dir.h"

namespace {

using dao_v2::strategy::common::hedging_base::HedgeLeg;
using dao_v2::strategy::common::hedging_base::Operation;
using dao_v2::strategy::common::one_click_first_gen::FundingRules;
using dao_v2::strategy::common::one_click_hedge::Decision;
using dao_v2::strategy::common::one_click_first_gen::FirstGenOneClick;
using dao_v2::strategy::common::one_click_hedge::LegFigures;
using lib::Json;
using support::first_gen_hedge_fixture::KEY;

constexpr const char* BINANCE_SPOT = support::first_gen_hedge_fixture::SPOT;
constexpr const char* BINANCE_SWAP = support::first_gen_hedge_fixture::SWAP;
constexpr const char* OKX_SPOT = "btc_usdt:okex";
constexpr const char* OKX_SWAP = "btc_usdt_swap:okex";

// A venue's two pairs: the perpetual is the primary leg and is sold.
struct Venue {
  const char* market;
  const char* swap;
  const char* spot;
};
constexpr Venue BINANCE{"binance", BINANCE_SWAP, BINANCE_SPOT};
constexpr Venue OKX{"okex", OKX_SWAP, OKX_SPOT};

// Funding periods (ms and s) and the first period that starts after the
// virtual start.
constexpr std::int64_t PERIOD_MS = 28800000;
constexpr std::int64_t PERIOD_S = PERIOD_MS / 1000;
constexpr std::int64_t NEXT_PERIOD_S =
    (static_cast<std::int64_t>(support::virtual_loop_fixture::VIRTUAL_START) / PERIOD_S + 1) * PERIOD_S;

Json params_of(const Venue& venue) {
  return Json{{"open_ratio", 0.001},
              {"close_ratio", -0.001},
              {"open_fund_ratio", 0.0001},
              {"close_fund_ratio", 0},
              {"trade", 200},
              {"total_trade", 1000},
              {"primary", Json{{"identifier", venue.swap}, {"api_key_id", KEY}, {"side", "ask"}}},
              {"secondary", Json{{"identifier", venue.spot}, {"api_key_id", KEY}, {"side", "bid"}}}};
}

// A product that places nothing: the books are the test's, no subscription
// goes out, and the balancing verdict is the test's.
class Product : public FirstGenOneClick {
 public:
  using FirstGenOneClick::FirstGenOneClick;
  std::optional<bool> equal;
  std::function<void()> on_check;
  int checks = 0;
  int openings = 0;
  // A process of the product's own, its first pass one interval late.
  bool own_process = false;
  int own_passes = 0;
  // The product's funding booking fails.
  bool booking_fails = false;

  asio::awaitable<void> sub_websocket_order_data(HedgeLeg& leg) override { return on_leg(leg, true); }
  asio::awaitable<void> unsub_websocket_order_data(HedgeLeg& leg) override { return on_leg(leg, false); }
  static asio::awaitable<void> on_leg(HedgeLeg& leg, bool restart) {
    if (restart) {
      leg.order->restart();
    } else {
      leg.order->close();
    }
    co_return;
  }
  asio::awaitable<std::optional<bool>> check_positions() override {
    ++checks;
    if (on_check) on_check();
    co_return equal;
  }
  asio::awaitable<void> _open_high(Decision) override {
    ++openings;
    co_return;
  }
  void start_processes() override {
    FirstGenOneClick::start_processes();
    if (!own_process) return;
    hand_off(run_process("own_process", 60, [this] { return own_pass(); }, 60), "own_process");
  }
  void book_funding(double income) override {
    if (booking_fails) throw std::runtime_error("booking refused");
    FirstGenOneClick::book_funding(income);
  }
  asio::awaitable<void> own_pass() {
    ++own_passes;
    co_return;
  }
};

class OneClickFirstGenTest : public support::first_gen_hedge_fixture::FirstGenHedgeFixture {
 protected:
  void SetUp() override {
    FirstGenHedgeFixture::SetUp();
    sim.add_pair(support::okex_pair("btc"));
    sim.add_pair(support::okex_pair("btc", "swap"));
    sim.set_leverage(OKX_SWAP, 10, KEY);
  }
  void TearDown() override {
    close_product_legs();
    FirstGenHedgeFixture::TearDown();
  }
  std::shared_ptr<void> kept_alive() const override { return product; }

  void close_product_legs() {
    if (!product) return;
    for (HedgeLeg* leg : {&product->primary, &product->secondary}) {
      if (leg->order) leg->order->close();
    }
  }
  std::shared_ptr<Product> ready(const Venue& venue, Json params = nullptr) {
    close_product_legs();
    if (params.is_null()) params = params_of(venue);
    product = std::make_shared<Product>(std::move(params), runner, venue.market);
    product->conn_dao = channel;
    run(product->init());
    return product;
  }
  // Both books one tick wide, asking `price`.
  void prices(double price) { prices_of(*product, price); }
  // Starts the run beside the test and lets the start's pause go by; `done`
  // once it has ended.
  void start(bool& done) {
    prices(20000);
    in_background(product->start(nullptr), done);
    advance(product->check_stop_interval);
  }
  void stop(bool& done) {
    run(product->close_process(nullptr));
    for (int i = 0; i < 10 && !done; ++i) advance(1);
    ASSERT_TRUE(done);
  }
  std::vector<Json> warnings_of_type(const std::string& type) const {
    return kept_of(channel->warnings, [&type](const auto& one) {
      return one.type == type ? std::optional<Json>(one.data) : std::nullopt;
    });
  }

  std::shared_ptr<Product> product;
};

// ---- the fees ----

// In "v2" a leg action's fees, read back from its fills, go by the leg's
// kind: the spot buy's coin fee into the open coin fee, the USDT-margined
// sale's currency fee into the current currency; each raises the fee cost
// by its value, whether handed off or awaited (booked when the await
// returns). "v1" books nothing.
TEST_F(OneClickFirstGenTest, AFinishedLegActionBooksItsFeesByTheLegsKind) {
  struct Case {
    const char *name, *version;
    bool spot_leg, awaited;
    double open_coin_fee, currency_now, fee_cost;
  };
  const Case cases[] = {
      {"spot buy at 20000", "v2", true, false, -0.00001, 0, 0.2},
      {"USDT-margined sale at 19999", "v2", false, false, 0, -0.19999, 0.19999},
      {"v1", "v1", true, false, 0, 0, 0},
      {"spot buy at 20000, awaited", "v2", true, true, -0.00001, 0, 0.2},
      {"USDT-margined sale at 19999, awaited", "v2", false, true, 0, -0.19999, 0.19999},
      {"v1, awaited", "v1", false, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = params_of(BINANCE);
    params["version"] = c.version;
    ready(BINANCE, params);
    prices(20000);
    product->core.run_state = true;
    HedgeLeg& leg = c.spot_leg ? product->secondary : product->primary;
    const Json result = run(product->leg_orders.one_create_order(leg.order, Json(20000), c.spot_leg, false,
                                                                 Json(0.01), nullptr, nullptr, std::nullopt, "limit"));
    ASSERT_EQ(result["order_list"].size(), 1u) << result.dump();
    if (c.awaited) {
      run(product->leg_fees(leg, result, c.spot_leg));
    } else {
      product->book_leg_fees(leg, result, c.spot_leg);
      run(product->core.tasks.wait());
    }
    const LegFigures& figures = product->figures(leg);
    EXPECT_DOUBLE_EQ(figures.open_coin_fee, c.open_coin_fee);
    EXPECT_DOUBLE_EQ(figures.currency_now, c.currency_now);
    EXPECT_DOUBLE_EQ(product->fee_cost, c.fee_cost);
    product->core.run_state = false;
  }
}

// A fee read that fails reaches the caller that awaits it and books
// nothing; handed off, the same failure is only logged.
TEST_F(OneClickFirstGenTest, AFailedFeeReadReachesTheAwaitingCallerAndIsOnlyLoggedWhenHandedOff) {
  Json params = params_of(BINANCE);
  params["version"] = "v2";
  ready(BINANCE, params);
  prices(20000);
  product->core.run_state = true;
  // An order of the result whose fills never show and whose entry has no fee.
  const Json broken{{"order_list", Json{{"9", Json{{"id", "9"}}}}}, {"is_bid", true}};
  EXPECT_THROW(run(product->leg_fees(product->secondary, broken, true)), std::exception);
  product->book_leg_fees(product->secondary, broken, true);
  EXPECT_NO_THROW(run(product->core.tasks.wait()));
  EXPECT_DOUBLE_EQ(product->fee_cost, 0);
  EXPECT_DOUBLE_EQ(product->secondary_figures.open_coin_fee, 0);
  product->core.run_state = false;
}

// A placement whose answer is lost but which the exchange carried out is
// found by its client id: one order, in the result. A network code without
// an order id leaves the outcome unknown: nothing more is placed, and the
// hedge asks for a balancing without an error of its own.
TEST_F(OneClickFirstGenTest, APlacementOfUnknownOutcomeIsPlacedOnceAndAsksForABalancing) {
  struct Case {
    const char* name;
    support::SimFailure failure;
    std::size_t orders;
    bool needs_balancing;
  };
  support::SimFailure lost;
  lost.fault = support::SimFault::no_answer;
  lost.operation = "createOrder";
  lost.answer_at_ask = 1;
  lost.answer_code = 5001;
  support::SimFailure network;
  network.fault = support::SimFault::refused;
  network.operation = "createOrder";
  network.refusal_code = 5001;
  for (const Case& c : {Case{"answer lost", lost, 1, false}, Case{"network code", network, 0, true}}) {
    SCOPED_TRACE(c.name);
    ready(BINANCE);
    prices(20000);
    product->core.run_state = true;
    const std::size_t before = sim.orders().size();
    const std::size_t asked = sim.requests("createOrder").size();
    sim.inject(c.failure);
    const Json result = run(product->leg_orders.one_create_order(product->primary.order, Json(20000), false, false,
                                                                 Json(0.01), nullptr, nullptr, std::nullopt, "limit"),
                            600);
    EXPECT_EQ(sim.orders().size() - before, c.orders);
    EXPECT_EQ(result["order_list"].size(), c.orders) << result.dump();
    EXPECT_EQ(sim.requests("createOrder").size() - asked, 1u) << "placed once";
    EXPECT_EQ(product->need_auto_balance, c.needs_balancing);
    EXPECT_FALSE(product->process_error);
    product->core.run_state = false;
  }
}

// ---- the account step ----

// Binance switches an isolated sold leg to cross margin and trades; a
// refused switch, like OKX's simple account mode on every one of its ten
// reads, ends the run as the hedge's own stop with the step's reason.
TEST_F(OneClickFirstGenTest, TheAccountStepLetsTheRunTradeOrStopsItWithItsReason) {
  struct Case {
    const char* name;
    Venue venue;
    std::function<void(support::SimExchange&)> account;
    const char* stop_key;  // none: the run goes on
  };
  const Case cases[] = {
      {"Binance isolated", BINANCE, [](support::SimExchange& s) { s.set_isolated(BINANCE_SWAP, true, KEY); }, nullptr},
      {"Binance switch refused", BINANCE,
       [](support::SimExchange& s) {
         s.set_isolated(BINANCE_SWAP, true, KEY);
         support::SimFailure refused;
         refused.fault = support::SimFault::refused;
         refused.operation = "setMarginMode";
         s.inject(refused);
       },
       "adjustMarginTypeFail"},
      {"OKX advanced mode", OKX, [](support::SimExchange& s) { s.set_account_level(2, KEY); }, nullptr},
      {"OKX simple mode", OKX, [](support::SimExchange& s) { s.set_account_level(1, KEY); }, "okAccountModeError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.account(sim);
    ready(c.venue);
    runner->close_responses.clear();
    channel->logs.clear();
    bool done = false;
    const double started = time.now();
    start(done);
    for (int i = 0; i < 15 && !done; ++i) advance(1);
    if (c.stop_key) {
      ASSERT_TRUE(done);
      ASSERT_EQ(runner->close_responses.size(), 1u);
      EXPECT_TRUE(runner->close_responses[0].is_stop);
      EXPECT_EQ(runner->close_responses[0].stop_params["log_key"], c.stop_key);
      EXPECT_EQ(runner->close_responses[0].stop_params["log_type"], "error");
      EXPECT_EQ(logs_of(c.stop_key).size(), 1u);
      EXPECT_TRUE(logs_of_type("autoRatio").empty()) << "no spread loop";
      if (c.venue.market == OKX.market) {
        EXPECT_NEAR(time.now() - started, product->check_stop_interval + 9, 1)
            << "the start's pause, then ten reads a second apart";
      }
    } else {
      EXPECT_FALSE(done);
      EXPECT_FALSE(logs_of_type("autoRatio").empty()) << "the spread loop runs";
      stop(done);
    }
    if (c.venue.market == BINANCE.market) {
      EXPECT_EQ(logs_of("adjustMarginType").size(), 1u) << "told before the switch";
      EXPECT_EQ(sim.isolated(BINANCE_SWAP, KEY), c.stop_key != nullptr);
      sim.set_isolated(BINANCE_SWAP, false, KEY);
    }
  }
}

// ---- the balancing ----

// A pass stamps its start and hands the verdict to the body; a change
// between equal and unequal is warned once; a pass while an action holds the
// lock is skipped.
TEST_F(OneClickFirstGenTest, BalancingPassesStampTheirStartAndWarnOfAChange) {
  ready(BINANCE);
  bool done = false;
  product->equal = false;
  start(done);
  advance(0.5);
  EXPECT_EQ(product->checks, 1) << "the first pass at once";
  EXPECT_EQ(product->check_auto_balance_time, static_cast<std::int64_t>(time.now()));
  EXPECT_FALSE(product->is_position_equal);
  EXPECT_EQ(warnings_of_type("autoPositionNotEqual").size(), 1u);

  product->process_error = true;
  product->equal = true;
  advance(30);
  EXPECT_EQ(product->checks, 2);
  EXPECT_TRUE(product->is_position_equal);
  EXPECT_FALSE(product->process_error) << "equal legs clear it";
  EXPECT_EQ(logs_of("processErrorClear").size(), 1u);
  EXPECT_EQ(warnings_of_type("autoPositionEqual").size(), 1u);
  advance(30);
  EXPECT_EQ(warnings_of_type("autoPositionEqual").size(), 1u) << "no change, no warning";

  ASSERT_TRUE(product->lock_for_order());
  const std::int64_t stamped = product->check_auto_balance_time;
  advance(30);
  EXPECT_EQ(product->check_auto_balance_time, stamped) << "skipped under the lock";
  product->unlock_for_order();
  stop(done);
}

// A product's own process runs beside the engine's two, registered by its
// name; without a first run its first pass comes one interval after the
// start, while the balancing's comes at once.
TEST_F(OneClickFirstGenTest, AProductsOwnProcessRunsItsFirstPassOneIntervalLate) {
  ready(BINANCE);
  product->equal = true;
  product->own_process = true;
  bool done = false;
  start(done);
  // Seconds since the processes started, and the passes of the product's process by then.
  const std::pair<double, int> timeline[] = {{0.5, 0}, {59.5, 0}, {60.5, 1}, {120.5, 2}};
  double at = 0;
  for (const auto& [seconds, passes] : timeline) {
    advance(seconds - at);
    at = seconds;
    EXPECT_EQ(product->own_passes, passes) << seconds << " s in";
  }
  EXPECT_EQ(product->checks, 5) << "the balancing's first pass at once";
  EXPECT_TRUE(product->all_process.contains("own_process"));
  stop(done);
  EXPECT_FALSE(product->all_process.contains("own_process"));
}

// Failed passes are told once for the spell and hold the gates, yet every
// pass still runs and stamps its start; the first clean pass that finds the
// legs equal opens them again, and a later failure is told anew.
TEST_F(OneClickFirstGenTest, FailedBalancingPassesAreToldOnceAndHoldTheGatesUntilACleanOne) {
  ready(BINANCE);
  int failures = 3;
  product->equal = true;
  product->on_check = [&failures] {
    if (failures-- > 0) throw std::runtime_error("no positions");
  };
  const auto open = [this] {
    const int before = product->openings;
    run(product->run_decision(Decision{Operation::open_high, 20000, 20000}));
    return product->openings > before;
  };
  bool done = false;
  start(done);
  advance(0.5);
  advance(30);
  advance(30);
  EXPECT_EQ(product->checks, 3);
  EXPECT_EQ(product->check_auto_balance_time, static_cast<std::int64_t>(time.now() - 0.5)) << "stamped";
  ASSERT_EQ(logs_of("processError").size(), 1u) << "one line for the spell";
  EXPECT_NE(logs_of("processError")[0]["params"]["error"].get<std::string>().find("no positions"), std::string::npos);
  EXPECT_FALSE(product->auto_balance);
  EXPECT_TRUE(product->need_auto_balance);
  EXPECT_FALSE(open()) << "the gates hold";

  advance(30);
  EXPECT_EQ(product->checks, 4) << "no latch: the next pass runs";
  EXPECT_FALSE(product->need_auto_balance);
  EXPECT_TRUE(open()) << "open after a clean pass";

  failures = 1;
  advance(30);
  EXPECT_EQ(logs_of("processError").size(), 2u) << "a new spell is told";
  stop(done);
}

// The warning of unequal legs goes out at once on a change, and while they
// stay unequal again only on the first verdict after an 08:10 UTC that is
// later than the last warning (08:10:00 itself counts); legs equal again are
// told once, and a new imbalance after them warns at once.
TEST_F(OneClickFirstGenTest, UnequalLegsAreWarnedAtOnceAndRemindedOnceADayAfter0810Utc) {
  struct Verdict {
    double hour;  // UTC hour of the day, days counted on (25.5: 01:30 the next day)
    bool equal;
  };
  struct Case {
    const char* name;
    std::vector<Verdict> verdicts;
    std::size_t not_equal, equal;
  };
  const double at_0810 = 8 + 10.0 / 60;
  const Case cases[] = {
      {"unequal: warned at once", {{3, false}}, 1, 0},
      {"07:00, then 08:05 the same day", {{7, false}, {8 + 5.0 / 60, false}}, 1, 0},
      {"07:00, then 08:10:00", {{7, false}, {at_0810, false}, {at_0810 + 0.5, false}}, 2, 0},
      {"09:00, then 20:00 and 08:09 the next day", {{9, false}, {20, false}, {24 + 8.15, false}}, 1, 0},
      {"09:00, then 08:10 the next day", {{9, false}, {24 + at_0810, false}, {24 + 12, false}}, 2, 0},
      {"two days of it", {{9, false}, {24 + 9, false}, {48 + 9, false}}, 3, 0},
      {"equal again, then unequal at once", {{7, false}, {7.5, true}, {7.6, true}, {7.7, false}}, 2, 1},
      {"equal throughout", {{7, true}, {9, true}}, 0, 0},
  };
  std::int64_t day = (static_cast<std::int64_t>(support::virtual_loop_fixture::VIRTUAL_START) / 86400 + 1) * 86400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ready(BINANCE);
    channel->warnings.clear();
    for (const Verdict& v : c.verdicts) {
      clock.set_wall(static_cast<double>(day) + v.hour * 3600);
      product->warn_balance(v.equal);
    }
    drain();
    EXPECT_EQ(warnings_of_type("autoPositionNotEqual").size(), c.not_equal);
    EXPECT_EQ(warnings_of_type("autoPositionEqual").size(), c.equal);
    day += 3 * 86400;
  }
}

// ---- the funding income ----

// A pass books the payments of the swap leg's history by funding period:
// those of a period after both the last one booked and the creation, each
// kept under its period's start (a later one of the period replacing the
// kept amount), their sum booked once; the newest period is the funding
// report's, told as "fundIncome" (no "autoFund" warning) only while it began
// under ten minutes ago; the next pass books nothing again. A kept entry
// whose key is no whole number stays with one local line, and the payment
// is booked.
TEST_F(OneClickFirstGenTest, AFundingPassBooksEachPeriodOnceAndTellsOnlyAFreshOne) {
  struct Payment {
    std::int64_t period;  // periods from the current one (-1: the previous)
    std::int64_t ms;      // into the period
    double income;
  };
  struct Case {
    const char* name;
    Venue venue;
    std::vector<Payment> payments;
    std::int64_t created;  // ms into the current period (none when 0)
    Json kept;             // fund_list before the pass
    double income;
    Json fund_list;  // by period: {periods from the current one, amount}
    std::int64_t booked_period;
    std::size_t told;
    double told_income;
    int bad_key_lines;
  };
  const std::int64_t previous_s = NEXT_PERIOD_S - PERIOD_S;
  const Case cases[] = {
      {"the current period, fresh", BINANCE, {{0, 5000, 0.05}}, 0, Json::object(), 0.05, Json{{"0", 0.05}}, 0, 1,
       0.05, 0},
      {"OKX, the current period", OKX, {{0, 5000, 0.05}}, 0, Json::object(), 0.05, Json{{"0", 0.05}}, 0, 1, 0.05, 0},
      {"an old period", BINANCE, {{-1, 1000, 0.05}}, 0, Json::object(), 0.05, Json{{"-1", 0.05}}, -1, 0, 0, 0},
      {"two periods", OKX, {{-1, 1000, 0.02}, {0, 1000, 0.05}}, 0, Json::object(), 0.07,
       Json{{"-1", 0.02}, {"0", 0.05}}, 0, 1, 0.05, 0},
      {"one period twice", BINANCE, {{0, 1000, 0.05}, {0, 2000, 0.07}}, 0, Json::object(), 0.12, Json{{"0", 0.07}},
       0, 1, 0.05, 0},
      {"at or before the creation", OKX, {{0, 1000, 0.05}, {1, 1000, 0.04}}, 1, Json::object(), 0.04,
       Json{{"1", 0.04}}, 1, 1, 0.04, 0},
      {"a kept key that is no whole number", BINANCE, {{0, 1000, 0.05}}, 0,
       Json{{"abc", 1}, {std::to_string(previous_s), 0.1}}, 0.05,
       Json{{"abc", 1}, {"-1", 0.1}, {"0", 0.05}}, 0, 1, 0.05, 1},
  };
  support::TempDir logs;
  conf::process_config::get().log_path.set(logs.path().string());
  const auto bad_key_lines = [&logs] {
    lib::log_util::flush_for(std::chrono::seconds(5));
    std::ifstream in(logs.path() / std::string(lib::log_util::DIR_NAME) / "process.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("资金费记录 abc 无效") != std::string::npos;
    return n;
  };
  std::int64_t period_s = NEXT_PERIOD_S;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The current period of the case: its "1" is a later period still, the
    // clock standing in it once the case has more than one.
    const bool later = std::any_of(c.payments.begin(), c.payments.end(), [](const Payment& p) { return p.period > 0; });
    const std::int64_t current_s = period_s;
    const std::int64_t now_s = current_s + (later ? PERIOD_S : 0) + 60;
    clock.set_wall(static_cast<double>(now_s));
    ready(c.venue);
    channel->logs.clear();
    channel->warnings.clear();
    const std::string symbol = product->primary.order->symbol.get<std::string>();
    for (const Payment& p : c.payments) {
      const std::int64_t at = (current_s + p.period * PERIOD_S) * 1000 + p.ms;
      sim.add_funding_entry({KEY, c.venue.swap, symbol, "USDT", p.income, at});
    }
    // Booked up to two periods before: the payments of the cases before are older.
    product->fund_income_time = (current_s - 2 * PERIOD_S) * 1000;
    if (c.created > 0) product->create_time = current_s * 1000 + c.created;
    Json kept = c.kept;
    if (kept.contains(std::to_string(previous_s))) {
      kept.erase(std::to_string(previous_s));
      kept[std::to_string(current_s - PERIOD_S)] = 0.1;
    }
    product->fund_list = kept;
    const int lines_before = bad_key_lines();
    const std::size_t records_before = channel->of_type("autoInfo").size();
    product->core.run_state = true;
    run(product->fund_income_pass());
    EXPECT_DOUBLE_EQ(product->fund_income, c.income);
    EXPECT_DOUBLE_EQ(product->total_income, c.income);
    EXPECT_DOUBLE_EQ(product->primary_figures.currency_now, c.income) << "the swap leg's account got it";
    EXPECT_DOUBLE_EQ(product->secondary_figures.currency_now, 0);
    Json expected = Json::object();
    for (const auto& [offset, amount] : c.fund_list.items()) {
      if (offset == "abc") {
        expected[offset] = amount;
        continue;
      }
      expected[std::to_string(current_s + std::stoll(offset) * PERIOD_S)] = amount;
    }
    EXPECT_EQ(product->fund_list, expected);
    const std::int64_t booked = (current_s + c.booked_period * PERIOD_S) * 1000;
    EXPECT_EQ(product->fund_income_time, booked);
    EXPECT_EQ(product->now_hour_fund_time, booked);
    const std::vector<Json> told = logs_of("fundIncome");
    ASSERT_EQ(told.size(), c.told);
    if (c.told > 0) {
      EXPECT_EQ(told[0]["params"]["income"], c.told_income);
      EXPECT_DOUBLE_EQ(product->now_hour_fund, c.told_income);
    }
    EXPECT_TRUE(warnings_of_type("autoFund").empty()) << "no warning record";
    EXPECT_EQ(bad_key_lines() - lines_before, c.bad_key_lines);
    EXPECT_TRUE(logs_of("processError").empty()) << "nothing raised, the record's figures included";
    const std::vector<Json> records = channel->of_type("autoInfo");
    ASSERT_GT(records.size(), records_before) << "the record follows the booking";
    EXPECT_DOUBLE_EQ(records.back()["fund_income"].get<double>(), c.income);

    run(product->fund_income_pass());
    EXPECT_DOUBLE_EQ(product->fund_income, c.income) << "the next pass books nothing";
    EXPECT_EQ(logs_of("fundIncome").size(), c.told);
    product->core.run_state = false;
    period_s += 4 * PERIOD_S;
  }
  lib::log_util::reset_for_tests();
  conf::process_config::reset_for_tests();
}

// Within the first ten minutes of a period the history is asked for on
// every pass until the period is booked. After them Binance asks no more in
// the period, OKX only until an answer came in it; a hedge object's first
// pass always asks.
TEST_F(OneClickFirstGenTest, TheFundingHistoryIsAskedForAtTheExchangesPace) {
  struct Case {
    const char* name;
    Venue venue;
    std::int64_t into_s;  // the clock, into the current period
    bool first;           // no answer yet for this hedge object
    bool answered;        // an answer came in the current period
    bool booked;          // the current period is booked
    bool asks;
  };
  const Case cases[] = {
      {"Binance, 9 minutes in", BINANCE, 540, false, true, false, true},
      {"OKX, 9 minutes in", OKX, 540, false, true, false, true},
      {"Binance, 11 minutes in, no answer in the period", BINANCE, 660, false, false, false, false},
      {"OKX, 11 minutes in, no answer in the period", OKX, 660, false, false, false, true},
      {"OKX, 11 minutes in, answered", OKX, 660, false, true, false, false},
      {"Binance, 11 minutes in, a new hedge object", BINANCE, 660, true, false, false, true},
      {"OKX, the period booked", OKX, 60, false, false, true, false},
      {"Binance, the period booked, a new hedge object", BINANCE, 60, true, false, true, false},
  };
  std::int64_t period_s = NEXT_PERIOD_S;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.set_wall(static_cast<double>(period_s + c.into_s));
    ready(c.venue);
    EXPECT_EQ(product->funding.pace, c.venue.market == OKX.market ? FundingRules::Pace::until_answered
                                                                  : FundingRules::Pace::next_period);
    product->first_get_income = c.first;
    product->income_update_time = c.answered ? period_s * 1000 : 0;
    if (c.booked) product->fund_income_time = period_s * 1000;
    const std::size_t asked = sim.requests("fundDetails").size();
    product->core.run_state = true;
    run(product->fund_income_pass());
    EXPECT_EQ(sim.requests("fundDetails").size() - asked, c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_FALSE(product->first_get_income);
      EXPECT_EQ(product->income_update_time, period_s * 1000) << "answered in this period";
    }
    product->core.run_state = false;
    period_s += PERIOD_S;
  }
}

// A history read the relay refuses books nothing and clears the period's
// answer, so the next pass asks again and books the payment once; a booking
// drops the kept payments older than 31 days, and a pass whose booking
// fails (its own or the product's) is told while the next pass runs and
// books it once.
TEST_F(OneClickFirstGenTest, AFailedPassBooksNothingAndTheNextPassBooksOnce) {
  clock.set_wall(static_cast<double>(NEXT_PERIOD_S + 60));
  ready(OKX);
  const std::string old_second = std::to_string(NEXT_PERIOD_S - 2678400 - 1);
  const std::string last_kept = std::to_string(NEXT_PERIOD_S - 2678400);
  product->fund_list = Json{{old_second, 9}, {last_kept, 8}};
  support::SimFailure refused;
  refused.fault = support::SimFault::refused;
  refused.operation = "fundDetails";
  sim.inject(refused);
  const std::string symbol = product->primary.order->symbol.get<std::string>();
  sim.add_funding_entry({KEY, OKX_SWAP, symbol, "USDT", 1.5, NEXT_PERIOD_S * 1000 + 1000});
  bool done = false;
  start(done);
  // The first ask 30 s after the start, each next one a minute after the last.
  advance(29.5);
  EXPECT_TRUE(sim.requests("fundDetails").empty()) << "the first pass waits before it asks";
  advance(1);
  EXPECT_DOUBLE_EQ(product->fund_income, 0) << "the refused read";
  EXPECT_EQ(product->success_request_fund_time, 0);
  EXPECT_EQ(product->income_update_time, 0);
  advance(60);
  EXPECT_DOUBLE_EQ(product->fund_income, 1.5);
  EXPECT_FALSE(product->fund_list.contains(old_second)) << product->fund_list.dump();
  EXPECT_TRUE(product->fund_list.contains(last_kept)) << "31 days to the period's start stay";
  EXPECT_EQ(product->success_request_fund_time, static_cast<std::int64_t>(clock.wall() * 1000) - 500);

  // The next period.
  clock.set_wall(static_cast<double>(NEXT_PERIOD_S + PERIOD_S + 60));
  sim.add_funding_entry({KEY, OKX_SWAP, symbol, "USDT", 2, (NEXT_PERIOD_S + PERIOD_S) * 1000 + 1000});
  product->fund_list = "no map";
  channel->logs.clear();
  advance(60);
  EXPECT_EQ(logs_of("processError").size(), 1u) << "the failed booking is told";
  EXPECT_DOUBLE_EQ(product->fund_income, 1.5) << "nothing of it booked";
  product->fund_list = Json::object();
  advance(60);
  EXPECT_DOUBLE_EQ(product->fund_income, 3.5) << "the next pass books it";

  // A product's booking that fails leaves its period to the next pass.
  const std::int64_t third = NEXT_PERIOD_S + 2 * PERIOD_S;
  clock.set_wall(static_cast<double>(third + 60));
  sim.add_funding_entry({KEY, OKX_SWAP, symbol, "USDT", 0.5, third * 1000 + 1000});
  product->booking_fails = true;
  advance(60);
  EXPECT_EQ(logs_of("processError").size(), 2u);
  EXPECT_EQ(product->fund_income_time, (third - PERIOD_S) * 1000) << "the period not taken as booked";
  EXPECT_FALSE(product->fund_list.contains(std::to_string(third)));
  product->booking_fails = false;
  advance(60);
  EXPECT_DOUBLE_EQ(product->fund_income, 4) << "booked once by the next pass";
  EXPECT_EQ(product->fund_income_time, third * 1000);
  stop(done);
}

// ---- the legs ----

// A leg whose pair now carries another symbol moves, from the spread loop,
// to the pair that carries its own once every process has held still; the
// hedge's figures of the leg stay as they were.
TEST_F(OneClickFirstGenTest, ALegSwitchOnAChangedSymbolKeepsTheFigures) {
  ready(BINANCE);
  product->primary_figures.open_sheet = 0.03;
  product->primary_figures.open_price = 20000;
  product->primary_figures.open_coin_fee = -0.00002;
  product->fee_cost = 1.25;
  const LegFigures before = product->primary_figures;
  bool done = false;
  start(done);
  advance(1);
  sim.move_symbol(BINANCE_SWAP, "btc_usdt_swap2:binance", "BTCUSDT2");
  // The relay's record of the leg's pair read afresh, as the leg's own
  // refresh reads it, names the next instrument.
  ASSERT_TRUE(run(dao::coin::Coin::get_conf_by_identifier(product->engine_context, channel, BINANCE_SWAP, true)));
  product->primary.order->symbol = "BTCUSDT2";
  for (int i = 0; i < 90 && product->primary.identifier == BINANCE_SWAP; ++i) advance(1);
  EXPECT_EQ(product->primary.identifier, "btc_usdt_swap2:binance");
  EXPECT_EQ(product->primary.order->symbol, "BTCUSDT");
  EXPECT_EQ(product->primary_figures.open_sheet, before.open_sheet);
  EXPECT_EQ(product->primary_figures.open_price, before.open_price);
  EXPECT_EQ(product->primary_figures.open_coin_fee, before.open_coin_fee);
  EXPECT_EQ(product->fee_cost, 1.25);
  advance(1);
  const std::vector<Json> records = channel->of_type("autoInfo");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["primary"]["identifier"], "btc_usdt_swap2:binance");
  EXPECT_EQ(records.back()["primary"]["open_sheet"], 0.03);
  EXPECT_EQ(records.back()["primary"]["checkSymbol"], "BTCUSDT");
  stop(done);
}

// A hedge built again from its last "autoInfo" record carries on with its
// figures and its funding history.
TEST_F(OneClickFirstGenTest, ARestartFromTheLastStatusRecordKeepsTheFigures) {
  for (const Venue& venue : {BINANCE, OKX}) {
    SCOPED_TRACE(venue.market);
    Json params = params_of(venue);
    params["version"] = "v2";
    ready(venue, params);
    product->primary_figures = {1000, 990, 0, 0.05, 1000, 0.05, 0.05, 20000, -0.00001, -0.4, 0, 0, 0};
    product->secondary_figures = {1000, 5, 0.05, 0.05, 1000, 0.05, 0.05, 20000, -0.00005, 0, 0, 0, 0};
    product->fee_cost = 0.6;
    product->fund_income = 1.5;
    product->fund_list = Json{{"1699999200", 1.5}};
    product->create_time = 1699990000000;
    run(product->send_info());
    const Json record = channel->of_type("autoInfo").back();

    Json again = params_of(venue);
    again.update(record, true);
    const LegFigures primary = product->primary_figures;
    const LegFigures secondary = product->secondary_figures;
    ready(venue, again);
    for (const auto& [restored, kept] : {std::pair{product->primary_figures, primary},
                                        std::pair{product->secondary_figures, secondary}}) {
      for (const auto& row : dao_v2::strategy::common::one_click_hedge::figure_rows()) {
        EXPECT_EQ(restored.*row.field, kept.*row.field) << row.key;
      }
    }
    EXPECT_EQ(product->version, "v2");
    EXPECT_DOUBLE_EQ(product->fee_cost, 0.6);
    EXPECT_DOUBLE_EQ(product->fund_income, 1.5);
    EXPECT_EQ(product->fund_list, (Json{{"1699999200", 1.5}}));
    EXPECT_EQ(product->create_time.value_or(0), 1699990000000);
    EXPECT_EQ(product->primary.symbol, record["primary"]["checkSymbol"]);
  }
}

}  // namespace
