// The take-profit and stop-loss members in their least form: no level is
// armed, so there is nothing to watch or close. The watch and its closes
// replace this file.
#include "dao_v2/strategy/signal/signal_order_base.h"

namespace dao_v2::strategy::signal::signal_order_base {

std::pair<double, double> SignalOrderBase::calculate_stop_loss_prices(double) const { return {0, 0}; }

bool SignalOrderBase::_has_stop_loss_config() const {
  return take_profit_price > 0 || stop_loss_price > 0 || take_profit_ratio > 0 || stop_loss_ratio > 0 ||
         take_profit_degree > 0 || stop_loss_degree > 0;
}

asio::awaitable<Json> SignalOrderBase::create_stop_loss_config(std::string, double, double, double) {
  co_return nullptr;
}

asio::awaitable<void> SignalOrderBase::check_stop_loss() { co_return; }

asio::awaitable<void> SignalOrderBase::get_stop_data(dao_v2::exchange::base::PlacementResult, std::string, Json) {
  co_return;
}

asio::awaitable<void> SignalOrderBase::send_stop_success(std::string, Json) { co_return; }

asio::awaitable<void> SignalOrderBase::create_stop_order(Json, double, std::string) { co_return; }

asio::awaitable<void> SignalOrderBase::send_stop_fail(std::string, Json, Json, Json, std::optional<std::string>) {
  co_return;
}

}  // namespace dao_v2::strategy::signal::signal_order_base
