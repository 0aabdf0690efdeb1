#include "dao_v2/strategy/dca/dca_conf_reading.h"

#include <cmath>

#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::dca_conf_reading {

const Json* given(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto found = params.find(key);
  if (found == params.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<double> number_of(const Json& params, std::string_view key) {
  const Json* value = given(params, key);
  if (value == nullptr) return std::nullopt;
  const std::optional<double> number = lib::number_util::get_number(*value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<std::int64_t> int_of(const Json& params, std::string_view key) {
  const Json* value = given(params, key);
  if (value == nullptr) return std::nullopt;
  return lib::number_util::get_int(*value);
}

bool is_text(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool is_flag_text(const Json* value) { return is_text(value, "0") || is_text(value, "1"); }

std::string as_text(const Json& value) { return lib::value_text::str(value); }

bool flag_of(const Json* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (value->is_string()) {
    // The status record writes the flag as "True" or "False".
    const std::string& text = value->get_ref<const std::string&>();
    return !text.empty() && text != "False";
  }
  return !value->empty();
}

}  // namespace dao_v2::strategy::dca::dca_conf_reading
