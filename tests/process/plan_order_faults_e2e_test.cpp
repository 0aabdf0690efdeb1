// The plan order and the order monitor through the real engine binary on the
// simulated Binance spot, meeting a venue that misbehaves: a 429 or a lost
// answer on the opening and on the take-profit or stop-loss close, a resting
// limit opening the venue would not really cancel, and order reads refused
// or lost while the monitor watches. Whatever the venue does, each order goes
// out once, its fill is booked once and the last record tells what happened.
//
// Every case trades its own pair on its own account, and its failures meet
// only that account's requests, so the cases of a table run side by side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/plan_order_e2e.h"

using namespace support::plan_order_e2e;
using namespace std::chrono_literals;

namespace {

// How the venue spoils the placement a case aims at.
enum class Spoil {
  busy,     // refused with 429, nothing carried out
  lost,     // carried out, its answer lost; the client-id look-up finds it
  unknown,  // carried out, its answer lost and every look-up refused for a while
};

// The failures of `spoil` meeting the next placement on `key`.
void spoil_next_placement(support::SimExchange& exchange, const std::string& key, Spoil spoil) {
  if (spoil == Spoil::busy) {
    SimFailure busy = failure(SimFault::too_many_requests, "createOrder");
    busy.api_key_id = key;
    exchange.inject(busy);
    return;
  }
  SimFailure lost = lost_placement_answer();
  lost.api_key_id = key;
  exchange.inject(lost);
  if (spoil != Spoil::unknown) return;
  for (const char* lookup : {"getOrderByClientId", "getOpenOrders", "getOrders"}) {
    SimFailure refusal = failure(SimFault::retry, lookup);
    refusal.api_key_id = key;
    refusal.lasting = 4s;
    exchange.inject(refusal);
  }
}

// Requests of `operation` made under `key`.
int asked_on(const support::SimExchange& exchange, const char* operation, const std::string& key) {
  int count = 0;
  for (const Json& request : exchange.requests(operation)) {
    if (request.is_object() && request.value("api_key_id", Json()) == key) ++count;
  }
  return count;
}

const char* spoil_name(Spoil spoil) {
  switch (spoil) {
    case Spoil::busy:
      return "429";
    case Spoil::lost:
      return "lost answer";
    case Spoil::unknown:
      return "answer unknown for a while";
  }
  return "?";
}

class PlanOrderFaults : public PlanOrderEndToEnd {
 protected:
  // Starts plan() on each market side by side and brings each past its trigger.
  bool started_past_trigger(const std::vector<Market>& markets, std::size_t from) {
    for (const Market& m : markets) start(m, plan(m));
    for (const Market& m : markets) {
      if (!past_trigger(m, from)) return false;
    }
    return true;
  }

  // Every status record from `from` on that has the fill booked shows the one
  // fill of `bought`: booking again never adds to it.
  void expect_booked_once(const Market& m, const support::SimOrder& bought, std::size_t from) {
    const support::SimOrder filled = exchange().find_order(m.key, bought.id);
    int booked = 0;
    for (const Json& r : records(host(), m.strategy_id, "stopOrderInfo", from)) {
      if (!(figure(r, "open_cost") > 0)) continue;
      ++booked;
      EXPECT_EQ(r.value("order_id", Json()), std::to_string(bought.id)) << text(r);
      EXPECT_NEAR(figure(r, "open_cost"), filled.cost, 1e-9) << text(r);
      EXPECT_NEAR(figure(r, "open_amount"), filled.filled, 1e-12) << text(r);
    }
    EXPECT_GE(booked, 1) << told(host(), m.strategy_id, from);
  }
};

TEST_F(PlanOrderFaults, ASpoiltOpeningIsPlacedOnceAndItsFillBookedOnce) {
  struct Case {
    const char* name;
    Spoil spoil;
    int placements;  // asked of the venue, the refused one included
  };
  const std::vector<Case> cases = {{"poopenbusy", Spoil::busy, 2}, {"poopenunknown", Spoil::unknown, 1}};
  const std::size_t from = host().frame_count();
  std::vector<Market> markets;
  for (const Case& c : cases) {
    markets.push_back(btc(c.name, 60500));
    spoil_next_placement(exchange(), markets.back().key, c.spoil);
  }
  ASSERT_TRUE(started_past_trigger(markets, from));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(spoil_name(cases[i].spoil));
    const Market& m = markets[i];
    ASSERT_TRUE(eventually([&] { return !logs_of(m, "triggerSuccess", from).empty(); }))
        << told(host(), m.strategy_id, from);
    ASSERT_FALSE(booked_record(m, from).is_null()) << told(host(), m.strategy_id, from);
    const std::vector<support::SimOrder> placed = orders_of(exchange(), m);
    ASSERT_EQ(placed.size(), 1u) << describe(exchange(), m);
    EXPECT_EQ(placed[0].side, "buy");
    EXPECT_DOUBLE_EQ(placed[0].amount, 0.00166) << describe(exchange(), m);
    EXPECT_EQ(asked_on(exchange(), "createOrder", m.key), cases[i].placements);
    if (cases[i].spoil == Spoil::unknown) EXPECT_GE(asked_on(exchange(), "getOrderByClientId", m.key), 2);
    expect_booked_once(m, placed[0], from);
    EXPECT_EQ(logs_of(m, "triggerSuccess", from).size(), 1u) << told(host(), m.strategy_id, from);
    EXPECT_TRUE(logs_of(m, "triggerFail", from).empty()) << told(host(), m.strategy_id, from);
    EXPECT_EQ(closing_key(m, from), "") << told(host(), m.strategy_id, from);
  }
  for (const Market& m : markets) stop(m);
}

TEST_F(PlanOrderFaults, ASpoiltCloseGoesOutOnceAndTheLastRecordNamesIt) {
  struct Case {
    const char* name;
    Spoil spoil;
    double price;           // where the price goes after the fill
    const char* stop_type;  // the close it makes
    const char* success;    // its log key
    const char* closing;    // the status the stop report carries
    int placements;         // asked of the venue, the opening and a refused close included
  };
  const std::vector<Case> cases = {
      {"potpbusy", Spoil::busy, 63010, "profit", "takeProfitSuccess", "profitSuccess", 3},
      {"potplost", Spoil::lost, 63010, "profit", "takeProfitSuccess", "profitSuccess", 2},
      {"poslbusy", Spoil::busy, 57990, "loss", "stopLossSuccess", "lossSuccess", 3},
      {"poslunknown", Spoil::unknown, 57990, "loss", "stopLossSuccess", "lossSuccess", 2},
  };
  const std::size_t from = host().frame_count();
  std::vector<Market> markets;
  for (const Case& c : cases) markets.push_back(btc(c.name, 60500));
  ASSERT_TRUE(started_past_trigger(markets, from));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    ASSERT_FALSE(booked_record(m, from).is_null()) << told(host(), m.strategy_id, from);
    spoil_next_placement(exchange(), m.key, cases[i].spoil);
    move(m, cases[i].price);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + ": " + spoil_name(c.spoil));
    const Market& m = markets[i];
    ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
        << told(host(), m.strategy_id, from);
    ended(m);
    const std::vector<support::SimOrder> placed = orders_of(exchange(), m);
    ASSERT_EQ(placed.size(), 2u) << describe(exchange(), m);
    const support::SimOrder& sold = placed[1];
    EXPECT_EQ(sold.side, "sell");
    EXPECT_EQ(sold.type, "market");
    EXPECT_DOUBLE_EQ(sold.amount, 0.00165) << describe(exchange(), m);
    EXPECT_EQ(sold.state, "closed") << describe(exchange(), m);
    EXPECT_EQ(asked_on(exchange(), "createOrder", m.key), c.placements);
    if (c.spoil != Spoil::busy) EXPECT_GE(asked_on(exchange(), "getOrderByClientId", m.key), 1);
    expect_booked_once(m, placed[0], from);
    EXPECT_EQ(logs_of(m, c.success, from).size(), 1u) << told(host(), m.strategy_id, from);
    EXPECT_TRUE(logs_of(m, "takeProfitFail", from).empty()) << told(host(), m.strategy_id, from);
    EXPECT_TRUE(logs_of(m, "stopLossFail", from).empty()) << told(host(), m.strategy_id, from);
    EXPECT_EQ(closing_key(m, from), c.closing) << told(host(), m.strategy_id, from);
    const Json final_record = last_record(m, from);
    EXPECT_EQ(final_record.value("close_order_id", Json()), std::to_string(sold.id)) << text(final_record);
    EXPECT_EQ(final_record.value("close_stop_type", Json()), c.stop_type) << text(final_record);
    EXPECT_EQ(final_record.value("order_id", Json()), std::to_string(placed[0].id)) << text(final_record);
    EXPECT_NEAR(figure(final_record, "open_sheet"), 0.00165, 1e-12) << text(final_record);
  }
}

TEST_F(PlanOrderFaults, AStoppedLimitOpeningStaysInTheRecordAndAResumeBooksItsFillOnce) {
  const Market m = btc("polimitstop", 60500);
  // Whatever is asked of it, the venue would answer a cancel and leave the order open.
  SimFailure stays = failure(SimFault::cancel_leaves_open, "cancelOrder");
  stays.api_key_id = m.key;
  stays.times = 10;
  exchange().inject(stays);
  const std::size_t from = host().frame_count();
  const support::SimOrder resting = rest_opening(m, from);
  ASSERT_NE(resting.id, 0) << describe(exchange(), m);
  stop(m);
  EXPECT_EQ(closing_key(m, from), "cancelSuccess") << told(host(), m.strategy_id, from);
  // The order still rests: the last record names it and books nothing, so
  // the host can hand it back.
  const Json stopped = last_record(m, from);
  EXPECT_EQ(stopped.value("order_id", Json()), std::to_string(resting.id)) << text(stopped);
  EXPECT_EQ(figure(stopped, "open_cost"), 0) << text(stopped);
  ASSERT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  EXPECT_TRUE(exchange().find_order(m.key, resting.id).is_open()) << describe(exchange(), m);

  // Resumed from that record, the plan follows the order it has: it fills,
  // is booked once and taken at the take-profit, and nothing else is opened.
  exchange().clear_failures();
  const std::size_t resumed_at = host().frame_count();
  start(m, stopped);
  ASSERT_TRUE(eventually([&] { return !last_prices(m, resumed_at).empty(); }))
      << told(host(), m.strategy_id, resumed_at);
  move(m, 58990);
  const Json booked = booked_record(m, resumed_at);
  ASSERT_FALSE(booked.is_null()) << told(host(), m.strategy_id, resumed_at);
  expect_booked_once(m, resting, resumed_at);
  move(m, 63010);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", resumed_at); }))
      << told(host(), m.strategy_id, resumed_at);
  ended(m);
  EXPECT_EQ(closing_key(m, resumed_at), "profitSuccess") << told(host(), m.strategy_id, resumed_at);
  EXPECT_TRUE(logs_of(m, "triggerSuccess", resumed_at).empty()) << told(host(), m.strategy_id, resumed_at);
  const std::vector<support::SimOrder> placed = orders_of(exchange(), m);
  ASSERT_EQ(placed.size(), 2u) << describe(exchange(), m);
  EXPECT_EQ(placed[0].id, resting.id);
  EXPECT_EQ(placed[1].side, "sell");
  EXPECT_NEAR(placed[1].amount, figure(booked, "open_sheet"), 1e-12) << text(booked);
  EXPECT_LE(placed[1].amount, exchange().find_order(m.key, resting.id).filled) << describe(exchange(), m);
  const Json final_record = last_record(m, resumed_at);
  EXPECT_EQ(final_record.value("order_id", Json()), std::to_string(resting.id)) << text(final_record);
  EXPECT_EQ(final_record.value("close_order_id", Json()), std::to_string(placed[1].id)) << text(final_record);
}

TEST_F(PlanOrderFaults, AnOpeningGivenUpIsCancelledOnceAndTheRecordKeepsIt) {
  const Market m = btc("pogiveup", 60500);
  // Resumed long after its limit opening went out, which the venue has lost
  // track of: its look-up finds nothing and its lists leave it out. The
  // venue answers the cancel as taken and leaves the order working.
  const support::SimOrder resting = rest_limit(exchange(), m.key, m.identifier, "buy", 59000, 0.00169);
  Json params = limit_plan(m);
  params["order_id"] = std::to_string(resting.id);
  params["open_order_time"] = exchange().now_ms() / 1000 - 2 * 300;
  struct Spoilt {
    SimFault fault;
    const char* operation;
  };
  for (const Spoilt& s : {Spoilt{SimFault::order_not_exist, "getOrder"}, Spoilt{SimFault::unlisted, "getOpenOrders"},
                          Spoilt{SimFault::unlisted, "getOrders"}, Spoilt{SimFault::cancel_leaves_open, "cancelOrder"}}) {
    SimFailure lost = failure(s.fault, s.operation);
    lost.api_key_id = m.key;
    lost.lasting = 600s;
    exchange().inject(lost);
  }
  const std::size_t from = host().frame_count();
  start(m, params);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
      << told(host(), m.strategy_id, from);
  ended(m);
  EXPECT_EQ(closing_key(m, from), "exitByCancelOrder") << told(host(), m.strategy_id, from);
  // One cancel, nothing placed in its stead, and the last record still names
  // the order with nothing booked, for the host to see where it stands.
  EXPECT_EQ(exchange().find_order(m.key, resting.id).cancel_requests, 1);
  EXPECT_EQ(asked_on(exchange(), "createOrder", m.key), 0);
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  const Json final_record = last_record(m, from);
  EXPECT_EQ(final_record.value("order_id", Json()), std::to_string(resting.id)) << text(final_record);
  EXPECT_EQ(figure(final_record, "open_cost"), 0) << text(final_record);
  EXPECT_TRUE(logs_of(m, "triggerFail", from).empty()) << told(host(), m.strategy_id, from);
}

class OrderMonitorFaults : public StrategyEndToEnd {
 protected:
  OrderMonitorFaults() : StrategyEndToEnd("orderMonitor", "omf-") {}
};

TEST_F(PlanOrderFaults, AnOpeningTheVenueEndsAsFailedWithPartFilledBooksThatPartAndClosesIt) {
  const Market m = btc("pofailedpart", 60500);
  SimFailure partial = failure(SimFault::market_partial, "createOrder");
  partial.final_state = "failed";
  partial.api_key_id = m.key;
  exchange().inject(partial);
  const std::size_t from = host().frame_count();
  ASSERT_TRUE(started_past_trigger({m}, from));
  const Json booked = booked_record(m, from);
  ASSERT_FALSE(booked.is_null()) << told(host(), m.strategy_id, from);
  const std::vector<support::SimOrder> opening = orders_of(exchange(), m);
  ASSERT_EQ(opening.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(opening[0].state, "failed");
  EXPECT_DOUBLE_EQ(opening[0].filled, 0.00083);
  EXPECT_NEAR(figure(booked, "open_amount"), opening[0].filled, 1e-12) << text(booked);
  move(m, 63100);
  ASSERT_TRUE(eventually([&] { return !logs_of(m, "takeProfitSuccess", from).empty(); }))
      << told(host(), m.strategy_id, from);
  const std::vector<support::SimOrder> placed = orders_of(exchange(), m);
  ASSERT_EQ(placed.size(), 2u) << describe(exchange(), m);
  EXPECT_EQ(placed[1].side, "sell");
  EXPECT_NEAR(placed[1].amount, figure(booked, "open_sheet"), 1e-12) << text(booked);
  EXPECT_TRUE(logs_of(m, "triggerFail", from).empty()) << told(host(), m.strategy_id, from);
}

TEST_F(PlanOrderFaults, APlacementCutOffByACrashIsFoundOrPlacedOnceByTheNextEngine) {
  struct Case {
    const char* name;
    bool close;      // the take-profit close is cut off, else the opening
    bool performed;  // the exchange carried out the request it never answered
  };
  const std::vector<Case> cases = {{"pocutlost", false, false},
                                   {"pocutplaced", false, true},
                                   {"pocutcloselost", true, false},
                                   {"pocutcloseplaced", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = btc(c.name, 60500);
    const char* key = c.close ? "close_client_id" : "open_client_id";
    std::unique_ptr<support::TestHost> first = engine_running(exchange(), *feed_, std::string("e2e-") + c.name + "-1",
                                                              command("strategy", m.strategy_id, plan(m)));
    ASSERT_TRUE(first);
    ASSERT_TRUE(eventually([&] { return !frames_of(*first, m.strategy_id, "log", "lastPrice").empty(); }));
    if (c.close) {
      move(m, 59990);
      ASSERT_FALSE(wait_record(*first, m.strategy_id, "stopOrderInfo", [](const Json& r) {
                     return lib::number_util::get_number(r.value("open_cost", Json()), 0).value_or(0) > 0;
                   }).is_null());
    }
    SimFailure cut = failure(SimFault::no_answer, "createOrder");
    cut.performed = c.performed;
    cut.answer_at_ask = 0;
    cut.api_key_id = m.key;
    exchange().inject(cut);
    const int asked = exchange().asked("createOrder");
    move(m, c.close ? 63100 : 59990);
    // The request is out, its answer never coming; the record names it. The
    // record goes out before the request does: the crash waits for both.
    const Json cut_off = wait_record(*first, m.strategy_id, "stopOrderInfo", [key](const Json& r) {
      return !r.value(key, std::string()).empty();
    });
    ASSERT_FALSE(cut_off.is_null()) << told(*first, m.strategy_id);
    ASSERT_TRUE(eventually([&] { return exchange().asked("createOrder") > asked; })) << describe(exchange(), m);
    const std::string client_id = cut_off.value(key, std::string());
    const Json last = crash_engine(first, m.strategy_id, "stopOrderInfo");
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(last.value(c.close ? "close_order_id" : "order_id", Json()), "") << text(last);
    EXPECT_EQ(last.value(key, Json()), client_id) << text(last);
    const std::size_t placed_before = (c.close ? 1u : 0u) + (c.performed ? 1u : 0u);
    EXPECT_EQ(orders_of(exchange(), m).size(), placed_before) << describe(exchange(), m);
    Json resumed = plan(m);
    for (const auto& [name, value] : last.items()) {
      if (name != "method" && name != "strategy_id" && name != "strategy_type") resumed[name] = value;
    }
    std::unique_ptr<support::TestHost> second = engine_running(
        exchange(), *feed_, std::string("e2e-") + c.name + "-2", command("strategy", m.strategy_id, resumed));
    ASSERT_TRUE(second);
    if (!c.close) {
      const Json booked = wait_record(*second, m.strategy_id, "stopOrderInfo", [](const Json& r) {
        return lib::number_util::get_number(r.value("open_cost", Json()), 0).value_or(0) > 0;
      });
      ASSERT_FALSE(booked.is_null()) << told(*second, m.strategy_id);
      EXPECT_FALSE(booked.contains("open_client_id")) << text(booked);
      move(m, 63100);
    }
    ASSERT_TRUE(eventually([&] { return reported_status(*second, m.strategy_id, "processStop"); }, 20000ms))
        << told(*second, m.strategy_id);
    // The trigger is told by the engine that placed the opening.
    EXPECT_EQ(keyed_logs(*second, m.strategy_id, "triggerSuccess").size(), c.close ? 0u : 1u)
        << told(*second, m.strategy_id);
    EXPECT_EQ(keyed_logs(*second, m.strategy_id, "takeProfitSuccess").size(), 1u) << told(*second, m.strategy_id);
    // One opening and one close: nothing placed twice.
    const std::vector<support::SimOrder> placed = orders_of(exchange(), m);
    ASSERT_EQ(placed.size(), 2u) << describe(exchange(), m);
    EXPECT_EQ(placed[0].side, "buy");
    EXPECT_EQ(placed[1].side, "sell");
    if (c.performed) EXPECT_EQ(placed[c.close ? 1 : 0].client_id, client_id);
    const std::vector<Json> after = records(*second, m.strategy_id, "stopOrderInfo");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().value("order_id", Json()), std::to_string(placed[0].id)) << text(after.back());
    EXPECT_EQ(after.back().value("close_order_id", Json()), std::to_string(placed[1].id)) << text(after.back());
    EXPECT_FALSE(after.back().contains(key)) << text(after.back());
  }
}

TEST_F(OrderMonitorFaults, ReadsRefusedOrLostKeepTheWatchGoingToItsOneOutcome) {
  struct Case {
    const char* name;
    Spoil spoil;  // of the first two reads
    bool cancel;  // the exchange cancels the order; else it fills
  };
  const std::vector<Case> cases = {
      {"omfbusycancel", Spoil::busy, true},
      {"omflostcancel", Spoil::lost, true},
      {"omfbusyfill", Spoil::busy, false},
      {"omflostfill", Spoil::lost, false},
  };
  constexpr int SPOILT_READS = 2;
  std::vector<Market> markets;
  std::vector<support::SimOrder> watched;
  const std::size_t from = host().frame_count();
  for (const Case& c : cases) {
    const Market m = market(c.name, 100);
    const support::SimOrder order = rest_limit(exchange(), m.key, m.identifier, "buy", 90, 0.01);
    SimFailure spoilt = failure(c.spoil == Spoil::busy ? SimFault::too_many_requests : SimFault::no_answer, "getOrder");
    if (c.spoil != Spoil::busy) {
      spoilt.performed = true;
      spoilt.answer_at_ask = 2;
      spoilt.answer_code = 5001;
    }
    spoilt.api_key_id = m.key;
    spoilt.times = SPOILT_READS;
    exchange().inject(spoilt);
    start(m, Json{{"identifier", m.identifier}, {"api_key_id", m.key}, {"order_id", std::to_string(order.id)}});
    markets.push_back(m);
    watched.push_back(order);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    // The spoilt reads, then one the exchange answers: the order still stands.
    ASSERT_TRUE(eventually([&] { return asked_on(exchange(), "getOrder", m.key) > SPOILT_READS; }))
        << told(host(), m.strategy_id, from);
    EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop", from)) << told(host(), m.strategy_id, from);
    if (cases[i].cancel) {
      exchange().cancel(m.key, watched[i].id);
    } else {
      move(m, 89);
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Market& m = markets[i];
    ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
        << told(host(), m.strategy_id, from);
    ended(m);
    EXPECT_FALSE(reported_status(host(), m.strategy_id, "processError", from)) << told(host(), m.strategy_id, from);
    const std::vector<Json> warned =
        keyed_warnings(host(), m.strategy_id, "orderMonitorWarning", "orderCanceled", from);
    ASSERT_EQ(warned.size(), c.cancel ? 1u : 0u) << told(host(), m.strategy_id, from);
    if (c.cancel) {
      const Json params = warned[0].value("params", Json::object());
      EXPECT_EQ(figure(params, "price"), 90) << text(params);
      EXPECT_EQ(figure(params, "amount"), 0.01) << text(params);
    }
    EXPECT_EQ(exchange().find_order(m.key, watched[i].id).state, c.cancel ? "canceled" : "closed");
    EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  }
}

}  // namespace
