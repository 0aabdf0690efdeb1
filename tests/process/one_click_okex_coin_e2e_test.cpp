// The OKX one-click funding hedge, coin-margined, in the real engine binary
// through the "auto_one" runner, on the simulated OKX spot pair and ETH-USD
// perpetual of one trading account: the start's checks (the account mode,
// the spot balance, the swap position), the exchange leverage and the whole
// investment on spot with nothing moved; the first opening, the coin bought on spot and only then the
// swap sold for the value bought; and close-and-exit, the swap bought back
// and only then the coin sold, never a move between accounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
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
  Hedge listed(const std::string& name) {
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
    exchange().set_balance("USDT", INVESTMENT, key);
    exchange().set_leverage(swap.identifier, 10, key);
    exchange().set_isolated(swap.identifier, true, key);
    exchange().set_account_level(2, key);
    return h;
  }

  static Json params(const Hedge& h) { return hedge_params(h, INVESTMENT); }

  // A hedge of `h` through its set-up: running, the investment on spot.
  bool set_up(const Hedge& h) {
    const std::size_t from = host().frame_count();
    start(h.swap, params(h));
    const Json prepared = wait_record(host(), id(h), "autoInfo", [](const Json& info) {
      return leg_figure(info, "secondary", "currency_init") > 0;
    }, from);
    EXPECT_TRUE(prepared.is_object()) << frames_since(h, from);
    if (prepared.is_object()) expect_shares(prepared, 0, INVESTMENT);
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

}  // namespace
