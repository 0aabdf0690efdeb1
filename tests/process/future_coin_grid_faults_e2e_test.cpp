// The coin-margined futures grid on the simulated COIN-M perpetual
// "ethswapusd:binance" when the exchange fails it: a key the venue stops
// taking, an order refused until the leverage changes, a placement whose
// answer is lost; and a grid that trailed down, parked a level, and is
// resumed by a new engine from its last status record.
//
// Every case starts the long grid of coin_params at 2150: 13 sheets a level,
// buys resting at 2000 and 2100, the levels at 2200 and 2300 bought at once
// and selling at 2300 and 2400.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/future_grid_e2e.h"

using namespace support::future_grid_e2e;

namespace {

using Sheets = std::multiset<std::pair<double, double>>;
using support::TestHost;

class FutureCoinGridFaults : public FutureCoinGridEndToEnd {
 protected:
  bool laid_out(const Market& m) {
    return open_sheets(m, "buy") == Sheets{{2000, 13}, {2100, 13}} && open_sheets(m, "sell") == Sheets{{2300, 13}, {2400, 13}};
  }
  // A long grid at 2150 on `on`, laid out, its layout's record out (so the
  // pass that placed it has ended). Run it under ASSERT_NO_FATAL_FAILURE.
  void long_grid(TestHost& on, const Market& m, Json extra = Json::object()) {
    const auto started = on.send_command(command("strategy", m.strategy_id, coin_params(m, "long", 2150, std::move(extra))));
    ASSERT_TRUE(started && started->value("success", Json()) == true) << (started ? text(*started) : "no answer");
    if (&on == &host()) running_.push_back(m.strategy_id);
    ASSERT_TRUE(eventually([&] { return laid_out(m); })) << describe(exchange(), m);
    ASSERT_FALSE(wait_record(on, m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; })
                     .is_null())
        << "no gridInfo with the layout";
  }
  SimFailure refusal(int code, const char* operation) {
    SimFailure refused = failure(SimFault::refused, operation);
    refused.refusal_code = code;
    return refused;
  }
};

// ---- a key the venue stops taking

TEST_F(FutureCoinGridFaults, AKeyRefusedForMoreThanAMinutePausesTheGridWithItsOrdersAndWarnsOnce) {
  const Market m = eth_swap("cgkey", 2150);
  ASSERT_NO_FATAL_FAILURE(long_grid(host(), m));
  const std::size_t orders_before = orders_of(exchange(), m).size();
  // The venue bans the key: every request is refused for longer than the
  // grace. The buy at 2100 fills, and the grid, asking for it at each pass,
  // is refused until it gives up. (A refusal among answers that go through
  // would start the grace again at each of them.)
  SimFailure banned = refusal(10004, "");
  banned.lasting = engine_time(150s);
  const std::size_t from = host().frame_count();
  const auto banned_at = std::chrono::steady_clock::now();
  exchange().inject(banned);
  move(m, 2099);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processPaused", from); }, 100s))
      << told(host(), m.strategy_id, from);
  // The grid kept working through the first minute of refusals.
  EXPECT_GE(std::chrono::steady_clock::now() - banned_at, engine_time(60s));
  const auto warned = keyed_warnings(host(), m.strategy_id, "gridWarning", "apiKeyError", from);
  EXPECT_EQ(warned.size(), 1u) << told(host(), m.strategy_id, from);
  const Json info = last_info(m);
  EXPECT_EQ(info.value("strategyStatus", Json()), "keyError") << text(info);
  // Paused, it leaves its orders standing and placed nothing.
  exchange().clear_failures();
  EXPECT_EQ(open_prices(exchange(), m, "buy"), (Prices{2000})) << describe(exchange(), m);
  EXPECT_EQ(open_prices(exchange(), m, "sell"), (Prices{2300, 2400})) << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), orders_before) << describe(exchange(), m);
}

// ---- an order refused until the leverage changes

TEST_F(FutureCoinGridFaults, AnOrderRefusedForItsLeverageRaisesTheSideToThePairsHighestAtMostOncePerInterval) {
  const Market m = eth_swap("cglever", 2150);
  ASSERT_NO_FATAL_FAILURE(long_grid(host(), m));
  const int adjusted_before = exchange().asked("adjustLeverage");
  // The sell that follows the buy at 2100 is refused twice for its leverage.
  exchange().inject([&] {
    SimFailure refused = refusal(10025, "createOrder");
    refused.times = 2;
    return refused;
  }());
  move(m, 2099);
  // The first refusal sets the leverage to the pair's highest; the second,
  // half a minute later, leaves it; the third placement goes through.
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "sell") == Prices{2200, 2300, 2400}; }, RETRY_DEADLINE))
      << describe(exchange(), m);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_EQ(exchange().asked("adjustLeverage") - adjusted_before, 1);
  EXPECT_EQ(exchange().leverage(COIN_SWAP, m.key), exchange().pair(COIN_SWAP)->leverage_max);
  EXPECT_EQ(placed_at(exchange(), m, "sell", 2200), 1) << describe(exchange(), m);
}

// ---- a placement whose answer is lost

TEST_F(FutureCoinGridFaults, ASellWhoseAnswerIsLostIsFoundByItsClientIdAndItsRoundBookedOnce) {
  const Market m = eth_swap("cglost", 2150);
  ASSERT_NO_FATAL_FAILURE(long_grid(host(), m));
  // The sell is carried out, but its answer never reaches the relay, which
  // gives up on it.
  lose_create_answer(exchange(), 0ms, {});
  const int lookups_before = exchange().asked("getOrderByClientId");
  const std::size_t refused_before = exchange().refusals().size();
  std::size_t from = host().frame_count();
  move(m, 2099);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "sell") == Prices{2200, 2300, 2400}; }, RETRY_DEADLINE))
      << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "sell", 2200), 1) << describe(exchange(), m);

  // The found sell fills once, its round is booked once, and the level buys again.
  move(m, 2201);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{2000, 2100}; }, RETRY_DEADLINE))
      << describe(exchange(), m);
  const Json booked = wait_record(host(), m.strategy_id, "gridInfo",
                                  [](const Json& r) { return figure(r, "finishNumber") >= 1; }, from);
  ASSERT_FALSE(booked.is_null()) << "no gridInfo after the round";
  EXPECT_EQ(figure(booked, "finishNumber"), 1) << text(booked);
  int closed = 0;
  for (const Json& r : records(host(), m.strategy_id, "gridOrderInfo", from)) closed += r.value("state", Json()) == "0";
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 2100), 2) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 26, 1e-9) << describe(exchange(), m);
  // The grid asked for the sell by the client id it was sent with, and sent it once.
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_GT(exchange().asked("getOrderByClientId"), lookups_before);
  EXPECT_EQ(exchange().refusals().size(), refused_before);
  EXPECT_EQ(placed_at(exchange(), m, "sell", 2200), 1) << describe(exchange(), m);
}

// ---- trailing up

// From 2399 to 2520 the two levels bought at the start sell at 2300 and 2400
// and buy again one step lower; the price leaves the grid above and the grid
// moves one step up: its lowest level, the buy at 2000 withdrawn, buys at
// 2400 and sells at 2500 under its own id. The price is beyond that new top
// as well, but the next top, 2600, would pass the limit 2550: trailing up
// ends there. The moved level keeps the grid's sheets a level (13), as every
// level of this grid holds the same USD.
TEST_F(FutureCoinGridFaults, ALongGridTrailingUpRepricesItsLowestLevelAndStopsShortOfItsLimit) {
  const Market m = eth_swap("cgtrailup", 2150);
  ASSERT_NO_FATAL_FAILURE(long_grid(host(), m, Json{{"trailingUp", 2550}}));
  const Json layout = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; });
  std::string lowest_id;
  for (const Json& level : levels_of(layout)) {
    if (figure(level, "bp") == 2000) lowest_id = level.value("id", std::string());
  }
  ASSERT_FALSE(lowest_id.empty()) << text(layout);
  const std::size_t from = host().frame_count();
  ASSERT_TRUE(settle(m, 2299)) << text(last_info(m));
  ASSERT_TRUE(settle(m, 2399)) << text(last_info(m));
  // Past the top and the next one at once: the pass that moves the grid and
  // every pass after it see a price beyond the new top.
  move(m, 2520);
  ASSERT_TRUE(eventually([&] {
    return open_prices(exchange(), m, "buy") == Prices{2100, 2200, 2300, 2400} && open_sheets(m, "sell").empty();
  })) << describe(exchange(), m);
  EXPECT_EQ(open_sheets(m, "buy"), (Sheets{{2100, 13}, {2200, 13}, {2300, 13}, {2400, 13}}));
  EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 2000), 1) << describe(exchange(), m);
  const Json moved =
      wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return figure(r, "maxPrice") == 2500; }, from);
  ASSERT_FALSE(moved.is_null()) << text(last_info(m));
  EXPECT_EQ(figure(moved, "minPrice"), 2100) << text(moved);
  EXPECT_TRUE(level_map(moved, "cacheOrderList").empty()) << text(moved);
  const Json levels = level_map(moved, "orderList");
  ASSERT_TRUE(levels.contains(lowest_id)) << text(moved);
  EXPECT_EQ(figure(levels[lowest_id], "bp"), 2400) << text(moved);
  EXPECT_EQ(figure(levels[lowest_id], "ap"), 2500) << text(moved);
  // A pass moves the grid one step at most. The one after the move ends
  // trailing up, the next top being past the limit; no earlier pass could,
  // each earlier top's next being short of it. So a record showing the end
  // comes after a pass that had 2520 beyond the new top before it.
  ASSERT_TRUE(record_shows(m, [](const Json& r) { return r.value("moveUpState", Json()) == "1"; }))
      << text(last_info(m));
  // Since the price left the grid, every record shows the old top until the
  // move and the new one from then on; the buys are where the move put them.
  bool moved_up = false;
  for (const Json& r : records(host(), m.strategy_id, "gridInfo", from)) {
    moved_up = moved_up || figure(r, "maxPrice") == 2500;
    EXPECT_EQ(figure(r, "maxPrice"), moved_up ? 2500 : 2400) << text(r);
  }
  EXPECT_EQ(open_prices(exchange(), m, "buy"), (Prices{2100, 2200, 2300, 2400})) << describe(exchange(), m);
  // The end of trailing up shows in the next report, which the buy at 2400 filling sends.
  const std::size_t filled = host().frame_count();
  move(m, 2399);
  const Json ended_up = wait_record(host(), m.strategy_id, "gridInfo",
                                    [](const Json& r) { return figure(r, "nowPosition") > 0; }, filled);
  ASSERT_FALSE(ended_up.is_null()) << text(last_info(m));
  EXPECT_EQ(ended_up.value("moveUpState", Json()), "1") << text(ended_up);
  EXPECT_EQ(figure(ended_up, "maxPrice"), 2500) << text(ended_up);
}

// ---- trailing down, parked levels and a new engine

// Down to 1990 the buys at 2000 and 2100 fill, and the price leaves the grid
// below: the grid moves one step down (the next bottom 1900 is above the
// limit 1850), parks its highest level with the 13 sheets it holds, its sell
// at 2400 withdrawn, and adds a short level selling at 2000 and buying back
// at 1900. A new engine handed the last status record goes on with both maps.
TEST_F(FutureCoinGridFaults, AGridThatParkedALevelIsResumedByANewEngineWithBothLevelMaps) {
  const Market m = eth_swap("cgtrail", 2150);
  std::unique_ptr<TestHost> first = launch_engine(exchange(), *feed_, "e2e-coin-grid-first");
  ASSERT_TRUE(first) << "the first engine did not come up";
  ASSERT_NO_FATAL_FAILURE(long_grid(*first, m, Json{{"trailingDown", 1850}}));
  std::size_t from = first->frame_count();
  ASSERT_TRUE(settle(m, 2101, first.get())) << told(*first, m.strategy_id, from);
  move(m, 1990);
  ASSERT_TRUE(eventually([&] {
    return open_prices(exchange(), m, "sell") == Prices{2000, 2100, 2200, 2300} && open_prices(exchange(), m, "buy").empty();
  })) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 52, 1e-9) << describe(exchange(), m);
  const auto moved = [](const Json& r) { return figure(r, "minPrice") == 1900 && !level_map(r, "cacheOrderList").empty(); };
  const Json trailed = wait_record(*first, m.strategy_id, "gridInfo", moved, from);
  ASSERT_FALSE(trailed.is_null()) << "no gridInfo after the move";
  EXPECT_EQ(figure(trailed, "maxPrice"), 2300) << text(trailed);
  const Json parked = level_map(trailed, "cacheOrderList");
  ASSERT_EQ(parked.size(), 1u) << text(trailed);
  const Json& parked_level = parked.begin().value();
  EXPECT_EQ(figure(parked_level, "bp"), 2300) << text(parked_level);
  EXPECT_EQ(figure(parked_level, "ap"), 2400) << text(parked_level);
  EXPECT_EQ(parked_level.value("t", Json()), "1") << text(parked_level);
  EXPECT_TRUE(ids_in_both(trailed).empty()) << text(trailed);
  int short_levels = 0;
  for (const Json& level : levels_of(trailed)) {
    if (level.value("ot", std::string("l")) != "s") continue;
    ++short_levels;
    EXPECT_EQ(figure(level, "ap"), 2000) << text(level);
    EXPECT_EQ(figure(level, "bp"), 1900) << text(level);
  }
  EXPECT_EQ(short_levels, 1) << text(trailed);

  // Paused, the grid sends its last word; the first engine then goes away.
  from = first->frame_count();
  first->send_command(command("pause", m.strategy_id));
  ASSERT_TRUE(eventually([&] { return reported_status(*first, m.strategy_id, "processPaused", from); }));
  const auto infos = records(*first, m.strategy_id, "gridInfo", from);
  ASSERT_FALSE(infos.empty());
  Json saved = infos.back();
  first.reset();
  ASSERT_EQ(level_map(saved, "cacheOrderList").size(), 1u) << text(saved);
  const std::size_t placements = orders_of(exchange(), m).size();

  std::unique_ptr<TestHost> second = launch_engine(exchange(), *feed_, "e2e-coin-grid-second");
  ASSERT_TRUE(second) << "the second engine did not come up";
  saved.erase("method");
  const auto resumed = second->send_command(command("strategy", m.strategy_id, saved));
  ASSERT_TRUE(resumed && resumed->value("success", Json()) == true) << (resumed ? text(*resumed) : "no answer");
  // A resumed grid reports when it next trades: the short level's sell at
  // 2000 fills and it buys back at 1900. Nothing else is placed: the grid
  // follows the orders it had.
  move(m, 2001);
  const Json picked_up = wait_record(*second, m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; });
  ASSERT_FALSE(picked_up.is_null()) << "no gridInfo from the resumed grid: " << told(*second, m.strategy_id);
  EXPECT_EQ(level_map(picked_up, "cacheOrderList"), level_map(saved, "cacheOrderList")) << text(picked_up);
  std::set<std::string> saved_ids, now_ids;
  const Json saved_levels = level_map(saved, "orderList");
  const Json now_levels = level_map(picked_up, "orderList");
  for (const auto& [id, level] : saved_levels.items()) saved_ids.insert(id);
  for (const auto& [id, level] : now_levels.items()) now_ids.insert(id);
  EXPECT_EQ(now_ids, saved_ids);
  EXPECT_EQ(figure(picked_up, "minPrice"), 1900) << text(picked_up);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{1900}; })) << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), placements + 1) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 52 - 13, 1e-9) << describe(exchange(), m);

  // Its close-out sells what both maps hold net, the parked level's sheets included.
  from = second->frame_count();
  const auto stopped = second->send_command(command("stop", m.strategy_id, Json{{"sellWhenStopped", "1"}}));
  EXPECT_TRUE(stopped && stopped->value("success", Json()) == true);
  ASSERT_TRUE(eventually([&] { return reported_status(*second, m.strategy_id, "processStop", from); }));
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
  const auto last = records(*second, m.strategy_id, "gridInfo", from);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(figure(last.back(), "nowPosition"), 0) << text(last.back());
  EXPECT_TRUE(ids_in_both(last.back()).empty()) << text(last.back());
}

}  // namespace
