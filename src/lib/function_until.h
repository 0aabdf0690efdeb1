// Account checks that a strategy with a futures or swap leg runs during its
// set-up, before it trades. A failed check is reported through the leg's
// order object, recorded in the strategy's stop record and answered false.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"

namespace asio = boost::asio;

namespace lib::function_until {

// The pause after a failed read.
inline constexpr std::chrono::milliseconds RETRY_WAIT{1000};
// Reads of the OKX account configuration before giving up.
inline constexpr int OKEX_ACCOUNT_MODE_TRIES = 10;

// The position-mode read of a data-access object. It never raises: true when
// the configuration was read (the raw answer with `return_origin`), false on
// failure, which it reports to the host itself when `is_send`.
class PositionModeReader {
 public:
  virtual ~PositionModeReader() = default;
  asio::awaitable<Json> get_position_mode(bool is_send = true, bool return_origin = false) {
    return get_position_mode_impl(is_send, return_origin);
  }

 protected:
  virtual asio::awaitable<Json> get_position_mode_impl(bool is_send, bool return_origin) = 0;
};

// The log call of an order leg: writes `log_str` as a local line and, when
// `is_send` is absent or true and a log key is given, hands the host report to
// the loop without waiting. Never suspends.
class OrderLogSender {
 public:
  virtual ~OrderLogSender() = default;
  void send_log(const std::optional<std::string>& log_key, const std::string& trading_name = "",
                const std::string& log_type = "log", const Json& params = nullptr,
                const std::optional<std::string>& log_str = std::nullopt,
                const std::optional<std::string>& op = std::nullopt, std::optional<bool> is_send = true) {
    send_log_impl(log_key, trading_name, log_type, params, log_str, op, is_send);
  }

 protected:
  virtual void send_log_impl(const std::optional<std::string>& log_key, const std::string& trading_name,
                             const std::string& log_type, const Json& params,
                             const std::optional<std::string>& log_str, const std::optional<std::string>& op,
                             std::optional<bool> is_send) = 0;
};

// A Binance leg: the position-mode configuration must be readable within
// `binance_position_mode_retry_max_number` tries, RETRY_WAIT after each failure.
// `stop_params` (may be null) is written only when it is a map.
asio::awaitable<bool> get_binance_position_mode(std::shared_ptr<PositionModeReader> one_dao,
                                                std::shared_ptr<OrderLogSender> one_order,
                                                Json* stop_params = nullptr);

// How an OKX account-mode check judges its reads. An answer is usable when
// it is a map whose "info" is a non-empty list; its first element's "acctLv"
// must be there and not 1 (simple trading mode). Whatever refuses, the host
// is told the reason of the last read.
struct AccountModeRule {
  // A simple-mode answer refuses at once; else it costs a read like an unusable one.
  bool simple_mode_ends;
  // A first "info" element that is no map raises; else the answer is unusable.
  bool no_map_raises;
  // The reason an unusable answer gives; with `fills_answer` its "%s" takes the answer's text.
  std::string_view unusable_text;
  bool fills_answer;
};
// The legs' check: the first usable answer decides, a first element that is no map raises.
inline constexpr AccountModeRule LEG_ACCOUNT_MODE_RULE{true, true, "获取OK账户模式失败", false};
// The one-click check: only an allowed level ends the reads early.
inline constexpr AccountModeRule ONE_CLICK_ACCOUNT_MODE_RULE{false, false, "获取账户模式数据有误 %s", true};

// An OKX leg: the account must not be in simple trading mode (level 1), by
// the legs' rule.
asio::awaitable<bool> check_okex_account_mode(std::shared_ptr<PositionModeReader> one_dao,
                                              std::shared_ptr<OrderLogSender> one_order,
                                              Json* stop_params = nullptr);
// The same check by `rule`: up to OKEX_ACCOUNT_MODE_TRIES reads, RETRY_WAIT apart.
asio::awaitable<bool> check_okex_account_mode_by(const AccountModeRule& rule,
                                                 std::shared_ptr<PositionModeReader> one_dao,
                                                 std::shared_ptr<OrderLogSender> one_order,
                                                 Json* stop_params = nullptr);

}  // namespace lib::function_until
