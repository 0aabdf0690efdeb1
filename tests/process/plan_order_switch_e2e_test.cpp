// The plan order through the real engine binary when the relay points its
// pair's identifier at another instrument while it waits for its trigger:
// the plan follows its own exchange symbol to the identifier that now
// carries it, watches that pair's prices and places its one order there,
// with its plan as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/plan_order_e2e.h"

using namespace support::plan_order_e2e;
using namespace std::chrono_literals;

namespace {

class PlanOrderSwitch : public PlanOrderEndToEnd {
 protected:
  // The case's pair, whose record the engine holds only a second, so that
  // its order object reads it afresh within seconds and sees a new symbol soon.
  Market short_lived(const std::string& name, double price) {
    SimPair pair = plan_pair(name);
    pair.expiration = 1;
    return list(pair, name, price);
  }

  // The identifier of `m` comes to name another instrument; the symbol it named before.
  std::string rename(const Market& m) {
    const std::string symbol = exchange().pair(m.identifier)->symbol;
    exchange().rename_symbol(m.identifier, symbol + "OLD");
    return symbol;
  }

  // The identifier `next` lists the instrument `symbol` of `m`'s pair at `price`.
  void carry(const Market& m, const std::string& symbol, const std::string& next, double price) {
    SimPair moved = *exchange().pair(m.identifier);
    moved.identifier = next;
    moved.symbol = symbol;
    exchange().add_pair(moved);
    exchange().set_price(next, price);
    publisher_->add(next);
  }

  // The instrument of `m` moves to the identifier `next`, listed at `price`;
  // the old identifier comes to name another instrument, priced as it was.
  std::string repoint(const Market& m, const std::string& next, double price) {
    const std::string symbol = rename(m);
    carry(m, symbol, next, price);
    return symbol;
  }

  // The plan's one market buy of 100 USDT at 59990, on the pair `on`.
  void expect_one_buy(const Market& on, const std::string& symbol) {
    ASSERT_EQ(orders_of(exchange(), on).size(), 1u) << describe(exchange(), on);
    const SimOrder bought = orders_of(exchange(), on).front();
    EXPECT_EQ(bought.symbol, symbol);
    EXPECT_EQ(bought.side, "buy");
    EXPECT_EQ(bought.type, "market");
    EXPECT_DOUBLE_EQ(bought.amount, 0.00166) << describe(exchange(), on);
  }
};

TEST_F(PlanOrderSwitch, APlanWaitingForItsTriggerFollowsItsSymbolAndTriggersOnTheNewPair) {
  const Market m = short_lived("poswitch", 60500);
  const std::size_t from = host().frame_count();
  start(m, plan(m));
  ASSERT_TRUE(eventually([&] { return !last_prices(m, from).empty(); })) << told(host(), m.strategy_id, from);
  const std::string next = "poswitch_usdt_next:binance";
  const std::size_t switched_at = host().frame_count();
  const int lookups = exchange().asked("loadSymbolConf");
  const std::string symbol = repoint(m, next, 60400);

  // The status record after the switch names the new identifier and the same symbol and plan.
  const Json moved = wait_record(host(), m.strategy_id, "stopOrderInfo",
                                 [&](const Json& r) { return r.value("identifier", Json()) == next; }, switched_at);
  ASSERT_FALSE(moved.is_null()) << told(host(), m.strategy_id, switched_at);
  EXPECT_EQ(moved.value("checkSymbol", Json()), symbol) << text(moved);
  EXPECT_EQ(moved.value("trigger_price", Json()), "60000.0") << text(moved);
  EXPECT_EQ(moved.value("trigger_type", Json()), "lt") << text(moved);
  EXPECT_EQ(moved.value("total_trade", Json()), "100.0") << text(moved);
  EXPECT_EQ(moved.value("take_profit_price", Json()), "63000.0") << text(moved);
  EXPECT_EQ(moved.value("order_id", Json()), "") << text(moved);
  // One look-up of the symbol found the pair that carries it; the switch is not made again.
  EXPECT_EQ(exchange().asked("loadSymbolConf"), lookups + 1);

  // The plan now reads the new pair's prices: the old one falling through
  // the trigger places nothing, the last price reported is the new pair's.
  const std::size_t watching = host().frame_count();
  move(m, 59000);
  ASSERT_TRUE(eventually([&] {
    const std::vector<Json> seen = last_prices(m, watching);
    return seen.size() >= 2 && seen.back().value("last", Json()) == "60400.0";
  })) << told(host(), m.strategy_id, watching);
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  EXPECT_TRUE(logs_of(m, "triggerSuccess", from).empty()) << told(host(), m.strategy_id, from);

  // The new pair falls to the trigger: one market buy there, of the plan's size.
  exchange().set_price(next, 59990);
  ASSERT_TRUE(eventually([&] { return !logs_of(m, "triggerSuccess", from).empty(); }))
      << told(host(), m.strategy_id, watching);
  const Market on_next{next, m.coin, m.key, m.strategy_id};
  expect_one_buy(on_next, symbol);
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  // Its fill is booked through the new pair's order object.
  const Json booked = booked_record(m, from);
  ASSERT_FALSE(booked.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(booked.value("order_id", Json()), std::to_string(orders_of(exchange(), on_next).front().id))
      << text(booked);
  EXPECT_EQ(booked.value("identifier", Json()), next) << text(booked);
  EXPECT_NEAR(figure(booked, "open_sheet"), 0.00165, 1e-12) << text(booked);
  EXPECT_EQ(orders_of(exchange(), on_next).size(), 1u) << describe(exchange(), on_next);
  stop(m);
}

// No identifier carries the plan's symbol for a while: every pass tries the
// switch again and fails, the plan runs on without trading the instrument its
// old identifier names now, and the switch goes through once the symbol is
// listed again.
TEST_F(PlanOrderSwitch, ASwitchThatCannotFindTheSymbolHoldsThePlanUntilItCan) {
  const Market m = short_lived("poorphan", 60500);
  const std::size_t from = host().frame_count();
  start(m, plan(m));
  ASSERT_TRUE(eventually([&] { return !last_prices(m, from).empty(); })) << told(host(), m.strategy_id, from);
  const int lookups = exchange().asked("loadSymbolConf");
  const std::string symbol = rename(m);
  ASSERT_TRUE(eventually([&] { return exchange().asked("loadSymbolConf") > lookups; }))
      << told(host(), m.strategy_id, from);
  // The instrument the identifier names now falls through the trigger: the plan does not act on it.
  move(m, 59000);
  const int failing = exchange().asked("loadSymbolConf");
  ASSERT_TRUE(eventually([&] { return exchange().asked("loadSymbolConf") >= failing + 3; }))
      << told(host(), m.strategy_id, from);
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  EXPECT_TRUE(logs_of(m, "triggerSuccess", from).empty()) << told(host(), m.strategy_id, from);
  EXPECT_TRUE(end_report(host(), m.strategy_id, from, 0ms).is_null()) << told(host(), m.strategy_id, from);

  // Listed again under another identifier: the plan moves there and triggers on its prices.
  const std::string next = "poorphan_usdt_next:binance";
  carry(m, symbol, next, 60400);
  const Json moved = wait_record(host(), m.strategy_id, "stopOrderInfo",
                                 [&](const Json& r) { return r.value("identifier", Json()) == next; }, from);
  ASSERT_FALSE(moved.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(moved.value("checkSymbol", Json()), symbol) << text(moved);
  exchange().set_price(next, 59990);
  ASSERT_TRUE(eventually([&] { return !logs_of(m, "triggerSuccess", from).empty(); }))
      << told(host(), m.strategy_id, from);
  expect_one_buy(Market{next, m.coin, m.key, m.strategy_id}, symbol);
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  stop(m);
}

}  // namespace
