// The spot-swap funding hedge body as the Binance USDT-margined class on
// the simulated Binance spot and USD-M venues, in virtual time: the BTC
// perpetual sold against BTC spot bought. Its init, the preparation of the
// accounts at a start and its refusals, a second start while one runs, the
// end of a close-and-exit with the return of funds, a failed run's report
// and the raise of the investment.
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_usdt.h"
#include "lib/value_text.h"
#include "model/market_data.h"
#include "strategy/auto_one_strategy.h"
#include "support/first_gen_hedge_fixture.h"
#include "support/spot_swap_fixture.h"

namespace {

namespace fixture = support::first_gen_hedge_fixture;
using dao_v2::strategy::common::hedging_base::HedgeLeg;
using fixture::KEY;
using lib::Json;
using UsdtClass = dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt;
using dao_v2::strategy::common::hedging_base::Operation;
using dao_v2::strategy::common::one_click_hedge::Decision;

// The class, with a test's word after each filled leg's line.
class Hedge : public UsdtClass {
 public:
  using UsdtClass::UsdtClass;
  std::function<void()> on_leg;
  void leg_finished() override {
    if (on_leg) on_leg();
  }
};
constexpr const char* SPOT = fixture::SPOT;
constexpr const char* SWAP = fixture::SWAP;

// The perpetual sold (the primary in direction high), an investment of 1000
// at swap leverage `leverage`.
Json params_of(bool high = true, Json leverage = 2) {
  return support::spot_swap_fixture::hedge_params(SWAP, SPOT, KEY, high, std::move(leverage), 3);
}

class SpotSwapHedgeTest : public support::spot_swap_fixture::SpotSwapFixture<Hedge> {
 protected:
  void SetUp() override {
    SpotSwapFixture::SetUp();
    fresh_accounts();
  }

  // 1000 USDT on spot, no coin, an empty futures wallet, the swap isolated.
  void fresh_accounts(double usdt = 1000) {
    sim.set_balance("USDT", usdt, KEY);
    sim.set_balance("BTC", 0, KEY);
    sim.set_futures_balance("USDT", 0, KEY);
    sim.set_isolated(SWAP, true, KEY);
  }
  std::shared_ptr<Hedge> ready(Json params = params_of()) { return make_ready(std::move(params)); }
  // Starts the run beside the test and lets its start go by.
  void start(bool& done) { start_at(done, 20000); }
  // The exchange refuses the next transfer.
  void refuse_next_transfer() {
    support::SimFailure failure;
    failure.fault = support::SimFault::refused;
    failure.operation = "transfer";
    sim.inject(failure);
  }
};

// ---- init ----

// The swap leg's leverage comes from its own parameter in either direction,
// held within 1 to 3 (3 when absent); the spot leg's is 1 whatever it asks.
// Both order objects carry their leg's, the legs trade equal coin, and the
// balancing tolerates 0.3 %.
TEST_F(SpotSwapHedgeTest, InitTakesTheSwapLeverageFromItsOwnLegWithinOneToThree) {
  struct Case {
    const char* name;
    bool high;
    Json asked;
    double swap_leverage;
  };
  const Case cases[] = {
      {"high, 2.5 kept", true, 2.5, 2.5},
      {"high, 7 held at 3", true, 7, 3},
      {"high, 0.5 raised to 1", true, 0.5, 1},
      {"high, none: 3", true, nullptr, 3},
      {"low, 2 on the secondary", false, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = params_of(c.high, c.asked);
    if (c.asked.is_null()) params[c.high ? "primary" : "secondary"].erase("leverage");
    ready(std::move(params));
    HedgeLeg& swap = c.high ? made->primary : made->secondary;
    HedgeLeg& spot = c.high ? made->secondary : made->primary;
    EXPECT_EQ(made->high, c.high);
    EXPECT_EQ(swap.leverage, c.swap_leverage);
    EXPECT_EQ(swap.order->leverage, c.swap_leverage);
    EXPECT_EQ(spot.leverage, 1);
    EXPECT_EQ(spot.order->leverage, 1);
    EXPECT_EQ(c.high ? made->primary_leverage : made->secondary_leverage, c.swap_leverage);
    EXPECT_EQ(c.high ? made->secondary_leverage : made->primary_leverage, 1);
    EXPECT_TRUE(made->is_equal_amount);
    EXPECT_EQ(made->auto_balance_ratio, 0.003);
  }
}

// The runner finds the class under its Binance USDT name and builds it as a
// one-click hedge with the runner's interface.
TEST_F(SpotSwapHedgeTest, TheRunnerBuildsTheClassUnderItsBinanceUsdtName) {
  support::spot_swap_fixture::expect_registered<UsdtClass>(strategy::auto_one_strategy::BINANCE_SPOT_SWAP_USDT,
                                                           params_of());
}

// ---- the preparation at a start ----

// A fresh hedge of 1000 at swap leverage 2: the runner hears of the start,
// then the accounts are checked, the isolated swap switched to cross, the
// exchange leverage set to 4, a third of the investment moved to the futures
// wallet, and the first status record carries both shares.
TEST_F(SpotSwapHedgeTest, AFreshStartChecksTheAccountsThenSwitchesSetsTheLeverageAndMovesTheSwapShare) {
  ready();
  std::vector<std::string> trace;
  runner->before_answer = [&](const std::string& answer) { trace.push_back("answer " + answer); };
  channel->before_send = [&](const std::string& kind, const std::string&) {
    if (kind == "log") trace.push_back("log " + std::to_string(channel->logs.size()));
  };
  bool done = false;
  start(done);
  channel->before_send = nullptr;
  ASSERT_FALSE(done);
  // The trace with each log line named by its key.
  std::vector<std::string> steps;
  for (const std::string& step : trace) {
    if (step.rfind("log ", 0) != 0) {
      steps.push_back(step);
      continue;
    }
    const std::size_t at = std::stoul(step.substr(4));
    const std::string key = at < channel->logs.size() ? channel->logs[at].data.value("log_key", "") : "";
    if (key == "adjustMarginType" || key == "adjustLeverage" || key == "transfer") steps.push_back(key);
  }
  const std::vector<std::string> expected = {"answer start", "adjustMarginType", "adjustLeverage", "transfer"};
  ASSERT_GE(steps.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + expected.size()), expected);
  ASSERT_EQ(logs_of("adjustLeverage").size(), 1u);
  EXPECT_EQ(logs_of("adjustLeverage")[0]["params"], (Json{{"leverage", 4}}));
  EXPECT_GE(sim.asked("positionMode"), 1);
  EXPECT_FALSE(sim.isolated(SWAP, KEY));
  EXPECT_EQ(sim.leverage(SWAP, KEY), 4);
  ASSERT_EQ(sim.requests("transfer").size(), 1u);
  EXPECT_NEAR(sim.margin("USDT", KEY).wallet, 333.33333333, 1e-9);
  EXPECT_NEAR(sim.balance("USDT", KEY).total, 666.66666667, 1e-9);
  const Json record = channel->of_type("autoInfo").front();
  EXPECT_EQ(record["primary"]["currency_init"], 333.33333333);
  EXPECT_EQ(record["secondary"]["currency_init"], 666.66666667);
  EXPECT_EQ(made->version, "v2");
  EXPECT_TRUE(made->create_time.has_value());
  stop(done);
}

// A refused preparation changes nothing on the exchange, places nothing and
// ends the run as the hedge's own stop with the refusal's key.
TEST_F(SpotSwapHedgeTest, ARefusedPreparationStopsWithItsKeyAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Json stop_params;
  };
  const Case cases[] = {
      {"spot short of the investment", [this] { fresh_accounts(999.99); },
       Json{{"log_key", "spotBalanceNotEnough"}, {"log_type", "error"}, {"params", {{"name", "USDT"}}}}},
      {"coin on spot", [this] { sim.set_balance("BTC", 0.5, KEY); },
       Json{{"log_key", "spotCoinBalanceHasPosition"}, {"log_type", "error"}, {"params", {{"name", "BTC"}}}}},
      {"a short on the swap",
       [this] {
         sim.set_futures_balance("USDT", 1000, KEY);
         made->core.run_state = true;
         run(made->leg_orders.one_create_order(made->primary.order, Json(19999), false, false, Json(0.01), nullptr,
                                               nullptr, std::nullopt, "limit"));
         made->core.run_state = false;
         sim.set_futures_balance("USDT", 0, KEY);
       },
       Json{{"log_key", "futureHasPosition"}, {"log_type", "error"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_accounts();
    ready();
    prices(20000);
    runner->close_responses.clear();
    c.arrange();
    const std::size_t logs_before = channel->logs.size();
    const std::size_t orders_before = sim.orders().size();
    bool done = false;
    start(done);
    for (int i = 0; i < 10 && !done; ++i) advance(1);
    ASSERT_TRUE(done);
    ASSERT_EQ(runner->close_responses.size(), 1u);
    EXPECT_TRUE(runner->close_responses[0].is_stop);
    EXPECT_EQ(runner->close_responses[0].stop_params, c.stop_params);
    std::size_t told = 0;
    for (std::size_t i = logs_before; i < channel->logs.size(); ++i) {
      if (channel->logs[i].data.value("log_key", Json()) == c.stop_params["log_key"]) ++told;
    }
    EXPECT_EQ(told, 1u);
    EXPECT_TRUE(sim.requests("transfer").empty());
    EXPECT_TRUE(sim.isolated(SWAP, KEY));
    EXPECT_EQ(sim.leverage(SWAP, KEY), 10);
    EXPECT_EQ(sim.orders().size(), orders_before);
    EXPECT_EQ(made->primary_figures.currency_init, 0);
    EXPECT_EQ(made->secondary_figures.currency_init, 0);
  }
}

// A start while a run is up only answers the runner again; the run goes on.
TEST_F(SpotSwapHedgeTest, ASecondStartOnlyAnswersTheRunner) {
  ready();
  bool done = false;
  start(done);
  ASSERT_EQ(runner->start_responses.size(), 1u);
  run(made->start(nullptr));
  EXPECT_EQ(runner->start_responses.size(), 2u);
  EXPECT_EQ(sim.requests("transfer").size(), 1u);
  EXPECT_TRUE(made->core.run_state);
  EXPECT_TRUE(runner->close_responses.empty());
  stop(done);
}

// ---- the end ----

// A close-and-exit with both legs flat moves the swap account's USDT back to
// spot and clears the figures once the move is confirmed, and ends as a
// stop; a refused move keeps the figures and says the outcome is unknown.
TEST_F(SpotSwapHedgeTest, CloseAndExitReturnsTheFundsAndClearsTheFiguresOnlyOnceTheMoveIsConfirmed) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "move refused" : "move answered");
    fresh_accounts(666.66666667);
    sim.set_futures_balance("USDT", 333.33333333, KEY);
    sim.set_isolated(SWAP, false, KEY);
    ready();
    runner->close_responses.clear();
    made->primary_figures.currency_init = made->primary_figures.currency_now = 333.33333333;
    made->secondary_figures.currency_init = made->secondary_figures.currency_now = 666.66666667;
    made->create_time = 1700000000000;
    made->is_only_close = true;
    if (refused) refuse_next_transfer();
    const std::size_t moves_before = sim.requests("transfer").size();
    const std::size_t unknown_before = logs_of("transferUnknown").size();
    bool done = false;
    start(done);
    for (int i = 0; i < 20 && !done; ++i) advance(1);
    ASSERT_TRUE(done);
    ASSERT_EQ(runner->close_responses.size(), 1u);
    EXPECT_TRUE(runner->close_responses[0].is_stop);
    EXPECT_EQ(sim.requests("transfer").size(), moves_before + 1);
    // The last record still carries the figures of the run.
    const Json last = channel->of_type("autoInfo").back();
    EXPECT_EQ(last["primary"]["currency_init"], 333.33333333);
    if (!refused) {
      EXPECT_NEAR(sim.balance("USDT", KEY).total, 1000, 1e-8);
      EXPECT_EQ(made->primary_figures.currency_init, 0);
      EXPECT_EQ(made->secondary_figures.currency_now, 0);
      EXPECT_FALSE(made->create_time.has_value());
      EXPECT_EQ(logs_of("transferUnknown").size(), unknown_before);
    } else {
      EXPECT_EQ(made->primary_figures.currency_init, 333.33333333);
      EXPECT_EQ(made->secondary_figures.currency_now, 666.66666667);
      EXPECT_EQ(made->create_time, 1700000000000);
      EXPECT_NEAR(sim.margin("USDT", KEY).wallet, 333.33333333, 1e-9);
      EXPECT_EQ(logs_of("transferUnknown").size(), unknown_before + 1);
    }
  }
}

// A step of the start that fails is told as a process error, and the runner
// hears of the end as a stop carrying it; the legs are released.
TEST_F(SpotSwapHedgeTest, AFailedStartIsToldAndReportedAsAStopWithTheError) {
  ready();
  runner->before_answer = [](const std::string& answer) {
    if (answer == "start") throw std::runtime_error("the runner went away");
  };
  bool done = false;
  start(done);
  for (int i = 0; i < 10 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  ASSERT_EQ(logs_of("processError").size(), 1u);
  const Json told = logs_of("processError")[0]["params"];
  EXPECT_EQ(told["error"].get<std::string>().rfind("the runner went away", 0), 0u) << told.dump();
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->close_responses[0].stop_params,
            (Json{{"log_key", "processError"}, {"log_type", "processError"}, {"params", told}}));
  EXPECT_FALSE(made->core.run_state);
  EXPECT_TRUE(sim.requests("transfer").empty());
}

// ---- openings and closings ----

class SpotSwapRoundTest : public SpotSwapHedgeTest {
 protected:
  // A prepared hedge of 1000 at swap leverage 2, its swap already in cross
  // margin, running, and books one tick wide at 20000; slices of 200.
  void prepared(bool high = true) {
    fresh_accounts(666.66666667);
    sim.set_futures_balance("USDT", 333.33333333, KEY);
    sim.set_isolated(SWAP, false, KEY);
    ready(params_of(high));
    const auto legs = made->roles();
    legs.swap_figures.currency_init = legs.swap_figures.currency_now = 333.33333333;
    legs.spot_figures.currency_init = legs.spot_figures.currency_now = 666.66666667;
    made->version = "v2";
    made->core.run_state = true;
    prices(20000);
  }
  void open(bool& done) {
    in_background(made->open_slice(Decision{Operation::open_high, 19999, 20000, 0.0005, std::nullopt,
                                            std::nullopt, std::nullopt}),
                  done);
    for (int i = 0; i < 60 && !done; ++i) advance(1);
  }
  // One closing slice in direction high at the books' prices.
  void close(bool& closed) {
    in_background(made->close_slice(Decision{Operation::close_high, 20000, 19999, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt}),
                  closed);
    for (int i = 0; i < 60 && !closed; ++i) advance(1);
  }
  // A prepared hedge with `slices` openings of both legs at once behind it,
  // their account snapshots grown old.
  void opened_slices(int slices) {
    prepared();
    made->spot_open_price_type = "over";
    for (int slice = 0; slice < slices; ++slice) {
      bool opened = false;
      open(opened);
      ASSERT_TRUE(opened);
    }
    advance(made->balance_update_interval + 1);
  }
  // Each pair holds `count` orders, the last one of the given side.
  void expect_last_orders(std::size_t count, const char* swap_side, const char* spot_side) const {
    const auto swap_orders = orders_on(SWAP);
    const auto spot_orders = orders_on(SPOT);
    ASSERT_EQ(swap_orders.size(), count);
    ASSERT_EQ(spot_orders.size(), count);
    EXPECT_EQ(swap_orders.back().side, swap_side);
    EXPECT_EQ(spot_orders.back().side, spot_side);
  }
};

// With neither price type "maker" both legs go at once for one coin amount
// (200 at 20000: 0.01), each booked into its figures with its line, between
// the round's "start" and "finish".
TEST_F(SpotSwapRoundTest, AnOpeningWithoutAMakerLegPlacesBothLegsAtOnceAndBooksEach) {
  prepared();
  made->spot_open_price_type = "over";
  bool done = false;
  open(done);
  ASSERT_TRUE(done);
  expect_last_orders(1, "sell", "buy");
  EXPECT_NEAR(orders_on(SWAP)[0].amount, 0.01, 1e-12);
  EXPECT_NEAR(orders_on(SPOT)[0].amount, 0.01, 1e-12);
  EXPECT_NEAR(made->primary_figures.open_sheet, 0.01, 1e-12);
  EXPECT_NEAR(made->secondary_figures.open_coin, 0.01, 1e-12);
  EXPECT_EQ(logs_of("tradingOpenFinish").size(), 2u);
  // Both legs' fees were read back before the slice ended.
  EXPECT_GT(made->fee_cost, 0);
  const std::vector<std::string> phases = states();
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), "start");
  // The first opening switched nothing that was already cross.
  EXPECT_FALSE(sim.isolated(SWAP, KEY));
}

// In direction low the same opening runs over the mirrored legs: the
// secondary is the swap sold, the primary the spot bought.
TEST_F(SpotSwapRoundTest, AnOpeningInDirectionLowSellsTheSecondaryAndBuysThePrimary) {
  prepared(false);
  made->spot_open_price_type = "over";
  bool done = false;
  in_background(made->open_slice(Decision{Operation::open_low, 20000, 19999, 0.0005, std::nullopt, std::nullopt,
                                          std::nullopt}),
                done);
  for (int i = 0; i < 60 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  expect_last_orders(1, "sell", "buy");
  EXPECT_NEAR(orders_on(SWAP)[0].amount, 0.01, 1e-12);
  EXPECT_NEAR(made->secondary_figures.open_sheet, 0.01, 1e-12);
  EXPECT_NEAR(made->primary_figures.open_coin, 0.01, 1e-12);
}

// A "maker" spot leg goes first and rests; the swap follows only once it has
// filled, for what it filled.
TEST_F(SpotSwapRoundTest, AMakerLegGoesFirstAndTheOtherFollowsForWhatItFilled) {
  prepared();
  made->spot_open_price_type = "maker";
  // The spread the pass saw, which the resting leg keeps checking.
  made->high_open_ratio = 0.001;
  made->share_ratios(true);
  bool done = false;
  in_background(made->open_slice(Decision{Operation::open_high, 19999, 20000, 0.0005, std::nullopt, std::nullopt,
                                          std::nullopt}),
                done);
  for (int i = 0; i < 3; ++i) advance(1);
  ASSERT_EQ(orders_on(SPOT).size(), 1u);
  EXPECT_TRUE(orders_on(SWAP).empty());
  sim.fill_order(orders_on(SPOT)[0].id, orders_on(SPOT)[0].amount);
  for (int i = 0; i < 60 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  const auto swap_orders = orders_on(SWAP);
  ASSERT_EQ(swap_orders.size(), 1u);
  EXPECT_EQ(swap_orders[0].side, "sell");
  EXPECT_NEAR(swap_orders[0].amount, orders_on(SPOT)[0].amount, 1e-12);
  EXPECT_NEAR(made->primary_figures.open_sheet, made->secondary_figures.open_coin, 1e-12);
}

// When the booking of the first leg of a pair fails, the other leg still
// ends and is booked before the failure reaches the caller.
TEST_F(SpotSwapRoundTest, AFailureOfTheFirstLegStillBooksTheSecond) {
  prepared();
  made->spot_open_price_type = "over";
  int lines = 0;
  made->on_leg = [&lines] {
    if (++lines == 1) throw std::runtime_error("the first leg's line failed");
  };
  std::exception_ptr failure;
  bool done = false;
  in_background(
      [](std::shared_ptr<Hedge> hedge, std::exception_ptr& error) -> asio::awaitable<void> {
        try {
          co_await hedge->open_slice(Decision{Operation::open_high, 19999, 20000, 0.0005, std::nullopt, std::nullopt,
                                              std::nullopt});
        } catch (...) {
          error = std::current_exception();
        }
      }(made, failure),
      done);
  for (int i = 0; i < 60 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  ASSERT_TRUE(failure);
  EXPECT_EQ(lines, 2);
  EXPECT_NEAR(made->primary_figures.open_sheet, 0.01, 1e-12);
  EXPECT_NEAR(made->secondary_figures.open_coin, 0.01, 1e-12);
}

// A close of an opened hedge buys the short back and sells the spot coin at
// once; in close-only mode the slice that empties the legs ends the run.
TEST_F(SpotSwapRoundTest, ACloseOnlySliceThatEmptiesTheLegsEndsTheRun) {
  prepared();
  made->spot_open_price_type = "over";
  bool done = false;
  open(done);
  ASSERT_TRUE(done);
  made->is_only_close = true;
  bool closed = false;
  close(closed);
  ASSERT_TRUE(closed);
  expect_last_orders(2, "buy", "sell");
  EXPECT_EQ(made->primary_figures.open_sheet, 0);
  EXPECT_EQ(logs_of("tradingCloseFinish").size(), 2u);
  EXPECT_FALSE(made->core.run_state);
}

// Two openings leave a little less coin than two slices, the spot buys'
// fees taken in the coin (0.01998 against a short of 0.02): the first close
// of a close-and-exit is not the last, yet it goes out for one slice on
// both legs, and the next closes the rest and ends the run.
TEST_F(SpotSwapRoundTest, CloseAndExitWalksDownACoinShortOfTwoSlicesASliceAtATime) {
  opened_slices(2);
  ASSERT_NEAR(made->primary_figures.open_sheet, 0.02, 1e-12);
  ASSERT_LT(sim.balance("BTC", KEY).total, 0.02);
  made->is_only_close = true;
  for (const double left : {0.01, 0.0}) {
    SCOPED_TRACE(left);
    bool closed = false;
    close(closed);
    ASSERT_TRUE(closed);
    ASSERT_NO_FATAL_FAILURE(expect_last_orders(left > 0 ? 3 : 4, "buy", "sell"));
    EXPECT_NEAR(orders_on(SWAP).back().amount, 0.01, 1e-12);
    EXPECT_NEAR(made->primary_figures.open_sheet, left, 1e-12);
    EXPECT_EQ(made->core.run_state, left > 0);
  }
  EXPECT_NEAR(orders_on(SPOT)[2].amount, 0.01, 1e-12);
  EXPECT_LT(sim.balance("BTC", KEY).total, 0.001);
}

// ---- the position re-read ----

// A leg recorded empty clears the other without a read; otherwise the short
// and the spot coin are read afresh: a one-sided account refuses and changes
// nothing, a leg that differs is rewritten at its open price.
TEST_F(SpotSwapRoundTest, TheReReadClearsRewritesOrRefusesByWhatTheAccountsHold) {
  struct Case {
    const char* name;
    bool opened;         // on the slice of 0.01 opened on the exchange by the first such case
    double swap_record;  // the short's recorded sheets
    std::optional<double> spot_coin;  // the spot coin set on the exchange
    bool synced;
    double swap_sheet, spot_sheet;
  };
  const Case cases[] = {
      {"the short recorded empty: the spot cleared", false, 0, std::nullopt, true, 0, 0},
      {"coin with no short: refused", false, 0.01, 0.02, false, 0.01, 0.01},
      {"the spot coin less its fee: the sheet rounded down to the pair's step", true, 0.01, std::nullopt, true, 0.01,
       0.0099},
      {"more coin on spot: its leg rewritten", true, 0.01, 0.02, true, 0.01, 0.02},
      {"a short with no coin: refused", true, 0.01, 0.0, false, 0.01, 0.02},
  };
  bool opened = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!opened) {
      prepared();
      made->spot_open_price_type = "over";
    }
    if (c.opened && !opened) {
      open(opened);
      ASSERT_TRUE(opened);
    } else if (!c.opened) {
      made->primary_figures.open_price = made->secondary_figures.open_price = 20000;
      made->secondary_figures.open_sheet = made->secondary_figures.open_coin = 0.01;
    }
    made->primary_figures.open_sheet = c.swap_record;
    if (c.spot_coin) sim.set_balance("BTC", *c.spot_coin, KEY);
    bool synced = false;
    bool done = false;
    in_background(
        [](std::shared_ptr<Hedge> hedge, bool& out) -> asio::awaitable<void> {
          out = co_await hedge->sync_position();
        }(made, synced),
        done);
    for (int i = 0; i < 5 && !done; ++i) advance(1);
    ASSERT_TRUE(done);
    EXPECT_EQ(synced, c.synced);
    EXPECT_NEAR(made->primary_figures.open_sheet, c.swap_sheet, 1e-12);
    EXPECT_NEAR(made->secondary_figures.open_sheet, c.spot_sheet, 1e-12);
  }
}

// ---- de-leveraging and the margin re-split ----

// Within `decrease_ratio` of the liquidation price a cycle closes one slice
// of both legs at market and moves the spot's spare USDT to the swap
// account; a stop during the pause ends the loop although the short is
// still open and still near its liquidation price.
TEST_F(SpotSwapRoundTest, DeleveragingShedsASliceMovesTheSpareAndEndsOnAStop) {
  opened_slices(3);
  ASSERT_NEAR(made->primary_figures.open_sheet, 0.03, 1e-12);
  made->primary_last_price = 20000;
  sim.set_liquidation_price(SWAP, 21000, KEY);
  made->auto_decrease_sleep_interval = 5;
  const std::size_t moves_before = sim.requests("transfer").size();
  const double swap_now_before = made->primary_figures.currency_now;
  std::optional<double> now_ratio;
  bool done = false;
  in_background(
      [](std::shared_ptr<Hedge> hedge, std::optional<double>& ratio) -> asio::awaitable<void> {
        ratio = co_await hedge->deleverage();
      }(made, now_ratio),
      done);
  for (int i = 0; i < 3; ++i) advance(1);
  ASSERT_FALSE(done);
  ASSERT_EQ(logs_of("decreaseStart").size(), 1u);
  EXPECT_EQ(logs_of("decreaseStart")[0]["params"], (Json{{"percent", 5.0}}));
  EXPECT_EQ(logs_of("decreaseFinish").size(), 1u);
  expect_last_orders(4, "buy", "sell");
  // At market: beyond the book by the market slip, not the taker's.
  EXPECT_GT(orders_on(SWAP).back().price, 20000 * 1.001);
  EXPECT_NEAR(made->primary_figures.open_sheet, 0.02, 1e-12);
  EXPECT_EQ(sim.requests("transfer").size(), moves_before + 1);
  EXPECT_GT(made->primary_figures.currency_now, swap_now_before);
  made->core.run_state = false;
  for (int i = 0; i < 10 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  EXPECT_EQ(now_ratio, 0.05);
  EXPECT_EQ(logs_of("decreaseStart").size(), 1u);
  EXPECT_NEAR(made->primary_figures.open_sheet, 0.02, 1e-12);
}

// The balancing pass ends with de-leveraging: near the liquidation price it
// closes the last slice at market and leaves the legs flat.
TEST_F(SpotSwapRoundTest, ABalancingPassDeleveragesNearTheLiquidationPrice) {
  opened_slices(1);
  made->primary_last_price = 20000;
  sim.set_liquidation_price(SWAP, 21000, KEY);
  run(made->balance_pass());
  EXPECT_EQ(logs_of("decreaseStart").size(), 1u);
  expect_last_orders(2, "buy", "sell");
  EXPECT_EQ(made->primary_figures.open_sheet, 0);
  EXPECT_FALSE(made->auto_balance);
}

// The re-split runs only when the distance exceeds 1 / the swap leverage by
// more than `decrease_ratio`, and moves only the spot's excess over its
// share by leverage.
TEST_F(SpotSwapRoundTest, TheResplitMovesTheSpotExcessOnlyFarFromLiquidation) {
  // (name, the distance measured, the spot's figure, the amount moved)
  using Case = std::tuple<const char*, std::optional<double>, double, double>;
  const Case cases[] = {
      {"no distance measured", std::nullopt, 766.66666667, 0},
      {"not far enough: 0.6 - 0.5 is not above 0.1", 0.6, 766.66666667, 0},
      {"far: the spot's excess over two thirds", 0.7, 766.66666667, 33.33333333},
      {"far, the spot at its share", 0.7, 666.66666667, 0},
  };
  for (const auto& [name, now_ratio, spot_now, moved] : cases) {
    SCOPED_TRACE(name);
    prepared();
    sim.set_balance("USDT", spot_now, KEY);
    made->secondary_figures.currency_now = spot_now;
    const std::size_t moves_before = sim.requests("transfer").size();
    run(made->resplit(now_ratio));
    EXPECT_EQ(sim.requests("transfer").size(), moves_before + (moved > 0 ? 1 : 0));
    EXPECT_NEAR(made->secondary_figures.currency_now, spot_now - moved, 1e-8);
    EXPECT_NEAR(made->primary_figures.currency_now, 333.33333333 + moved, 1e-8);
  }
}

// ---- the raise ----

// A raise of 100 on 1000 at swap leverage 3: the shares become 275 and 825
// and the swap's quarter of the addition moves to the futures wallet, booked
// there once confirmed; a refused move leaves the whole addition on spot.
// The cap and the spot's free USDT refuse before anything changes.
TEST_F(SpotSwapHedgeTest, ARaiseSplitsAgainMovesTheSwapShareAndRefusesPastTheCapOrTheFreeBalance) {
  struct Case {
    const char* name;
    double spot_usdt;
    std::int64_t cap;
    bool move_refused;
    std::optional<int> code;
    double swap_now, spot_now;
  };
  const Case cases[] = {
      {"moved", 850, 1000000, false, std::nullopt, 275, 825},
      {"exactly at the cap", 850, 1100, false, std::nullopt, 275, 825},
      {"move refused", 850, 1000000, true, std::nullopt, 250, 850},
      {"past the cap", 850, 1099, false, 10018, 250, 750},
      {"spot short", 849.99, 1000000, false, 304, 250, 750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_accounts(c.spot_usdt);
    sim.set_futures_balance("USDT", 250, KEY);
    ready(params_of(true, 3));
    made->max_total_trade = c.cap;
    made->primary_figures.currency_init = made->primary_figures.currency_now = 250;
    made->secondary_figures.currency_init = made->secondary_figures.currency_now = 750;
    if (c.move_refused) refuse_next_transfer();
    const std::size_t moves_before = sim.requests("transfer").size();
    if (c.code) {
      const auto refusal = refusal_of(made->change_open_trade(100));
      EXPECT_EQ(refusal.code, Json(*c.code));
      EXPECT_EQ(made->total_open_trade, 1000);
      EXPECT_EQ(made->primary_figures.currency_init, 250);
      EXPECT_EQ(sim.requests("transfer").size(), moves_before);
    } else {
      run(made->change_open_trade(100));
      EXPECT_EQ(made->total_open_trade, 1100);
      EXPECT_EQ(made->primary_figures.currency_init, 275);
      EXPECT_EQ(made->secondary_figures.currency_init, 825);
      ASSERT_EQ(sim.requests("transfer").size(), moves_before + 1);
      EXPECT_NEAR(sim.margin("USDT", KEY).wallet, c.move_refused ? 250 : 275, 1e-9);
    }
    EXPECT_EQ(made->primary_figures.currency_now, c.swap_now);
    EXPECT_EQ(made->secondary_figures.currency_now, c.spot_now);
  }
}

// ---- the record's figures ----

// The legs' caches only, one level a side; an empty side is no level.
void cache(HedgeLeg& leg, std::optional<double> bid, std::optional<double> ask) {
  model::market_data::BookSnapshot snapshot;
  if (bid) snapshot.bids = {{*bid, 1}};
  if (ask) snapshot.asks = {{*ask, 1}};
  leg.dao->_handler_book(lib::value_text::str(leg.identifier), snapshot);
}

// Both legs valued at their book mids, the short on the swap and the long on
// spot whichever leg is primary, against their allotments with the fee cost
// added back; the record carries that net income, the funding collected and
// what the legs hold beyond their open value over their leverage (never
// below 0). The primary books 104/106 and the secondary 104.5/105.5 (both
// mids 105); primary: open 2 coin for 200 less a fee of 0.1, now 99.9 of
// 100; secondary: 2.002 coin less 0.002 paid in coin for 200, now 200 of
// 200; fee cost 0.3. With no position each leg is worth its currency.
TEST_F(SpotSwapHedgeTest, TheRecordValuesBothLegsAtTheirMidsAndTellsTheFundingAndTheUnusedInvestment) {
  struct Case {
    const char* name;
    bool high;
    double swap_leverage;
    bool opened;
    double now_currency, net_income, left_trade;
  };
  const std::vector<Case> cases = {
      // high: the primary short gives -10.1 and is worth 89.8, the secondary long 10 and 210.
      {"high", true, 3, true, 299.8, 0.1, 33.23},
      // low: the primary long gives 10.1 and is worth 110, the secondary short -10 and 190.
      {"low", false, 3, true, 300.0, 0.3, 33.23},
      // 99.9 - 200 / 2 on the swap and 0 on spot: -0.1, told as 0.
      {"below nothing", true, 2, true, 299.8, 0.1, 0},
      {"nothing open", true, 2, false, 299.9, 0.2, 299.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ready(params_of(c.high, c.swap_leverage));
    made->primary_figures = {};
    made->secondary_figures = {};
    auto& first = made->primary_figures;
    auto& second = made->secondary_figures;
    first.currency_now = 99.9;
    first.currency_init = 100;
    second.currency_now = second.currency_init = 200;
    if (c.opened) {
      first.open_coin = 2;
      first.open_currency = 200;
      first.open_currency_fee = -0.1;
      second.open_coin = 2.002;
      second.open_coin_fee = -0.002;
      second.open_currency = 200;
    }
    made->fee_cost = 0.3;
    made->fund_income = 1.23456789;
    cache(made->primary, 104, 106);
    cache(made->secondary, 104.5, 105.5);
    const Json record = made->status_record();
    EXPECT_DOUBLE_EQ(record["net_income"].get<double>(), c.net_income);
    EXPECT_EQ(record["total_income"].get<double>(), 1.23456789);
    EXPECT_DOUBLE_EQ(record["left_trade"].get<double>(), c.left_trade);
    EXPECT_DOUBLE_EQ(made->now_currency, c.now_currency);
    EXPECT_DOUBLE_EQ(made->net_income, c.net_income);
  }
}

// A leg without both sides of its book, or with a mid of 0, leaves the last
// valuation standing (a resumed hedge's restored net income included), and so
// does a hedge with no direction yet.
TEST_F(SpotSwapHedgeTest, WithoutAUsableMidOrADirectionTheStoredFiguresStand) {
  struct Case {
    const char* name;
    std::optional<double> bid, ask;
    bool directed;
  };
  const std::vector<Case> cases = {
      {"no ask", 20000, std::nullopt, true},
      {"no bid", std::nullopt, 20000, true},
      {"a mid of 0", 0, 0, true},
      {"no direction", 19999, 20000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ready();
    made->primary_figures.open_coin = made->secondary_figures.open_coin = 0.01;
    made->primary_figures.open_currency = made->secondary_figures.open_currency = 200;
    made->net_income = 7.5;
    made->now_currency = 1007.5;
    cache(made->primary, 19999, 20000);
    cache(made->secondary, c.bid, c.ask);
    if (!c.directed) made->high = made->low = false;
    EXPECT_EQ(made->get_now_currency_and_net_income(), (std::pair<double, double>{1007.5, 7.5}));
    EXPECT_EQ(made->status_record()["net_income"].get<double>(), 7.5);
  }
}

}  // namespace
