// Futures follow signals: the refusals, the account set-up, sizing within the
// margin budget, the record of an opening and the proportional closing.
#include <string>

#include <gtest/gtest.h>

#include "support/futures_follow_fixture.h"

namespace {

using namespace support::futures_follow_fixture;
using dao_v2::exchange::order_intent::Side;

const std::string POSITION = std::string(IDENTIFIER) + "_s1";

class FuturesFollowSignalTest : public FuturesFollowFixture {
 protected:
  void signal(Json data) { run(follower->check_other_signal_data(std::move(data))); }
};

TEST_F(FuturesFollowSignalTest, RefusedSignalsChangeNothing) {
  struct Case {
    const char* name;
    Json signal;
    bool loss_close = false;
  };
  Json no_op = open_signal();
  no_op.erase("trade_op");
  Json bad_price = open_signal();
  bad_price["price"] = "abc";
  Json upper_mode = open_signal();
  upper_mode["mgn_mode"] = "ISOLATED";
  Json no_leverage = open_signal();
  no_leverage["leverage"] = 0;
  const Case cases[] = {
      {"no trade_op", no_op},
      {"price not a number", bad_price},
      {"margin mode in capitals", upper_mode},
      {"leverage 0", no_leverage},
      {"closing without a position", close_signal(1)},
      {"opening in the loss-close state", open_signal(), true},
  };
  for (const auto& c : cases) {
    strategy->is_loss_close = c.loss_close ? "1" : "0";
    signal(c.signal);
    EXPECT_TRUE(follower->position_list.empty()) << c.name;
    EXPECT_TRUE(dao->placed.empty()) << c.name;
    EXPECT_EQ(strategy->total_margin, 0) << c.name;
  }
}

TEST_F(FuturesFollowSignalTest, OpeningPlacesReservesMarginAndCreatesTheRecord) {
  signal(open_signal());
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].side, Side::buy);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(dao->placed[0].amount).value_or(0), 1);
  ASSERT_NE(record(), nullptr);
  const Json& made = *record();
  EXPECT_EQ(made["side"], "bid");
  EXPECT_EQ(made["margin_mode"], "cross");
  EXPECT_DOUBLE_EQ(made["leverage"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(made["total_sheet"].get<double>(), 1);
  EXPECT_EQ(made["open_id"], Json({{"1", "1"}}));
  EXPECT_DOUBLE_EQ(made["margin_list"]["1"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(strategy->total_margin, 10);
  // The account is brought to the signal's leverage and margin mode.
  ASSERT_EQ(dao->leverage_changes.size(), 1u);
  EXPECT_EQ(dao->leverage_changes[0].first, Json(10.0));
  EXPECT_EQ(dao->margin_mode_changes, std::vector<std::string>{"cross"});
}

TEST_F(FuturesFollowSignalTest, StrategySettingsPickTheOrderObjectOfTheTargetMode) {
  strategy->leverage = 5;
  strategy->margin_mode = "isolated";
  dao->leverage_reply = Json{{"leverage", 5}};
  dao->position_isolated = true;
  signal(open_signal());
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ((*record())["margin_mode"], "isolated");
  EXPECT_DOUBLE_EQ((*record())["leverage"].get<double>(), 5);
  // The order went through the isolated object: the one its closings use.
  EXPECT_EQ(follower->dao_list[IDENTIFIER].count("cross"), 0u);
  ASSERT_EQ(follower->dao_list[IDENTIFIER].count("isolated"), 1u);
  EXPECT_TRUE(dao->margin_mode_changes.empty());
  // The margin needed is counted at the target leverage: 100 / 5.
  EXPECT_DOUBLE_EQ(strategy->total_margin, 20);
}

TEST_F(FuturesFollowSignalTest, BudgetRefusesOnlyWhatItCannotHold) {
  struct Case {
    const char* name;
    double total_margin;
    bool placed;
  };
  const Case cases[] = {{"budget left equals the need", 990, true}, {"a hair short", 990.00000001, false}};
  for (const auto& c : cases) {
    dao->placed.clear();
    channel->warnings.clear();
    follower->position_list = Json::object();
    strategy->total_margin = c.total_margin;
    signal(open_signal());
    EXPECT_EQ(dao->placed.size(), c.placed ? 1u : 0u) << c.name;
    const std::vector<Json> refusals = channel->warnings_of("createOrderFail");
    ASSERT_EQ(refusals.size(), c.placed ? 0u : 1u) << c.name;
    if (!c.placed) {
      EXPECT_EQ(refusals[0]["log_key"], "followMaxBalance");
      EXPECT_EQ(refusals[0]["log_params"]["balance_unit"], "USDT");
      EXPECT_TRUE(refusals[0]["log_params"].contains("free_balance"));
      EXPECT_TRUE(refusals[0]["log_params"].contains("need_balance"));
    }
  }
}

TEST_F(FuturesFollowSignalTest, EveryOpeningOfTheSourceCountsTowardsItsSize) {
  dao->on_place = [placed = 0](const auto&) mutable {
    return std::optional<Order>(support::fake_order_dao::order_with(Json(std::to_string(++placed)), "open"));
  };
  signal(open_signal());
  signal(open_signal());
  ASSERT_NE(record(), nullptr);
  EXPECT_DOUBLE_EQ((*record())["total_sheet"].get<double>(), 2);
  EXPECT_EQ((*record())["open_id"].size(), 2u);
  // Both openings filled: a close of half the source closes half of the copy.
  held()["sheet"] = 2;
  held()["amount"] = 2;
  held()["trade"] = 200;
  held()["open_id"] = Json::object();
  dao->placed.clear();
  signal(close_signal(1));
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].side, Side::sell);
  EXPECT_TRUE(dao->placed[0].reduce_only);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(dao->placed[0].amount).value_or(0), 1);
  EXPECT_DOUBLE_EQ((*record())["total_finish_sheet"].get<double>(), 1);
  EXPECT_DOUBLE_EQ((*record())["order_sheet"].get<double>(), 1);
}

TEST_F(FuturesFollowSignalTest, ClosingSizes) {
  struct Case {
    const char* name;
    double total_sheet;
    double total_finish_sheet;
    double order_sheet;
    double amount;  // of the closing signal, in BTC
    double placed;  // contracts
  };
  const Case cases[] = {
      {"proportional", 10, 0, 0, 4, 4},
      {"source already all closed", 10, 10, 0, 1, 10},
      {"rest below the pair's minimum", 10, 0, 0, 9.97, 10},
      {"more than is left", 10, 0, 6, 8, 4},
      {"no source size recorded", 0, 0, 0, 1, 10},
  };
  for (const auto& c : cases) {
    dao->placed.clear();
    Json& position = open_position();
    position["total_sheet"] = c.total_sheet;
    position["total_finish_sheet"] = c.total_finish_sheet;
    position["order_sheet"] = c.order_sheet;
    signal(close_signal(c.amount));
    ASSERT_EQ(dao->placed.size(), 1u) << c.name;
    EXPECT_DOUBLE_EQ(lib::number_util::get_number(dao->placed[0].amount).value_or(0), c.placed) << c.name;
  }
}

TEST_F(FuturesFollowSignalTest, FailedClosingPlacementGivesItsReservationBack) {
  open_position();
  dao->on_place = [](const auto&) { return std::optional<Order>(); };
  signal(close_signal(5));
  EXPECT_DOUBLE_EQ((*record())["order_sheet"].get<double>(), 0);
  EXPECT_TRUE((*record())["close_id"].empty());
  EXPECT_EQ(channel->warnings_of("createOrderFail").size(), 1u);
}

}  // namespace
