// A strategy's periodic process with passes that need no wait.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/loop_owner.h"

namespace dao_v2::strategy::base_strategy {

// BaseStrategy::run_continuous_process of `s`; on the coarse grain, `quiet`
// may do a call that needs no wait where its pause ends, without resuming
// the process: true when it did the whole call, false (having changed
// nothing) for the full one (runtime::loop_owner::Loop::quiet). None: every
// call is a full one.
asio::awaitable<void> run_process(BaseStrategy& s, BaseStrategy::ProcessFunction process_function,
                                  std::string function_name, double total_time, bool first_run,
                                  runtime::loop_owner::Grain grain, std::function<bool()> quiet);

}  // namespace dao_v2::strategy::base_strategy
