// Failures met by copy trading of a USD-M source through the real engine
// binary on the simulated exchange (a one-way account of its own per case): a
// placement whose answer is lost, order lookups refused for a while (with a
// stop with selling meanwhile), market orders the venue fills only in part,
// a host that refuses a finished position once, and an exchange whose every
// answer comes late. Nothing is lost, nothing is counted twice, nothing is
// left on the account, and the order checks keep their period.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/follow_e2e.h"

using namespace support::follow_e2e;

namespace {

class FollowFaultsEndToEnd : public FollowEndToEnd {
 protected:
  // A USD-M follower of `m` at the source's leverage, sized by the source's amount.
  void start_follower(const Market& m, Json extra = Json::object()) {
    start(m, futures_params(m, 1000, by_ratio(1), 0, "", std::move(extra)));
  }
  // The source's trade on the contract of `m`, under the source's order "src-1".
  void source_trade(const Market& m, const char* side, const char* op, double amount) {
    signal(m, futures_trade(m.identifier, side, op, amount, 100, "src-1"));
  }
  // The followed position of the source's order in a status record.
  static Json followed(const Json& info, const Market& m) {
    return position_in(info, position_id(m.identifier, "src-1"));
  }
};

// One after the other, so that each failure meets its own strategy's
// placement; the status records are read at the end.
TEST_F(FollowFaultsEndToEnd, APlacementWhoseAnswerIsLostPlacesOneOrderBookedOnce) {
  struct Case {
    const char* name;
    bool closing;    // the lost answer is the close's (of half), else the opening's
    bool performed;  // whether the exchange took the order before the answer was lost
    int sent;        // placements of the order the exchange received
  };
  const std::vector<Case> cases = {
      // Found by its client id: counted as placed, never sent again.
      {"fflostplaced", false, true, 1},
      // Not there: sent once more.
      {"fflostnever", false, false, 2},
      // A close found: no second close of the same contracts.
      {"fflostclose", true, true, 1},
  };
  // All started at once: each one's status records come 10 s apart from its start on.
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(contract(c.name, 100));
    froms.push_back(host().frame_count());
    start_follower(markets.back());
  }
  passes_go_by(2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Market& m = markets[i];
    const std::size_t from = froms[i];
    const char* side = c.closing ? "sell" : "buy";
    if (c.closing) {
      source_trade(m, "buy", "open", 2);
      ASSERT_TRUE(eventually([&] { return notices(m, "createOrderSuccess", from).size() == 1; }))
          << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
    }
    const int asked = exchange().asked("createOrder");
    const int looked_up = exchange().asked("getOrderByClientId");
    SimFailure lost = failure(SimFault::no_answer, "createOrder");
    lost.performed = c.performed;
    lost.answer_at_ask = 1;
    lost.answer_code = 5001;
    exchange().inject(lost);
    if (c.closing) {
      source_trade(m, "sell", "close", 1);
    } else {
      source_trade(m, "buy", "open", 2);
    }
    const std::size_t reports = c.closing ? 2 : 1;
    ASSERT_TRUE(eventually([&] { return notices(m, "createOrderSuccess", from).size() == reports; }))
        << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
    passes_go_by(4);
    EXPECT_EQ(exchange().asked("createOrder") - asked, c.sent);
    EXPECT_GE(exchange().asked("getOrderByClientId") - looked_up, 1);
    ASSERT_EQ(placed(m, side).size(), 1u) << describe(exchange(), m);
    EXPECT_DOUBLE_EQ(placed(m, side)[0].amount, c.closing ? 10 : 20);
    EXPECT_DOUBLE_EQ(position_sheets(m), c.closing ? 10 : 20);
    EXPECT_EQ(notices(m, "createOrderSuccess", from).size(), reports);
    EXPECT_TRUE(notices(m, "createOrderFail", from).empty()) << text(notices(m, "createOrderFail", from));
    EXPECT_EQ(exchange().pending_failures(), 0u);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Market& m = markets[i];
    const double closed = cases[i].closing ? 10 : 0;
    const auto booked = [&m, closed](const Json& r) {
      const Json record = followed(r, m);
      return figure(record, "sheet") == 20 && figure(record, "finish_sheet") == closed;
    };
    const Json info = wait_info(m, booked, froms[i]);
    ASSERT_FALSE(info.is_null()) << text(last_info(m));
    const Json record = followed(info, m);
    EXPECT_TRUE(record.value("open_id", Json::object()).empty()) << text(info);
    EXPECT_TRUE(record.value("close_id", Json::object()).empty()) << text(info);
    EXPECT_DOUBLE_EQ(figure(record, "order_sheet"), 0) << text(info);
    EXPECT_NEAR(figure(info, "totalMargin"), cases[i].closing ? 20 : 40, 1e-6) << text(info);
  }
}

// The lookups are refused while three openings fill, so none of the fills is
// seen when it is placed. The one left running books its fill at the next
// status pass of its kind, 20 s later; the two stopped with selling
// meanwhile (a perpetual and a spot pair) have the close-out withdraw the
// opening, book what it filled and close that too, so nothing stays on the
// account.
TEST_F(FollowFaultsEndToEnd, AnOpeningWhoseLookupsAreRefusedIsBookedOnceLaterOrClosedByAStopWithSelling) {
  const Market kept = contract("fflookupkept", 100);
  const Market stopped_futures = contract("fflookupexit", 100);
  const Market stopped_spot = market("fflookupexitspot", 100, 1000);
  const std::size_t from = host().frame_count();
  start_follower(kept);
  start_follower(stopped_futures);
  start_spot(stopped_spot, 1000);
  passes_go_by(2);
  SimFailure refused = failure(SimFault::retry, "getOrder");
  refused.lasting = 3000ms;
  exchange().inject(refused);
  source_trade(kept, "buy", "open", 2);
  source_trade(stopped_futures, "buy", "open", 2);
  source(stopped_spot, "buy", 2, 100, "src-1");
  for (const Market* m : {&kept, &stopped_futures, &stopped_spot}) {
    ASSERT_TRUE(eventually([&] { return placed(*m, "buy").size() == 1; })) << told(host(), m->strategy_id, from);
  }
  // The lookups answer again; the fills are still to be seen.
  EXPECT_TRUE(failures_spent(exchange()));
  std::this_thread::sleep_for(1000ms);
  for (const Market* m : {&kept, &stopped_futures}) {
    EXPECT_TRUE(notices(*m, "createOrderSuccess", from).empty()) << m->strategy_id;
  }

  for (const Market* m : {&stopped_futures, &stopped_spot}) {
    SCOPED_TRACE(m->strategy_id);
    stop(*m, Json{{"sellWhenStopped", "1"}});
    const Json done = wait_finished(*m, from);
    ASSERT_FALSE(done.is_null()) << describe(exchange(), *m) << " " << told(host(), m->strategy_id, from);
    EXPECT_EQ(done.value("closeType", Json()), "exit") << text(done);
    EXPECT_EQ(done.value("sheet", Json()), done.value("finishSheet", Json())) << text(done);
    EXPECT_GT(figure(done, "finishSheet"), 0) << text(done);
    ASSERT_EQ(placed(*m, "buy").size(), 1u) << describe(exchange(), *m);
    ASSERT_EQ(placed(*m, "sell").size(), 1u) << describe(exchange(), *m);
  }
  EXPECT_DOUBLE_EQ(position_sheets(stopped_futures), 0) << describe(exchange(), stopped_futures);
  EXPECT_LT(coins(stopped_spot), 0.01) << describe(exchange(), stopped_spot);

  const auto pending = [&kept](const Json& r) {
    const Json record = followed(r, kept);
    return record.is_object() && record.value("open_id", Json::object()).size() == 1;
  };
  const Json waiting = wait_info(kept, pending, from);
  ASSERT_FALSE(waiting.is_null()) << text(last_info(kept));
  EXPECT_DOUBLE_EQ(figure(followed(waiting, kept), "sheet"), 0) << text(waiting);
  const auto booked = [&kept](const Json& r) {
    const Json record = followed(r, kept);
    return figure(record, "sheet") == 20 && record.value("open_id", Json::object()).empty();
  };
  const Json later = wait_info(kept, booked, from);
  ASSERT_FALSE(later.is_null()) << describe(exchange(), kept) << " " << text(last_info(kept));
  EXPECT_NEAR(figure(later, "totalMargin"), 40, 1e-6) << text(later);
  // The booking's notice is sent beside that status record and may come after it.
  EXPECT_TRUE(eventually([&] { return !notices(kept, "createOrderSuccess", from).empty(); }))
      << told(host(), kept.strategy_id, from);
  passes_go_by(2);
  EXPECT_EQ(notices(kept, "createOrderSuccess", from).size(), 1u);
  EXPECT_EQ(placed(kept, "buy").size(), 1u) << describe(exchange(), kept);
}

// The opening buys 12 of its 20 sheets, the close of half sells 3 of its 6;
// the stop with selling sells the 9 left in two orders, the first filled in
// part too.
TEST_F(FollowFaultsEndToEnd, MarketOrdersFilledInPartAreBookedByWhatTheyFilled) {
  const Market m = contract("ffpartial", 100);
  const std::size_t from = host().frame_count();
  start_follower(m);
  passes_go_by(2);
  SimFailure partial = failure(SimFault::market_partial, "createOrder");
  partial.identifier = m.identifier;
  partial.fill_share = 0.6;
  exchange().inject(partial);
  partial.fill_share = 0.5;
  exchange().inject(partial);
  source_trade(m, "buy", "open", 2);
  source_trade(m, "sell", "close", 1);
  const auto half_closed = [&m](const Json& r) {
    const Json record = followed(r, m);
    return figure(record, "finish_sheet") == 3 && record.value("close_id", Json::object()).empty();
  };
  const Json booked = wait_info(m, half_closed, from);
  ASSERT_FALSE(booked.is_null()) << describe(exchange(), m) << " " << text(last_info(m));
  EXPECT_EQ(exchange().pending_failures(), 0u);
  const std::vector<SimOrder> buys = placed(m, "buy");
  ASSERT_EQ(buys.size(), 1u) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(buys[0].amount, 20);
  EXPECT_DOUBLE_EQ(buys[0].filled, 12);
  EXPECT_EQ(buys[0].state, "partial_canceled") << describe(exchange(), m);
  // The close is the source's half of what was bought.
  const std::vector<SimOrder> sells = placed(m, "sell");
  ASSERT_EQ(sells.size(), 1u) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(sells[0].amount, 6);
  EXPECT_DOUBLE_EQ(sells[0].filled, 3);
  EXPECT_EQ(sells[0].state, "partial_canceled") << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(position_sheets(m), 9);
  const Json record = followed(booked, m);
  EXPECT_DOUBLE_EQ(figure(record, "sheet"), 12) << text(record);
  EXPECT_TRUE(record.value("open_id", Json::object()).empty()) << text(record);
  // Nothing of the close is held back: the 9 left can still be closed.
  EXPECT_DOUBLE_EQ(figure(record, "order_sheet"), 0) << text(record);
  // The reservation of 20 sheets gave way to the margin of the 12 filled
  // (24), and the 3 closed gave back their share of it.
  EXPECT_NEAR(figure(booked, "totalMargin"), 18, 1e-6) << text(booked);

  // The close-out's sell of the 9 fills 4.5; what it leaves is sold before the position ends.
  exchange().inject(partial);
  stop(m, Json{{"sellWhenStopped", "1"}});
  const std::vector<SimOrder> exits = placed(m, "sell");
  ASSERT_EQ(exits.size(), 3u) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(exits[1].amount, 9);
  EXPECT_DOUBLE_EQ(exits[1].filled, 4.5);
  EXPECT_DOUBLE_EQ(exits[2].amount, 4.5);
  EXPECT_DOUBLE_EQ(position_sheets(m), 0);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  const Json done = wait_finished(m, from);
  ASSERT_FALSE(done.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_NEAR(figure(done, "sheet"), 12, 1e-9) << text(done);
  EXPECT_NEAR(figure(done, "finishSheet"), 12, 1e-9) << text(done);
  EXPECT_EQ(done.value("closeType", Json()), "exit") << text(done);
}

TEST_F(FollowFaultsEndToEnd, AFinishedPositionTheHostRefusedOnceComesAgainUnderTheSameNumber) {
  const Market m = contract("ffhostrefuses", 100);
  const std::size_t from = host().frame_count();
  support::ReportFault refuse_once;
  refuse_once.refuse = 1;
  host().fault_reports("followPosition", refuse_once);
  start_follower(m);
  source_trade(m, "buy", "open", 1);
  ASSERT_TRUE(eventually([&] { return !notices(m, "createOrderSuccess", from).empty(); }))
      << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
  source_trade(m, "sell", "close", 1);
  ASSERT_TRUE(eventually([&] { return finished(m, from).size() >= 2; }))
      << text(finished(m, from)) << " " << told(host(), m.strategy_id, from);
  EXPECT_EQ(host().refused_reports("followPosition"), 1);
  // Taken the second time: forgotten, so no status record carries it again.
  const std::size_t taken = host().frame_count();
  const Json emptied =
      wait_info(m, [](const Json& r) { return history(r).empty() && details(r).empty(); }, taken);
  ASSERT_FALSE(emptied.is_null()) << text(last_info(m));
  const std::vector<Json> sent = finished(m, from);
  ASSERT_EQ(sent.size(), 2u) << text(sent);
  EXPECT_EQ(sent[0].value("requestId", Json()), sent[1].value("requestId", Json())) << text(sent);
  EXPECT_EQ(sent[0].value("sheet", Json()), sent[1].value("sheet", Json())) << text(sent);
  // The status records draw from the same counter and never reuse the number.
  for (const Json& info : follow_infos(host(), m, from)) {
    EXPECT_NE(info.value("requestId", Json()), sent[0].value("requestId", Json())) << text(info);
  }
  EXPECT_EQ(orders_of(exchange(), m).size(), 2u) << describe(exchange(), m);
}

// A period asserted on the host's clock: an engine of its own at a lower
// scale, so that a busy machine's delays stay small beside the period.
class FollowCheckPeriodEndToEnd : public FollowEndToEnd {
 protected:
  static void SetUpTestSuite() { set_up_suite(ENGINE_WAIT_CAP, 2); }
};

// Every answer of the exchange comes 3 s late while the candles the watch
// reads are refused, so each order check asks for them anew: the checks
// still begin 5 s of steady time apart (within a second), however long the
// passes between them take.
TEST_F(FollowCheckPeriodEndToEnd, OrderChecksKeepTheirPeriodWhileEveryAnswerComesLate) {
  const Market m = market("ffslowchecks", 100, 1000);
  const std::size_t from = host().frame_count();
  start_spot(m, 1000, by_ratio(1), Json{{"profitRatio", 0.1}, {"lossRatio", 0.1}});
  // From the position's first check on, the candles never come.
  SimFailure no_candles = failure(SimFault::retry, "klineData");
  no_candles.lasting = engine_time(40s);
  no_candles.answer_delay = engine_time(3s);
  exchange().inject(no_candles);
  source(m, "buy", 1, 100, "s1");
  ASSERT_FALSE(wait_position(m, position_id(m.identifier, "s1"), from, [](const Json& r) {
                 return figure(r, "sheet") > 0;
               }).is_null())
      << told(host(), m.strategy_id, from);

  SimFailure slow = failure(SimFault::slow_answer, "");
  slow.lasting = engine_time(30s);
  slow.answer_delay = engine_time(3s);
  exchange().inject(slow);
  const std::size_t slowed = host().frame_count();

  // The candle requests of the pair, each the start of a check, as the host read them.
  const auto candle_asks = [&] {
    std::vector<std::chrono::steady_clock::time_point> out;
    const auto frames = host().frames();
    for (std::size_t i = slowed; i < frames.size(); ++i) {
      const Json& p = frames[i].payload;
      if (frames[i].is_reask() || !p.is_object() || p.value("url", Json()) != "/v3/minuteKline") continue;
      if (text(p).find(m.identifier) != std::string::npos) out.push_back(frames[i].at);
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return candle_asks().size() >= 3; }, 30s))
      << candle_asks().size() << " candle requests; " << told(host(), m.strategy_id, slowed);
  const auto asks = candle_asks();
  const auto apart = [&](std::size_t later, std::size_t earlier) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(asks[later] - asks[earlier]);
  };
  for (std::size_t i = 1; i < asks.size(); ++i) EXPECT_LE(apart(i, i - 1), engine_time(6000ms)) << "check " << i;
  // A check begins a period (5 s) after the one before it began, and that
  // one began only once the check before it had its refused candles, which
  // the exchange sent 3 s after the ask came in: an ask comes at least 8 s
  // after the one two before it, however long its own way to the host. (Two
  // asks next to each other may draw closer in transit.)
  for (std::size_t i = 2; i < asks.size(); ++i) EXPECT_GE(apart(i, i - 2), engine_time(7500ms)) << "check " << i;
  exchange().clear_failures();
  stop(m);
}

}  // namespace
