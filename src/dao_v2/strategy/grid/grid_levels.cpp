#include "dao_v2/strategy/grid/grid_levels.h"

#include "lib/number_util.h"

namespace dao_v2::strategy::grid::grid_levels {

std::optional<double> step_price(const std::optional<std::string>& type, std::optional<double> step,
                                 std::int64_t precision, double price, bool up) {
  if (!step || !type) return std::nullopt;
  if (*type == "1") return lib::number_util::plain_round(up ? price + *step : price - *step, precision);
  if (*type == "2" && *step > 0) return lib::number_util::plain_round(up ? price * *step : price / *step, precision);
  return std::nullopt;
}

}  // namespace dao_v2::strategy::grid::grid_levels
