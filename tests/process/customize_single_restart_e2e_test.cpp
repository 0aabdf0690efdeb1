// The single-class customized strategy restarted from its snapshot in the
// host's database file, through the real engine binary on the simulated
// exchange (a perpetual of its own; reached through the test build's runner
// double): an engine opens an entry and its take-profit/stop-loss record,
// then ends as a crash would; a new engine of the same start parameters
// resumes the book and the lists, places nothing twice, announces the ended
// order, sends the record once if the first engine's host had not taken it
// and not at all if it had, and the ids of what comes next continue;
// started again from the host's last record, stamped after the snapshot, it
// announces the ended buy once.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/customize_e2e.h"
#include "support/single_customize_double.h"
#include "support/temp_dir.h"

using namespace support::customize_e2e;

namespace {

class CustomizeSingleRestartEndToEnd : public CustomizeEndToEnd {
 protected:
  // "v2" on the single class with one command: a market entry of 0.5 sheet.
  static Json entry_params(const Market& m) {
    Json commands = Json::array();
    commands.push_back(order_command("enter_long", "market", 0.5, "cont"));
    const Json config{{"multiEntry", true}, {"entryTimesLimit", 5}, {"over", 0.01},     {"queue", 1},
                      {"stopType", "ratio"}, {"profitNumber", 0.1}, {"lossNumber", 0.1}, {"command", commands}};
    return customize_params(
        m, config, Json{{"version", "v2"}, {std::string(support::single_customize_double::SINGLE_CLASS_KEY), true}});
  }
  // A status record of the entry booked with its one take-profit/stop-loss record.
  static bool booked(const Json& r) {
    return r.value("longOpenSheet", Json()) == "0.5" && order_list(r).empty() && stop_order_list(r).size() == 1;
  }
  // An engine on the host's database file `store` that took `start_command`
  // and booked the entry of one "enter_long" signal; null, the case failed,
  // when it did not. With `hold_records` its host refuses every
  // take-profit/stop-loss record it sends, so the entry's stays queued.
  std::unique_ptr<TestHost> entered(const std::string& connect_id, const Json& start_command, const std::string& store,
                                    const Market& m, bool hold_records = false) {
    std::unique_ptr<TestHost> out = engine(connect_id, start_command, store);
    if (!out) return nullptr;
    if (hold_records) {
      support::ReportFault refuse_all;
      refuse_all.refuse = 1000;
      out->fault_reports("stopOrder", refuse_all);
    }
    signal(*out, m, script_signal(m, "enter_long", "before-crash"));
    if (wait_record(*out, m.strategy_id, "customizeInfo", booked).is_null()) {
      ADD_FAILURE() << "no entry booked: " << describe(exchange(), m) << " "
                    << text(support::customize_e2e::last_info(*out, m));
      return nullptr;
    }
    return out;
  }
};

// Where the entry's record stands when the first engine ends: its host took
// none of its records, so the record is queued in the snapshot, or its host
// took it and the snapshot saved since holds it queued no more.
struct RestartPath {
  const char* name;
  const char* pair;
  bool host_takes_records;
  // How often the new engine sends the record made before the crash.
  std::size_t sent_by_new_engine;
};

std::ostream& operator<<(std::ostream& out, const RestartPath& p) { return out << p.name; }

const RestartPath RESTART_PATHS[] = {
    {"QueuedAtTheCrash", "czsrestart", false, 1},
    {"DeliveredBeforeTheCrash", "czsdelivered", true, 0},
};

class CustomizeSingleRestartPaths : public CustomizeSingleRestartEndToEnd,
                                    public ::testing::WithParamInterface<RestartPath> {};

TEST_P(CustomizeSingleRestartPaths, ANewEngineResumesTheBookAndTheListsWithoutPlacingOrSendingTwice) {
  const RestartPath& path = GetParam();
  const Market m = contract(path.pair, 100);
  support::TempDir dir;
  const std::string store = store_for(dir, m.strategy_id);
  const Json start_command = command("strategy", m.strategy_id, entry_params(m));
  const std::string connect_id = std::string("e2e-czs-") + path.pair;

  std::unique_ptr<TestHost> first = entered(connect_id + "-1", start_command, store, m, !path.host_takes_records);
  ASSERT_TRUE(first);
  // The snapshot the new engine starts from: the entry booked with its
  // record, still queued for the host or, once the host has taken it, queued
  // no more. The record is queued before any snapshot lists it, so one that
  // lists it and holds it queued no longer was written after the host's answer.
  const auto settled = [&](const Json& saved) {
    return booked(saved) && (queued_stop_records(saved, "before-crash") == 0) == path.host_takes_records;
  };
  EXPECT_TRUE(eventually([&] { return settled(saved_snapshot(store, m.strategy_id)); }))
      << "the snapshot does not show the record " << (path.host_takes_records ? "delivered" : "queued") << ": "
      << text(saved_snapshot(store, m.strategy_id));
  // A host that takes the records took this one once.
  if (path.host_takes_records) EXPECT_EQ(stop_records(*first, m, "0").size(), 1u) << text(stop_records(*first, m));
  const Json last = crash_engine(first, m.strategy_id, "customizeInfo");
  ASSERT_TRUE(booked(last)) << text(last);

  std::unique_ptr<TestHost> second = engine(connect_id + "-2", start_command, store);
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

  signal(*second, m, script_signal(m, "enter_long", "after-crash"));
  const Json both = wait_record(*second, m.strategy_id, "customizeInfo",
                                [](const Json& r) { return stop_order_list(r).size() == 2; });
  ASSERT_FALSE(both.is_null()) << text(support::customize_e2e::last_info(*second, m));
  EXPECT_GT(figure(both, "orderIndex"), figure(last, "orderIndex")) << text(both);
  EXPECT_EQ(both.value("longOpenSheet", Json()), "1") << text(both);
  // The new entry's record is queued after whatever the snapshot held, so
  // once it has reached the host, so has the record queued at the crash.
  const auto made_for = [&](const char* entry_id) {
    std::size_t n = 0;
    for (const Json& r : stop_records(*second, m, "0")) n += r.value("orderId", Json()) == entry_id;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return made_for("after-crash") > 0; })) << text(stop_records(*second, m));
  EXPECT_EQ(made_for("before-crash"), path.sent_by_new_engine) << text(stop_records(*second, m));
  EXPECT_TRUE(stopped_on(*second, m.strategy_id, command("stop", m.strategy_id)));
}

INSTANTIATE_TEST_SUITE_P(EachPath, CustomizeSingleRestartPaths, ::testing::ValuesIn(RESTART_PATHS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CustomizeSingleRestartEndToEnd, ARestartFromTheHostsNewerRecordAnnouncesTheEndedBuyOnce) {
  const Market m = contract("czsrestarthost", 100);
  support::TempDir dir;
  const std::string store = store_for(dir, m.strategy_id);
  const Json params = entry_params(m);
  std::unique_ptr<TestHost> first = entered("e2e-czs-run-1", command("strategy", m.strategy_id, params), store, m);
  ASSERT_TRUE(first);
  // Ended as a crash would; what it told the host before stands.
  first->kill_engine();
  const std::vector<SimOrder> buys = placed(m, "buy");
  ASSERT_EQ(buys.size(), 1u) << describe(exchange(), m);
  const std::string buy_id = std::to_string(buys[0].id);
  const auto done_of = [](const TestHost& on, const Market& market, const std::string& id) {
    std::size_t n = 0;
    for (const Json& r : records_of(on, market, "orderDone")) n += r.value("orderId", Json()) == id;
    return n;
  };
  const std::size_t done_before = done_of(*first, m, buy_id);
  const Json last = support::customize_e2e::last_info(*first, m);
  first.reset();
  ASSERT_TRUE(booked(last)) << text(last);

  // The host starts it again from its last record, stamped after the snapshot.
  Json resumed_params = params;
  for (const auto& [key, value] : last.items()) {
    if (!resumed_params.contains(key)) resumed_params[key] = value;
  }
  resumed_params["updateVersion"] = figure(last, "updateVersion") + 3600;
  std::unique_ptr<TestHost> second = engine("e2e-czs-run-2", command("strategy", m.strategy_id, resumed_params), store);
  ASSERT_TRUE(second);
  ASSERT_FALSE(wait_record(*second, m.strategy_id, "customizeInfo", booked).is_null())
      << text(support::customize_e2e::last_info(*second, m));
  ASSERT_TRUE(eventually([&] { return done_before + done_of(*second, m, buy_id) >= 1; }))
      << "the ended buy is not announced";

  // A later entry ends and is announced: the synchronisation has been by the
  // first one's key again since, and announced it no second time.
  signal(*second, m, script_signal(m, "enter_long", "after-crash"));
  ASSERT_TRUE(eventually([&] { return placed(m, "buy").size() == 2; })) << describe(exchange(), m);
  const std::string later_id = std::to_string(placed(m, "buy")[1].id);
  ASSERT_TRUE(eventually([&] { return done_of(*second, m, later_id) == 1; })) << "the later buy is not announced";
  EXPECT_EQ(done_before + done_of(*second, m, buy_id), 1u);
  EXPECT_EQ(placed(m, "buy").size(), 2u) << describe(exchange(), m);
  EXPECT_TRUE(stopped_on(*second, m.strategy_id, command("stop", m.strategy_id)));
}

}  // namespace
