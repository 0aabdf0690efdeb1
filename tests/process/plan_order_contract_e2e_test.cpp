// The plan order through the real engine binary on a simulated Binance USD-M
// perpetual: it opens a position at market once its trigger is reached,
// books the fill in sheets with the fee kept in USDT, and closes the
// position it opened at market at its take-profit or stop-loss, on a one-way
// account and on a hedged one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/plan_order_e2e.h"

using namespace support::plan_order_e2e;
using namespace std::chrono_literals;

namespace {

struct ContractCase {
  const char* name;
  bool hedge;
  const char* order_side;    // the plan's side: "bid" opens a long, "ask" a short
  const char* trigger_type;  // "lt" or "gt" 60000
  double start_price;
  double trigger_at;  // the price that reaches the trigger
  double take_profit;
  double stop_loss;
  double close_at;  // the price that reaches the close
  const char* open_side;
  const char* position_side;  // the position the opening builds, as the exchange keeps it
  const char* log_key;        // the close's log
  const char* stop_type;      // the final record's close_stop_type
  const char* closing_status;
};

TEST_F(PlanOrderEndToEnd, AContractPlanOpensAtItsTriggerAndClosesThePositionItOpened) {
  const std::vector<ContractCase> cases = {
      {"pocl", false, "bid", "lt", 60500, 59990, 63000, 58000, 63010, "buy", "both", "takeProfitSuccess",
       "profit", "profitSuccess"},
      {"pocs", true, "ask", "gt", 59500, 60010, 57000, 62000, 62010, "sell", "short", "stopLossSuccess",
       "loss", "lossSuccess"},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = contract(c.name, c.start_price, c.hedge);
    Json params = plan(m);
    params["order_side"] = c.order_side;
    params["trigger_type"] = c.trigger_type;
    params["total_trade"] = 1000;
    params["take_profit_price"] = c.take_profit;
    params["stop_loss_price"] = c.stop_loss;
    const std::size_t from = host().frame_count();
    start(m, params);
    ASSERT_TRUE(eventually([&] { return !last_prices(m, from).empty(); })) << told(host(), m.strategy_id, from);
    EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);

    move(m, c.trigger_at);
    ASSERT_TRUE(eventually([&] { return !logs_of(m, "triggerSuccess", from).empty(); }))
        << told(host(), m.strategy_id, from);
    ASSERT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
    const SimOrder opened = orders_of(exchange(), m).front();
    EXPECT_EQ(opened.side, c.open_side);
    EXPECT_EQ(opened.type, "market");
    EXPECT_EQ(opened.position_side, c.position_side);
    EXPECT_FALSE(opened.reduce_only);
    // 1000 USDT at the trigger price in sheets of one coin, cut to 3 places.
    EXPECT_DOUBLE_EQ(opened.amount, 0.016) << describe(exchange(), m);

    // The fill is booked in sheets as filled: the fee is USDT, off no quantity.
    const Json booked = booked_record(m, from);
    ASSERT_FALSE(booked.is_null()) << told(host(), m.strategy_id, from);
    const SimOrder filled = exchange().find_order(m.key, opened.id);
    EXPECT_EQ(booked.value("order_id", Json()), std::to_string(opened.id)) << text(booked);
    EXPECT_NEAR(figure(booked, "open_sheet"), 0.016, 1e-12) << text(booked);
    EXPECT_NEAR(figure(booked, "open_cost"), filled.cost, 1e-9) << text(booked);
    EXPECT_EQ(filled.fee_coin, "USDT");
    EXPECT_NEAR(exchange().position(m.identifier, c.position_side, m.key).size, 0.016, 1e-12);

    // The close takes back what was opened, and nothing more.
    move(m, c.close_at);
    ASSERT_TRUE(eventually([&] { return !logs_of(m, c.log_key, from).empty(); }))
        << told(host(), m.strategy_id, from);
    ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
        << told(host(), m.strategy_id, from);
    ended(m);
    const std::vector<SimOrder> all = orders_of(exchange(), m);
    ASSERT_EQ(all.size(), 2u) << describe(exchange(), m);
    EXPECT_NE(all.back().side, c.open_side);
    EXPECT_EQ(all.back().type, "market");
    EXPECT_EQ(all.back().position_side, c.position_side);
    EXPECT_DOUBLE_EQ(all.back().amount, 0.016) << describe(exchange(), m);
    EXPECT_NEAR(exchange().position(m.identifier, c.position_side, m.key).size, 0, 1e-12);
    const Json final_record = last_record(m, from);
    EXPECT_EQ(final_record.value("close_order_id", Json()), std::to_string(all.back().id)) << text(final_record);
    EXPECT_EQ(final_record.value("close_stop_type", Json()), c.stop_type) << text(final_record);
    EXPECT_EQ(closing_key(m, from), c.closing_status) << told(host(), m.strategy_id, from);
  }
}

}  // namespace
