#include "exchange_v2/binance/v1/binance_v1_future.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "exchange_v2/binance/v1/binance_test_support.h"
#include "exchange_v2/binance/v1/binance_v1_coin.h"
#include "exchange_v2/binance/v1/binance_v1_coin_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_usd.h"
#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"
#include "market_test_support.h"

namespace {

using binance_test_support::text;
using exceptions::common_exception::CommonException;
using exchange_v2::binance::v1::binance_v1_coin::BinanceCoin;
using exchange_v2::binance::v1::binance_v1_coin_websocket::BinanceCoinWs;
using exchange_v2::binance::v1::binance_v1_future::BinanceFuture;
using exchange_v2::binance::v1::binance_v1_usd::BinanceUsd;
using exchange_v2::binance::v1::binance_v1_usdt_websocket::BinanceUsdWs;
using lib::Json;

using Channel = std::shared_ptr<lib::request_channel::RequestChannel>;

std::shared_ptr<BinanceCoin> coin(Channel channel = nullptr) {
  return std::make_shared<BinanceCoin>(std::move(channel), Json("btc_usd:binance"), "BTCUSDT", "key-7");
}
std::shared_ptr<BinanceUsd> usd(Channel channel = nullptr) {
  return std::make_shared<BinanceUsd>(std::move(channel), Json("btc_usd:binance"), "BTCUSDT", "key-7");
}

// The two products as columns: what the placeholders of an expected text stand for.
struct Product {
  const char* name;
  std::function<std::shared_ptr<BinanceFuture>(Channel)> make;
  const char* relay;
  const char* api;
  const char* trade_type;
};

const std::vector<Product>& products() {
  static const std::vector<Product> both = {
      {"COIN-M", [](Channel c) { return std::shared_ptr<BinanceFuture>(coin(std::move(c))); }, "/binance/coin/v6",
       "/dapi/v1", "coin"},
      {"USD-M", [](Channel c) { return std::shared_ptr<BinanceFuture>(usd(std::move(c))); }, "/binance/usd/v6",
       "/fapi/v1", "usd"},
  };
  return both;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string fill(std::string text, const Product& product) {
  text = replace_all(std::move(text), "{relay}", product.relay);
  text = replace_all(std::move(text), "{api}", product.api);
  return replace_all(std::move(text), "{type}", product.trade_type);
}

// The opening of a signed descriptor as it leaves the engine.
std::string head(const std::string& relay_name, const char* verb, const std::string& path) {
  return R"({"method": "forward", "url": "{relay}/)" + relay_name +
         R"(", "sign_data": {"is_sign": true, "request_method": ")" + verb + R"(", "request_url": ")" + path + "\"";
}
// What the request base adds after the operation's own keys; a descriptor
// without send_data gets one holding only the origin tag, at its end.
std::string tail(bool multi, bool has_send_data = true) {
  std::string out = multi ? R"(, "accMultiMode": true)" : "";
  out += R"(, "api_key_id": "key-7", "market": "binance", "trade_type": "{type}", "version": "v2")";
  if (!has_send_data) out += R"(, "send_data": {"origin": "quant"})";
  return out + "}";
}

using Call = std::function<asio::awaitable<Json>(BinanceFuture&)>;

struct Row {
  std::string name;
  Call call;
  std::string expected;
  std::string usd_expected = "";  // when the USD-M text is not the COIN-M one with its prefixes
};

class BinanceFutureTest : public binance_test_support::ChannelFixture {};

TEST(BinanceFutureConstruction, EachClassTagsItsProductAndOpensNothing) {
  for (const Product& product : products()) {
    auto made = product.make(nullptr);
    EXPECT_EQ(made->trade_type, product.trade_type) << product.name;
    EXPECT_EQ(made->market, "binance") << product.name;
    EXPECT_EQ(made->symbol, "BTCUSDT") << product.name;
    EXPECT_EQ(made->identifier, "btc_usd:binance") << product.name;
    EXPECT_EQ(made->api_key_id, "key-7") << product.name;
    EXPECT_EQ(made->request_origin, "quant") << product.name;
    EXPECT_FALSE(made->sub_market) << product.name;
    EXPECT_FALSE(made->socket) << product.name;
    EXPECT_FALSE(made->market_socket) << product.name;
    EXPECT_TRUE(made->market_ws_handler.empty()) << product.name;
  }
}

TEST_F(BinanceFutureTest, EveryOperationLeavesTheEngineAsItsGoldenText) {
  const Json params = Json::parse(
      R"({"side": "BUY", "positionSide": "LONG", "type": "LIMIT", "timeInForce": "GTC", "quantity": "1",)"
      R"( "price": "20000.5", "newClientOrderId": "x-1"})");
  const Json extra = Json::parse(R"({"orders": {"isDual": "true"}, "forward": {"k": 1}})");
  const Json coins = Json::parse(R"({"forward": {"coin": "BTC,USDT", "filterPosition": "1"}})");
  const std::vector<Row> rows = {
      {"create_order", [&](BinanceFuture& c) { return c.create_order(params, extra); },
       head("createOrder", "POST", "{api}/order") +
           R"(, "body": {"symbol": "BTCUSDT", "side": "BUY", "positionSide": "LONG", "type": "LIMIT", )"
           R"("timeInForce": "GTC", "quantity": "1", "price": "20000.5", "newClientOrderId": "x-1"}}, )"
           R"("send_data": {"orders": {"dbkey": "btc_usd:binance", "isDual": "true"}, "forward": {"k": 1}, )"
           R"("origin": "quant"})" +
           tail(false)},
      {"get_order", [](BinanceFuture& c) { return c.get_order(123); },
       head("orderDetails", "GET", "{api}/order") +
           R"(, "params": {"symbol": "BTCUSDT", "orderId": 123}}, )"
           R"("send_data": {"forward": {"order_id": "123"}, "origin": "quant"})" +
           tail(true)},
      {"get_order_by_client_id", [](BinanceFuture& c) { return c.get_order_by_client_id("c-1"); },
       head("orderDetailsByClientId", "GET", "{api}/order") +
           R"(, "params": {"symbol": "BTCUSDT", "origClientOrderId": "c-1"}})" + tail(false, false)},
      {"get_order_by_client_id filtered", [](BinanceFuture& c) { return c.get_order_by_client_id("c-1", true); },
       head("orderDetailsByClientId", "GET", "{api}/order") +
           R"(, "params": {"symbol": "BTCUSDT", "origClientOrderId": "c-1"}}, )"
           R"("send_data": {"forward": {"filter": true}, "origin": "quant"})" +
           tail(false)},
      {"get_open_orders", [](BinanceFuture& c) { return c.get_open_orders(); },
       head("openOrders", "GET", "{api}/openOrders") + R"(, "params": {"symbol": "BTCUSDT"}})" + tail(false, false)},
      {"get_orders", [](BinanceFuture& c) { return c.get_orders(); },
       head("orders", "GET", "{api}/allOrders") + R"(, "params": {"symbol": "BTCUSDT"}})" + tail(false, false)},
      {"get_order_trade", [](BinanceFuture& c) { return c.get_order_trade(); },
       head("orderTrade", "GET", "{api}/userTrades") +
           R"(, "params": {"symbol": "BTCUSDT"}}, "send_data": {"isResponseData": "true", "origin": "quant"})" +
           tail(false)},
      {"get_order_trade of an order", [](BinanceFuture& c) { return c.get_order_trade(55); },
       head("orderTrade", "GET", "{api}/userTrades") +
           R"(, "params": {"symbol": "BTCUSDT", "orderId": 55}}, )"
           R"("send_data": {"isResponseData": "true", "origin": "quant"})" +
           tail(false)},
      {"cancel_order", [](BinanceFuture& c) { return c.cancel_order(7); },
       head("cancelOrder", "DELETE", "{api}/order") +
           R"(, "params": {"symbol": "BTCUSDT", "orderId": 7}}, )"
           R"("send_data": {"orders": {"orderid": [7]}, "origin": "quant"})" +
           tail(true)},
      {"get_position_mode", [](BinanceFuture& c) { return c.get_position_mode(); },
       head("positionMode", "GET", "{api}/positionSide/dual") + "}" + tail(true, false)},
      {"adjust_margin_mode", [](BinanceFuture& c) { return c.adjust_margin_mode("isolated"); },
       head("setMarginMode", "POST", "{api}/marginType") +
           R"(, "body": {"symbol": "BTCUSDT", "marginType": "ISOLATED"}})" + tail(false, false)},
      {"get_balance", [&](BinanceFuture& c) { return c.get_balance(coins); },
       head("balance", "GET", "/dapi/v1/account") +
           R"(}, "send_data": {"forward": {"symbol": "BTCUSDT", "coin": "BTC,USDT", "filterPosition": "1"}, )"
           R"("origin": "quant"})" +
           tail(true),
       head("balance", "GET", "/fapi/v3/account") +
           R"(}, "send_data": {"forward": {"symbol": "BTCUSDT", "version": "v2", "coin": "BTC,USDT", )"
           R"("filterPosition": "1"}, "origin": "quant"})" +
           tail(true)},
      {"get_position", [](BinanceFuture& c) { return c.get_position(); },
       head("position", "GET", "/dapi/v1/positionRisk") + R"(, "params": {}})" + tail(true, false),
       head("position", "GET", "/fapi/v3/positionRisk") +
           R"(, "params": {}}, "send_data": {"forward": {"version": "v2"}, "origin": "quant"})" + tail(true)},
      {"get_all_positions", [](BinanceFuture& c) { return c.get_all_positions(); },
       head("position", "GET", "/dapi/v1/positionRisk") + "}" + tail(true, false),
       head("position", "GET", "/fapi/v2/positionRisk") + "}" + tail(true, false)},
      {"get_all_positions of a contract", [](BinanceFuture& c) { return c.get_all_positions("ETHUSD_PERP"); },
       head("position", "GET", "/dapi/v1/positionRisk") +
           R"(}, "send_data": {"forward": {"symbol": "ETHUSD_PERP"}, "origin": "quant"})" + tail(true),
       head("position", "GET", "/fapi/v2/positionRisk") +
           R"(}, "send_data": {"forward": {"symbol": "ETHUSD_PERP"}, "origin": "quant"})" + tail(true)},
      {"get_trade_fee", [](BinanceFuture& c) { return c.get_trade_fee(); },
       head("getTradeFee", "GET", "{api}/commissionRate") + R"(, "params": {"symbol": "BTCUSDT"}})" +
           tail(false, false)},
      {"get_fund_ratio", [](BinanceFuture& c) { return c.get_fund_ratio(); },
       R"({"method": "forward", "url": "{relay}/getFundRatio", "sign_data": {"is_sign": false, )"
       R"("request_method": "GET", "request_url": "{api}/premiumIndex"}, )"
       R"("send_data": {"forward": {"params": "symbol=BTCUSDT"}, "origin": "quant"})" +
           tail(false)},
      {"adjust_leverage", [](BinanceFuture& c) { return c.adjust_leverage(20.7); },
       head("adjustLeverage", "POST", "{api}/leverage") + R"(, "body": {"symbol": "BTCUSDT", "leverage": 20}})" +
           tail(false, false)},
      {"get_fund_history", [](BinanceFuture& c) { return c.get_fund_history(); },
       head("fundDetails", "GET", "{api}/income") +
           R"(, "params": {"symbol": "BTCUSDT", "incomeType": "FUNDING_FEE"}})" + tail(false, false)},
  };
  for (const Product& product : products()) {
    auto client = product.make(channel);
    for (const Row& row : rows) {
      channel->reply(Json{{"answer", row.name}});
      EXPECT_EQ(run(row.call(*client)), (Json{{"answer", row.name}})) << row.name;
      const std::string& expected = product.trade_type == std::string("usd") && !row.usd_expected.empty()
                                        ? row.usd_expected
                                        : row.expected;
      EXPECT_EQ(channel->calls.back().text, fill(expected, product)) << product.name << " " << row.name;
    }
  }
}

TEST_F(BinanceFutureTest, EachClassHasItsOwnAccountConfigurationAndUsdHasItsOwnReads) {
  const Product& coin_m = products()[0];
  const Product& usd_m = products()[1];
  run(coin(channel)->get_account_conf());
  EXPECT_EQ(channel->calls.back().text,
            fill(R"({"method": "forward", "url": "/binance/v6/account", "sign_data": {"is_sign": true, )"
                 R"("request_method": "GET", "request_url": "/sapi/v1/portfolio/account"})" +
                     tail(true, false),
                 coin_m));
  auto u = usd(channel);
  const std::vector<std::pair<std::function<asio::awaitable<Json>()>, std::string>> own = {
      {[&] { return u->get_account_conf(); },
       head("account", "GET", "/fapi/v1/accountConfig") + "}" + tail(true, false)},
      {[&] { return u->get_leverage(); },
       head("leverage", "GET", "/fapi/v1/symbolConfig") + R"(, "params": {"symbol": "BTCUSDT"}})" +
           tail(false, false)},
      {[&] { return u->get_multi_margin(); },
       head("multiAssetsMargin", "GET", "/fapi/v1/multiAssetsMargin") + "}" + tail(false, false)},
  };
  for (const auto& [call, expected] : own) {
    run(call());
    EXPECT_EQ(channel->calls.back().text, fill(expected, usd_m));
  }
}

TEST_F(BinanceFutureTest, OnlyTheSixReadsOfOneAccountGoInMultiAccountMode) {
  for (const Product& product : products()) {
    auto client = product.make(channel);
    channel->calls.clear();
    run(client->get_account_conf());
    run(client->get_position_mode());
    run(client->adjust_margin_mode("cross"));
    run(client->get_balance());
    run(client->get_position());
    run(client->create_order());
    run(client->get_order(1));
    run(client->get_order_by_client_id("c"));
    run(client->get_open_orders());
    run(client->get_all_positions());
    run(client->get_orders());
    run(client->get_order_trade());
    run(client->cancel_order(1));
    run(client->get_trade_fee());
    run(client->get_fund_ratio());
    run(client->adjust_leverage(5));
    run(client->get_fund_history());
    if (auto* u = dynamic_cast<BinanceUsd*>(client.get())) {
      run(u->get_leverage());
      run(u->get_multi_margin());
    }
    // By the last part of the relay path: getOrder is "orderDetails"; the
    // account configuration is "account"; every position read is "position".
    const std::vector<std::string> multi = {"orderDetails", "cancelOrder", "positionMode", "balance", "position",
                                            "account"};
    for (const auto& call : channel->calls) {
      const std::string url = call.data["url"];
      const std::string last = url.substr(url.rfind('/') + 1);
      const bool want = std::find(multi.begin(), multi.end(), last) != multi.end();
      EXPECT_EQ(call.data.contains("accMultiMode"), want) << product.name << " " << url;
      EXPECT_EQ(call.data["method"], "forward") << url;
    }
    EXPECT_EQ(channel->calls.size(), product.trade_type == std::string("usd") ? 19u : 17u);
  }
}

// Valid leverages are descriptor cases; these fail before any descriptor exists.
TEST(BinanceFutureDescriptors, ALeverageThatHoldsNoWholeNumberIsRefused) {
  for (const Product& product : products()) {
    auto client = product.make(nullptr);
    for (const Json& bad : {Json("20.5"), Json("x"), Json(nullptr), Json(1e300), Json::object()}) {
      EXPECT_THROW(client->describe(exchange_v2::common::request_table::Op::adjust_leverage, {{"leverage", bad}}), std::invalid_argument) << bad;
    }
  }
}

TEST(BinanceFutureDescriptors, APlacementLineNamesTheClassTheOriginTheClientIdAndThePair) {
  auto c = coin();
  auto u = usd();
  EXPECT_EQ(c->create_order_line(Json{{"newClientOrderId", "x-1"}}),
            "[BinanceCoin] create_order origin=quant, newClientOrderId=x-1, dbkey=btc_usd:binance");
  EXPECT_EQ(u->create_order_line(Json::object()),
            "[BinanceUsd] create_order origin=quant, newClientOrderId=None, dbkey=btc_usd:binance");
  u->request_origin = std::nullopt;
  EXPECT_EQ(u->create_order_line(Json{{"newClientOrderId", 17}}),
            "[BinanceUsd] create_order origin=None, newClientOrderId=17, dbkey=btc_usd:binance");
}

TEST_F(BinanceFutureTest, FailuresOfTheHostReachTheCallerAndALeverageThatIsNoNumberSendsNothing) {
  for (const Product& product : products()) {
    auto client = product.make(channel);
    channel->raise(10002, nullptr, "order does not exist");
    try {
      run(client->get_order(5));
      ADD_FAILURE() << "no refusal";
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10002);
      EXPECT_EQ(e.get_message(), "order does not exist");
    }
    const std::size_t sent = channel->calls.size();
    EXPECT_THROW(run(client->adjust_leverage("many")), std::invalid_argument);
    EXPECT_EQ(channel->calls.size(), sent);
  }
}

class BinanceFutureLogTest : public binance_market_test::MarketTest {};

TEST_F(BinanceFutureLogTest, APlacementIsTracedInTheInfoLogBeforeItIsSent) {
  auto client = usd(channel);
  channel->fallback = nullptr;
  run(client->create_order(Json{{"newClientOrderId", "abc"}}));
  ASSERT_EQ(channel->calls.size(), 1u);
  const std::string line = "[BinanceUsd] create_order origin=quant, newClientOrderId=abc, dbkey=btc_usd:binance";
  EXPECT_EQ(log_count("info.log", line), 1);
}

// Joining and leaving the product's shared public socket.
class BinanceFutureSocketTest : public binance_market_test::MarketTest {};

TEST_F(BinanceFutureSocketTest, ClientsOfOneClassShareOneSocketThatClosesWithItsLastUser) {
  run([&]() -> asio::awaitable<void> {
    auto coin_socket = offline_socket<BinanceCoinWs>();
    auto usd_socket = offline_socket<BinanceUsdWs>();
    auto first = joined(coin(channel));
    auto second = joined(std::make_shared<BinanceCoin>(channel, Json("eth_usd:binance"), "ETHUSD_PERP", "key-8"));
    auto other = joined(usd(channel));
    auto idle = joined(coin(channel));
    for (auto* client : {static_cast<BinanceFuture*>(first.get()), static_cast<BinanceFuture*>(second.get()),
                         static_cast<BinanceFuture*>(other.get())}) {
      client->sub_market = true;
      client->init_socket();
      client->init_socket();  // a second call joins nothing more
    }
    // Without a market-data subscribe only the host's socket is joined.
    idle->init_socket();
    EXPECT_TRUE(idle->socket);
    EXPECT_FALSE(idle->market_socket);
    EXPECT_EQ(first->market_socket, coin_socket);
    EXPECT_EQ(second->market_socket, coin_socket);
    EXPECT_EQ(other->market_socket, usd_socket);
    EXPECT_EQ(sockets().all_class.at("binance_coin_ws").at("").size(), 3u);
    leave_socket<BinanceCoinWs>();
    leave_socket<BinanceUsdWs>();
    // Closing a client that never joined leaves the others' socket open.
    idle->close();
    first->close();
    EXPECT_FALSE(first->socket);
    EXPECT_TRUE(registered<BinanceCoinWs>());
    EXPECT_TRUE(coin_socket->run_state);
    second->close();
    EXPECT_FALSE(registered<BinanceCoinWs>());
    EXPECT_FALSE(coin_socket->run_state);
    EXPECT_TRUE(registered<BinanceUsdWs>());
    other->close();
    EXPECT_FALSE(registered<BinanceUsdWs>());
    co_return;
  }());
}

}  // namespace
