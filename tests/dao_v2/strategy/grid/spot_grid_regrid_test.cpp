// The live settings change of a grid and the re-grid after a new range or
// level count: the checks before anything is stored, the new ladder, the
// matching of old levels onto it, the spreading of the fills that found no
// level, the investment check and the frame that cancels and rebuilds.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "conf/log_code.h"
#include "conf/strategy_status_constant.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "support/spot_grid_fixture.h"

namespace {

using dao_v2::strategy::grid::spot_grid::CacheOrder;
using dao_v2::strategy::grid::spot_grid::GridData;
using dao_v2::strategy::grid::spot_grid::LevelPtr;
using dao_v2::strategy::grid::spot_grid::OrderList;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::FakeOrderDao;
using support::fake_order_dao::order_with;

// The key under which a waiting rebuild is registered in all_process. It is present while the
// rebuild waits for the lock and gone once it has finished or given up.
constexpr const char* REGRID = "handle_position_and_orders_after_params_change";

// A point of a new ladder.
GridData grid_point(double price, double size) {
  // Only the buy price and size are filled in. The matching works out the sell price itself, as
  // the buy price plus the step.
  GridData point;
  point.bid_price = price;
  point.bid_amount = size;
  return point;
}

// An exchange where an order is open until cancelled; a cancel leaves what
// the test says was filled before it.
class CancellingDao : public FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;
  std::map<std::string, double> filled;  // order id -> filled amount at the cancel
  // Written by cancel_order_detail and read by get_order_detail, which is how a cancelled order
  // changes its reported status from open to canceled.
  std::set<std::string> cancelled;

  // A fill set by a test is reported whether or not the order has been cancelled yet. The count
  // check comes before the indexing because operator[] on a map would insert an empty entry for an
  // unknown id.
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool, Json) override {
    const std::string id = order_id.get<std::string>();
    Order order = order_with(order_id, cancelled.count(id) != 0 ? "canceled" : "open");
    order.filled = filled.count(id) != 0 ? filled[id] : 0.0;
    order.average_price = 150.0;
    order.price = 150.0;
    order.fee = 0;  // a known fee: no lookup of the order's trades
    order.fee_type = 1;
    co_return order;
  }
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    // The answer sets no filled amount here. A partial fill reaches the grid only through a later
    // get_order_detail for the same id.
    cancelled.insert(order_id.get<std::string>());
    co_return order_with(order_id);
  }
};

class SpotGridRegrid : public support::spot_grid_fixture::SpotGridFixture {
 protected:
  SpotGridRegrid() {
    // GoogleTest runs the constructor before SetUp, so dao is already replaced when ready_grid
    // sets the grid up. Moving this into SetUp after ready_grid would be too late for anything
    // that took the earlier dao.
    exchange = std::make_shared<CancellingDao>(channel, support::spot_grid_fixture::IDENTIFIER,
                                               std::string(support::spot_grid_fixture::API_KEY));
    dao = exchange;
  }
  // A running arithmetic grid from 100 to 200 in 10 levels with a step of 10.
  void SetUp() override {
    SpotGridFixture::SetUp();
    // The exception is unpacked so that a failed setup shows its message, code and log key. FAIL
    // returns from SetUp, and GoogleTest then skips the test body instead of running it on a
    // half-built grid.
    try {
      ready_grid();
    } catch (const CommonException& e) {
      FAIL() << e.message << " " << e.code << " " << e.log_key.value_or("");
    }
    // The re-grid acts only on a triggered grid, so the tests start from that state. The one about
    // an untriggered grid sets the flag back to 0.
    grid->core.run_state = true;
    grid->is_triggered = "1";
  }

  // A level filed in the grid: `bought` coin bought for `paid` in all.
  LevelPtr add_level(const std::string& id, double bid_price, double bought = 0, double paid = 0) {
    auto level = std::make_shared<CacheOrder>();
    level->id = id;
    level->bid_price = bid_price;
    level->bid_amount = 0.1;
    // The sell price is one step of 10 above the buy price, matching the grid's layout of 10
    // levels between 100 and 200.
    level->ask_price = bid_price + 10;
    level->bid_finish_amount = bought;
    level->bid_finish_trade = paid;
    // A level with coin starts in state 1 with the whole amount up for sale, an empty one in state
    // 0 with nothing to sell. For example 0.1 coin for 12 in all gives an average cost of 120.
    level->state = bought > 0 ? "1" : "0";
    level->ask_amount = bought;
    // The list and the caller share the same object, so a test can still set an order id on the
    // returned level after it has been filed.
    grid->order_list.set(id, level);
    return level;
  }

  // (id, buy price) of the levels, in the list's order.
  std::vector<std::pair<std::string, double>> ladder() const {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& [id, level] : grid->order_list) out.emplace_back(id, level->bid_price);
    return out;
  }
  double held(const OrderList& levels) const {
    double sum = 0;
    // Coin already sold is not subtracted, so the sum equals the coin held only while no level has
    // sold anything. That is the case in the tests that compare it before and after a re-grid.
    for (const auto& [id, level] : levels) sum += level->bid_finish_amount + level->ask_left_amount;
    return sum;
  }

  // The error reset_conf raised; fails the test when it raised none.
  CommonException reset_error(Json params) {
    try {
      run(grid->reset_conf(std::move(params)));
    } catch (const CommonException& e) {
      return e;
    }
    // ADD_FAILURE records the failure and carries on. FAIL cannot be used here because it returns
    // without a value, and this method must return an exception object.
    ADD_FAILURE() << "no error";
    return CommonException();
  }

  // The same object as dao, kept under its own type so that tests can set fills and read the
  // cancelled ids.
  std::shared_ptr<CancellingDao> exchange;
};

// ---- the settings change: checks before anything is stored ----

// What a refused change must leave alone.
struct Settings {
  std::optional<double> max_price, min_price, init_max_price, profit_price, loss_price, price_interval;
  std::optional<std::int64_t> number;
  std::string trigger_type, sell_when_stopped, move_up_state, move_down_state, is_equal_amount;
  double trigger_price, move_up_price, move_down_price, open_trade;
  std::optional<double> open_amount;
  std::int64_t limit_order_number, min_order_number, max_order_number;
  // The comparison is exact, doubles included, which is right here: a refused change must not
  // write a value at all, not even a rounded one.
  bool operator==(const Settings&) const = default;
};
Settings settings_of(const dao_v2::strategy::grid::spot_grid::SpotGrid& g) {
  // The values are matched to the members of Settings by position. Swapping two of the same type
  // still compiles, and a new last member forgotten here would be zero or empty in both snapshots
  // and compare equal unnoticed.
  return {g.max_price,     g.min_price,         g.init_max_price,  g.profit_price,     g.loss_price,
          g.price_interval, g.number,           g.trigger_type,    g.sell_when_stopped, g.move_up_state,
          g.move_down_state, g.is_equal_amount, g.trigger_price,   g.move_up_price,    g.move_down_price,
          g.open_trade,    g.open_amount,       g.limit_order_number, g.min_order_number, g.max_order_number};
}

TEST_F(SpotGridRegrid, ARefusedChangeNamesItsFirstBadKeyAndStoresNothing) {
  struct Case {
    const char* name;
    Json params;
    std::string message;
    int code;
  };
  // The rows share one grid, which works only because a refused change leaves it as it was. Single
  // keys are judged against the stored range of 100 to 200, so an upper price of 90 alone crosses
  // the lower one. Keys given together are judged as staged: trailing up at 250 would clear the
  // stored 200 but not the new 300. The row with two bad keys lists gridNumber first yet expects
  // triggerType, so the order of the checks decides, not the order of the keys.
  const std::vector<Case> cases = {
      {"unknown trigger type", {{"triggerType", "ge"}}, "参数triggerType有误", 10016},
      {"trigger without a price on a grid without one", {{"triggerType", "lt"}}, "参数triggerPrice有误", 10016},
      {"trigger price 0", {{"triggerType", "gt"}, {"triggerPrice", 0}}, "参数triggerPrice有误", 10016},
      {"take-profit 0", {{"profitPrice", 0}}, "参数profitPrice有误", 10016},
      {"stop-loss below 0", {{"lossPrice", -1}}, "参数lossPrice有误", 10016},
      {"stop-loss at the take-profit", {{"profitPrice", 150}, {"lossPrice", 150}}, "止盈价格需要大于止损价格", 10029},
      {"sell flag as a number", {{"sellWhenStopped", 1}}, "参数sellWhenStopped有误", 10016},
      {"order limit below 0", {{"limitOrderNumber", -1}}, "参数limitOrderNumber有误", 10016},
      {"upper price 0", {{"maxPrice", 0}}, "参数maxPrice有误", 10016},
      {"upper price infinite", {{"maxPrice", "inf"}}, "参数maxPrice有误", 10016},
      {"lower price not a number", {{"minPrice", "nan"}}, "参数minPrice有误", 10016},
      {"no levels", {{"gridNumber", 0}}, "参数gridNumber有误", 10016},
      {"lower price at the upper", {{"minPrice", 200}}, "网格最小价格必须小于最大价格", 10028},
      {"new range crossed", {{"maxPrice", 90}}, "网格最小价格必须小于最大价格", 10028},
      {"trailing up inside the staged range", {{"maxPrice", 300}, {"trailingUp", 250}}, "参数trailingUp有误", 10016},
      {"trailing up below 0", {{"trailingUp", -5}}, "参数trailingUp有误", 10016},
      {"trailing down at the lower price", {{"trailingDown", 100}}, "参数trailingDown有误", 10016},
      {"first bad key wins", {{"gridNumber", 0}, {"triggerType", "x"}}, "参数triggerType有误", 10016},
      {"investment short", {{"gridNumber", 5000}}, "", 10035},
  };
  // Set to a known value so the loop can see that the error carries the grid's own status.
  grid->strategy_status = "running";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken again for each row, so a stored value is blamed on the row that caused it.
    const Settings before = settings_of(*grid);
    const CommonException error = reset_error(c.params);
    // The text for a short investment contains computed amounts, so that row is checked by code
    // alone and the next test compares the full message.
    if (!c.message.empty()) {
      EXPECT_EQ(error.message, c.message);
    }
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.strategy_status, "running");
    EXPECT_EQ(settings_of(*grid), before);
    // A refused change must not start a rebuild either; a waiting one would show up here.
    EXPECT_TRUE(grid->all_process.empty());
  }
}

TEST_F(SpotGridRegrid, AShortInvestmentIsRefusedWithWhatTheNewLayoutNeeds) {
  // The expected need comes from the grid's own sizing for the same range and count, so the test
  // checks how the shortage is reported, not the sizing formula.
  const auto sizing = grid->calculate_open_params(200, 100, 5000, grid->price_interval_of(200, 100, 5000));
  const CommonException error = reset_error({{"gridNumber", 5000}});
  EXPECT_EQ(error.log_key, "gridBalanceError");
  EXPECT_EQ(error.code, conf::log_code::GRID_BALANCE_ERROR);
  const Json need = lib::number_util::format_number(sizing.check_min_balance);
  const Json current = lib::number_util::format_number(1000.0);
  // The difference is taken from the unrounded need and formatted afterwards. Subtracting the two
  // formatted values could differ in the last place.
  const Json diff = lib::number_util::format_number(sizing.check_min_balance - 1000);
  EXPECT_EQ(error.params, (Json{{"needBalance", need}, {"currentBalance", current}, {"diffBalance", diff}}));
  EXPECT_EQ(error.message,
            lib::pyformat("修改后的网格参数需要投入资金 %s USDT，当前投入 %s USDT，不足 %s USDT", need, current, diff));
}

TEST_F(SpotGridRegrid, AnAcceptedChangeStoresEveryStagedValue) {
  struct Case {
    const char* name;
    Json params;
    std::function<void(const dao_v2::strategy::grid::spot_grid::SpotGrid&)> expect;
  };
  using G = dao_v2::strategy::grid::spot_grid::SpotGrid;
  // Each row starts from a trigger price of 180 and an order window of 7 to 9. An empty trigger
  // type therefore drops both the stored 180 and the given 5, while gt without a price is accepted
  // because 180 is still there. Prices are rounded to two places, 250.456 to 250.46. The order
  // limit is not copied into the window as it stands: 9 gives 4 for both ends, 1 gives 1, and 0
  // leaves 7 and 9.
  const std::vector<Case> cases = {
      {"no trigger clears the price", {{"triggerType", ""}, {"triggerPrice", 5}},
       [](const G& g) {
         EXPECT_EQ(g.trigger_price, 0);
         EXPECT_EQ(g.is_triggered, "1");
       }},
      {"trigger keeps a positive price", {{"triggerType", "gt"}},
       [](const G& g) {
         EXPECT_EQ(g.trigger_type, "gt");
         EXPECT_EQ(g.trigger_price, 180);
       }},
      {"take-profit at the pair's precision", {{"profitPrice", 250.456}, {"lossPrice", 50.001}},
       [](const G& g) {
         EXPECT_EQ(g.profit_price, 250.46);
         EXPECT_EQ(g.loss_price, 50.0);
       }},
      {"trailing up off", {{"trailingUp", 0}},
       [](const G& g) {
         EXPECT_EQ(g.move_up_price, 0);
         EXPECT_EQ(g.move_up_state, "1");
       }},
      {"trailing up armed above the range", {{"trailingUp", 250}},
       [](const G& g) {
         EXPECT_EQ(g.move_up_price, 250);
         EXPECT_EQ(g.move_up_state, "0");
       }},
      {"trailing down armed", {{"trailingDown", 50}}, [](const G& g) { EXPECT_EQ(g.move_down_state, "0"); }},
      {"order limit 0 keeps the window", {{"limitOrderNumber", 0}},
       [](const G& g) { EXPECT_EQ(std::make_pair(g.min_order_number, g.max_order_number), std::make_pair(7L, 9L)); }},
      {"order limit 1", {{"limitOrderNumber", 1}},
       [](const G& g) { EXPECT_EQ(std::make_pair(g.min_order_number, g.max_order_number), std::make_pair(1L, 1L)); }},
      {"order limit 9", {{"limitOrderNumber", 9}},
       [](const G& g) { EXPECT_EQ(std::make_pair(g.min_order_number, g.max_order_number), std::make_pair(4L, 4L)); }},
      {"level count in letters is not given", {{"gridNumber", "abc"}},
       [](const G& g) {
         EXPECT_EQ(g.number, 10);
         // A count or range that is accepted clears the step so that it is computed again. The
         // step still being set shows that the unreadable count was treated as absent.
         EXPECT_TRUE(g.price_interval.has_value());
       }},
      {"sell flag", {{"sellWhenStopped", "1"}}, [](const G& g) { EXPECT_EQ(g.sell_when_stopped, "1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings the grid back to its starting values, since an accepted row changes it. The presets
    // come afterwards so that they hold whatever this call sets.
    ready_grid();
    grid->trigger_price = 180;
    grid->min_order_number = 7;
    grid->max_order_number = 9;
    run(grid->reset_conf(c.params));
    c.expect(*grid);
    // No row gives a usable range or level count, so no rebuild may run. One that did would have
    // filed a ladder of levels here.
    EXPECT_EQ(grid->order_list.size(), 0u);  // nothing re-gridded
  }
}

TEST_F(SpotGridRegrid, AResetThatIsNoMapChangesNothing) {
  const Settings before = settings_of(*grid);
  // Neither an array nor null is an object with settings. Both are ignored without an error; a
  // throw would fail the test through run.
  run(grid->reset_conf(Json::array({1, 2})));
  run(grid->reset_conf(nullptr));
  EXPECT_EQ(settings_of(*grid), before);
}

TEST_F(SpotGridRegrid, ANewRangeIsStoredInBothFieldsAndLaysTheGridOutAgain) {
  // The old ladder is built by the grid itself here, not with add_level, so the ids below are
  // those that init_order hands out.
  run(grid->check_balance());
  run(grid->init_order());
  ASSERT_EQ(grid->order_list.size(), 10u);
  // The count arrives as text and is cut to a whole number, 5.7 to 5, not rounded to 6.
  run(grid->reset_conf({{"maxPrice", 300}, {"gridNumber", "5.7"}}));
  EXPECT_EQ(grid->max_price, 300);
  // init_max_price is the basis of the step. If only max_price were stored, the new step would
  // still be computed from the old upper price.
  EXPECT_EQ(grid->init_max_price, 300);
  EXPECT_EQ(grid->number, 5);
  EXPECT_EQ(grid->init_number, 5);
  // The re-grid ran on the loop: a step of (300 - 100) / 5, the ten old ids
  // kept by the five new levels from the highest old buy price down.
  EXPECT_EQ(grid->price_interval, 40);
  // The buy prices are 100 plus 0 to 4 steps of 40, so the highest is 260 and its sell price one
  // step up reaches the upper price of 300. The five lowest old levels hold no coin and are simply
  // dropped.
  EXPECT_EQ(ladder(), (std::vector<std::pair<std::string, double>>{
                          {"10", 260}, {"9", 220}, {"8", 180}, {"7", 140}, {"6", 100}}));
  EXPECT_FALSE(grid->check_order_lock);
  EXPECT_TRUE(grid->all_process.empty());
}

TEST_F(SpotGridRegrid, AnUnchangedBoundStillReGridsButLeavesTheStepBasisAlone) {
  // After trailing the range no longer equals its step basis.
  grid->init_max_price = 190;
  add_level("1", 100);
  // The given price equals the stored 200, so init_max_price is not overwritten, yet the presence
  // of the key alone is enough to start a re-grid.
  run(grid->reset_conf({{"maxPrice", 200}}));
  EXPECT_EQ(grid->init_max_price, 190);
  // The step is (190 - 100) / 10 = 9. Computed from max_price it would be 10.
  EXPECT_EQ(grid->price_interval, 9);  // recomputed from 190
  EXPECT_EQ(grid->order_list.size(), 10u);
}

// ---- the investment check of a new layout ----

TEST_F(SpotGridRegrid, TheInvestmentCheckAdoptsTheNewSizingOnlyWhenItPasses) {
  const double need = grid->calculate_open_params(200, 100, 10, 10.0).check_min_balance;
  // With a need of 0 the case that is a cent short would mean nothing, so the test stops here if
  // the sizing returns none.
  ASSERT_GT(need, 0);
  // Exactly the need passes, and the base of the other sizing mode is zeroed.
  grid->init_currency = need;
  // Computed again after init_currency is set, so the expected sizes belong to the same investment
  // that the check will see.
  const auto sizing = grid->calculate_open_params(200, 100, 10, 10.0);
  // Marker values that the sizing would hardly produce. They show which base was written, which
  // was zeroed and, further down, that a refusal wrote nothing.
  grid->open_trade = 123;
  grid->open_amount = 456;
  run(grid->validate_balance_for_new_params(200, 100, 10));
  EXPECT_EQ(grid->is_equal_amount, sizing.is_equal_amount);
  // Either sizing mode may come out of the calculation, so the test follows it: 1 keeps a fixed
  // coin amount per level, otherwise a fixed value per level is kept.
  if (sizing.is_equal_amount == "1") {
    EXPECT_EQ(grid->open_amount, sizing.final_open_amount);
    EXPECT_EQ(grid->open_trade, 0);
  } else {
    EXPECT_EQ(grid->open_trade, sizing.final_open_trade);
    EXPECT_EQ(grid->open_amount, 0);
  }
  // A cent short is refused and changes nothing.
  grid->init_currency = need - 0.01;
  grid->open_trade = 123;
  EXPECT_THROW(run(grid->validate_balance_for_new_params(200, 100, 10)), CommonException);
  EXPECT_EQ(grid->open_trade, 123);
  // An unusable grid type is not checked at all.
  grid->type = "3";
  // With an investment of 0 the check would have to fail if it ran, so returning without an error
  // proves that it was skipped.
  grid->init_currency = 0;
  run(grid->validate_balance_for_new_params(200, 100, 10));
  EXPECT_EQ(grid->open_trade, 123);
}

// ---- the new ladder ----

TEST_F(SpotGridRegrid, TheNewLadderRunsFromTheHighestPriceWithSizesByRatio) {
  struct Case {
    const char* name;
    std::string type;
    std::int64_t number;
    // Added from level to level for type 1, multiplied for type 2.
    double interval;
    double multi_trade;
    std::string is_equal_amount;
    std::vector<std::pair<double, double>> expected;  // price and size, highest first
  };
  // Prices build up from the lowest level: 100 times 1.1 twice gives 121. Sizes build down from
  // the highest: with a ratio of 2 the third level buys 0.01 * 2 * 2 = 0.04. By value, 20 at a
  // price of 150 buys 0.13333 coin at five places. A size of 0.01 * 0.0001 rounds to 0, and the
  // level is still kept.
  const std::vector<Case> cases = {
      {"arithmetic", "1", 3, 10, 1, "1", {{120, 0.01}, {110, 0.01}, {100, 0.01}}},
      {"geometric", "2", 3, 1.1, 1, "1", {{121, 0.01}, {110, 0.01}, {100, 0.01}}},
      {"sizes double going down", "1", 3, 10, 2, "1", {{120, 0.01}, {110, 0.02}, {100, 0.04}}},
      {"one level", "2", 1, 1.1, 3, "1", {{100, 0.01}}},
      {"by value: lower levels buy more coin", "1", 3, 50, 1, "0", {{200, 0.1}, {150, 0.13333}, {100, 0.2}}},
      {"a size that rounds to 0 stays", "1", 2, 10, 0.0001, "1", {{110, 0.01}, {100, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->type = c.type;
    grid->number = c.number;
    grid->min_price = 100;
    // A step that is already set is used as it is. Three levels with a step of 10 end at 120
    // although the upper price is still 200.
    grid->price_interval = c.interval;
    grid->multi_trade = c.multi_trade;
    grid->is_equal_amount = c.is_equal_amount;
    grid->open_amount = 0.01;
    grid->open_trade = 20;
    const std::vector<GridData> points = run(grid->_generate_new_grid_data());
    ASSERT_EQ(points.size(), c.expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_DOUBLE_EQ(points[i].bid_price, c.expected[i].first) << i;
      EXPECT_DOUBLE_EQ(points[i].bid_amount, c.expected[i].second) << i;
    }
  }
  // A type that is neither arithmetic nor geometric gives an empty ladder instead of an error.
  grid->type = "3";
  EXPECT_TRUE(run(grid->_generate_new_grid_data()).empty());
}

TEST_F(SpotGridRegrid, TheNewLadderRecomputesAStepThatAChangeCleared) {
  // Differs from max_price, still 200, to show which one the step is taken from: (160 - 100) / 3 =
  // 20, so the highest of three buy prices is 100 + 2 * 20 = 140.
  grid->init_max_price = 160;
  grid->price_interval.reset();
  grid->number = 3;
  grid->init_number = 3;
  const std::vector<GridData> points = run(grid->_generate_new_grid_data());
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points.front().bid_price, 140);
  EXPECT_EQ(grid->price_interval, 20);
}

// ---- matching old levels onto the new ladder ----

struct OldLevelSpec {
  std::string id;
  // Decides the order among levels without coin. Levels with coin are placed by their average cost
  // instead.
  double bid_price;
  double bought = 0;  // coin held
  double cost = 0;    // its average price
};

TEST_F(SpotGridRegrid, OldLevelsFindTheirPlaceCoinFirstThenEmptyThenNew) {
  struct Case {
    const char* name;
    std::vector<double> points;
    std::vector<OldLevelSpec> old;
    std::int64_t order_index;
    std::vector<std::pair<std::string, double>> expected;  // the new list, in order
    std::int64_t order_index_after;
  };
  // Points are served from the highest down. First each takes the coin level with the highest cost
  // that is not above it: costs 9.5, 8 and 7 on points 10 and 9 place level 1, then 2, and 3 is
  // spread. Next, coin dearer than the points takes what is left, dearest first: with costs 11, 12
  // and 8, level 3 fits 10 and level 2 gets 9. Then come empty levels by old buy price, and last
  // new ids from order_index, which skip an id in use: with 12 reused the next is 13.
  const std::vector<Case> cases = {
      {"cheapest coin at or below each point", {10, 9}, {{"1", 9, 1, 9.5}, {"2", 8, 1, 8}, {"3", 7, 1, 7}}, 4,
       {{"1", 10}, {"2", 9}}, 4},
      {"dearer coin goes to the highest point left", {10, 9}, {{"1", 11, 1, 11}, {"2", 12, 1, 12}, {"3", 8, 1, 8}}, 4,
       {{"3", 10}, {"2", 9}}, 4},
      {"a cost equal to the point is favourable", {10, 5}, {{"1", 10, 1, 10}, {"2", 12, 1, 12}}, 3,
       {{"1", 10}, {"2", 5}}, 3},
      {"equal costs: the earlier level first", {10}, {{"1", 8, 1, 8}, {"2", 8, 1, 8}}, 3, {{"1", 10}}, 3},
      {"equal costs above every point: the earlier first", {10}, {{"1", 12, 1, 12}, {"2", 12, 1, 12}}, 3,
       {{"1", 10}}, 3},
      {"no old levels: new ids from the highest point", {30, 20}, {}, 7, {{"7", 30}, {"8", 20}}, 9},
      {"few empty levels: highest old price first, then new", {30, 20, 10}, {{"1", 5}, {"2", 8}}, 3,
       {{"2", 30}, {"1", 20}, {"3", 10}}, 4},
      {"more empty levels than points: the lowest dropped", {30}, {{"1", 5}, {"2", 8}, {"3", 6}}, 4, {{"2", 30}}, 4},
      {"coin left after pass two: empty levels dropped", {10}, {{"1", 9, 1, 9}, {"2", 9.5, 1, 9.5}, {"3", 4}}, 4,
       {{"2", 10}}, 4},
      {"a new id never files over a reused one", {30, 20}, {{"12", 5}}, 12, {{"12", 30}, {"13", 20}}, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The matching files its result straight into the grid's list, so levels from the row before
    // would mix with the new ones.
    grid->order_list.clear();
    OrderList old;
    for (const OldLevelSpec& spec : c.old) {
      auto level = std::make_shared<CacheOrder>();
      level->id = spec.id;
      level->bid_price = spec.bid_price;
      level->bid_finish_amount = spec.bought;
      // The level stores the total paid, not the average, so the cost has to be multiplied by the
      // amount for the matching to divide it back out.
      level->bid_finish_trade = spec.bought * spec.cost;
      level->state = spec.bought > 0 ? "1" : "0";
      old.set(spec.id, level);
    }
    std::vector<GridData> points;
    for (double price : c.points) points.push_back(grid_point(price, 1));
    grid->order_index = c.order_index;
    const double before = held(old);
    // The returned set names only old ids that found a point. Ids newly handed out are not in it.
    const std::set<std::string> used = run(grid->_smart_match_and_assign_ids(points, old));
    EXPECT_EQ(ladder(), c.expected);
    EXPECT_EQ(grid->order_index, c.order_index_after);
    std::set<std::string> reused;
    for (const auto& [id, price] : c.expected) {
      if (old.contains(id)) reused.insert(id);
    }
    EXPECT_EQ(used, reused);
    // Coin held by levels that found no point is spread, never lost.
    EXPECT_NEAR(held(grid->order_list), before, 1e-9);
    for (const auto& [id, level] : grid->order_list) {
      // State 0 holds for levels with coin too: the old state 1 is not carried over to the new
      // place.
      EXPECT_EQ(level->state, "0");
      // The sell price is derived from the new buy price and the step of 10; the old level's sell
      // price is not kept.
      EXPECT_EQ(level->ask_price, level->bid_price + 10);
    }
  }
}

TEST_F(SpotGridRegrid, AReusedLevelKeepsItsFillsAndFlagsWhileANewOneTakesTheGridsFirstFlag) {
  grid->is_init = "1";
  // The next free id, which is why the new level is looked up as 5 below.
  grid->order_index = 5;
  OrderList old;
  auto level = std::make_shared<CacheOrder>();
  level->id = "3";
  level->bid_finish_amount = 0.2;
  level->bid_finish_trade = 30;
  level->bid_fee = 0.03;
  level->ask_order_id = "gone";
  level->first = "0";
  level->init = "1";
  level->state = "1";
  old.set("3", level);
  // The old level's average cost is 30 / 0.2 = 150. That is not above 160, so it takes the higher
  // point, and 150 is left for a new level.
  run(grid->_smart_match_and_assign_ids({grid_point(160, 0.3), grid_point(150, 0.3)}, old));
  const LevelPtr reused = grid->order_list.find("3");
  // The pointers are compared: the old object itself is moved to its new place, not copied. Fields
  // that the matching does not touch therefore survive.
  ASSERT_EQ(reused, level);
  EXPECT_EQ(reused->bid_price, 160);
  EXPECT_EQ(reused->bid_amount, 0.3);
  EXPECT_EQ(reused->bid_finish_amount, 0.2);
  EXPECT_EQ(reused->bid_finish_trade, 30);
  EXPECT_EQ(reused->bid_fee, 0.03);
  EXPECT_EQ(reused->first, "0");
  EXPECT_EQ(reused->init, "1");
  EXPECT_EQ(reused->state, "0");
  const LevelPtr fresh = grid->order_list.find("5");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->first, "1");
  EXPECT_EQ(fresh->init, "0");
  EXPECT_EQ(fresh->bid_price, 150);
}

// ---- spreading the fills that found no level ----

TEST_F(SpotGridRegrid, UnplacedFillsAreSpreadWithTheLastLevelTakingTheRemainder) {
  struct Fill {
    double bid_amount = 0, bid_trade = 0, bid_fee = 0, ask_amount = 0, ask_trade = 0, ask_fee = 0, left_amount = 0,
           left_trade = 0;
  };
  struct Case {
    const char* name;
    int targets;
    Fill total;
    std::vector<Fill> expected;  // what each target gained
  };
  // Each target but the last gets an equal share cut to the allowed places, and the last gets what
  // is missing: 1 coin over three is 0.33, 0.33 and 0.34. A hundredth over three cuts to 0, so the
  // first two get nothing and the last the whole 0.01. Coin left for sale is split more finely
  // than the pair's two places, 0.015 into twice 0.0075.
  const std::vector<Case> cases = {
      {"thirds", 3, {.bid_amount = 1, .bid_trade = 100, .bid_fee = 0.1},
       {{.bid_amount = 0.33, .bid_trade = 33.33333333, .bid_fee = 0.03333333},
        {.bid_amount = 0.33, .bid_trade = 33.33333333, .bid_fee = 0.03333333},
        {.bid_amount = 0.34, .bid_trade = 33.33333334, .bid_fee = 0.03333334}}},
      {"a share that rounds to nothing", 3, {.bid_amount = 0.01, .bid_trade = 3, .bid_fee = 0},
       {{}, {}, {.bid_amount = 0.01, .bid_trade = 1, .bid_fee = 0}}},
      {"one target takes everything", 1,
       {.bid_amount = 0.5, .bid_trade = 50, .bid_fee = 0.05, .ask_amount = 0.2, .ask_trade = 22, .ask_fee = 0.02,
        .left_amount = 0.3, .left_trade = 30},
       {{.bid_amount = 0.5, .bid_trade = 50, .bid_fee = 0.05, .ask_amount = 0.2, .ask_trade = 22, .ask_fee = 0.02,
         .left_amount = 0.3, .left_trade = 30}}},
      {"values without amounts move nothing", 2, {.bid_trade = 5, .ask_fee = 1}, {{}, {}}},
      {"held coin at the asset places", 2, {.left_amount = 0.015, .left_trade = 3},
       {{.left_amount = 0.0075, .left_trade = 1.5}, {.left_amount = 0.0075, .left_trade = 1.5}}},
  };
  // Two amount places make the cut visible. With more places the thirds would come out differently
  // from the table.
  figures.amount_precision = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list must hold this row's targets and no others, because the expected gains are read by
    // position in the loop below.
    ready_grid();
    for (int i = 0; i < c.targets; ++i) add_level(std::to_string(i + 1), 100 + i * 10);
    auto old = std::make_shared<CacheOrder>();
    old->bid_finish_amount = c.total.bid_amount;
    old->bid_finish_trade = c.total.bid_trade;
    old->bid_fee = c.total.bid_fee;
    old->ask_finish_amount = c.total.ask_amount;
    old->ask_finish_trade = c.total.ask_trade;
    old->ask_fee = c.total.ask_fee;
    old->ask_left_amount = c.total.left_amount;
    old->ask_left_trade = c.total.left_trade;
    // The spreading must only read its source levels. This copy is compared with the original at
    // the end.
    const CacheOrder old_before = *old;
    run(grid->_distribute_remaining_positions_to_all_orders({old}));
    int i = 0;
    for (const auto& [id, level] : grid->order_list) {
      SCOPED_TRACE(id);
      const Fill& e = c.expected[i++];
      EXPECT_DOUBLE_EQ(level->bid_finish_amount, e.bid_amount);
      EXPECT_DOUBLE_EQ(level->bid_finish_trade, e.bid_trade);
      EXPECT_DOUBLE_EQ(level->bid_fee, e.bid_fee);
      EXPECT_DOUBLE_EQ(level->ask_finish_amount, e.ask_amount);
      EXPECT_DOUBLE_EQ(level->ask_finish_trade, e.ask_trade);
      EXPECT_DOUBLE_EQ(level->ask_fee, e.ask_fee);
      EXPECT_DOUBLE_EQ(level->ask_left_amount, e.left_amount);
      EXPECT_DOUBLE_EQ(level->ask_left_trade, e.left_trade);
      // The held coin joins the sell size at the pair's amount places.
      EXPECT_DOUBLE_EQ(level->ask_amount, lib::number_util::plain_round(e.left_amount, 2));
    }
    EXPECT_EQ(old->bid_finish_amount, old_before.bid_finish_amount);
    EXPECT_EQ(old->ask_left_trade, old_before.ask_left_trade);
  }
}

// ---- the frame: lock, trigger, cancel, rebuild ----

TEST_F(SpotGridRegrid, TheRebuildCancelsEveryStandingOrderAndCarriesPartialFillsOver) {
  add_level("1", 100);
  add_level("2", 110);
  add_level("3", 120, 0.1, 12);
  // The three levels cover a buy without a fill, a buy that fills in part and a sell on coin
  // already held.
  grid->order_list.find("1")->bid_order_id = "b1";
  grid->order_list.find("2")->bid_order_id = "b2";
  grid->order_list.find("3")->ask_order_id = "a3";
  // The level itself does not know of this fill yet. The rebuild must ask for the order's details
  // after cancelling, or this coin would be lost.
  exchange->filled["b2"] = 0.04;  // part of the buy filled before the cancel
  const std::string status_before = grid->strategy_status;
  // The sell a3 has no fill entry, so it sold nothing and all of level 3's 0.1 is still there,
  // giving 0.14 in total.
  const double held_before = 0.1 + 0.04;

  run(grid->reset_conf({{"gridNumber", 2}}));
  advance(30);

  EXPECT_EQ(exchange->cancelled, (std::set<std::string>{"b1", "b2", "a3"}));
  EXPECT_TRUE(exchange->placed.empty());  // the order check places the new orders, not the rebuild
  ASSERT_EQ(grid->order_list.size(), 2u);
  for (const auto& [id, level] : grid->order_list) {
    // A leftover id would tie the level to an order that has been cancelled, so both sides must be
    // cleared.
    EXPECT_TRUE(level->bid_order_id.empty()) << id;
    EXPECT_TRUE(level->ask_order_id.empty()) << id;
  }
  EXPECT_NEAR(held(grid->order_list), held_before, 1e-9);
  // The cancelling is only a step of the rebuild. It must not leave the strategy with another
  // status or with is_cancel_all still raised.
  EXPECT_EQ(grid->strategy_status, status_before);
  EXPECT_FALSE(grid->is_cancel_all);
  EXPECT_FALSE(grid->check_order_lock);
}

TEST_F(SpotGridRegrid, AGridThatHasNotTriggeredKeepsItsLevels) {
  grid->is_triggered = "0";
  add_level("1", 100)->bid_order_id = "b1";
  run(grid->reset_conf({{"maxPrice", 300}}));
  // The setting is stored even though the ladder stays; only the cancelling and rebuilding depend
  // on the trigger.
  EXPECT_EQ(grid->max_price, 300);
  EXPECT_EQ(ladder(), (std::vector<std::pair<std::string, double>>{{"1", 100}}));
  EXPECT_TRUE(exchange->cancelled.empty());
  EXPECT_FALSE(grid->check_order_lock);
  EXPECT_TRUE(grid->all_process.empty());
}

TEST_F(SpotGridRegrid, TheRebuildWaitsForTheOrderCheckAndRunsOnceForTwoChanges) {
  add_level("1", 100);
  grid->check_order_lock = true;  // an order check pass is running
  // Started detached because it has to stay waiting while the test goes on. Nothing releases the
  // lock until the test does so itself.
  asio::co_spawn(*loop, grid->handle_position_and_orders_after_params_change(), asio::detached);
  advance(5);
  EXPECT_EQ(grid->all_process.count(REGRID), 1u);
  // A second change meanwhile returns at once.
  const double before = time.now();
  run(grid->handle_position_and_orders_after_params_change());
  // The fake clock has not moved, so the second call did not wait for the lock. The entry left by
  // the first call is what turns it away.
  EXPECT_EQ(time.now(), before);
  EXPECT_EQ(grid->order_list.size(), 1u);

  grid->check_order_lock = false;
  // The waiting rebuild looks at the lock again within these two seconds and then does all its
  // work.
  advance(2);
  EXPECT_EQ(grid->order_list.size(), 10u);
  EXPECT_TRUE(grid->all_process.empty());
  EXPECT_FALSE(grid->check_order_lock);
}

TEST_F(SpotGridRegrid, BeforeTheRebuildTheOrderCheckStillGetsAStepForTheNewRange) {
  add_level("1", 100);
  grid->check_order_lock = true;  // the rebuild must wait: the cleared step stays unset
  // Returns although the rebuild is still waiting, so reset_conf does not wait for it to finish.
  run(grid->reset_conf({{"maxPrice", 300}}));
  EXPECT_FALSE(grid->price_interval.has_value());
  // The step is made up on demand: (300 - 100) / 10 = 20, so a buy at 100 sells at 120. It is also
  // stored, as the next line checks.
  EXPECT_EQ(run(grid->get_ask_price(100)), 120);
  EXPECT_EQ(grid->price_interval, 20);
}

TEST_F(SpotGridRegrid, AnOrderLockHeldForOverAHundredSecondsSkipsTheRebuild) {
  add_level("1", 100);
  grid->check_order_lock = true;
  asio::co_spawn(*loop, grid->handle_position_and_orders_after_params_change(), asio::detached);
  // One second before the limit the rebuild is still registered; two seconds later it has passed
  // the limit and removed its entry.
  advance(99);
  EXPECT_EQ(grid->all_process.count(REGRID), 1u);
  advance(2);
  EXPECT_TRUE(grid->all_process.empty());
  // The rebuild never got the lock, so giving up must not release it. Clearing it would let
  // another pass run alongside the one that holds it.
  EXPECT_TRUE(grid->check_order_lock);  // still the order check's
  EXPECT_EQ(grid->order_list.size(), 1u);
}

// An order object that cannot size a level's buy (its rounding down): the
// rebuild breaks off midway, after the investment check has passed.
class FailingSizes : public support::spot_grid_fixture::ScriptedSpotOrder {
 public:
  using ScriptedSpotOrder::ScriptedSpotOrder;
  lib::decimal_util::Value cal_sheet(const lib::decimal_util::Value& price, const lib::decimal_util::Value& amount,
                                     const lib::decimal_util::Value& trade, bool is_down, bool is_up,
                                     std::optional<int> precision) const override {
    // Only calls that round down fail. The others go to the base class, so the investment check
    // can still pass before the error strikes.
    if (is_down) throw std::runtime_error("no size");
    return ScriptedSpotOrder::cal_sheet(price, amount, trade, is_down, is_up, precision);
  }
};

TEST_F(SpotGridRegrid, ARebuildThatFailsLosesNoLevelAndReportsTheError) {
  // Replaces the way the grid gets its order object. The new one needs the fixture's figures and
  // fake exchange, and order must point to it so that the fixture and the grid use the same
  // object.
  grid->order_factory.construct = [this](const dao_v2::common::order_base::OrderClassChoice&,
                                         const dao_v2::common::order_base::OrderArgs& args) {
    auto failing = std::make_shared<FailingSizes>(args.master, args.conn_dao, args.identifier, args.api_key_id,
                                                  args.request_origin, args.isolated, args.margin_coin);
    failing->figures = figures;
    failing->fake_dao = dao;
    order = failing;
    return failing;
  };
  // Run again so that the grid takes its order object from the hook above; SetUp had already built
  // one without it. The run state, trigger flag and sizing are set afterwards so that they hold
  // whatever init does.
  run(grid->init());
  grid->core.run_state = true;
  grid->is_triggered = "1";
  grid->is_equal_amount = "0";  // sizes by value, through the failing conversion
  grid->open_trade = 20;
  add_level("1", 100, 0.1, 10);
  add_level("2", 110);
  // Returns normally: a failure inside the rebuild is not passed on to whoever changed the
  // settings.
  run(grid->reset_conf({{"gridNumber", 4}}));
  // Four levels were wanted, but the two old ones remain with their coin. A rebuild that breaks
  // off must not leave an empty or half-filled list.
  EXPECT_EQ(grid->order_list.size(), 2u);
  EXPECT_NEAR(held(grid->order_list), 0.1, 1e-12);
  // The lock and the entry must be given back on failure as well, otherwise the order check and
  // later rebuilds would stay blocked.
  EXPECT_FALSE(grid->check_order_lock);
  EXPECT_TRUE(grid->all_process.empty());
  bool reported = false;
  for (const auto& sent : channel->logs) {
    // Searches the whole logged data for the error's text, so the test does not depend on which
    // field carries it.
    if (sent.data.dump().find("no size") != std::string::npos) reported = true;
  }
  EXPECT_TRUE(reported);
}

}  // namespace
