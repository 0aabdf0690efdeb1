// The margin hedge's waits that a stop cuts short, through the engine binary
// on the simulated exchange. This suite's engine cuts its waits to 12 s
// rather than to a fraction of a second and runs its clock at twice the real
// speed, so a pause of the hedge lasts half as long as it would in
// production, several times the bound on a stop, and a stop that waited it
// out would show.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/hedge_e2e.h"

namespace {

using lib::Json;
using namespace support::strategy_e2e;
using support::hedge_e2e::HedgeEndToEnd;
using support::hedge_e2e::HedgeLegs;

class HedgeWaits : public HedgeEndToEnd {
 protected:
  static void SetUpTestSuite() { set_up_suite(12s, 2); }

  // Waits until `passes` more spread frames came.
  bool passes_go_by(const HedgeLegs& l, std::size_t passes = 2) {
    const std::size_t from = host().frame_count();
    return eventually([&] {
      std::size_t seen = 0;
      for (const Json& frame : frames_of(host(), l.margin.strategy_id, "log", "ratio", from)) {
        if (!frame.contains("log_key")) ++seen;
      }
      return seen >= passes;
    });
  }

  // The "balanceFail" reports of `l`'s margin leg from frame `from` on.
  std::vector<Json> balance_failures(const HedgeLegs& l, std::size_t from) {
    std::vector<Json> out;
    for (const Json& frame : frames_of(host(), l.margin.strategy_id, "log", "log", from)) {
      if (frame.value("log_key", "") == "balanceFail") out.push_back(frame);
    }
    return out;
  }

  // An opening of 0.98 coin on `l` run to its end, then continued as a
  // closing run while the spread (2 %) is still above the closing ratio.
  // False when either did not come about.
  bool closing_run_waiting(const HedgeLegs& l) {
    exchange().set_price(l.margin.identifier, 102);
    const std::size_t opening = run_to_end(l, params(l));
    Json record = last_info(l, opening);
    if (!record.is_object() || exchange().margin_asset(l.margin.coin, l.margin.key).borrowed != 0.98) {
      ADD_FAILURE() << "the opening did not run: " << strategy_frames(l.margin.strategy_id, opening);
      return false;
    }
    record["op"] = "close";
    record["primary"]["total_sheet"] = record["primary"]["open_sheet"];
    record["secondary"]["total_sheet"] = record["secondary"]["open_sheet"];
    record["secondary"]["sheet"] = 4.9;
    const Json answer = send(command("start_or_continue", l.margin.strategy_id, record));
    if (answer.value("success", Json()) != true) {
      ADD_FAILURE() << text(answer);
      return false;
    }
    running_.push_back(l.margin.strategy_id);
    return passes_go_by(l);
  }

  // The runner reports the stop within a second of it, and a second's slack
  // for a busy machine. A stop that waited out the wait would take 5 s and more
  // (the close-out's pause of 10 s on this clock).
  void expect_prompt(const StopTaken& stopped, const HedgeLegs& l, std::size_t from) {
    EXPECT_EQ(stopped.status, "processStop") << strategy_frames(l.margin.strategy_id, from);
    EXPECT_LT(stopped.took, 2000ms) << "the stop waited: " << strategy_frames(l.margin.strategy_id, from);
  }
};

// The closing round meets a refused debt lookup and pauses (10 s) before its
// next try when the stop comes: the stop ends the pause, nothing is closed,
// and the runner reports the stop within a second (and a second's slack for
// a busy machine).
TEST_F(HedgeWaits, AStopDuringTheCloseOutPauseReportsAtOnce) {
  const HedgeLegs l = legs("hwpause", 100);
  ASSERT_TRUE(closing_run_waiting(l));
  const std::size_t from = host().frame_count();
  exchange().inject(failure(SimFault::retry, "balance"));
  // The spread falls below the closing ratio: the round begins with the lookup.
  exchange().set_price(l.margin.identifier, 100);
  // The refused read is told to the host as the pause begins.
  ASSERT_TRUE(eventually([&] { return !balance_failures(l, from).empty(); }, 10s))
      << strategy_frames(l.margin.strategy_id, from);
  ASSERT_EQ(margin_orders(l).size(), 1u) << "the round went on: " << strategy_frames(l.margin.strategy_id, from);

  const StopTaken stopped = timed_stop(l.margin);
  EXPECT_EQ(margin_orders(l).size(), 1u) << "only the opening's sale";
  EXPECT_EQ(orders_of(exchange(), l.swap).size(), 1u) << "only the opening's buy";
  expect_prompt(stopped, l, from);
}

// The perpetual's leg names a symbol no pair carries, so each spread pass
// tries to switch it, under the order lock. The margin sale rests as maker,
// its round holding the lock, so the pass's switch waits for it. A stop then
// ends the wait and the sale, and the runner reports the stop within a
// second (and a second's slack for a busy machine).
TEST_F(HedgeWaits, AStopWhileALegSwitchWaitsForTheOrderLockReportsAtOnce) {
  const HedgeLegs l = legs("hwlock", 100);
  // A book wide enough for the maker's price inside it, above the last trade.
  exchange().set_price(l.margin.identifier, 101.9);
  exchange().set_book(l.margin.identifier, 101.9, 102.1);
  Json p = params(l);
  p["primary"]["price_type"] = "maker";
  p["secondary"]["checkSymbol"] = "HWLOCKNOWHEREUSDT";
  const std::size_t from = host().frame_count();
  start(l.margin, p);
  ASSERT_TRUE(eventually([&] { return !margin_orders(l, true).empty(); }))
      << strategy_frames(l.margin.strategy_id, from);
  // The next pass's switch queues for the lock behind the round.
  // The round keeps the lock while it looks at its sale (about once a
  // second); two more looks take the next pass, and its switch, past the lock.
  const int looks = exchange().asked("getOrder");
  ASSERT_TRUE(eventually([&] { return exchange().asked("getOrder") >= looks + 2; }))
      << strategy_frames(l.margin.strategy_id, from);
  ASSERT_EQ(margin_orders(l, true).size(), 1u) << "the sale no longer rests";

  const StopTaken stopped = timed_stop(l.margin);
  EXPECT_TRUE(margin_orders(l, true).empty()) << "the sale is withdrawn";
  EXPECT_TRUE(orders_of(exchange(), l.swap).empty()) << "nothing hedged what never sold";
  EXPECT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, 0) << "the loan is paid back";
  exchange().clear_book(l.margin.identifier);
  expect_prompt(stopped, l, from);
}

}  // namespace
