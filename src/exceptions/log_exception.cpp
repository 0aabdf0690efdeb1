#include "exceptions/log_exception.h"

#include <utility>

namespace exceptions::log_exception {

LogException::LogException(Options options)
    : log_key(std::move(options.log_key)),
      params(options.params.is_null() ? lib::Json::object() : std::move(options.params)),
      print_str(std::move(options.print_str)),
      now_balance(std::move(options.now_balance)),
      limit_balance(std::move(options.limit_balance)),
      request_code(std::move(options.request_code)),
      trading_name(std::move(options.trading_name)) {}

const char* LogException::what() const noexcept { return ""; }

}  // namespace exceptions::log_exception
