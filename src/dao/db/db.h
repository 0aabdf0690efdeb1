// The engine's only access to its local SQLite database, the file the host
// creates and fills. Free operations over an explicit connection; nothing is
// kept between calls and nothing is logged.
//
// Every operation runs its statement to completion on the calling thread and
// returns: they are plain functions, not coroutines, since none of them would
// ever suspend. A statement waiting on a lock the host holds blocks its
// thread for at most the connection's busy timeout (BUSY_TIMEOUT unless the
// opener asks for another), then fails with the database's "locked" error.
//
// Values are lib::Json. Read back: NULL -> null, INTEGER -> int64, REAL ->
// double, TEXT -> string (strict UTF-8), BLOB -> binary. Rows become ordered
// objects keyed by result-column name; a repeated name keeps its first place
// and the later column's value.
//
// Table and column names (`table`, `table_name`, `record_key`, record keys,
// `where_sql`) are written into the statement exactly as the calling code
// spells them and must never come from outside input. Every value travels as
// a bound parameter.
//
// `execute` and `select*` bind their parameters as they are (null, integer,
// double, text, binary; a boolean as 0 or 1). The record-level operations bind
// every value as its standard text (lib::value_text::str: 0.1 -> "0.1",
// true -> "True", null -> "None", maps and lists in their bracketed text), so
// the column's declared type converts it as it would a text literal; only
// `insert_or_update` binds null as SQL NULL.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/json.h"

struct sqlite3;

namespace dao::db::db {

// Long enough to ride out a host's short write, short enough not to stall a loop.
inline constexpr std::chrono::milliseconds BUSY_TIMEOUT{1000};

// Any failure of the database, with its own message.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One open SQLite connection in autocommit mode. Closes itself (rolling back
// a transaction the caller left open) when its last holder lets it go.
class Connection {
 public:
  explicit Connection(sqlite3* handle) noexcept : handle_(handle) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Null once closed.
  sqlite3* handle() const noexcept { return handle_; }

  // Commits an open transaction, then closes; stops at the first step that
  // fails and reports nothing.
  void close() noexcept;

 private:
  sqlite3* handle_;
};

using Conn = std::shared_ptr<Connection>;

// Opens (creating an empty database when no file is there) for reading and
// writing; a new connection on every call.
Conn get_conn(const std::string& path, std::chrono::milliseconds busy_timeout = BUSY_TIMEOUT);

// Runs one statement; its rows are discarded.
void execute(const Conn& conn, std::string_view sql, const lib::Json& sql_params = lib::Json::array());

// A null connection is ignored; a closed one too. Never throws.
void close(const Conn& conn) noexcept;

// The first result row, or null when there is none.
lib::Json select_one(const Conn& conn, std::string_view sql, const lib::Json& sql_params = lib::Json::array());

// Every result row, in the database's order; an empty list when there is none.
lib::Json select(const Conn& conn, std::string_view sql, const lib::Json& sql_params = lib::Json::array());

lib::Json select_one_by_table_name(const Conn& conn, std::string_view table_name);
lib::Json select_by_table_name(const Conn& conn, std::string_view table_name);

// `data`: one record (columns in its key order) or a list of records that all
// list the first record's keys in its order, written by one INSERT. Any other
// kind of data writes nothing and is no error; no column at all is an error.
void insert(const Conn& conn, std::string_view table, const lib::Json& data);

// As insert, but one REPLACE; the columns of a list are the union of its
// records' keys in order of first appearance, a missing key is SQL NULL.
void insert_or_update(const Conn& conn, std::string_view table, const lib::Json& data);

// Deletes the rows whose `record_key` equals the value, or any element of a
// list (an empty list is an error).
void delete_by_item(const Conn& conn, std::string_view table, std::string_view record_key,
                    const lib::Json& record_value);
void delete_by_id(const Conn& conn, std::string_view table, const lib::Json& record_id);

// Sets the record's columns on the rows chosen as by delete_by_item; a list
// value must hold only texts, and an empty list stands for [""]. An empty
// record does nothing.
void update_by_item(const Conn& conn, std::string_view table, const lib::Json& record,
                    std::string_view record_key, const lib::Json& record_value);
void update_by_id(const Conn& conn, std::string_view table, const lib::Json& record,
                  const lib::Json& record_id);

// Sets the record's columns on the rows satisfying `where_sql`, whose own
// parameters take `where_params` (as texts) after the SET values. An empty
// record does nothing.
void update_by_where(const Conn& conn, std::string_view table, const lib::Json& record,
                     std::string_view where_sql, const lib::Json& where_params = lib::Json::array());

}  // namespace dao::db::db
