// What the market-data tests of the exchange clients and their public
// sockets share: a loop, a request channel that refuses (so the exchange clock
// stays the local one), sockets that never reach the network, recording
// subscribers, frames fed to a socket as if received, and clocks that waits
// move on (a 2 s supervision pass costs a real millisecond) or that stand
// still until a test moves them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/process_config.h"
#include "exchange/base_websocket.h"
#include "exchange/socket_dao.h"
#include "lib/json.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "model/market_data.h"
#include "support/engine_context.h"
#include "support/fake_channel.h"
#include "support/loop_runner.h"
#include "support/temp_dir.h"

namespace support::market_test {

namespace bw = ::exchange::base_websocket;
using lib::Json;
using namespace std::chrono_literals;

inline asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Polls on the loop, so that what runs there goes on, until the condition holds.
inline asio::awaitable<bool> until(std::function<bool()> condition, std::chrono::seconds bound = 20s) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < give_up) {
    if (condition()) co_return true;
    co_await pause(1ms);
  }
  co_return condition();
}

// A subscriber of one record kind that keeps (identifier, record as JSON).
template <class Record>
struct Recorder {
  std::vector<std::pair<std::string, Json>> got;
  bool fail = false;
  ::exchange::socket_dao::Subscriber<Record> handler() {
    return ::exchange::socket_dao::Subscriber<Record>(
        this, [this](const std::string& identifier, const Record& record) -> asio::awaitable<void> {
          got.emplace_back(identifier, record.to_json());
          if (fail) throw std::runtime_error("subscriber failed");
          co_return;
        });
  }
};

// One received text frame, made in a statement of its own (GCC 12 mishandles
// a braced temporary inside a co_await operand).
inline asio::awaitable<void> feed(bw::BaseWs& socket, std::string text) {
  bw::Frame frame{std::move(text), false};
  co_await socket.on_message(std::move(frame));
}

constexpr double WALL = 1700000000.25;

class MarketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::time_util::set_wall_clock_for_tests([] { return WALL; });
    conf::process_config::get().log_path.set(log_dir.path().string());
    channel->fallback = [](const support::FakeChannel::Call&) {
      support::FakeChannel::Step step;
      step.raise = true;
      step.code = 3001;
      return step;
    };
  }
  void TearDown() override {
    // The sockets still held end with the test's context.
    engine.reset();
    run([]() -> asio::awaitable<void> { co_await pause(20ms); }());
    loop.reset();
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
    lib::time_util::reset_for_tests();
  }

  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return support::run_on(loop, std::move(coroutine));
  }

  // The shared sockets of the test's context, which its clients join.
  bw::SocketRegistry& sockets() { return bw::registry_of(engine, "a market test"); }
  // A client of the test's context.
  template <class Client>
  std::shared_ptr<Client> joined(std::shared_ptr<Client> client) {
    return support::in_engine(std::move(client), engine);
  }

  // The shared socket of class T, made first by this fixture so that it
  // never reaches the network; the fixture stays one of its users.
  template <class T>
  std::shared_ptr<T> offline_socket() {
    std::shared_ptr<T> socket = bw::get_socket<T>(sockets(), Json::object(), this);
    socket->url = "ws://127.0.0.1:9/stream";
    socket->can_use_proxy = false;
    return socket;
  }
  // Whether the registry holds a public socket of class T.
  template <class T>
  bool registered() {
    const auto& all = sockets().all_socket;
    const auto found = all.find(std::string(T::socket_name));
    return found != all.end() && found->second.contains("");
  }
  template <class T>
  void leave_socket() {
    bw::close<T>(sockets(), Json::object(), this);
  }

  // Line bodies of one log file, without their time stamps.
  std::vector<std::string> log_lines(const std::string& file) {
    lib::log_util::flush_for(5s);
    std::ifstream in(log_dir.path() / "korvalin_log" / file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    return lines;
  }
  int log_count(const std::string& file, const std::string& part) {
    int n = 0;
    for (const std::string& line : log_lines(file)) n += line.find(part) != std::string::npos;
    return n;
  }

  support::TempDir log_dir;
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::EngineContextPtr engine = support::fresh_engine();
  std::shared_ptr<support::FakeChannel> channel = std::make_shared<support::FakeChannel>();
};


inline std::atomic<double> g_now{1700000000.0};
inline std::atomic<double> g_steady{1.0};
// While set, waits move no clock: time passes only when a test moves it.
inline std::atomic<bool> g_frozen{false};

inline void reset_clocks() {
  g_now = 1700000000.0;
  g_steady = 1.0;
  g_frozen = false;
}

inline asio::awaitable<void> fast_wait(std::chrono::milliseconds duration) {
  if (!g_frozen) {
    g_now = g_now + static_cast<double>(duration.count()) / 1000.0;
    g_steady = g_steady + static_cast<double>(duration.count()) / 1000.0;
  }
  co_await pause(1ms);
}

// Lets the loop (and so the moving clocks) run on for a while of fake time.
inline asio::awaitable<void> pass_fake(double seconds) {
  const double end = g_steady.load() + seconds;
  co_await until([end] { return g_steady.load() >= end; });
}

}  // namespace support::market_test
