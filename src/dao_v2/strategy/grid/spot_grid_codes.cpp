// What a request's relay code means for the whole grid, the grid's own stop
// on failure, and the parameter error.
#include "dao_v2/strategy/grid/spot_grid.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

namespace code = runtime::response_code;

// The key groups answer to a code as a number or as its text; the login and
// missing-pair codes only as a number, so "10000" or "10018" counts as
// healthy. A spot grid has no leverage to lower.
constexpr code::Reading READING{.any_form = false, .symbol_missing = true, .account_mode = false,
                                .reduce_leverage = false};

code::Hooks spot_hooks(SpotGrid& grid) {
  SpotGrid* g = &grid;
  return grid_common::code_hooks(
      grid,
      [g]() -> asio::awaitable<void> {
        Json warning = co_await g->get_warning_data();
        co_await g->send_warn("apiKeyError", "fail", std::move(warning));
      },
      nullptr);
}

}  // namespace

void SpotGrid::param_error(const std::string& now_key) { grid_common::param_error(now_key); }

void SpotGrid::process_fail(const std::string& msg_key, const std::string& fail_message_, Json params_) {
  grid_common::mark_process_fail(*this, msg_key, fail_message_, std::move(params_));
}

asio::awaitable<bool> SpotGrid::check_response_code(Json code, bool send_now) {
  auto self = shared_from_this();
  const code::Row row = code::classify(code, READING);
  const code::Hooks hooks = spot_hooks(*this);
  co_return co_await code::judge(row, send_now, hooks);
}

}  // namespace dao_v2::strategy::grid::spot_grid
