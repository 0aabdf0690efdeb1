// The program's configuration: one process-wide record of fixed defaults, run
// state shared by threads, host-announced paths and endpoints, registries of
// running strategies, and the request-origin tags with their prefix table.
// Nothing is read from a file; every field starts at its default.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/json.h"

namespace conf::process_config {

// A value several threads read and the host replaces whole: a reader takes the
// current value once and works on that copy.
template <class T>
class Synced {
 public:
  Synced() = default;
  explicit Synced(T value) : value_(std::move(value)) {}
  Synced(const Synced&) = delete;
  Synced& operator=(const Synced&) = delete;

  T get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// One row of the strategy-type prefix table.
struct StrategyTypePrefix {
  std::string_view request_origin;
  std::string_view str;
  std::string_view number;
};

inline constexpr StrategyTypePrefix STRATEGY_TYPE_PREFIXES[] = {
    {"quant", "QANT", "9001"},
    {"quant:arb", "ARBG", "9011"},
    {"quant:auto", "AUTO", "9021"},
    {"quant:reverse", "REVS", "9031"},
    {"quant:triArb", "TRAB", "9171"},
    {"quant:draw", "DRAW", "9041"},
    {"quant:rayLine", "RAYL", "9221"},
    {"trigger", "TRIG", "9051"},
    {"split", "SPLT", "9061"},
    {"quant:iceberg", "ICBG", "9071"},
    {"quant:twap", "TWAP", "9081"},
    {"grab_open", "GRBO", "9091"},
    {"grid", "GRID", "9101"},
    {"quant:hGrid", "HGRD", "9181"},
    {"quant:spread", "SPRD", "9111"},
    {"quant:customize", "CUST", "9121"},
    {"quant:dca", "DCAA", "9131"},
    {"quant:multiDca", "MDCA", "9141"},
    {"quant:follow", "FOLW", "9151"},
    {"quant:ieo", "IEOO", "9161"},
    {"quant:signal", "SGNL", "9201"},
    {"quant:globalPositionStop", "GPST", "9191"},
    {"quant:timedClose", "TDCL", "9211"},
};

// The prefix table as the process works on it: tag -> {"str": ..., "number": ...}.
lib::Json make_strategy_type_prefix_list();

struct ProcessConfig {
  ProcessConfig();
  ProcessConfig(const ProcessConfig&) = delete;
  ProcessConfig& operator=(const ProcessConfig&) = delete;

  // Run flags, time-outs and ports. The flags are polled across threads.
  std::atomic<bool> run_state{true};
  std::atomic<bool> check_state{false};
  int check_timeout = 30;     // seconds
  int request_timeout = 300;  // seconds
  int exit_time = 600;        // seconds
  int ping_max_time = 660;    // seconds
  std::vector<int> filter_port{2049, 3659, 4045, 6000, 6665, 6666, 6667, 6668, 6669, 6697};
  int min_port = 1000;
  std::atomic<bool> all_strategy_state{true};

  // Announced by the host at run time.
  Synced<std::optional<std::string>> log_path;
  Synced<std::optional<std::string>> db_path;
  Synced<std::optional<std::string>> app_version;
  Synced<std::vector<std::string>> server_socket_url;
  Synced<std::optional<int>> data_server_port;
  std::atomic<bool> data_server_port_update{false};
  // SOCKS5 proxy of the outgoing exchange websockets; used only when all three are set.
  Synced<std::optional<std::string>> proxy_type;
  Synced<std::optional<std::string>> proxy_host;
  Synced<std::optional<int>> proxy_port;

  // The process's RSA key pair, PEM texts; generated once at start-up.
  Synced<std::optional<std::string>> public_key;
  Synced<std::optional<std::string>> private_key;

  // Switches and limits of strategies and data-access objects.
  bool auto_sync_position = true;
  bool auto_imbalance_buy_next_op = true;
  int process_mot = 600;  // seconds
  bool is_cal_fee = false;
  double quick_close_ratio = 0.005;
  int binance_position_mode_retry_max_number = 3;
  int init_account_conf_retry_max_number = 3;
  int get_coin_conf_retry_max_number = 5;
  // The partner tags in front of Binance client order ids (spot and margin;
  // futures) until the host's broker information replaces them.
  Synced<std::string> binance_spot_broker_id{std::string("x-KV7SPT01")};
  Synced<std::string> binance_future_broker_id{std::string("x-KV7FUT01")};
  // The partner code in front of OKX client order ids (every product) until
  // the host's broker information replaces it.
  Synced<std::string> okex_broker_id{std::string("c1f7e3KV70a5d29b")};

  // Registries, touched only on the server loop and so without locks. The
  // registering subsystem knows the concrete type behind each holder.
  std::map<std::string, std::map<std::string, std::string>> binance_auto_list;  // api key -> coin -> "on"
  std::map<std::string, std::map<std::string, std::string>> okex_auto_list;
  // Who holds each of those entries: (market, api key, coin) -> strategy id,
  // so that only the runner that took a lock gives it back.
  std::map<std::tuple<std::string, std::string, std::string>, std::string> auto_lock_owner;
  std::map<std::string, std::shared_ptr<void>> auto_quant_list;  // strategy id -> strategy
  std::shared_ptr<void> auto_quant_dao;                          // request channel or null
  std::atomic<bool> auto_quant_process{false};
  std::optional<std::int64_t> last_send_time;                    // milliseconds
  std::map<std::string, std::shared_ptr<void>> customize_list;   // strategy hash -> runner

  // Request-origin tags.
  static inline const std::string default_request_origin = "quant";
  static inline const std::string arb_request_origin = "quant:arb";
  static inline const std::string auto_request_origin = "quant:auto";
  static inline const std::string reverse_request_origin = "quant:reverse";
  static inline const std::string tri_arb_request_origin = "quant:triArb";
  static inline const std::string draw_order_request_origin = "quant:draw";
  static inline const std::string ray_line_order_request_origin = "quant:rayLine";
  static inline const std::string stop_order_request_origin = "trigger";
  static inline const std::string split_order_request_origin = "split";
  static inline const std::string iceberg_order_request_origin = "quant:iceberg";
  static inline const std::string twap_order_request_origin = "quant:twap";
  static inline const std::string grab_open_request_origin = "grab_open";
  static inline const std::string grid_order_request_origin = "grid";
  static inline const std::string hedged_grid_order_request_origin = "quant:hGrid";
  static inline const std::string spread_order_request_origin = "quant:spread";
  static inline const std::string customize_order_request_origin = "quant:customize";
  static inline const std::string dca_order_request_origin = "quant:dca";
  static inline const std::string multi_dca_order_request_origin = "quant:multiDca";
  static inline const std::string follow_order_request_origin = "quant:follow";
  static inline const std::string ieo_order_request_origin = "quant:ieo";
  static inline const std::string signal_order_request_origin = "quant:signal";
  static inline const std::string global_position_stop_request_origin = "quant:globalPositionStop";
  static inline const std::string timed_close_order_request_origin = "quant:timedClose";

  // The process's own copy of the prefix table.
  lib::Json strategy_type_prefix_list;
};

// The process-wide record.
ProcessConfig& get();

// Puts every field back to its default, in place: references stay valid and
// the record is never torn down, so a thread still reading a flag or a host
// value is safe. Tests only. A new field gets its line there.
void reset_for_tests();

// The strategy-type code that goes into the client order ids of a data-access
// object: the row of its request origin, then the column of its client-id type
// ("str" or "number"); the empty text when either is missing.
std::string strategy_type_prefix(const ProcessConfig& config, std::string_view request_origin,
                                 std::string_view client_id_type);

}  // namespace conf::process_config
