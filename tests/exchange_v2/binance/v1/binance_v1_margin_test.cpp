#include "exchange_v2/binance/v1/binance_v1_margin.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/binance/v1/binance_test_support.h"

namespace {

using binance_test_support::expect_golden;
using binance_test_support::text;
using exchange_v2::binance::v1::binance_v1_margin::BinanceMargin;
using lib::Json;

std::shared_ptr<BinanceMargin> margin_client(const char* margin_type,
                                             std::shared_ptr<lib::request_channel::RequestChannel> channel = nullptr) {
  auto made = std::make_shared<BinanceMargin>(std::move(channel), Json("ethmarginusdt:binance"), "ETHUSDT", "key-7");
  made->margin_type = margin_type;
  return made;
}

std::string head(const char* method, const char* url, const char* verb, const char* path) {
  return std::string(R"({"method": ")") + method + R"(", "url": "/binance/margin/v6/)" + url +
         R"(", "sign_data": {"is_sign": true, "request_method": ")" + verb + R"(", "request_url": ")" + path + "\"";
}

TEST(BinanceMarginDescriptors, ConstructionStartsOnTheCrossAccount) {
  BinanceMargin made(nullptr, Json("ethmarginusdt:binance"), "ETHUSDT", "key-7");
  EXPECT_EQ(made.trade_type, "margin");
  EXPECT_EQ(made.market, "binance");
  EXPECT_EQ(made.margin_type, "cross");
  EXPECT_FALSE(made.sub_market);
  EXPECT_EQ(made.coin_key, std::nullopt);
  EXPECT_EQ(made.currency_key, std::nullopt);
}

TEST(BinanceMarginDescriptors, EachCrossOperationBuildsItsGoldenDescriptor) {
  auto c = margin_client("cross");
  expect_golden({
      {"balance", c->balance_request(),
       head("balance", "balance", "GET", "/sapi/v1/margin/account") + R"(}, "send_data": {"marginType": "cross"}})"},
      {"create order",
       c->create_order_request(Json{{"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "1"}, {"price", "2"}}),
       head("createOrder", "createOrder", "POST", "/sapi/v1/margin/order") +
           R"(, "body": {"symbol": "ETHUSDT", "isIsolated": "FALSE", "side": "BUY", "type": "LIMIT", "quantity": "1", )"
           R"("price": "2"}}, "send_data": {"marginType": "cross", "orders": {"dbkey": "ethmarginusdt:binance"}}})"},
      {"order", c->order_request(123),
       head("getOrder", "orderDetails", "GET", "/sapi/v1/margin/order") +
           R"(, "params": {"symbol": "ETHUSDT", "orderId": 123, "isIsolated": "FALSE"}}, )"
           R"("send_data": {"forward": {"order_id": "123"}}})"},
      {"order by client id", c->order_by_client_id_request("c-1"),
       head("getOrderByClientId", "orderDetailsByClientId", "GET", "/sapi/v1/margin/order") +
           R"(, "params": {"symbol": "ETHUSDT", "origClientOrderId": "c-1", "isIsolated": "FALSE"}}})"},
      {"fill cache page", c->cache_order_trade_request(500, Json{{"endTradeId", 77}}),
       head("cacheOrderTrade", "cacheOrderTrade", "GET", "/sapi/v1/margin/myTrades") +
           R"(, "params": {"symbol": "ETHUSDT", "limit": 500, "isIsolated": "FALSE", "fromId": 77}}})"},
      {"fills of an order", c->order_trade_request("9"),
       head("orderTrade", "orderTrade", "GET", "/sapi/v1/margin/myTrades") +
           R"(, "params": {"symbol": "ETHUSDT", "isIsolated": "FALSE", "orderId": "9"}}, )"
           R"("send_data": {"isResponseData": "true"}})"},
      {"open orders", c->open_orders_request(),
       head("getOpenOrders", "openOrders", "GET", "/sapi/v1/margin/openOrders") +
           R"(, "params": {"symbol": "ETHUSDT", "isIsolated": "FALSE"}}})"},
      {"orders", c->orders_request(),
       head("getOrders", "orders", "GET", "/sapi/v1/margin/allOrders") +
           R"(, "params": {"symbol": "ETHUSDT", "isIsolated": "FALSE"}}})"},
      {"cancel", c->cancel_order_request(7),
       head("cancelOrder", "cancelOrder", "DELETE", "/sapi/v1/margin/order") +
           R"(, "params": {"symbol": "ETHUSDT", "orderId": 7, "isIsolated": "FALSE"}}, )"
           R"("send_data": {"orders": {"orderid": [7]}}})"},
      {"trade fee", c->trade_fee_request(),
       head("getTradeFee", "getTradeFee", "GET", "/sapi/v1/asset/tradeFee") + R"(, "params": {"symbol": "ETHUSDT"}}})"},
      {"borrow", c->borrow_request("usdt", "10.5"),
       head("borrow", "borrow", "POST", "/sapi/v1/margin/loan") +
           R"(, "body": {"asset": "USDT", "amount": "10.5", "isIsolated": "FALSE"}}})"},
      {"max borrow", c->max_borrow_request("eth"),
       head("maxBorrow", "maxBorrowable", "GET", "/sapi/v1/margin/maxBorrowable") +
           R"(, "params": {"asset": "ETH"}}})"},
      {"repay", c->repay_request("usdt", 3),
       head("repay", "repay", "POST", "/sapi/v1/margin/repay") +
           R"(, "body": {"asset": "USDT", "amount": 3, "isIsolated": "FALSE"}}})"},
  });
}

TEST(BinanceMarginDescriptors, AnIsolatedClientNamesItsPairWhereBinanceAsks) {
  auto c = margin_client("isolated");
  expect_golden({
      {"balance on the isolated path", c->balance_request(),
       head("balance", "balance", "GET", "/sapi/v1/margin/isolated/account") +
           R"(, "params": {"symbols": "ETHUSDT"}}, "send_data": {"marginType": "isolated"}})"},
      {"order placement", c->create_order_request(),
       head("createOrder", "createOrder", "POST", "/sapi/v1/margin/order") +
           R"(, "body": {"symbol": "ETHUSDT", "isIsolated": "TRUE"}}, )"
           R"("send_data": {"marginType": "isolated", "orders": {"dbkey": "ethmarginusdt:binance"}}})"},
      {"borrow names the pair after the flag", c->borrow_request("usdt", 1),
       head("borrow", "borrow", "POST", "/sapi/v1/margin/loan") +
           R"(, "body": {"asset": "USDT", "amount": 1, "isIsolated": "TRUE", "symbol": "ETHUSDT"}}})"},
      {"repay likewise", c->repay_request("eth", 1),
       head("repay", "repay", "POST", "/sapi/v1/margin/repay") +
           R"(, "body": {"asset": "ETH", "amount": 1, "isIsolated": "TRUE", "symbol": "ETHUSDT"}}})"},
      {"max borrow takes isolatedSymbol and no flag", c->max_borrow_request("usdt"),
       head("maxBorrow", "maxBorrowable", "GET", "/sapi/v1/margin/maxBorrowable") +
           R"(, "params": {"asset": "USDT", "isolatedSymbol": "ETHUSDT"}}})"},
  });
  // The flag on every other request, and one fee request for both accounts.
  EXPECT_EQ(c->order_request(1)["sign_data"]["params"]["isIsolated"], "TRUE");
  EXPECT_EQ(c->open_orders_request()["sign_data"]["params"]["isIsolated"], "TRUE");
  EXPECT_EQ(c->cache_order_trade_request()["sign_data"]["params"]["isIsolated"], "TRUE");
  EXPECT_EQ(c->trade_fee_request(), margin_client("cross")->trade_fee_request());
}

TEST(BinanceMarginDescriptors, PlacementMergesTheCallersEntriesOverTheClients) {
  struct Case {
    const char* name;
    const char* margin_type;
    Json params;
    Json extra;
    const char* body;
    const char* send_data;
  };
  const std::vector<Case> cases = {
      {"the caller's flag wins", "cross", Json{{"isIsolated", "TRUE"}, {"side", "SELL"}}, nullptr,
       R"({"symbol": "ETHUSDT", "isIsolated": "TRUE", "side": "SELL"})",
       R"({"marginType": "cross", "orders": {"dbkey": "ethmarginusdt:binance"}})"},
      {"a forward map is sent; orders that are text are not", "cross", nullptr,
       Json{{"forward", {{"k", 1}}}, {"orders", "text"}}, R"({"symbol": "ETHUSDT", "isIsolated": "FALSE"})",
       R"({"marginType": "cross", "orders": {"dbkey": "ethmarginusdt:binance"}, "forward": {"k": 1}})"},
      {"params that are text are dropped", "isolated", "side=BUY", Json{{"orders", {{"dbkey", "X"}}}},
       R"({"symbol": "ETHUSDT", "isIsolated": "TRUE"})", R"({"marginType": "isolated", "orders": {"dbkey": "X"}})"},
  };
  for (const Case& k : cases) {
    Json built = margin_client(k.margin_type)->create_order_request(k.params, k.extra);
    EXPECT_EQ(text(built["sign_data"]["body"]), k.body) << k.name;
    EXPECT_EQ(text(built["send_data"]), k.send_data) << k.name;
  }
}

TEST(BinanceMarginDescriptors, HintsFiltersAndPagesFollowTheSpotRules) {
  auto c = margin_client("cross");
  EXPECT_EQ(text(c->balance_request(Json{{"forward", {{"coin", "eth,usdt"}}}})["send_data"]),
            R"({"marginType": "cross", "forward": {"coin": "eth,usdt"}})");
  EXPECT_EQ(text(c->balance_request(Json{{"forward", Json::object()}})["send_data"]), R"({"marginType": "cross"})");
  EXPECT_EQ(text(c->order_request(5, true, Json{{"forward", {{"filter", false}}}})["send_data"]),
            R"({"forward": {"order_id": "5", "filter": true}})");
  EXPECT_FALSE(c->order_by_client_id_request("c").contains("send_data"));
  EXPECT_FALSE(c->open_orders_request().contains("send_data"));
  EXPECT_EQ(c->open_orders_request(true)["send_data"], (Json{{"forward", {{"filter", true}}}}));
  EXPECT_FALSE(c->order_trade_request()["sign_data"]["params"].contains("orderId"));
  for (const Json& last : {Json(nullptr), Json{{"count", 500}}, Json{{"endTradeId", nullptr}}, Json::array({1})}) {
    EXPECT_FALSE(c->cache_order_trade_request(500, last)["sign_data"]["params"].contains("fromId")) << last;
  }
}

class BinanceMarginTest : public binance_test_support::ChannelFixture {};

TEST_F(BinanceMarginTest, EveryRequestLeavesAsAMarginRequest) {
  auto c = margin_client("isolated", channel);
  channel->reply(Json{{"amount", "1.5"}, {"borrowLimit", "60"}});
  EXPECT_EQ(run(c->max_borrow("usdt")), (Json{{"amount", "1.5"}, {"borrowLimit", "60"}}));
  run(c->get_balance());
  run(c->create_order());
  run(c->get_order(1));
  run(c->get_order_by_client_id("c"));
  run(c->cache_order_trade());
  run(c->get_order_trade());
  run(c->get_open_orders());
  run(c->get_orders());
  run(c->cancel_order(1));
  run(c->get_trade_fee());
  run(c->borrow("usdt", 1));
  run(c->repay("usdt", 1));
  ASSERT_EQ(channel->calls.size(), 13u);
  for (const auto& call : channel->calls) {
    const std::string url = call.data["url"];
    const bool multi = url == "/binance/margin/v6/balance" || url == "/binance/margin/v6/orderDetails" ||
                       url == "/binance/margin/v6/cancelOrder";
    EXPECT_EQ(call.data.contains("accMultiMode"), multi) << url;
    EXPECT_EQ(call.data["trade_type"], "margin") << url;
    EXPECT_EQ(call.data["market"], "binance") << url;
    EXPECT_EQ(call.data["method"], "forward") << url;
  }
}

}  // namespace
