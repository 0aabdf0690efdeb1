// The pair template's hedges on the pair fixture with their figures set by
// the test: an opening run of either policy in either direction, its run up
// and its books 19900 bid, 20000 ask on every pair, positions opened on the
// exchange, and the figures of a leg's direction book written and compared.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_coin.h"
#include "support/pair_hedge_fixture.h"

namespace support::pair_hedge_figures {

using dao_v2::strategy::common::hedging_base::DirectionBook;
using lib::Json;

inline constexpr double BID = 19900;
inline constexpr double ASK = 20000;

enum class Policy { positive_usdt, reverse_coin };

// The opening figures of a leg, every set alike: coin, quote value, sheets held, average price.
inline DirectionBook held(double coin_held, double value, double sheets, std::optional<double> price) {
  return {.sheet = sheets, .open_currency = value, .open_coin = coin_held, .open_price = price,
          .open_sheet = sheets, .open_use = value, .real_open_currency = value, .real_open_coin = coin_held,
          .real_open_price = price, .real_open_sheet = sheets, .now_open_currency = value,
          .now_open_coin = coin_held, .now_open_price = price, .now_open_sheet = sheets};
}

// `book` less what a write-off takes: sheets off the held and both sheet
// totals, value and coin off both sets.
inline DirectionBook less(DirectionBook book, double sheets, double value, double coin_off) {
  for (double* figure : {&book.sheet, &book.open_sheet, &book.real_open_sheet}) *figure -= sheets;
  book.open_currency -= value;
  book.real_open_currency -= value;
  book.open_coin -= coin_off;
  book.real_open_coin -= coin_off;
  return book;
}

inline void expect_figures(const DirectionBook& actual, const DirectionBook& expected) {
#define PAIR_FIGURE(field) EXPECT_DOUBLE_EQ(actual.field, expected.field) << #field;
  PAIR_FIGURE(sheet)
  PAIR_FIGURE(open_sheet)
  PAIR_FIGURE(open_currency)
  PAIR_FIGURE(open_coin)
  PAIR_FIGURE(open_use)
  PAIR_FIGURE(real_open_sheet)
  PAIR_FIGURE(real_open_currency)
  PAIR_FIGURE(real_open_coin)
  PAIR_FIGURE(now_open_sheet)
  PAIR_FIGURE(now_open_coin)
  PAIR_FIGURE(close_sheet)
  PAIR_FIGURE(close_currency)
#undef PAIR_FIGURE
  EXPECT_EQ(actual.open_price, expected.open_price) << "open_price";
  EXPECT_EQ(actual.real_open_price, expected.real_open_price) << "real_open_price";
}

class PairFiguresFixture : public pair_hedge_fixture::PairHedgeFixture {
 protected:
  void SetUp() override {
    PairHedgeFixture::SetUp();
    // Room for the positions the tests open and close.
    sim.set_balance("USDT", 100000, pair_hedge_fixture::KEY);
    sim.set_balance("BTC", 10, pair_hedge_fixture::KEY);
    sim.set_futures_balance("USDT", 100000, pair_hedge_fixture::KEY);
    sim.set_futures_balance("BTC", 10, pair_hedge_fixture::KEY);
  }
  // The policy's hedge initialised for an opening run in the direction (the
  // seller is the primary in high, the secondary in low), its run up, its
  // books set (the secondary's left out on request).
  void running(Policy policy, bool is_high, bool equal_amount, bool unbooked_secondary = false) {
    const bool positive = policy == Policy::positive_usdt;
    Json params = positive ? pair_hedge_fixture::usdt_params() : pair_hedge_fixture::coin_params();
    params.erase("is_transfer");
    if (!is_high) std::swap(params["primary"], params["secondary"]);
    if (positive) {
      ready_pair(std::move(params));
    } else {
      ready_pair(std::move(params), dao_v2::strategy::first_gen::hedging_reverse_spot_swap_coin::policy());
    }
    pair->core.run_state = true;
    pair->is_equal_amount = equal_amount;
    book(pair->primary, BID, ASK);
    if (!unbooked_secondary) book(pair->secondary, BID, ASK);
  }
  // A position of `sheets` on a contract pair, opened at market on the exchange.
  void position(const char* identifier, const char* side, double sheets) {
    SimPlacement placement;
    placement.account = pair_hedge_fixture::KEY;
    placement.identifier = identifier;
    placement.side = side;
    placement.type = "market";
    placement.amount = sheets;
    sim.place(placement);
  }
  // The exchange's orders from the `from`th placed on.
  std::vector<SimOrder> orders_from(std::size_t from) const {
    const std::vector<SimOrder> all = sim.orders();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
};

}  // namespace support::pair_hedge_figures
