// 策略状态: the status of a strategy's business, sent to the host as strategyStatus.
#pragma once

#include <string_view>

namespace conf::strategy_status_constant {

// No strategy status: the empty text, which is still sent.
inline constexpr std::string_view UNKNOWN = "";
inline constexpr std::string_view INITIALIZING = "initializing";
inline constexpr std::string_view TRIGGER = "waitTrigger";
inline constexpr std::string_view RUNNING = "running";
inline constexpr std::string_view INIT_FAILED = "initFailed";
inline constexpr std::string_view NEED_LOGIN = "needLogin";
inline constexpr std::string_view PROCESS_ERROR = "processError";
inline constexpr std::string_view KEY_ERROR = "keyError";
inline constexpr std::string_view KEY_INVALID = "keyInvalid";
inline constexpr std::string_view NETWORK_ERROR = "networkError";
// The host knows the name with this spelling.
inline constexpr std::string_view TOO_MANGY_REQUEST = "tooManyRequest";
inline constexpr std::string_view CREATE_ORDER_ERROR = "createOrderError";
inline constexpr std::string_view CANCEL_SUCCESS = "cancelSuccess";
inline constexpr std::string_view CANCELED = "canceled";
inline constexpr std::string_view FINISHED = "finished";
inline constexpr std::string_view EXIT_BY_CANCEL_ORDER = "exitByCancelOrder";
inline constexpr std::string_view PROFIT_SUCCESS = "profitSuccess";
inline constexpr std::string_view LOSS_SUCCESS = "lossSuccess";
inline constexpr std::string_view EXPIRED = "expired";

}  // namespace conf::strategy_status_constant
