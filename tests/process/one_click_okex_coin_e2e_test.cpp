// The OKX one-click funding hedge, coin-margined, in the real engine binary
// through the "auto_one" runner, on the simulated OKX spot pair and ETH-USD
// perpetual of one trading account: the start's checks (the account mode,
// the spot balance, the swap position), the exchange leverage and the whole
// investment on spot with nothing moved; the first opening, the coin bought on spot and only then the
// swap sold for the value bought; close-and-exit, the swap bought back and
// only then the coin sold, never a move between accounts; a funding payment
// in the coin kept or sold where it lies by its threshold; and legs made
// unequal behind the hedge's back, evened out on the leg in excess.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/one_click_binance_e2e.h"
#include "support/one_click_e2e.h"
#include "support/strategy_e2e.h"

namespace {

using lib::Json;
using namespace support::strategy_e2e;
using namespace support::one_click_e2e;

class OneClickOkexCoinEndToEnd : public BinanceOneClickEndToEnd {
 protected:
  OneClickOkexCoinEndToEnd() : BinanceOneClickEndToEnd("okc-") {}

  // Both pairs trade at PRICE until a case moves the perpetual, whose
  // contracts are worth CONTRACT_VALUE USD.
  static constexpr double PRICE = 3000, CONTRACT_VALUE = 10, INVESTMENT = 1000;

  // The orders of `orders` from the `from`-th on.
  static std::vector<SimOrder> since(const std::vector<SimOrder>& orders, std::size_t from) {
    return std::vector<SimOrder>(orders.begin() + static_cast<std::ptrdiff_t>(std::min(from, orders.size())),
                                 orders.end());
  }

  // The OKX spot pair and ETH-USD perpetual of coin `name`, both at PRICE,
  // on a trading account of their own holding the investment in USDT, in
  // the spot-and-futures mode, the perpetual isolated at 10.
  Hedge listed(const std::string& name, double usdt = INVESTMENT) {
    const std::string coin = upper(name);
    SimPair spot = support::okex_pair(name, "spot");
    spot.amount_precision = 3;
    spot.amount_min = 0.001;
    spot.base_coin_type = coin;
    SimPair swap = support::okex_inverse_swap(name);
    swap.base_coin_type = coin;
    const std::string id = "okc-" + name;
    const std::string key = "key-" + id;
    Hedge h{Market{swap.identifier, coin, key, id}, Market{spot.identifier, coin, key, id}, coin};
    list_pairs(exchange(), *publisher_, spot, swap, PRICE);
    exchange().set_unified_account(true, key);
    exchange().set_balance("USDT", usdt, key);
    exchange().set_leverage(swap.identifier, 10, key);
    exchange().set_isolated(swap.identifier, true, key);
    exchange().set_account_level(2, key);
    return h;
  }

  static Json params(const Hedge& h) { return hedge_params(h, INVESTMENT); }

  // A hedge of `h` through its set-up: running, the whole investment on spot.
  bool set_up(const Hedge& h) { return set_up(h, params(h)); }
  bool set_up(const Hedge& h, const Json& started) {
    const std::size_t from = host().frame_count();
    start(h.swap, started);
    const Json prepared = wait_record(host(), id(h), "autoInfo", [](const Json& info) {
      return leg_figure(info, "secondary", "currency_init") > 0;
    }, from);
    EXPECT_TRUE(prepared.is_object()) << frames_since(h, from);
    if (prepared.is_object()) expect_shares(prepared, 0, number(started.value("total_trade", Json())));
    return prepared.is_object();
  }
};

// A fresh start reads the account mode, the spot balance and the swap
// position, then sets the exchange leverage two above the hedge's 1; the
// whole investment is the spot leg's, and nothing is moved or switched.
TEST_F(OneClickOkexCoinEndToEnd, ASetUpChecksTheAccountAndSetsTheLeverageMovingNothing) {
  const Hedge h = listed("ethokc");
  const std::size_t from = host().frame_count();
  ASSERT_TRUE(set_up(h));
  eventually([&] { return !keyed_logs(host(), id(h), "adjustLeverage", from).empty(); });
  const std::vector<std::string> seen = timeline(h, from);
  const std::vector<std::string> steps = {"log processStart", "ask get_position_mode swap", "ask balance spot",
                                          "ask position swap", "ask leverage swap", "info autoInfo"};
  EXPECT_EQ(in_order(seen, steps).size(), steps.size()) << joined(seen);
  const std::vector<Json> leverages = asked("adjustLeverage", h);
  ASSERT_EQ(leverages.size(), 1u);
  EXPECT_EQ(number(leverages[0].value("leverage", Json())), 3) << text(leverages[0]);
  EXPECT_EQ(exchange().leverage(h.swap.identifier, h.swap.key), 3);
  EXPECT_TRUE(asked("transfer", h).empty());
  EXPECT_TRUE(asked("setMarginMode", h).empty());
  EXPECT_TRUE(exchange().isolated(h.swap.identifier, h.swap.key));
  EXPECT_NEAR(exchange().balance("USDT", h.spot.key).total, INVESTMENT, 1e-9);
  stop(h.swap);
}

// Above the opening spread and funding the first opening buys the coin on
// spot for one opening's value and, once that filled, sells the swap for
// the value bought in whole contracts of 10 USD, nothing moved. Below the
// closing spread close-and-exit then buys the swap back first and only then
// sells the coin it freed, until the short is gone and the run stops with
// the quote currency in the account and no coin beyond a step.
TEST_F(OneClickOkexCoinEndToEnd, AnOpeningBuysTheCoinThenSellsTheSwapAndCloseAndExitBuysBackThenSells) {
  if (near_settlement(180)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  const Hedge h = listed("ethokcopen");
  ASSERT_TRUE(set_up(h));
  const std::size_t from = host().frame_count();
  ASSERT_TRUE(open_legs(h, PRICE));

  const std::vector<SimOrder> bought = orders_of(exchange(), h.spot);
  const std::vector<SimOrder> sold = orders_of(exchange(), h.swap);
  ASSERT_FALSE(bought.empty()) << describe(exchange(), h.spot);
  ASSERT_FALSE(sold.empty()) << describe(exchange(), h.swap);
  EXPECT_EQ(bought[0].side, "buy");
  EXPECT_EQ(sold[0].side, "sell");
  EXPECT_NEAR(sold[0].filled * CONTRACT_VALUE, bought[0].cost, CONTRACT_VALUE) << describe(exchange(), h.swap);
  const std::vector<std::string> opening = timeline(h, from);
  EXPECT_EQ(in_order(opening, {"ask create_order spot", "log tradingOpenFinish", "ask create_order swap"}).size(), 3u)
      << joined(opening);
  const auto first_buy = std::find(opening.begin(), opening.end(), "ask create_order spot");
  const auto first_sale = std::find(opening.begin(), opening.end(), "ask create_order swap");
  EXPECT_LT(first_buy, first_sale) << joined(opening);
  for (const Json& placed : asked("create_order", h)) {
    EXPECT_EQ(placed.value("op", Json()), "open") << text(placed);
  }
  EXPECT_TRUE(asked("transfer", h).empty());
  EXPECT_TRUE(keyed_logs(host(), id(h), "transferUnknown", from).empty()) << frames_since(h, from);

  const std::size_t swap_before = orders_of(exchange(), h.swap).size();
  const std::size_t spot_before = orders_of(exchange(), h.spot).size();
  const std::size_t exiting = host().frame_count();
  exchange().set_price(h.swap.identifier, PRICE * 0.985);
  const Json stopped = close_and_exit(h, exiting);
  exchange().set_price(h.swap.identifier, PRICE);
  ASSERT_FALSE(stopped.is_null()) << frames_since(h, exiting);
  const std::vector<SimOrder> buy_backs = since(orders_of(exchange(), h.swap), swap_before);
  const std::vector<SimOrder> sales = since(orders_of(exchange(), h.spot), spot_before);
  ASSERT_FALSE(buy_backs.empty()) << describe(exchange(), h.swap);
  ASSERT_FALSE(sales.empty()) << describe(exchange(), h.spot);
  EXPECT_TRUE(std::all_of(buy_backs.begin(), buy_backs.end(), [](const SimOrder& o) { return o.side == "buy"; }));
  EXPECT_TRUE(std::all_of(sales.begin(), sales.end(), [](const SimOrder& o) { return o.side == "sell"; }));
  EXPECT_LT(buy_backs.front().id, sales.front().id) << "the swap is bought back first";
  const std::vector<std::string> closing = timeline(h, exiting);
  EXPECT_EQ(in_order(closing, {"ask create_order swap", "ask create_order spot", "log processStop"}).size(), 3u)
      << joined(closing);
  EXPECT_TRUE(asked("transfer", h).empty());
  EXPECT_NEAR(exchange().position(h.swap.identifier, "both", h.swap.key).size, 0, 1e-12);
  EXPECT_LE(exchange().balance(h.coin, h.spot.key).total, 0.001);
  EXPECT_GT(exchange().balance("USDT", h.spot.key).total, INVESTMENT * 0.99);
}

// The cases that wait out funding passes, balancing passes and the funding
// refresh.
using OneClickOkexCoinPeriodsEndToEnd = LongSpansSpedUp<OneClickOkexCoinEndToEnd>;

// A funding payment in the coin is booked by its hour as coin kept unsold,
// and sold once it reaches the larger of twice the spot minimum (0.002) and
// a thousandth of the investment at the bid. 0.003 paid on 1000 invested
// is sold at once where it lies: told first, then one sale at market on
// spot, nothing moved and nothing on the swap; the proceeds net of the fee
// are the funding income, the whole income and the net income, and go to
// the spot leg's currency; the passes after it sell nothing more. 0.0025
// paid on 9000 (whose thousandth is 0.003 coin) is kept: the record values
// it at the bid, and nothing is told or sold.
TEST_F(OneClickOkexCoinPeriodsEndToEnd, AFundingPaymentInTheCoinIsSoldWhereItLiesOnceAboveItsThreshold) {
  if (near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  struct Case {
    const char* name;
    double invested;
    double paid;
    bool sold;
  };
  for (const Case& c : {Case{"ethokcfund", INVESTMENT, 0.003, true}, Case{"ethokcfundkept", 9000, 0.0025, false}}) {
    SCOPED_TRACE(c.name);
    const Hedge h = listed(c.name, c.invested);
    Json started = params(h);
    started["total_trade"] = c.invested;
    const std::size_t from = host().frame_count();
    ASSERT_TRUE(paid_after_set_up(h, c.paid, [&] { return set_up(h, started); }));
    const Json booked = wait_record(host(), id(h), "autoInfo", [](const Json& info) {
      return figure(info, "fund_income") > 0 || figure(info, "fund_income_left_coin") > 0;
    }, from);
    ASSERT_TRUE(booked.is_object()) << frames_since(h, from);
    // The payment's line follows the history's answer, which may come after
    // the coin was first seen in the wallet.
    EXPECT_TRUE(eventually([&] { return !keyed_logs(host(), id(h), "fundIncome", from).empty(); }))
        << frames_since(h, from);
    EXPECT_EQ(keyed_logs(host(), id(h), "fundIncome", from).size(), 1u) << frames_since(h, from);
    if (!c.sold) {
      EXPECT_NEAR(figure(booked, "fund_income_left_coin"), c.paid, 1e-12) << text(booked);
      const std::size_t after = host().frame_count();
      EXPECT_TRUE(eventually([&] { return records(host(), id(h), "autoInfo", after).size() >= 3; }))
          << frames_since(h, after);
      const Json kept = last_record(host(), id(h), "autoInfo", after);
      EXPECT_NEAR(figure(kept, "fund_income_left_coin"), c.paid, 1e-12) << text(kept);
      EXPECT_EQ(figure(kept, "fund_income"), 0) << text(kept);
      EXPECT_NEAR(figure(kept, "total_income"), c.paid * PRICE, c.paid * PRICE * 0.002) << text(kept);
      EXPECT_TRUE(keyed_logs(host(), id(h), "sell_fund", from).empty()) << frames_since(h, from);
      EXPECT_TRUE(orders_of(exchange(), h.spot).empty()) << describe(exchange(), h.spot);
      EXPECT_NEAR(exchange().balance(h.coin, h.spot.key).total, c.paid, 1e-12);
      stop(h.swap);
      continue;
    }
    const std::optional<FundingSale> sale = sold_once(h, c.paid, from);
    ASSERT_TRUE(sale.has_value());
    const std::vector<Json> placed = placements(h, h.spot.identifier, from);
    ASSERT_EQ(placed.size(), 1u) << frames_since(h, from);
    EXPECT_EQ(placed[0].value("side", Json()), "ask") << text(placed[0]);
    EXPECT_EQ(placed[0].value("op", Json()), "close") << text(placed[0]);
    EXPECT_EQ(placed[0].value("post_only", Json()), false) << text(placed[0]);
    EXPECT_NEAR(number(placed[0].value("amount", Json())), c.paid, 1e-12) << text(placed[0]);
    EXPECT_TRUE(asked("transfer", h).empty()) << frames_since(h, from);
    const double proceeds = sale->order.cost - sale->order.fee;
    const Json& record = sale->record;
    for (const char* income : {"fund_income", "total_income", "net_income"}) {
      EXPECT_NEAR(figure(record, income), proceeds, 1e-6) << income << " " << text(record);
    }
    EXPECT_NEAR(leg_figure(record, "secondary", "currency_now"), c.invested + proceeds, 1e-6) << text(record);
    EXPECT_NEAR(exchange().balance(h.coin, h.spot.key).total, 0, 1e-12);
    EXPECT_NEAR(exchange().balance("USDT", h.spot.key).total, c.invested + proceeds, 1e-6);
    sold_nothing_more(h, from);
    EXPECT_TRUE(asked("transfer", h).empty()) << frames_since(h, from);
    stop(h.swap);
  }
}

// Legs made unequal behind the hedge's back (2 contracts more sold on the
// swap, or 0.005 coin more in the account) are told at the next balancing
// pass, with each leg's value, and warned of once. With automatic balancing
// on, the pass closes the excess on its own leg alone, at market and
// nothing moved: the 2 contracts bought back, or the coin sold where it
// lies; after which a pass finds the legs equal and says so.
TEST_F(OneClickOkexCoinPeriodsEndToEnd, UnequalLegsAreToldAndTheExcessClosedOnItsOwnLegMovingNothing) {
  if (near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  constexpr double EXTRA_SHORT = 2, EXTRA_COIN = 0.005;
  for (const std::string name : {"ethokcmorecoin", "ethokcmoreshort"}) {
    SCOPED_TRACE(name);
    const bool on_swap = name == "ethokcmoreshort";
    const Hedge h = listed(name);
    ASSERT_TRUE(set_up(h, auto_balanced(params(h))));
    ASSERT_TRUE(open_legs(h, PRICE));
    const LegsBefore before = legs_now(h);
    if (on_swap) {
      sell_behind(h, EXTRA_SHORT);
    } else {
      add_coin_behind(h, EXTRA_COIN);
    }
    const std::size_t from = before.from;
    const Json told = evened_out(h, from);
    ASSERT_FALSE(told.is_null());
    const Json& sides = told.value("params", Json::object());
    // The sides differ by the excess's value, give or take the coin the
    // openings paid in fees (a quarter of a percent of the hedge).
    const double excess = number(sides.value("primary_value", Json())) - number(sides.value("secondary_value", Json()));
    EXPECT_NEAR(on_swap ? excess : -excess, on_swap ? EXTRA_SHORT * CONTRACT_VALUE : EXTRA_COIN * PRICE, 3)
        << text(told);
    EXPECT_EQ(sides.value("change_currency", Json()), "USDT") << text(told);

    const std::optional<ExcessClose> closed = closed_excess(h, on_swap, before);
    ASSERT_TRUE(closed.has_value());
    if (on_swap) {
      EXPECT_EQ(number(closed->placed.value("amount", Json())), EXTRA_SHORT) << text(closed->placed);
      EXPECT_EQ(closed->order.filled, EXTRA_SHORT) << describe(exchange(), h.swap);
    } else {
      // The coin in excess as measured: the added coin less what the
      // openings' fees left short, down to the amount step.
      EXPECT_GT(closed->order.filled, EXTRA_COIN - 0.002) << describe(exchange(), h.spot);
      EXPECT_LE(closed->order.filled, EXTRA_COIN + 1e-9) << describe(exchange(), h.spot);
    }
    EXPECT_TRUE(asked("transfer", h).empty()) << frames_since(h, from);
    EXPECT_EQ(keyed_logs(host(), id(h), "positionImbalance", from).size(), 1u) << frames_since(h, from);
    stop(h.swap);
  }
}

}  // namespace
