#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dao_v2/strategy/runtime/status_sender.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "support/record_entries.h"
#include "support/spot_grid_report_fixture.h"

namespace {

using dao_v2::strategy::grid::spot_grid::CacheOrder;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using lib::Json;
using support::spot_grid_fixture::START;

class SpotGridReport : public support::spot_grid_report_fixture::ReportFixture {
 protected:
  std::vector<Json> grid_infos() const { return channel->of_type("gridInfo"); }
};

TEST_F(SpotGridReport, AnUrgentStatusRecordGoesOutAtOnceWithTheSavedState) {
  grid->core.run_state = true;
  auto level = std::make_shared<CacheOrder>();
  level->id = "7";
  level->bid_price = 95;
  grid->order_list.set("7", level);
  grid->win_percent_list = Json::array({Json::array({1, 0})});
  grid->request_index = 4;
  run(grid->send_info(true, true));
  ASSERT_EQ(grid_infos().size(), 1u);
  const Json r = grid_infos()[0];
  const std::vector<std::string> keys = {
      "api_key_id",     "identifier",     "maxPrice",          "minPrice",          "gridNumber",
      "gridType",       "initCurrency",   "nowCurrency",       "nowCoin",           "leftCoin",
      "leftCurrency",   "triggerType",    "triggerPrice",      "isTriggered",       "sellWhenStopped",
      "profitPrice",    "lossPrice",      "isInit",            "currencyUsed",      "openNumber",
      "finishNumber",   "createTime",     "startTime",         "stopTime",          "isEqualAmount",
      "gridOpenAmount", "gridOpenTrade",  "orderIndex",        "requestIndex",      "initPrice",
      "initPosition",   "totalProfit",    "gridProfit",        "floatProfit",       "totalYearProfitRatio",
      "gridYearProfitRatio", "floatYearProfitRatio", "currency", "winPercentInterval", "trailingUp",
      "trailingDown",   "initMaxPrice",   "initMinPrice",      "initNumber",        "canMove",
      "originalCurrency", "multiTrade",   "moveUpState",       "moveDownState",     "limitOrderNumber",
      "updateTime",     "strategyStatus", "orderList",         "winPercentList",    "finishTimeList"};
  std::vector<std::string> got;
  for (const auto& [key, value] : r.items()) got.push_back(key);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(r["requestIndex"], 5);
  EXPECT_EQ(r["maxPrice"], 110.0);
  EXPECT_EQ(r["currency"], "USDT");
  EXPECT_EQ(r["orderList"], "{\"7\": {\"id\": \"7\", \"bp\": 95.0, \"i\": \"0\", \"s\": \"0\"}}");
  EXPECT_EQ(r["winPercentList"], "[[1, 0]]");
  EXPECT_EQ(r["updateTime"], std::to_string(static_cast<std::int64_t>(START)));
  EXPECT_EQ(r["trailingUp"], "0.0");
}

// The host resumes a grid from this record as it reads it: every key in its
// place, every value of its kind (a whole count, a double, a text, a null).
TEST_F(SpotGridReport, TheStatusRecordReadsToTheLetterAsTheHostKeepsIt) {
  grid->core.run_state = true;
  grid->api_key_id = "key-1";
  grid->now_currency = 500.5;
  grid->now_coin = 2;
  grid->left_coin = 0.125;
  grid->currency_used = 12.25;
  grid->trigger_type = "gt";
  grid->trigger_price = 99.5;
  grid->is_triggered = "1";
  grid->profit_price = 120;
  grid->is_init = "1";
  grid->open_number = 3;
  grid->finish_number = 2;
  grid->create_time = 1699990000;
  grid->start_time = 1699990100;
  grid->open_amount = 0.01;
  grid->open_trade = 10;
  grid->order_index = 9;
  grid->request_index = 4;
  grid->init_price = 100;
  grid->init_position = 1.5;
  grid->total_profit = 3.25;
  grid->now_win = 2;
  grid->win_percent_interval = 600;
  grid->move_up_price = 150;
  grid->init_max_price = 120;
  grid->init_number = 12;
  grid->can_move = "1";
  grid->original_currency = 1000;
  grid->multi_trade = 1.5;
  grid->move_up_state = "1";
  grid->limit_order_number = 6;
  grid->strategy_status = "running";
  auto level = std::make_shared<CacheOrder>();
  level->id = "7";
  level->bid_price = 95;
  level->bid_amount = 0.5;
  level->state = "1";
  grid->order_list.set("7", level);
  grid->win_percent_list = Json::array({Json::array({1699990700, 0.25})});
  grid->finish_time_list = Json::array({1699990500});
  run(grid->send_info(true, true));
  ASSERT_EQ(grid_infos().size(), 1u);
  EXPECT_EQ(support::record_entries(grid_infos()[0]), support::record_entries_of_file("grid/spot_grid_info.json"));
}

TEST_F(SpotGridReport, LevelRecordsShowTheAverageOfEachCompletedHalf) {
  struct Case {
    std::string name;
    std::string state;
    double bid_trade, bid_amount, ask_trade, ask_amount;
    std::string bid_average, ask_average, record_state;
  };
  const std::vector<Case> cases = {
      {"bought", "1", 100.005, 1, 0, 0, "100.0", "0", "1"},
      {"bought, waiting to sell, sell figures ignored", "1", 200, 2, 300, 2, "100.0", "0", "1"},
      {"a buy without fill figures", "1", 0, 0, 0, 0, "0", "0", "1"},
      {"cycle closed", "0", 190, 2, 210, 2, "95.0", "105.0", "0"},
      {"an average on the price step", "0", 10, 3, 20, 3, "3.33", "6.67", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->infos.clear();
    auto level = std::make_shared<CacheOrder>();
    level->id = "3";
    level->state = c.state;
    level->bid_finish_trade = c.bid_trade;
    level->bid_finish_amount = c.bid_amount;
    level->ask_finish_trade = c.ask_trade;
    level->ask_finish_amount = c.ask_amount;
    level->ask_time = 1234;
    const std::int64_t index = grid->request_index;
    run(grid->send_order_info(level, 1.5));
    const auto records = channel->of_type("gridOrderInfo");
    ASSERT_EQ(records.size(), 1u);
    const Json r = records[0];
    EXPECT_EQ(r["bidAverage"], c.bid_average);
    EXPECT_EQ(r["askAverage"], c.ask_average);
    EXPECT_EQ(r["state"], c.record_state);
    EXPECT_EQ(r["win"], "1.5");
    EXPECT_EQ(r["requestIndex"], std::to_string(index + 1));
    EXPECT_EQ(r["bidTime"], std::to_string(static_cast<std::int64_t>(time.now())));
    EXPECT_EQ(r["askTime"], "1234");
  }
}

TEST_F(SpotGridReport, StartUpFailuresAreClassifiedByTheirRequestCode) {
  struct Case {
    std::string name;
    std::exception_ptr error;
    std::optional<std::string> last_method;
    std::string message, log_key, process_status, strategy_status;
  };
  auto log_error = [](Json code) {
    return std::make_exception_ptr(LogException({.log_key = "x", .request_code = std::move(code)}));
  };
  const std::vector<Case> cases = {
      {"rate limit", log_error(429), "stop", "请求频率限制", "tooManyRequest", "processPaused", "tooManyRequest"},
      {"rate limit as text is ordinary", log_error("429"), std::nullopt, "初始化失败", "processError",
       "processError", "initFailed"},
      {"banned key", log_error("10004"), std::nullopt, "api key不可用", "keyError", "processPaused", "keyError"},
      {"key without rights on a stop", log_error(10020), "init_and_stop", "api key不可用", "keyError", "processError",
       "keyError"},
      {"local key error", log_error(20004), std::nullopt, "api key不可用", "keyInvalid", "processPaused",
       "keyInvalid"},
      {"network", log_error("5001"), std::nullopt, "网络不可用", "networkError", "processPaused", "networkError"},
      {"no code", log_error(nullptr), std::nullopt, "初始化失败", "processError", "processError", "initFailed"},
      {"the default code", log_error(304), std::nullopt, "初始化失败", "processError", "processError", "initFailed"},
      {"a plain error", std::make_exception_ptr(std::runtime_error("bad value")), std::nullopt, "初始化失败",
       "processError", "processError", "initFailed"},
      {"pair configuration missing", std::make_exception_ptr(CommonException({.message = "no conf",
                                                                             .log_key = "confMissing",
                                                                             .request_code = 30001})),
       std::nullopt, "no conf", "confMissing", "processPaused", "initFailed"},
      {"another common error", std::make_exception_ptr(CommonException({.message = "other",
                                                                        .log_key = "otherKey",
                                                                        .process_status = "processStopping",
                                                                        .request_code = 10016})),
       std::nullopt, "other", "otherKey", "processStopping", "initFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->logs.clear();
    grid->strategy_status = "initFailed";
    grid->last_method = c.last_method;
    try {
      run(grid->check_init_order_exception(c.error));
      ADD_FAILURE() << "no error left";
    } catch (const CommonException& e) {
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(e.log_key.value_or(""), c.log_key);
      EXPECT_EQ(e.process_status, c.process_status);
      EXPECT_EQ(e.strategy_status, c.strategy_status);
      EXPECT_EQ(grid->strategy_status, c.strategy_status);
      // The unclassified ones tell the host the error's text.
      const bool unclassified = c.message == "初始化失败";
      EXPECT_EQ(e.params.contains("error"), unclassified);
      EXPECT_EQ(log_keys().size(), unclassified ? 1u : 0u);
    }
  }
}

}  // namespace
