// What every strategy family but the grids owes the host and the runner, run
// unchanged against each through its own fixture: a run's start answer,
// status record and one close report after its exit steps, a second run after
// the first, pause and resume, the stop with and without its close-out, a
// stop whose feeds cannot be released, a placement whose answer was lost, and
// the failure of each step of the start and the exit. A new family adds its
// face to support/strategy_harness.h and to the list below.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "exceptions/common_exception.h"
#include "support/strategy_harness.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using support::strategy_harness::StepId;

template <class Face>
class StrategyContract : public Face {
 protected:
  // Long enough for a start to settle in, or a stop to wind up.
  static constexpr double SETTLE = 10;
  static constexpr double WIND_UP = 120;

  // The labels of the exit steps that ran since the first `from` steps.
  std::vector<std::string> exit_steps_since(std::size_t from) const {
    std::vector<std::string> out;
    const auto& ran = this->ran();
    for (std::size_t i = from; i < ran.size(); ++i) {
      if (ran[i].rfind("exit ", 0) == 0) out.push_back(ran[i]);
    }
    return out;
  }
  std::vector<std::string> exit_table() const {
    std::vector<std::string> out;
    for (const StepId& step : this->steps()) {
      if (step.table == "exit") out.push_back(step.label());
    }
    return out;
  }
  void expect_no_order_working(const std::string& unless_step = "") {
    if (Face::closes_orders(unless_step)) return;
    for (const auto& order : this->orders()) EXPECT_FALSE(order->run_state) << order->identifier;
  }
};

namespace harness = support::strategy_harness;
using Families = ::testing::Types<harness::SignalFace, harness::TriArbFace, harness::TwapFace, harness::IcebergFace,
                                  harness::ArbitrageFace, harness::DcaFace, harness::FollowFace,
                                  harness::CustomizeFace, harness::SplitFace, harness::HedgeFace, harness::IeoFace>;
struct FamilyName {
  template <class Face>
  static std::string GetName(int) {
    return Face::NAME;
  }
};
TYPED_TEST_SUITE(StrategyContract, Families, FamilyName);

// ---- the run ----

TYPED_TEST(StrategyContract, ARunAnswersItsStartAndEndsWithItsExitStepsAndOneCloseReport) {
  this->make();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round == 1 ? "first run" : "a start after the stop");
    const std::size_t ran = this->ran().size();
    const std::size_t records = this->status_records().size();
    this->start();
    this->advance(this->SETTLE);
    EXPECT_FALSE(this->started);
    EXPECT_TRUE(this->in_run());
    ASSERT_EQ(this->start_answers().size(), static_cast<std::size_t>(round));
    EXPECT_GT(this->status_records().size(), records);
    EXPECT_EQ(this->close_reports().size(), static_cast<std::size_t>(round - 1));

    this->stop();
    this->advance(this->WIND_UP);
    EXPECT_TRUE(this->started);
    EXPECT_FALSE(this->run_error);
    EXPECT_FALSE(this->in_run());
    // Every exit step ran, in the table's order, and the runner heard of the end once.
    if (TypeParam::WATCHES_STEPS) EXPECT_EQ(this->exit_steps_since(ran), this->exit_table());
    ASSERT_EQ(this->close_reports().size(), static_cast<std::size_t>(round));
    EXPECT_TRUE(this->close_reports().back().is_stop);
    EXPECT_EQ(this->failed_reports(), 0u);
    this->expect_no_order_working();
  }
  // Nothing runs on behind the close report.
  const std::size_t infos = this->channel->infos.size();
  const std::size_t placed = this->dao->placed.size();
  this->advance(600);
  EXPECT_EQ(this->channel->infos.size(), infos);
  EXPECT_EQ(this->dao->placed.size(), placed);
  EXPECT_EQ(this->runner->close_attempts, 2);
}

TYPED_TEST(StrategyContract, APauseEndsTheRunAsAPauseAndAStartResumesItOrIsRefusedWhereTheFamilyTakesNone) {
  this->make();
  this->start();
  this->advance(this->SETTLE);
  if constexpr (!TypeParam::PAUSES) {
    // The operation is not offered: refused as such, and the run goes on untouched.
    const CommonException refused = this->refusal_of(this->s->pause(Json::object()));
    EXPECT_EQ(refused.get_code(), 10030);
    EXPECT_EQ(refused.get_message(), "不支持该操作");
    this->advance(this->SETTLE);
    EXPECT_TRUE(this->in_run());
    EXPECT_TRUE(this->close_reports().empty());
    EXPECT_FALSE(this->started);
    this->stop();
    this->advance(this->WIND_UP);
    EXPECT_TRUE(this->started);
    ASSERT_EQ(this->close_reports().size(), 1u);
    EXPECT_TRUE(this->close_reports()[0].is_stop);
    return;
  }
  this->pause();
  this->advance(this->WIND_UP);
  EXPECT_TRUE(this->started);
  EXPECT_FALSE(this->in_run());
  ASSERT_EQ(this->close_reports().size(), 1u);
  EXPECT_FALSE(this->close_reports()[0].is_stop);
  EXPECT_EQ(this->failed_reports(), 0u);

  this->start();
  this->advance(this->SETTLE);
  EXPECT_TRUE(this->in_run());
  EXPECT_EQ(this->start_answers().size(), 2u);
  this->stop();
  this->advance(this->WIND_UP);
  EXPECT_TRUE(this->started);
  ASSERT_EQ(this->close_reports().size(), 2u);
  EXPECT_TRUE(this->close_reports()[1].is_stop);
}

TYPED_TEST(StrategyContract, AStopClosesOutWhatTheRunHoldsOnlyWhenAskedTo) {
  using harness::CloseOut;
  if constexpr (TypeParam::CLOSE_OUT == CloseOut::none) {
    GTEST_SKIP() << "this family has no close-out";
  } else {
    for (const bool close_out : {false, true}) {
      SCOPED_TRACE(close_out ? "with the close-out" : "without it");
      this->start_holding();
      ASSERT_TRUE(this->holds());
      const std::size_t reports = this->close_reports().size();
      this->stop_closing_out(close_out);
      this->advance(this->WIND_UP);
      EXPECT_TRUE(this->started);
      EXPECT_EQ(this->closed_out(), close_out);
      ASSERT_EQ(this->close_reports().size(), reports + 1);
      EXPECT_EQ(this->failed_reports(), 0u);
      this->expect_no_order_working();
    }
  }
}

TYPED_TEST(StrategyContract, AStopWhoseFeedsCannotBeReleasedStillEndsWithNoOrderObjectLeftWorking) {
  this->make();
  this->start();
  this->advance(this->SETTLE);
  this->lose_feeds();
  this->stop();
  this->advance(this->WIND_UP);
  EXPECT_TRUE(this->started);
  EXPECT_FALSE(this->in_run());
  EXPECT_EQ(this->close_reports().size(), 1u);
  if (const auto fault = TypeParam::known_fault(StepId{"feeds", 0, "release"})) GTEST_SKIP() << *fault;
  this->expect_no_order_working();
}

// ---- a placement whose answer was lost ----

TYPED_TEST(StrategyContract, APlacementWhoseAnswerWasLostIsOneOrderBookedOnce) {
  if constexpr (!TypeParam::LOST_ANSWER) {
    GTEST_SKIP() << "the family's face has no way yet to place one order of its own";
  } else {
    this->place_one();
    this->advance(this->WIND_UP);
    EXPECT_TRUE(this->started);
    EXPECT_FALSE(this->run_error);
    ASSERT_EQ(this->placements(), 1u);
    ASSERT_EQ(this->exchange_orders(), 1u);
    EXPECT_GT(this->client_id_lookups(), 0u);
    EXPECT_GT(this->one_amount(), 0);
    EXPECT_DOUBLE_EQ(this->booked(), this->one_amount());
  }
}

// ---- failures of the start and the exit ----

TYPED_TEST(StrategyContract, AFailingStepEndsTheRunAsAnErrorStopWithNoOrderObjectLeftWorking) {
  // The tables, as a plain run builds them.
  this->make();
  this->start();
  this->advance(this->SETTLE);
  this->stop();
  this->advance(this->WIND_UP);
  const std::vector<StepId> steps = this->steps();
  ASSERT_FALSE(steps.empty());
  bool after_report = false;
  std::string faults;
  for (const StepId& step : steps) {
    SCOPED_TRACE(step.label());
    const std::size_t reports = this->close_reports().size();
    const std::size_t told = this->failures_told();
    this->make();
    this->fail(step);
    this->start();
    this->advance(this->SETTLE);
    if (!this->started) this->stop();
    this->advance(this->WIND_UP);
    EXPECT_TRUE(this->started);
    EXPECT_FALSE(this->in_run());
    if (const auto fault = TypeParam::known_fault(step)) {
      faults += step.label() + ": " + *fault + "; ";
    } else {
      this->expect_no_order_working(step.name);
    }
    const bool is_report = step.name == "close report";
    if (is_report) {
      // The report was the step that failed: the runner hears no report.
      EXPECT_EQ(this->close_reports().size(), reports);
      after_report = true;
      continue;
    }
    if (after_report) {
      // A failure after the report changes nothing the runner heard.
      EXPECT_EQ(this->failures_told(), told);
      EXPECT_EQ(this->close_reports().size(), reports + 1);
      continue;
    }
    EXPECT_GT(this->failures_told(), told);
    EXPECT_EQ(this->close_reports().size(), reports + (TypeParam::REPORTS_FAILED_RUN ? 1 : 0));
  }
  EXPECT_TRUE(after_report);
  if (!faults.empty()) GTEST_SKIP() << faults;
}

}  // namespace
