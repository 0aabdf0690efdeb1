/*
 * Checks the two records the futures grid sends about itself: the status record from send_info,
 * which holds the state a resumed grid starts from, and the level record from send_order_info.
 * Tests set fields and levels on a bare grid, send, and read the result back from the fixture's
 * channel by record type. Key order is compared as well as values, and so is the kind of each
 * value, since some numbers travel as text. Both sends draw on the grid's request_index, which
 * goes up by one per record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dao_v2/strategy/runtime/status_sender.h"
#include "exceptions/common_exception.h"
#include "lib/time_util.h"
#include "support/future_grid_fixture.h"
#include "support/record_entries.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using support::future_grid_fixture::CacheOrder;
using support::future_grid_fixture::FutureUsdGrid;
using support::future_grid_fixture::GridChannel;
using support::future_grid_fixture::LevelPtr;
using support::future_grid_fixture::START;

class FutureUsdGridReport : public support::future_grid_fixture::FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    bare_grid();
  }
  // Returned by value, so a list fetched before a send does not contain the new record; the tests
  // call this again each time.
  std::vector<Json> grid_infos() const { return channel->of_type("gridInfo"); }
  // Keeps the keys in the order the record holds them, so comparing two lists also catches a key
  // that has moved.
  static std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    return keys;
  }
};

TEST_F(FutureUsdGridReport, TheStatusRecordCarriesTheSavedStateInItsOrder) {
  grid->core.run_state = true;
  add_level("7", 95, 105, 2);
  add_level(grid->cache_order_list, "3", 75, 85, 1, "s");
  grid->limit_order_number = 7;
  grid->move_up_price = 230.5;
  grid->request_index = 4;
  // Set by hand and expected back unchanged: the record carries the stored position, whatever the
  // two levels above would add up to.
  grid->now_position = 1.5;
  grid->win_percent_list = Json::array({Json::array({1, 0})});
  grid->finish_time_list = Json::array({5});
  run(grid->send_info(true, true));
  ASSERT_EQ(grid_infos().size(), 1u);
  const Json r = grid_infos()[0];
  const std::vector<std::string> keys = {
      "api_key_id",        "identifier",          "trade_type",           "isolated",
      "margin_coin",       "account_type",        "maxPrice",             "minPrice",
      "gridNumber",        "gridType",            "orderType",            "initCurrency",
      "leverage",          "triggerType",         "triggerPrice",         "isTriggered",
      "sellWhenStopped",   "profitPrice",         "lossPrice",            "maxLossPrice",
      "minLossPrice",      "profitNumber",        "profitNowNumber",      "profitState",
      "lastPrice",         "isInit",              "nowPosition",          "nowCurrency",
      "createTime",        "startTime",           "stopTime",             "isEqualAmount",
      "openNumber",        "finishNumber",        "gridOpenSheet",        "gridOpenTrade",
      "orderIndex",        "requestIndex",        "initPrice",            "initPosition",
      "totalProfit",       "gridProfit",          "floatProfit",          "totalYearProfitRatio",
      "gridYearProfitRatio", "floatYearProfitRatio", "currency",          "winPercentInterval",
      "iniMaxPrice",       "initMinPrice",        "initNumber",           "canMove",
      "trailingUp",        "trailingDown",        "originalCurrency",     "multiTrade",
      "moveUpState",       "moveDownState",       "limitOrderNumber",     "moveVersion",
      "updateTime",        "strategyStatus",      "orderList",            "cacheOrderList",
      "winPercentList",    "finishTimeList"};
  EXPECT_EQ(keys_of(r), keys);
  // The index is raised before it is written, so a grid at 4 sends 5 and then holds 5 itself. The
  // second send below gives 6.
  EXPECT_EQ(r["requestIndex"], 5);
  EXPECT_EQ(grid->request_index, 5);
  EXPECT_EQ(r["maxPrice"], 200.0);
  EXPECT_EQ(r["nowPosition"], 1.5);
  EXPECT_EQ(r["trade_type"], "swap");
  EXPECT_EQ(r["currency"], "USDT");
  // Values a resumed grid reads back as they were; a few are sent as text.
  EXPECT_EQ(r["trailingUp"], 230.5);
  EXPECT_EQ(r["iniMaxPrice"], 200.0);
  EXPECT_EQ(r["initNumber"], "10");
  EXPECT_EQ(r["limitOrderNumber"], "7");
  EXPECT_EQ(r["updateTime"], std::to_string(static_cast<std::int64_t>(START)));
  EXPECT_EQ(r["strategyStatus"], "running");
  // The two tables travel as JSON text inside the record and not as nested objects, so they need a
  // parse of their own before their levels can be looked up by id.
  const Json active = Json::parse(r["orderList"].get<std::string>());
  const Json parked = Json::parse(r["cacheOrderList"].get<std::string>());
  ASSERT_TRUE(active.contains("7"));
  EXPECT_EQ(active["7"]["bp"], 95.0);
  ASSERT_TRUE(parked.contains("3"));
  EXPECT_EQ(parked["3"]["ot"], "s");
  // A comparison of text, so the space after the comma is part of what is expected.
  EXPECT_EQ(r["winPercentList"], "[[1, 0]]");
  EXPECT_EQ(r["finishTimeList"], "[5]");

  // Without levels both tables go as the text of an empty object.
  grid->order_list.clear();
  grid->cache_order_list.clear();
  run(grid->send_info(true, true));
  ASSERT_EQ(grid_infos().size(), 2u);
  EXPECT_EQ(grid_infos()[1]["orderList"], "{}");
  EXPECT_EQ(grid_infos()[1]["cacheOrderList"], "{}");
  EXPECT_EQ(grid_infos()[1]["requestIndex"], 6);
}

// The host resumes a grid from this record as it reads it: every key in its
// place, every value of its kind (a whole count, a double, a text, a null).
TEST_F(FutureUsdGridReport, TheStatusRecordReadsToTheLetterAsTheHostKeepsIt) {
  // Most fields get a value of their own here, so that a field left out or sent as the wrong kind
  // differs from the stored file. Whole numbers, fractions and texts are mixed for the same
  // reason.
  grid->core.run_state = true;
  grid->isolated = "1";
  grid->margin_coin = "USDT";
  grid->account_type = "usdt_future";
  grid->trigger_type = "lt";
  grid->trigger_price = 140.5;
  grid->profit_price = 210;
  grid->min_loss_price = 90;
  grid->profit_number = 3;
  grid->profit_now_number = 1;
  grid->now_position = -2.5;
  grid->start_time = 1700000100;
  grid->open_number = 3;
  grid->finish_number = 2;
  grid->open_sheet = 4;
  grid->open_trade = 10;
  grid->order_index = 9;
  // The stored file has to show 5 for this, since sending raises the index first.
  grid->request_index = 4;
  grid->init_price = 150;
  grid->init_position = 1.5;
  grid->total_profit = 3.25;
  grid->now_win = 2;
  grid->win_percent_interval = 600;
  grid->move_up_price = 230.5;
  grid->can_move = "1";
  grid->multi_trade = 2;
  grid->move_down_state = "1";
  grid->limit_order_number = 6;
  grid->move_version = "v2";
  add_level("7", 95, 105, 2);
  add_level(grid->cache_order_list, "3", 75, 85, 1, "s");
  grid->win_percent_list = Json::array({Json::array({1700000700, 0.25})});
  grid->finish_time_list = Json::array({1700000500});
  run(grid->send_info(true, true));
  ASSERT_EQ(grid_infos().size(), 1u);
  // Both sides go through the same helper form before they are compared. A key added, moved or
  // sent as another kind therefore means that the JSON file has to change along with the code.
  EXPECT_EQ(support::record_entries(grid_infos()[0]), support::record_entries_of_file("grid/future_usd_grid_info.json"));
}

// An average is the traded value / (sheets * contract value), rounded to the price precision. With
// half a coin a sheet, 50 / (4 * 0.5) = 25.0; 10 / 3 gives 3.33 and 20 / 3 gives 6.67. If the
// amount or the value is 0 the average is the text "0", without a decimal part.
TEST_F(FutureUsdGridReport, LevelRecordsShowEachHalfsAveragePerCoin) {
  struct Case {
    std::string name;
    double contract_value;
    std::string state, order_type;
    double bid_trade, bid_amount, ask_trade, ask_amount;
    std::int64_t bid_time;
    double win;
    std::string bid_average, ask_average, record_state, win_text;
  };
  const std::vector<Case> cases = {
      {"an opened long round", 1, "1", "l", 0, 0, 0, 0, 0, 0, "0", "0", "1", "0"},
      {"a filled amount without its value has no average", 1, "1", "l", 0, 2, 0, 0, 0, 0, "0", "0", "1", "0"},
      {"half a coin a sheet: 4 sheets are 2 coins", 0.5, "1", "l", 50, 4, 0, 0, 1700000100, 0, "25.0", "0", "1",
       "0"},
      {"a completed round, averaged to the price precision", 1, "0", "l", 10, 3, 20, 3, 1700000100, 1.5, "3.33",
       "6.67", "0", "1.5"},
      {"a short level", 1, "0", "s", 300, 2, 330, 2, 1700000100, 30, "150.0", "165.0", "0", "30.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Records pile up in the channel across rows; without this the check for a single record would
    // fail from the second row on.
    channel->infos.clear();
    order->contract_value = c.contract_value;
    // The level is built on its own and is not put in either of the grid's tables, so the record
    // must come from the level handed over.
    auto level = std::make_shared<CacheOrder>();
    level->id = "3";
    level->state = c.state;
    level->order_type = c.order_type;
    level->bid_price = 100;
    level->ask_price = 110;
    level->bid_finish_trade = c.bid_trade;
    level->bid_finish_amount = c.bid_amount;
    level->ask_finish_trade = c.ask_trade;
    level->ask_finish_amount = c.ask_amount;
    level->bid_time = c.bid_time;
    // The index keeps rising from row to row, so the expected value is taken relative to this
    // reading.
    const std::int64_t index = grid->request_index;
    // Moves the clock off START, so that createTime, which stays at START, can be told apart from
    // the time of the report.
    advance(1);
    run(grid->send_order_info(level, c.win));
    const auto records = channel->of_type("gridOrderInfo");
    ASSERT_EQ(records.size(), 1u);
    const Json r = records[0];
    EXPECT_EQ(r["bidAverage"], c.bid_average);
    EXPECT_EQ(r["askAverage"], c.ask_average);
    EXPECT_EQ(r["state"], c.record_state);
    EXPECT_EQ(r["win"], c.win_text);
    EXPECT_EQ(r["positionSide"], c.order_type);
    EXPECT_EQ(r["id"], "3");
    EXPECT_EQ(r["bidPrice"], "100.0");
    EXPECT_EQ(r["createTime"], std::to_string(static_cast<std::int64_t>(START)));
    // Sent as text here, while the status record carries the same counter as a number.
    EXPECT_EQ(r["requestIndex"], std::to_string(index + 1));
    // A half without a time of its own carries the report's time.
    const std::string now = std::to_string(static_cast<std::int64_t>(time.now()));
    EXPECT_EQ(r["bidTime"], c.bid_time > 0 ? std::to_string(c.bid_time) : now);
    // No row sets a time on the sell half, so it falls back to the report's time throughout, even
    // where the buy half has its own.
    EXPECT_EQ(r["askTime"], now);
    const std::vector<std::string> keys = {
        "createTime",    "id",           "bidPrice",      "bidAmount",       "bidAverage",   "bidFinishTrade",
        "bidFinishAmount", "bidRebate",  "bidFee",        "bidCalFee",       "bidLeftAmount", "bidLeftTrade",
        "askPrice",      "askAmount",    "askAverage",    "askFinishTrade",  "askFinishAmount", "askRebate",
        "askFee",        "askCalFee",    "askLeftAmount", "askLeftTrade",    "positionSide", "win",
        "state",         "requestIndex", "bidTime",       "askTime"};
    EXPECT_EQ(keys_of(r), keys);
    // Unlike the status record, which mixes kinds, this one holds nothing but text; a number
    // slipping in fails here and the message names its key.
    for (const auto& [key, value] : r.items()) EXPECT_TRUE(value.is_string()) << key;
  }
}

}  // namespace
