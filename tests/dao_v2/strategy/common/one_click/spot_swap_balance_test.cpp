// The spot-swap hedge's balancing pass as the Binance USDT-margined class
// on the simulated Binance spot and USD-M venues, in virtual time: a short
// of 0.03 BTC opened in three slices against the spot coin bought, then the
// spot coin set on the exchange to make the legs equal or not. What a pass
// tells (the imbalance line, the host's warnings) and corrects (one market
// close of the excess), and how a failing pass holds the gates until a
// clean one.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_usdt.h"
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "support/first_gen_hedge_fixture.h"

namespace {

namespace fixture = support::first_gen_hedge_fixture;
namespace common = dao_v2::strategy::common;
using lib::Json;
constexpr const char* KEY = fixture::KEY;
constexpr const char* SPOT = fixture::SPOT;
constexpr const char* SWAP = fixture::SWAP;
using UsdtClass = dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt;

// The class, whose status record fails while `failing_records` is above 0
// (each failure takes one off), as a record that cannot be built would.
class Hedge : public UsdtClass {
 public:
  using UsdtClass::UsdtClass;
  int failing_records = 0;
  asio::awaitable<void> send_info() override {
    if (failing_records > 0) {
      --failing_records;
      throw std::runtime_error("no record");
    }
    co_await UsdtClass::send_info();
  }
};

class SpotSwapBalanceTest : public fixture::FirstGenHedgeFixture {
 protected:
  void TearDown() override {
    close_legs_of_made();
    FirstGenHedgeFixture::TearDown();
  }
  void close_legs_of_made() {
    if (!made) return;
    if (made->primary.order) made->primary.order->close();
    if (made->secondary.order) made->secondary.order->close();
  }
  std::shared_ptr<void> kept_alive() const override { return made; }

  // The perpetual sold at swap leverage 2 against spot bought (the swap the
  // primary in direction high, the secondary in direction low), its shares
  // already in place, three slices of 200 at 20000 opened (0.03 BTC short,
  // 0.02997 BTC held after the spot's coin fee), the snapshots grown old.
  void opened(bool high = true, int slices = 3) {
    close_legs_of_made();
    sim.set_balance("USDT", 666.66666667, KEY);
    sim.set_balance("BTC", 0, KEY);
    sim.set_futures_balance("USDT", 333.33333333, KEY);
    sim.set_isolated(SWAP, false, KEY);
    const Json swap{{"identifier", SWAP}, {"api_key_id", KEY}, {"side", "ask"}, {"leverage", 2}};
    const Json spot{{"identifier", SPOT}, {"api_key_id", KEY}, {"side", "bid"}};
    made = std::make_shared<Hedge>(Json{{"open_ratio", high ? 0.001 : -0.001},
                                        {"close_ratio", high ? -0.001 : 0.001},
                                        {"open_fund_ratio", 0.0001},
                                        {"close_fund_ratio", 0},
                                        {"trade", 200},
                                        {"total_trade", 1000},
                                        {"primary", high ? swap : spot},
                                        {"secondary", high ? spot : swap}},
                                   runner);
    made->conn_dao = channel;
    run(made->init());
    const auto legs = made->roles();
    legs.swap_figures.currency_init = legs.swap_figures.currency_now = 333.33333333;
    legs.spot_figures.currency_init = legs.spot_figures.currency_now = 666.66666667;
    made->version = "v2";
    made->spot_open_price_type = "over";
    made->core.run_state = true;
    book(made->primary, 19999, 20000);
    book(made->secondary, 19999, 20000);
    for (int slice = 0; slice < slices; ++slice) {
      bool done = false;
      in_background(made->open_slice(opening(high)), done);
      for (int i = 0; i < 60 && !done; ++i) advance(1);
      ASSERT_TRUE(done);
    }
    ASSERT_NEAR(legs.swap_figures.open_sheet, 0.01 * slices, 1e-12);
    advance(made->balance_update_interval + 1);
  }
  // An opening at the books' prices: the swap sold at 19999, the spot bought at 20000.
  static common::one_click_hedge::Decision opening(bool high = true) {
    using common::hedging_base::Operation;
    return common::one_click_hedge::Decision{high ? Operation::open_high : Operation::open_low,
                                             high ? 19999.0 : 20000.0,
                                             high ? 20000.0 : 19999.0,
                                             0.0005,
                                             std::nullopt,
                                             std::nullopt,
                                             std::nullopt};
  }
  // The opening through the gates, given up to `seconds`; whether it ended.
  bool decided(int seconds) {
    bool done = false;
    in_background(made->run_decision(opening()), done);
    for (int i = 0; i < seconds && !done; ++i) advance(1);
    return done;
  }
  // One balancing pass through the process's frame, to its end.
  void pass() {
    bool done = false;
    in_background(made->balance_pass(), done);
    for (int i = 0; i < 30 && !done; ++i) advance(1);
    ASSERT_TRUE(done);
  }
  std::vector<support::SimOrder> orders_on(const std::string& identifier) const {
    std::vector<support::SimOrder> out;
    for (const auto& order : sim.orders()) {
      if (order.identifier == identifier) out.push_back(order);
    }
    return out;
  }
  std::size_t warnings(const std::string& type) const {
    std::size_t count = 0;
    for (const auto& sent : channel->warnings) count += sent.type == type ? 1 : 0;
    return count;
  }

  std::shared_ptr<Hedge> made;
};

// Each case sets the spot coin the exchange holds against the short of 0.03
// and runs one pass: the legs within 0.3 % or apart by less than one
// minimum order (0.0001) count as equal and tell nothing; a larger short or
// more spot coin is told (the line with both sides and the difference, one
// warning) and, when allowed, closed at market on the leg in excess for the
// excess and booked on that leg, in either direction.
struct BalanceCase {
  const char* name;
  bool high;
  double spot_coin;
  const char* allowed;
  bool imbalanced;
  const char* closed_on;  // the pair the excess is closed on, none: no close
  const char* side;
  double excess;
  double swap_sheet, spot_coin_booked;  // the legs' figures after the pass
};
const BalanceCase BALANCE_CASES[] = {
    {"EqualWithinTheRatio", true, 0.02997, "1", false, nullptr, "", 0, 0.03, 0.02997},
    {"ApartByTheRatioButByLessThanOneMinimum", true, 0.02991, "1", false, nullptr, "", 0, 0.03, 0.02997},
    {"TheShortLarger", true, 0.025, "1", true, SWAP, "buy", 0.005, 0.025, 0.02997},
    {"TheSpotLarger", true, 0.035, "1", true, SPOT, "sell", 0.005, 0.03, 0.02497},
    {"TheShortLargerInDirectionLow", false, 0.025, "1", true, SWAP, "buy", 0.005, 0.025, 0.02997},
    {"TheSpotLargerInDirectionLow", false, 0.035, "1", true, SPOT, "sell", 0.005, 0.03, 0.02497},
    {"TheShortLargerClosingNotAllowed", true, 0.025, "0", true, nullptr, "", 0, 0.03, 0.02997},
};

class SpotSwapBalanceTable : public SpotSwapBalanceTest, public testing::WithParamInterface<BalanceCase> {};

TEST_P(SpotSwapBalanceTable, APassTellsAndClosesTheExcessOfTheLegThatHoldsIt) {
  const BalanceCase& c = GetParam();
  opened(c.high);
  made->is_auto_balance = c.allowed;
  sim.set_balance("BTC", c.spot_coin, KEY);
  pass();
  const std::vector<Json> lines = logs_of("positionImbalance");
  ASSERT_EQ(lines.size(), c.imbalanced ? 1u : 0u);
  EXPECT_EQ(warnings("autoPositionNotEqual"), c.imbalanced ? 1u : 0u);
  EXPECT_EQ(warnings("autoPositionEqual"), 0u);
  if (c.imbalanced) {
    const Json& params = lines[0]["params"];
    EXPECT_EQ(params["primary_value"], 0.03);
    EXPECT_EQ(params["secondary_value"], c.spot_coin);
    EXPECT_NEAR(params["change"].get<double>(), 0.005, 1e-12);
    EXPECT_EQ(params["change_currency"], "BTC");
    EXPECT_EQ(lines[0]["log_type"], "error");
  }
  const std::string closed_on = c.closed_on ? c.closed_on : "";
  EXPECT_EQ(orders_on(SWAP).size(), closed_on == SWAP ? 4u : 3u);
  EXPECT_EQ(orders_on(SPOT).size(), closed_on == SPOT ? 4u : 3u);
  if (c.closed_on) {
    const support::SimOrder close = orders_on(c.closed_on).back();
    EXPECT_EQ(close.side, c.side);
    EXPECT_NEAR(close.amount, c.excess, 1e-12);
    EXPECT_EQ(logs_of("autoStart").size(), 1u);
  }
  const auto legs = made->roles();
  EXPECT_NEAR(legs.swap_figures.open_sheet, c.swap_sheet, 1e-12);
  EXPECT_NEAR(legs.spot_figures.open_coin + legs.spot_figures.open_coin_fee, c.spot_coin_booked, 1e-8);
  EXPECT_FALSE(made->need_auto_balance);
  EXPECT_FALSE(made->auto_balance);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpotSwapBalanceTable, testing::ValuesIn(BALANCE_CASES),
                         [](const testing::TestParamInfo<BalanceCase>& info) { return info.param.name; });

// Legs told unequal are told equal once they are: the next clean pass
// sends "autoPositionEqual" once, a further one nothing.
TEST_F(SpotSwapBalanceTest, LegsEqualAgainAreToldOnce) {
  opened();
  sim.set_balance("BTC", 0.025, KEY);
  pass();
  ASSERT_EQ(warnings("autoPositionNotEqual"), 1u);
  sim.set_balance("BTC", 0.02997, KEY);
  pass();
  pass();
  EXPECT_EQ(warnings("autoPositionEqual"), 1u);
  EXPECT_EQ(warnings("autoPositionNotEqual"), 1u);
  EXPECT_EQ(logs_of("positionImbalance").size(), 1u);
}

// A spot coin reading 0 while the short is recorded open is read again, one
// second apart, ten times; the eleventh reading is measured as it is: the
// whole short is the excess, capped at what the swap reads, and bought back.
TEST_F(SpotSwapBalanceTest, AZeroReadingIsReadAgainThenMeasuredAsItIs) {
  opened();
  made->is_auto_balance = "1";
  sim.set_balance("BTC", 0, KEY);
  bool done = false;
  in_background(made->balance_pass(), done);
  for (int i = 0; i < 9; ++i) advance(1);
  EXPECT_FALSE(done);
  EXPECT_TRUE(logs_of("positionImbalance").empty());
  for (int i = 0; i < 5 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  ASSERT_EQ(logs_of("positionImbalance").size(), 1u);
  EXPECT_EQ(logs_of("positionImbalance")[0]["params"]["secondary_value"], 0.0);
  ASSERT_EQ(orders_on(SWAP).size(), 4u);
  EXPECT_EQ(orders_on(SWAP).back().side, "buy");
  EXPECT_NEAR(orders_on(SWAP).back().amount, 0.03, 1e-12);
  EXPECT_NEAR(made->primary_figures.open_sheet, 0, 1e-12);
}

// Coin on spot without a short: a close-only run has nothing to balance and
// leaves without a verdict (the spot coin not even read); otherwise the coin
// is the excess without the ratio test, told and sold.
TEST_F(SpotSwapBalanceTest, CoinWithoutAShortIsSoldUnlessTheRunOnlyCloses) {
  for (const bool only_close : {true, false}) {
    SCOPED_TRACE(only_close ? "close-only" : "running");
    channel->logs.clear();
    channel->warnings.clear();
    opened(true, 0);
    made->is_auto_balance = "1";
    made->is_only_close = only_close;
    sim.set_balance("BTC", 0.01, KEY);
    const int coin_reads = sim.asked("balance");
    pass();
    EXPECT_EQ(logs_of("positionImbalance").size(), only_close ? 0u : 1u);
    EXPECT_EQ(warnings("autoPositionNotEqual"), only_close ? 0u : 1u);
    EXPECT_EQ(orders_on(SPOT).size(), only_close ? 0u : 1u);
    EXPECT_EQ(sim.asked("balance") > coin_reads, !only_close);
    if (!only_close) EXPECT_NEAR(orders_on(SPOT).back().amount, 0.01, 1e-12);
  }
}

// Three failing passes, then a clean one: the failure is told once, every
// gate refuses meanwhile, each next pass still runs, and the clean pass
// that finds the legs equal opens the gates again.
TEST_F(SpotSwapBalanceTest, FailingPassesHoldTheGatesUntilACleanOneAndAreToldOnce) {
  opened();
  made->failing_records = 3;
  for (int failed = 0; failed < 3; ++failed) {
    pass();
    EXPECT_TRUE(made->need_auto_balance);
    EXPECT_FALSE(made->auto_balance);
  }
  EXPECT_EQ(made->failing_records, 0) << "every pass ran";
  EXPECT_EQ(logs_of("processError").size(), 1u);
  const std::size_t swap_orders = orders_on(SWAP).size();
  ASSERT_TRUE(decided(10));
  EXPECT_EQ(orders_on(SWAP).size(), swap_orders);
  pass();
  EXPECT_FALSE(made->need_auto_balance);
  EXPECT_FALSE(made->auto_balance_error);
  ASSERT_TRUE(decided(60));
  EXPECT_EQ(orders_on(SWAP).size(), swap_orders + 1);
  EXPECT_EQ(logs_of("processError").size(), 1u);
}

}  // namespace
