#include "dao_v2/strategy/grid/grid_levels.h"

#include <utility>

#include "lib/number_util.h"

namespace dao_v2::strategy::grid::grid_levels {

std::optional<double> step_price(const std::optional<std::string>& type, std::optional<double> step,
                                 std::int64_t precision, double price, bool up) {
  if (!step || !type) return std::nullopt;
  if (*type == "1") return lib::number_util::plain_round(up ? price + *step : price - *step, precision);
  if (*type == "2" && *step > 0) return lib::number_util::plain_round(up ? price * *step : price / *step, precision);
  return std::nullopt;
}

void record_finish(lib::Json& finish_times, std::int64_t finish_time, std::int64_t now) {
  const std::int64_t check_time = now - FINISH_WINDOW;
  finish_times.push_back(finish_time);
  lib::Json kept = lib::Json::array();
  for (const lib::Json& one : finish_times) {
    if (lib::number_util::get_number(one, 0).value_or(0) >= static_cast<double>(check_time)) kept.push_back(one);
  }
  finish_times = std::move(kept);
}

}  // namespace dao_v2::strategy::grid::grid_levels
