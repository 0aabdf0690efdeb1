#include "conf/constant_config.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace conf::constant_config {

namespace {

bool has_integer(std::span<const int> codes, std::int64_t value) {
  for (int code : codes) {
    if (code == value) return true;
  }
  return false;
}

}  // namespace

bool CodeGroup::contains(const lib::Json& code) const {
  switch (code.type()) {
    case lib::Json::value_t::number_integer:
      return has_integer(codes(), code.get<std::int64_t>());
    case lib::Json::value_t::number_unsigned: {
      auto value = code.get<std::uint64_t>();
      return value <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) &&
             has_integer(codes(), static_cast<std::int64_t>(value));
    }
    case lib::Json::value_t::number_float: {
      double value = code.get<double>();
      for (int member : codes()) {
        if (value == static_cast<double>(member)) return true;
      }
      return false;
    }
    // A flag compares as 1 or 0, as numbers do.
    case lib::Json::value_t::boolean:
      return has_integer(codes(), code.get<bool>() ? 1 : 0);
    case lib::Json::value_t::string:
      return contains(std::string_view(code.get_ref<const std::string&>()));
    default:
      return false;
  }
}

bool CodeGroup::contains(std::string_view code) const {
  char buffer[16];
  for (int member : codes()) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, member);
    if (ec == std::errc() && std::string_view(buffer, static_cast<std::size_t>(end - buffer)) == code) {
      return true;
    }
  }
  return false;
}

lib::Json CodeGroup::to_json() const {
  lib::Json list = lib::Json::array();
  for (int member : codes()) {
    list.push_back(std::to_string(member));
    list.push_back(member);
  }
  return list;
}

}  // namespace conf::constant_config
