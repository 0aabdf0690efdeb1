// Construction, the strategy clock and the hooks' bodies of the base: a base
// whose hooks are not replaced runs its loop without ever opening a round.
#include "dao_v2/strategy/dca/base_dca.h"

#include <cmath>

#include "conf/process_config.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::base_dca {

// The fields set in the body belong to the base class, so they cannot go in the initialiser list
// and are assigned once BaseStrategy is built. No order object is made here; that waits for
// init_conf.
BaseDca::BaseDca(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "dca";
  request_origin = conf::process_config::ProcessConfig::dca_order_request_origin;
  request_index = 0;
  send_info_interval = 300;
  send_info_lock_for_all = true;
  is_exit = false;
}

asio::awaitable<std::int64_t> BaseDca::get_now_time() {
  co_return co_await core.clocks.exchange_seconds(one_dao);
}

// The plain "0" needs both conditions. Once something is booked, a profit that nets back to 0,
// such as +5 then -5, is formatted as a number like any other.
std::string BaseDca::round_win_text() const {
  if (!one_win_booked && one_win == 0) return "0";
  return lib::value_text::str(Json(one_win));
}

// The co_return is what makes each empty body a coroutine. Without it the function would be an
// ordinary one that ends without returning its awaitable.
asio::awaitable<void> BaseDca::create_first_order(std::int64_t) { co_return; }
asio::awaitable<void> BaseDca::check_order_list() { co_return; }
asio::awaitable<void> BaseDca::profit_finish(std::optional<Order>, std::string) { co_return; }
asio::awaitable<void> BaseDca::finish_order(std::optional<Order>, Json, bool) { co_return; }
asio::awaitable<void> BaseDca::profit_order(std::string, std::optional<double>) { co_return; }
asio::awaitable<void> BaseDca::check_dca_orders(bool) { co_return; }
asio::awaitable<void> BaseDca::cancel_dca_orders(bool) { co_return; }
asio::awaitable<void> BaseDca::cancel_dca_orders_without_clear(bool) { co_return; }
asio::awaitable<void> BaseDca::dca_orders() { co_return; }
asio::awaitable<void> BaseDca::check_loss() { co_return; }
asio::awaitable<void> BaseDca::check_max_hold_period() { co_return; }
asio::awaitable<void> BaseDca::check_price_terminate_condition() { co_return; }
asio::awaitable<void> BaseDca::check_cycle_end_terminate_condition(std::string) { co_return; }
asio::awaitable<void> BaseDca::get_profit_data(std::optional<double>) { co_return; }
// False means no placement is in doubt, so a strategy that keeps this body never holds its round
// back.
asio::awaitable<bool> BaseDca::settle_pending_orders() { co_return false; }

}  // namespace dao_v2::strategy::dca::base_dca
