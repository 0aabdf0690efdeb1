#include "exchange_v2/binance/v1/binance_v1_spot.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/market_cache.h"
#include "dao_v2/exchange/spot.h"
#include "exchange_v2/binance/v1/binance_test_support.h"

namespace {

using binance_test_support::expect_golden;
using binance_test_support::text;
using exchange_v2::binance::v1::binance_v1_spot::BinanceSpot;
using lib::Json;

constexpr const char* IDENTIFIER = "ethspotusdt:binance";

std::shared_ptr<BinanceSpot> spot_client(std::shared_ptr<lib::request_channel::RequestChannel> channel = nullptr) {
  return std::make_shared<BinanceSpot>(std::move(channel), Json(IDENTIFIER), "ETHUSDT", "key-7");
}

// The start every signed spot descriptor shares.
std::string head(const char* method, const char* url, const char* verb, const char* path) {
  return std::string(R"({"method": ")") + method + R"(", "url": ")" + url +
         R"(", "sign_data": {"is_sign": true, "request_method": ")" + verb + R"(", "request_url": ")" + path + "\"";
}

TEST(BinanceSpotDescriptors, EachOperationBuildsItsGoldenDescriptor) {
  auto c = spot_client();
  expect_golden({
      {"balance", c->balance_request(), head("balance", "/binance/v6/balance", "GET", "/api/v3/account") + "}}"},
      {"create order", c->create_order_request(Json{{"side", "BUY"}, {"type", "LIMIT"}, {"price", "1.5"}}),
       head("createOrder", "/binance/v6/createOrder", "POST", "/api/v3/order") +
           R"(, "body": {"symbol": "ETHUSDT", "side": "BUY", "type": "LIMIT", "price": "1.5"}}, )"
           R"("send_data": {"orders": {"dbkey": "ethspotusdt:binance"}}})"},
      {"order", c->order_request(123),
       head("getOrder", "/binance/v6/orderDetails", "GET", "/api/v3/order") +
           R"(, "params": {"symbol": "ETHUSDT", "orderId": 123}}, "send_data": {"forward": {"order_id": "123"}}})"},
      {"order by client id", c->order_by_client_id_request("c-1"),
       head("getOrderByClientId", "/binance/v6/orderDetailsByClientId", "GET", "/api/v3/order") +
           R"(, "params": {"symbol": "ETHUSDT", "origClientOrderId": "c-1"}}})"},
      {"open orders", c->open_orders_request(),
       head("getOpenOrders", "/binance/v6/openOrders", "GET", "/api/v3/openOrders") +
           R"(, "params": {"symbol": "ETHUSDT"}}})"},
      {"orders", c->orders_request(),
       head("getOrders", "/binance/v6/orders", "GET", "/api/v3/allOrders") + R"(, "params": {"symbol": "ETHUSDT"}}})"},
      {"fills of an order", c->order_trade_request("77", 50),
       head("orderTrade", "/binance/v6/orderTrade", "GET", "/api/v3/myTrades") +
           R"(, "params": {"symbol": "ETHUSDT", "orderId": "77", "limit": 50}}, )"
           R"("send_data": {"isResponseData": "true"}})"},
      {"fill cache page", c->cache_order_trade_request(500, Json{{"count", 500}, {"endTradeId", 991}}),
       head("cacheOrderTrade", "/binance/v6/cacheOrderTrade", "GET", "/api/v3/myTrades") +
           R"(, "params": {"symbol": "ETHUSDT", "limit": 500, "fromId": 991}}})"},
      {"cancel", c->cancel_order_request(7),
       head("cancelOrder", "/binance/v6/cancelOrder", "DELETE", "/api/v3/order") +
           R"(, "params": {"symbol": "ETHUSDT", "orderId": 7}}, "send_data": {"orders": {"orderid": [7]}}})"},
      {"trade fee", c->trade_fee_request(),
       head("getTradeFee", "/binance/v6/getTradeFee", "GET", "/sapi/v1/asset/tradeFee") +
           R"(, "params": {"symbol": "ETHUSDT"}}})"},
  });
}

TEST(BinanceSpotDescriptors, RuleAMergesTheCallersOrderBookkeeping) {
  auto c = spot_client();
  struct Case {
    const char* name;
    Json params;
    Json extra;
    const char* body;
    const char* send_data;
  };
  const std::vector<Case> cases = {
      {"no params, no extra", nullptr, nullptr, R"({"symbol": "ETHUSDT"})",
       R"({"orders": {"dbkey": "ethspotusdt:binance"}})"},
      {"a symbol in params replaces the client's", Json{{"symbol", "BTCUSDT"}, {"side", "SELL"}}, nullptr,
       R"({"symbol": "BTCUSDT", "side": "SELL"})", R"({"orders": {"dbkey": "ethspotusdt:binance"}})"},
      {"params that are no map are dropped", Json::array({1, 2}), nullptr, R"({"symbol": "ETHUSDT"})",
       R"({"orders": {"dbkey": "ethspotusdt:binance"}})"},
      {"extra orders may replace dbkey and add entries", nullptr,
       Json{{"orders", {{"dbkey", "X"}, {"isDual", "true"}}}},
       R"({"symbol": "ETHUSDT"})", R"({"orders": {"dbkey": "X", "isDual": "true"}})"},
      {"extra orders that are a list are ignored", nullptr, Json{{"orders", Json::array({"X"})}},
       R"({"symbol": "ETHUSDT"})", R"({"orders": {"dbkey": "ethspotusdt:binance"}})"},
      {"a non-empty forward is added after orders", nullptr, Json{{"forward", {{"coin", "eth"}}}, {"orders", "text"}},
       R"({"symbol": "ETHUSDT"})", R"({"orders": {"dbkey": "ethspotusdt:binance"}, "forward": {"coin": "eth"}})"},
      {"an empty forward is left out", nullptr, Json{{"forward", Json::object()}}, R"({"symbol": "ETHUSDT"})",
       R"({"orders": {"dbkey": "ethspotusdt:binance"}})"},
  };
  for (const Case& k : cases) {
    Json built = c->create_order_request(k.params, k.extra);
    EXPECT_EQ(text(built["sign_data"]["body"]), k.body) << k.name;
    EXPECT_EQ(text(built["send_data"]), k.send_data) << k.name;
  }
}

TEST(BinanceSpotDescriptors, RuleBTakesOnlyTheHintsThatAreMaps) {
  auto c = spot_client();
  struct Case {
    const char* name;
    Json extra;
    const char* send_data;  // null: the descriptor has none
  };
  const std::vector<Case> cases = {
      {"no extra", nullptr, nullptr},
      {"a forward holding coin", Json{{"forward", {{"coin", "eth,usdt"}}}}, R"({"forward": {"coin": "eth,usdt"}})"},
      {"orders and forward", Json{{"forward", {{"coin", "eth"}}}, {"orders", {{"a", 1}}}},
       R"({"orders": {"a": 1}, "forward": {"coin": "eth"}})"},
      {"empty hints", Json{{"forward", Json::object()}, {"orders", Json::object()}}, nullptr},
      {"hints that are no maps", Json{{"forward", "coin"}, {"orders", 3}}, nullptr},
  };
  for (const Case& k : cases) {
    Json built = c->balance_request(k.extra);
    if (k.send_data == nullptr) {
      EXPECT_FALSE(built.contains("send_data")) << k.name;
    } else {
      EXPECT_EQ(text(built["send_data"]), k.send_data) << k.name;
    }
  }
}

TEST(BinanceSpotDescriptors, RuleCKeepsTheIdAsTextAndTheFilterLast) {
  auto c = spot_client();
  struct Case {
    const char* name;
    Json order_id;
    bool is_filter;
    Json extra;
    const char* params;
    const char* forward;
  };
  const std::vector<Case> cases = {
      {"a number in params, its text in forward", 123, false, nullptr, R"({"symbol": "ETHUSDT", "orderId": 123})",
       R"({"order_id": "123"})"},
      {"the asked filter wins over extra's", "9", true, Json{{"forward", {{"filter", false}, {"x", 1}}}},
       R"({"symbol": "ETHUSDT", "orderId": "9"})", R"({"order_id": "9", "filter": true, "x": 1})"},
      {"extra's forward may replace order_id; its orders are not used", 5, false,
       Json{{"forward", {{"order_id", "five"}}}, {"orders", {{"dbkey", "X"}}}},
       R"({"symbol": "ETHUSDT", "orderId": 5})",
       R"({"order_id": "five"})"},
      {"a filter without extra", 5, true, nullptr, R"({"symbol": "ETHUSDT", "orderId": 5})",
       R"({"order_id": "5", "filter": true})"},
  };
  for (const Case& k : cases) {
    Json built = c->order_request(k.order_id, k.is_filter, k.extra);
    EXPECT_EQ(text(built["sign_data"]["params"]), k.params) << k.name;
    EXPECT_EQ(text(built["send_data"]), std::string(R"({"forward": )") + k.forward + "}") << k.name;
  }
}

TEST(BinanceSpotDescriptors, RuleDAddsAForwardOnlyForTheFilter) {
  auto c = spot_client();
  EXPECT_FALSE(c->order_by_client_id_request("c-1").contains("send_data"));
  EXPECT_FALSE(c->open_orders_request().contains("send_data"));
  const Json filtered = {{"forward", {{"filter", true}}}};
  EXPECT_EQ(c->order_by_client_id_request("c-1", true)["send_data"], filtered);
  EXPECT_EQ(c->open_orders_request(true)["send_data"], filtered);
}

TEST(BinanceSpotDescriptors, FillQueriesSendOnlyWhatIsGiven) {
  auto c = spot_client();
  EXPECT_EQ(text(c->order_trade_request()["sign_data"]["params"]), R"({"symbol": "ETHUSDT"})");
  struct Case {
    const char* name;
    Json last_data;
    const char* params;
  };
  const std::vector<Case> cases = {
      {"first page", nullptr, R"({"symbol": "ETHUSDT", "limit": 1000})"},
      {"empty answer", Json::object(), R"({"symbol": "ETHUSDT", "limit": 1000})"},
      {"no endTradeId", Json{{"count", 500}}, R"({"symbol": "ETHUSDT", "limit": 1000})"},
      {"a null endTradeId", Json{{"endTradeId", nullptr}}, R"({"symbol": "ETHUSDT", "limit": 1000})"},
      {"a list", Json::array({1}), R"({"symbol": "ETHUSDT", "limit": 1000})"},
      {"endTradeId 0 is an id", Json{{"endTradeId", 0}}, R"({"symbol": "ETHUSDT", "limit": 1000, "fromId": 0})"},
      {"endTradeId itself, not the next", Json{{"endTradeId", 77}},
       R"({"symbol": "ETHUSDT", "limit": 1000, "fromId": 77})"},
  };
  for (const Case& k : cases) {
    Json built = c->cache_order_trade_request(1000, k.last_data);
    EXPECT_EQ(text(built["sign_data"]["params"]), k.params) << k.name;
    EXPECT_FALSE(built.contains("send_data")) << k.name;
  }
}

class BinanceSpotTest : public binance_test_support::ChannelFixture {};

TEST_F(BinanceSpotTest, OnlyBalanceOrderAndCancelReachTheHostInMultiAccountMode) {
  auto c = spot_client(channel);
  run(c->get_balance());
  run(c->create_order());
  run(c->get_order(1));
  run(c->get_order_by_client_id("c"));
  run(c->get_open_orders());
  run(c->get_orders());
  run(c->get_order_trade());
  run(c->cache_order_trade());
  run(c->cancel_order(1));
  run(c->get_trade_fee());
  ASSERT_EQ(channel->calls.size(), 10u);
  const std::vector<std::string> urls = {"balance", "createOrder", "orderDetails", "orderDetailsByClientId",
                                         "openOrders", "orders", "orderTrade", "cacheOrderTrade", "cancelOrder",
                                         "getTradeFee"};
  const std::vector<bool> multi = {true, false, true, false, false, false, false, false, true, false};
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const Json& data = channel->calls[i].data;
    EXPECT_EQ(data["url"], "/binance/v6/" + urls[i]);
    EXPECT_EQ(data.contains("accMultiMode"), multi[i]) << urls[i];
    EXPECT_EQ(data["method"], "forward");
    EXPECT_EQ(data["trade_type"], "spot");
    EXPECT_EQ(data["market"], "binance");
    EXPECT_EQ(data["send_data"]["origin"], "quant") << urls[i];
  }
  // The request base's origin joins the client's own hints.
  EXPECT_EQ(text(channel->calls[2].data["send_data"]), R"({"forward": {"order_id": "1"}, "origin": "quant"})");
}

// The spot client behind the data-access core: the core's default hooks find
// its operations and read the host's answers into orders, fills and fees.
class BinanceSpotDaoTest : public dao_test_support::DaoFixture<dao_v2::exchange::spot::SpotDao> {
 protected:
  BinanceSpotDaoTest() : DaoFixture(IDENTIFIER, 1700000000) {}
  std::shared_ptr<dao_v2::exchange::spot::SpotDao> fixture_dao() override {
    auto made = new_dao();
    client = spot_client(channel);
    made->attach_exchange(client);
    return made;
  }
  const Json& sent_url() const { return channel->calls.back().data["url"]; }
  std::shared_ptr<BinanceSpot> client;
};

TEST_F(BinanceSpotDaoTest, OrderLookupsAreReadIntoOrders) {
  channel->reply(Json{{"order", {{"id", 42}, {"pid", "c-1"}, {"side", "buy"}, {"quantStatus", "closed"},
                                 {"price", "10.5"}, {"amount", "2"}, {"filled", "2"}}}});
  std::optional<model::order_model::Order> got = run(dao->get_order(42));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->order_id, 42);
  EXPECT_EQ(got->client_id, "c-1");
  EXPECT_EQ(got->state, "closed");
  EXPECT_EQ(got->price, 10.5);
  EXPECT_EQ(got->filled, 2.0);
  EXPECT_EQ(sent_url(), "/binance/v6/orderDetails");

  channel->reply(Json{{"orders", Json::array({Json{{"id", 1}, {"quantStatus", "open"}},
                                              Json{{"id", 2}, {"quantStatus", "partial_filled"}}})}});
  std::optional<std::vector<model::order_model::Order>> open = run(dao->get_open_orders());
  ASSERT_TRUE(open.has_value());
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[1].order_id, 2);
  EXPECT_EQ((*open)[1].state, "partial_filled");
  EXPECT_EQ(sent_url(), "/binance/v6/openOrders");

  // An order the exchange does not know is an empty cancelled order, not a failure.
  channel->raise(10002, nullptr, "no such order");
  got = run(dao->get_order(43));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->is_empty);
  EXPECT_EQ(got->state, "canceled");
}

TEST_F(BinanceSpotDaoTest, CancelFillsAndFeesGoThroughTheClient) {
  channel->reply(Json{{"whatever", 1}});
  std::optional<model::order_model::Order> cancelled = run(dao->cancel_order("42"));
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->order_id, "42");
  EXPECT_EQ(text(channel->calls.back().data["sign_data"]["params"]), R"({"symbol": "ETHUSDT", "orderId": "42"})");

  Json fills = Json::array({Json{{"id", 5}, {"orderId", 42}, {"price", "10"}, {"amount", "1"}, {"side", "buy"},
                                 {"fee", "0.1"}, {"feeType", "USDT"}, {"finishTime", 1700000000123}, {"maker", "1"},
                                 {"feeCoin", "USDT"}},
                            Json{{"id", 6}, {"orderId", 41}, {"side", "sell"}}});
  channel->reply(Json{{"info", {{IDENTIFIER, fills}}}});
  std::vector<model::order_trade::OrderTradeModel> trades = run(dao->get_order_trade(42));
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].trade_id, 5);
  EXPECT_EQ(trades[0].side, "bid");
  EXPECT_EQ(text(channel->calls.back().data["sign_data"]["params"]), R"({"symbol": "ETHUSDT", "orderId": "42"})");

  channel->reply(Json{{"info", Json::array({Json{{"symbol", "BTCUSDT"}, {"openMaker", 9}},
                                            Json{{"symbol", "ETHUSDT"}, {"openMaker", 0.001}, {"openTaker", 0.002},
                                                 {"closeMaker", 0.003}, {"closeTaker", 0.004}}})}});
  std::optional<dao_v2::exchange::market_cache::TradeFeeRecord> fee = run(dao->get_trade_fee());
  ASSERT_TRUE(fee.has_value());
  EXPECT_EQ(fee->open_maker, 0.001);
  EXPECT_EQ(fee->close_taker, 0.004);
  EXPECT_EQ(sent_url(), "/binance/v6/getTradeFee");
}

}  // namespace
