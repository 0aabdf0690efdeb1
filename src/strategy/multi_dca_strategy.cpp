#include "strategy/multi_dca_strategy.h"

#include <string>

#include "dao_v2/strategy/dca/multi_dca_dao.h"
#include "strategy/base_strategy_link.h"

namespace strategy::multi_dca_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::dca::multi_dca_dao::MultiDcaDao>(registry,
                                                                                  std::string(MULTI_DCA_DAO));
}

}  // namespace strategy::multi_dca_strategy
