#include "dao/db/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/pyformat.h"
#include "lib/string_util.h"
#include "lib/value_text.h"

namespace dao::db::db {

using lib::Json;

namespace {

constexpr const char* CLOSED_TEXT = "Cannot operate on a closed database.";

sqlite3* open_handle(const Conn& conn) {
  if (!conn || !conn->handle()) throw DbError(CLOSED_TEXT);
  return conn->handle();
}

// What follows the first statement may only be blanks, comments or empty
// statements: a second statement would otherwise be dropped without a word.
bool only_trivia(const char* pos, const char* end) {
  while (pos < end) {
    const char c = *pos;
    if (c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r' || c == '\v' || c == ';') {
      ++pos;
    } else if (c == '-' && pos[1] == '-') {
      while (pos < end && *pos != '\n') ++pos;
    } else if (c == '/' && pos[1] == '*') {
      pos += 2;
      while (pos + 1 < end && !(pos[0] == '*' && pos[1] == '/')) ++pos;
      pos = pos + 1 < end ? pos + 2 : end;
    } else {
      return false;
    }
  }
  return true;
}

// A text of the database as a Json string, which must be strict UTF-8.
// `column` is null when the text is the column's name itself.
std::string utf8_text(const char* data, std::size_t size, const std::string* column) {
  try {
    return lib::string_util::bytes_to_str(std::string_view(data, size));
  } catch (const std::invalid_argument& e) {
    const std::string what = column ? "column '" + *column + "'" : std::string("a column name");
    throw DbError(lib::pyformat("Could not decode to UTF-8 %s: %s", what, std::string(e.what())));
  }
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    const char* tail = nullptr;
    if (sql.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max())) throw DbError("query string is too large");
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail) != SQLITE_OK) {
      throw DbError(sqlite3_errmsg(db));
    }
    if (tail && !only_trivia(tail, sql.data() + sql.size())) {
      sqlite3_finalize(stmt_);  // no destructor runs for a constructor that throws
      throw DbError("You can only execute one statement at a time.");
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  void bind(const Json& params) {
    if (!params.is_array()) throw DbError("parameters are not a list");
    const int expected = stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0;
    if (params.size() != static_cast<std::size_t>(expected)) {
      throw DbError(lib::pyformat("Incorrect number of bindings supplied. The current statement uses %s, and there are %s supplied.",
                                  expected, static_cast<std::int64_t>(params.size())));
    }
    int index = 0;
    for (const auto& value : params) bind_one(++index, value);
  }

  // SQLITE_ROW or SQLITE_DONE; anything else is an error.
  bool step() {
    if (!stmt_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError(sqlite3_errmsg(db_));
  }

  Json row_map() const {
    Json row = Json::object();
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(stmt_, i);
      if (!name) throw DbError("out of memory");
      std::string key = utf8_text(name, std::strlen(name), nullptr);
      Json value = column_value(i, key);
      row[std::move(key)] = std::move(value);
    }
    return row;
  }

 private:
  void check_bind(int rc, int index) {
    if (rc != SQLITE_OK) {
      throw DbError(lib::pyformat("Error binding parameter %s: %s", index, std::string(sqlite3_errmsg(db_))));
    }
  }

  void bind_one(int index, const Json& value) {
    switch (value.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        check_bind(sqlite3_bind_null(stmt_, index), index);
        return;
      case Json::value_t::boolean:
        check_bind(sqlite3_bind_int64(stmt_, index, value.get<bool>() ? 1 : 0), index);
        return;
      case Json::value_t::number_integer:
        check_bind(sqlite3_bind_int64(stmt_, index, value.get<std::int64_t>()), index);
        return;
      case Json::value_t::number_unsigned: {
        const auto whole = value.get<std::uint64_t>();
        if (whole > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          throw DbError(lib::pyformat("Error binding parameter %s: integer too large for an SQLite INTEGER", index));
        }
        check_bind(sqlite3_bind_int64(stmt_, index, static_cast<std::int64_t>(whole)), index);
        return;
      }
      case Json::value_t::number_float:
        check_bind(sqlite3_bind_double(stmt_, index, value.get<double>()), index);
        return;
      case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
                   index);
        return;
      }
      case Json::value_t::binary: {
        const auto& bytes = value.get_binary();
        // A null data pointer would bind NULL: empty bytes stay an empty BLOB.
        check_bind(bytes.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                                 : sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT),
                   index);
        return;
      }
      case Json::value_t::array:
      case Json::value_t::object:
        throw DbError(lib::pyformat("Error binding parameter %s: type '%s' is not supported", index,
                                    value.is_array() ? "list" : "dict"));
    }
    throw DbError(lib::pyformat("Error binding parameter %s: type not supported", index));
  }

  Json column_value(int i, const std::string& name) const {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)));
      case SQLITE_FLOAT:
        return Json(sqlite3_column_double(stmt_, i));
      case SQLITE_TEXT: {
        const auto* text = sqlite3_column_text(stmt_, i);
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
        if (!text && size == 0) return Json(std::string());
        if (!text) throw DbError(sqlite3_errmsg(db_));
        return Json(utf8_text(reinterpret_cast<const char*>(text), size, &name));
      }
      case SQLITE_BLOB: {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
        if (!data && size != 0) throw DbError(sqlite3_errmsg(db_));
        return Json::binary(std::vector<std::uint8_t>(data, data + size));
      }
      default:
        return Json(nullptr);
    }
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void run(const Conn& conn, const std::string& sql, const Json& params) {
  Statement statement(open_handle(conn), sql);
  statement.bind(params);
  while (statement.step()) {
  }
}

// The standard text of a record-level value; SQL NULL only where asked.
Json text_form(const Json& value, bool null_as_null = false) {
  if (value.is_null() && null_as_null) return Json(nullptr);
  if (value.is_string()) return value;
  return Json(lib::value_text::str(value));
}

std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += '?';
  }
  return out;
}

std::string column_list(const std::vector<std::string>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ", ";
    out += columns[i];
  }
  return out;
}

std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  keys.reserve(record.size());
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

void check_records(const Json& data) {
  for (const auto& record : data) {
    if (!record.is_object()) throw DbError("a record in the list is not a map");
  }
}

void write_rows(const Conn& conn, std::string_view verb, std::string_view table, const Json& data,
                bool is_replace) {
  std::vector<std::string> columns;
  std::string groups;
  Json params = Json::array();
  auto add_group = [&](std::size_t count) {
    if (!groups.empty()) groups += ", ";
    groups += '(';
    groups += placeholders(count);
    groups += ')';
  };

  if (data.is_object()) {
    columns = keys_of(data);
    for (const auto& item : data.items()) params.push_back(text_form(item.value(), is_replace));
    add_group(columns.size());
  } else if (data.is_array()) {
    check_records(data);
    if (!data.empty()) {
      if (is_replace) {
        for (const auto& record : data) {
          for (const auto& item : record.items()) {
            if (std::find(columns.begin(), columns.end(), item.key()) == columns.end()) {
              columns.push_back(item.key());
            }
          }
        }
        for (const auto& record : data) {
          for (const auto& column : columns) {
            const auto found = record.find(column);
            params.push_back(found == record.end() ? Json(nullptr) : text_form(*found, true));
          }
          add_group(columns.size());
        }
      } else {
        columns = keys_of(data.front());
        for (const auto& record : data) {
          // Values are matched to columns by place: other keys would land in the wrong column.
          if (keys_of(record) != columns) throw DbError("records of one insert must list the same keys in the same order");
          for (const auto& item : record.items()) params.push_back(text_form(item.value()));
          add_group(record.size());
        }
      }
    }
  } else {
    return;
  }
  if (columns.empty()) throw DbError(lib::pyformat("no column to write into %s", std::string(table)));

  std::string sql(verb);
  sql += " INTO ";
  sql += table;
  sql += " (";
  sql += column_list(columns);
  sql += ") VALUES ";
  sql += groups;
  run(conn, sql, params);
}

// " = ?" or " IN (?, ...)" for one value or a list, with its bound texts.
std::string condition(std::string_view record_key, const Json& record_value, Json& params) {
  std::string sql(record_key);
  if (record_value.is_array()) {
    sql += " IN (";
    sql += placeholders(record_value.size());
    sql += ')';
    for (const auto& value : record_value) params.push_back(text_form(value));
  } else {
    sql += " = ?";
    params.push_back(text_form(record_value));
  }
  return sql;
}

// "UPDATE t SET a = ?, b = ?" with the record's texts; empty when nothing to set.
std::string update_head(std::string_view table, const Json& record, Json& params) {
  if (!record.is_object()) throw DbError("the record is not a map");
  if (record.empty()) return {};
  std::string sql = "UPDATE ";
  sql += table;
  sql += " SET ";
  bool first = true;
  for (const auto& item : record.items()) {
    if (!first) sql += ", ";
    first = false;
    sql += item.key();
    sql += " = ?";
    params.push_back(text_form(item.value()));
  }
  return sql;
}

}  // namespace

Connection::~Connection() {
  if (handle_) sqlite3_close_v2(handle_);
}

void Connection::close() noexcept {
  if (!handle_) return;
  if (!sqlite3_get_autocommit(handle_)) {
    if (sqlite3_exec(handle_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  }
  sqlite3_close_v2(handle_);
  handle_ = nullptr;
}

Conn get_conn(const std::string& path, std::chrono::milliseconds busy_timeout) {
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  auto conn = std::make_shared<Connection>(handle);
  if (rc != SQLITE_OK) {
    throw DbError(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
  }
  const auto ms = busy_timeout.count();
  sqlite3_busy_timeout(handle, static_cast<int>(std::clamp<decltype(ms)>(ms, 0, std::numeric_limits<int>::max())));
  return conn;
}

void execute(const Conn& conn, std::string_view sql, const Json& sql_params) {
  run(conn, std::string(sql), sql_params);
}

void close(const Conn& conn) noexcept {
  if (conn) conn->close();
}

Json select_one(const Conn& conn, std::string_view sql, const Json& sql_params) {
  Statement statement(open_handle(conn), std::string(sql));
  statement.bind(sql_params);
  if (!statement.step()) return Json(nullptr);
  return statement.row_map();
}

Json select(const Conn& conn, std::string_view sql, const Json& sql_params) {
  Statement statement(open_handle(conn), std::string(sql));
  statement.bind(sql_params);
  Json rows = Json::array();
  while (statement.step()) rows.push_back(statement.row_map());
  return rows;
}

Json select_one_by_table_name(const Conn& conn, std::string_view table_name) {
  return select_one(conn, "SELECT * FROM " + std::string(table_name));
}

Json select_by_table_name(const Conn& conn, std::string_view table_name) {
  return select(conn, "SELECT * FROM " + std::string(table_name));
}

void insert(const Conn& conn, std::string_view table, const Json& data) {
  write_rows(conn, "INSERT", table, data, false);
}

void insert_or_update(const Conn& conn, std::string_view table, const Json& data) {
  write_rows(conn, "REPLACE", table, data, true);
}

void delete_by_item(const Conn& conn, std::string_view table, std::string_view record_key,
                    const Json& record_value) {
  if (record_value.is_array() && record_value.empty()) {
    throw DbError(lib::pyformat("no value to delete by in %s", std::string(table)));
  }
  Json params = Json::array();
  std::string sql = "DELETE FROM " + std::string(table) + " WHERE " + condition(record_key, record_value, params);
  run(conn, sql, params);
}

void delete_by_id(const Conn& conn, std::string_view table, const Json& record_id) {
  delete_by_item(conn, table, "id", record_id);
}

void update_by_item(const Conn& conn, std::string_view table, const Json& record, std::string_view record_key,
                    const Json& record_value) {
  Json params = Json::array();
  std::string sql = update_head(table, record, params);
  if (sql.empty()) return;
  Json value = record_value;
  if (value.is_array()) {
    for (const auto& element : value) {
      if (!element.is_string()) throw DbError("a value of the list to update by is not a text");
    }
    if (value.empty()) value.push_back("");
  }
  sql += " WHERE ";
  sql += condition(record_key, value, params);
  run(conn, sql, params);
}

void update_by_id(const Conn& conn, std::string_view table, const Json& record, const Json& record_id) {
  update_by_item(conn, table, record, "id", record_id);
}

void update_by_where(const Conn& conn, std::string_view table, const Json& record, std::string_view where_sql,
                     const Json& where_params) {
  Json params = Json::array();
  std::string sql = update_head(table, record, params);
  if (sql.empty()) return;
  if (!where_params.is_array()) throw DbError("parameters are not a list");
  sql += " WHERE ";
  sql += where_sql;
  for (const auto& value : where_params) params.push_back(text_form(value));
  run(conn, sql, params);
}

}  // namespace dao::db::db
