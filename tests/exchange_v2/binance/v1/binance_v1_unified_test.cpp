#include "exchange_v2/binance/v1/binance_v1_unified.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/binance/v1/binance_test_support.h"

namespace {

using binance_test_support::expect_golden;
using binance_test_support::text;
using exchange_v2::binance::v1::binance_v1_unified::BinanceUnified;
using lib::Json;

std::shared_ptr<BinanceUnified> unified(std::string api_type,
                                        std::shared_ptr<lib::request_channel::RequestChannel> channel = nullptr,
                                        std::optional<std::string> symbol = "ETHUSDT") {
  return std::make_shared<BinanceUnified>(std::move(channel), Json("ethswapusdt:binance"), std::move(symbol), "key-7",
                                          std::move(api_type));
}

TEST(BinanceUnifiedDescriptors, ConstructionKeepsTheSubTypeUnchecked) {
  auto made = unified("anything");
  EXPECT_EQ(made->sub_api_type, "anything");
  EXPECT_EQ(made->trade_type, "spot");
  EXPECT_EQ(made->market, "binance");
  EXPECT_FALSE(made->sub_market);
  EXPECT_EQ(made->symbol, "ETHUSDT");
}

// One operation's Binance path and tradeType for each sub-type.
struct RouteCase {
  const char* name;
  std::function<Json(const BinanceUnified&)> build;
  std::array<const char*, 4> paths;  // usdt, coin, margin, any other text
  std::array<const char*, 4> trade_types;
};

TEST(BinanceUnifiedDescriptors, EachOperationIsRoutedBySubType) {
  const std::array<const char*, 4> routed_types = {"usdt", "coin", "margin", "usdt"};
  const std::array<const char*, 4> no_margin_types = {"usdt", "coin", "usdt", "usdt"};
  const std::array<const char*, 4> usdt_only = {"usdt", "usdt", "usdt", "usdt"};
  const std::vector<RouteCase> cases = {
      {"createOrder", [](const BinanceUnified& c) { return c.create_order_request(); },
       {"/papi/v1/um/order", "/papi/v1/cm/order", "/papi/v1/margin/order", "/papi/v1/um/order"}, routed_types},
      {"getOrder", [](const BinanceUnified& c) { return c.order_request(1); },
       {"/papi/v1/um/order", "/papi/v1/cm/order", "/papi/v1/margin/order", "/papi/v1/um/order"}, routed_types},
      {"getOrderByClientId", [](const BinanceUnified& c) { return c.order_by_client_id_request("c"); },
       {"/papi/v1/um/order", "/papi/v1/cm/order", "/papi/v1/margin/order", "/papi/v1/um/order"}, routed_types},
      {"getOpenOrders", [](const BinanceUnified& c) { return c.open_orders_request(); },
       {"/papi/v1/um/openOrders", "/papi/v1/cm/openOrders", "/papi/v1/margin/openOrders", "/papi/v1/um/openOrders"},
       routed_types},
      {"getOrders", [](const BinanceUnified& c) { return c.orders_request(); },
       {"/papi/v1/um/allOrders", "/papi/v1/cm/allOrders", "/papi/v1/margin/allOrders", "/papi/v1/um/allOrders"},
       routed_types},
      {"orderTrade", [](const BinanceUnified& c) { return c.order_trade_request(); },
       {"/papi/v1/um/userTrades", "/papi/v1/cm/userTrades", "/papi/v1/margin/myTrades", "/papi/v1/um/userTrades"},
       routed_types},
      {"cancelOrder", [](const BinanceUnified& c) { return c.cancel_order_request(1); },
       {"/papi/v1/um/order", "/papi/v1/cm/order", "/papi/v1/margin/order", "/papi/v1/um/order"}, routed_types},
      {"positionMode", [](const BinanceUnified& c) { return c.position_mode_request(); },
       {"/papi/v1/um/positionSide/dual", "/papi/v1/cm/positionSide/dual", "/papi/v1/um/positionSide/dual",
        "/papi/v1/um/positionSide/dual"},
       no_margin_types},
      {"position", [](const BinanceUnified& c) { return c.position_request(); },
       {"/papi/v1/um/positionRisk", "/papi/v1/cm/positionRisk", "/papi/v1/um/positionRisk", "/papi/v1/um/positionRisk"},
       no_margin_types},
      {"balanceAndPosition", [](const BinanceUnified& c) { return c.position_and_balance_request(); },
       {"/papi/v1/um/account", "/papi/v1/cm/account", "/papi/v1/um/account", "/papi/v1/um/account"}, no_margin_types},
      {"adjustLeverage", [](const BinanceUnified& c) { return c.adjust_leverage_request(10); },
       {"/papi/v1/um/leverage", "/papi/v1/cm/leverage", "/papi/v1/um/leverage", "/papi/v1/um/leverage"},
       no_margin_types},
      {"fundDetails", [](const BinanceUnified& c) { return c.fund_history_request(); },
       {"/papi/v1/um/income", "/papi/v1/cm/income", "/papi/v1/um/income", "/papi/v1/um/income"}, no_margin_types},
      {"accountConfig", [](const BinanceUnified& c) { return c.account_conf_request(); },
       {"/papi/v1/um/accountConfig", "/papi/v1/um/accountConfig", "/papi/v1/um/accountConfig",
        "/papi/v1/um/accountConfig"},
       usdt_only},
      {"leverage", [](const BinanceUnified& c) { return c.leverage_request(); },
       {"/papi/v1/um/symbolConfig", "/papi/v1/um/symbolConfig", "/papi/v1/um/symbolConfig", "/papi/v1/um/symbolConfig"},
       usdt_only},
  };
  const std::array<const char*, 4> sub_types = {"usdt", "coin", "margin", "USDT"};
  for (const RouteCase& k : cases) {
    for (std::size_t i = 0; i < sub_types.size(); ++i) {
      Json built = k.build(*unified(sub_types[i]));
      EXPECT_EQ(built["sign_data"]["request_url"], k.paths[i]) << k.name << " on " << sub_types[i];
      EXPECT_EQ(built["send_data"]["forward"]["tradeType"], k.trade_types[i]) << k.name << " on " << sub_types[i];
    }
  }
}

TEST(BinanceUnifiedDescriptors, TheMarginFillsFeedIgnoresTheRoutingRule) {
  for (const char* sub_type : {"usdt", "coin", "margin", "other"}) {
    Json built = unified(sub_type)->cache_order_trade_request();
    EXPECT_EQ(built["sign_data"]["request_url"], "/papi/v1/margin/myTrades") << sub_type;
    EXPECT_EQ(built["send_data"]["forward"]["tradeType"], sub_type);
  }
}

std::string head(const char* method, const char* url, const char* verb, const char* path) {
  return std::string(R"({"method": ")") + method + R"(", "url": ")" + url +
         R"(", "sign_data": {"is_sign": true, "request_method": ")" + verb + R"(", "request_url": ")" + path + "\"";
}

TEST(BinanceUnifiedDescriptors, EachOrderOperationBuildsItsGoldenDescriptor) {
  auto c = unified("usdt");
  expect_golden({
      {"create order", c->create_order_request(Json{{"side", "BUY"}}, Json{{"orders", {{"isDual", "true"}}}}),
       head("createOrder", "/binance/unified/v6/createOrder", "POST", "/papi/v1/um/order") +
           R"(, "body": {"symbol": "ETHUSDT", "side": "BUY"}}, )"
           R"("send_data": {"orders": {"dbkey": "ethswapusdt:binance", )"
           R"("isDual": "true"}, "forward": {"tradeType": "usdt"}}})"},
      {"order", c->order_request(123, true, Json{{"forward", {{"filter", false}}}, {"orders", {{"x", 1}}}}),
       head("getOrder", "/binance/unified/v6/orderDetails", "GET", "/papi/v1/um/order") +
           R"(, "params": {"symbol": "ETHUSDT", "orderId": 123}}, )"
           R"("send_data": {"forward": {"tradeType": "usdt", "order_id": "123", "filter": true}}})"},
      {"order by client id", c->order_by_client_id_request("c-1", true),
       head("getOrderByClientId", "/binance/unified/v6/orderDetailsByClientId", "GET", "/papi/v1/um/order") +
           R"(, "params": {"symbol": "ETHUSDT", "origClientOrderId": "c-1"}}, )"
           R"("send_data": {"forward": {"tradeType": "usdt", "filter": true}}})"},
      {"open orders", c->open_orders_request(),
       head("getOpenOrders", "/binance/unified/v6/openOrders", "GET", "/papi/v1/um/openOrders") +
           R"(, "params": {"symbol": "ETHUSDT"}}, "send_data": {"forward": {"tradeType": "usdt"}}})"},
      {"orders", c->orders_request(),
       head("getOrders", "/binance/unified/v6/orders", "GET", "/papi/v1/um/allOrders") +
           R"(, "params": {"symbol": "ETHUSDT"}}, "send_data": {"forward": {"tradeType": "usdt"}}})"},
      {"fill cache page", c->cache_order_trade_request(500, Json{{"endTradeId", 0}}),
       head("cacheOrderTrade", "/binance/unified/v6/cacheOrderTrade", "GET", "/papi/v1/margin/myTrades") +
           R"(, "params": {"symbol": "ETHUSDT", "limit": 500, "fromId": 0}}, )"
           R"("send_data": {"isResponseData": "true", "forward": {"tradeType": "usdt"}}})"},
      {"fills of an order", c->order_trade_request(42),
       head("orderTrade", "/binance/unified/v6/orderTrade", "GET", "/papi/v1/um/userTrades") +
           R"(, "params": {"symbol": "ETHUSDT", "limit": 1000}}, )"
           R"("send_data": {"isResponseData": "true", "forward": {"tradeType": "usdt", "filterOrderId": 42}}})"},
      {"cancel", c->cancel_order_request(7),
       head("cancelOrder", "/binance/unified/v6/cancelOrder", "DELETE", "/papi/v1/um/order") +
           R"(, "params": {"symbol": "ETHUSDT", "orderId": 7}}, )"
           R"("send_data": {"orders": {"orderid": [7]}, "forward": {"tradeType": "usdt"}}})"},
  });
}

TEST(BinanceUnifiedDescriptors, PlacementAndLookupMergeOnlyMapsFromExtra) {
  auto c = unified("coin");
  struct Case {
    const char* name;
    Json params;
    Json extra;
    const char* body;
    const char* send_data;
  };
  const std::vector<Case> cases = {
      {"no params", nullptr, nullptr, R"({"symbol": "ETHUSDT"})",
       R"({"orders": {"dbkey": "ethswapusdt:binance"}, "forward": {"tradeType": "coin"}})"},
      {"params replace the symbol", Json{{"symbol", "BTCUSD_PERP"}}, nullptr, R"({"symbol": "BTCUSD_PERP"})",
       R"({"orders": {"dbkey": "ethswapusdt:binance"}, "forward": {"tradeType": "coin"}})"},
      {"hints that are no maps are ignored", nullptr, Json{{"orders", Json::array({1})}, {"forward", 3}},
       R"({"symbol": "ETHUSDT"})", R"({"orders": {"dbkey": "ethswapusdt:binance"}, "forward": {"tradeType": "coin"}})"},
      {"extra's tradeType replaces the routed one", nullptr, Json{{"forward", {{"tradeType", "usdt"}, {"k", 1}}}},
       R"({"symbol": "ETHUSDT"})",
       R"({"orders": {"dbkey": "ethswapusdt:binance"}, "forward": {"tradeType": "usdt", "k": 1}})"},
  };
  for (const Case& k : cases) {
    Json built = c->create_order_request(k.params, k.extra);
    EXPECT_EQ(text(built["sign_data"]["body"]), k.body) << k.name;
    EXPECT_EQ(text(built["send_data"]), k.send_data) << k.name;
  }
  EXPECT_EQ(text(c->order_request("5")["send_data"]), R"({"forward": {"tradeType": "coin", "order_id": "5"}})");
  EXPECT_EQ(text(c->order_trade_request()["send_data"]["forward"]), R"({"tradeType": "coin"})");
}

TEST(BinanceUnifiedDescriptors, EachAccountOperationBuildsItsGoldenDescriptor) {
  auto c = unified("usdt");
  expect_golden({
      {"account configuration", c->account_conf_request(),
       head("accountConfig", "/binance/unified/v6/accountConfig", "GET", "/papi/v1/um/accountConfig") +
           R"(}, "send_data": {"forward": {"tradeType": "usdt"}}})"},
      {"position mode", c->position_mode_request(),
       head("positionMode", "/binance/unified/v6/positionMode", "GET", "/papi/v1/um/positionSide/dual") +
           R"(}, "send_data": {"forward": {"tradeType": "usdt"}}})"},
      {"balance", c->balance_request("usdt,bnb"),
       head("balance", "/binance/unified/v6/account", "GET", "/papi/v1/account") +
           R"(}, "send_data": {"forward": {"rateCoin": "usdt,bnb"}}})"},
      {"position", c->position_request(Json{{"forward", {{"symbol", "ETHUSDT,BTCUSDT"}}}, {"orders", {{"o", 1}}}}),
       head("position", "/binance/unified/v6/position", "GET", "/papi/v1/um/positionRisk") +
           R"(, "params": {}}, "send_data": {"forward": {"tradeType": "usdt", "symbol": "ETHUSDT,BTCUSDT"}, )"
           R"("orders": {"o": 1}}})"},
      {"positions with balances", c->position_and_balance_request(),
       head("balanceAndPosition", "/binance/unified/v6/balanceAndPosition", "GET", "/papi/v1/um/account") +
           R"(}, "send_data": {"forward": {"tradeType": "usdt", "symbol": "ETHUSDT"}}})"},
      {"leverage", c->leverage_request(),
       head("leverage", "/binance/unified/v6/leverage", "GET", "/papi/v1/um/symbolConfig") +
           R"(, "params": {"symbol": "ETHUSDT"}}, "send_data": {"forward": {"tradeType": "usdt"}}})"},
      {"trade fee", c->trade_fee_request(),
       head("getTradeFee", "/binance/unified/v6/getTradeFee", "GET", "/papi/v1/um/commissionRate") +
           R"(, "params": {"symbol": "ETHUSDT"}}, "send_data": {"forward": {"tradeType": "usdt"}}})"},
      {"funding rate, public", c->fund_ratio_request(),
       R"({"method": "getFundRatio", "url": "/binance/usd/v6/getFundRatio", "sign_data": {"is_sign": false, )"
       R"("request_method": "GET", "request_url": "/fapi/v1/premiumIndex"}, )"
       R"("send_data": {"forward": {"params": "symbol=ETHUSDT"}}})"},
      {"change of leverage", c->adjust_leverage_request(20.0),
       head("adjustLeverage", "/binance/unified/v6/adjustLeverage", "POST", "/papi/v1/um/leverage") +
           R"(, "body": {"symbol": "ETHUSDT", "leverage": 20}}, "send_data": {"forward": {"tradeType": "usdt"}}})"},
      {"funding income", c->fund_history_request(),
       head("fundDetails", "/binance/unified/v6/fundDetails", "GET", "/papi/v1/um/income") +
           R"(, "params": {"symbol": "ETHUSDT", "incomeType": "FUNDING_FEE"}}, )"
           R"("send_data": {"forward": {"tradeType": "usdt"}}})"},
  });
}

TEST(BinanceUnifiedDescriptors, TheSubTypeChangesTheFormOfFeesFundingAndBalances) {
  expect_golden({
      {"fees on margin take the margin relay and no hints", unified("margin")->trade_fee_request(),
       head("getTradeFee", "/binance/margin/v6/getTradeFee", "GET", "/sapi/v1/asset/tradeFee") +
           R"(, "params": {"symbol": "ETHUSDT"}}})"},
      {"fees on coin", unified("coin")->trade_fee_request(),
       head("getTradeFee", "/binance/unified/v6/getTradeFee", "GET", "/papi/v1/cm/commissionRate") +
           R"(, "params": {"symbol": "ETHUSDT"}}, "send_data": {"forward": {"tradeType": "coin"}}})"},
      {"funding on coin", unified("coin")->fund_ratio_request(),
       R"({"method": "getFundRatio", "url": "/binance/coin/v6/getFundRatio", "sign_data": {"is_sign": false, )"
       R"("request_method": "GET", "request_url": "/dapi/v1/premiumIndex"}, )"
       R"("send_data": {"forward": {"params": "symbol=ETHUSDT"}}})"},
      {"funding on margin is the USD-M one", unified("margin")->fund_ratio_request(),
       R"({"method": "getFundRatio", "url": "/binance/usd/v6/getFundRatio", "sign_data": {"is_sign": false, )"
       R"("request_method": "GET", "request_url": "/fapi/v1/premiumIndex"}, )"
       R"("send_data": {"forward": {"params": "symbol=ETHUSDT"}}})"},
      {"balance on margin without arguments", unified("margin")->balance_request(),
       head("balance", "/binance/unified/v6/balance", "GET", "/papi/v1/balance") +
           R"(}, "send_data": {"forward": {"coin": null, "classic": "unified"}}})"},
      {"balance on coin without arguments", unified("coin")->balance_request(),
       head("balance", "/binance/unified/v6/account", "GET", "/papi/v1/account") +
           R"(}, "send_data": {"forward": {"rateCoin": ""}}})"},
      {"a position without extra", unified("coin")->position_request(),
       head("position", "/binance/unified/v6/position", "GET", "/papi/v1/cm/positionRisk") +
           R"(, "params": {}}, "send_data": {"forward": {"tradeType": "coin"}}})"},
  });
  EXPECT_EQ(unified("margin")->balance_request("x", "eth,usdt")["send_data"]["forward"]["coin"], "eth,usdt");
  // extra's tradeType wins over the side's.
  EXPECT_EQ(unified("coin")->position_request(Json{{"forward", {{"tradeType", "usdt"}}}})["send_data"]["forward"],
            (Json{{"tradeType", "usdt"}}));
}

TEST(BinanceUnifiedDescriptors, TheFundingQueryTextIsFormEncoded) {
  // A symbol is sent as one query value however it is written.
  EXPECT_EQ(unified("usdt", nullptr, "BTC USD&x=1")->fund_ratio_request()["send_data"]["forward"]["params"],
            "symbol=BTC+USD%26x%3D1");
  EXPECT_EQ(unified("usdt", nullptr, "1000PEPEUSDT")->fund_ratio_request()["send_data"]["forward"]["params"],
            "symbol=1000PEPEUSDT");
}

TEST(BinanceUnifiedDescriptors, LeverageIsAWholeNumberOrNothingIsSent) {
  auto c = unified("usdt");
  struct Case {
    Json leverage;
    std::int64_t sent;
  };
  for (const Case& k : std::vector<Case>{{20.0, 20}, {12.9, 12}, {"15", 15}, {" 7 ", 7}, {125, 125}, {-3.5, -3}}) {
    EXPECT_EQ(c->adjust_leverage_request(k.leverage)["sign_data"]["body"]["leverage"], k.sent) << k.leverage;
  }
  for (const Json& bad : {Json("abc"), Json("12.5"), Json(nullptr), Json(1e300), Json(Json::array())}) {
    EXPECT_THROW(c->adjust_leverage_request(bad), std::invalid_argument) << bad;
  }
}

class BinanceUnifiedTest : public binance_test_support::ChannelFixture {};

TEST_F(BinanceUnifiedTest, FourAccountReadsAndTwoOrderRequestsGoInMultiAccountMode) {
  auto c = unified("coin", channel);
  channel->reply(Json{{"positions", Json::array()}});
  EXPECT_EQ(run(c->get_position()), (Json{{"positions", Json::array()}}));
  run(c->get_account_conf());
  run(c->get_position_mode());
  run(c->get_balance());
  run(c->get_position_and_balance());
  run(c->get_leverage());
  run(c->create_order());
  run(c->get_order(1));
  run(c->get_order_by_client_id("c"));
  run(c->get_open_orders());
  run(c->get_orders());
  run(c->cache_order_trade());
  run(c->get_order_trade());
  run(c->cancel_order(1));
  run(c->get_trade_fee());
  run(c->get_fund_ratio());
  run(c->adjust_leverage(5));
  run(c->get_fund_history());
  ASSERT_EQ(channel->calls.size(), 18u);
  const std::vector<std::string> multi = {"position", "accountConfig", "positionMode", "account", "orderDetails",
                                          "cancelOrder"};
  for (const auto& call : channel->calls) {
    const std::string url = call.data["url"];
    const std::string last = url.substr(url.rfind('/') + 1);
    const bool want = std::find(multi.begin(), multi.end(), last) != multi.end();
    EXPECT_EQ(call.data.contains("accMultiMode"), want) << url;
    EXPECT_EQ(call.data["market"], "binance") << url;
    EXPECT_EQ(call.data["send_data"]["origin"], "quant") << url;
  }
  // A leverage that is no whole number fails before anything is sent.
  EXPECT_THROW(run(c->adjust_leverage("x")), std::invalid_argument);
  EXPECT_EQ(channel->calls.size(), 18u);
}

}  // namespace
