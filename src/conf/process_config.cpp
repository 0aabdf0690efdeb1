#include "conf/process_config.h"

namespace conf::process_config {

lib::Json make_strategy_type_prefix_list() {
  lib::Json table = lib::Json::object();
  for (const auto& row : STRATEGY_TYPE_PREFIXES) {
    table[std::string(row.request_origin)] = {{"str", std::string(row.str)},
                                              {"number", std::string(row.number)}};
  }
  return table;
}

ProcessConfig::ProcessConfig() : strategy_type_prefix_list(make_strategy_type_prefix_list()) {}

namespace {
ProcessConfig& instance() {
  static ProcessConfig config;
  return config;
}
}  // namespace

ProcessConfig& get() { return instance(); }

void reset_for_tests() {
  ProcessConfig& config = instance();
  std::destroy_at(&config);
  std::construct_at(&config);
}

std::string strategy_type_prefix(const ProcessConfig& config, std::string_view request_origin,
                                 std::string_view client_id_type) {
  const lib::Json& table = config.strategy_type_prefix_list;
  if (!table.is_object()) return {};
  auto row = table.find(std::string(request_origin));
  if (row == table.end() || !row->is_object()) return {};
  auto code = row->find(std::string(client_id_type));
  if (code == row->end() || !code->is_string()) return {};
  return code->get<std::string>();
}

}  // namespace conf::process_config
