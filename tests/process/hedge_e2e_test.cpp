// The Binance reverse margin-to-swap hedge of the engine binary against the
// simulated exchange: a margin pair on a margin key, its USD-M perpetual on
// a futures key. The runner refuses what the hedge cannot run, a run reports
// its "info" record, a spread above the opening threshold borrows the coin,
// sells it on the margin pair and buys the perpetual for the same coin, and
// the stop pays back what was borrowed and not sold.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/hedge_e2e.h"

namespace {

using lib::Json;
using namespace support::strategy_e2e;
using support::hedge_e2e::HedgeEndToEnd;
using support::hedge_e2e::HedgeLegs;

TEST_F(HedgeEndToEnd, TheRunnerRefusesWhatTheHedgeCannotRun) {
  struct Case {
    const char* name;
    const char* path;
    Json value;
    int code;
  };
  const std::vector<Case> cases = {
      {"hrefbudget", "/secondary/total_trade", 0, 10024},
      {"hrefside", "/primary/side", "bid", 10014},
      {"hrefnumber", "/number", 0, 10016},
      // An "op" that is no text has no code of its own: the init's catch-all.
      {"hrefop", "/op", 1, 10012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgeLegs l = legs(c.name, 100);
    Json p = params(l);
    p[Json::json_pointer(c.path)] = c.value;
    const Json answer = send(command("strategy", l.margin.strategy_id, p));
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    EXPECT_TRUE(margin_orders(l).empty());
    EXPECT_TRUE(orders_of(exchange(), l.swap).empty());
  }
}

// The margin sale borrows the coin the account lacks, the perpetual buys
// the same coin, and the stop pays back what was borrowed and not sold.
TEST_F(HedgeEndToEnd, AnOpeningBorrowsSellsOnMarginAndBuysThePerpetual) {
  const HedgeLegs l = legs("hopen", 100);
  exchange().set_price(l.margin.identifier, 102);
  const std::size_t from = host().frame_count();
  start(l.margin, params(l));
  const Json info = wait_record(host(), l.margin.strategy_id, "info", [](const Json&) { return true; }, from);
  ASSERT_FALSE(info.is_null());
  const auto sold = [&] {
    for (const SimOrder& o : exchange().orders()) {
      if (o.identifier == l.margin.identifier && o.side == "sell" && o.filled > 0) return o.filled;
    }
    return 0.0;
  };
  const auto long_size = [&] { return exchange().position(l.swap.identifier, "both", l.swap.key).size; };
  ASSERT_TRUE(eventually([&] { return sold() > 0 && long_size() > 0; }, 60000ms))
      << "sold " << sold() << " long " << long_size() << " frames " << strategy_frames(l.margin.strategy_id, from);
  // 100 USDT at 102 is 0.98 coin at the margin pair's 3 places, 9.8 sheets.
  EXPECT_DOUBLE_EQ(sold(), 0.98);
  EXPECT_DOUBLE_EQ(long_size(), 9.8);
  // The loan is the short: borrowed before the sale, which sold all of it.
  EXPECT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, 0.98);
  const Json borrowed = wait_user_log(host(), l.margin.strategy_id, "borrowCoin", from);
  EXPECT_FALSE(borrowed.is_null());
  EXPECT_EQ(orders_of(exchange(), l.swap).size(), 1u);
  stop(l.margin);
}

}  // namespace
