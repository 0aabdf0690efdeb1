#include "dao_v2/strategy/snapshot_store.h"

#include <gtest/gtest.h>

#include <string>

#include "dao/db/db.h"
#include "support/temp_dir.h"

namespace store = dao_v2::strategy::snapshot_store;
namespace db = dao::db::db;
using lib::Json;

namespace {

// The host's table: the engine relies only on uid, key and value.
class SnapshotStore : public ::testing::Test {
 protected:
  void SetUp() override {
    path = (dir.path() / "host.db").string();
    auto conn = db::get_conn(path);
    db::execute(conn, "CREATE TABLE strategy (uid INTEGER, key TEXT, value TEXT, note TEXT)");
    db::close(conn);
  }
  void add_row(Json uid, Json key, Json value) {
    auto conn = db::get_conn(path);
    db::execute(conn, "INSERT INTO strategy (uid, key, value, note) VALUES (?, ?, ?, 'host')",
                Json::array({uid, key, value}));
    db::close(conn);
  }
  Json rows() {
    auto conn = db::get_conn(path);
    Json all = db::select(conn, "SELECT uid, key, value, note FROM strategy ORDER BY rowid");
    db::close(conn);
    return all;
  }
  support::TempDir dir;
  std::string path;
};

TEST_F(SnapshotStore, MergeCopiesTopLevelKeysAndReadsBack) {
  add_row(7, "s1", R"({"a": 1, "b": 2, "nested": {"x": 1, "y": 2}})");
  add_row(8, "s2", R"({"other": true})");
  EXPECT_EQ(store::merge(path, "strategy", "s1", Json::parse(R"({"b": 3, "c": 4, "nested": {"x": 9}})")),
            store::MergeResult::written);
  // Nested maps are replaced whole; the other row and the host's column stay.
  EXPECT_EQ(store::read(path, "strategy", "s1"), Json::parse(R"({"a": 1, "b": 3, "nested": {"x": 9}, "c": 4})"));
  EXPECT_EQ(store::read(path, "strategy", "s2"), Json::parse(R"({"other": true})"));
  EXPECT_EQ(rows()[0]["note"], "host");
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(SnapshotStore, StoredValuesThatAreNoObject) {
  struct Case {
    const char* name;
    Json stored;
    Json read;
    store::MergeResult result;
    Json after;  // the value column after a merge of {"k": 1}
  };
  const Json record = Json::parse(R"({"k": 1})");
  const std::vector<Case> cases{
      {"null value", nullptr, nullptr, store::MergeResult::written, R"({"k": 1})"},
      {"a list", "[1, 2]", nullptr, store::MergeResult::not_object, "[1, 2]"},
      {"no JSON", "{not json", nullptr, store::MergeResult::not_object, "{not json"},
      {"a number", "5", nullptr, store::MergeResult::not_object, "5"},
  };
  int uid = 1;
  for (const auto& c : cases) {
    const std::string key = std::string("k-") + c.name;
    add_row(uid++, key, c.stored);
    EXPECT_EQ(store::read(path, "strategy", key), c.read) << c.name;
    EXPECT_EQ(store::merge(path, "strategy", key, record), c.result) << c.name;
    auto conn = db::get_conn(path);
    Json row = db::select_one(conn, "SELECT value FROM strategy WHERE key = ?", Json::array({key}));
    db::close(conn);
    EXPECT_EQ(row["value"], c.after) << c.name;
  }
}

TEST_F(SnapshotStore, NoRowCreatesNothingAndKeysAreBound) {
  add_row(1, "s1", R"({"a": 1})");
  // A key that would break a statement built by pasting text.
  const Json hostile = "s1' OR '1'='1";
  EXPECT_EQ(store::merge(path, "strategy", hostile, Json::parse(R"({"z": 1})")), store::MergeResult::no_row);
  EXPECT_EQ(store::read(path, "strategy", hostile), nullptr);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(store::read(path, "strategy", "s1"), Json::parse(R"({"a": 1})"));
}

TEST_F(SnapshotStore, OnlyTheFirstRowOfAKeyIsReadAndUpdated) {
  add_row(5, "dup", R"({"n": 1})");
  add_row(6, "dup", R"({"n": 2})");
  EXPECT_EQ(store::read(path, "strategy", "dup"), Json::parse(R"({"n": 1})"));
  EXPECT_EQ(store::merge(path, "strategy", "dup", Json::parse(R"({"m": "新"})")), store::MergeResult::written);
  const Json all = rows();
  EXPECT_EQ(Json::parse(all[0]["value"].get<std::string>()), Json::parse(R"({"n": 1, "m": "新"})"));
  EXPECT_EQ(all[1]["value"], R"({"n": 2})");
}

TEST_F(SnapshotStore, FailuresOfTheDatabase) {
  // A missing table: the read gives null, the merge raises for its caller to log.
  EXPECT_EQ(store::read(path, "missing", "s1"), nullptr);
  EXPECT_THROW(store::merge(path, "missing", "s1", Json::object()), db::DbError);
  // A file that cannot be opened is raised by both.
  const std::string bad = (dir.path() / "no-such-dir" / "x.db").string();
  EXPECT_THROW(store::read(bad, "strategy", "s1"), db::DbError);
  EXPECT_THROW(store::merge(bad, "strategy", "s1", Json::object()), db::DbError);
}

}  // namespace
