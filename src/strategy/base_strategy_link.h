// How a runner drives a second-generation strategy (BaseStrategy): the runner
// becomes the strategy's master and channel, the strategy what the runner's
// contract asks for. The strategy layer sits below the runners, so it names
// only the narrow master interface both share; the link is made here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/base_strategy.h"
#include "lib/json.h"
#include "strategy/impl_registry.h"
#include "strategy/strategy_base.h"

namespace asio = boost::asio;

namespace strategy::base_strategy_link {

using dao_v2::strategy::base_strategy::BaseStrategy;
using dao_v2::strategy::base_strategy::StrategyMaster;
using lib::Json;

// The strategy as its runner drives it. It owns the strategy; the strategy's
// master is the runner's own link (StrategyBase::strategy_master), held weakly.
class StrategyContractLink : public strategy_base::StrategyContract {
 public:
  explicit StrategyContractLink(std::shared_ptr<BaseStrategy> strategy) : strategy(std::move(strategy)) {}

  asio::awaitable<void> init(bool is_continue) override;
  asio::awaitable<void> start(Json params) override;
  asio::awaitable<void> close_process(Json params) override;
  bool run_state() const override { return strategy->core.run_state; }
  asio::awaitable<void> pause(Json params) override;
  asio::awaitable<void> trigger(Json params) override;
  asio::awaitable<void> stop_check(Json params) override;
  asio::awaitable<void> reset_conf(Json params) override;
  asio::awaitable<void> handler_signal(Json params) override;

  const std::shared_ptr<BaseStrategy> strategy;
};

// Builds a strategy kind from (params, its master, strategy id).
using KindConstructor =
    std::function<std::shared_ptr<BaseStrategy>(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id)>;

// The runner's link to a strategy just built: a kind with operations beyond
// the contract (a subclass of the link that also offers them) makes its own.
using LinkMaker = std::function<std::shared_ptr<StrategyContractLink>(std::shared_ptr<BaseStrategy> strategy)>;

// Registers a strategy kind under `class_name`: the runner builds it, becomes
// its master and its channel. Without `make_link` the link is the plain one.
void add_kind(impl_registry::ImplRegistry& registry, std::string class_name, KindConstructor construct,
              LinkMaker make_link = {});

template <class Kind>
void add_kind(impl_registry::ImplRegistry& registry, std::string class_name) {
  add_kind(registry, std::move(class_name), [](Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id) {
    return std::make_shared<Kind>(std::move(params), std::move(master), std::move(strategy_id));
  });
}

}  // namespace strategy::base_strategy_link
