// The futures grid's start-up: the intake of the host's parameters with its
// checks and defaults, the restore of a resumed grid's levels, the free-margin
// check, the order window, the trailing version, and init as a whole.
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "support/future_grid_fixture.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using support::future_grid_fixture::FutureGridFixture;
using support::future_grid_fixture::FutureUsdGrid;
using support::future_grid_fixture::fresh_params;
using support::future_grid_fixture::START;

// fresh_params with `changes` applied: a null value removes the key.
Json with(Json changes) {
  Json params = fresh_params();
  // Because a null value erases its key, a case written with nullptr tests a missing key, not a
  // key sent as null. A value of any other kind replaces or adds the key, and the rest of
  // fresh_params stays valid, so a refusal can be traced to the changes.
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      params.erase(key);
    } else {
      params[key] = value;
    }
  }
  return params;
}

// The CommonException `work` raised; none when it raised nothing (or something else).
std::optional<CommonException> common_error(const std::function<void()>& work) {
  // Only CommonException is turned into a result. An exception of another type leaves this
  // function and fails the running test.
  try {
    work();
  } catch (const CommonException& e) {
    // Returned by value, so the error can still be read after the handler has ended.
    return e;
  }
  return std::nullopt;
}

// Runs the parameter intake by itself, without the rest of init. Both helpers build a grid from
// the given parameters first and leave it in `grid`, so a test can inspect the fields after the
// call. A following call replaces what the earlier one read.
class GridIntake : public FutureGridFixture {
 protected:
  // The intake up to the level lists on `params`.
  std::optional<CommonException> read(Json params) {
    make_grid(std::move(params));
    return common_error([this] { grid->read_start_params(); });
  }
  // Then the take-profit, stop-loss and trailing keys.
  std::optional<CommonException> read_all(Json params) {
    // Both steps run inside one common_error call, so a refusal by read_start_params skips
    // read_exit_params and is the error returned. The order follows init's data: direction and
    // price range are read before the exit prices that are judged against them.
    make_grid(std::move(params));
    return common_error([this] {
      grid->read_start_params();
      grid->read_exit_params();
    });
  }
};

// One row of a parameter table: `changes` goes through with(), and an empty `bad_key` means that
// the intake must accept the parameters.
struct IntakeCase {
  const char* name;
  Json changes;
  std::optional<std::string> bad_key;  // the parameter error expected
  // The state expected in the grid after an accepted intake. expect_cases does not call it, so a
  // test whose rows fill it in has to run its own loop.
  std::function<bool(const FutureUsdGrid&)> holds = nullptr;
};

// Checks the refusal half of a table. The reader is passed in so that the same rows work with read
// and with read_all.
void expect_cases(const std::vector<IntakeCase>& cases,
                  const std::function<std::optional<CommonException>(Json)>& read) {
  for (const IntakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CommonException> error = read(with(c.changes));
    if (c.bad_key) {
      // The assertion guards the dereferences below. In this helper it returns from expect_cases
      // alone: the remaining rows are skipped, but the calling test goes on with its next
      // statement.
      ASSERT_TRUE(error.has_value());
      // A parameter error differs from key to key only in the name it carries. For gridNumber the
      // message is "参数gridNumber有误", while code 10016 and the log key stay the same, so the params
      // object is what tells a program which key was bad.
      EXPECT_EQ(error->get_message(), "参数" + *c.bad_key + "有误");
      EXPECT_EQ(error->get_code(), 10016);
      EXPECT_EQ(error->get_log_key(), "params_error");
      EXPECT_EQ(error->get_params(), (Json{{"param", *c.bad_key}}));
    } else {
      EXPECT_FALSE(error.has_value()) << (error ? error->get_message() : "");
    }
  }
}

TEST_F(GridIntake, RefusesEachBadKeyByName) {
  // Rows change one key where they can, so the name in the error must come from that key. Where
  // two are changed, the first sets the condition: minPrice 0 is refused only with gridType "2",
  // since a ratio cannot start from 0, and triggerPrice is required once triggerType is "lt" or
  // "gt". A gridNumber of 0.5 fails like 0 because counts are cut to whole numbers.
  const std::vector<IntakeCase> cases = {
      {"no key id", Json{{"api_key_id", nullptr}}, "api_key_id"},
      {"upper price no number", Json{{"maxPrice", "abc"}}, "maxPrice"},
      {"no upper price", Json{{"maxPrice", nullptr}}, "maxPrice"},
      {"no lower price", Json{{"minPrice", nullptr}}, "minPrice"},
      {"grid number 0", Json{{"gridNumber", 0}}, "gridNumber"},
      {"grid number negative", Json{{"gridNumber", -3}}, "gridNumber"},
      {"grid number below one", Json{{"gridNumber", 0.5}}, "gridNumber"},
      {"no grid type", Json{{"gridType", nullptr}}, "gridType"},
      {"grid type as number", Json{{"gridType", 1}}, "gridType"},
      {"grid type 3", Json{{"gridType", "3"}}, "gridType"},
      {"sell on stop 2", Json{{"sellWhenStopped", 2}}, "sellWhenStopped"},
      {"no investment", Json{{"initCurrency", nullptr}}, "initCurrency"},
      {"investment 0", Json{{"initCurrency", 0}}, "initCurrency"},
      {"investment negative", Json{{"initCurrency", -5}}, "initCurrency"},
      {"no leverage", Json{{"leverage", nullptr}}, "leverage"},
      {"leverage 0", Json{{"leverage", 0}}, "leverage"},
      {"leverage negative", Json{{"leverage", "-2"}}, "leverage"},
      {"size ratio 0", Json{{"multiTrade", 0}}, "multiTrade"},
      {"size ratio negative", Json{{"multiTrade", -1}}, "multiTrade"},
      {"no last price", Json{{"lastPrice", nullptr}}, "lastPrice"},
      {"last price 0", Json{{"lastPrice", 0}}, "lastPrice"},
      {"geometric from 0", Json{{"gridType", "2"}, {"minPrice", 0}}, "minPrice"},
      {"initialise flag 2", Json{{"isInit", 2}}, "isInit"},
      {"direction in capitals", Json{{"orderType", "LONG"}}, "orderType"},
      {"no direction", Json{{"orderType", nullptr}}, "orderType"},
      {"no trigger type", Json{{"triggerType", nullptr}}, "triggerType"},
      {"trigger type x", Json{{"triggerType", "eq"}}, "triggerType"},
      {"trigger without price", Json{{"triggerType", "lt"}}, "triggerPrice"},
      {"trigger price 0", Json{{"triggerType", "gt"}, {"triggerPrice", 0}}, "triggerPrice"},
      // Passing neighbours of the refusals above.
      {"arithmetic from 0", Json{{"minPrice", 0}}, std::nullopt},
      {"geometric from 1", Json{{"gridType", "2"}, {"minPrice", 1}}, std::nullopt},
      {"neutral", Json{{"orderType", "neutral"}}, std::nullopt},
  };
  // The lambda drops read_exit_params from the picture. That matters for the row with minPrice 0,
  // which passes here but is refused once the exit keys are read as well.
  expect_cases(cases, [this](Json params) { return read(std::move(params)); });
}

TEST_F(GridIntake, FillsDefaultsAndFallBacks) {
  // Keys must be spelled as they are here: the first range arrives as iniMaxPrice and
  // initMinPrice, which do not follow one pattern. Both 0 and a missing key fall back to the
  // current range of 100 to 200. Numbers may come as text, so initNumber "8" gives 8.
  const std::vector<IntakeCase> cases = {
      {"first range from the range", Json{{"iniMaxPrice", 0}, {"initMinPrice", nullptr}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.init_max_price == 200 && g.init_min_price == 100; }},
      {"first range as sent", Json{{"iniMaxPrice", 300}, {"initMinPrice", "50"}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.init_max_price == 300 && g.init_min_price == 50; }},
      {"level count cut to whole", Json{{"gridNumber", 10.7}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.number == 10 && g.init_number == 10; }},
      {"first level count as sent", Json{{"initNumber", "8"}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.number == 10 && g.init_number == 8; }},
      {"defaults of a fresh grid", Json::object(), std::nullopt,
       [](const FutureUsdGrid& g) {
         // What a grid holds when the host sends no running figures: counters start at 1, money
         // and position at 0, and times other than the creation time stay empty. The creation time
         // is START, the fixture's present.
         return g.sell_when_stopped == "0" && g.multi_trade == 1 && g.original_currency == 1000 &&
                g.is_equal_amount == "1" && g.is_init == "1" && g.win_percent_interval == 600 &&
                g.order_index == 1 && g.request_index == 1 && g.now_currency == 0 && g.now_position == 0 &&
                !g.init_price && g.open_sheet == 0 && g.finish_time_list == Json::array() &&
                g.create_time == static_cast<std::int64_t>(START) && !g.start_time && !g.stop_time &&
                g.last_price == 150 && g.leverage == 1;
       }},
      {"a resumed grid's figures", Json{{"nowCurrency", "1010.5"}, {"nowPosition", -0.3}, {"orderIndex", 41},
                                        {"requestIndex", 7}, {"gridProfit", 10.5}, {"initPrice", 150},
                                        {"openNumber", "3"}, {"finishNumber", 2}, {"originalCurrency", 900}},
       std::nullopt,
       [](const FutureUsdGrid& g) {
         // Resumed figures are taken over as numbers whether sent as text or not, and the position
         // may be negative. The sent gridProfit ends up in now_win, and originalCurrency 900 wins
         // over the default of 1000 seen in the row above.
         return g.now_currency == 1010.5 && g.now_position == -0.3 && g.order_index == 41 && g.request_index == 7 &&
                g.now_win == 10.5 && g.init_price == 150 && g.open_number == 3 && g.finish_number == 2 &&
                g.original_currency == 900;
       }},
      {"sizes by value when asked", Json{{"isEqualAmount", "0"}, {"gridOpenTrade", 25}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.is_equal_amount == "0" && g.open_trade == 25; }},
      {"unknown size flag means sheets", Json{{"isEqualAmount", "x"}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.is_equal_amount == "1"; }},
      {"curve interval off the list stays", Json{{"winPercentInterval", 45}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.win_percent_interval == 45; }},
      {"no trigger trades at once", Json{{"isTriggered", "0"}, {"triggerPrice", 120}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.is_triggered == "1" && !g.trigger_price; }},
      {"a trigger waits", Json{{"triggerType", "lt"}, {"triggerPrice", 120}, {"isTriggered", true}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.is_triggered == "0" && g.trigger_price == 120 && g.trigger_type == "lt"; }},
      {"finish times as text", Json{{"finishTimeList", "[1700000000, 1700000100]"}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.finish_time_list == Json::array({1700000000, 1700000100}); }},
      {"finish times unreadable", Json{{"finishTimeList", "[1,"}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.finish_time_list == Json::array(); }},
      {"key values kept as sent", Json{{"trade_type", "swap"}, {"isolated", true}, {"margin_coin", "USDT"}},
       std::nullopt,
       [](const FutureUsdGrid& g) {
         // These values stay JSON: isolated remains a boolean, and account_type, which was not
         // sent, stays null and gets no default.
         return g.api_key_id == "key-1" && g.trade_type == "swap" && g.isolated == true && g.margin_coin == "USDT" &&
                g.account_type.is_null();
       }},
  };
  for (const IntakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The predicate has to run before the next read replaces the grid, so reading and checking
    // share one pass here.
    const std::optional<CommonException> error = read(with(c.changes));
    // Stops before the predicate looks at a grid whose intake broke off halfway. The message is
    // evaluated only if the assertion fails, so the empty optional is not dereferenced on success.
    ASSERT_FALSE(error.has_value()) << error->get_message();
    EXPECT_TRUE(c.holds(*grid));
  }
}

TEST_F(GridIntake, TimesComeToWholeSeconds) {
  struct Case {
    // Held as JSON so that one table can carry numbers, text and null.
    Json sent;
    std::optional<std::int64_t> seconds;
  };
  // A value above 999999999999 is divided by 1000, cutting the remainder, until it no longer is.
  // So 1700000123456789 becomes 1700000123456 and then 1700000123. The largest 64-bit value,
  // tested at the end, needs three divisions: 9223372036854775, 9223372036854, 9223372036.
  const std::vector<Case> cases = {
      {1700000123456, 1700000123},          // milliseconds: one division
      {Json(1700000123456789), 1700000123},  // microseconds: two
      {999999999999, 999999999999},        // the largest value taken as seconds
      {1000000000000, 1000000000},         // the smallest taken as milliseconds
      {"1700000123456.9", 1700000123},     // text, cut to whole before dividing
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.dump());
    // All three time keys get the same value in one read. In the null row with() removes them, so
    // that row shows what missing times turn into.
    ASSERT_FALSE(read(with(Json{{"startTime", c.sent}, {"stopTime", c.sent}, {"createTime", c.sent}})));
    EXPECT_EQ(grid->start_time, c.seconds);
    EXPECT_EQ(grid->stop_time, c.seconds);
    // Only the creation time has a default: now.
    EXPECT_EQ(grid->create_time, c.seconds.value_or(static_cast<std::int64_t>(START)));
  }
  // Divided only until it is small enough.
  EXPECT_EQ(FutureUsdGrid::to_seconds(std::numeric_limits<std::int64_t>::max()), 9223372036);
}

TEST_F(GridIntake, TheRangeMayBeFlatButNotUpsideDown) {
  // Equal bounds are accepted, and one step further is refused. The error has its own code and no
  // params, unlike the parameter errors, because it concerns two keys together.
  EXPECT_FALSE(read(with(Json{{"minPrice", 100}, {"maxPrice", 100}})));
  const auto error = read(with(Json{{"minPrice", 101}, {"maxPrice", 100}}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->get_message(), "网格最大价格需要大于最小价格");
  EXPECT_EQ(error->get_code(), 10028);
  EXPECT_EQ(error->get_log_key(), "gridPriceLimitError");
  EXPECT_TRUE(error->get_params().is_null());
}

TEST_F(GridIntake, TakeProfitMustLieBeyondStopLossByDirection) {
  // A row without a code must be accepted.
  struct Case {
    std::string direction;
    double profit;
    double loss;
    std::optional<int> code;
  };
  // The comparison is strict, so 100 against 100 is refused for both directions. A long grid gains
  // as the price rises and needs its take-profit above the stop-loss; a short grid needs the
  // reverse. A neutral grid has no such order, and the prices are not compared.
  const std::vector<Case> cases = {
      {"long", 100, 100, 10029}, {"long", 110, 120, 10029}, {"long", 120, 110, std::nullopt},
      {"short", 100, 100, 10032}, {"short", 120, 110, 10032}, {"short", 110, 120, std::nullopt},
      {"neutral", 100, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction + " " + std::to_string(c.profit) + " " + std::to_string(c.loss));
    // Both prices are sent in each row, since the comparison needs both. A stop-loss alone is
    // accepted, as the next test shows.
    const auto error =
        read_all(with(Json{{"orderType", c.direction}, {"profitPrice", c.profit}, {"lossPrice", c.loss}}));
    if (!c.code) {
      EXPECT_FALSE(error);
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->get_code(), *c.code);
    // The two codes stand for opposite demands: 10029 asks for a take-profit above the stop-loss,
    // 10032 for one below it.
    EXPECT_EQ(error->get_message(), *c.code == 10029 ? "止盈价格需要大于止损价格" : "止盈价格需要小于止损价格");
    EXPECT_EQ(error->get_log_key(),
              *c.code == 10029 ? "gridProfitLessThanLossError" : "gridProfitGreaterThanLossError");
  }
}

TEST_F(GridIntake, ExitKeysAndTrailingLimits) {
  // A ceiling must lie strictly above the top and a floor strictly below the bottom: with the
  // range 100 to 200, 200 and 100 are refused while 200.01 and 99.99 pass. The row with minPrice 0
  // is refused under the name trailingDown although it changes no trailing key, so an arithmetic
  // range from 0 that passes read_start_params still stops here.
  const std::vector<IntakeCase> cases = {
      {"non-positive prices mean none",
       Json{{"profitPrice", -1}, {"lossPrice", 0}, {"maxLossPrice", "x"}, {"minLossPrice", 90}, {"profitNumber", 0}},
       std::nullopt,
       [](const FutureUsdGrid& g) {
         // Negative numbers, 0 and unreadable text all leave the price empty instead of raising an
         // error. A valid neighbour such as minLossPrice 90 is still taken.
         return !g.profit_price && !g.loss_price && !g.max_loss_price && g.min_loss_price == 90 && !g.profit_number;
       }},
      {"a stop-loss alone", Json{{"lossPrice", 120}}, std::nullopt,
       [](const FutureUsdGrid& g) { return !g.profit_price && g.loss_price == 120; }},
      {"cycle count so far", Json{{"profitNowNumber", -2}, {"profitState", "x"}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.profit_now_number == 0 && g.profit_state == ""; }},
      {"cycle count resumed", Json{{"profitNowNumber", "4"}, {"profitState", "s"}, {"profitNumber", 6}},
       std::nullopt,
       [](const FutureUsdGrid& g) { return g.profit_now_number == 4 && g.profit_state == "s" && g.profit_number == 6; }},
      {"no trailing", Json{{"moveUpState", "0"}, {"moveDownState", "0"}}, std::nullopt,
       [](const FutureUsdGrid& g) {
         // Without a limit the sent states "0" are overridden to "1", so no later step waits for a
         // limit that does not exist. With a limit, only the text "1" marks it as reached; the
         // number 1 in a row below counts as unknown and gives "0".
         return g.move_up_price == 0 && g.move_up_state == "1" && g.move_down_state == "1" && g.can_move == "0";
       }},
      {"ceiling at the top", Json{{"trailingUp", 200}}, "trailingUp"},
      {"ceiling below zero", Json{{"trailingUp", -1}}, "trailingUp"},
      {"ceiling above the top", Json{{"trailingUp", 200.01}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.move_up_price == 200.01 && g.move_up_state == "0"; }},
      {"ceiling reached before", Json{{"trailingUp", 250}, {"moveUpState", "1"}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.move_up_state == "1"; }},
      {"unknown trailing state", Json{{"trailingUp", 250}, {"moveUpState", 1}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.move_up_state == "0"; }},
      {"floor at the bottom", Json{{"trailingDown", 100}}, "trailingDown"},
      {"floor below the bottom", Json{{"trailingDown", 99.99}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.move_down_price == 99.99 && g.move_down_state == "0"; }},
      {"no floor under a grid from 0", Json{{"minPrice", 0}}, "trailingDown"},
      {"move flag kept as sent", Json{{"canMove", "x"}}, std::nullopt,
       [](const FutureUsdGrid& g) { return g.can_move == "x"; }},
  };
  // The first pass checks refusals and leaves the grid of the last row behind. The loop after it
  // therefore reads each accepted row again before checking its predicate.
  expect_cases(cases, [this](Json params) { return read_all(std::move(params)); });
  for (const IntakeCase& c : cases) {
    if (c.bad_key || !c.holds) continue;
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(read_all(with(c.changes)));
    EXPECT_TRUE(c.holds(*grid));
  }
}

TEST_F(GridIntake, TheOrderWindowIsTheWholeHalfOfTheLimit) {
  struct Case {
    Json limit;
    std::int64_t min;
    std::int64_t max;
  };
  // Half the limit is cut to a whole number and both ends of the window get it: 7 gives 3. A limit
  // of 1 would give 0 and is raised to 1, so the window cannot close altogether. Zero, negative
  // and missing limits give the default window of 16 to 20.
  const std::vector<Case> cases = {{7, 3, 3}, {1, 1, 1}, {"10", 5, 5}, {0, 16, 20}, {nullptr, 16, 20}, {-4, 16, 20}};
  for (const Case& c : cases) {
    make_grid(with(Json{{"limitOrderNumber", c.limit}}));
    // Called without read_start_params first: the window depends on the sent parameters alone.
    grid->read_order_window();
    EXPECT_EQ(grid->min_order_number, c.min) << c.limit.dump();
    EXPECT_EQ(grid->max_order_number, c.max) << c.limit.dump();
  }
}

// ---- the levels of a resumed grid ----

using GridRestore = FutureGridFixture;

Json level_form(std::string id, double bid_price, double ask_price, std::optional<std::string> type = std::nullopt) {
  Json form{{"id", std::move(id)}, {"bp", bid_price}, {"ap", ask_price}, {"i", "1"}, {"s", "0"}, {"t", "0"}};
  // Without a type the key is left out instead of being sent empty. The restore counts such a
  // level on the buying side when it looks for the centre.
  if (type) form["ot"] = *type;
  return form;
}

TEST_F(GridRestore, FilesLevelsUnderTheirOwnIdsAndFindsTheCentre) {
  // The outer keys a to e differ from the ids 3 to 7 on purpose: a table filed under the outer
  // keys would fail the id check below.
  Json levels = Json::object();
  levels["a"] = level_form("3", 90, 95);
  levels["b"] = level_form("4", 95, 100);
  levels["c"] = level_form("5", 95, 100);
  levels["d"] = level_form("6", 100, 110, "s");
  levels["e"] = level_form("7", 100, 105, "s");
  Json parked = Json::object();
  parked["x"] = level_form("9", 200, 210, "s");
  // The level tables travel as JSON text inside the parameters, not as nested objects, so they are
  // encoded here.
  make_grid(with(Json{{"orderList", lib::json_util::encode(levels, std::string())},
                      {"cacheOrderList", lib::json_util::encode(parked, std::string())},
                      {"winPercentList", "[[1700000000, 0.5]]"}}));
  grid->restore_levels();
  EXPECT_EQ(grid->order_list.ids(), (std::vector<std::string>{"3", "4", "5", "6", "7"}));
  // Ties keep the level met first.
  EXPECT_EQ(grid->neutral_max_buy_index, "4");
  // The sell centre is the lowest sell price among the "s" levels: 105 of level 7 beats 110 of
  // level 6. Level 3 would sell at 95 but has no "s" type and is passed over. In the same way the
  // buy centre ignores the bids of 100 on the short levels and settles on 95.
  EXPECT_EQ(grid->neutral_min_sell_index, "7");
  EXPECT_EQ(grid->cache_order_list.ids(), (std::vector<std::string>{"9"}));
  EXPECT_EQ(grid->order_list.find("6")->order_type, "s");
  EXPECT_EQ(grid->order_list.find("3")->init, "1");
  EXPECT_EQ(grid->win_percent_list, Json::parse("[[1700000000, 0.5]]"));
}

TEST_F(GridRestore, ALaterRecordOfAnIdReplacesTheEarlier) {
  // Two outer keys carry the same id, so the table must end with one level and the prices of the
  // record met last, 80 instead of 90.
  Json levels = Json::object();
  levels["a"] = level_form("3", 90, 95);
  levels["b"] = level_form("3", 80, 85);
  make_grid(with(Json{{"orderList", lib::json_util::encode(levels, std::string())}}));
  grid->restore_levels();
  ASSERT_EQ(grid->order_list.size(), 1U);
  EXPECT_EQ(grid->order_list.find("3")->bid_price, 80);
  // No short level: the sell centre stays unknown.
  EXPECT_FALSE(grid->neutral_min_sell_index.has_value());
}

TEST_F(GridRestore, NothingUsableSentGivesEmptyTables) {
  // Text that cannot be parsed is treated like a missing list and raises nothing. The next test
  // covers the other kind of bad input, which parses but has the wrong shape.
  for (const Json& sent : {Json(nullptr), Json(""), Json("{not json")}) {
    make_grid(with(Json{{"orderList", sent}, {"cacheOrderList", sent}, {"winPercentList", sent}}));
    grid->restore_levels();
    EXPECT_TRUE(grid->order_list.empty()) << sent.dump();
    EXPECT_TRUE(grid->cache_order_list.empty());
    EXPECT_EQ(grid->win_percent_list, Json::array());
    EXPECT_FALSE(grid->neutral_max_buy_index.has_value());
  }
}

TEST_F(GridRestore, LevelsThatAreNoMapsFailTheStartUp) {
  // Each text is valid JSON but not a map of maps: a list, a map holding a number, and a bare
  // number. Any standard exception will do here, because init turns it into its own initialisation
  // error.
  for (const char* sent : {"[1, 2]", R"({"a": 5})", "7"}) {
    make_grid(with(Json{{"orderList", sent}}));
    EXPECT_THROW(grid->restore_levels(), std::exception) << sent;
  }
}

// ---- the start-up's requests ----

class GridStartChecks : public FutureGridFixture {
 protected:
  // Prepares a grid that counts as fresh but has not gone through init, so that single start-up
  // checks can be run on it. The current money must be 0, otherwise check_free_margin skips its
  // work, and the parameters are needed because the version choice reads moveVersion from them.
  void SetUp() override {
    FutureGridFixture::SetUp();
    bare_grid();
    grid->now_currency = 0;
    grid->params = fresh_params();
  }
};

TEST_F(GridStartChecks, AFreshGridsInvestmentMustFitTheFreeMargin) {
  // The comparison tolerates tiny rounding differences: a shortfall of 0.000000004 USDT passes,
  // one of 0.01 USDT is refused.
  set_free_margin(999.999999996);
  EXPECT_NO_THROW(run(grid->check_free_margin()));
  set_free_margin(1000);
  EXPECT_NO_THROW(run(grid->check_free_margin()));
  set_free_margin(999.99);
  // Set beforehand because the error takes over the status the grid has at that moment, which is
  // checked below.
  grid->strategy_status = "initFailed";
  try {
    run(grid->check_free_margin());
    FAIL() << "no error";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_message(), "可用资金不足，投入资金为 1000.0, 当前可用 999.99");
    EXPECT_EQ(e.get_code(), 10031);
    EXPECT_EQ(e.get_log_key(), "insufficientAssets");
    EXPECT_EQ(e.get_strategy_status(), "initFailed");
    EXPECT_EQ(e.get_params(), (Json{{"currency", "USDT"}, {"investment", 1000.0}, {"free", 999.99}}));
  }
  // Leverage plays no part.
  grid->leverage = 10;
  // The investment is compared in full: 1000 against 999.99 still fails with leverage 10, although
  // a tenth of it would fit.
  EXPECT_THROW(run(grid->check_free_margin()), CommonException);
}

TEST_F(GridStartChecks, OnlyAFreshGridReadsTheMargin) {
  // With 1 USDT free, a check that really ran would throw. Money in use and a level in the table
  // each have to be enough to skip it, so they are tried one at a time.
  set_free_margin(1);
  grid->now_currency = 1000;
  run(grid->check_free_margin());
  // Back to 0, so that the added level is the sole reason for skipping the check.
  grid->now_currency = 0;
  add_level("1", 100, 110, 0.1);
  run(grid->check_free_margin());
  EXPECT_EQ(dao->margin_reads, 0);
  // A margin that cannot be read is no reason to refuse.
  grid->order_list.clear();
  // Neither the margin query nor the cached balance has a figure to offer now. The count
  // afterwards proves that the check did try to read one and was not merely skipped.
  dao->margin_free_balance = Json(nullptr);
  dao->cache_balance_data = Json::object();
  run(grid->check_free_margin());
  EXPECT_GE(dao->margin_reads, 1);
}

// One row for the choice of the trailing version. A limit of 0 in `up` or `down` means that there
// is no limit on that side.
struct VersionCase {
  const char* name;
  std::string direction;
  double up;
  double down;
  Json sent;                          // moveVersion
  std::optional<std::string> mode;    // the account's position mode
  std::string version;
  // Expected queries for the account's position mode. It is 0 when the version is settled without
  // asking the account.
  int mode_reads;
  std::optional<std::string> bad_key;
};

TEST_F(GridStartChecks, ChoosesTheTrailingVersionAndNeedsOneWayModeForTheSecond) {
  // The second version is chosen for a long grid with a floor, a short grid with a ceiling and a
  // neutral grid with either; otherwise it is the first. A sent "v1" or "v2" is kept without a
  // mode query, while "v3" is ignored. Mode "dual" refuses the second version, an unknown mode
  // does not. With both limits on a neutral grid, the error names trailingUp.
  const std::vector<VersionCase> cases = {
      {"long without floor", "long", 250, 0, nullptr, "dual", "v1", 0, std::nullopt},
      {"long with floor, hedge mode", "long", 0, 80, nullptr, "dual", "v2", 1, "trailingDown"},
      {"long with floor, one-way", "long", 0, 80, nullptr, "both", "v2", 1, std::nullopt},
      {"long with floor, mode unknown", "long", 0, 80, "v3", std::nullopt, "v2", 1, std::nullopt},
      {"sent version kept", "long", 0, 80, "v2", "dual", "v2", 0, std::nullopt},
      {"sent first version kept", "neutral", 250, 80, "v1", "dual", "v1", 0, std::nullopt},
      {"short with ceiling, hedge", "short", 250, 0, nullptr, "dual", "v2", 1, "trailingUp"},
      {"short without ceiling", "short", 0, 80, nullptr, "dual", "v1", 0, std::nullopt},
      {"neutral both limits, hedge", "neutral", 250, 80, nullptr, "dual", "v2", 1, "trailingUp"},
      {"neutral floor only, hedge", "neutral", 0, 80, nullptr, "dual", "v2", 1, "trailingDown"},
      {"neutral no limits", "neutral", 0, 0, nullptr, "dual", "v1", 0, std::nullopt},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_type = c.direction;
    grid->move_up_price = c.up;
    grid->move_down_price = c.down;
    // Assigned directly, so a null row leaves the key present with a null value, whereas with()
    // would have removed it.
    grid->params["moveVersion"] = c.sent;
    dao->position_mode = c.mode;
    // One grid and one dao serve all rows, so the counter has to start again or the reads of
    // earlier rows would be counted too.
    dao->position_mode_reads = 0;
    std::optional<CommonException> error;
    try {
      run(grid->choose_move_version());
    } catch (const CommonException& e) {
      error = e;
    }
    // Checked before looking at the error, because the version is stored even when the account's
    // mode then leads to a refusal.
    EXPECT_EQ(grid->move_version, c.version);
    EXPECT_EQ(dao->position_mode_reads, c.mode_reads);
    ASSERT_EQ(error.has_value(), c.bad_key.has_value());
    if (error) {
      EXPECT_EQ(error->get_params(), (Json{{"param", *c.bad_key}}));
    }
  }
}

// ---- init as a whole ----

using GridInit = FutureGridFixture;

TEST_F(GridInit, AFreshGridIsReadyToStart) {
  // An odd limit shows the cut to whole numbers through init as well: 9 gives a window of 4 to 4.
  ready_grid(with(Json{{"limitOrderNumber", 9}, {"method", "start"}}));
  EXPECT_EQ(grid->strategy_status, "running");
  EXPECT_EQ(grid->last_method, "start");
  ASSERT_TRUE(grid->one_order);
  EXPECT_EQ(grid->one_order, order);
  EXPECT_EQ(grid->one_dao, dao);
  // The order object is closed on failure only. After a successful init the grid goes on using it.
  EXPECT_EQ(order->closes, 0);
  // The step of 100 to 200 in 10, to two places more than the price's.
  EXPECT_EQ(grid->price_interval, 10);
  EXPECT_EQ(grid->max_order_number, 4);
  EXPECT_EQ(grid->min_order_number, 4);
  EXPECT_EQ(grid->move_version, "v1");
  EXPECT_EQ(grid->profit_state, "");
  EXPECT_EQ(dao->margin_reads, 1);
  EXPECT_TRUE(grid->order_list.empty());
  // init prepares without trading: the run state is still off, no levels are laid out and no order
  // has been placed.
  EXPECT_FALSE(static_cast<bool>(grid->core.run_state));
  EXPECT_TRUE(dao->placed.empty());
}

TEST_F(GridInit, StatusAfterInitDependsOnTheTriggerAndTheCommand) {
  struct Case {
    Json changes;
    std::string status;
  };
  // A grid with a trigger waits unless isTriggered says "1", meaning the trigger already fired.
  // The command init_and_stop ends in "initFailed" even though isTriggered is "1", so the command
  // outweighs the trigger.
  const std::vector<Case> cases = {
      {Json{{"triggerType", "lt"}, {"triggerPrice", 120}, {"isTriggered", "0"}}, "waitTrigger"},
      {Json{{"triggerType", "lt"}, {"triggerPrice", 120}, {"isTriggered", "1"}}, "running"},
      {Json{{"method", "init_and_stop"}, {"isTriggered", "1"}}, "initFailed"},
  };
  for (const Case& c : cases) {
    ready_grid(with(c.changes));
    EXPECT_EQ(grid->strategy_status, c.status) << c.changes.dump();
  }
}

TEST_F(GridInit, APairWithoutConfigurationIsRefusedBeforeAnyOrderObject) {
  runner->engine = std::make_shared<lib::engine_context::EngineContext>();  // a process that never saw the pair
  const std::exception_ptr failure = init_failure(fresh_params());
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_message(), "获取交易对btc_usdt_swap:binance配置有误");
    EXPECT_EQ(e.get_code(), 10013);
    EXPECT_EQ(e.get_log_key(), "trading_conf_error");
    EXPECT_EQ(e.get_params(), (Json{{"trading", "btc_usdt_swap:binance"}}));
    EXPECT_EQ(e.get_process_status(), "processPaused");
    EXPECT_EQ(e.get_strategy_status(), "initFailed");
  }
  // The pair's configuration is looked up before the order object is built, so this failure leaves
  // nothing to close. It also differs from the later ones in its process status, processPaused
  // instead of processError.
  EXPECT_EQ(orders_built, 0);
  EXPECT_FALSE(grid->one_order);
}

TEST_F(GridInit, AFailureAfterTheOrderObjectClosesIt) {
  struct Case {
    const char* name;
    Json changes;
    int code;
  };
  // Each row fails in a different step after the order object exists: the exit parameters, the
  // free margin and the choice of the trailing version.
  const std::vector<Case> cases = {
      {"take-profit below stop-loss", Json{{"profitPrice", 110}, {"lossPrice", 120}}, 10029},
      {"investment above the free margin", Json{{"initCurrency", 20000}}, 10031},
      {"hedge-mode account for trailing down", Json{{"trailingDown", 80}}, 10016},
  };
  // Set once for all rows but relevant to the last one alone: without a floor the fresh grid takes
  // the first version and does not ask for the mode.
  dao->position_mode = "dual";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::exception_ptr failure = init_failure(with(c.changes));
    ASSERT_TRUE(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), c.code);
      EXPECT_EQ(e.get_process_status(), "processError");
    }
    ASSERT_TRUE(order);
    // Exactly one close: none would leave the object open after the failure, and two would mean
    // that two clean-up paths both ran.
    EXPECT_EQ(order->closes, 1);
  }
}

TEST_F(GridInit, ThePositionModeRefusalCarriesTheStatusAlreadySet) {
  // By the time the trailing version is chosen, init has already set the status, so this parameter
  // error carries "running". A bad key found during the intake carries "initFailed" instead, as
  // the last test shows.
  dao->position_mode = "dual";
  const std::exception_ptr failure = init_failure(with(Json{{"trailingDown", 80}}));
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_params(), (Json{{"param", "trailingDown"}}));
    EXPECT_EQ(e.get_strategy_status(), "running");
  }
}

TEST_F(GridInit, AResumedGridKeepsItsStateAndSkipsTheMarginCheck) {
  Json levels = Json::object();
  levels["1"] = Json{{"id", "1"}, {"bp", 100}, {"ap", 110}, {"ba", 0.1}, {"bid", "o-1"}, {"i", "1"}, {"s", "0"},
                     {"t", "0"}};
  // With 1 USDT free a fresh grid would be refused. The restored level marks this grid as resumed
  // although nowCurrency is 0, which also shows that levels are restored before the margin is
  // checked.
  set_free_margin(1);
  ready_grid(with(Json{{"orderList", lib::json_util::encode(levels, std::string())},
                       {"nowCurrency", 0},
                       {"orderIndex", 12},
                       {"createTime", 1690000000000},
                       {"moveVersion", "v2"},
                       {"trailingDown", 80}}));
  EXPECT_EQ(dao->margin_reads, 0);
  // The sent "v2" is kept, so the account's mode is not asked for even though there is a floor.
  EXPECT_EQ(dao->position_mode_reads, 0);
  EXPECT_EQ(grid->move_version, "v2");
  EXPECT_EQ(grid->order_index, 12);
  EXPECT_EQ(grid->create_time, 1690000000);
  ASSERT_TRUE(grid->order_list.contains("1"));
  EXPECT_EQ(grid->order_list.find("1")->bid_order_id, "o-1");
  EXPECT_EQ(grid->neutral_max_buy_index, "1");
}

TEST_F(GridInit, ABrokenLevelListFailsAsAnInitialisationError) {
  // The text parses, but its content is no map, so restoring the levels throws. init replaces that
  // exception with a general CommonException, and the runner therefore gets a status and a log key
  // here too.
  const std::exception_ptr failure = init_failure(with(Json{{"orderList", "[1]"}}));
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_message(), "初始化失败");
    EXPECT_EQ(e.get_log_key(), "processError");
    EXPECT_EQ(e.get_strategy_status(), "initFailed");
  }
}

TEST_F(GridInit, AParameterErrorReachesTheRunnerAsItself) {
  // Unlike the broken level list, this failure is a CommonException from the start, and init
  // passes its message and code on unchanged.
  const std::exception_ptr failure = init_failure(with(Json{{"gridNumber", 0}}));
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_message(), "参数gridNumber有误");
    EXPECT_EQ(e.get_code(), 10016);
    EXPECT_EQ(e.get_strategy_status(), "initFailed");
    EXPECT_EQ(e.get_process_status(), "processError");
  }
  // The intake comes before the order object is built, so bad parameters cost no connection and
  // need no closing.
  EXPECT_EQ(orders_built, 0);
}

}  // namespace
