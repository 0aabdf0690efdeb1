#include "strategy/customize_strategy.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "conf/process_config.h"
#include "dao_v2/strategy/customize/customize.h"
#include "dao_v2/strategy/customize/futures_customize.h"
#include "dao_v2/strategy/customize/spot_customize.h"
#include "lib/value_text.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"

namespace strategy::customize_strategy {

namespace {

using dao_v2::strategy::customize::BaseCustomize;
using empt_strategy_v1::value_of;

// A customized strategy as its runner drives it, with the host's position
// commands and the user script's requests.
class CustomizeLink : public base_strategy_link::StrategyContractLink, public impl_registry::OptionalOperations {
 public:
  explicit CustomizeLink(std::shared_ptr<BaseCustomize> made)
      : StrategyContractLink(made), customize(std::move(made)) {}
  asio::awaitable<void> close_position(Json params_) override {
    const auto held = customize;
    co_await held->close_position(std::move(params_));
  }
  asio::awaitable<void> add_position(Json params_) override {
    const auto held = customize;
    co_await held->add_position(std::move(params_));
  }
  asio::awaitable<void> cancel_stop_order(Json params_) override {
    const auto held = customize;
    co_await held->cancel_stop_order(std::move(params_));
  }
  asio::awaitable<void> handler_script_request(strategy_base::ChannelPtr conn_dao, Json params_) override {
    const auto held = customize;
    co_await held->handler_script_request(std::move(conn_dao), std::move(params_));
  }
  const std::shared_ptr<BaseCustomize> customize;
};

// A customized strategy kind: built as any second-generation strategy, linked
// with its optional operations.
template <class Kind>
void add_customize_kind(impl_registry::ImplRegistry& registry, std::string class_name) {
  base_strategy_link::add_kind(
      registry, std::move(class_name),
      [](Json params_, std::weak_ptr<base_strategy_link::StrategyMaster> master_,
         Json strategy_id_) -> std::shared_ptr<base_strategy_link::BaseStrategy> {
        return std::make_shared<Kind>(std::move(params_), std::move(master_), std::move(strategy_id_));
      },
      [](std::shared_ptr<base_strategy_link::BaseStrategy> made)
          -> std::shared_ptr<base_strategy_link::StrategyContractLink> {
        return std::make_shared<CustomizeLink>(std::static_pointer_cast<BaseCustomize>(std::move(made)));
      });
}

}  // namespace

void register_classes(impl_registry::ImplRegistry& registry) {
  add_customize_kind<dao_v2::strategy::customize::spot_customize::SpotCustomize>(registry,
                                                                                std::string(SPOT_CUSTOMIZE));
  add_customize_kind<dao_v2::strategy::customize::futures_customize::FuturesCustomize>(
      registry, std::string(FUTURES_CUSTOMIZE));
  // The single-class form: registered under its module name, chosen by no rule.
  add_customize_kind<dao_v2::strategy::customize::customize::Customize>(
      registry, std::string(dao_v2::strategy::customize::customize::CLASS_NAME));
}

std::optional<std::string> choose_class(const Json& pair_config) {
  const Json type = value_of(pair_config, "type");
  if (!type.is_string()) throw std::invalid_argument("pair configuration has no text type");
  const std::string lowered = empt_strategy_v1::lower(type.get_ref<const std::string&>());
  for (const CustomizeRule& rule : CUSTOMIZE_RULES) {
    if (rule.type == lowered) return std::string(rule.class_name);
  }
  return std::nullopt;
}

CustomizeStrategy::CustomizeStrategy(strategy_base::ChannelPtr conn_dao_, Json strategy_id_,
                                     std::string strategy_type_, Json params_,
                                     const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_) {}

asio::awaitable<void> CustomizeStrategy::prepare(bool) {
  const Json conf = co_await params_pair_config();
  const Json hash = value_of(params, "strategyHash");
  if (hash.is_null()) param_error("strategyHash");
  strategy_hash = lib::value_text::str(hash);
  const std::optional<std::string> class_name = choose_class(conf);
  if (!class_name) throw empt_strategy_v1::strategy_not_support();
  co_await build_implementation(*class_name);
}

asio::awaitable<void> CustomizeStrategy::start_response(Json params_) {
  auto self = shared_from_this();
  co_await EmptyStrategyV1::start_response(std::move(params_));
  conf::process_config::get().customize_list[strategy_hash] = std::shared_ptr<StrategyBase>(self);
}

asio::awaitable<void> CustomizeStrategy::close_response(std::optional<bool> is_stop_, Json stop_params) {
  auto self = shared_from_this();
  co_await EmptyStrategyV1::close_response(is_stop_, std::move(stop_params));
  // Another runner may have taken the script id since; its entry stays.
  auto& customize_list = conf::process_config::get().customize_list;
  auto found = customize_list.find(strategy_hash);
  if (found != customize_list.end() && found->second.get() == static_cast<StrategyBase*>(this)) {
    customize_list.erase(found);
  }
}

asio::awaitable<void> CustomizeStrategy::handler_other(Json params_) {
  auto self = shared_from_this();
  if (!co_await check_strategy()) co_return;
  const Json method = value_of(params_, "method");
  auto implementation = strategy;
  if (method == "signal") {
    co_await implementation->handler_signal(std::move(params_));
    co_return;
  }
  if (method != "closePosition" && method != "addPosition" && method != "cancelTpsl") {
    throw impl_registry::not_support_method();
  }
  impl_registry::OptionalOperations& operations = impl_registry::optional_operations(*implementation);
  if (method == "closePosition") {
    co_await operations.close_position(std::move(params_));
  } else if (method == "addPosition") {
    co_await operations.add_position(std::move(params_));
  } else {
    co_await operations.cancel_stop_order(std::move(params_));
  }
}

asio::awaitable<void> CustomizeStrategy::handler_script_request(strategy_base::ChannelPtr channel, Json params_) {
  auto self = shared_from_this();
  // A failure, or no strategy to answer, reaches the command server, which
  // then gives the script its error answer instead of leaving it waiting.
  auto implementation = strategy;
  if (!implementation) throw impl_registry::not_support_method();
  co_await impl_registry::optional_operations(*implementation).handler_script_request(std::move(channel),
                                                                                      std::move(params_));
}

}  // namespace strategy::customize_strategy
