// A strategy's snapshot in the host's database file: one JSON object in column
// `value` of the row whose `key` is the strategy id. The host creates the
// table and its rows; the engine only reads a row and rewrites its value,
// addressed by the row's own `uid` and `key`, with bound values.
#pragma once

#include <string>

#include "lib/json.h"

namespace dao_v2::strategy::snapshot_store {

using lib::Json;

// The stored object of `key` in `table` of the database at `path`; null when
// the row is missing or its value is null, no JSON or no object. A failure to
// open the file is raised (dao::db::db::DbError); a failed query gives null.
Json read(const std::string& path, const std::string& table, const Json& key);

enum class MergeResult {
  written,     // the row holds the merged object now
  no_row,      // nothing to update; no row is created
  not_object,  // the stored value is no object: left as it was
};

// Copies the top-level keys of `record` (an object) over the stored object of
// `key`'s first row (a null value counts as an empty object) and writes the
// result back. Opening and statement failures are raised (DbError).
MergeResult merge(const std::string& path, const std::string& table, const Json& key, const Json& record);

}  // namespace dao_v2::strategy::snapshot_store
