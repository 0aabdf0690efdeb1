/*
 * Runs cancels side by side: start wraps each in held, whose coroutine frame keeps the owner
 * alive, and stores its handle, which finish reads for errors once the whole group has ended.
 */
#include "dao_v2/strategy/grid/grid_cancel.h"

#include <exception>
#include <utility>

namespace dao_v2::strategy::grid::grid_cancel {

namespace {

asio::awaitable<void> held(std::shared_ptr<void> owner, asio::awaitable<void> work) { co_await std::move(work); }

}  // namespace

void CancelBatch::start(std::shared_ptr<void> owner, asio::awaitable<void> work) {
  started_.push_back(tasks_.spawn(held(std::move(owner), std::move(work))));
}

asio::awaitable<void> CancelBatch::finish() {
  co_await tasks_.wait();
  // Goes by start order, not by time of failure; later errors are dropped.
  for (const lib::task_group::TaskHandle& one : started_) {
    if (std::exception_ptr error = one.error()) std::rethrow_exception(error);
  }
}

}  // namespace dao_v2::strategy::grid::grid_cancel
