// Binance partial-book frames (5 levels a side) per second, each beside the
// raw simdjson parse of the same frame (every value visited, nothing
// converted) and the yardstick: the on-demand parse plus std::from_chars of
// every level's price and size, the least work any decoder must do with it.
// Spot: the decode of its payload into a BookSnapshot, and the whole path of
// a received frame (the socket's routing, the hand-over to the client, the
// decode and the fan-out to its subscriber). Futures: the whole path of a
// received depth event on the USD-M socket (routing by type and symbol, the
// hand-over to the client's callback, the decode and the fan-out to 1 or 10
// subscribers of the client, or to one that suspends). After the run a
// summary prints each rate as a share of its raw parse and of its yardstick
// (medians when repeated), and what each further subscriber costs. "allocs"
// counts heap allocations per frame of the path under test (the frame's own
// text, which the connection hands over, is not counted).
#include <charconv>
#include <cstdio>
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

#include <boost/asio/io_context.hpp>

#include "bench_util.h"
#include "market_frame_bench.h"
#include "run_summary.h"
#include "conf/loop_config.h"
#include "exchange/base_websocket.h"
#include "exchange/socket_dao.h"
#include "exchange_v2/binance/v1/binance_v1_market_parse.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"
#include "exchange_v2/binance/v1/binance_v1_spot_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_usd.h"
#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"
#include "lib/engine_context.h"
#include "lib/request_channel.h"
#include "model/market_data.h"

namespace {

namespace asio = boost::asio;
namespace ondemand = simdjson::ondemand;
namespace bw = exchange::base_websocket;
namespace parse = exchange_v2::binance::v1::binance_v1_market_parse;
using exchange_v2::binance::v1::binance_v1_spot::BinanceSpot;
using exchange_v2::binance::v1::binance_v1_spot_websocket::BinanceSpotWs;
using exchange_v2::binance::v1::binance_v1_usd::BinanceUsd;
using exchange_v2::binance::v1::binance_v1_usdt_websocket::BinanceUsdWs;
using lib::Json;
using market_bench::AwaitedBookCounter;
using market_bench::BookCounter;
using market_bench::convert_levels;
using market_bench::raw_parse;
using market_bench::RefusingChannel;

// A frame as Binance sends it on the combined-stream endpoint.
const std::string FRAME =
    R"({"stream":"btcusdt@depth5@100ms","data":{"lastUpdateId":160,"bids":[["27.10","0.500"],)"
    R"(["27.09","1.25000000"],["27.08","3.00000000"],["27.07","0.01000000"],["27.06","12.00000000"]],)"
    R"("asks":[["27.11","0.40000000"],["27.12","2.00000000"],["27.13","5.50000000"],["27.14","0.25000000"],)"
    R"(["27.15","9.00000000"]]}})";

// A raw-stream frame as Binance sends it on the USD-M endpoint.
const std::string FUTURE_FRAME =
    R"({"e":"depthUpdate","E":1700000005200,"T":1700000005198,"s":"BTCUSDT","U":390497796,"u":390497878,)"
    R"("pu":390497794,"b":[["27000.10","0.500"],["27000.00","1.250"],["26999.90","3.000"],["26999.80","0.010"],)"
    R"(["26999.70","12.000"]],"a":[["27000.20","0.400"],["27000.30","2.000"],["27000.40","5.500"],)"
    R"(["27000.50","0.250"],["27000.60","9.000"]]})";

std::string payload() {
  const std::size_t start = FRAME.find("\"data\":") + 7;
  return FRAME.substr(start, FRAME.size() - start - 1);
}

// The yardstick: the frame parsed on demand and each level converted, the
// book's lists found under `bids` / `asks`, inside "data" when `nested`.
void yardstick(benchmark::State& state, const std::string& text, bool nested, std::string_view bids,
               std::string_view asks) {
  simdjson::padded_string padded(text);
  ondemand::parser parser;
  for (auto _ : state) {
    double sum = 0;
    ondemand::document doc = parser.iterate(padded);
    auto book_of = [&](ondemand::object object) {
      for (auto field : object) {
        const std::string_view key = field.unescaped_key();
        if (key == bids || key == asks) sum += convert_levels(field.value());
      }
    };
    if (nested) {
      for (auto field : doc.get_object()) {
        if (field.unescaped_key().value() == "data") book_of(field.value().get_object());
      }
    } else {
      book_of(doc.get_object());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawParseSpotDepthFrame(benchmark::State& state) { raw_parse(state, FRAME); }
void BM_RawParseFutureDepthFrame(benchmark::State& state) { raw_parse(state, FUTURE_FRAME); }
void BM_YardstickSpotDepthFrame(benchmark::State& state) { yardstick(state, FRAME, true, "bids", "asks"); }
void BM_YardstickFutureDepthFrame(benchmark::State& state) { yardstick(state, FUTURE_FRAME, false, "b", "a"); }

void BM_DecodeSpotDepthPayload(benchmark::State& state) {
  const std::string data = payload();
  model::market_data::BookSnapshot book;
  parse::Reader reader;
  for (auto _ : state) {
    parse::parse_book(reader, data, parse::SPOT_BOOK, 1700000000.0, "\"BTCUSDT\"", book);
    benchmark::DoNotOptimize(book.bids.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// A received spot frame through the shared socket and one client to its
// book's subscriber.
void BM_ReceiveSpotDepthFrame(benchmark::State& state) {
  auto client = std::make_shared<BinanceSpot>(std::make_shared<RefusingChannel>(), Json("btc_usdt"), "BTCUSDT",
                                              "key-1");
  market_bench::frame_to_subscribers<BinanceSpotWs, BookCounter>(state, client, 1, "ws://127.0.0.1:9/stream", FRAME);
}

// A received frame through the shared USD-M socket and one client to
// state.range(0) subscribers of its book.
template <class Counter>
void future_frame_to(benchmark::State& state) {
  auto client = std::make_shared<BinanceUsd>(std::make_shared<RefusingChannel>(), Json("btc_usdt"), "BTCUSDT",
                                             "key-1");
  market_bench::frame_to_subscribers<BinanceUsdWs, Counter>(state, client, state.range(0), "ws://127.0.0.1:9/ws",
                                                            FUTURE_FRAME);
}
void BM_FutureDepthFrameToSubscribers(benchmark::State& state) { future_frame_to<BookCounter>(state); }
void BM_FutureDepthFrameToAwaitedSubscribers(benchmark::State& state) { future_frame_to<AwaitedBookCounter>(state); }

BENCHMARK(BM_RawParseSpotDepthFrame);
BENCHMARK(BM_YardstickSpotDepthFrame);
BENCHMARK(BM_DecodeSpotDepthPayload);
BENCHMARK(BM_ReceiveSpotDepthFrame);
BENCHMARK(BM_RawParseFutureDepthFrame);
BENCHMARK(BM_YardstickFutureDepthFrame);
BENCHMARK(BM_FutureDepthFrameToSubscribers)->Arg(1)->Arg(10);
BENCHMARK(BM_FutureDepthFrameToAwaitedSubscribers)->Arg(1);

// One section of the summary: the raw parse and the yardstick, then each
// path beside both.
void print_section(const bench::SummaryReporter& reporter, const char* title, const std::string& raw_name,
                   const std::string& yardstick_name, const std::vector<std::pair<const char*, std::string>>& paths) {
  const std::optional<double> raw = reporter.ns(raw_name);
  const std::optional<double> yard = reporter.ns(yardstick_name);
  if (!raw || !yard) return;
  std::printf("\n%s\n  raw simdjson parse %.1f ns, yardstick (parse + from_chars of every level) %.1f ns\n", title,
              *raw, *yard);
  for (const auto& [label, name] : paths) {
    if (const std::optional<double> ns = reporter.ns(name)) {
      std::printf("  %-44s %8.1f ns  ratio to yardstick %.2f, to raw parse %.2f\n", label, *ns, *yard / *ns,
                  *raw / *ns);
    }
  }
}

void print_summary(const bench::SummaryReporter& reporter) {
  print_section(reporter, "Binance spot depth frame (5 levels a side)", "BM_RawParseSpotDepthFrame",
                "BM_YardstickSpotDepthFrame",
                {{"payload decoded into a BookSnapshot", "BM_DecodeSpotDepthPayload"},
                 {"received frame to the client's subscriber", "BM_ReceiveSpotDepthFrame"}});
  print_section(reporter, "Binance futures depth event (5 levels a side)", "BM_RawParseFutureDepthFrame",
                "BM_YardstickFutureDepthFrame",
                {{"socket, client and 1 subscriber", "BM_FutureDepthFrameToSubscribers/1"},
                 {"socket, client and 10 subscribers", "BM_FutureDepthFrameToSubscribers/10"},
                 {"socket, client and 1 awaited subscriber", "BM_FutureDepthFrameToAwaitedSubscribers/1"}});
  const std::optional<double> one = reporter.ns("BM_FutureDepthFrameToSubscribers/1");
  const std::optional<double> ten = reporter.ns("BM_FutureDepthFrameToSubscribers/10");
  if (one && ten) std::printf("  each further subscriber: %.1f ns\n", (*ten - *one) / 9);
}

}  // namespace

int main(int argc, char** argv) { return bench::run_with_summary(argc, argv, &print_summary); }
