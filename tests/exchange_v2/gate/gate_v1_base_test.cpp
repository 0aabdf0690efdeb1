// The Gate request client beyond its descriptors (those are the expected
// files under tests/data/gate/descriptors/, descriptor_table_test): what each
// product row gives the client, the local refusals that send nothing, the
// caller's maps left as they were, and every answer and failure passed on
// with the channel's own time-out.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "exchange_v2/gate/v1/gate_v1_base.h"
#include "lib/json_util.h"
#include "support/channel_fixture.h"
#include "support/fake_channel.h"

namespace {

namespace gate = exchange_v2::gate::v1::gate_v1_base;
using lib::Json;

std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

class GateClientTest : public support::ChannelFixture {
 protected:
  std::shared_ptr<gate::GateBase> make(const gate::Product& product, const char* symbol = "BTC_USDT") {
    return std::make_shared<gate::GateBase>(product, channel, Json("btc_usdt:gate"), symbol, "key-7");
  }
};

TEST_F(GateClientTest, EachProductRowGivesTheClientItsTagsAndTheSharedDefaults) {
  struct Case {
    const gate::Product& product;
    const char* name;
    const char* trade_type;
  };
  const std::vector<Case> cases = {
      {gate::GateV1Spot, "GateV1Spot", "spot"},
      {gate::GateV1Swap, "GateV1Swap", "swap"},
      {gate::GateV1Future, "GateV1Future", "future"},
  };
  for (const Case& k : cases) {
    auto client = make(k.product);
    EXPECT_EQ(k.product.class_name, k.name);
    EXPECT_EQ(&client->product(), &k.product) << k.name;
    EXPECT_EQ(&client->operations(), &k.product.table()) << k.name;
    EXPECT_EQ(client->trade_type, k.trade_type) << k.name;
    EXPECT_EQ(client->api_type, k.trade_type) << k.name;
    EXPECT_EQ(client->market, "gate") << k.name;
    EXPECT_EQ(client->key_type, "classic") << k.name;
    EXPECT_EQ(client->settle, "usdt") << k.name;
    EXPECT_EQ(client->identifier, "btc_usdt:gate") << k.name;
    EXPECT_EQ(client->api_key_id, "key-7") << k.name;
    EXPECT_FALSE(client->sub_market) << k.name;
  }
  // Only the spot and perpetual products have a public socket, and not the same one.
  EXPECT_FALSE(gate::GateV1Spot.socket.empty());
  EXPECT_FALSE(gate::GateV1Swap.socket.empty());
  EXPECT_NE(gate::GateV1Spot.socket, gate::GateV1Swap.socket);
  EXPECT_TRUE(gate::GateV1Future.socket.empty());
}

// Requests that cannot be right never reach the host: a perpetual position
// or leverage without a known mode, a leverage that holds no whole number
// where it is read, a path part missing, an operation the product lacks.
TEST_F(GateClientTest, RefusalsRaiseBeforeAnythingIsSent) {
  using Send = std::function<asio::awaitable<Json>(gate::GateBase&)>;
  struct Case {
    const char* name;
    const gate::Product& product;
    Send send;
    bool not_offered;  // the product's refusal (10030) rather than a bad argument
  };
  const std::vector<Case> cases = {
      {"position, mode not read", gate::GateV1Swap, [](gate::GateBase& c) { return c.get_position(nullptr); }, false},
      {"position, unknown mode", gate::GateV1Swap, [](gate::GateBase& c) { return c.get_position("hedge"); }, false},
      {"position, the host's marker as the mode", gate::GateV1Swap,
       [](gate::GateBase& c) { return c.get_position("double"); }, false},
      {"leverage, mode not read", gate::GateV1Swap,
       [](gate::GateBase& c) { return c.adjust_leverage(10, nullptr, "cross"); }, false},
      {"leverage, empty mode", gate::GateV1Swap,
       [](gate::GateBase& c) { return c.adjust_leverage(10, "", "isolated"); }, false},
      {"perpetual leverage without a number, cross", gate::GateV1Swap,
       [](gate::GateBase& c) { return c.adjust_leverage("ten", "both", "cross"); }, false},
      {"delivery leverage without a number, isolated", gate::GateV1Future,
       [](gate::GateBase& c) { return c.adjust_leverage(nullptr, nullptr, "isolated"); }, false},
      {"order without its id", gate::GateV1Swap, [](gate::GateBase& c) { return c.get_order(nullptr); }, false},
      {"spot cancel without its id", gate::GateV1Spot, [](gate::GateBase& c) { return c.cancel_order(nullptr); },
       false},
      {"delivery funding rate", gate::GateV1Future, [](gate::GateBase& c) { return c.get_fund_ratio(); }, true},
      {"delivery funding history", gate::GateV1Future, [](gate::GateBase& c) { return c.get_fund_history(); }, true},
      {"spot position", gate::GateV1Spot, [](gate::GateBase& c) { return c.get_position("both"); }, true},
      {"spot leverage", gate::GateV1Spot, [](gate::GateBase& c) { return c.adjust_leverage(5, "both", "cross"); },
       true},
      {"contract fill pages", gate::GateV1Swap, [](gate::GateBase& c) { return c.cache_order_trade(); }, true},
  };
  for (const Case& k : cases) {
    auto client = make(k.product);
    try {
      run(k.send(*client));
      ADD_FAILURE() << k.name << ": sent";
    } catch (const exceptions::common_exception::CommonException& e) {
      EXPECT_TRUE(k.not_offered) << k.name;
      EXPECT_EQ(e.code, 10030) << k.name;
    } catch (const std::invalid_argument&) {
      EXPECT_FALSE(k.not_offered) << k.name;
    }
    EXPECT_TRUE(channel->calls.empty()) << k.name;
  }
  // Delivery reads no mode and, on cross margin, no leverage: both go out.
  auto future = make(gate::GateV1Future, "BTC_USDT_20240628");
  run(future->get_position(nullptr));
  run(future->adjust_leverage("ten", "hedge", "cross"));
  ASSERT_EQ(channel->calls.size(), 2u);
  EXPECT_EQ(text(sent()["sign_data"]["params"]), R"({"leverage": "0"})");
}

TEST_F(GateClientTest, AnswersAndFailuresPassThroughWithTheChannelsTimeoutAndTheCallersMapsUnchanged) {
  auto swap = make(gate::GateV1Swap);
  const Json params = Json{{"size", -2}, {"price", "0"}, {"tif", "ioc"}};
  const Json extra = Json{{"orders", Json{{"isDual", "false"}}}, {"forward", Json{{"settle", "btc"}}}};
  const Json answer = Json{{"id", 4711}, {"status", "open"}};
  channel->reply(answer);
  EXPECT_EQ(run(swap->create_order(params, extra)), answer);
  EXPECT_EQ(text(params), R"({"size": -2, "price": "0", "tif": "ioc"})");
  EXPECT_EQ(text(extra), R"({"orders": {"isDual": "false"}, "forward": {"settle": "btc"}})");
  EXPECT_EQ(text(sent()["send_data"]["orders"]), R"({"dbkey": "btc_usdt:gate", "isDual": "false"})");

  // The contract form of the client-id lookup takes an extra and sends none of it.
  run(swap->get_order_by_client_id("t-17s9", false, extra));
  EXPECT_EQ(text(sent()["send_data"]),
            R"({"forward": {"accountType": "classic", "settle": "usdt", "client_id": "t-17s9"}, "origin": "quant"})");

  // The client's fields are read at each call.
  swap->settle = "btc";
  swap->key_type = "unified";
  run(swap->get_balance());
  EXPECT_EQ(sent()["sign_data"]["request_url"], "/api/v4/futures/btc/accounts");
  EXPECT_EQ(text(sent()["send_data"]["forward"]), R"({"accountType": "unified", "settle": "btc"})");

  channel->raise(10002, Json{{"label", "INVALID_PARAM_VALUE"}}, "bad size");
  try {
    run(swap->adjust_leverage(10, "dual", "isolated"));
    ADD_FAILURE() << "the refusal did not reach the caller";
  } catch (const exceptions::common_exception::CommonException& e) {
    EXPECT_EQ(e.code, 10002);
    EXPECT_EQ(e.message, "bad size");
  }

  auto spot = make(gate::GateV1Spot);
  run(spot->transfer("usdt", "12.5", "spot", "futures", "usdt"));
  EXPECT_EQ(text(sent()["sign_data"]["body"]),
            R"({"currency": "USDT", "amount": "12.5", "from": "spot", "to": "futures", "settle": "usdt"})");
  EXPECT_EQ(sent()["trade_type"], "spot");

  ASSERT_EQ(channel->calls.size(), 5u);
  for (const auto& call : channel->calls) EXPECT_FALSE(call.timeout.has_value()) << call.text;
}

}  // namespace
