// The maker-market pair through the real engine binary on the simulated
// Binance spot exchange, a buying leg and a selling leg on one pair and one
// account: both priced to fill close and give one success record with both
// legs' fills; a maker leg rests a price step behind its side of the book and,
// once the other leg closed, gives way and completes with a market order; a lost
// placement answer, a 429 and a cancel that leaves the order open neither
// double an order nor lose a fill.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/strategy_e2e.h"

using namespace support::strategy_e2e;
using namespace std::chrono_literals;

namespace {

class MakerMarketEndToEnd : public StrategyEndToEnd {
 protected:
  MakerMarketEndToEnd() : StrategyEndToEnd("profession_maker_order", "mm-") {}

  static Json leg(const Market& m, const char* side, double price) {
    return Json{{"identifier", m.identifier}, {"api_key_id", m.key}, {"price_type", "limit"}, {"price", price},
                {"side", side},               {"op", "open"},        {"amount", 0.01}};
  }

  // Waits for the pair's one outcome record; null when none came in time.
  Json outcome(const Market& m, std::size_t from) {
    Json found = nullptr;
    eventually([&] {
      for (const char* key : {"makerOrderSuccess", "makerOrderFail"}) {
        const std::vector<Json> logs = keyed_logs(host(), m.strategy_id, key, from);
        if (!logs.empty()) found = logs.front();
      }
      return !found.is_null();
    });
    return found;
  }

  // The book at 1999 / 2001 and the pair started with a maker bid a price
  // step behind the best bid and a "limit" ask at 2005: the two orders once
  // both rest where they should (an empty record for one that does not).
  std::pair<support::SimOrder, support::SimOrder> rest_both(const Market& m) {
    exchange().set_balance(m.coin, 1, m.key);
    exchange().set_book(m.identifier, 1999, 2001);
    Json maker = leg(m, "bid", 0);
    maker["price_type"] = "maker";
    maker.erase("price");
    maker["price_number"] = 1;
    start(m, Json{{"primary", maker}, {"secondary", leg(m, "ask", 2005)}});
    eventually([&] { return orders_of(exchange(), m, true).size() == 2; });
    return {open_order_at(exchange(), m, "buy", 1998.99), open_order_at(exchange(), m, "sell", 2005)};
  }

  // The account's orders but the two resting ones: a leg's completion.
  std::vector<support::SimOrder> completions(const Market& m, const support::SimOrder& bid,
                                             const support::SimOrder& ask) {
    std::vector<support::SimOrder> out;
    for (const support::SimOrder& order : orders_of(exchange(), m)) {
      if (order.id != bid.id && order.id != ask.id) out.push_back(order);
    }
    return out;
  }

  // Expects the success with both legs closed on their whole size.
  static void expect_both_closed(const Json& record) {
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record.value("log_key", Json()), "makerOrderSuccess") << text(record);
    const Json params = record.value("params", Json::object());
    for (const char* name : {"primary", "secondary"}) {
      EXPECT_EQ(params[name].value("log_key", Json()), "orderStateClose") << name << " " << text(record);
      EXPECT_DOUBLE_EQ(figure(params[name], "amount"), 0.01) << name << " " << text(record);
      EXPECT_DOUBLE_EQ(figure(params[name], "filled"), 0.01) << name << " " << text(record);
    }
  }
};

TEST_F(MakerMarketEndToEnd, BothLegsFillingGiveOneSuccessWithBothFills) {
  const Market m = market("mmfill", 2000, 1000);
  exchange().set_balance(m.coin, 1, m.key);
  const std::size_t from = host().frame_count();
  start(m, Json{{"primary", leg(m, "bid", 2010)}, {"secondary", leg(m, "ask", 1990)}});
  std::vector<Json> success;
  ASSERT_TRUE(eventually([&] {
    success = keyed_logs(host(), m.strategy_id, "makerOrderSuccess", from);
    return !success.empty() || !keyed_logs(host(), m.strategy_id, "makerOrderFail", from).empty();
  })) << describe(exchange(), m);
  ASSERT_EQ(success.size(), 1u) << text(keyed_logs(host(), m.strategy_id, "makerOrderFail", from).at(0));
  const Json params = success[0].value("params", Json::object());
  for (const char* name : {"primary", "secondary"}) {
    EXPECT_EQ(params[name].value("log_key", Json()), "orderStateClose") << text(success[0]);
    EXPECT_EQ(params[name].value("filled", Json()), 0.01) << text(success[0]);
  }
  EXPECT_EQ(orders_of(exchange(), m).size(), 2u) << describe(exchange(), m);
  ended(m);
}

// The maker bid rests one price step below the best bid of the book the
// exchange publishes, the "limit" ask rests at its own price (no taker slip).
// A part of the bid fills; then the ask fills whole: the bid gives way
// ("cancelOrder"), what it filled is booked and only the rest goes at market.
TEST_F(MakerMarketEndToEnd, AMakerLegRestsInsideTheBookAndCompletesAtMarketOnceTheOtherLegClosed) {
  const Market m = market("mmbook", 2000, 1000);
  const std::size_t from = host().frame_count();
  const auto [bid, ask] = rest_both(m);
  ASSERT_NE(bid.id, 0) << describe(exchange(), m);
  ASSERT_NE(ask.id, 0) << describe(exchange(), m);
  EXPECT_EQ(bid.type, "limit_maker");
  EXPECT_EQ(ask.type, "limit");
  ASSERT_TRUE(exchange().fill_order(bid.id, 0.004));
  ASSERT_TRUE(exchange().fill_order(ask.id, 0.01));
  const Json record = outcome(m, from);
  expect_both_closed(record);
  EXPECT_EQ(keyed_logs(host(), m.strategy_id, "cancelOrder", from).size(), 1u) << told(host(), m.strategy_id, from);
  // The completion: one MARKET buy of the rest, with no limit price.
  const std::vector<support::SimOrder> rest = completions(m, bid, ask);
  ASSERT_EQ(rest.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(rest[0].side, "buy");
  EXPECT_EQ(rest[0].type, "market") << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(rest[0].amount, 0.006) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(rest[0].filled, 0.006) << describe(exchange(), m);
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  ended(m);
}

// Failures of the exchange on the way: neither leg is placed twice nor ends
// with an order left open, and the pair still closes.
TEST_F(MakerMarketEndToEnd, ExchangeFailuresNeitherDoubleAnOrderNorLoseAFill) {
  struct Case {
    const char* name;
    SimFailure failure;
  };
  const std::vector<Case> cases = {
      // Resolved by its client id before any second order.
      {"mmlost", lost_placement_answer()},
      {"mmbusy", failure(SimFault::too_many_requests, "createOrder")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = market(c.name, 2000, 1000);
    exchange().set_balance(m.coin, 1, m.key);
    exchange().inject(c.failure);
    const std::size_t from = host().frame_count();
    start(m, Json{{"primary", leg(m, "bid", 2010)}, {"secondary", leg(m, "ask", 1990)}});
    expect_both_closed(outcome(m, from));
    EXPECT_EQ(exchange().pending_failures(), 0u);
    EXPECT_EQ(orders_of(exchange(), m).size(), 2u) << describe(exchange(), m);
    ended(m);
  }
}

// The resting maker leg's cancel is answered as done while the order stays
// open: the leg asks again and books the order as it ended before its rest
// goes at market, so no market order ever meets a live resting one.
TEST_F(MakerMarketEndToEnd, ACancelThatLeavesTheOrderOpenIsAskedAgainBeforeTheRestGoesAtMarket) {
  const Market m = market("mmstuck", 2000, 1000);
  const std::size_t from = host().frame_count();
  const auto [bid, ask] = rest_both(m);
  ASSERT_NE(bid.id, 0) << describe(exchange(), m);
  ASSERT_NE(ask.id, 0) << describe(exchange(), m);
  exchange().inject(failure(SimFault::cancel_leaves_open, "cancelOrder"));
  ASSERT_TRUE(exchange().fill_order(ask.id, 0.01));
  expect_both_closed(outcome(m, from));
  support::SimOrder withdrawn;
  for (const support::SimOrder& order : orders_of(exchange(), m)) {
    if (order.id == bid.id) withdrawn = order;
  }
  EXPECT_EQ(withdrawn.state, "canceled") << describe(exchange(), m);
  EXPECT_GE(withdrawn.cancel_requests, 2) << describe(exchange(), m);
  const std::vector<support::SimOrder> rest = completions(m, bid, ask);
  ASSERT_EQ(rest.size(), 1u) << describe(exchange(), m);
  EXPECT_GE(rest[0].timestamp, withdrawn.finish_time) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(rest[0].filled, 0.01);
  ended(m);
}

}  // namespace

