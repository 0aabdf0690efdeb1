// The grid object's construction, its level record and short form, and the
// initialisation from the host's parameters: defaults, refusals in their
// order, times brought to seconds, the bounds, take-profit and free-balance
// checks, restored levels, and that a failed start-up closes its order object.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/grid/spot_grid.h"
#include "exceptions/common_exception.h"
#include "exceptions/strategy_contract.h"
#include "lib/json_util.h"
#include "support/spot_grid_fixture.h"

namespace {

using dao_v2::strategy::grid::spot_grid::CacheOrder;
using dao_v2::strategy::grid::spot_grid::SpotGrid;
using exceptions::common_exception::CommonException;
using lib::Json;
using support::spot_grid_fixture::fresh_params;

std::string text(const Json& value) { return lib::json_util::encode(value, std::string("?")); }

TEST(SpotGridConstructionTest, FreshGridState) {
  SpotGrid grid(Json::object(), {});
  EXPECT_TRUE(grid.strategy_id.is_null());
  EXPECT_EQ(grid.strategy_status, "");
  EXPECT_FALSE(grid.core.run_state);
  EXPECT_FALSE(static_cast<const exceptions::strategy_contract::StrategyContract&>(grid).run_state());
  EXPECT_TRUE(grid.is_check_state);
  EXPECT_EQ(grid.is_triggered, "0");
  EXPECT_EQ(grid.sell_when_stopped, "0");
  EXPECT_EQ(grid.is_equal_amount, "1");
  EXPECT_TRUE(grid.order_list.empty());
  EXPECT_EQ(grid.order_index, 1);
  EXPECT_EQ(grid.request_index, 1);
  EXPECT_EQ(grid.request_origin, "grid");
  EXPECT_EQ(text(grid.check_code_list), R"([10000, "10004", 10004, "10020", 10020, "20004", 20004])");

  // Two grids share none of their containers.
  SpotGrid other(Json::object(), {});
  grid.win_percent_interval_list.push_back(1);
  grid.all_order_lock.insert("1");
  grid.check_code_list.push_back(1);
  EXPECT_EQ(other.win_percent_interval_list.size(), 7u);
  EXPECT_TRUE(other.all_order_lock.empty());
  EXPECT_EQ(other.check_code_list.size(), 7u);
}

TEST(CacheOrderTest, ShortFormOmitsDefaults) {
  CacheOrder blank;
  EXPECT_EQ(text(blank.get_json()), R"({"i": "0", "s": "0"})");

  CacheOrder selling;
  selling.id = "3";
  selling.state = "1";
  selling.ask_price = 101.5;
  EXPECT_EQ(text(selling.get_json()), R"({"id": "3", "ap": 101.5, "i": "0", "s": "1"})");

  CacheOrder open;
  open.id = "7";
  open.bid_order_id = "8831";
  open.bid_price = 25.1;
  open.bid_amount = 0.4;
  open.bid_trade = 10.04;
  open.init = "1";
  EXPECT_EQ(text(open.get_json()), R"({"id": "7", "bid": "8831", "bp": 25.1, "ba": 0.4, "bc": 10.04, "i": "1", "s": "0"})");
}

TEST(CacheOrderTest, ShortFormRoundTrip) {
  CacheOrder level;
  level.id = "12";
  level.bid_order_id = "b";
  level.ask_order_id = "a";
  double next = 1;
  for (double* field : {&level.bid_price, &level.bid_amount, &level.bid_trade, &level.bid_finish_amount,
                        &level.bid_finish_trade, &level.bid_rebate, &level.bid_fee, &level.bid_cal_fee,
                        &level.bid_left_amount, &level.bid_left_trade, &level.ask_price, &level.ask_amount,
                        &level.ask_finish_amount, &level.ask_finish_trade, &level.ask_rebate, &level.ask_fee,
                        &level.ask_cal_fee, &level.ask_left_amount, &level.ask_left_trade, &level.left_coin}) {
    *field = next + 0.25;
    next += 1;
  }
  level.bid_time = 1700000001;
  level.ask_time = 1700000002;
  level.first = "1";
  level.init = "1";
  level.state = "1";
  level.bid_create_time = 5;
  level.ask_create_time = 6;
  level.last_check_time = 7;
  const Json form = level.get_json();
  EXPECT_EQ(form.size(), 28u);

  CacheOrder back;
  back.parse(form);
  // The unsaved times are not part of the form.
  level.bid_create_time = level.ask_create_time = level.last_check_time = std::nullopt;
  EXPECT_EQ(text(back.get_json()), text(form));
  EXPECT_FALSE(back.bid_create_time);
  EXPECT_EQ(back.bid_time, 1700000001);
  EXPECT_EQ(back.left_coin, level.left_coin);
}

TEST(CacheOrderTest, ParseToleratesBadValues) {
  struct Case {
    Json form;
    double bid_price;
    std::int64_t bid_time;
  };
  const std::vector<Case> cases = {
      {Json{{"bp", "abc"}}, 0, 0},
      {Json{{"bp", nullptr}, {"bt", "12.7"}}, 0, 12},
      {Json{{"bp", "5"}, {"bt", 3.9}}, 5, 3},
      {Json{{"unknown", 1}}, 0, 0},
  };
  for (const Case& c : cases) {
    CacheOrder level;
    level.parse(c.form);
    EXPECT_EQ(level.bid_price, c.bid_price) << text(c.form);
    EXPECT_EQ(level.bid_time, c.bid_time) << text(c.form);
    EXPECT_EQ(level.state, "0");
    EXPECT_FALSE(level.id);
  }
  CacheOrder level;
  EXPECT_THROW(level.parse(Json::array()), std::invalid_argument);
}

class SpotGridInitTest : public support::spot_grid_fixture::SpotGridFixture {};

TEST_F(SpotGridInitTest, ParameterErrorsComeInTheirOrder) {
  struct Case {
    Json change;
    const char* key;
  };
  const std::vector<Case> cases = {
      {Json{{"identifier", nullptr}}, "identifier"},
      {Json{{"api_key_id", nullptr}}, "api_key_id"},
      {Json{{"maxPrice", nullptr}, {"gridNumber", 0}}, "maxPrice"},
      {Json{{"minPrice", "x"}}, "minPrice"},
      {Json{{"gridNumber", 0}}, "gridNumber"},
      {Json{{"gridNumber", -3}}, "gridNumber"},
      {Json{{"gridNumber", "many"}}, "gridNumber"},
      {Json{{"gridNumber", nullptr}}, "gridNumber"},
      {Json{{"gridType", 1}}, "gridType"},
      {Json{{"gridType", "3"}}, "gridType"},
      {Json{{"sellWhenStopped", 1}}, "sellWhenStopped"},
      {Json{{"initCurrency", nullptr}}, "initCurrency"},
      {Json{{"isInit", "2"}}, "isInit"},
      {Json{{"trailingUp", 200}}, "trailingUp"},
      {Json{{"trailingUp", -1}}, "trailingUp"},
      {Json{{"trailingDown", 100}}, "trailingDown"},
      // A lower bound of 0 leaves no room below it for trailing.
      {Json{{"minPrice", 0}}, "trailingDown"},
      {Json{{"triggerType", nullptr}}, "triggerType"},
      {Json{{"triggerType", "eq"}}, "triggerType"},
      {Json{{"triggerType", "lt"}}, "triggerPrice"},
      {Json{{"triggerType", "gt"}, {"triggerPrice", -2}}, "triggerPrice"},
  };
  for (const Case& c : cases) {
    const CommonException e = failure_of(with(c.change));
    EXPECT_EQ(e.get_code(), 10016) << c.key;
    EXPECT_EQ(e.get_params(), (Json{{"param", c.key}})) << text(c.change);
    if (order) EXPECT_EQ(order->closes, 0) << c.key;  // no order object was built yet
    order.reset();
  }
}

TEST_F(SpotGridInitTest, BoundsAndTakeProfitChecks) {
  struct Case {
    Json change;
    const char* log_key;
  };
  const std::vector<Case> cases = {
      {Json{{"minPrice", 200}}, "gridPriceLimitError"},
      {Json{{"minPrice", 250}}, "gridPriceLimitError"},
      {Json{{"profitPrice", 150}, {"lossPrice", 150}}, "gridProfitLessThanLossError"},
      // Equal after rounding to the price precision.
      {Json{{"profitPrice", 150.001}, {"lossPrice", 149.999}}, "gridProfitLessThanLossError"},
      {Json{{"profitPrice", 90}, {"lossPrice", 95}}, "gridProfitLessThanLossError"},
  };
  for (const Case& c : cases) {
    const CommonException e = failure_of(with(c.change));
    EXPECT_EQ(e.get_log_key(), c.log_key) << text(c.change);
  }
  // Either price alone is accepted, rounded.
  ready_grid(with(Json{{"profitPrice", 250.126}}));
  EXPECT_EQ(grid->profit_price, 250.13);
  EXPECT_FALSE(grid->loss_price);
  ready_grid(with(Json{{"lossPrice", 80}}));
  EXPECT_EQ(grid->loss_price, 80);
}

TEST_F(SpotGridInitTest, DefaultsOfAFreshGrid) {
  ready_grid();
  EXPECT_EQ(grid->identifier, support::spot_grid_fixture::IDENTIFIER);
  EXPECT_EQ(grid->init_max_price, 200);
  EXPECT_EQ(grid->init_min_price, 100);
  EXPECT_EQ(grid->init_number, 10);
  EXPECT_EQ(grid->multi_trade, 1);
  EXPECT_EQ(grid->sell_when_stopped, "0");
  EXPECT_EQ(grid->original_currency, 1000);
  EXPECT_EQ(grid->is_init, "1");
  EXPECT_EQ(grid->move_up_state, "1");
  EXPECT_EQ(grid->move_down_state, "1");
  EXPECT_EQ(grid->can_move, "0");
  EXPECT_EQ(grid->win_percent_interval, 600);
  ASSERT_TRUE(grid->create_time);
  EXPECT_GE(*grid->create_time, static_cast<std::int64_t>(support::spot_grid_fixture::START));
  EXPECT_LE(*grid->create_time, static_cast<std::int64_t>(time.now()));
  EXPECT_FALSE(grid->stop_time);
  EXPECT_EQ(grid->trigger_price, 0);
  EXPECT_EQ(grid->is_triggered, "1");  // no trigger: ready to trade
  EXPECT_EQ(grid->min_order_number, 16);
  EXPECT_EQ(grid->max_order_number, 20);
  ASSERT_TRUE(grid->one_order);
  EXPECT_EQ(grid->one_dao, dao);
  EXPECT_EQ(grid->price_interval, 10);
  EXPECT_NE(grid->strategy_status, "initFailed");
}

TEST_F(SpotGridInitTest, ValuesAreReadAndNormalised) {
  struct Case {
    Json change;
    std::function<void(const SpotGrid&)> check;
  };
  const std::vector<Case> cases = {
      {Json{{"gridNumber", "10.7"}}, [](const SpotGrid& g) { EXPECT_EQ(g.number, 10); }},
      {Json{{"initMaxPrice", 0}, {"initMinPrice", -1}, {"initNumber", 4}},
       [](const SpotGrid& g) {
         EXPECT_EQ(g.init_max_price, 200);
         EXPECT_EQ(g.init_min_price, 100);
         EXPECT_EQ(g.init_number, 4);
         EXPECT_EQ(g.price_interval, 25);
       }},
      {Json{{"isEqualAmount", "2"}}, [](const SpotGrid& g) { EXPECT_EQ(g.is_equal_amount, "1"); }},
      {Json{{"isEqualAmount", "0"}}, [](const SpotGrid& g) { EXPECT_EQ(g.is_equal_amount, "0"); }},
      {Json{{"trailingUp", 200.01}}, [](const SpotGrid& g) { EXPECT_EQ(g.move_up_state, "0"); }},
      {Json{{"trailingUp", 300}, {"moveUpState", "1"}}, [](const SpotGrid& g) { EXPECT_EQ(g.move_up_state, "1"); }},
      {Json{{"trailingDown", 50}, {"moveDownState", "x"}},
       [](const SpotGrid& g) { EXPECT_EQ(g.move_down_state, "0"); }},
      {Json{{"triggerType", ""}, {"isTriggered", "0"}, {"triggerPrice", 5}},
       [](const SpotGrid& g) {
         EXPECT_EQ(g.is_triggered, "1");
         EXPECT_EQ(g.trigger_price, 0);
       }},
      {Json{{"triggerType", "gt"}, {"triggerPrice", 150}, {"isTriggered", "1"}},
       [](const SpotGrid& g) { EXPECT_EQ(g.is_triggered, "1"); }},
      {Json{{"triggerType", "lt"}, {"triggerPrice", 150}, {"isTriggered", 1}},
       [](const SpotGrid& g) { EXPECT_EQ(g.is_triggered, "0"); }},
      {Json{{"winPercentInterval", 5}}, [](const SpotGrid& g) { EXPECT_EQ(g.win_percent_interval, 5); }},
      {Json{{"limitOrderNumber", 1}},
       [](const SpotGrid& g) {
         EXPECT_EQ(g.min_order_number, 1);
         EXPECT_EQ(g.max_order_number, 1);
       }},
      {Json{{"limitOrderNumber", 7}},
       [](const SpotGrid& g) {
         EXPECT_EQ(g.min_order_number, 3);
         EXPECT_EQ(g.max_order_number, 3);
         EXPECT_EQ(g.limit_order_number, 7);
       }},
      {Json{{"limitOrderNumber", -5}}, [](const SpotGrid& g) { EXPECT_EQ(g.max_order_number, 20); }},
      {Json{{"finishTimeList", "[1700000000, 1700000100]"}, {"winPercentList", "[[1700000000, 1.5]]"}},
       [](const SpotGrid& g) {
         EXPECT_EQ(g.finish_time_list.size(), 2u);
         EXPECT_EQ(g.win_percent_list.size(), 1u);
       }},
      {Json{{"finishTimeList", "not json"}}, [](const SpotGrid& g) { EXPECT_TRUE(g.finish_time_list.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.change));
    ready_grid(with(c.change));
    c.check(*grid);
  }
}

TEST_F(SpotGridInitTest, TimesAreBroughtToSeconds) {
  struct Case {
    std::optional<std::int64_t> in, out;
  };
  const std::vector<Case> cases = {
      {1700000000123, 1700000000}, {1700000000123456, 1700000000}, {999999999999, 999999999999},
      {1000000000000, 1000000000}, {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SpotGrid::to_seconds(c.in), c.out);

  ready_grid(with(Json{{"startTime", 1700000000123}, {"createTime", 1690000000000}, {"stopTime", "1700000500"}}));
  EXPECT_EQ(grid->start_time, 1700000000);
  EXPECT_EQ(grid->create_time, 1690000000);
  EXPECT_EQ(grid->stop_time, 1700000500);
}

TEST_F(SpotGridInitTest, FreeBalanceCheckOfAFreshGrid) {
  struct Case {
    Json free;
    Json change;
    bool refused;
  };
  const std::vector<Case> cases = {
      {99.999999996, Json::object(), false},  // rounds to no shortfall
      {99.99999999, Json::object(), true},
      {nullptr, Json::object(), false},  // an unknown balance passes
      // A grid holding something, or with levels, is not fresh.
      {1, Json{{"nowCoin", 0.5}}, false},
      {1, Json{{"orderList", R"({"1": {"id": "1", "i": "0", "s": "0"}})"}}, false},
      // An empty saved map is no level.
      {1, Json{{"orderList", "{}"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.free) + " " + text(c.change));
    dao->cache_balance_data["usdt"] = Json{{"total", c.free}, {"free", c.free}};
    Json params = with(c.change);
    params["initCurrency"] = 100;
    if (!c.refused) {
      ready_grid(params);
      continue;
    }
    const CommonException e = failure_of(params);
    EXPECT_EQ(e.get_log_key(), "insufficientAssets");
    EXPECT_EQ(e.get_code(), 10031);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->closes, 1);  // the order object goes with the failure
  }
  dao->cache_balance_data["usdt"] = Json{{"total", 99.99999999}, {"free", 99.99999999}};
  Json params = fresh_params();
  params["initCurrency"] = 100;
  const CommonException e = failure_of(params);
  EXPECT_EQ(e.get_message(), "可用资金不足，投入资金为 100.0, 当前可用 100.0");
  EXPECT_EQ(text(e.get_params()), R"({"currency": "USDT", "investment": 100.0, "free": 100.0})");
}

TEST_F(SpotGridInitTest, SavedLevelsAreRestoredUnderTheirOwnIds) {
  const std::string saved =
      R"({"a": {"id": "7", "bid": "8831", "bp": 25.1, "ba": 0.4, "i": "1", "s": "0"},)"
      R"( "b": {"id": "9", "aid": "77", "ap": 30, "s": "1", "i": "1"}})";
  ready_grid(with(Json{{"orderList", saved}, {"nowCurrency", 500}, {"orderIndex", 10}}));
  ASSERT_EQ(grid->order_list.size(), 2u);
  EXPECT_FALSE(grid->order_list.contains("a"));
  EXPECT_EQ(grid->order_list.find("7")->bid_order_id, "8831");
  EXPECT_EQ(grid->order_list.find("9")->state, "1");
  EXPECT_EQ(grid->order_index, 10);
  EXPECT_EQ(grid->order_list_text(),
            R"({"7": {"id": "7", "bid": "8831", "bp": 25.1, "ba": 0.4, "i": "1", "s": "0"}, )"
            R"("9": {"id": "9", "aid": "77", "ap": 30.0, "i": "1", "s": "1"}})");

  for (const char* empty : {"", "not json"}) {
    ready_grid(with(Json{{"orderList", empty}}));
    EXPECT_TRUE(grid->order_list.empty()) << empty;
  }
  // A saved value that is no map fails the start-up.
  EXPECT_TRUE(init_failure(with(Json{{"orderList", R"({"1": [1, 2]})"}})));
  EXPECT_TRUE(init_failure(with(Json{{"orderList", "[1]"}})));
}

}  // namespace
