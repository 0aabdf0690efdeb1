// The spot spread through the engine binary when the exchange fails it: a
// placement whose answer is lost (the buy, and the take-profit sell), a
// placement refused for too many requests, and a cancel of the take-profit
// that the exchange answers while the order stays open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/spot_spread_e2e.h"

namespace {

using namespace support::spot_spread_e2e;

class SpotSpreadFaults : public SpotSpreadEndToEnd {};

using Orders = std::vector<std::string>;

// The buy of 1 coin at 100 as the fault-free run books it.
bool books_the_buy(const Json& info) {
  return books(info, "openTrade", 100) && books(info, "openSheet", 0.999) && books(info, "AllTrade", 100);
}

// The buy is carried out, its answer never reaches the engine and the
// lookups by client id are refused for a while: the order run finds it, so
// the budget is bought once and booked once.
TEST_F(SpotSpreadFaults, ABuyWhoseAnswerIsLostIsPlacedOnceAndBookedOnce) {
  const Pairs p = pairs("sslostbuy", 102, 100);
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId"});
  const std::size_t from = host().frame_count();
  start(p, spread_params(p));
  const Json bought = wait_info(p, books_the_buy, from);
  ASSERT_FALSE(bought.is_null()) << holdings(p);
  EXPECT_TRUE(failures_spent(exchange()));
  EXPECT_EQ(placed(p.traded), Orders{"buy market 1.0"});
  stop(p.traded);
  EXPECT_EQ(placed(p.traded), Orders{"buy market 1.0"});
}

// A buy refused with 429 places nothing; a later pass buys the budget once.
TEST_F(SpotSpreadFaults, ABuyRefusedForTooManyRequestsIsBoughtOnceLater) {
  const Pairs p = pairs("ssbusy", 102, 100);
  SimFailure busy = failure(SimFault::too_many_requests, "createOrder");
  busy.api_key_id = p.traded.key;
  exchange().inject(busy);
  const std::size_t from = host().frame_count();
  start(p, spread_params(p));
  const Json bought = wait_info(p, books_the_buy, from);
  ASSERT_FALSE(bought.is_null()) << holdings(p);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_GE(exchange().asked("createOrder"), 2);
  EXPECT_EQ(placed(p.traded), Orders{"buy market 1.0"});
  stop(p.traded);
}

// The take-profit sell is carried out but its answer is lost, and every
// lookup is refused for longer than the placement looks for it: the
// strategy keeps its client id (its status shows no take-profit id while
// the sell rests), places no second one, takes it up once a lookup finds
// it and books its fill once.
TEST_F(SpotSpreadFaults, ATakeProfitWhoseAnswerIsLostIsTakenUpByItsClientIdAndNeverPlacedTwice) {
  const Pairs p = pairs("sslosttp", 102, 100);
  SimFailure lost = lost_placement_answer();
  lost.api_key_id = p.traded.key;
  lost.signed_fields = {{"side", "SELL"}};
  exchange().inject(lost);
  for (const char* lookup : {"getOrderByClientId", "getOpenOrders", "getOrders"}) {
    SimFailure refusal = failure(SimFault::retry, lookup);
    refusal.lasting = engine_time(20000ms);
    refusal.api_key_id = p.traded.key;
    exchange().inject(refusal);
  }
  const std::size_t from = host().frame_count();
  start(p, spread_params(p, Json{{"profitRatio", 0.02}}));
  ASSERT_TRUE(eventually([&] { return open_order_at(exchange(), p.traded, "sell", 102).id != 0; })) << holdings(p);
  const SimOrder take_profit = open_order_at(exchange(), p.traded, "sell", 102);
  const Json unknown = wait_info(p, books_the_buy, from);
  ASSERT_FALSE(unknown.is_null()) << holdings(p);
  EXPECT_EQ(unknown.value("profitOrderId", Json(0)), Json(nullptr)) << text(unknown);
  const Json found = wait_info(p, [](const Json& r) { return !r.value("profitOrderId", Json()).is_null(); }, from);
  ASSERT_FALSE(found.is_null()) << holdings(p);
  EXPECT_EQ(lib::value_text::str(found["profitOrderId"]), std::to_string(take_profit.id));
  EXPECT_GE(exchange().asked("getOrderByClientId"), 2);

  const Json booked = take_profit_filled(p, from);
  ASSERT_FALSE(booked.is_null()) << holdings(p);
  EXPECT_TRUE(books_take_profit(booked)) << text(booked);
  EXPECT_EQ(placed(p.traded), (Orders{"buy market 1.0", "sell limit 0.999"}));
  stop(p.traded);
}

// The exchange answers every cancel of the take-profit while the order
// stays open: the sale on the closing signal gives way after its bounded
// tries (the coins rest in the order; nothing is sold or booked) and tries
// again, and a stop that asks to sell still ends, telling what is left,
// with the take-profit's id kept.
TEST_F(SpotSpreadFaults, ACancelThatLeavesTheTakeProfitOpenSellsNothingAndTheStopStillEnds) {
  const Pairs p = pairs("ssstays", 102, 100);
  const std::size_t from = host().frame_count();
  start(p, spread_params(p, Json{{"profitRatio", 0.02}}));
  ASSERT_FALSE(wait_info(p, [](const Json& r) { return !r.value("profitOrderId", Json()).is_null(); }, from).is_null())
      << holdings(p);
  SimFailure stays = failure(SimFault::cancel_leaves_open, "cancelOrder");
  stays.lasting = 300000ms;
  stays.api_key_id = p.traded.key;
  exchange().inject(stays);
  move(p.primary, 100);
  const SimOrder take_profit = open_order_at(exchange(), p.traded, "sell", 102);
  ASSERT_NE(take_profit.id, 0) << holdings(p);
  ASSERT_TRUE(eventually([&] {
    for (const SimOrder& o : orders_of(exchange(), p.traded)) {
      if (o.id == take_profit.id) return o.cancel_requests >= 3;
    }
    return false;
  })) << holdings(p);
  const std::size_t stop_from = host().frame_count();
  const StopTaken taken = timed_stop(p.traded, Json{{"sellWhenStopped", "1"}});
  EXPECT_FALSE(taken.status.empty()) << holdings(p);
  EXPECT_EQ(placed(p.traded), (Orders{"buy market 1.0", "sell limit 0.999"})) << holdings(p);
  EXPECT_TRUE(open_order_at(exchange(), p.traded, "sell", 102).id != 0) << holdings(p);
  const Json last = last_info(p);
  EXPECT_TRUE(books_the_buy(last)) << text(last);
  EXPECT_EQ(lib::value_text::str(last.value("profitOrderId", Json())), std::to_string(take_profit.id)) << text(last);
  EXPECT_NE(told(host(), p.traded.strategy_id, stop_from).find("0.999"), std::string::npos)
      << told(host(), p.traded.strategy_id, stop_from);
}

}  // namespace
