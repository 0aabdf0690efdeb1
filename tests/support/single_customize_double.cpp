#include "support/single_customize_double.h"

#include <memory>
#include <string>

#include "dao_v2/strategy/customize/customize.h"
#include "strategy/customize_strategy.h"
#include "strategy/impl_registry.h"

namespace support::single_customize_double {

namespace {

using strategy::impl_registry::ConstructionArgs;
using strategy::impl_registry::ImplementationPtr;
using strategy::strategy_base::StrategyContract;

bool wants_single_class(const ConstructionArgs& args) {
  return args.params.is_object() && args.params.value(std::string(SINGLE_CLASS_KEY), false) == true;
}

}  // namespace

void register_classes() {
  auto& classes = strategy::impl_registry::registry();
  // The engine's own classes, as registered, serve every other creation.
  auto own = std::make_shared<strategy::impl_registry::ImplRegistry>();
  strategy::customize_strategy::register_classes(*own);
  const std::string single(dao_v2::strategy::customize::customize::CLASS_NAME);
  for (const std::string_view chosen :
       {strategy::customize_strategy::SPOT_CUSTOMIZE, strategy::customize_strategy::FUTURES_CUSTOMIZE}) {
    const std::string name(chosen);
    classes.add(
        name,
        [own, name, single](const ConstructionArgs& args) -> ImplementationPtr {
          return own->construct(wants_single_class(args) ? single : name, args);
        },
        // Every customized class takes its channel alike.
        [own, name](StrategyContract& object, strategy::strategy_base::ChannelPtr channel) {
          own->bind_channel(name, object, std::move(channel));
        });
  }
}

}  // namespace support::single_customize_double
