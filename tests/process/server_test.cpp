/*
 * Drives process::server::Server with fake collaborators and records what they do in one shared
 * journal, so most tests check the exact order of runner calls. Commands enter through Server
 * methods, reach a FakeRunner built by the fake registry, and leave traces in the journal, in
 * all_strategy, in the channel's uses or in the payloads a FakeSocket was asked to encrypt.
 * ServerTest resets the process-wide configuration and the journal around each test and shortens
 * the server's waits, so timed loops run in milliseconds. FundingReportTest adds a manual clock
 * and two fake hedges for the periodic funding report. The last tests start the engine binary
 * itself and talk to it through pipes.
 */
#include "process/server.h"
#include "lib/process_util.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <filesystem>
#include <functional>
#include <thread>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao/connect_dao.h"
#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "lib/rsa_util.h"
#include "lib/base64.h"
#include "lib/clock.h"
#include "lib/engine_context.h"
#include "lib/time_util.h"
#include "lib/websocket/client.h"
#include "lib/websocket/connection.h"
#include "lib/log_util.h"
#include "lib/periodic.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/loop_runner.h"
#include "support/loop_drain.h"
#include "support/manual_clock.h"

namespace server = process::server;
using conf::loop_config::LoopConfig;
using exceptions::common_exception::CommonException;
using lib::Json;
using strategy::strategy_base::RunnerMaster;
using strategy::strategy_base::RunnerRegistry;
using strategy::strategy_base::StrategyBase;
using strategy::strategy_base::StrategyContract;
using RunnerChannel = strategy::strategy_base::ChannelPtr;

namespace {

using namespace std::chrono_literals;

// Everything the fakes did, in order.
std::vector<std::string> journal;

// Compares whole entries, so a search for "pause 1" does not count "pause 17", and "init" does not
// count "init continue".
int count_of(const std::string& entry) {
  int n = 0;
  for (const auto& one : journal) n += one == entry;
  return n;
}

// The host connection as the channel sees it: every payload it is asked to
// encrypt is kept, so tests read what would have gone to the host.
class FakeSocket : public dao::connect_dao::HostSocket {
 public:
  // The payload is kept before the fixed text goes back, so tests compare plain JSON and never
  // have to decrypt anything.
  std::optional<std::string> get_encrypt_message(const Json& msg) override {
    payloads.push_back(msg);
    return std::string("sealed");
  }
  asio::awaitable<bool> send_message(Json msg) override {
    frames.push_back(msg);
    co_return true;
  }
  std::vector<Json> payloads;
  std::vector<Json> frames;
};

// The faults and delays a fake runner can show. A runner copies the whole set when it is built, so
// one test can mix well-behaved and failing runners.
struct Behaviour {
  bool hold_lock = false;     // lock_strategy waits until released
  bool fail_lock = false;
  bool fail_pause = false;
  bool stubborn = false;      // the strategy keeps running when asked to stop
  bool hang_pause = false;    // a pause that ends only when released
};
// Read by the FakeRunner constructor only. Changing it later leaves runners that already exist as
// they were, so a test sets it just before the init it is meant for.
Behaviour behaviour_for_next;
// One switch for both kinds of waiting: hold_lock and hang_pause poll it every millisecond. SetUp
// clears it again, or a later test's wait would end at once.
bool lock_released = false;
// Runs inside every runner's pause, after its journal line.
std::function<void()> on_pause;

// The strategy a FakeRunner holds after init. It writes the start parameters into the journal,
// which shows whether the command data travelled as far as the start.
class FakeStrategy : public StrategyContract {
 public:
  explicit FakeStrategy(bool stubborn) : stubborn_(stubborn) {}
  asio::awaitable<void> init(bool) override { co_return; }
  asio::awaitable<void> start(Json params) override {
    journal.push_back("impl_start " + lib::json_util::encode(params, "?"));
    co_return;
  }
  asio::awaitable<void> close_process(Json) override {
    journal.push_back("close_process");
    co_return;
  }
  // Constant for the life of the object: an ordinary fake counts as already stopped, so a stop can
  // finish at once, while a stubborn one never stops however often it is asked.
  bool run_state() const override { return stubborn_; }

 private:
  bool stubborn_;
};

// A runner on the real StrategyBase whose hooks only write to the journal. Hooks it leaves alone
// keep the base's behaviour, which is how the refusals with code 10030 are tested.
class FakeRunner : public StrategyBase {
 public:
  FakeRunner(RunnerChannel conn_dao, Json strategy_id, std::string strategy_type, Json params,
             const std::shared_ptr<RunnerMaster>& master)
      : StrategyBase(std::move(conn_dao), std::move(strategy_id), std::move(strategy_type), std::move(params), master),
        behaviour(behaviour_for_next) {}

  asio::awaitable<std::pair<bool, std::string>> init(bool is_continue) override {
    // Tells the two ways of building apart: a plain "strategy" command gives "init", while
    // start_or_continue and resume_account give "init continue".
    journal.push_back(is_continue ? "init continue" : "init");
    strategy = std::make_shared<FakeStrategy>(behaviour.stubborn);
    co_return std::pair<bool, std::string>{true, ""};
  }
  asio::awaitable<bool> lock_strategy() override {
    // Written before any waiting or failing, so a count of "lock" counts attempts and not locks
    // obtained.
    journal.push_back("lock");
    while (behaviour.hold_lock && !lock_released) co_await lib::time_util::wait_for(1ms);
    if (behaviour.fail_lock) throw CommonException(std::string("locked out"));
    co_return true;
  }
  asio::awaitable<void> unlock_strategy() override {
    journal.push_back("unlock");
    co_return;
  }
  asio::awaitable<void> _pause_process(Json) override {
    // The entry comes before the hook, the hang and the failure, so a pause that throws or never
    // ends still shows in the journal.
    journal.push_back("pause " + lib::json_util::encode(strategy_id, "?"));
    if (on_pause) on_pause();
    while (behaviour.hang_pause && !lock_released) co_await lib::time_util::wait_for(1ms);
    if (behaviour.fail_pause) throw CommonException(std::string("pause failed"));
    co_return;
  }
  asio::awaitable<void> handler_other(Json params) override {
    journal.push_back("handler_other " + lib::json_util::encode(params, "?"));
    co_return;
  }
  asio::awaitable<void> reset_strategy_conf(Json) override {
    journal.push_back("reset_strategy_conf");
    co_return;
  }
  asio::awaitable<void> handler_script_request(RunnerChannel, Json) override {
    journal.push_back("script");
    co_return;
  }

  // A copy, not a reference to behaviour_for_next, so the runner keeps the behaviour that was set
  // when it was built.
  Behaviour behaviour;
};

// Fills one registry on the first call and hands the same one to every later test. Being static,
// it outlives each server that keeps its address in runner_registry. A type not listed here is
// unknown to the server, as "noSuchType" shows.
RunnerRegistry& fake_registry() {
  static RunnerRegistry registry;
  static bool filled = false;
  if (!filled) {
    for (const auto type : {"gridOpen", "dca", "profession_maker_order"}) {
      registry.add(type, [](auto conn_dao, Json id, std::string type_, Json params, auto master) {
        return std::make_shared<FakeRunner>(std::move(conn_dao), std::move(id), std::move(type_), std::move(params),
                                            master);
      });
    }
    filled = true;
  }
  return registry;
}

// Builds the command data a host would send. The server methods also take id and type as separate
// arguments, so tests with another id or type pass them here too whenever the data is compared
// afterwards.
Json command(const std::string& method, const Json& id = 17, const std::string& type = "gridOpen") {
  return Json{{"method", method}, {"strategy_id", id}, {"strategy_type", type}};
}

// Returns a copy of the caught exception, so its message, code and log key can be checked after
// the call. If nothing is thrown, the test is marked failed and an exception with an empty message
// lets the caller go on; an exception of another type passes through.
template <class E = CommonException, class F>
E expect_throw(F&& body) {
  try {
    body();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no exception";
  return E(std::string());
}

// Gives each test a new server, two host channels with a socket each, and an event loop of its own
// for the coroutines under test. That loop is separate from srv->loop, which belongs to the
// server.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::process_config::reset_for_tests();
    journal.clear();
    behaviour_for_next = {};
    lock_released = false;
    on_pause = nullptr;
    srv = server::Server::create("127.0.0.1");
    // Must be set before the first command, since the server looks up runner types here.
    srv->runner_registry = &fake_registry();
    // These waits would otherwise dominate the running time. Tests that must prove a wait was
    // skipped or cut short set one of them back to an hour.
    srv->timing.pause_exit_wait = 1ms;
    srv->timing.stop_all_wait = 1ms;
    srv->timing.exit_step = 1ms;
    srv->timing.auto_quant_period = 1ms;
    // The exit watch calls this as its last step. A no-op keeps the test process alive; tests of
    // the exit put a counter or a journal line here.
    srv->stop_process = [] {};
    channel = std::make_shared<dao::connect_dao::ConnectServer>(socket, 1, "c1");
    other = std::make_shared<dao::connect_dao::ConnectServer>(other_socket, 2, "c2");
  }
  void TearDown() override {
    // The shutdown comes first, then the drain of the server loop, and only then the resets,
    // because tasks still running out may yet use the clock and the configuration.
    srv->shutdown();
    // The tasks still waiting on the stopped server loop hold the server and
    // its clients; they end once the loop runs them out.
    support::drain(srv->loop);
    lib::time_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    // Blocks until the coroutine has finished and passes its result or exception on, which is why
    // EXPECT_THROW can wrap a run call.
    return support::run_on(loop, std::move(work));
  }
  // Lets queued work (a runner's queued start) run.
  void drain() { run(lib::time_util::wait_for(5ms)); }

  // Creates a runner through init_strategy with matching command data. Without a channel argument
  // it uses `channel`, so that connection serves the key.
  void init(const Json& id = 17, const std::string& type = "gridOpen", server::ChannelPtr through = nullptr) {
    auto chan = through ? through : channel;
    run(srv->init_strategy(chan, id, type, command("strategy", id, type)));
  }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<server::Server> srv;
  std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
  std::shared_ptr<FakeSocket> other_socket = std::make_shared<FakeSocket>();
  server::ChannelPtr channel;
  server::ChannelPtr other;
};

}  // namespace

// ---- pure pieces

TEST(ServerPieces, LaunchProof) {
  const std::int64_t now = 1700000000;
  const std::string key = "QmVxTrLpWa";
  struct Case {
    std::string input;
    bool accepted;
  };
  // A proof is the time in seconds followed directly by the key. With now at 1700000000, times
  // from 1699999970 to 1700000030 pass, both ends included. Anything before the digits or after
  // the key is refused, even one space or line end, and so are a wrong key, a missing key and
  // letters in place of the time.
  const std::vector<Case> cases = {
      {"1700000000QmVxTrLpWa", true},
      {"1699999970QmVxTrLpWa", true},   // 30 s behind
      {"1700000030QmVxTrLpWa", true},   // 30 s ahead
      {"1699999969QmVxTrLpWa", false},  // 31 s behind
      {"1700000031QmVxTrLpWa", false},
      {"1700000000QmVxTrLpWa\n", false},
      {" 1700000000QmVxTrLpWa", false},
      {"0170000000QmVxTrLpWa", false},
      {"1700000000QmVxTrLpWb", false},
      {"1700000000", false},
      {"", false},
      {"abcdefghijQmVxTrLpWa", false},
  };
  for (const auto& c : cases) EXPECT_EQ(server::proof_accepted(c.input, now, key), c.accepted) << c.input;
}

// Each case runs in a child process, because the read takes descriptor 0 and the test process must
// keep its own standard input.
TEST(ServerPieces, StandardInputIsReadToItsEndOrGivesNothing) {
  struct Case {
    const char* name;
    std::string written;
    bool closed;
    std::chrono::milliseconds limit;
    std::optional<std::string> read;
  };
  const std::string proof = "1700000000QmVxTrLpWa";
  const std::string long_input(server::PROOF_LIMIT + 100, '7');
  const std::vector<Case> cases = {
      {"proof, then the end", proof, true, 5s, proof},
      {"only the end", "", true, 5s, std::string()},
      {"proof, no end", proof, false, 300ms, std::nullopt},
      {"nothing, no end", "", false, 300ms, std::nullopt},
      // Past the cap the read stops without waiting for the end; the limit would outlast the child.
      {"too long, no end", long_input, false, 60s, long_input},
  };
  for (const auto& c : cases) {
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    // Written before there is a reader, so the whole input has to fit into the pipe's buffer or
    // this call would block.
    ASSERT_EQ(write(in[1], c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
    // With the write end closed before the child starts, the child reads the text and then the
    // end. In the other cases the parent's copy stays open until the child is done, so the end
    // never comes.
    if (c.closed) close(in[1]);
    const int status = support::run_in_child(
        [&]() -> int {
          dup2(in[0], 0);
          if (!c.closed) close(in[1]);
          const auto read = server::read_standard_input(c.limit);
          // The exit status tells which check failed: 1 for nothing where text was expected, 2 for
          // text where nothing was expected, 3 for an unexpected input past the cap, 4 for
          // different text. Zero means the case holds.
          if (!read) return c.read ? 1 : 0;
          if (!c.read) return 2;
          // The reader takes whole chunks, so a long input may come back with more than the cap.
          if (read->size() > server::PROOF_LIMIT) return c.read->size() > server::PROOF_LIMIT ? 0 : 3;
          return *read == *c.read ? 0 : 4;
        },
        -1, 0, 10s);
    if (!c.closed) close(in[1]);
    close(in[0]);
    // A child still alive after 10 seconds is reported as timed out. The over-long case has a 60
    // second limit of its own, so it only gets through if the read stops at the cap.
    ASSERT_NE(status, support::CHILD_TIMED_OUT) << c.name;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
  }
}

TEST(ServerPieces, KeysPortsAndAnnouncement) {
  // The id comes first, then the type. A string id is written without quotes, so the number 7 and
  // the string "7" would give the same key.
  EXPECT_EQ(server::strategy_key(17, "gridOpen"), "17:gridOpen");
  EXPECT_EQ(server::strategy_key("7", "dca"), "7:dca");

  conf::process_config::reset_for_tests();
  // 999 is refused and 1000 accepted at the lower edge. 2049, 6000 and 6697 are refused although
  // they lie above it, and a value that is not a number is refused rather than raising an error.
  for (const auto& [port, ok] : std::vector<std::pair<Json, bool>>{
           {999, false}, {1000, true}, {2049, false}, {6697, false}, {6000, false}, {45000, true}, {"x", false}}) {
    EXPECT_EQ(server::port_acceptable(port), ok) << port;
  }

  // The exact text matters here: port, pid and public_key in this order, a space after each comma
  // and colon, and the key's line breaks escaped so that the announcement stays on one line.
  EXPECT_EQ(server::announcement(4321, 77, "-----BEGIN PUBLIC KEY-----\nAB\n-----END PUBLIC KEY-----\n").value(),
            "{\"port\": 4321, \"pid\": 77, \"public_key\": \"-----BEGIN PUBLIC KEY-----\\nAB\\n-----END PUBLIC "
            "KEY-----\\n\"}");
}

// ---- registry and strategy commands

TEST_F(ServerTest, CreatingRegistersUnderIdFirstKeyOnItsChannel) {
  init();
  ASSERT_EQ(srv->all_strategy.count("17:gridOpen"), 1u);
  EXPECT_TRUE(channel->check_use("17:gridOpen"));
  // The command data does not reach a new runner's start.
  EXPECT_EQ(journal, (std::vector<std::string>{"init", "lock", "impl_start null"}));

  // A second "strategy" for the key, from any connection, builds nothing.
  journal.clear();
  // Sent through the other connection to show that the check is on the key alone, not on who
  // serves it. The empty journal below shows that the refusal comes before a runner is built.
  auto e = expect_throw([&] { init(17, "gridOpen", other); });
  EXPECT_EQ(e.get_message(), "策略已存在");
  EXPECT_EQ(e.get_code(), Json(304));
  EXPECT_TRUE(journal.empty());

  // The type-first key names nothing.
  auto miss = expect_throw([&] { run(srv->stop_strategy(channel, "gridOpen", 17, command("stop"))); });
  EXPECT_EQ(miss.get_message(), "策略不存在");
  EXPECT_EQ(miss.get_code(), Json(10005));
  EXPECT_EQ(miss.get_log_key(), std::optional<std::string>("strategy_miss"));
}

// Every runner the server builds shares the server's one context, which no
// other server sees.
TEST_F(ServerTest, EveryRunnerHoldsTheServersOneContext) {
  init(17, "gridOpen");
  init(18, "dca", other);
  ASSERT_EQ(srv->all_strategy.size(), 2u);
  ASSERT_TRUE(srv->engine_context());
  for (const auto& [key, runner] : srv->all_strategy) EXPECT_EQ(runner->engine_context(), srv->engine_context()) << key;
  EXPECT_NE(server::Server::create("127.0.0.1")->engine_context(), srv->engine_context());
}

TEST_F(ServerTest, FailedSetupRegistersNothing) {
  behaviour_for_next.fail_lock = true;
  EXPECT_THROW(init(), CommonException);
  EXPECT_TRUE(srv->all_strategy.empty());
  EXPECT_FALSE(channel->check_use("17:gridOpen"));
  // The key is free again.
  behaviour_for_next.fail_lock = false;
  init();
  EXPECT_EQ(srv->all_strategy.size(), 1u);

  // The type passed as an argument decides, not the one inside the data: command() still says
  // "gridOpen" here, yet the call fails with 10003.
  auto e = expect_throw([&] { run(srv->init_strategy(channel, 1, "noSuchType", command("strategy"))); });
  EXPECT_EQ(e.get_code(), Json(10003));
}

// Runs three commands for one key on one loop: the first hangs in lock_strategy, the second must
// be refused and the third must wait. The key therefore has to be claimed before the setup
// finishes, not only once the runner is registered.
TEST_F(ServerTest, InterleavedCreatingCommandsBuildOneRunner) {
  behaviour_for_next.hold_lock = true;
  std::optional<std::string> second_error;
  run([](std::shared_ptr<server::Server> srv, server::ChannelPtr channel,
         std::optional<std::string>& second_error) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    bool first_done = false;
    // The server and channel are passed as parameters because a coroutine keeps its parameters in
    // its own frame, while captures would go with the temporary lambda once co_spawn returns.
    // `done` refers to a variable of the outer coroutine, so that one must not return before both
    // tasks have set their flags.
    asio::co_spawn(
        executor,
        [](std::shared_ptr<server::Server> srv, server::ChannelPtr channel, bool& done) -> asio::awaitable<void> {
          co_await srv->init_strategy(channel, 17, "gridOpen", command("strategy"));
          done = true;
        }(srv, channel, first_done),
        asio::detached);
    co_await lib::time_util::wait_for(5ms);  // the first now waits inside lock_strategy
    try {
      co_await srv->init_strategy(channel, 17, "gridOpen", command("strategy"));
    } catch (const CommonException& e) {
      second_error = e.get_message();
    }
    // A continuing command waits for the setup, then continues the one runner.
    bool continued = false;
    asio::co_spawn(
        executor,
        [](std::shared_ptr<server::Server> srv, server::ChannelPtr channel, bool& done) -> asio::awaitable<void> {
          co_await srv->start_or_continue(channel, 17, "gridOpen", command("start_or_continue"));
          done = true;
        }(srv, channel, continued),
        asio::detached);
    co_await lib::time_util::wait_for(5ms);
    // Still false after 5 ms: the continuing command neither fails nor builds a second runner
    // while the setup is under way.
    EXPECT_FALSE(continued);
    lock_released = true;
    while (!first_done || !continued) co_await lib::time_util::wait_for(1ms);
  }(srv, channel, second_error));
  EXPECT_EQ(second_error, std::optional<std::string>("策略已存在"));
  EXPECT_EQ(count_of("init"), 1);
  EXPECT_EQ(count_of("init continue"), 0);
  // One lock from the setup and one from the continuing command, both on the same runner. The
  // refused command adds none.
  EXPECT_EQ(count_of("lock"), 2);
  EXPECT_EQ(srv->all_strategy.size(), 1u);
}

TEST_F(ServerTest, StartOrContinueCreatesThenContinues) {
  run(srv->start_or_continue(channel, 5, "dca", command("start_or_continue", 5, "dca")));
  EXPECT_EQ(srv->all_strategy.count("5:dca"), 1u);
  // Unlike a runner created by "strategy", whose start receives null, this one gets the command
  // data passed on to its start.
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "init continue", "lock",
                         "impl_start {\"method\": \"start_or_continue\", \"strategy_id\": 5, \"strategy_type\": \"dca\"}"}));
  run(srv->start_or_continue(channel, 5, "dca", command("start_or_continue", 5, "dca")));
  // Continuing an existing runner locks it again, from 1 to 2, but does not initialise it again.
  EXPECT_EQ(count_of("lock"), 2);
  EXPECT_EQ(count_of("init continue"), 1);
  // From another connection: accepted, nothing happens.
  run(srv->start_or_continue(other, 5, "dca", command("start_or_continue", 5, "dca")));
  run(srv->start_strategy(other, 5, "dca", command("start", 5, "dca")));
  EXPECT_EQ(count_of("lock"), 2);
  // The same start command from the serving connection does act and brings the third lock.
  run(srv->start_strategy(channel, 5, "dca", command("start", 5, "dca")));
  EXPECT_EQ(count_of("lock"), 3);
}

// The runner base refuses this operation with code 10030, yet the runner is already registered and
// in use on its channel by then. The refusal does not undo the registration, and no lock was tried
// before it.
TEST_F(ServerTest, InitAndStopRegistersBeforeTheRefusingStart) {
  auto e = expect_throw(
      [&] { run(srv->init_and_stop_strategy(channel, 9, "gridOpen", command("init_and_stop", 9))); });
  EXPECT_EQ(e.get_message(), "不支持该操作");
  EXPECT_EQ(e.get_code(), Json(10030));
  EXPECT_EQ(srv->all_strategy.count("9:gridOpen"), 1u);
  EXPECT_TRUE(channel->check_use("9:gridOpen"));
  EXPECT_EQ(count_of("lock"), 0);
}

TEST_F(ServerTest, ProfessionMakerOrderIsRegisteredLikeEveryType) {
  init(3, "profession_maker_order");
  auto e = expect_throw([&] { init(3, "profession_maker_order"); });
  EXPECT_EQ(e.get_message(), "策略已存在");
  EXPECT_EQ(count_of("init"), 1);
  EXPECT_EQ(count_of("lock"), 1);
  EXPECT_EQ(srv->all_strategy.count("3:profession_maker_order"), 1u);
  EXPECT_TRUE(channel->check_use("3:profession_maker_order"));
  run(srv->stop_strategy(channel, 3, "profession_maker_order", command("stop", 3, "profession_maker_order")));
  EXPECT_TRUE(srv->all_strategy.empty());
}

TEST_F(ServerTest, PerStrategyCommands) {
  using Op = asio::awaitable<void> (server::Server::*)(server::ChannelPtr, Json, Json, Json);
  // These commands share one signature, so a list of member pointers lets the same two rules be
  // checked for each: an unknown key gives 10005, and a connection that does not serve the key is
  // ignored without an error.
  const std::vector<Op> ops = {&server::Server::close_exit_strategy, &server::Server::cancel_close_exit_strategy,
                               &server::Server::pause_strategy,      &server::Server::stop_check_strategy,
                               &server::Server::add_assets_strategy, &server::Server::trigger_strategy,
                               &server::Server::handler_other,       &server::Server::reset_strategy,
                               &server::Server::quick_close,         &server::Server::stop_strategy,
                               &server::Server::start_strategy};
  for (const Op op : ops) {
    auto e = expect_throw([&] { run(((*srv).*op)(channel, 17, "gridOpen", command("x"))); });
    EXPECT_EQ(e.get_code(), Json(10005));
  }
  EXPECT_TRUE(journal.empty());

  init();
  journal.clear();
  // From a connection that does not serve the key: accepted, nothing reaches the runner.
  for (const Op op : ops) run(((*srv).*op)(other, 17, "gridOpen", command("x")));
  EXPECT_TRUE(journal.empty());

  run(srv->reset_strategy(channel, 17, "gridOpen", command("reset")));
  run(srv->handler_other(channel, 17, "gridOpen", command("custom")));
  run(srv->pause_strategy(channel, 17, "gridOpen", command("pause")));
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "reset_strategy_conf",
                         "handler_other {\"method\": \"custom\", \"strategy_id\": 17, \"strategy_type\": \"gridOpen\"}",
                         "pause 17"}));
  // The pause was acknowledged to the host (is_send kept true).
  bool acknowledged = false;
  // The log_key picks the acknowledgement out of whatever else was sent.
  // PauseAllFollowsTheChannelAndGoesPastAFailure checks the opposite case, where no such payload
  // may appear.
  for (const auto& payload : socket->payloads) acknowledged |= payload.value("log_key", "") == "receivePause";
  EXPECT_TRUE(acknowledged);
  // The runner base refuses what a runner kind does not offer.
  auto e = expect_throw([&] { run(srv->close_exit_strategy(channel, 17, "gridOpen", command("close_and_exit"))); });
  EXPECT_EQ(e.get_code(), Json(10030));
}

TEST_F(ServerTest, StoppingRefusesCreationButStopsStillAct) {
  init();
  srv->stopping = true;
  journal.clear();
  using Op = asio::awaitable<void> (server::Server::*)(server::ChannelPtr, Json, Json, Json);
  // Key 18 does not exist, and start_strategy would normally answer 10005 for it. Getting 304
  // instead shows that the stopping check comes before the lookup.
  for (const Op op : std::vector<Op>{&server::Server::init_strategy, &server::Server::start_or_continue,
                                     &server::Server::start_strategy, &server::Server::init_and_stop_strategy,
                                     &server::Server::handler_other_or_init}) {
    auto e = expect_throw([&] { run(((*srv).*op)(other, 18, "gridOpen", command("x", 18))); });
    EXPECT_EQ(e.get_message(), "程序正在停止运行");
    EXPECT_EQ(e.get_code(), Json(304));
    EXPECT_FALSE(e.get_log_key().has_value());
  }
  EXPECT_TRUE(journal.empty());
  run(srv->stop_strategy(channel, 17, "gridOpen", command("stop")));
  // Not running: the stop ends at once and the runner leaves the registry.
  EXPECT_TRUE(srv->all_strategy.empty());
  EXPECT_FALSE(channel->check_use("17:gridOpen"));
  // A complete stop unlocks twice, whereas strategy_close on its own, tested further down, unlocks
  // once.
  EXPECT_EQ(count_of("unlock"), 2);
}

TEST_F(ServerTest, ResumeAccountRebuildsOrForwardsOnce) {
  Json params = command("resume_account");
  // With no runner under the key the command builds one as a continuation, and its start data
  // carries the extra _resume_single_account flag.
  run(srv->handler_other_or_init(channel, 17, "gridOpen", params));
  drain();
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "init continue", "lock",
                         "impl_start {\"method\": \"resume_account\", \"strategy_id\": 17, \"strategy_type\": "
                         "\"gridOpen\", \"_resume_single_account\": true}"}));
  EXPECT_TRUE(channel->check_use("17:gridOpen"));

  journal.clear();
  // Now the runner exists, so the command goes to its handler_other instead, without the flag and
  // without a new init, lock or start.
  run(srv->handler_other_or_init(channel, 17, "gridOpen", command("resume_account")));
  EXPECT_EQ(journal, (std::vector<std::string>{"handler_other {\"method\": \"resume_account\", \"strategy_id\": "
                                               "17, \"strategy_type\": \"gridOpen\"}"}));
}

TEST_F(ServerTest, StrategyCloseOnlyForTheServingChannel) {
  init();
  journal.clear();
  // strategy_close takes the type before the id, the reverse of the command methods. A call from a
  // channel that does not serve the key leaves the runner registered and untouched.
  run(srv->strategy_close("gridOpen", 17, other));
  EXPECT_EQ(srv->all_strategy.size(), 1u);
  EXPECT_TRUE(journal.empty());
  run(srv->strategy_close("gridOpen", 17, channel));
  EXPECT_TRUE(srv->all_strategy.empty());
  EXPECT_EQ(journal, (std::vector<std::string>{"unlock"}));
  // Used but no longer registered: no unlock, the use goes.
  channel->add_use("4:dca");
  journal.clear();
  run(srv->strategy_close("dca", 4, channel));
  EXPECT_TRUE(journal.empty());
  EXPECT_FALSE(channel->check_use("4:dca"));
}

TEST_F(ServerTest, StoppedRunnerLeavesTheRegistryAfterItsHostHasGone) {
  init();
  init(4, "dca");
  // The host connection ends; the channel waits for its strategies.
  channel->socket_close(socket.get());
  // The channel has lost its socket but stays in the running state while strategies still use it,
  // so stopping them can still go through it.
  ASSERT_TRUE(channel->run_state());
  run(srv->stop_all());
  EXPECT_TRUE(srv->all_strategy.empty());
  EXPECT_FALSE(channel->has_use());
  // The last strategy gone, the unbound channel ends.
  EXPECT_FALSE(channel->run_state());
  // Two runners with two unlocks each, so the missing host cuts neither stop short.
  EXPECT_EQ(count_of("unlock"), 4);
}

TEST_F(ServerTest, ScriptRequestAnswersOnceOnEveryMiss) {
  // Covers data that is no object, a missing script_id, a null one, an unknown one and one of the
  // wrong type. Each must produce exactly one answer, or the host would wait for a reply or
  // receive two.
  const std::vector<Json> misses = {Json("text"), Json{{"id", "a"}, {"extra", "e"}}, Json{{"script_id", nullptr}},
                                    Json{{"script_id", "nope"}, {"id", 3}}, Json{{"script_id", Json::array()}}};
  for (const auto& params : misses) {
    socket->payloads.clear();
    run(srv->script_request(channel, params));
    ASSERT_EQ(socket->payloads.size(), 1u) << params;
    const Json& answer = socket->payloads[0];
    EXPECT_EQ(answer["code"], Json(20002));
    EXPECT_EQ(answer["data"], Json::object());
    // The request's id comes back with its own type, "a" as a string and 3 as a number. Without an
    // id the answer carries an empty string.
    EXPECT_EQ(answer["id"], params.is_object() && params.contains("id") ? params["id"] : Json(""));
  }
  init();
  conf::process_config::get().customize_list["hash1"] = srv->all_strategy["17:gridOpen"];
  socket->payloads.clear();
  journal.clear();
  run(srv->script_request(channel, Json{{"script_id", "hash1"}}));
  EXPECT_EQ(journal, (std::vector<std::string>{"script"}));
  // On a hit the server sends nothing itself; answering is left to the runner.
  EXPECT_TRUE(socket->payloads.empty());
}

// ---- all runners

TEST_F(ServerTest, PauseAllFollowsTheChannelAndGoesPastAFailure) {
  init(1);
  behaviour_for_next.fail_pause = true;
  init(2);
  behaviour_for_next.fail_pause = false;
  init(3);
  init(4, "gridOpen", other);
  journal.clear();
  // The failure of runner 2 is raised only after runner 3 has been paused too. Runner 4 belongs to
  // the other channel and is left out.
  EXPECT_THROW(run(srv->pause_all(channel)), CommonException);
  EXPECT_EQ(journal, (std::vector<std::string>{"pause 1", "pause 2", "pause 3"}));
  // Pausing by channel leaves the global flag set, while pause_all_by_exit below clears it.
  // Neither takes a runner out of the registry.
  EXPECT_TRUE(conf::process_config::get().all_strategy_state.load());
  EXPECT_EQ(srv->all_strategy.size(), 4u);
  // Not acknowledged: the host did not ask these runners.
  for (const auto& payload : socket->payloads) EXPECT_NE(payload.value("log_key", ""), "receivePause");

  journal.clear();
  // Covers the runners of both channels, and here the failing runner 2 raises no error, so an exit
  // is not held up by one bad pause.
  run(srv->pause_all_by_exit());
  EXPECT_EQ(journal.size(), 4u);
  EXPECT_FALSE(conf::process_config::get().all_strategy_state.load());
  EXPECT_EQ(srv->all_strategy.size(), 4u);
}

TEST_F(ServerTest, StopAllRepeatsForAStubbornRunnerUpToItsCap) {
  init(1);
  behaviour_for_next.stubborn = true;
  init(2);
  drain();
  journal.clear();
  // Without a low cap the stop would go on asking the stubborn runner, which never reports itself
  // stopped. Three passes give three close_process entries.
  srv->timing.stop_all_max_passes = 3;
  run(srv->stop_all());
  EXPECT_FALSE(conf::process_config::get().all_strategy_state.load());
  EXPECT_EQ(count_of("close_process"), 3);
  EXPECT_EQ(srv->all_strategy.count("1:gridOpen"), 0u);
  // The stubborn runner stays registered after the cap, while runner 1 has gone. stop_all returns
  // in either case, so callers cannot take its return to mean that the registry is empty.
  EXPECT_EQ(srv->all_strategy.count("2:gridOpen"), 1u);
  srv->all_strategy.clear();
  run(srv->stop_all());  // empty: returns at once
}

// ---- exit watch

TEST_F(ServerTest, ExitWatchStopsWithoutHostAfterPausingAll) {
  init(1);
  // The watch compares its scans with this limit. exit_step shortens only the pause between scans,
  // so 30 is reached within milliseconds here.
  srv->exit_time = 30;
  srv->run_state = true;
  int stops = 0;
  srv->stop_process = [&] {
    ++stops;
    // The watch runs while run_state is true, so the replaced stop has to clear it.
    srv->run_state = false;
  };
  journal.clear();
  run(srv->check_exit());
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(srv->stopping);
  EXPECT_EQ(journal.front(), "pause 1");
  EXPECT_FALSE(conf::process_config::get().all_strategy_state.load());
  EXPECT_TRUE(srv->all_process.empty());

  // Registered already: a second watch returns at once.
  const lib::periodic::Entry held = srv->all_process.enter("check_exit");
  srv->run_state = true;
  run(srv->check_exit());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(srv->all_process.marker("check_exit"), "on");
}

namespace {
// A connection that has nothing to read and accepts whatever is sent. It exists so that a Client
// can stand in all_client and count as a connected host.
class SilentTransport : public process::client::Transport {
 public:
  asio::awaitable<std::optional<std::string>> read() override { co_return std::nullopt; }
  asio::awaitable<bool> send(std::string) override { co_return true; }
  void send_nowait(std::string, std::function<void(bool)> outcome) override { outcome(true); }
  bool try_send(std::string) override { return true; }
  bool holds_unread() const override { return false; }
  asio::awaitable<void> close() override { co_return; }
  int close_code() const override { return 1000; }
};
}  // namespace

namespace {
// A host connection that notes its closing, and what the info log held then.
class JournalTransport : public process::client::Transport {
 public:
  explicit JournalTransport(std::filesystem::path log) : log_(std::move(log)) {}
  asio::awaitable<std::optional<std::string>> read() override { co_return std::nullopt; }
  asio::awaitable<bool> send(std::string) override { co_return true; }
  void send_nowait(std::string, std::function<void(bool)> outcome) override { outcome(true); }
  bool try_send(std::string) override { return true; }
  bool holds_unread() const override { return false; }
  asio::awaitable<void> close() override {
    journal.push_back("close connection");
    // Reads the log file at the moment of closing, because reading it after the exit could not
    // show whether the lines were there in time.
    log_at_close = support::read_file(log_);
    co_return;
  }
  int close_code() const override { return 1000; }
  std::string log_at_close;

 private:
  std::filesystem::path log_;
};
}  // namespace

// Fixes the order of an exit: the runners are paused, the log is written out, the connections are
// closed, and the process is stopped last.
TEST_F(ServerTest, TheExitEndsInOrderPausedLogWrittenClosedThenStopped) {
  support::TempDir dir;
  conf::process_config::get().log_path.set(dir.path().string());
  // A slow writer: only a drain puts the last lines in the file before the closing.
  lib::log_util::detail::set_writer_pass_hook_for_tests([] { std::this_thread::sleep_for(30ms); });
  init(1);
  srv->exit_time = 10;  // the first scan without a host decides
  srv->run_state = true;
  auto transport = std::make_shared<JournalTransport>(dir.path() / "korvalin_log" / "info.log");
  // A host connects while the runners pause: the end closes it too.
  on_pause = [&] {
    lib::log_util::info("pausing for the exit");
    // This client appears only after the exit has begun. An exit that closed just the clients it
    // knew at its start would miss it, and "close connection" would not be in the journal.
    srv->all_client[5] = std::make_shared<process::client::Client>(5, transport, *srv);
  };
  srv->stop_process = [&] {
    journal.push_back("stop");
    srv->run_state = false;
  };
  journal.clear();
  run(srv->check_exit());
  EXPECT_EQ(journal, (std::vector<std::string>{"pause 1", "close connection", "stop"}));
  EXPECT_TRUE(srv->stopping);
  // Written out before the connection went: why the engine ends, and what the pause logged.
  EXPECT_NE(transport->log_at_close.find("程序检查到没有pc连接，进程退出"), std::string::npos);
  EXPECT_NE(transport->log_at_close.find("pausing for the exit"), std::string::npos);
  EXPECT_TRUE(srv->all_process.empty());
  // Called while the temporary directory still exists, since that directory is removed when `dir`
  // goes out of scope, after this line.
  lib::log_util::reset_for_tests();
}

TEST_F(ServerTest, AnEndThatHangsStillStopsTheProcessAfterItsLimit) {
  behaviour_for_next.hang_pause = true;
  init(1);
  srv->exit_time = 10;
  srv->run_state = true;
  // The limit covers the whole end of the server, not the pause alone. With the pause hanging, the
  // stop must come from this limit.
  srv->timing.end_limit = 20ms;
  srv->stop_process = [&] {
    journal.push_back("stop");
    srv->run_state = false;
  };
  journal.clear();
  run([](std::shared_ptr<server::Server> srv) -> asio::awaitable<void> {
    co_await srv->check_exit();
    // The pause still hangs; once it ends, the rest of the end runs out on its own.
    EXPECT_EQ(journal, (std::vector<std::string>{"pause 1", "stop"}));
    // Lets the hung pause finish so the rest of the end can run out. The final count of one "stop"
    // shows that the late finish does not stop the process a second time.
    lock_released = true;
    co_await lib::time_util::wait_for(20ms);
  }(srv));
  EXPECT_EQ(count_of("stop"), 1);
}

TEST_F(ServerTest, SelfTerminationPausesOnlyWhatRuns) {
  // An hour's pause wait: only a wind-down that skips it can end in time.
  srv->timing.pause_exit_wait = 1h;
  journal.clear();
  // With no runner registered there is nothing to pause, so the one-hour wait is skipped and the
  // global strategy flag stays true.
  run(srv->wind_down(false));
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(conf::process_config::get().all_strategy_state.load());

  // With a runner there is something to pause, and the pause wait is kept.
  init(1);
  srv->timing.pause_exit_wait = 1ms;
  journal.clear();
  run(srv->wind_down(false));
  EXPECT_EQ(journal, (std::vector<std::string>{"pause 1"}));
  EXPECT_FALSE(conf::process_config::get().all_strategy_state.load());
}

TEST_F(ServerTest, ClosingTheServerEndsItsLoopsAtOnce) {
  // Steps of an hour: only the stop of close(false) can end the loops in time.
  srv->timing.exit_step = 1h;
  srv->timing.auto_quant_period = 1h;
  srv->exit_time = 7200;
  int stops = 0;
  // Only counts. The total must stay 0, because closing the server ends its watch loops without
  // taking the exit path.
  srv->stop_process = [&] { ++stops; };
  run([](std::shared_ptr<server::Server> srv) -> asio::awaitable<void> {
    co_await srv->close(true);
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, srv->check_exit(), asio::detached);
    asio::co_spawn(executor, srv->check_auto_quant(), asio::detached);
    co_await lib::time_util::wait_for(5ms);
    EXPECT_TRUE(srv->all_process.contains("check_exit"));
    EXPECT_TRUE(conf::process_config::get().auto_quant_process.load());
    co_await srv->close(false);
    // Waits for the watch to give up its entry. With steps of an hour this can return only if
    // close(false) wakes the sleeping loops.
    co_await srv->all_process.wait_empty();
    while (conf::process_config::get().auto_quant_process.load()) co_await lib::time_util::wait_for(1ms);

    // A server started again runs its loops again.
    co_await srv->close(true);
    asio::co_spawn(executor, srv->check_exit(), asio::detached);
    co_await lib::time_util::wait_for(5ms);
    EXPECT_TRUE(srv->all_process.contains("check_exit"));
    co_await srv->close(false);
    co_await srv->all_process.wait_empty();
  }(srv));
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(srv->stopping);
}

TEST_F(ServerTest, ExitWatchKeepsCountingWhileAHostIsConnected) {
  srv->exit_time = 30;
  srv->run_state = true;
  int stops = 0;
  srv->stop_process = [&] { ++stops; };
  // One entry in all_client is enough to keep the watch from deciding on an exit.
  srv->all_client[1] = std::make_shared<process::client::Client>(1, std::make_shared<SilentTransport>(), *srv);
  run([](std::shared_ptr<server::Server> srv) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, srv->check_exit(), asio::detached);
    co_await lib::time_util::wait_for(30ms);  // many 30-second windows of scans
    // Ends the watch from outside, and the wait that follows keeps this coroutine on the loop
    // until the watch has removed its entry.
    srv->run_state = false;
    while (!srv->all_process.empty()) co_await lib::time_util::wait_for(1ms);
  }(srv));
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(srv->stopping);
}

// ---- funding report

namespace {

// A hedge whose answers are plain fields. A null stands for a figure the hedge does not have, so a
// test picks which figures are present by setting fields.
struct FakeHedge : server::FundingHedge {
  bool running = true;
  std::int64_t fund_time = 0;
  Json fee = nullptr;
  std::int64_t request_time = 0;
  Json open_trade = 0;
  Json fund = nullptr;         // get_fund's answer
  Json year = 0;
  Json use = nullptr;
  Json income = nullptr;
  Json net = nullptr;
  bool run_state() const override { return running; }
  std::int64_t now_hour_fund_time() const override { return fund_time; }
  Json now_hour_fund() const override { return fee; }
  std::int64_t success_request_fund_time() const override { return request_time; }
  Json total_open_trade() const override { return open_trade; }
  asio::awaitable<Json> get_fund(Json) override { co_return fund; }
  asio::awaitable<Json> get_fund_year_income(Json) override { co_return year; }
  asio::awaitable<Json> get_total_use() override { co_return use; }
  asio::awaitable<Json> get_total_income() override { co_return income; }
  asio::awaitable<std::pair<Json, Json>> get_now_currency_and_net_income() override {
    co_return std::pair<Json, Json>{Json(1), net};
  }
};

// 2023-11-15 08:00:00 UTC, the start of a funding period.
constexpr std::int64_t SETTLEMENT_MS = 1700035200000;
// The tests add offsets to this value and read them as time since the period began, which holds
// only if it lies exactly on a period boundary.
static_assert(SETTLEMENT_MS % server::FUND_PERIOD_MS == 0);

}  // namespace

// Two running hedges whose figures are ready in different ways: `a` has a fee booked for the
// current settlement, `b` has a successful request since the settlement's grace time. The report
// goes out through `channel`, so it arrives in socket->payloads.
class FundingReportTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    auto& config = conf::process_config::get();
    // Zero means that no period has been reported yet. Tests set it back to 0 to allow a second
    // report for the same period.
    config.last_send_time = 0;
    config.auto_quant_dao = std::static_pointer_cast<lib::request_channel::RequestChannel>(channel);
    a->fund_time = SETTLEMENT_MS;
    a->fee = 1.5;
    a->fund = 1.5;
    a->year = 1642.5;
    a->use = 1000;
    a->income = 12.3456;
    a->net = 20.0;
    b->request_time = SETTLEMENT_MS + server::FUND_REQUEST_GRACE_MS;
    b->open_trade = 500;
    b->income = 3;
    b->net = 5;
    config.auto_quant_list["1"] = std::static_pointer_cast<server::FundingHedge>(a);
    config.auto_quant_list["2"] = std::static_pointer_cast<server::FundingHedge>(b);
  }
  // Runs `work` with time standing still.
  template <class T>
  T run(asio::awaitable<T> work) {
    // Hides the run of ServerTest for calls made in this class and its tests. The inherited init
    // and drain still use the plain one.
    return clock.run(loop, std::move(work));
  }
  // Sets the wall clock to a time in milliseconds and makes a single pass of the report. Earlier
  // payloads are cleared first, so what a test finds afterwards comes from this pass alone.
  void pass_at(std::int64_t ms) {
    clock.set_wall(static_cast<double>(ms) / 1000.0);
    socket->payloads.clear();
    run(srv->auto_quant_pass());
  }
  support::ManualClock clock;
  std::shared_ptr<FakeHedge> a = std::make_shared<FakeHedge>();
  std::shared_ptr<FakeHedge> b = std::make_shared<FakeHedge>();
};

// A clock whose waits fail, after a turn of the loop; it reads the real time.
class FailingWaits final : public lib::clock::Clock {
 public:
  double wall() const override { return lib::clock::real().wall(); }
  double steady() const override { return lib::clock::real().steady(); }
  asio::awaitable<void> wait(std::chrono::milliseconds, asio::cancellation_slot) override {
    // Gives the loop one turn before the error, so the caller is really suspended and receives the
    // failure when it resumes.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw std::runtime_error("wait failed");
  }
};

TEST_F(FundingReportTest, OneReportPerPeriodWithTheTotals) {
  pass_at(SETTLEMENT_MS + 5 * 60000);
  ASSERT_EQ(socket->payloads.size(), 1u);
  // The figures follow from the two hedges: total_fund is 12.3456 + 3 = 15.3456, written as 15.35;
  // net_income is 20 + 5 = 25.0; apy is 1642.5 / 1000 = 1.6425. The 500 of `b` is not part of the
  // capital, or the apy would be 1.095.
  EXPECT_EQ(lib::json_util::encode(socket->payloads[0], "?"),
            "{\"now_fund\": \"1.5\", \"total_fund\": \"15.35\", \"net_income\": \"25.0\", \"run_number\": \"2\", "
            "\"currency\": \"USD\", \"apy\": \"1.6425\", \"strategy_type\": \"auto_one\", \"method\": "
            "\"autoTotalFund\"}");
  // The start of the period is stored, not the moment of sending. A pass ten seconds later finds
  // its own period already there and sends nothing.
  EXPECT_EQ(conf::process_config::get().last_send_time, std::optional<std::int64_t>(SETTLEMENT_MS));
  pass_at(SETTLEMENT_MS + 5 * 60000 + 10000);
  EXPECT_TRUE(socket->payloads.empty());
}

TEST_F(FundingReportTest, WindowAndHoldBack) {
  // Outside the first hour of a period, and after minute 10, nothing happens.
  pass_at(SETTLEMENT_MS + server::HOUR_MS + 60000);
  EXPECT_TRUE(socket->payloads.empty());
  // One millisecond past the window is too late, while exactly at its end, two lines down, still
  // counts.
  pass_at(SETTLEMENT_MS + server::REPORT_WINDOW_MS + 1);
  EXPECT_TRUE(socket->payloads.empty());
  pass_at(SETTLEMENT_MS + server::REPORT_WINDOW_MS);
  EXPECT_EQ(socket->payloads.size(), 1u);

  // A hedge without its figures holds the report back until minute 9.
  conf::process_config::get().last_send_time = 0;
  // This makes `b` a hedge without figures: its request is older than the settlement plus the
  // grace time, and it has no fee of its own.
  b->request_time = SETTLEMENT_MS;  // no successful request since the settlement's grace
  pass_at(SETTLEMENT_MS + server::REPORT_LATE_MS - 1);
  EXPECT_TRUE(socket->payloads.empty());
  pass_at(SETTLEMENT_MS + server::REPORT_LATE_MS);
  ASSERT_EQ(socket->payloads.size(), 1u);
  // The report goes out at the late mark without `b`, so it counts one hedge instead of two.
  EXPECT_EQ(socket->payloads[0]["run_number"], "1");
}

TEST_F(FundingReportTest, CapitalFallsBackToTheInvestment) {
  // With no capital in use the investment of 3285 takes its place, and 1642.5 / 3285 = 0.5.
  a->use = 0;
  a->open_trade = 3285;
  pass_at(SETTLEMENT_MS + 60000);
  ASSERT_EQ(socket->payloads.size(), 1u);
  EXPECT_EQ(socket->payloads[0]["apy"], "0.5");

  // Only stopped hedges: nothing is sent.
  conf::process_config::get().last_send_time = 0;
  a->running = false;
  b->running = false;
  pass_at(SETTLEMENT_MS + 60000);
  EXPECT_TRUE(socket->payloads.empty());
}

TEST_F(FundingReportTest, NoChannelSendsNothingAndTriesAgain) {
  conf::process_config::get().auto_quant_dao = nullptr;
  pass_at(SETTLEMENT_MS + 60000);
  // Still 0, so the period is not marked as reported and a later pass inside the window can send
  // it once there is a channel.
  EXPECT_EQ(conf::process_config::get().last_send_time, std::optional<std::int64_t>(0));
}

TEST_F(FundingReportTest, OneLoopAtATime) {
  conf::process_config::get().auto_quant_process = true;
  srv->run_state = true;
  run(srv->check_auto_quant());  // returns at once
  // The flag belongs to the loop that set it. A second loop that leaves at once must not clear it,
  // or a third could start beside the first.
  EXPECT_TRUE(conf::process_config::get().auto_quant_process.load());
}

TEST_F(FundingReportTest, ALoopThatFailsLetsTheNextOneStart) {
  // Its wait fails: the loop ends with the error, and no longer claims the report.
  // The failing clock takes over from the manual one for this test.
  const auto failing = std::make_shared<lib::engine_context::EngineContext>();
  failing->get<lib::clock::ClockSlot>().use(std::make_shared<FailingWaits>());
  srv->run_state = true;
  EXPECT_THROW(run(srv->check_auto_quant()), std::runtime_error);
  EXPECT_FALSE(conf::process_config::get().auto_quant_process.load());
}

// ---- start-up end to end in the process: proof, key pair, listener, announcement

TEST_F(ServerTest, RunAnnouncesTheListenerAfterTheProof) {
  srv->timing.poll_interval = 10ms;
  // The server loop must outlive the closing of the connection below.
  srv->timing.exit_step = 2s;
  // Built when it is called, so the time in the proof is current and within the 30 seconds
  // allowed.
  srv->read_proof = [] {
    return std::to_string(static_cast<std::int64_t>(lib::time_util::local_seconds())) + ENGINE_CHECK_KEY;
  };
  std::vector<std::string> lines;
  srv->write_line = [&](const std::string& line) { lines.push_back(line); };
  const auto port = run(srv->run());
  ASSERT_TRUE(port.has_value());
  EXPECT_GE(*port, 1000);
  ASSERT_EQ(lines.size(), 1u);
  const Json line = lib::json_util::decode(lines[0]);
  EXPECT_EQ(line["port"], Json(*port));
  EXPECT_EQ(line["pid"], Json(lib::process_util::own_pid()));
  // The line passed to write_line ends with a line break, which lets a reader on the other side of
  // a pipe tell that the announcement is complete.
  EXPECT_EQ(lines[0].back(), '\n');
  const std::string public_key = line["public_key"].get<std::string>();
  EXPECT_EQ(public_key, conf::process_config::get().public_key.get().value());

  // "public" payloads encrypted with the announced key come back.
  const std::string sealed = lib::base64::encode(lib::rsa_util::encrypt("hello 密钥", public_key));
  // Encrypting with the announced public key and decrypting on the server shows that the two keys
  // belong together. The text includes characters outside ASCII to cover multi-byte input.
  EXPECT_EQ(run(srv->decrypt(sealed)), std::optional<std::string>("hello 密钥"));
  // Text that is not valid base64 gives an empty result and raises no error.
  EXPECT_EQ(run(srv->decrypt("not base64 !")), std::nullopt);

  // A real connection is served; close(false) ends it with the listener.
  const bool ended = run([](std::shared_ptr<server::Server> srv, std::int64_t port) -> asio::awaitable<bool> {
    auto connection = co_await lib::websocket::Client().connect("127.0.0.1", static_cast<std::uint16_t>(port));
    co_await connection->send(process::client::check_text());
    co_await lib::time_util::wait_for(50ms);
    // The client side runs on the test's loop, so the close is handed over to the server's own
    // loop.
    LoopConfig::run_coroutine_thread_safe(
        [](std::shared_ptr<server::Server> srv) -> asio::awaitable<void> { co_await srv->close(false); }(srv),
        srv->loop);
    for (;;) {
      auto message = co_await connection->read();
      // An empty message means that the connection has ended. Anything the server sent before that
      // is read and dropped.
      if (!message) co_return true;
    }
  }(srv, *port));
  EXPECT_TRUE(ended);
  srv->shutdown();
  // Read after the shutdown, when the server loop no longer runs. One connection was served, and
  // the counter stands at 2.
  EXPECT_EQ(srv->client_id, 2);
}

TEST_F(ServerTest, RefusedProofGivesNoPortAndNoLine) {
  srv->timing.poll_interval = 10ms;
  srv->read_proof = [] { return std::string("123"); };
  bool written = false;
  srv->write_line = [&](const std::string&) { written = true; };
  EXPECT_EQ(run(srv->run()), std::nullopt);
  EXPECT_FALSE(written);
  // A refused proof has to leave both flags clear, so that nothing in the process takes the engine
  // for running or checked.
  EXPECT_FALSE(conf::process_config::get().run_state.load());
  EXPECT_FALSE(conf::process_config::get().check_state.load());
}

// ---- the engine binary: proof on standard input, launch line on standard output

namespace {

// The parent's view of a started engine: `in` is the write end of its standard input, `out` the
// read end of its standard output. The test that launches it closes both. A pid of -1 means that
// nothing was started.
struct Engine {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Engine launch_engine() {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    // The child has to drop its copy of the write end. Otherwise it would hold its own standard
    // input open and never read an end.
    close(to_child[1]);
    close(from_child[0]);
    execl(ENGINE_BINARY, ENGINE_BINARY, static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves at once, without running the test program's exit
    // handlers a second time in the child.
    _exit(127);
  }
  close(to_child[0]);
  // While the parent kept this end open, reading the engine's output would not see an end even
  // after the engine had gone.
  close(from_child[1]);
  return {pid, to_child[1], from_child[0]};
}

// Standard output until it closes or the time is up.
std::string read_output(int fd, std::chrono::milliseconds limit, bool first_line_only) {
  std::string text;
  // One deadline for the whole read. Each poll gets only the time that is left, so output arriving
  // in small pieces cannot stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    if (first_line_only && text.find('\n') != std::string::npos) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof(buf));
    // Zero means that the engine closed its output, a negative value an error. Both end the loop,
    // and the text collected so far is returned.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Returns the wait status if the process ends in time. Otherwise it kills and reaps the process,
// so no engine or zombie is left behind, and returns -1.
int wait_engine(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

TEST(EngineEntry, AcceptedProofAnnouncesAServingPort) {
  Engine engine = launch_engine();
  ASSERT_GT(engine.pid, 0);
  const std::string proof =
      std::to_string(static_cast<std::int64_t>(lib::time_util::local_seconds())) + ENGINE_CHECK_KEY;
  ASSERT_EQ(write(engine.in, proof.data(), proof.size()), static_cast<ssize_t>(proof.size()));
  // Closing the pipe is part of the protocol: the proof is read up to its end, and without this
  // the engine would go on waiting for more.
  close(engine.in);
  // An accepted engine keeps running with its output open, so only the first line is awaited;
  // reading to the end would use up the whole 20 seconds.
  const std::string output = read_output(engine.out, 20s, true);
  ASSERT_FALSE(output.empty());
  // The first line break found is also the last character, so the announcement is one line with
  // nothing after it.
  EXPECT_EQ(output.find('\n'), output.size() - 1);
  const Json line = lib::json_util::decode(output);
  ASSERT_TRUE(line.is_object()) << output;
  EXPECT_EQ(line["pid"], Json(engine.pid));
  EXPECT_NE(line["public_key"].get<std::string>().find("BEGIN PUBLIC KEY"), std::string::npos);
  const auto port = line["port"].get<std::int64_t>();
  EXPECT_GE(port, 1000);

  auto loop = std::make_shared<asio::io_context>();
  // An announced number proves little by itself, so a WebSocket connection is opened to show that
  // the engine really serves that port.
  const bool open = support::run_on(loop, [](std::int64_t port) -> asio::awaitable<bool> {
    auto connection = co_await lib::websocket::Client().connect("127.0.0.1", static_cast<std::uint16_t>(port));
    const bool is_open = connection->is_open();
    co_await connection->close();
    co_return is_open;
  }(port));
  EXPECT_TRUE(open);
  kill(engine.pid, SIGKILL);
  wait_engine(engine.pid, 5s);
  close(engine.out);
}

TEST(EngineEntry, RefusedProofEndsTheProcessSilently) {
  Engine engine = launch_engine();
  ASSERT_GT(engine.pid, 0);
  // 31 seconds is one more than the limit. Time lost while the engine starts only makes the proof
  // older, so a slow machine cannot turn this into an accepted one.
  const std::string proof = std::to_string(static_cast<std::int64_t>(lib::time_util::local_seconds()) - 31) +
                            ENGINE_CHECK_KEY;
  ASSERT_EQ(write(engine.in, proof.data(), proof.size()), static_cast<ssize_t>(proof.size()));
  close(engine.in);
  const int status = wait_engine(engine.pid, 20s);
  // Checked first because wait_engine kills a process that overruns. Its -1 must not be mistaken
  // for the engine ending by itself.
  ASSERT_NE(status, -1);
  // The engine ends by a signal rather than by returning an exit code.
  EXPECT_TRUE(WIFSIGNALED(status));
  // What a process wrote stays in the pipe after its death, so reading now would still show any
  // output.
  EXPECT_EQ(read_output(engine.out, 100ms, false), "");
  close(engine.out);
}
