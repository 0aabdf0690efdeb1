#include "strategy/follow_strategy.h"

#include <memory>
#include <utility>

#include "dao_v2/strategy/follow/follow_dao.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"

namespace strategy::follow_strategy {

namespace {

using dao_v2::strategy::follow::follow_dao::FollowDao;

// The copy-trading strategy as its runner drives it, with the host's close commands.
class FollowLink : public base_strategy_link::StrategyContractLink, public impl_registry::OptionalOperations {
 public:
  explicit FollowLink(std::shared_ptr<FollowDao> made) : StrategyContractLink(made), follow(std::move(made)) {}
  asio::awaitable<void> close_position(lib::Json params_) override {
    const auto held = follow;
    co_await held->close_position(std::move(params_));
  }
  asio::awaitable<void> close_all_position(lib::Json params_) override {
    const auto held = follow;
    co_await held->close_all_position(std::move(params_));
  }
  const std::shared_ptr<FollowDao> follow;
};

}  // namespace

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind(
      registry, std::string(FOLLOW_DAO),
      [](lib::Json params_, std::weak_ptr<base_strategy_link::StrategyMaster> master_,
         lib::Json strategy_id_) -> std::shared_ptr<base_strategy_link::BaseStrategy> {
        return std::make_shared<FollowDao>(std::move(params_), std::move(master_), std::move(strategy_id_));
      },
      [](std::shared_ptr<base_strategy_link::BaseStrategy> made)
          -> std::shared_ptr<base_strategy_link::StrategyContractLink> {
        return std::make_shared<FollowLink>(std::static_pointer_cast<FollowDao>(std::move(made)));
      });
}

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
