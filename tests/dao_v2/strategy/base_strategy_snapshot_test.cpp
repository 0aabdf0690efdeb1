/*
 * Runs the strategy's saving and loading of its record against a real database file in a temporary
 * directory. The fixture creates the table with one row for the key sid and points the
 * process-wide db_path at the file. A save passes its record through update_db_data and merges it
 * into the stored one, and stored reads the result back. The path setting outlives the fixture, so
 * TearDown has to clear it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao/db/db.h"
#include "dao_v2/strategy/base_strategy.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

using dao_v2::strategy::base_strategy::BaseStrategy;
using lib::Json;
namespace db = dao::db::db;

// A kind whose save hook takes a second, so saves can overlap.
class SlowSaver : public BaseStrategy {
 public:
  using BaseStrategy::BaseStrategy;
  // The records that reached the hook, noted before its wait, so a save still under way is counted
  // too.
  std::vector<Json> hooked;
  asio::awaitable<Json> update_db_data(Json info_data) override {
    hooked.push_back(info_data);
    co_await lib::time_util::wait_for(std::chrono::seconds(1));
    co_return info_data;
  }
};

class Snapshots : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~Snapshots() override { lib::time_util::reset_for_tests(); }

  void SetUp() override {
    path = (dir.path() / "host.db").string();
    auto conn = db::get_conn(path);
    db::execute(conn, "CREATE TABLE strategy (uid INTEGER, key TEXT, value TEXT)");
    db::execute(conn, "INSERT INTO strategy VALUES (3, 'sid', '{\"a\": 1, \"b\": 2}')");
    db::close(conn);
    conf::process_config::get().db_path.set(path);
    strategy = std::make_shared<SlowSaver>(Json::object(), std::weak_ptr<dao_v2::strategy::base_strategy::StrategyMaster>(), "sid");
    strategy->support_save_to_db = true;
  }
  void TearDown() override { conf::process_config::get().db_path.set(std::nullopt); }
  void spawn_save(Json record) {
    asio::co_spawn(*loop, strategy->save_data_to_db(std::move(record)), asio::detached);
  }
  Json stored() { return clock.drive(loop, strategy->read_data_from_db()); }

  support::TempDir dir;
  std::string path;
  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  support::ManualClock clock{1700000000.0, 1700000000.0};
  std::shared_ptr<SlowSaver> strategy;
};

TEST_F(Snapshots, SavesMergeAndASaveDuringASaveIsWrittenAfterIt) {
  spawn_save(Json{{"b", 3}, {"c", 4}});
  clock.advance(*loop, 200ms);
  // Two more while the first runs: the latest is kept and written after it.
  spawn_save(Json{{"d", 5}});
  // Only one save can be parked behind the running one, so e replaces d and d never reaches the
  // hook. The merge goes key by key: b changes from 2 to 3, a stays, and c and e are added.
  spawn_save(Json{{"e", 6}});
  clock.advance(*loop, 3s);
  EXPECT_FALSE(strategy->save_state);
  EXPECT_EQ(stored(), Json::parse(R"({"a": 1, "b": 3, "c": 4, "e": 6})"));
  EXPECT_EQ(strategy->hooked.size(), 2u);
}

TEST_F(Snapshots, NothingWithoutTheSwitchOrAUsableTarget) {
  strategy->support_save_to_db = false;
  clock.drive(loop, strategy->save_data_to_db(Json{{"z", 1}}));
  // Reading is switched off as well, so null here does not yet show that the save was dropped. The
  // read after switching it on again does.
  EXPECT_EQ(stored(), nullptr);
  strategy->support_save_to_db = true;
  EXPECT_EQ(stored(), Json::parse(R"({"a": 1, "b": 2})"));

  // No such file: no database is created behind the host's back.
  const std::string missing = (dir.path() / "none.db").string();
  conf::process_config::get().db_path.set(missing);
  clock.drive(loop, strategy->save_data_to_db(Json{{"z", 1}}));
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(stored(), nullptr);

  conf::process_config::get().db_path.set(path);
  clock.drive(loop, strategy->save_data_to_db(Json::array({1})));
  strategy->strategy_id = "other";
  clock.drive(loop, strategy->save_data_to_db(Json{{"z", 1}}));
  // The id is put back before reading, because the check is that the save under another id left
  // the sid row alone.
  strategy->strategy_id = "sid";
  EXPECT_EQ(stored(), Json::parse(R"({"a": 1, "b": 2})"));
  EXPECT_EQ(strategy->hooked.size(), 2u);  // the list never reached the hook
}

}  // namespace
