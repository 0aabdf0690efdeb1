// What the tests of the Binance market sockets share: the exact command
// texts, a recording handler and a Binance stream server double over TLS that
// stamps what it receives with the test's clock.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/binance/v1/binance_v1_base_websocket.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "market_test_support.h"
#include "support/manual_clock.h"
#include "support/market_test.h"
#include "support/tls_ws_server.h"

namespace binance_ws_test {

using binance_market_test::pause;
using binance_market_test::until;
using exchange_v2::binance::v1::binance_v1_base_websocket::StreamHandler;
using lib::Json;
using support::TlsWsServer;
using support::WsFrame;
using namespace std::chrono_literals;

inline std::string sub_text(const std::string& stream, std::int64_t id) {
  return R"({"method": "SUBSCRIBE", "params": [")" + stream + R"("], "id": )" + std::to_string(id) + "}";
}
inline std::string unsub_text(const std::string& stream, std::int64_t id) {
  return R"({"method": "UNSUBSCRIBE", "params": [")" + stream + R"("], "id": )" + std::to_string(id) + "}";
}

// A handler that records (key, payload) and can be made to fail.
using Recorder = support::market_test::StreamRecorder;

// A Binance stream server double: answers commands while `answering` (and
// refuses those for which `refuse` holds), keeps what it received with the
// instant of its arrival on the test's clock (time since the test began;
// the clock stands still while a frame crosses the socket).
struct Exchange {
  explicit Exchange(const support::ManualClock& clock) : clock(&clock) {}

  const support::ManualClock* clock;
  std::shared_ptr<std::atomic<bool>> answering = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::function<bool(const std::string&)>> refuse =
      std::make_shared<std::function<bool(const std::string&)>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<std::chrono::milliseconds, std::string>>> arrivals =
      std::make_shared<std::vector<std::pair<std::chrono::milliseconds, std::string>>>();
  TlsWsServer server{TlsWsServer::Options{
      .tls = true,
      .greeting = {},
      .first_upgrade_delay = 0ms,
      .reply = [clock = clock, answering = answering, refuse = refuse, mutex = mutex,
                arrivals = arrivals](const std::string& text) -> std::vector<WsFrame> {
        {
          std::lock_guard<std::mutex> lock(*mutex);
          arrivals->emplace_back(clock->elapsed(), text);
        }
        if (!answering->load()) return {};
        const Json command = lib::json_util::decode(text);
        if (!command.is_object() || !command.contains("id")) return {};
        if (*refuse && (*refuse)(text)) {
          return {WsFrame{R"({"error": {"code": 2, "msg": "Invalid request"}, "id": )" + command["id"].dump() + "}",
                          false}};
        }
        return {WsFrame{R"({"result": null, "id": )" + command["id"].dump() + "}", false}};
      }}};

  // Every text received, in order, read from the stamped record (the
  // server keeps a frame before the answer stamps it): a text counted here
  // has its instant.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(*mutex);
    std::vector<std::string> all;
    for (const auto& [at, text] : *arrivals) all.push_back(text);
    return all;
  }
  int count(const std::string& text) const {
    const std::vector<std::string> all = texts();
    return static_cast<int>(std::count(all.begin(), all.end(), text));
  }
  // The instants of every text received, in order.
  std::vector<std::chrono::milliseconds> times() const {
    std::lock_guard<std::mutex> lock(*mutex);
    std::vector<std::chrono::milliseconds> all;
    for (const auto& [at, text] : *arrivals) all.push_back(at);
    return all;
  }
  int empty_pongs() const {
    const std::vector<std::string> pongs = server.pongs();
    return static_cast<int>(std::count(pongs.begin(), pongs.end(), ""));
  }
};

// Moves the clock to just before `at` (time since the test began), by when
// the exchange must have received nothing more, then to `at`, when `text`
// must arrive, stamped `at`.
inline asio::awaitable<void> next_arrival_at(support::ManualClock& clock, const Exchange& exchange, std::string text,
                                             std::chrono::milliseconds at) {
  const std::size_t before = exchange.texts().size();
  const std::chrono::milliseconds almost = at - 1ms - clock.elapsed();
  EXPECT_GE(almost.count(), 0) << "the clock is past " << at << " already";
  co_await clock.advance(almost);
  EXPECT_EQ(exchange.texts().size(), before) << "before " << at;
  co_await clock.advance(1ms);
  EXPECT_TRUE(co_await until([&] { return exchange.texts().size() == before + 1; })) << text << " at " << at;
  const std::vector<std::string> texts = exchange.texts();
  const std::vector<std::chrono::milliseconds> times = exchange.times();
  EXPECT_EQ(texts.empty() ? std::string() : texts.back(), text) << "at " << at;
  EXPECT_EQ(times.empty() ? 0ms : times.back(), at) << text;
}

}  // namespace binance_ws_test
