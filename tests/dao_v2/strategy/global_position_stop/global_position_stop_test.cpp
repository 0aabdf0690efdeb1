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
#include "dao_v2/strategy/global_position_stop/global_position_stop_multi.h"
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

// ---- the multi-account stop -----------------------------------------------------------

namespace {

namespace multi = dao_v2::strategy::global_position_stop::global_position_stop_multi;

Json multi_params(Json config_list, const char* loss = "-200", const char* mode = "auto") {
  Json params = stop_params("", loss, mode);
  params.erase("api_key_id");
  params["config_list"] = std::move(config_list);
  return params;
}

Json account(const char* key, const char* name = nullptr) {
  Json entry = {{"api_key_id", key}, {"trade_type", "futures"}};
  if (name) entry["account_name"] = name;
  return entry;
}

class MultiAccountStopTest : public AccountStopTest {
 protected:
  std::shared_ptr<multi::GlobalPositionStopMulti> multi_built(Json params) {
    auto made = std::make_shared<multi::GlobalPositionStopMulti>(std::move(params), master, "12345");
    made->conn_dao = channel;
    made->make_monitor = [this](dao_v2::common::global_position_factory::DaoArgs args)
        -> asio::awaitable<gp::GlobalPositionDaoPtr> {
      asked.push_back(args.api_key_id);
      auto found = monitors.find(args.api_key_id);
      if (found == monitors.end()) throw std::runtime_error("创建失败");
      co_return found->second;
    };
    return made;
  }
  std::shared_ptr<multi::GlobalPositionStopMulti> multi_ready(Json params) {
    auto made = multi_built(std::move(params));
    clock.drive(loop, made->init());
    return made;
  }
  std::shared_ptr<ScriptedMonitor> add_monitor(const std::string& key) {
    auto made = std::make_shared<ScriptedMonitor>();
    monitors[key] = made;
    return made;
  }
  std::map<std::string, std::shared_ptr<ScriptedMonitor>> monitors;
};

}  // namespace

TEST_F(MultiAccountStopTest, SetsUpEveryListedAccountItCanAndRefusesAListWithoutOne) {
  add_monitor("K1");
  add_monitor("K2");
  // No key, a failed set-up and a repeated key: two accounts.
  auto s = multi_ready(multi_params(Json::array({account("K1", "主"), Json{{"trade_type", "futures"}},
                                                 account("K9"), account("K2"), account("K1", "又一个")})));
  ASSERT_EQ(s->accounts.size(), 2u);
  EXPECT_EQ(s->accounts[0].api_key_id, "K1");
  EXPECT_EQ(s->accounts[0].account_name, "又一个");
  EXPECT_EQ(s->accounts[1].account_name, "K2");
  EXPECT_EQ(s->monitor_name, "主账户");

  struct Case {
    Json config_list;
    const char* param;
  };
  const std::vector<Case> cases = {
      {Json::array(), "config_list"},
      {nullptr, "config_list"},
      {Json::array({account("K9")}), "无法初始化任何账户DAO"},
  };
  for (const Case& c : cases) {
    try {
      clock.drive(loop, multi_built(multi_params(c.config_list))->init());
      ADD_FAILURE() << c.param << " was accepted";
    } catch (const exceptions::common_exception::CommonException& e) {
      EXPECT_EQ(e.get_code(), 10016) << c.param;
      EXPECT_EQ(e.params, (Json{{"param", c.param}})) << c.param;
    }
  }
}

TEST_F(MultiAccountStopTest, OneAccountFiresAndIsClosedWhileTheOthersAreStillWatched) {
  auto k1 = add_monitor("K1");
  auto k2 = add_monitor("K2");
  k1->pnls = {-150.0, -210.5};
  k1->listings = {hedge_account(), gp::empty_sides()};
  // K2's read fails once: an account is judged only on a total read in the same check.
  k2->pnls = {-100.0, std::nullopt, -50.0};
  auto s = multi_ready(multi_params(Json::array({account("K1", "主"), account("K2", "副")})));
  using namespace boost::asio::experimental::awaitable_operators;
  auto driver = [](std::shared_ptr<multi::GlobalPositionStopMulti> strategy,
                   std::shared_ptr<ScriptedMonitor> watched) -> Coroutine {
    co_await lib::time_util::wait_for(21s);
    EXPECT_EQ(watched->reads, 4) << "the account that did not fire is still watched";
    // Stopping the last watched account by hand ends the watch.
    const Json stopped = co_await strategy->stop_single_account("K2");
    EXPECT_EQ(stopped["success"], true) << stopped.dump();
    EXPECT_EQ(stopped["message"], "账户已终止监控");
  };
  clock.drive(loop, s->start(Json::object()) && driver(s, k2));
  EXPECT_EQ(k1->reads, 2) << "a fired account is read no more";
  EXPECT_EQ(k1->closes, (std::vector<std::string>{"ETHUSDT long 2.5", "BTCUSDT short 0.01"}));
  EXPECT_TRUE(k2->closes.empty());
  ASSERT_EQ(channel->warnings.size(), 2u);
  const Json trigger = channel->warnings[0].data;
  EXPECT_EQ(channel->warnings[0].type, "global_position_stop_multiWarning");
  EXPECT_EQ(trigger["warningKey"], "globalPositionMultiAccountTrigger");
  EXPECT_EQ(trigger["warningStatus"], "success");
  EXPECT_EQ(trigger["params"]["api_key_id"], "K1");
  EXPECT_EQ(trigger["params"]["account_name"], "主");
  EXPECT_EQ(trigger["params"]["multiAccount"], true);
  EXPECT_EQ(trigger["params"]["currentPnl"], -210.5);
  EXPECT_EQ(trigger["params"]["thresholdValue"], -200.0);
  EXPECT_EQ(trigger["params"]["closeResult"], (Json{{"successCount", 2}, {"failCount", 0}, {"skipCount", 0}}));
  const Json stop = channel->warnings[1].data;
  EXPECT_EQ(stop["warningKey"], "globalPositionMultiAccountStop");
  EXPECT_EQ(stop["params"]["actionType"], "manual_stop");
  EXPECT_EQ(stop["params"]["api_key_id"], "K2");
  EXPECT_FALSE(s->process_is_running);
}

TEST_F(MultiAccountStopTest, AccountCommandsFollowTheAccountsState) {
  add_monitor("K1")->pnls = {-100.0};
  add_monitor("K2")->pnls = {-100.0};
  auto s = multi_ready(multi_params(Json::array({account("K1"), account("K2")})));
  // Before any run the states are not there yet.
  EXPECT_EQ(clock.drive(loop, s->pause_single_account("K1"))["message"], "账户状态未初始化");
  EXPECT_EQ(clock.drive(loop, s->pause_single_account("K9"))["message"], "账户不存在");
  struct Step {
    const char* method;
    const char* key;
    bool success;
    const char* message;
  };
  // Stopping the second account by hand leaves nothing watched: the run ends.
  static const std::vector<Step> steps = {
      {"resume", "K1", false, "账户未暂停"},       {"pause", "K1", true, "账户已暂停监控"},
      {"pause", "K1", false, "账户已暂停"},        {"resume", "K1", true, "账户已恢复监控"},
      {"stop", "K1", true, "账户已终止监控"},      {"stop", "K1", false, "账户已触发"},
      {"pause", "K1", false, "账户已触发或已停止"}, {"resume", "K1", false, "账户已终止，无法恢复"},
      {"stop", "K9", false, "账户不存在"},         {"stop", "K2", true, "账户已终止监控"},
  };
  auto driver = [](std::shared_ptr<multi::GlobalPositionStopMulti> strategy) -> Coroutine {
    co_await lib::time_util::wait_for(6s);
    for (const Step& step : steps) {
      const std::string method = step.method;
      Json answer;
      if (method == "stop") answer = co_await strategy->stop_single_account(step.key);
      if (method == "pause") answer = co_await strategy->pause_single_account(step.key);
      if (method == "resume") answer = co_await strategy->resume_single_account(step.key);
      EXPECT_EQ(answer["success"], step.success) << step.method << " " << step.key << " " << answer.dump();
      EXPECT_EQ(answer["message"], step.message) << step.method << " " << step.key;
      if (step.success) EXPECT_EQ(answer["api_key_id"], step.key);
    }
  };
  using namespace boost::asio::experimental::awaitable_operators;
  clock.drive(loop, s->start(Json::object()) && driver(s));
  EXPECT_FALSE(s->process_is_running);
  EXPECT_EQ(monitors["K1"]->reads, 1);
}
