// The fields of the DCA's records to the host as tables of rows: each entry
// is its key and the reader of its value off the strategy, written in the
// table's order, so a record's keys and their order stand in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dao_v2/strategy/dca/base_dca.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "lib/json.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::dca_fields {

using base_dca::BaseDca;
using lib::Json;

// ---- values as the host keeps them ----

// The standard text of a value; an unset one is the text of none.
inline std::string text(const Json& value) { return lib::value_text::str(value); }
template <typename T>
std::string text(const std::optional<T>& value) {
  return value ? lib::value_text::str(Json(*value)) : lib::value_text::str(Json(nullptr));
}
inline std::string text(double value) { return lib::value_text::str(Json(value)); }
inline std::string text(std::int64_t value) { return std::to_string(value); }

// ---- the table ----

using Field = runtime::rows::Row<BaseDca>;

// Readers of one member: its text, or its value as held.
template <auto Member>
Json as_text(const BaseDca& dca) {
  return text(dca.*Member);
}
template <auto Member>
Json as_held(const BaseDca& dca) {
  return Json(dca.*Member);
}

// Writes the fields' entries after those `record` holds already.
using runtime::rows::put;

}  // namespace dao_v2::strategy::dca::dca_fields
