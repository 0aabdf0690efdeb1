#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "conf/api_code_config.h"
#include "conf/loop_config.h"
#include "dao/db/db.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/status_sender.h"
#include "lib/time_util.h"
#include "support/engine_context.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

using dao_v2::strategy::base_strategy::BaseStrategy;
using lib::Json;
using support::ReportChannel;

constexpr double T0 = 1700000000.0;

// A kind whose status record counts how often it was built.
class CountingStrategy : public BaseStrategy {
 public:
  using BaseStrategy::BaseStrategy;
  int builds = 0;
  bool null_info = false;
  asio::awaitable<Json> get_info() override {
    if (null_info) co_return nullptr;
    Json info = co_await get_base_info();
    info["n"] = ++builds;
    co_return info;
  }
};

class Reports : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~Reports() override { lib::time_util::reset_for_tests(); }

  void SetUp() override {
    loop = conf::loop_config::get_event_loop();
    strategy = std::make_shared<CountingStrategy>(Json::object(), std::weak_ptr<dao_v2::strategy::base_strategy::StrategyMaster>(),
                                                  "sid-1");
    strategy->process_type_name = "dca";
    strategy->conn_dao = channel;
    strategy->engine_context = engine;
  }
  // Starts send_info (of the fixture's strategy unless another is given) as
  // a task of its own; `done` turns true when it returns.
  std::shared_ptr<bool> spawn_send(bool must_send = false, std::shared_ptr<CountingStrategy> sender = nullptr) {
    if (!sender) sender = strategy;
    auto done = std::make_shared<bool>(false);
    conf::loop_config::LoopConfig::run_coroutine_thread_safe(
        [](std::shared_ptr<CountingStrategy> s, bool must, std::shared_ptr<bool> flag) -> asio::awaitable<void> {
          co_await s->send_info(must);
          *flag = true;
        }(sender, must_send, done),
        loop);
    return done;
  }
  template <class T>
  T support_run(asio::awaitable<T> work) {
    return clock.drive(loop, std::move(work));
  }
  void run_until(const std::shared_ptr<bool>& done) { ASSERT_TRUE(clock.run_until(*loop, [&] { return *done; })); }

  support::EngineContextPtr engine = support::fresh_engine();
  conf::loop_config::Loop loop;
  // A context of its own: cases swap the engine, which would take the clock along.
  support::ManualClock clock{T0 + 0.3, T0 + 0.3};
  std::shared_ptr<ReportChannel> channel = std::make_shared<ReportChannel>();
  std::shared_ptr<CountingStrategy> strategy;
};

TEST_F(Reports, FirstSendWaitsForTheIntervalAndRequestsCoalesce) {
  strategy->core.run_state = true;
  // The first send may start only once the whole second is 5 past construction's.
  auto first = spawn_send();
  clock.advance(*loop, 2s);
  EXPECT_TRUE(channel->infos.empty());
  // A burst of requests while the loop waits: one record, built when sent.
  auto second = spawn_send();
  auto third = spawn_send();
  run_until(third);
  EXPECT_TRUE(*second);
  run_until(first);
  ASSERT_EQ(channel->infos.size(), 1u);
  EXPECT_GE(channel->infos[0].time, T0 + 5);
  EXPECT_LT(channel->infos[0].time, T0 + 5.5);
  EXPECT_EQ(channel->infos[0].type, "dcaInfo");
  EXPECT_EQ(channel->infos[0].data["n"], 1);
  EXPECT_EQ(channel->infos[0].data["strategyStatus"], "");
  EXPECT_FALSE(strategy->core.status_sender.busy());

  // Requests during a slow send: one more record, no sooner than 5 s after the last start.
  channel->info_answers.push_back({.delay = 2});
  auto slow = spawn_send();
  clock.advance(*loop, 6s);
  ASSERT_EQ(channel->infos.size(), 2u);
  const double started = channel->infos[1].time;
  spawn_send();
  spawn_send();
  run_until(slow);
  ASSERT_EQ(channel->infos.size(), 3u);
  EXPECT_GE(channel->infos[2].time, started + 5);
  EXPECT_LT(channel->infos[2].time, started + 6);
  EXPECT_EQ(strategy->builds, 3);
}

TEST_F(Reports, NotRunningSendsOnlyWhenForced) {
  auto quiet = spawn_send();
  run_until(quiet);
  EXPECT_TRUE(channel->infos.empty());
  auto forced = spawn_send(true);
  run_until(forced);
  ASSERT_EQ(channel->infos.size(), 1u);
  EXPECT_LT(channel->infos[0].time, T0 + 1);
}

// The run's final record is forced while a send of the running strategy is
// under way: it still goes out, after that send, and its caller waits for it.
TEST_F(Reports, FinalForcedRecordIsNotLostToASendInFlight) {
  strategy->core.run_state = true;
  channel->info_answers.push_back({.delay = 3});
  auto running = spawn_send(true);
  clock.advance(*loop, 1s);
  ASSERT_EQ(channel->infos.size(), 1u);
  strategy->core.run_state = false;
  strategy->strategy_status = "finished";
  auto final_send = spawn_send(true);
  run_until(final_send);
  ASSERT_EQ(channel->infos.size(), 2u);
  EXPECT_EQ(channel->infos[1].data["strategyStatus"], "finished");
  run_until(running);
}

TEST_F(Reports, TheFourthNeedLoginEndsTheLoopOtherRefusalsAreRetried) {
  strategy->core.run_state = true;
  for (int i = 0; i < 6; ++i) channel->info_answers.push_back({.request_code = conf::api_code_config::NEED_LOGIN});
  auto login = spawn_send(true);
  run_until(login);
  EXPECT_EQ(channel->infos.size(), 4u);
  // Sends about one interval apart.
  EXPECT_GE(channel->infos[1].time - channel->infos[0].time, 5);

  channel->infos.clear();
  channel->info_answers.clear();
  for (int i = 0; i < 6; ++i) channel->info_answers.push_back({.request_code = 3001});
  auto other = spawn_send(true);
  clock.advance(*loop, 60s);
  EXPECT_EQ(channel->infos.size(), 7u);  // six refusals, then a success
  EXPECT_TRUE(*other);
}

TEST_F(Reports, NullRecordSendsNothing) {
  strategy->null_info = true;
  auto send = spawn_send(true);
  run_until(send);
  EXPECT_TRUE(channel->infos.empty());
  EXPECT_FALSE(strategy->core.status_sender.busy());
  EXPECT_EQ(strategy->core.status_sender.requests(), 1u);
}

TEST_F(Reports, BaseInfoFieldsAndStopParams) {
  Json fresh = support_run(strategy->get_base_info());
  EXPECT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fresh["triggered"], "0");
  EXPECT_EQ(fresh["updateTime"], std::to_string(static_cast<std::int64_t>(T0)));

  strategy->identifier = "btcusdt:binance";
  strategy->open_trade = 0;
  strategy->open_sheet = -1;
  strategy->open_amount = 0.5;
  strategy->profit_ratio = 0;
  strategy->loss_ratio = 100.0;
  strategy->create_time = 123;
  Json info = support_run(strategy->get_base_info());
  EXPECT_EQ(info["identifier"], "btcusdt:binance");
  EXPECT_FALSE(info.contains("openTrade"));
  EXPECT_FALSE(info.contains("openSheet"));
  EXPECT_EQ(info["openAmount"], "0.5");
  EXPECT_FALSE(info.contains("profitRatio"));
  EXPECT_EQ(info["lossRatio"], "100.0");
  EXPECT_EQ(info["createTime"], "123");

  struct Case {
    std::optional<std::string> key;
    bool error;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, false}, {"finished", false}, {"keyError", true}}) {
    strategy->stop_msg_key = c.key;
    Json stop = support_run(strategy->get_stop_params());
    EXPECT_EQ(stop["error"], c.error);
    EXPECT_EQ(stop["params"], Json::object());
  }
}

TEST_F(Reports, WarningsAndLogLines) {
  support_run(strategy->send_warn("apiKeyError", "fail", Json{{"dbKey", "x"}}));
  ASSERT_EQ(channel->warnings.size(), 1u);
  EXPECT_EQ(channel->warnings[0].type, "dcaWarning");
  EXPECT_EQ(channel->warnings[0].data, Json::parse(R"({"warningKey":"apiKeyError","warningStatus":"fail","params":{"dbKey":"x"}})"));

  support_run(strategy->send_log("orderFail", "error", nullptr, std::string("local"), true));
  support_run(strategy->send_log("orderFail", "log", nullptr, std::nullopt, false));
  support_run(strategy->send_log("", "log"));
  clock.advance(*loop, 1s);
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0].data, Json::parse(R"({"log_type":"error","log_key":"orderFail","params":{}})"));
}

TEST_F(Reports, TradeCacheIsBounded) {
  strategy->cache_trade_limit = 5;
  auto trades = std::make_shared<model::market_data::TradeList>();
  for (int i = 1; i <= 4; ++i) trades->add().price = i;
  support_run(strategy->trade_handler("x", trades));
  support_run(strategy->trade_handler("x", nullptr));
  EXPECT_EQ(strategy->cache_trade.size(), 4u);
  support_run(strategy->trade_handler("x", trades));
  ASSERT_EQ(strategy->cache_trade.size(), 5u);
  EXPECT_EQ(strategy->cache_trade.front().price, 4);  // the oldest went first
  EXPECT_EQ(strategy->cache_trade.back().price, 4);
  EXPECT_EQ(strategy->cache_trade[1].price, 1);
}

// Strategies of a family that spaces its sends start them more than 900 ms
// apart, the later at the first moment past the spacing; a forced send,
// another family and a strategy outside the spacing do not wait.
TEST_F(Reports, FamilySendsAreSpaced) {
  struct Case {
    const char* name;
    std::string type;
    bool spaced, forced;
    double asks_after;  // the second request, seconds after the first
    double delay;       // of the second send start after the first
  };
  const std::vector<Case> cases{
      {"one family: just past 900 ms", "dca", true, false, 0, 0.901},
      {"a request late in the spacing waits for its end", "dca", true, false, 0.4, 0.901},
      {"a forced send goes at once", "dca", true, true, 0, 0},
      {"another family", "grid", true, false, 0, 0},
      {"a strategy outside the spacing", "dca", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine = support::fresh_engine();
    strategy->engine_context = engine;
    auto& family = engine->get<dao_v2::strategy::runtime::status_sender::FamilySpacing>();
    channel->infos.clear();
    auto second = std::make_shared<CountingStrategy>(
        Json::object(), std::weak_ptr<dao_v2::strategy::base_strategy::StrategyMaster>(), "sid-2");
    second->engine_context = engine;
    second->process_type_name = c.type;
    second->conn_dao = channel;
    second->send_info_lock_for_all = c.spaced;
    strategy->send_info_lock_for_all = true;
    // Both past their own interval, both running.
    for (const auto& s : {strategy, second}) s->core.run_state = true;
    clock.advance(*loop, 5s);
    auto first_done = spawn_send(false);
    if (c.asks_after > 0) clock.advance(*loop, std::chrono::milliseconds(std::llround(c.asks_after * 1000)));
    auto second_done = spawn_send(c.forced, second);
    run_until(first_done);
    run_until(second_done);
    ASSERT_EQ(channel->infos.size(), 2u);
    EXPECT_EQ(channel->infos[0].type, "dcaInfo");
    EXPECT_NEAR(channel->infos[1].time - channel->infos[0].time, c.delay, 1e-6);
    // The family's stamp is the start of its latest spaced send.
    const double stamp = c.spaced && c.type == "dca" ? channel->infos[1].time : channel->infos[0].time;
    ASSERT_TRUE(family.latest("dcaInfo").has_value());
    EXPECT_NEAR(static_cast<double>(*family.latest("dcaInfo")), stamp * 1000, 1);
    EXPECT_EQ(family.latest("gridInfo").has_value(), c.type == "grid");
  }
}

}  // namespace
