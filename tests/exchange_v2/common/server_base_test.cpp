#include "exchange_v2/common/server_base.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "support/fake_channel.h"
#include "support/loop_runner.h"

namespace {

using exceptions::common_exception::CommonException;
using exchange_v2::common::server_base::ServerBase;
using lib::Json;
using support::FakeChannel;

std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

class ServerBaseTest : public ::testing::Test {
 protected:
  std::shared_ptr<ServerBase> client(std::optional<std::string> api_key_id = "key-7", std::string market = "binance",
                                     std::string trade_type = "spot") {
    auto made = std::make_shared<ServerBase>(channel, Json("ethswapusdt:binance"), std::move(api_key_id));
    made->market = std::move(market);
    made->trade_type = std::move(trade_type);
    return made;
  }
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return support::run_on(loop, std::move(coroutine));
  }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
};

TEST_F(ServerBaseTest, ConstructionSetsTheDefaultsAndSendsNothing) {
  auto made = std::make_shared<ServerBase>(channel, Json("btcspotusdt:okex"), std::nullopt);
  EXPECT_EQ(made->identifier, "btcspotusdt:okex");
  EXPECT_EQ(made->api_key_id, std::nullopt);
  EXPECT_EQ(made->trade_type, "spot");
  EXPECT_EQ(made->market, "");
  EXPECT_EQ(made->request_origin, "quant");
  EXPECT_EQ(made->socket, nullptr);
  EXPECT_TRUE(channel->calls.empty());
}

struct CompletionCase {
  const char* name;
  Json descriptor;
  std::optional<std::string> api_key_id;
  std::optional<std::string> origin;
  const char* expected;
};

TEST_F(ServerBaseTest, SendRequestCompletesTheDescriptorInOrder) {
  const std::vector<CompletionCase> cases = {
      {"balance gets accMultiMode and the origin inside its own send_data",
       Json{{"method", "balance"}, {"url", "/binance/v6/balance"}, {"sign_data", {{"is_sign", true}}},
            {"send_data", Json::object()}},
       "key-7", "quant",
       R"({"method": "forward", "url": "/binance/v6/balance", "sign_data": {"is_sign": true}, )"
       R"("send_data": {"origin": "quant"}, "accMultiMode": true, "api_key_id": "key-7", "market": "binance", )"
       R"("trade_type": "spot", "version": "v2"})"},
      {"createOrder has no accMultiMode; a missing send_data is added last",
       Json{{"method", "createOrder"}, {"url", "/binance/v6/createOrder"}}, "key-7", "quant:dca",
       R"({"method": "forward", "url": "/binance/v6/createOrder", "api_key_id": "key-7", "market": "binance", )"
       R"("trade_type": "spot", "version": "v2", "send_data": {"origin": "quant:dca"}})"},
      {"without a method the descriptor still leaves as forward",
       Json{{"url", "/x"}}, "key-7", "quant",
       R"({"url": "/x", "api_key_id": "key-7", "market": "binance", "trade_type": "spot", "version": "v2", )"
       R"("method": "forward", "send_data": {"origin": "quant"}})"},
      {"an account already given stays, even empty; market and product are replaced",
       Json{{"method", "getOrder"}, {"api_key_id", ""}, {"market", "okex"}, {"trade_type", "usd"}}, "key-7",
       "quant",
       R"({"method": "forward", "api_key_id": "", "market": "binance", "trade_type": "spot", "accMultiMode": true, )"
       R"("version": "v2", "send_data": {"origin": "quant"}})"},
      {"a null account is filled, a client without one adds none",
       Json{{"method", "position"}, {"api_key_id", nullptr}}, std::nullopt, "quant",
       R"({"method": "forward", "api_key_id": null, "accMultiMode": true, "market": "binance", )"
       R"("trade_type": "spot", "version": "v2", "send_data": {"origin": "quant"}})"},
      {"an own origin is replaced, orders stay",
       Json{{"method", "cancelOrder"}, {"send_data", {{"origin", "mine"}, {"orders", {{"orderid", {"1"}}}}}}},
       "key-7", "quant",
       R"({"method": "forward", "send_data": {"origin": "quant", "orders": {"orderid": ["1"]}}, )"
       R"("accMultiMode": true, "api_key_id": "key-7", "market": "binance", "trade_type": "spot", "version": "v2"})"},
      {"a null send_data becomes the origin map in place",
       Json{{"method", "account"}, {"send_data", nullptr}}, "key-7", "quant",
       R"({"method": "forward", "send_data": {"origin": "quant"}, "accMultiMode": true, "api_key_id": "key-7", )"
       R"("market": "binance", "trade_type": "spot", "version": "v2"})"},
      {"without an origin tag send_data is left alone, even when it is no map",
       Json{{"method", "getOpenOrders"}, {"send_data", Json::array({1})}}, "key-7", std::nullopt,
       R"({"method": "forward", "send_data": [1], "api_key_id": "key-7", "market": "binance", )"
       R"("trade_type": "spot", "version": "v2"})"},
      {"without an origin tag no send_data is added",
       Json{{"method", "orderTrade"}}, "key-7", std::nullopt,
       R"({"method": "forward", "api_key_id": "key-7", "market": "binance", "trade_type": "spot", "version": "v2"})"},
  };
  for (const CompletionCase& c : cases) {
    SCOPED_TRACE(c.name);
    channel->calls.clear();
    channel->reply(Json{{"ok", 1}});
    auto made = client(c.api_key_id);
    made->request_origin = c.origin;
    const Json answer = run(made->send_request(c.descriptor));
    EXPECT_EQ(answer, (Json{{"ok", 1}}));
    ASSERT_EQ(channel->calls.size(), 1u);
    EXPECT_EQ(channel->calls[0].text, c.expected);
    EXPECT_EQ(channel->calls[0].data_type, "data");
    EXPECT_EQ(channel->calls[0].timeout, std::nullopt);
  }
}

TEST_F(ServerBaseTest, ExactlyTheEightAccountOperationsGetAccMultiMode) {
  auto made = client();
  const std::vector<std::string> with = {"orderDetails", "cancelOrder", "balance",       "position",
                                         "getOrder",     "accountConfig", "positionMode", "account"};
  const std::vector<std::string> without = {"createOrder", "getOpenOrders", "getOrders", "orderTrade",
                                            "Balance",     "balance ",      "forward"};
  for (const auto& method : with) {
    Json descriptor = {{"method", method}};
    made->complete_request(descriptor);
    EXPECT_EQ(descriptor.value("accMultiMode", Json()), true) << method;
  }
  for (const auto& method : without) {
    Json descriptor = {{"method", method}};
    made->complete_request(descriptor);
    EXPECT_FALSE(descriptor.contains("accMultiMode")) << method;
  }
  Json numeric = {{"method", 5}};
  made->complete_request(numeric);
  EXPECT_FALSE(numeric.contains("accMultiMode"));
}

TEST_F(ServerBaseTest, MalformedDescriptorsAreRefusedBeforeSending) {
  auto made = client();
  EXPECT_THROW(run(made->send_request(Json::array({1, 2}))), std::invalid_argument);
  EXPECT_THROW(run(made->send_request(Json{{"method", "balance"}, {"send_data", "text"}})), std::invalid_argument);
  EXPECT_THROW(run(made->send_request_old(Json("fund_ratio"))), std::invalid_argument);
  Json untouched = {{"method", "balance"}, {"send_data", 3}};
  EXPECT_THROW(made->complete_request(untouched), std::invalid_argument);
  EXPECT_EQ(untouched, (Json{{"method", "balance"}, {"send_data", 3}}));
  Json listed = {{"send_data", Json::array({1})}};
  EXPECT_THROW(ServerBase::parse_send_data(listed, Json{{"a", 1}}), std::invalid_argument);
  Json not_a_map = Json::array();
  EXPECT_THROW(ServerBase::parse_send_data(not_a_map), std::invalid_argument);
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(ServerBaseTest, ChannelFailuresReachTheCallerUnchanged) {
  auto made = client();
  channel->raise(10005, Json{{"client_id", "c1"}}, "余额不足");
  try {
    run(made->send_request(Json{{"method", "createOrder"}}));
    FAIL() << "no error";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10005);
    EXPECT_EQ(e.get_message(), "余额不足");
    EXPECT_EQ(std::get<Json>(e.get_data()), (Json{{"client_id", "c1"}}));
  }
  channel->raise(3001, nullptr, "请求超时 10");
  try {
    run(made->get_server_kline());
    FAIL() << "no error";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 3001);
    EXPECT_EQ(e.get_message(), "请求超时 10");
  }
  EXPECT_EQ(channel->calls.size(), 2u);
}

TEST_F(ServerBaseTest, FirstGenerationFormFillsOnlyPairAndAccount) {
  auto made = client();
  run(made->get_fund_ratio_old());
  run(made->get_fund_ratio_old("btcspotusdt:okex"));
  run(made->send_request_old(Json{{"method", "x"}, {"db_key", ""}, {"api_key_id", nullptr}}));
  auto anonymous = std::make_shared<ServerBase>(channel, Json(nullptr), std::nullopt);
  run(anonymous->send_request_old(Json{{"method", "y"}}));
  EXPECT_EQ(channel->texts(),
            (std::vector<std::string>{
                R"({"method": "fund_ratio", "db_key": "ethswapusdt:binance", "api_key_id": "key-7"})",
                R"({"method": "fund_ratio", "db_key": "btcspotusdt:okex", "api_key_id": "key-7"})",
                R"({"method": "x", "db_key": "", "api_key_id": "key-7"})",
                R"({"method": "y"})",
            }));
  for (const auto& call : channel->calls) EXPECT_EQ(call.timeout, std::nullopt);
}

TEST_F(ServerBaseTest, RelayQueriesOfTheClientGoOutCompleted) {
  auto made = client("key-7", "okex", "swap");
  made->request_origin = "quant:arb";
  run(made->get_server_kline());
  run(made->get_server_kline(5));
  run(made->get_server_kline(Json("1700000000")));
  run(made->get_server_time());
  ASSERT_EQ(channel->calls.size(), 4u);
  EXPECT_EQ(channel->calls[0].text,
            R"({"method": "forward", "url": "/v3/minuteKline", "sign_data": {"is_sign": false}, )"
            R"("send_data": {"dbKey": "ethswapusdt:binance", "origin": "quant:arb"}, "api_key_id": "key-7", )"
            R"("market": "okex", "trade_type": "swap", "version": "v2"})");
  EXPECT_EQ(channel->calls[1].data["send_data"],
            (Json{{"dbKey", "ethswapusdt:binance"}, {"checkTime", "5"}, {"origin", "quant:arb"}}));
  EXPECT_EQ(channel->calls[2].data["send_data"]["checkTime"], "1700000000");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(channel->calls[i].timeout, 10.0);
  EXPECT_EQ(channel->calls[3].text,
            R"({"method": "forward", "url": "/v2/syncTime", "sign_data": {"is_sign": false}, "api_key_id": "key-7", )"
            R"("market": "okex", "trade_type": "swap", "version": "v2", "send_data": {"origin": "quant:arb"}})");
  EXPECT_EQ(channel->calls[3].timeout, std::nullopt);
}

TEST_F(ServerBaseTest, ConfigurationQueriesUseTheFixedEnvelope) {
  channel->reply(Json{{"conf", Json::array()}});
  const Json answer =
      run(ServerBase::get_conf(channel, Json("ethswapusdt:binance,btcspotusdt:okex")));
  EXPECT_EQ(answer, (Json{{"conf", Json::array()}}));
  run(ServerBase::get_conf_by_symbol(channel, "BTCUSDT", "binance", "swap"));
  run(ServerBase::get_conf_by_symbol(channel, "BTC-USDT", nullptr, "swap", "usdt", "v5"));
  EXPECT_EQ(channel->texts(),
            (std::vector<std::string>{
                R"({"method": "forward", "url": "/v2/loadTradingConf", "market": "okex", "trade_type": "spot", )"
                R"("version": "v2", "api_key_id": "", "sign_data": {"is_sign": false}, )"
                R"("send_data": {"tradings": "ethswapusdt:binance,btcspotusdt:okex", "version": "2"}})",
                R"({"method": "forward", "url": "/v2/loadSymbolConf", "market": "okex", "trade_type": "spot", )"
                R"("version": "v2", "api_key_id": "", "sign_data": {"is_sign": false}, )"
                R"("send_data": {"symbols": [{"symbol": "BTCUSDT", "market": "binance", "trade_type": "swap"}], )"
                R"("version": "2"}})",
                R"({"method": "forward", "url": "/v2/loadSymbolConf", "market": "okex", "trade_type": "spot", )"
                R"("version": "v2", "api_key_id": "", "sign_data": {"is_sign": false}, )"
                R"("send_data": {"symbols": [{"symbol": "BTC-USDT", "api_type": "usdt", "api_version": "v5", )"
                R"("trade_type": "swap"}], "version": "2"}})",
            }));
  for (const auto& call : channel->calls) EXPECT_EQ(call.timeout, std::nullopt);
}

struct HintCase {
  const char* name;
  Json descriptor;
  Json orders;
  Json forward;
  Json extra;
  Json expected;
};

TEST_F(ServerBaseTest, ParseSendDataMergesHints) {
  const Json url = {{"url", "/u"}};
  const std::vector<HintCase> cases = {
      {"no send_data and no hints: none added", url, nullptr, nullptr, nullptr, url},
      {"an empty send_data is removed", {{"url", "/u"}, {"send_data", Json::object()}}, nullptr, nullptr, nullptr,
       url},
      {"a send_data holding only an origin stays",
       {{"url", "/u"}, {"send_data", {{"origin", "quant"}}}}, nullptr, nullptr, nullptr,
       {{"url", "/u"}, {"send_data", {{"origin", "quant"}}}}},
      {"extra wins over the descriptor, which wins over the arguments; a list under forward is ignored",
       {{"url", "/u"}, {"send_data", {{"orders", {{"a", 1}}}}}}, {{"a", 0}, {"b", 2}}, nullptr,
       {{"orders", {{"b", 3}}}, {"forward", Json::array({1})}},
       {{"url", "/u"}, {"send_data", {{"orders", {{"a", 1}, {"b", 3}}}}}}},
      {"argument hints alone make the send_data",
       url, {{"dbkey", "ethswapusdt:binance"}}, {{"version", "v2"}}, nullptr,
       {{"url", "/u"}, {"send_data", {{"orders", {{"dbkey", "ethswapusdt:binance"}}}, {"forward", {{"version", "v2"}}}}}}},
      {"forward hints of the descriptor and extra merge, other keys stay",
       {{"url", "/u"}, {"send_data", {{"origin", "o"}, {"forward", {{"x", 1}}}}}}, nullptr, {{"y", 2}},
       {{"forward", {{"x", 9}}}, {"orders", "no map"}},
       {{"url", "/u"}, {"send_data", {{"origin", "o"}, {"forward", {{"y", 2}, {"x", 9}}}}}}},
      {"empty hints leave an own non-map entry as it was",
       {{"url", "/u"}, {"send_data", {{"orders", "keep"}}}}, nullptr, nullptr, nullptr,
       {{"url", "/u"}, {"send_data", {{"orders", "keep"}}}}},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json descriptor = c.descriptor;
    Json& back = ServerBase::parse_send_data(descriptor, c.orders, c.forward, c.extra);
    EXPECT_EQ(&back, &descriptor);
    EXPECT_EQ(text(descriptor), text(c.expected));
  }
}

}  // namespace
