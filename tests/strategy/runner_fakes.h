// Doubles for the runner tests: a host channel that keeps the reports and
// answers requests from a script, a command server that registers and forgets
// runners, and implementing strategies that behave as second-generation
// strategies do towards their runner (start, pause, trigger, stop, reports).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao/coin.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "strategy/impl_registry.h"
#include "strategy/strategy_base.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"

namespace runner_fakes {

namespace asio = boost::asio;
using lib::Json;
using strategy::impl_registry::ConstructionArgs;
using strategy::impl_registry::ImplRegistry;
using strategy::strategy_base::ChannelPtr;
using strategy::strategy_base::RunnerMaster;
using strategy::strategy_base::RunnerPtr;
using strategy::strategy_base::StrategyBase;

// The host connection's channel: requests answered from the script of
// support::FakeChannel, every log report kept.
class RecordingChannel : public support::FakeChannel {
 public:
  std::vector<Json> logs;

  std::vector<Json> status_reports() const {
    std::vector<Json> out;
    for (const Json& log : logs) {
      if (log.value("log_key", "") == "status") out.push_back(log);
    }
    return out;
  }
  std::vector<std::string> log_keys() const {
    std::vector<std::string> out;
    for (const Json& log : logs) out.push_back(log.value("log_key", ""));
    return out;
  }
  // The identifiers whose pair configuration was asked of the host.
  std::vector<std::string> conf_requests() const {
    std::vector<std::string> out;
    for (const Call& call : calls) {
      if (call.data.value("method", "") == "conf") out.push_back(call.data.value("db_key", ""));
    }
    return out;
  }

 protected:
  asio::awaitable<bool> connect_send_log_impl(Json log, std::string, bool, lib::request_channel::ProcessPtr) override {
    logs.push_back(std::move(log));
    co_return true;
  }
};

// The command server: the runners it holds, by "id:type", and the ends it was told of.
class FakeMaster : public RunnerMaster {
 public:
  std::map<std::string, RunnerPtr> all_strategy;
  std::vector<std::string> closed;

  void enter(const RunnerPtr& runner) { all_strategy[key(runner->strategy_id, runner->strategy_type)] = runner; }
  bool holds(const RunnerPtr& runner) const {
    return all_strategy.count(key(runner->strategy_id, runner->strategy_type)) != 0;
  }
  asio::awaitable<void> strategy_close(std::string strategy_type, Json strategy_id, ChannelPtr) override {
    closed.push_back(key(strategy_id, strategy_type));
    all_strategy.erase(key(strategy_id, strategy_type));
    co_return;
  }
  // The server's context, a fresh one per master.
  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  lib::engine_context::EngineContextPtr engine_context() const override { return engine; }

 private:
  static std::string key(const Json& id, const std::string& type) { return lib::pyformat("%s:%s", id, type); }
};

class FakeImplementation;

// What the fake classes do, shared by every object they build.
struct FakeScript {
  std::function<void(const ConstructionArgs&)> on_construct;  // may throw
  std::function<void(FakeImplementation&)> on_init;           // may throw
  std::string initial_status = "running";                     // or "waitTrigger"
  // Ends its run as the plain base's classes do: close_response(stop_by_self),
  // absent unless it stopped by itself, so the runner's own stop flag decides.
  bool plain_end = false;
  std::vector<std::shared_ptr<FakeImplementation>> built;
};

// A second-generation strategy as its runner sees it.
class FakeImplementation : public strategy::strategy_base::StrategyContract,
                           public strategy::impl_registry::OptionalOperations {
 public:
  FakeImplementation(std::string class_name_, const ConstructionArgs& args, std::shared_ptr<FakeScript> script_)
      : class_name(std::move(class_name_)),
        params(args.params),
        master(args.master),
        strategy_id(args.strategy_id),
        options(args.options),
        script(script_),
        strategy_status(script_->initial_status) {}

  // The runner, set by the runner after construction; held weakly as the runner owns this object.
  std::weak_ptr<lib::request_channel::RequestChannel> conn_dao;

  asio::awaitable<void> init(bool is_continue) override {
    ++init_calls;
    init_continue = is_continue;
    const auto own = script.lock();
    if (own && own->on_init) own->on_init(*this);
    co_return;
  }

  asio::awaitable<void> start(Json start_params) override {
    starts.push_back(start_params);
    run_state_ = true;
    exit_state = false;
    co_await send_start_response();
    auto executor = co_await asio::this_coro::executor;
    wake_ = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    auto wake = wake_;
    while (run_state_) {
      boost::system::error_code ignored;
      co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::optional<bool> is_stop = stop_by_self || exit_state;
    const auto own = script.lock();
    if (own && own->plain_end) is_stop = stop_by_self ? std::optional<bool>(true) : std::nullopt;
    Json stop = get_stop_params();
    auto runner = master.lock();
    if (runner) co_await runner->close_response(is_stop, std::move(stop));
  }

  asio::awaitable<void> close_process(Json command) override {
    close_processes.push_back(std::move(command));
    exit_state = true;
    end_run();
    co_return;
  }
  asio::awaitable<void> pause(Json command) override {
    pauses.push_back(std::move(command));
    end_run();
    co_return;
  }
  asio::awaitable<void> trigger(Json command) override {
    triggers.push_back(command);
    if (is_triggered != "1") {
      is_triggered = "1";
      strategy_status = "running";
      co_await send_start_response();
    }
  }
  asio::awaitable<void> stop_check(Json command) override {
    stop_checks.push_back(std::move(command));
    is_check_state = false;
    co_return;
  }
  asio::awaitable<void> reset_conf(Json command) override {
    resets.push_back(std::move(command));
    co_return;
  }
  asio::awaitable<void> handler_signal(Json command) override {
    signals.push_back(std::move(command));
    co_return;
  }
  asio::awaitable<void> close_position(Json command) override {
    close_positions.push_back(std::move(command));
    co_return;
  }
  asio::awaitable<void> add_position(Json command) override {
    add_positions.push_back(std::move(command));
    co_return;
  }
  asio::awaitable<void> cancel_stop_order(Json command) override {
    cancel_stop_orders.push_back(std::move(command));
    co_return;
  }
  asio::awaitable<void> close_all_position(Json command) override {
    close_all_positions.push_back(std::move(command));
    co_return;
  }
  asio::awaitable<Json> stop_single_account(Json api_key_id) override { co_return account_call("stop", api_key_id); }
  asio::awaitable<Json> pause_single_account(Json api_key_id) override { co_return account_call("pause", api_key_id); }
  asio::awaitable<Json> resume_single_account(Json api_key_id) override {
    co_return account_call("resume", api_key_id);
  }
  // Answers the script on the channel it came through, or fails when told to.
  asio::awaitable<void> handler_script_request(ChannelPtr channel, Json command) override {
    script_requests.push_back(command);
    if (fail_script_requests) throw std::runtime_error("script request failed");
    Json answer = script_answer();
    co_await channel->send_request(std::move(answer), "script_request", std::nullopt, false);
  }
  bool run_state() const override { return run_state_; }

  // The strategy ends by itself, as after a failure or its own finish.
  void stop_itself(Json msg_key, Json message_params = nullptr) {
    stop_by_self = true;
    stop_msg_key = std::move(msg_key);
    stop_params = std::move(message_params);
    end_run();
  }

  const std::string class_name;
  const Json params;
  const std::weak_ptr<StrategyBase> master;
  const std::optional<Json> strategy_id;
  const Json options;
  // The script keeps every object it built, so the object holds it weakly.
  std::weak_ptr<FakeScript> script;

  std::string strategy_status;
  std::string is_triggered = "0";
  bool is_check_state = true;
  bool exit_state = false;
  bool stop_by_self = false;
  Json stop_msg_key = nullptr;
  Json stop_params = nullptr;
  bool fail_script_requests = false;
  int init_calls = 0;
  bool init_continue = false;
  std::vector<std::string> account_calls;
  // What the single-account operations answer.
  Json account_answer = Json{{"success", true}, {"message", "ok"}};
  std::vector<Json> starts, close_processes, pauses, triggers, stop_checks, resets, signals, close_positions,
      add_positions, cancel_stop_orders, script_requests, close_all_positions;

 private:
  Json account_call(const std::string& what, const Json& api_key_id) {
    account_calls.push_back(what + " " + api_key_id.get<std::string>());
    return account_answer;
  }
  Json script_answer() const { return Json{{"method", "response"}, {"code", 200}, {"data", class_name}}; }
  asio::awaitable<void> send_start_response() {
    Json record = Json::object();
    if (strategy_status == "waitTrigger" || strategy_status == "running") record["strategy_status"] = strategy_status;
    auto runner = master.lock();
    if (runner) co_await runner->start_response(std::move(record));
  }
  Json get_stop_params() const {
    const bool success = stop_msg_key.is_null() || stop_msg_key == "finished" || stop_msg_key == "cancelSuccess";
    return Json{{"error", !success}, {"strategy_status", stop_msg_key}, {"params", stop_params}};
  }
  void end_run() {
    run_state_ = false;
    if (wake_) wake_->cancel();
  }

  bool run_state_ = false;
  std::shared_ptr<asio::steady_timer> wake_;
};

// A class without any optional operation: everything optional is refused.
class BareImplementation : public strategy::strategy_base::StrategyContract {
 public:
  asio::awaitable<void> init(bool) override { co_return; }
  asio::awaitable<void> start(Json) override { co_return; }
  asio::awaitable<void> close_process(Json) override { co_return; }
  bool run_state() const override { return false; }
};

// Registers fake classes under the given names; the script sees every object built.
inline std::shared_ptr<FakeScript> add_fake_classes(ImplRegistry& registry, const std::vector<std::string>& names) {
  auto script = std::make_shared<FakeScript>();
  for (const std::string& name : names) {
    registry.add_class<FakeImplementation>(name, [name, script](const ConstructionArgs& args) {
      if (script->on_construct) script->on_construct(args);
      auto object = std::make_shared<FakeImplementation>(name, args, script);
      script->built.push_back(object);
      return object;
    });
  }
  return script;
}

// A pair record as the context's cache holds it, valid for an hour.
inline void store_pair(const lib::engine_context::EngineContextPtr& engine, const std::string& identifier,
                       Json record) {
  const auto end_time = static_cast<std::int64_t>(lib::time_util::local_seconds()) + 3600;
  engine->get<dao::coin::CoinContext>().store(identifier, std::make_shared<const Json>(std::move(record)), end_time);
}

inline Json pair(const std::string& type, const std::string& coin, const std::string& currency,
                 const std::string& unit, Json base_coin_type = nullptr) {
  return Json{{"type", type},       {"coin", coin}, {"currency", currency},
              {"unit", unit},       {"market", "binance"}, {"base_coin_type", std::move(base_coin_type)}};
}

// A status report as a runner sends it on the host channel.
inline Json status_report(Json strategy_id, const std::string& strategy_type, const std::string& process_status,
                          const std::string& msg_key, Json params) {
  return Json{{"log_type", "log"},
              {"log_key", "status"},
              {"status", process_status},
              {"msg_key", msg_key},
              {"params", std::move(params)},
              {"strategy_id", std::move(strategy_id)},
              {"strategy_type", strategy_type}};
}

// Lets queued tasks (a runner's queued start, a strategy's end) run.
inline asio::awaitable<void> yield_turns(int turns = 16) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < turns; ++i) co_await asio::post(executor, asio::use_awaitable);
}

// How a runner test drives its loop.
enum class Runs {
  // Each run() ends with the awaited work; nothing it queued runs.
  one_shot,
  // Each run() also lets the tasks it queued run, and at the end of the test
  // every strategy still running is ended so no coroutine outlives the test.
  settled,
};

// The objects a runner test builds its runner from, the fake classes it may
// choose among, and a clean process configuration around each test (the
// master's context is new with each test).
class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest(const std::vector<std::string>& class_names, Runs runs = Runs::one_shot)
      : script(add_fake_classes(classes, class_names)), runs_(runs) {}

  void SetUp() override { conf::process_config::reset_for_tests(); }
  void TearDown() override {
    if (runs_ == Runs::settled) {
      for (auto& object : script->built) object->stop_itself(nullptr);
      clock.drive(loop, yield_turns());
    }
    lib::time_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  // A pair record in the master's context, valid for an hour.
  void store_pair(const std::string& identifier, Json record) {
    runner_fakes::store_pair(master->engine, identifier, std::move(record));
  }

  // A runner on this test's channel and master, choosing among its fake classes.
  template <class Runner, class... Extra>
  std::shared_ptr<Runner> build_runner(Json strategy_id, std::string strategy_type, Json params, Extra&&... extra) {
    auto made = std::make_shared<Runner>(channel, std::move(strategy_id), std::move(strategy_type), std::move(params),
                                         master, std::forward<Extra>(extra)...);
    made->implementations = &classes;
    return made;
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    if constexpr (std::is_void_v<T>) {
      clock.drive(loop, std::move(work));
      settle();
    } else {
      T result = clock.drive(loop, std::move(work));
      settle();
      return result;
    }
  }
  template <class T>
  exceptions::common_exception::CommonException run_raising(asio::awaitable<T> work) {
    try {
      run(std::move(work));
    } catch (const exceptions::common_exception::CommonException& e) {
      return e;
    }
    ADD_FAILURE() << "no CommonException";
    return exceptions::common_exception::CommonException();
  }
  template <class Runner>
  exceptions::common_exception::CommonException init_error(const std::shared_ptr<Runner>& runner) {
    return run_raising(runner->init());
  }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  // The test's time, in a context of its own: a run moves it to each of its
  // waits' deadlines in turn, whenever nothing else is ready.
  support::ManualClock clock;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  std::shared_ptr<FakeMaster> master = std::make_shared<FakeMaster>();
  ImplRegistry classes;
  std::shared_ptr<FakeScript> script;

 private:
  void settle() {
    if (runs_ == Runs::settled) clock.drive(loop, yield_turns());
  }
  Runs runs_;
};

}  // namespace runner_fakes

namespace runner_fakes {

// A started runner that serves no command of its own passes the host's live
// changes to its class and refuses a command of another method without
// reaching the class.
inline void expect_live_commands_reach_the_class(support::ManualClock& clock, const conf::loop_config::Loop& loop,
                                                 StrategyBase& runner, FakeImplementation& made) {
  const Json reset{{"method", "reset"}, {"maxPrice", 2}};
  const Json trigger{{"method", "trigger"}};
  const Json stop_check{{"method", "stop_check"}};
  clock.drive(loop, runner.reset_strategy_conf(reset));
  clock.drive(loop, runner.trigger(trigger));
  clock.drive(loop, runner.stop_check(stop_check));
  EXPECT_EQ(made.resets, std::vector<Json>{reset});
  EXPECT_EQ(made.triggers, std::vector<Json>{trigger});
  EXPECT_EQ(made.stop_checks, std::vector<Json>{stop_check});
  try {
    clock.drive(loop, runner.handler_other(Json{{"method", "signal"}}));
    ADD_FAILURE() << "the signal was not refused";
  } catch (const exceptions::common_exception::CommonException& refused) {
    EXPECT_EQ(refused.get_code(), 10030);
    EXPECT_EQ(refused.get_message(), "不支持该操作");
  }
  EXPECT_TRUE(made.signals.empty());
}

}  // namespace runner_fakes
