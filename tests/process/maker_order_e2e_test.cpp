// The first generation's two-leg maker order through the real engine binary
// on the simulated Binance exchange, reached through the test build's runner
// double (a start carrying its key): two spot pairs on one account, and spot
// against the USD-M perpetual. A maker leg rests its steps behind its side of
// a fresh book (a stale one gives the fallback), both legs filling give one
// success, the other leg's close sends the rest as one MARKET order, a 429 on
// a placement fails that leg and the other gives way, a lost placement answer
// is found by its client id, a lost cancel answer is read again before the
// rest is sized, a primary below the pair's minimum places nothing, and a
// pause of all strategies during the watch cancels the resting orders, books
// their fills and reports once.
//
// Nothing here depends on pace: each case waits (bounded) for the orders on
// the exchange's list before it reads them, its books stay as set while it
// reads the prices laid on them, and no count of looks or cancels is asserted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/maker_order_double.h"
#include "support/strategy_e2e.h"

using namespace support::strategy_e2e;
using namespace std::chrono_literals;

namespace {

class MakerOrderEndToEnd : public StrategyEndToEnd {
 protected:
  MakerOrderEndToEnd() : StrategyEndToEnd("profession_maker_order", "mo-") {}

  // A second spot pair on the case's account, holding 10 of its coin; not
  // streamed by the publisher, so its book stays as the case sets it.
  std::string second_pair(const Market& m, const std::string& name, double price, int price_precision = 2,
                          double price_step = 0) {
    support::SimPair pair = usdt_pair(name);
    pair.amount_precision = 3;
    pair.amount_min = 0.001;
    pair.price_precision = price_precision;
    pair.price_step = price_step;
    exchange().add_pair(pair);
    exchange().set_price(pair.identifier, price);
    exchange().set_balance(pair.coin, 10, m.key);
    return pair.identifier;
  }

  static Json leg(const std::string& identifier, const Market& m, const char* side, double amount) {
    return Json{{"identifier", identifier}, {"api_key_id", m.key}, {"side", side}, {"op", "open"},
                {"amount", amount}};
  }
  static Json limit(Json one, double price) {
    one["price_type"] = "limit";
    one["price"] = price;
    return one;
  }
  static Json maker(Json one, double steps) {
    one["price_type"] = "maker";
    one["price_number"] = steps;
    return one;
  }

  void start_pair(const Market& m, Json primary, Json secondary) {
    start(m, Json{{"primary", std::move(primary)},
                  {"secondary", std::move(secondary)},
                  {std::string(support::maker_order_double::MAKER_ORDER_KEY), true}});
  }

  // The pair's one outcome record; null when none came within `limit`.
  Json outcome(const Market& m, std::size_t from, std::chrono::milliseconds limit = DEADLINE) {
    Json found = nullptr;
    eventually(
        [&] {
          for (const char* key : {"makerOrderSuccess", "makerOrderFail"}) {
            const std::vector<Json> logs = keyed_logs(host(), m.strategy_id, key, from);
            if (!logs.empty()) found = logs.front();
          }
          return !found.is_null();
        },
        limit);
    return found;
  }

  std::vector<support::SimOrder> orders_on(const Market& m, const std::string& identifier, bool open_only = false) {
    std::vector<support::SimOrder> out;
    for (const support::SimOrder& order : exchange().orders()) {
      if (order.account != m.key || order.identifier != identifier) continue;
      if (open_only && !order.is_open()) continue;
      out.push_back(order);
    }
    return out;
  }
  // The one order of the pair once it is on the exchange's list; empty when none came in time.
  support::SimOrder first_order(const Market& m, const std::string& identifier) {
    support::SimOrder found;
    eventually([&] {
      const std::vector<support::SimOrder> listed = orders_on(m, identifier);
      if (!listed.empty()) found = listed.front();
      return !listed.empty();
    });
    return found;
  }
  bool nothing_open(const Market& m, const std::string& identifier) {
    return eventually([&] { return orders_on(m, identifier, true).empty(); });
  }
};

// Each leg's order where its price mode puts it, on books that stay as set:
// a maker buy its steps below the best bid, a maker sale its steps above the
// best ask (0 steps: the best price), a fixed "limit" price as given with the
// plain limit verb, and a book a minute old left for the fallback price.
TEST_F(MakerOrderEndToEnd, EachLegRestsWhereItsPriceModePutsIt) {
  struct Case {
    const char* name;
    double steps;
    double expected_bid;
    double expected_ask;
  };
  const std::vector<Case> cases = {{"mosteps", 2, 99.98, 100.07}, {"mobest", 0, 100.0, 100.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = market(c.name, 100, 100000);
    const std::string other = second_pair(m, std::string(c.name) + "x", 100);
    exchange().set_book(m.identifier, 100.0, 100.05);
    exchange().set_book(other, 100.0, 100.05);
    start_pair(m, maker(leg(m.identifier, m, "bid", 0.01), c.steps), maker(leg(other, m, "ask", 0.01), c.steps));
    const support::SimOrder bid = first_order(m, m.identifier);
    const support::SimOrder ask = first_order(m, other);
    EXPECT_EQ(bid.type, "limit_maker");
    EXPECT_DOUBLE_EQ(bid.price, c.expected_bid);
    EXPECT_EQ(ask.type, "limit_maker");
    EXPECT_DOUBLE_EQ(ask.price, c.expected_ask);
    stop(m);
    EXPECT_TRUE(nothing_open(m, m.identifier)) << describe(exchange(), m);
  }
  // A book a minute old gives no price: the fallback best bid 50, a price step
  // of 0.5 and one step give 49.5. The "limit" sale reads no book.
  const Market m = market("mostale", 100, 100000);
  const std::string stale = second_pair(m, "mostalex", 100, 1, 0.5);
  exchange().set_balance(m.coin, 1, m.key);
  exchange().freeze_book(stale, exchange().now_ms() - 60000);
  Json bid = maker(leg(stale, m, "bid", 0.01), 1);
  bid["price_bid"] = 50;
  start_pair(m, bid, limit(leg(m.identifier, m, "ask", 0.01), 150));
  const support::SimOrder fallback = first_order(m, stale);
  EXPECT_DOUBLE_EQ(fallback.price, 49.5);
  const support::SimOrder fixed = first_order(m, m.identifier);
  EXPECT_EQ(fixed.type, "limit");
  EXPECT_DOUBLE_EQ(fixed.price, 150);
  stop(m);
  exchange().unfreeze_book(stale);
}

// Both "limit" legs cross their books and fill: one success, of type "log",
// with both records closed on their whole size.
TEST_F(MakerOrderEndToEnd, BothLegsFillingGiveOneSuccess) {
  const Market m = market("mofill", 2000, 100000);
  const std::string other = second_pair(m, "mofillx", 2000);
  const std::size_t from = host().frame_count();
  start_pair(m, limit(leg(m.identifier, m, "bid", 0.01), 2010), limit(leg(other, m, "ask", 0.01), 1990));
  const Json record = outcome(m, from);
  ASSERT_FALSE(record.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(record.value("log_key", Json()), "makerOrderSuccess") << text(record);
  EXPECT_EQ(record.value("log_type", Json()), "log") << text(record);
  for (const char* name : {"primary", "secondary"}) {
    EXPECT_EQ(record["params"][name].value("log_key", Json()), "orderStateClose") << text(record);
    EXPECT_DOUBLE_EQ(figure(record["params"][name], "filled"), 0.01) << text(record);
  }
  EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }));
  ended(m);
}

// Spot against the USD-M perpetual: the sale of the perpetual fills whole
// while the spot buy rests with 0.3 of 1.0 filled; the buy is cancelled and
// its rest, 0.7, goes as one MARKET order; the pair succeeds.
TEST_F(MakerOrderEndToEnd, TheOtherLegsCloseSendsTheRestAsOneMarketOrder) {
  const Market m = market("momkt", 100, 100000);
  const support::SimPair swap = usd_perpetual("momktswapusdt:binance", "MOMKT");
  exchange().add_pair(swap);
  exchange().set_price(swap.identifier, 100);
  exchange().set_futures_balance("USDT", 100000, m.key);
  exchange().set_leverage(swap.identifier, 10, m.key);
  exchange().set_book(m.identifier, 99.5, 100.5);
  exchange().set_book(swap.identifier, 99.5, 100.5);
  const std::size_t from = host().frame_count();
  start_pair(m, limit(leg(m.identifier, m, "bid", 1.0), 99), limit(leg(swap.identifier, m, "ask", 0.5), 101));
  const support::SimOrder bid = first_order(m, m.identifier);
  const support::SimOrder ask = first_order(m, swap.identifier);
  ASSERT_NE(bid.id, 0) << describe(exchange(), m);
  ASSERT_NE(ask.id, 0) << describe(exchange(), m);
  ASSERT_TRUE(exchange().fill_order(bid.id, 0.3));
  ASSERT_TRUE(exchange().fill_order(ask.id, 0.5));
  const Json record = outcome(m, from);
  ASSERT_FALSE(record.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(record.value("log_key", Json()), "makerOrderSuccess") << text(record);
  EXPECT_DOUBLE_EQ(figure(record["params"]["primary"], "filled"), 1.0) << text(record);
  std::vector<support::SimOrder> rest;
  for (const support::SimOrder& order : orders_on(m, m.identifier)) {
    if (order.id != bid.id) rest.push_back(order);
  }
  ASSERT_EQ(rest.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(rest[0].type, "market");
  EXPECT_DOUBLE_EQ(rest[0].amount, 0.7);
  EXPECT_DOUBLE_EQ(rest[0].filled, 0.7);
  ended(m);
}

// Failures on the way: a 429 on a placement fails that leg ("createOrderFail")
// and the other gives way, nothing left open; a placement whose answer was
// lost is found by its client id and never placed twice.
TEST_F(MakerOrderEndToEnd, PlacementFailuresFailALegOrAreResolvedByTheClientId) {
  {
    const Market m = market("mobusy", 2000, 100000);
    const std::string other = second_pair(m, "mobusyx", 2000);
    exchange().set_book(m.identifier, 1999, 2001);
    exchange().set_book(other, 1999, 2001);
    exchange().inject(failure(SimFault::too_many_requests, "createOrder"));
    const std::size_t from = host().frame_count();
    start_pair(m, limit(leg(m.identifier, m, "bid", 0.01), 1990), limit(leg(other, m, "ask", 0.01), 2010));
    const Json record = outcome(m, from);
    ASSERT_FALSE(record.is_null()) << told(host(), m.strategy_id, from);
    EXPECT_EQ(record.value("log_key", Json()), "makerOrderFail") << text(record);
    EXPECT_EQ(record.value("log_type", Json()), "error") << text(record);
    int refused = 0;
    for (const char* name : {"primary", "secondary"}) {
      refused += record["params"][name].value("log_key", Json()) == "createOrderFail";
    }
    EXPECT_EQ(refused, 1) << text(record);
    EXPECT_TRUE(nothing_open(m, m.identifier)) << describe(exchange(), m);
    EXPECT_TRUE(nothing_open(m, other)) << describe(exchange(), m);
    EXPECT_LE(orders_on(m, m.identifier).size() + orders_on(m, other).size(), 1u) << describe(exchange(), m);
    EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }));
    ended(m);
  }
  {
    const Market m = market("molost", 2000, 100000);
    const std::string other = second_pair(m, "molostx", 2000);
    exchange().inject(lost_placement_answer());
    const std::size_t from = host().frame_count();
    start_pair(m, limit(leg(m.identifier, m, "bid", 0.01), 2010), limit(leg(other, m, "ask", 0.01), 1990));
    const Json record = outcome(m, from);
    ASSERT_FALSE(record.is_null()) << told(host(), m.strategy_id, from);
    EXPECT_EQ(record.value("log_key", Json()), "makerOrderSuccess") << text(record);
    EXPECT_EQ(exchange().pending_failures(), 0u);
    EXPECT_EQ(orders_on(m, m.identifier).size() + orders_on(m, other).size(), 2u) << describe(exchange(), m);
    ended(m);
  }
}

// The cancel's answer is waited for until the request channel's time-out.
using MakerOrderTimeOutEndToEnd = LongSpansSpedUp<MakerOrderEndToEnd>;

// The cancel of the resting buy is carried out but its answer lost: the leg
// reads the order again and books its 0.3 before the rest goes, so the one
// MARKET order is 0.7, never the whole size.
TEST_F(MakerOrderTimeOutEndToEnd, ALostCancelAnswerIsReadAgainBeforeTheRestIsSized) {
  const Market m = market("mocancel", 100, 100000);
  const std::string other = second_pair(m, "mocancelx", 100);
  exchange().set_book(m.identifier, 99.5, 100.5);
  exchange().set_book(other, 99.5, 100.5);
  const std::size_t from = host().frame_count();
  start_pair(m, limit(leg(m.identifier, m, "bid", 1.0), 99), limit(leg(other, m, "ask", 0.5), 101));
  const support::SimOrder bid = first_order(m, m.identifier);
  const support::SimOrder ask = first_order(m, other);
  ASSERT_NE(bid.id, 0) << describe(exchange(), m);
  ASSERT_NE(ask.id, 0) << describe(exchange(), m);
  ASSERT_TRUE(exchange().fill_order(bid.id, 0.3));
  exchange().inject(failure(SimFault::no_answer, "cancelOrder"));
  ASSERT_TRUE(exchange().fill_order(ask.id, 0.5));
  // The lost answer costs the request channel's time-out.
  const Json record = outcome(m, from, DEADLINE + engine_time(REQUEST_TIME_OUT));
  ASSERT_FALSE(record.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(record.value("log_key", Json()), "makerOrderSuccess") << text(record);
  EXPECT_DOUBLE_EQ(figure(record["params"]["primary"], "filled"), 1.0) << text(record);
  std::vector<support::SimOrder> rest;
  for (const support::SimOrder& order : orders_on(m, m.identifier)) {
    if (order.id != bid.id) rest.push_back(order);
  }
  ASSERT_EQ(rest.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(rest[0].type, "market");
  EXPECT_DOUBLE_EQ(rest[0].amount, 0.7);
  ended(m);
}

// A primary size below the pair's minimum: its record is the refusal
// ("cancelByMinAmount"), nothing is placed on either pair, and the pair fails.
TEST_F(MakerOrderEndToEnd, APrimaryBelowTheMinimumPlacesNothing) {
  const Market m = market("mominimum", 100, 100000);
  const std::string other = second_pair(m, "mominimumx", 100);
  const std::size_t from = host().frame_count();
  start_pair(m, limit(leg(m.identifier, m, "bid", 0.0005), 99), limit(leg(other, m, "ask", 0.5), 101));
  const Json record = outcome(m, from);
  ASSERT_FALSE(record.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(record.value("log_key", Json()), "makerOrderFail") << text(record);
  EXPECT_EQ(record["params"]["primary"].value("log_key", Json()), "cancelByMinAmount") << text(record);
  EXPECT_EQ(record["params"]["secondary"].value("log_key", Json()), "orderStateCancel") << text(record);
  EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }));
  EXPECT_TRUE(orders_on(m, m.identifier).empty()) << describe(exchange(), m);
  EXPECT_TRUE(orders_on(m, other).empty()) << describe(exchange(), m);
  ended(m);
}

// A pause of all strategies while both legs rest: the resting orders are
// cancelled and the fill of one booked; one failure report, then the stop.
TEST_F(MakerOrderEndToEnd, APauseOfAllStrategiesCancelsTheRestingLegsAndReportsOnce) {
  const Market m = market("mopause", 100, 100000);
  const std::string other = second_pair(m, "mopausex", 100);
  exchange().set_book(m.identifier, 99.5, 100.5);
  exchange().set_book(other, 99.5, 100.5);
  const std::size_t from = host().frame_count();
  start_pair(m, limit(leg(m.identifier, m, "bid", 1.0), 99), limit(leg(other, m, "ask", 0.5), 101));
  const support::SimOrder bid = first_order(m, m.identifier);
  const support::SimOrder ask = first_order(m, other);
  ASSERT_NE(bid.id, 0) << describe(exchange(), m);
  ASSERT_NE(ask.id, 0) << describe(exchange(), m);
  ASSERT_TRUE(exchange().fill_order(bid.id, 0.2));
  send_taken(host(), Json{{"method", "pause_all"}});
  const Json record = outcome(m, from);
  ASSERT_FALSE(record.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(record.value("log_key", Json()), "makerOrderFail") << text(record);
  EXPECT_DOUBLE_EQ(figure(record["params"]["primary"], "filled"), 0.2) << text(record);
  EXPECT_TRUE(nothing_open(m, m.identifier)) << describe(exchange(), m);
  EXPECT_TRUE(nothing_open(m, other)) << describe(exchange(), m);
  EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }));
  EXPECT_EQ(keyed_logs(host(), m.strategy_id, "makerOrderFail", from).size(), 1u);
  ended(m);
}

}  // namespace
