// What the benchmarks of the public market sockets share: heap allocations
// counted while a frame is under way, a request channel that never answers
// (the exchange clock stays the local one), the raw simdjson parse of a frame
// with every value visited, the conversion of a list of levels, subscribers
// of a client's books, and frames handed to a socket as its receive loop does.
//
// It replaces the global operator new: include it from one file of a
// benchmark executable only. GCC cannot see that the replaced operator new
// pairs malloc with the free of the replaced delete.
#pragma once
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <boost/asio/awaitable.hpp>

#include "bench_util.h"
#include "conf/loop_config.h"
#include "exchange/base_websocket.h"
#include "exchange/socket_dao.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "model/market_data.h"

namespace market_bench {
// Allocations are counted only while a frame is under way (one thread runs it all).
inline std::size_t allocations = 0;
inline bool counting = false;
}  // namespace market_bench

void* operator new(std::size_t size) {
  if (market_bench::counting) ++market_bench::allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace market_bench {

namespace asio = boost::asio;
namespace ondemand = simdjson::ondemand;
namespace bw = exchange::base_websocket;
using lib::Json;
using lib::request_channel::ProcessPtr;

// Every value of the document visited once.
inline std::size_t visit(ondemand::value value) {
  std::size_t count = 0;
  switch (value.type()) {
    case ondemand::json_type::object:
      for (auto field : value.get_object()) count += visit(field.value());
      break;
    case ondemand::json_type::array:
      for (auto element : value.get_array()) count += visit(element.value());
      break;
    default:
      count += std::string_view(value.raw_json_token()).size();
      break;
  }
  return count;
}

// The host never answers: the exchange clock stays the local one after the
// first (refused) measurement.
class RefusingChannel : public lib::request_channel::RequestChannel {
 protected:
  asio::awaitable<Json> send_request_impl(Json, std::string, std::optional<double>, bool, ProcessPtr) override {
    throw std::runtime_error("no host in this benchmark");
  }
  asio::awaitable<Json> connect_send_info_impl(Json, std::string, std::optional<double>, ProcessPtr) override {
    co_return nullptr;
  }
  asio::awaitable<bool> connect_send_warning_impl(Json, std::string, ProcessPtr) override { co_return false; }
  asio::awaitable<bool> connect_send_log_impl(Json, std::string, bool, ProcessPtr) override { co_return false; }
  asio::awaitable<bool> connect_send_state_impl(Json, std::string, bool, ProcessPtr) override { co_return false; }
  asio::awaitable<bool> send_data_and_not_response_impl(Json, std::string, ProcessPtr) override { co_return false; }
};

// A subscriber of the client's books, as the market-data cache is one.
struct BookCounter {
  std::int64_t books = 0;
  std::size_t levels = 0;
  void on_book(const std::string&, const model::market_data::BookSnapshot& book) {
    ++books;
    levels += book.bids.size() + book.asks.size();
  }
};

// The same as a coroutine, for the subscribers that may suspend.
struct AwaitedBookCounter {
  std::int64_t books = 0;
  std::size_t levels = 0;
  asio::awaitable<void> on_book(const std::string&, const model::market_data::BookSnapshot& book) {
    ++books;
    levels += book.bids.size() + book.asks.size();
    co_return;
  }
};

inline void raw_parse(benchmark::State& state, const std::string& text) {
  simdjson::padded_string padded(text);
  ondemand::parser parser;
  for (auto _ : state) {
    ondemand::document doc = parser.iterate(padded);
    std::size_t count = 0;
    for (auto field : doc.get_object()) count += visit(field.value());
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations());
}

// Every level's price and size of a list of levels converted from its text.
inline double convert_levels(ondemand::value levels) {
  double sum = 0;
  for (ondemand::value level : levels.get_array()) {
    for (ondemand::value text : level.get_array()) {
      // "27.10": from_chars stops at the closing quote.
      const std::string_view token = text.raw_json_token();
      double number = 0;
      std::from_chars(token.data() + 1, token.data() + token.size(), number);
      sum += number;
    }
  }
  return sum;
}

// Frames handed to the socket as its receive loop does, from one coroutine
// on the loop. The frame's text is copied into one reused Frame each time:
// the connection's own message is no part of the path under test, and a
// Frame the socket moves from is made anew outside the count of allocations.
// A new socket and client size their parsers' buffers on their first frame,
// once in their life: that frame goes before the timed ones, uncounted, and
// reaches every subscriber once more than the iterations. `binary`: the
// frames come as binary messages (gzip), else as text.
inline void feed_frames(benchmark::State& state, const conf::loop_config::Loop& context,
                 const std::shared_ptr<bw::BaseWs>& socket, const std::string& text, bool binary = false) {
  std::size_t made = 0;
  bench::drive(*context, [](std::shared_ptr<bw::BaseWs> socket, const std::string& text, benchmark::State& st,
                            std::size_t& made, bool binary) -> asio::awaitable<bool> {
    bw::Frame frame{text, binary};
    {
      exchange::socket_dao::Handover first = socket->receive(frame);
      if (!first.done()) co_await std::move(first).rest();
    }
    for (auto _ : st) {
      frame.data.assign(text);
      const std::size_t before = allocations;
      counting = true;
      exchange::socket_dao::Handover rest = socket->receive(frame);
      if (!rest.done()) co_await std::move(rest).rest();
      counting = false;
      made += allocations - before;
    }
    co_return true;
  }(socket, text, state, made, binary));
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

// A received frame through the shared socket of class Socket (built first
// here, pointed at `url` where nothing listens, and kept idle so that it
// never tries it) and `client` to `subscribers` subscribers of its book.
template <class Socket, class Counter, class Client>
void frame_to_subscribers(benchmark::State& state, std::shared_ptr<Client> client, std::int64_t subscribers,
                          const std::string& url, const std::string& frame, bool binary = false) {
  const conf::loop_config::Loop context = conf::loop_config::get_event_loop();
  const lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  client->set_engine_context(engine);
  bw::SocketRegistry& sockets = engine->get<bw::SocketRegistry>();
  std::shared_ptr<Socket> socket = bw::get_socket<Socket>(sockets, Json::object(), &state);
  socket->url = url;
  socket->can_use_proxy = false;
  std::vector<std::shared_ptr<Counter>> counters;
  for (std::int64_t i = 0; i < subscribers; ++i) counters.push_back(std::make_shared<Counter>());
  bench::drive(*context, [](std::shared_ptr<Client> client,
                            std::vector<std::shared_ptr<Counter>> counters) -> asio::awaitable<bool> {
    for (const auto& counter : counters) {
      co_await client->market_subscribe_book(exchange::socket_dao::BookHandler::of<&Counter::on_book>(counter));
    }
    co_return true;
  }(client, counters));
  // Wanted, but kept from trying the address: frames are handed in below.
  socket->ws_state = Socket::IDLE;
  feed_frames(state, context, socket, frame, binary);
  std::int64_t books = 0;
  for (const auto& counter : counters) books += counter->books - 1;
  state.counters["books"] = static_cast<double>(books);
  client->close();
  bw::close<Socket>(sockets, Json::object(), &state);
  socket.reset();
  context->poll();
}

}  // namespace market_bench
