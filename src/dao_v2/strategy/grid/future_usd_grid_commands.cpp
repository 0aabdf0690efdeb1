// The runner's commands to a running futures grid and the grid's own stop
// controls. None of them cancels, closes out or waits for the loops: they
// move flags and the status, and the start sequence acts on them once the
// loops have returned.
#include <string>
#include <utility>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace {

namespace status = conf::strategy_status_constant;

// "sellWhenStopped" asks for the close-out when it is the number 1 (1.0 and
// true count) or the text "1"; anything else, or no such key, does not.
bool sell_requested(const Json& params) {
  if (!params.is_object()) return false;
  const auto found = params.find("sellWhenStopped");
  if (found == params.end()) return false;
  const Json& value = *found;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() == 1.0;
  return value.is_string() && value.get<std::string>() == "1";
}

}  // namespace

asio::awaitable<void> FutureUsdGrid::close_process(Json params) { co_await close_process(std::move(params), false); }

asio::awaitable<void> FutureUsdGrid::close_process(Json params, bool local) {
  // A stop the grid decides itself (take-profit, stop-loss) keeps the configured close-out.
  if (!local) sell_when_stopped = sell_requested(params) ? "1" : "0";
  if (params.is_object()) {
    const auto method = params.find("method");
    if (method != params.end() && method->is_string()) last_method = method->get<std::string>();
  }
  if (one_order) one_order->is_stopping = true;
  run_state = false;
  is_exit = true;
  strategy_status = strategy_status == status::TRIGGER ? status::CANCELED : status::CANCEL_SUCCESS;
  co_return;
}

asio::awaitable<void> FutureUsdGrid::pause(Json) {
  // Not final: the orders and the position stay, the status stays resumable.
  if (one_order) one_order->is_stopping = true;
  run_state = false;
  co_return;
}

asio::awaitable<void> FutureUsdGrid::trigger(Json) {
  if (is_triggered == "1") co_return;
  is_triggered = "1";
  strategy_status = status::RUNNING;
  co_await send_start_response();
}

asio::awaitable<void> FutureUsdGrid::stop_check(Json) {
  is_check_state = false;
  co_return;
}

asio::awaitable<void> FutureUsdGrid::send_start_response() {
  Json start_params = Json::object();
  if (strategy_status == status::TRIGGER || strategy_status == status::RUNNING) {
    start_params["strategy_status"] = strategy_status;
  }
  if (const auto runner = master.lock()) co_await runner->start_response(std::move(start_params));
}

asio::awaitable<void> FutureUsdGrid::cancel_by_user() {
  lib::log_util::info("检查到用户手动撤单", true, true);
  run_state = false;
  stop_by_self = true;
  is_exit = true;
  strategy_status = status::EXIT_BY_CANCEL_ORDER;
  co_return;
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
