// The pair template's opening round over the real policies of the positive
// USDT hedge and the reverse coin-margined one, on the simulated exchange in
// virtual time: the slices its budgets leave, the stop of a spent budget,
// each coin hedge leg sized at its own price, the coin the spot leg's fees
// took made up, a round that meets a stop, the free balances' caps, a leg
// whose booking raises beside one that traded, a maker leg that fills
// nothing, and an error mark that keeps the follower back and ends the run.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "dao_v2/strategy/first_gen/hedging_positive_spot_swap_usdt.h"
#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_coin.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "support/first_gen_hedge_fixture.h"
#include "support/pair_hedge_fixture.h"

namespace {

using namespace support::first_gen_hedge_fixture;
using namespace support::pair_hedge_fixture;
namespace usdt = dao_v2::strategy::first_gen::hedging_positive_spot_swap_usdt;
namespace coin = dao_v2::strategy::first_gen::hedging_reverse_spot_swap_coin;

double number(const Json& value) { return lib::number_util::get_number(value).value_or(0); }

// The template on a policy; a leg's opening booking may first do what the test says.
class OpeningPair : public TestPair {
 public:
  using TestPair::TestPair;
  std::function<void(HedgeLeg&)> on_booking;

  asio::awaitable<void> primary_open_high_finish(Json response) override {
    if (on_booking) on_booking(primary);
    return PairHedge::primary_open_high_finish(std::move(response));
  }
  asio::awaitable<void> secondary_open_high_finish(Json response) override {
    if (on_booking) on_booking(secondary);
    return PairHedge::secondary_open_high_finish(std::move(response));
  }
};

// The positive USDT hedge with its 300 USDT already moved to the perpetual
// (primary) and 750 USDT on spot; 100 USDT a slice.
Json moved_usdt_params() {
  Json params = usdt_params();
  params.erase("is_transfer");
  params["total_trade"] = 1050;
  params["primary"]["total_trade"] = 300;
  params["secondary"]["total_trade"] = 750;
  return params;
}

class PairOpenTest : public PairHedgeFixture {
 protected:
  void SetUp() override {
    PairHedgeFixture::SetUp();
    // A perpetual of 0.0001 BTC a contract, traded in whole contracts.
    support::SimPair swap = swap_pair();
    swap.contract_value = 0.0001;
    swap.amount_precision = 0;
    swap.amount_min = 1;
    sim.add_pair(swap);
    sim.set_balance("USDT", 750, KEY);
    sim.set_futures_balance("USDT", 300, KEY);
    // The COIN-M leg reads the exchange's free size in quote value and turns
    // it back into coin at its own price: these 100 BTC leave about 100 BTC
    // of room.
    sim.set_futures_balance("BTC", 100, KEY);
    sim.set_leverage(SWAP, 3, KEY);
    sim.set_leverage(COIN_SWAP, 3, KEY);
  }

  // A running pair on its policy, both books a tick wide at `price` (in
  // direction high the primary sells at its bid, the secondary buys at its
  // ask; low the other way round).
  void running(Json params, ph::PairPolicy policy, double price) {
    close_legs_of(pair);
    opening = std::make_shared<OpeningPair>(std::move(params), runner, std::move(policy));
    opening->conn_dao = channel;
    pair = opening;
    run(pair->init(false));
    pair->core.run_state = true;
    this->price = price;
    HedgeLeg& seller = pair->high ? pair->primary : pair->secondary;
    book(seller, price, price + 1);
    book(pair->high ? pair->secondary : pair->primary, price - 1, price);
  }
  void open_high() { run(pair->_open_high(price, price, 0.0), 1200); }

  // The one order placed on `identifier` filled `filled`; none placed without it.
  void expect_order(const char* identifier, std::optional<double> filled) const {
    const std::vector<support::SimOrder> placed = orders_of(identifier);
    ASSERT_EQ(placed.size(), filled ? 1u : 0u) << identifier;
    if (filled) {
      EXPECT_NEAR(placed[0].filled, *filled, 1e-9) << identifier;
    }
  }
  std::vector<support::SimOrder> orders_of(const char* identifier) const {
    std::vector<support::SimOrder> found;
    for (const support::SimOrder& order : sim.orders()) {
      if (order.identifier == identifier) found.push_back(order);
    }
    return found;
  }
  // The engine's local info log as written so far.
  std::string info_log() {
    EXPECT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
    const std::filesystem::path file = logs.path() / lib::log_util::DIR_NAME / "info.log";
    return std::filesystem::exists(file) ? support::read_file(file) : std::string();
  }

  std::shared_ptr<OpeningPair> opening;
  double price = 0;
};

// ---- the slices ----

// Eight openings of the positive hedge at 49800: each sells 20 contracts and
// buys 0.002 BTC (99.6 USDT) until the spot budget's 52.8 left is opened
// whole, 10 contracts and 0.001 BTC; the 3.0 then left stops the run.
TEST_F(PairOpenTest, ThePositiveHedgeOpensItsSlicesUntilTheBudgetIsSpent) {
  running(moved_usdt_params(), usdt::policy(), 49800);
  for (int opening = 1; opening <= 8; ++opening) {
    ASSERT_TRUE(pair->core.run_state) << "opening " << opening;
    open_high();
    const std::vector<support::SimOrder> swap = orders_of(SWAP);
    const std::vector<support::SimOrder> spot = orders_of(SPOT);
    ASSERT_EQ(swap.size(), static_cast<std::size_t>(opening));
    ASSERT_EQ(spot.size(), static_cast<std::size_t>(opening));
    const bool last = opening == 8;
    EXPECT_EQ(swap.back().side, "sell");
    EXPECT_NEAR(swap.back().filled, last ? 10 : 20, 1e-9) << "opening " << opening;
    EXPECT_EQ(spot.back().side, "buy");
    EXPECT_NEAR(spot.back().filled, last ? 0.001 : 0.002, 1e-9) << "opening " << opening;
  }
  EXPECT_NEAR(pair->secondary.high.now_open_currency, 747, 1e-6);
  EXPECT_NEAR(pair->primary.high.now_open_sheet, 150, 1e-9);
  EXPECT_FALSE(pair->core.run_state);
  EXPECT_EQ(pair->stop_by_self, true);
  const std::vector<Json> stops = logs_of("stopForNotEnough");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(number(stops[0]["params"]["now_balance"]), 3.0) << stops[0];
  EXPECT_EQ(number(stops[0]["params"]["limit_balance"]), 100) << stops[0];
  EXPECT_EQ(logs_of("openFinish").size(), 8u);
  EXPECT_TRUE(logs_of("positionImbalance").empty());
}

// What one opening places from the run's figures so far: the budget's
// remainder opened whole (up to a slice and a floor), a remainder below the
// floor stopping the run, the lagging spot leg made up; the coin hedge
// sizing in coin and matching the perpetual by value.
struct SliceCase {
  const char* name;
  bool coin_hedge;
  // This run's openings so far: the budget leg's opened figure, and the
  // coin the spot leg lags behind (the positive hedge).
  double opened;
  double lag = 0;
  // What goes out: the seller's and the buyer's filled orders (none: no order).
  std::optional<double> seller_filled;
  std::optional<double> buyer_filled;
  // The stop's figures when the budget is spent.
  std::optional<double> now_balance = std::nullopt;
};

class PairOpenSlices : public PairOpenTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(PairOpenSlices, AnOpeningTakesWhatTheBudgetLeaves) {
  const SliceCase& c = GetParam();
  if (c.coin_hedge) {
    running(coin_params(), coin::policy(), 20000);
    pair->primary.high.now_open_coin = c.opened;
  } else {
    running(moved_usdt_params(), usdt::policy(), 49800);
    pair->secondary.high.now_open_currency = c.opened;
    pair->primary.high.now_open_coin = c.lag;
  }
  open_high();
  expect_order(c.coin_hedge ? SPOT : SWAP, c.seller_filled);
  expect_order(c.coin_hedge ? COIN_SWAP : SPOT, c.buyer_filled);
  const std::vector<Json> stops = logs_of("stopForNotEnough");
  EXPECT_EQ(stops.size(), c.now_balance ? 1u : 0u);
  if (c.now_balance && !stops.empty()) {
    EXPECT_NEAR(number(stops[0]["params"]["now_balance"]), *c.now_balance, 1e-9) << stops[0];
    EXPECT_EQ(pair->balance_enough, c.seller_filled.has_value()) << "marked spent only before an opening";
  }
  EXPECT_EQ(pair->core.run_state, !c.now_balance);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, PairOpenSlices,
    ::testing::Values(
        SliceCase{"a first slice", false, 0, 0, 20, 0.002},
        SliceCase{"a remainder above a slice and a floor", false, 597.6, 0, 20, 0.002},
        SliceCase{"a remainder opened whole, the rest below the floor", false, 697.2, 0, 10, 0.001, 3.0},
        SliceCase{"a remainder below the floor", false, 747, 0, std::nullopt, std::nullopt, 3.0},
        SliceCase{"the spot leg lagging", false, 0, 0.0005, 20, 0.0025},
        SliceCase{"a coin slice matched by value", true, 0, 0, 0.01, 2},
        SliceCase{"a coin remainder opened whole", true, 0.735, 0, 0.015, 3, 0},
        SliceCase{"a coin remainder below the floor", true, 0.745, 0, std::nullopt, std::nullopt, 0.005}),
    [](const ::testing::TestParamInfo<SliceCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The coin hedge prices each leg at its own price of the action: the spot's
// 0.01 BTC sold at 50000 is worth 500 USD, five sheets of the COIN-M
// perpetual bought at 49800 (valued at the perpetual's price it would sell
// less). Priced a tick above 50000 the 0.01 BTC is worth a hair more
// than the five sheets, so the spot leg, which takes the slice's rounding
// down, drops to 0.0099 on its 0.0001 steps while the sheets stay five.
TEST_F(PairOpenTest, TheCoinHedgeSizesEachLegAtItsOwnPrice) {
  struct Case {
    const char* name;
    double spot_price;
    double sold;
  };
  for (const Case& c : {Case{"at the bid", 50000, 0.01}, Case{"a tick above it", 50000.01, 0.0099}}) {
    SCOPED_TRACE(c.name);
    running(coin_params(), coin::policy(), 50000);
    book(pair->primary, 50000, 50000.01);
    book(pair->secondary, 49799.9, 49800);
    // The exchange values the wallet at its own price, the leg at the action's.
    EXPECT_NEAR(run(pair->free_to_open(pair->secondary, ph::Role::buyer, 49800, true)).value_or(0), 100, 0.01)
        << "the free size read back as the wallet's coin";
    const std::size_t sold_before = orders_of(SPOT).size();
    const std::size_t bought_before = orders_of(COIN_SWAP).size();
    run(pair->_open_high(c.spot_price, 49800, 0.0), 1200);
    const std::vector<support::SimOrder> sold = orders_of(SPOT);
    const std::vector<support::SimOrder> bought = orders_of(COIN_SWAP);
    ASSERT_EQ(sold.size(), sold_before + 1);
    ASSERT_EQ(bought.size(), bought_before + 1);
    EXPECT_NEAR(sold.back().filled, c.sold, 1e-9);
    EXPECT_NEAR(bought.back().filled, 5, 1e-9);
  }
}

// The spot leg's fees are paid in the coin it buys and are booked as the
// fills carry them, a charge below 0: at 5 % the first opening's 0.002 BTC
// leaves the spot 0.0001 behind the perpetual, and the next spot buy makes
// it up (0.0021), where a fee taken with the other sign would buy 0.0019
// and a fee left out 0.002.
TEST_F(PairOpenTest, TheSpotLegMakesUpTheCoinItsFeesTook) {
  support::SimPair spot = support::strategy_e2e::usdt_pair("btc");
  spot.maker_fee = 0.05;
  spot.taker_fee = 0.05;
  sim.add_pair(spot);
  running(moved_usdt_params(), usdt::policy(), 49800);
  const double coin_before = sim.balance("BTC", KEY).total;
  open_high();
  ASSERT_TRUE(pair->core.run_state);
  EXPECT_NEAR(pair->secondary.high.now_open_coin, 0.002, 1e-12);
  EXPECT_NEAR(pair->secondary.high.now_open_coin_fee, -0.0001, 1e-12) << "a charge is booked below 0";
  EXPECT_NEAR(pair->primary.high.now_open_coin, 0.002, 1e-12);
  open_high();
  const std::vector<support::SimOrder> bought = orders_of(SPOT);
  ASSERT_EQ(bought.size(), 2u);
  EXPECT_NEAR(bought[1].filled, 0.0021, 1e-12);
  EXPECT_NEAR(orders_of(SWAP).back().filled, 20, 1e-9);
  // What the spot holds now matches the 0.004 BTC the perpetual sold.
  EXPECT_NEAR(sim.balance("BTC", KEY).total - coin_before, 0.0041 * 0.95, 1e-12);
}

// A round under way when the run is marked to end: the host's stop (or
// pause) keeps the host's verdict, so the run reports what the host asked
// for; an order-phase mark on a run that is not stopping pauses it.
TEST_F(PairOpenTest, ARoundMeetingAStopLeavesTheVerdictToTheHost) {
  struct Case {
    const char* name;
    bool host_stop;
    std::optional<bool> verdict;
  };
  for (const Case& c : {Case{"the host's stop", true, std::nullopt}, Case{"an order mark", false, false}}) {
    SCOPED_TRACE(c.name);
    running(moved_usdt_params(), usdt::policy(), 49800);
    const std::size_t spot_before = orders_of(SPOT).size();
    const std::size_t finished_before = logs_of("openFinish").size();
    opening->on_booking = [this, c](HedgeLeg&) {
      if (c.host_stop) {
        // As the host's stop marks the run while the legs trade.
        pair->is_stopping = true;
        pair->core.run_state = false;
      } else {
        pair->order_trade_state = true;
      }
    };
    open_high();
    EXPECT_EQ(orders_of(SPOT).size() - spot_before, 1u);
    EXPECT_EQ(logs_of("openFinish").size() - finished_before, 1u);
    EXPECT_FALSE(pair->core.run_state);
    EXPECT_EQ(pair->stop_by_self, c.verdict);
  }
}

// In direction low the roles change legs: the primary buys, the secondary
// sells, each sized and placed as its role is in direction high.
TEST_F(PairOpenTest, ALowOpeningGivesEachLegItsRole) {
  struct Case {
    const char* name;
    Json params;
    ph::PairPolicy policy;
    double price;
    const char* seller;
    double sold;
    const char* buyer;
    double bought;
  };
  // The legs of direction high swapped, sides and all.
  const auto low = [](Json params) {
    std::swap(params["primary"], params["secondary"]);
    params["primary"]["side"] = "bid";
    params["secondary"]["side"] = "ask";
    return params;
  };
  const std::vector<Case> cases = {
      {"positive", low(moved_usdt_params()), usdt::policy(), 49800, SWAP, 20, SPOT, 0.002},
      {"reverse coin", low(coin_params()), coin::policy(), 20000, SPOT, 0.01, COIN_SWAP, 2},
  };
  for (const Case& c : cases) {
    running(c.params, c.policy, c.price);
    ASSERT_TRUE(pair->low) << c.name;
    const std::size_t sold_before = orders_of(c.seller).size();
    const std::size_t bought_before = orders_of(c.buyer).size();
    run(pair->_open_low(c.price, c.price, 0.0), 1200);
    const std::vector<support::SimOrder> sold = orders_of(c.seller);
    const std::vector<support::SimOrder> bought = orders_of(c.buyer);
    ASSERT_EQ(sold.size(), sold_before + 1) << c.name;
    ASSERT_EQ(bought.size(), bought_before + 1) << c.name;
    EXPECT_EQ(sold.back().side, "sell") << c.name;
    EXPECT_NEAR(sold.back().filled, c.sold, 1e-9) << c.name;
    EXPECT_EQ(bought.back().side, "buy") << c.name;
    EXPECT_NEAR(bought.back().filled, c.bought, 1e-9) << c.name;
    EXPECT_TRUE(pair->core.run_state) << c.name;
  }
}

// ---- the balances ----

// A leg's fresh free balance caps the slice (the legs sized again from that
// leg, rounded down); one that cannot carry the floor places nothing and
// says so. Neither is a stop. The legs' cached balances still show plenty.
struct CapCase {
  const char* name;
  // The free quote currency of each account once the legs' caches are read.
  double spot_usdt, swap_usdt;
  // The coin bought (the contracts sold match it); none: nothing placed, `told` said.
  std::optional<double> coin;
  const char* told = nullptr;
};

class PairOpenCaps : public PairOpenTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(PairOpenCaps, AFreeBalanceCapsTheSliceOrRulesItOut) {
  running(moved_usdt_params(), usdt::policy(), 49800);
  EXPECT_EQ(run(pair->free_to_open(pair->secondary, ph::Role::buyer, price, true)), 750);
  EXPECT_EQ(run(pair->free_to_open(pair->primary, ph::Role::seller, price, true)), 300);
  sim.set_futures_balance("USDT", GetParam().swap_usdt, KEY);
  sim.set_balance("USDT", GetParam().spot_usdt, KEY);
  open_high();
  const std::optional<double> coin = GetParam().coin;
  expect_order(SPOT, coin);
  expect_order(SWAP, coin ? std::optional<double>(*coin / 0.0001) : std::nullopt);
  if (GetParam().told) {
    EXPECT_NE(info_log().find(GetParam().told), std::string::npos);
  }
  EXPECT_TRUE(pair->core.run_state);
}

INSTANTIATE_TEST_SUITE_P(Balances, PairOpenCaps,
                         ::testing::Values(CapCase{"spot_short", 60, 300, 0.0012},
                                           CapCase{"perpetual_short", 750, 20, 0.0012},
                                           CapCase{"spot_below_the_floor", 5, 300, std::nullopt,
                                                   "BTC secondary 可用余额不足"},
                                           CapCase{"perpetual_below_the_floor", 750, 3, std::nullopt,
                                                   "BTC primary 可用余额不足"}),
                         [](const ::testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

// ---- the placement ----

// Both legs go out at once; the perpetual's booking raises. The spot leg's
// fill is still booked, the legs are told apart once, and the error goes on.
TEST_F(PairOpenTest, ALegThatRaisesStillHasTheOtherBooked) {
  running(moved_usdt_params(), usdt::policy(), 49800);
  opening->on_booking = [this](HedgeLeg& leg) {
    if (&leg == &pair->primary) throw std::runtime_error("booking failed");
  };
  EXPECT_THROW(open_high(), std::runtime_error);
  ASSERT_EQ(orders_of(SWAP).size(), 1u);
  ASSERT_EQ(orders_of(SPOT).size(), 1u);
  EXPECT_NEAR(pair->secondary.high.now_open_coin, 0.002, 1e-9) << "the spot fill booked";
  EXPECT_EQ(pair->primary.high.now_open_coin, 0);
  EXPECT_EQ(logs_of("positionImbalance").size(), 1u);
  EXPECT_TRUE(logs_of("openFinish").empty());
}

// The spot leg rests as a maker and leads. Withdrawn with nothing filled, no
// perpetual order follows and the run goes on; filled while an error mark
// came up, the perpetual stays back too, the legs are told apart and the run ends.
TEST_F(PairOpenTest, AMakerLegLeadsAndTheFollowerWaitsForItsFillAndNoError) {
  for (const bool fills : {false, true}) {
    Json params = moved_usdt_params();
    params["secondary"]["price_type"] = "maker";
    running(params, usdt::policy(), 49800);
    pair->high_open_ratio = 0.01;  // the opening spread holds
    if (fills) opening->on_booking = [this](HedgeLeg&) { pair->process_error = true; };
    const std::size_t spot_before = orders_of(SPOT).size();
    bool done = false;
    in_background(pair->_open_high(price, price - 1, 0.0), done);
    advance(2);
    const std::vector<support::SimOrder> resting = sim.open_orders();
    ASSERT_EQ(resting.size(), 1u) << "the maker buy rests";
    EXPECT_EQ(resting[0].identifier, SPOT);
    if (fills) {
      ASSERT_TRUE(sim.fill_order(resting[0].id, resting[0].amount));
    }
    advance(2);
    pair->high_open_ratio = -0.01;  // the spread goes back
    for (int i = 0; i < 600 && !done; ++i) advance(1);
    ASSERT_TRUE(done) << fills;
    EXPECT_EQ(orders_of(SPOT).size() - spot_before, 1u) << fills;
    EXPECT_TRUE(orders_of(SWAP).empty()) << fills << ": no follower";
    EXPECT_EQ(logs_of("positionImbalance").size(), fills ? 1u : 0u);
    EXPECT_EQ(pair->core.run_state, !fills);
  }
}

}  // namespace
