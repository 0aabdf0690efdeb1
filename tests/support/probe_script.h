// Runs a data-access script (engine_test_dao_probe.h) in the engine binary
// through the test host: a scripted strategy is created with the script,
// its start report carries the results, and the strategy is stopped again.
#pragma once

#include <chrono>
#include <string>

#include "lib/json.h"
#include "support/test_host.h"

namespace support {

// One step of a script: `fields` with "op" set.
lib::Json probe_step(const char* op, lib::Json fields = lib::Json::object());

// The results, one per step; an empty list, with the test failed, when the
// strategy was refused or did not report its start within `wait`.
lib::Json run_probe_script(TestHost& host, const lib::Json& strategy_id, const lib::Json& script,
                           const std::string& identifier = "btc_usdt:binance",
                           std::chrono::milliseconds wait = DEFAULT_WAIT);

}  // namespace support
