// The Bybit request clients: what each product sets, that every operation is
// one request whose answer and failure pass through unchanged, that the
// data-access core's generic hooks reach the v5 operations under their common
// names, and the classic clients' refusals before anything is sent. The
// descriptors themselves are the expected files under
// tests/data/bybit/descriptors/ (descriptor_table_test).
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/spot.h"
#include "exceptions/common_exception.h"
#include "exchange_v2/bybit/v1/bybit_v1_base.h"
#include "exchange_v2/bybit/v7/bybit_v7_base.h"
#include "lib/json_util.h"
#include "support/channel_fixture.h"
#include "support/fake_channel.h"

namespace {

namespace v7 = exchange_v2::bybit::v7;
namespace v1 = exchange_v2::bybit::v1;
using exchange_v2::common::table_client::TableClient;
using lib::Json;

std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

// The client of a product row.
template <class Client>
std::shared_ptr<Client> make(const exchange_v2::common::product::Product& product,
                             std::shared_ptr<support::FakeChannel> channel = nullptr) {
  return std::make_shared<Client>(product, std::move(channel), Json("btcusdt:bybit"), "BTCUSDT", "key-7");
}

TEST(BybitProducts, EachProductSetsItsCategoryOverTheBase) {
  struct Case {
    const char* name;
    std::shared_ptr<TableClient> client;
    const char* trade_type;
  };
  const std::vector<Case> cases = {
      {"v5 base", make<v7::bybit_v7_base::BybitV7Base>(v7::bybit_v7_base::BYBIT_V7_BASE), "spot"},
      {"v5 linear", make<v7::bybit_v7_base::BybitV7Base>(v7::bybit_v7_base::BYBIT_V7_USD), "linear"},
      {"v5 inverse", make<v7::bybit_v7_base::BybitV7Base>(v7::bybit_v7_base::BYBIT_V7_COIN), "inverse"},
      {"classic base", make<v1::bybit_v1_base::BybitBase>(v1::bybit_v1_base::BYBIT_BASE), "spot"},
      {"classic coin", make<v1::bybit_v1_base::BybitBase>(v1::bybit_v1_base::BYBIT_COIN), "coin"},
      {"classic usd", make<v1::bybit_v1_base::BybitBase>(v1::bybit_v1_base::BYBIT_USD), "usd"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.client->trade_type, k.trade_type) << k.name;
    EXPECT_EQ(k.client->market, "bybit") << k.name;
    EXPECT_EQ(k.client->symbol, "BTCUSDT") << k.name;
    EXPECT_EQ(k.client->identifier, "btcusdt:bybit") << k.name;
    EXPECT_EQ(k.client->api_key_id, "key-7") << k.name;
  }
  EXPECT_FALSE(make<v7::bybit_v7_base::BybitV7Base>(v7::bybit_v7_base::BYBIT_V7_USD)->sub_market);
}

using BybitClientTest = support::ChannelFixture;

TEST_F(BybitClientTest, EachOperationIsOneRequestWhoseAnswerAndFailurePassThrough) {
  auto client = make<v7::bybit_v7_base::BybitV7Base>(v7::bybit_v7_base::BYBIT_V7_USD, channel);
  channel->reply(Json{{"retCode", 0}, {"result", Json{{"list", Json::array()}}}});
  const Json answer = run(client->get_position());
  EXPECT_EQ(text(answer), R"({"retCode": 0, "result": {"list": []}})");
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_FALSE(channel->calls[0].timeout.has_value());
  EXPECT_EQ(sent()["url"], "/bybit/v7/position");

  channel->raise(10002, Json{{"retCode", 110043}}, "leverage not modified");
  try {
    run(client->adjust_leverage(10, 10));
    ADD_FAILURE() << "the refusal did not reach the caller";
  } catch (const exceptions::common_exception::CommonException& e) {
    EXPECT_EQ(e.code, 10002);
  }
  EXPECT_EQ(channel->calls.size(), 2u);

  // The caller's maps are sent as copies and stay as they were.
  const Json order = Json{{"side", "Buy"}, {"qty", "0.01"}};
  const Json query = Json{{"symbol", "ETHUSDT"}, {"limit", 50}};
  run(client->create_order(order));
  EXPECT_EQ(text(sent()["sign_data"]["body"]),
            R"({"category": "linear", "symbol": "BTCUSDT", "side": "Buy", "qty": "0.01"})");
  run(client->get_open_orders(query, true));
  EXPECT_EQ(text(sent()["sign_data"]["params"]), R"({"symbol": "BTCUSDT", "limit": 50, "category": "linear"})");
  EXPECT_EQ(text(order), R"({"side": "Buy", "qty": "0.01"})");
  EXPECT_EQ(text(query), R"({"symbol": "ETHUSDT", "limit": 50})");

  // The category is read at each call, so an owner's change reaches the next request.
  client->trade_type = "inverse";
  run(client->get_fund_ratio());
  EXPECT_EQ(text(sent()["send_data"]["forward"]), R"({"params": "category=inverse&symbol=BTCUSDT"})");
}

TEST(BybitFormQuery, EscapesEveryKeyAndValue) {
  using v7::bybit_v7_base::form_query;
  EXPECT_EQ(form_query(Json{{"category", "linear"}, {"symbol", "BTC USDT&x=1"}}),
            "category=linear&symbol=BTC+USDT%26x%3D1");
  EXPECT_EQ(form_query(Json{{"n", 5}, {"a b", nullptr}}), "n=5&a+b=None");
  EXPECT_EQ(form_query(Json::object()), "");
  EXPECT_EQ(form_query("category=linear"), "");
}

// The generic hooks call every client with (is_filter), (), and an order id
// for fills: the v5 overloads with a caller's query or hints must not catch those.
class BybitGenericHooksTest : public dao_test_support::DaoFixture<dao_v2::exchange::spot::SpotDao> {
 protected:
  BybitGenericHooksTest() : DaoFixture("btcusdt:bybit", 1700000000) {}
  std::shared_ptr<dao_v2::exchange::spot::SpotDao> fixture_dao() override {
    auto made = new_dao();
    client = std::make_shared<v7::bybit_v7_base::BybitV7Base>(v7::bybit_v7_base::BYBIT_V7_USD, channel, Json("btcusdt:bybit"), "BTCUSDT", "key-1");
    made->attach_exchange(client);
    return made;
  }
  std::string url() const { return channel->calls.back().data["url"].get<std::string>(); }
  std::string query() const { return text(channel->calls.back().data["sign_data"]["params"]); }
  std::shared_ptr<v7::bybit_v7_base::BybitV7Base> client;
};

TEST_F(BybitGenericHooksTest, TheCoresHooksReachTheBybitOperations) {
  channel->fallback = [](const support::FakeChannel::Call&) {
    support::FakeChannel::Step step;
    step.reply = Json::object();
    return step;
  };
  const std::string pair = R"("category": "linear", "symbol": "BTCUSDT")";
  run(dao->get_open_orders());
  EXPECT_EQ(url(), "/bybit/v7/openOrders");
  EXPECT_EQ(query(), "{" + pair + "}");
  run(dao->get_orders());
  EXPECT_EQ(url(), "/bybit/v7/orders");
  run(dao->get_order_trade("55"));
  EXPECT_EQ(url(), "/bybit/v7/orderTrade");
  EXPECT_EQ(query(), "{" + pair + R"(, "orderId": "55"})");
  run(dao->get_trade_fee());
  EXPECT_EQ(url(), "/bybit/v7/getTradeFee");
  run(dao->cancel_order("7"));
  EXPECT_EQ(url(), "/bybit/v7/cancelOrder");
  EXPECT_TRUE(channel->calls.back().data.value("accMultiMode", false));
  run(dao->get_order("8"));
  EXPECT_EQ(url(), "/bybit/v7/orderDetails");
  run(dao->get_order_by_client_id("vq0000000000000000a1"));
  EXPECT_EQ(url(), "/bybit/v7/orderDetailsByClientId");
  EXPECT_EQ(query(), "{" + pair + R"(, "orderLinkId": "vq0000000000000000a1"})");
  // And directly: a filter flag is no query.
  run(client->get_open_orders(true));
  EXPECT_EQ(text(channel->calls.back().data["send_data"]), R"({"forward": {"filter": true}, "origin": "quant"})");
}

TEST_F(BybitClientTest, ClassicInputsThatCannotBeSentFailBeforeAnythingLeaves) {
  auto coin = make<v1::bybit_v1_base::BybitBase>(v1::bybit_v1_base::BYBIT_COIN, channel);
  auto usd = make<v1::bybit_v1_base::BybitBase>(v1::bybit_v1_base::BYBIT_USD, channel);
  auto base = make<v1::bybit_v1_base::BybitBase>(v1::bybit_v1_base::BYBIT_BASE, channel);
  struct Case {
    const char* name;
    std::function<asio::awaitable<Json>()> call;
  };
  const std::vector<Case> cases = {
      {"coin leverage 3.5 as text", [&] { return coin->adjust_leverage(Json("3.5")); }},
      {"coin leverage null", [&] { return coin->adjust_leverage(Json(nullptr)); }},
      {"usd sell leverage 3.5 as text", [&] { return usd->adjust_leverage(Json(2), Json("3.5")); }},
      {"usd buy leverage no number", [&] { return usd->adjust_leverage(Json("x"), Json(3)); }},
      {"forward hints that are text", [&] { return coin->get_order("1", false, Json{{"forward", "filter"}}); }},
      {"forward hints that are a list", [&] { return usd->get_order("1", true, Json{{"forward", Json::array()}}); }},
  };
  for (const Case& k : cases) {
    EXPECT_THROW(run(k.call()), std::invalid_argument) << k.name;
  }
  // The base names no product, and a leverage per side is the USDT-margined product's alone.
  EXPECT_THROW(run(base->get_position()), exceptions::common_exception::CommonException);
  EXPECT_THROW(run(coin->adjust_leverage(Json(2), Json(3))), exceptions::common_exception::CommonException);
  EXPECT_THROW(run(base->adjust_leverage(Json(2), Json(3))), exceptions::common_exception::CommonException);
  EXPECT_TRUE(channel->calls.empty());

  // The caller's query is a copy: its own symbol stays.
  channel->reply(Json::object());
  const Json query = Json{{"symbol", "ETHUSD"}, {"limit", 50}};
  run(coin->get_orders(query));
  EXPECT_EQ(text(sent()["sign_data"]["params"]), R"({"symbol": "BTCUSDT", "limit": 50})");
  EXPECT_EQ(text(query), R"({"symbol": "ETHUSD", "limit": 50})");
}

}  // namespace
