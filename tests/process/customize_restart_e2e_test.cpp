// A customized signal strategy restarted through the real engine binary on
// the simulated exchange (a Binance spot pair each): an engine opens an entry
// and its take-profit/stop-loss record, then ends as a crash would; a new
// engine resumes the strategy from the host's last "customizeInfo" (version
// "v4") or from the strategy's snapshot in the host's database file
// (version "v3"). Nothing is placed twice, the record is still watched, the
// ended order is still announced, and the ids of what comes next continue.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/customize_e2e.h"
#include "support/temp_dir.h"

using namespace support::customize_e2e;

namespace {

// The largest numeric key of a map of records ("stopOrderList", "orderList"); -1 when none.
long largest_id(const Json& by_id) {
  long out = -1;
  for (const auto& [id, record] : by_id.items()) out = std::max(out, std::stol(id));
  return out;
}

class CustomizeRestartEndToEnd : public CustomizeEndToEnd {
 protected:

  // The first engine's part: an entry at 100 whose fill is booked and whose
  // record is made; then the crash. The last status record it sent.
  Json open_then_crash(std::unique_ptr<TestHost>& first, const Market& m) {
    signal(*first, m, script_signal(m, "enter_long", "before-crash"));
    const auto booked = [](const Json& r) {
      return figure(r, "longOpenSheet") > 0 && order_list(r).empty() && stop_order_list(r).size() == 1;
    };
    EXPECT_FALSE(wait_record(*first, m.strategy_id, "customizeInfo", booked).is_null())
        << describe(exchange(), m) << " " << text(support::customize_e2e::last_info(*first, m));
    const Json last = crash_engine(first, m.strategy_id, "customizeInfo");
    EXPECT_TRUE(booked(last)) << text(last);
    return last;
  }

  // What the second engine must show: no entry placed again, the ended buy
  // announced, the record still watched (one sell at the take-profit), and
  // the next entry's record under a later id.
  void expect_resumed(TestHost& second, const Market& m, const Json& last) {
    const std::vector<SimOrder> buys = placed(m, "buy");
    ASSERT_EQ(buys.size(), 1u) << describe(exchange(), m);
    const Json done = wait_record(
        second, m.strategy_id, "orderDone",
        [&](const Json& r) { return r.value("orderId", Json()) == std::to_string(buys[0].id); });
    EXPECT_FALSE(done.is_null()) << "the ended buy is not announced";
    passes_go_by(4);
    EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
    EXPECT_TRUE(placed(m, "sell").empty()) << describe(exchange(), m);

    const long before = largest_id(stop_order_list(last));
    signal(second, m, script_signal(m, "enter_long", "after-crash"));
    const Json both = wait_record(second, m.strategy_id, "customizeInfo",
                                  [](const Json& r) { return stop_order_list(r).size() == 2; });
    ASSERT_FALSE(both.is_null()) << text(support::customize_e2e::last_info(second, m));
    EXPECT_GT(largest_id(stop_order_list(both)), before) << text(both);
    EXPECT_GT(figure(both, "orderIndex"), figure(last, "orderIndex")) << text(both);
    // The entry's record goes out on a delivery of its own, which may come
    // after the status record that shows it.
    const Json made = wait_record(second, m.strategy_id, "stopOrder", [](const Json& r) {
      return r.value("triggerType", Json()) == "0" && r.value("orderId", Json()) == "after-crash";
    });
    ASSERT_FALSE(made.is_null()) << text(stop_records(second, m));
    const Json old_record = stop_order_list(last).begin().value();
    EXPECT_NE(made.value("id", Json()), old_record.value("signal_id", Json())) << text(made);

    move(m, 111);
    EXPECT_TRUE(eventually([&] { return placed(m, "sell").size() == 2; })) << describe(exchange(), m);
    passes_go_by(6);
    EXPECT_EQ(placed(m, "sell").size(), 2u) << describe(exchange(), m);
    EXPECT_EQ(placed(m, "buy").size(), 2u) << describe(exchange(), m);
  }
};

TEST_F(CustomizeRestartEndToEnd, ANewEngineGivenTheHostsLastStatusRecordResumesWithoutPlacingTwice) {
  const Market m = market("czrshost", 100);
  const Json params = customize_params(m, order_config(), Json{{"version", "v4"}});
  std::unique_ptr<TestHost> first = engine("e2e-cz-host-1", command("strategy", m.strategy_id, params));
  ASSERT_TRUE(first);
  const Json last = open_then_crash(first, m);
  ASSERT_TRUE(last.is_object());
  // The host hands the strategy its last record with the launch parameters.
  Json resumed_params = params;
  for (const auto& [key, value] : last.items()) {
    if (key != "method" && key != "strategy_id" && key != "strategy_type") resumed_params[key] = value;
  }
  std::unique_ptr<TestHost> second = engine("e2e-cz-host-2", command("strategy", m.strategy_id, resumed_params));
  ASSERT_TRUE(second);
  expect_resumed(*second, m, last);
  EXPECT_TRUE(stopped_on(*second, m.strategy_id, command("stop", m.strategy_id)));
}

TEST_F(CustomizeRestartEndToEnd, ANewEngineResumesFromTheSnapshotInTheHostsDatabaseFile) {
  const Market m = market("czrsstore", 100);
  support::TempDir dir;
  const std::string store = store_for(dir, m.strategy_id);
  const Json params = customize_params(m);
  std::unique_ptr<TestHost> first = engine("e2e-cz-store-1", command("strategy", m.strategy_id, params), store);
  ASSERT_TRUE(first);
  const Json last = open_then_crash(first, m);
  ASSERT_TRUE(last.is_object());
  // The same launch parameters: the state comes from the snapshot.
  std::unique_ptr<TestHost> second = engine("e2e-cz-store-2", command("strategy", m.strategy_id, params), store);
  ASSERT_TRUE(second);
  expect_resumed(*second, m, last);
  EXPECT_TRUE(stopped_on(*second, m.strategy_id, command("stop", m.strategy_id)));
}

}  // namespace
