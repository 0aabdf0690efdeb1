#include "support/probe_script.h"

#include <gtest/gtest.h>

#include <utility>

#include "lib/json_util.h"
#include "support/engine_test_strategies.h"

namespace support {

namespace {

using lib::Json;
namespace scripted = engine_test_strategies;

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

Json command(const char* method, const Json& strategy_id, Json params) {
  params["method"] = method;
  params["strategy_type"] = "dca";
  params["strategy_id"] = strategy_id;
  return params;
}

}  // namespace

Json probe_step(const char* op, Json fields) {
  fields["op"] = op;
  return fields;
}

Json probe_get_dao(const char* identifier, const char* key, const char* as, Json more) {
  Json fields = Json{{"identifier", identifier}, {"api_key_id", key}, {"binding", true}, {"as", as}};
  fields.update(more);
  return probe_step("get_dao", std::move(fields));
}

Json probe_on(const char* dao, const char* op, Json fields) {
  fields["dao"] = dao;
  return probe_step(op, std::move(fields));
}

Json run_probe_script(TestHost& host, const Json& strategy_id, const Json& script, const std::string& identifier,
                      std::chrono::milliseconds wait) {
  Json params{{"identifier", identifier},
              {std::string(scripted::BEHAVIOUR_KEY), std::string(scripted::DAO_PROBE)},
              {std::string(scripted::PROBE_KEY), script}};
  const std::size_t from = host.frame_count();
  const auto answer = host.send_command(command("strategy", strategy_id, std::move(params)));
  if (!answer || answer->value("success", Json()) != true) {
    ADD_FAILURE() << "the probe was not created: " << (answer ? text(*answer) : "no answer");
    return Json::array();
  }
  const auto started = host.wait_frame(
      [&](const ReceivedFrame& f) {
        return f.type() == "log" && f.payload.is_object() && f.payload.value("log_key", Json()) == "status" &&
               f.payload.value("strategy_id", Json()) == strategy_id &&
               f.payload.value("status", Json()) == "processRunning";
      },
      from, wait);
  host.send_command(command("stop", strategy_id, Json::object()));
  if (!started) {
    ADD_FAILURE() << "no start report of " << text(strategy_id);
    return Json::array();
  }
  const Json results = started->payload.value("params", Json::object()).value(std::string(scripted::PROBE_KEY), Json());
  EXPECT_TRUE(results.is_array() && results.size() == script.size()) << text(results);
  return results;
}

}  // namespace support
