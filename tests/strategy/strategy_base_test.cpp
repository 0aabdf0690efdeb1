#include "strategy/strategy_base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "support/loop_runner.h"
#include "support/temp_dir.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using lib::request_channel::ProcessPtr;
using strategy::strategy_base::ChannelPtr;
using strategy::strategy_base::RunnerMaster;
using strategy::strategy_base::RunnerPtr;
using strategy::strategy_base::RunnerRegistry;
using strategy::strategy_base::StrategyBase;
using strategy::strategy_base::StrategyContract;
using strategy::strategy_base::StrategyMaster;

// ---- doubles

// The host connection's channel: keeps every call.
class FakeChannel : public lib::request_channel::RequestChannel {
 public:
  struct Call {
    std::string op;
    Json payload;
    std::string type;
    std::optional<double> timeout;
    bool is_need_response = true;
    bool is_log = true;
    // Only observed: the runner hands itself over as the process and holds this channel.
    std::weak_ptr<const lib::request_channel::Process> process;
  };
  std::vector<Call> calls;
  Json answer = Json{{"ok", 1}};

  // The payloads of the "log" reports, in order.
  std::vector<Json> logs() const {
    std::vector<Json> out;
    for (const auto& call : calls) {
      if (call.op == "log") out.push_back(call.payload);
    }
    return out;
  }
  std::vector<std::string> log_keys() const {
    std::vector<std::string> out;
    for (const auto& log : logs()) out.push_back(log.value("log_key", ""));
    return out;
  }

 protected:
  asio::awaitable<Json> send_request_impl(Json data, std::string data_type, std::optional<double> timeout,
                                          bool is_need_response, ProcessPtr process) override {
    calls.push_back({"request", std::move(data), std::move(data_type), timeout, is_need_response, true, process});
    co_return is_need_response ? answer : Json(nullptr);
  }
  asio::awaitable<Json> connect_send_info_impl(Json info, std::string info_type, std::optional<double> timeout,
                                               ProcessPtr process) override {
    calls.push_back({"info", std::move(info), std::move(info_type), timeout, true, true, process});
    co_return answer;
  }
  asio::awaitable<bool> connect_send_warning_impl(Json info, std::string info_type, ProcessPtr process) override {
    calls.push_back({"warning", std::move(info), std::move(info_type), std::nullopt, false, true, process});
    co_return true;
  }
  asio::awaitable<bool> connect_send_log_impl(Json log, std::string log_type, bool is_log,
                                              ProcessPtr process) override {
    calls.push_back({"log", std::move(log), std::move(log_type), std::nullopt, false, is_log, process});
    co_return true;
  }
  asio::awaitable<bool> connect_send_state_impl(Json log, std::string log_type, bool is_log,
                                                ProcessPtr process) override {
    calls.push_back({"state", std::move(log), std::move(log_type), std::nullopt, false, is_log, process});
    co_return true;
  }
  asio::awaitable<bool> send_data_and_not_response_impl(Json data, std::string data_type,
                                                        ProcessPtr process) override {
    calls.push_back({"data", std::move(data), std::move(data_type), std::nullopt, false, true, process});
    co_return true;
  }
  bool queues_reports_impl() const override { return queues; }
  void queue_send_log_impl(Json log, std::string log_type, bool is_log) override {
    calls.push_back({"queued log", std::move(log), std::move(log_type), std::nullopt, false, is_log, {}});
  }

 public:
  bool queues = false;
};

// The command server: holds runners by registry key and forgets them on strategy_close.
class FakeMaster : public RunnerMaster {
 public:
  struct Close {
    std::string strategy_type;
    Json strategy_id;
    ChannelPtr conn_dao;
  };
  std::vector<Close> closes;
  std::map<std::string, RunnerPtr> all_strategy;

  asio::awaitable<void> strategy_close(std::string strategy_type, Json strategy_id, ChannelPtr conn_dao) override {
    all_strategy.erase(lib::pyformat("%s:%s", strategy_id, strategy_type));
    closes.push_back({std::move(strategy_type), std::move(strategy_id), std::move(conn_dao)});
    co_return;
  }
  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  lib::engine_context::EngineContextPtr engine_context() const override { return engine; }
};

// An implementation that records what the runner asks of it.
class FakeStrategy : public StrategyContract {
 public:
  bool running = false;
  std::vector<Json> starts;
  std::vector<Json> close_processes;
  int opened_warns = 0;
  std::function<void()> on_start;  // may throw

  asio::awaitable<void> init(bool) override { co_return; }
  asio::awaitable<void> start(Json params) override {
    starts.push_back(std::move(params));
    if (on_start) on_start();
    co_return;
  }
  asio::awaitable<void> close_process(Json params) override {
    close_processes.push_back(std::move(params));
    running = false;
    co_return;
  }
  bool run_state() const override { return running; }
  asio::awaitable<void> send_opened_warn() override {
    ++opened_warns;
    co_return;
  }
};

// A runner class of a strategy type, as the later runner classes are.
class FakeRunner : public StrategyBase {
 public:
  using StrategyBase::StrategyBase;

  std::vector<bool> init_calls;
  std::vector<std::string> status_at_init;
  std::function<void()> on_init;  // may throw
  std::optional<bool> accept_init_and_stop;  // absent: the base's refusal
  int support_calls = 0;

  asio::awaitable<std::pair<bool, std::string>> init(bool is_continue) override {
    init_calls.push_back(is_continue);
    status_at_init.push_back(process_status);
    if (on_init) on_init();
    co_return std::pair<bool, std::string>{true, ""};
  }
  asio::awaitable<bool> support_init_and_stop() override {
    ++support_calls;
    if (!accept_init_and_stop) co_return co_await StrategyBase::support_init_and_stop();
    co_return *accept_init_and_stop;
  }
};

// ---- running coroutines

// Lets the loop run queued tasks a few turns.
asio::awaitable<void> yield_turns(int turns = 8) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < turns; ++i) co_await asio::post(executor, asio::use_awaitable);
}

template <class T>
T run(asio::awaitable<T> coroutine, bool drain = true) {
  auto loop = std::make_shared<asio::io_context>();
  if constexpr (std::is_void_v<T>) {
    support::run_on(loop, std::move(coroutine));
    if (drain) support::run_on(loop, yield_turns());
  } else {
    T result = support::run_on(loop, std::move(coroutine));
    if (drain) support::run_on(loop, yield_turns());
    return result;
  }
}

CommonException run_raising(asio::awaitable<void> coroutine) {
  try {
    run(std::move(coroutine));
  } catch (const CommonException& e) {
    return e;
  }
  ADD_FAILURE() << "no CommonException";
  return CommonException();
}

void expect_refusal(const CommonException& e) {
  EXPECT_EQ(e.get_message(), "不支持该操作");
  EXPECT_EQ(e.get_code(), 10030);
  EXPECT_EQ(e.get_log_key(), "notSupportMethod");
  EXPECT_EQ(e.get_process_status(), "processError");
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { conf::process_config::reset_for_tests(); }
  void TearDown() override { conf::process_config::reset_for_tests(); }

  std::shared_ptr<FakeRunner> make_runner(Json params = Json::object(), std::string strategy_type = "dca",
                                          Json strategy_id = 7, bool with_strategy = true) {
    auto runner = std::make_shared<FakeRunner>(channel, std::move(strategy_id), std::move(strategy_type),
                                               std::move(params), master);
    if (with_strategy) {
      implementation = std::make_shared<FakeStrategy>();
      runner->strategy = implementation;
    }
    master->all_strategy[lib::pyformat("%s:%s", runner->strategy_id, runner->strategy_type)] = runner;
    return runner;
  }

  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
  std::shared_ptr<FakeMaster> master = std::make_shared<FakeMaster>();
  std::shared_ptr<FakeStrategy> implementation;
};

// What the implementation had seen of a start when the runner's start returned.
asio::awaitable<void> start_and_count(std::shared_ptr<FakeRunner> runner, std::shared_ptr<FakeStrategy> implementation,
                                      std::optional<std::size_t>* starts_on_return) {
  co_await runner->start();
  *starts_on_return = implementation->starts.size();
}

// What the channel had received when the four acknowledgements returned.
asio::awaitable<void> acknowledge_all(std::shared_ptr<FakeRunner> runner, std::shared_ptr<FakeChannel> channel,
                                      std::optional<std::size_t>* sent_on_return) {
  co_await runner->send_receive_close_exit();
  co_await runner->send_receive_cancel_close_exit(Json::object());
  co_await runner->send_receive_quick_close(nullptr, true);
  Json params{{"add_assets", 0}};
  co_await runner->send_receive_add_asset(std::move(params));
  *sent_on_return = channel->calls.size();
}

Json status_record(const std::string& status, const std::string& msg_key = "", Json params = Json::object()) {
  return Json{{"log_type", "log"},   {"log_key", "status"}, {"status", status}, {"msg_key", msg_key},
              {"params", params},    {"strategy_id", 7},    {"strategy_type", "dca"}};
}

// ---- identity and run state

TEST_F(RunnerTest, ConstructionSetsIdentityAndStrategyKey) {
  struct Case {
    Json params;
    std::string key;
  };
  const std::vector<Case> cases = {
      {Json::object(), "dca:7"},
      {Json{{"strategy_key", "abc"}}, "abc"},
      {Json{{"strategy_key", ""}}, ""},
      {Json{{"strategy_key", nullptr}}, "dca:7"},
  };
  for (const auto& c : cases) {
    auto runner = make_runner(c.params, "dca", 7, false);
    EXPECT_EQ(runner->strategy_key, c.key) << c.params;
    EXPECT_EQ(runner->params, c.params);
    EXPECT_EQ(runner->strategy, nullptr);
    EXPECT_FALSE(runner->is_stop);
    EXPECT_EQ(runner->process_status, "starting");
    EXPECT_TRUE(runner->running());
    EXPECT_EQ(runner->get_master(), master);
  }
  EXPECT_TRUE(channel->calls.empty());
}

// The runner keeps the server's context past the server's own end, and its
// strategy reaches that same context through the link; a runner built
// without a master has none to give.
TEST_F(RunnerTest, TheRunnerAndItsStrategyShareTheMastersContext) {
  auto runner = make_runner();
  const auto engine = master->engine;
  master.reset();
  EXPECT_EQ(runner->engine_context(), engine);
  EXPECT_EQ(runner->strategy_master()->engine_context(), engine);

  auto orphan = std::make_shared<FakeRunner>(channel, 8, "dca", Json::object(), nullptr);
  EXPECT_THROW(orphan->engine_context(), std::logic_error);
  EXPECT_EQ(orphan->strategy_master()->engine_context(), nullptr);
}

TEST_F(RunnerTest, ParamsThatAreNoMapAreAParameterError) {
  try {
    make_runner(Json::array({1}));
    FAIL();
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10016);
    EXPECT_EQ(e.get_params(), (Json{{"param", "params"}}));
  }
}

TEST_F(RunnerTest, RunningFollowsTheImplementationOnceNoLongerStarting) {
  struct Case {
    std::string status;
    bool run_state;
    bool running;
  };
  const std::vector<Case> cases = {
      {"starting", false, true},
      {"processRunning", false, false},
      {"processRunning", true, true},
      {"processPausing", true, true},
      {"processStopping", false, false},
  };
  for (const auto& c : cases) {
    auto runner = make_runner();
    runner->process_status = c.status;
    implementation->running = c.run_state;
    EXPECT_EQ(runner->running(), c.running) << c.status << " " << c.run_state;
  }
}

TEST_F(RunnerTest, DefaultHooksAndParamError) {
  auto runner = make_runner();
  EXPECT_TRUE(run(runner->lock_strategy()));
  run(runner->unlock_strategy());
  run(runner->unlock_strategy());
  EXPECT_EQ(run(runner->StrategyBase::init(true)), (std::pair<bool, std::string>{true, ""}));
  EXPECT_EQ(run(runner->StrategyBase::init(false)), (std::pair<bool, std::string>{true, ""}));
  try {
    StrategyBase::param_error("secondary.identifier");
    FAIL();
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_message(), "参数secondary.identifier有误");
    EXPECT_EQ(e.get_log_key(), "params_error");
    EXPECT_EQ(e.get_code(), 10016);
    EXPECT_EQ(e.get_params(), (Json{{"param", "secondary.identifier"}}));
    EXPECT_EQ(e.get_process_status(), "processError");
  }
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(RunnerTest, CheckStrategyReportsAMissingImplementation) {
  auto without = make_runner(Json::object(), "dca", 7, false);
  EXPECT_FALSE(run(without->check_strategy()));
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].payload, (Json{{"log_type", "error"},
                                             {"log_key", "processNotExist"},
                                             {"trading_name", ""},
                                             {"strategy_id", 7},
                                             {"strategy_type", "dca"}}));
  EXPECT_EQ(channel->calls[0].type, "log");

  channel->calls.clear();
  auto with = make_runner();
  EXPECT_TRUE(run(with->check_strategy()));
  EXPECT_TRUE(channel->calls.empty());
}

// ---- start

TEST_F(RunnerTest, StartQueuesTheImplementationAndReturnsAtOnce) {
  auto runner = make_runner();
  std::optional<std::size_t> starts_on_return;
  run(start_and_count(runner, implementation, &starts_on_return));
  EXPECT_EQ(starts_on_return, 0u);  // queued, not yet run
  EXPECT_EQ(runner->process_status, "processRunning");
  ASSERT_EQ(implementation->starts.size(), 1u);
  EXPECT_TRUE(implementation->starts[0].is_null());
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(RunnerTest, InitAndStopIsRefusedByTheBaseAndPassedOnWhenAccepted) {
  const Json command{{"method", "init_and_stop"}, {"x", 1}};
  auto refusing = make_runner();
  expect_refusal(run_raising(refusing->start(command)));
  EXPECT_EQ(refusing->process_status, "starting");
  EXPECT_TRUE(implementation->starts.empty());
  EXPECT_TRUE(channel->calls.empty());

  auto accepting = make_runner();
  accepting->accept_init_and_stop = false;  // the result is not examined
  run(accepting->start(command));
  EXPECT_EQ(accepting->support_calls, 1);
  ASSERT_EQ(implementation->starts.size(), 1u);
  EXPECT_EQ(implementation->starts[0], command);

  for (const Json& other : {Json::object(), Json{{"method", "start"}}}) {
    auto runner = make_runner();
    run(runner->start(other));
    EXPECT_EQ(runner->support_calls, 0);
    EXPECT_EQ(runner->process_status, "processRunning");
  }
}

TEST_F(RunnerTest, StartWithoutImplementationReportsItAndChangesNothing) {
  auto runner = make_runner(Json::object(), "dca", 7, false);
  run(runner->start(Json{{"method", "start"}}));
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processNotExist"});
  EXPECT_EQ(runner->process_status, "starting");
}

TEST_F(RunnerTest, AnErrorEscapingTheQueuedStartIsReportedAsProcessError) {
  struct Case {
    std::function<void()> raise;
    std::string msg_key;
    Json params;
  };
  const std::vector<Case> cases = {
      {[] {
         throw CommonException({.message = "x", .code = 10013, .log_key = "keyError", .params = Json{{"a", 1}}});
       },
       "keyError", Json{{"a", 1}}},
      {[] { throw CommonException("only a message"); }, "processError", Json::object()},
      {[] { throw std::runtime_error("boom"); }, "processError", Json{{"error", "boom"}}},
  };
  for (const auto& c : cases) {
    channel->calls.clear();
    auto runner = make_runner();
    implementation->on_start = c.raise;
    run(runner->start());
    EXPECT_EQ(runner->process_status, "processError");
    ASSERT_EQ(channel->logs().size(), 1u);
    EXPECT_EQ(channel->logs()[0], status_record("processError", c.msg_key, c.params));
  }
}

TEST_F(RunnerTest, AnErrorEscapingTheQueuedStartIsWrittenToTheProcessLog) {
  support::TempDir dir;
  conf::process_config::get().log_path.set(dir.path().string());
  auto runner = make_runner(Json{{"strategy_key", "dca-key"}});
  implementation->on_start = [] { throw std::runtime_error("lost connection"); };
  run(runner->start());
  ASSERT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
  const std::string process_log = support::read_file(dir.path() / "korvalin_log" / "process.log");
  EXPECT_NE(process_log.find("策略dca-key运行异常"), std::string::npos) << process_log;
  EXPECT_NE(process_log.find("lost connection"), std::string::npos) << process_log;
  lib::log_util::reset_for_tests();
}

TEST_F(RunnerTest, StartResponseOfTheBaseIgnoresItsArgument) {
  auto runner = make_runner();
  run(runner->start_response(Json{{"strategy_status", "running"}}));
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].payload, (Json{{"log_type", "log"},
                                             {"log_key", "processStart"},
                                             {"trading_name", ""},
                                             {"strategy_id", 7},
                                             {"strategy_type", "dca"}}));
}

TEST_F(RunnerTest, SendProcessStatusCarriesTheCurrentStatus) {
  auto runner = make_runner();
  runner->process_status = "processPaused";
  run(runner->send_process_status("trading_conf_error", nullptr));
  run(runner->send_process_status());
  run(runner->send_process_status("k", Json{{"p", 2}}));
  EXPECT_EQ(channel->logs(), (std::vector<Json>{status_record("processPaused", "trading_conf_error"),
                                                status_record("processPaused"),
                                                status_record("processPaused", "k", Json{{"p", 2}})}));
}

// ---- pause

TEST_F(RunnerTest, PauseAcknowledgesReportsAndAsksTheImplementationToStop) {
  auto runner = make_runner();
  implementation->running = true;
  const Json command{{"method", "pause"}};
  run(runner->pause(command));
  EXPECT_EQ(channel->log_keys(), (std::vector<std::string>{"receivePause", "status"}));
  EXPECT_EQ(channel->logs()[0], (Json{{"log_type", "log"}, {"log_key", "receivePause"}, {"strategy_id", 7},
                                      {"strategy_type", "dca"}}));
  EXPECT_EQ(channel->logs()[1], status_record("processPausing"));
  EXPECT_EQ(implementation->close_processes, std::vector<Json>{command});
  EXPECT_EQ(runner->process_status, "processPausing");
  EXPECT_FALSE(runner->is_stop);

  channel->calls.clear();
  auto quiet = make_runner();
  run(quiet->pause(nullptr, false));
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"status"});
  EXPECT_EQ(implementation->close_processes, std::vector<Json>{nullptr});
}

TEST_F(RunnerTest, PauseWithoutImplementationChangesNothing) {
  auto runner = make_runner(Json::object(), "dca", 7, false);
  run(runner->pause(Json::object()));
  EXPECT_EQ(channel->log_keys(), (std::vector<std::string>{"receivePause", "processNotExist"}));
  EXPECT_EQ(runner->process_status, "starting");
}

// ---- stop and the end of a runner

TEST_F(RunnerTest, CloseOfAStrategyThatIsNotRunningEndsTheRunnerWithinTheCommand) {
  auto runner = make_runner();
  implementation->running = false;
  runner->process_status = "processRunning";
  run(runner->close(Json{{"method", "stop"}}), false);
  EXPECT_EQ(channel->log_keys(), (std::vector<std::string>{"receiveStop", "status", "processStop"}));
  EXPECT_EQ(channel->logs()[1], status_record("processStopping"));
  EXPECT_EQ(channel->logs()[2], (Json{{"log_type", "log"}, {"log_key", "processStop"}, {"trading_name", ""},
                                      {"strategy_id", 7}, {"strategy_type", "dca"}}));
  ASSERT_EQ(master->closes.size(), 1u);
  EXPECT_EQ(master->closes[0].strategy_type, "dca");
  EXPECT_EQ(master->closes[0].strategy_id, 7);
  EXPECT_EQ(master->closes[0].conn_dao, channel);
  EXPECT_TRUE(master->all_strategy.empty());
  EXPECT_FALSE(runner->is_stop);
  EXPECT_EQ(runner->process_status, "processStopping");
  EXPECT_TRUE(implementation->close_processes.empty());
}

TEST_F(RunnerTest, CloseOfARunningStrategyWaitsForItsCloseResponse) {
  auto runner = make_runner();
  implementation->running = true;
  const Json command{{"method", "stop"}};
  run(runner->close(command, false));
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"status"});
  EXPECT_EQ(implementation->close_processes, std::vector<Json>{command});
  EXPECT_TRUE(runner->is_stop);
  EXPECT_TRUE(master->closes.empty());

  // The implementation winds down and calls back without a stop flag: the stop path.
  run(runner->close_response());
  EXPECT_EQ(channel->log_keys().back(), "processStop");
  EXPECT_FALSE(runner->is_stop);
  EXPECT_EQ(master->closes.size(), 1u);
}

TEST_F(RunnerTest, CloseWithoutImplementationKeepsTheRunner) {
  auto runner = make_runner(Json::object(), "dca", 7, false);
  run(runner->close());
  EXPECT_EQ(channel->log_keys(), (std::vector<std::string>{"receiveStop", "processNotExist"}));
  EXPECT_FALSE(runner->is_stop);
  EXPECT_TRUE(master->closes.empty());
  EXPECT_EQ(master->all_strategy.size(), 1u);
}

TEST_F(RunnerTest, ThePausePathDeregistersOnlyWhileAllStrategiesAreBeingStopped) {
  auto runner = make_runner();
  run(runner->close_response());  // is_stop false: pause path
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processPause"});
  EXPECT_TRUE(master->closes.empty());
  EXPECT_EQ(master->all_strategy.size(), 1u);

  conf::process_config::get().all_strategy_state = false;
  run(runner->close_response(false));
  EXPECT_EQ(master->closes.size(), 1u);
  EXPECT_TRUE(master->all_strategy.empty());
  EXPECT_EQ(runner->process_status, "starting");  // the base never changes it here
}

TEST_F(RunnerTest, TheStopOfAThreeStepHedgeReportsItsOpenedPositionFirst) {
  auto runner = make_runner(Json::object(), "3step", 7);
  run(runner->close_response(false, nullptr));
  EXPECT_EQ(implementation->opened_warns, 0);
  run(runner->close_response(true, nullptr));
  EXPECT_EQ(implementation->opened_warns, 1);

  auto other = make_runner();
  run(other->close_response(true));
  EXPECT_EQ(implementation->opened_warns, 0);
}

TEST_F(RunnerTest, FinalRecordTakesMessageFieldsFromAMapOfStopParams) {
  struct Case {
    Json stop_params;
    Json extra;
  };
  const std::vector<Case> cases = {
      {Json{{"log_key", "futureHasBalance"}, {"log_type", "error"}},
       Json{{"message_key", "futureHasBalance"}, {"message_type", "error"}}},
      {Json{{"log_key", "futureHasBalance"}}, Json::object()},
      {Json{{"log_key", "k"}, {"log_type", nullptr}}, Json::object()},
      {Json{{"params", Json{{"a", 1}}}}, Json{{"message_params", Json{{"a", 1}}}}},
      {Json{{"params", 0}}, Json{{"message_params", 0}}},
      {Json{{"log_key", ""}, {"log_type", 0}, {"params", ""}},
       Json{{"message_key", ""}, {"message_type", 0}, {"message_params", ""}}},
      {Json{{"params", nullptr}}, Json::object()},
      {Json::array({"log_key"}), Json::object()},
      {Json("text"), Json::object()},
      {Json{{"trading_name", "x"}, {"log_type", "error"}}, Json::object()},
  };
  for (const auto& c : cases) {
    channel->calls.clear();
    auto runner = make_runner();
    run(runner->close_response(true, c.stop_params));
    Json expected{{"log_type", "log"}, {"log_key", "processStop"}, {"trading_name", ""}};
    for (const auto& [key, value] : c.extra.items()) expected[key] = value;
    expected["strategy_id"] = 7;
    expected["strategy_type"] = "dca";
    ASSERT_EQ(channel->logs().size(), 1u);
    EXPECT_EQ(channel->logs()[0], expected) << c.stop_params;
  }
}

TEST_F(RunnerTest, ARunnerOutlivesItsDeregistration) {
  std::weak_ptr<FakeRunner> weak;
  {
    auto runner = make_runner();
    weak = runner;
  }
  ASSERT_FALSE(weak.expired());  // held by the master alone
  auto* raw = weak.lock().get();
  run(raw->close_response(true));
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processStop"});
  channel->calls.clear();  // the recorded calls hold the runner as their process
  EXPECT_TRUE(weak.expired());
}

// What a strategy calls back through its master: the runner's own answers.
asio::awaitable<void> answer_through(std::weak_ptr<StrategyMaster> link) {
  auto held = link.lock();
  if (!held) {
    ADD_FAILURE() << "no master";
    co_return;
  }
  Json start_params = Json::object();
  start_params["strategy_status"] = "running";
  co_await held->start_response(std::move(start_params));
  Json stop_params = Json::object();
  stop_params["log_key"] = "k";
  stop_params["log_type"] = "t";
  co_await held->close_response(true, std::move(stop_params));
}

TEST_F(RunnerTest, TheStrategysMasterIsTheRunnerForAsLongAsTheRunnerLives) {
  std::weak_ptr<FakeRunner> weak;
  std::weak_ptr<StrategyMaster> link;
  {
    auto runner = make_runner();
    weak = runner;
    link = runner->strategy_master();
  }
  // The link owns nothing of its own: it counts as the runner, which the server alone holds.
  ASSERT_FALSE(link.expired());
  EXPECT_EQ(link.use_count(), weak.use_count());
  run(answer_through(link));
  EXPECT_EQ(channel->log_keys(), (std::vector<std::string>{"processStart", "processStop"}));
  EXPECT_EQ(channel->logs()[1]["message_key"], "k");
  EXPECT_TRUE(master->all_strategy.empty());
  channel->calls.clear();  // the recorded calls hold the runner as their process
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(link.expired());

  FakeRunner unowned(channel, 7, "dca", Json::object(), master);
  EXPECT_EQ(unowned.strategy_master(), nullptr);
}

// An implementation that lives as the real ones do: it runs until asked to
// stop and then reports its end to its runner.
class LivingStrategy : public FakeStrategy {
 public:
  std::weak_ptr<StrategyBase> runner;

  asio::awaitable<void> start(Json params) override {
    starts.push_back(std::move(params));
    running = true;
    auto master = runner.lock();
    co_await master->start_response();
    while (running) co_await yield_turns(1);
    co_await master->close_response();
  }
};

asio::awaitable<void> start_then_stop(RunnerPtr runner, std::vector<std::string>* status_while_running) {
  co_await runner->start();
  co_await yield_turns(4);
  status_while_running->push_back(runner->process_status);
  status_while_running->push_back(runner->running() ? "running" : "not running");
  Json command{{"method", "stop"}};
  co_await runner->close(std::move(command));
  co_await yield_turns(4);
}

TEST_F(RunnerTest, AStopCommandEndsARunningStrategyThroughItsOwnCallback) {
  auto runner = make_runner();
  auto living = std::make_shared<LivingStrategy>();
  living->runner = runner;
  runner->strategy = living;
  std::vector<std::string> seen;
  run(start_then_stop(runner, &seen));
  EXPECT_EQ(seen, (std::vector<std::string>{"processRunning", "running"}));
  EXPECT_EQ(channel->log_keys(), (std::vector<std::string>{"processStart", "receiveStop", "status", "processStop"}));
  EXPECT_EQ(living->close_processes, (std::vector<Json>{Json{{"method", "stop"}}}));
  EXPECT_FALSE(runner->running());
  EXPECT_FALSE(runner->is_stop);
  EXPECT_EQ(master->closes.size(), 1u);
  EXPECT_TRUE(master->all_strategy.empty());
}

// ---- optional commands and acknowledgements

TEST_F(RunnerTest, OptionalCommandsAreRefused) {
  auto runner = make_runner();
  const Json any{{"method", "x"}};
  std::vector<std::function<asio::awaitable<void>()>> commands = {
      [&] { return runner->stop_check(any); },          [&] { return runner->add_assets(any, false); },
      [&] { return runner->close_exit(); },             [&] { return runner->cancel_close_exit(any); },
      [&] { return runner->quick_close(nullptr); },     [&] { return runner->reset_strategy_conf(any); },
      [&] { return runner->trigger(); },                [&] { return runner->handler_other(any); },
  };
  for (auto& command : commands) expect_refusal(run_raising(command()));
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_EQ(runner->process_status, "starting");

  // And the implementation's optional operations refuse likewise.
  class Bare : public FakeStrategy {};
  auto bare = std::make_shared<Bare>();
  for (auto op : {&StrategyContract::pause, &StrategyContract::trigger, &StrategyContract::stop_check,
                   &StrategyContract::reset_conf, &StrategyContract::handler_signal}) {
    expect_refusal(run_raising(((*bare).*op)(any)));
  }
}

TEST_F(RunnerTest, AcknowledgementsAreQueuedAndNotAwaited) {
  auto runner = make_runner();
  std::optional<std::size_t> sent_on_return;
  run(acknowledge_all(runner, channel, &sent_on_return));
  EXPECT_EQ(sent_on_return, 0u);
  EXPECT_EQ(channel->log_keys(), (std::vector<std::string>{"receiveCloseAndStop", "receiveCancelCloseStop",
                                                           "receiveQuickClose", "receiveAddAssets"}));
  EXPECT_EQ(channel->logs()[3], (Json{{"log_type", "log"}, {"log_key", "receiveAddAssets"},
                                      {"params", Json{{"change", 0}}}, {"strategy_id", 7},
                                      {"strategy_type", "dca"}}));

  channel->calls.clear();
  for (const Json& params : {Json{{"add_assets", nullptr}}, Json(nullptr), Json::array({1})}) {
    run(runner->send_receive_add_asset(params));
  }
  for (const auto& log : channel->logs()) EXPECT_EQ(log["params"], (Json{{"change", ""}}));

  channel->calls.clear();
  run(runner->send_receive_add_asset(Json{{"add_assets", 5}}, false));
  run(runner->send_receive_close_exit(nullptr, false));
  run(runner->send_receive_cancel_close_exit(nullptr, false));
  run(runner->send_receive_quick_close(nullptr, false));
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(RunnerTest, ScriptRequestsGetTheDefaultAnswerOnTheRequestingChannel) {
  auto runner = make_runner();
  auto requesting = std::make_shared<FakeChannel>();
  run(runner->handler_script_request(requesting, Json{{"id", "7"}}));
  run(runner->handler_script_request(requesting, nullptr));
  EXPECT_TRUE(channel->calls.empty());
  ASSERT_EQ(requesting->calls.size(), 2u);
  EXPECT_EQ(requesting->calls[0].type, "script_request");
  EXPECT_FALSE(requesting->calls[0].is_need_response);
  EXPECT_EQ(requesting->calls[0].payload,
            (Json{{"method", "response"}, {"code", 20002}, {"id", "7"}, {"extra", ""}, {"data", Json::object()}}));
  EXPECT_EQ(requesting->calls[1].payload["id"], "");
  EXPECT_EQ(requesting->calls[1].payload["extra"], "");
}

// ---- forwarding

TEST_F(RunnerTest, RequestsCarryTheIdentityAndTheRunnerAsProcess) {
  auto runner = make_runner();
  lib::request_channel::RequestChannel& as_channel = *runner;
  EXPECT_EQ(run(as_channel.send_request(Json::object(), "data", 12.5, true)), (Json{{"ok", 1}}));
  ASSERT_EQ(channel->calls.size(), 1u);
  const auto& call = channel->calls[0];
  EXPECT_EQ(call.payload, (Json{{"strategy_id", 7}, {"strategy_type", "dca"}}));
  EXPECT_EQ(call.type, "data");
  EXPECT_EQ(call.timeout, 12.5);
  EXPECT_TRUE(call.is_need_response);
  EXPECT_EQ(call.process.lock().get(), static_cast<const lib::request_channel::Process*>(runner.get()));

  EXPECT_TRUE(run(as_channel.send_request(Json::object(), "data", std::nullopt, false)).is_null());
  EXPECT_FALSE(channel->calls[1].is_need_response);

  struct Case {
    Json payload;
    Json sent;
  };
  const std::vector<Case> cases = {
      {Json{{"strategy_id", nullptr}}, Json{{"strategy_id", 7}, {"strategy_type", "dca"}}},
      {Json{{"strategy_id", ""}}, Json{{"strategy_id", ""}, {"strategy_type", "dca"}}},
      {Json{{"strategy_id", 9}, {"strategy_type", "arb"}}, Json{{"strategy_id", 9}, {"strategy_type", "arb"}}},
      {Json::array({1, 2}), Json::array({1, 2})},
      {Json("text"), Json("text")},
  };
  for (const auto& c : cases) {
    channel->calls.clear();
    run(as_channel.send_request(c.payload));
    EXPECT_EQ(channel->calls.at(0).payload, c.sent) << c.payload;
  }
}

TEST_F(RunnerTest, ReportsAndInfoAreForwardedWithTheirTypes) {
  auto runner = make_runner();
  EXPECT_EQ(run(runner->connect_send_info(Json{{"a", 1}}, "status", 3.0)), (Json{{"ok", 1}}));
  EXPECT_TRUE(run(runner->connect_send_warning(Json{{"a", 1}})));
  EXPECT_TRUE(run(runner->connect_send_log(Json{{"a", 1}}, "error", false)));
  EXPECT_TRUE(run(runner->connect_send_state(Json{{"a", 1}})));
  const Json tagged{{"a", 1}, {"strategy_id", 7}, {"strategy_type", "dca"}};
  ASSERT_EQ(channel->calls.size(), 4u);
  EXPECT_EQ(channel->calls[0].op, "info");
  EXPECT_EQ(channel->calls[0].type, "status");
  EXPECT_EQ(channel->calls[0].timeout, 3.0);
  EXPECT_EQ(channel->calls[1].op, "warning");
  EXPECT_EQ(channel->calls[1].type, "warning");
  EXPECT_EQ(channel->calls[2].op, "log");
  EXPECT_EQ(channel->calls[2].type, "error");
  EXPECT_FALSE(channel->calls[2].is_log);
  EXPECT_EQ(channel->calls[3].op, "state");
  EXPECT_EQ(channel->calls[3].type, "state");
  EXPECT_TRUE(channel->calls[3].is_log);
  for (const auto& call : channel->calls) {
    EXPECT_EQ(call.payload, tagged) << call.op;
    EXPECT_EQ(call.process.lock().get(), static_cast<const lib::request_channel::Process*>(runner.get()));
  }
}

TEST_F(RunnerTest, AQueuedLogIsForwardedWithTheIdentityWhereTheChannelQueues) {
  auto runner = make_runner();
  EXPECT_FALSE(runner->queues_reports());
  channel->queues = true;
  ASSERT_TRUE(runner->queues_reports());
  runner->queue_send_log(Json{{"ratio", "1.5%"}}, "ratio", false);
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].op, "queued log");
  EXPECT_EQ(channel->calls[0].type, "ratio");
  EXPECT_FALSE(channel->calls[0].is_log);
  EXPECT_EQ(channel->calls[0].payload, (Json{{"ratio", "1.5%"}, {"strategy_id", 7}, {"strategy_type", "dca"}}));
}

TEST_F(RunnerTest, UploadsSetTheMethodBeforeTheIdentityAndGoOutAsData) {
  auto runner = make_runner();
  EXPECT_TRUE(run(runner->connect_send_upload(Json{{"method", "old"}, {"balance", 3}})));
  EXPECT_TRUE(run(runner->connect_send_upload(Json{{"balance", 3}}, "uploadPosition")));
  EXPECT_TRUE(run(runner->connect_send_upload(Json::array({1}))));
  ASSERT_EQ(channel->calls.size(), 3u);
  for (const auto& call : channel->calls) {
    EXPECT_EQ(call.op, "data");
    EXPECT_EQ(call.type, "data");
  }
  EXPECT_EQ(lib::pyformat("%s", channel->calls[0].payload),
            "{'method': 'uploadBalance', 'balance': 3, 'strategy_id': 7, 'strategy_type': 'dca'}");
  EXPECT_EQ(lib::pyformat("%s", channel->calls[1].payload),
            "{'balance': 3, 'method': 'uploadPosition', 'strategy_id': 7, 'strategy_type': 'dca'}");
  EXPECT_EQ(channel->calls[2].payload, Json::array({1}));
}

// ---- the factory

class FactoryTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    registry.add("gridOpen", [this](ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
                                    std::shared_ptr<RunnerMaster> owner) -> RunnerPtr {
      ++constructed;
      auto runner = std::make_shared<FakeRunner>(std::move(conn_dao), std::move(strategy_id),
                                                 std::move(strategy_type), std::move(params), std::move(owner));
      runner->process_status = "processPaused";  // the factory puts it back to "starting" before init
      runner->on_init = on_init;
      last = runner;
      return runner;
    });
  }

  RunnerPtr build(std::string strategy_type, bool is_continue = false) {
    return run(strategy::strategy_base::get_strategy(registry, 7, std::move(strategy_type), channel,
                                                     Json{{"a", 1}}, master, is_continue));
  }
  CommonException build_raising(std::string strategy_type) {
    try {
      build(std::move(strategy_type));
    } catch (const CommonException& e) {
      return e;
    }
    ADD_FAILURE() << "no CommonException";
    return CommonException();
  }

  RunnerRegistry registry;
  int constructed = 0;
  std::function<void()> on_init;
  std::shared_ptr<FakeRunner> last;
};

TEST_F(FactoryTest, TheTableHoldsTheTypesAsGiven) {
  EXPECT_EQ(strategy::strategy_base::RUNNER_TABLE.size(), 28u);
  EXPECT_EQ(strategy::strategy_base::RUNNER_TABLE[0].strategy_type, "3step");
  EXPECT_EQ(strategy::strategy_base::find_runner_kind("3step")->runner_class, "ThreeStrategy");
  EXPECT_EQ(strategy::strategy_base::find_runner_kind("gridOpen")->runner_class, "GridStrategy");
  EXPECT_EQ(strategy::strategy_base::find_runner_kind("orderMonitorMulti")->runner_class,
            "OrderMonitorMultiStrategy");
  EXPECT_EQ(strategy::strategy_base::find_runner_kind("GridOpen"), nullptr);
  EXPECT_THROW(registry.add("nope", nullptr), std::invalid_argument);
}

TEST_F(FactoryTest, BuildsAndInitialisesTheRunnerOfTheType) {
  for (bool is_continue : {false, true}) {
    RunnerPtr runner = build("gridOpen", is_continue);
    ASSERT_EQ(runner, last);
    EXPECT_EQ(last->init_calls, std::vector<bool>{is_continue});
    EXPECT_EQ(last->status_at_init, std::vector<std::string>{"starting"});
    EXPECT_EQ(runner->process_status, "starting");
    EXPECT_EQ(runner->strategy_type, "gridOpen");
    EXPECT_EQ(runner->strategy_id, 7);
    EXPECT_EQ(runner->params, (Json{{"a", 1}}));
    EXPECT_EQ(runner->conn_dao, channel);
    EXPECT_EQ(runner->get_master(), master);
  }
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(FactoryTest, RefusesUnknownAndNotYetBuiltTypes) {
  for (const char* type : {"gridopen", "GridOpen", "grid_open", "", "3Step"}) {
    const CommonException e = build_raising(type);
    EXPECT_EQ(e.get_message(), "策略类型有误") << type;
    EXPECT_EQ(e.get_code(), 10003);
    EXPECT_EQ(e.get_log_key(), "strategy_type_miss");
    EXPECT_EQ(e.get_process_status(), "processError");
  }
  expect_refusal(build_raising("3step"));
  expect_refusal(build_raising("orderMonitorMulti"));
  EXPECT_EQ(constructed, 0);
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(FactoryTest, ErrorsOfInitAndOfTheConstructorReachTheCaller) {
  on_init = [] {
    throw CommonException({.message = "获取交易对%s配置有误", .code = 10013, .log_key = "trading_conf_error",
                           .params = Json{{"p", 1}}});
  };
  const CommonException e = build_raising("gridOpen");
  EXPECT_EQ(e.get_code(), 10013);
  EXPECT_EQ(e.get_log_key(), "trading_conf_error");
  EXPECT_EQ(e.get_params(), (Json{{"p", 1}}));

  registry.add("draw", [](ChannelPtr, Json, std::string, Json, std::shared_ptr<RunnerMaster>) -> RunnerPtr {
    return nullptr;
  });
  const CommonException none = build_raising("draw");
  EXPECT_EQ(none.get_message(), "策略初始化有误");
  EXPECT_EQ(none.get_code(), 10012);
  EXPECT_EQ(none.get_log_key(), "strategy_init_error");

  registry.clear();
  expect_refusal(build_raising("gridOpen"));
}

TEST_F(FactoryTest, TheProcessRegistryServesTheStaticFactory) {
  auto& global = strategy::strategy_base::runner_registry();
  global.add("twap", [](ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
                        std::shared_ptr<RunnerMaster> owner) -> RunnerPtr {
    return std::make_shared<FakeRunner>(std::move(conn_dao), std::move(strategy_id), std::move(strategy_type),
                                        std::move(params), std::move(owner));
  });
  RunnerPtr runner = run(StrategyBase::get_strategy("s1", "twap", channel, Json::object(), master, true));
  EXPECT_EQ(runner->strategy_key, "twap:s1");
  EXPECT_EQ(dynamic_cast<FakeRunner&>(*runner).init_calls, std::vector<bool>{true});
  global.clear();
}

}  // namespace
