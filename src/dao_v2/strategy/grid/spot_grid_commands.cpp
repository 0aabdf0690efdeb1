// The grid's halves of the runner's lifecycle commands: they only move flags
// and the status; the run loop and the order object act on them.
#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace status = conf::strategy_status_constant;

namespace {

// "sellWhenStopped" asks for the sell-out when it is the number 1 (true and
// 1.0 count) or the text "1"; anything else, or no such key, does not.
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

asio::awaitable<void> SpotGrid::init_strategy_status() {
  if (last_method == conf::constant_config::COMMAND_INIT_AND_STOP) co_return;
  strategy_status = is_triggered == "1" ? status::RUNNING : status::TRIGGER;
}

void SpotGrid::trade_handler(const std::string&, const model::market_data::TradeList& data) {
  for (const auto& trade : data) {
    model::market_data::MarketTrade& slot = cache_trade.add();
    slot.price = trade.price;
    for (const auto& field : trade.fields) slot.fields.add(field.first, field.second.raw());
  }
}

asio::awaitable<void> SpotGrid::close_process(Json params) { co_await close_process(std::move(params), false); }

asio::awaitable<void> SpotGrid::close_process(Json params, bool local) {
  // A stop the grid decided itself keeps the configured sell-out.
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

asio::awaitable<void> SpotGrid::pause(Json) {
  // Not final: no cancel-all, no sell-out, the status stays resumable.
  if (one_order) one_order->is_stopping = true;
  run_state = false;
  co_return;
}

asio::awaitable<void> SpotGrid::trigger(Json) {
  if (is_triggered == "1") co_return;
  is_triggered = "1";
  strategy_status = status::RUNNING;
  co_await send_start_response();
}

asio::awaitable<void> SpotGrid::stop_check(Json) {
  is_check_state = false;
  co_return;
}

asio::awaitable<void> SpotGrid::send_start_response() {
  Json start_response_params = Json::object();
  if (strategy_status == status::TRIGGER || strategy_status == status::RUNNING) {
    start_response_params["strategy_status"] = strategy_status;
  }
  if (const auto runner = master.lock()) co_await runner->start_response(std::move(start_response_params));
}

asio::awaitable<void> SpotGrid::cancel_by_user() {
  lib::log_util::info("检查到用户手动撤单", true);
  run_state = false;
  stop_by_self = true;
  is_exit = true;
  strategy_status = status::EXIT_BY_CANCEL_ORDER;
  co_return;
}

}  // namespace dao_v2::strategy::grid::spot_grid
