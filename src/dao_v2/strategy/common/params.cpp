/*
 * Reads loosely typed JSON parameters without throwing on a missing key, and raises the shared
 * parameter error when a caller rejects a value. Lookups return a pointer or reference into the
 * caller's JSON, which must outlive the result; the text tests check the type before they read.
 */
#include "dao_v2/strategy/common/params.h"

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao_v2/strategy/base_strategy.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::params {

const Json* given(const Json& params, std::string_view key) {
  const auto found = params.find(key);
  if (found == params.end() || found->is_null()) return nullptr;
  return &*found;
}

const Json& param(const Json& params, const char* key) {
  // A static null gives the returned reference something lasting to point at when the key is
  // absent.
  static const Json missing = nullptr;
  if (!params.is_object()) return missing;
  const auto found = params.find(key);
  return found == params.end() ? missing : *found;
}

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Numbers never match their text: 1 is not "1" here.
bool is_one_of(const Json& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  for (const std::string_view one : allowed) {
    if (one == text) return true;
  }
  return false;
}

double number(const Json& params, const char* key, double fallback) {
  return lib::number_util::get_number(param(params, key), fallback).value_or(fallback);
}

std::string as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return lib::value_text::str(value);
}

// Zero, false and a lone space still count as sent.
bool is_sent(const Json& value) { return !value.is_null() && !is_text(value, ""); }

// The key goes into both the message and the structured params.
void param_error(const std::string& now_key) {
  throw exceptions::common_exception::CommonException(
      {.message = lib::pyformat(dao_v2::strategy::base_strategy::PARAMS_ERROR_MSG, now_key),
       .code = conf::log_code::PARAMS_ERROR,
       .log_key = std::string(conf::log_key::PARAMS_ERROR),
       .params = Json{{"param", now_key}}});
}

}  // namespace dao_v2::strategy::common::params
