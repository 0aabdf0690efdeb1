// The spot-swap funding hedge body as the OKX coin-margined class on the
// simulated OKX spot and ETH-USD swap of one trading account, in virtual
// time. What the class does unlike the Binance coin one: the account mode
// checked at every start, and no coin moved at all, neither at an opening
// (the spot buy first, then the swap sold for the value it filled), a
// closing (the swap bought back first, then the coin it freed sold), the
// funding coin's sale nor the balancing; the position re-read and the
// balancing read the one account through the swap leg.
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/strategy/auto_for_one/okex/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/common/one_click/spot_swap_booking.h"
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "lib/exception_util.h"
#include "strategy/auto_one_strategy.h"
#include "support/spot_swap_fixture.h"

namespace {

using CoinClass = dao_v2::strategy::auto_for_one::okex::hedging_positive_spot_swap_coin::HedgingPositiveSpotSwapCoin;
using dao_v2::strategy::common::hedging_base::Operation;
using dao_v2::strategy::common::one_click_hedge::Decision;
using lib::Json;
using support::first_gen_hedge_fixture::KEY;

constexpr const char* SPOT = "eth_usdt:okex";
constexpr const char* SWAP = "eth_usd_swap:okex";

// The perpetual sold (the primary in direction high), an investment of 1000.
Json params_of(bool high = true) { return support::spot_swap_fixture::hedge_params(SWAP, SPOT, KEY, high, 3, 2); }

class SpotSwapOkxCoinTest : public support::spot_swap_fixture::SpotSwapFixture<CoinClass> {
 protected:
  void SetUp() override {
    SpotSwapFixture::SetUp();
    sim.add_pair(support::okex_pair("eth"));
    sim.add_pair(support::okex_inverse_swap("eth"));
    sim.set_unified_account(true, KEY);
    fresh_accounts();
  }
  void TearDown() override {
    if (made) made->core.run_state = false;
    SpotSwapFixture::TearDown();
    conf::process_config::reset_for_tests();
  }

  // `usdt` in the trading account, no coin, the swap at 10, the account in
  // the spot-and-futures mode.
  void fresh_accounts(double usdt = 1000) {
    sim.set_balance("USDT", usdt, KEY);
    sim.set_balance("ETH", 0, KEY);
    sim.set_leverage(SWAP, 10, KEY);
    sim.set_account_level(2, KEY);
  }
  std::shared_ptr<CoinClass> ready(Json params = params_of()) { return make_ready(std::move(params)); }
  void start(bool& done) { start_at(done, 2000); }
  std::size_t moves() const { return sim.requests("transfer").size(); }

  // A running hedge of 1000 on spot, slices of 200 bought at the ask, the
  // swap bid 0.45 % above the spot ask.
  void prepared(const std::string& version = "v2") {
    fresh_accounts();
    ready();
    made->secondary_figures.currency_init = made->secondary_figures.currency_now = 1000;
    made->total_open_trade = 1000;
    made->version = version;
    made->spot_open_price_type = "over";
    made->core.run_state = true;
    book(made->primary, 2009, 2010);
    book(made->secondary, 1999, 2000);
  }
  // One slice of the kind at the books' prices; `failure` the text of what it raised.
  void slice(bool open) {
    auto guarded = [](std::shared_ptr<CoinClass> hedge, bool opening,
                      std::string& failed) -> boost::asio::awaitable<void> {
      try {
        if (opening) {
          co_await hedge->open_slice(
              Decision{Operation::open_high, 2009, 2000, 0.0005, std::nullopt, std::nullopt, std::nullopt});
        } else {
          co_await hedge->close_slice(
              Decision{Operation::close_high, 2010, 1999, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        }
      } catch (...) {
        failed = lib::exception_util::get_msg(std::current_exception());
      }
    };
    bool done = false;
    in_background(guarded(made, open, failure), done);
    wait_end(done, 60);
    ASSERT_TRUE(done);
    EXPECT_EQ(failure, "");
  }
  std::string failure;
};

// ---- init ----

// The runner builds the class under its OKX coin-margined name; both legs
// trade at 1 by value, balanced within 1 %, funding by the hour in the coin,
// fills booked the OKX way.
TEST_F(SpotSwapOkxCoinTest, TheRunnerBuildsTheClassAtOneByValueWithHourlyFundingInCoin) {
  support::spot_swap_fixture::expect_registered<CoinClass>(strategy::auto_one_strategy::OKEX_SPOT_SWAP_COIN,
                                                           params_of());
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high" : "low");
    ready(params_of(high));
    EXPECT_EQ(made->primary_leverage, 1);
    EXPECT_EQ(made->secondary_leverage, 1);
    EXPECT_FALSE(made->is_equal_amount);
    EXPECT_DOUBLE_EQ(made->auto_balance_ratio, 0.01);
    EXPECT_EQ(made->funding.period_ms, dao_v2::strategy::common::one_click_first_gen::ONE_HOUR_MS);
    EXPECT_TRUE(made->funding.in_coin);
    EXPECT_TRUE(made->rules.booking.v1_books_answer_fee);
    EXPECT_EQ(made->rules.booking.v1_coin_held,
              dao_v2::strategy::common::spot_swap_booking::CoinHeld::total_less_unrealised);
  }
}

// ---- the preparation at a start ----

// A fresh start checks the account mode, keeps the whole investment on spot
// and moves nothing; the swap is set to 3 at the exchange.
TEST_F(SpotSwapOkxCoinTest, AFreshStartChecksTheAccountModeAndMovesNothing) {
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high" : "low");
    fresh_accounts();
    ready(params_of(high));
    const int mode_reads = sim.asked("positionMode");
    bool done = false;
    start(done);
    ASSERT_FALSE(done);
    // The mode read, the exchange's leverage two above the legs' 1, the
    // investment the spot leg's alone, nothing moved.
    const auto legs = made->roles();
    EXPECT_EQ(std::make_tuple(sim.asked("positionMode") > mode_reads, sim.leverage(SWAP, KEY), moves()),
              std::make_tuple(true, 3, std::size_t{0}));
    EXPECT_EQ(std::make_pair(legs.spot_figures.currency_init, legs.swap_figures.currency_init),
              std::make_pair(1000.0, 0.0));
    EXPECT_EQ(made->version, "v2");
    stop(done);
  }
}

// The account in simple mode, the spot short of the investment, or coin in
// the account refuses a fresh start as a stop with its key; the account
// mode refuses a resumed start as well. Nothing moves, the leverage stays.
TEST_F(SpotSwapOkxCoinTest, ARefusedStartStopsWithItsKey) {
  struct Case {
    const char* name;
    int level;
    double usdt, eth;
    bool resumed;
    const char* key;
    const char* named;  // the currency the refusal names, if any
  };
  const Case cases[] = {
      {"simple mode", 1, 1000, 0, false, "okAccountModeError", nullptr},
      {"simple mode, resumed", 1, 1000, 0, true, "okAccountModeError", nullptr},
      {"spot short of the investment", 2, 999.99, 0, false, "spotBalanceNotEnough", "USDT"},
      {"coin in the account", 2, 1000, 0.5, false, "spotCoinBalanceHasPosition", "ETH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_accounts(c.usdt);
    sim.set_balance("ETH", c.eth, KEY);
    sim.set_account_level(c.level, KEY);
    ready();
    if (c.resumed) made->secondary_figures.currency_init = made->secondary_figures.currency_now = 1000;
    runner->close_responses.clear();
    bool done = false;
    start(done);
    wait_end(done, 30);
    ASSERT_TRUE(done);
    ASSERT_EQ(runner->close_responses.size(), 1u);
    Json expected{{"log_key", c.key}, {"log_type", "error"}};
    if (c.named) expected["params"] = Json{{"name", c.named}};
    EXPECT_EQ(runner->close_responses[0].stop_params, expected);
    EXPECT_EQ(sim.leverage(SWAP, KEY), 10);
    EXPECT_EQ(moves(), 0u);
  }
}

// ---- openings and closings ----

// An opening buys the coin first and sells the swap for the value it filled,
// 200 USD in 20 contracts, with nothing moved; a closing buys the whole
// short back first and then sells the coin it freed, again with nothing
// moved, leaving the account without coin. The position re-read before
// each reads both legs from the one account through the swap leg, in
// either accounting.
TEST_F(SpotSwapOkxCoinTest, ARoundTripTradesBothLegsInOrderAndMovesNothing) {
  for (const char* version : {"v2", "v1"}) {
    SCOPED_TRACE(version);
    prepared(version);
    const std::size_t swap_before = orders_on(SWAP).size();
    const std::size_t spot_before = orders_on(SPOT).size();
    slice(true);
    auto swap_orders = orders_on(SWAP);
    auto spot_orders = orders_on(SPOT);
    ASSERT_EQ(spot_orders.size(), spot_before + 1);
    ASSERT_EQ(swap_orders.size(), swap_before + 1);
    EXPECT_EQ(spot_orders.back().side, "buy");
    EXPECT_EQ(swap_orders.back().side, "sell");
    EXPECT_LT(spot_orders.back().id, swap_orders.back().id) << "the spot buy goes first";
    EXPECT_EQ(made->primary_figures.open_sheet, 20);
    EXPECT_NEAR(made->secondary_figures.open_currency, 200, 1);
    EXPECT_EQ(moves(), 0u);
    EXPECT_TRUE(logs_of("transferUnknown").empty());
    EXPECT_FALSE(made->need_auto_balance);

    slice(false);
    swap_orders = orders_on(SWAP);
    spot_orders = orders_on(SPOT);
    ASSERT_EQ(swap_orders.size(), swap_before + 2);
    ASSERT_EQ(spot_orders.size(), spot_before + 2);
    EXPECT_EQ(swap_orders.back().side, "buy");
    EXPECT_EQ(spot_orders.back().side, "sell");
    EXPECT_LT(swap_orders.back().id, spot_orders.back().id) << "the buy-back goes first";
    EXPECT_EQ(made->primary_figures.open_sheet, 0);
    EXPECT_LT(sim.balance("ETH", KEY).total, 0.001) << "the last slice sells the coin it freed";
    EXPECT_EQ(moves(), 0u);
    EXPECT_TRUE(logs_of("positionImbalance").empty());
    made->core.run_state = false;
  }
}

// ---- the funding coin ----

// The unsold funding coin is sold where it lies, under the order lock: no
// move, one market sale, its proceeds in the funding income.
TEST_F(SpotSwapOkxCoinTest, TheFundingCoinIsSoldWithoutAMove) {
  fresh_accounts(0);
  sim.set_balance("ETH", 1, KEY);
  ready();
  made->total_open_trade = 800;
  made->fund_income_left_coin = 0.0412;
  made->secondary_figures.currency_init = made->secondary_figures.currency_now = 800;
  made->core.run_state = true;
  made->is_stopping = false;
  book(made->secondary, 20, 20.01);
  book(made->primary, 19.99, 20);
  run(made->sell_fund_income());
  EXPECT_FALSE(made->order_locked());
  EXPECT_EQ(moves(), 0u);
  const auto sales = orders_on(SPOT);
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(sales[0].side, "sell");
  EXPECT_EQ(sales[0].type, "market");
  EXPECT_GT(made->fund_income, 0);
  EXPECT_LT(made->fund_income_left_coin, 0.0412);
  EXPECT_TRUE(logs_of("transferUnknown").empty());
}

// ---- the balancing ----

// After an opening, the balancing pass reads the one account through the
// swap leg and finds the legs equal; coin that appears in the account beyond
// the short is an excess, sold there with nothing moved.
TEST_F(SpotSwapOkxCoinTest, TheBalancingReadsTheOneAccountAndSellsAnExcessWithoutAMove) {
  prepared();
  made->is_auto_balance = "1";
  slice(true);
  ASSERT_EQ(made->primary_figures.open_sheet, 20);
  run(made->balance_coin());
  EXPECT_TRUE(logs_of("positionImbalance").empty());
  const std::size_t spot_before = orders_on(SPOT).size();
  const double held = sim.balance("ETH", KEY).total;
  sim.set_balance("ETH", held + 0.05, KEY);
  run(made->balance_coin());
  EXPECT_EQ(logs_of("positionImbalance").size(), 1u);
  const auto spot_orders = orders_on(SPOT);
  ASSERT_EQ(spot_orders.size(), spot_before + 1);
  EXPECT_EQ(spot_orders.back().side, "sell");
  EXPECT_EQ(moves(), 0u);
  EXPECT_TRUE(logs_of("transferUnknown").empty());
}

}  // namespace
