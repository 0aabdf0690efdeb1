#include "dao_v2/exchange/order_intent.h"

#include <optional>
#include <string>

#include "lib/number_util.h"

namespace dao_v2::exchange::order_intent {

Json wire_decimal(const Json& value) {
  std::optional<std::string> text = lib::number_util::scientific_to_decimal(value);
  if (!text) return nullptr;
  return *text;
}

}  // namespace dao_v2::exchange::order_intent
