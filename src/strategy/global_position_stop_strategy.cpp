#include "strategy/global_position_stop_strategy.h"

#include "dao_v2/strategy/global_position_stop/global_position_stop.h"
#include "dao_v2/strategy/global_position_stop/global_position_stop_multi.h"
#include "strategy/base_strategy_link.h"
#include "strategy/global_position_stop_multi_strategy.h"

namespace strategy::global_position_stop_strategy {

namespace {

using dao_v2::strategy::global_position_stop::global_position_stop_multi::GlobalPositionStopMulti;

// The multi-account stop's link: the runner's per-account commands reach the strategy.
class MultiAccountLink : public base_strategy_link::StrategyContractLink, public impl_registry::OptionalOperations {
 public:
  explicit MultiAccountLink(std::shared_ptr<GlobalPositionStopMulti> made)
      : StrategyContractLink(made), multi(std::move(made)) {}
  asio::awaitable<lib::Json> stop_single_account(lib::Json api_key_id) override {
    const auto held = multi;
    co_return co_await held->stop_single_account(std::move(api_key_id));
  }
  asio::awaitable<lib::Json> pause_single_account(lib::Json api_key_id) override {
    const auto held = multi;
    co_return co_await held->pause_single_account(std::move(api_key_id));
  }
  asio::awaitable<lib::Json> resume_single_account(lib::Json api_key_id) override {
    const auto held = multi;
    co_return co_await held->resume_single_account(std::move(api_key_id));
  }
  const std::shared_ptr<GlobalPositionStopMulti> multi;
};

}  // namespace

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::global_position_stop::global_position_stop::GlobalPositionStop>(
      registry, std::string(GLOBAL_POSITION_STOP));
  base_strategy_link::add_kind(
      registry, std::string(global_position_stop_multi_strategy::GLOBAL_POSITION_STOP_MULTI),
      [](lib::Json params_, std::weak_ptr<base_strategy_link::StrategyMaster> master_,
         lib::Json strategy_id_) -> std::shared_ptr<base_strategy_link::BaseStrategy> {
        return std::make_shared<GlobalPositionStopMulti>(std::move(params_), std::move(master_), std::move(strategy_id_));
      },
      [](std::shared_ptr<base_strategy_link::BaseStrategy> made)
          -> std::shared_ptr<base_strategy_link::StrategyContractLink> {
        return std::make_shared<MultiAccountLink>(std::static_pointer_cast<GlobalPositionStopMulti>(std::move(made)));
      });
}

}  // namespace strategy::global_position_stop_strategy
