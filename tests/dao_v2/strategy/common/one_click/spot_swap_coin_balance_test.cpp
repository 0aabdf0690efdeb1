// The coin-margined spot-swap hedge's balancing pass and position re-read as
// the Binance coin-margined class on the simulated Binance spot and COIN-M
// venues, in virtual time: a short of 20 ETHUSD contracts (200 USD) opened
// against the ETH bought and moved to the COIN-M account, then that
// account's coin set on the exchange to make the legs equal or not.
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "lib/number_util.h"
#include "support/spot_swap_fixture.h"

namespace {

namespace fixture = support::first_gen_hedge_fixture;
namespace common = dao_v2::strategy::common;
using fixture::KEY;
using lib::Json;
using CoinClass = dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_coin::HedgingPositiveSpotSwapCoin;

constexpr const char* SPOT = "eth_usdt:binance";
constexpr const char* SWAP = "eth_usd_swap:binance";

class SpotSwapCoinBalanceTest : public support::spot_swap_fixture::SpotSwapFixture<CoinClass> {
 protected:
  void SetUp() override {
    SpotSwapFixture::SetUp();
    sim.add_pair(support::strategy_e2e::usdt_pair("eth"));
    sim.add_pair(support::binance_coin_swap("eth"));
  }

  // A hedge of 1000 on spot in direction `high`, its swap in cross margin,
  // running, with one slice opened: ETH bought at 2000, moved to the COIN-M
  // account, 20 contracts sold at 2009; the snapshots grown old.
  void opened(bool high = true) {
    open_one(high);
    ASSERT_EQ(made->roles().swap_figures.open_sheet, 20);
    advance(made->balance_update_interval + 1);
  }
  // The hedge made ready and one opening run, whatever became of it.
  void open_one(bool high) {
    sim.set_balance("USDT", 1000, KEY);
    sim.set_balance("ETH", 0, KEY);
    sim.set_futures_balance("ETH", 0, KEY);
    sim.set_isolated(SWAP, false, KEY);
    make_ready(support::spot_swap_fixture::hedge_params(SWAP, SPOT, KEY, high, 3, 2));
    const auto legs = made->roles();
    legs.spot_figures.currency_init = legs.spot_figures.currency_now = 1000;
    made->version = "v2";
    made->spot_open_price_type = "over";
    made->core.run_state = true;
    book(legs.swap, 2009, 2010);
    book(legs.spot, 1999, 2000);
    using common::hedging_base::Operation;
    bool done = false;
    in_background(made->open_slice(common::one_click_hedge::Decision{
                      high ? Operation::open_high : Operation::open_low, high ? 2009.0 : 2000.0,
                      high ? 2000.0 : 2009.0, 0.0005, std::nullopt, std::nullopt, std::nullopt}),
                  done);
    wait_end(done, 60);
    ASSERT_TRUE(done);
  }
  // The COIN-M account's total coin (its wallet and the short's unrealised result) set to `total`.
  void account_coin(double total) {
    sim.set_futures_balance("ETH", total - sim.margin("ETH", KEY).unrealized, KEY);
  }
  // One balancing pass through the process's frame, to its end.
  void pass() {
    bool done = false;
    in_background(made->balance_pass(), done);
    wait_end(done, 60);
    ASSERT_TRUE(done);
  }
  std::size_t warnings(const std::string& type) const {
    std::size_t count = 0;
    for (const auto& sent : channel->warnings) count += sent.type == type ? 1 : 0;
    return count;
  }
};

// Each case sets the coin the COIN-M account holds against the short of 20
// contracts (200 USD) and runs one pass; both sides are valued at the
// swap's mark price, its mid (2009.5) while the exchange gives none. Legs
// within 1 %, or a short larger by less than one contract, count as equal:
// nothing told, and the re-read brings the spot leg to the account. A
// larger short is told and, when allowed, one contract bought back; more
// coin is told, moved to spot and sold there, in either direction.
struct VerdictCase {
  const char* name;
  bool high;
  double account_total;
  std::optional<double> mark_price;
  const char* allowed;
  bool imbalanced;
  double coin_value;      // the coin's side of the line
  const char* closed_on;  // the pair the excess is closed on, none: no close
  const char* side;
  double closed;        // contracts bought back, or coin moved and sold
  double swap_sheet;    // the swap leg's contracts after the pass
  double spot_coin;     // the spot leg's coin after the pass (a sale's coin fee taken)
};
const VerdictCase VERDICT_CASES[] = {
    {"EqualWithinTheRatio", true, 0.0996, std::nullopt, "1", false, 0, nullptr, "", 0, 20, 0.09974978},
    {"TheShortLargerByLessThanOneContract", true, 0.0985, std::nullopt, "1", false, 0, nullptr, "", 0, 20,
     0.09864978},
    {"TheShortLarger", true, 0.094, std::nullopt, "1", true, 188.893, SWAP, "buy", 1, 19, 0.1},
    {"TheShortLargerAtTheMarkPrice", true, 0.1, 1900.0, "1", true, 190, SWAP, "buy", 1, 19, 0.1},
    {"TheCoinLarger", true, 0.106, std::nullopt, "1", true, 213.007, SPOT, "sell", 0.0065, 20, 0.09349025},
    {"TheShortLargerInDirectionLow", false, 0.094, std::nullopt, "1", true, 188.893, SWAP, "buy", 1, 19, 0.1},
    {"TheCoinLargerInDirectionLow", false, 0.106, std::nullopt, "1", true, 213.007, SPOT, "sell", 0.0065, 20,
     0.09349025},
    {"TheShortLargerCorrectionNotAllowed", true, 0.094, std::nullopt, "0", true, 188.893, nullptr, "", 0, 20, 0.1},
};

class SpotSwapCoinVerdictTable : public SpotSwapCoinBalanceTest, public testing::WithParamInterface<VerdictCase> {};

TEST_P(SpotSwapCoinVerdictTable, APassValuesBothLegsAtTheSwapPriceAndCorrectsTheExcess) {
  const VerdictCase& c = GetParam();
  opened(c.high);
  const auto legs = made->roles();
  made->is_auto_balance = c.allowed;
  if (c.mark_price) sim.set_price(SWAP, *c.mark_price);
  account_coin(c.account_total);
  const double swap_fee = legs.swap_figures.open_coin_fee;
  const std::size_t moves = sim.requests("transfer").size();
  pass();
  // Told once when uneven; legs equal from the start have nothing to tell.
  const std::size_t told = c.imbalanced ? 1 : 0;
  const std::vector<Json> lines = logs_of("positionImbalance");
  ASSERT_EQ(lines.size(), told);
  EXPECT_EQ(warnings("autoPositionNotEqual"), told);
  EXPECT_EQ(warnings("autoPositionEqual"), 0u);
  if (c.imbalanced) {
    const Json& params = lines[0]["params"];
    EXPECT_EQ(params["primary_name"], "ETH/USD");
    EXPECT_EQ(params["primary_value"], 200.0);
    EXPECT_EQ(params["primary_currency"], "USD");
    EXPECT_NEAR(params["secondary_value"].get<double>(), c.coin_value, 1e-9);
    EXPECT_EQ(params["secondary_currency"], "USDT");
    EXPECT_NEAR(params["change"].get<double>(), std::fabs(200 - c.coin_value), 1e-9);
    EXPECT_EQ(params["change_currency"], "USDT");
  }
  const std::string closed_on = c.closed_on ? c.closed_on : "";
  EXPECT_EQ(orders_on(SWAP).size(), closed_on == SWAP ? 2u : 1u);
  EXPECT_EQ(orders_on(SPOT).size(), closed_on == SPOT ? 2u : 1u);
  // Only excess coin moves, and only as much as is sold.
  ASSERT_EQ(sim.requests("transfer").size(), moves + (closed_on == SPOT ? 1 : 0));
  if (c.closed_on) {
    const support::SimOrder close = orders_on(c.closed_on).back();
    EXPECT_EQ(close.side, c.side);
    EXPECT_NEAR(close.amount, c.closed, 1e-12);
    EXPECT_EQ(logs_of("autoStart").size(), 1u);
  }
  if (closed_on == SPOT) {
    EXPECT_NEAR(lib::number_util::get_number(sim.requests("transfer").back()["amount"]).value_or(0), c.closed, 1e-12);
  }
  EXPECT_NEAR(legs.swap_figures.open_sheet, c.swap_sheet, 1e-12);
  EXPECT_NEAR(legs.spot_figures.open_coin, c.spot_coin, 1e-8);
  // A contract bought back above the short's entry lost coin, kept with the coin held.
  if (closed_on == SWAP) EXPECT_LT(legs.swap_figures.open_coin_fee, swap_fee);
  EXPECT_FALSE(made->auto_balance);
  EXPECT_FALSE(made->need_auto_balance);
  made->core.run_state = false;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpotSwapCoinVerdictTable, testing::ValuesIn(VERDICT_CASES),
                         [](const testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

// Without both sides of both books there is nothing to value: the pass
// waits for them, asking the exchange nothing, for as long as it takes.
TEST_F(SpotSwapCoinBalanceTest, APassWaitsForBothBooksBeforeReading) {
  opened();
  const auto legs = made->roles();
  legs.spot.dao->_handler_book(SPOT, model::market_data::BookSnapshot{});
  const int position_reads = sim.asked("position");
  bool done = false;
  in_background(made->balance_pass(), done);
  for (int i = 0; i < 90; ++i) advance(1);
  EXPECT_FALSE(done);
  EXPECT_TRUE(made->auto_balance);
  EXPECT_EQ(sim.asked("position"), position_reads);
  book(legs.spot, 1999, 2000);
  wait_end(done, 5);
  ASSERT_TRUE(done);
  EXPECT_GT(sim.asked("position"), position_reads);
  EXPECT_FALSE(made->auto_balance);
  made->core.run_state = false;
}

// The excess coin of the verdict table's "TheCoinLarger" (0.0065 ETH) on its
// way to spot: the sale takes unsold funding coin first, up to what it
// filled; a move never confirmed within its ten tries sells nothing, tells
// the unknown move and asks for the next balancing.
struct SaleCase {
  const char* name;
  double unsold_funding;  // funding coin not yet sold before the pass
  int refused_moves;      // moves to spot the exchange refuses in a row
  bool sold;
  double unsold_after;
};
const SaleCase SALE_CASES[] = {
    {"FundingCoinSoldFirst", 0.003, 0, true, 0},
    {"FundingCoinBeyondTheSaleStaysUnsold", 0.01, 0, true, 0.0035},
    {"AMoveNeverConfirmed", 0.003, 12, false, 0.003},
};

class SpotSwapCoinSaleTable : public SpotSwapCoinBalanceTest, public testing::WithParamInterface<SaleCase> {};

TEST_P(SpotSwapCoinSaleTable, ExcessCoinIsSoldOnlyOnceItReachedSpot) {
  const SaleCase& c = GetParam();
  opened();
  made->is_auto_balance = "1";
  made->fund_income_left_coin = c.unsold_funding;
  account_coin(0.106);
  if (c.refused_moves > 0) {
    support::SimFailure refused;
    refused.fault = support::SimFault::refused;
    refused.operation = "transfer";
    refused.times = c.refused_moves;
    sim.inject(refused);
  }
  const std::size_t moves = sim.requests("transfer").size();
  pass();
  EXPECT_EQ(sim.requests("transfer").size() - moves, c.sold ? 1u : 10u);
  ASSERT_EQ(orders_on(SPOT).size(), c.sold ? 2u : 1u);
  EXPECT_NEAR(made->fund_income_left_coin, c.unsold_after, 1e-12);
  EXPECT_EQ(made->fund_income > 0, c.sold);
  EXPECT_EQ(logs_of("transferUnknown").size(), c.sold ? 0u : 1u);
  EXPECT_EQ(made->need_auto_balance, !c.sold);
  made->core.run_state = false;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpotSwapCoinSaleTable, testing::ValuesIn(SALE_CASES),
                         [](const testing::TestParamInfo<SaleCase>& info) { return info.param.name; });

// An opening whose coin never reached the COIN-M account leaves the coin
// on spot, where the pass, which reads the swap account, would not see it.
// The next pass moves it there first and then measures, so the coin bought
// is told as an excess rather than cleared from the record; while that move
// stays unknown the pass measures nothing and the figures stand.
class SpotSwapCoinUnmovedTest : public SpotSwapCoinBalanceTest, public testing::WithParamInterface<int> {};

TEST_P(SpotSwapCoinUnmovedTest, CoinAnOpeningLeftOnSpotIsMovedToTheSwapAccountBeforeThePassMeasures) {
  const int refused_again = GetParam();
  support::SimFailure refused;
  refused.fault = support::SimFault::refused;
  refused.operation = "transfer";
  refused.times = 10 + refused_again;
  sim.inject(refused);
  open_one(true);
  const auto legs = made->roles();
  ASSERT_EQ(legs.swap_figures.open_sheet, 0);
  const double bought = legs.spot_figures.open_coin;
  ASSERT_GT(bought, 0.09);
  ASSERT_TRUE(made->need_auto_balance);
  advance(made->balance_update_interval + 1);
  const std::size_t moves = sim.requests("transfer").size();
  const std::size_t told = logs_of("positionImbalance").size();
  pass();
  EXPECT_EQ(sim.requests("transfer").size() - moves, refused_again ? 10u : 1u);
  EXPECT_NEAR(legs.spot_figures.open_coin, bought, 1e-12) << "the coin bought stays recorded";
  EXPECT_EQ(logs_of("positionImbalance").size() - told, 1u);
  EXPECT_TRUE(made->need_auto_balance);
  if (refused_again) {
    EXPECT_LT(sim.margin("ETH", KEY).wallet, 1e-9);
    EXPECT_GT(made->unmoved_spot_coin, 0.09);
  } else {
    EXPECT_GT(sim.margin("ETH", KEY).wallet, 0.09);
    EXPECT_EQ(made->unmoved_spot_coin, 0);
  }
  made->core.run_state = false;
}

// The move tried again by the pass arrives, or is refused ten times more.
INSTANTIATE_TEST_SUITE_P(Cases, SpotSwapCoinUnmovedTest, testing::Values(0, 10),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param ? "RefusedAgain" : "MovedByThePass";
                         });

// ---- the position re-read ----

// How a case leaves the record and the account before the re-read.
enum class Arranged {
  as_recorded,
  short_recorded_smaller,
  more_coin,
  unrealised_gain,
  entry_apart_from_open_price,
  short_without_coin,
  position_unread,
  coin_without_short,
  nothing_beyond_one_minimum,
};
struct SyncCase {
  const char* name;
  Arranged arranged;
  bool synced;
  bool paused;
  double swap_sheet, swap_coin, spot_sheet, spot_coin;  // the legs' figures after the re-read
};

class SpotSwapCoinSyncTest : public SpotSwapCoinBalanceTest {
 protected:
  // One re-read, to its end: its result, and whether it paused.
  std::pair<bool, bool> sync() {
    bool done = false;
    bool synced = false;
    auto reread = [](std::shared_ptr<CoinClass> hedge, bool& out) -> boost::asio::awaitable<void> {
      out = co_await hedge->sync_position();
    };
    in_background(reread(made, synced), done);
    int seconds = 0;
    for (; seconds < 10 && !done; ++seconds) advance(1);
    EXPECT_TRUE(done);
    return {synced, seconds >= 3};
  }
  // A hedge recorded open (20 contracts at 2009 against 0.1 ETH) with no short on the exchange.
  void recorded_without_short(double account_coin_total) {
    sim.set_balance("USDT", 1000, KEY);
    sim.set_futures_balance("ETH", account_coin_total, KEY);
    make_ready(support::spot_swap_fixture::hedge_params(SWAP, SPOT, KEY, true, 3, 2));
    made->core.run_state = true;
    book(made->primary, 2009, 2010);
    book(made->secondary, 1999, 2000);
    auto& swap = made->primary_figures;
    auto& spot = made->secondary_figures;
    swap.open_sheet = 20;
    swap.open_coin = 0.09955202;
    swap.open_currency = 200;
    swap.open_price = 2009;
    spot.open_sheet = spot.open_coin = 0.1;
    spot.open_currency = 200;
    spot.open_price = 2000;
  }
  void arrange(Arranged arranged) {
    switch (arranged) {
      case Arranged::coin_without_short:
        recorded_without_short(0.1);
        return;
      case Arranged::nothing_beyond_one_minimum:
        recorded_without_short(0.0001);
        return;
      default:
        break;
    }
    opened();
    switch (arranged) {
      case Arranged::short_recorded_smaller:
        made->primary_figures.open_sheet = 18;
        break;
      case Arranged::more_coin:
        account_coin(0.10985022);
        break;
      case Arranged::unrealised_gain:
        sim.set_price(SWAP, 1800);
        break;
      case Arranged::entry_apart_from_open_price:
        made->primary_figures.open_price = 2000;
        break;
      case Arranged::short_without_coin:
        account_coin(0);
        break;
      case Arranged::position_unread: {
        support::SimFailure unread;
        unread.fault = support::SimFault::refused;
        unread.operation = "position";
        sim.inject(unread);
        break;
      }
      default:
        break;
    }
  }
};

// After the opening: 20 contracts at 2008.99991783 (0.09955202 ETH), 0.1
// ETH bought less its fee of 0.0001, the short's fee 0.00004978 paid from
// the 0.09985022 ETH the account holds.
const SyncCase SYNC_CASES[] = {
    {"TheAccountAsRecorded", Arranged::as_recorded, true, false, 20, 0.09955202, 0.1, 0.1},
    {"TheShortRecordedSmaller", Arranged::short_recorded_smaller, true, false, 20, 0.09955202, 0.1, 0.1},
    {"MoreCoinOnTheAccount", Arranged::more_coin, true, false, 20, 0.09955202, 0.1098, 0.11},
    {"AnUnrealisedGainIsNoSpotCoin", Arranged::unrealised_gain, true, false, 20, 0.09955202, 0.1, 0.1},
    {"TheEntryApartFromTheRecordedOpenPrice", Arranged::entry_apart_from_open_price, true, false, 20, 0.09955202, 0.1002,
     0.10044798},
    {"AShortWithoutCoin", Arranged::short_without_coin, false, true, 20, 0.09955202, 0.1, 0.1},
    {"ThePositionUnread", Arranged::position_unread, false, true, 20, 0.09955202, 0.1, 0.1},
    {"CoinWithoutAShort", Arranged::coin_without_short, false, true, 20, 0.09955202, 0.1, 0.1},
    {"NeitherAShortNorCoinBeyondOneSpotMinimum", Arranged::nothing_beyond_one_minimum, false, true, 0, 0, 0.1, 0.1},
};

// Each case arranges the record and the COIN-M account, then re-reads: both
// legs come from that account, the short giving the swap leg, the coin less
// the short's unrealised result and its gain between the recorded open price
// and the exchange's entry giving the spot leg. A one-sided position or an
// incomplete reading refuses after a 3 s pause and writes nothing; a short
// gone with no coin beyond one spot minimum clears the swap leg first.
class SpotSwapCoinSyncTable : public SpotSwapCoinSyncTest, public testing::WithParamInterface<SyncCase> {};

TEST_P(SpotSwapCoinSyncTable, TheReReadTakesBothLegsFromTheSwapAccount) {
  const SyncCase& c = GetParam();
  arrange(c.arranged);
  const auto [synced, paused] = sync();
  EXPECT_EQ(synced, c.synced);
  EXPECT_EQ(paused, c.paused);
  EXPECT_NEAR(made->primary_figures.open_sheet, c.swap_sheet, 1e-12);
  EXPECT_NEAR(made->primary_figures.open_coin, c.swap_coin, 1e-8);
  EXPECT_NEAR(made->secondary_figures.open_sheet, c.spot_sheet, 1e-12);
  EXPECT_NEAR(made->secondary_figures.open_coin, c.spot_coin, 1e-8);
  made->core.run_state = false;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpotSwapCoinSyncTable, testing::ValuesIn(SYNC_CASES),
                         [](const testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

// With the swap leg cleared by a re-read that found no short, the next one
// clears the spot leg without reading the account.
TEST_F(SpotSwapCoinSyncTest, AShortGoneClearsTheSpotLegOnTheNextReRead) {
  recorded_without_short(0.0001);
  ASSERT_FALSE(sync().first);
  ASSERT_EQ(made->primary_figures.open_sheet, 0);
  const int reads = sim.asked("position");
  const auto [synced, paused] = sync();
  EXPECT_TRUE(synced);
  EXPECT_FALSE(paused);
  EXPECT_EQ(sim.asked("position"), reads);
  EXPECT_EQ(made->secondary_figures.open_sheet, 0);
  EXPECT_EQ(made->secondary_figures.open_coin, 0);
  EXPECT_EQ(made->secondary_figures.open_currency, 0);
  made->core.run_state = false;
}

}  // namespace
