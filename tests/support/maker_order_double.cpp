#include "support/maker_order_double.h"

#include <memory>
#include <string>

#include "dao_v2/strategy/first_gen/maker_order.h"
#include "strategy/impl_registry.h"
#include "strategy/profession_maker_order.h"

namespace support::maker_order_double {

namespace {

using strategy::impl_registry::ConstructionArgs;
using strategy::impl_registry::ImplementationPtr;
using strategy::strategy_base::StrategyContract;
namespace maker_order = dao_v2::strategy::first_gen::maker_order;

bool wants_maker_order(const ConstructionArgs& args) {
  return args.params.is_object() && args.params.value(std::string(MAKER_ORDER_KEY), false) == true;
}

}  // namespace

void register_classes() {
  auto& classes = strategy::impl_registry::registry();
  // The engine's own classes, as registered, serve every creation.
  auto own = std::make_shared<strategy::impl_registry::ImplRegistry>();
  strategy::profession_maker_order::register_classes(*own);
  const std::string runner_class(strategy::profession_maker_order::MAKER_MARKET);
  const std::string first_gen(maker_order::CLASS_NAME);
  classes.add(
      runner_class,
      [own, runner_class, first_gen](const ConstructionArgs& args) -> ImplementationPtr {
        return own->construct(wants_maker_order(args) ? first_gen : runner_class, args);
      },
      [own, runner_class, first_gen](StrategyContract& object, strategy::strategy_base::ChannelPtr channel) {
        const bool first = dynamic_cast<maker_order::MakerOrder*>(&object) != nullptr;
        own->bind_channel(first ? first_gen : runner_class, object, std::move(channel));
      });
}

}  // namespace support::maker_order_double
