// The OKX product clients: what each product sets, that every operation is one
// request whose answer and failure pass through unchanged, and that the
// data-access core's generic hooks reach the OKX operations under their
// common names. The descriptors themselves are the expected files under
// tests/data/okex/descriptors/ (descriptor_table_test).
#include "exchange_v2/okex/v1/okex_v1_base.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/spot.h"
#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "support/fake_channel.h"
#include "support/loop_runner.h"

namespace {

namespace okx = exchange_v2::okex::v1;
using lib::Json;
using okx::okex_v1_base::OkexBase;

std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

template <class Client>
std::shared_ptr<OkexBase> make(std::shared_ptr<support::FakeChannel> channel = nullptr) {
  return std::make_shared<Client>(std::move(channel), Json("btcusdt:okex"), "BTC-USDT", "key-7");
}
// The client of a product row.
std::shared_ptr<OkexBase> make(const exchange_v2::common::product::Product& product,
                               std::shared_ptr<support::FakeChannel> channel = nullptr) {
  return std::make_shared<OkexBase>(product, std::move(channel), Json("btcusdt:okex"), "BTC-USDT", "key-7");
}

TEST(OkexProducts, EachProductSetsItsTypeMarginAndUnderlyingOverTheBase) {
  struct Case {
    const char* name;
    std::shared_ptr<OkexBase> client;
    const char* trade_type;
    const char* inst_type;
    std::optional<std::string> margin_type;
  };
  const std::vector<Case> cases = {
      {"base", make<OkexBase>(), "spot", "SPOT", std::nullopt},
      {"spot", make(okx::okex_v1_base::OKEX_SPOT), "spot", "SPOT", std::nullopt},
      {"margin", make(okx::okex_v1_base::OKEX_MARGIN), "margin", "MARGIN", "cross"},
      {"swap", make(okx::okex_v1_base::OKEX_SWAP), "swap", "SWAP", "cross"},
      {"future", make(okx::okex_v1_base::OKEX_FUTURE), "future", "FUTURES", "cross"},
      {"option", make(okx::okex_v1_base::OKEX_OPTION), "option", "OPTION", std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.client->trade_type, k.trade_type) << k.name;
    EXPECT_EQ(k.client->inst_type, k.inst_type) << k.name;
    EXPECT_EQ(k.client->margin_type, k.margin_type) << k.name;
    EXPECT_FALSE(k.client->underlying.has_value()) << k.name;
    EXPECT_EQ(k.client->market, "okex") << k.name;
    EXPECT_FALSE(k.client->sub_market) << k.name;
    EXPECT_EQ(k.client->symbol, "BTC-USDT") << k.name;
    EXPECT_EQ(k.client->identifier, "btcusdt:okex") << k.name;
    EXPECT_EQ(k.client->api_key_id, "key-7") << k.name;
  }
  // The account-wide monitor's client: no identifier, no symbol.
  auto whole_key = std::make_shared<OkexBase>(okx::okex_v1_base::OKEX_SWAP, nullptr, Json(nullptr), std::nullopt, "key-7");
  EXPECT_FALSE(whole_key->identifier.has_value());
  EXPECT_FALSE(whole_key->symbol.has_value());
}

class OkexClientTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return support::run_on(loop, std::move(coroutine));
  }
  const Json& sent() const { return channel->calls.back().data; }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<support::FakeChannel> channel = std::make_shared<support::FakeChannel>();
};

TEST_F(OkexClientTest, EachOperationIsOneRequestWhoseAnswerAndFailurePassThrough) {
  auto client = make(okx::okex_v1_base::OKEX_SWAP, channel);
  channel->reply(Json{{"code", "0"}, {"data", Json::array({Json{{"ordId", "1"}}})}});
  const Json answer = run(client->get_order("1"));
  EXPECT_EQ(text(answer), R"({"code": "0", "data": [{"ordId": "1"}]})");
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_FALSE(channel->calls[0].timeout.has_value());

  channel->raise(10002, Json{{"why", "refused"}}, "no such order");
  try {
    run(client->cancel_order("9"));
    ADD_FAILURE() << "the refusal did not reach the caller";
  } catch (const exceptions::common_exception::CommonException& e) {
    EXPECT_EQ(e.code, 10002);
  }
  EXPECT_EQ(channel->calls.size(), 2u);

  // The caller's maps are sent as copies and stay as they were.
  const Json query = Json{{"tdMode", "cross"}, {"ccy", "USDT"}};
  const Json body = Json{{"instId", "other"}, {"posSide", "net"}};
  run(client->get_max_size(query));
  EXPECT_EQ(text(sent()["sign_data"]["params"]), R"({"tdMode": "cross", "ccy": "USDT", "instId": "BTC-USDT"})");
  run(client->position_close(body));
  EXPECT_EQ(text(sent()["sign_data"]["body"]), R"({"instId": "BTC-USDT", "posSide": "net"})");
  EXPECT_EQ(text(query), R"({"tdMode": "cross", "ccy": "USDT"})");
  EXPECT_EQ(text(body), R"({"instId": "other", "posSide": "net"})");

  // The owner's underlying, set after construction, is read at each fee call.
  client->underlying = "BTC-USDT";
  run(client->get_trade_fee());
  EXPECT_EQ(text(sent()["sign_data"]["params"]), R"({"uly": "BTC-USDT", "instType": "SWAP"})");
  EXPECT_FALSE(sent().contains("accMultiMode"));
}

// The generic hooks call every client with (is_filter), (), and an order id
// for fills: the OKX overloads with a caller's query must not catch those.
class OkexGenericHooksTest : public dao_test_support::DaoFixture<dao_v2::exchange::spot::SpotDao> {
 protected:
  OkexGenericHooksTest() : DaoFixture("btcusdt:okex", 1700000000) {}
  std::shared_ptr<dao_v2::exchange::spot::SpotDao> fixture_dao() override {
    auto made = new_dao();
    client = std::make_shared<OkexBase>(okx::okex_v1_base::OKEX_SPOT, channel, Json("btcusdt:okex"), "BTC-USDT", "key-1");
    made->attach_exchange(client);
    return made;
  }
  std::string sent_query() const { return text(channel->calls.back().data["sign_data"]["params"]); }
  std::shared_ptr<OkexBase> client;
};

TEST_F(OkexGenericHooksTest, TheCoresHooksReachTheOkxOperations) {
  channel->fallback = [](const support::FakeChannel::Call&) {
    support::FakeChannel::Step step;
    step.reply = Json::object();
    return step;
  };
  run(dao->get_open_orders());
  EXPECT_EQ(channel->calls.back().data["url"], "/okex/v6/openOrders");
  EXPECT_EQ(sent_query(), R"({"instId": "BTC-USDT", "instType": "SPOT"})");
  run(dao->get_orders());
  EXPECT_EQ(channel->calls.back().data["url"], "/okex/v6/orders");
  run(dao->get_order_trade("55"));
  EXPECT_EQ(channel->calls.back().data["url"], "/okex/v6/orderTrade");
  EXPECT_EQ(sent_query(), R"({"instId": "BTC-USDT", "ordId": "55"})");
  run(dao->get_trade_fee());
  EXPECT_EQ(sent_query(), R"({"instId": "BTC-USDT", "instType": "SPOT"})");
  run(dao->cancel_order("7"));
  EXPECT_EQ(channel->calls.back().data["url"], "/okex/v6/cancelOrder");
  run(dao->get_order("8"));
  EXPECT_EQ(channel->calls.back().data["url"], "/okex/v6/orderDetails");
  // And directly: a filter flag is no query.
  run(client->get_open_orders(true));
  EXPECT_EQ(text(channel->calls.back().data["send_data"]), R"({"forward": {"filter": true}, "origin": "quant"})");
}

}  // namespace
