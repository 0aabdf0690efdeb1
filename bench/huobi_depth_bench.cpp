// Huobi "mbp.refresh.5" book frames (5 levels a side, gzip-compressed as
// Huobi sends every frame) per second, each beside the yardstick of the same
// run: the inflate of the frame plus the raw simdjson parse of its text
// (every value visited, nothing converted), the least work any reader of a
// gzip frame must do with it. The paths: the whole path of a received frame
// through the one SpotWs (inflate, routing by topic, the hand-over to the
// client, the decode and the fan-out to 1 or 10 subscribers of the client,
// or to one that suspends). After the run a summary prints each rate as a
// share of its yardstick (medians when repeated), and what each further
// subscriber costs. "allocs" counts heap allocations per frame of the path
// under test (the frame's own bytes, which the connection hands over, are
// not counted).
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <zlib.h>

#include "bench_util.h"
#include "market_frame_bench.h"
#include "run_summary.h"
#include "exchange/socket.h"
#include "exchange_v2/huobipro/v1/huobi_spot_websocket.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_spot.h"
#include "lib/json.h"

namespace {

namespace ondemand = simdjson::ondemand;
using exchange_v2::huobipro::v1::huobi_spot_websocket::SpotWs;
using exchange_v2::huobipro::v1::huobipro_v1_spot::HuobiproSpot;
using lib::Json;
using market_bench::AwaitedBookCounter;
using market_bench::BookCounter;
using market_bench::RefusingChannel;

// A push as Huobi sends it on "/ws", before its gzip.
const std::string TEXT =
    R"({"ch":"market.btcusdt.mbp.refresh.5","ts":1700000005200,"tick":{"seqNum":100020146795,)"
    R"("bids":[[27.10,0.5],[27.09,1.25],[27.08,3.0],[27.07,0.01],[27.06,12.0]],)"
    R"("asks":[[27.11,0.4],[27.12,2.0],[27.13,5.5],[27.14,0.25],[27.15,9.0]]}})";

// The text in a gzip stream, as Huobi compresses its frames.
std::string gzip(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (done != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

const std::string FRAME = gzip(TEXT);

// The yardstick: the frame inflated into a reused buffer and its text parsed, every value visited.
void BM_InflateAndParseBookFrame(benchmark::State& state) {
  std::string inflated;
  ondemand::parser parser;
  for (auto _ : state) {
    const std::size_t size = ::exchange::socket::inflate_into(FRAME, inflated, simdjson::SIMDJSON_PADDING);
    ondemand::document doc = parser.iterate(inflated.data(), size, inflated.size());
    std::size_t count = 0;
    for (auto field : doc.get_object()) count += market_bench::visit(field.value());
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations());
}

// A received frame through the one SpotWs and one spot client to state.range(0) subscribers of its book.
template <class Counter>
void frame_to(benchmark::State& state) {
  auto client = std::make_shared<HuobiproSpot>(std::make_shared<RefusingChannel>(), Json("btc_usdt:huobipro"),
                                               "btcusdt", "key-1");
  market_bench::frame_to_subscribers<SpotWs, Counter>(state, client, state.range(0), "ws://127.0.0.1:9/ws", FRAME,
                                                      true);
}
void BM_BookFrameToSubscribers(benchmark::State& state) { frame_to<BookCounter>(state); }
void BM_BookFrameToAwaitedSubscribers(benchmark::State& state) { frame_to<AwaitedBookCounter>(state); }

BENCHMARK(BM_InflateAndParseBookFrame);
BENCHMARK(BM_BookFrameToSubscribers)->Arg(1)->Arg(10);
BENCHMARK(BM_BookFrameToAwaitedSubscribers)->Arg(1);

void print_summary(const bench::SummaryReporter& reporter) {
  const std::optional<double> yard = reporter.ns("BM_InflateAndParseBookFrame");
  if (!yard) return;
  std::printf("\nHuobi mbp.refresh.5 frame (5 levels a side, %zu gzip bytes, %zu of text)\n"
              "  yardstick (inflate + raw simdjson parse) %.1f ns\n",
              FRAME.size(), TEXT.size(), *yard);
  const std::vector<std::pair<const char*, std::string>> paths = {
      {"socket, client and 1 subscriber", "BM_BookFrameToSubscribers/1"},
      {"socket, client and 10 subscribers", "BM_BookFrameToSubscribers/10"},
      {"socket, client and 1 awaited subscriber", "BM_BookFrameToAwaitedSubscribers/1"}};
  for (const auto& [label, name] : paths) {
    if (const std::optional<double> ns = reporter.ns(name)) {
      std::printf("  %-44s %8.1f ns  ratio to yardstick %.2f\n", label, *ns, *yard / *ns);
    }
  }
  const std::optional<double> one = reporter.ns("BM_BookFrameToSubscribers/1");
  const std::optional<double> ten = reporter.ns("BM_BookFrameToSubscribers/10");
  if (one && ten) std::printf("  each further subscriber: %.1f ns\n", (*ten - *one) / 9);
}

}  // namespace

int main(int argc, char** argv) { return bench::run_with_summary(argc, argv, &print_summary); }
