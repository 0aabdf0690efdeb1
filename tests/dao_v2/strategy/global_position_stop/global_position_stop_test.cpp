// The account profit-and-loss stop on a scripted account monitor and a
// manual clock: the parameters, the thresholds, a read that is not available,
// the firing and its warning, the close-out's counting and the restart of a
// loop that is winding down.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao/coin.h"
#include "dao_v2/common/global_position_dao.h"
#include "dao_v2/strategy/global_position_stop/close_out.h"
#include "dao_v2/strategy/global_position_stop/global_position_stop.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"
#include "support/temp_dir.h"
#include "support/test_strategy.h"

using lib::Json;
using namespace std::chrono_literals;
namespace gp = dao_v2::common::global_position_dao;
namespace stop = dao_v2::strategy::global_position_stop::global_position_stop;
namespace close_out = dao_v2::strategy::global_position_stop::close_out;
using Coroutine = asio::awaitable<void>;

namespace {

// An account monitor that answers from a script: profit reads in turn (the
// last repeated), listings in turn (none: a failed listing), and a close
// result per symbol; it keeps each close it was asked for.
class ScriptedMonitor : public gp::GlobalPositionDao {
 public:
  ScriptedMonitor() : GlobalPositionDao(nullptr, "K1", std::nullopt, std::nullopt, "binance", nullptr) {}
  std::string class_name() const override { return "ScriptedMonitor"; }
  asio::awaitable<bool> init() override { co_return true; }
  asio::awaitable<std::optional<double>> get_total_unrealised_pnl_usdt() override {
    ++reads;
    std::optional<double> pnl = pnls.front();
    if (pnls.size() > 1) pnls.pop_front();
    co_return pnl;
  }
  asio::awaitable<std::optional<Json>> get_all_positions_detail() override {
    std::optional<Json> listing = listings.front();
    if (listings.size() > 1) listings.pop_front();
    if (!listing) co_return std::nullopt;
    cache_position_details = *listing;
    co_return Json{{"details", *listing}};
  }
  asio::awaitable<bool> update_positions() override {
    const std::optional<Json> listing = co_await get_all_positions_detail();
    co_return listing.has_value();
  }
  asio::awaitable<Json> over_price_close_position(std::string symbol, std::string side, double amount,
                                                  std::string) override {
    closes.push_back(symbol + " " + side + " " + gp::plain_text(amount));
    co_return results.count(symbol) ? results[symbol] : Json{{"orderId", 1}};
  }
  asio::awaitable<bool> ready_to_close() override { co_return mode_known; }

  std::deque<std::optional<double>> pnls{std::optional<double>(0.0)};
  std::deque<std::optional<Json>> listings{gp::empty_sides()};
  std::map<std::string, Json> results;
  std::vector<std::string> closes;
  bool mode_known = true;
  int reads = 0;
};

Json position(double total) { return Json{{"total", total}, {"marginType", "cross"}}; }
Json sides(Json longs, Json shorts) { return Json{{"long", std::move(longs)}, {"short", std::move(shorts)}}; }
Json hedge_account() {
  return sides(Json{{"ETHUSDT", position(2.5)}}, Json{{"BTCUSDT", position(0.01)}});
}

Json stop_params(const char* profit = "500", const char* loss = "-200", const char* mode = "auto") {
  return Json{{"method", "init"},         {"identifier", "ethswapusdt:binance"}, {"api_key_id", "K1"},
              {"trade_type", "futures"},  {"uid", "u1"},                         {"profitValue", profit},
              {"lossValue", loss},        {"executionMode", mode},               {"monitor_name", "主账户"}};
}

class AccountStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::process_config::reset_for_tests();
    conf::process_config::get().log_path.set(temp.path().string());
    Json conf = {{"market", "binance"}, {"dbkey", "ethswapusdt:binance"}};
    master->engine->get<dao::coin::CoinContext>().store(
        "ethswapusdt:binance", std::make_shared<const Json>(std::move(conf)), 1700000000 + 3600);
  }
  void TearDown() override {
    lib::log_util::reset_for_tests();
    lib::time_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }
  std::shared_ptr<stop::GlobalPositionStop> built(Json params = stop_params()) {
    auto made = std::make_shared<stop::GlobalPositionStop>(std::move(params), master, "12345");
    made->conn_dao = channel;
    made->make_monitor = [this](dao_v2::common::global_position_factory::DaoArgs args) -> asio::awaitable<gp::GlobalPositionDaoPtr> {
      asked.push_back(args.market + " " + args.trade_type + " " + args.api_key_id);
      co_return monitor;
    };
    return made;
  }
  std::shared_ptr<stop::GlobalPositionStop> ready(Json params = stop_params()) {
    auto made = built(std::move(params));
    clock.drive(loop, made->init());
    return made;
  }
  std::vector<Json> warnings() const {
    std::vector<Json> found;
    for (const auto& report : channel->warnings) found.push_back(report.data);
    return found;
  }

  support::TempDir temp;
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<support::test_strategy::RecordingMaster> master =
      std::make_shared<support::test_strategy::RecordingMaster>();
  support::ManualClock clock{master->engine, 1700000000.0};
  std::shared_ptr<support::ReportChannel> channel = std::make_shared<support::ReportChannel>();
  std::shared_ptr<ScriptedMonitor> monitor = std::make_shared<ScriptedMonitor>();
  std::vector<std::string> asked;
};

}  // namespace

// ---- parameters and thresholds --------------------------------------------------------

TEST_F(AccountStopTest, ReadsItsParametersAndBuildsTheMonitorOfThePairsMarket) {
  auto s = ready();
  EXPECT_EQ(asked, std::vector<std::string>{"binance futures K1"});
  EXPECT_TRUE(s->profit.enabled);
  EXPECT_EQ(s->profit.value, 500);
  EXPECT_EQ(s->loss.value, -200);
  EXPECT_EQ(s->monitor_name, "主账户");
  EXPECT_EQ(s->global_position_dao, monitor);
  Json unnamed = stop_params();
  unnamed.erase("monitor_name");
  EXPECT_EQ(ready(unnamed)->monitor_name, "持仓监控 345");
}

TEST_F(AccountStopTest, RefusesParametersThatWouldSilentlyDisarmOrMisconfigure) {
  struct Case {
    const char* key;
    Json value;
    const char* param;
  };
  const std::vector<Case> cases = {
      {"profitValue", "abc", "profitValue"}, {"lossValue", "1e", "lossValue"},
      {"executionMode", "AUTO", "executionMode"}, {"executionMode", nullptr, "executionMode"},
      {"api_key_id", nullptr, "api_key_id"},  {"identifier", "", "identifier"},
  };
  for (const Case& c : cases) {
    Json params = stop_params();
    params[c.key] = c.value;
    auto s = built(params);
    try {
      clock.drive(loop, s->init());
      ADD_FAILURE() << c.key << " was accepted";
    } catch (const exceptions::common_exception::CommonException& e) {
      EXPECT_EQ(e.get_code(), 10016) << c.key;
      EXPECT_EQ(e.params, (Json{{"param", c.param}})) << c.key;
    }
  }
  // Empty thresholds are disarmed, not refused; "0" arms one at 0.
  auto s = ready(stop_params("", "0"));
  EXPECT_FALSE(s->profit.enabled);
  EXPECT_TRUE(s->loss.enabled);
  EXPECT_EQ(s->loss.value, 0);
}

TEST(AccountStopThresholds, ProfitFiresAtItsLineAndLossStrictlyBelowItsLevel) {
  const stop::Threshold profit{true, 500};
  const stop::Threshold loss{true, -200};
  EXPECT_TRUE(stop::profit_fires(profit, 500));
  EXPECT_FALSE(stop::profit_fires(profit, 499.99));
  EXPECT_FALSE(stop::loss_fires(loss, -200));
  EXPECT_TRUE(stop::loss_fires(loss, -200.01));
  EXPECT_FALSE(stop::profit_fires(stop::Threshold{}, 1e9));
  EXPECT_FALSE(stop::loss_fires(stop::Threshold{}, -1e9));
}

// ---- the watch ------------------------------------------------------------------------

TEST_F(AccountStopTest, FiresOnceBelowTheLossLevelClosesTheAccountAndWarns) {
  auto s = ready();
  monitor->pnls = {-150.0, -210.5};
  monitor->listings = {hedge_account(), sides(Json::object(), Json{{"BTCUSDT", position(0.01)}})};
  monitor->results["BTCUSDT"] = Json{{"error", "code 3001"}, {"code", 3001}, {"message", "X"}};
  clock.drive(loop, s->start(Json::object()));
  EXPECT_EQ(monitor->reads, 2);  // -150.0 did nothing; the loop ended at the firing
  EXPECT_EQ(monitor->closes, (std::vector<std::string>{"ETHUSDT long 2.5", "BTCUSDT short 0.01"}));
  ASSERT_EQ(warnings().size(), 1u);
  const Json warning = warnings()[0];
  EXPECT_EQ(warning["warningKey"], "globalPositionTrigger");
  EXPECT_EQ(warning["warningStatus"], "fail");
  EXPECT_EQ(warning["params"]["actionType"], "loss");
  EXPECT_EQ(warning["params"]["currentPnl"], -210.5);
  EXPECT_EQ(warning["params"]["thresholdValue"], 200.0);
  EXPECT_EQ(warning["params"]["error"], "X");
  EXPECT_EQ(warning["params"]["monitor_name"], "主账户");
  EXPECT_EQ(channel->warnings[0].type, "global_position_stopWarning");
  EXPECT_FALSE(s->process_is_running);
  EXPECT_EQ(master->start_responses.size(), 1u);
}

TEST_F(AccountStopTest, AReadThatIsNotAvailableSkipsTheCycleInsteadOfCountingAsZero) {
  // A take-profit at 0 would fire on a failed read counted as 0.
  auto s = ready(stop_params("0", "-200"));
  monitor->pnls = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, -210.5};
  monitor->listings = {gp::empty_sides()};
  clock.drive(loop, s->start(Json::object()));
  EXPECT_EQ(monitor->reads, 6);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0]["params"]["actionType"], "loss");
  EXPECT_EQ(warnings()[0]["params"]["currentPnl"], -210.5);
}

TEST_F(AccountStopTest, AlertModeOnlyWarns) {
  auto s = ready(stop_params("500", "-100", "alert"));
  monitor->pnls = {-150.5};
  clock.drive(loop, s->start(Json::object()));
  EXPECT_TRUE(monitor->closes.empty());
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0]["warningStatus"], "success");
  EXPECT_EQ(warnings()[0]["params"]["thresholdValue"], 100.0);
  EXPECT_FALSE(warnings()[0]["params"].contains("error"));
}

TEST_F(AccountStopTest, AStartWhileTheStoppedLoopWindsDownTakesThatLoopBack) {
  auto s = ready(stop_params("", "", "alert"));
  monitor->pnls = {1.0};
  using namespace boost::asio::experimental::awaitable_operators;
  auto driver = [](std::shared_ptr<stop::GlobalPositionStop> strategy, std::shared_ptr<ScriptedMonitor> m,
                   support::ManualClock* c) -> Coroutine {
    co_await lib::time_util::wait_for(6s);
    EXPECT_EQ(m->reads, 1);
    co_await strategy->close_process(nullptr);
    co_await strategy->start(Json::object());  // answered at once: the loop is still there
    co_await lib::time_util::wait_for(11s);
    EXPECT_EQ(m->reads, 3) << "the loop taken back went on watching";
    co_await strategy->close_process(nullptr);
  };
  clock.drive(loop, s->start(Json::object()) && driver(s, monitor, &clock));
  EXPECT_EQ(master->start_responses.size(), 2u);
  EXPECT_FALSE(s->process_is_running);
}

TEST_F(AccountStopTest, ANewStartReArmsAfterAFiring) {
  auto s = ready(stop_params("", "-200", "alert"));
  monitor->pnls = {-300.0};
  clock.drive(loop, s->start(Json::object()));
  clock.drive(loop, s->start(Json::object()));
  EXPECT_EQ(warnings().size(), 2u);
}

// ---- the close-out --------------------------------------------------------------------

TEST_F(AccountStopTest, TheCloseOutCountsWhatTheAccountStillHoldsAfterThePass) {
  struct Case {
    const char* name;
    std::vector<std::optional<Json>> listings;
    std::map<std::string, Json> results;
    bool mode_known;
    Json expected;
    std::size_t orders;
  };
  const Json none = gp::empty_sides();
  const std::vector<Case> cases = {
      {"all filled", {hedge_account(), none}, {}, true,
       {{"success", 2}, {"fail", 0}, {"skip", 0}, {"error", nullptr}}, 2},
      {"one refused", {hedge_account(), sides(Json::object(), Json{{"BTCUSDT", position(0.01)}})},
       {{"BTCUSDT", Json{{"code", 3001}, {"message", "X"}}}}, true,
       {{"success", 1}, {"fail", 1}, {"skip", 0}, {"error", "X"}}, 2},
      {"partly filled", {sides(Json{{"ETHUSDT", position(2.5)}}, Json::object()),
                         sides(Json{{"ETHUSDT", position(1.5)}}, Json::object())}, {}, true,
       {{"success", 0}, {"fail", 1}, {"skip", 0}, {"error", "ETHUSDT long 未完全成交，剩余 1.5"}}, 1},
      {"unpriced contract", {hedge_account(), sides(Json::object(), Json{{"BTCUSDT", position(0.01)}})},
       {{"BTCUSDT", nullptr}}, true,
       {{"success", 1}, {"fail", 1}, {"skip", 0}, {"error", "BTCUSDT 无法获取价格，未平仓"}}, 2},
      {"dust", {sides(Json{{"ETHUSDT", position(0.001)}}, Json::object())},
       {{"ETHUSDT", Json{{"skip", true}, {"code", 1}}}}, true,
       {{"success", 0}, {"fail", 0}, {"skip", 1}, {"error", nullptr}}, 1},
      {"listing failed", {std::nullopt}, {}, true, close_out::failed_whole(close_out::LISTING_FAILED_TEXT), 0},
      {"mode unknown", {hedge_account()}, {}, false, close_out::failed_whole(close_out::MODE_UNKNOWN_TEXT), 0},
      {"re-read failed", {hedge_account(), std::nullopt}, {}, true,
       {{"success", 0}, {"fail", 2}, {"skip", 0}, {"error", "ETHUSDT 平仓结果无法确认; BTCUSDT 平仓结果无法确认"}}, 2},
  };
  for (const Case& c : cases) {
    auto m = std::make_shared<ScriptedMonitor>();
    m->listings = std::deque<std::optional<Json>>(c.listings.begin(), c.listings.end());
    m->results = c.results;
    m->mode_known = c.mode_known;
    const Json result = clock.drive(loop, close_out::close_all_positions(m, false, "[t]", "止损"));
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(m->closes.size(), c.orders) << c.name;
  }
  const Json missing = clock.drive(loop, close_out::close_all_positions(nullptr, false, "[t]", "止损"));
  EXPECT_EQ(missing["fail"], 1);
}
