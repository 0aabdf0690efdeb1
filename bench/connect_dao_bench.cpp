// Throughput of the request channel with many requests in flight: engine
// request -> frame -> host reply -> waiting caller, all on one loop, with a
// host that answers every request at once.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/loop_config.h"
#include "dao/connect_dao.h"
#include "lib/json_util.h"

namespace {

using dao::connect_dao::ConnectServer;
using dao::connect_dao::ConnectServerPtr;
using lib::Json;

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

asio::awaitable<void> one_request(ConnectServerPtr channel, int& done) {
  Json request = {{"method", "get_order"}, {"symbol", "BTCUSDT"}, {"order_id", 123456789}};
  std::string type = "data";
  co_await channel->send_request(std::move(request), std::move(type), 300.0);
  ++done;
}

asio::awaitable<void> many_requests(ConnectServerPtr channel, int count, int& done) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < count; ++i) asio::co_spawn(executor, one_request(channel, done), asio::detached);
  while (done < count) co_await asio::post(executor, asio::use_awaitable);
}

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
