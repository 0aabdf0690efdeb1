// The watch of the TP/SL records against the pass's prices and the candles,
// and the execution of a reached record: the close order, its entry and the
// record's reports; the loss exit; a record that fails ends alone.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/market_cache.h"
#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "support/customize_fixture.h"
#include "support/temp_dir.h"

namespace {

using dao_v2::exchange::market_cache::ServerKlineCandle;
using lib::Json;
using support::customize_fixture::CustomizeFixture;
using support::customize_fixture::ScriptedCustomize;
using support::customize_fixture::START;

// Records are made at START; times below are seconds after that.
struct Candle {
  double at;
  std::optional<double> high, low;
};

class StopTest : public CustomizeFixture {
 protected:
  void SetUp() override {
    CustomizeFixture::SetUp();
    bare_strategy();
    strategy->position_answer = ScriptedCustomize::position_ok(1);
    conf::process_config::get().log_path.set(log_dir.path().string());
  }
  void TearDown() override {
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
    CustomizeFixture::TearDown();
  }
  // The info log's lines that tell a reached level, without their time stamps.
  std::vector<std::string> level_lines() {
    lib::log_util::flush_for(std::chrono::seconds(5));
    std::ifstream in(log_dir.path() / "korvalin_log" / "info.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("当前价格");
      if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
  }
  // A record closing a long ("gt" take-profit above, "lt" stop-loss below) or a short.
  Json record(const std::string& id, bool long_side, std::optional<double> profit, std::optional<double> loss) {
    Json r{{"id", id},   {"signal_id", "tp-" + id}, {"open_signal_id", "open-1"}, {"side", long_side ? "ask" : "bid"},
           {"stop_type", ""}, {"finish_sheet", 0}, {"base_stop_type", "single"},
           {"created_at", static_cast<std::int64_t>(START * 1000)}, {"amount", 1}, {"open_sheet", 1}, {"sheet", 1}};
    if (profit) {
      r["profit_price"] = *profit;
      r["profit_type"] = long_side ? "gt" : "lt";
    }
    if (loss) {
      r["loss_price"] = *loss;
      r["loss_type"] = long_side ? "lt" : "gt";
    }
    strategy->stop_order_list[id] = r;
    return r;
  }
  void candles(const std::vector<Candle>& list) {
    std::vector<ServerKlineCandle> kept;
    for (const Candle& c : list) {
      ServerKlineCandle candle;
      candle.check_time = static_cast<std::int64_t>(START + c.at);
      candle.high = c.high;
      candle.low = c.low;
      candle.close = 0;
      kept.push_back(candle);
    }
    market().set_kline_cache(support::spot_grid_fixture::IDENTIFIER, kept, static_cast<std::int64_t>(START), 0);
  }
  void pass(std::optional<double> last, std::optional<double> high, std::optional<double> low,
            std::optional<std::int64_t> at) {
    run(strategy->check_stop_order(last, high, low, at));
  }
  // The statuses reported for the record of host id `id`, in order.
  std::vector<std::string> statuses(const std::string& id) const {
    std::vector<std::string> out;
    for (const Json& message : stop_messages()) {
      if (message["id"] == id) out.push_back(message["triggerType"].get<std::string>());
    }
    return out;
  }
  support::TempDir log_dir;
};

TEST_F(StopTest, TheEvidenceThatReachesALevel) {
  struct Case {
    std::string name;
    bool long_side;
    std::optional<double> last, high, low;
    std::optional<std::int64_t> last_at;  // seconds after the record
    std::vector<Candle> candles;
    std::optional<double> order_price;  // none: not triggered
  };
  const std::vector<Case> cases = {
      {"a long's range takes its profit", true, 100, 111, 89, 1, {}, 110},
      {"a short's range stops its loss", false, 100, 111, 89, 1, {}, 110},
      {"a price at the level triggers", true, 110, {}, {}, 1, {}, 110},
      {"a price at the lower level triggers", true, 90, {}, {}, 1, {}, 90},
      {"prices not newer than the record are not looked at", true, 120, 120, 120, 0, {}, std::nullopt},
      {"no time, no prices", true, 120, {}, {}, std::nullopt, {}, std::nullopt},
      {"a candle of the record's second counts", true, 100, {}, {}, 0, {{0, 111, 95}}, 110},
      {"a candle before the record does not", true, 100, {}, {}, 0, {{-1, 111, 85}}, std::nullopt},
      {"a candle without a high tests its low", true, 100, {}, {}, 0, {{30, std::nullopt, 85}}, 90},
      {"within the levels nothing happens", true, 100, 105, 95, 1, {{30, 105, 95}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    SetUp();
    record("1", c.long_side, c.long_side ? 110 : 90, c.long_side ? 90 : 110);
    candles(c.candles);
    std::optional<std::int64_t> at;
    if (c.last_at) at = static_cast<std::int64_t>(START) + *c.last_at;
    pass(c.last, c.high, c.low, at);
    if (!c.order_price) {
      EXPECT_TRUE(dao->placed.empty());
      EXPECT_TRUE(strategy->stop_order_list.contains("1"));
      continue;
    }
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_FALSE(strategy->stop_order_list.contains("1"));
    ASSERT_EQ(strategy->order_list.size(), 1u);
    EXPECT_EQ(strategy->order_list.begin()->at("order_price"), *c.order_price);
  }
}

TEST_F(StopTest, AReachedLevelIsLoggedWithItsEvidenceAndTheRecordAsItStood) {
  struct Case {
    std::string name;
    bool long_side;
    std::optional<double> last, high, low;
    std::vector<Candle> candles;
    std::string line;  // without the record
  };
  const std::vector<Case> cases = {
      {"the last price under a long's stop-loss", true, 89, 100, 100, {}, "当前价格 89.0, 价格类型 最新价， 小于止损价格 90.0, "},
      {"the highest price over a short's stop-loss", false, 100, 111, 100, {},
       "当前价格 111.0, 价格类型 最大价格， 大于止损价格 110.0, "},
      {"the lowest price under a short's take-profit", false, 100, 100, 89, {},
       "当前价格 89.0, 价格类型 最小价格， 小于止盈价格 90.0, "},
      {"a candle's high over a long's take-profit", true, 100, {}, {}, {{10, 100, 100}, {20, 112, 100}},
       "当前价格 112.0, 价格类型 K线最大价格， 大于止盈价格 110.0, "},
      {"a candle's low under a long's stop-loss", true, 100, {}, {}, {{20, 100, 88}},
       "当前价格 88.0, 价格类型 K线最小价格， 小于止损价格 90.0, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    SetUp();
    const Json stored = record("1", c.long_side, c.long_side ? 110 : 90, c.long_side ? 90 : 110);
    // A record the pass leaves alone: neither its lines nor its figures.
    record("2", c.long_side, c.long_side ? 200 : 1, c.long_side ? 1 : 200);
    candles(c.candles);
    pass(c.last, c.high, c.low, static_cast<std::int64_t>(START) + 1);
    EXPECT_EQ(level_lines(), std::vector<std::string>{c.line + lib::pyformat("%s", stored)});
    EXPECT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(strategy->stop_order_list, (Json{{"2", strategy->stop_order_list["2"]}}));
    TearDown();
    std::filesystem::remove_all(log_dir.path() / "korvalin_log");
  }
}

TEST_F(StopTest, AReachedRecordIsClosedFiledAndReported) {
  strategy->order_index = 5;
  record("3", true, 110, 90);
  // The market class may close another size than the check confirmed.
  strategy->position_answer = ScriptedCustomize::position_ok(0.8);
  strategy->close_sheet_answer = 0.7;
  pass(111, {}, {}, static_cast<std::int64_t>(START) + 1);
  ASSERT_EQ(strategy->position_asks.size(), 1u);
  EXPECT_EQ(strategy->position_asks[0].stop_id, "tp-3");
  EXPECT_EQ(strategy->position_asks[0].op_type, 2);
  EXPECT_EQ(strategy->position_asks[0].side, "ask");
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].amount, 0.7);
  EXPECT_EQ(dao->placed[0].extra["orders"]["closeType"], "tp");
  EXPECT_EQ(dao->placed[0].extra["orders"]["tplpId"], "tp-3");
  const Json entry = strategy->order_list["6"];
  EXPECT_EQ(entry["sheet"], 0.8);
  EXPECT_EQ(entry["op"], "close");
  EXPECT_EQ(entry["side"], "ask");
  EXPECT_EQ(entry["stop_id"], "tp-3");
  EXPECT_EQ(entry["stop_cache"]["stop_type"], "tp");
  EXPECT_TRUE(entry["stop_cache"].contains("trigger_at"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : entry.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "order_id", "signal_id", "order_price", "sheet", "side", "op",
                                            "stop_id", "stop_cache", "create_time"}));
  EXPECT_TRUE(strategy->stop_order_list.empty());
  EXPECT_EQ(statuses("tp-3"), std::vector<std::string>{"2"});
  EXPECT_EQ(strategy->checked, std::vector<std::string>{"6"});
}

TEST_F(StopTest, ARefusedOrFailedCloseEndsTheRecordAsFailed) {
  record("1", true, 110, 90);
  record("2", true, 110, 90);
  strategy->position_answer.reset();
  strategy->position_answer = dao_v2::strategy::customize::PositionCheck{
      false, "customizeNotEnoughPosition", Json{{"sheet", 1}}, std::nullopt};
  pass(111, {}, {}, static_cast<std::int64_t>(START) + 1);
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(strategy->stop_order_list.empty());
  EXPECT_EQ(statuses("tp-1"), std::vector<std::string>{"1"});
  EXPECT_EQ(statuses("tp-2"), std::vector<std::string>{"1"});
  EXPECT_EQ(stop_messages()[0]["logKey"], "customizeNotEnoughPosition");

  record("3", true, 110, 90);
  strategy->position_answer = ScriptedCustomize::position_ok(1);
  dao->on_place = [](const auto&) -> std::optional<model::order_model::Order> {
    throw exceptions::common_exception::CommonException("余额不足", 10006);
  };
  pass(111, {}, {}, static_cast<std::int64_t>(START) + 1);
  EXPECT_TRUE(strategy->stop_order_list.empty());
  EXPECT_TRUE(strategy->order_list.empty());
  EXPECT_EQ(statuses("tp-3"), std::vector<std::string>{"1"});
  EXPECT_EQ(stop_messages().back()["logKey"], "customizeOrderError");
}

TEST_F(StopTest, OneBadRecordFailsAloneAndThePassGoesOn) {
  Json broken = record("1", true, 110, 90);
  strategy->stop_order_list["1"].erase("created_at");
  record("2", true, 110, 90);
  pass(111, {}, {}, static_cast<std::int64_t>(START) + 1);
  EXPECT_TRUE(strategy->stop_order_list.empty());
  EXPECT_EQ(statuses("tp-1"), std::vector<std::string>{"1"});
  EXPECT_EQ(statuses("tp-2"), std::vector<std::string>{"2"});
  EXPECT_EQ(dao->placed.size(), 1u);
}

TEST_F(StopTest, QuietRecordsBeforeAndAfterTheBusyOnesStayAsTheyWere) {
  record("1", true, 120, 90);
  record("2", true, 110, 90);
  strategy->stop_order_list["2"].erase("created_at");
  record("3", true, 120, 90);
  record("4", true, 110, 90);
  record("5", true, 120, 90);
  const Json quiet_before = strategy->stop_order_list["1"];
  pass(111, {}, {}, static_cast<std::int64_t>(START) + 1);
  EXPECT_EQ(statuses("tp-1"), std::vector<std::string>{});
  EXPECT_EQ(statuses("tp-2"), std::vector<std::string>{"1"});
  EXPECT_EQ(statuses("tp-3"), std::vector<std::string>{});
  EXPECT_EQ(statuses("tp-4"), std::vector<std::string>{"2"});
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(strategy->stop_order_list.size(), 3u);
  EXPECT_EQ(strategy->stop_order_list["1"], quiet_before);
  EXPECT_TRUE(strategy->stop_order_list.contains("3"));
  EXPECT_TRUE(strategy->stop_order_list.contains("5"));

  // A pass that reaches nothing leaves every record and reports nothing.
  const Json before = strategy->stop_order_list;
  const std::size_t reports = stop_messages().size();
  pass(111, {}, {}, static_cast<std::int64_t>(START) + 1);
  EXPECT_EQ(strategy->stop_order_list, before);
  EXPECT_EQ(stop_messages().size(), reports);
}

TEST_F(StopTest, AStopLossWithLossExitStopsTheStrategyAfterThePass) {
  strategy->loss_exit = "1";
  record("1", true, 110, 90);
  record("2", false, 90, 120);
  pass(89, {}, {}, static_cast<std::int64_t>(START) + 1);
  EXPECT_FALSE(static_cast<bool>(strategy->core.run_state));
  EXPECT_TRUE(strategy->is_exit);
  EXPECT_EQ(strategy->last_method, "loss_exit");
  // The stop it asked for keeps the loss as the run's status and as the reason its end reports.
  EXPECT_EQ(strategy->strategy_status, "lossSuccess");
  EXPECT_EQ(strategy->stop_msg_key, std::optional<std::string>("lossSuccess"));
  // The rest of the pass still ran: the short's take-profit was reached too.
  EXPECT_EQ(statuses("tp-2"), std::vector<std::string>{"2"});
  EXPECT_EQ(dao->placed.size(), 2u);

  // A take-profit leaves the strategy running.
  SetUp();
  strategy->loss_exit = "1";
  record("1", true, 110, 90);
  pass(111, {}, {}, static_cast<std::int64_t>(START) + 1);
  EXPECT_TRUE(static_cast<bool>(strategy->core.run_state));
}

TEST_F(StopTest, TheCandlesAndTheProfitFigureAreFetchedOnlyWhenNeeded) {
  pass(100, {}, {}, static_cast<std::int64_t>(START) + 1);
  EXPECT_EQ(strategy->pnl_calls, 0);
  strategy->positions = Json{{"long", {{"sheet", 1}}}};
  pass(100, {}, {}, static_cast<std::int64_t>(START) + 1);
  EXPECT_EQ(strategy->pnl_calls, 1);
}

}  // namespace
