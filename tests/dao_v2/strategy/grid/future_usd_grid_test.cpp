// The futures grid's construction, its level record's short form, and the
// stop controls and helpers every topic of the grid relies on.
#include "dao_v2/strategy/grid/future_usd_grid.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "strategy/grid_strategy.h"
#include "strategy/impl_registry.h"
#include "support/fake_channel.h"
#include "support/future_grid_fixture.h"

namespace {

using dao_v2::strategy::grid::future_usd_grid::CacheOrder;
using exceptions::common_exception::CommonException;
using lib::Json;
using support::future_grid_fixture::FutureGridFixture;
using support::future_grid_fixture::FutureUsdGrid;
using support::future_grid_fixture::START;

// Returns the keys in the order the object yields them, so a test can check the order of a written
// form and not just its content.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// ---- construction ----

using GridConstruction = FutureGridFixture;

TEST_F(GridConstruction, StartsWithTheDocumentedStateAndReadsOnlyTheClock) {
  // Built directly with empty parameters, so the values below come from the constructor and not
  // from the fixture's setup.
  auto fresh = std::make_shared<FutureUsdGrid>(Json::object(), runner);
  EXPECT_TRUE(fresh->strategy_id.is_null());
  EXPECT_EQ(fresh->order_type, "long");
  // Not yet text: init gives them their text forms.
  EXPECT_EQ(fresh->is_init, "");
  EXPECT_FALSE(fresh->profit_state.has_value());
  EXPECT_EQ(fresh->strategy_status, "");
  EXPECT_FALSE(static_cast<bool>(fresh->core.run_state));
  EXPECT_EQ(fresh->request_origin, "grid");
  // START is in seconds and the sender keeps milliseconds, hence the factor of 1000. It is the
  // test clock's time at construction.
  EXPECT_EQ(fresh->core.status_sender.last_start(), static_cast<std::int64_t>(START * 1000));
  EXPECT_EQ(fresh->max_order_number, 20);
  EXPECT_EQ(fresh->min_order_number, 16);
  EXPECT_FALSE(fresh->stop_by_self.has_value());
  EXPECT_EQ(fresh->stop_params, Json::object());
  EXPECT_EQ(fresh->check_code_time, Json::object());
  EXPECT_FALSE(fresh->one_order);
  EXPECT_TRUE(fresh->order_list.empty());
  EXPECT_TRUE(fresh->cache_order_list.empty());
  // Both lists must be empty: building a grid places no order and makes no other recorded call.
  EXPECT_EQ(dao->placed.size() + dao->calls.size(), 0U);
}

TEST_F(GridConstruction, KeyCodesComeAsTextAndNumberButTheLoginCodeOnlyAsNumber) {
  auto one = std::make_shared<FutureUsdGrid>(Json::object(), runner, Json("a"));
  // Comparing the encoded text checks order and type together, since "10004" and 10004 differ only
  // by their quotes. 10000 appears once, as a number.
  EXPECT_EQ(lib::json_util::encode(one->check_code_list, std::string()),
            R"([10000, "10004", 10004, "10020", 10020, "20004", 20004])");
}

TEST_F(GridConstruction, ListsArePerGrid) {
  auto one = std::make_shared<FutureUsdGrid>(Json::object(), runner, Json("a"));
  auto two = std::make_shared<FutureUsdGrid>(Json::object(), runner, Json("b"));
  // One grid's lists are extended or emptied, and the other must still show its defaults. The 7
  // codes are 10000 plus three codes in two forms each. A list shared between grids would fail
  // here.
  one->check_code_list.push_back(1);
  one->win_percent_interval_list.push_back(1);
  one->support_order_type.clear();
  one->win_percent_list.push_back(Json::array({1, 2}));
  EXPECT_EQ(two->check_code_list.size(), 7U);
  EXPECT_EQ(two->win_percent_interval_list, (std::vector<std::int64_t>{600, 1800, 3600, 7200, 14400, 28800, 86400}));
  EXPECT_EQ(two->support_order_type, (std::vector<std::string>{"long", "short", "neutral"}));
  EXPECT_TRUE(two->win_percent_list.empty());
}

TEST(GridRegistration, TheRunnerBuildsTheFuturesGridWithItselfAsChannel) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::grid_strategy::register_classes(classes);
  ASSERT_TRUE(classes.contains("FutureUsdGrid"));
  const Json params{{"identifier", support::future_grid_fixture::IDENTIFIER}};
  // The grid is built without a runner, and its channel is bound in a separate step afterwards.
  auto built =
      classes.construct("FutureUsdGrid", {.params = params, .master = nullptr, .strategy_id = Json("grid-7")});
  // The registry returns a base type, so the cast both proves the concrete class and gives access
  // to its fields. It yields null for another class, which the ASSERT catches before the pointer
  // is used.
  auto* made = dynamic_cast<FutureUsdGrid*>(built.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->params, params);
  EXPECT_EQ(made->strategy_id, "grid-7");
  EXPECT_FALSE(built->run_state());
  auto channel = std::make_shared<support::FakeChannel>();
  classes.bind_channel("FutureUsdGrid", *built, channel);
  // The grid's link is locked before the comparison, so it does not keep the channel alive by
  // itself; the local pointer above does that for the test.
  EXPECT_EQ(made->conn_dao.lock(), channel);
}

// ---- the level record ----

TEST(CacheOrderShortForm, AFreshLevelWritesOnlyItsThreeFlags) {
  // The flags i, s and t are written even at their default "0", while every other field at its
  // default is left out.
  const CacheOrder level;
  EXPECT_EQ(lib::json_util::encode(level.get_json(), std::string()), R"({"i": "0", "s": "0", "t": "0"})");
}

// Every field set to a value of its own: the form writes them all, in its
// fixed key order, and reads them back into a fresh level unchanged.
CacheOrder full_level() {
  CacheOrder level;
  level.id = "7";
  level.bid_order_id = "b-1";
  level.bid_price = 100.5;
  level.bid_amount = 0.2;
  level.bid_trade = 20.1;
  level.bid_finish_amount = 0.1;
  level.bid_finish_trade = 10.05;
  level.bid_cache_amount = 0.15;
  level.bid_rebate = 0.001;
  level.bid_fee = -0.002;
  level.bid_cal_fee = -0.003;
  level.bid_left_amount = 0.04;
  level.bid_left_trade = 4.02;
  level.bid_time = 1700000001;
  level.ask_order_id = "a-1";
  level.ask_price = 110.5;
  level.ask_amount = 0.3;
  level.ask_trade = 33.15;
  level.ask_finish_amount = 0.25;
  level.ask_finish_trade = 27.6;
  level.ask_cache_amount = 0.26;
  level.ask_rebate = 0.004;
  level.ask_fee = -0.005;
  level.ask_cal_fee = -0.006;
  level.ask_left_amount = 0.05;
  level.ask_left_trade = 5.5;
  level.ask_time = 1700000002;
  level.first = "1";
  // The default is "l", which would be left out of the form, so "s" is needed for the key to
  // appear.
  level.order_type = "s";
  level.init = "1";
  level.order_side = "1";
  level.state = "1";
  // These last four fields are not part of the form. They get values other than their defaults so
  // that the round trip can show they are dropped.
  level.check_number = 3;
  level.last_check_time = 99;
  level.bid_create_time = 5;
  level.ask_create_time = 6;
  return level;
}

TEST(CacheOrderShortForm, WritesEveryKeyInItsOrderAndReadsItBack) {
  const CacheOrder level = full_level();
  const Json form = level.get_json();
  // The two halves do not use matching names throughout: the filled value is "bfc" for the buy
  // half but "aft" for the sell half. A change to this list changes the stored form.
  EXPECT_EQ(keys_of(form), (std::vector<std::string>{"id",  "bid", "bp",  "ba",  "bc",  "bfa", "bfc", "bca",
                                                     "br",  "bf",  "bcf", "bla", "blc", "bt",  "aid", "ap",
                                                     "aa",  "ac",  "afa", "aft", "aca", "ar",  "af",  "acf",
                                                     "ala", "alc", "at",  "f",   "ot",  "i",   "s",   "t"}));
  // Numbers stay numbers, texts texts.
  EXPECT_TRUE(form["bt"].is_number_integer());
  EXPECT_TRUE(form["bp"].is_number_float());
  EXPECT_EQ(form["s"], "1");

  CacheOrder back;
  // The form goes through text and back, so the number and text types must survive encoding as
  // well.
  back.parse(lib::json_util::decode(lib::json_util::encode(form, std::string())));
  // Equal forms cover all written fields at once. The single checks after it make sure that values
  // land in the right members.
  EXPECT_EQ(back.get_json(), form);
  EXPECT_EQ(back.ask_finish_trade, 27.6);
  EXPECT_EQ(back.order_type, "s");
  EXPECT_EQ(back.order_side, "1");
  EXPECT_EQ(back.state, "1");
  // Never written: a fresh level has none of them.
  EXPECT_EQ(back.check_number, 0);
  EXPECT_FALSE(back.last_check_time);
  EXPECT_FALSE(back.bid_create_time);
  EXPECT_FALSE(back.ask_create_time);
}

TEST(CacheOrderShortForm, AnEmptyFormGivesTheDefaults) {
  CacheOrder level = full_level();
  // The level is full before the call, so the test shows that a missing key resets its field to
  // the default and does not keep the old value.
  level.parse(Json::object());
  EXPECT_FALSE(level.id.has_value());
  EXPECT_EQ(level.get_json(), CacheOrder().get_json());
  EXPECT_EQ(level.bid_order_id, "");
  EXPECT_EQ(level.ask_order_id, "");
  EXPECT_EQ(level.bid_price, 0);
  EXPECT_EQ(level.ask_left_trade, 0);
  EXPECT_EQ(level.bid_time, 0);
  EXPECT_EQ(level.order_type, "l");
  EXPECT_EQ(level.first, "0");
  // The fields the form never carries are not touched.
  EXPECT_EQ(level.check_number, 3);
}

TEST(CacheOrderShortForm, ZerosAndDefaultsAreLeftOut) {
  CacheOrder level;
  level.bid_price = 0.0;
  // A negative zero equals zero in a comparison, so it is left out as well and never appears as
  // "-0.0".
  level.ask_amount = -0.0;
  level.first = "0";
  level.order_type = "l";
  level.bid_order_id = "";
  EXPECT_EQ(keys_of(level.get_json()), (std::vector<std::string>{"i", "s", "t"}));
}

// The predicate looks at the level after parsing, so one table can check different fields for each
// form.
struct ReadCase {
  const char* name;
  Json form;
  std::function<bool(const CacheOrder&)> holds;
};

TEST(CacheOrderShortForm, ReadsEachValueByItsKind) {
  // Reading is lenient. A time of 12.9 becomes 12 and the text "13.7" becomes 13, while text that
  // is no number and null both give 0. "afc" is not a known key, so its 5 is ignored, while "bfc"
  // with 6 is read.
  const std::vector<ReadCase> cases = {
      {"a time's fraction is cut", Json{{"bt", 12.9}, {"at", "13.7"}},
       [](const CacheOrder& l) { return l.bid_time == 12 && l.ask_time == 13; }},
      {"a price as text is read as a number", Json{{"bp", "12.5"}}, [](const CacheOrder& l) { return l.bid_price == 12.5; }},
      {"a text that is no number is 0", Json{{"ap", "abc"}, {"bt", "x"}},
       [](const CacheOrder& l) { return l.ask_price == 0 && l.bid_time == 0; }},
      {"null is 0", Json{{"ba", nullptr}}, [](const CacheOrder& l) { return l.bid_amount == 0; }},
      {"the sell half's filled value is aft only", Json{{"afc", 5}, {"bfc", 6}},
       [](const CacheOrder& l) { return l.ask_finish_trade == 0 && l.bid_finish_trade == 6; }},
      {"a numeric id becomes its text", Json{{"id", 42}}, [](const CacheOrder& l) { return l.id == "42"; }},
      {"flags are kept as sent", Json{{"f", "1"}, {"ot", "s"}, {"s", "1"}, {"t", "1"}, {"i", "1"}},
       [](const CacheOrder& l) {
         return l.first == "1" && l.order_type == "s" && l.order_side == "1" && l.state == "1" && l.init == "1";
       }},
      {"unknown keys are ignored", Json{{"lc", 3}, {"zz", "y"}},
       [](const CacheOrder& l) { return l.get_json() == CacheOrder().get_json(); }},
  };
  for (const ReadCase& c : cases) {
    // A fresh level for each case keeps values of an earlier form out of the check.
    CacheOrder level;
    level.parse(c.form);
    EXPECT_TRUE(c.holds(level)) << c.name;
  }
}

TEST(CacheOrderShortForm, AFormThatIsNoMapIsRefused) {
  CacheOrder level;
  // An empty mapping is accepted as a level of defaults, but a list or a text is an error. Only
  // std::exception is asked for, so the concrete type is left open.
  EXPECT_THROW(level.parse(Json::array({1})), std::exception);
  EXPECT_THROW(level.parse(Json("x")), std::exception);
}

using LevelTableText = FutureGridFixture;

TEST_F(LevelTableText, MapsEachIdToItsFormInTableOrder) {
  bare_grid();
  // Level "3" is added before "1" to show that the text follows the table and does not sort by id.
  // The amount lands on the side that is open first: 0.1 appears as "ba" for the long level, 0.2
  // as "aa" for the short one, whose "s" flag is then "1".
  add_level("3", 100, 110, 0.1);
  add_level("1", 190, 200, 0.2, "s");
  EXPECT_EQ(FutureUsdGrid::order_list_text(grid->order_list),
            R"({"3": {"id": "3", "bp": 100.0, "ba": 0.1, "ap": 110.0, "i": "0", "s": "0", "t": "0"}, )"
            R"("1": {"id": "1", "bp": 190.0, "ap": 200.0, "aa": 0.2, "ot": "s", "i": "0", "s": "1", "t": "0"}})");
  EXPECT_EQ(FutureUsdGrid::order_list_text(grid->cache_order_list), "{}");
}

// ---- stop controls ----

TEST(GridParamError, NamesTheParameter) {
  try {
    FutureUsdGrid::param_error("gridType");
    // Reached only if param_error() returns, which it must not do: callers rely on the throw to
    // leave their own function.
    FAIL() << "no error";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_message(), "参数gridType有误");
    EXPECT_EQ(e.get_code(), 10016);
    EXPECT_EQ(e.get_log_key(), "params_error");
    EXPECT_EQ(e.get_params(), (Json{{"param", "gridType"}}));
  }
}

using GridStopControls = FutureGridFixture;

TEST_F(GridStopControls, AFailureStopsTheGridForGoodWithItsReason) {
  bare_grid();
  grid->core.run_state = true;
  // The status becomes the general "processError", and the specific reason is kept beside it in
  // the key, message and parameters. They are what the closing answer can be built from later.
  grid->process_fail("gridTypeError", "网格类型有误，目前仅支持等差和等比", Json{{"a", 1}});
  EXPECT_FALSE(static_cast<bool>(grid->core.run_state));
  EXPECT_TRUE(grid->is_exit);
  EXPECT_EQ(grid->stop_by_self, true);
  EXPECT_EQ(grid->strategy_status, "processError");
  EXPECT_EQ(grid->stop_msg_key, "gridTypeError");
  EXPECT_EQ(grid->fail_message, "网格类型有误，目前仅支持等差和等比");
  EXPECT_EQ(grid->stop_params, (Json{{"a", 1}}));
  // After a failure the runner must be told that this is a final stop.
  EXPECT_TRUE(grid->check_stop());
}

// ---- the wait ----

using GridSleep = FutureGridFixture;

TEST_F(GridSleep, AShortWaitIsOneWaitWhetherRunningOrNot) {
  bare_grid();
  grid->core.run_state = false;
  // The grid is stopped here, yet the half second is waited in full: a wait shorter than one step
  // is not cut by the running flag.
  run(grid->core.sleep(0.5));
  EXPECT_DOUBLE_EQ(time.now(), START + 0.5);
}

TEST_F(GridSleep, ALongWaitRunsItsStepsWhileTheGridRuns) {
  bare_grid();
  grid->core.run_state = true;
  // The wait is split into steps of one second with a shorter last one, 1 + 1 + 0.5, and the total
  // must still be exactly 2.5.
  run(grid->core.sleep(2.5));
  EXPECT_DOUBLE_EQ(time.now(), START + 2.5);
}

TEST_F(GridSleep, AStopEndsALongWaitWithinAStep) {
  bare_grid();
  grid->core.run_state = true;
  double ended = 0;
  // The lambda is passed uncalled, so co_spawn keeps it alive while its coroutine runs and
  // capturing by reference works. The captured locals must stay valid until the sleep has ended.
  asio::co_spawn(
      *loop,
      [&]() -> asio::awaitable<void> {
        co_await grid->core.sleep(30);
        ended = time.now();
      },
      asio::detached);
  // The stop falls inside the fourth step, 3.2 seconds into a wait of 30. The flag is looked at
  // between steps, so the sleep must end no later than one step after the stop, at 4.2.
  advance(3.2);
  grid->core.run_state = false;
  advance(2);
  // The variable starts at 0, so this also proves that the sleep ended at all.
  EXPECT_GT(ended, START);
  EXPECT_LE(ended, START + 4.2);
}

TEST_F(GridSleep, AStoppedGridSleepsOneStepOfALongWait) {
  bare_grid();
  grid->core.run_state = false;
  run(grid->core.sleep(2.5));
  // Even with the grid stopped one full step passes before the wait gives up, so a loop around it
  // cannot spin without time moving.
  EXPECT_DOUBLE_EQ(time.now(), START + 1);
}

// ---- market data and logs ----

using GridTrades = FutureGridFixture;

TEST_F(GridTrades, TradesAreKeptInArrivalOrder) {
  bare_grid();
  grid->trade_handler(support::future_grid_fixture::IDENTIFIER, trades({101, 99}));
  // An empty batch adds nothing, so the count below is 2 + 0 + 1 = 3.
  grid->trade_handler("other", trades({}));
  grid->trade_handler(support::future_grid_fixture::IDENTIFIER, trades({100.5}));
  ASSERT_EQ(grid->cache_trade.size(), 3U);
  // The prices are neither sorted nor merged: 101 stays ahead of 99, and the later batch follows
  // the earlier one.
  EXPECT_EQ(grid->cache_trade[0].price, 101);
  EXPECT_EQ(grid->cache_trade[1].price, 99);
  EXPECT_EQ(grid->cache_trade[2].price, 100.5);
}

TEST_F(GridTrades, LogLinesCarryThePairAndTheStrategy) {
  bare_grid();
  EXPECT_EQ(grid->log_data(), "grid btc_usdt_swap:binance grid-1");
  auto unnamed = std::make_shared<FutureUsdGrid>(Json::object(), runner);
  // Without a pair and a strategy id the line keeps its three parts and writes "None" for each
  // missing one.
  EXPECT_EQ(unnamed->log_data(), "grid None None");
}

}  // namespace
