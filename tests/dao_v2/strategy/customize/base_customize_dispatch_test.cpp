// A script signal to one order: its price by price type, its refusals each
// with its record, and the order-list entry of a placed order.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/order_intent.h"
#include "support/customize_fixture.h"

namespace {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::strategy::customize::SignalOrderConfig;
using lib::Json;
using support::customize_fixture::CustomizeFixture;
using support::customize_fixture::ScriptedCustomize;

SignalOrderConfig config_of(const std::string& price) {
  SignalOrderConfig config;
  config.price = price;
  config.amount = 1;
  config.unit_symbol = "cont";
  return config;
}

class DispatchTest : public CustomizeFixture {
 protected:
  bool dispatch(const std::string& price_type, const std::string& action, std::optional<double> last,
                std::optional<double> bid = std::nullopt, std::optional<double> ask = std::nullopt,
                std::optional<double> limit = std::nullopt) {
    return run(strategy->handler_signal_order(config_of(price_type), action, Json("sig-1"), last, bid, ask, limit));
  }
};

TEST_F(DispatchTest, PricesEachTypeAndPlacesMarketOnlyForMarket) {
  struct Case {
    std::string name;
    std::string price_type;
    std::string action;
    std::optional<double> last, bid, ask, limit;
    double price;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"last buy rounds down", "last", "enter_long", 100.127, {}, {}, {}, 100.12, Kind::limit},
      {"last sell rounds up", "last", "enter_short", 100.127, {}, {}, {}, 100.13, Kind::limit},
      {"last sell in doubles", "last", "enter_short", 1.1, {}, {}, {}, 1.11, Kind::limit},
      {"last buy in doubles", "last", "enter_long", 0.29, {}, {}, {}, 0.28, Kind::limit},
      {"over buy beyond the ask", "over", "enter_long", 99, 98, 100, {}, 100.1, Kind::limit},
      {"over sell below the bid", "over", "enter_short", 99, 100, 101, {}, 99.9, Kind::limit},
      {"queue buy behind the bid", "queue", "enter_long", 99, 100, 101, {}, 99.98, Kind::limit},
      {"queue sell behind the ask", "queue", "enter_short", 99, 98, 100, {}, 100.02, Kind::limit},
      {"over without a book uses the last", "over", "enter_long", 200, {}, {}, {}, 200.2, Kind::limit},
      // A book price of 0 is no price: the last price stands in.
      {"over with a zero ask uses the last", "over", "enter_long", 200, 0, 0, {}, 200.2, Kind::limit},
      {"queue with a zero bid uses the last", "queue", "enter_long", 200, 0, 0, {}, 199.98, Kind::limit},
      {"limit to the nearest, ties to even", "limit", "enter_long", 100, {}, {}, 2.675, 2.67, Kind::limit},
      {"market buy rounds up", "market", "enter_long", 100.127, {}, {}, {}, 100.13, Kind::market},
      {"market sell rounds down", "market", "enter_short", 100.127, {}, {}, {}, 100.12, Kind::market},
      {"an unknown type prices like market but rests", "maker", "enter_long", 100.127, {}, {}, {}, 100.13,
       Kind::limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    bare_strategy();
    strategy->over_price_ratio = 0.001;
    strategy->queue_price_interval = 2;
    // Worth the pair's least order value at every price here.
    strategy->scripted_sheet = 100;
    EXPECT_TRUE(dispatch(c.price_type, c.action, c.last, c.bid, c.ask, c.limit));
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(dao->placed[0].kind, c.kind);
    ASSERT_EQ(strategy->order_list.size(), 1u);
    EXPECT_EQ(strategy->order_list["1"]["order_price"], c.price);
    EXPECT_EQ(strategy->size_asks.at(0).order_price, c.price);
  }
}

TEST_F(DispatchTest, EachRefusalHasItsRecordAndPlacesNothing) {
  struct Case {
    std::string name;
    std::string price_type;
    std::string action;
    std::optional<double> last;
    std::optional<double> limit;
    std::optional<double> sheet;
    std::string log_key;
    Json log_params;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"an action in upper case", "market", "ENTER_LONG", 100, {}, 1, "customizeSignTypeNotSupport",
       Json::object(), false},
      {"no limit price", "limit", "enter_long", 100, {}, 1, "customizeLimitPriceEmpty", Json::object(), false},
      {"a limit price of 0", "limit", "enter_long", 100, 0, 1, "customizeLimitPriceError",
       Json{{"limit_price", "0.0"}}, false},
      {"no price at all", "over", "enter_long", {}, {}, 1, "customizePriceError", Json::object(), false},
      {"no last price", "last", "enter_long", {}, {}, 1, "customizePriceError", Json::object(), false},
      // The hook refuses and reports itself.
      {"no size", "market", "enter_long", 100, {}, {}, "", nullptr, false},
      {"a size of 0", "market", "enter_long", 100, {}, 0, "customizeOrderAmountError", Json::object(), true},
      {"a negative size", "market", "enter_long", 100, {}, -1, "customizeOrderAmountError", Json::object(), true},
      {"below the pair's least size", "market", "enter_long", 100, {}, 0.000001, "cancelByMinAmount", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    channel->warnings.clear();
    bare_strategy();
    strategy->scripted_sheet = c.sheet;
    EXPECT_FALSE(dispatch(c.price_type, c.action, c.last, std::nullopt, std::nullopt, c.limit));
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_TRUE(strategy->order_list.empty());
    EXPECT_EQ(strategy->order_index, 0);
    if (c.log_key.empty()) {
      EXPECT_TRUE(strategy->new_signal_list.empty());
      continue;
    }
    const Json records = outcomes("sig-1");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["log_key"], c.log_key);
    EXPECT_EQ(records[0]["status"], "4");
    EXPECT_EQ(records[0]["action"], "ENTER_LONG");
    if (!c.log_params.is_null()) EXPECT_EQ(records[0]["log_params"], c.log_params);
    EXPECT_EQ(warnings_of("orderStatus").size(), c.warned ? 1u : 0u);
  }
}

TEST_F(DispatchTest, RegistersThePlacedCloseWithTheCheckedSize) {
  bare_strategy();
  strategy->order_index = 41;
  strategy->scripted_sheet = 0.5;
  strategy->position_answer = ScriptedCustomize::position_ok(0.3);
  // The last adjustment changes what is placed, not what the entry keeps.
  strategy->adjust_sheet = [](double sheet) { return sheet - 0.1; };
  EXPECT_TRUE(dispatch("market", "exit_long", 100));
  ASSERT_EQ(strategy->position_asks.size(), 1u);
  EXPECT_EQ(strategy->position_asks[0].sheet, 0.5);
  EXPECT_EQ(strategy->position_asks[0].op_type, 0);
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_DOUBLE_EQ(dao->placed[0].amount.get<double>(), 0.2);
  const Json entry = strategy->order_list["42"];
  EXPECT_EQ(entry["id"], "42");
  EXPECT_EQ(entry["order_id"], "1");
  EXPECT_EQ(entry["signal_id"], "sig-1");
  EXPECT_EQ(entry["sheet"], 0.3);
  EXPECT_EQ(entry["side"], "ask");
  EXPECT_EQ(entry["op"], "close");
  EXPECT_EQ(strategy->last_close_time, entry["create_time"].get<std::int64_t>());
  EXPECT_EQ(strategy->checked, std::vector<std::string>{"42"});
}

TEST_F(DispatchTest, VersionOneSkipsTheLimitsAndThePositionCheck) {
  bare_strategy();
  strategy->version = "v1";
  strategy->scripted_sheet = 0.5;
  EXPECT_TRUE(dispatch("market", "exit_long", 100));
  EXPECT_TRUE(strategy->position_asks.empty());
  EXPECT_EQ(dao->placed.size(), 1u);
  // A later version asks the position, and a refusal places nothing.
  dao->placed.clear();
  strategy->version = "v2";
  EXPECT_FALSE(dispatch("market", "exit_long", 100));
  EXPECT_EQ(strategy->position_asks.size(), 1u);
  EXPECT_TRUE(dao->placed.empty());
}

}  // namespace
