// The level cancels of a grid's cancel-all: each started at once on the
// grid's loop, all of them awaited, then the first failure in the order they
// were started is raised. No cancel is left running behind the cancel-all.
#pragma once

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/task_group.h"

namespace dao_v2::strategy::grid::grid_cancel {

namespace asio = boost::asio;

class CancelBatch {
 public:
  // Starts one level's cancel; the task holds `owner` (the grid) until it
  // ends, also when nobody awaits it any more.
  void start(std::shared_ptr<void> owner, asio::awaitable<void> work);
  // Awaits every cancel started, then raises the first failure, if any.
  asio::awaitable<void> finish();

 private:
  lib::task_group::TaskGroup tasks_;
  std::vector<lib::task_group::TaskHandle> started_;
};

}  // namespace dao_v2::strategy::grid::grid_cancel
