// A business rule stopped one action (typically an order the balance or the
// position cannot cover): the content of one user-facing log line.
#pragma once

#include <concepts>
#include <exception>
#include <string>
#include <utility>

#include "conf/constant_config.h"
#include "lib/json.h"

namespace exceptions::log_exception {

// The constructor's arguments by name: LogException({.log_key = "k", .print_str = "..."}).
struct LogExceptionOptions {
  std::string log_key = {};
  lib::Json params = nullptr;  // absent: a fresh empty map
  std::string print_str = {};
  lib::Json now_balance = nullptr;
  lib::Json limit_balance = nullptr;
  lib::Json request_code = conf::constant_config::COMMON_ERROR_CODE;
  std::string trading_name = {};
};

class LogException : public std::exception {
 public:
  using Options = LogExceptionOptions;

  LogException() : LogException(Options{}) {}
  // By position, in field order. (A template, so that a designated list
  // picks the named form.)
  template <class Key>
    requires std::constructible_from<std::string, Key>
  explicit LogException(Key&& log_key, lib::Json params = nullptr, std::string print_str = {},
                        lib::Json now_balance = nullptr, lib::Json limit_balance = nullptr,
                        lib::Json request_code = conf::constant_config::COMMON_ERROR_CODE,
                        std::string trading_name = {})
      : LogException(Options{std::string(std::forward<Key>(log_key)), std::move(params), std::move(print_str),
                             std::move(now_balance), std::move(limit_balance), std::move(request_code),
                             std::move(trading_name)}) {}
  // By name.
  explicit LogException(Options options);

  // Empty: the content travels in the fields.
  const char* what() const noexcept override;

  const lib::Json& get_request_code() const { return request_code; }

  std::string log_key;
  lib::Json params;         // values for the placeholders of the line
  std::string print_str;    // the ready text for the local log
  lib::Json now_balance;    // the balance found, null when absent
  lib::Json limit_balance;  // the balance required, null when absent
  lib::Json request_code;   // relay code behind the stop, unconverted
  std::string trading_name;
};

}  // namespace exceptions::log_exception
