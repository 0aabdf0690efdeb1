// The spot intake of a follow signal: sizing by ratio or fixed value within
// the capital, the proportional close and its remainders, every opening of a
// position counted in the source's total, and the reservation of a closing
// order kept while it is sent.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "support/spot_follow_fixture.h"

namespace {

using lib::Json;
using support::spot_follow_fixture::filled_order;
using support::spot_follow_fixture::spot_signal;
using support::spot_follow_fixture::SpotFollowFixture;

const std::string POSITION = "btcusdt:binance_s1";

class SignalTest : public SpotFollowFixture {
 protected:
  void signal(const Json& data) { run(follower->check_other_signal_data(data)); }
  double placed_amount(std::size_t i = 0) const { return dao->placed.at(i).amount.get<double>(); }
};

TEST_F(SignalTest, AnOpeningIsSizedByRatioOrValueAndReservesItsValue) {
  struct Case {
    std::string name, follow_type;
    double open_ratio, open_trade, amount, price, sheet;
  };
  const std::vector<Case> cases = {
      {"by ratio", "1", 0.5, 0, 0.3, 100, 0.15},
      {"by value", "2", 0, 50, 7, 20000, 0.0025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    follower->position_list.clear();
    dao->placed.clear();
    strategy->total_margin = 0;
    strategy->follow_type = c.follow_type;
    strategy->open_ratio = c.open_ratio;
    strategy->open_trade = c.open_trade;
    signal(spot_signal("buy", c.amount, c.price));
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_DOUBLE_EQ(placed_amount(), c.sheet);
    Json held = record(POSITION);
    ASSERT_TRUE(held.is_object());
    // The check right after the placement stamped its pass; the rest is the new record.
    EXPECT_TRUE(held.contains("create_open_time"));
    held.erase("create_open_time");
    EXPECT_EQ(held.size(), 30u);
    EXPECT_EQ(held["total_sheet"], c.amount);
    EXPECT_EQ(held["open_id"], Json({{"1", "1"}}));
    EXPECT_DOUBLE_EQ(held["margin_list"]["1"].get<double>(), c.sheet * c.price);
    EXPECT_DOUBLE_EQ(strategy->total_margin, c.sheet * c.price);
    EXPECT_EQ(held["close_type"], "follow");
  }
}

TEST_F(SignalTest, TheCapitalCapRefusesAnOpeningWorthMoreThanIsFree) {
  strategy->init_currency = 100.0;
  strategy->total_margin = 90;
  strategy->open_ratio = 1;
  signal(spot_signal("buy", 0.15, 100));  // worth 15 of the 10 free
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(follower->position_list.empty());
  const auto refused = warnings_of("createOrderFail");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["log_key"], "followMaxBalance");
  EXPECT_EQ(refused[0]["log_params"]["balance_unit"], "USDT");
  EXPECT_DOUBLE_EQ(refused[0]["log_params"]["free_balance"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(refused[0]["log_params"]["need_balance"].get<double>(), 15);
  signal(spot_signal("buy", 0.1, 100));  // worth exactly what is free
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_DOUBLE_EQ(strategy->total_margin, 100);
}

TEST_F(SignalTest, WhatCannotGoOutIsDroppedBeforeAnOrder) {
  struct Case {
    std::string name;
    Json signal;
  };
  Json no_price = spot_signal("buy", 1, 100);
  no_price.erase("price");
  const std::vector<Case> cases = {
      {"no price", no_price},
      {"a sell of no position", spot_signal("sell", 1, 100, "other")},
      {"below the pair's minimum value", spot_signal("buy", 0.01, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signal(c.signal);
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_TRUE(follower->position_list.empty());
  }
  // In the loss-limit's exit only sells go on.
  strategy->is_loss_close = "1";
  signal(spot_signal("buy", 1, 100));
  EXPECT_TRUE(dao->placed.empty());
  seeded(Json{{"sheet", 1}, {"total_sheet", 1}});
  signal(spot_signal("sell", 1, 100));
  EXPECT_EQ(dao->placed.size(), 1u);
}

TEST_F(SignalTest, EveryOpeningOfAPositionCountsInTheSourcesTotal) {
  number_orders();
  answer_next(filled_order("o1", "buy", 1, 100));
  signal(spot_signal("buy", 1, 100));
  advance(21);  // the next opening's check is due at once
  answer_next(filled_order("o2", "buy", 1, 100));
  signal(spot_signal("buy", 1, 100));
  Json held = record(POSITION);
  EXPECT_EQ(held["total_sheet"], 2.0);
  EXPECT_EQ(held["sheet"], 2.0);
  // Half of what the source opened closes half of what is held.
  signal(spot_signal("sell", 1, 100));
  ASSERT_EQ(dao->placed.size(), 3u);
  EXPECT_DOUBLE_EQ(placed_amount(2), 1.0);
}

TEST_F(SignalTest, ACloseTakesTheSourcesShareAndSellsWhatWouldBeTooSmallToSellLater) {
  figures.amount_precision = 4;
  figures.min_amount = 0.1;
  figures.min_cost = std::nullopt;
  struct Case {
    std::string name;
    Json figures;
    double amount, sold;
  };
  const std::vector<Case> cases = {
      {"a share", Json{{"sheet", 0.5}, {"total_sheet", 2}}, 1, 0.25},
      {"a remainder below the minimum", Json{{"sheet", 0.5}, {"total_sheet", 1}}, 0.9, 0.5},
      {"the source nearly closed",
       Json{{"sheet", 0.5}, {"finish_sheet", 0.3}, {"total_sheet", 1}, {"total_finish_sheet", 0.95}}, 0.02, 0.2},
      {"more than the source opened", Json{{"sheet", 0.5}, {"total_sheet", 1}}, 3, 0.5},
      {"no total of the source", Json{{"sheet", 0.5}, {"total_sheet", 0}}, 0.1, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    follower->position_list.clear();
    dao->placed.clear();
    seeded(c.figures);
    signal(spot_signal("sell", c.amount, 100));
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_DOUBLE_EQ(placed_amount(), c.sold);
    const Json held = record(POSITION);
    EXPECT_DOUBLE_EQ(held["order_sheet"].get<double>(), c.sold);
    EXPECT_DOUBLE_EQ(held["order_sheet_list"]["1"].get<double>(), c.sold);
    EXPECT_EQ(held["close_id"], Json({{"1", "1"}}));
    EXPECT_DOUBLE_EQ(held["total_finish_sheet"].get<double>(),
                     c.figures.value("total_finish_sheet", Json(0)).get<double>() + c.amount);
  }
}

TEST_F(SignalTest, ARefusedSellGivesItsReservationBack) {
  seeded(Json{{"sheet", 1}, {"order_sheet", 0.2}, {"total_sheet", 1}});
  dao->on_place = [](const auto&) -> std::optional<model::order_model::Order> {
    throw exceptions::common_exception::CommonException("余额不足", 10006);
  };
  signal(spot_signal("sell", 0.5, 100));
  const Json held = record(POSITION);
  EXPECT_DOUBLE_EQ(held["order_sheet"].get<double>(), 0.2);
  EXPECT_EQ(held["total_finish_sheet"], 0);
  EXPECT_TRUE(held["close_id"].empty());
  const auto refused = warnings_of("createOrderFail");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["log_key"], "followOrderError");
  EXPECT_EQ(refused[0]["log_params"], Json({{"msg", "余额不足"}}));
}

}  // namespace
