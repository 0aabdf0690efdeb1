// Cost of the per-message text work of the host connection: the record text
// of a payload (log lines), its JSON text, and the AES step of a "private"
// payload, on payloads shaped like the engine's requests.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/aes_util.h"
#include "lib/base64.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/value_text.h"
#include "payloads.h"

namespace {

using lib::Json;

using bench::request_payload;

void BM_ReprPayload(benchmark::State& state) {
  const Json payload = request_payload();
  for (auto _ : state) benchmark::DoNotOptimize(lib::value_text::str(payload));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReprPayload);

void BM_QuoteText(benchmark::State& state) {
  // Mostly ASCII with a few Chinese words, as the system's messages are.
  const std::string text = state.range(0) ? "策略 grid 下单失败: insufficient balance for order x-1734560000123-17"
                                          : "insufficient balance for order x-1734560000123-17 on BTCUSDT swap";
  for (auto _ : state) benchmark::DoNotOptimize(lib::value_text::quote(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuoteText)->Arg(0)->Arg(1);

void BM_EncodePayload(benchmark::State& state) {
  const Json payload = request_payload();
  for (auto _ : state) benchmark::DoNotOptimize(lib::json_util::encode(payload));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodePayload);

void BM_DecodePayload(benchmark::State& state) {
  const std::string text = lib::json_util::encode(request_payload()).value();
  for (auto _ : state) benchmark::DoNotOptimize(lib::json_util::decode(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodePayload);

// Encrypt and decrypt of the payload's text, base64 included.
void BM_AesRoundTrip(benchmark::State& state) {
  const std::string text = lib::json_util::encode(request_payload()).value();
  const std::string key = "0123456789abcdef";
  const std::string iv = "fedcba9876543210";
  for (auto _ : state) {
    const std::string sealed = lib::base64::encode(lib::aes_util::encrypt(text, key, iv));
    benchmark::DoNotOptimize(lib::aes_util::decrypt(lib::base64::decode(sealed).value(), key, iv));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AesRoundTrip);

// The cipher step alone.
void BM_AesOnly(benchmark::State& state) {
  const std::string text = lib::json_util::encode(request_payload()).value();
  const std::string key = "0123456789abcdef";
  const std::string iv = "fedcba9876543210";
  for (auto _ : state) benchmark::DoNotOptimize(lib::aes_util::decrypt(lib::aes_util::encrypt(text, key, iv), key, iv));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AesOnly);

}  // namespace

BENCHMARK_MAIN();
