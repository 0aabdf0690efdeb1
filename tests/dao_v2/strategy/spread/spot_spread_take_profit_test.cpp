// The spot spread's take-profit sell when the exchange leaves its fate open:
// a placement whose answer carried no id, settled by client id before any
// second take-profit is placed, and a cancel the exchange answers while the
// order stays open, which the sale gives way to within its bound.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/spread/spot_spread.h"
#include "support/arbitrage_fixture.h"
#include "support/arbitrage_round_fixture.h"
#include "support/spot_spread_fixture.h"

namespace {

using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::Side;
using lib::Json;
using model::order_model::Order;
using support::arbitrage_round_fixture::fill_each_order;
using support::arbitrage_round_fixture::placed_on;
using support::fake_order_dao::filled_order;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;

class SpotSpreadTakeProfit : public support::spot_spread_fixture::SpreadFixture<> {
 protected:
  Json params() const override {
    Json made = support::spot_spread_fixture::spread_params(0.02, 0.01, "over", "over");
    made["profitRatio"] = 0.02;
    return made;
  }
  void SetUp() override {
    SpreadFixture::SetUp();
    order->retry_sleep_time = 0.5;
    set_free_balance(1000, 0);
    set_book(*dao, 100, 100);
  }
  // Buys fill at their own price; a take-profit sell is answered with its
  // client id "tp-c" alone, as when the answer was lost.
  void lose_take_profit_answers() {
    fill_each_order(*dao, "a");
    auto filling = dao->on_place;
    dao->on_place = [filling](const OrderIntent& intent) -> std::optional<Order> {
      if (intent.side == Side::sell) return order_with_client_id("tp-c");
      return filling(intent);
    };
  }
  std::size_t sells_placed() const {
    std::size_t n = 0;
    for (const auto& placed : placed_on(*dao)) n += placed.side == Side::sell;
    return n;
  }
  std::size_t infos_sent() const { return channel->infos.size(); }
};

// A take-profit whose answer carried no id and that no lookup finds is kept
// by its client id; the next buy places no second one beside it.
TEST_F(SpotSpreadTakeProfit, OneOfUnknownFateIsKeptAndNoSecondIsPlacedBesideIt) {
  lose_take_profit_answers();
  run(spread->_open_high(102, 100, 0.02));
  EXPECT_EQ(sells_placed(), 1u);
  EXPECT_EQ(spread->profit_client_id, "tp-c");
  EXPECT_TRUE(spread->profit_order_id.is_null());
  EXPECT_FALSE(spread->order_state);

  // Budget room again: the buy goes ahead, its take-profit does not.
  spread->open_trade = 0;
  run(spread->_open_high(102, 100, 0.02));
  EXPECT_EQ(placed_on(*dao).size(), 3u);
  EXPECT_EQ(sells_placed(), 1u);
  EXPECT_EQ(spread->profit_client_id, "tp-c");
}

// The watch asks for a pending take-profit by its client id: found, it is
// watched as any (and the host sees its id); proven absent, it is let go;
// either way the next buy places its own, while a silent one stays pending
// and the next buy places none.
TEST_F(SpotSpreadTakeProfit, TheWatchSettlesOneOfUnknownFate) {
  struct Case {
    const char* name;
    std::deque<std::optional<Order>> by_client_id;
    std::optional<std::string> pending;
    Json watched;
    std::size_t sells_after_next_buy;
  };
  const std::vector<Case> cases = {
      {"found resting", {order_with("tp-9", "open")}, std::nullopt, "tp-9", 2},
      {"held by nobody", {Order(), Order()}, std::nullopt, nullptr, 2},
      {"silent", {}, "tp-c", nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    spread->profit_client_id.reset();
    spread->profit_order_id = nullptr;
    spread->open_trade = 0;
    spread->open_sheet = 0;
    lose_take_profit_answers();
    run(spread->_open_high(102, 100, 0.02));
    ASSERT_EQ(spread->profit_client_id, "tp-c");
    dao->client_id_replies = c.by_client_id;
    dao->order_replies = {order_with("tp-9", "open")};
    const std::size_t infos = infos_sent();
    run(spread->check_finish());
    EXPECT_EQ(spread->profit_client_id, c.pending);
    EXPECT_EQ(spread->profit_order_id, c.watched);
    if (!c.watched.is_null()) EXPECT_GT(infos_sent(), infos);
    EXPECT_FALSE(spread->order_state);

    dao->client_id_replies.clear();
    spread->open_trade = 0;
    run(spread->_open_high(102, 100, 0.02));
    EXPECT_EQ(sells_placed(), c.sells_after_next_buy);
  }
}

// A cancel the exchange answers while the take-profit stays open: the sale
// gives way once its bound has passed, keeping the id, the books and the
// coins; a later sale whose cancel ends the order books what it sold and
// sells the rest.
TEST_F(SpotSpreadTakeProfit, ASaleGivesWayToATakeProfitItCannotCancel) {
  fill_each_order(*dao, "a");
  spread->profit_cancel_limit = -1;  // the bound has passed after the first try
  spread->profit_order_id = "tp-1";
  spread->open_trade = 100;
  spread->open_sheet = 1;
  set_free_balance(1000, 1);
  dao->order_replies = {order_with("tp-1", "open")};
  run(spread->_close_high(101, 101, 0.0));
  EXPECT_TRUE(placed_on(*dao).empty());
  EXPECT_EQ(dao->count("cancel"), 1u);
  EXPECT_EQ(spread->profit_order_id, "tp-1");
  EXPECT_EQ(spread->open_sheet, 1);
  EXPECT_EQ(spread->open_trade, 100);
  EXPECT_FALSE(spread->order_state);

  // Cancelled with 0.4 sold at 102: booked, and the 0.6 left sold.
  dao->order_replies = {filled_order("tp-1", "sell", 0.4, 102, 0, 1, "canceled")};
  set_free_balance(1000, 0.6);
  run(spread->_close_high(101, 101, 0.0));
  EXPECT_TRUE(spread->profit_order_id.is_null());
  const auto placed = placed_on(*dao);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].side, Side::sell);
  EXPECT_NEAR(placed[0].amount, 0.6, 1e-9);
  // What is left is the scripted fee charged in coins.
  EXPECT_NEAR(spread->open_sheet.get<double>(), 0, 1e-3);
  EXPECT_NEAR(spread->open_trade.get<double>(), 0, 1e-9);
}

// A run that ends for good with a take-profit still of unknown fate looks
// for it once more: found, it is cancelled and what it sold is booked, since
// no watch would follow it after the run; still silent, it stays as it is.
TEST_F(SpotSpreadTakeProfit, AnEndForGoodCancelsOneOfUnknownFateOnceFound) {
  struct Case {
    const char* name;
    std::deque<std::optional<Order>> by_client_id;
    std::optional<std::string> pending;
    std::size_t cancels;
    double open_sheet;
  };
  const std::vector<Case> cases = {
      {"found resting", {order_with("tp-9", "open")}, std::nullopt, 1, 0.7},
      {"still silent", {}, "tp-c", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->calls.clear();
    spread->profit_client_id = "tp-c";
    spread->profit_order_id = nullptr;
    spread->open_trade = 100;
    spread->open_sheet = 1;
    dao->client_id_replies = c.by_client_id;
    // Cancelled after 0.3 of it sold at 102.
    dao->order_replies = {filled_order("tp-9", "sell", 0.3, 102, 0, 1, "canceled")};
    run(spread->run_exit_sync_process_list());
    EXPECT_EQ(spread->profit_client_id, c.pending);
    EXPECT_TRUE(spread->profit_order_id.is_null());
    EXPECT_EQ(dao->count("cancel"), c.cancels);
    EXPECT_NEAR(spread->open_sheet.get<double>(), c.open_sheet, 1e-9);
    EXPECT_FALSE(spread->order_state);
  }
}

}  // namespace
