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

// A channel whose status and level sends take `delay` seconds and refuse the
// first `refusals`, keeping every attempt and its time.
class SlowChannel : public GridChannel {
 public:
  double delay = 0;
  int refusals = 0;
  std::vector<Json> attempts;
  std::vector<double> times;

 protected:
  asio::awaitable<Json> connect_send_info_impl(Json info, std::string info_type, std::optional<double> timeout,
                                               lib::request_channel::ProcessPtr process) override {
    attempts.push_back(info);
    times.push_back(lib::time_util::local_seconds());
    if (delay > 0) co_await lib::time_util::wait_for(std::chrono::milliseconds(static_cast<int>(delay * 1000)));
    if (refusals > 0) {
      --refusals;
      throw CommonException({.message = "请求超时 300", .code = 3001});
    }
    co_return co_await GridChannel::connect_send_info_impl(std::move(info), std::move(info_type), timeout,
                                                           std::move(process));
  }
};

class FutureUsdGridReport : public support::future_grid_fixture::FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    conf::process_config::get().send_info_spacing.reset_for_tests();
    bare_grid();
  }
  void TearDown() override {
    conf::process_config::get().send_info_spacing.reset_for_tests();
    FutureGridFixture::TearDown();
  }
  std::vector<Json> grid_infos() const { return channel->of_type("gridInfo"); }
  static std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    return keys;
  }
};

TEST_F(FutureUsdGridReport, TheStatusRecordCarriesTheSavedStateInItsOrder) {
  grid->run_state = true;
  add_level("7", 95, 105, 2);
  add_level(grid->cache_order_list, "3", 75, 85, 1, "s");
  grid->limit_order_number = 7;
  grid->move_up_price = 230.5;
  grid->request_index = 4;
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
  const Json active = Json::parse(r["orderList"].get<std::string>());
  const Json parked = Json::parse(r["cacheOrderList"].get<std::string>());
  ASSERT_TRUE(active.contains("7"));
  EXPECT_EQ(active["7"]["bp"], 95.0);
  ASSERT_TRUE(parked.contains("3"));
  EXPECT_EQ(parked["3"]["ot"], "s");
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
  grid->run_state = true;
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
  EXPECT_EQ(support::record_entries(grid_infos()[0]), support::record_entries_of_file("grid/future_usd_grid_info.json"));
}

TEST_F(FutureUsdGridReport, OrdinaryRequestsWaitOutTheIntervalAndFoldIntoOneRecord) {
  grid->run_state = true;
  grid->post_send_info();
  advance(100);
  grid->post_send_info();
  grid->post_send_info();
  advance(150);
  EXPECT_TRUE(grid_infos().empty());
  // 300 s after construction, whose time the interval starts from.
  advance(51);
  EXPECT_EQ(grid_infos().size(), 1u);
  advance(10);
  EXPECT_EQ(grid_infos().size(), 1u);
  // An urgent request during the wait goes out at once and restarts the interval.
  grid->post_send_info();
  advance(20);
  const double urgent_at = time.now();
  grid->post_send_info(true);
  advance(0.5);
  EXPECT_EQ(grid_infos().size(), 2u);
  EXPECT_EQ(grid->status_sender.last_start(), std::llround(urgent_at * 1000));
  grid->run_state = false;
  advance(1);
  EXPECT_FALSE(grid->status_sender.busy());
}

TEST_F(FutureUsdGridReport, TheSenderGoesRoundUntilTheHostHasTheLatestState) {
  struct Case {
    std::string name;
    double delay;
    int refusals;
    std::optional<double> second_at;  // a second request, that long after the first
    bool second_urgent;
    std::vector<double> attempts;  // seconds after the first
  };
  const std::vector<Case> cases = {
      {"urgent during a send: once more after a second's pause", 2, 0, 1, true, {0, 3}},
      {"ordinary during a send: once more after the interval", 2, 0, 1, false, {0, 300}},
      {"nothing during a send: once", 2, 0, std::nullopt, false, {0}},
      {"a failed send is tried again after the interval", 0, 1, std::nullopt, false, {0, 300}},
      {"or at once when an urgent request came in meanwhile", 0, 1, 0.5, true, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slow = std::make_shared<SlowChannel>();
    slow->delay = c.delay;
    slow->refusals = c.refusals;
    grid->conn_dao = slow;
    grid->run_state = true;
    const double start = time.now();
    grid->post_send_info(true);
    if (c.second_at) {
      advance(*c.second_at);
      grid->post_send_info(c.second_urgent);
    }
    advance(400);
    std::vector<double> offsets;
    for (const double t : slow->times) offsets.push_back(t - start);
    EXPECT_EQ(offsets, c.attempts);
    grid->run_state = false;
    advance(2);
    EXPECT_FALSE(grid->status_sender.busy());
  }
}

TEST_F(FutureUsdGridReport, GridsOfOneProcessSpaceTheirRecordsAndAStoppedGridSendsOnlyUrgentOnes) {
  auto slow = std::make_shared<SlowChannel>();
  auto other = std::make_shared<FutureUsdGrid>(Json::object(), runner, Json("grid-2"));
  other->conn_dao = slow;
  other->one_order = order;
  grid->conn_dao = slow;
  grid->run_state = true;
  other->run_state = true;
  advance(300);
  grid->post_send_info();
  other->post_send_info();
  advance(5);
  ASSERT_EQ(slow->times.size(), 2u);
  EXPECT_GT(slow->times[1] - slow->times[0], 0.9);
  other->run_state = false;

  grid->conn_dao = channel;
  grid->run_state = false;
  advance(400);
  grid->post_send_info();
  advance(5);
  EXPECT_TRUE(channel->infos.empty());
  EXPECT_FALSE(grid->status_sender.busy());
  grid->strategy_status = "cancelSuccess";
  run(grid->send_info(true, true));
  ASSERT_EQ(channel->infos.size(), 1u);
  EXPECT_EQ(channel->infos[0].data["strategyStatus"], "cancelSuccess");
}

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
    channel->infos.clear();
    order->contract_value = c.contract_value;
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
    const std::int64_t index = grid->request_index;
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
    EXPECT_EQ(r["requestIndex"], std::to_string(index + 1));
    // A half without a time of its own carries the report's time.
    const std::string now = std::to_string(static_cast<std::int64_t>(time.now()));
    EXPECT_EQ(r["bidTime"], c.bid_time > 0 ? std::to_string(c.bid_time) : now);
    EXPECT_EQ(r["askTime"], now);
    const std::vector<std::string> keys = {
        "createTime",    "id",           "bidPrice",      "bidAmount",       "bidAverage",   "bidFinishTrade",
        "bidFinishAmount", "bidRebate",  "bidFee",        "bidCalFee",       "bidLeftAmount", "bidLeftTrade",
        "askPrice",      "askAmount",    "askAverage",    "askFinishTrade",  "askFinishAmount", "askRebate",
        "askFee",        "askCalFee",    "askLeftAmount", "askLeftTrade",    "positionSide", "win",
        "state",         "requestIndex", "bidTime",       "askTime"};
    EXPECT_EQ(keys_of(r), keys);
    for (const auto& [key, value] : r.items()) EXPECT_TRUE(value.is_string()) << key;
  }
}

TEST_F(FutureUsdGridReport, AFailedLevelRecordIsResentUnchangedUntilTheGridStops) {
  auto slow = std::make_shared<SlowChannel>();
  slow->refusals = 2;
  grid->conn_dao = slow;
  grid->run_state = true;
  auto level = std::make_shared<CacheOrder>();
  level->id = "3";
  const double start = time.now();
  run(grid->send_order_info(level));
  ASSERT_EQ(slow->attempts.size(), 3u);
  EXPECT_EQ(slow->attempts[0], slow->attempts[2]);
  EXPECT_EQ(slow->times.back() - start, 2);
  EXPECT_EQ(slow->of_type("gridOrderInfo").size(), 1u);
  // After the stop one failure ends the attempts.
  slow->attempts.clear();
  slow->refusals = 5;
  grid->run_state = false;
  run(grid->send_order_info(level));
  EXPECT_EQ(slow->attempts.size(), 1u);
}

}  // namespace
