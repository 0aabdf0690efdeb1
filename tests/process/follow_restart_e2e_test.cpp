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
  // The opening fills the strategy reported ("createOrderSuccess" with op "open").
  // The source's trade on the contract of `m` at 100, sent to the engine `on`.
  static void source(TestHost& on, const Market& m, const char* side, const char* op, double amount,
                     const char* order_id) {
    send_taken(on, signal_command(m.strategy_id,
                                  follow_signal(futures_trade(m.identifier, side, op, amount, 100, order_id))));
  }
  static std::vector<Json> opened_on(TestHost& on, const Market& m) {
    std::vector<Json> out;
    for (const Json& w : support::follow_e2e::notices(on, m, "createOrderSuccess")) {
      if (w.value("params", Json::object()).value("op", Json()) == "open") out.push_back(w);
    }
    return out;
  }
};

// Two positions with an order each the exchange fills a while after it was
// placed: the opening of the first, the close of the second.
TEST_F(FollowRestartEndToEnd, ThePendingOrdersAreCheckedAgainAndBookedOnceAndNothingIsPlacedTwice) {
  const Market m = contract("fwrspending", 100);
  const std::string opening = position_id(m.identifier, "src-1");
  const std::string closing = position_id(m.identifier, "src-2");
  std::unique_ptr<TestHost> first =
      engine("e2e-follow-pending-1", command("strategy", m.strategy_id, futures_params(m, 1000, by_ratio(1), 0, "")));
  ASSERT_TRUE(first);
  SimFailure late = failure(SimFault::late_fill, "createOrder");
  late.identifier = m.identifier;
  late.fill_delay = 4000ms;
  exchange().inject(late);
  source(*first, m, "buy", "open", 2, "src-1");
  source(*first, m, "buy", "open", 1, "src-2");
  ASSERT_TRUE(eventually([&] { return opened_on(*first, m).size() == 1; }))
      << describe(exchange(), m) << " " << told(*first, m.strategy_id);
  exchange().inject(late);
  source(*first, m, "sell", "close", 1, "src-2");
  const auto pending = [&](const Json& r) {
    const Json open = position_in(r, opening);
    const Json close = position_in(r, closing);
    return open.is_object() && open.value("open_id", Json::object()).size() == 1 && close.is_object() &&
           close.value("close_id", Json::object()).size() == 1;
  };
  ASSERT_FALSE(info_on(*first, m, pending).is_null()) << describe(exchange(), m) << " " << told(*first, m.strategy_id);
  const Json last = crash_engine(first, m.strategy_id, "followInfo");
  ASSERT_TRUE(pending(last)) << text(last);
  EXPECT_DOUBLE_EQ(figure(position_in(last, opening), "sheet"), 0) << text(last);
  EXPECT_DOUBLE_EQ(figure(position_in(last, closing), "order_sheet"), 10) << text(last);
  EXPECT_NEAR(figure(last, "totalMargin"), 60, 1e-6) << text(last);
  ASSERT_TRUE(eventually([&] { return position_sheets(m) == 20; })) << describe(exchange(), m);
  EXPECT_EQ(exchange().pending_failures(), 0u);

  // A pending order is looked at again 20 s after its last look, on the
  // exchange's clock, which the new engine reads from its start.
  exchange().advance_clock(25000ms);
  std::unique_ptr<TestHost> second = engine("e2e-follow-pending-2", restart_command(m.strategy_id, last));
  ASSERT_TRUE(second);
  const Json first_info = info_on(*second, m, [](const Json&) { return true; });
  ASSERT_FALSE(first_info.is_null());
  EXPECT_GT(figure(first_info, "requestId"), figure(last, "requestId")) << text(first_info);
  const Json closed = finished_on(*second, m);
  ASSERT_FALSE(closed.is_null()) << describe(exchange(), m) << " " << told(*second, m.strategy_id);
  EXPECT_NEAR(figure(closed, "finishSheet"), 10, 1e-9) << text(closed);
  EXPECT_GT(figure(closed, "requestId"), figure(last, "requestId")) << text(closed);
  const auto booked = [&](const Json& r) {
    const Json record = position_in(r, opening);
    return figure(record, "sheet") == 20 && record.value("open_id", Json::object()).empty() &&
           position_in(r, closing).is_null();
  };
  const Json rebooked = info_on(*second, m, booked);
  ASSERT_FALSE(rebooked.is_null()) << describe(exchange(), m) << " " << told(*second, m.strategy_id);
  // The opening's reservation gave way to its fill's margin, and the closed position gave its own back.
  EXPECT_NEAR(figure(rebooked, "totalMargin"), 40, 1e-6) << text(rebooked);
  // The booking's notice is sent beside that status record and may come after it.
  EXPECT_TRUE(eventually([&] { return !opened_on(*second, m).empty(); })) << told(*second, m.strategy_id);

  // The source closes the first: one close of everything.
  source(*second, m, "sell", "close", 2, "src-1");
  ASSERT_TRUE(eventually([&] { return support::follow_e2e::finished(*second, m).size() == 2; }))
      << describe(exchange(), m) << " " << told(*second, m.strategy_id);
  const Json done = support::follow_e2e::finished(*second, m).back();
  EXPECT_NEAR(figure(done, "finishSheet"), 20, 1e-9) << text(done);
  EXPECT_GT(figure(done, "requestId"), figure(closed, "requestId")) << text(done);
  // The opening was booked once.
  EXPECT_EQ(opened_on(*second, m).size(), 1u);
  EXPECT_EQ(placed(m, "buy").size(), 2u) << describe(exchange(), m);
  ASSERT_EQ(placed(m, "sell").size(), 2u) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(placed(m, "sell")[1].amount, 20);
  EXPECT_DOUBLE_EQ(position_sheets(m), 0);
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
  source(*first, m, "buy", "open", 1, "src-1");
  ASSERT_TRUE(eventually([&] { return !opened_on(*first, m).empty(); }))
      << describe(exchange(), m) << " " << told(*first, m.strategy_id);
  source(*first, m, "sell", "close", 1, "src-1");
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
