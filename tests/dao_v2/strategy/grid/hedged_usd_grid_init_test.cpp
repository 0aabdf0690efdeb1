// The hedged grid's start-up: the host's parameters with their refusals in
// the order the host names them, the defaults, a resumed grid's levels, the
// order window, both legs' order objects and the free-currency check.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "support/hedged_grid_fixture.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using support::hedged_grid_fixture::fresh_params;
using support::hedged_grid_fixture::HedgedGridFixture;
using support::hedged_grid_fixture::HedgedUsdGrid;
using support::hedged_grid_fixture::with;

std::optional<CommonException> common_error(const std::exception_ptr& failure) {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const CommonException& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

class HedgedInit : public HedgedGridFixture {};

struct Refusal {
  const char* name;
  Json changes;
  int code;
  std::string message;
  Json error_params;
};

TEST_F(HedgedInit, RefusesEachBadParameterWithItsCodeAndText) {
  auto future_with = [](Json leverage) {
    Json future = fresh_params()["future"];
    if (leverage.is_null()) {
      future.erase("leverage");
    } else {
      future["leverage"] = leverage;
    }
    return future;
  };
  const std::vector<Refusal> cases = {
      {"no spot leg", Json{{"spot", nullptr}}, 10016, "参数spot有误", Json{{"param", "spot"}}},
      {"no future leg", Json{{"future", nullptr}}, 10016, "参数future有误", Json{{"param", "future"}}},
      {"leverage 1", Json{{"future", future_with("1")}}, 10016, "参数future.leverage有误",
       Json{{"param", "future.leverage"}}},
      {"no leverage", Json{{"future", future_with(nullptr)}}, 10016, "参数future.leverage有误",
       Json{{"param", "future.leverage"}}},
      {"upper price 0 before the lower", Json{{"maxPrice", "0"}, {"minPrice", 0}}, 10016, "参数maxPrice有误",
       Json{{"param", "maxPrice"}}},
      {"range upside down", Json{{"minPrice", 2200}}, 10028, "网格最大价格需要大于最小价格", nullptr},
      {"grid type as a number", Json{{"gridType", 1}}, 10016, "参数gridType有误", Json{{"param", "gridType"}}},
      {"sell on stop empty", Json{{"sellWhenStopped", ""}}, 10016, "参数sellWhenStopped有误",
       Json{{"param", "sellWhenStopped"}}},
      {"investment 0", Json{{"initCurrency", 0}}, 10016, "参数initCurrency有误", Json{{"param", "initCurrency"}}},
      {"initialise flag empty", Json{{"isInit", ""}}, 10016, "参数isInit有误", Json{{"param", "isInit"}}},
      {"no trigger type", Json{{"triggerType", nullptr}}, 10016, "参数triggerType有误",
       Json{{"param", "triggerType"}}},
      {"trigger price 0", Json{{"triggerType", "gt"}, {"triggerPrice", "0"}}, 10016, "参数triggerPrice有误",
       Json{{"param", "triggerPrice"}}},
      {"loss at the profit", Json{{"profitPrice", 2300}, {"lossPrice", 2300}}, 10029, "止盈价格需要大于止损价格",
       nullptr},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CommonException> error = common_error(init_failure(with(fresh_params(), c.changes)));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->get_code(), c.code);
    EXPECT_EQ(error->get_message(), c.message);
    EXPECT_EQ(error->get_params(), c.error_params);
    EXPECT_EQ(error->strategy_status, "initFailed");
  }
}

TEST_F(HedgedInit, RefusesAnInvestmentAboveTheFreeCurrencyAfterRounding) {
  struct Case {
    double free;
    bool refused;
  };
  for (const Case c : {Case{999.999999994, true}, Case{999.999999996, false}, Case{1000, false}}) {
    SCOPED_TRACE(c.free);
    set_free_currency(c.free);
    const std::optional<CommonException> error = common_error(init_failure(fresh_params()));
    if (!c.refused) {
      EXPECT_FALSE(error.has_value());
      continue;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->get_code(), 10031);
    EXPECT_EQ(error->get_log_key(), "insufficientAssets");
    EXPECT_EQ(error->get_params()["currency"], "USDT");
  }
}

TEST_F(HedgedInit, BuildsBothLegsAndLeavesThemClosedForTheRun) {
  ready_grid(with(fresh_params(), Json{{"limitOrderNumber", 9}, {"sellWhenStopped", "1"}}));
  ASSERT_TRUE(grid->one_order);
  ASSERT_TRUE(grid->future_order);
  EXPECT_EQ(grid->one_order, spot_order);
  EXPECT_EQ(grid->future_order, swap_order);
  EXPECT_EQ(spot_order->closes, 1);
  EXPECT_EQ(swap_order->closes, 1);
  EXPECT_EQ(grid->future_leverage, 2);
  EXPECT_EQ(grid->max_order_number, 4);
  EXPECT_EQ(grid->sell_when_stopped, "1");
  EXPECT_EQ(grid->is_triggered, "1");
  EXPECT_EQ(grid->strategy_status, "running");
  EXPECT_DOUBLE_EQ(grid->price_interval, 100);
  // The spacing is taken from the creation range, which defaults to the range.
  EXPECT_EQ(grid->init_max_price, 2200);
  EXPECT_EQ(grid->init_number, 4);
}

TEST_F(HedgedInit, OrderWindowIsHalfTheLimitAtLeastOne) {
  for (const auto& [limit, window] : std::vector<std::pair<int, int>>{{0, 5}, {1, 1}, {3, 1}, {9, 4}, {20, 10}}) {
    SCOPED_TRACE(limit);
    make_grid(with(fresh_params(), Json{{"limitOrderNumber", limit}}));
    grid->read_order_window();
    EXPECT_EQ(grid->max_order_number, window);
  }
}

TEST_F(HedgedInit, ResumedGridKeepsItsLevelsAndSkipsTheFundsCheck) {
  set_free_currency(1);
  const Json saved = Json{{"7", {{"id", "3"}, {"s_bp", "1900.5"}, {"f_aid", "88"}, {"i", "1"}, {"s", "1"}}}};
  ready_grid(with(fresh_params(), Json{{"orderList", saved.dump()}, {"orderIndex", "9"}, {"requestIndex", 41}}));
  ASSERT_EQ(grid->order_list.size(), 1U);
  const auto level = grid->order_list.find("3");
  ASSERT_TRUE(level);
  EXPECT_DOUBLE_EQ(level->bid_price, 1900.5);
  EXPECT_EQ(level->perp.ask_order_id, "88");
  EXPECT_EQ(level->state, "1");
  EXPECT_EQ(grid->order_index, 9);
  EXPECT_EQ(grid->request_index, 41);
}

TEST_F(HedgedInit, WaitsForATriggerUnlessNoneIsSet) {
  ready_grid(with(fresh_params(), Json{{"triggerType", "lt"}, {"triggerPrice", 1850}, {"isTriggered", "0"}}));
  EXPECT_EQ(grid->is_triggered, "0");
  EXPECT_EQ(grid->strategy_status, "waitTrigger");
  ready_grid(with(fresh_params(), Json{{"triggerType", ""}, {"isTriggered", "0"}, {"triggerPrice", "x"}}));
  EXPECT_EQ(grid->is_triggered, "1");
  EXPECT_EQ(grid->trigger_price, 0);
}

}  // namespace
