#include "exceptions/common_exception.h"

#include <type_traits>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace exceptions::common_exception {

CommonException::CommonException(Options options)
    : message(std::move(options.message)),
      code(*lib::number_util::get_int(options.code, conf::constant_config::COMMON_ERROR_CODE)),
      data(std::move(options.data)),
      log_key(std::move(options.log_key)),
      params(std::move(options.params)),
      process_status(std::move(options.process_status)),
      strategy_status(std::move(options.strategy_status)),
      request_code(std::move(options.request_code)) {}

const char* CommonException::what() const noexcept { return ""; }

std::string CommonException::get_error_data() const {
  lib::FormatArg data_arg = std::visit(
      [](const auto& value) -> lib::FormatArg {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, model::order_model::Order>) {
          std::string text = value.to_text();
          return lib::FormatArg{.text = text, .printed = text, .number = std::nullopt, .whole = std::nullopt};
        } else {
          return lib::format_arg(value);
        }
      },
      data);
  return lib::pyformat("code %s, message %s, data %s", code, message, data_arg);
}

CommonException not_support_method() {
  return CommonException({.message = std::string(NOT_SUPPORT_METHOD_MSG),
                          .code = conf::log_code::NOT_SUPPORT_METHOD,
                          .log_key = std::string(conf::log_key::NOT_SUPPORT_METHOD)});
}

}  // namespace exceptions::common_exception
