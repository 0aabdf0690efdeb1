#include "lib/dict_util.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lib::dict_util {

Json ksort(const Json& data, bool reverse, std::optional<long long> num, bool is_end) {
  if (!data.is_object()) throw std::invalid_argument("ksort needs a map");
  std::vector<const std::string*> keys;
  keys.reserve(data.size());
  for (const auto& item : data.items()) keys.push_back(&item.key());
  // UTF-8 byte order is code point order.
  std::sort(keys.begin(), keys.end(), [reverse](const std::string* a, const std::string* b) {
    return reverse ? *b < *a : *a < *b;
  });
  const long long n = static_cast<long long>(keys.size());
  long long first = 0;
  long long last = n;
  if (num) {
    if (is_end && *num < n) {
      first = std::max(0LL, n - *num);
    } else {
      last = std::clamp(*num, 0LL, n);
    }
  }
  Json out = Json::array();
  for (long long i = first; i < last; ++i) out.push_back(data.at(*keys[static_cast<std::size_t>(i)]));
  return out;
}

namespace {

void add_entries(Json& out, const Json& source) {
  if (source.is_object()) {
    for (const auto& [key, value] : source.items()) out[key] = value;
    return;
  }
  if (source.is_array()) {
    for (const auto& pair : source) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
        throw std::invalid_argument("merge needs maps or lists of key-value pairs");
      }
      out[pair[0].get<std::string>()] = pair[1];
    }
    return;
  }
  throw std::invalid_argument("merge needs maps or lists of key-value pairs");
}

}  // namespace

Json merge(const Json& dict1, const Json& dict2) {
  Json out = Json::object();
  add_entries(out, dict1);
  add_entries(out, dict2);
  return out;
}

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

Json value_of(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? Json(nullptr) : *found;
}

const Json& value_ref(const Json& value, const char* key) {
  static const Json absent;
  if (!value.is_object()) return absent;
  const auto found = value.find(key);
  return found == value.end() ? absent : *found;
}

}  // namespace lib::dict_util
