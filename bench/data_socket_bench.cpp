// Frames per second of the market-data path: decoding alone, and decoding
// plus the hand-over to subscribed clients and their subscribers, beside the
// least work any decoder must do with the same frame (the yardstick: the
// parse plus std::from_chars of every level). After the run a summary gives
// the ratios of the one-pair book runs, from the rates measured in that run
// (medians when repeated).
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <boost/asio/io_context.hpp>

#include "bench_util.h"
#include "run_summary.h"
#include "exchange/socket.h"
#include "exchange/socket_dao.h"
#include "lib/json.h"
#include "lib/json_util.h"

namespace {

using exchange::socket::DataSocket;
using exchange::socket::FrameDecoder;
using exchange::socket_dao::SocketDao;
using lib::Json;

constexpr int PAIRS = 10;

std::string pair_name(int i) { return "coin" + std::to_string(i) + "spotusdt:binance"; }

// One update:depth frame with `pairs` books of 5 levels each, prices as text.
std::string book_frame(int pairs = PAIRS) {
  Json data = Json::object();
  for (int i = 0; i < pairs; ++i) {
    Json bids = Json::array();
    Json asks = Json::array();
    for (int level = 0; level < 5; ++level) {
      bids.push_back(Json::array({std::to_string(100 - level) + ".25", std::to_string(level + 1) + ".5"}));
      asks.push_back(Json::array({std::to_string(101 + level) + ".75", std::to_string(level + 2) + ".125"}));
    }
    Json record = Json::object();
    record["bids"] = bids;
    record["asks"] = asks;
    record["time"] = 1700000000000LL + i;
    data[pair_name(i)] = record;
  }
  Json frame = Json::object();
  frame["type"] = "update:depth";
  frame["data"] = data;
  frame["source"] = "binance";
  frame["ts"] = 1700000000123LL;
  return lib::json_util::encode(frame, std::string());
}

std::string ticker_frame() {
  Json data = Json::object();
  for (int i = 0; i < PAIRS; ++i) {
    Json record = Json::object();
    record["a"] = "101.5";
    record["z"] = "0.0001";
    record["a1"] = 1700000000000LL;
    record["d1"] = 1700000000000LL + i;
    record["q"] = "123456789.5";
    data[pair_name(i)] = record;
  }
  Json frame = Json::object();
  frame["vt"] = "u:t";
  frame["vd"] = data;
  return lib::json_util::encode(frame, std::string());
}

std::string trade_frame() {
  Json data = Json::object();
  for (int i = 0; i < PAIRS; ++i) {
    Json list = Json::array();
    for (int t = 0; t < 3; ++t) {
      Json item = Json::object();
      item["d4"] = 1700000000000LL + t;
      item["d5"] = t % 2 ? "bid" : "ask";
      item["d6"] = "101.5";
      item["d7"] = "0.25";
      item["d8"] = "25.375";
      item["d9"] = std::to_string(9000 + t);
      list.push_back(item);
    }
    data[pair_name(i)] = list;
  }
  Json frame = Json::object();
  frame["vt"] = "u:s";
  frame["vd"] = data;
  return lib::json_util::encode(frame, std::string());
}

struct AllWanted : FrameDecoder::Wanted {
  bool any(std::string_view) const override { return true; }
  bool wants(std::string_view, std::string_view) const override { return true; }
};

void decode_only(benchmark::State& state, const std::string& frame) {
  FrameDecoder decoder;
  AllWanted wanted;
  for (auto _ : state) {
    decoder.decode(frame, false, wanted);
    benchmark::DoNotOptimize(decoder.items().data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodeBookFrame(benchmark::State& state) { decode_only(state, book_frame()); }
void BM_DecodeTickerFrame(benchmark::State& state) { decode_only(state, ticker_frame()); }
void BM_DecodeTradeFrame(benchmark::State& state) { decode_only(state, trade_frame()); }

// A subscriber that keeps the last record's size, as a cache would: like
// the caches, it never suspends.
struct Sink {
  std::size_t seen = 0;
  void book(const std::string&, const exchange::socket_dao::BookSnapshot& record) { seen += record.bids.size(); }
  void ticker(const std::string&, const exchange::socket_dao::TickerSnapshot& record) {
    seen += record.fields.size();
  }
  void trades(const std::string&, const exchange::socket_dao::TradeList& record) { seen += record.size(); }
};

// The same as a coroutine, for the subscribers that may suspend.
struct AwaitedSink {
  std::size_t seen = 0;
  asio::awaitable<void> book(const std::string&, const exchange::socket_dao::BookSnapshot& record) {
    seen += record.bids.size();
    co_return;
  }
};

void dispatch(benchmark::State& state, const std::string& frame) {
  boost::asio::io_context context;
  auto socket = std::make_shared<DataSocket>();
  auto sink = std::make_shared<Sink>();
  std::vector<std::shared_ptr<SocketDao>> clients;
  for (int i = 0; i < PAIRS; ++i) {
    auto client = std::make_shared<SocketDao>(nullptr, Json(pair_name(i)));
    // Handed the socket directly: no registry, no connection.
    client->socket = socket;
    bench::drive(context, [](std::shared_ptr<SocketDao> c, std::shared_ptr<Sink> s) -> asio::awaitable<int> {
      co_await c->subscribe_book(exchange::socket_dao::BookHandler::of<&Sink::book>(s));
      co_await c->subscribe_ticker(exchange::socket_dao::TickerHandler::of<&Sink::ticker>(s));
      co_await c->subscribe_trade(exchange::socket_dao::TradeHandler::of<&Sink::trades>(s));
      co_return 0;
    }(client, sink));
    clients.push_back(client);
  }
  for (auto _ : state) {
    // The frame is made in its own statement: GCC 12 mishandles a temporary
    // inside a co_await.
    bench::drive(context, [](std::shared_ptr<DataSocket> s, const std::string& text) -> asio::awaitable<int> {
      exchange::base_websocket::Frame message{text, false};
      co_await s->on_message(std::move(message));
      co_return 0;
    }(socket, frame));
  }
  benchmark::DoNotOptimize(sink->seen);
  state.SetItemsProcessed(state.iterations());
  for (auto& client : clients) client->socket = nullptr;
}

void BM_DispatchBookFrame(benchmark::State& state) { dispatch(state, book_frame()); }

// The yardstick of the decode: simdjson parsing the same one-pair book frame
// into its own tree, with nothing built from it.
void BM_RawParseOnePairBook(benchmark::State& state) {
  const simdjson::padded_string frame(book_frame(1));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto document = parser.parse(frame);
    benchmark::DoNotOptimize(document.error());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodeOnePairBook(benchmark::State& state) { decode_only(state, book_frame(1)); }

// The least work any decoder must do with a book frame: parse it and convert
// every level text to a double.
void BM_YardstickOnePairBook(benchmark::State& state) {
  const simdjson::padded_string frame(book_frame(1));
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    double sum = 0;
    simdjson::ondemand::document document = parser.iterate(frame).value();
    for (simdjson::ondemand::field field : document.get_object().value()) {
      if (field.unescaped_key().value() != "data") continue;
      for (simdjson::ondemand::field pair : field.value().get_object().value()) {
        for (simdjson::ondemand::field side : pair.value().get_object().value()) {
          const std::string_view key = side.unescaped_key().value();
          if (key != "bids" && key != "asks") continue;
          for (simdjson::ondemand::value level : side.value().get_array().value()) {
            for (simdjson::ondemand::value text : level.get_array().value()) {
              // "100.25": from_chars stops at the closing quote.
              const std::string_view token = text.raw_json_token();
              double number = 0;
              std::from_chars(token.data() + 1, token.data() + token.size(), number);
              sum += number;
            }
          }
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}

// One pair's book frame decoded and handed to `state.range(0)` subscribers of
// that pair, as many caches of one pair would be.
template <class Subscriber>
void dispatch_one_pair(benchmark::State& state) {
  boost::asio::io_context context;
  const std::string frame = book_frame(1);
  auto socket = std::make_shared<DataSocket>();
  auto client = std::make_shared<SocketDao>(nullptr, Json(pair_name(0)));
  client->socket = socket;
  std::vector<std::shared_ptr<Subscriber>> sinks;
  for (int i = 0; i < state.range(0); ++i) {
    auto sink = std::make_shared<Subscriber>();
    bench::drive(context, [](std::shared_ptr<SocketDao> c, std::shared_ptr<Subscriber> s) -> asio::awaitable<int> {
      co_await c->subscribe_book(exchange::socket_dao::BookHandler::of<&Subscriber::book>(s));
      co_return 0;
    }(client, sink));
    sinks.push_back(sink);
  }
  // The frames are handed over from one coroutine, as the receive loop does.
  bench::drive(context, [](std::shared_ptr<DataSocket> s, const std::string& text,
                           benchmark::State& st) -> asio::awaitable<int> {
    for (auto _ : st) {
      exchange::base_websocket::Frame message{text, false};
      co_await s->on_message(std::move(message));
    }
    co_return 0;
  }(socket, frame, state));
  std::size_t seen = 0;
  for (const auto& sink : sinks) seen += sink->seen;
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations());
  client->socket = nullptr;
}
void BM_DispatchOnePairBook(benchmark::State& state) { dispatch_one_pair<Sink>(state); }
void BM_DispatchOnePairBookAwaited(benchmark::State& state) { dispatch_one_pair<AwaitedSink>(state); }
void BM_DispatchTickerFrame(benchmark::State& state) { dispatch(state, ticker_frame()); }
void BM_DispatchTradeFrame(benchmark::State& state) { dispatch(state, trade_frame()); }

BENCHMARK(BM_DecodeBookFrame);
BENCHMARK(BM_DecodeTickerFrame);
BENCHMARK(BM_DecodeTradeFrame);
BENCHMARK(BM_DispatchBookFrame);
BENCHMARK(BM_DispatchTickerFrame);
BENCHMARK(BM_DispatchTradeFrame);
BENCHMARK(BM_RawParseOnePairBook);
BENCHMARK(BM_YardstickOnePairBook);
BENCHMARK(BM_DecodeOnePairBook);
BENCHMARK(BM_DispatchOnePairBook)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DispatchOnePairBookAwaited)->Arg(1)->Arg(10);

using bench::SummaryReporter;

// The figures the goals are stated in, each from the runs of this process.
void print_summary(const SummaryReporter& reporter) {
  const std::optional<double> yardstick = reporter.ns("BM_YardstickOnePairBook");
  if (!yardstick) return;
  std::printf("\none-pair book frame, rates against the yardstick (parse + from_chars), %.1f ns per frame:\n",
              *yardstick);
  auto ratio = [&](const char* label, const std::string& name) {
    if (const std::optional<double> ns = reporter.ns(name)) {
      std::printf("  %-44s %6.1f %%  (%.1f ns)\n", label, 100.0 * *yardstick / *ns, *ns);
    }
  };
  ratio("decode only", "BM_DecodeOnePairBook");
  ratio("decode + hand-over, 1 subscriber", "BM_DispatchOnePairBook/1");
  ratio("decode + hand-over, 1 awaited subscriber", "BM_DispatchOnePairBookAwaited/1");
  const std::optional<double> one = reporter.ns("BM_DispatchOnePairBook/1");
  const std::optional<double> ten = reporter.ns("BM_DispatchOnePairBook/10");
  const std::optional<double> hundred = reporter.ns("BM_DispatchOnePairBook/100");
  if (one && ten && hundred) {
    // Least-squares slope through the three runs.
    const double xs[] = {1, 10, 100};
    const double ys[] = {*one, *ten, *hundred};
    const double mean_x = (xs[0] + xs[1] + xs[2]) / 3;
    const double mean_y = (ys[0] + ys[1] + ys[2]) / 3;
    double num = 0;
    double den = 0;
    for (int i = 0; i < 3; ++i) {
      num += (xs[i] - mean_x) * (ys[i] - mean_y);
      den += (xs[i] - mean_x) * (xs[i] - mean_x);
    }
    std::printf("  each further subscriber: %.1f ns (1 -> 10: %.1f ns, 1 -> 100: %.1f ns)\n", num / den,
                (*ten - *one) / 9, (*hundred - *one) / 99);
  }
  const std::optional<double> awaited_one = reporter.ns("BM_DispatchOnePairBookAwaited/1");
  const std::optional<double> awaited_ten = reporter.ns("BM_DispatchOnePairBookAwaited/10");
  if (awaited_one && awaited_ten) {
    std::printf("  each further awaited subscriber: %.1f ns\n", (*awaited_ten - *awaited_one) / 9);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
