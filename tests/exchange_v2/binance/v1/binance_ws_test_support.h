// What the tests of the Binance market sockets share: clocks that waits move
// on (a 2 s supervision pass costs a real millisecond) or that stand still
// until a test moves them, the exact command texts, a recording handler and a
// Binance stream server double over TLS.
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

#include "exchange_v2/binance/v1/binance_v1_base_websocket.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "market_test_support.h"
#include "support/tls_ws_server.h"

namespace binance_ws_test {

using binance_market_test::pause;
using binance_market_test::until;
using exchange_v2::binance::v1::binance_v1_base_websocket::StreamHandler;
using lib::Json;
using support::TlsWsServer;
using support::WsFrame;
using namespace std::chrono_literals;

using support::market_test::fast_wait;
using support::market_test::g_frozen;
using support::market_test::g_now;
using support::market_test::g_steady;
using support::market_test::pass_fake;
using support::market_test::reset_clocks;

inline std::string sub_text(const std::string& stream, std::int64_t id) {
  return R"({"method": "SUBSCRIBE", "params": [")" + stream + R"("], "id": )" + std::to_string(id) + "}";
}
inline std::string unsub_text(const std::string& stream, std::int64_t id) {
  return R"({"method": "UNSUBSCRIBE", "params": [")" + stream + R"("], "id": )" + std::to_string(id) + "}";
}

// A handler that records (key, payload) and can be made to fail.
struct Recorder {
  std::vector<std::pair<std::string, std::string>> got;
  bool fail = false;
  StreamHandler handler() {
    return StreamHandler(this, [this](const std::string& key, std::string_view payload) -> asio::awaitable<void> {
      got.emplace_back(key, std::string(payload));
      if (fail) throw std::runtime_error("handler failed");
      co_return;
    });
  }
};

// A Binance stream server double: answers commands while `answering` (and
// refuses those for which `refuse` holds), keeps what it received and when
// (real and fake steady time).
struct Exchange {
  std::shared_ptr<std::atomic<bool>> answering = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::function<bool(const std::string&)>> refuse =
      std::make_shared<std::function<bool(const std::string&)>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::chrono::steady_clock::time_point>> arrivals =
      std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();
  std::shared_ptr<std::vector<double>> fake_arrivals = std::make_shared<std::vector<double>>();
  TlsWsServer server{TlsWsServer::Options{
      .tls = true,
      .greeting = {},
      .first_upgrade_delay = 0ms,
      .reply = [answering = answering, refuse = refuse, mutex = mutex, arrivals = arrivals,
                fake_arrivals = fake_arrivals](const std::string& text) -> std::vector<WsFrame> {
        {
          std::lock_guard<std::mutex> lock(*mutex);
          arrivals->push_back(std::chrono::steady_clock::now());
          fake_arrivals->push_back(g_steady.load());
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

  std::vector<std::string> texts() const {
    std::vector<std::string> all;
    for (const WsFrame& frame : server.received()) all.push_back(frame.data);
    return all;
  }
  int count(const std::string& text) const {
    const std::vector<std::string> all = texts();
    return static_cast<int>(std::count(all.begin(), all.end(), text));
  }
  int empty_pongs() const {
    const std::vector<std::string> pongs = server.pongs();
    return static_cast<int>(std::count(pongs.begin(), pongs.end(), ""));
  }
};

}  // namespace binance_ws_test
