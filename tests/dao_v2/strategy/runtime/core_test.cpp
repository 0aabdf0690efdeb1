// The strategy core: its one sleep (a stop ends a wait at once, a wait begun
// after the stop is one step of at most a second), its sub-timers (they fire
// by elapsed steady time, however slow the passes), its clocks (those of the
// engine context's slot) and its exit path (the last status record forced,
// after the exit work, with the finish stamped whenever the run ended for good).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "conf/loop_config.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "support/engine_context.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"

namespace {

using dao_v2::strategy::runtime::core::Core;
using dao_v2::strategy::runtime::core::Every;
using dao_v2::strategy::runtime::core::Exit;
namespace run_steps = dao_v2::strategy::runtime::run_steps;
namespace status_sender = dao_v2::strategy::runtime::status_sender;
using lib::Json;
using namespace std::chrono_literals;

dao_v2::strategy::runtime::status_sender::Hooks no_hooks() { return {}; }

struct Fixture {
  conf::loop_config::Loop io = conf::loop_config::get_event_loop();
  lib::engine_context::EngineContextPtr engine = support::fresh_engine();
  support::ManualClock clock{engine};
  Core core{engine, no_hooks()};

  std::int64_t now_ms() const { return clock.elapsed().count(); }
};

struct SleepCase {
  std::string rule;
  bool running_before = true;
  double total = 0;
  double step = 1;
  // When the flag goes down during the sleep (ms from its start); none: never.
  std::int64_t stop_at = -1;
  // And when it goes up again under a fresh token; none: never.
  std::int64_t restart_at = -1;
  std::int64_t ends_at = 0;
  bool slept = true;
};

TEST(Core, SleepEndsAtOnceOnAStopAndPacesTheExitByOneStepOfAtMostASecond) {
  const std::vector<SleepCase> cases = {
      {"the whole wait while the run goes on", true, 5, 1, -1, -1, 5000, true},
      {"a step of its own changes nothing while running", true, 2.5, 0.7, -1, -1, 2500, true},
      {"a stop ends the wait at once", true, 5, 1, 2300, -1, 2300, false},
      {"a stop inside a long step ends it at once too", true, 30, 10, 400, -1, 400, false},
      {"a stop and a start during the wait end it at the stop", true, 5, 1, 1000, 1200, 1000, false},
      {"after the stop: one step", false, 5, 1, -1, -1, 1000, false},
      {"after the stop: a longer step is cut to a second", false, 5, 3, -1, -1, 1000, false},
      {"after the stop: a short wait is the wait", false, 0.3, 1, -1, -1, 300, false},
      {"after the stop: a step of 0 is the wait, up to a second", false, 4, 0, -1, -1, 1000, false},
      {"after the stop: nothing to wait", false, 0, 1, -1, -1, 0, false},
  };
  for (const SleepCase& c : cases) {
    SCOPED_TRACE(c.rule);
    Fixture f;
    f.core.run_state = c.running_before;
    std::int64_t ended = -1;
    bool slept = !c.slept;
    const auto body = [&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      const auto sleeper = [&]() -> asio::awaitable<void> {
        slept = co_await f.core.sleep(c.total, c.step);
        ended = f.now_ms();
      };
      asio::co_spawn(ex, sleeper(), asio::detached);
      if (c.stop_at >= 0) {
        co_await f.clock.advance(std::chrono::milliseconds(c.stop_at));
        f.core.run_state = false;
      }
      if (c.restart_at >= 0) {
        co_await f.clock.advance(std::chrono::milliseconds(c.restart_at - c.stop_at));
        f.core.run_state = true;
      }
      co_await f.clock.advance(60s);
    };
    f.clock.run(f.io, body());
    EXPECT_EQ(ended, c.ends_at);
    EXPECT_EQ(slept, c.slept);
  }
}

struct TimerCase {
  std::string rule;
  // What one pass takes before its sleep, and the sleep between passes.
  std::chrono::milliseconds pass_work;
  std::chrono::milliseconds pause;
  std::chrono::milliseconds period;
  std::vector<std::int64_t> fired_at;
};

TEST(Core, SubTimersFireByElapsedSteadyTimeHoweverLongThePassesTake) {
  const std::vector<TimerCase> cases = {
      {"quick passes: every period", 0ms, 1000ms, 5000ms, {5000, 10000, 15000, 20000}},
      // Counted in passes, these would fire every 5 passes of 4 s, 20 s apart.
      {"slow passes: at the first pass once the period has gone by", 3000ms, 1000ms, 5000ms, {8000, 16000}},
      {"a pass longer than the period: every pass", 6000ms, 1000ms, 5000ms, {7000, 14000, 21000}},
  };
  for (const TimerCase& c : cases) {
    SCOPED_TRACE(c.rule);
    Fixture f;
    f.core.run_state = true;
    std::vector<std::int64_t> fired;
    const auto body = [&]() -> asio::awaitable<void> {
      Every timer = f.core.every("check", c.period, [&]() -> asio::awaitable<void> {
        fired.push_back(f.now_ms());
        co_return;
      });
      while (f.now_ms() < 22000) {
        co_await timer.run_due();
        if (c.pass_work.count() > 0) co_await f.core.clocks.wait(c.pass_work);
        co_await f.core.sleep(c.pause, c.pause);
      }
    };
    f.clock.drive(f.io, body());
    EXPECT_EQ(fired, c.fired_at);
  }
}

TEST(Core, ReadsTheClockOfItsEngineContext) {
  Fixture f;
  EXPECT_EQ(f.core.clocks.wall_seconds(), static_cast<std::int64_t>(support::ManualClock::WALL_START));
  f.clock.shift_wall(12.75);
  EXPECT_EQ(f.core.clocks.wall_seconds(), static_cast<std::int64_t>(support::ManualClock::WALL_START) + 12);
  const std::int64_t steady = f.core.clocks.steady_ms();
  f.clock.shift_steady(2.5);
  EXPECT_EQ(f.core.clocks.steady_ms() - steady, 2500);
  EXPECT_EQ(f.core.clocks.wall_ms(), static_cast<std::int64_t>(f.clock.wall() * 1000));
  EXPECT_EQ(f.core.clocks.steady_seconds(), static_cast<std::int64_t>(std::floor(f.clock.steady())));
  // With no data-access object the exchange's time is the wall clock as it is.
  EXPECT_EQ(f.core.clocks.exchange_without_refresh(nullptr), f.clock.wall());
  std::int64_t exchange_seconds = 0;
  auto ask = [&]() -> asio::awaitable<void> { exchange_seconds = co_await f.core.clocks.exchange_seconds(nullptr); };
  f.clock.drive(f.io, ask());
  EXPECT_EQ(exchange_seconds, f.core.clocks.wall_seconds());
  // A core of no context reads the process's clock, which the manual one is now.
  const Core loose{nullptr, no_hooks()};
  EXPECT_DOUBLE_EQ(loose.clocks.wall(), f.clock.wall());
}

// A root's exit on the core: its steps note themselves in `events`, its status
// record carries the finish when one was stamped, and its channel takes every
// record. The run is stopped throughout, and the record's interval has not
// passed: only a forced record goes out.
struct ExitFixture {
  conf::loop_config::Loop io = conf::loop_config::get_event_loop();
  lib::engine_context::EngineContextPtr engine = support::fresh_engine();
  support::ManualClock clock{engine};
  std::shared_ptr<support::ReportChannel> channel = std::make_shared<support::ReportChannel>();
  std::vector<std::string> events;
  std::optional<std::int64_t> finish;
  bool finished = false;
  int stamps = 0;
  Core core{engine, hooks()};

  status_sender::Hooks hooks() {
    status_sender::Hooks h;
    h.terms = [] {
      return status_sender::Terms{.info_type = "testInfo", .interval = 60s, .family_spacing = false};
    };
    h.record = [this]() -> asio::awaitable<Json> {
      events.push_back("record");
      Json record = Json::object();
      if (finish) record["finishTime"] = *finish;
      co_return record;
    };
    h.delivery = {.channel = [this] { return std::static_pointer_cast<lib::request_channel::RequestChannel>(channel); },
                  .running = [this] { return static_cast<bool>(core.run_state); },
                  .stop_token = [this] { return core.run_state.token(); }};
    return h;
  }
  run_steps::Step noted(const char* name, std::function<void()> also = nullptr) {
    return {name, [this, name, also]() -> asio::awaitable<void> {
              events.push_back(name);
              if (also) also();
              co_return;
            }};
  }
};

// A hand-off still working when the exit begins.
asio::awaitable<void> late_hand_off(ExitFixture& f) {
  co_await f.core.clocks.wait(3s);
  f.events.push_back("hand-off");
}

TEST(Core, TheExitSendsTheLastRecordForcedAfterTheExitWorkWithTheFinishOfARunThatEndedForGood) {
  struct Case {
    std::string rule;
    bool finished_before = false;  // ended for good before its exit began
    bool finishes_in_exit_work = false;
    bool stamp_fails = false;
    std::vector<std::string> events;
    bool carries_finish = false;
    bool keeps_finish = true;  // else the root keeps no finish: no `finished` hook
    bool hand_offs_first = false;
  };
  const std::vector<Case> cases = {
      {"a stop or a finish: stamped first", true, false, false,
       {"stamp", "drain", "exit work", "record", "unsubscribe", "hand-off", "close report"}, true},
      {"an end for good learnt during the exit work: stamped before the record", false, true, false,
       {"drain", "exit work", "stamp", "record", "unsubscribe", "hand-off", "close report"}, true},
      {"a pause: no finish", false, false, false,
       {"drain", "exit work", "record", "unsubscribe", "hand-off", "close report"}, false},
      {"a stamp that fails: tried once, and the record still goes", true, false, true,
       {"stamp", "drain", "exit work", "record", "unsubscribe", "hand-off", "close report"}, false},
      {"a root that keeps no finish: nothing stamped, the record still goes", true, false, false,
       {"drain", "exit work", "record", "unsubscribe", "hand-off", "close report"}, false, false},
      {"hand-offs ended first: before the record and the release", true, false, false,
       {"stamp", "drain", "exit work", "hand-off", "record", "unsubscribe", "close report"}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    ExitFixture f;
    f.finished = c.finished_before;
    Exit ending;
    ending.log_tag = "test";
    if (c.keeps_finish) ending.finished = [&f] { return f.finished; };
    ending.hand_offs_first = c.hand_offs_first;
    ending.stamp = [&f, &c]() -> asio::awaitable<void> {
      f.events.push_back("stamp");
      ++f.stamps;
      if (c.stamp_fails) throw std::runtime_error("no clock");
      f.finish = 1700000000;
      co_return;
    };
    ending.wind_down = {f.noted("drain"), f.noted("exit work", [&f, &c] {
                        if (c.finishes_in_exit_work) f.finished = true;
                      })};
    ending.release = {f.noted("unsubscribe")};
    ending.report = {f.noted("close report")};
    run_steps::Steps steps = f.core.exit_steps(std::move(ending));
    const auto body = [&]() -> asio::awaitable<void> {
      run_steps::hand_off(f.core.tasks, late_hand_off(f), "late");
      int failed = -1;
      co_await run_steps::run(steps, 0, run_steps::OnFailure::carry_on, "test", failed);
    };
    f.clock.drive(f.io, body());
    EXPECT_EQ(f.events, c.events);
    EXPECT_EQ(f.stamps, c.keeps_finish && (c.finished_before || c.finishes_in_exit_work) ? 1 : 0);
    ASSERT_EQ(f.channel->infos.size(), 1u);
    EXPECT_EQ(f.channel->infos[0].type, "testInfo");
    EXPECT_EQ(f.channel->infos[0].data.contains("finishTime"), c.carries_finish) << f.channel->infos[0].data.dump();
  }
}

}  // namespace
