// The triangular arbitrage of the engine binary with a maker spot leg: the
// spot pair ETH/BTC rests a buy one tick inside its ask while the two
// perpetuals wait; the spread falling back withdraws it, and the perpetuals
// trade only the share of the cycle it filled, each to whole sheets below.
// The next opening (the spot leg taking now) sizes the perpetuals for the
// cycle plus what they lag behind the spot leg's holdings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "support/tri_arb_e2e.h"

namespace {

using namespace support::tri_arb_e2e;

// The budget holds several cycles of 0.02 BTC; the cycle's ratio at the
// default books (about 0.01 %) clears the opening ratio of -0.1 %, and the
// ETH perpetual's bid at 2010 brings it under (about -0.49 %).
Json maker_params(const TriLegs& l) {
  return cycle_params(l, Json{{"primary", leg_params(l.spot, "bid", Json{{"priceType", "maker"}})},
                              {"openRatio", -0.001},
                              {"totalTrade", 0.1}});
}
constexpr double REVERTED_COIN_BID = 2010;
// The maker buy rests a tick (0.00001) inside the ask of 0.05.
constexpr double MAKER_PRICE = 0.04999;
// What the case fills of the maker buy's 0.4 ETH.
constexpr double PART = 0.1799;

struct Placed {
  const Market* market;
  const char* side;
  double price;
  double amount;
};

class TriArbMaker : public TriArbCycles {
 protected:
  // Starts the maker cycle, lets `filled` ETH of the resting buy trade and
  // turns the spread back; returns the maker order once the engine has
  // withdrawn it and logged the reason.
  SimOrder withdrawn_maker(const TriLegs& l, double filled, std::size_t from, Json& withdrawn) {
    set_books(l);
    start(l, maker_params(l));
    SimOrder maker;
    EXPECT_TRUE(eventually([&] { return orders_of(exchange(), l.spot, true).size() == 1; }))
        << holdings(l) << " told " << told(l, from);
    const std::vector<SimOrder> resting = orders_of(exchange(), l.spot, true);
    if (resting.size() != 1) return maker;
    maker = resting.front();
    EXPECT_TRUE(orders_of(exchange(), l.coin_swap).empty() && orders_of(exchange(), l.currency_swap).empty())
        << "the perpetuals wait for the maker leg: " << orders(l);
    if (filled > 0) {
      EXPECT_TRUE(exchange().fill_order(maker.id, filled));
    }
    TriBooks reverted;
    reverted.coin_bid = REVERTED_COIN_BID;
    reverted.coin_ask = REVERTED_COIN_BID + 0.2;
    set_books(l, reverted);
    withdrawn = wait_log(l, "ratioHigh", from);
    EXPECT_TRUE(eventually([&] { return nothing_open(l); })) << orders(l);
    return maker;
  }

  void expect_orders(const TriLegs& l, const std::vector<Placed>& expected, std::size_t first) {
    for (const Placed& e : expected) {
      SCOPED_TRACE(e.market->identifier);
      const std::vector<SimOrder> placed = orders_of(exchange(), *e.market);
      ASSERT_GT(placed.size(), first) << orders(l);
      EXPECT_EQ(placed[first].side, e.side) << orders(l);
      EXPECT_NEAR(placed[first].price, e.price, 1e-9) << orders(l);
      EXPECT_NEAR(placed[first].amount, e.amount, 1e-9) << orders(l);
    }
  }
};

// The maker buy of 0.4 ETH rests at 0.04999 (the ask less a tick). Withdrawn
// with nothing filled, it is told under "ratioHigh" (the opening wants the
// ratio above its limit, in percent) and nothing else trades. Filled for
// 0.1799 ETH, it turns to taking the rest, which the reverted spread refuses
// under the same key; the perpetuals follow for 0.1799 of 0.4, down to a
// tenth of a sheet: 4 sheets become 1.799, sold as 1.7, and 20 become 8.995,
// bought as 8.9.
TEST_F(TriArbMaker, AWithdrawnMakerLegTradesTheOtherLegsOnlyForItsFilledShare) {
  struct Case {
    const char* name;
    double filled;
    double coin_sheets;
    double currency_sheets;
  };
  const std::vector<Case> cases = {
      {"trimakernone", 0, 0, 0},
      {"trimakerpart", PART, 1.7, 8.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TriLegs l = legs(c.name);
    const std::size_t from = host().frame_count();
    Json withdrawn;
    const SimOrder maker = withdrawn_maker(l, c.filled, from, withdrawn);
    if (HasFailure()) return;
    EXPECT_EQ(maker.side, "buy");
    EXPECT_EQ(maker.type, "limit_maker");
    EXPECT_NEAR(maker.price, MAKER_PRICE, 1e-12);
    EXPECT_NEAR(maker.amount, 0.4, 1e-12);
    ASSERT_FALSE(withdrawn.is_null()) << told(l, from) << " " << orders(l);
    EXPECT_EQ(withdrawn.value("params", Json::object()).value("limit_ratio", Json()), "-0.1") << text(withdrawn);
    EXPECT_EQ(logs(l, "ratioHigh", from).size(), 1u) << told(l, from);
    EXPECT_NEAR(exchange().order(maker.id)->filled, c.filled, 1e-12);
    ASSERT_EQ(orders_of(exchange(), l.spot).size(), 1u) << "no order for the rest: " << orders(l);

    if (c.filled == 0) {
      // Nothing to follow: no perpetual order, no finish, nothing booked.
      std::this_thread::sleep_for(3s);
      EXPECT_TRUE(orders_of(exchange(), l.coin_swap).empty() && orders_of(exchange(), l.currency_swap).empty())
          << orders(l);
      EXPECT_TRUE(logs(l, "openFinish", from).empty()) << told(l, from);
      const Json info = wait_info(l, [](const Json&) { return true; }, from);
      ASSERT_FALSE(info.is_null());
      EXPECT_EQ(leg_figure(info, "primary", "amount"), 0) << text(info);
      EXPECT_EQ(figure(info, "usedTrade"), 0) << text(info);
      stop(l);
      clear_books(l);
      continue;
    }
    // The perpetuals at the books of then: the ETH bid of 2010 and the BTC ask, 0.5 % through.
    ASSERT_TRUE(eventually([&] { return logs(l, "openFinish", from).size() == 1; })) << told(l, from);
    expect_orders(l,
                  {{&l.coin_swap, "sell", REVERTED_COIN_BID * 0.995, c.coin_sheets},
                   {&l.currency_swap, "buy", 40004 * 1.005, c.currency_sheets}},
                  0);
    EXPECT_EQ(order_counts(l), (std::vector<std::size_t>{1, 1, 1})) << orders(l);
    EXPECT_TRUE(eventually([&] { return std::abs(sheets(l.coin_swap) + c.coin_sheets) < 1e-9; })) << holdings(l);
    EXPECT_NEAR(sheets(l.currency_swap), c.currency_sheets, 1e-9) << holdings(l);
    EXPECT_NEAR(spot_coins(l), c.filled * 0.999, 1e-9) << holdings(l);
    // The records: the spot leg's fill at its own price, net of its fee in
    // ETH (its coins to the pair's step of 0.0001); the perpetuals' sheets;
    // the budget used is the BTC spent.
    const Json info = wait_info(
        l, [&](const Json& r) { return leg_figure(r, "tertiary", "sheet") == c.currency_sheets; }, from);
    ASSERT_FALSE(info.is_null()) << text(last_info(l));
    EXPECT_NEAR(leg_figure(info, "primary", "amount"), c.filled, 1e-12) << text(info);
    EXPECT_NEAR(leg_figure(info, "primary", "sheet"), 0.1797, 1e-12) << text(info);
    EXPECT_NEAR(leg_figure(info, "primary", "price"), MAKER_PRICE, 1e-12) << text(info);
    // 0.1799 x 0.04999 to the 8 places of BTC.
    EXPECT_EQ(leg_of(info, "primary").value("trade", Json()), "0.0089932") << text(info);
    EXPECT_NEAR(leg_figure(info, "primary", "coinFee"), -c.filled * 0.001, 1e-12) << text(info);
    EXPECT_NEAR(leg_figure(info, "secondary", "sheet"), c.coin_sheets, 1e-12) << text(info);
    EXPECT_NEAR(leg_figure(info, "secondary", "amount"), c.coin_sheets * COIN_SHEET, 1e-12) << text(info);
    EXPECT_NEAR(leg_figure(info, "secondary", "price"), REVERTED_COIN_BID, 1e-9) << text(info);
    EXPECT_NEAR(leg_figure(info, "tertiary", "amount"), c.currency_sheets * CURRENCY_SHEET, 1e-12) << text(info);
    EXPECT_NEAR(leg_figure(info, "tertiary", "price"), 40004, 1e-9) << text(info);
    EXPECT_EQ(info.value("usedTrade", Json()), "0.0089932") << text(info);
    stop(l);
    clear_books(l);
  }
}

// After the short cycle above the perpetuals lag the spot leg: its 0.1799
// ETH less the fee of 0.0001799, at its price of 0.04999, are worth
// 0.008984207799 BTC, against 0.17 ETH sold (0.0084983 BTC) and 0.0089 BTC
// bought. Taking now, the next cycle buys 0.4 ETH for 0.02 BTC at the ask of
// 0.05; the ETH perpetual sells (0.02 + 0.000485907799) / 0.05 ETH, 4.097
// sheets, as 4.1; the BTC perpetual buys 0.02 + 0.000084207799 BTC, 20.084
// sheets, as 20.1. Without the catch-up they would be 4 and 20; the cycle
// after it, the legs agreeing within a tenth of a sheet, is 4 and 20.
TEST_F(TriArbMaker, TheNextOpeningCatchesThePerpetualsUpOnTheSpotLeg) {
  const TriLegs l = legs("trimakercatch");
  const std::size_t from = host().frame_count();
  Json withdrawn;
  withdrawn_maker(l, PART, from, withdrawn);
  if (HasFailure()) return;
  ASSERT_FALSE(wait_info(l, [](const Json& r) { return leg_figure(r, "tertiary", "sheet") == 8.9; }, from).is_null())
      << text(last_info(l)) << " " << orders(l);
  ASSERT_EQ(order_counts(l), (std::vector<std::size_t>{1, 1, 1})) << orders(l);

  const std::size_t next = host().frame_count();
  const Json taken = reset(l, Json{{"primary", {{"priceType", "market"}}}});
  ASSERT_EQ(taken.value("success", Json()), true) << text(taken);
  set_books(l);
  ASSERT_TRUE(eventually([&] { return logs(l, "openFinish", next).size() == 1; })) << told(l, next);
  expect_orders(l,
                {{&l.spot, "buy", 0.05 * 1.005, 0.4},
                 {&l.coin_swap, "sell", 2000 * 0.995, 4.1},
                 {&l.currency_swap, "buy", 40004 * 1.005, 20.1}},
                1);
  // The budget of 0.1 BTC holds more cycles at the same books.
  ASSERT_TRUE(eventually([&] { return logs(l, "openFinish", next).size() >= 2; })) << told(l, next);
  expect_orders(l,
                {{&l.spot, "buy", 0.05 * 1.005, 0.4},
                 {&l.coin_swap, "sell", 2000 * 0.995, 4},
                 {&l.currency_swap, "buy", 40004 * 1.005, 20}},
                2);
  // Whatever more it opened, the record books the exchange's holdings once it is done.
  ASSERT_FALSE(wait_record(
                   host(), l.spot.strategy_id, "state", [](const Json& r) { return r.value("state", Json()) == "finish"; },
                   next)
                   .is_null())
      << told(l, next);
  const Json info = wait_info(l, [&](const Json& r) { return booked(l, r); }, next);
  ASSERT_FALSE(info.is_null()) << holdings(l) << " booked " << text(last_info(l));
  // A stop that sells closes every leg in slices, though the cached balance
  // predates the last openings.
  const std::size_t stopping = host().frame_count();
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(flat(l)) << holdings(l) << "; " << told(l, stopping);
  EXPECT_TRUE(logs(l, "processError", stopping).empty()) << told(l, stopping);
  clear_books(l);
}

}  // namespace
