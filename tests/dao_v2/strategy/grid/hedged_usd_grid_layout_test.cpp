// The hedged grid's ladder: the step and the level prices valid on both
// legs, the opening layout, the per-level amount sized against both legs'
// minimums (and refused when it comes to nothing), the currency the levels
// tie up, and the prices and amounts of a level's next orders.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/hedged_grid_fixture.h"

namespace {

using lib::Json;
using support::hedged_grid_fixture::HedgedGridFixture;
using support::hedged_grid_fixture::LevelPtr;

class HedgedLayout : public HedgedGridFixture {
 protected:
  // The (buy, sell) prices of the laid-out levels, in id order.
  std::vector<std::pair<double, double>> ladder() const {
    std::vector<std::pair<double, double>> out;
    for (const auto& [id, level] : grid->order_list) out.emplace_back(level->bid_price, level->ask_price);
    return out;
  }
};

TEST_F(HedgedLayout, LaysOutLevelsValidOnBothLegs) {
  struct Case {
    const char* name;
    std::string type;
    double low, high;
    std::int64_t steps, spot_pp, perp_pp;
    double spacing;
    std::vector<std::pair<double, double>> levels;
  };
  const std::vector<Case> cases = {
      {"arithmetic", "1", 1800, 2200, 4, 2, 2, 100,
       {{1800, 1900}, {1900, 2000}, {2000, 2100}, {2100, 2200}}},
      // The sell is rounded up at both precisions, the buy to nearest: neighbours overlap.
      {"arithmetic, finer spot", "1", 1.5, 2.0, 3, 4, 3, 0.166666, {{1.5, 1.667}, {1.667, 1.834}, {1.833, 2.0}}},
      {"geometric", "2", 100, 200, 4, 2, 1, 1.18920712,
       {{100.0, 119.0}, {118.9, 141.4}, {141.4, 168.2}, {168.2, 200.1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    figures.price_precision = c.spot_pp;
    swap_record["price_precision"] = c.perp_pp;
    bare_grid();
    grid->type = c.type;
    grid->min_price = grid->init_min_price = c.low;
    grid->max_price = grid->init_max_price = c.high;
    grid->number = grid->init_number = c.steps;
    grid->last_price = c.low;
    run(grid->init_order());
    EXPECT_DOUBLE_EQ(grid->price_interval, c.spacing);
    const auto laid = ladder();
    ASSERT_EQ(laid.size(), c.levels.size());
    for (std::size_t i = 0; i < laid.size(); ++i) {
      EXPECT_DOUBLE_EQ(laid[i].first, c.levels[i].first) << i;
      EXPECT_DOUBLE_EQ(laid[i].second, c.levels[i].second) << i;
    }
    EXPECT_TRUE(grid->must_send_info);
  }
}

TEST_F(HedgedLayout, LevelsCarryOneAmountOnBothLegsAndFreshIds) {
  bare_grid();
  grid->is_init = "1";
  grid->order_index = 7;
  grid->last_price = 1950;
  run(grid->init_order());
  ASSERT_EQ(grid->order_list.size(), 4U);
  EXPECT_EQ(grid->order_list.ids(), (std::vector<std::string>{"7", "8", "9", "10"}));
  EXPECT_EQ(grid->order_index, 11);
  for (const auto& [id, level] : grid->order_list) {
    EXPECT_EQ(level->id, id);
    EXPECT_DOUBLE_EQ(level->bid_amount, 0.1);
    EXPECT_DOUBLE_EQ(level->perp.bid_price, level->bid_price);
    EXPECT_DOUBLE_EQ(level->perp.ask_price, level->ask_price);
    EXPECT_EQ(level->first, "1");
    EXPECT_EQ(level->state, "0");
  }
  // Laid out once: a later call changes nothing.
  grid->must_send_info = false;
  run(grid->init_order());
  EXPECT_EQ(grid->order_list.size(), 4U);
  EXPECT_FALSE(grid->must_send_info);
}

TEST_F(HedgedLayout, WaitsForAPriceAndRefusesAGridSizedAtNothing) {
  bare_grid();
  grid->last_price = 0;
  run(grid->init_order());
  EXPECT_TRUE(grid->order_list.empty());
  EXPECT_FALSE(grid->must_send_info);
  // A resumed grid whose level amount is 0 would lay out levels that never trade.
  grid->core.run_state = true;
  grid->last_price = 1950;
  grid->open_amount = 0;
  run(grid->init_order());
  EXPECT_TRUE(grid->order_list.empty());
  EXPECT_FALSE(grid->core.run_state);
  EXPECT_EQ(grid->strategy_status, "initFailed");
  EXPECT_EQ(grid->fail_message, "对冲网格每格下单数量为0，交易对btc_usdt_swap:binance");
}

class HedgedBalance : public HedgedGridFixture {
 protected:
  // Three levels at 100, 110 and 120 with `investment`; without
  // `perp_minimum` the perpetual sizes no order.
  void check(double investment, bool perp_minimum = true) {
    bare_grid();
    if (!perp_minimum) {
      swap_order->min_amount.reset();
      swap_order->min_cost.reset();
    }
    grid->min_price = grid->init_min_price = 100;
    grid->max_price = grid->init_max_price = 130;
    grid->number = grid->init_number = 3;
    grid->init_currency = investment;
    grid->now_currency = 0;
    grid->open_amount = 0;
    grid->core.run_state = true;
    run(grid->check_balance());
  }
};

TEST_F(HedgedBalance, SizesOneAmountForBothLegsAlignedToThePerpetualsStep) {
  struct Case {
    double investment;
    double amount;
  };
  // Largest minimum 0.05 BTC at 100: a trial of 0.1 costs 10 + 11 + 12 = 33.
  for (const Case c : {Case{33, 0.1}, Case{100, 0.303}}) {
    SCOPED_TRACE(c.investment);
    check(c.investment);
    EXPECT_TRUE(grid->core.run_state);
    EXPECT_DOUBLE_EQ(grid->open_amount.get<double>(), c.amount);
    EXPECT_DOUBLE_EQ(grid->now_currency.get<double>(), c.investment);
  }
}

TEST_F(HedgedBalance, StopsAShortInvestmentWithTheRequirement) {
  check(30);
  EXPECT_FALSE(grid->core.run_state);
  EXPECT_EQ(grid->strategy_status, "initFailed");
  EXPECT_EQ(grid->stop_msg_key, "gridBalanceError");
  EXPECT_EQ(grid->fail_message, "对冲网格总资金不足，需要至少 33.0，当前总资金 30.0");
  EXPECT_EQ(grid->stop_params, (Json{{"balance", 33.0}}));
  EXPECT_EQ(grid->open_amount, 0);
  EXPECT_EQ(grid->now_currency, 0);
}

TEST_F(HedgedBalance, ALegWithoutMinimumTakesTheOthers) {
  figures.min_cost = std::nullopt;
  figures.min_amount = std::nullopt;
  check(100);
  EXPECT_TRUE(grid->core.run_state);
  EXPECT_DOUBLE_EQ(grid->open_amount.get<double>(), 0.303);
}

TEST_F(HedgedBalance, StopsNamingThePairWhenNothingCanBeSized) {
  struct Case {
    const char* name;
    bool spot_minimum;
    bool perp_minimum;
    int perp_amount_precision;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no leg has a minimum", false, false, 3, "获取交易对btcusdt:binance配置有误"},
      // Whole contracts of 1 BTC: 0.303 BTC aligns to nothing.
      {"the perpetual's step swallows the amount", true, true, 0, "对冲网格每格下单数量为0，交易对btc_usdt_swap:binance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    figures = support::hedged_grid_fixture::spot_figures();
    swap_record = support::future_grid_fixture::pair_record();
    if (!c.spot_minimum) figures.min_cost = std::nullopt;
    swap_record["amount_precision"] = c.perp_amount_precision;
    check(100, c.perp_minimum);
    EXPECT_FALSE(grid->core.run_state);
    EXPECT_EQ(grid->strategy_status, "initFailed");
    EXPECT_EQ(grid->fail_message, c.message);
    EXPECT_EQ(grid->now_currency, 0);
  }
}

TEST_F(HedgedLayout, CurrencyUsedIsTheLargerOfTheLevelsAndThePositions) {
  bare_grid();
  auto buying = std::make_shared<support::hedged_grid_fixture::CacheOrder>();
  buying->bid_order_id = "s1";
  buying->bid_trade = 10;
  // Contract figures of a level still buying tie nothing up.
  buying->perp.ask_trade = 50;
  buying->perp.ask_finish_trade = 50;
  auto selling = std::make_shared<support::hedged_grid_fixture::CacheOrder>();
  selling->state = "1";
  selling->bid_finish_trade = 11;
  selling->perp.ask_order_id = "f1";
  selling->perp.ask_trade = 11;
  grid->order_list.set("1", buying);
  grid->order_list.set("2", selling);
  grid->spot_config["open_trade"] = 11;
  grid->future_config["open_trade"] = 11;
  EXPECT_DOUBLE_EQ(grid->calculate_used_currency(), 26.5);
  grid->spot_config["open_trade"] = 30;
  EXPECT_DOUBLE_EQ(grid->calculate_used_currency(), 35.5);
  EXPECT_EQ(grid->currency_used, 35.5);
  grid->order_list.clear();
  grid->spot_config.erase("open_trade");
  grid->future_config.erase("open_trade");
  EXPECT_DOUBLE_EQ(grid->calculate_used_currency(), 0);
}

TEST_F(HedgedLayout, OrderPricesStayNearTheMarket) {
  swap_record["price_precision"] = 1;
  bare_grid();
  grid->last_price = 0;
  EXPECT_DOUBLE_EQ(grid->get_spot_bid_price(150), 150);
  EXPECT_DOUBLE_EQ(grid->get_future_ask_price(50), 50);
  grid->last_price = 100;
  struct Case {
    double (support::hedged_grid_fixture::HedgedUsdGrid::*price)(double) const;
    double given, placed;
  };
  using G = support::hedged_grid_fixture::HedgedUsdGrid;
  const std::vector<Case> cases = {
      {&G::get_spot_bid_price, 101, 100.2},  {&G::get_spot_bid_price, 100.2, 100.2},
      {&G::get_spot_bid_price, 99, 99},      {&G::get_spot_ask_price, 99, 99.8},
      {&G::get_spot_ask_price, 99.8, 99.8},  {&G::get_spot_ask_price, 101, 101},
      {&G::get_future_bid_price, 101, 100.2}, {&G::get_future_ask_price, 99, 99.8},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(((*grid).*c.price)(c.given), c.placed) << c.given;
  // Each leg rounds its cap to its own precision.
  grid->last_price = 1.23456;
  figures.price_precision = 4;
  spot_order->price_precision = 4;
  swap_order->price_precision = 2;
  EXPECT_DOUBLE_EQ(grid->get_spot_bid_price(2), 1.237);
  EXPECT_DOUBLE_EQ(grid->get_future_bid_price(2), 1.24);
}

TEST_F(HedgedLayout, AmountLeftToBuyCountsEveryLegAndTheCarriedCoin) {
  bare_grid();
  support::hedged_grid_fixture::CacheOrder level;
  level.bid_amount = 0.3;
  EXPECT_DOUBLE_EQ(grid->get_bid_amount(level), 0.3);
  level.bid_finish_amount = 0.1;
  level.ask_left_amount = 0.05;
  level.perp.bid_finish_amount = 0.1;
  EXPECT_DOUBLE_EQ(grid->get_bid_amount(level), 0.05);
  level.perp.bid_finish_amount = 0.2;
  EXPECT_DOUBLE_EQ(grid->get_bid_amount(level), -0.05);
}

}  // namespace
