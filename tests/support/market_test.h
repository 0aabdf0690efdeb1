// What the market-data tests of the exchange clients and their public
// sockets share: a loop, a request channel that refuses (so the exchange clock
// stays the local one), sockets that never reach the network, recording
// subscribers, frames fed to a socket as if received, and the manual clock
// that every wait of the process waits on and only the test moves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace support::market_test {

namespace bw = ::exchange::base_websocket;
using lib::Json;
using namespace std::chrono_literals;

// A pause of real time: what crosses a real socket takes real time, which no
// clock of the test moves.
inline asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Polls on real 1 ms pauses of the loop, so that what runs there goes on,
// until the condition holds: the wait for what crosses a real socket. The
// clock stands still meanwhile.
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

// A socket stream handler that keeps (key, payload) of every update, and
// fails after keeping it while `fail` is set.
struct StreamRecorder {
  std::vector<std::pair<std::string, std::string>> got;
  bool fail = false;
  ::exchange::socket_dao::Subscriber<std::string_view> handler() {
    return ::exchange::socket_dao::Subscriber<std::string_view>(
        this, [this](const std::string& key, std::string_view payload) -> asio::awaitable<void> {
          got.emplace_back(key, std::string(payload));
          if (fail) throw std::runtime_error("handler failed");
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

// The wall clock's reading when a test begins; the steady clock reads
// ManualClock::STEADY_START.
constexpr double WALL = 1700000000.25;

class MarketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::process_config::get().log_path.set(log_dir.path().string());
    channel->fallback = [](const support::FakeChannel::Call&) {
      support::FakeChannel::Step step;
      step.raise = true;
      step.code = 3001;
      return step;
    };
  }
  void TearDown() override {
    // The sockets still held end with the test's context: one supervision
    // pass lets each close its connection and end its loop.
    engine.reset();
    run([this]() -> asio::awaitable<void> {
      co_await clock.advance(bw::Timing{}.supervision);
      co_await pause(20ms);
    }());
    loop.reset();
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
    lib::time_util::reset_for_tests();
  }

  // Runs the test's coroutine on the loop; time moves only on its steps.
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return clock.run(loop, std::move(coroutine));
  }
  // Moves the clock on to `at` after the test's start.
  asio::awaitable<void> advance_to(std::chrono::milliseconds at) {
    const std::chrono::milliseconds span = at - clock.elapsed();
    EXPECT_GE(span.count(), 0) << "the clock is past " << at.count() << " ms already";
    co_await clock.advance(span);
  }
  // Moves the clock to just before `at`, where `text` must not have arrived
  // at the stream double again, then to `at`, where its next copy must
  // arrive, stamped `at`.
  template <class Double>
  asio::awaitable<void> next_arrival(const Double& venue, const std::string& text, std::chrono::milliseconds at) {
    const int before = venue.count(text);
    co_await advance_to(at - 1ms);
    EXPECT_EQ(venue.count(text), before) << text << " before " << at.count() << " ms";
    co_await advance_to(at);
    EXPECT_TRUE(co_await until([&] { return venue.count(text) == before + 1; })) << text << " at " << at.count() << " ms";
    const std::vector<std::chrono::milliseconds> times = venue.times_of(text);
    EXPECT_EQ(times.empty() ? 0ms : times.back(), at) << text;
  }
  // Starts `work` beside the test's coroutine, which can then move the clock
  // that `work` waits on; the flag is set once `work` has ended.
  std::shared_ptr<bool> beside(asio::awaitable<void> work) {
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(*loop, finish(std::move(work), done), asio::detached);
    return done;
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
  // The clock of the test's context; declared after the loop, it goes first.
  support::ManualClock clock{engine, WALL};

 private:
  static asio::awaitable<void> finish(asio::awaitable<void> work, std::shared_ptr<bool> done) {
    try {
      co_await std::move(work);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "a coroutine beside the test failed: " << e.what();
    }
    *done = true;
  }
};

}  // namespace support::market_test
