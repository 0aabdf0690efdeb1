// The spot-swap funding hedge body as the OKX USDT-margined class on the
// simulated OKX spot and swap of one trading account, in virtual time: the
// BTC perpetual sold against BTC spot bought. What the class does unlike the
// Binance one: the account mode checked at every start, the split rounded
// half up with nothing moved and no cross-margin switch, the raise credited
// to spot against both legs' unopened money, de-leveraging that moves
// nothing and a re-split of the figures alone, and the figures cleared at a
// close-and-exit only with the swap flat.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/auto_for_one/okex/hedging_positive_spot_swap_usdt.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "strategy/auto_one_strategy.h"
#include "support/spot_swap_fixture.h"

namespace {

namespace fixture = support::first_gen_hedge_fixture;
namespace money = dao_v2::strategy::common::one_click_accounts;
using dao_v2::strategy::common::hedging_base::Operation;
using dao_v2::strategy::common::one_click_hedge::Decision;
using fixture::KEY;
using lib::Json;
using OkxClass = dao_v2::strategy::auto_for_one::okex::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt;

constexpr const char* SPOT = "btc_usdt:okex";
constexpr const char* SWAP = "btc_usdt_swap:okex";

// The perpetual sold (the primary in direction high), an investment of 1000
// at swap leverage `leverage`.
Json params_of(bool high = true, Json leverage = 3) {
  return support::spot_swap_fixture::hedge_params(SWAP, SPOT, KEY, high, std::move(leverage), 2);
}

class SpotSwapOkxTest : public support::spot_swap_fixture::SpotSwapFixture<OkxClass> {
 protected:
  void SetUp() override {
    SpotSwapFixture::SetUp();
    sim.add_pair(support::okex_pair("btc"));
    sim.add_pair(support::okex_pair("btc", "swap"));
    sim.set_unified_account(true, KEY);
    fresh_accounts();
  }

  // `usdt` in the trading account, no coin, the swap isolated at 10, the
  // account in the spot-and-futures mode.
  void fresh_accounts(double usdt = 1000) {
    sim.set_balance("USDT", usdt, KEY);
    sim.set_balance("BTC", 0, KEY);
    sim.set_isolated(SWAP, true, KEY);
    sim.set_leverage(SWAP, 10, KEY);
    sim.set_account_level(2, KEY);
  }
  std::shared_ptr<OkxClass> ready(Json params = params_of()) { return make_ready(std::move(params)); }
  void start(bool& done) { start_at(done, 20000); }

  // A running hedge of 1000 at swap leverage 3 (shares 250 and 750), books
  // one tick wide at 20000.
  void prepared() {
    ready();
    const auto legs = made->roles();
    legs.swap_figures.currency_init = legs.swap_figures.currency_now = 250;
    legs.spot_figures.currency_init = legs.spot_figures.currency_now = 750;
    made->version = "v2";
    made->core.run_state = true;
    prices(20000);
  }
  // One slice of 200 opened, both legs at once.
  void open_slice() {
    bool done = false;
    in_background(made->open_slice(Decision{Operation::open_high, 19999, 20000, 0.0005, std::nullopt,
                                            std::nullopt, std::nullopt}),
                  done);
    for (int i = 0; i < 60 && !done; ++i) advance(1);
    ASSERT_TRUE(done);
  }
};

// ---- init ----

// The runner builds the class under its OKX USDT name; its legs trade equal
// coin within a tolerance of 0.3 %.
TEST_F(SpotSwapOkxTest, TheRunnerBuildsTheClassUnderItsOkxUsdtName) {
  support::spot_swap_fixture::expect_registered<OkxClass>(strategy::auto_one_strategy::OKEX_SPOT_SWAP_USDT,
                                                          params_of());
  ready();
  EXPECT_TRUE(made->is_equal_amount);
  EXPECT_EQ(made->auto_balance_ratio, 0.003);
}

// ---- the preparation at a start ----

// A fresh start reads the account mode, sets the exchange leverage to the
// swap's plus 2 and splits the investment by leverage, rounded half up, in
// either direction; no money moves and the margin type is left alone.
TEST_F(SpotSwapOkxTest, AFreshStartSplitsByLeverageHalfUpAndMovesNothing) {
  struct Case {
    const char* name;
    bool high;
    double total, leverage;
    int exchange_leverage;
    double primary_init, secondary_init;
  };
  const Case cases[] = {
      {"high, 1000 at 3", true, 1000, 3, 5, 250, 750},
      {"low, 1000 at 3", false, 1000, 3, 5, 750, 250},
      {"high, 100 at 2", true, 100, 2, 4, 33.33333333, 66.66666667},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_accounts();
    Json params = params_of(c.high, c.leverage);
    params["total_trade"] = c.total;
    params["trade"] = c.total / 5;
    ready(std::move(params));
    const int mode_reads = sim.asked("positionMode");
    bool done = false;
    start(done);
    ASSERT_FALSE(done);
    EXPECT_GT(sim.asked("positionMode"), mode_reads);
    ASSERT_FALSE(logs_of("adjustLeverage").empty());
    EXPECT_EQ(logs_of("adjustLeverage").back()["params"], (Json{{"leverage", c.exchange_leverage}}));
    EXPECT_EQ(sim.leverage(SWAP, KEY), c.exchange_leverage);
    EXPECT_TRUE(sim.requests("transfer").empty());
    EXPECT_TRUE(logs_of("adjustMarginType").empty());
    EXPECT_TRUE(sim.isolated(SWAP, KEY));
    EXPECT_EQ(made->primary_figures.currency_init, c.primary_init);
    EXPECT_EQ(made->primary_figures.currency_now, c.primary_init);
    EXPECT_EQ(made->secondary_figures.currency_init, c.secondary_init);
    EXPECT_EQ(made->version, "v2");
    stop(done);
  }
}

// A refused start ends as the hedge's own stop with the refusal's key and
// changes nothing: the account in simple mode, the spot's free USDT short of
// the investment, a swap position in direction low.
TEST_F(SpotSwapOkxTest, ARefusedStartStopsWithItsKeyAndChangesNothing) {
  struct Case {
    const char* name;
    bool high;
    std::function<void()> arrange;
    Json stop_params;
  };
  const Case cases[] = {
      {"simple account mode", true, [this] { sim.set_account_level(1, KEY); },
       Json{{"log_key", "okAccountModeError"}, {"log_type", "error"}}},
      {"spot short of the investment", true, [this] { sim.set_balance("USDT", 999.99, KEY); },
       Json{{"log_key", "spotBalanceNotEnough"}, {"log_type", "error"}, {"params", {{"name", "USDT"}}}}},
      {"a short on the swap, direction low", false,
       [this] {
         made->core.run_state = true;
         run(made->leg_orders.one_create_order(made->secondary.order, Json(19999), false, false, Json(1), nullptr,
                                               nullptr, std::nullopt, "limit"));
         made->core.run_state = false;
         sim.set_balance("USDT", 2000, KEY);
       },
       Json{{"log_key", "futureHasPosition"}, {"log_type", "error"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_accounts();
    ready(params_of(c.high));
    prices(20000);
    runner->close_responses.clear();
    c.arrange();
    const std::size_t logs_before = channel->logs.size();
    bool done = false;
    start(done);
    wait_end(done, 30);
    ASSERT_TRUE(done);
    ASSERT_EQ(runner->close_responses.size(), 1u);
    EXPECT_TRUE(runner->close_responses[0].is_stop);
    Json stop_params = runner->close_responses[0].stop_params;
    // The account-mode refusal also carries the reading's text.
    if (c.stop_params["log_key"] == "okAccountModeError") stop_params.erase("params");
    EXPECT_EQ(stop_params, c.stop_params);
    std::vector<Json> told;
    for (std::size_t i = logs_before; i < channel->logs.size(); ++i) {
      if (channel->logs[i].data.value("log_key", Json()) == c.stop_params["log_key"]) {
        told.push_back(channel->logs[i].data);
      }
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(sim.leverage(SWAP, KEY), 10);
    EXPECT_EQ(made->primary_figures.currency_init, 0);
    EXPECT_EQ(made->secondary_figures.currency_init, 0);
  }
}

// ---- the raise ----

// A raise of 500 on 1000 at swap leverage 3 with 150 opened on the swap and
// 450 on spot: the shares become 375 and 1125 and the whole addition goes to
// the spot leg's currency, nothing moved; the free USDT must cover what
// neither leg has opened (900), and the cap holds; a refusal fails the
// command.
TEST_F(SpotSwapOkxTest, ARaiseCreditsSpotAgainstBothLegsUnopenedMoneyAndMovesNothing) {
  // (name, the free USDT, the cap, the refusal's code)
  using Case = std::tuple<const char*, double, std::int64_t, std::optional<int>>;
  const Case cases[] = {
      {"raised", 1000, 1000000, std::nullopt},
      {"free exactly the unopened money", 900, 1000000, std::nullopt},
      {"free short of it", 899.99, 1000000, 304},
      {"past the cap", 1000, 1499, 10018},
  };
  for (const auto& [name, free_usdt, cap, code] : cases) {
    SCOPED_TRACE(name);
    fresh_accounts(free_usdt);
    ready();
    made->max_total_trade = cap;
    made->primary_figures.currency_init = made->primary_figures.currency_now = 250;
    made->secondary_figures.currency_init = made->secondary_figures.currency_now = 750;
    made->primary_figures.open_currency = 150;
    made->secondary_figures.open_currency = 450;
    if (code) {
      // The command itself fails with the refusal, told by no line of its own.
      const auto refusal = refusal_of(made->add_assets(Json{{"add_assets", 500}}));
      EXPECT_EQ(refusal.code, Json(*code));
      EXPECT_TRUE(logs_of("spotBalanceNotEnough").empty());
      EXPECT_TRUE(logs_of("total_trade_error").empty());
      EXPECT_EQ(made->total_open_trade, 1000);
      EXPECT_EQ(made->primary_figures.currency_init, 250);
      EXPECT_EQ(made->secondary_figures.currency_now, 750);
    } else {
      run(made->change_open_trade(500));
      EXPECT_EQ(made->total_open_trade, 1500);
      EXPECT_EQ(made->primary_figures.currency_init, 375);
      EXPECT_EQ(made->secondary_figures.currency_init, 1125);
      EXPECT_EQ(made->secondary_figures.currency_now, 1250);
    }
    EXPECT_EQ(made->primary_figures.currency_now, 250);
    EXPECT_TRUE(sim.requests("transfer").empty());
  }
}

// ---- openings ----

// One free balance carries both legs of a slice of 1000 at swap leverage 3
// (a margin of 333.33 and a spot cost of 1000): with 95 % of it short of
// that, the slice is cut so that margin and cost together spend it (with
// 1000 free: 237.5 and 712.5, 3 contracts of 0.01 at 20000), and below
// the least slice of two minimum orders nothing is placed.
TEST_F(SpotSwapOkxTest, AnOpeningIsCutToWhatTheOneAccountCarriesForBothLegs) {
  // (name, free USDT, contracts sold and coin bought; 0: nothing placed)
  using Case = std::tuple<const char*, double, double>;
  const Case cases[] = {
      {"carried", 2000, 5},
      {"cut to both legs' need", 1000, 3},
      {"below the least slice", 500, 0},
  };
  for (const auto& [name, free_usdt, contracts] : cases) {
    SCOPED_TRACE(name);
    Json params = params_of();
    params["trade"] = 1000;
    params["total_trade"] = 10000;
    ready(std::move(params));
    const auto legs = made->roles();
    legs.swap_figures.currency_init = legs.swap_figures.currency_now = 2500;
    legs.spot_figures.currency_init = legs.spot_figures.currency_now = 7500;
    made->version = "v2";
    made->core.run_state = true;
    made->spot_open_price_type = "over";
    sim.set_balance("USDT", free_usdt, KEY);
    prices(20000);
    const std::size_t swap_before = orders_on(SWAP).size();
    const std::size_t spot_before = orders_on(SPOT).size();
    open_slice();
    const auto swap_orders = orders_on(SWAP);
    const auto spot_orders = orders_on(SPOT);
    ASSERT_EQ(swap_orders.size(), swap_before + (contracts > 0 ? 1 : 0));
    ASSERT_EQ(spot_orders.size(), spot_before + (contracts > 0 ? 1 : 0));
    if (contracts == 0) continue;
    EXPECT_NEAR(swap_orders.back().amount, contracts, 1e-12);
    EXPECT_NEAR(spot_orders.back().amount, contracts * 0.01, 1e-12);
  }
}

// ---- the balancing ----

// A short larger than the spot coin by a part of a contract: in direction
// high the excess is cut down to whole contracts and one minimum order
// acts; in direction low it is rounded to the nearest contract and must
// reach `min_multiple` (2) minimum orders, else the legs count as equal.
TEST_F(SpotSwapOkxTest, TheShortsExcessInDirectionLowIsRoundedAndMustReachTwoMinimums) {
  // (name, the spot coin against a short of 100 contracts of 0.01, the
  // contracts to buy back in direction high and low; 0: equal)
  using Case = std::tuple<const char*, double, double, double>;
  const Case cases[] = {
      {"1.2 contracts", 0.988, 1, 0},
      {"1.5 contracts", 0.985, 1, 2},
      {"2.6 contracts", 0.974, 2, 3},
  };
  for (const auto& [name, spot_coin, high_sheet, low_sheet] : cases) {
    for (const bool high : {true, false}) {
      SCOPED_TRACE(std::string(name) + (high ? ", high" : ", low"));
      ready(params_of(high));
      prices(20000);
      made->roles().swap_figures.open_price = 20000;
      const auto measured = run(made->measure_usdt({100, spot_coin}));
      const double sheet = high ? high_sheet : low_sheet;
      EXPECT_EQ(measured.verdict.imbalanced, sheet > 0);
      if (sheet > 0) EXPECT_NEAR(measured.verdict.sheet, sheet, 1e-12);
    }
  }
}

// ---- the closing ----

// A closing slice matched on the spot leg is the last once the spot's rest
// after it would come to at most two minimum orders (0.01 each): the spot
// coin a little short of the swap's 6 contracts closes everything at once,
// where one minimum would leave a slice of 3 and a rest.
TEST_F(SpotSwapOkxTest, AClosingSliceIsTheLastWhenTheSpotsRestIsWithinTwoMinimums) {
  // (name, contracts short, spot coin held, contracts the slice buys back)
  using Case = std::tuple<const char*, double, double, double>;
  const Case cases[] = {
      {"rest of 1.99 minimums", 6, 0.0499, 6},
      {"rest of 3.99 minimums", 8, 0.0699, 3},
  };
  for (const auto& [name, contracts, coin, bought_back] : cases) {
    SCOPED_TRACE(name);
    fresh_accounts(10000);
    prepared();
    made->open_trade = 600;
    run(made->leg_orders.one_create_order(made->primary.order, Json(19999), false, false, Json(contracts), nullptr,
                                          nullptr, std::nullopt, "limit"));
    sim.set_balance("BTC", coin, KEY);
    made->primary_figures.open_sheet = contracts;
    made->primary_figures.open_price = 20000;
    made->secondary_figures.open_sheet = coin;
    made->secondary_figures.open_coin = coin;
    made->secondary_figures.open_price = 20000;
    advance(made->balance_update_interval + 1);
    const std::size_t swap_before = orders_on(SWAP).size();
    bool closed = false;
    in_background(made->close_slice(Decision{Operation::close_high, 20000, 19999, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt}),
                  closed);
    for (int i = 0; i < 60 && !closed; ++i) advance(1);
    ASSERT_TRUE(closed);
    const auto swap_orders = orders_on(SWAP);
    ASSERT_EQ(swap_orders.size(), swap_before + 1);
    EXPECT_EQ(swap_orders.back().side, "buy");
    EXPECT_NEAR(swap_orders.back().amount, bought_back, 1e-12);
  }
}

// ---- de-leveraging and the re-split ----

// Near the liquidation price a balancing pass closes a slice of both legs
// at market, read from the short's own record, and moves nothing; the pass
// then splits the legs' currency again by leverage, the swap's share first
// and half up, whatever the distance.
TEST_F(SpotSwapOkxTest, ABalancingPassDeleveragesWithoutAMoveAndSplitsTheFiguresAgain) {
  prepared();
  made->spot_open_price_type = "over";
  open_slice();
  ASSERT_GT(made->primary_figures.open_sheet, 0);
  advance(made->balance_update_interval + 1);
  // The short's record gives the last price the distance is measured from.
  sim.set_price(SWAP, 20000);
  sim.set_liquidation_price(SWAP, 21000, KEY);
  run(made->balance_pass());
  ASSERT_GE(logs_of("decreaseStart").size(), 1u);
  EXPECT_EQ(logs_of("decreaseStart")[0]["params"], (Json{{"percent", 5.0}}));
  EXPECT_EQ(made->primary_figures.open_sheet, 0);
  EXPECT_TRUE(sim.requests("transfer").empty());
  const double total = made->primary_figures.currency_now + made->secondary_figures.currency_now;
  const double swap_share = money::round_to(total / 4, 8, money::Rounding::half_up);
  EXPECT_NEAR(made->primary_figures.currency_now, swap_share, 1e-8);
  EXPECT_NEAR(made->secondary_figures.currency_now, 3 * swap_share, 2e-8);
}

// The re-split of the figures alone, by the legs' leverages in either direction.
TEST_F(SpotSwapOkxTest, TheResplitSharesTheLegsCurrencyByLeverageWithoutAMove) {
  struct Case {
    const char* name;
    bool high;
    double swap_now, spot_now;
    double swap_after, spot_after;
  };
  const Case cases[] = {
      {"high, spot holds the excess", true, 200, 900, 275, 825},
      {"low, swap holds the excess", false, 400, 600, 250, 750},
      {"a third of a cent, half up", true, 0.00000001, 0.00000002, 0.00000001, 0.00000002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ready(params_of(c.high));
    const auto legs = made->roles();
    legs.swap_figures.currency_now = c.swap_now;
    legs.spot_figures.currency_now = c.spot_now;
    run(made->resplit(std::nullopt));
    EXPECT_NEAR(legs.swap_figures.currency_now, c.swap_after, 1e-12);
    EXPECT_NEAR(legs.spot_figures.currency_now, c.spot_after, 1e-12);
    EXPECT_TRUE(sim.requests("transfer").empty());
  }
}

// ---- the end ----

// The figures are cleared at the end of a close-and-exit only when a fresh
// read shows no short and none is booked; nothing is moved back.
TEST_F(SpotSwapOkxTest, TheEndClearsTheFiguresOnlyWithTheSwapFlat) {
  struct Case {
    const char* name;
    double booked_sheet;
    bool exchange_short;
    bool cleared;
  };
  const Case cases[] = {
      {"flat", 0, false, true},
      {"a short booked", 2, false, false},
      {"a short on the exchange", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_accounts();
    ready();
    prices(20000);
    if (c.exchange_short) {
      made->core.run_state = true;
      run(made->leg_orders.one_create_order(made->primary.order, Json(19999), false, false, Json(1), nullptr,
                                            nullptr, std::nullopt, "limit"));
      made->core.run_state = false;
    }
    made->primary_figures.currency_init = made->primary_figures.currency_now = 250;
    made->secondary_figures.currency_init = made->secondary_figures.currency_now = 750;
    made->primary_figures.open_sheet = c.booked_sheet;
    made->create_time = 1700000000000;
    made->fund_income = 1.5;
    run(money::return_funds(*made, *made->accounts, made->rules.wind_down));
    EXPECT_TRUE(sim.requests("transfer").empty());
    EXPECT_EQ(made->primary_figures.currency_init, c.cleared ? 0 : 250);
    EXPECT_EQ(made->secondary_figures.currency_now, c.cleared ? 0 : 750);
    EXPECT_EQ(made->fund_income, c.cleared ? 0 : 1.5);
    EXPECT_EQ(made->create_time.has_value(), !c.cleared);
  }
}

}  // namespace
