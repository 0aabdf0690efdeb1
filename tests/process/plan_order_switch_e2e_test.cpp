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

  // The first status record from `from` on that names the identifier `next`; null when none came.
  Json record_on(const Market& m, const std::string& next, std::size_t from) {
    return wait_record(host(), m.strategy_id, "stopOrderInfo",
                       [&](const Json& r) { return r.value("identifier", Json()) == next; }, from);
  }

  // The old identifier of `m` moves to `price` while the plan goes on
  // reporting the new pair's 60400 as its last price; false when it did not.
  bool moves_unheeded(const Market& m, double price) {
    const std::size_t watching = host().frame_count();
    move(m, price);
    return eventually([&] {
      const std::vector<Json> seen = last_prices(m, watching);
      return seen.size() >= 2 && seen.back().value("last", Json()) == "60400.0";
    });
  }

  // The pair `on` holds one order, at market, of `side` and `amount` on the instrument `symbol`.
  void expect_one_order(const Market& on, const std::string& symbol, const char* side, double amount) {
    ASSERT_EQ(orders_of(exchange(), on).size(), 1u) << describe(exchange(), on);
    const SimOrder placed = orders_of(exchange(), on).front();
    EXPECT_EQ(placed.symbol, symbol);
    EXPECT_EQ(placed.side, side);
    EXPECT_EQ(placed.type, "market");
    EXPECT_DOUBLE_EQ(placed.amount, amount) << describe(exchange(), on);
  }

  // The plan's one market buy of 100 USDT at 59990, on the pair `on`.
  void expect_one_buy(const Market& on, const std::string& symbol) { expect_one_order(on, symbol, "buy", 0.00166); }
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
  const Json moved = record_on(m, next, switched_at);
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
  ASSERT_TRUE(moves_unheeded(m, 59000)) << told(host(), m.strategy_id, watching);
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

// The switch comes after the opening has filled: the booked fill goes with
// the plan, and the take-profit sells what was bought on the pair that now
// carries the instrument, reached there and not on the old identifier.
TEST_F(PlanOrderSwitch, AFilledPlanKeepsItsFillAcrossTheSwitchAndClosesOnTheNewPair) {
  const Market m = short_lived("poswfill", 60500);
  const std::size_t from = host().frame_count();
  start(m, plan(m));
  ASSERT_TRUE(eventually([&] { return !last_prices(m, from).empty(); })) << told(host(), m.strategy_id, from);
  move(m, 59990);
  const Json booked = booked_record(m, from);
  ASSERT_FALSE(booked.is_null()) << told(host(), m.strategy_id, from);
  ASSERT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);

  const std::string next = "poswfill_usdt_next:binance";
  const std::size_t switched_at = host().frame_count();
  const std::string symbol = repoint(m, next, 60400);
  const Json moved = record_on(m, next, switched_at);
  ASSERT_FALSE(moved.is_null()) << told(host(), m.strategy_id, switched_at);
  for (const char* key : {"order_id", "open_sheet", "open_cost", "open_price", "take_profit_price", "stop_loss_price"}) {
    EXPECT_EQ(moved.value(key, Json()), booked.value(key, Json())) << key << " in " << text(moved);
  }

  // The old identifier's instrument passes the take-profit: nothing is sold.
  const std::size_t watching = host().frame_count();
  ASSERT_TRUE(moves_unheeded(m, 63010)) << told(host(), m.strategy_id, watching);
  EXPECT_TRUE(logs_of(m, "takeProfitSuccess", from).empty()) << told(host(), m.strategy_id, watching);

  exchange().set_price(next, 63010);
  ASSERT_TRUE(eventually([&] { return !logs_of(m, "takeProfitSuccess", from).empty(); }))
      << told(host(), m.strategy_id, watching);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
      << told(host(), m.strategy_id, watching);
  ended(m);
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  const Market on_next{next, m.coin, m.key, m.strategy_id};
  expect_one_order(on_next, symbol, "sell", 0.00165);
  if (HasFatalFailure()) return;
  const SimOrder sold = orders_of(exchange(), on_next).front();
  const Json final_record = last_record(m, from);
  EXPECT_EQ(final_record.value("close_order_id", Json()), std::to_string(sold.id)) << text(final_record);
  EXPECT_EQ(final_record.value("identifier", Json()), next) << text(final_record);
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
  const Json moved = record_on(m, next, from);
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
