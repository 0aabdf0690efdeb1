// Signals and the opening buy of the subscription buy: what a signal must
// carry, when it is refused (coins held, a buy not booked yet), the buy it
// places (the quote amount at the last price, priced 0.3 % above it), the
// failed attempts with their notice and pause, and an answer without the
// exchange's id, which is asked for by its client id before any other buy.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json.h"
#include "support/fake_order_dao.h"
#include "support/spot_ieo_fixture.h"

using lib::Json;
using namespace support::spot_ieo_fixture;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;

namespace {

class SpotIeoSignal : public SpotIeoFixture {};

}  // namespace

TEST_F(SpotIeoSignal, ASignalOfTheRightKindBuysTheQuoteAmountAtMarket) {
  struct Case {
    const char* name;
    Json signal;
    bool buys;
  };
  const std::vector<Case> cases = {
      {"record", trade_signal(), true},
      {"text", Json(trade_signal().dump()), true},
      {"other market", trade_signal("okex"), false},
      {"other method", Json{{"method", "close"}, {"market", "binance"}}, false},
      {"no JSON", Json("not json"), false},
      {"a number", Json(5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    running();
    dao->placed.clear();
    run(ieo->handler_one_signal(c.signal));
    ASSERT_EQ(dao->placed.size(), c.buys ? 1u : 0u);
    EXPECT_EQ(ieo->open_order_id, c.buys ? "1" : "");
    if (!c.buys) continue;
    const auto& buy = dao->placed.front();
    EXPECT_EQ(buy.trade, 100);
    EXPECT_DOUBLE_EQ(buy.amount.get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(buy.price.get<double>(), 100.3);
    EXPECT_EQ(ieo->coin_show, "BTC");
  }
}

TEST_F(SpotIeoSignal, ASignalIsRefusedWhileCoinsAreHeldOrABuyIsNotBookedYet) {
  struct Case {
    const char* name;
    double open_sheet;
    const char* open_order_id;
    bool pending;
  };
  const std::vector<Case> cases = {
      {"coins held", 0.5, "", false},
      {"buy not booked", 0, "7", false},
      {"buy answer not settled", 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    running();
    ieo->open_sheet = c.open_sheet;
    ieo->open_order_id = c.open_order_id;
    if (c.pending) ieo->pending_open_client_id = "c-1";
    dao->placed.clear();
    run(ieo->handler_one_signal(trade_signal()));
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_EQ(ieo->open_order_id, c.open_order_id);
    EXPECT_TRUE(warnings_of("createOrderError").empty());
  }
}

TEST_F(SpotIeoSignal, WithoutAPriceNothingIsBoughtAndTheRunGoesOn) {
  running();
  ieo->last_ticker_price.reset();
  run(ieo->handler_one_signal(trade_signal()));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(ieo->core.run_state);
  EXPECT_TRUE(warnings_of("createOrderError").empty());
  // A later signal, with a price, buys.
  ieo->last_ticker_price = 50;
  run(ieo->handler_one_signal(trade_signal()));
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_DOUBLE_EQ(dao->placed.front().amount.get<double>(), 2.0);
}

TEST_F(SpotIeoSignal, TwoRefusedAttemptsASecondApartPauseTheStrategyWithTheirNotice) {
  running();
  support::fake_order_dao::answer_placements(*dao, {{10006, std::nullopt}});
  const double began = time.now();
  run(ieo->handler_one_signal(trade_signal()));
  ASSERT_EQ(dao->placed.size(), 2u);
  EXPECT_DOUBLE_EQ(time.now() - began, 1.0);
  EXPECT_EQ(ieo->strategy_status, "createOrderError");
  EXPECT_FALSE(ieo->core.run_state);
  const std::vector<Json> warned = warnings_of("createOrderError");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].value("orderType", Json()), "bid");
  EXPECT_EQ(warned[0].value("investment", Json()), 100);
  EXPECT_EQ(warned[0].value("currency", Json()), "USDT");
  EXPECT_EQ(warned[0].value("dbKey", Json()), IDENTIFIER);
}

TEST_F(SpotIeoSignal, APauseBetweenTheAttemptsEndsThemWithoutANotice) {
  running();
  support::fake_order_dao::answer_placements(*dao, {{10006, std::nullopt}});
  bool done = false;
  in_background(ieo->handler_one_signal(trade_signal()), done);
  drain();
  ASSERT_EQ(dao->placed.size(), 1u);
  run(ieo->pause());
  advance(2);
  EXPECT_TRUE(done);
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(warnings_of("createOrderError").empty());
  EXPECT_NE(ieo->strategy_status, "createOrderError");
}

TEST_F(SpotIeoSignal, ABuyWhoseAnswerWasLostIsAskedForBeforeAnyOtherBuy) {
  running();
  // The answer carries only the client id, and the lookups stay silent.
  dao->on_place = [](const auto&) {
    return std::optional<support::fake_order_dao::Order>(order_with_client_id("c-9"));
  };
  run(ieo->handler_one_signal(trade_signal()));
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(ieo->pending_open_client_id, "c-9");
  EXPECT_EQ(ieo->open_order_id, "");
  EXPECT_TRUE(warnings_of("createOrderError").empty());
  // A second signal meanwhile buys nothing.
  run(ieo->handler_one_signal(trade_signal()));
  EXPECT_EQ(dao->placed.size(), 1u);
  // The order check asks again; the exchange has it now: it is the buy watched.
  dao->client_id_replies.push_back(order_with("55"));
  run(ieo->check_finish());
  EXPECT_FALSE(ieo->pending_open_client_id);
  EXPECT_EQ(ieo->open_order_id, "55");
  EXPECT_EQ(dao->placed.size(), 1u);
}

TEST_F(SpotIeoSignal, ALostBuyTheExchangeNeverHeldFreesTheNextSignal) {
  running();
  ieo->pending_open_client_id = "c-9";
  // A record without an id: the exchange says it holds no such order.
  dao->client_id_replies.push_back(support::fake_order_dao::Order{});
  run(ieo->check_finish());
  EXPECT_FALSE(ieo->pending_open_client_id);
  EXPECT_EQ(ieo->open_order_id, "");
  run(ieo->handler_one_signal(trade_signal()));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(ieo->open_order_id, "1");
}
