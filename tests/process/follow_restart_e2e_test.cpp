// Copy trading restarted through the real engine binary on the simulated
// exchange (a USD-M perpetual and a one-way account of its own per case): an
// engine follows the source, then ends as a crash would; a new engine is
// started with the launch parameters and the host's last "followInfo". The
// order that was still pending is checked again and booked once, nothing is
// placed twice, a finished position the host had not taken is reported once
// under the number it first went out with, and "requestId" goes on from
// where the record left it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "support/follow_e2e.h"

using namespace support::follow_e2e;

namespace {

class FollowRestartEndToEnd : public FollowEndToEnd {
 protected:
  std::unique_ptr<TestHost> engine(const std::string& connect_id, const Json& start_command) {
    return engine_running(exchange(), *feed_, connect_id, start_command);
  }

  static Json info_on(TestHost& on, const Market& m, const std::function<bool(const Json&)>& match) {
    return wait_record(on, m.strategy_id, "followInfo", match);
  }
  static Json finished_on(TestHost& on, const Market& m) {
    return wait_record(on, m.strategy_id, "followPosition", [](const Json&) { return true; });
  }
  static std::vector<Json> opened_on(TestHost& on, const Market& m) { return support::follow_e2e::notices(on, m, "createOrderSuccess"); }
};

TEST_F(FollowRestartEndToEnd, ThePendingOpeningIsCheckedAgainAndBookedOnceAndNothingIsPlacedTwice) {
  const Market m = contract("fwrspending", 100);
  const std::string id = position_id(m.identifier, "src-1");
  std::unique_ptr<TestHost> first =
      engine("e2e-follow-pending-1", command("strategy", m.strategy_id, futures_params(m, 1000, by_ratio(1), 0, "")));
  ASSERT_TRUE(first);
  // The opening fills a while after it was placed: pending when the engine goes.
  SimFailure late = failure(SimFault::late_fill, "createOrder");
  late.identifier = m.identifier;
  late.fill_delay = 4000ms;
  exchange().inject(late);
  send_taken(*first, signal_command(m.strategy_id, follow_signal(futures_trade(m.identifier, "buy", "open", 2, 100, "src-1"))));
  const auto pending = [&id](const Json& r) {
    const Json record = position_in(r, id);
    return record.is_object() && record.value("open_id", Json::object()).size() == 1;
  };
  ASSERT_FALSE(info_on(*first, m, pending).is_null()) << describe(exchange(), m) << " " << told(*first, m.strategy_id);
  const Json last = crash_engine(first, m.strategy_id, "followInfo");
  ASSERT_TRUE(pending(last)) << text(last);
  EXPECT_DOUBLE_EQ(figure(position_in(last, id), "sheet"), 0) << text(last);
  EXPECT_NEAR(figure(last, "totalMargin"), 40, 1e-6) << text(last);
  ASSERT_TRUE(eventually([&] { return position_sheets(m) == 20; })) << describe(exchange(), m);

  // A pending order is looked at again 20 s after its last look, on the
  // exchange's clock, which the new engine reads from its start.
  exchange().advance_clock(25000ms);
  std::unique_ptr<TestHost> second = engine("e2e-follow-pending-2", restart_command(m.strategy_id, last));
  ASSERT_TRUE(second);
  const Json first_info = info_on(*second, m, [](const Json&) { return true; });
  ASSERT_FALSE(first_info.is_null());
  EXPECT_GT(figure(first_info, "requestId"), figure(last, "requestId")) << text(first_info);
  const auto booked = [&id](const Json& r) {
    const Json record = position_in(r, id);
    return figure(record, "sheet") == 20 && record.value("open_id", Json::object()).empty();
  };
  const Json rebooked = info_on(*second, m, booked);
  ASSERT_FALSE(rebooked.is_null()) << describe(exchange(), m) << " " << told(*second, m.strategy_id);
  // The reservation gave way to the fill's margin: held once.
  EXPECT_NEAR(figure(rebooked, "totalMargin"), 40, 1e-6) << text(rebooked);
  EXPECT_EQ(opened_on(*second, m).size(), 1u);
  EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);

  // The source closes all: one close of everything, reported once.
  send_taken(*second, signal_command(m.strategy_id, follow_signal(futures_trade(m.identifier, "sell", "close", 2, 100, "src-1"))));
  const Json done = finished_on(*second, m);
  ASSERT_FALSE(done.is_null()) << describe(exchange(), m) << " " << told(*second, m.strategy_id);
  EXPECT_GT(figure(done, "requestId"), figure(first_info, "requestId")) << text(done);
  ASSERT_EQ(placed(m, "sell").size(), 1u) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(placed(m, "sell")[0].amount, 20);
  EXPECT_DOUBLE_EQ(position_sheets(m), 0);
  EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
  EXPECT_TRUE(stopped_on(*second, m.strategy_id, command("stop", m.strategy_id)));
}

TEST_F(FollowRestartEndToEnd, AFinishedPositionTheHostHadNotTakenIsReportedOnceUnderItsFirstNumber) {
  const Market m = contract("fwrshistory", 100);
  std::unique_ptr<TestHost> first =
      engine("e2e-follow-history-1", command("strategy", m.strategy_id, futures_params(m, 1000, by_ratio(1), 0, "")));
  ASSERT_TRUE(first);
  support::ReportFault refuse_all;
  refuse_all.refuse = 1000;
  first->fault_reports("followPosition", refuse_all);
  send_taken(*first, signal_command(m.strategy_id, follow_signal(futures_trade(m.identifier, "buy", "open", 1, 100, "src-1"))));
  ASSERT_TRUE(eventually([&] { return !opened_on(*first, m).empty(); }))
      << describe(exchange(), m) << " " << told(*first, m.strategy_id);
  send_taken(*first, signal_command(m.strategy_id, follow_signal(futures_trade(m.identifier, "sell", "close", 1, 100, "src-1"))));
  ASSERT_TRUE(eventually([&] { return first->refused_reports("followPosition") >= 1; }))
      << describe(exchange(), m) << " " << told(*first, m.strategy_id);
  const auto kept = [](const Json& r) { return details(r).empty() && history(r).size() == 1; };
  ASSERT_FALSE(info_on(*first, m, kept).is_null()) << told(*first, m.strategy_id);
  const std::vector<Json> tried = support::follow_e2e::finished(*first, m);
  ASSERT_FALSE(tried.empty());
  const Json first_number = tried.front().value("requestId", Json());
  for (const Json& r : tried) EXPECT_EQ(r.value("requestId", Json()), first_number) << text(r);
  const Json last = crash_engine(first, m.strategy_id, "followInfo");
  ASSERT_TRUE(kept(last)) << text(last);

  std::unique_ptr<TestHost> second = engine("e2e-follow-history-2", restart_command(m.strategy_id, last));
  ASSERT_TRUE(second);
  const Json reported = finished_on(*second, m);
  ASSERT_FALSE(reported.is_null()) << told(*second, m.strategy_id);
  EXPECT_EQ(reported.value("requestId", Json()), first_number) << text(reported);
  EXPECT_NEAR(figure(reported, "sheet"), 10, 1e-9) << text(reported);
  EXPECT_NEAR(figure(reported, "finishSheet"), 10, 1e-9) << text(reported);
  const Json emptied = info_on(*second, m, [](const Json& r) { return history(r).empty(); });
  ASSERT_FALSE(emptied.is_null()) << told(*second, m.strategy_id);
  EXPECT_GT(figure(emptied, "requestId"), figure(last, "requestId")) << text(emptied);
  passes_go_by(8);
  EXPECT_EQ(support::follow_e2e::finished(*second, m).size(), 1u);
  EXPECT_EQ(orders_of(exchange(), m).size(), 2u) << describe(exchange(), m);
  EXPECT_TRUE(stopped_on(*second, m.strategy_id, command("stop", m.strategy_id)));
}

}  // namespace
