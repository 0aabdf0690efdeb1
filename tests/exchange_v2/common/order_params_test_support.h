// What the tables of the order-parameter builders share: an intent made
// from a verb's name, a map's exact text, and one row of a product's table.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/common/order_intent.h"
#include "lib/json.h"
#include "lib/json_util.h"

namespace order_params_test_support {

using exchange_v2::common::order_intent::OrderIntent;
using lib::Json;

inline std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

// The intent a verb of that name makes, with the caller's extra.
inline OrderIntent intent(const char* verb, Json price, Json amount, Json trade = nullptr,
                          Json extra = Json::object()) {
  return OrderIntent::of(exchange_v2::common::order_intent::verb_shape(verb), std::move(price), std::move(amount),
                         std::move(trade), false, false, std::move(extra));
}
// The same with the margin flags, and an empty extra.
inline OrderIntent intent(const char* verb, Json price, Json amount, Json trade, bool auto_repay,
                          bool auto_borrow = false) {
  return OrderIntent::of(exchange_v2::common::order_intent::verb_shape(verb), std::move(price), std::move(amount),
                         std::move(trade), auto_repay, auto_borrow, Json::object());
}
// The intent of a verb at price 10 and amount 2 unless given.
inline OrderIntent intent_of(const char* verb, Json extra = Json::object(), Json price = 10, Json amount = 2,
                             Json trade = nullptr) {
  return intent(verb, std::move(price), std::move(amount), std::move(trade), std::move(extra));
}

// One row of a product's parameter table: the intent, the client order id,
// and the map's text, key order included.
struct ParamRow {
  const char* name;
  OrderIntent intent;
  std::optional<std::string> client_id;
  const char* expected;
};
using ParamBuilder = Json (*)(const OrderIntent&, const std::string&, const std::optional<std::string>&);
inline void expect_param_rows(const std::vector<ParamRow>& rows, ParamBuilder build) {
  for (const ParamRow& row : rows) EXPECT_EQ(text(build(row.intent, "ETHUSDT", row.client_id)), row.expected) << row.name;
}

}  // namespace order_params_test_support
