// A leg run started beside its caller on the strategy's task group, so that
// both legs of a round trade at once and the caller books them in its own
// order. Once the group takes no more tasks (the run is ending) the leg is
// kept and runs when awaited.
#pragma once

#include <exception>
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

}  // namespace dao_v2::strategy::common::leg_task
