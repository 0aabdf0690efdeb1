// Work a BaseStrategy strategy hands to its task group beside its passes:
// a periodic process whose error is logged, and the status push. Neither is
// awaited; the run's exit stops and awaits them before its close report.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::hand_offs {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;

namespace detail {

inline asio::awaitable<void> logged_process(std::shared_ptr<BaseStrategy> self, asio::awaitable<void> process) {
  try {
    co_await std::move(process);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    self->log_info("周期任务异常: " + lib::exception_util::get_msg(std::current_exception()));
  }
}

inline asio::awaitable<void> logged_send_info(std::shared_ptr<BaseStrategy> self) {
  try {
    co_await self->send_info();
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

}  // namespace detail

// `process` under `name`; an error that ends it goes to the strategy's log.
inline void process(BaseStrategy& strategy, asio::awaitable<void> work, std::string name) {
  runtime::run_steps::hand_off(strategy.core.tasks, detail::logged_process(strategy.shared_from_this(), std::move(work)),
                               std::move(name));
}

// The status push; its failure goes to the process-error log.
inline void send_info(BaseStrategy& strategy) {
  runtime::run_steps::hand_off(strategy.core.tasks, detail::logged_send_info(strategy.shared_from_this()), "send info");
}

}  // namespace dao_v2::strategy::hand_offs
