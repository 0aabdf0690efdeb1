#include "dao_v2/strategy/runtime/status_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "conf/api_code_config.h"
#include "dao_v2/strategy/runtime/record_resender.h"
#include "lib/periodic.h"
#include "lib/time_util.h"
#include "support/engine_context.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"

namespace {

namespace sender = dao_v2::strategy::runtime::status_sender;
namespace resender = dao_v2::strategy::runtime::record_resender;
using lib::Json;
using namespace std::chrono_literals;
using support::ReportChannel;

constexpr double T0 = 1700000000.0;

// What the sender sees of a strategy: a run flag with its stop, a record that
// counts its builds, and the channel; everything else is the shared body's.
struct Strategy {
  Strategy(std::shared_ptr<ReportChannel> channel_, sender::Terms terms_, support::EngineContextPtr engine_)
      : channel(std::move(channel_)), terms(std::move(terms_)), engine(std::move(engine_)) {
    sender::Hooks hooks;
    hooks.terms = [this] { return terms; };
    hooks.record = [this]() -> asio::awaitable<Json> {
      if (null_record) co_return nullptr;
      co_return Json{{"n", ++builds}, {"status", status}};
    };
    hooks.log = [this](std::uint64_t covered, std::uint64_t latest) { lines.push_back({covered, latest}); };
    hooks.save = [this](const Json& record, const std::string& type) { saved.push_back({record, type}); };
    hooks.spacing = sender::spacing_in(engine);
    hooks.delivery = {.channel = [this] { return std::static_pointer_cast<lib::request_channel::RequestChannel>(channel); },
                      .running = [this] { return running; },
                      .stop_token = [this] { return stop->token(); }};
    status_sender = std::make_unique<sender::StatusSender>(std::move(hooks));
  }
  void start() {
    running = true;
    stop = std::make_unique<lib::periodic::StopSource>();
  }
  void halt() {
    running = false;
    stop->request_stop();
  }

  std::shared_ptr<ReportChannel> channel;
  sender::Terms terms;
  support::EngineContextPtr engine;
  bool running = false;
  bool null_record = false;
  std::string status = "running";
  int builds = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> lines;
  std::vector<std::pair<Json, std::string>> saved;
  std::unique_ptr<lib::periodic::StopSource> stop = std::make_unique<lib::periodic::StopSource>();
  std::unique_ptr<sender::StatusSender> status_sender;
};

sender::Terms dca_terms(std::chrono::milliseconds interval = 5s) {
  return {.info_type = "dcaInfo", .interval = interval, .family_spacing = true, .fill_update_time = false};
}

class StatusSenderTest : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~StatusSenderTest() override { lib::time_util::reset_for_tests(); }

  std::shared_ptr<Strategy> make(sender::Terms terms = dca_terms(), std::shared_ptr<ReportChannel> on = nullptr) {
    return make_in(engine, std::move(terms), std::move(on));
  }
  std::shared_ptr<Strategy> make_in(support::EngineContextPtr in, sender::Terms terms = dca_terms(),
                                    std::shared_ptr<ReportChannel> on = nullptr) {
    auto s = std::make_shared<Strategy>(on ? on : channel, std::move(terms), std::move(in));
    s->start();
    return s;
  }
  // A request of its own task; `done` turns true when its call returns.
  std::shared_ptr<bool> ask(const std::shared_ptr<Strategy>& s, bool must_send = false) {
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(
        loop,
        [](std::shared_ptr<Strategy> s, bool must, std::shared_ptr<bool> done) -> asio::awaitable<void> {
          co_await s->status_sender->send(must);
          *done = true;
        }(s, must_send, done),
        asio::detached);
    return done;
  }
  void run_for(double seconds) { clock.advance(loop, std::chrono::milliseconds(std::llround(seconds * 1000))); }
  void run_until(const std::shared_ptr<bool>& done) {
    ASSERT_TRUE(clock.run_until(loop, [&] { return *done; }));
  }
  // The send times after `from`, to the microsecond.
  std::vector<double> offsets(double from) const {
    std::vector<double> out;
    for (const auto& sent : channel->infos) out.push_back(std::round((sent.time - from) * 1e6) / 1e6);
    return out;
  }

  asio::io_context loop;
  // A context of its own: cases swap the engine, which would take the clock along.
  support::ManualClock clock{T0, T0};
  std::shared_ptr<ReportChannel> channel = std::make_shared<ReportChannel>();
  support::EngineContextPtr engine = support::fresh_engine();
};

// ---- the interval

TEST_F(StatusSenderTest, OneRecordPerIntervalOnTheSteadyClockRequestsFoldIn) {
  auto s = make();
  // The wall clock is set back an hour: the interval does not care.
  clock.set_wall(T0 - 3600);
  auto first = ask(s);
  run_for(2);
  ask(s);
  ask(s);
  run_for(2.9);
  EXPECT_TRUE(channel->infos.empty());
  run_for(0.1);
  ASSERT_EQ(channel->infos.size(), 1u);
  EXPECT_TRUE(*first);
  EXPECT_EQ(channel->infos[0].data["n"], 1);
  EXPECT_EQ(channel->infos[0].type, "dcaInfo");
  EXPECT_EQ(s->status_sender->last_start(), static_cast<std::int64_t>((T0 + 5) * 1000));
  EXPECT_FALSE(s->status_sender->busy());
  // A later request waits out the interval from that start.
  ask(s);
  run_for(4.9);
  EXPECT_EQ(channel->infos.size(), 1u);
  run_for(0.1);
  EXPECT_EQ(channel->infos.size(), 2u);
  EXPECT_EQ(s->builds, 2);
  EXPECT_EQ(s->status_sender->requests(), 4u);
}

TEST_F(StatusSenderTest, AnUrgentRequestWakesTheWaitAndGoesAtOnce) {
  auto s = make(dca_terms(300s));
  auto waiting = ask(s);
  run_for(100);
  EXPECT_TRUE(channel->infos.empty());
  const double asked = clock.wall();
  auto urgent = ask(s, true);
  run_until(urgent);
  run_until(waiting);
  ASSERT_EQ(channel->infos.size(), 1u);
  EXPECT_DOUBLE_EQ(channel->infos[0].time, asked);
  // The urgent record restarts the interval.
  ask(s);
  run_for(299.9);
  EXPECT_EQ(channel->infos.size(), 1u);
  run_for(0.2);
  EXPECT_EQ(channel->infos.size(), 2u);
}

// ---- the family spacing

TEST_F(StatusSenderTest, StrategiesOfOneInfoTypeTakeTurnsOthersDoNot) {
  struct Case {
    const char* name;
    std::string second_type;
    bool second_spaced, second_urgent;
    bool second_elsewhere;   // in another engine
    double second_asks_at;   // after the first's request
    double second_starts_at; // after the first's send start
  };
  const std::vector<Case> cases{
      {"one type: the next turn, just past the spacing", "dcaInfo", true, false, false, 0, 0.901},
      {"a request late in the spacing still waits for its end", "dcaInfo", true, false, false, 0.5, 0.901},
      {"a request after the spacing goes at once", "dcaInfo", true, false, false, 2, 2},
      {"an urgent send goes at once", "dcaInfo", true, true, false, 0, 0},
      {"another info type", "gridInfo", true, false, false, 0, 0},
      {"a strategy outside the spacing", "dcaInfo", false, false, false, 0, 0},
      {"a strategy of another engine", "dcaInfo", true, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine = support::fresh_engine();
    const support::EngineContextPtr other = support::fresh_engine();
    channel->infos.clear();
    auto first = make(dca_terms(0ms));
    auto second = make_in(c.second_elsewhere ? other : engine,
                          {.info_type = c.second_type, .interval = 0ms, .family_spacing = c.second_spaced});
    const double start = clock.wall();
    auto a = ask(first);
    if (c.second_asks_at > 0) run_for(c.second_asks_at);
    auto b = ask(second, c.second_urgent);
    run_until(a);
    run_until(b);
    ASSERT_EQ(channel->infos.size(), 2u);
    EXPECT_NEAR(channel->infos[0].time - start, 0, 1e-6);
    EXPECT_NEAR(channel->infos[1].time - channel->infos[0].time, c.second_starts_at, 1e-6);
    EXPECT_EQ(channel->infos[1].type, c.second_type);
    // The type's latest start is the engine's.
    auto& spacing = engine->get<sender::FamilySpacing>();
    const auto latest = spacing.latest("dcaInfo");
    ASSERT_TRUE(latest.has_value());
    const bool shared = c.second_type == "dcaInfo" && c.second_spaced && !c.second_elsewhere;
    const double dca_last = shared ? channel->infos[1].time : start;
    EXPECT_EQ(*latest, static_cast<std::int64_t>(std::llround(dca_last * 1000)));
    EXPECT_EQ(spacing.latest("gridInfo").has_value(), c.second_type == "gridInfo");
    EXPECT_EQ(other->has<sender::FamilySpacing>(), c.second_elsewhere);
    run_for(2);
  }
}

TEST_F(StatusSenderTest, AQueueOfStrategiesIsServedInTurnsAndAStoppedOneGivesUpItsTurn) {
  std::vector<std::shared_ptr<Strategy>> all;
  for (int i = 0; i < 4; ++i) all.push_back(make(dca_terms(0ms)));
  const double start = clock.wall();
  for (const auto& s : all) ask(s);
  run_for(0.5);
  all[2]->halt();  // waiting for the third turn
  run_for(5);
  EXPECT_EQ(offsets(start), (std::vector<double>{0, 0.901, 2.703}));
  EXPECT_FALSE(all[2]->status_sender->busy());
}

// A sender keeping the spacing with no engine to keep it in sends nothing
// rather than spacing itself alone; one outside the spacing needs none.
TEST_F(StatusSenderTest, TheSpacingNeedsTheEngine) {
  auto spaced = make_in(nullptr, dca_terms(0ms));
  run_until(ask(spaced));
  EXPECT_TRUE(channel->infos.empty());
  EXPECT_FALSE(spaced->status_sender->busy());
  auto alone = make_in(nullptr, {.info_type = "dcaInfo", .interval = 0ms, .family_spacing = false});
  run_until(ask(alone));
  EXPECT_EQ(channel->infos.size(), 1u);
}

// Strategies on different loops share the registry: every turn handed out is
// unique and more than the spacing from every other.
TEST(FamilySpacingThreads, TurnsTakenFromManyThreadsKeepTheSpacing) {
  sender::FamilySpacing spacing;
  constexpr int THREADS = 4, TURNS = 200;
  std::vector<std::vector<std::int64_t>> taken(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&spacing, &taken, t] {
      for (int i = 0; i < TURNS; ++i) {
        taken[t].push_back(spacing.take_turn("gridInfo", 1000 + i));
        if (i % 10 == 0) spacing.mark_start("gridInfo", 1000 + i);
        (void)spacing.latest("gridInfo");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::int64_t> all;
  for (const auto& turns : taken) all.insert(all.end(), turns.begin(), turns.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(THREADS * TURNS));
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i] - all[i - 1], sender::FAMILY_SPACING_MS);
}

// ---- a run's rounds

TEST_F(StatusSenderTest, TheRunGoesRoundUntilTheHostHasTheLatestState) {
  struct Case {
    const char* name;
    ReportChannel::Answer first;
    std::optional<double> second_at;
    bool second_urgent;
    std::vector<double> sends;  // after the first
  };
  const std::vector<Case> cases{
      {"nothing during a send: one record", {.delay = 2}, std::nullopt, false, {0}},
      {"a request during a send: one more after the interval", {.delay = 2}, 1, false, {0, 5}},
      {"an urgent one during a send: once more after the pause", {.delay = 2}, 1, true, {0, 3}},
      {"a failed send: again after the interval", {.request_code = 3001}, std::nullopt, false, {0, 5}},
      {"a failed send with an urgent request: after the pause", {.request_code = 3001}, 0.5, true, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->infos.clear();
    channel->info_answers = {c.first};
    auto s = make();
    const double start = clock.wall();
    auto first = ask(s, true);
    if (c.second_at) {
      run_for(*c.second_at);
      ask(s, c.second_urgent);
    }
    run_for(20);
    EXPECT_EQ(offsets(start), c.sends);
    EXPECT_FALSE(s->status_sender->busy());
    EXPECT_TRUE(*first);
  }
}

TEST_F(StatusSenderTest, AStopEndsTheResendPauseAtOnce) {
  channel->info_answers = {{.request_code = 3001}};
  auto s = make();
  auto run = ask(s, true);
  run_for(0.5);  // inside the pause after the failure
  ASSERT_EQ(channel->infos.size(), 1u);
  EXPECT_TRUE(s->status_sender->busy());
  s->halt();
  clock.run_until(loop, [&] { return *run; }, 0ms);
  EXPECT_TRUE(*run);
  EXPECT_FALSE(s->status_sender->busy());
  EXPECT_EQ(channel->infos.size(), 1u);
}

TEST_F(StatusSenderTest, AStoppedStrategySendsItsUrgentLastWordAndNothingElse) {
  auto s = make();
  s->halt();
  auto quiet = ask(s);
  run_until(quiet);
  EXPECT_TRUE(channel->infos.empty());
  s->status = "finished";
  auto last = ask(s, true);
  run_until(last);
  ASSERT_EQ(channel->infos.size(), 1u);
  EXPECT_EQ(channel->infos[0].data["status"], "finished");
  EXPECT_DOUBLE_EQ(channel->infos[0].time, T0);
}

// The run's final record is asked for while a send of the running strategy is
// in flight: it goes after that send, and its caller returns only then.
TEST_F(StatusSenderTest, TheFinalRecordIsAwaitedThroughTheSendInFlight) {
  struct Case {
    const char* name;
    ReportChannel::Answer in_flight;
  };
  for (const Case& c : {Case{"the send in flight succeeds", {.delay = 3}},
                        Case{"the send in flight fails", {.delay = 3, .request_code = 3001}}}) {
    SCOPED_TRACE(c.name);
    channel->infos.clear();
    channel->info_answers = {c.in_flight};
    auto s = make();
    auto running = ask(s, true);
    run_for(1);
    ASSERT_EQ(channel->infos.size(), 1u);
    s->halt();
    s->status = "finished";
    const double asked = clock.wall();
    auto final_send = ask(s, true);
    ASSERT_TRUE(clock.run_until(loop, [&] { return *final_send; }));
    ASSERT_EQ(channel->infos.size(), 2u);
    EXPECT_EQ(channel->infos[1].data["status"], "finished");
    // Straight after the send in flight, and no later than the record's own send.
    EXPECT_DOUBLE_EQ(channel->infos[1].time, asked + 2);
    EXPECT_DOUBLE_EQ(clock.wall(), asked + 2);
    EXPECT_TRUE(*running);
  }
}

TEST_F(StatusSenderTest, TheFourthNeedLoginRefusalInARowEndsTheRunOtherRefusalsAreRetried) {
  for (int i = 0; i < 6; ++i) channel->info_answers.push_back({.request_code = conf::api_code_config::NEED_LOGIN});
  auto s = make();
  auto login = ask(s, true);
  run_until(login);
  EXPECT_EQ(channel->infos.size(), 4u);
  EXPECT_FALSE(s->status_sender->busy());

  // A success in between starts the count again.
  channel->infos.clear();
  channel->info_answers.clear();
  for (const int code : {10000, 10000, 10000, 0, 10000, 10000, 10000, 10000}) {
    channel->info_answers.push_back(code ? ReportChannel::Answer{.request_code = code}
                                         : ReportChannel::Answer{.delay = 2});
  }
  auto counted = ask(s, true);
  run_for(16);
  ASSERT_EQ(channel->infos.size(), 4u);
  ask(s);  // during the successful send: the run goes on after it
  run_until(counted);
  EXPECT_EQ(channel->infos.size(), 8u);

  channel->infos.clear();
  channel->info_answers.clear();
  for (int i = 0; i < 6; ++i) channel->info_answers.push_back({.request_code = 3001});
  auto other = ask(s, true);
  run_until(other);
  EXPECT_EQ(channel->infos.size(), 7u);  // six refusals, then the success
}

TEST_F(StatusSenderTest, TheRecordHooksNullEndsTheRunAndTheKindsAdditions) {
  auto s = make({.info_type = "dcaInfo", .interval = 5s, .family_spacing = false, .fill_update_time = true});
  s->null_record = true;
  auto none = ask(s, true);
  run_until(none);
  EXPECT_TRUE(channel->infos.empty());
  EXPECT_TRUE(s->saved.empty());

  s->null_record = false;
  clock.set_wall(T0 + 0.75);
  auto sent = ask(s, true);
  run_until(sent);
  ASSERT_EQ(channel->infos.size(), 1u);
  EXPECT_EQ(channel->infos[0].data["updateTime"], std::to_string(static_cast<std::int64_t>(T0)));
  ASSERT_EQ(s->saved.size(), 1u);
  EXPECT_EQ(s->saved[0].first, channel->infos[0].data);
  EXPECT_EQ(s->saved[0].second, "dcaInfo");
  // The line names the newest request the send covers and the newest so far.
  ASSERT_EQ(s->lines.size(), 1u);
  EXPECT_EQ(s->lines[0], (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
}

// ---- the record resender

TEST_F(StatusSenderTest, ARecordIsResentWhileRunningAndAStopMakesTheNextTryTheLast) {
  auto s = make();
  const auto send = [&](Json record) {
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(
        loop,
        [](Json record, resender::Delivery delivery, std::shared_ptr<bool> done) -> asio::awaitable<void> {
          co_await resender::send(std::move(record), "dcaOrderInfo", std::move(delivery));
          *done = true;
        }(std::move(record), s->status_sender->delivery(), done),
        asio::detached);
    return done;
  };
  channel->info_answers = {{.request_code = 3001}, {.request_code = 3001}};
  const double start = clock.wall();
  auto done = send(Json{{"id", "3"}});
  run_until(done);
  EXPECT_EQ(offsets(start), (std::vector<double>{0, 1, 2}));
  for (const auto& sent : channel->infos) EXPECT_EQ(sent.data, Json({{"id", "3"}}));

  // A stop during the pause: the try comes at once, and its failure is the end.
  channel->infos.clear();
  channel->info_answers = {{.request_code = 3001}, {.request_code = 3001}, {.request_code = 3001}};
  const double again = clock.wall();
  done = send(Json{{"id", "4"}});
  run_for(0.4);
  s->halt();
  run_until(done);
  EXPECT_EQ(offsets(again), (std::vector<double>{0, 0.4}));
}

}  // namespace
