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

// The main loop of `s` under check_ratio's hold on its name: `pass` every
// `period_seconds` on the coarse grain (many strategies on one loop wake
// together) while the run flag holds. A pass that fails, but for a
// cancellation, stops the strategy with the process error (send_process_fail).
asio::awaitable<void> run_main_loop(BaseStrategy& s, std::string name, double period_seconds,
                                    std::function<asio::awaitable<void>()> pass);

}  // namespace dao_v2::strategy::base_strategy
