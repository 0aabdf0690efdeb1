#include "exchange_v2/common/order_intent.h"

#include <optional>
#include <string>

#include "lib/number_util.h"

namespace exchange_v2::common::order_intent {

Json wire_decimal(const Json& value) {
  std::optional<std::string> text = lib::number_util::scientific_to_decimal(value);
  if (!text) return nullptr;
  return *text;
}

bool released_from_reduce_only(const Json& extra) {
  if (!extra.is_object()) return false;
  auto it = extra.find("must_reduce_only");
  return it != extra.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace exchange_v2::common::order_intent
