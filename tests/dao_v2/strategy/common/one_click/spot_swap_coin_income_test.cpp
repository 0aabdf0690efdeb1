// The Binance coin-margined hedge's funding coin sold on spot, on the
// simulated Binance spot and COIN-M venues in virtual time: when the unsold
// coin is worth a sale, what it moves and sells, how the proceeds are
// booked by direction, and what the order lock, an unfilled sale, a move that
// never arrives and a failing sale leave behind.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_usdt.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "lib/exception_util.h"
#include "support/spot_swap_fixture.h"

namespace {

namespace fixture = support::first_gen_hedge_fixture;
namespace money = dao_v2::strategy::common::one_click_accounts;
using dao_v2::strategy::common::hedging_base::HedgeLeg;
using fixture::KEY;
using lib::Json;
using CoinClass = dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_coin::HedgingPositiveSpotSwapCoin;
using UsdtClass = dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt;

constexpr const char* SPOT = "eth_usdt:binance";
constexpr const char* SWAP = "eth_usd_swap:binance";

// The accounts as the hedge reads them, but a read of the spot coin fails
// while `failing` is set.
class FailingAccounts final : public money::Accounts {
 public:
  explicit FailingAccounts(std::shared_ptr<money::Accounts> real) : real_(std::move(real)) {}
  bool failing = false;
  int failed_reads = 0;

  using Reading = boost::asio::awaitable<std::optional<double>>;
  Reading free_quote(HedgeLeg& spot, bool fresh) override { return real_->free_quote(spot, fresh); }
  Reading quote_total(HedgeLeg& spot, bool fresh) override { return real_->quote_total(spot, fresh); }
  Reading coin_total(HedgeLeg& spot, bool fresh) override {
    if (failing) {
      ++failed_reads;
      throw std::runtime_error("coin read failed");
    }
    return real_->coin_total(spot, fresh);
  }
  Reading coin_free(HedgeLeg& spot, bool fresh) override { return real_->coin_free(spot, fresh); }
  Reading margin_free(HedgeLeg& swap, bool fresh) override { return real_->margin_free(swap, fresh); }
  Reading margin_total(HedgeLeg& swap, bool fresh) override { return real_->margin_total(swap, fresh); }
  Reading short_total(HedgeLeg& swap, bool fresh) override { return real_->short_total(swap, fresh); }
  Reading long_total(HedgeLeg& swap, bool fresh) override { return real_->long_total(swap, fresh); }
  boost::asio::awaitable<void> adjust_leverage(HedgeLeg& swap, double leverage) override {
    return real_->adjust_leverage(swap, leverage);
  }
  boost::asio::awaitable<bool> transfer(HedgeLeg& from, HedgeLeg& to, const std::string& asset_key, double amount,
                                        Json* fail_data) override {
    return real_->transfer(from, to, asset_key, amount, fail_data);
  }
  boost::asio::awaitable<bool> account_ok(HedgeLeg& swap, Json* stop_params) override {
    return real_->account_ok(swap, stop_params);
  }

 private:
  std::shared_ptr<money::Accounts> real_;
};

class SpotSwapCoinIncomeTest : public support::spot_swap_fixture::SpotSwapFixture<CoinClass> {
 protected:
  void SetUp() override {
    SpotSwapFixture::SetUp();
    // Coin in whole hundredths, a hundredth the least order.
    support::SimPair spot = support::strategy_e2e::usdt_pair("eth");
    spot.amount_precision = 2;
    spot.amount_min = 0.01;
    sim.add_pair(spot);
    sim.add_pair(support::binance_coin_swap("eth"));
    sim.set_isolated(SWAP, false, KEY);
  }
  void TearDown() override {
    if (made) made->core.run_state = false;
    SpotSwapFixture::TearDown();
  }

  // A running hedge of `investment` holding `left_coin` of funding unsold,
  // 800 on its spot leg, the spot bid at 20.
  void selling(double investment, double left_coin, bool high = true) {
    sim.set_balance("USDT", 0, KEY);
    sim.set_balance("ETH", 0, KEY);
    sim.set_futures_balance("ETH", 1, KEY);
    make_ready(support::spot_swap_fixture::hedge_params(SWAP, SPOT, KEY, high, 1, 1));
    made->total_open_trade = investment;
    made->fund_income_left_coin = left_coin;
    spot_figures().currency_init = spot_figures().currency_now = 800;
    made->core.run_state = true;
    made->is_stopping = false;
    book(spot_leg(), 20, 20.01);
    book(high ? made->primary : made->secondary, 19.99, 20);
  }
  HedgeLeg& spot_leg() { return made->high ? made->secondary : made->primary; }
  dao_v2::strategy::common::one_click_hedge::LegFigures& spot_figures() { return made->figures(spot_leg()); }
  dao_v2::strategy::common::one_click_hedge::LegFigures& swap_figures() {
    return made->figures(made->high ? made->primary : made->secondary);
  }
  std::size_t moves() const { return sim.requests("transfer").size(); }
};

// The sale waits for twice the spot minimum and a thousandth of the
// investment, offers the unsold coin cut to the pair's hundredths (a sale
// equal to the threshold goes), moves that much from COIN-M and sells it:
// the proceeds net of the 0.1 % fee are funding income and spot currency,
// the coin sold comes off the unsold coin.
TEST_F(SpotSwapCoinIncomeTest, TheUnsoldCoinIsSoldOnceWorthASale) {
  struct Case {
    const char* name;
    double investment;
    double left_coin;
    double sold;  // 0: no sale
    double left_after;
  };
  const Case cases[] = {
      // 800 × 0.001 = 0.8, at 20 a threshold of 0.04 over twice the minimum.
      {"above the threshold", 800, 0.0412, 0.04, 0.0012},
      {"cut below it", 800, 0.0399, 0, 0.0399},
      {"equal to it", 800, 0.04, 0.04, 0},
      // No investment: twice the exchange minimum alone.
      {"no investment", 0, 0.025, 0.02, 0.005},
      // 8000 × 0.001 = 8, a threshold of 0.4 although 0.3 is 30 minimums.
      {"a thousandth of a large investment", 8000, 0.3, 0, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    selling(c.investment, c.left_coin);
    const std::size_t moves_before = moves();
    const std::size_t orders_before = orders_on(SPOT).size();
    const std::size_t notices = logs_of("sell_fund").size();
    run(made->sell_fund_income());
    EXPECT_FALSE(made->order_locked());
    EXPECT_DOUBLE_EQ(made->fund_income_left_coin, c.left_after);
    if (c.sold == 0) {
      EXPECT_EQ(moves(), moves_before);
      EXPECT_EQ(orders_on(SPOT).size(), orders_before);
      EXPECT_EQ(logs_of("sell_fund").size(), notices);
      EXPECT_EQ(made->fund_income, 0);
      EXPECT_EQ(spot_figures().currency_now, 800);
      continue;
    }
    ASSERT_EQ(moves(), moves_before + 1);
    EXPECT_DOUBLE_EQ(sim.requests("transfer").back()["amount"].get<double>(), c.sold);
    ASSERT_EQ(logs_of("sell_fund").size(), notices + 1);
    EXPECT_EQ(logs_of("sell_fund").back()["params"]["amount"], c.left_coin) << "names the whole unsold coin";
    const auto sales = orders_on(SPOT);
    ASSERT_EQ(sales.size(), orders_before + 1);
    EXPECT_EQ(sales.back().side, "sell");
    EXPECT_EQ(sales.back().type, "market");
    EXPECT_DOUBLE_EQ(sales.back().amount, c.sold);
    const double net = c.sold * 20 * 0.999;
    EXPECT_NEAR(made->fund_income, net, 1e-9);
    EXPECT_NEAR(spot_figures().currency_now, 800 + net, 1e-9);
  }
}

// The proceeds go to the spot leg's currency: the secondary's in direction
// high, the primary's in direction low; the swap leg's stays.
TEST_F(SpotSwapCoinIncomeTest, TheProceedsGoToTheSpotLegOfTheDirection) {
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high" : "low");
    selling(800, 0.0412, high);
    swap_figures().currency_now = 5;
    run(made->sell_fund_income());
    EXPECT_NEAR(made->fund_income, 0.7992, 1e-9);
    EXPECT_NEAR((high ? made->secondary_figures : made->primary_figures).currency_now, 800.7992, 1e-9);
    EXPECT_EQ((high ? made->primary_figures : made->secondary_figures).currency_now, 5);
  }
}

// How the coin's way to spot ends: only coin a confirmed move brought is
// sold, never the coin the spot account holds besides (here 0.5); an unknown
// move is told and asks for a balancing; a held lock, or a balancing pass
// reading the accounts, skips the whole attempt.
TEST_F(SpotSwapCoinIncomeTest, OnlyCoinAConfirmedMoveBroughtIsSold) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    double moved_to_spot;  // the spot coin beyond the 0.5 afterwards
    double sold;
    bool unknown_move;
    std::size_t moves;
  };
  const Case cases[] = {
      {"moved and sold", [] {}, 0, 0.04, false, 1},
      {"every move refused",
       [this] {
         support::SimFailure refused;
         refused.fault = support::SimFault::refused;
         refused.operation = "transfer";
         refused.times = 10;
         sim.inject(refused);
       },
       0, 0, true, 10},
      // No short and less coin on COIN-M than the unsold figure: what is there.
      {"the swap account short of it", [this] { sim.set_futures_balance("ETH", 0.03, KEY); },
       0, 0.03, false, 1},
      // A stop on its way as the coin arrives: the sale places nothing.
      {"the lock held", [this] { ASSERT_TRUE(made->lock_for_order()); }, 0, 0, false, 0},
      {"a balancing pass running", [this] { made->auto_balance = true; }, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    selling(800, 0.0412);
    sim.set_balance("ETH", 0.5, KEY);
    const std::size_t moves_before = moves();
    const std::size_t unknown = logs_of("transferUnknown").size();
    const std::size_t records = channel->of_type("autoInfo").size();
    made->need_auto_balance = false;
    c.arrange();
    const bool lock_held = made->order_locked();
    bool done = false;
    in_background(made->sell_fund_income(), done);
    wait_end(done, 30);
    ASSERT_TRUE(done);
    EXPECT_EQ(moves() - moves_before, c.moves);
    EXPECT_EQ(made->order_locked(), lock_held) << "a held lock stays the holder's; a taken one is freed";
    made->unlock_for_order();
    EXPECT_NEAR(sim.balance("ETH", KEY).total, 0.5 + c.moved_to_spot, 1e-9);
    EXPECT_EQ(logs_of("transferUnknown").size() - unknown, c.unknown_move ? 1u : 0u);
    EXPECT_EQ(made->need_auto_balance, c.unknown_move);
    if (c.sold == 0) {
      EXPECT_DOUBLE_EQ(made->fund_income_left_coin, 0.0412);
      EXPECT_EQ(made->fund_income, 0);
      EXPECT_EQ(spot_figures().currency_now, 800);
      drain();
      EXPECT_EQ(channel->of_type("autoInfo").size(), records) << "no record without a sale";
      continue;
    }
    EXPECT_NEAR(made->fund_income_left_coin, 0.0412 - c.sold, 1e-12);
    EXPECT_NEAR(made->fund_income, c.sold * 20 * 0.999, 1e-9);
    drain();
    EXPECT_GT(channel->of_type("autoInfo").size(), records);
  }
}

// A sale that fails in the periodic process is told once as a process
// error, frees the lock, and no periodic sale runs again in this run; the
// funding pass still tries its own.
TEST_F(SpotSwapCoinIncomeTest, AFailedPeriodicSaleIsToldOnceAndEndsThePeriodicSale) {
  selling(800, 0.0412);
  auto failing = std::make_shared<FailingAccounts>(made->accounts);
  failing->failing = true;
  made->accounts = failing;
  const std::size_t errors = logs_of("processError").size();
  bool done = false;
  in_background(made->fund_sale_process(), done);
  advance(made->fund_income_sell_interval - 1);
  EXPECT_EQ(failing->failed_reads, 0) << "the first sale comes one interval after the start";
  advance(2);
  EXPECT_EQ(failing->failed_reads, 1);
  ASSERT_EQ(logs_of("processError").size(), errors + 1);
  EXPECT_EQ(logs_of("processError").back()["log_type"], "processError");
  EXPECT_FALSE(made->order_locked());
  advance(3 * made->fund_income_sell_interval);
  EXPECT_EQ(failing->failed_reads, 1);
  EXPECT_EQ(logs_of("processError").size(), errors + 1);
  EXPECT_DOUBLE_EQ(made->fund_income_left_coin, 0.0412);
  // The funding pass's own sale still runs, and its failure is the pass's.
  EXPECT_THROW(run(made->fund_income_pass()), std::runtime_error);
  EXPECT_EQ(failing->failed_reads, 2);
  EXPECT_FALSE(made->order_locked());
  made->core.run_state = false;
  wait_end(done, 5);
  EXPECT_TRUE(done);
}

// A coin-margined run starts the periodic sale beside the engine's processes.
TEST_F(SpotSwapCoinIncomeTest, ACoinRunStartsThePeriodicSale) {
  sim.set_balance("USDT", 1000, KEY);
  sim.set_balance("ETH", 0, KEY);
  sim.set_futures_balance("ETH", 0, KEY);
  make_ready(support::spot_swap_fixture::hedge_params(SWAP, SPOT, KEY, true, 1, 1));
  bool done = false;
  start_at(done, 2000);
  ASSERT_FALSE(done);
  EXPECT_TRUE(made->all_process.contains("sell_fund_income"));
  EXPECT_TRUE(made->all_process.contains("get_fund_income"));
  stop(done);
}

// ---- the figures ----

// The coin margin's figures over the legs' books, each row worked by hand
// (the short's contracts are 10 USD each). Value and net income: the spot
// coin, the short's gain in coin at the swap mid, both legs' coin fees and the
// unsold funding coin, valued at the spot mid, the fee cost and the funding
// sold added in either direction; the rest from the spot leg alone.
TEST_F(SpotSwapCoinIncomeTest, TheCoinFiguresValueTheCoinAtTheSpotPrices) {
  using Figures = dao_v2::strategy::common::one_click_hedge::LegFigures;
  const auto valued = [this](bool high) {
    made = nullptr;
    make_ready(support::spot_swap_fixture::hedge_params(SWAP, SPOT, KEY, high, 1, 1));
    swap_figures() = Figures{.open_coin = 1.25, .open_sheet = 10, .open_coin_fee = -0.0005};
    spot_figures() = Figures{.open_currency = 100, .open_coin = 1.25, .open_coin_fee = -0.00125};
    made->fund_income_left_coin = 0.01;
    made->fee_cost = 0.2;
    made->fund_income = 0.5;
    made->net_income = 7.5;
    book(made->high ? made->primary : made->secondary, 99, 101);
    book(spot_leg(), 99.5, 100.5);
  };
  const auto spent = [this](double now, double spent) {
    make_ready(support::spot_swap_fixture::hedge_params(SWAP, SPOT, KEY, true, 1, 1));
    spot_figures().currency_now = now;
    spot_figures().open_currency = spent;
    swap_figures().currency_now = 50;
  };
  // Payments at 00:00, 08:00 and 16:00 UTC of one day and 00:00 of the next.
  constexpr std::int64_t DAY = 1767139200;
  const auto paid = [this, &valued](std::int64_t now_s) {
    valued(true);
    made->fund_list = Json{{std::to_string(DAY), 0.001},
                           {std::to_string(DAY + 28800), 0.0012},
                           {std::to_string(DAY + 57600), 0.0011},
                           {std::to_string(DAY + 86400), 0.0013}};
    return made->get_income_24H(now_s);
  };
  struct Case {
    const char* name;
    std::function<double()> figure;
    double expected;
  };
  const Case cases[] = {
      // coin 1.0 − 1.25 + 1.25 − 0.00125 − 0.0005 + 0.01 = 1.00825, × 100 − 100 = 0.825.
      {"value, high", [&] { valued(true); return made->get_now_currency_and_net_income().first; }, 0.825},
      {"net income, high", [&] { valued(true); return made->get_now_currency_and_net_income().second; }, 1.525},
      {"value, low", [&] { valued(false); return made->get_now_currency_and_net_income().first; }, 0.825},
      {"net income, low: the fee cost added too",
       [&] { valued(false); return made->get_now_currency_and_net_income().second; }, 1.525},
      {"the net income stored for the record",
       [&] { valued(true); made->status_record(); return made->net_income; }, 1.525},
      {"a spot book without an ask: the stored net income",
       [&] {
         valued(true);
         model::market_data::BookSnapshot bid_only;
         bid_only.bids = {{99.5, 1}};
         spot_leg().dao->_handler_book(SPOT, bid_only);
         return made->get_now_currency_and_net_income().second;
       },
       7.5},
      {"a swap mid of 0: the stored net income",
       [&] {
         valued(true);
         model::market_data::BookSnapshot at_zero;
         at_zero.bids = at_zero.asks = {{0, 1}};
         made->primary.dao->_handler_book(SWAP, at_zero);
         return made->get_now_currency_and_net_income().second;
       },
       7.5},
      // 0.5 + 0.01 × 99.5
      {"total income at the spot bid", [&] { valued(true); return made->get_total_income(); }, 1.495},
      {"total income without a spot book",
       [&] {
         valued(true);
         spot_leg().dao->_handler_book(SPOT, model::market_data::BookSnapshot{});
         return made->get_total_income();
       },
       0.5},
      {"a payment at the spot bid",
       [&] { valued(true); book(spot_leg(), 250.5, 251); return made->get_fund(0.0123).value_or(-1); }, 3.08115},
      {"a payment without a spot book: at the open price",
       [&] {
         valued(true);
         spot_leg().dao->_handler_book(SPOT, model::market_data::BookSnapshot{});
         spot_figures().open_price = 200;
         return made->get_fund(0.0123).value_or(-1);
       },
       2.46},
      {"capital in use: the spot spend alone",
       [&] { valued(false); swap_figures().open_currency = 999; return made->get_total_use(); }, 100},
      {"unused: 0.004 rounds to 0", [&] { spent(100, 99.996); return made->get_left_trade(); }, 0},
      {"unused: 0.005 rounds half up", [&] { spent(100, 99.995); return made->get_left_trade(); }, 0.01},
      {"unused: never below 0", [&] { spent(100, 100.5); return made->get_left_trade(); }, 0},
      {"unused: at 2 places", [&] { spent(100, 12.345678); return made->get_left_trade(); }, 87.65},
      // 0.0012 + 0.0011 + 0.0013 (the payment at the window's start left out) × 99.5
      {"the last day's funding at 02:00", [&] { return paid(DAY + 86400 + 7200); }, 0.3582},
      {"the last day's funding at 08:00", [&] { return paid(DAY + 86400 + 28800); }, 0.2388},
      {"the last day's funding, no spot book or open price",
       [&] {
         const double unused = paid(DAY + 86400 + 7200);
         (void)unused;
         spot_leg().dao->_handler_book(SPOT, model::market_data::BookSnapshot{});
         return made->get_income_24H(DAY + 86400 + 7200);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_NEAR(c.figure(), c.expected, 1e-12);
    } catch (...) {
      ADD_FAILURE() << lib::exception_util::get_msg(std::current_exception());
    }
  }
}

// Before a direction is set the coin figures are 0, the total income the
// funding sold and the value the stored pair.
TEST_F(SpotSwapCoinIncomeTest, WithoutADirectionTheCoinFiguresFallBack) {
  selling(800, 0.5);
  spot_figures().open_currency = 300;
  made->fund_income = 2.5;
  made->net_income = 7.5;
  made->high = made->low = false;
  EXPECT_EQ(made->get_fund(0.1), 0);
  EXPECT_EQ(made->get_total_use(), 0);
  EXPECT_EQ(made->get_left_trade(), 0);
  EXPECT_EQ(made->get_income_24H(1767225600), 0);
  EXPECT_EQ(made->get_total_income(), 2.5);
  EXPECT_EQ(made->get_now_currency_and_net_income().second, 7.5);
}

// The USDT margin keeps the engine's figures for these three: funding paid
// in the quote currency as it is, the legs' open values over their
// leverages in use, the day's payments summed.
class SpotSwapUsdtFiguresTest : public support::spot_swap_fixture::SpotSwapFixture<UsdtClass> {};

TEST_F(SpotSwapUsdtFiguresTest, TheUsdtMarginKeepsTheEnginesFigures) {
  make_ready(support::spot_swap_fixture::hedge_params(fixture::SWAP, fixture::SPOT, KEY, true, 2, 1));
  EXPECT_FALSE(made->funding.in_coin) << "no periodic sale of funding coin";
  made->primary_figures.open_currency = 200;
  made->secondary_figures.open_currency = 200;
  constexpr std::int64_t DAY = 1767139200;
  made->fund_list = Json{{std::to_string(DAY), 0.001},
                         {std::to_string(DAY + 28800), 0.0012},
                         {std::to_string(DAY + 57600), 0.0011},
                         {std::to_string(DAY + 86400), 0.0013}};
  book(made->secondary, 99.5, 100.5);
  EXPECT_EQ(made->get_fund(0.05), 0.05);
  EXPECT_DOUBLE_EQ(made->get_total_use(), 300) << "200 / 2 + 200 / 1";
  EXPECT_DOUBLE_EQ(made->get_income_24H(DAY + 86400 + 7200), 0.0036);
}

}  // namespace
