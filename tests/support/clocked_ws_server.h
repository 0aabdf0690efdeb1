// An exchange's public stream as a double for the socket tests: a TLS
// websocket server on 127.0.0.1 that answers each received text by the
// exchange's own rules (the test's answer function) and keeps every text with
// the instant of its arrival on the test's manual clock, which stands still
// while a frame crosses the socket. The switches an answer reads (whether the
// exchange confirms, whether it answers pings) live here, shared with the
// server's thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/manual_clock.h"
#include "support/tls_ws_server.h"

namespace support {

class ClockedWsServer {
 public:
  // The switches an answer may read, set by the test at any time.
  struct Switches {
    std::atomic<bool> answering{true};
    std::atomic<bool> ponging{false};
  };
  using Answer = std::function<std::vector<WsFrame>(const std::string& text, const Switches& switches)>;

  // `unlisted`: a text (a bare keep-alive such as "ping") that texts() and
  // times() leave out; count() still counts it.
  ClockedWsServer(const ManualClock& clock, Answer answer, std::optional<std::string> unlisted = std::nullopt)
      : log_(std::make_shared<Log>()),
        unlisted_(std::move(unlisted)),
        server(TlsWsServer::Options{
            .tls = true,
            .greeting = {},
            .first_upgrade_delay = std::chrono::milliseconds(0),
            .reply = [clock = &clock, log = log_, answer = std::move(answer)](const std::string& text) {
              {
                std::lock_guard<std::mutex> lock(log->mutex);
                log->arrivals.emplace_back(clock->elapsed(), text);
              }
              return answer(text, log->switches);
            }}) {}

  // Every text received, in order, the unlisted one left out. Read from the
  // stamped log, not from the server's own record, which keeps a frame
  // before its stamp: a text counted here has its instant.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(log_->mutex);
    std::vector<std::string> all;
    for (const auto& [at, got] : log_->arrivals) {
      if (got != unlisted_) all.push_back(got);
    }
    return all;
  }
  // How many copies of one text arrived.
  int count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(log_->mutex);
    return static_cast<int>(std::count_if(log_->arrivals.begin(), log_->arrivals.end(),
                                          [&](const auto& arrival) { return arrival.second == text; }));
  }
  // The instants (time since the test began) at which one text arrived.
  std::vector<std::chrono::milliseconds> times_of(const std::string& text) const {
    std::lock_guard<std::mutex> lock(log_->mutex);
    std::vector<std::chrono::milliseconds> times;
    for (const auto& [at, got] : log_->arrivals) {
      if (got == text) times.push_back(at);
    }
    return times;
  }
  // The instants of every text, the unlisted one left out.
  std::vector<std::chrono::milliseconds> times() const {
    std::lock_guard<std::mutex> lock(log_->mutex);
    std::vector<std::chrono::milliseconds> times;
    for (const auto& [at, got] : log_->arrivals) {
      if (got != unlisted_) times.push_back(at);
    }
    return times;
  }

  Switches& switches() { return log_->switches; }

 private:
  struct Log {
    std::mutex mutex;
    std::vector<std::pair<std::chrono::milliseconds, std::string>> arrivals;
    Switches switches;
  };
  std::shared_ptr<Log> log_;
  std::optional<std::string> unlisted_;

 public:
  TlsWsServer server;
};

}  // namespace support
