// Bitget futures orders as the host receives them, client order ids, and
// what a placement answers.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/bitget/v2/bitget_v2_test_support.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "model/order_model.h"

namespace {

using bitget_v2_test_support::BitgetV2Fixture;
using bitget_v2_test_support::raise_step;
using bitget_v2_test_support::reply_step;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;

class BitgetV2OrdersTest : public BitgetV2Fixture {
 protected:
  std::vector<Json> orders_sent() const { return calls_of("createOrder"); }
};

TEST_F(BitgetV2OrdersTest, AGridMakerOpenLongReachesTheHostWithItsExactBody) {
  script("createOrder", {reply_step({{"id", "123"}})});
  auto dao = make_future("both", "isolated");
  dao->request_origin = "grid";
  const Json extra = {{"orders", {{"a", 1}}}};
  const std::optional<Order> order = run(dao->maker_open_long_detail(2.5, 10, false, false, extra));
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->order_id, "123");
  EXPECT_EQ(order->code, 200);
  EXPECT_EQ(order->client_id, "velqorGRIDs00000125101");
  const Json sent = orders_sent().back();
  EXPECT_EQ(sent["url"], "/bitget/future/v7/createOrder");
  EXPECT_EQ(sent["sign_data"]["request_url"], "/api/v2/mix/order/place-order");
  EXPECT_EQ(sent["sign_data"]["body"].dump(),
            Json::parse(R"({"symbol":"BTCUSDT","marginCoin":"USDT","productType":"USDT-FUTURES","size":"10",)"
                        R"("price":"2.5","marginMode":"isolated","side":"buy","orderType":"limit","force":"post_only",)"
                        R"("clientOid":"velqorGRIDs00000125101"})")
                .dump());
  EXPECT_EQ(sent["send_data"]["orders"].dump(), R"({"dbkey":"btc_usdt_swap:bitget","a":1,"isDual":"false"})");
  // The caller's extra stays the caller's: the mode went into the order's own copy.
  EXPECT_EQ(extra.dump(), R"({"orders":{"a":1}})");
}

TEST_F(BitgetV2OrdersTest, HedgeModeNamesThePositionAndTheHostLearnsIt) {
  script("createOrder", {reply_step({{"id", 9}})});
  auto dao = make_future("dual", "cross");
  run(dao->market_close_short_detail(41000, 3, nullptr, false, false, Json{{"must_reduce_only", true}}));
  const Json sent = orders_sent().back();
  EXPECT_EQ(sent["sign_data"]["body"]["side"], "sell");
  EXPECT_EQ(sent["sign_data"]["body"]["tradeSide"], "close");
  EXPECT_EQ(sent["sign_data"]["body"]["marginMode"], "crossed");
  EXPECT_FALSE(sent["sign_data"]["body"].contains("price"));
  EXPECT_FALSE(sent["sign_data"]["body"].contains("reduceOnly"));
  EXPECT_EQ(sent["send_data"]["orders"]["isDual"], "true");
}

TEST_F(BitgetV2OrdersTest, NothingIsSentWhileThePositionModeIsUnreadOrForALimitWithoutAPrice) {
  auto dao = make_future(std::nullopt, "cross");
  EXPECT_EQ(run(dao->taker_open_long_detail(10, 1)), std::nullopt);
  ASSERT_EQ(logs_of("initAccountConfFail").size(), 1u);
  EXPECT_EQ(logs_of("initAccountConfFail")[0]["params"]["name"], "BTC/USDT永续");
  dao->position_mode = "both";
  EXPECT_THROW(run(dao->maker_open_long_detail(nullptr, 1)), CommonException);
  // Through the public verb the refusal is a failed placement with its log.
  const std::optional<Order> refused = dao_v2::exchange::base::placed_order(run(dao->taker_close_long(nullptr, 1)));
  EXPECT_FALSE(refused.has_value() && !refused->order_id.is_null());
  EXPECT_EQ(logs_of("createOrderFail").size(), 1u);
  EXPECT_TRUE(orders_sent().empty());
  // No client id was drawn for them.
  EXPECT_EQ(lib::number_util::get_index(), 101);
}

TEST_F(BitgetV2OrdersTest, AnAnswerWithoutAnIdIsAnUnknownOutcomeAndARefusalCarriesTheOrder) {
  auto dao = make_future("both", "cross");
  // No id: the order comes back with its client id only, for the order chain to look it up.
  for (const Json& answer : {Json::object(), Json{{"id", nullptr}}, Json::array({1}), Json(nullptr)}) {
    script("createOrder", {reply_step(answer)});
    const std::optional<Order> order = run(dao->maker_open_long_detail(10, 1));
    ASSERT_TRUE(order.has_value()) << answer;
    EXPECT_TRUE(order->order_id.is_null()) << answer;
    EXPECT_EQ(order->client_id, orders_sent().back()["sign_data"]["body"]["clientOid"]) << answer;
  }
  script("createOrder", {raise_step(10005)});
  try {
    run(dao->taker_close_long_detail(10, 1));
    ADD_FAILURE() << "the refusal did not reach the caller";
  } catch (const CommonException& e) {
    const auto* order = std::get_if<Order>(&e.get_data());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->code, 10005);
    EXPECT_TRUE(order->order_id.is_null());
    EXPECT_EQ(order->client_id, orders_sent().back()["sign_data"]["body"]["clientOid"]);
  }
}

TEST_F(BitgetV2OrdersTest, ClientOrderIdsKeepEightClockDigitsAndWrapTheIndex) {
  script("createOrder", {reply_step({{"id", 5}})});
  auto dao = make_future("both", "cross");
  dao->request_origin = "";
  while (lib::number_util::get_index() != 998) {
  }
  // 18 characters without a prefix; after 999 the index is 100 again.
  for (const char* expected : {"velqors00000125999", "velqors00000125100"}) {
    EXPECT_EQ(run(dao->market_open_short_detail(10, 1))->client_id, expected);
  }
  dao->request_origin = "grid";
  later(12.5);
  EXPECT_EQ(run(dao->taker_open_short_detail(10, 1))->client_id, "velqorGRIDs00012625101");
}

}  // namespace
