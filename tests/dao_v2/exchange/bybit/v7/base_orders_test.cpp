// The v5 order body of every verb and mode, client order ids, and placement.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/exchange/bybit/v7/bybit_v7_test_support.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "model/order_model.h"

namespace {

using bybit_v7_test_support::BybitV7BaseDao;
using bybit_v7_test_support::BybitV7Fixture;
using bybit_v7_test_support::BybitV7UsdDao;
using bybit_v7_test_support::intent_of;
using bybit_v7_test_support::raise_step;
using bybit_v7_test_support::reply_step;
using bybit_v7_test_support::text;
using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::verb_shape;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;

class BybitV7OrdersTest : public BybitV7Fixture {
 protected:
  std::shared_ptr<BybitV7UsdDao> ready(const char* mode) {
    auto made = make_usd();
    made->position_mode = mode;
    return made;
  }
  std::vector<Json> orders_sent() const { return calls_of("createOrder"); }
};

TEST_F(BybitV7OrdersTest, AnOrderReachesTheHostWithItsBodyBookkeepingAndId) {
  script("createOrder", {reply_step({{"id", "1"}})});
  auto dao = ready("dual");
  const Json extra{{"orders", {{"note", "kept"}}}, {"forward", {{"trace", 7}}}};
  const Json before = extra;
  const std::optional<Order> order = run(dao->maker_close_short_detail(1800.5, "0.01", false, false, extra));
  ASSERT_TRUE(order.has_value());
  // Brand tag, no strategy prefix, "s", the clock's last ten digits, the index.
  EXPECT_EQ(order->client_id, "velqors0000000125101");
  EXPECT_EQ(order->order_id, "1");
  EXPECT_EQ(order->code, 200);
  ASSERT_EQ(orders_sent().size(), 1u);
  const Json sent = orders_sent()[0];
  EXPECT_EQ(text(sent["sign_data"]["body"]),
            R"({"category":"linear","symbol":"ETHUSDT","qty":"0.01","price":"1800.5","side":"Buy","positionIdx":2,)"
            R"("orderType":"Limit","timeInForce":"PostOnly","orderLinkId":"velqors0000000125101"})");
  EXPECT_EQ(text(sent["send_data"]["orders"]), R"({"dbkey":"eth_usdt_swap:bybit","note":"kept","isDual":"true"})");
  EXPECT_EQ(text(sent["send_data"]["forward"]), R"({"trace":7})");
  // The caller's extra is the caller's.
  EXPECT_EQ(extra, before);
}

TEST_F(BybitV7OrdersTest, ClientOrderIdsCarryThePrefixOfTheOriginAndTheRunningIndex) {
  script("createOrder", {reply_step({{"id", 5}})});
  auto dao = ready("both");
  dao->request_origin = "quant";
  const std::optional<Order> prefixed = run(dao->taker_open_long_detail(10, 1));
  ASSERT_TRUE(prefixed && prefixed->client_id);
  EXPECT_EQ(*prefixed->client_id, "velqorQANTs0000000125101");
  EXPECT_EQ(prefixed->client_id->size(), 24u);
  EXPECT_EQ(text(calls_of("createOrder").back()["send_data"]["orders"]),
            R"({"dbkey":"eth_usdt_swap:bybit","isDual":"false"})");

  // The index wraps from 999 to 100 for every object of the process.
  dao->request_origin = "";
  while (lib::number_util::get_index() != 998) {
  }
  for (const char* expected : {"velqors0000000125999", "velqors0000000125100", "velqors0000000125101"}) {
    const std::optional<Order> order = run(dao->market_open_short_detail(10, 1));
    ASSERT_TRUE(order && order->client_id);
    EXPECT_EQ(*order->client_id, expected);
    EXPECT_EQ(order->client_id->size(), 20u);
  }
  // The tag is a setting.
  conf::process_config::get().bybit_broker_id.set("other");
  EXPECT_EQ(*run(dao->taker_open_long_detail(10, 1))->client_id, "others0000000125102");
}

TEST_F(BybitV7OrdersTest, AnswersWithoutAnIdAndRefusalsGiveTheOrderAsFarAsItGot) {
  auto dao = ready("both");
  for (const Json& answer : {Json::object(), Json{{"id", nullptr}}, Json::array({1}), Json(nullptr)}) {
    script("createOrder", {reply_step(answer)});
    const std::optional<Order> order = run(dao->maker_open_long_detail(10, 1));
    ASSERT_TRUE(order.has_value()) << answer;
    EXPECT_TRUE(order->order_id.is_null()) << answer;
    EXPECT_EQ(order->code, 200) << answer;
    EXPECT_TRUE(order->client_id.has_value()) << answer;
  }
  script("createOrder", {raise_step(10001)});
  expect_retry_refusal(dao->taker_close_long_detail(10, 1));
}

TEST_F(BybitV7OrdersTest, AnOrderWaitsForTheModeAndSaysSoOncePerEpisode) {
  script("createOrder", {reply_step({{"id", 9}})});
  auto dao = make_usd();
  const Json extra = Json::object();
  EXPECT_EQ(run(dao->maker_open_long_detail(10, 1, false, false, extra)), std::nullopt);
  EXPECT_EQ(run(dao->market_close_short_detail(10, 1)), std::nullopt);
  EXPECT_TRUE(orders_sent().empty());
  EXPECT_EQ(extra, Json::object());
  ASSERT_EQ(logs_of("initAccountConfFail").size(), 1u);
  EXPECT_EQ(logs_of("initAccountConfFail")[0]["params"], Json({{"name", "ETH/USDT永续"}}));
  EXPECT_NE(local_log("request.log").find("账户配置没有初始化"), std::string::npos);
  // Known, the order goes; unknown again, a new episode is told again.
  dao->position_mode = "both";
  EXPECT_TRUE(run(dao->maker_open_long_detail(10, 1)).has_value());
  dao->position_mode = std::nullopt;
  EXPECT_EQ(run(dao->maker_open_long_detail(10, 1)), std::nullopt);
  EXPECT_EQ(logs_of("initAccountConfFail").size(), 2u);
  EXPECT_EQ(orders_sent().size(), 1u);
}

TEST_F(BybitV7OrdersTest, TheInverseObjectSendsTheSameOrderInItsCategory) {
  script("createOrder", {reply_step({{"id", 1}})});
  auto linear = ready("both");
  auto inverse = make_coin();
  inverse->position_mode = "both";
  run(linear->taker_open_short_detail(100, 3));
  run(inverse->taker_open_short_detail(100, 3));
  const std::vector<Json> sent = orders_sent();
  ASSERT_EQ(sent.size(), 2u);
  Json linear_body = sent[0]["sign_data"]["body"];
  Json inverse_body = sent[1]["sign_data"]["body"];
  EXPECT_EQ(linear_body["category"], "linear");
  EXPECT_EQ(inverse_body["category"], "inverse");
  EXPECT_EQ(inverse_body["symbol"], "BTCUSD");
  for (Json* body : {&linear_body, &inverse_body}) {
    body->erase("category");
    body->erase("symbol");
    body->erase("orderLinkId");
  }
  EXPECT_EQ(linear_body, inverse_body);
}

}  // namespace
