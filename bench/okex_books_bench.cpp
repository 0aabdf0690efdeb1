// OKX "books5" frames (5 levels a side, four items a level) per second, each
// beside the raw simdjson parse of the same frame (every value visited,
// nothing converted) and the yardstick: the on-demand parse plus
// std::from_chars of every level's price and size. The whole path of a
// received frame: PublicWs reading its "arg" and its first "data" item, the
// hand-over to the client's frame handler, the decode into a BookSnapshot
// and the fan-out to 1 or 10 subscribers. After the run a summary prints each
// rate as a share of the raw parse and of the yardstick, and what each
// further subscriber costs. "allocs" counts heap allocations per frame.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "market_frame_bench.h"
#include "run_summary.h"
#include "exchange_v2/okex/v1/okex_v1_market_parse.h"
#include "exchange_v2/okex/v1/okex_v1_base.h"
#include "exchange_v2/okex/v1/public_websocket.h"
#include "lib/engine_context.h"

namespace {

namespace asio = boost::asio;
namespace ondemand = simdjson::ondemand;
namespace bw = exchange::base_websocket;
using exchange_v2::okex::v1::okex_v1_base::OKEX_SPOT;
using exchange_v2::okex::v1::okex_v1_base::OkexBase;
using exchange_v2::okex::v1::public_websocket::PublicWs;
using lib::Json;
using market_bench::BookCounter;

// A push as OKX sends it on the public stream.
const std::string FRAME =
    R"({"arg":{"channel":"books5","instId":"BTC-USDT"},"data":[{"asks":[["43250.1","0.52","0","3"],)"
    R"(["43250.5","1.2","0","2"],["43251","0.004","0","1"],["43252.8","3.5","0","7"],["43253","0.25","0","1"]],)"
    R"("bids":[["43249.9","0.8","0","4"],["43249","2.1","0","5"],["43248.3","0.05","0","1"],["43247","1","0","2"],)"
    R"(["43246.6","0.33","0","3"]],"instId":"BTC-USDT","ts":"1700000000123","seqId":3341577782}]})";

void BM_RawParseOkexBooksFrame(benchmark::State& state) { market_bench::raw_parse(state, FRAME); }

// Price and size of every level of a list converted from their texts.
double convert_price_and_size(ondemand::value levels) {
  double sum = 0;
  for (ondemand::value level : levels.get_array()) {
    int index = 0;
    for (ondemand::value text : level.get_array()) {
      if (index++ >= 2) break;
      const std::string_view token = text.raw_json_token();
      double number = 0;
      std::from_chars(token.data() + 1, token.data() + token.size(), number);
      sum += number;
    }
  }
  return sum;
}

void BM_YardstickOkexBooksFrame(benchmark::State& state) {
  simdjson::padded_string padded(FRAME);
  ondemand::parser parser;
  for (auto _ : state) {
    double sum = 0;
    ondemand::document doc = parser.iterate(padded);
    for (auto field : doc.get_object()) {
      if (field.unescaped_key().value() != "data") continue;
      for (ondemand::value item : field.value().get_array()) {
        for (auto member : item.get_object()) {
          const std::string_view key = member.unescaped_key();
          if (key == "bids" || key == "asks") sum += convert_price_and_size(member.value());
        }
        break;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}

// A received frame through the shared socket and one client to
// state.range(0) subscribers of its book.
void BM_OkexBooksFrameToSubscribers(benchmark::State& state) {
  auto client = std::make_shared<OkexBase>(OKEX_SPOT, std::make_shared<market_bench::RefusingChannel>(),
                                           Json("btc_usdt"), "BTC-USDT", "key-1");
  market_bench::frame_to_subscribers<PublicWs, BookCounter>(state, client, state.range(0),
                                                            "ws://127.0.0.1:9/ws/v5/public", FRAME);
}

BENCHMARK(BM_RawParseOkexBooksFrame);
BENCHMARK(BM_YardstickOkexBooksFrame);
BENCHMARK(BM_OkexBooksFrameToSubscribers)->Arg(1)->Arg(10);

void print_summary(const bench::SummaryReporter& reporter) {
  const std::optional<double> raw = reporter.ns("BM_RawParseOkexBooksFrame");
  const std::optional<double> yard = reporter.ns("BM_YardstickOkexBooksFrame");
  const std::optional<double> one = reporter.ns("BM_OkexBooksFrameToSubscribers/1");
  const std::optional<double> ten = reporter.ns("BM_OkexBooksFrameToSubscribers/10");
  if (!raw || !yard) return;
  std::printf("\nOKX books5 frame (5 levels a side)\n  raw simdjson parse %.1f ns, yardstick (parse + from_chars of "
              "every price and size) %.1f ns\n",
              *raw, *yard);
  const std::vector<std::pair<const char*, std::optional<double>>> paths = {
      {"socket, client and 1 subscriber", one}, {"socket, client and 10 subscribers", ten}};
  for (const auto& [label, ns] : paths) {
    if (ns) std::printf("  %-44s %8.1f ns  share of the raw parse rate %.2f, of the yardstick's %.2f\n", label, *ns,
                        *raw / *ns, *yard / *ns);
  }
  if (one && ten) std::printf("  each further subscriber: %.1f ns\n", (*ten - *one) / 9);
}

}  // namespace

int main(int argc, char** argv) { return bench::run_with_summary(argc, argv, &print_summary); }
