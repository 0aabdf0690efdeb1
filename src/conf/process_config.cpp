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

// Each field goes back to its default in place, in a way a thread that still
// reads it tolerates: flags by an atomic store, host values under their own
// lock, plain fields only when a test changed them.
template <class T>
void restore(std::atomic<T>& field, const std::atomic<T>& initial) {
  field.store(initial.load());
}

template <class T>
void restore(Synced<T>& field, const Synced<T>& initial) {
  field.set(initial.get());
}

template <class T>
void restore(T& field, const T& initial) {
  if (!(field == initial)) field = initial;
}

const ProcessConfig& defaults() {
  static const ProcessConfig value;
  return value;
}

void reset_for_tests() {
  ProcessConfig& c = instance();
  const ProcessConfig& d = defaults();
  restore(c.run_state, d.run_state);
  restore(c.check_state, d.check_state);
  restore(c.check_timeout, d.check_timeout);
  restore(c.request_timeout, d.request_timeout);
  restore(c.exit_time, d.exit_time);
  restore(c.ping_max_time, d.ping_max_time);
  restore(c.filter_port, d.filter_port);
  restore(c.min_port, d.min_port);
  restore(c.all_strategy_state, d.all_strategy_state);
  restore(c.log_path, d.log_path);
  restore(c.db_path, d.db_path);
  restore(c.app_version, d.app_version);
  restore(c.server_socket_url, d.server_socket_url);
  restore(c.data_server_port, d.data_server_port);
  restore(c.data_server_port_update, d.data_server_port_update);
  restore(c.proxy_type, d.proxy_type);
  restore(c.proxy_host, d.proxy_host);
  restore(c.proxy_port, d.proxy_port);
  restore(c.public_key, d.public_key);
  restore(c.private_key, d.private_key);
  restore(c.auto_sync_position, d.auto_sync_position);
  restore(c.auto_imbalance_buy_next_op, d.auto_imbalance_buy_next_op);
  restore(c.process_mot, d.process_mot);
  restore(c.is_cal_fee, d.is_cal_fee);
  restore(c.quick_close_ratio, d.quick_close_ratio);
  restore(c.binance_position_mode_retry_max_number, d.binance_position_mode_retry_max_number);
  restore(c.init_account_conf_retry_max_number, d.init_account_conf_retry_max_number);
  restore(c.get_coin_conf_retry_max_number, d.get_coin_conf_retry_max_number);
  restore(c.binance_spot_broker_id, d.binance_spot_broker_id);
  restore(c.binance_future_broker_id, d.binance_future_broker_id);
  restore(c.okex_broker_id, d.okex_broker_id);
  restore(c.binance_auto_list, d.binance_auto_list);
  restore(c.okex_auto_list, d.okex_auto_list);
  restore(c.auto_lock_owner, d.auto_lock_owner);
  restore(c.auto_quant_list, d.auto_quant_list);
  restore(c.auto_quant_dao, d.auto_quant_dao);
  restore(c.auto_quant_process, d.auto_quant_process);
  restore(c.last_send_time, d.last_send_time);
  restore(c.customize_list, d.customize_list);
  restore(c.strategy_type_prefix_list, d.strategy_type_prefix_list);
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
