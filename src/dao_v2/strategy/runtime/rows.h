// Records and live changes as tables of rows.
//
// A status row is a key and the reader of its value, with, for an entry the
// record carries only at times, the test of whether it is there; a table of
// them writes the record in the order the host reads it, so a family states
// its keys once and writes no record by hand.
//
// A reset row is a field a live change may set: the key a refusal names, the
// field, and the reader that takes the request's value for it after checking
// it (it starts from the field's current value, so a key the request leaves
// out keeps it). A table of them reads and checks every row before it writes
// any: a change with one bad value changes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/json.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::runtime::rows {

using lib::Json;

// ---- status rows ----

template <class Source>
struct Row {
  std::string_view key;
  Json (*read)(const Source&);
  // Whether the record carries the entry now; none: always.
  bool (*carried)(const Source&) = nullptr;
};

// The parts of a table joined in order into one.
template <class Source, std::size_t... N>
constexpr std::array<Row<Source>, (N + ...)> join(const Row<Source> (&... parts)[N]) {
  std::array<Row<Source>, (N + ...)> rows{};
  std::size_t at = 0;
  const auto append = [&rows, &at](const auto& part) {
    for (const Row<Source>& row : part) rows[at++] = row;
  };
  (append(parts), ...);
  return rows;
}

// Writes the rows' entries after those `record` holds already.
template <class Source, class Rows>
void put(Json& record, const Source& source, const Rows& rows) {
  for (const Row<Source>& row : rows) {
    if (row.carried && !row.carried(source)) continue;
    record[std::string(row.key)] = row.read(source);
  }
}

// ---- the readers most rows are ----

// A field as the record carries it: an unset optional is null.
template <class T>
Json held(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
template <class T>
Json held(const T& value) {
  return Json(value);
}

template <class Source, auto Field>
Json value(const Source& source) {
  return held(source.*Field);
}

// The field's standard text ("None" when unset), for entries the host keeps as text.
template <class Source, auto Field>
Json text(const Source& source) {
  return lib::value_text::str(held(source.*Field));
}

// Whether an optional or dynamic field holds a value.
template <class Source, auto Field>
bool is_set(const Source& source) {
  const auto& field = source.*Field;
  if constexpr (std::is_same_v<std::decay_t<decltype(field)>, Json>) {
    return !field.is_null();
  } else {
    return field.has_value();
  }
}

// The record of `rows` alone.
template <class Source, class Rows>
Json record_of(const Source& source, const Rows& rows) {
  Json record = Json::object();
  put(record, source, rows);
  return record;
}

// ---- reset rows ----

template <class Owner, class T>
struct Setting {
  std::string_view key;
  T Owner::*target;
  // Takes the request's value into `value`, which holds the field's current
  // one; false refuses the request.
  bool (*read)(const Json& request, const Owner& owner, T& value);
};

namespace detail {

template <class Owner, class Rows, std::size_t... I>
std::optional<std::string_view> reset_at(Owner& owner, const Json& request, const Rows& table,
                                         std::index_sequence<I...>) {
  const Owner& now = owner;
  auto staged = std::make_tuple((now.*(std::get<I>(table).target))...);
  std::optional<std::string_view> refused;
  const auto check = [&](const auto& row, auto& value) {
    if (!refused && !row.read(request, now, value)) refused = row.key;
  };
  (check(std::get<I>(table), std::get<I>(staged)), ...);
  if (refused) return refused;
  ((owner.*(std::get<I>(table).target) = std::move(std::get<I>(staged))), ...);
  return std::nullopt;
}

}  // namespace detail

// Applies `request` through the table (a tuple of `Setting`s, checked in its
// order): the key of the first row that refuses it, with nothing written, or
// none, with every row's value written.
template <class Owner, class... T>
std::optional<std::string_view> reset(Owner& owner, const Json& request,
                                      const std::tuple<Setting<Owner, T>...>& table) {
  return detail::reset_at(owner, request, table, std::index_sequence_for<T...>{});
}

}  // namespace dao_v2::strategy::runtime::rows
