// The standard error of the engine. It carries everything the boundary needs
// to answer the host or write a log line; its generic message is empty.
#pragma once

#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "conf/constant_config.h"
#include "conf/process_status_constant.h"
#include "conf/strategy_status_constant.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace exceptions::common_exception {

// The payload: the relay's data of a failed request (null when absent) or the
// Order whose placement failed.
using ErrorData = std::variant<lib::Json, model::order_model::Order>;

// The constructor's arguments by name:
// CommonException({.message = "x", .code = 3001, .request_code = 3001}).
struct CommonExceptionOptions {
  std::string message = {};
  lib::Json code = conf::constant_config::COMMON_ERROR_CODE;
  ErrorData data = lib::Json(nullptr);
  std::optional<std::string> log_key = std::nullopt;
  lib::Json params = lib::Json::object();
  std::string process_status = std::string(conf::process_status_constant::ERROR);
  std::string strategy_status = std::string(conf::strategy_status_constant::UNKNOWN);
  lib::Json request_code = conf::constant_config::COMMON_ERROR_CODE;
};

class CommonException : public std::exception {
 public:
  using Options = CommonExceptionOptions;

  CommonException() : CommonException(Options{}) {}
  // By position, in field order. code is read as a whole number (texts and
  // doubles truncated), 304 when it cannot be; the rest is kept as given,
  // request_code unconverted. (A template, so that a designated list picks
  // the named form.)
  template <class Message>
    requires std::constructible_from<std::string, Message>
  explicit CommonException(Message&& message, lib::Json code = conf::constant_config::COMMON_ERROR_CODE,
                           ErrorData data = lib::Json(nullptr), std::optional<std::string> log_key = std::nullopt,
                           lib::Json params = lib::Json::object(),
                           std::string process_status = std::string(conf::process_status_constant::ERROR),
                           std::string strategy_status = std::string(conf::strategy_status_constant::UNKNOWN),
                           lib::Json request_code = conf::constant_config::COMMON_ERROR_CODE)
      : CommonException(Options{std::string(std::forward<Message>(message)), std::move(code), std::move(data),
                                std::move(log_key), std::move(params), std::move(process_status),
                                std::move(strategy_status), std::move(request_code)}) {}
  // By name.
  explicit CommonException(Options options);

  // Empty: the content travels in the fields.
  const char* what() const noexcept override;

  const std::string& get_message() const { return message; }
  const lib::Json& get_code() const { return code; }
  const ErrorData& get_data() const { return data; }
  const std::optional<std::string>& get_log_key() const { return log_key; }
  const lib::Json& get_params() const { return params; }
  const std::string& get_process_status() const { return process_status; }
  const std::string& get_strategy_status() const { return strategy_status; }
  const lib::Json& get_request_code() const { return request_code; }

  void set_message(std::string value) { message = std::move(value); }
  // Stored as given, a text included.
  void set_code(lib::Json value) { code = std::move(value); }
  void set_data(ErrorData value) { data = std::move(value); }

  // "code %s, message %s, data %s" with the standard text of each, an Order
  // as its record text.
  std::string get_error_data() const;

  std::string message;
  lib::Json code;                 // what the host receives
  ErrorData data;
  std::optional<std::string> log_key;
  lib::Json params;               // values for the placeholders of log_key's text
  std::string process_status;
  std::string strategy_status;
  lib::Json request_code;         // the relay code the engine classifies by
};

// An operation that the exchange, the product, the class or the command in
// hand does not offer (yet): "不支持该操作", code 10030, log key "notSupportMethod".
inline constexpr std::string_view NOT_SUPPORT_METHOD_MSG = "不支持该操作";
CommonException not_support_method();

}  // namespace exceptions::common_exception
