// Pionex DEPTH frames (5 levels a side) per second, each beside the raw
// simdjson parse of the same frame (every value visited, nothing converted)
// and the yardstick: the on-demand parse plus std::from_chars of every
// level's price and size, the least work any decoder must do with it. The
// paths: the decode of a frame into a BookSnapshot, and the whole path of a
// received frame through the one AllWs (routing by topic and symbol, the
// hand-over to the client, the decode and the fan-out to 1 or 10
// subscribers of the client, or to one that suspends). After the run a
// summary prints each rate as a share of its raw parse and of its yardstick
// (medians when repeated), and what each further subscriber costs. "allocs"
// counts heap allocations per frame of the path under test (the frame's own
// text, which the connection hands over, is not counted).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench_util.h"
#include "market_frame_bench.h"
#include "run_summary.h"
#include "exchange_v2/pionex/v1/pionex_v1_base.h"
#include "exchange_v2/pionex/v1/pionex_v1_market_parse.h"
#include "exchange_v2/pionex/v1/pionex_v1_weboscket.h"
#include "lib/json.h"
#include "model/market_data.h"

namespace {

namespace ondemand = simdjson::ondemand;
namespace px = exchange_v2::pionex::v1::pionex_v1_base;
namespace parse = exchange_v2::pionex::v1::pionex_v1_market_parse;
using exchange_v2::pionex::v1::pionex_v1_weboscket::AllWs;
using lib::Json;
using market_bench::AwaitedBookCounter;
using market_bench::BookCounter;
using market_bench::convert_levels;
using market_bench::raw_parse;
using market_bench::RefusingChannel;

// A frame as Pionex sends it on "/wsPub".
const std::string FRAME =
    R"({"topic":"DEPTH","symbol":"BTC_USDT","data":{"bids":[["27.10","0.500"],["27.09","1.25000000"],)"
    R"(["27.08","3.00000000"],["27.07","0.01000000"],["27.06","12.00000000"]],"asks":[["27.11","0.40000000"],)"
    R"(["27.12","2.00000000"],["27.13","5.50000000"],["27.14","0.25000000"],["27.15","9.00000000"]]},)"
    R"("timestamp":1700000005200})";

void BM_RawParseDepthFrame(benchmark::State& state) { raw_parse(state, FRAME); }

// The yardstick: the frame parsed on demand and each level of "data" converted.
void BM_YardstickDepthFrame(benchmark::State& state) {
  simdjson::padded_string padded(FRAME);
  ondemand::parser parser;
  for (auto _ : state) {
    double sum = 0;
    ondemand::document doc = parser.iterate(padded);
    for (auto field : doc.get_object()) {
      if (field.unescaped_key().value() != "data") continue;
      for (auto side : field.value().get_object()) {
        const std::string_view key = side.unescaped_key();
        if (key == "bids" || key == "asks") sum += convert_levels(side.value());
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodeDepthFrame(benchmark::State& state) {
  model::market_data::BookSnapshot book;
  parse::Readers readers;
  for (auto _ : state) {
    parse::parse_book(readers, FRAME, 1700000000.0, "\"BTC_USDT\"", book);
    benchmark::DoNotOptimize(book.bids.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// A received frame through the one AllWs and one spot client to state.range(0) subscribers of its book.
template <class Counter>
void frame_to(benchmark::State& state) {
  auto client = std::make_shared<px::PionexV1Base>(px::PionexV1Spot, std::make_shared<RefusingChannel>(),
                                                   Json("btc_usdt:pionex"), "BTC_USDT", "key-1");
  market_bench::frame_to_subscribers<AllWs, Counter>(state, client, state.range(0), "ws://127.0.0.1:9/wsPub", FRAME);
}
void BM_DepthFrameToSubscribers(benchmark::State& state) { frame_to<BookCounter>(state); }
void BM_DepthFrameToAwaitedSubscribers(benchmark::State& state) { frame_to<AwaitedBookCounter>(state); }

BENCHMARK(BM_RawParseDepthFrame);
BENCHMARK(BM_YardstickDepthFrame);
BENCHMARK(BM_DecodeDepthFrame);
BENCHMARK(BM_DepthFrameToSubscribers)->Arg(1)->Arg(10);
BENCHMARK(BM_DepthFrameToAwaitedSubscribers)->Arg(1);

void print_summary(const bench::SummaryReporter& reporter) {
  const std::optional<double> raw = reporter.ns("BM_RawParseDepthFrame");
  const std::optional<double> yard = reporter.ns("BM_YardstickDepthFrame");
  if (!raw || !yard) return;
  std::printf("\nPionex DEPTH frame (5 levels a side)\n  raw simdjson parse %.1f ns, yardstick (parse + from_chars "
              "of every level) %.1f ns\n",
              *raw, *yard);
  const std::vector<std::pair<const char*, std::string>> paths = {
      {"frame decoded into a BookSnapshot", "BM_DecodeDepthFrame"},
      {"socket, client and 1 subscriber", "BM_DepthFrameToSubscribers/1"},
      {"socket, client and 10 subscribers", "BM_DepthFrameToSubscribers/10"},
      {"socket, client and 1 awaited subscriber", "BM_DepthFrameToAwaitedSubscribers/1"}};
  for (const auto& [label, name] : paths) {
    if (const std::optional<double> ns = reporter.ns(name)) {
      std::printf("  %-44s %8.1f ns  ratio to yardstick %.2f, to raw parse %.2f\n", label, *ns, *yard / *ns,
                  *raw / *ns);
    }
  }
  const std::optional<double> one = reporter.ns("BM_DepthFrameToSubscribers/1");
  const std::optional<double> ten = reporter.ns("BM_DepthFrameToSubscribers/10");
  if (one && ten) std::printf("  each further subscriber: %.1f ns\n", (*ten - *one) / 9);
}

}  // namespace

int main(int argc, char** argv) { return bench::run_with_summary(argc, argv, &print_summary); }
