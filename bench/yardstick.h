// The yardstick of the benches that run strategies on market data: the
// least work any engine must do with one pair's share of a round of updates,
// parsing the round's ticker, book and trade frames as the feed publishes
// them and converting every value in them to a number, divided by the pairs.
// Measured in the bench's own process in the same run, so that a loaded
// machine slows it and the engine alike.
#pragma once

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "lib/json_util.h"
#include "support/sim_exchange.h"

namespace bench {

inline void yardstick_walk(simdjson::ondemand::value value, double& sum) {
  switch (value.type().value()) {
    case simdjson::ondemand::json_type::object:
      for (simdjson::ondemand::field field : value.get_object().value()) yardstick_walk(field.value(), sum);
      break;
    case simdjson::ondemand::json_type::array:
      for (simdjson::ondemand::value item : value.get_array().value()) yardstick_walk(item, sum);
      break;
    case simdjson::ondemand::json_type::string: {
      // Prices and amounts come as text: from_chars stops at the closing quote.
      const std::string_view token = value.raw_json_token();
      double number = 0;
      std::from_chars(token.data() + 1, token.data() + token.size(), number);
      sum += number;
      break;
    }
    case simdjson::ondemand::json_type::number:
      sum += value.get_double().value();
      break;
    default:
      break;
  }
}

// CPU nanoseconds of this thread per pair for one round's frames.
inline double yardstick_ns_per_pair(const std::vector<simdjson::padded_string>& frames, int pairs) {
  simdjson::ondemand::parser parser;
  auto thread_ns = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  };
  double sum = 0;
  std::vector<double> per_round;
  const double start = thread_ns();
  // At least 0.3 s of work, the median round kept.
  while (thread_ns() - start < 3e8 || per_round.size() < 5) {
    const double begin = thread_ns();
    for (const auto& frame : frames) {
      simdjson::ondemand::document document = parser.iterate(frame).value();
      yardstick_walk(document.get_value().value(), sum);
    }
    per_round.push_back(thread_ns() - begin);
  }
  benchmark::DoNotOptimize(sum);
  std::sort(per_round.begin(), per_round.end());
  return per_round[per_round.size() / 2] / pairs;
}

// The yardstick over the round the exchange would publish now (its prices
// as last set; the trades since the last frame are taken).
inline double round_yardstick_ns_per_pair(support::SimExchange& exchange, int pairs) {
  std::vector<simdjson::padded_string> frames;
  frames.emplace_back(lib::json_util::encode(exchange.ticker_frame(), std::string()));
  frames.emplace_back(lib::json_util::encode(exchange.depth_frame(), std::string()));
  frames.emplace_back(lib::json_util::encode(exchange.take_trades_frame(), std::string()));
  return yardstick_ns_per_pair(frames, pairs);
}

}  // namespace bench
