#include "strategy/follow_strategy.h"

#include "strategy/impl_registry.h"

namespace strategy::follow_strategy {

FollowStrategy::FollowStrategy(strategy_base::ChannelPtr conn_dao_, lib::Json strategy_id_,
                               std::string strategy_type_, lib::Json params_,
                               const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : SingleClassRunner(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                        master_, std::string(FOLLOW_DAO)) {}

asio::awaitable<void> FollowStrategy::handler_other(lib::Json params_) {
  auto self = shared_from_this();
  if (!co_await check_strategy()) co_return;
  const lib::Json method = empt_strategy_v1::value_of(params_, "method");
  auto implementation = strategy;
  if (method == "closePosition") {
    co_await impl_registry::optional_operations(*implementation).close_position(std::move(params_));
  } else if (method == "signal") {
    co_await implementation->handler_signal(std::move(params_));
  } else if (method == "closeAllPosition") {
    co_await impl_registry::optional_operations(*implementation).close_all_position(std::move(params_));
  } else {
    throw impl_registry::not_support_method();
  }
}

}  // namespace strategy::follow_strategy
