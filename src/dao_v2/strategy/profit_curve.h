// The profit curve of a strategy and its yearly figures, as plain arithmetic
// over whole Unix seconds: the strategy reads the clock and holds the fields.
//
// A curve is a list of points [time, ratio]: the time in whole seconds, the
// total profit in percent of the invested capital with 2 decimals. Points sit
// on buckets of the current interval, counted from Unix time 0; when the list
// outgrows its bound the interval is promoted to the next larger rung of the
// ladder and the points are re-bucketed, so the curve stays short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/json.h"

namespace dao_v2::strategy::profit_curve {

using lib::Json;

// 365 days: the yearly figures are fractions of this.
inline constexpr std::int64_t YEAR_SECONDS = 31536000;
// A strategy younger than a day is annualised as if it had run one day.
inline constexpr std::int64_t MIN_YEAR_SPAN = 86400;

struct Curve {
  Json points = Json::array();  // [[time, ratio], ...], oldest first
  std::int64_t interval = 3600;
  std::optional<std::int64_t> start_time;
};

// The bucket of `time` under `interval` (> 0): the multiple of it at or below.
std::int64_t bucket(std::int64_t time, std::int64_t interval);

// total_profit / init_currency in percent, 2 decimals, ties to even; 0 for
// capital 0 (nothing invested yet), so a young strategy does not fail its report.
double percent_ratio(double total_profit, double init_currency);

// Adds the point of `now` (whole seconds) to the curve, filling empty buckets
// with flat points, and promotes the interval once when the list holds more
// than `max_number` points. The first call only places [start_time, 0].
// Points that are not a pair of numbers are dropped first.
void add_point(Curve& curve, std::int64_t now, double total_profit, double init_currency,
               const std::vector<std::int64_t>& ladder, std::size_t max_number);

// `profit` / `init_currency` per year as a fraction, 4 decimals, ties to even;
// 0 for capital 0. `now` and `start_time` in whole seconds.
double year_ratio(double profit, double init_currency, std::int64_t now, std::int64_t start_time);

}  // namespace dao_v2::strategy::profit_curve
