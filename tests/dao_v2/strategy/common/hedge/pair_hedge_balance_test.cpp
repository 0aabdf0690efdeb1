// The pair template's position balancing, reached as the engine reaches it
// (auto_position, under the order lock, in an opening run), over the real
// policies of the positive USDT and the reverse coin-margined spot hedges on
// the simulated exchange: BTC spot, the USD-M perpetual (a contract of one
// coin) and the COIN-M perpetual (100 USD a contract). Books are 19900 bid,
// 20000 ask on every pair; the legs' real figures are set by the test.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair_hedge_figures.h"

namespace {

using namespace support::pair_hedge_fixture;
using namespace support::pair_hedge_figures;

class PairBalanceTest : public support::pair_hedge_figures::PairFiguresFixture {};

// ---- one close of the excess ----

struct BalanceCase {
  const char* name;
  Policy policy;
  bool is_high;
  bool equal_amount;
  DirectionBook primary, secondary;
  // A position the contract leg holds on the exchange (none: no pair).
  struct {
    const char* pair;
    const char* side;
    double sheets;
  } position;
  // The close: its pair and side, its size as ordered, the start line's size.
  struct {
    const char* pair;
    const char* side;
    double size;
    double told;
  } close;
  // The excess leg's figures after its fill; the other leg's stay.
  bool on_primary;
  DirectionBook after;
};

TEST_F(PairBalanceTest, TheLegInExcessClosesItAtTakerPricesAndWritesOffWhatFilled) {
  const DirectionBook coins_05 = held(0.05, 1000, 0.05, 20000.0);
  const DirectionBook coins_03 = held(0.03, 600, 0.03, 20000.0);
  // Spot sold to open counts its sheets by value.
  const DirectionBook sold_05 = held(0.05, 1000, 1000, 20000.0);
  const DirectionBook sold_03 = held(0.03, 600, 600, 20000.0);
  // COIN-M contracts: 100 USD each.
  const DirectionBook contracts_10 = held(0.05, 1000, 10, 20000.0);
  const DirectionBook contracts_6 = held(0.03, 600, 6, 20000.0);
  const DirectionBook contracts_91 = held(0.0455, 910, 9.1, 20000.0);
  const BalanceCase cases[] = {
      {"high, the contract short in excess of coin: bought back", Policy::positive_usdt, true, true, coins_05,
       coins_03, {SWAP, "sell", 1}, {SWAP, "buy", 0.02, 0.02}, true, less(coins_05, 0.02, 400, 0.02)},
      {"high, the spot coin in excess of value: sold, sized at its ask", Policy::positive_usdt, true, false,
       coins_03, coins_05, {nullptr, nullptr, 0}, {SPOT, "sell", 0.02, 0.02}, false,
       less(coins_05, 0.02, 400, 0.02)},
      {"low, the contract short in excess of value: sized at its bid", Policy::positive_usdt, false, false,
       coins_03, coins_05, {SWAP, "sell", 1}, {SWAP, "buy", 0.0201, 0.0201}, false,
       less(coins_05, 0.0201, 402, 0.0201)},
      {"low, the spot coin in excess: sold", Policy::positive_usdt, false, true, coins_05, coins_03,
       {nullptr, nullptr, 0}, {SPOT, "sell", 0.02, 0.02}, true, less(coins_05, 0.02, 400, 0.02)},
      {"reverse high, spot sold to open in excess of value: bought back for that value at its taker price",
       Policy::reverse_coin, true, false, sold_05, contracts_6, {nullptr, nullptr, 0}, {SPOT, "buy", 0.0199, 0.0201},
       true, less(sold_05, 398, 398, 0.0199)},
      {"reverse high, spot in excess of coin: bought back by its sheets, written off by value",
       Policy::reverse_coin, true, true, sold_05, contracts_6, {nullptr, nullptr, 0}, {SPOT, "buy", 0.02, 0.02},
       true, less(sold_05, 400, 400, 0.02)},
      {"reverse low, the COIN-M long in excess of coin: sold in whole contracts", Policy::reverse_coin, false, true,
       contracts_10, sold_03, {COIN_SWAP, "buy", 10}, {COIN_SWAP, "sell", 4, 4}, true,
       less(contracts_10, 4, 400, 0.02)},
      {"reverse high, the contracts' excess cut to whole ones: only what filled comes off", Policy::reverse_coin,
       true, true, sold_03, contracts_91, {COIN_SWAP, "buy", 10}, {COIN_SWAP, "sell", 3, 3}, false,
       less(contracts_91, 3, 300, 0.015)},
  };
  for (const BalanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    running(c.policy, c.is_high, c.equal_amount);
    if (c.position.pair) position(c.position.pair, c.position.side, c.position.sheets);
    pair->primary.book(c.is_high) = c.primary;
    pair->secondary.book(c.is_high) = c.secondary;
    const std::size_t before = sim.orders().size();
    channel->logs.clear();
    run(pair->auto_position());

    const std::vector<support::SimOrder> placed = orders_from(before);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].identifier, c.close.pair);
    EXPECT_EQ(placed[0].side, c.close.side);
    EXPECT_DOUBLE_EQ(placed[0].amount, c.close.size);
    const std::vector<Json> started = logs_of("autoPositionStart");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_DOUBLE_EQ(started[0]["params"]["sheet"].get<double>(), c.close.told);
    EXPECT_EQ(logs_of("autoPositionFinish").size(), 1u);
    EXPECT_TRUE(logs_of("autoPositionFail").empty());
    const DirectionBook& closed = (c.on_primary ? pair->primary : pair->secondary).book(c.is_high);
    const DirectionBook& other = (c.on_primary ? pair->secondary : pair->primary).book(c.is_high);
    expect_figures(closed, c.after);
    expect_figures(other, c.on_primary ? c.secondary : c.primary);
    EXPECT_FALSE(pair->order_locked());
  }
}

}  // namespace

// ---- passes that end without a word ----

TEST_F(PairBalanceTest, APassWithNothingToCloseOrNoRoomToCloseItEndsSilently) {
  struct Case {
    const char* name;
    Policy policy;
    bool equal_amount;
    DirectionBook primary, secondary;
    std::function<void()> before;
    bool unbooked_secondary = false;
  };
  const DirectionBook coins_05 = held(0.05, 1000, 0.05, 20000.0);
  const DirectionBook coins_03 = held(0.03, 600, 0.03, 20000.0);
  const std::vector<Case> cases = {
      {"no direction", Policy::positive_usdt, true, coins_05, coins_03,
       [this] { pair->high = pair->low = false; }},
      {"a leg without a book price", Policy::positive_usdt, true, coins_05, coins_03, nullptr, true},
      {"equal legs", Policy::positive_usdt, true, coins_05, coins_05, nullptr},
      {"an excess below one step of the leg", Policy::positive_usdt, true, held(0.05004, 1000.8, 0.05004, 20000.0),
       coins_05, nullptr},
      {"a short the exchange does not hold", Policy::positive_usdt, true, coins_05, coins_03, nullptr},
      {"an excess below one contract", Policy::reverse_coin, true, held(0.03, 600, 600, 20000.0),
       held(0.0349, 698, 6.98, 20000.0), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    running(c.policy, true, c.equal_amount, c.unbooked_secondary);
    pair->primary.high = c.primary;
    pair->secondary.high = c.secondary;
    if (c.before) c.before();
    const std::size_t before = sim.orders().size();
    channel->logs.clear();
    run(pair->auto_position());
    EXPECT_TRUE(orders_from(before).empty());
    EXPECT_TRUE(channel->logs.empty()) << channel->logs.size();
    expect_figures(pair->primary.high, c.primary);
    expect_figures(pair->secondary.high, c.secondary);
    EXPECT_FALSE(pair->order_locked());
  }
}

// A close the leg's stop ends part way writes off what filled, a close
// that filled nothing is told as failed and changes no figure.
TEST_F(PairBalanceTest, AStoppedCloseWritesOffWhatFilledAndOneThatFilledNothingIsToldAsFailed) {
  struct Case {
    const char* name;
    bool partial;
    const char* line;
    DirectionBook after;
  };
  const DirectionBook coins_05 = held(0.05, 1000, 0.05, 20000.0);
  const DirectionBook coins_03 = held(0.03, 600, 0.03, 20000.0);
  const Case cases[] = {
      {"half of the sale, then the stop", true, "autoPositionFinish", less(coins_05, 0.01, 200, 0.01)},
      {"nothing sold before the stop", false, "autoPositionFail", coins_05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    running(Policy::positive_usdt, true, true);
    pair->primary.high = coins_03;
    pair->secondary.high = coins_05;
    sim.clear_failures();
    support::SimFailure resting;
    resting.operation = "createOrder";
    resting.identifier = SPOT;
    if (c.partial) {
      resting.fault = support::SimFault::limit_partial;
      sim.inject(resting);
    }
    resting.fault = support::SimFault::limit_rests;
    resting.times = 100;
    sim.inject(resting);
    channel->logs.clear();
    bool done = false;
    in_background(pair->auto_position(), done);
    advance(5);
    EXPECT_FALSE(done) << "the sale rests while the leg works it";
    // The leg's stop ends its order loop with what filled.
    pair->secondary.order->is_stopping = true;
    for (int i = 0; i < 30 && !done; ++i) advance(1);
    ASSERT_TRUE(done);
    EXPECT_EQ(logs_of("autoPositionStart").size(), 1u);
    EXPECT_EQ(logs_of(c.line).size(), 1u);
    EXPECT_EQ(logs_of("autoPositionFinish").size() + logs_of("autoPositionFail").size(), 1u);
    expect_figures(pair->secondary.high, c.after);
    expect_figures(pair->primary.high, coins_03);
    EXPECT_FALSE(pair->order_locked());
  }
}
