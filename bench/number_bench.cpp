// Cost of the double conversions and roundings that every price and amount
// passes through.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace {

namespace nu = lib::number_util;

// Prices and amounts of a few decimals, as the exchanges send them.
const std::vector<double>& prices() {
  static const std::vector<double> values = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> dist(0.0001, 70000.0);
    std::vector<double> out;
    for (int i = 0; i < 1024; ++i) out.push_back(nu::plain_round(dist(rng), static_cast<int>(rng() % 9)));
    return out;
  }();
  return values;
}

const std::vector<lib::Json>& price_texts() {
  static const std::vector<lib::Json> values = [] {
    std::vector<lib::Json> out;
    for (double p : prices()) out.emplace_back(lib::value_text::double_repr(p));
    return out;
  }();
  return values;
}

void BM_DigitsDownDouble(benchmark::State& state) {
  const auto& values = prices();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nu::digits_down(values[i++ & 1023], 4));
  }
}
BENCHMARK(BM_DigitsDownDouble);

void BM_DigitsUpDouble(benchmark::State& state) {
  const auto& values = prices();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nu::digits_up(values[i++ & 1023], 2));
  }
}
BENCHMARK(BM_DigitsUpDouble);

void BM_DigitsDownNegativeDigit(benchmark::State& state) {
  const auto& values = prices();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nu::digits_down(values[i++ & 1023], -1));
  }
}
BENCHMARK(BM_DigitsDownNegativeDigit);

void BM_DigitsDownLooseText(benchmark::State& state) {
  const auto& values = price_texts();
  const lib::Json digit = 4;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nu::digits_down(values[i++ & 1023], digit));
  }
}
BENCHMARK(BM_DigitsDownLooseText);

void BM_PlainRound(benchmark::State& state) {
  const auto& values = prices();
  const int places = static_cast<int>(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nu::plain_round(values[i++ & 1023] * 1.003, places));
  }
}
BENCHMARK(BM_PlainRound)->Arg(2)->Arg(8)->Arg(-2);

void BM_GetNumberText(benchmark::State& state) {
  const auto& values = price_texts();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nu::get_number(values[i++ & 1023]));
  }
}
BENCHMARK(BM_GetNumberText);

void BM_GetIntText(benchmark::State& state) {
  const auto& values = price_texts();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nu::get_int(values[i++ & 1023]));
  }
}
BENCHMARK(BM_GetIntText);

void BM_DoubleRepr(benchmark::State& state) {
  const auto& values = prices();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lib::value_text::double_repr(values[i++ & 1023]));
  }
}
BENCHMARK(BM_DoubleRepr);

void BM_ScientificToDecimal(benchmark::State& state) {
  std::vector<lib::Json> values;
  for (double p : prices()) values.emplace_back(p * 1e-6);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nu::scientific_to_decimal(values[i++ & 1023]));
  }
}
BENCHMARK(BM_ScientificToDecimal);

}  // namespace

BENCHMARK_MAIN();
