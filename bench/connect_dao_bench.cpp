// Throughput of the request channel over its whole path, with many requests
// in flight: engine request -> AES -> websocket -> a host that decrypts each
// request and answers it -> AES -> the waiting caller. The engine is the
// in-process command server with one keyed host connection, its requests made
// on the server's own loop thread; the host plays on this thread's loop.
//
// The yardstick, timed in the same loop: the AES round trips of the same
// payloads alone (the request sealed and opened, the reply sealed and
// opened), the least any implementation of the path must do. Beside it, for
// the reading of the figures, as many frames of a request frame's size echoed
// at once by a bare websocket peer: what the socket layer alone carries.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench_util.h"
#include "payloads.h"
#include "conf/loop_config.h"
#include "dao/connect_dao.h"
#include "host_session.h"
#include "lib/json_util.h"
#include "process/client.h"

namespace {

using bench::HostSession;
using bench::reply_payload;
using bench::request_payload;
using dao::connect_dao::ConnectServer;
using dao::connect_dao::ConnectServerPtr;
using lib::Json;
using lib::websocket::Connection;

// The host: every request frame is read, its payload deciphered and read,
// and a success answered under its id with the sealed reply; the engine's
// receipts are passed over.
asio::awaitable<void> serve_requests(std::shared_ptr<Connection> connection, const HostSession& session,
                                     std::string reply_text) {
  for (;;) {
    std::optional<std::string> text = co_await connection->read();
    if (!text) break;
    const Json frame = lib::json_util::decode(*text);
    if (!frame.is_object() || frame.value("type", "") != "data") continue;
    const std::optional<std::string> request = session.unseal(frame.value("data", ""));
    if (!request || !lib::json_util::decode(*request).is_object()) throw std::runtime_error("unreadable request");
    Json answer = Json::object();
    answer["type"] = "response";
    answer["id"] = frame.value("id", Json(nullptr));
    answer["success"] = true;
    answer["status"] = 200;
    answer["attribute"] = "private";
    answer["data"] = session.seal(reply_text);
    connection->send_nowait(lib::json_util::encode(answer).value());
  }
}

// One request; `finish` runs on the channel's loop once the last of a batch has answered.
asio::awaitable<void> one_request(ConnectServerPtr channel, std::shared_ptr<int> left,
                                  std::shared_ptr<std::atomic<int>> failed, std::function<void()> finish) {
  static const Json REQUEST = request_payload();
  try {
    std::string type = "data";
    Json request = REQUEST;
    const Json reply = co_await channel->send_request(std::move(request), std::move(type), 300.0);
    if (!reply.is_object()) ++*failed;
  } catch (...) {
    ++*failed;
  }
  if (--*left == 0) finish();
}

// `count` requests at once, started on the channel's loop.
void requests_in_flight(ConnectServerPtr channel, const conf::loop_config::Loop& loop, int count,
                        std::shared_ptr<std::atomic<int>> failed, std::function<void()> finish) {
  asio::post(*loop, [=] {
    auto left = std::make_shared<int>(count);
    for (int i = 0; i < count; ++i) asio::co_spawn(*loop, one_request(channel, left, failed, finish), asio::detached);
  });
}

// The AES work of one request's path alone: the request and the reply each
// sealed by one side and opened by the other.
bool aes_round_trip(const HostSession& session, const std::string& request_text, const std::string& reply_text) {
  const std::string& key = session.secret();
  const std::string& iv = session.iv();
  const std::optional<std::string> request =
      process::client::decrypt_private(process::client::encrypt_private(request_text, key, iv).value(), key, iv);
  const std::optional<std::string> reply =
      process::client::decrypt_private(process::client::encrypt_private(reply_text, key, iv).value(), key, iv);
  return request.has_value() && reply.has_value() && request->size() + reply->size() > 0;
}

// `count` frames queued at once, then their echoes.
asio::awaitable<bool> echo_burst(std::shared_ptr<Connection> connection, int count, std::string text) {
  for (int i = 0; i < count; ++i) connection->send_nowait(text);
  for (int i = 0; i < count; ++i) {
    if (!co_await connection->read()) co_return false;
  }
  co_return true;
}

// range(1) requests in flight, beside the AES round trips of as many
// requests; arg 0 1 writes the engine's log lines, 0 leaves them out.
void BM_RequestPath(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(1));
  asio::io_context host;
  std::optional<HostSession> session;
  session.emplace(host, state.range(0) != 0);
  const ConnectServerPtr channel = ConnectServer::find_server(HostSession::CONNECT_ID);
  if (!channel) {
    state.SkipWithError("no channel bound");
    return;
  }
  const std::string request_text = lib::json_util::encode(request_payload()).value();
  const std::string reply_text = lib::json_util::encode(reply_payload()).value();
  asio::co_spawn(host, serve_requests(session->connection(), *session, reply_text), asio::detached);
  std::optional<bench::EchoServer> echo;
  echo.emplace(host);
  const std::string echo_text(process::client::encrypt_private(request_text, session->secret(), session->iv())->size() + 60,
                              'x');

  double path_seconds = 0;
  double aes_seconds = 0;
  double socket_seconds = 0;
  auto failed = std::make_shared<std::atomic<int>>(0);
  for (auto _ : state) {
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    requests_in_flight(channel, session->server()->loop, in_flight, failed,
                       [&host, &done] { asio::post(host, [&done] { done = true; }); });
    while (!done) host.run_one();
    const auto middle = std::chrono::steady_clock::now();
    bool sound = true;
    for (int i = 0; i < in_flight; ++i) sound = aes_round_trip(*session, request_text, reply_text) && sound;
    const auto end = std::chrono::steady_clock::now();
    sound = bench::drive(host, echo_burst(echo->connection(), in_flight, echo_text)) && sound;
    socket_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - end).count();
    if (failed->load() != 0 || !sound) {
      state.SkipWithError("a request failed");
      break;
    }
    path_seconds += std::chrono::duration<double>(middle - start).count();
    aes_seconds += std::chrono::duration<double>(end - middle).count();
  }
  const double requests = static_cast<double>(state.iterations()) * in_flight;
  state.SetItemsProcessed(static_cast<std::int64_t>(requests));
  if (path_seconds > 0 && aes_seconds > 0) {
    state.counters["path_per_s"] = requests / path_seconds;
    state.counters["aes_per_s"] = requests / aes_seconds;
    state.counters["rate_ratio"] = aes_seconds / path_seconds;
    state.counters["socket_per_s"] = requests / socket_seconds;
  }
  echo.reset();
  session.reset();
  // The host's reader sees the end of its connection.
  host.restart();
  host.run_for(std::chrono::milliseconds(100));
}
BENCHMARK(BM_RequestPath)->Args({1, 1000})->Args({0, 1000})->Args({1, 1})->UseRealTime()->Unit(benchmark::kMillisecond);

// Answers each request frame with a success reply posted to the loop, so the
// waiting request is woken by its reply rather than finding it on its way in.
class AnsweringSocket : public dao::connect_dao::HostSocket {
 public:
  std::optional<std::string> get_encrypt_message(const Json& msg) override { return lib::json_util::encode(msg); }
  asio::awaitable<bool> send_message(Json msg) override {
    Json frame = lib::json_util::decode(msg.get<std::string>());
    Json id = frame["id"];
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        executor,
        [](ConnectServerPtr channel, Json id) -> asio::awaitable<void> {
          Json data = {{"ok", true}};
          co_await channel->receive_message(std::move(id), true, 200, std::move(data), nullptr);
        }(channel.lock(), std::move(id)),
        asio::detached);
    co_return true;
  }
  std::weak_ptr<ConnectServer> channel;
};

asio::awaitable<void> channel_request(ConnectServerPtr channel, int& done) {
  Json request = {{"method", "get_order"}, {"symbol", "BTCUSDT"}, {"order_id", 123456789}};
  std::string type = "data";
  co_await channel->send_request(std::move(request), std::move(type), 300.0);
  ++done;
}

asio::awaitable<void> many_requests(ConnectServerPtr channel, int count, int& done) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < count; ++i) asio::co_spawn(executor, channel_request(channel, done), asio::detached);
  while (done < count) co_await asio::post(executor, asio::use_awaitable);
}

// The channel's own part alone: no AES, no socket, the reply handed straight
// to the channel on its loop.
void BM_RequestsInFlight(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(0));
  auto loop = std::make_shared<asio::io_context>();
  auto socket = std::make_shared<AnsweringSocket>();
  auto channel = std::make_shared<ConnectServer>(socket, 1, "bench");
  socket->channel = channel;
  for (auto _ : state) {
    int done = 0;
    conf::loop_config::LoopConfig::run_until_complete(many_requests(channel, in_flight, done), loop);
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
  channel->set_run_state(false);
}
BENCHMARK(BM_RequestsInFlight)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
