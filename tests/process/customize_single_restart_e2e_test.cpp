// The single-class customized strategy restarted from its snapshot in the
// host's database file, through the real engine binary on the simulated
// exchange (a perpetual of its own; reached through the test build's runner
// double): an engine opens an entry and its take-profit/stop-loss record,
// then ends as a crash would; a new engine of the same start parameters
// resumes the book and the lists, places nothing twice, announces the ended
// order, sends each queued record once, and the ids of what comes next
// continue.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dao/db/db.h"
#include "support/customize_e2e.h"
#include "support/single_customize_double.h"
#include "support/temp_dir.h"

using namespace support::customize_e2e;

namespace {

namespace db = dao::db::db;

class CustomizeSingleRestartEndToEnd : public CustomizeEndToEnd {
 protected:
  // An engine of the case's own on the host's database file `store`, that took `start_command`.
  std::unique_ptr<TestHost> engine(const std::string& connect_id, const Json& start_command, const std::string& store) {
    std::unique_ptr<TestHost> out = launch_engine(exchange(), *feed_, connect_id);
    if (!out || !out->send_raw(text(Json{{"type", "data_path"}, {"data", store}}))) return nullptr;
    const Json answer = out->send_command(start_command).value_or(Json());
    if (answer.value("success", Json()) != true) {
      ADD_FAILURE() << "the engine refused " << text(start_command) << ": " << text(answer);
      return nullptr;
    }
    return out;
  }
};

TEST_F(CustomizeSingleRestartEndToEnd, ANewEngineResumesTheBookAndTheListsWithoutPlacingOrSendingTwice) {
  const Market m = contract("czsrestart", 100);
  support::TempDir dir;
  const std::string store = (dir.path() / "host.db").string();
  auto conn = db::get_conn(store);
  db::execute(conn, "CREATE TABLE strategy (uid INTEGER, key TEXT, value TEXT)");
  db::execute(conn, "INSERT INTO strategy VALUES (1, ?, NULL)", Json::array({m.strategy_id}));
  db::close(conn);

  Json commands = Json::array();
  commands.push_back(order_command("enter_long", "market", 0.5, "cont"));
  const Json config{{"multiEntry", true}, {"entryTimesLimit", 5}, {"over", 0.01},     {"queue", 1},
                    {"stopType", "ratio"}, {"profitNumber", 0.1}, {"lossNumber", 0.1}, {"command", commands}};
  const Json params = customize_params(
      m, config, Json{{"version", "v2"}, {std::string(support::single_customize_double::SINGLE_CLASS_KEY), true}});
  const Json start_command = command("strategy", m.strategy_id, params);

  std::unique_ptr<TestHost> first = engine("e2e-czs-store-1", start_command, store);
  ASSERT_TRUE(first);
  signal(*first, m, script_signal(m, "enter_long", "before-crash"));
  const auto booked = [](const Json& r) {
    return r.value("longOpenSheet", Json()) == "0.5" && order_list(r).empty() && stop_order_list(r).size() == 1;
  };
  ASSERT_FALSE(wait_record(*first, m.strategy_id, "customizeInfo", booked).is_null())
      << describe(exchange(), m) << " " << text(support::customize_e2e::last_info(*first, m));
  const std::vector<Json> sent_before = stop_records(*first, m, "0");
  const Json last = crash_engine(first, m.strategy_id, "customizeInfo");
  ASSERT_TRUE(booked(last)) << text(last);

  std::unique_ptr<TestHost> second = engine("e2e-czs-store-2", start_command, store);
  ASSERT_TRUE(second);
  const std::vector<SimOrder> buys = placed(m, "buy");
  ASSERT_EQ(buys.size(), 1u) << describe(exchange(), m);
  const Json done = wait_record(*second, m.strategy_id, "orderDone", [&](const Json& r) {
    return r.value("orderId", Json()) == std::to_string(buys[0].id);
  });
  EXPECT_FALSE(done.is_null()) << "the ended buy is not announced";
  const Json resumed = wait_record(*second, m.strategy_id, "customizeInfo", booked);
  EXPECT_FALSE(resumed.is_null()) << "the book and the record are not resumed: "
                                  << text(support::customize_e2e::last_info(*second, m));
  passes_go_by(4);
  EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
  EXPECT_TRUE(placed(m, "sell").empty()) << describe(exchange(), m);
  // The record made before the crash reaches the host once, by whichever engine.
  EXPECT_EQ(sent_before.size() + stop_records(*second, m, "0").size(), 1u)
      << text(sent_before) << " " << text(stop_records(*second, m, "0"));

  signal(*second, m, script_signal(m, "enter_long", "after-crash"));
  const Json both = wait_record(*second, m.strategy_id, "customizeInfo",
                                [](const Json& r) { return stop_order_list(r).size() == 2; });
  ASSERT_FALSE(both.is_null()) << text(support::customize_e2e::last_info(*second, m));
  EXPECT_GT(figure(both, "orderIndex"), figure(last, "orderIndex")) << text(both);
  EXPECT_EQ(both.value("longOpenSheet", Json()), "1") << text(both);
  EXPECT_TRUE(stopped_on(*second, m.strategy_id, command("stop", m.strategy_id)));
}

}  // namespace
