// The margin grid: the spot body over the margin account. What it shares
// with the spot grid runs in the typed contract suite; here is what the
// margin account decides (the order object, the decimal steps, the refused
// bounds) and the faults the body mends for both.
#include "dao_v2/strategy/grid/margin_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "exceptions/common_exception.h"
#include "support/spot_grid_fixture.h"

namespace {

using dao_v2::strategy::grid::margin_grid::MarginGrid;
using dao_v2::strategy::grid::spot_grid::SpotGrid;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;
using support::spot_grid_fixture::fresh_params;
using Level = dao_v2::strategy::grid::spot_grid::CacheOrder;

class MarginGridTest : public support::spot_grid_fixture::SpotGridFixture {
 protected:
  std::shared_ptr<SpotGrid> new_grid(Json params) override {
    if (spot) return std::make_shared<SpotGrid>(std::move(params), runner, Json("grid-1"));
    return std::make_shared<MarginGrid>(std::move(params), runner, Json("grid-1"));
  }
  // The factory's choice and arguments of the last order object it built.
  void watch_factory() {
    auto build = grid->order_factory.construct;
    grid->order_factory.construct = [this, build](const dao_v2::common::order_base::OrderClassChoice& choice,
                                                  const dao_v2::common::order_base::OrderArgs& args) {
      built_class = choice.class_name;
      built_isolated = args.isolated;
      return build(choice, args);
    };
  }
  // A level that buys `amount` at `price`, filed in the trading grid.
  std::shared_ptr<Level> level_at(const std::string& id, double price, double amount) {
    auto level = std::make_shared<Level>();
    level->id = id;
    level->bid_price = price;
    level->bid_amount = amount;
    level->ask_price = price + 10;
    grid->order_list.set(id, level);
    return level;
  }

  std::string built_class;
  Json built_isolated;
  // The fixture builds the spot grid in its place, for what only the margin account does.
  bool spot = false;
};

TEST_F(MarginGridTest, TheOrderObjectIsTheMarginOrderOfTheWalletTheHostNames) {
  struct Case {
    const char* name;
    Json isolated;  // null: not sent
    Json expected;
  };
  const std::vector<Case> cases{
      {"cross by default", nullptr, nullptr},
      {"isolated", "true", true},
      {"cross", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pair's record says spot: the margin account decides the kind, not the pair.
    make_grid(with(Json{{"isolated", c.isolated}}));
    watch_factory();
    run(grid->init());
    EXPECT_EQ(built_class, "BinanceMarginOrder");
    EXPECT_EQ(built_isolated, c.expected);
  }
  // The spot grid on the same pair builds the spot order object.
  grid = std::make_shared<SpotGrid>(fresh_params(), runner, Json("grid-1"));
  grid->conn_dao = channel;
  support::spot_grid_fixture::script_spot_factory(*grid, figures, dao, order);
  watch_factory();
  run(grid->init());
  EXPECT_EQ(built_class, "SpotBase");
}

TEST_F(MarginGridTest, StartRefusalsNameTheirParameterOrRange) {
  struct Case {
    Json change;
    int code;
    Json params;
  };
  const std::vector<Case> cases{
      {Json{{"maxPrice", 0}}, 10016, Json{{"param", "maxPrice"}}},
      {Json{{"minPrice", 0}}, 10016, Json{{"param", "minPrice"}}},
      {Json{{"minPrice", -5}}, 10016, Json{{"param", "minPrice"}}},
      {Json{{"initCurrency", 0}}, 10016, Json{{"param", "initCurrency"}}},
      {Json{{"initCurrency", -1}}, 10016, Json{{"param", "initCurrency"}}},
      {Json{{"multiTrade", 0}}, 10016, Json{{"param", "multiTrade"}}},
      // A dropped key must not start trading at once.
      {Json{{"triggerType", nullptr}}, 10016, Json{{"param", "triggerType"}}},
      // A step of 0 cannot earn.
      {Json{{"maxPrice", 100}, {"minPrice", 100}, {"trailingDown", 0}}, 10028, nullptr},
      {Json{{"maxPrice", 90}, {"minPrice", 100}, {"trailingDown", 0}}, 10028, nullptr},
  };
  for (const Case& c : cases) {
    const CommonException e = failure_of(with(c.change));
    EXPECT_EQ(e.get_code(), c.code) << c.change.dump();
    EXPECT_EQ(e.get_params(), c.params) << c.change.dump();
  }
}

TEST_F(MarginGridTest, StepsAndSellPricesAreWorkedOutInDecimal) {
  ready_grid(with(Json{{"gridType", "2"}}));
  grid->price_interval = 1.1;
  // 110 × 1.1 is a hair above 121 in doubles; the ceiling must not make it 121.01.
  EXPECT_EQ(run(grid->get_ask_price(110)), 121.0);
  EXPECT_EQ(run(grid->get_ask_price(100)), 110.0);
  grid->type = "1";
  grid->price_interval = 0.1;
  EXPECT_EQ(run(grid->get_ask_price(0.2)), 0.3);
  // (0.3 - 0.1) / 2 is 0.09999999999999999 in doubles; in decimal the step is 0.1.
  EXPECT_EQ(grid->price_interval_of(0.3, 0.1, 2), 0.1);
}

TEST_F(MarginGridTest, ALevelThatCanNeitherBuyNorSellWaitsWithoutClosingEmptyCycles) {
  trading_grid();
  grid->last_price = 100;
  // Worth 0.5 USDT against a minimum of 5: no order of it can be placed.
  const auto level = level_at("1", 100, 0.005);
  const std::size_t logs_before = channel->logs.size();
  for (int pass = 0; pass < 3; ++pass) run(grid->update_bid("1"));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(grid->open_number, 0);
  EXPECT_EQ(grid->finish_number, 0);
  EXPECT_EQ(level->state, "0");
  EXPECT_TRUE(grid->order_list.find("1")) << "the level keeps its id";
  EXPECT_TRUE(level->parked);
  EXPECT_TRUE(grid->all_order_lock.empty());
  // Warned once, not once per pass.
  std::size_t warned = 0;
  for (std::size_t i = logs_before; i < channel->logs.size(); ++i) {
    warned += channel->logs[i].data.dump().find("不满足交易对下单限制") != std::string::npos;
  }
  EXPECT_LE(warned, 1u);

  // Coin a re-grid handed to such a level is still sold.
  level->ask_left_amount = 0.1;
  level->ask_left_trade = 10;
  run(grid->update_bid("1"));
  EXPECT_EQ(level->state, "1");
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_FALSE(level->parked);
}

TEST_F(MarginGridTest, AReGridThatCannotTakeTheOrderLockRestoresTheFormerRange) {
  trading_grid();
  run(grid->init_order());
  const auto former_ids = grid->order_list.ids();
  // An order pass holds the levels for longer than the re-grid waits.
  grid->check_order_lock = true;
  run(grid->reset_conf(Json{{"maxPrice", 300}, {"minPrice", 150}, {"gridNumber", 5}}));
  EXPECT_EQ(grid->max_price, 300);
  advance(101);
  EXPECT_EQ(grid->max_price, 200);
  EXPECT_EQ(grid->min_price, 100);
  EXPECT_EQ(grid->number, 10);
  EXPECT_EQ(grid->init_max_price, 200);
  EXPECT_EQ(grid->init_number, 10);
  EXPECT_EQ(run(grid->get_ask_price(100)), 110);
  EXPECT_EQ(grid->order_list.ids(), former_ids);
  EXPECT_FALSE(grid->all_process.count("handle_position_and_orders_after_params_change"));
  // The host hears of the failure with the time-out text, and of the restored range.
  bool reported = false;
  for (const auto& sent : channel->logs) {
    if (sent.data.dump().find("等待订单锁超时（100秒），跳过参数修改处理") != std::string::npos &&
        sent.data.dump().find("\"error\"") != std::string::npos) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported);
  const auto infos = channel->of_type("gridInfo");
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(lib::number_util::get_number(infos.back()["maxPrice"]), 200);
}

TEST_F(MarginGridTest, TheOrderCheckReconcilesTheOpenOrdersEveryMinuteAfterItsPass) {
  for (const bool is_spot : {false, true}) {
    SCOPED_TRACE(is_spot ? "spot" : "margin");
    dao->calls.clear();
    dao->open_orders_replies.clear();
    dao->order_replies.clear();
    spot = is_spot;
    trading_grid();
    grid->last_price = 150;
    const auto level = level_at("1", 100, 0.1);
    level->bid_order_id = "b1";
    level->bid_time = static_cast<std::int64_t>(time.now());
    // The exchange lists another order only: b1 filled between two checks,
    // and the order lookups of the passes still answer nothing.
    for (int i = 0; i < 3; ++i) dao->open_orders_replies.push_back(std::vector<Order>{order_with("zz", "open")});
    dao->on_call = [this](const auto& call) {
      if (call.what != "open_orders") return;
      Order filled = order_with("b1", "closed");
      filled.side = "buy";
      filled.price = 100;
      filled.average_price = 100;
      filled.amount = 0.1;
      filled.filled = 0.1;
      filled.fee = 0;
      filled.fee_type = 1;
      dao->order_replies = {filled};
    };
    bool ended = false;
    in_background(grid->check_order_thread(), ended);
    advance(55);
    EXPECT_EQ(dao->count("open_orders"), 0u);
    EXPECT_EQ(level->state, "0");
    advance(10);
    if (is_spot) {
      EXPECT_EQ(dao->count("open_orders"), 0u);
    } else {
      ASSERT_EQ(dao->count("open_orders"), 1u);
      // The minute's pass asked about b1 first; the reconciliation came after it and booked the fill.
      std::vector<std::string> order_of_calls;
      for (const auto& call : dao->calls) order_of_calls.push_back(call.what);
      const auto sweep = std::find(order_of_calls.begin(), order_of_calls.end(), "open_orders");
      ASSERT_NE(sweep, order_of_calls.begin());
      EXPECT_EQ(*(sweep - 1), "get_order");
      EXPECT_EQ(dao->times("open_orders").front(), dao->times("get_order")[dao->times("get_order").size() - 2]);
      EXPECT_DOUBLE_EQ(level->bid_finish_amount, 0.1);
      EXPECT_EQ(level->state, "1");
    }
    advance(60);
    EXPECT_EQ(dao->count("open_orders"), is_spot ? 0u : 2u);
    grid->core.run_state = false;
    advance(12);
    EXPECT_TRUE(ended);
  }
}

}  // namespace
