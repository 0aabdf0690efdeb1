#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/fake_order_dao.h"
#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;
using model::order_model::Order;
using support::spot_dca_fixture::START;

// A finished buy of `filled` coins at `price`, its fee `fee` taken in the
// quote currency (fee type 1) or in the coin (fee type 2).
Order bought(double filled, double price, double fee, int fee_type) {
  Order order;
  order.order_id = "b1";
  order.state = "closed";
  order.side = "buy";
  order.price = price;
  order.average_price = price;
  order.filled = filled;
  order.amount = filled;
  order.fee = fee;
  order.fee_type = fee_type;
  return order;
}

class DcaFills : public support::spot_dca_fixture::SpotDcaFixture {};

TEST_F(DcaFills, TheFirstOrderOpensTheRoundsFigures) {
  struct Case {
    const char* name;
    Order order;
    double total_coin_fee, win, one_win, total_sheet;
    std::string record_fee;
  };
  const std::vector<Case> cases = {
      // The coin fee leaves fewer coins to sell and no loss in the quote.
      {"fee in the coin", bought(0.1, 100, -0.0001, 2), -0.0001, 3, 0, 0.0999, "0"},
      // The quote fee is a loss at once.
      {"fee in the quote", bought(0.1, 100, -0.01, 1), 0, 2.99, -0.01, 0.1, "-0.01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_dca();
    dca->win = 3;
    run(dca->finish_order(c.order, nullptr, true));
    EXPECT_EQ(dca->total_amount, 0.1);
    EXPECT_EQ(dca->total_trade, 10);
    EXPECT_EQ(dca->total_coin_fee, c.total_coin_fee);
    EXPECT_EQ(dca->win, Json(c.win));
    EXPECT_EQ(dca->one_win, c.one_win);
    EXPECT_EQ(dca->total_sheet, c.total_sheet);
    EXPECT_EQ(dca->open_price, 100);
    EXPECT_EQ(dca->open_order_time, static_cast<std::int64_t>(START));
    const Json& record = dca->finish_orders["1"];
    EXPECT_EQ(record["number"], 1);
    EXPECT_EQ(record["winUnit"], "USDT");
    EXPECT_EQ(record["win"], lib::value_text::str(Json(dca->one_win)));
    const Json expected_first{{"price", "100"},       {"amount", "0.1"}, {"trade", "10"},
                              {"fee", c.record_fee},  {"feeUnit", "USDT"}, {"side", "bid"},
                              {"op", "open"},         {"time", std::to_string(static_cast<std::int64_t>(START))}};
    EXPECT_EQ(record["first"], expected_first);
    EXPECT_TRUE(record["dca"].empty());
    EXPECT_TRUE(record["close"].empty());
  }
}

// Two partial fills of one level add up in the level and in its record; the
// fill that completes the level takes it out of the ladder.
TEST_F(DcaFills, PartialFillsOfALevelAddUp) {
  bare_dca();
  dca->orders["1"] = ladder_entry("1", "99", "0.1", "o1");
  dca->orders["2"] = ladder_entry("2", "98", "0.2");

  run(dca->finish_order(bought(0.04, 99, -0.004, 1), dca->orders["1"]));
  ASSERT_TRUE(dca->orders.contains("1"));
  EXPECT_EQ(dca->orders["1"]["id"], "");
  EXPECT_EQ(dca->orders["1"]["finishAmount"], "0.04");
  EXPECT_EQ(dca->orders["1"]["finishTrade"], "3.96");
  EXPECT_EQ(dca->orders["1"]["finishFee"], "-0.004");
  EXPECT_EQ(dca->dca_index, 0);

  dca->orders["1"]["id"] = "o2";
  run(dca->finish_order(bought(0.06, 98, -0.006, 1), dca->orders["1"]));
  EXPECT_FALSE(dca->orders.contains("1"));
  EXPECT_TRUE(dca->orders.contains("2"));
  EXPECT_EQ(dca->dca_index, 1);
  const Json expected{{"key", "1"},       {"price", "98.4"}, {"amount", "0.1"},  {"trade", "9.84"},
                      {"fee", "-0.01"},   {"feeUnit", "USDT"}, {"side", "bid"},  {"op", "open"},
                      {"time", std::to_string(static_cast<std::int64_t>(START))}};
  EXPECT_EQ(dca->finish_orders["1"]["dca"]["1"], expected);
  EXPECT_EQ(dca->total_amount, 0.1);
  EXPECT_EQ(dca->total_trade, 9.84);
  EXPECT_EQ(dca->win, Json(-0.01));
}

TEST_F(DcaFills, AnOrderThatFilledNothingOnlyFreesItsLevel) {
  bare_dca();
  dca->orders["1"] = ladder_entry("1", "99", "0.1", "o1");
  Order nothing = bought(0, 99, 0, 1);
  nothing.state = "canceled";
  run(dca->finish_order(nothing, dca->orders["1"]));
  EXPECT_EQ(dca->orders["1"]["id"], "");
  EXPECT_EQ(dca->orders["1"]["finishAmount"], "0");
  EXPECT_EQ(dca->total_amount, 0);
  EXPECT_TRUE(dca->finish_orders.empty());
}

}  // namespace
