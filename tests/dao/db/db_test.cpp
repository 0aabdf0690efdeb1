/*
 * Runs the database functions of dao::db::db against a real SQLite file and checks what they
 * store, return, refuse and commit. Each test gets its own fixture object with one open
 * connection, and tests about locking or visibility open further connections to the same path. Two
 * ways of passing values run through the checks: parameters given to execute and select keep their
 * JSON kind, while record values given to insert and the update calls arrive as text. A column's
 * declared type may then convert that text, so many tables here use columns with no type to show
 * exactly what was bound. Failures are expected as DbError.
 */
#include "dao/db/db.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace db = dao::db::db;
using lib::Json;

namespace {

// The members depend on their declaration order: dir_ is initialised from temp_.path(), so temp_
// must come before it. conn_ stays empty until SetUp has built path_.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "local.db").string();
    conn_ = db::get_conn(path_);
  }
  // Runs before the fixture's members are destroyed, so this reference to the connection is given
  // up while temp_ still exists.
  void TearDown() override { conn_.reset(); }

  // Every row of a query, as SQLite's own typeof() and value.
  Json typed(const std::string& table, const std::string& column) {
    // The names are joined into the SQL as they stand, so pass only plain identifiers. Sorting by
    // rowid returns rows in insertion order here, which lets callers compare by index.
    return db::select(conn_, "SELECT typeof(" + column + ") AS t, " + column + " AS v FROM " + table +
                                 " ORDER BY rowid");
  }

  std::int64_t count(const std::string& table) {
    // count(*) yields one row even for an empty table, so the lookup of "n" never meets the null
    // that select_one returns when no row matches.
    return db::select_one(conn_, "SELECT count(*) AS n FROM " + table)["n"].get<std::int64_t>();
  }

  support::TempDir temp_;
  const std::filesystem::path dir_ = temp_.path();
  std::string path_;
  db::Conn conn_;
};

// Turns a failure into its message so that a test can compare it. Only DbError is caught; another
// exception type escapes and fails the test. The fixed text returned on success lets a caller
// assert that some error occurred without fixing its wording.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const db::DbError& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace

TEST_F(DbTest, RowMapsCarryTheStoredKinds) {
  db::execute(conn_, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, price REAL, raw BLOB, other)");
  db::execute(conn_, "INSERT INTO t VALUES (?, ?, ?, ?, ?)",
              Json::array({1, "下单", 0.1, Json::binary({0x00, 0xff}), nullptr}));
  // Covers the conversions at the edges: the integer 2 goes into a REAL column, and an empty blob
  // must come back as a blob and not as NULL.
  db::execute(conn_, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", Json::array({2, "", 2, Json::binary({}), true}));

  const Json rows = db::select(conn_, "SELECT * FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  const Json& first = rows[0];
  Json expected = Json::object();
  expected["id"] = 1;
  expected["name"] = "下单";
  expected["price"] = 0.1;
  expected["raw"] = Json::binary({0x00, 0xff});
  expected["other"] = nullptr;
  EXPECT_EQ(first, expected);
  EXPECT_EQ(first.begin().key(), "id");
  // Together with the check on the first key this shows that keys follow column order. Sorted by
  // name, the last key would be "raw".
  EXPECT_EQ((--first.end()).key(), "other");
  EXPECT_TRUE(first["id"].is_number_integer());
  EXPECT_TRUE(first["price"].is_number_float());
  EXPECT_EQ(first["raw"], Json::binary({0x00, 0xff}));
  EXPECT_TRUE(first["other"].is_null());
  EXPECT_EQ(rows[1]["price"], Json(2.0));  // REAL affinity
  EXPECT_TRUE(rows[1]["price"].is_number_float());
  EXPECT_EQ(rows[1]["raw"], Json::binary({}));
  EXPECT_EQ(rows[1]["other"], Json(1));  // a boolean parameter is stored as 1

  EXPECT_EQ(db::select_one(conn_, "SELECT name FROM t WHERE id = ?", Json::array({2})), Json({{"name", ""}}));
  // No match gives null from select_one but an empty array from select, so callers must test for
  // the two differently.
  EXPECT_EQ(db::select_one(conn_, "SELECT * FROM t WHERE id = ?", Json::array({3})), Json(nullptr));
  EXPECT_EQ(db::select(conn_, "SELECT * FROM t WHERE id > 5"), Json::array());
  EXPECT_EQ(db::select_by_table_name(conn_, "t"), rows);
  EXPECT_EQ(db::select_one_by_table_name(conn_, "t")["id"], Json(1));
}

TEST_F(DbTest, RepeatedColumnNameKeepsFirstPlaceAndLaterValue) {
  // The row is filled from left to right: a=1, b=2, then a is overwritten with 3 without moving
  // behind b.
  const Json row = db::select_one(conn_, "SELECT 1 AS a, 2 AS b, 3 AS a");
  EXPECT_EQ(row.dump(), R"({"a":3,"b":2})");
}

TEST_F(DbTest, RecordValuesAreBoundAsTheirStandardText) {
  // The same kind of insert goes into three column types. The untyped one keeps the bound text
  // unchanged, and the other two show what SQLite makes of it.
  db::execute(conn_, "CREATE TABLE loose (v)");
  db::execute(conn_, "CREATE TABLE real_col (v REAL)");
  db::execute(conn_, "CREATE TABLE int_col (v INTEGER)");
  struct Case {
    Json value;
    const char* loose;
  };
  // Each value stands beside the text insert must bind for it. Floats keep a mark of their kind,
  // so 3.0 gives "3.0" and not "3", and null becomes the word "None". A string at the top level is
  // bound bare, while one inside a list gets single quotes.
  const Case cases[] = {
      {0.1, "0.1"},      {1e-05, "1e-05"},     {3.0, "3.0"},     {1e16, "1e+16"}, {-7, "-7"},
      {true, "True"},    {false, "False"},     {nullptr, "None"}, {"文本", "文本"}, {Json::array({1, "x"}), "[1, 'x']"},
      {Json({{"k", 1}}), "{'k': 1}"},
  };
  for (const auto& c : cases) db::insert(conn_, "loose", Json({{"v", c.value}}));
  const Json rows = typed("loose", "v");
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["t"], "text") << cases[i].loose;
    EXPECT_EQ(rows[i]["v"], cases[i].loose);
  }

  // The declared type converts the text as it would a literal.
  db::insert(conn_, "real_col", Json({{"v", 0.1}}));
  // "42" converts to the integer 42, but "2.5" cannot become an integer without loss, so SQLite
  // keeps it as the real 2.5 even in this column.
  db::insert(conn_, "int_col", Json({{"v", 42}}));
  db::insert(conn_, "int_col", Json({{"v", 2.5}}));
  EXPECT_EQ(typed("real_col", "v"), Json::parse(R"([{"t": "real", "v": 0.1}])"));
  EXPECT_EQ(typed("int_col", "v"), Json::parse(R"([{"t": "integer", "v": 42}, {"t": "real", "v": 2.5}])"));

  // None against NULL.
  db::insert_or_update(conn_, "loose", Json({{"v", nullptr}}));
  // insert_or_update binds null as a real NULL, where insert stored the text "None" above.
  // Swapping one call for the other therefore changes what IS NULL finds.
  EXPECT_EQ(typed("loose", "v").back(), Json::parse(R"({"t": "null", "v": null})"));
}

TEST_F(DbTest, InsertListWritesOneStatement) {
  db::execute(conn_, "CREATE TABLE t (a, b, c)");
  db::insert(conn_, "t", Json::array({Json({{"a", 1}, {"b", 2}}), Json({{"a", 3}, {"b", 4}})}));
  EXPECT_EQ(db::select(conn_, "SELECT * FROM t"),
            Json::parse(R"([{"a": "1", "b": "2", "c": null}, {"a": "3", "b": "4", "c": null}])"));

  // Later records that differ from the first are refused whole, never written in wrong columns.
  const Json mismatched[] = {
      Json::array({Json({{"a", 5}, {"b", 6}}), Json({{"b", 7}, {"c", 8}})}),
      Json::array({Json({{"a", 5}, {"b", 6}}), Json({{"b", 7}, {"a", 8}})}),
      Json::array({Json({{"a", 5}, {"b", 6}}), Json({{"a", 7}})}),
      Json::array({Json({{"a", 5}}), Json({{"a", 7}, {"b", 8}})}),
      Json::array({Json({{"a", 5}}), 7}),
  };
  // Keys must agree with the first record in number, name and order: even {b, a} after {a, b} is
  // refused.
  for (const auto& data : mismatched) EXPECT_THROW(db::insert(conn_, "t", data), db::DbError) << data.dump();
  // Differing keys are allowed for insert_or_update, but an element that is not an object still
  // fails.
  EXPECT_THROW(db::insert_or_update(conn_, "t", Json::array({Json({{"a", 1}}), 2})), db::DbError);
  // Still the two rows from the first insert, so the valid leading record of a refused list was
  // not written either.
  EXPECT_EQ(count("t"), 2);
}

TEST_F(DbTest, InsertOrUpdateUnitesTheKeysAndReplaces) {
  db::execute(conn_, "CREATE TABLE t (a, b, c, UNIQUE (a))");
  // The columns are the union a, b, c, and a key that a record lacks becomes NULL. The first
  // record is written as ("1", "2", NULL) and the second as (NULL, "3", "4").
  db::insert_or_update(conn_, "t", Json::array({Json({{"a", 1}, {"b", 2}}), Json({{"b", 3}, {"c", 4}})}));
  EXPECT_EQ(db::select(conn_, "SELECT * FROM t ORDER BY rowid"),
            Json::parse(R"([{"a": "1", "b": "2", "c": null}, {"a": null, "b": "3", "c": "4"}])"));

  // The row holding a = "1" is replaced, the rest stands.
  db::insert_or_update(conn_, "t", Json({{"a", 1}, {"b", "new"}}));
  EXPECT_EQ(db::select(conn_, "SELECT a, b, c FROM t ORDER BY b"),
            Json::parse(R"([{"a": null, "b": "3", "c": "4"}, {"a": "1", "b": "new", "c": null}])"));
}

TEST_F(DbTest, OtherKindsOfDataWriteNothingAndEmptyRecordsFail) {
  db::execute(conn_, "CREATE TABLE t (a)");
  for (const Json& data : {Json(5), Json("text"), Json(nullptr), Json(true), Json(0.5)}) {
    EXPECT_NO_THROW(db::insert(conn_, "t", data));
    EXPECT_NO_THROW(db::insert_or_update(conn_, "t", data));
  }
  // Even a table that does not exist: no statement is built for such data.
  EXPECT_NO_THROW(db::insert(conn_, "missing", Json(5)));

  for (const Json& data : {Json::object(), Json::array(), Json::array({Json::object()}),
                           Json::array({Json::object(), Json::object()})}) {
    // Having the right outer shape is not enough: an object or list that yields no columns is an
    // error, while a plain number or text above is silently ignored.
    EXPECT_THROW(db::insert(conn_, "t", data), db::DbError) << data.dump();
    EXPECT_THROW(db::insert_or_update(conn_, "t", data), db::DbError) << data.dump();
  }
  EXPECT_EQ(count("t"), 0);
}

TEST_F(DbTest, DeleteByItemAndById) {
  db::execute(conn_, "CREATE TABLE t (id, name)");
  // The count before each insert numbers the rows 1 to 5. The id column has no type, so the ids
  // are stored as the texts "1" to "5".
  for (const char* name : {"a", "b", "c", "d", "e"}) db::insert(conn_, "t", Json({{"id", count("t") + 1}, {"name", name}}));

  db::delete_by_item(conn_, "t", "name", "a");
  // A list deletes the rows equal to any of its elements; "zz" matches nothing and causes no
  // error.
  db::delete_by_item(conn_, "t", "name", Json::array({"b", "d", "zz"}));
  // Comparing against an untyped column converts nothing, so an id bound as the integer 5 would
  // miss this row.
  db::delete_by_id(conn_, "t", 5);  // bound as "5", stored as "5"
  EXPECT_EQ(db::select(conn_, "SELECT name FROM t"), Json::parse(R"([{"name": "c"}])"));

  // An empty list is an error for deletion, whereas update_by_item accepts one and treats it as a
  // list holding one empty text.
  EXPECT_THROW(db::delete_by_item(conn_, "t", "name", Json::array()), db::DbError);
  EXPECT_THROW(db::delete_by_id(conn_, "t", Json::array()), db::DbError);
  EXPECT_EQ(count("t"), 1);
}

TEST_F(DbTest, UpdateByItemIdAndWhere) {
  // The INTEGER type turns the bound id texts back into numbers, which the sorting in notes() and
  // the comparison id >= ? rely on.
  db::execute(conn_, "CREATE TABLE t (id INTEGER, name, note)");
  db::insert(conn_, "t",
             Json::array({Json({{"id", 1}, {"name", "a"}, {"note", ""}}), Json({{"id", 2}, {"name", ""}, {"note", ""}}),
                          Json({{"id", 3}, {"name", "c"}, {"note", ""}})}));
  auto notes = [&] {
    Json out = Json::array();
    for (const auto& row : db::select(conn_, "SELECT note FROM t ORDER BY id")) out.push_back(row["note"]);
    return out;
  };

  db::update_by_item(conn_, "t", Json({{"note", "x"}}), "name", "a");
  EXPECT_EQ(notes(), Json::array({"x", "", ""}));
  db::update_by_item(conn_, "t", Json({{"note", 0.5}}), "name", Json::array({"a", "c"}));
  EXPECT_EQ(notes(), Json::array({"0.5", "", "0.5"}));
  db::update_by_item(conn_, "t", Json({{"note", "empty"}}), "name", Json::array());  // stands for [""]
  // Only row 2 has an empty name, so it alone changes.
  EXPECT_EQ(notes(), Json::array({"0.5", "empty", "0.5"}));
  // Updates follow insert in writing null as the text "None". The new name "z" also sets up the
  // next condition.
  db::update_by_id(conn_, "t", Json({{"note", nullptr}, {"name", "z"}}), 3);
  EXPECT_EQ(db::select_one(conn_, "SELECT name, note FROM t WHERE id = 3"), Json({{"name", "z"}, {"note", "None"}}));

  // Rows 2 and 3 satisfy id >= 2, but row 3 is now named "z", so only row 2 gets "w". The record's
  // value and the clause's own parameters must each reach the right placeholders for this to hold.
  db::update_by_where(conn_, "t", Json({{"note", "w"}}), "id >= ? AND name <> ?", Json::array({2, "z"}));
  EXPECT_EQ(notes(), Json::array({"0.5", "w", "None"}));

  // A list element that is not a text fails before any statement.
  EXPECT_THROW(db::update_by_item(conn_, "t", Json({{"note", "bad"}}), "id", Json::array({"1", 2})), db::DbError);
  // "1" alone would have matched row 1, so the unchanged notes show that the list is checked
  // before anything is written.
  EXPECT_EQ(notes(), Json::array({"0.5", "w", "None"}));

  // An empty record builds no statement at all, so even a broken one cannot fail.
  EXPECT_NO_THROW(db::update_by_item(conn_, "no_such_table", Json::object(), "id", Json::array({1})));
  EXPECT_NO_THROW(db::update_by_id(conn_, "no_such_table", Json::object(), 1));
  EXPECT_NO_THROW(db::update_by_where(conn_, "no_such_table", Json::object(), "broken ((", Json::array({1})));
  EXPECT_EQ(notes(), Json::array({"0.5", "w", "None"}));

  EXPECT_THROW(db::update_by_where(conn_, "t", Json({{"note", "q"}}), "id = ?"), db::DbError);  // missing parameter
  EXPECT_EQ(notes(), Json::array({"0.5", "w", "None"}));
}

TEST_F(DbTest, HostileLookingValuesAreStoredAsPlainText) {
  db::execute(conn_, "CREATE TABLE t (k, v)");
  const std::string values[] = {
      "O'Brien said \"hi\", (then) left",
      "x'); DROP TABLE t; --",
      "1 OR 1=1",
      "?, ?",
      "/* not a comment */ ;",
  };
  // Each text serves as key and as value, so the later calls also have to match such texts in
  // their conditions.
  for (const auto& value : values) db::insert(conn_, "t", Json({{"k", value}, {"v", value}}));
  db::update_by_item(conn_, "t", Json({{"v", "') ; DELETE FROM t; --"}}), "k", values[1]);
  db::delete_by_item(conn_, "t", "k", "1 OR 1=1");
  // As a bound value this equals no key and deletes nothing. Read as SQL, its OR part would be
  // true for all rows.
  db::delete_by_item(conn_, "t", "k", Json::array({"x' OR 'a'='a"}));

  const Json rows = db::select(conn_, "SELECT k, v FROM t ORDER BY rowid");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["v"], values[0]);
  EXPECT_EQ(rows[1]["k"], values[1]);
  EXPECT_EQ(rows[1]["v"], "') ; DELETE FROM t; --");
  // The row for values[2] was deleted by its exact text, so from here the row index lags one
  // behind the array index.
  EXPECT_EQ(rows[2]["v"], values[3]);
  EXPECT_EQ(rows[3]["v"], values[4]);
}

TEST_F(DbTest, FailuresCarryTheDatabaseMessage) {
  db::execute(conn_, "CREATE TABLE t (a UNIQUE)");
  db::execute(conn_, "INSERT INTO t VALUES (?)", Json::array({1}));

  EXPECT_NE(error_of([&] { db::execute(conn_, "SELEC 1"); }).find("syntax error"), std::string::npos);
  EXPECT_EQ(error_of([&] { db::select(conn_, "SELECT * FROM nope"); }), "no such table: nope");
  EXPECT_EQ(error_of([&] { db::insert(conn_, "t", Json({{"zz", 1}})); }), "table t has no column named zz");
  // execute keeps the integer kind, so this 1 collides with the 1 already stored. The same value
  // through insert would be the text "1", which differs from it in an untyped column.
  EXPECT_EQ(error_of([&] { db::execute(conn_, "INSERT INTO t VALUES (?)", Json::array({1})); }),
            "UNIQUE constraint failed: t.a");
  // The number of parameters must match the placeholders exactly: one too many fails here and one
  // too few fails next.
  EXPECT_NE(error_of([&] { db::execute(conn_, "INSERT INTO t VALUES (?)", Json::array({1, 2})); }), "<no error>");
  EXPECT_NE(error_of([&] { db::execute(conn_, "INSERT INTO t VALUES (?)"); }), "<no error>");
  // Objects and arrays have no SQLite kind to be bound as, so execute refuses them, although
  // insert accepts them as record values and writes them as text.
  EXPECT_NE(error_of([&] { db::execute(conn_, "INSERT INTO t VALUES (?)", Json::array({Json::object()})); }),
            "<no error>");
  EXPECT_NE(error_of([&] { db::execute(conn_, "INSERT INTO t VALUES (?)", Json::array({Json::array()})); }),
            "<no error>");

  // A second statement is refused before the first runs.
  EXPECT_NE(error_of([&] { db::execute(conn_, "INSERT INTO t VALUES (5); DROP TABLE t"); }), "<no error>");
  // The row with 5 is absent and t still exists, so neither statement took effect.
  EXPECT_EQ(count("t"), 1);
  // Trailing blanks, semicolons and comments are not a second statement.
  EXPECT_NO_THROW(db::execute(conn_, "INSERT INTO t VALUES (6);  ; -- done\n /* end */ "));
  EXPECT_EQ(count("t"), 2);

  // Text that is not UTF-8 is refused on reading.
  db::execute(conn_, "CREATE TABLE raw (v)");
  // The cast relabels the two bytes as text without checking them. Since 0xff never occurs in
  // UTF-8, the write succeeds and the error appears only when the value is read.
  db::execute(conn_, "INSERT INTO raw VALUES (CAST(? AS TEXT))", Json::array({Json::binary({0x61, 0xff})}));
  EXPECT_NE(error_of([&] { db::select(conn_, "SELECT v FROM raw"); }), "<no error>");
}

TEST_F(DbTest, OpeningFailsForAPathThatCannotHoldADatabase) {
  // SQLite creates a missing database file but not a missing directory, so opening fails.
  EXPECT_EQ(error_of([&] { db::get_conn((dir_ / "missing" / "x.db").string()); }), "unable to open database file");
}

TEST_F(DbTest, StatementsCommitOnCompletion) {
  db::execute(conn_, "CREATE TABLE t (a)");
  db::insert(conn_, "t", Json({{"a", 1}}));
  const db::Conn other = db::get_conn(path_);
  // A second connection sees only committed data, so the insert must have committed without an
  // explicit COMMIT.
  EXPECT_EQ(db::select(other, "SELECT a FROM t"), Json::parse(R"([{"a": "1"}])"));
}

TEST_F(DbTest, CloseCommitsAndIsSafeToRepeat) {
  db::execute(conn_, "CREATE TABLE t (a)");
  // With a transaction open, the insert no longer commits by itself, and the row survives only if
  // close commits it.
  db::execute(conn_, "BEGIN");
  db::insert(conn_, "t", Json({{"a", "kept"}}));
  db::close(conn_);
  db::close(conn_);
  db::close(nullptr);
  // The Conn object outlives the close and only its handle becomes null. Later use is therefore
  // reported as an error.
  EXPECT_EQ(conn_->handle(), nullptr);
  EXPECT_EQ(error_of([&] { db::select(conn_, "SELECT 1"); }), "Cannot operate on a closed database.");
  EXPECT_THROW(db::execute(nullptr, "SELECT 1"), db::DbError);

  conn_ = db::get_conn(path_);
  // The reopened file holds the row, which proves that close committed the open transaction.
  EXPECT_EQ(count("t"), 1);
}

TEST_F(DbTest, DroppedConnectionClosesAndRollsBackAnOpenTransaction) {
  db::execute(conn_, "CREATE TABLE t (a)");
  {
    db::Conn writer = db::get_conn(path_);
    // Both copies share one connection, which is released only when the last holder goes at the
    // end of the block. No close is called, so the pending insert is rolled back, the opposite of
    // what close does.
    db::Conn second_holder = writer;
    db::execute(writer, "BEGIN");
    db::insert(writer, "t", Json({{"a", "lost"}}));
  }
  EXPECT_EQ(count("t"), 0);
  // The dropped connection released its lock: writing works at once.
  db::insert(conn_, "t", Json({{"a", "ok"}}));
  EXPECT_EQ(count("t"), 1);
}

TEST_F(DbTest, LockHeldElsewhereFailsAfterTheBusyTimeout) {
  db::execute(conn_, "CREATE TABLE t (a)");
  db::execute(conn_, "BEGIN EXCLUSIVE");
  // Opening has to succeed even while the file is locked; the failure is expected at the first
  // read. The short timeout keeps the wait, and so the test, brief.
  const db::Conn other = db::get_conn(path_, std::chrono::milliseconds(20));
  EXPECT_EQ(error_of([&] { db::select(other, "SELECT * FROM t"); }), "database is locked");
  db::execute(conn_, "COMMIT");
  // The failed read leaves the connection usable, and the same query works once the lock is gone.
  EXPECT_EQ(db::select(other, "SELECT * FROM t"), Json::array());
}

TEST_F(DbTest, StrategyRowReadAndWrittenBack) {
  // The host's table; the engine only reads a row by key and rewrites its value.
  db::execute(conn_, "CREATE TABLE strategy (uid TEXT, key TEXT, value TEXT, extra)");
  db::execute(conn_, "INSERT INTO strategy VALUES ('u1', 's1', NULL, 9), ('u2', 's2', '{}', 8)");

  const db::Conn reader = db::get_conn(path_);
  const Json row = db::select_one(reader, "SELECT * FROM strategy WHERE key = ?", Json::array({"s1"}));
  ASSERT_TRUE(row.is_object());
  // The exact dump checks column order and kinds at once: NULL stays null and the 9 in the untyped
  // column stays a number.
  EXPECT_EQ(row.dump(), R"({"uid":"u1","key":"s1","value":null,"extra":9})");

  const db::Conn saver = db::get_conn(path_);
  // The JSON document is passed as a string and stored as such, not parsed. uid and key come from
  // the row just read, so only that row is rewritten and s2 keeps "{}".
  db::execute(saver, "UPDATE strategy SET value = ? WHERE uid = ? AND key = ?",
              Json::array({R"({"step": 1, "名": "值"})", row["uid"], row["key"]}));
  db::close(saver);
  EXPECT_EQ(db::select(conn_, "SELECT value FROM strategy ORDER BY key"),
            Json::parse(R"([{"value": "{\"step\": 1, \"名\": \"值\"}"}, {"value": "{}"}])"));
}

TEST_F(DbTest, CloseThatCannotCommitReportsNothingAndKeepsTheConnection) {
  db::execute(conn_, "CREATE TABLE t (a)");
  const db::Conn reader = db::get_conn(path_);
  // A plain BEGIN takes no lock by itself, so the select that follows is needed to acquire one.
  db::execute(reader, "BEGIN");
  db::select(reader, "SELECT * FROM t");  // the read transaction keeps its shared lock

  const db::Conn writer = db::get_conn(path_, std::chrono::milliseconds(20));
  db::execute(writer, "BEGIN");
  // Writing can begin beside a reader, so this succeeds. Only the commit needs the file
  // exclusively, which the reader's shared lock prevents.
  db::insert(writer, "t", Json({{"a", "pending"}}));
  EXPECT_NO_THROW(db::close(writer));
  // close does not throw when its commit is blocked, so the handle is the caller's only sign that
  // the connection is still open with its row pending.
  EXPECT_NE(writer->handle(), nullptr);

  db::execute(reader, "COMMIT");
  // With the reader finished, a second close can commit and release the handle, and the pending
  // row is not lost.
  db::close(writer);
  EXPECT_EQ(writer->handle(), nullptr);
  EXPECT_EQ(count("t"), 1);
}
