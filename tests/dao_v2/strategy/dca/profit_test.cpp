#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/fake_order_dao.h"
#include "support/spot_dca_fixture.h"

namespace {

using dao_v2::strategy::dca::spot_dca::SpotDCA;
using lib::Json;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;
using Order = dao_v2::exchange::base::Order;

class TakeProfit : public support::spot_dca_fixture::SpotDcaFixture {
 protected:
  // The worked round of the take-profit: 100 USDT spent on 0.5 BTC, a coin fee of 0.0005 paid.
  template <class T = SpotDCA>
  std::shared_ptr<T> holding_round() {
    auto s = bare_dca<T>();
    s->profit_ratio = 0.015;
    s->total_trade = 100;
    s->total_amount = 0.5;
    s->total_coin_fee = -0.0005;
    s->total_sheet = 0.4995;
    s->open_price = 200;
    set_free_balance(10000, 0.4995);
    push_ticker(200);
    return s;
  }
};

TEST_F(TakeProfit, APositionGetsOneSellAtTheAverageTimesTheRatio) {
  auto s = holding_round();
  dao->on_place = [](const auto&) { return order_with("tp-1"); };
  run(s->profit_order());

  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].side, dao_v2::exchange::order_intent::Side::sell);
  EXPECT_EQ(lib::number_util::get_number(dao->placed[0].price), 203.0);
  EXPECT_EQ(lib::number_util::get_number(dao->placed[0].amount), 0.4995);
  EXPECT_EQ(s->average_price, 200.0);
  EXPECT_EQ(s->profit_price, 203.0);
  EXPECT_EQ(s->create_profit, "1");
  EXPECT_EQ(s->order_profit_id, "tp-1");
  EXPECT_TRUE(s->must_send_info);
  EXPECT_EQ(s->orders["profit"].dump(),
            Json({{"type", "profit"},
                  {"key", "profit"},
                  {"id", "tp-1"},
                  {"price", "203"},
                  {"sheet", "0.4995"},
                  {"sheetUnit", "BTC"},
                  {"priceRatio", "0"},
                  {"finishAmount", "0"},
                  {"finishTrade", "0"},
                  {"finishFee", "0"},
                  {"state", "0"},
                  {"checkNumber", 0}})
                .dump());
}

// Each close type picks its own verb and price; only "profit" computes its
// price (and so ignores the one given) and writes profit_price.
TEST_F(TakeProfit, CloseTypesChooseTheVerbAndThePrice) {
  struct Case {
    std::string close_type;
    std::optional<double> close_price;
    dao_v2::exchange::order_intent::Kind kind;
    double sent_price;
    double profit_price_after;
  };
  using dao_v2::exchange::order_intent::Kind;
  const std::vector<Case> cases = {
      {"profit", 150.0, Kind::limit, 203.0, 203.0},
      {"loss", 180.0, Kind::market, 179.46, 0.0},
      {"maxHoldPeriod", 190.0, Kind::limit, 190.0, 0.0},
      {"priceTerminate", 195.5, Kind::limit, 195.5, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.close_type);
    dao->placed.clear();
    auto s = holding_round();
    // The market below every price asked, so no cap against it moves one.
    push_ticker(150);
    run(s->profit_order(c.close_type, c.close_price));
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(dao->placed[0].kind, c.kind);
    EXPECT_NEAR(lib::number_util::get_number(dao->placed[0].price).value_or(-1), c.sent_price, 1e-9);
    EXPECT_EQ(s->profit_price, c.profit_price_after);
  }
}

// The take-profit found finished in part: the sold part is booked and a new
// sell goes out for the rest, priced from the remaining totals.
TEST_F(TakeProfit, APartFillIsBookedAndTheRestOfferedAgain) {
  auto s = holding_round();
  s->total_coin_fee = 0;
  s->total_amount = 0.3;
  s->total_trade = 30;
  s->total_sheet = 0.3;
  set_free_balance(10000, 0.3);
  // The market has come down to the average: the price asked is the take-profit's own.
  push_ticker(100);
  s->order_profit_id = "tp-0";
  dao->order_replies.push_back(filled_order("tp-0", "sell", 105, 0.1, -0.0105));
  dao->on_place = [](const auto&) { return order_with("tp-1"); };
  run(s->profit_order());

  EXPECT_EQ(dao->count("cancel"), 1u);
  EXPECT_NEAR(s->total_amount, 0.2, 1e-12);
  EXPECT_NEAR(s->total_trade, 20, 1e-12);
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(lib::number_util::get_number(dao->placed[0].amount), 0.2);
  EXPECT_EQ(lib::number_util::get_number(dao->placed[0].price), 101.5);
  EXPECT_EQ(s->order_profit_id, "tp-1");
}

TEST_F(TakeProfit, NothingHeldPlacesNothing) {
  auto s = holding_round();
  s->total_amount = 0;
  run(s->profit_order());
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(s->order_profit_id.is_null());
}

// A position above the pair's largest order is sold up to that largest
// order, not left unsold with the round ended on it.
TEST_F(TakeProfit, APositionAboveTheLargestOrderSellsTheLargestOrder) {
  struct Case {
    std::optional<double> max_amount;
    std::optional<double> max_cost;
    double sent_amount;
  };
  const std::vector<Case> cases = {{0.2, std::nullopt, 0.2}, {std::nullopt, 50.75, 0.25}, {1, std::nullopt, 0.4995}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent_amount);
    dao->placed.clear();
    figures.max_amount = c.max_amount;
    figures.max_cost = c.max_cost;
    auto s = holding_round();
    run(s->profit_order());
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(lib::number_util::get_number(dao->placed[0].amount), c.sent_amount);
    EXPECT_EQ(s->create_profit, "1");
    EXPECT_NEAR(s->total_sheet, 0.4995, 1e-12) << "the position itself is unchanged";
  }
}

TEST_F(TakeProfit, FreeCoinsShortOfThePosition) {
  struct Case {
    double free_coins;
    bool placed;
    double total_amount_after;
  };
  // The minimum quantity is 0.00001: short by exactly that is corrected, by more is not.
  const std::vector<Case> cases = {{0.49949, true, 0.49999}, {0.49940, false, 0.5}, {0.4995, true, 0.5}};
  figures.min_cost.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_coins);
    dao->placed.clear();
    auto s = holding_round();
    set_free_balance(10000, c.free_coins);
    run(s->profit_order());
    EXPECT_EQ(dao->placed.size(), c.placed ? 1u : 0u);
    EXPECT_NEAR(s->total_amount, c.total_amount_after, 1e-12);
    EXPECT_EQ(s->create_profit, "1") << "the take-profit stays due";
  }
}

TEST_F(TakeProfit, RefusedSellsAreRetriedUpToTheLimit) {
  auto s = holding_round();
  s->max_retry_number = 3;
  dao->on_place = [](const auto&) { return std::optional<Order>(); };
  run(s->profit_order());
  EXPECT_EQ(dao->placed.size(), 3u);
  EXPECT_TRUE(s->order_profit_id.is_null());
}

// A sell whose answer was lost is looked for by its client id: once the
// exchange shows it, it is the take-profit; only an exchange that knows no
// such id lets a second sell go out.
TEST_F(TakeProfit, ALostAnswerIsSettledByItsClientIdBeforeSellingAgain) {
  struct Case {
    std::string name;
    Order lookup;
    std::size_t placements;
    Json order_id;
  };
  Order unknown;
  unknown.is_empty = true;
  const std::vector<Case> cases = {{"found", order_with("tp-9"), 1, "tp-9"}, {"unknown", unknown, 2, "tp-2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    dao->calls.clear();
    auto s = holding_round();
    int placements = 0;
    dao->on_place = [&placements](const auto&) {
      ++placements;
      if (placements == 1) return order_with_client_id("c-1");
      return order_with("tp-2");
    };
    // The id lookup gives up (every list silent); the exchange answers the next one.
    const Order lookup = c.lookup;
    dao->on_call = [this, lookup](const auto& call) {
      if (call.what == "orders" && dao->client_id_replies.empty()) dao->client_id_replies.push_back(lookup);
    };
    run(s->profit_order());
    dao->on_call = nullptr;
    EXPECT_EQ(dao->placed.size(), c.placements);
    EXPECT_EQ(s->order_profit_id, c.order_id);
  }
}

// The exchange stays silent about a lost sell: the attempt ends, each pass
// asks once, no second sell goes out (not even the re-placing a fill asks
// for), and the sell shown at last is the round's take-profit.
TEST_F(TakeProfit, ALostSellIsAskedForOncePerPassAndNeverSoldTwice) {
  auto s = holding_round<support::spot_dca_fixture::PassDca>();
  dao->on_place = [](const auto&) { return order_with_client_id("c-1"); };
  run(s->profit_order(), 60);
  ASSERT_EQ(dao->placed.size(), 1u);
  ASSERT_TRUE(s->pending_order);
  EXPECT_EQ(s->create_profit, "1") << "the take-profit stays due";
  // One short question by the client id a pass, the same each time.
  const std::vector<std::size_t> asked = client_id_asks(*s, 3);
  EXPECT_GE(asked[0], 1u);
  EXPECT_LE(asked[0], 2u);
  EXPECT_EQ(asked, std::vector<std::size_t>(3, asked[0]));
  run(s->profit_order());
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(s->order_profit_id.is_null());

  dao->client_id_replies.push_back(order_with("tp-9"));
  run(s->round_pass());
  EXPECT_FALSE(s->pending_order);
  EXPECT_EQ(s->order_profit_id, "tp-9");
  EXPECT_EQ(s->orders["profit"]["id"], "tp-9");
  EXPECT_EQ(dao->placed.size(), 1u);
}

// The close-out on stop asks for a sell still unknown: one found is withdrawn
// and its fill booked; one still silent is left, and nothing is sold anew.
TEST_F(TakeProfit, TheCloseOutSettlesALostSell) {
  for (const bool found : {true, false}) {
    SCOPED_TRACE(found);
    dao->placed.clear();
    dao->calls.clear();
    dao->client_id_replies.clear();
    auto s = holding_round();
    dao->on_place = [](const auto&) { return order_with_client_id("c-1"); };
    run(s->profit_order(), 60);
    ASSERT_TRUE(s->pending_order);
    if (found) {
      dao->client_id_replies.push_back(order_with("tp-9"));
      dao->order_replies.push_back(filled_order("tp-9", "sell", 203, 0.2));
    }
    s->is_exit = true;
    s->core.run_state = false;
    run(s->cancel_all(5.0));
    EXPECT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(dao->count("cancel"), found ? 1u : 0u);
    EXPECT_EQ(s->pending_order.has_value(), !found);
    EXPECT_TRUE(s->order_profit_id.is_null());
    if (found) {
      EXPECT_LT(s->total_amount, 0.5) << "the sale booked";
    } else {
      EXPECT_DOUBLE_EQ(s->total_amount, 0.5);
    }
  }
}

// ---- the bookings of sales ----

class SaleBookings : public support::spot_dca_fixture::SpotDcaFixture {};

// The worked round: 0.3 BTC bought for 30 USDT, sold in two parts.
TEST_F(SaleBookings, TwoSalesOfOneRoundAddUp) {
  struct Step {
    Order sale;
    double total_amount, total_trade, win, total_sheet;
    Json close;
  };
  const std::vector<Step> steps = {
      {filled_order("s-1", "sell", 105, 0.1, -0.0105), 0.2, 20, 0.4895, 0.2,
       Json{{"price", "105"}, {"amount", "0.1"}, {"trade", "10.5"}, {"fee", "-0.0105"}}},
      {filled_order("s-2", "sell", 110, 0.2, -0.022), 0, 0, 2.4675, 0,
       Json{{"price", "108.33"}, {"amount", "0.3"}, {"trade", "32.5"}, {"fee", "-0.0325"}}},
  };
  auto s = bare_dca();
  s->total_amount = 0.3;
  s->total_trade = 30;
  s->total_sheet = 0.3;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.win);
    run(s->profit_finish(step.sale));
    EXPECT_NEAR(s->total_amount, step.total_amount, 1e-12);
    EXPECT_NEAR(s->total_trade, step.total_trade, 1e-12);
    EXPECT_NEAR(s->one_win, step.win, 1e-12);
    EXPECT_NEAR(lib::number_util::get_number(s->win).value_or(-1), step.win, 1e-12);
    EXPECT_NEAR(s->total_sheet, step.total_sheet, 1e-12);
    const Json& record = s->finish_orders["1"];
    for (const auto& key : {"price", "amount", "trade", "fee"}) EXPECT_EQ(record["close"][key], step.close[key]) << key;
    EXPECT_EQ(record["close"]["side"], "ask");
    EXPECT_EQ(record["close"]["op"], "close");
    EXPECT_EQ(record["closeType"], "profit");
    EXPECT_EQ(record["number"], 1);
    EXPECT_EQ(record["winUnit"], "USDT");
    EXPECT_EQ(record["first"], Json::object());
  }
  EXPECT_EQ(s->finish_orders["1"]["win"], "2.4675");
}

TEST_F(SaleBookings, ASaleOfNothingBooksNothing) {
  auto s = bare_dca();
  s->total_amount = 0.3;
  s->total_trade = 30;
  run(s->profit_finish(filled_order("s-1", "sell", 105, 0)));
  run(s->profit_finish(std::nullopt));
  EXPECT_EQ(s->total_amount, 0.3);
  EXPECT_TRUE(s->finish_orders.empty());
}

// A sale while the totals hold no coins (they lost track of them) is booked
// against what the round still has as cost, instead of dividing by nothing.
TEST_F(SaleBookings, ASaleWithNothingHeldTakesTheRemainingCost) {
  auto s = bare_dca();
  s->total_amount = 0;
  s->total_coin_fee = 0;
  s->total_trade = 5;
  run(s->profit_finish(filled_order("s-1", "sell", 100, 0.1)));
  EXPECT_EQ(s->total_trade, 0);
  EXPECT_EQ(s->total_amount, 0);
  EXPECT_NEAR(s->one_win, 5, 1e-12);
  EXPECT_EQ(s->finish_orders["1"]["win"], "5.0");
}

TEST_F(SaleBookings, TheCycleEndRuleFiresOnlyForItsCloseTypesWithNothingLeft) {
  struct Case {
    std::optional<std::string> condition;
    std::string close_type;
    double total_sheet;
    bool already;
    bool fires;
  };
  const std::vector<Case> cases = {
      {"current_cycle_end", "profit", 0, false, true},   {"current_cycle_end", "loss", 0, false, true},
      {"current_cycle_end", "maxHoldPeriod", 0, false, true}, {"current_cycle_end", "exit", 0, false, false},
      {"current_cycle_end", "priceTerminate", 0, false, false}, {"current_cycle_end", "profit", 0.1, false, false},
      {"current_cycle_end", "profit", 0, true, false},   {"price_up", "profit", 0, false, false},
      {std::nullopt, "profit", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.close_type + " " + c.condition.value_or("none"));
    auto s = bare_dca();
    s->strategy_status = "running";
    s->terminate_condition_type = c.condition;
    s->terminate_triggered = c.already;
    s->total_sheet = c.total_sheet;
    run(s->check_cycle_end_terminate_condition(c.close_type));
    EXPECT_EQ(s->strategy_status == "finished", c.fires);
    EXPECT_EQ(s->terminate_triggered, c.already || c.fires);
  }
}

TEST_F(SaleBookings, FloatingAndTotalProfit) {
  auto s = bare_dca();
  s->total_amount = 0.5;
  s->total_coin_fee = -0.0005;
  s->total_trade = 100;
  s->win = 2.5;
  run(s->get_profit_data(210.0));
  EXPECT_NEAR(lib::number_util::get_number(s->float_profit).value_or(-1), 4.895, 1e-12);
  EXPECT_NEAR(lib::number_util::get_number(s->total_profit).value_or(-1), 7.395, 1e-12);

  // No price known: nothing changes.
  s->last_ticker_price.reset();
  s->float_profit = 1;
  run(s->get_profit_data());
  EXPECT_EQ(s->float_profit, 1);
}

}  // namespace
