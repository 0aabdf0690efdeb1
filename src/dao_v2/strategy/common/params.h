// Readers of the host's parameters that several strategies share: a value by
// key (null when absent), the text tests and the parameter error.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace dao_v2::strategy::common::params {

using lib::Json;

// The host's value under `key`; none when missing or null (null is the host's
// way of leaving a key out).
const Json* given(const Json& params, std::string_view key);

// The host's value of `key`; null when absent (or when `params` is no map).
const Json& param(const Json& params, const char* key);

// Whether `value` is exactly the text `text`.
bool is_text(const Json& value, std::string_view text);
// Whether `value` is a text and one of `allowed`.
bool is_one_of(const Json& value, std::initializer_list<std::string_view> allowed);

// The number under `key`, a number or its text; `fallback` when absent, null
// or no number.
double number(const Json& params, const char* key, double fallback = 0);

// A value kept as text: texts unchanged, anything else in its standard text.
std::string as_text(const Json& value);

// Absent and the empty text both mean "nothing sent".
bool is_sent(const Json& value);

// The parameter error for `now_key` ("参数%s有误").
[[noreturn]] void param_error(const std::string& now_key);

}  // namespace dao_v2::strategy::common::params
