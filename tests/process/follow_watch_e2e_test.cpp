// Copy trading's take-profit and stop-loss watch on Binance spot through
// the real engine binary on the simulated exchange: the prices reach the
// watch through the data-server double while the test moves them, trades
// beyond the ticker and in the exchange's candles included. Here: each kind
// of price evidence closing the position once, and a reset whose sizing and
// levels apply only to the positions opened after it.
//
// The pairs take a fee of 0.1% from what a buy brings in, so a buy of 1 coin
// holds 0.999 and stands at 100.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/follow_e2e.h"

using namespace support::follow_e2e;

namespace {

class FollowWatchEndToEnd : public FollowEndToEnd {};

// ---- the take-profit and stop-loss watch

// Each kind of price evidence beyond a level closes the whole holding at
// market once, with its notice and one finished position.
TEST_F(FollowWatchEndToEnd, AReachedLevelClosesAtMarketOnceOnEachKindOfPriceEvidence) {
  struct Case {
    const char* name;
    Evidence evidence;
    double level;  // beyond the take-profit (110.11) or the stop-loss (90.09)
    const char* notice;
    const char* close_type;
  };
  const std::vector<Case> cases = {
      {"fwlasttp", Evidence::last, 112, "profitSuccess", "profit"},
      {"fwlastsl", Evidence::last, 88, "lossSuccess", "loss"},
      // One trade beyond the level between two trades at 100: the ticker never shows it.
      {"fwtradetp", Evidence::trade, 112, "profitSuccess", "profit"},
      {"fwtradesl", Evidence::trade, 88, "lossSuccess", "loss"},
      // Only the exchange's candle of a later minute shows the trade.
      {"fwcandlesl", Evidence::candle, 88, "lossSuccess", "loss"},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(market(c.name, 100));
    froms.push_back(host().frame_count());
    start_spot(markets.back(), 1000, by_ratio(1), Json{{"profitRatio", 0.1}, {"lossRatio", 0.1}});
    source(markets.back(), "buy", 1, 100, "s1");
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Market& m = markets[i];
    const Json info = wait_position(m, position_id(m.identifier, "s1"), froms[i],
                                    [](const Json& r) { return figure(r, "sheet") > 0; });
    ASSERT_FALSE(info.is_null()) << told(host(), m.strategy_id, froms[i]);
    const Json record = position_in(info, position_id(m.identifier, "s1"));
    EXPECT_NEAR(figure(record, "price"), 100.1, 1e-9) << text(record);  // 100 over 0.999
    EXPECT_NEAR(figure(record, "profit_price"), 110.11, 1e-9);
    EXPECT_NEAR(figure(record, "loss_price"), 90.09, 1e-9);
  }
  // Past the minute the positions were made in, for the candle case; a
  // price counts only when seen in a later second than its position.
  into_next_minute(exchange());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    show_price(exchange(), markets[i].identifier, cases[i].evidence, cases[i].level);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const Json notice = wait_notice(m, c.notice, froms[i]);
    ASSERT_FALSE(notice.is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, froms[i]);
    EXPECT_EQ(notice.value("params", Json::object()).value("dbKey", Json()), m.identifier) << text(notice);
    const Json done = wait_finished(m, froms[i]);
    ASSERT_FALSE(done.is_null()) << told(host(), m.strategy_id, froms[i]);
    EXPECT_EQ(done.value("closeType", Json()), c.close_type) << text(done);
    const std::vector<SimOrder> sells = placed(m, "sell");
    ASSERT_EQ(sells.size(), 1u) << describe(exchange(), m);
    EXPECT_EQ(sells[0].type, "market");
    EXPECT_NEAR(sells[0].amount, 0.999, 1e-9);
  }
  passes_go_by(8);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(placed(m, "sell").size(), 1u) << describe(exchange(), m);
    EXPECT_EQ(finished(m, froms[i]).size(), 1u);
    EXPECT_EQ(notices(m, "profitSuccess", froms[i]).size() + notices(m, "lossSuccess", froms[i]).size(), 1u);
    EXPECT_NEAR(coins(m), 0, 1e-9);
    // A take-profit or stop-loss leaves the strategy running.
    EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop", froms[i]));
  }
}

// ---- a reset

// A reset's sizing and take-profit apply to the openings after it; the
// positions opened before keep their size and their levels.
TEST_F(FollowWatchEndToEnd, AResetChangesOnlyTheOpeningsAfterIt) {
  const Market m = market("fwreset", 100);
  const std::size_t from = host().frame_count();
  start_spot(m, 1000, by_ratio(0.5), Json{{"profitRatio", 0.5}});
  source(m, "buy", 2, 100, "s1");
  ASSERT_TRUE(bought(m, 1)) << told(host(), m.strategy_id, from);
  EXPECT_NEAR(placed(m, "buy")[0].amount, 1, 1e-9);

  const Json answer = reset(m, Json{{"openRatio", 0.25}, {"profitRatio", 0.1}});
  EXPECT_EQ(answer.value("success", Json()), true) << text(answer);
  source(m, "buy", 2, 100, "s2");
  ASSERT_TRUE(bought(m, 2)) << told(host(), m.strategy_id, from);
  EXPECT_NEAR(placed(m, "buy")[1].amount, 0.5, 1e-9);

  const std::string first = position_id(m.identifier, "s1");
  const std::string second = position_id(m.identifier, "s2");
  const Json info = wait_info(m, [&](const Json& r) { return figure(position_in(r, second), "sheet") > 0; }, from);
  ASSERT_FALSE(info.is_null()) << text(last_info(m));
  EXPECT_EQ(info.value("openRatio", Json()), "0.25") << text(info);
  EXPECT_NEAR(figure(position_in(info, first), "profit_price"), 150.15, 1e-9);   // 100.1 × 1.5
  EXPECT_NEAR(figure(position_in(info, second), "profit_price"), 110.11, 1e-9);  // 100.1 × 1.1
  EXPECT_NEAR(figure(position_in(info, first), "sheet"), 0.999, 1e-9);

  // The new level takes the new position alone.
  const std::size_t before = host().frame_count();
  move(m, 112);
  ASSERT_FALSE(wait_notice(m, "profitSuccess", before).is_null()) << told(host(), m.strategy_id, before);
  ASSERT_EQ(wait_placed(m, "sell", 1).size(), 1u);
  passes_go_by(6);
  ASSERT_EQ(placed(m, "sell").size(), 1u) << describe(exchange(), m);
  EXPECT_NEAR(placed(m, "sell")[0].amount, 0.499, 1e-9);
  // The source's close of the first sells all the first holds.
  source(m, "sell", 2, 112, "s1");
  const std::vector<SimOrder> sells = wait_placed(m, "sell", 2);
  ASSERT_EQ(sells.size(), 2u) << told(host(), m.strategy_id, before);
  EXPECT_NEAR(sells[1].amount, 0.999, 1e-9);
}

}  // namespace
