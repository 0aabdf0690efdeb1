// A leg run started beside its caller on the strategy's task group, so that
// both legs of a round trade at once and the caller books them in its own
// order. Once the group takes no more tasks (the run is ending) the leg is
// kept and runs when awaited.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "lib/task_group.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::common::leg_task {

using lib::Json;

// What one leg run started beside the caller ends with.
struct LegOutcome {
  Json result = nullptr;
  std::exception_ptr error;
};

struct StartedLeg {
  std::shared_ptr<LegOutcome> outcome = std::make_shared<LegOutcome>();
  lib::task_group::TaskHandle handle;
  std::optional<asio::awaitable<Json>> unstarted;
};

StartedLeg start_leg(lib::task_group::TaskGroup& tasks, asio::awaitable<Json> run, const char* name);
// The leg's result once it has ended; its error raised here.
asio::awaitable<Json> finish_leg(StartedLeg& leg);

// What the caller does with a leg's result once the leg has ended.
using BookLeg = std::function<asio::awaitable<void>(Json)>;

// Both legs of a round started at once, then each awaited and booked in
// order: first, then second. A leg that traded is booked whatever became of
// the other, so a failure of the first (its run or its booking) is raised
// only after the second has ended and been booked; a second failure beside
// it goes to the log alone.
asio::awaitable<void> run_pair(lib::task_group::TaskGroup& tasks, asio::awaitable<Json> first,
                               asio::awaitable<Json> second, BookLeg book_first, BookLeg book_second);

}  // namespace dao_v2::strategy::common::leg_task
