// The order notice and its units, the completion notice of a finished order,
// the common end of a completed order and the margin in use.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/customize_fixture.h"

namespace {

using lib::Json;
using support::customize_fixture::CustomizeFixture;

class OrdersTest : public CustomizeFixture {};

TEST_F(OrdersTest, NoticeUnitFollowsTheAmountType) {
  struct Case {
    std::string market;  // "spot" or "swap"
    bool is_cont;
    Json amount_type;
    bool expected_cont;
    std::string unit;
  };
  const std::vector<Case> cases = {
      {"swap", true, nullptr, true, ""},     {"swap", true, "cont", true, ""},
      {"swap", false, nullptr, false, "BTC"}, {"swap", true, "coin", false, "BTC"},
      {"swap", true, "usd", false, "USDT"},  {"swap", true, "percent", false, "%"},
      {"swap", true, "other", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount_type.dump() + (c.is_cont ? " cont" : ""));
    bare_strategy();
    channel->warnings.clear();
    order->trade_type = c.market;
    order->is_cont = c.is_cont;
    order->pos_unit = "BTC";
    run(strategy->send_order_warn(1e-05, 3, nullptr, "bid", "open", true, false, "", nullptr, c.amount_type));
    const std::vector<Json> sent = warnings_of("orderStatus");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["price"], "0.00001");
    EXPECT_EQ(sent[0]["amount"], "3");
    EXPECT_EQ(sent[0]["is_cont"], c.expected_cont);
    EXPECT_EQ(sent[0]["amountUnit"], c.unit);
    EXPECT_EQ(sent[0]["priceUnit"], "USDT");
    EXPECT_EQ(sent[0]["op"], "open");
    EXPECT_EQ(sent[0]["log_key"], "");
    EXPECT_EQ(sent[0]["log_params"], Json::object());
    EXPECT_EQ(channel->warnings[0].data["warningStatus"], "success");
  }
}

TEST_F(OrdersTest, SpotNoticeDropsTheOperationAndShowsAMarketBuyByValue) {
  bare_strategy();
  run(strategy->send_order_warn(100, 0.5, 25.123456, "bid", "open", false, true, "customizeOrderError",
                                Json{{"m", 1}}, "coin"));
  run(strategy->send_order_warn(100, 0.5, 25.123456, "ask", "close", true, true, "", nullptr, "coin"));
  const std::vector<Json> sent = warnings_of("orderStatus");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["op"], "");
  EXPECT_EQ(sent[0]["amount"], 25.12);
  EXPECT_EQ(sent[0]["amountUnit"], "USDT");
  EXPECT_EQ(sent[0]["log_key"], "customizeOrderError");
  EXPECT_EQ(channel->warnings[0].data["warningStatus"], "fail");
  EXPECT_EQ(sent[1]["amount"], "0.5");
  EXPECT_EQ(sent[1]["amountUnit"], "BTC");
}

TEST_F(OrdersTest, NoticeThatCannotBeSentIsOnlyLogged) {
  bare_strategy();
  channel->before_send = [](const std::string& kind, const std::string&) {
    if (kind == "warning") throw std::runtime_error("down");
  };
  EXPECT_NO_THROW(run(strategy->send_order_warn(1, 1, nullptr, "bid", "open")));
}

TEST_F(OrdersTest, CompletionNoticeCopiesWhatTheEntryHolds) {
  bare_strategy();
  const Json entry{{"order_id", 12345}, {"time", 1}, {"status", "closed"}, {"win", 0}, {"win_unit", ""},
                   {"max_currency", 100}, {"price", nullptr}};
  EXPECT_TRUE(run(strategy->order_finish(entry)));
  const std::vector<Json> sent = channel->of_type("orderDone");
  ASSERT_EQ(sent.size(), 1u);
  const Json expected{{"hash", "hash-1"}, {"orderId", "12345"}, {"version", "v4"},   {"win", 0},
                      {"win_unit", ""},   {"max_currency", 100}, {"status", "5"}};
  EXPECT_EQ(sent[0], expected);
  for (const char* state : {"canceled", "partial_canceled"}) {
    Json other = entry;
    other["status"] = state;
    run(strategy->order_finish(other));
    EXPECT_EQ(channel->of_type("orderDone").back()["status"], "6");
  }
  channel->before_send = [](const std::string&, const std::string& type) {
    if (type == "orderDone") throw std::runtime_error("refused");
  };
  EXPECT_FALSE(run(strategy->order_finish(entry)));
}

TEST_F(OrdersTest, CompletionRemovesTheEntryAndReportsItsConfiguration) {
  bare_strategy();
  const Json stop{{"signal_id", "t1"}, {"side", "ask"}, {"stop_type", "tp"}};
  strategy->order_list = Json{{"1", {{"id", "1"}}}, {"2", {{"id", "2"}, {"stop_cache", stop}}}};
  run(strategy->handle_order_complete("1", strategy->order_list["1"], Json{{"sheet", 1}}));
  EXPECT_FALSE(strategy->order_list.contains("1"));
  EXPECT_TRUE(strategy->new_stop_list.empty());
  const Json entry = strategy->order_list["2"];
  run(strategy->handle_order_complete("2", entry, Json{{"sheet", 2.5}}));
  // Gone already: the configuration is still reported.
  run(strategy->handle_order_complete("2", entry, Json{{"sheet", 2.5}}));
  EXPECT_TRUE(strategy->order_list.empty());
  ASSERT_EQ(strategy->new_stop_list["t1"].size(), 2u);
  EXPECT_EQ(strategy->new_stop_list["t1"][0]["triggerType"], "2");
  EXPECT_EQ(strategy->new_stop_list["t1"][0]["dealAmount"], "2.5");
}

TEST_F(OrdersTest, MarginInUseDividesEachSideByItsLeverage) {
  bare_strategy();
  strategy->long_leverage = 5;
  strategy->short_leverage = 3;
  EXPECT_DOUBLE_EQ(strategy->calculate_max_balance(Json{{"long", {{"balance", 200}}}, {"short", {{"balance", 90}}}}),
                   70.0);
  EXPECT_DOUBLE_EQ(strategy->calculate_max_balance(Json{{"long", {{"balance", "200"}}}}), 40.0);
  EXPECT_DOUBLE_EQ(strategy->calculate_max_balance(Json::object()), 0.0);
  // A leverage that slipped through as 0 divides by 1, not by 0.
  strategy->short_leverage = 0;
  EXPECT_DOUBLE_EQ(strategy->calculate_max_balance(Json{{"short", {{"balance", 90}}}}), 90.0);
}

}  // namespace
