// The runner's strategy contract for a strategy that keeps its run flag in
// its core: the contract's run query is answered by is_running(), so that no
// field or member of the strategy has to share the query's name.
#pragma once

#include "exceptions/strategy_contract.h"

namespace dao_v2::strategy::common::strategy_contract {

class RunningContract : public exceptions::strategy_contract::StrategyContract {
 public:
  bool run_state() const final { return is_running(); }

 protected:
  virtual bool is_running() const = 0;
};

}  // namespace dao_v2::strategy::common::strategy_contract
