// Cost of the exact decimal against plain double arithmetic on the inputs of
// the order path: prices and amounts of a few digits, rounded to a pair's
// precision. Pairs of benchmarks (Decimal*/Double*) show the ratio.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "lib/decimal.h"
#include "lib/decimal_util.h"
#include "lib/value_text.h"

using lib::Decimal;

namespace {

const std::vector<std::string> PRICE_TEXTS = {"27123.45", "0.000123", "1.5", "3021.7", "0.29", "64999.99", "12.003", "7"};
const std::vector<std::string> AMOUNT_TEXTS = {"0.0125", "150", "3.3333", "0.07", "2.5", "0.001", "41.2", "9.87654321"};

std::vector<Decimal> decimals(const std::vector<std::string>& texts) {
  std::vector<Decimal> out;
  for (const auto& t : texts) out.push_back(*Decimal::parse(t));
  return out;
}

std::vector<double> doubles(const std::vector<std::string>& texts) {
  std::vector<double> out;
  for (const auto& t : texts) out.push_back(std::stod(t));
  return out;
}

const std::vector<Decimal> PRICES = decimals(PRICE_TEXTS);
const std::vector<Decimal> AMOUNTS = decimals(AMOUNT_TEXTS);
const std::vector<double> PRICE_DOUBLES = doubles(PRICE_TEXTS);
const std::vector<double> AMOUNT_DOUBLES = doubles(AMOUNT_TEXTS);
// 28-digit operands: the products and quotients leave 128 bits.
const std::vector<Decimal> LONG = decimals({"0.3333333333333333333333333333", "1.234567890123456789012345678",
                                            "9999999999999999999999999.999", "0.6666666666666666666666666667"});

// Walks all n * n index pairs, so no operand pair is constant.
template <class F>
void each_pair(benchmark::State& state, std::size_t n, F&& f) {
  std::size_t a = 0, b = 0;
  for (auto _ : state) {
    f(a, b);
    if (++a == n) {
      a = 0;
      if (++b == n) b = 0;
    }
  }
}

void DecimalParse(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Decimal::parse(PRICE_TEXTS[i++ % PRICE_TEXTS.size()]));
}
void DoubleParse(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& t = PRICE_TEXTS[i++ % PRICE_TEXTS.size()];
    double v;
    std::from_chars(t.data(), t.data() + t.size(), v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(DecimalParse);
BENCHMARK(DoubleParse);

void DecimalFromDouble(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Decimal::from_double(PRICE_DOUBLES[i++ % PRICE_DOUBLES.size()]));
}
BENCHMARK(DecimalFromDouble);

void DecimalAdd(benchmark::State& state) {
  each_pair(state, PRICES.size(), [](std::size_t a, std::size_t b) { benchmark::DoNotOptimize(PRICES[a] + AMOUNTS[b]); });
}
void DoubleAdd(benchmark::State& state) {
  each_pair(state, PRICES.size(),
            [](std::size_t a, std::size_t b) { benchmark::DoNotOptimize(PRICE_DOUBLES[a] + AMOUNT_DOUBLES[b]); });
}
BENCHMARK(DecimalAdd);
BENCHMARK(DoubleAdd);

void DecimalMul(benchmark::State& state) {
  each_pair(state, PRICES.size(), [](std::size_t a, std::size_t b) { benchmark::DoNotOptimize(PRICES[a] * AMOUNTS[b]); });
}
void DoubleMul(benchmark::State& state) {
  each_pair(state, PRICES.size(),
            [](std::size_t a, std::size_t b) { benchmark::DoNotOptimize(PRICE_DOUBLES[a] * AMOUNT_DOUBLES[b]); });
}
void DecimalMulLong(benchmark::State& state) {
  each_pair(state, LONG.size(), [](std::size_t a, std::size_t b) { benchmark::DoNotOptimize(LONG[a] * LONG[b]); });
}
BENCHMARK(DecimalMul);
BENCHMARK(DoubleMul);
BENCHMARK(DecimalMulLong);

void DecimalDiv(benchmark::State& state) {
  each_pair(state, PRICES.size(), [](std::size_t a, std::size_t b) { benchmark::DoNotOptimize(PRICES[a] / AMOUNTS[b]); });
}
void DoubleDiv(benchmark::State& state) {
  each_pair(state, PRICES.size(),
            [](std::size_t a, std::size_t b) { benchmark::DoNotOptimize(PRICE_DOUBLES[a] / AMOUNT_DOUBLES[b]); });
}
void DecimalDivLong(benchmark::State& state) {
  each_pair(state, LONG.size(), [](std::size_t a, std::size_t b) { benchmark::DoNotOptimize(LONG[a] / LONG[b]); });
}
BENCHMARK(DecimalDiv);
BENCHMARK(DoubleDiv);
BENCHMARK(DecimalDivLong);

void DecimalQuantize(benchmark::State& state) {
  const auto mode = static_cast<Decimal::Rounding>(state.range(0));
  const Decimal quantum = *Decimal::parse("0.01");
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(AMOUNTS[i++ % AMOUNTS.size()].quantize(quantum, mode));
}
void DoubleRoundToPlaces(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(std::floor(AMOUNT_DOUBLES[i++ % AMOUNT_DOUBLES.size()] * 100.0) / 100.0);
}
BENCHMARK(DecimalQuantize)
    ->ArgName("mode")
    ->DenseRange(static_cast<int>(Decimal::Rounding::HalfEven), static_cast<int>(Decimal::Rounding::Floor));
BENCHMARK(DoubleRoundToPlaces);

void DecimalToSciString(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(PRICES[i++ % PRICES.size()].to_sci_string());
}
void DoubleRepr(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lib::value_text::double_repr(PRICE_DOUBLES[i++ % PRICE_DOUBLES.size()]));
}
BENCHMARK(DecimalToSciString);
BENCHMARK(DoubleRepr);

void DecimalToDouble(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(PRICES[i++ % PRICES.size()].to_double());
}
void DecimalToDoubleLong(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(LONG[i++ % LONG.size()].to_double());
}
BENCHMARK(DecimalToDouble);
BENCHMARK(DecimalToDoubleLong);

// The whole order-path step: a price times an amount floored to 8 places,
// from double inputs, against the same in doubles.
void DecimalUtilMulDown(benchmark::State& state) {
  each_pair(state, PRICE_DOUBLES.size(), [](std::size_t a, std::size_t b) {
    benchmark::DoNotOptimize(lib::decimal_util::mul(PRICE_DOUBLES[a], AMOUNT_DOUBLES[b], 8, true).to_double());
  });
}
void DoubleMulDown(benchmark::State& state) {
  each_pair(state, PRICE_DOUBLES.size(), [](std::size_t a, std::size_t b) {
    benchmark::DoNotOptimize(std::floor(PRICE_DOUBLES[a] * AMOUNT_DOUBLES[b] * 1e8) / 1e8);
  });
}
BENCHMARK(DecimalUtilMulDown);
BENCHMARK(DoubleMulDown);

}  // namespace

BENCHMARK_MAIN();
