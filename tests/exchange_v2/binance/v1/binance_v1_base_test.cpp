#include "exchange_v2/binance/v1/binance_v1_base.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "exchange_v2/binance/v1/binance_test_support.h"

namespace {

using binance_test_support::expect_golden;
using binance_test_support::Golden;
using binance_test_support::text;
using exceptions::common_exception::CommonException;
using exchange_v2::binance::v1::binance_v1_base::BinanceBase;
using lib::Json;

class BinanceBaseTest : public binance_test_support::ChannelFixture {
 protected:
  std::shared_ptr<BinanceBase> client(std::optional<std::string> symbol = "ETHUSDT") {
    return std::make_shared<BinanceBase>(channel, Json("ethspotusdt:binance"), std::move(symbol), "key-7");
  }
};

TEST_F(BinanceBaseTest, ConstructionFixesTheBinanceFieldsAndSendsNothing) {
  auto made = client();
  EXPECT_EQ(made->symbol, "ETHUSDT");
  EXPECT_EQ(made->identifier, "ethspotusdt:binance");
  EXPECT_EQ(made->api_key_id, "key-7");
  EXPECT_EQ(made->market, "binance");
  EXPECT_EQ(made->trade_type, "spot");
  EXPECT_FALSE(made->sub_market);
  EXPECT_EQ(made->request_origin, "quant");
  // The account-type check builds a client without a symbol.
  EXPECT_EQ(client(std::nullopt)->symbol, std::nullopt);
  EXPECT_TRUE(channel->calls.empty());
}

TEST(BinanceBaseDescriptors, EachOperationBuildsItsGoldenDescriptor) {
  expect_golden({
      {"account configuration", BinanceBase::account_conf_request(),
       R"({"method": "accountConfig", "url": "/binance/v6/account", "sign_data": {"is_sign": true, )"
       R"("request_method": "GET", "request_url": "/sapi/v1/portfolio/account"}})"},
      {"broker information names no Binance path and is not signed", BinanceBase::broker_info_request(),
       R"({"method": "brokerInfo", "url": "/binance/v6/getBrokerInfo", "sign_data": {"is_sign": false}})"},
      {"transfer", BinanceBase::transfer_request("usdt", 10, "MAIN_UMFUTURE"),
       R"({"method": "transfer", "url": "/binance/v6/transfer", "sign_data": {"is_sign": true, )"
       R"("request_method": "POST", "request_url": "/sapi/v1/asset/transfer", "body": {"asset": "USDT", )"
       R"("amount": 10, "type": "MAIN_UMFUTURE"}}, "send_data": {"version": "v2"}})"},
      {"API restrictions", BinanceBase::api_restrictions_request(),
       R"({"method": "apiRestrictions", "url": "/binance/v6/apiRestrictions", "sign_data": {"is_sign": true, )"
       R"("request_method": "GET", "request_url": "/sapi/v1/account/apiRestrictions"}})"},
  });
}

TEST(BinanceBaseDescriptors, TheTransferBodyCarriesOnlyTheSymbolsGiven) {
  struct Case {
    const char* name;
    Json request;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"text amount stays text; lower-case asset raised", BinanceBase::transfer_request("bnb", "0.5", "MARGIN_MAIN"),
       R"({"asset": "BNB", "amount": "0.5", "type": "MARGIN_MAIN"})"},
      {"only the target pair",
       BinanceBase::transfer_request("usdt", 1.25, "MAIN_ISOLATED_MARGIN", std::nullopt, "ETHUSDT"),
       R"({"asset": "USDT", "amount": 1.25, "type": "MAIN_ISOLATED_MARGIN", "toSymbol": "ETHUSDT"})"},
      {"only the source pair", BinanceBase::transfer_request("usdt", 2, "ISOLATEDMARGIN_MARGIN", "BTCUSDT"),
       R"({"asset": "USDT", "amount": 2, "type": "ISOLATEDMARGIN_MARGIN", "fromSymbol": "BTCUSDT"})"},
      {"an empty source symbol is still sent", BinanceBase::transfer_request("usdt", 2, "ISOLATED_MARGIN_MAIN", ""),
       R"({"asset": "USDT", "amount": 2, "type": "ISOLATED_MARGIN_MAIN", "fromSymbol": ""})"},
      {"both pairs, source first",
       BinanceBase::transfer_request("Eth", 3, "ISOLATEDMARGIN_ISOLATEDMARGIN", "ETHUSDT", "ETHBTC"),
       R"({"asset": "ETH", "amount": 3, "type": "ISOLATEDMARGIN_ISOLATEDMARGIN", "fromSymbol": "ETHUSDT", )"
       R"("toSymbol": "ETHBTC"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.request["sign_data"]["body"]), c.body) << c.name;
}

TEST_F(BinanceBaseTest, OperationsSendTheCompletedDescriptorAndAnswerTheReplyUnchanged) {
  auto made = client();
  const Json account = {{"accountType", "pm_1"}, {"extra", Json::array({1, 2})}};
  channel->reply(account).reply(Json{{"accountType", "classic"}}).reply(Json{{"brokerid", "x-1"}});
  EXPECT_EQ(run(made->get_account_conf()), account);
  EXPECT_EQ(run(made->get_account_conf()), (Json{{"accountType", "classic"}}));
  EXPECT_EQ(run(made->get_broker_info()), (Json{{"brokerid", "x-1"}}));
  ASSERT_EQ(channel->calls.size(), 3u);
  // Two account reads are two independent descriptors, each marked for multi-account mode.
  const std::string completed =
      R"({"method": "forward", "url": "/binance/v6/account", "sign_data": {"is_sign": true, )"
      R"("request_method": "GET", "request_url": "/sapi/v1/portfolio/account"}, "accMultiMode": true, )"
      R"("api_key_id": "key-7", "market": "binance", "trade_type": "spot", "version": "v2", )"
      R"("send_data": {"origin": "quant"}})";
  EXPECT_EQ(channel->calls[0].text, completed);
  EXPECT_EQ(channel->calls[1].text, completed);
  EXPECT_EQ(channel->calls[2].text,
            R"({"method": "forward", "url": "/binance/v6/getBrokerInfo", "sign_data": {"is_sign": false}, )"
            R"("api_key_id": "key-7", "market": "binance", "trade_type": "spot", "version": "v2", )"
            R"("send_data": {"origin": "quant"}})");
  EXPECT_EQ(channel->calls[0].data_type, "data");
  EXPECT_EQ(channel->calls[0].timeout, std::nullopt);
}

TEST_F(BinanceBaseTest, TheTransfersOwnVersionStaysBesideTheOrigin) {
  auto made = client();
  run(made->transfer("usdt", 10, "MAIN_UMFUTURE"));
  EXPECT_EQ(sent()["send_data"], (Json{{"version", "v2"}, {"origin", "quant"}}));
  EXPECT_EQ(sent()["version"], "v2");
  EXPECT_FALSE(sent().contains("accMultiMode"));
  run(made->get_api_restrictions());
  EXPECT_FALSE(sent().contains("accMultiMode"));
}

TEST_F(BinanceBaseTest, ARelayRefusalReachesTheCallerUnchanged) {
  auto made = client();
  channel->raise(20504, "host", "network");
  try {
    run(made->get_api_restrictions());
    FAIL() << "no refusal";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 20504);
    EXPECT_EQ(e.get_message(), "network");
  }
}

}  // namespace
