#include "exchange_v2/binance/v1/binance_v1_base.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/spot.h"
#include "exceptions/common_exception.h"
#include "exchange_v2/binance/v1/binance_test_support.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"

namespace {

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

// The account-level client has no order rows: its order operations refuse
// with 10030 before anything is sent, and a data-access object that holds it
// leaves the hooks of those operations refusing, as for a client without them.
TEST_F(BinanceBaseTest, AnOperationTheTableLacksIsRefusedAndSendsNothing) {
  auto made = client();
  EXPECT_FALSE(made->offers(exchange_v2::common::request_table::Op::get_order));
  EXPECT_TRUE(made->offers(exchange_v2::common::request_table::Op::transfer));
  for (auto call : {+[](BinanceBase& c) { return c.get_order(1); }, +[](BinanceBase& c) { return c.get_position(); },
                    +[](BinanceBase& c) { return c.borrow("usdt", 1); }}) {
    try {
      run(call(*made));
      ADD_FAILURE() << "no refusal";
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10030);
    }
  }
  EXPECT_TRUE(channel->calls.empty());
}

class BinanceBaseDaoTest : public dao_test_support::DaoFixture<dao_v2::exchange::spot::SpotDao> {
 protected:
  BinanceBaseDaoTest() : DaoFixture("ethspotusdt:binance", 1700000000) {}
  std::shared_ptr<dao_v2::exchange::spot::SpotDao> fixture_dao() override {
    auto made = new_dao();
    made->attach_exchange(std::make_shared<BinanceBase>(channel, Json("ethspotusdt:binance"), "ETHUSDT", "key-7"));
    return made;
  }
};

TEST_F(BinanceBaseDaoTest, TheHooksOfOperationsTheTableLacksRefuse) {
  EXPECT_EQ(run(dao->cancel_order_return_code("42")).code, 10030);
  for (const auto& call : channel->calls) EXPECT_NE(call.data["url"], "/binance/v6/cancelOrder");
  // The same object on the spot table sends the cancel.
  dao->attach_exchange(std::make_shared<exchange_v2::binance::v1::binance_v1_spot::BinanceSpot>(
      channel, Json("ethspotusdt:binance"), "ETHUSDT", "key-7"));
  channel->reply(Json{{"ok", 1}});
  EXPECT_TRUE(run(dao->cancel_order_return_code("42")).result.has_value());
  EXPECT_EQ(channel->calls.back().data["url"], "/binance/v6/cancelOrder");
}

}  // namespace
