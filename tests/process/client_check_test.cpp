#include "process/client_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "lib/time_util.h"
#include "lib/websocket/client.h"
#include "lib/websocket/connection.h"
#include "lib/websocket/server.h"
#include "process/client.h"
#include "support/loop_drain.h"
#include "support/manual_clock.h"

using conf::loop_config::LoopConfig;
using process::client_check::ClientCheck;

namespace {

using namespace std::chrono_literals;

const std::string PING = std::string(process::client::PING_TEXT);
const std::string PONG = std::string(process::client::PONG_TEXT);
const std::string CHECK = process::client::check_text();

// The engine's command server as the self-check meets it: sends its script,
// then either ends the connection or records what arrives.
struct Peer {
  std::vector<std::string> script;
  bool end_after_script = false;
  bool stop_after_pong = false;  // clears the process run flag once a pong came
  std::mutex mutex;
  std::vector<std::string> received;
  int connections = 0;

  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
  int count(const std::string& text) {
    int n = 0;
    for (const auto& one : frames()) n += one == text;
    return n;
  }
};

asio::awaitable<void> serve(std::shared_ptr<Peer> peer, std::shared_ptr<lib::websocket::Connection> connection) {
  {
    std::lock_guard<std::mutex> lock(peer->mutex);
    ++peer->connections;
  }
  for (const auto& text : peer->script) co_await connection->send(text);
  if (peer->end_after_script) co_return;
  for (;;) {
    auto message = co_await connection->read();
    if (!message) co_return;
    {
      std::lock_guard<std::mutex> lock(peer->mutex);
      peer->received.push_back(*message);
    }
    if (peer->stop_after_pong && *message == PONG) {
      conf::process_config::get().run_state = false;
      co_return;
    }
  }
}

class PeerServer {
 public:
  explicit PeerServer(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {
    thread_loop_ = LoopConfig::new_thread_loop();
    std::promise<std::uint16_t> bound;
    LoopConfig::run_coroutine_thread_safe(open(this, &bound), thread_loop_.loop);
    port = bound.get_future().get();
  }
  ~PeerServer() {
    std::promise<void> closed;
    LoopConfig::run_coroutine_thread_safe(
        [](PeerServer* self, std::promise<void>* done) -> asio::awaitable<void> {
          self->server_->close();
          self->server_.reset();
          done->set_value();
          co_return;
        }(this, &closed),
        thread_loop_.loop);
    closed.get_future().wait();
    thread_loop_.loop->stop();
    thread_loop_.t.join();
    // Connections still closing end before their loop goes.
    support::drain(thread_loop_.loop);
  }
  std::uint16_t port = 0;

 private:
  static asio::awaitable<void> open(PeerServer* self, std::promise<std::uint16_t>* bound) {
    auto executor = co_await asio::this_coro::executor;
    auto peer = self->peer_;
    self->server_ = std::make_unique<lib::websocket::Server>(
        executor, [peer](std::shared_ptr<lib::websocket::Connection> connection) { return serve(peer, connection); });
    bound->set_value(self->server_->listen("127.0.0.1", 0));
  }
  std::shared_ptr<Peer> peer_;
  conf::loop_config::ThreadLoop thread_loop_;
  std::unique_ptr<lib::websocket::Server> server_;
};

// A port nobody listens on.
std::uint16_t closed_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class ClientCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { conf::process_config::reset_for_tests(); }
  void TearDown() override {
    // A heartbeat that sleeps for an hour keeps a loop busy: a short bound.
    support::drain(loop, std::chrono::seconds(3));
    loop.reset();
    lib::time_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }
  // Runs `work` with time standing still; the sockets keep real time.
  template <class T>
  T run(asio::awaitable<T> work) {
    return clock.run(loop, std::move(work));
  }
  // Runs the self-check to its end. Each pause between connects ends as the
  // clock moves on by its length, once the check waits there; nothing else
  // that waits (the heartbeat) is due by then.
  void run_check(const std::shared_ptr<ClientCheck>& check) { clock.run(loop, connect_steps(clock, check)); }
  static asio::awaitable<void> connect_steps(support::ManualClock& clock, std::shared_ptr<ClientCheck> check) {
    auto ended = std::make_shared<bool>(false);
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [](std::shared_ptr<ClientCheck> check, std::shared_ptr<bool> ended) -> asio::awaitable<void> {
          co_await check->check_connect();
          *ended = true;
        }(check, ended),
        asio::detached);
    const std::chrono::milliseconds pause = check->timing.connect_pause;
    const auto pausing = [&clock, pause] {
      const std::optional<double> next = clock.next_deadline();
      return next && std::llround((*next - clock.steady()) * 1000) <= pause.count();
    };
    while (!*ended) {
      // The connects cross real sockets: a generous bound of real time.
      const auto give_up = std::chrono::steady_clock::now() + 20s;
      while (!*ended && !pausing() && std::chrono::steady_clock::now() < give_up) co_await real_pause();
      if (*ended) break;
      if (!pausing()) {
        ADD_FAILURE() << "the check neither ended nor paused";
        co_return;
      }
      co_await clock.advance(pause);
    }
  }
  static asio::awaitable<void> real_pause() {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // A client connected by hand, for the pieces of one connection.
  std::shared_ptr<ClientCheck> connected(std::uint16_t port) {
    auto check = std::make_shared<ClientCheck>(port);
    check->ws = run(lib::websocket::Client().connect("127.0.0.1", port));
    return check;
  }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  // The steady clock reads second 1000 until a test sets it.
  support::ManualClock clock{support::ManualClock::WALL_START, 1000.0};
};

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  return condition();
}

}  // namespace

TEST_F(ClientCheckTest, DeclaresItselfAndAnswersPings) {
  auto peer = std::make_shared<Peer>();
  peer->script = {PING};
  peer->stop_after_pong = true;
  PeerServer server(peer);
  auto check = std::make_shared<ClientCheck>(server.port);
  check->timing.ping_interval = 1h;  // no heartbeat pings in this test
  check->timing.connect_pause = 1ms;
  run_check(check);
  EXPECT_EQ(peer->frames(), (std::vector<std::string>{CHECK, PONG}));
  EXPECT_FALSE(conf::process_config::get().run_state.load());
}

TEST_F(ClientCheckTest, GivesUpAfterFailedConnects) {
  conf::process_config::get().ping_max_time = 30;
  auto check = std::make_shared<ClientCheck>(closed_port());
  check->timing.connect_pause = 1ms;
  run_check(check);
  EXPECT_FALSE(conf::process_config::get().run_state.load());

  // Already stopped: returns at once, without connecting.
  auto peer = std::make_shared<Peer>();
  PeerServer server(peer);
  auto second = std::make_shared<ClientCheck>(server.port);
  run_check(second);
  EXPECT_EQ(peer->connections, 0);
}

TEST_F(ClientCheckTest, ReconnectsAfterTheServerEndsTheConnection) {
  auto peer = std::make_shared<Peer>();
  peer->end_after_script = true;
  PeerServer server(peer);
  conf::process_config::get().ping_max_time = 20;
  auto check = std::make_shared<ClientCheck>(server.port);
  check->timing.ping_interval = 1h;
  check->timing.connect_pause = 1ms;
  std::thread stopper([&] {
    eventually([&] {
      std::lock_guard<std::mutex> lock(peer->mutex);
      return peer->connections >= 5;
    });
    conf::process_config::get().run_state = false;
  });
  run_check(check);
  stopper.join();
  // Every opened connection reset the count of 20 s, so it went on past two passes.
  EXPECT_GE(peer->connections, 5);
}

TEST_F(ClientCheckTest, FramesAndTheSilenceClock) {
  struct Case {
    std::vector<std::string> script;
    std::int64_t last_time;
  };
  // Clock at construction 1000, while receiving 2000.
  const std::vector<Case> cases = {
      {{"null", "not json"}, 1000},
      {{"{}"}, 2000},
      {{"[1]"}, 2000},
      {{"{\"type\": null}", "{\"type\": \"pong\"}"}, 2000},
  };
  for (const auto& c : cases) {
    auto peer = std::make_shared<Peer>();
    peer->script = c.script;
    peer->end_after_script = true;
    PeerServer server(peer);
    clock.set_steady(1000);
    auto check = connected(server.port);
    clock.set_steady(2000);
    run(check->on_message());
    EXPECT_FALSE(check->run_state);
    EXPECT_EQ(check->last_time, c.last_time) << c.script.front();
  }
}

TEST_F(ClientCheckTest, HeartbeatBranches) {
  auto peer = std::make_shared<Peer>();
  PeerServer server(peer);
  auto check = connected(server.port);
  struct Step {
    std::int64_t now;
    std::int64_t set_last_time;  // 0: leave it
    int pings;                   // pings received by then
    bool gives_up;
  };
  const std::vector<Step> steps = {
      {1000, 0, 1, false},    // first pass: more than 10 s since the (never) previous one
      {1005, 0, 1, false},
      {1010, 0, 1, false},    // silent exactly 10 s
      {1011, 0, 2, false},    // 11 s
      {1016, 356, 3, false},  // silent exactly 660 s: only the ping of a silence
      {1040, 100, 4, false},  // held up 24 s: no silence counted, a ping
      {1045, 384, 4, true},   // 661 s
  };
  for (const auto& step : steps) {
    clock.set_steady(static_cast<double>(step.now));
    if (step.set_last_time) check->last_time = step.set_last_time;
    run(check->heart_beat_pass());
    EXPECT_TRUE(eventually([&] { return peer->count(PING) >= step.pings; })) << step.now;
    EXPECT_EQ(peer->count(PING), step.pings) << step.now;
    EXPECT_EQ(check->run_state, !step.gives_up) << step.now;
    EXPECT_EQ(conf::process_config::get().run_state.load(), !step.gives_up) << step.now;
    EXPECT_EQ(check->last_ping_check_time, step.now);
  }
  EXPECT_EQ(check->last_time, 384);
}

TEST_F(ClientCheckTest, MovingTheWallClockNeitherPingsNorGivesUp) {
  auto peer = std::make_shared<Peer>();
  PeerServer server(peer);
  auto check = connected(server.port);
  check->last_ping_check_time = static_cast<std::int64_t>(clock.steady());
  clock.set_wall(1.7e9);
  // A pass every 2 s while the wall clock leaps an hour either way.
  for (const double leap : {3600.0, -3600.0, -3600.0, 7200.0}) {
    clock.shift_wall(leap);
    clock.shift_steady(2);
    run(check->heart_beat_pass());
    EXPECT_TRUE(check->run_state) << leap;
    EXPECT_TRUE(conf::process_config::get().run_state.load()) << leap;
  }
  // Eight seconds of silence on the steady clock: no ping yet; at eleven, a ping.
  EXPECT_EQ(peer->count(PING), 0);
  clock.shift_steady(3);
  run(check->heart_beat_pass());
  EXPECT_TRUE(eventually([&] { return peer->count(PING) == 1; }));
  EXPECT_TRUE(check->run_state);
  run(check->ws_close());
}
