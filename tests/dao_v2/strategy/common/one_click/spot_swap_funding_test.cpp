// The funding collection of every spot-swap funding hedge class on the
// simulated exchange, in virtual time, one typed suite over the four: the
// Binance and OKX classes, USDT- and coin-margined. A payment in the quote
// currency is booked into the funding and total income and into the swap
// leg's currency, whichever leg the direction sells; a payment in the coin
// waits unsold, the legs' currency left alone. The history is first asked
// for one interval after the process starts, and about every two intervals
// after that, except on the Binance coin class, which asks at once and
// every interval.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_usdt.h"
#include "dao_v2/strategy/auto_for_one/okex/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/auto_for_one/okex/hedging_positive_spot_swap_usdt.h"
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "support/spot_swap_fixture.h"

namespace {

namespace fixture = support::first_gen_hedge_fixture;
namespace a41 = dao_v2::strategy::auto_for_one;
using dao_v2::strategy::common::one_click_hedge::LegFigures;
using fixture::KEY;
using lib::Json;

constexpr std::int64_t HOUR_MS = 3600000;
constexpr std::int64_t EIGHT_HOURS_MS = 8 * HOUR_MS;

// A class and its pairs: the spot pair bought, the perpetual sold, the
// asset its funding is paid in, the funding period, and whether each pass
// waits its interval before it asks.
struct InUsdt {
  static constexpr const char* asset = "USDT";
  static constexpr std::int64_t period_ms = EIGHT_HOURS_MS;
  static constexpr bool waits_first = true;
};
struct InCoin {
  static constexpr const char* asset = "ETH";
  static constexpr std::int64_t period_ms = HOUR_MS;
  static constexpr bool waits_first = true;
};
struct BinanceUsdt : InUsdt {
  using Class = a41::binance::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt;
  static constexpr const char* spot = fixture::SPOT;
  static constexpr const char* swap = fixture::SWAP;
  static void list(support::SimExchange&) {}
};
struct BinanceCoin : InCoin {
  using Class = a41::binance::hedging_positive_spot_swap_coin::HedgingPositiveSpotSwapCoin;
  static constexpr const char* spot = "eth_usdt:binance";
  static constexpr const char* swap = "eth_usd_swap:binance";
  static constexpr bool waits_first = false;
  static void list(support::SimExchange& sim) {
    sim.add_pair(support::strategy_e2e::usdt_pair("eth"));
    sim.add_pair(support::binance_coin_swap("eth"));
  }
};
struct OkxUsdt : InUsdt {
  using Class = a41::okex::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt;
  static constexpr const char* spot = "btc_usdt:okex";
  static constexpr const char* swap = "btc_usdt_swap:okex";
  static void list(support::SimExchange& sim) {
    sim.add_pair(support::okex_pair("btc"));
    sim.add_pair(support::okex_pair("btc", "swap"));
  }
};
struct OkxCoin : InCoin {
  using Class = a41::okex::hedging_positive_spot_swap_coin::HedgingPositiveSpotSwapCoin;
  static constexpr const char* spot = "eth_usdt:okex";
  static constexpr const char* swap = "eth_usd_swap:okex";
  static void list(support::SimExchange& sim) {
    sim.add_pair(support::okex_pair("eth"));
    sim.add_pair(support::okex_inverse_swap("eth"));
  }
};

template <class Face>
class SpotSwapFundingTest : public support::spot_swap_fixture::SpotSwapFixture<typename Face::Class> {
 protected:
  void SetUp() override {
    support::spot_swap_fixture::SpotSwapFixture<typename Face::Class>::SetUp();
    Face::list(this->sim);
  }
  void TearDown() override {
    if (this->made) this->made->core.run_state = false;
    support::spot_swap_fixture::SpotSwapFixture<typename Face::Class>::TearDown();
  }
  // A hedge of the face in direction `high` (else low), made just before
  // the `later`th funding period after the virtual start, the clock a minute
  // into that period; its start (ms).
  std::int64_t ready(bool high, int later = 0) {
    const std::int64_t period =
        (static_cast<std::int64_t>(support::virtual_loop_fixture::VIRTUAL_START) * 1000 / Face::period_ms + 1 +
         later) *
        Face::period_ms;
    this->clock.set_wall(static_cast<double>(period + 60000) / 1000);
    this->make_ready(support::spot_swap_fixture::hedge_params(Face::swap, Face::spot, KEY, high, 1, 1));
    this->made->create_time = period - 1;
    this->made->core.run_state = true;
    return period;
  }
  std::size_t asked() const { return this->sim.requests("fundDetails").size(); }
};

using Faces = ::testing::Types<BinanceUsdt, BinanceCoin, OkxUsdt, OkxCoin>;
TYPED_TEST_SUITE(SpotSwapFundingTest, Faces);

// A payment of 0.05 in the quote currency is the funding and total income
// and lands on the swap leg's currency (333.33333333 becomes 333.38333333)
// in either direction, the spot leg's left as it was; 0.05 of the coin
// waits unsold, no currency figure moved.
TYPED_TEST(SpotSwapFundingTest, APaymentIsBookedIntoTheFiguresOfItsLeg) {
  constexpr bool in_coin = std::string_view(TypeParam::asset) != "USDT";
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high" : "low");
    const std::int64_t period = this->ready(high, high ? 0 : 1);
    auto& made = *this->made;
    const std::string symbol = (high ? made.primary : made.secondary).order->symbol.template get<std::string>();
    this->sim.add_funding_entry({KEY, TypeParam::swap, symbol, TypeParam::asset, 0.05, period + 5000});
    const auto legs = made.roles();
    LegFigures& swap = legs.swap_figures;
    LegFigures& spot = legs.spot_figures;
    swap.currency_init = swap.currency_now = 333.33333333;
    spot.currency_init = spot.currency_now = 666.66666667;

    this->run(made.fund_income_pass());
    EXPECT_EQ(made.fund_income_time, period);
    EXPECT_DOUBLE_EQ(made.fund_income, in_coin ? 0 : 0.05);
    EXPECT_DOUBLE_EQ(made.total_income, in_coin ? 0 : 0.05);
    EXPECT_DOUBLE_EQ(made.fund_income_left_coin, in_coin ? 0.05 : 0);
    EXPECT_DOUBLE_EQ(swap.currency_now, in_coin ? 333.33333333 : 333.38333333);
    EXPECT_DOUBLE_EQ(spot.currency_now, 666.66666667);

    this->run(made.fund_income_pass());
    EXPECT_DOUBLE_EQ(swap.currency_now, in_coin ? 333.33333333 : 333.38333333) << "booked once";
    made.core.run_state = false;
  }
}

// Started at once, the process asks after its interval of 30 s and then
// every minute (each pass waits 30 s, and the next comes 30 s after it);
// the Binance coin class asks at once and every 30 s. A stop ends the
// process, and nothing is asked after it.
TYPED_TEST(SpotSwapFundingTest, TheHistoryIsFirstAskedForOneIntervalAfterTheStart) {
  this->ready(true);
  auto& made = *this->made;
  ASSERT_EQ(made.fund_income_interval, 30);
  bool done = false;
  this->in_background(made.fund_income_thread(), done);
  // Seconds since the start, and the asks by then.
  struct At {
    double seconds;
    std::size_t asks;
  };
  const std::vector<At> waiting{{0.5, 0}, {29.5, 0}, {30.5, 1}, {89.5, 1}, {90.5, 2}, {100, 2}};
  const std::vector<At> at_once{{0.5, 1}, {29.5, 1}, {32.5, 2}, {62.5, 3}, {70, 3}};
  double at = 0;
  for (const At& step : TypeParam::waits_first ? waiting : at_once) {
    this->advance(step.seconds - at);
    at = step.seconds;
    EXPECT_EQ(this->asked(), step.asks) << step.seconds << " s in";
  }
  const std::size_t before = this->asked();
  made.core.run_state = false;
  this->wait_end(done, 5);
  EXPECT_TRUE(done);
  this->advance(60);
  EXPECT_EQ(this->asked(), before) << "nothing asked after the stop";
}

}  // namespace
