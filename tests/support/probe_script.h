// Runs a data-access script (engine_test_dao_probe.h) in the engine binary
// through the test host: a scripted strategy is created with the script,
// its start report carries the results, and the strategy is stopped again.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/json.h"
#include "support/sim_exchange.h"
#include "support/test_host.h"

namespace support {

// One step of a script: `fields` with "op" set.
lib::Json probe_step(const char* op, lib::Json fields = lib::Json::object());
// "get_dao" of the package's own class for `identifier` on `key`, kept as `as`, with `more` fields.
lib::Json probe_get_dao(const char* identifier, const char* key, const char* as, lib::Json more = lib::Json::object());
// A step on the object kept as `dao`.
lib::Json probe_on(const char* dao, const char* op, lib::Json fields = lib::Json::object());

// The results, one per step; an empty list, with the test failed, when the
// strategy was refused or did not report its start within `wait`.
lib::Json run_probe_script(TestHost& host, const lib::Json& strategy_id, const lib::Json& script,
                           const std::string& identifier = "btc_usdt:binance",
                           std::chrono::milliseconds wait = DEFAULT_WAIT);

// The engine of the test build, its waits cut to `wait_cap` and its steady
// clock running `time_scale` times as fast (none: real speed), behind a test
// host that `exchange` answers; none when it did not come up.
inline std::unique_ptr<TestHost> launch_probe_engine(SimExchange& exchange, const std::string& connect_id,
                                                     std::chrono::milliseconds wait_cap = std::chrono::milliseconds(300),
                                                     std::optional<double> time_scale = std::nullopt) {
  TestHost::Options options;
  options.binary = ENGINE_TEST_HOOKS_BINARY;
  options.engine_wait_cap = wait_cap;
  options.engine_time_scale = time_scale;
  auto host = std::make_unique<TestHost>(std::move(options));
  exchange.attach(*host);
  if (!host->start(connect_id)) return nullptr;
  return host;
}

}  // namespace support
