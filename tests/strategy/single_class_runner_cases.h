// Cases shared by the runners that build one implementing class and add no
// checks of their own: the factory reaches the runner by its exact type, the
// runner builds its class with the right arguments, failures of the class
// reach the host through the runner's status report, and the host's commands
// reach the class or are refused. Each runner's test instantiates them with a
// traits type:
//
//   struct Traits {
//     using Runner = ...;
//     static constexpr std::string_view strategy_type = "...";
//     static constexpr std::string_view class_name = "...";
//     static constexpr bool takes_strategy_id = ...;
//     // Whether the runner serves commands of its own in handler_other (such a
//     // runner, like one that forwards signals, first makes sure its class exists).
//     static constexpr bool serves_other_commands = ...;
//     // Optional, false when left out: whether handler_other passes "signal"
//     // to the class (any other method is refused).
//     static constexpr bool forwards_signals = ...;
//     // Optional: the host's parameters of a typical instance, which the
//     // runner passes on unread (by default one pair and one account).
//     static Json params();
//   };
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "strategy/impl_registry.h"
#include "strategy/runner_fakes.h"
#include "strategy/runner_package.h"
#include "strategy/strategy_base.h"

namespace single_class_runner_cases {

using exceptions::common_exception::CommonException;
using lib::Json;
using runner_fakes::FakeImplementation;

// A string id, where other tests use numbers; it shows that the id is carried as JSON and not
// assumed to be an integer.
inline constexpr const char* STRATEGY_ID = "s9";

// Type strings that differ from `type` only in letter case, an underscore or a
// space: the factory compares exactly, so none of them may reach the runner.
inline std::vector<std::string> near_misses(std::string_view type) {
  // For "signal_multi" the results are "Signal_multi", "SIGNAL_MULTI", "signalMulti" and
  // "signal_multi " with a space at the end. For "stopOrderMulti" the third one is
  // "stop_order_multi". The type must not be empty, since its first character is read and
  // replaced.
  std::vector<std::string> out;
  std::string toggled(type);
  toggled[0] = static_cast<char>(std::isupper(static_cast<unsigned char>(toggled[0])) ? std::tolower(toggled[0])
                                                                                      : std::toupper(toggled[0]));
  out.push_back(toggled);
  std::string upper(type);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out.push_back(upper);
  // camelCase <-> snake_case
  std::string other;
  // Remembers that an underscore was just dropped, so that the following character is written in
  // upper case.
  bool next_upper = false;
  for (const char c : type) {
    if (c == '_') {
      next_upper = true;
    } else if (std::isupper(static_cast<unsigned char>(c))) {
      other += '_';
      other += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      other += next_upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      next_upper = false;
    }
  }
  // A one-word type such as "twap" has neither capitals nor underscores and converts to itself. It
  // is left out, because the exact type would rightly reach the runner and fail the test.
  if (other != type) out.push_back(other);
  out.push_back(std::string(type) + " ");
  return out;
}

// Looks for the optional flag at compile time. The branch not taken is discarded, so a traits type
// without the member still compiles and counts as not forwarding.
template <class Traits>
constexpr bool forwards_signals() {
  if constexpr (requires { Traits::forwards_signals; }) {
    return Traits::forwards_signals;
  } else {
    return false;
  }
}

// Uses the traits' own parameters when they have some. The default names a pair that the cases do
// not store, which is fine for runners that pass it on unread.
template <class Traits>
Json host_params() {
  if constexpr (requires { Traits::params(); }) {
    return Traits::params();
  } else {
    return Json{{"identifier", "btc_usdt:binance"}, {"api_key_id", "k1"}};
  }
}

// The one form of refusal that the cases accept: message, code and log key together. The label in
// `what` tells which command failed, as many commands go through here.
inline void expect_refusal(const CommonException& e, const std::string& what) {
  EXPECT_EQ(e.get_message(), "不支持该操作") << what;
  EXPECT_EQ(e.get_code(), 10030) << what;
  EXPECT_EQ(e.get_log_key(), "notSupportMethod") << what;
}

// The host's channel, failing every log it is asked to send.
class FailingLogChannel : public runner_fakes::RecordingChannel {
 protected:
  // The co_return behind the throw is what makes this function a coroutine. Without it the
  // exception would leave the plain call, whereas now it is raised when the runner awaits the
  // result.
  asio::awaitable<bool> connect_send_log_impl(Json, std::string, bool, lib::request_channel::ProcessPtr) override {
    throw std::runtime_error("host gone");
    co_return false;
  }
};

// One instance of the suite exists per traits type. The base is a dependent template context in
// places, which is why its members are reached through `this->` in the tests.
template <class Traits>
class SingleClassRunnerCases : public runner_fakes::RunnerTest {
 protected:
  using Runner = typename Traits::Runner;

  // Registers a fake under the class name from the traits; its script is the member that the tests
  // steer and read.
  SingleClassRunnerCases() : RunnerTest({std::string(Traits::class_name)}, runner_fakes::Runs::settled) {}

  void TearDown() override {
    // The factory test adds its fake to the process-wide registry. It is removed here by name, so
    // that another runner's suite does not find it; for the other tests the removal has nothing to
    // do.
    strategy::impl_registry::registry().remove(Traits::class_name);
    RunnerTest::TearDown();
  }

  static std::string type() { return std::string(Traits::strategy_type); }
  static Json params() { return host_params<Traits>(); }

  // Builds a runner without initialising it and enters it with the fake master. The entry matters
  // for the tests that ask later whether the master still holds the runner or has closed it.
  std::shared_ptr<Runner> make_runner() {
    auto made = this->template build_runner<Runner>(STRATEGY_ID, type(), params());
    this->master->enter(made);
    return made;
  }
  // A runner whose class is built and initialised, for tests that begin with the commands.
  std::shared_ptr<Runner> ready_runner() {
    auto made = make_runner();
    this->run(made->init());
    return made;
  }
  // The status report expected from this runner. With no key and no parameters given it stands for
  // a report with an empty key and an empty object.
  static Json status(const std::string& process_status, const std::string& msg_key = "",
                     Json report_params = Json::object()) {
    return runner_fakes::status_report(STRATEGY_ID, type(), process_status, msg_key, std::move(report_params));
  }
};

TYPED_TEST_SUITE_P(SingleClassRunnerCases);

TYPED_TEST_P(SingleClassRunnerCases, TheFactoryBuildsThisRunnerAndItsClassForTheExactTypeOnly) {
  using Runner = typename TypeParam::Runner;
  // A registry of its own, filled by the same call the program uses, so the test covers the
  // registration as well as the runner.
  strategy::strategy_base::RunnerRegistry runners;
  strategy::runner_package::register_runners(runners);
  // The package's runners find their classes in the process's registry.
  auto script = runner_fakes::add_fake_classes(strategy::impl_registry::registry(),
                                               {std::string(TypeParam::class_name)});
  const Json params = this->params();
  for (const bool is_continue : {false, true}) {
    auto runner = this->run(strategy::strategy_base::get_strategy(runners, STRATEGY_ID, this->type(), this->channel,
                                                                  params, this->master, is_continue));
    ASSERT_NE(std::dynamic_pointer_cast<Runner>(runner), nullptr) << is_continue;
    // The first pass builds one object and the second, resumed, one more. A runner that built its
    // class twice or reused the first object would miss these counts.
    ASSERT_EQ(script->built.size(), is_continue ? 2u : 1u);
    FakeImplementation& made = *script->built.back();
    EXPECT_EQ(runner->strategy, script->built.back());
    EXPECT_EQ(made.class_name, TypeParam::class_name);
    EXPECT_EQ(made.params, params);
    // The traits decide whether the class gets the id "s9" or nothing; an id passed to a class
    // that takes none fails here.
    EXPECT_EQ(made.strategy_id, TypeParam::takes_strategy_id ? std::optional<Json>(STRATEGY_ID) : std::nullopt);
    // The runner stands in both roles for its class, as master and as channel. Both are weak
    // pointers, so the class does not own the runner that owns it.
    EXPECT_EQ(made.master.lock(), runner);
    EXPECT_EQ(made.conn_dao.lock(), runner);
    // A resumed instance is initialised exactly like a new one.
    EXPECT_EQ(made.init_calls, 1);
    // Stays false in the second pass too, although the factory was told to continue: the flag does
    // not reach the class.
    EXPECT_FALSE(made.init_continue);
    EXPECT_EQ(runner->process_status, "starting");
  }
  // The runner reads nothing of its own: no pair configuration, no report.
  EXPECT_TRUE(this->channel->calls.empty());
  EXPECT_TRUE(this->channel->logs.empty());

  for (const std::string& near : near_misses(TypeParam::strategy_type)) {
    // Confirms first that the type table has no such entry. If one were added later under a near
    // name, the test would stop here with a clear cause.
    ASSERT_EQ(strategy::strategy_base::find_runner_kind(near), nullptr) << near;
    try {
      this->run(strategy::strategy_base::get_strategy(runners, STRATEGY_ID, near, this->channel, params,
                                                      this->master, false));
      ADD_FAILURE() << near;
    } catch (const CommonException& e) {
      // An unknown type fails with a different code, 10003, than an unsupported command or an
      // unregistered class, which give 10030.
      EXPECT_EQ(e.get_message(), "策略类型有误") << near;
      EXPECT_EQ(e.get_code(), 10003) << near;
      EXPECT_EQ(e.get_log_key(), "strategy_type_miss") << near;
    }
  }
  // The near types built nothing; the two objects are those of the loop above.
  EXPECT_EQ(script->built.size(), 2u);
}

// Lets the fake fail in its constructor or in init and compares three things: the exception the
// caller gets, the status the runner is left in and the report sent to the host.
TYPED_TEST_P(SingleClassRunnerCases, FailuresOfTheClassReachTheHostThroughTheRunner) {
  struct Case {
    std::string name;
    bool in_constructor;
    CommonException error;
    std::string process_status;
    // The status report expected, if any.
    std::optional<Json> report;
  };
  // A status named by the error wins; without one the runner falls back to processError. The log
  // key decides about the report: an empty key still sends one, as in the rate limit case, where
  // null parameters arrive as an empty object. An error with no key at all sends none.
  const std::vector<Case> cases = {
      {"missing parameter", false,
       CommonException({.message = "参数identifier有误",
                        .code = 10016,
                        .log_key = "params_error",
                        .params = Json{{"param", "identifier"}}}),
       "processError",
       this->status("processError", "params_error", Json{{"param", "identifier"}})},
      {"faulty entry of the account list", false,
       CommonException({.message = "参数config_list.api_key_id有误",
                        .code = 10016,
                        .log_key = "params_error",
                        .params = Json{{"param", "config_list.api_key_id"}}}),
       "processError",
       this->status("processError", "params_error", Json{{"param", "config_list.api_key_id"}})},
      {"no pair configuration", false,
       CommonException({.message = "获取交易对btc_usdt:binance配置有误",
                        .code = 10013,
                        .log_key = "trading_conf_error",
                        .params = Json{{"trading", "btc_usdt:binance"}},
                        .process_status = "processPaused"}),
       "processPaused",
       this->status("processPaused", "trading_conf_error", Json{{"trading", "btc_usdt:binance"}})},
      {"unsupported pair", false,
       CommonException({.message = "不支持该交易对", .code = 10033, .log_key = "notSupportTrading"}),
       "processError",
       this->status("processError", "notSupportTrading")},
      {"rate limit, paused", false,
       CommonException({.message = "请求频率限制", .log_key = "", .params = nullptr, .process_status = "processPaused"}),
       "processPaused",
       this->status("processPaused", "")},
      {"failed initialisation without a key", false, CommonException({.message = "初始化失败"}), "processError",
       std::nullopt},
      {"parameter error of the constructor", true,
       CommonException({.message = "参数op有误", .code = 10016, .log_key = "params_error", .params = Json{{"param", "op"}}}),
       "processError", this->status("processError", "params_error", Json{{"param", "op"}})},
  };
  for (const auto& c : cases) {
    this->channel->logs.clear();
    // Both hooks are emptied first. Otherwise an init hook from an earlier case would stay set
    // when a constructor case follows.
    this->script->on_construct = nullptr;
    this->script->on_init = nullptr;
    // A copy for the hooks to capture by value, so that they do not depend on the loop variable.
    const CommonException error = c.error;
    if (c.in_constructor) {
      this->script->on_construct = [error](const auto&) { throw error; };
    } else {
      this->script->on_init = [error](FakeImplementation&) { throw error; };
    }
    auto runner = this->make_runner();
    const CommonException e = this->init_error(runner);
    // The error must come through unchanged in all five fields. The fallback status, for example,
    // is set on the runner and not written into the exception.
    EXPECT_EQ(e.get_message(), c.error.get_message()) << c.name;
    EXPECT_EQ(e.get_code(), c.error.get_code()) << c.name;
    EXPECT_EQ(e.get_log_key(), c.error.get_log_key()) << c.name;
    EXPECT_EQ(e.get_params(), c.error.get_params()) << c.name;
    EXPECT_EQ(e.get_process_status(), c.error.get_process_status()) << c.name;
    EXPECT_EQ(runner->process_status, c.process_status) << c.name;
    // Zero or one report. Comparing the whole log also catches extra entries of another kind.
    const std::vector<Json> reports = c.report ? std::vector<Json>{*c.report} : std::vector<Json>{};
    EXPECT_EQ(this->channel->logs, reports) << c.name;
    // A failed construction leaves no object; a failed init keeps the built one.
    if (c.in_constructor) {
      // The pointer is assigned from the finished object, so a throwing constructor leaves it
      // null.
      EXPECT_EQ(runner->strategy, nullptr) << c.name;
    } else {
      EXPECT_EQ(runner->strategy, this->script->built.back()) << c.name;
    }
  }

  // Any other error passes through untouched, unreported.
  this->channel->logs.clear();
  this->script->on_construct = nullptr;
  // Not a CommonException, so it has neither a status nor a key that the runner could use.
  this->script->on_init = [](FakeImplementation&) { throw std::runtime_error("broken"); };
  auto runner = this->make_runner();
  EXPECT_THROW(this->run(runner->init()), std::runtime_error);
  // The status from before the failure is kept; processError is not set for foreign errors.
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_NE(runner->strategy, nullptr);
  EXPECT_TRUE(this->channel->logs.empty());
}

// When sending the report fails in turn, the caller gets the channel's error and no longer that of
// the class.
TYPED_TEST_P(SingleClassRunnerCases, AReportThatCannotBeSentReplacesTheClassError) {
  // Replaced before make_runner, so that the runner is built with the failing channel. The script
  // stays the same.
  this->channel = std::make_shared<FailingLogChannel>();
  this->script->on_init = [](FakeImplementation&) {
    throw CommonException({.message = "参数side有误",
                           .code = 10016,
                           .log_key = "params_error",
                           .params = Json{{"param", "side"}},
                           .process_status = "processPaused"});
  };
  auto runner = this->make_runner();
  EXPECT_THROW(this->run(runner->init()), std::runtime_error);
  // The status was taken from the class error before the report was tried, so it survives the
  // failed sending.
  EXPECT_EQ(runner->process_status, "processPaused");
}

// Takes one runner through a full life: checks and triggers, start, pause, start again and close.
// The lists kept by the fake show what arrived, and the log shows the order seen by the host.
TYPED_TEST_P(SingleClassRunnerCases, HostCommandsReachTheClass) {
  auto runner = this->ready_runner();
  FakeImplementation& made = *this->script->built.back();
  // Two commands with different content, so that the list of stop checks proves both their order
  // and that neither was altered.
  const Json command{{"method", "x"}, {"triggerPrice", 1.5}};
  const Json unsent_check{{"method", "x"}, {"s", 1}};

  EXPECT_TRUE(this->run(runner->support_init_and_stop()));
  this->run(runner->reset_strategy_conf(command));
  this->run(runner->trigger(command));
  this->run(runner->stop_check(command));
  // Whether the host wants the check sent changes nothing for the class.
  this->run(runner->stop_check(unsent_check, false));
  EXPECT_EQ(made.resets, std::vector<Json>{command});
  EXPECT_EQ(made.triggers, std::vector<Json>{command});
  EXPECT_EQ(made.stop_checks, (std::vector<Json>{command, unsent_check}));
  // Skipped for runners that refuse signals; that side is covered by the test of unserved
  // commands. The sign is an object here, which shows that its form is not checked on the way.
  if constexpr (forwards_signals<TypeParam>()) {
    const Json signal{{"method", "signal"}, {"sign", Json{{"side", "bid"}}}};
    this->run(runner->handler_other(signal));
    EXPECT_EQ(made.signals, std::vector<Json>{signal});
  }

  const Json start{{"method", "start"}};
  this->run(runner->start(start));
  // Starting changes two places, the running state of the class and the status of the runner.
  EXPECT_TRUE(made.run_state());
  EXPECT_EQ(runner->process_status, "processRunning");
  this->run(runner->pause(command));
  EXPECT_EQ(made.pauses, std::vector<Json>{command});
  EXPECT_EQ(runner->process_status, "processPaused");
  // A paused runner stays with the master, which is what allows it to be started again below.
  EXPECT_TRUE(this->master->holds(runner));

  // "init_and_stop" is accepted and reaches the same object's start.
  const Json init_and_stop{{"method", "init_and_stop"}};
  this->run(runner->start(init_and_stop));
  EXPECT_EQ(made.starts, (std::vector<Json>{start, init_and_stop}));
  this->run(runner->close(command));
  EXPECT_EQ(made.close_processes, std::vector<Json>{command});
  EXPECT_EQ(runner->process_status, "processStop");
  // Closing is noted by the master as id and type joined by a colon, for example "s9:twap".
  EXPECT_EQ(this->master->closed, std::vector<std::string>{std::string(STRATEGY_ID) + ":" + this->type()});
  // Neither the second start nor the close built a new object; init made the single one.
  EXPECT_EQ(this->script->built.size(), 1u);

  // The first start sends two status reports, the pause a receipt and two reports, the second
  // start one report, and the close a receipt and two reports: 2 + 3 + 1 + 3 = 9 entries. The
  // earlier checks, triggers and signals leave no trace in the log.
  EXPECT_EQ(this->channel->log_keys(), (std::vector<std::string>{"status", "status", "receivePause", "status", "status",
                                                                 "status", "receiveStop", "status", "status"}));
  // The same log reduced to its seven status reports. Pausing and stopping are announced before
  // they happen and confirmed afterwards, so both the passing and the final status reach the host.
  EXPECT_EQ(this->channel->status_reports(), (std::vector<Json>{
                                                 this->status("starting", "running"),
                                                 this->status("processRunning", "running"),
                                                 this->status("processPausing"),
                                                 this->status("processPaused"),
                                                 this->status("processRunning", "running"),
                                                 this->status("processStopping"),
                                                 this->status("processStop"),
                                             }));
}

TYPED_TEST_P(SingleClassRunnerCases, CommandsTheRunnerDoesNotServeAreRefusedWithoutEffect) {
  auto runner = this->ready_runner();
  // Set by hand to a value that differs from the initial "starting", so that a refusal which
  // resets or changes the status would be noticed.
  runner->process_status = "processRunning";
  FakeImplementation& made = *this->script->built.back();
  const Json command{{"method", "x"}, {"add_assets", 5}};
  // These four have methods of their own on the runner, so they are refused whatever the command
  // says. The class is ready at this point, which rules out its absence as the cause.
  expect_refusal(this->run_raising(runner->add_assets(command)), "add_assets");
  expect_refusal(this->run_raising(runner->close_exit(command)), "close_exit");
  expect_refusal(this->run_raising(runner->cancel_close_exit(command)), "cancel_close_exit");
  expect_refusal(this->run_raising(runner->quick_close(command)), "quick_close");
  // A runner with commands of its own would accept some of the entries below, so it is left out;
  // its own test covers them.
  if (!TypeParam::serves_other_commands) {
    // Methods that other runners serve, a wrong letter case, an unknown name, an empty one, null
    // and no method at all: they end in the same refusal.
    std::vector<Json> others = {Json{{"method", "closePosition"}},
                                Json{{"method", "closePosition"}, {"side", "bid"}},
                                Json{{"method", "closeAllPosition"}},
                                Json{{"method", "stop_account"}, {"api_key_id", "k1"}},
                                Json{{"method", "Signal"}},
                                Json{{"method", "x"}},
                                Json{{"method", ""}},
                                Json{{"method", nullptr}},
                                Json::object()};
    // "signal" belongs in the list only for runners that do not pass it on. The lower-case form is
    // the real method, unlike "Signal" above.
    if (!forwards_signals<TypeParam>()) others.push_back(Json{{"method", "signal"}, {"sign", "buy"}});
    for (const Json& other : others) {
      expect_refusal(this->run_raising(runner->handler_other(other)), other.dump());
    }
  }
  EXPECT_EQ(runner->process_status, "processRunning");
  EXPECT_TRUE(this->channel->logs.empty());
  // The refusals have to happen in the runner; a command that reached the class before failing
  // would show up in one of these lists.
  EXPECT_TRUE(made.account_calls.empty());
  EXPECT_TRUE(made.close_positions.empty());
  EXPECT_TRUE(made.close_all_positions.empty());
  EXPECT_TRUE(made.signals.empty());
  EXPECT_TRUE(this->master->holds(runner));
}

// Before its class is built, a runner that passes other commands on only
// reports the class's absence; one that passes none on refuses them first.
TYPED_TEST_P(SingleClassRunnerCases, OtherCommandsBeforeTheClassIsBuilt) {
  // Known at compile time from the traits, and used for both expectations: whether the calls throw
  // and what the log holds.
  constexpr bool looks_for_the_class = TypeParam::serves_other_commands || forwards_signals<TypeParam>();
  // Made without init, so no class exists yet.
  auto runner = this->make_runner();
  const std::vector<Json> commands = {Json{{"method", "signal"}, {"sign", "buy"}}, Json{{"method", "closePosition"}},
                                      Json::object()};
  for (const Json& command : commands) {
    if (looks_for_the_class) {
      EXPECT_NO_THROW(this->run(runner->handler_other(command))) << command;
    } else {
      expect_refusal(this->run_raising(runner->handler_other(command)), command.dump());
    }
  }
  // The complete entry, not just its key. The trading name is empty although the default
  // parameters name a pair, since the runner has not read it.
  const Json absent{{"log_type", "error"},
                    {"log_key", "processNotExist"},
                    {"trading_name", ""},
                    {"strategy_id", STRATEGY_ID},
                    {"strategy_type", this->type()}};
  // One entry per command, so three for a runner that looks for its class, and none for one that
  // refuses first.
  EXPECT_EQ(this->channel->logs, looks_for_the_class ? std::vector<Json>(commands.size(), absent) : std::vector<Json>{});
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(this->script->built.empty());
}

// Every test of the suite has to be named here; GoogleTest reports an error for one that is
// defined but not listed.
REGISTER_TYPED_TEST_SUITE_P(SingleClassRunnerCases, TheFactoryBuildsThisRunnerAndItsClassForTheExactTypeOnly,
                            FailuresOfTheClassReachTheHostThroughTheRunner,
                            AReportThatCannotBeSentReplacesTheClassError, HostCommandsReachTheClass,
                            CommandsTheRunnerDoesNotServeAreRefusedWithoutEffect, OtherCommandsBeforeTheClassIsBuilt);

// The class of a strategy type that offers no trigger (a plan order, a drawn
// line).
class WithoutTrigger : public FakeImplementation {
 public:
  using FakeImplementation::FakeImplementation;
  // Steps over the recording trigger of the fake and calls the default of the contract, so the
  // runner meets the same behaviour as with a class that does not define a trigger.
  asio::awaitable<void> trigger(Json command) override { co_await StrategyContract::trigger(std::move(command)); }
};

template <class Traits>
class ClassWithoutTrigger : public runner_fakes::RunnerTest {
 protected:
  // No names go to the base, because its fakes would come with a trigger. The class is registered
  // here under the name from the traits instead.
  ClassWithoutTrigger() : RunnerTest({}) {
    const std::string name(Traits::class_name);
    // A local copy for the factory function to capture, so that it does not need the fixture
    // itself.
    auto built = script;
    classes.add_class<WithoutTrigger>(name, [name, built](const strategy::impl_registry::ConstructionArgs& args) {
      auto object = std::make_shared<WithoutTrigger>(name, args, built);
      // Entered in the script by hand, so that tests find the object through built as they do with
      // ordinary fakes.
      built->built.push_back(object);
      return object;
    });
  }
};

TYPED_TEST_SUITE_P(ClassWithoutTrigger);

// The host's trigger has no target: it is refused as unsupported rather than
// answered with the generic failure, and the instance keeps its state.
TYPED_TEST_P(ClassWithoutTrigger, TheTriggerIsRefusedAndChangesNothing) {
  // The runner is not entered with the master, as this test does not look at what the master
  // holds.
  auto runner = this->template build_runner<typename TypeParam::Runner>(
      STRATEGY_ID, std::string(TypeParam::strategy_type), Json{{"identifier", "btc_usdt:binance"}});
  this->run(runner->init());
  ASSERT_EQ(this->script->built.size(), 1u);
  runner->process_status = "processRunning";
  expect_refusal(this->run_raising(runner->trigger(Json{{"method", "trigger"}})), "trigger");
  EXPECT_EQ(runner->process_status, "processRunning");
  // The flag is the string "0", not a number or a bool; it must still be in its untriggered state
  // after the refusal.
  EXPECT_EQ(this->script->built.back()->is_triggered, "0");
  EXPECT_TRUE(this->channel->logs.empty());
}

// A separate suite, so that a runner whose class has a trigger can use the general cases without
// this one.
REGISTER_TYPED_TEST_SUITE_P(ClassWithoutTrigger, TheTriggerIsRefusedAndChangesNothing);
// Only the runners of classes without a trigger instantiate it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ClassWithoutTrigger);

}  // namespace single_class_runner_cases
