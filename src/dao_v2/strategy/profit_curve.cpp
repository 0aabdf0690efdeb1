#include "dao_v2/strategy/profit_curve.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "lib/number_util.h"

namespace dao_v2::strategy::profit_curve {

namespace {

struct Point {
  std::int64_t time;
  Json ratio;
};

std::optional<Point> read_point(const Json& item) {
  if (!item.is_array() || item.size() != 2) return std::nullopt;
  auto time = lib::number_util::get_int(item[0]);
  auto ratio = lib::number_util::get_number(item[1]);
  if (!time || !ratio) return std::nullopt;
  return Point{*time, item[1]};
}

Json point(std::int64_t time, const Json& ratio) { return Json::array({time, ratio}); }

// The list as points, malformed items left out.
std::vector<Point> read_points(const Json& points) {
  std::vector<Point> out;
  if (!points.is_array()) return out;
  out.reserve(points.size() + 1);
  for (const auto& item : points) {
    if (auto p = read_point(item)) out.push_back(std::move(*p));
  }
  return out;
}

Json write_points(const std::vector<Point>& points) {
  Json out = Json::array();
  for (const auto& p : points) out.push_back(point(p.time, p.ratio));
  return out;
}

// The smallest rung strictly above `interval`, whatever the ladder's order.
std::optional<std::int64_t> next_rung(const std::vector<std::int64_t>& ladder, std::int64_t interval) {
  std::optional<std::int64_t> best;
  for (auto rung : ladder) {
    if (rung > interval && (!best || rung < *best)) best = rung;
  }
  return best;
}

}  // namespace

std::int64_t bucket(std::int64_t time, std::int64_t interval) {
  std::int64_t rest = time % interval;
  if (rest < 0) rest += interval;
  return time - rest;
}

double percent_ratio(double total_profit, double init_currency) {
  if (init_currency == 0) return 0.0;
  return lib::number_util::plain_round(total_profit / init_currency * 100, 2);
}

void add_point(Curve& curve, std::int64_t now, double total_profit, double init_currency,
               const std::vector<std::int64_t>& ladder, std::size_t max_number) {
  if (!curve.start_time || *curve.start_time <= 0) curve.start_time = now;
  const std::int64_t start = *curve.start_time;
  if (now <= start) now = start + 1;
  // A broken interval would make every bucket a division by zero.
  if (curve.interval <= 0) curve.interval = ladder.empty() ? 3600 : *std::min_element(ladder.begin(), ladder.end());
  std::int64_t interval = curve.interval;
  const std::int64_t b = bucket(now, interval);
  const double ratio = percent_ratio(total_profit, init_currency);

  std::vector<Point> points = read_points(curve.points);
  if (points.empty()) {
    points.push_back({start, 0});
  } else {
    // Flat points for the buckets in which no call came.
    const Point last = points.back();
    for (std::int64_t t = bucket(last.time, interval) + interval; t < b; t += interval) {
      points.push_back({t, last.ratio});
    }
    if (points.size() == 1) {
      points.push_back({b <= start ? now : b, ratio});
    } else if (points.size() == 2) {
      // While still in the start's bucket the second point follows the clock.
      const std::int64_t start_end = bucket(start, interval) + interval;
      Point& l = points.back();
      if (l.time <= start_end && b <= start_end) {
        l = {b <= start ? now : b, ratio};
      } else {
        points.push_back({b, ratio});
      }
    } else if (points.back().time == b) {
      points.back().ratio = ratio;
    } else {
      points.push_back({b, ratio});
    }
  }

  if (points.size() > max_number) {
    if (auto promoted = next_rung(ladder, interval)) {
      interval = *promoted;
      curve.interval = interval;
      std::map<std::int64_t, Point> rebuilt;
      rebuilt.emplace(start, Point{start, 0});
      for (const auto& p : points) {
        const std::int64_t nb = bucket(p.time, interval);
        if (nb <= start || nb > now) continue;
        rebuilt.insert_or_assign(nb, Point{nb, p.ratio});
      }
      points.clear();
      for (auto& [t, p] : rebuilt) points.push_back(std::move(p));
    }
  }
  curve.points = write_points(points);
}

double year_ratio(double profit, double init_currency, std::int64_t now, std::int64_t start_time) {
  if (init_currency == 0) return 0.0;
  const std::int64_t span = std::max(now - start_time, MIN_YEAR_SPAN);
  return lib::number_util::plain_round(profit / init_currency * static_cast<double>(YEAR_SECONDS) /
                                           static_cast<double>(span),
                                       4);
}

}  // namespace dao_v2::strategy::profit_curve
