// The close of a reached take-profit or stop-loss: the order it places by
// market and side, the failures it reports instead, how it reads the placing
// result (a close whose outcome is unknown is settled before any other, and
// never placed again until proven absent), and
// how a single-trigger strategy ends with its last record.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/strategy/signal/signal_order_spot.h"
#include "dao_v2/strategy/signal/signal_order_usd_futures.h"
#include "support/fake_order_dao.h"
#include "support/signal_variant_fixture.h"

namespace {

using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::PositionSide;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::signal::signal_order_spot::SignalOrderSpot;
using dao_v2::strategy::signal::signal_order_usd_futures::SignalOrderUsdFutures;
using lib::Json;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;
using support::signal_variant_fixture::Order;
using support::signal_variant_fixture::SignalOrderBase;
using support::signal_variant_fixture::SignalVariantFixture;

class SignalStopOrders : public SignalVariantFixture {
 protected:
  std::shared_ptr<SignalOrderBase> on(bool futures) {
    if (futures) {
      auto s = bare_futures<SignalOrderUsdFutures>();
      future_dao->set_position(10, 10, 10, 10);
      return s;
    }
    return bare_spot<SignalOrderSpot>();
  }
  support::fake_order_dao::FakeOrderDao& placing_dao(bool futures) {
    if (futures) return *future_dao;
    return *dao;
  }
  // Arms `record` and closes it at `price` as the watch would.
  void close(SignalOrderBase& s, Json record, double price, const std::string& stop_type = "profit") {
    const std::string key = record.value("run_key", "x");
    s.stop_loss_list[key] = record;
    run(s.create_stop_order(record, price, stop_type));
  }
  // A repeating spot signal whose record "1" reached its take-profit and
  // whose close came back as `answer`: one pass, one close, nothing reported.
  std::shared_ptr<SignalOrderBase> close_answered(Order answer) {
    auto s = bare_spot<SignalOrderSpot>();
    s->multi_trigger = 1;
    dao->on_place = [answer](const OrderIntent&) -> std::optional<Order> { return answer; };
    s->stop_loss_list["1"] = watch_record("1", "bid", 110, 90);
    push_ticker(120);
    run(s->check_stop_loss());
    EXPECT_EQ(dao->placed.size(), 1u);
    EXPECT_TRUE(channel->warnings.empty());
    EXPECT_EQ(s->stop_loss_list["1"]["status"], "0");
    return s;
  }
};

TEST_F(SignalStopOrders, TheCloseIsOneMarketOrderAgainstTheOpeningSide) {
  struct Case {
    const char* name;
    bool futures;
    std::string side;
    Side order_side;
    PositionSide position_side;
    double price;  // observed 100, moved 0.3 % against the order
  };
  const std::vector<Case> cases = {
      {"spot long: sell the coins", false, "bid", Side::sell, PositionSide::long_side, 99.7},
      {"spot short: buy the coins back", false, "ask", Side::buy, PositionSide::long_side, 100.3},
      {"futures long: sell to close", true, "bid", Side::sell, PositionSide::long_side, 99.7},
      {"futures short: buy to close", true, "ask", Side::buy, PositionSide::short_side, 100.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = on(c.futures);
    s->multi_trigger = 1;
    auto& placing = placing_dao(c.futures);
    placing.placed.clear();
    close(*s, watch_record("1", c.side, 110, 90, 0.5), 100);
    ASSERT_EQ(placing.placed.size(), 1u);
    const OrderIntent& intent = placing.placed[0];
    EXPECT_EQ(intent.kind, dao_v2::exchange::order_intent::Kind::market);
    EXPECT_EQ(intent.side, c.order_side);
    EXPECT_EQ(intent.position_side, c.position_side);
    EXPECT_DOUBLE_EQ(intent.price.get<double>(), c.price);
    EXPECT_EQ(intent.amount, 0.5);
    EXPECT_FALSE(s->stop_loss_list.contains("1"));
  }
}

TEST_F(SignalStopOrders, WhatTheAccountCannotCloseIsReportedAndNothingPlaced) {
  // Futures: 1.5 of a 2 long free.
  {
    auto s = on(true);
    s->multi_trigger = 1;
    future_dao->set_position(1.5, 1.5, 0, 0);
    close(*s, watch_record("1", "bid", 110, 90, 2), 100);
    EXPECT_TRUE(future_dao->placed.empty());
    const auto fails = warnings_of("takeProfitFail");
    ASSERT_EQ(fails.size(), 1u);
    EXPECT_EQ(fails[0]["stopType"], "profit");
    EXPECT_EQ(fails[0]["log_key"], "positionNotEnough");
    EXPECT_EQ(fails[0]["log_params"], Json({{"limit_balance", "2.0"},
                                            {"is_cont", swap_order->is_cont},
                                            {"balance_name", *swap_order->pos_unit},
                                            {"now_balance", 1.5}}));
    EXPECT_FALSE(s->stop_loss_list.contains("1"));
    // Exactly enough is enough.
    future_dao->set_position(2, 2, 0, 0);
    close(*s, watch_record("2", "bid", 110, 90, 2), 100);
    EXPECT_EQ(future_dao->placed.size(), 1u);
  }
  // Spot: 0.3 of 0.5 BTC free, a stop-loss.
  {
    channel->warnings.clear();
    auto s = bare_spot<SignalOrderSpot>();
    s->multi_trigger = 1;
    set_free_balance(100000, 0.3);
    close(*s, watch_record("1", "bid", 110, 90, 0.5), 100, "loss");
    EXPECT_TRUE(dao->placed.empty());
    const auto fails = warnings_of("stopLossFail");
    ASSERT_EQ(fails.size(), 1u);
    EXPECT_EQ(fails[0]["log_key"], "balanceNotEnough");
    EXPECT_EQ(fails[0]["log_params"],
              Json({{"limit_balance", "0.5"}, {"balance_name", "btc"}, {"now_balance", 0.3}}));
    // A buy back is tested against what the quote currency buys, and named in it.
    channel->warnings.clear();
    set_free_balance(10, 0);
    close(*s, watch_record("2", "ask", 90, 110, 0.5), 100, "loss");
    const auto short_fails = warnings_of("stopLossFail");
    ASSERT_EQ(short_fails.size(), 1u);
    EXPECT_EQ(short_fails[0]["log_params"]["balance_name"], "usdt");
    EXPECT_TRUE(dao->placed.empty());
  }
  // Outside the pair's limits: a record without a size is refused by the limit check.
  {
    channel->warnings.clear();
    auto s = bare_spot<SignalOrderSpot>();
    s->multi_trigger = 1;
    set_free_balance(100000, 100);
    Json record = watch_record("1", "bid", 110, 90);
    record.erase("sheet");
    close(*s, record, 100);
    EXPECT_TRUE(dao->placed.empty());
    const auto fails = warnings_of("takeProfitFail");
    ASSERT_EQ(fails.size(), 1u);
    EXPECT_TRUE(fails[0]["log_key"].is_string());
    EXPECT_FALSE(s->stop_loss_list.contains("1"));
  }
}

TEST_F(SignalStopOrders, OnlyABuyBackOnSpotIsHeldToTheLeastOrderValue) {
  // 0.01 BTC at 100 is worth 1 USDT, below the pair's least order value of 5.
  struct Case {
    bool futures;
    std::string side;
    bool placed;
  };
  const std::vector<Case> cases = {{false, "bid", true}, {false, "ask", false}, {true, "bid", true}, {true, "ask", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.futures ? "futures " : "spot ") + c.side);
    channel->warnings.clear();
    auto s = on(c.futures);
    s->multi_trigger = 1;
    auto& placing = placing_dao(c.futures);
    placing.placed.clear();
    close(*s, watch_record("1", c.side, 110, 90, 0.01), 100);
    EXPECT_EQ(placing.placed.size(), c.placed ? 1u : 0u);
    EXPECT_EQ(warnings_of("takeProfitFail").size(), c.placed ? 0u : 1u);
  }
}

TEST_F(SignalStopOrders, TheRecordIsSettledByThePlacingResult) {
  // Refused: a failure with the data-access object's message.
  {
    auto s = bare_spot<SignalOrderSpot>();
    s->multi_trigger = 1;
    dao->on_place = [](const OrderIntent&) -> std::optional<Order> { return std::nullopt; };
    close(*s, watch_record("1", "bid", 110, 90), 100);
    const auto fails = warnings_of("takeProfitFail");
    ASSERT_EQ(fails.size(), 1u);
    EXPECT_EQ(fails[0]["log_key"], "createOrderError");
    EXPECT_EQ(fails[0]["log_params"], Json({{"error", s->fail_message.value_or("")}}));
    EXPECT_FALSE(s->stop_loss_list.contains("1"));
  }
  // Placed with an id: closed, marked on the record.
  {
    channel->warnings.clear();
    auto s = bare_spot<SignalOrderSpot>();
    s->multi_trigger = 1;
    dao->on_place = nullptr;
    Json record = watch_record("1", "bid", 110, 90);
    record.erase("run_key");  // kept, marked, and watched no more
    s->stop_loss_list["1"] = record;
    run(s->create_stop_order(record, 100, "loss"));
    ASSERT_EQ(warnings_of("stopLossSuccess").size(), 1u);
    EXPECT_EQ(warnings_of("stopLossSuccess")[0],
              Json({{"identifier", s->identifier}, {"priceType", "market"}, {"orderSide", "bid"}, {"op", "open"},
                    {"triggerType", "tv"}, {"stopType", "loss"}}));
    EXPECT_EQ(s->stop_loss_list["1"]["status"], "2");
    EXPECT_EQ(s->stop_loss_list["1"]["close_type"], "loss");
    EXPECT_EQ(s->stop_loss_list["1"]["close_time"], static_cast<std::int64_t>(support::spot_grid_fixture::START));
    EXPECT_EQ(s->fail_message, "");
  }
  // Placed without an id, found by its client id: closed.
  {
    channel->warnings.clear();
    auto s = bare_spot<SignalOrderSpot>();
    s->multi_trigger = 1;
    dao->on_place = [](const OrderIntent&) -> std::optional<Order> { return order_with_client_id("c-1"); };
    dao->client_id_replies = {std::nullopt, order_with("77", "open")};
    close(*s, watch_record("1", "bid", 110, 90), 100);
    EXPECT_EQ(warnings_of("takeProfitSuccess").size(), 1u);
    EXPECT_FALSE(s->stop_loss_list.contains("1"));
  }
}

TEST_F(SignalStopOrders, ACloseOfUnknownOutcomeIsSettledBeforeAnotherGoesOut) {
  // Every lookup by client id goes unanswered: no report, the record still watching, its close remembered.
  const auto s = close_answered(order_with_client_id("c-1"));
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(s->stop_loss_list["1"]["close_client_id"], "c-1");
  // The level is still reached: the next passes ask after that close instead of closing again.
  run(s->check_stop_loss());
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(channel->warnings.empty());
  // A reached record behind it is not held up by it.
  dao->on_place = nullptr;
  s->stop_loss_list["2"] = watch_record("2", "bid", 110, 90);
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 2u);
  EXPECT_FALSE(s->stop_loss_list.contains("2"));
  EXPECT_EQ(warnings_of("takeProfitSuccess").size(), 1u);
  // The exchange shows it: the take-profit is reported once.
  dao->client_id_replies = {order_with("77", "closed")};
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 2u);
  EXPECT_EQ(warnings_of("takeProfitSuccess").size(), 2u);
  EXPECT_FALSE(s->stop_loss_list.contains("1"));

  // When the exchange shows it has no such order, the record is watched again and may close anew.
  s->stop_loss_list["3"] = watch_record("3", "bid", 110, 90);
  s->stop_loss_list["3"]["close_client_id"] = "c-3";
  s->stop_loss_list["3"]["close_type"] = "profit";
  dao->client_id_replies = {order_with_client_id("c-3")};
  dao->open_orders_replies = {std::vector<Order>{}};
  dao->orders_replies = {std::vector<Order>{}};
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 2u);
  EXPECT_FALSE(s->stop_loss_list["3"].contains("close_client_id"));
  EXPECT_EQ(s->stop_loss_list["3"]["close_type"], "");
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 3u);
  EXPECT_EQ(warnings_of("takeProfitSuccess").size(), 3u);
}

TEST_F(SignalStopOrders, ACloseThatCameBackWithNoIdIsNeverPlacedAgainUntilProvenAbsent) {
  set_free_balance(100000, 2);
  // The close may be out: nothing reported, the record holds it as unknown.
  const auto s = close_answered(Order{});
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(s->stop_loss_list["1"]["close_unknown"]["closable"], 2.0);
  EXPECT_EQ(s->stop_loss_list["1"]["close_type"], "profit");
  // The level is still reached; the open orders give no answer, then show one working:
  // no second close either way.
  dao->open_orders_replies = {std::nullopt, std::vector<Order>{order_with("5", "open")}};
  run(s->check_stop_loss());
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(s->stop_loss_list["1"].contains("close_unknown"));
  // Nothing open and nothing closed, but an order of the close's size since it went out,
  // still working: it waits for that one.
  Order working = order_with("6", "open");
  working.amount = 1.0;
  working.timestamp = support::spot_grid_fixture::START * 1000;
  dao->open_orders_replies = {std::vector<Order>{}};
  dao->orders_replies = {std::vector<Order>{working}};
  run(s->check_stop_loss());
  EXPECT_TRUE(s->stop_loss_list["1"].contains("close_unknown"));
  // No such order either (an older one of that size is the opening's): proven absent,
  // the record is watched again and closes anew.
  Order opening = order_with("4", "closed");
  opening.amount = 1.0;
  opening.filled = 1.0;
  opening.timestamp = (support::spot_grid_fixture::START - 60) * 1000;
  dao->open_orders_replies = {std::vector<Order>{}};
  dao->orders_replies = {std::vector<Order>{opening}};
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_FALSE(s->stop_loss_list["1"].contains("close_unknown"));
  run(s->check_stop_loss());
  ASSERT_EQ(dao->placed.size(), 2u);
  EXPECT_TRUE(channel->warnings.empty());
  // That one went through: the coin it sold is gone, which settles it as the take-profit, once.
  set_free_balance(100000, 1);
  run(s->check_stop_loss());
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 2u);
  EXPECT_EQ(warnings_of("takeProfitSuccess").size(), 1u);
  EXPECT_FALSE(s->stop_loss_list.contains("1"));

  // The figure not moved yet, but the recent orders show the close filled: closed, nothing placed again.
  s->stop_loss_list["2"] = watch_record("2", "bid", 110, 90);
  run(s->check_stop_loss());
  ASSERT_EQ(dao->placed.size(), 3u);
  ASSERT_TRUE(s->stop_loss_list["2"].contains("close_unknown"));
  Order closed = order_with("7", "closed");
  closed.amount = 1.0;
  closed.filled = 1.0;
  closed.timestamp = support::spot_grid_fixture::START * 1000;
  dao->open_orders_replies = {std::vector<Order>{}};
  dao->orders_replies = {std::vector<Order>{closed}};
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 3u);
  EXPECT_EQ(warnings_of("takeProfitSuccess").size(), 2u);
  EXPECT_FALSE(s->stop_loss_list.contains("2"));
}

TEST_F(SignalStopOrders, ASingleTriggerEndsWithItsLastRecord) {
  struct Case {
    const char* name;
    std::int64_t multi_trigger;
    int records;
    bool placing_fails;
    std::string stop_type;
    bool ends;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"take-profit of the last record", 0, 1, false, "profit", true, "profitSuccess"},
      {"stop-loss of the last record", 0, 1, false, "loss", true, "lossSuccess"},
      {"a failed close of the last record", 0, 1, true, "loss", true, "createOrderError"},
      {"another record still watched", 0, 2, false, "profit", false, "running"},
      {"repeated triggers run on", 1, 1, false, "profit", false, "running"},
      {"repeated triggers run on after a failure", 1, 1, true, "profit", false, "running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = bare_spot<SignalOrderSpot>();
    s->multi_trigger = c.multi_trigger;
    dao->on_place = nullptr;
    if (c.placing_fails) dao->on_place = [](const OrderIntent&) -> std::optional<Order> { return std::nullopt; };
    if (c.records == 2) s->stop_loss_list["2"] = watch_record("2", "bid", 110, 90);
    close(*s, watch_record("1", "bid", 110, 90), 100, c.stop_type);
    EXPECT_EQ(s->strategy_status, c.status);
    EXPECT_EQ(static_cast<bool>(s->core.run_state), !c.ends);
    if (c.status == "createOrderError") EXPECT_EQ(s->stop_msg_key, "createOrderError");
  }
}

}  // namespace
