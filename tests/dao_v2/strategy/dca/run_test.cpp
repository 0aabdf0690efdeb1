// The run of the spot DCA: the start answer, a start beside a run, the
// stop-only start, the close-out on stop and the close report the runner hears.
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;
using support::spot_dca_fixture::ExitDcaFixture;
using support::spot_dca_fixture::ScriptedExitDca;

class DcaRun : public ExitDcaFixture {
 protected:
  // A configured strategy that has not run yet.
  void configured() {
    exit_dca();
    exit->core.run_state = false;
    push_ticker(100);
    // Every sell-out order fills at once.
    // The fixture keeps the object; a shared copy in its own callback would keep it for ever.
    support::fake_order_dao::FakeOrderDao* const book = dao.get();
    dao->on_place = [book](const auto&) -> std::optional<Order> {
      const std::string id = "s" + std::to_string(book->placed.size());
      Order record = order_with(id, "closed");
      record.filled = 0.1;
      book->order_replies.push_back(record);
      return order_with(id);
    };
  }
  bool ran_out = false;
};

// A stop-only start on a strategy that is not running: no start answer, the
// stop first, then the whole close-out and one close report.
TEST_F(DcaRun, InitAndStopClosesOutWithoutAStartAnswer) {
  configured();
  take_profit_reads(0);
  run(exit->start(Json{{"method", "init_and_stop"}, {"sellWhenStopped", "1"}}));
  EXPECT_TRUE(runner->start_responses.empty());
  ASSERT_EQ(exit->stops.size(), 1u);
  EXPECT_EQ(exit->last_method, "init_and_stop");
  // The take-profit is withdrawn and booked, the ladder cancelled, the round sold.
  ASSERT_EQ(exit->bookings.size(), 2u);
  EXPECT_EQ(exit->bookings[0].close_type, "profit");
  EXPECT_EQ(exit->bookings[1].close_type, "exit");
  EXPECT_EQ(exit->ladder_cancels, std::vector<bool>{false});
  EXPECT_EQ(dao->placed.size(), 1u);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->close_responses[0].stop_params, (Json{{"strategy_status", "cancelSuccess"}}));
  EXPECT_TRUE(exit->stop_time);
  EXPECT_TRUE(exit->end);
  EXPECT_FALSE(exit->process_is_running);
}

// A start beside a run only answers again; a stop-only start beside it only
// stops it, and the run it stopped closes out once.
TEST_F(DcaRun, ASecondStartOnlyRepeatsTheStartAnswer) {
  configured();
  exit->order_profit_id = nullptr;
  in_background(exit->start(nullptr), ran_out);
  advance(5);
  ASSERT_EQ(runner->start_responses.size(), 1u);
  EXPECT_TRUE(exit->process_is_running);

  run(exit->start(nullptr));
  EXPECT_EQ(runner->start_responses.size(), 2u);
  EXPECT_TRUE(exit->process_is_running);
  EXPECT_FALSE(ran_out);
  EXPECT_TRUE(runner->close_responses.empty());

  run(exit->start(Json{{"method", "init_and_stop"}}));
  advance(30);
  EXPECT_TRUE(ran_out);
  EXPECT_EQ(runner->start_responses.size(), 2u);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_FALSE(exit->process_is_running);

  // Once it is over, a start runs again.
  ran_out = false;
  in_background(exit->start(nullptr), ran_out);
  advance(5);
  EXPECT_EQ(runner->start_responses.size(), 3u);
  EXPECT_TRUE(exit->process_is_running);
  run(exit->close_process(Json::object()));
  advance(30);
  EXPECT_TRUE(ran_out);
  EXPECT_EQ(runner->close_responses.size(), 2u);
}

// How a run ends, and what the runner hears of it.
struct EndCase {
  const char* name;
  std::function<void(ScriptedExitDca&)> end;
  bool is_stop;
  Json record;
  // What the end leaves for the close-out: the ladder withdrawn and the time of the stop kept.
  bool closes_out;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const std::vector<EndCase>& end_cases() {
  static const std::vector<EndCase> cases{
      // The host's stop command, handled by the test itself.
      {"StopCommand", nullptr, true, Json{{"strategy_status", "cancelSuccess"}}, true},
      {"Pause",
       [](ScriptedExitDca& s) { s.core.run_state = false; },
       false,
       Json{{"strategy_status", "running"}},
       false},
      {"ProcessFailure",
       [](ScriptedExitDca& s) { s.process_fail("processError", "程序内部错误 boom", Json{{"error", "boom"}}); },
       true,
       Json{{"error", true}, {"strategy_status", "processError"}, {"params", {{"error", "boom"}}}},
       true},
  };
  return cases;
}

class DcaRunEnds : public DcaRun, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DcaRunEnds, CloseReport) {
  const EndCase& c = GetParam();
  configured();
  take_profit_reads(0);
  in_background(exit->start(nullptr), ran_out);
  advance(5);
  if (c.end) {
    c.end(*exit);
  } else {
    const Json stop{{"sellWhenStopped", "0"}};
    run(exit->close_process(stop));
  }
  advance(60);
  ASSERT_TRUE(ran_out);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(runner->close_responses[0].is_stop, c.is_stop);
  EXPECT_EQ(runner->close_responses[0].stop_params, c.record);
  EXPECT_EQ(exit->stop_time.has_value(), c.closes_out);
  EXPECT_EQ(exit->ladder_cancels.size(), c.closes_out ? 1u : 0u);
  // Nothing is sold without the flag.
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(exit->end);
  EXPECT_FALSE(exit->process_is_running);
}

INSTANTIATE_TEST_SUITE_P(Cases, DcaRunEnds, ::testing::ValuesIn(end_cases()),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A start that fails before its answer still tells the runner: an error stop.
TEST_F(DcaRun, AFailingStartAnswersTheRunnerWithAnErrorStop) {
  configured();
  exit->subscribe_error = "no market socket";
  run(exit->start(nullptr));
  EXPECT_TRUE(runner->start_responses.empty());
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  const Json& record = runner->close_responses[0].stop_params;
  EXPECT_EQ(record.value("error", false), true);
  EXPECT_EQ(record.value("strategy_status", ""), "processError");
  EXPECT_EQ(record["params"]["error"].get<std::string>().rfind("no market socket", 0), 0u) << record.dump();
  EXPECT_FALSE(exit->process_is_running);
  EXPECT_TRUE(exit->end);
}

// A cancel that fails on the way out: no sale runs beside orders that may
// still be open, and the rest of the close-out still answers the runner.
TEST_F(DcaRun, AFailingCancelSkipsTheSaleAndStillAnswers) {
  configured();
  take_profit_reads(0.05);
  exit->booking_error = "books unavailable";
  run(exit->start(Json{{"method", "init_and_stop"}, {"sellWhenStopped", "1"}}));
  EXPECT_TRUE(dao->placed.empty());
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->close_responses[0].stop_params.value("strategy_status", ""), "processError");
  EXPECT_FALSE(exit->process_is_running);
}

// The profit report failing on the way out makes the run an error stop, and
// the host still gets the last status record, which tells of it, before the
// runner hears the end.
TEST_F(DcaRun, AFailingProfitReportOnTheWayOutStillSendsTheLastStatusRecord) {
  configured();
  take_profit_reads(0);
  exit->average_price = 100;
  exit->profit_data_failures = 1;
  run(exit->start(Json{{"method", "init_and_stop"}}));
  EXPECT_EQ(exit->profit_data_failures, 0);
  const std::vector<Json> records = channel->of_type("dcaInfo");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.back().value("runState", Json()), "stop");
  EXPECT_EQ(records.back().value("stopTime", Json()), std::to_string(*exit->stop_time));
  EXPECT_EQ(exit->strategy_status, "processError");
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->close_responses[0].stop_params.value("strategy_status", ""), "processError");
  EXPECT_FALSE(exit->process_is_running);
}

}  // namespace
