// Small readings of a grid's ladder that both grids make alike: one step up
// or down the ladder, the edges of a table of levels, a fresh level key, and
// the list of recent finish times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.h"

namespace dao_v2::strategy::grid::grid_levels {

// The price one step up or down the ladder: the step added for an
// arithmetic grid ("1"), the ratio applied for a geometric one ("2"); none
// without a step, for another type, or for a ratio of 0 or less.
std::optional<double> step_price(const std::optional<std::string>& type, std::optional<double> step,
                                 std::int64_t precision, double price, bool up);

// The lowest and the highest value of one price of the levels, and the ids of
// the levels that hold them (the first such level in table order).
struct Edges {
  std::optional<std::string> lowest_id;
  std::optional<double> lowest;
  std::optional<std::string> highest_id;
  std::optional<double> highest;
};

template <class Table, class Level>
Edges edges(const Table& table, double Level::*price) {
  Edges e;
  for (const auto& [id, level] : table) {
    if (!level) continue;
    const double value = (*level).*price;
    if (!e.lowest || value < *e.lowest) {
      e.lowest = value;
      e.lowest_id = id;
    }
    if (!e.highest || value > *e.highest) {
      e.highest = value;
      e.highest_id = id;
    }
  }
  return e;
}

// The next key counted on from `order_index` that none of the tables holds,
// so a level may later move from one table to another.
template <class... Tables>
std::string free_key(std::int64_t& order_index, const Tables&... tables) {
  std::string key;
  do {
    order_index += 1;
    key = std::to_string(order_index);
  } while ((tables.contains(key) || ...));
  return key;
}

// Seconds a round's finish time stays in the grid's list of recent finishes.
inline constexpr std::int64_t FINISH_WINDOW = 86400;

// Adds a round's finish time to `finish_times` and drops the times that lie
// more than FINISH_WINDOW before `now` (wall seconds).
void record_finish(lib::Json& finish_times, std::int64_t finish_time, std::int64_t now);

}  // namespace dao_v2::strategy::grid::grid_levels
