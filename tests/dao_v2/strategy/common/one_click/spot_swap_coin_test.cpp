// The spot-swap funding hedge body as the Binance coin-margined class on the
// simulated Binance spot and COIN-M venues, in virtual time: the ETH USD
// perpetual sold against ETH spot bought. Its init, the preparation of the
// accounts at a fresh or a resumed start and its refusals, funding booked
// by the hour in the coin, and the end of a close-and-exit.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "lib/exception_util.h"
#include "strategy/auto_one_strategy.h"
#include "support/spot_swap_fixture.h"

namespace {

namespace fixture = support::first_gen_hedge_fixture;
namespace first_gen = dao_v2::strategy::common::one_click_first_gen;
using fixture::KEY;
using lib::Json;
using CoinClass = dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_coin::HedgingPositiveSpotSwapCoin;

constexpr const char* SPOT = "eth_usdt:binance";
constexpr const char* SWAP = "eth_usd_swap:binance";

// The perpetual sold (the primary in direction high), an investment of 1000.
Json params_of(bool high = true) {
  return support::spot_swap_fixture::hedge_params(SWAP, SPOT, KEY, high, 3, 2);
}

class SpotSwapCoinTest : public support::spot_swap_fixture::SpotSwapFixture<CoinClass> {
 protected:
  void SetUp() override {
    SpotSwapFixture::SetUp();
    sim.add_pair(support::strategy_e2e::usdt_pair("eth"));
    sim.add_pair(support::binance_coin_swap("eth"));
    fresh_accounts();
  }

  // 1000 USDT on spot, no coin, an empty COIN-M wallet, the swap isolated at 10.
  void fresh_accounts(double usdt = 1000) {
    sim.set_balance("USDT", usdt, KEY);
    sim.set_balance("ETH", 0, KEY);
    sim.set_futures_balance("ETH", 0, KEY);
    sim.set_isolated(SWAP, true, KEY);
    sim.set_leverage(SWAP, 10, KEY);
  }
  std::shared_ptr<CoinClass> ready(Json params = params_of()) { return make_ready(std::move(params)); }
  void start(bool& done) { start_at(done, 2000); }
};

// ---- init ----

// Both legs trade at 1 whatever the parameters ask, in either direction; the
// legs are sized by value, balanced within 1 %, and funding is collected by
// the hour in the coin.
TEST_F(SpotSwapCoinTest, InitSetsBothLegsAtOneByValueWithHourlyFundingInCoin) {
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high" : "low");
    ready(params_of(high));
    EXPECT_EQ(made->primary_leverage, 1);
    EXPECT_EQ(made->secondary_leverage, 1);
    EXPECT_EQ(made->primary.order->leverage, 1);
    EXPECT_EQ(made->secondary.order->leverage, 1);
    EXPECT_FALSE(made->is_equal_amount);
    EXPECT_DOUBLE_EQ(made->auto_balance_ratio, 0.01);
    EXPECT_EQ(made->funding.period_ms, first_gen::ONE_HOUR_MS);
    EXPECT_EQ(made->funding.pace, first_gen::FundingRules::Pace::until_answered);
    EXPECT_TRUE(made->funding.in_coin);
  }
}

// The runner builds the class under its Binance coin-margined name.
TEST_F(SpotSwapCoinTest, TheRunnerBuildsTheClassUnderItsBinanceCoinName) {
  support::spot_swap_fixture::expect_registered<CoinClass>(strategy::auto_one_strategy::BINANCE_SPOT_SWAP_COIN,
                                                           params_of());
}

// ---- the preparation at a start ----

// A fresh hedge keeps the whole investment on the spot leg and moves
// nothing: the swap is switched to cross and set to 3 at the exchange.
TEST_F(SpotSwapCoinTest, AFreshStartKeepsTheInvestmentOnSpotAndMovesNothing) {
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high" : "low");
    fresh_accounts();
    ready(params_of(high));
    const std::size_t moves_before = sim.requests("transfer").size();
    bool done = false;
    start(done);
    ASSERT_FALSE(done);
    ASSERT_FALSE(logs_of("adjustLeverage").empty());
    EXPECT_EQ(logs_of("adjustLeverage").back()["params"], (Json{{"leverage", 3}}));
    EXPECT_EQ(sim.leverage(SWAP, KEY), 3);
    EXPECT_FALSE(sim.isolated(SWAP, KEY));
    EXPECT_EQ(sim.requests("transfer").size(), moves_before);
    const auto& spot = high ? made->secondary_figures : made->primary_figures;
    const auto& swap = high ? made->primary_figures : made->secondary_figures;
    EXPECT_EQ(spot.currency_init, 1000);
    EXPECT_EQ(spot.currency_now, 1000);
    EXPECT_EQ(swap.currency_init, 0);
    EXPECT_EQ(made->version, "v2");
    EXPECT_TRUE(made->create_time.has_value());
    stop(done);
  }
}

// Coin on the COIN-M account refuses a fresh start as a stop with its key,
// as the spot checks do; nothing changes on the exchange.
TEST_F(SpotSwapCoinTest, ARefusedPreparationStopsWithItsKeyAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Json stop_params;
  };
  const Case cases[] = {
      {"coin on the contract account", [this] { sim.set_futures_balance("ETH", 0.5, KEY); },
       Json{{"log_key", "futureHasBalance"}, {"log_type", "error"}}},
      {"spot short of the investment", [this] { fresh_accounts(999.99); },
       Json{{"log_key", "spotBalanceNotEnough"}, {"log_type", "error"}, {"params", {{"name", "USDT"}}}}},
      {"coin on spot", [this] { sim.set_balance("ETH", 0.5, KEY); },
       Json{{"log_key", "spotCoinBalanceHasPosition"}, {"log_type", "error"}, {"params", {{"name", "ETH"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_accounts();
    ready();
    runner->close_responses.clear();
    c.arrange();
    bool done = false;
    start(done);
    wait_end(done, 10);
    ASSERT_TRUE(done);
    ASSERT_EQ(runner->close_responses.size(), 1u);
    EXPECT_TRUE(runner->close_responses[0].is_stop);
    EXPECT_EQ(runner->close_responses[0].stop_params, c.stop_params);
    EXPECT_TRUE(sim.isolated(SWAP, KEY));
    EXPECT_EQ(sim.leverage(SWAP, KEY), 10);
    EXPECT_EQ(made->secondary_figures.currency_init, 0);
  }
}

// A hedge whose spot leg holds a share resumes without the fresh checks,
// whatever the swap leg's share; resumed in close-only mode with no short
// on the swap, there is nothing to close: the run ends before its processes.
TEST_F(SpotSwapCoinTest, AResumedStartNeedsOnlyTheSpotShareAndAShortToClose) {
  struct Case {
    const char* name;
    bool only_close;
    bool runs;
  };
  const Case cases[] = {
      {"resumed", false, true},
      {"resumed close-only, no short", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_accounts(0);
    ready();
    runner->close_responses.clear();
    made->secondary_figures.currency_init = made->secondary_figures.currency_now = 1000;
    made->is_only_close = c.only_close;
    const std::size_t leverage_lines = logs_of("adjustLeverage").size();
    const int funding_asks = sim.asked("fundDetails");
    bool done = false;
    start(done);
    if (!c.runs) wait_end(done, 10);
    EXPECT_EQ(done, !c.runs);
    EXPECT_EQ(logs_of("adjustLeverage").size(), leverage_lines) << "no fresh set-up";
    EXPECT_EQ(sim.leverage(SWAP, KEY), 10);
    EXPECT_TRUE(logs_of("spotBalanceNotEnough").empty());
    // Only a run that got ready starts its processes, funding among them.
    EXPECT_EQ(sim.asked("fundDetails") > funding_asks, c.runs);
    if (c.runs) {
      EXPECT_TRUE(made->core.run_state);
      stop(done);
    } else {
      ASSERT_EQ(runner->close_responses.size(), 1u);
      EXPECT_TRUE(runner->close_responses[0].is_stop);
    }
  }
}

// ---- the raise ----

// A raise goes to the spot leg alone and moves nothing; past the cap, or
// beyond what the spot account holds free for the unspent share and the
// addition, it is refused and nothing changes.
TEST_F(SpotSwapCoinTest, ARaiseGoesToTheSpotLegAloneAndMovesNothing) {
  struct Case {
    const char* name;
    double free_usdt;
    std::int64_t cap;
    std::optional<int> refused_with;
  };
  const Case cases[] = {
      {"raised", 1100, 1000000, std::nullopt},
      {"past the cap", 1100, 1099, 10018},
      {"spot short", 1099.99, 1000000, 304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_accounts(c.free_usdt);
    ready();
    made->max_total_trade = c.cap;
    made->secondary_figures.currency_init = made->secondary_figures.currency_now = 1000;
    const std::size_t moves_before = sim.requests("transfer").size();
    const double expected = c.refused_with ? 1000 : 1100;
    if (c.refused_with) {
      EXPECT_EQ(refusal_of(made->change_open_trade(100)).code, Json(*c.refused_with));
    } else {
      run(made->change_open_trade(100));
    }
    EXPECT_EQ(made->total_open_trade, expected);
    EXPECT_EQ(made->secondary_figures.currency_init, expected);
    EXPECT_EQ(made->secondary_figures.currency_now, expected);
    EXPECT_EQ(made->primary_figures.currency_init, 0);
    EXPECT_EQ(sim.requests("transfer").size(), moves_before);
  }
}

// ---- funding ----

// Payments come by the hour in the coin: each hour is its own period, their
// sum is kept as coin not yet sold (the quote figures untouched), the
// current hour's payment is told, and the next pass books nothing again.
TEST_F(SpotSwapCoinTest, FundingIsBookedByTheHourAsCoinNotYetSold) {
  constexpr std::int64_t HOUR_S = 3600;
  const std::int64_t now_s = 1767225600 + 5 * HOUR_S + 120;  // two minutes into an hour
  const std::int64_t hour_s = now_s - now_s % HOUR_S;
  clock.set_wall(static_cast<double>(now_s));
  ready();
  const std::string symbol = made->primary.order->symbol.get<std::string>();
  sim.add_funding_entry({KEY, SWAP, symbol, "ETH", 0.0012, (hour_s - 2 * HOUR_S) * 1000 + 5});
  sim.add_funding_entry({KEY, SWAP, symbol, "ETH", 0.0007, (hour_s - HOUR_S) * 1000 + 5});
  sim.add_funding_entry({KEY, SWAP, symbol, "ETH", 0.0004, hour_s * 1000 + 5});
  made->fund_income_time = (hour_s - 3 * HOUR_S) * 1000;
  made->core.run_state = true;
  run(made->fund_income_pass());
  EXPECT_DOUBLE_EQ(made->fund_income_left_coin, 0.0023);
  EXPECT_EQ(made->fund_income, 0);
  EXPECT_EQ(made->total_income, 0);
  const Json expected{{std::to_string(hour_s - 2 * HOUR_S), 0.0012},
                      {std::to_string(hour_s - HOUR_S), 0.0007},
                      {std::to_string(hour_s), 0.0004}};
  EXPECT_EQ(made->fund_list, expected);
  EXPECT_EQ(made->fund_income_time, hour_s * 1000);
  ASSERT_EQ(logs_of("fundIncome").size(), 1u);
  run(made->fund_income_pass());
  EXPECT_DOUBLE_EQ(made->fund_income_left_coin, 0.0023);
  EXPECT_EQ(logs_of("fundIncome").size(), 1u);
  made->core.run_state = false;
}

// ---- openings ----

// How the exchange meets the coin moves of one opening, and what follows.
struct MoveCase {
  const char* name;
  support::SimFault fault;
  int times;
  bool performed;
  bool sold;
  std::size_t moves;
};

// Each case on fresh accounts: a short left by one would be read by the next.
class SpotSwapCoinRoundTest : public SpotSwapCoinTest, public ::testing::WithParamInterface<MoveCase> {
 protected:
  void TearDown() override {
    SpotSwapCoinTest::TearDown();
    conf::process_config::reset_for_tests();
  }
  // A hedge of 1000 on spot, its swap in cross margin, running; slices of
  // 200 bought at the ask.
  void prepared() {
    fresh_accounts();
    sim.set_isolated(SWAP, false, KEY);
    ready();
    made->secondary_figures.currency_init = made->secondary_figures.currency_now = 1000;
    made->version = "v2";
    made->spot_open_price_type = "over";
    made->core.run_state = true;
    // The swap bid 0.45 % above the spot ask: the opening spread holds.
    book(made->primary, 2009, 2010);
    book(made->secondary, 1999, 2000);
  }
  // One opening at the books' prices; `failure` the text of what it raised.
  void open(bool& done) {
    auto guarded = [](std::shared_ptr<CoinClass> hedge, std::string& failure) -> boost::asio::awaitable<void> {
      try {
        co_await hedge->open_slice(dao_v2::strategy::common::one_click_hedge::Decision{
            dao_v2::strategy::common::hedging_base::Operation::open_high, 2009, 2000, 0.0005, std::nullopt,
            std::nullopt, std::nullopt});
      } catch (...) {
        failure = lib::exception_util::get_msg(std::current_exception());
      }
    };
    in_background(guarded(made, failure), done);
    wait_end(done, 60);
  }
  std::string failure;
  // The exchange meets the next coin moves as the case says.
  void meet_moves(const MoveCase& c) {
    if (c.times == 0) return;
    support::SimFailure failure_of_move;
    failure_of_move.fault = c.fault;
    failure_of_move.operation = "transfer";
    failure_of_move.times = c.times;
    failure_of_move.performed = c.performed;
    sim.inject(failure_of_move);
  }
};

// The spot coin is bought first and moved to the COIN-M account; only a move
// known to have arrived (answered, or the spot coin seen gone) lets the swap
// be sold for the value bought. A move that never arrives within its ten
// tries sells nothing: the unknown move and the imbalance are told, and the
// next balancing is asked for.
TEST_P(SpotSwapCoinRoundTest, AnOpeningSellsTheSwapOnlyOnceTheBoughtCoinReachedTheSwapAccount) {
  const MoveCase& c = GetParam();
  prepared();
  meet_moves(c);
  bool done = false;
  open(done);
  ASSERT_TRUE(done);
  EXPECT_EQ(failure, "");
  const auto spot_orders = orders_on(SPOT);
  ASSERT_EQ(spot_orders.size(), 1u);
  EXPECT_EQ(spot_orders[0].side, "buy");
  EXPECT_NEAR(made->secondary_figures.open_currency, 200, 1);
  EXPECT_EQ(sim.requests("transfer").size(), c.moves);
  const auto swap_orders = orders_on(SWAP);
  if (c.sold) {
    ASSERT_EQ(swap_orders.size(), 1u);
    EXPECT_EQ(swap_orders[0].side, "sell");
    EXPECT_EQ(made->primary_figures.open_sheet, 20) << "200 USD in contracts of 10";
    EXPECT_GT(sim.margin("ETH", KEY).wallet, 0.09);
    EXPECT_TRUE(logs_of("transferUnknown").empty());
    EXPECT_FALSE(made->need_auto_balance);
  } else {
    EXPECT_TRUE(swap_orders.empty());
    EXPECT_EQ(made->primary_figures.open_sheet, 0);
    EXPECT_EQ(logs_of("transferUnknown").size(), 1u);
    EXPECT_EQ(logs_of("positionImbalance").size(), 1u);
    EXPECT_TRUE(made->need_auto_balance);
  }
  made->core.run_state = false;
}

// After an opening of 20 contracts, a close buys the whole short back (one
// slice of 200 is all of it) and moves the coin it freed back to spot; only
// a move known to have arrived lets the spot coin be sold.
TEST_P(SpotSwapCoinRoundTest, AClosingSellsTheCoinOnlyOnceItCameBackToSpot) {
  const MoveCase& c = GetParam();
  prepared();
  bool opened = false;
  open(opened);
  ASSERT_TRUE(opened);
  ASSERT_EQ(made->primary_figures.open_sheet, 20);
  // The close on the figures as booked, without the position re-read.
  conf::process_config::get().auto_sync_position = false;
  meet_moves(c);
  const std::size_t moves_before = sim.requests("transfer").size();
  bool done = false;
  auto guarded = [](std::shared_ptr<CoinClass> hedge, std::string& failed) -> boost::asio::awaitable<void> {
    try {
      co_await hedge->close_slice(dao_v2::strategy::common::one_click_hedge::Decision{
          dao_v2::strategy::common::hedging_base::Operation::close_high, 2010, 1999, std::nullopt, std::nullopt,
          std::nullopt, std::nullopt});
    } catch (...) {
      failed = lib::exception_util::get_msg(std::current_exception());
    }
  };
  in_background(guarded(made, failure), done);
  wait_end(done, 60);
  ASSERT_TRUE(done);
  EXPECT_EQ(failure, "");
  const auto swap_orders = orders_on(SWAP);
  ASSERT_EQ(swap_orders.size(), 2u);
  EXPECT_EQ(swap_orders[1].side, "buy");
  EXPECT_EQ(made->primary_figures.open_sheet, 0);
  EXPECT_EQ(sim.requests("transfer").size() - moves_before, c.moves);
  const auto spot_orders = orders_on(SPOT);
  if (c.sold) {
    ASSERT_EQ(spot_orders.size(), 2u);
    EXPECT_EQ(spot_orders[1].side, "sell");
    EXPECT_LT(sim.balance("ETH", KEY).total, 0.001) << "the last slice sells all the spot coin";
    EXPECT_TRUE(logs_of("transferUnknown").empty());
  } else {
    EXPECT_EQ(spot_orders.size(), 1u);
    EXPECT_EQ(logs_of("transferUnknown").size(), 1u);
    EXPECT_TRUE(made->need_auto_balance);
  }
  made->core.run_state = false;
}

INSTANTIATE_TEST_SUITE_P(
    CoinMoves, SpotSwapCoinRoundTest,
    ::testing::Values(MoveCase{"answered", support::SimFault::refused, 0, false, true, 1},
                      MoveCase{"refused_twice_then_answered", support::SimFault::refused, 2, false, true, 3},
                      MoveCase{"answer_lost_coin_gone", support::SimFault::no_answer, 1, true, true, 1},
                      MoveCase{"refused_every_time", support::SimFault::refused, 12, false, false, 10}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// ---- the end ----

// A close-and-exit moves nothing back: the figures are cleared once a fresh
// read finds no short and none is booked, and kept while one is.
TEST_F(SpotSwapCoinTest, CloseAndExitClearsTheFiguresOnlyWithTheSwapFlat) {
  for (const double booked_sheet : {0.0, 3.0}) {
    SCOPED_TRACE(booked_sheet == 0 ? "flat" : "a short booked");
    fresh_accounts(1000);
    ready();
    runner->close_responses.clear();
    made->secondary_figures.currency_init = made->secondary_figures.currency_now = 1000;
    made->primary_figures.open_sheet = booked_sheet;
    made->create_time = 1700000000000;
    made->fund_income = 1.5;
    made->is_only_close = true;
    const std::size_t moves_before = sim.requests("transfer").size();
    bool done = false;
    start(done);
    wait_end(done, 20);
    ASSERT_TRUE(done);
    ASSERT_EQ(runner->close_responses.size(), 1u);
    EXPECT_TRUE(runner->close_responses[0].is_stop);
    EXPECT_EQ(sim.requests("transfer").size(), moves_before);
    if (booked_sheet == 0) {
      EXPECT_EQ(made->secondary_figures.currency_init, 0);
      EXPECT_EQ(made->fund_income, 0);
      EXPECT_FALSE(made->create_time.has_value());
    } else {
      EXPECT_EQ(made->secondary_figures.currency_init, 1000);
      EXPECT_EQ(made->fund_income, 1.5);
      EXPECT_EQ(made->create_time, 1700000000000);
    }
  }
}

}  // namespace
