// The spot bookings of opening and closing fills, the order tracking that
// books each finished order once, and the withdrawal of a position at the end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/spot_follow_fixture.h"

namespace {

using lib::Json;
using support::fake_order_dao::order_with;
using support::spot_follow_fixture::filled_order;
using support::spot_follow_fixture::SpotFollowFixture;

const std::string POSITION = "btcusdt:binance_s1";

class FollowOrdersTest : public SpotFollowFixture {
 protected:
  void SetUp() override {
    SpotFollowFixture::SetUp();
    figures.amount_precision = 4;
    pair_order();
  }
  // A fill summary of the given figures, the rest 0.
  static Json details(Json figures) {
    Json out{{"price", 0}, {"sheet", 0}, {"amount", 0}, {"use", 0}, {"fee", 0}, {"rebate", 0}, {"other", 0},
             {"cal_coin", 0}, {"cal_currency", 0}, {"coin", 0}, {"currency", 0}};
    for (const auto& [key, value] : figures.items()) out[key] = value;
    return out;
  }
  Json& held() { return follower->position_list[POSITION]; }
  double figure(const char* key) { return held()[key].get<double>(); }
};

TEST_F(FollowOrdersTest, AnOpeningFillBooksTheCoinItsCostAndTheStopPrices) {
  struct Case {
    std::string name;
    Json fill;
    double amount, price, profit_price, loss_price, profit;
  };
  const std::vector<Case> cases = {
      {"fee in the coin", details({{"amount", 0.5}, {"use", 100}, {"sheet", 0.5}, {"price", 200}, {"coin", -0.0005}}),
       0.4995, 200.2, 220.22, 190.19, 0},
      {"fee in the quote", details({{"amount", 0.5}, {"use", 100}, {"sheet", 0.5}, {"price", 200},
                                    {"cal_currency", -1}}),
       0.5, 200, 220, 190, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seeded(Json{{"open_id", {{"o1", "o1"}}}, {"margin_list", {{"o1", 120}}}});
    strategy->profit_ratio = 0.1;
    strategy->loss_ratio = 0.05;
    strategy->win = 0.0;
    strategy->total_margin = 120;
    follower->add_open(c.fill, held(), order, "bid", "o1");
    EXPECT_DOUBLE_EQ(figure("amount"), c.amount);
    EXPECT_DOUBLE_EQ(figure("sheet"), c.amount);
    EXPECT_DOUBLE_EQ(figure("trade"), 100);
    EXPECT_DOUBLE_EQ(figure("price"), c.price);
    EXPECT_EQ(held()["profit_type"], "gt");
    EXPECT_DOUBLE_EQ(figure("profit_price"), c.profit_price);
    EXPECT_EQ(held()["loss_type"], "lt");
    EXPECT_DOUBLE_EQ(figure("loss_price"), c.loss_price);
    EXPECT_DOUBLE_EQ(figure("profit"), c.profit);
    EXPECT_DOUBLE_EQ(strategy->win.get<double>(), c.profit);
    // The reservation gives way to what the fill used.
    EXPECT_DOUBLE_EQ(strategy->total_margin, 100);
    EXPECT_DOUBLE_EQ(figure("total_margin"), 100);
    EXPECT_TRUE(held()["open_id"].empty());
    EXPECT_TRUE(held()["margin_list"].empty());
  }
  drain();
  const auto reports = warnings_of("createOrderSuccess");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], Json({{"tradeType", "spot"}, {"dbKey", "btcusdt:binance"}, {"price", "200"},
                              {"side", "bid"}, {"trade", "100.0"}, {"currency", "USDT"}}));
}

TEST_F(FollowOrdersTest, APartialCloseReleasesTheMarginShareOfWhatIsStillOpen) {
  seeded(Json{{"sheet", 0.5}, {"amount", 0.5}, {"trade", 1000}, {"total_margin", 1000}, {"order_sheet", 0.4},
              {"order_sheet_list", {{"c1", 0.2}, {"c2", 0.2}}}, {"close_id", {{"c1", "c1"}, {"c2", "c2"}}}});
  strategy->total_margin = 1000;
  strategy->win = 0.0;
  const Json fill = details({{"sheet", 0.2}, {"amount", 0.2}, {"use", 450}, {"price", 2250}, {"cal_currency", -0.45}});
  EXPECT_FALSE(follower->add_close(fill, held(), order, "bid", "c1"));
  EXPECT_DOUBLE_EQ(figure("use_trade"), 400);
  EXPECT_DOUBLE_EQ(figure("use_amount"), 0.2);
  EXPECT_DOUBLE_EQ(figure("total_margin"), 600);
  EXPECT_DOUBLE_EQ(strategy->win.get<double>(), 49.55);
  EXPECT_DOUBLE_EQ(figure("order_sheet"), 0.2);
  // The second fifth of all ever held is two thirds of what is still open.
  EXPECT_FALSE(follower->add_close(fill, held(), order, "bid", "c2"));
  EXPECT_DOUBLE_EQ(figure("total_margin"), 200);
  EXPECT_DOUBLE_EQ(strategy->total_margin, 200);
  EXPECT_DOUBLE_EQ(figure("order_sheet"), 0);
  EXPECT_TRUE(held()["close_id"].empty());
}

TEST_F(FollowOrdersTest, APartlyFilledCloseReleasesItsWholeReservationAndNothingLeftFinishes) {
  struct Case {
    std::string name;
    std::optional<double> min_amount, min_cost;
    double fill;
    bool finished;
  };
  const std::vector<Case> cases = {
      {"a rest that still sells", 0.0001, std::nullopt, 0.3, false},
      {"a rest below the minimum", 0.3, std::nullopt, 0.3, true},
      {"nothing left, the pair without minimums", std::nullopt, std::nullopt, 0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    order->min_amount = c.min_amount;
    order->min_cost = c.min_cost;
    seeded(Json{{"sheet", 0.5}, {"amount", 0.5}, {"trade", 50}, {"total_margin", 50}, {"order_sheet", 0.5},
                {"order_sheet_list", {{"c1", 0.5}}}, {"close_id", {{"c1", "c1"}}}});
    strategy->total_margin = 50;
    const Json fill = details({{"sheet", c.fill}, {"amount", c.fill}, {"use", c.fill * 110}, {"price", 110}});
    EXPECT_EQ(follower->add_close(fill, held(), order, "bid", "c1"), c.finished);
    // The order is final: what it did not sell is free to close again.
    EXPECT_DOUBLE_EQ(figure("order_sheet"), 0);
    if (c.finished) {
      EXPECT_DOUBLE_EQ(figure("total_margin"), 0);
      EXPECT_DOUBLE_EQ(figure("use_trade"), 50);
      EXPECT_DOUBLE_EQ(strategy->total_margin, 0);
    }
  }
}

TEST_F(FollowOrdersTest, AFinishedOrderIsBookedOnceEvenWhenChecksOverlap) {
  seeded(Json{{"open_id", {{"o1", "o1"}}}, {"margin_list", {{"o1", 100}}}});
  strategy->total_margin = 100;
  answer_next(filled_order("o1", "buy", 1, 100));
  // Another check books the same order while this one fetches it.
  bool overlapped = false;
  dao->on_call = [this, &overlapped](const auto& call) {
    if (call.what != "get_order" || overlapped) return;
    overlapped = true;
    Json fill{{"amount", 1}, {"use", 100}, {"sheet", 1}, {"price", 100}, {"coin", 0}, {"cal_currency", 0}};
    follower->add_open(fill, held(), order, "bid", "o1");
  };
  run(follower->check_one_order(POSITION));
  EXPECT_TRUE(overlapped);
  EXPECT_DOUBLE_EQ(figure("amount"), 1);
  EXPECT_DOUBLE_EQ(figure("trade"), 100);
  EXPECT_DOUBLE_EQ(strategy->total_margin, 100);
}

TEST_F(FollowOrdersTest, AClosedPositionIsFiledInTheHistoryAndItsResultSent) {
  seeded(Json{{"sheet", 0.5}, {"amount", 0.5}, {"trade", 50}, {"price", 100}, {"total_margin", 50},
              {"order_sheet", 0.5}, {"order_sheet_list", {{"c1", 0.5}}}, {"close_id", {{"c1", "c1"}}},
              {"close_type", "profit"}, {"stop_price", 111}});
  strategy->total_margin = 50;
  answer_next(filled_order("c1", "sell", 0.5, 111));
  run(follower->check_one_order(POSITION));
  EXPECT_TRUE(follower->position_list.empty());
  ASSERT_TRUE(follower->position_history.contains(POSITION));
  const Json entry = follower->position_history[POSITION];
  std::vector<std::string> keys;
  for (const auto& [key, value] : entry.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"db_key", "side", "positionId", "price", "sheet", "trade", "finishPrice",
                                            "finishSheet", "finishTrade", "profit", "createTime", "finishTime",
                                            "closeType"}));
  EXPECT_EQ(entry["positionId"], POSITION);
  EXPECT_EQ(entry["price"], "100.000000");
  EXPECT_EQ(entry["sheet"], "0.500000");
  EXPECT_EQ(entry["finishPrice"], "111.000000");
  EXPECT_EQ(entry["closeType"], "profit");
  drain();
  const auto results = warnings_of("profitSuccess");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["price"], "111");
  // The pair's last position gone: its order object is released.
  EXPECT_TRUE(follower->dao_list.empty());
}

TEST_F(FollowOrdersTest, TheWithdrawalCancelsThePendingOrdersAndBooksTheirFinalState) {
  seeded(Json{{"open_id", {{"o1", "o1"}}}, {"margin_list", {{"o1", 100}}}});
  strategy->total_margin = 100;
  // The cancel ends the order after half of it filled.
  answer_next(filled_order("o1", "buy", 0.5, 100, 0, 1, "partial_canceled"));
  run(follower->cancel_one_position(POSITION));
  EXPECT_EQ(dao->count("cancel"), 1u);
  EXPECT_TRUE(follower->position_list.empty());
  ASSERT_TRUE(follower->position_history.contains(POSITION));
  EXPECT_EQ(follower->position_history[POSITION]["sheet"], "0.500000");
  EXPECT_EQ(follower->position_history[POSITION]["closeType"], "follow");
  EXPECT_DOUBLE_EQ(strategy->total_margin, 50);

  // An order still working once the bound ran out is left unbooked.
  follower->position_history.clear();
  seeded(Json{{"open_id", {{"o2", "o2"}}}, {"margin_list", {{"o2", 100}}}});
  dao->order_replies.clear();
  for (int i = 0; i < 2000; ++i) dao->order_replies.push_back(order_with("o2", "open"));
  run(follower->cancel_one_position(POSITION), 7200);
  EXPECT_TRUE(follower->position_list.empty());
  EXPECT_EQ(follower->position_history[POSITION]["sheet"], "0.000000");
}

}  // namespace
