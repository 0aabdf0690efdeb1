#include "dao_v2/strategy/snapshot_store.h"

#include <string_view>

#include "dao/db/db.h"
#include "lib/json_util.h"

namespace dao_v2::strategy::snapshot_store {

namespace db = dao::db::db;

namespace {

// The table name is the class's own setting, never outside input; quoted so a
// keyword-like name still reads as a name.
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

Json first_row(const db::Conn& conn, const std::string& table, const Json& key) {
  const std::string sql = "SELECT * FROM " + quoted_name(table) + " WHERE \"key\" = ?";
  return db::select_one(conn, sql, Json::array({key}));
}

// The row's value as an object; null for null, no JSON or no object.
Json stored_object(const Json& row) {
  const Json* value = row.is_object() && row.contains("value") ? &row["value"] : nullptr;
  if (!value || !value->is_string()) return nullptr;
  Json parsed = lib::json_util::decode(value->get_ref<const std::string&>());
  return parsed.is_object() ? parsed : Json(nullptr);
}

// Closes on every way out; db::close never throws.
struct ConnGuard {
  db::Conn conn;
  ~ConnGuard() { db::close(conn); }
};

}  // namespace

Json read(const std::string& path, const std::string& table, const Json& key) {
  ConnGuard guard{db::get_conn(path)};
  try {
    return stored_object(first_row(guard.conn, table, key));
  } catch (const db::DbError&) {
    return nullptr;
  }
}

MergeResult merge(const std::string& path, const std::string& table, const Json& key, const Json& record) {
  ConnGuard guard{db::get_conn(path)};
  const Json row = first_row(guard.conn, table, key);
  if (!row.is_object()) return MergeResult::no_row;
  Json merged;
  const Json& value = row.contains("value") ? row["value"] : Json(nullptr);
  if (value.is_null()) {
    merged = Json::object();
  } else {
    merged = stored_object(row);
    if (!merged.is_object()) return MergeResult::not_object;
  }
  if (record.is_object()) {
    for (const auto& [name, item] : record.items()) merged[name] = item;
  }
  const auto text = lib::json_util::encode(merged);
  if (!text) throw db::DbError("snapshot cannot be written as JSON");
  const std::string sql = "UPDATE " + quoted_name(table) + " SET \"value\" = ? WHERE \"uid\" = ? AND \"key\" = ?";
  const Json uid = row.contains("uid") ? row["uid"] : Json(nullptr);
  db::execute(guard.conn, sql, Json::array({*text, uid, row.contains("key") ? row["key"] : key}));
  return MergeResult::written;
}

}  // namespace dao_v2::strategy::snapshot_store
