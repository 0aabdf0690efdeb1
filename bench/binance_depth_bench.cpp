// Binance spot partial-book frames (5 levels a side) per second: the raw
// simdjson parse of the frame (every value visited, nothing converted), the
// decode of its payload into a BookSnapshot, and the whole path of a received
// frame (the socket's routing, the hand-over to a handler, the decode). After
// the run a summary prints each decode rate as a share of the raw parse rate
// (medians when repeated).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <boost/asio/io_context.hpp>

#include "bench_util.h"
#include "run_summary.h"
#include "conf/loop_config.h"
#include "exchange/base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_market_parse.h"
#include "exchange_v2/binance/v1/binance_v1_spot_websocket.h"
#include "model/market_data.h"

namespace {

namespace ondemand = simdjson::ondemand;
namespace parse = exchange_v2::binance::v1::binance_v1_market_parse;
using exchange_v2::binance::v1::binance_v1_base_websocket::StreamHandler;
using exchange_v2::binance::v1::binance_v1_spot_websocket::BinanceSpotWs;

// A frame as Binance sends it on the combined-stream endpoint.
const std::string FRAME =
    R"({"stream":"btcusdt@depth5@100ms","data":{"lastUpdateId":160,"bids":[["27.10","0.500"],)"
    R"(["27.09","1.25000000"],["27.08","3.00000000"],["27.07","0.01000000"],["27.06","12.00000000"]],)"
    R"("asks":[["27.11","0.40000000"],["27.12","2.00000000"],["27.13","5.50000000"],["27.14","0.25000000"],)"
    R"(["27.15","9.00000000"]]}})";

std::string payload() {
  const std::size_t start = FRAME.find("\"data\":") + 7;
  return FRAME.substr(start, FRAME.size() - start - 1);
}

// Every value of the document visited once.
std::size_t visit(ondemand::value value) {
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

void BM_RawParseSpotDepthFrame(benchmark::State& state) {
  simdjson::padded_string padded(FRAME);
  ondemand::parser parser;
  for (auto _ : state) {
    ondemand::document doc = parser.iterate(padded);
    std::size_t count = 0;
    for (auto field : doc.get_object()) count += visit(field.value());
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodeSpotDepthPayload(benchmark::State& state) {
  const std::string data = payload();
  model::market_data::BookSnapshot book;
  for (auto _ : state) {
    parse::parse_book(data, parse::SPOT_BOOK, 1700000000.0, "\"BTCUSDT\"", book);
    benchmark::DoNotOptimize(book.bids.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// A received frame through the shared socket to a handler that decodes it.
void BM_ReceiveSpotDepthFrame(benchmark::State& state) {
  // The main thread's own loop, turned by hand.
  const conf::loop_config::Loop context = conf::loop_config::get_event_loop();
  std::shared_ptr<BinanceSpotWs> socket = exchange::base_websocket::BaseWs::create<BinanceSpotWs>();
  std::int64_t decoded = 0;
  model::market_data::BookSnapshot book;
  StreamHandler handler(&decoded, [&](const std::string&, const std::string& data) -> boost::asio::awaitable<void> {
    parse::parse_book(data, parse::SPOT_BOOK, 1700000000.0, "\"BTCUSDT\"", book);
    ++decoded;
    co_return;
  });
  const std::string stream = "btcusdt@depth5@100ms";
  socket->sub_queue[stream] = exchange_v2::binance::v1::binance_v1_base_websocket::Subscription{{handler}, stream};
  for (auto _ : state) {
    bench::drive(*context, [](std::shared_ptr<BinanceSpotWs> socket) -> boost::asio::awaitable<bool> {
      exchange::base_websocket::Frame frame{FRAME, false};
      co_await socket->on_message(std::move(frame));
      co_return true;
    }(socket));
    context->poll();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["decoded"] = static_cast<double>(decoded);
  socket->close();
  socket.reset();
  context->poll();
}

BENCHMARK(BM_RawParseSpotDepthFrame);
BENCHMARK(BM_DecodeSpotDepthPayload);
BENCHMARK(BM_ReceiveSpotDepthFrame);

void print_summary(const bench::SummaryReporter& reporter) {
  const std::optional<double> raw = reporter.ns("BM_RawParseSpotDepthFrame");
  if (!raw) return;
  std::printf("\nBinance spot depth frame (5 levels a side), raw simdjson parse: %.0f frames/s (%.1f ns)\n",
              1e9 / *raw, *raw);
  auto line = [&](const char* label, const std::string& name) {
    if (const std::optional<double> ns = reporter.ns(name)) {
      std::printf("  %-36s %10.0f frames/s  ratio to raw parse %.2f\n", label, 1e9 / *ns, *raw / *ns);
    }
  };
  line("payload decoded into a BookSnapshot", "BM_DecodeSpotDepthPayload");
  line("received frame routed and decoded", "BM_ReceiveSpotDepthFrame");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
