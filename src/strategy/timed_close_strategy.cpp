#include "strategy/timed_close_strategy.h"

#include "dao_v2/strategy/timed_close/timed_close_dao.h"
#include "strategy/base_strategy_link.h"

namespace strategy::timed_close_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::timed_close::timed_close_dao::TimedCloseDao>(
      registry, std::string(TIMED_CLOSE_DAO));
}

}  // namespace strategy::timed_close_strategy
