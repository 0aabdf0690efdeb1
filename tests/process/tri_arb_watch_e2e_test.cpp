// The spread watch of the engine binary's triangular arbitrage against the
// simulated exchange: the open ratio of the set books either way round, a
// threshold met with equality, the passes in a row it needs (the test
// engine cuts each pause to 300 ms), a book without
// a time passed over silently and a stale one told once per spell. The
// watch tells nothing per pass: a clock triangle on pairs of its own opens a
// cycle on every pass it can, and its openings show that passes went by.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/tri_arb_e2e.h"

namespace {

using namespace support::tri_arb_e2e;
using Clock = std::chrono::steady_clock;

class TriArbWatch : public TriArbEndToEnd {
 protected:
  // SOL/BNB and the SOL and BNB perpetuals, opening on every pass with a
  // budget that lasts the case.
  TriLegs start_clock(const std::string& name) {
    TriSetup setup;
    setup.coin = "sol";
    setup.currency = "bnb";
    setup.spot_price = 0.2;
    setup.coin_price = 100;
    setup.currency_price = 500;
    setup.spot_currency = 10;
    const TriLegs clock = legs(name, setup);
    set_books(clock, TriBooks{0.1999, 0.2, 100, 100.01, 500, 500.05});
    const std::size_t from = host().frame_count();
    start(clock, tri_params(clock, Json{{"openRatio", -0.05}, {"totalTrade", 10}}));
    EXPECT_FALSE(wait_log(clock, "openStart", from).is_null()) << "the clock does not tick: " << told(clock, from);
    return clock;
  }
  // `count` passes of the clock from now on.
  bool passes_go_by(const TriLegs& clock, std::size_t count = 4) {
    const std::size_t from = host().frame_count();
    return eventually([&] { return logs(clock, "openStart", from).size() >= count; });
  }
};

// Buying the coin, the open ratio is the spot ask times the BTC ask over the
// ETH bid, less 1: 0.05 x 40004 / 2000 - 1 = 0.0001. Selling it, the ETH ask
// over the spot bid times the BTC bid: 2000.2 / (0.0499 x 40000) - 1 =
// 0.00210421 to 8 places. A threshold equal to the ratio opens, one a step
// beyond it does not; with `number` 3 the opening waits for the third pass.
TEST_F(TriArbWatch, TheOpenRatioIsMetWithEqualityOnNumberPassesInARow) {
  const TriLegs clock = start_clock("triwatchclock");
  struct Case {
    const char* name;
    bool sells;
    double open_ratio;
    int number;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"triwatcheq", false, 0.0001, 1, true},
      {"triwatchbeyond", false, 0.00010001, 1, false},
      {"triwatchthree", false, 0.0001, 3, true},
      {"triwatchsell", true, 0.00210421, 1, true},
      {"triwatchsellbeyond", true, 0.00210422, 1, false},
      {"triwatchmany", false, 0.0001, 1000000, false},
  };
  std::vector<TriLegs> all;
  std::vector<Clock::time_point> started;
  const std::size_t from = host().frame_count();
  for (const Case& c : cases) {
    TriSetup setup;
    if (c.sells) {
      setup.spot_coin = 1;
      setup.spot_currency = 0;
    }
    const TriLegs l = legs(c.name, setup);
    set_books(l);
    // One cycle's budget: each case opens once at most.
    const Json extra{{"openRatio", c.open_ratio}, {"number", c.number}, {"totalTrade", 0.02}};
    // Taken before the command goes: the engine cannot begin watching
    // before it has the command, whatever the command's transit.
    started.push_back(Clock::now());
    start(l, c.sells ? tri_sell_params(l, Json{{"openRatio", c.open_ratio}, {"number", c.number}}) : tri_params(l, extra));
    all.push_back(l);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].opens) continue;
    SCOPED_TRACE(cases[i].name);
    const Json opened = wait_log(all[i], "openStart", from);
    ASSERT_FALSE(opened.is_null()) << told(all[i], from);
    if (cases[i].number == 3) {
      // Each pass follows a pause, which the test engine cuts to 300 ms of
      // its time: the third pass comes 900 ms of it after the start at the earliest.
      EXPECT_GE(Clock::now() - started[i], engine_time(std::chrono::milliseconds(850))) << told(all[i], from);
    }
    EXPECT_TRUE(eventually([&] { return logs(all[i], "openFinish", from).size() == 1; })) << told(all[i], from);
  }
  ASSERT_TRUE(passes_go_by(clock, 4));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].opens) continue;
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(logs(all[i], "openStart", from).empty()) << told(all[i], from);
    EXPECT_TRUE(untouched(all[i])) << holdings(all[i]);
  }
  for (const TriLegs& l : all) stop(l);
  stop(clock);
  clear_books(all.front());
}

// A book without a time is passed over without a word; a stale one is told
// once however many passes it lasts, and its recovery once; nothing opens
// meanwhile, and the first fresh pass opens.
TEST_F(TriArbWatch, AMissingBookIsSilentAndAStaleOneIsToldOncePerSpell) {
  const TriLegs clock = start_clock("triwatchstaleclock");
  const TriLegs l = legs("triwatchstale");
  set_books(l);
  const std::size_t from = host().frame_count();
  exchange().freeze_book(l.coin_swap.identifier, 0);
  start(l, tri_params(l, Json{{"openRatio", -0.05}, {"totalTrade", 0.5}}));
  ASSERT_FALSE(wait_info(l, [](const Json&) { return true; }, from).is_null()) << told(l, from);
  ASSERT_TRUE(passes_go_by(clock, 4));
  EXPECT_TRUE(logs(l, "openStart", from).empty()) << told(l, from);
  EXPECT_TRUE(logs(l, "depth_update_timeout", from).empty()) << told(l, from);
  EXPECT_TRUE(untouched(l)) << holdings(l);

  for (int spell = 0; spell < 2; ++spell) {
    SCOPED_TRACE(spell);
    const std::size_t stale = host().frame_count();
    exchange().freeze_book(l.coin_swap.identifier, exchange().now_ms() - 60000);
    ASSERT_FALSE(wait_log(l, "depth_update_timeout", stale).is_null()) << told(l, stale);
    // A cycle already under way when the book went stale may still start.
    const std::size_t quiet = host().frame_count();
    ASSERT_TRUE(passes_go_by(clock, 5));
    EXPECT_EQ(logs(l, "depth_update_timeout", stale).size(), 1u) << told(l, stale);
    EXPECT_TRUE(logs(l, "depth_update_recover", stale).empty()) << told(l, stale);
    EXPECT_LE(logs(l, "openStart", quiet).size(), 1u) << told(l, quiet);
    const std::size_t quieter = host().frame_count();
    ASSERT_TRUE(passes_go_by(clock, 2));
    EXPECT_TRUE(logs(l, "openStart", quieter).empty()) << told(l, quieter);

    const std::size_t fresh = host().frame_count();
    exchange().unfreeze_book(l.coin_swap.identifier);
    const Json recovered = wait_log(l, "depth_update_recover", fresh);
    ASSERT_FALSE(recovered.is_null()) << told(l, fresh);
    EXPECT_EQ(recovered.value("log_type", Json()), "success") << text(recovered);
    EXPECT_FALSE(wait_log(l, "openStart", fresh).is_null()) << told(l, fresh);
    ASSERT_TRUE(passes_go_by(clock, 2));
    EXPECT_EQ(logs(l, "depth_update_recover", fresh).size(), 1u) << told(l, fresh);
    EXPECT_TRUE(logs(l, "depth_update_timeout", fresh).empty()) << told(l, fresh);
  }
  stop(l);
  stop(clock);
  clear_books(l);
}

}  // namespace
