// The pair template's closing, over the real policies of the positive USDT
// and the reverse coin-margined spot hedges on the simulated exchange, in
// virtual time: the sizing step (the slice matched at the opening prices,
// the spot leg's fee ratio, the caps, the carries, the last slice), the
// close sizes a closing run starts from, and whole rounds (the close-out
// lines, a maker leg that fills in part).
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_coin.h"
#include "lib/number_util.h"
#include "support/pair_hedge_fixture.h"
#include "support/strategy_e2e.h"

namespace {

using namespace support::pair_hedge_fixture;
namespace coin = dao_v2::strategy::first_gen::hedging_reverse_spot_swap_coin;
using dao_v2::strategy::common::hedging_base::HedgeLeg;
using ph::Role;

Json leg_params(const char* identifier, const char* side, double leverage) {
  return support::pair_hedge_fixture::leg_params(identifier, side, leverage, 1000);
}

// Which hedge closes, and in which direction.
enum class Kind { usdt_high, usdt_low, coin_high, coin_low };

// A closing run: the contract leg booked with 10 sheets, closed 2 at a time.
Json close_params(Kind kind) {
  Json params{{"op", "close"}, {"open_ratio", 0.003}, {"close_ratio", -0.001}, {"number", 5}, {"trade", 100},
              {"total_trade", 1000}};
  const char* contract_leg = "primary";
  switch (kind) {
    case Kind::usdt_high:
      params["primary"] = leg_params(SWAP, "ask", 3);
      params["secondary"] = leg_params(SPOT, "bid", 1);
      break;
    case Kind::usdt_low:
      params["primary"] = leg_params(SPOT, "bid", 1);
      params["secondary"] = leg_params(SWAP, "ask", 3);
      contract_leg = "secondary";
      break;
    case Kind::coin_high:
      params["primary"] = leg_params(SPOT, "ask", 1);
      params["secondary"] = leg_params(COIN_SWAP, "bid", 3);
      contract_leg = "secondary";
      break;
    case Kind::coin_low:
      params["primary"] = leg_params(COIN_SWAP, "bid", 3);
      params["secondary"] = leg_params(SPOT, "ask", 1);
      break;
  }
  params[contract_leg]["total_sheet"] = 10;
  params[contract_leg]["sheet"] = 2;
  return params;
}

class PairCloseTest : public PairHedgeFixture {
 protected:
  void SetUp() override {
    PairHedgeFixture::SetUp();
    // Margin for the positions a test opens on either perpetual.
    sim.set_futures_balance("USDT", 100000, KEY);
    sim.set_futures_balance("BTC", 10, KEY);
    sim.set_leverage(COIN_SWAP, 10, KEY);
  }

  // A running closing of `kind`: the contract leg booked `booked` sheets
  // closed `one_close` at a time, the legs opened at 20000 (the contract,
  // or the spot leg of the coin hedge) and 20010 (the other), the books
  // about 20000 (the primary's a little above).
  void closing(Kind kind, double booked = 10, double one_close = 2, Json extra = Json::object()) {
    kind_ = kind;
    Json params = close_params(kind);
    params.update(extra);
    ready_pair(std::move(params), is_coin() ? coin::policy() : positive_usdt::policy());
    ASSERT_TRUE(pair->close);
    pair->core.run_state = true;
    ph::PairRoles roles = this->roles();
    ph::DirectionBook& booked_book = roles.book(pair->contract_role());
    booked_book.sheet = booked;
    booked_book.close_one_sheet = one_close;
    roles.book(pair->contract_role()).use_open_price = is_coin() ? 20010 : 20000;
    roles.book(pair->spot_role()).use_open_price = is_coin() ? 20000 : 20010;
    book(pair->primary, 20001, 20002);
    book(pair->secondary, 19999, 20000);
  }
  bool is_coin() const { return kind_ == Kind::coin_high || kind_ == Kind::coin_low; }
  ph::PairRoles roles() { return pair->roles(kind_ == Kind::usdt_high || kind_ == Kind::coin_high); }
  HedgeLeg& leg(Role role) { return roles().leg(role); }
  HedgeLeg& contract() { return leg(pair->contract_role()); }
  HedgeLeg& spot() { return leg(pair->spot_role()); }
  ph::PairPrices prices() const { return {20001, 19999}; }
  // The contract position and the spot holding on the exchange: a short
  // (a long on the coin hedge) of `contract_sheets`, and the spot coin (the
  // coin hedge: the quote currency to buy it back with).
  void holding(double contract_sheets, double spot_held) {
    const bool coin_hedge = is_coin();
    if (contract_sheets > 0) {
      support::SimPlacement placement;
      placement.account = KEY;
      placement.identifier = coin_hedge ? COIN_SWAP : SWAP;
      placement.side = coin_hedge ? "buy" : "sell";
      placement.type = "market";
      placement.amount = contract_sheets;
      sim.place(placement);
    }
    sim.set_balance(coin_hedge ? "USDT" : "BTC", spot_held, KEY);
  }
  std::optional<ph::PairHedge::CloseSizes> slice() { return run(pair->close_slice(roles(), prices())); }
  std::vector<support::SimOrder> orders_of(const char* identifier) const {
    std::vector<support::SimOrder> found;
    for (const support::SimOrder& order : sim.orders()) {
      if (order.identifier == identifier) found.push_back(order);
    }
    return found;
  }

  Kind kind_ = Kind::usdt_high;
};

// ---- the slice ----

// The contract leg's slice, matched on the spot leg at the legs' opening
// prices (not the books'), raised to two least orders, the last one taking
// what is booked, capped to what the exchange holds.
struct SliceCase {
  const char* name;
  Kind kind;
  double booked;
  double one_close;
  double contract_held;
  double spot_held;
  bool equal_value = false;
  double contract_size;
  double spot_size;
  bool is_down = false;
};

class PairCloseSlice : public PairCloseTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(PairCloseSlice, SizesTheSliceAtTheOpeningPrices) {
  const SliceCase& c = GetParam();
  closing(c.kind, c.booked, c.one_close, c.equal_value ? Json{{"is_equal_amount", false}} : Json::object());
  holding(c.contract_held, c.spot_held);
  const std::optional<ph::PairHedge::CloseSizes> sizes = slice();
  ASSERT_TRUE(sizes) << c.name;
  EXPECT_NEAR(sizes->of(pair->contract_role()), c.contract_size, 1e-9);
  EXPECT_NEAR(sizes->of(pair->spot_role()), c.spot_size, 1e-9);
  EXPECT_EQ(sizes->is_down, c.is_down);
  EXPECT_FALSE(pair->check_first_open_close);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairCloseSlice,
    ::testing::Values(
        SliceCase{"usdt_high_a_slice_of_its_close_size", Kind::usdt_high, 10, 2, 10, 10, false, 2, 2},
        SliceCase{"usdt_low_the_same_on_the_secondary_contract", Kind::usdt_low, 10, 2, 10, 10, false, 2, 2},
        // 2 contracts at 20000 are 40000 USDT, 1.999 coin at the spot's 20010 (2 at the books').
        SliceCase{"usdt_matched_by_value", Kind::usdt_high, 10, 2, 10, 10, true, 2, 1.999},
        // Two of the larger least order (0.0001 coin).
        SliceCase{"raised_to_two_least_orders", Kind::usdt_high, 10, 0.00005, 10, 10, false, 0.0002, 0.0002},
        // 2.0002 booked is within two least orders of the slice: all of it, rounded down.
        SliceCase{"the_last_slice_takes_what_is_booked", Kind::usdt_high, 2.0002, 2, 10, 10, false, 2.0002, 2.0002,
                  true},
        // The exchange holds 1.5 of the 10 booked: both legs sized from it.
        SliceCase{"capped_to_the_short_held", Kind::usdt_high, 10, 2, 1.5, 10, false, 1.5, 1.5},
        // 2 contracts of 100 USD match 0.01 coin, worth 200 at the spot's opening 20000.
        SliceCase{"coin_high_the_spot_leg_by_value", Kind::coin_high, 10, 2, 10, 5000, false, 2, 200},
        SliceCase{"coin_low_the_same_on_the_secondary_spot_leg", Kind::coin_low, 10, 2, 10, 5000, false, 2, 200}),
    [](const auto& info) { return info.param.name; });

// ---- the fee ratio ----

// Once, the spot holding against what the contract stands for: strictly
// inside the fee window it scales the spot leg and lets the last slice take
// the whole holding. The coin hedge's window holds 1 itself.
struct RatioCase {
  const char* name;
  Kind kind;
  double spot_held;
  // The spot leg's ratio when in the window (the last slice may then take
  // all the coin); none: out of it, the ratio 1.
  std::optional<double> ratio;
};

class PairCloseRatio : public PairCloseTest, public ::testing::WithParamInterface<RatioCase> {};

TEST_P(PairCloseRatio, TheSpotLegsFeeRatioIsMeasuredOnce) {
  const RatioCase& c = GetParam();
  closing(c.kind);
  holding(10, c.spot_held);
  const std::optional<ph::PairHedge::CloseSizes> sizes = slice();
  ASSERT_TRUE(sizes);
  EXPECT_EQ(pair->state_of(spot()).fee_ratio, c.ratio.value_or(1));
  EXPECT_EQ(pair->state_of(contract()).fee_ratio, 1.0);
  EXPECT_EQ(pair->is_close_all, c.ratio.has_value());
  const double spot_slice = is_coin() ? 200 : 2;
  EXPECT_NEAR(sizes->of(pair->spot_role()), lib::number_util::digits_down(spot_slice * c.ratio.value_or(1), 8), 1e-9);
  EXPECT_NEAR(sizes->of(pair->contract_role()), 2, 1e-9);
  // Measured once: a holding changed since leaves the ratio as it is.
  sim.set_balance(is_coin() ? "USDT" : "BTC", c.spot_held * 0.5, KEY);
  ASSERT_TRUE(slice());
  EXPECT_EQ(pair->state_of(spot()).fee_ratio, c.ratio.value_or(1));
}

INSTANTIATE_TEST_SUITE_P(Cases, PairCloseRatio,
                         ::testing::Values(RatioCase{"in_the_window", Kind::usdt_high, 9.99, 0.999},
                                           RatioCase{"at_its_edge", Kind::usdt_high, 9.98, std::nullopt},
                                           RatioCase{"exactly_one", Kind::usdt_high, 10, std::nullopt},
                                           RatioCase{"above_one", Kind::usdt_high, 10.5, std::nullopt},
                                           RatioCase{"low_in_the_window", Kind::usdt_low, 9.99, 0.999},
                                           RatioCase{"coin_one_is_inside", Kind::coin_high, 1000, 1.0},
                                           RatioCase{"coin_in_the_window", Kind::coin_high, 999, 0.999},
                                           RatioCase{"coin_at_its_edge", Kind::coin_high, 998, std::nullopt},
                                           RatioCase{"coin_low_in_the_window", Kind::coin_low, 999, 0.999}),
                         [](const auto& info) { return info.param.name; });

// An exchange short that differs from the book by a least order or more:
// the ratio against the short held, and against the book only when the
// exchange holds more than is booked.
TEST_F(PairCloseTest, TheRatioIsTakenAgainstTheBookWhenTheExchangeHoldsMore) {
  closing(Kind::usdt_high);
  holding(12, 9.99);  // 9.99 against 12 is far out; against the 10 booked 0.999
  ASSERT_TRUE(slice());
  EXPECT_EQ(pair->state_of(spot()).fee_ratio, 0.999);
  EXPECT_TRUE(pair->is_close_all);
}

// A ratio that could not be measured (the spot leg holds nothing after the
// first round) is no factor of 0: the slice is sized whole and the run
// pauses for the missing coin, instead of stopping on a slice of nothing.
TEST_F(PairCloseTest, AnUnsetRatioCountsAsOne) {
  closing(Kind::usdt_high);
  holding(10, 0);
  pair->check_first_open_close = false;
  EXPECT_FALSE(slice());
  EXPECT_FALSE(pair->state_of(spot()).fee_ratio) << "not measured without both holdings";
  EXPECT_EQ(pair->stop_by_self, false) << "paused for the balance, not stopped for the order's size";
  EXPECT_FALSE(pair->core.run_state);
}

// The first closing of a run on a leg holding nothing stops the run.
TEST_F(PairCloseTest, AFirstCloseWithAnEmptyLegStops) {
  closing(Kind::usdt_high);
  holding(10, 0);
  EXPECT_FALSE(slice());
  EXPECT_TRUE(pair->check_first_open_close);
  ASSERT_EQ(logs_of("positionNotEnoughFirst").size(), 1u);
  EXPECT_FALSE(pair->core.run_state);
}

// ---- the carries and the last slice ----

// What earlier slices did not close rides on the next one, folded at the
// leg's places (whole contracts on the coin hedge) and never below 0; what
// the fold leaves waits for a later slice.
TEST_F(PairCloseTest, TheCarriesRideOnTheNextSlice) {
  struct Case {
    Kind kind;
    double contract_left;
    double spot_left;
    double contract_size;
    double spot_size;
    double contract_rest;
  };
  for (const Case& c : {Case{Kind::usdt_high, 0.3, 0.0004, 2.3, 2.0004, 0},
                        Case{Kind::coin_high, 0.6, 0.5, 2, 200.5, 0.6},
                        Case{Kind::coin_high, 1.2, 0, 3, 200, 0.2}}) {
    closing(c.kind);
    holding(10, is_coin() ? 5000 : 10);
    pair->state_of(contract()).left = c.contract_left;
    pair->state_of(spot()).left = c.spot_left;
    const std::optional<ph::PairHedge::CloseSizes> sizes = slice();
    ASSERT_TRUE(sizes);
    EXPECT_NEAR(sizes->of(pair->contract_role()), c.contract_size, 1e-9);
    EXPECT_NEAR(sizes->of(pair->spot_role()), c.spot_size, 1e-9);
    EXPECT_NEAR(pair->state_of(contract()).left, c.contract_rest, 1e-9);
    EXPECT_EQ(pair->state_of(spot()).left, 0);
  }
}

// The last slice: everything booked, rounded down, nothing carried; with
// the fee ratio in its window and the coin short of the slice, all the coin.
TEST_F(PairCloseTest, TheLastSliceTakesTheHolding) {
  closing(Kind::usdt_high, 2.0001, 2);
  holding(2.0001, 1.9981);  // 1.9981 of 2.0001 is 0.99900005
  pair->state_of(contract()).left = 0.5;
  const std::optional<ph::PairHedge::CloseSizes> sizes = slice();
  ASSERT_TRUE(sizes);
  EXPECT_TRUE(pair->is_close_all);
  EXPECT_TRUE(sizes->is_down);
  EXPECT_NEAR(sizes->of(pair->contract_role()), 2.0001, 1e-9);
  EXPECT_NEAR(sizes->of(pair->spot_role()), 1.9981, 1e-9) << "all the coin held";
  EXPECT_EQ(pair->state_of(contract()).left, 0.5) << "the last slice carries nothing";
}

// A slice within a least order of what a leg holds closes all of it.
TEST_F(PairCloseTest, ASliceNearTheHoldingTakesIt) {
  closing(Kind::usdt_high);
  holding(10, 2.00005);
  const std::optional<ph::PairHedge::CloseSizes> sizes = slice();
  ASSERT_TRUE(sizes);
  EXPECT_NEAR(sizes->of(pair->spot_role()), 2.00005, 1e-9);
  EXPECT_NEAR(sizes->of(pair->contract_role()), 2, 1e-9);
}

// ---- whole rounds ----

// Both legs at once: the contract bought back and the coin sold for the
// slice, "平仓结束", the opening figures unwound, and a run stopped once
// what is booked is less than two least orders.
TEST_F(PairCloseTest, ARoundClosesBothLegsAndTheLastOneFinishes) {
  closing(Kind::usdt_high, 4, 2);
  holding(4, 4);
  run(pair->close_round(roles(), prices(), std::nullopt));
  std::vector<support::SimOrder> swap = orders_of(SWAP);
  std::vector<support::SimOrder> spot_orders = orders_of(SPOT);
  ASSERT_EQ(swap.size(), 2u) << "the short opened, then bought back";
  EXPECT_EQ(swap[1].side, "buy");
  EXPECT_NEAR(swap[1].filled, 2, 1e-9);
  ASSERT_EQ(spot_orders.size(), 1u);
  EXPECT_EQ(spot_orders[0].side, "sell");
  EXPECT_NEAR(spot_orders[0].filled, 2, 1e-9);
  EXPECT_EQ(logs_of("closeFinish").size(), 1u);
  EXPECT_NEAR(contract().book(true).sheet, 2, 1e-9);
  EXPECT_TRUE(pair->core.run_state) << "2 sheets are still booked";
  EXPECT_TRUE(logs_of("positionImbalance").empty());

  run(pair->close_round(roles(), prices(), std::nullopt));
  EXPECT_EQ(logs_of("closeFinish").size(), 2u);
  EXPECT_NEAR(contract().book(true).sheet, 0, 1e-9);
  EXPECT_FALSE(pair->core.run_state);
  EXPECT_EQ(pair->stop_by_self, true) << "the closing's own end";
}

// The spot leg rests as a maker and fills a quarter before the spread goes
// back (the rest is below its pair's least order, so it ends there): the
// contract follows for the matching quarter of its slice, and both legs
// carry the rest into the next slice.
TEST_F(PairCloseTest, AMakerFirstCloseSizesTheFollowerByTheMakersFill) {
  support::SimPair spot_pair = support::strategy_e2e::usdt_pair("btc");
  spot_pair.amount_min = 0.004;
  sim.add_pair(spot_pair);
  Json maker = leg_params(SPOT, "bid", 1);
  maker["price_type"] = "maker";
  closing(Kind::usdt_high, 10, 0.004, Json{{"secondary", maker}});
  pair->min_multiple = 1;
  holding(10, 10);
  pair->high_close_ratio = -0.01;  // the closing spread holds
  bool done = false;
  in_background(pair->close_round(roles(), prices(), 0), done);
  advance(2);
  const std::vector<support::SimOrder> resting = sim.open_orders();
  ASSERT_EQ(resting.size(), 1u) << "the maker sale rests";
  EXPECT_EQ(resting[0].identifier, std::string(SPOT));
  EXPECT_NEAR(resting[0].amount, 0.004, 1e-9);
  ASSERT_TRUE(sim.fill_order(resting[0].id, 0.001));
  advance(2);
  pair->high_close_ratio = 0.01;  // the spread goes back
  for (int i = 0; i < 600 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  const std::vector<support::SimOrder> swap = orders_of(SWAP);
  ASSERT_EQ(swap.size(), 2u);
  EXPECT_EQ(swap[1].side, "buy");
  EXPECT_NEAR(swap[1].amount, 0.001, 1e-9) << "the share matching the maker's fill";
  EXPECT_NEAR(pair->state_of(spot()).left, 0.003, 1e-9);
  EXPECT_NEAR(pair->state_of(contract()).left, 0.003, 1e-9);
  EXPECT_EQ(logs_of("closeFinish").size(), 1u);
  EXPECT_TRUE(logs_of("positionImbalance").empty());
  // The carries ride on the next slice.
  const std::optional<ph::PairHedge::CloseSizes> next = slice();
  ASSERT_TRUE(next);
  EXPECT_NEAR(next->of(pair->contract_role()), 0.007, 1e-9);
  EXPECT_NEAR(next->of(pair->spot_role()), 0.007, 1e-9);
}

// A leg error while the maker rests keeps the follower back: the legs are
// told apart once, nothing is carried, and the run pauses instead of
// closing one leg alone round after round.
TEST_F(PairCloseTest, ALegErrorAfterTheMakersFillEndsTheRunWithTheLegsTold) {
  Json maker = leg_params(SPOT, "bid", 1);
  maker["price_type"] = "maker";
  closing(Kind::usdt_high, 10, 0.004, Json{{"secondary", maker}});
  // Both legs opened 10 coins at 20000.
  for (HedgeLeg* one : {&pair->primary, &pair->secondary}) {
    ph::DirectionBook& opened = one->book(true);
    opened.open_sheet = opened.open_coin = opened.real_open_sheet = opened.real_open_coin = 10;
    opened.open_currency = opened.real_open_currency = 200000;
    opened.open_price = opened.real_open_price = 20000;
  }
  holding(10, 10);
  pair->high_close_ratio = -0.01;
  bool done = false;
  in_background(pair->close_round(roles(), prices(), 0), done);
  advance(2);
  const std::vector<support::SimOrder> resting = sim.open_orders();
  ASSERT_EQ(resting.size(), 1u);
  pair->process_error = true;  // a leg's order failed meanwhile
  ASSERT_TRUE(sim.fill_order(resting[0].id, 0.004));
  for (int i = 0; i < 600 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  EXPECT_EQ(orders_of(SWAP).size(), 1u) << "no buy-back follows";
  EXPECT_EQ(pair->state_of(spot()).left, 0);
  EXPECT_EQ(pair->state_of(contract()).left, 0);
  EXPECT_EQ(logs_of("closeFinish").size(), 1u);
  const std::vector<Json> apart = logs_of("positionImbalance");
  ASSERT_EQ(apart.size(), 1u);
  EXPECT_NEAR(lib::number_util::get_number(apart[0]["params"]["change"]).value_or(0), 0.004, 1e-9);
  EXPECT_FALSE(pair->core.run_state);
  EXPECT_EQ(pair->stop_by_self, false);
}

// Both legs close at once and one leg's booking raises: the other leg's
// close is booked and gives up its opening figures, the legs left apart are
// told once, and the error goes on without the close-out line.
class RaisingClosePair : public TestPair {
 public:
  using TestPair::TestPair;
  HedgeLeg* raises = nullptr;

  asio::awaitable<void> primary_close_high_finish(Json response) override {
    if (raises == &primary) throw std::runtime_error("booking failed");
    return PairHedge::primary_close_high_finish(std::move(response));
  }
  asio::awaitable<void> secondary_close_high_finish(Json response) override {
    if (raises == &secondary) throw std::runtime_error("booking failed");
    return PairHedge::secondary_close_high_finish(std::move(response));
  }
};

TEST_F(PairCloseTest, ALegThatRaisesStillHasTheOtherClosedAndTold) {
  struct Case {
    bool swap_raises;
    // What stays of each leg's real opened coin, and the change told (primary less secondary).
    double swap_left;
    double spot_left;
    double change;
  };
  for (const Case& c : {Case{true, 4, 2, 2}, Case{false, 2, 4, -2}}) {
    auto raising = std::make_shared<RaisingClosePair>(close_params(Kind::usdt_high), runner, positive_usdt::policy());
    raising->conn_dao = channel;
    close_legs_of(pair);
    pair = raising;
    run(pair->init(false));
    pair->core.run_state = true;
    for (HedgeLeg* one : {&pair->primary, &pair->secondary}) {
      ph::DirectionBook& opened = one->book(true);
      opened.sheet = opened.open_sheet = opened.open_coin = opened.real_open_sheet = opened.real_open_coin = 4;
      opened.open_currency = opened.real_open_currency = 80000;
      opened.open_price = opened.real_open_price = 20000;
      opened.close_one_sheet = 2;
      opened.use_open_price = 20000;
    }
    book(pair->primary, 20001, 20002);
    book(pair->secondary, 19999, 20000);
    raising->raises = c.swap_raises ? &pair->primary : &pair->secondary;
    const std::size_t apart_before = logs_of("positionImbalance").size();
    const std::size_t swaps_before = orders_of(SWAP).size();
    const std::size_t spots_before = orders_of(SPOT).size();
    if (swaps_before == 0) holding(4, 4);
    EXPECT_THROW(run(pair->close_round(roles(), prices(), std::nullopt)), std::runtime_error) << c.swap_raises;
    EXPECT_EQ(orders_of(SPOT).size() - spots_before, 1u) << c.swap_raises;
    EXPECT_NEAR(pair->primary.high.real_open_coin, c.swap_left, 1e-9) << c.swap_raises;
    EXPECT_NEAR(pair->secondary.high.real_open_coin, c.spot_left, 1e-9) << c.swap_raises;
    const std::vector<Json> apart = logs_of("positionImbalance");
    ASSERT_EQ(apart.size() - apart_before, 1u) << c.swap_raises;
    EXPECT_NEAR(lib::number_util::get_number(apart.back()["params"]["change"]).value_or(0), c.change, 1e-9);
    EXPECT_TRUE(logs_of("closeFinish").empty()) << c.swap_raises;
  }
}

// ---- the close sizes ----

// A closing run derives the spot leg's close size from the contract's at
// the opening prices, rounded up: by coin, or by value on the coin hedge.
TEST_F(PairCloseTest, InitSheetDerivesTheSpotLegsCloseSize) {
  struct Case {
    Kind kind;
    Json extra;
    double spot_size;
  };
  for (const Case& c : {Case{Kind::usdt_high, Json::object(), 2}, Case{Kind::usdt_low, Json::object(), 2},
                        // 2 contracts of 100 USD at 20010: 0.00999500.. coin, up to 0.01, worth 200 at 20000.
                        Case{Kind::coin_high, Json::object(), 200}}) {
    closing(c.kind, 10, 2, c.extra);
    pair->is_init_open_price = false;
    pair->init_sheet();
    EXPECT_TRUE(pair->is_init_open_price);
    EXPECT_NEAR(roles().book(pair->contract_role()).close_one_sheet, 2, 1e-9);
    EXPECT_NEAR(roles().book(pair->spot_role()).close_one_sheet, c.spot_size, 1e-9);
  }
}

}  // namespace
