// The pair template's fill bookings through its hooks: each leg books by
// its role in the direction, over the real policies (the positive USDT
// hedge: the contract sells to open, spot buys and books its coin fee; the
// reverse coin-margined hedge: spot sells, counted by value with its quote
// fee, the COIN-M contract buys), then is reported; the close-finish
// handlers unwind both legs and clear them once either is flat.

#include <gtest/gtest.h>

#include "support/pair_hedge_figures.h"

namespace {

using namespace support::pair_hedge_fixture;
using namespace support::pair_hedge_figures;

class PairBookTest : public PairFiguresFixture {};

Json fill(double sheet, double amount, double use, double fee = 0) {
  return Json{{"sheet", sheet}, {"amount", amount}, {"use", use}, {"price", 20000}, {"fee", fee}};
}

using Hook = asio::awaitable<void> (ph::PairHedge::*)(Json);

struct HookCase {
  const char* name;
  Policy policy;
  bool is_high;
  Hook hook;
  bool on_primary;
  DirectionBook before;
  Json response;
  DirectionBook after;
};

TEST_F(PairBookTest, EachHookBooksItsLegByItsRoleInTheDirection) {
  // Spot bought for 400 USDT less a coin fee of 0.00002: the real coin net of it.
  DirectionBook bought = held(0.02, 400, 0.02, 20000.0);
  bought.real_open_coin = bought.real_open_sheet = 0.01998;
  bought.real_open_price = 20020.02002002;
  // Spot sold for 400 USDT less a quote fee of 0.4, counted by value, its coin in open_use.
  DirectionBook sold = held(0.02, 400, 400, 20000.0);
  sold.open_use = 0.02;
  sold.real_open_currency = sold.real_open_sheet = 399.6;
  sold.real_open_price = 19980.0;
  DirectionBook contracts = held(0.02, 400, 4, 20000.0);
  contracts.open_use = 0.02;
  DirectionBook sold_back = held(0.02, 400, 400, 20000.0);
  sold_back.sheet = 201;
  sold_back.close_sheet = sold_back.close_currency = 199;
  DirectionBook short_back{.sheet = -0.01, .close_currency = 400, .close_sheet = 0.02};
  const HookCase cases[] = {
      {"positive high: the contract sells, no fee booked", Policy::positive_usdt, true,
       &ph::PairHedge::primary_open_high_finish, true, {}, fill(0.02, 0.02, 400, -0.16),
       held(0.02, 400, 0.02, 20000.0)},
      {"positive high: spot buys with its coin fee", Policy::positive_usdt, true,
       &ph::PairHedge::secondary_open_high_finish, false, {}, fill(0.02, 0.02, 400, -0.00002), bought},
      {"positive low: spot is the primary and buys", Policy::positive_usdt, false,
       &ph::PairHedge::primary_open_low_finish, true, {}, fill(0.02, 0.02, 400, -0.00002), bought},
      {"reverse high: spot sells by value with its quote fee", Policy::reverse_coin, true,
       &ph::PairHedge::primary_open_high_finish, true, {}, fill(0.02, 0.02, 400, -0.4), sold},
      {"reverse high: the contract buys, its coin in open_use", Policy::reverse_coin, true,
       &ph::PairHedge::secondary_open_high_finish, false, {}, fill(4, 0.02, 400, -0.00001), contracts},
      {"reverse low: spot is the secondary and sells", Policy::reverse_coin, false,
       &ph::PairHedge::secondary_open_low_finish, false, {}, fill(0.02, 0.02, 400, -0.4), sold},
      {"reverse high: spot bought back by value", Policy::reverse_coin, true,
       &ph::PairHedge::primary_close_high_finish, true, held(0.02, 400, 400, 20000.0), fill(0.01, 0.01, 199),
       sold_back},
      {"positive high: a buy-back larger than held takes it below 0", Policy::positive_usdt, true,
       &ph::PairHedge::primary_close_high_finish, true, {.sheet = 0.01}, fill(0.02, 0.02, 400), short_back},
  };
  for (const HookCase& c : cases) {
    SCOPED_TRACE(c.name);
    running(c.policy, c.is_high, true);
    dao_v2::strategy::common::hedging_base::HedgeLeg& leg = c.on_primary ? pair->primary : pair->secondary;
    leg.book(c.is_high) = c.before;
    channel->logs.clear();
    run(((*pair).*(c.hook))(c.response));
    drain();
    expect_figures(leg.book(c.is_high), c.after);
    // The other leg and the other direction are untouched.
    expect_figures((c.on_primary ? pair->secondary : pair->primary).book(c.is_high), {});
    expect_figures(leg.book(!c.is_high), {});
    // The leg is reported: a closing by what it closed.
    const bool is_close = c.after.close_sheet > 0;
    EXPECT_EQ(logs_of(is_close ? "tradingCloseFinish" : "tradingOpenFinish").size(), 1u);
  }
}

TEST_F(PairBookTest, TheCloseFinishUnwindsEachLegByItsUnitAndClearsBothOnceEitherIsFlat) {
  running(Policy::reverse_coin, true, true);
  DirectionBook& spot = pair->primary.high;
  DirectionBook& contract = pair->secondary.high;
  spot = held(0.02, 400, 400, 20000.0);
  contract = held(0.02, 400, 4, 20000.0);
  // Half of each: the spot's value total by the value of its coins at the
  // open price, the contract's by its contracts.
  pair->handler_close_high_finish(fill(0.01, 0.01, 199), fill(2, 0.01, 200));
  DirectionBook spot_half = held(0.01, 200, 200, 20000.0);
  spot_half.sheet = 400;
  spot_half.open_use = 400;
  spot_half.now_open_coin = 0.02;
  spot_half.now_open_sheet = 400;
  DirectionBook contract_half = held(0.01, 200, 2, 20000.0);
  contract_half.sheet = 4;
  contract_half.open_use = 400;
  contract_half.now_open_coin = 0.02;
  contract_half.now_open_sheet = 4;
  expect_figures(spot, spot_half);
  expect_figures(contract, contract_half);
  // The contract's rest: it is flat, and both legs are cleared.
  pair->handler_close_high_finish(nullptr, fill(2, 0.01, 200));
  for (DirectionBook* book : {&spot, &contract}) {
    EXPECT_EQ(book->open_sheet, 0);
    EXPECT_EQ(book->open_currency, 0);
    EXPECT_EQ(book->open_coin, 0);
    EXPECT_EQ(book->open_use, 0);
    EXPECT_EQ(book->real_open_sheet, 0);
    EXPECT_EQ(book->real_open_coin, 0);
    EXPECT_EQ(book->open_price, 0.0);
    EXPECT_EQ(book->real_open_price, 0.0);
  }
  EXPECT_EQ(spot.sheet, 400) << "the held position is the closing fills' to take";
  EXPECT_EQ(contract.now_open_sheet, 4) << "the run's figures stay";
}

}  // namespace
