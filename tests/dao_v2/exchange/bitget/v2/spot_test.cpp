// Bitget spot orders as the host receives them, and the fill store paged on
// from its cursor.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/bitget/v2/bitget_v2_test_support.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace {

using bitget_v2_test_support::BitgetV2Fixture;
using bitget_v2_test_support::raise_step;
using bitget_v2_test_support::reply_step;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;

class BitgetV2SpotTest : public BitgetV2Fixture {};

TEST_F(BitgetV2SpotTest, AnOrderReachesTheHostWithItsBodyAndItsClientId) {
  script("createOrder", {reply_step({{"id", "77"}})});
  auto dao = make_spot();
  EXPECT_EQ(dao->api_type, "spot");
  dao->request_origin = "grid";
  const std::optional<Order> order = run(dao->market_open_long_detail(2000, 0.0123));
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->order_id, "77");
  const Json sent = calls_of("createOrder").back();
  EXPECT_EQ(sent["url"], "/bitget/v7/createOrder");
  EXPECT_EQ(sent["sign_data"]["body"].dump(),
            R"({"symbol":"BTCUSDT","side":"buy","orderType":"market","force":"gtc","size":"24.6","clientOid":"velqorGRIDs00000125101"})");
  EXPECT_EQ(sent["send_data"]["orders"].dump(), R"({"dbkey":"btc_usdt:bitget"})");
  // A market buy with neither a value nor a price is refused before anything is sent.
  EXPECT_THROW(run(dao->market_close_short_detail(nullptr, 1)), CommonException);
  EXPECT_EQ(calls_of("createOrder").size(), 1u);
}

TEST_F(BitgetV2SpotTest, TheFillStoreMovesOnFromItsCursorAtMostEveryThirtySeconds) {
  auto dao = make_spot();
  script("cacheOrderTrade", {reply_step({{"count", 3}, {"endTime", 1700000000999}}), reply_step({{"count", 0}, {"endTime", ""}})});
  run(dao->cache_order_trades());
  ASSERT_EQ(calls_of("cacheOrderTrade").size(), 1u);
  EXPECT_EQ(calls_of("cacheOrderTrade")[0]["sign_data"]["params"].dump(), R"({"symbol":"BTCUSDT","limit":"100"})");
  // The empty routing data goes as it is, with the origin.
  EXPECT_TRUE(calls_of("cacheOrderTrade")[0]["send_data"].is_object());
  later(29);
  run(dao->cache_order_trades());
  EXPECT_EQ(calls_of("cacheOrderTrade").size(), 1u);
  later(1);
  run(dao->cache_order_trades());
  ASSERT_EQ(calls_of("cacheOrderTrade").size(), 2u);
  EXPECT_EQ(calls_of("cacheOrderTrade")[1]["sign_data"]["params"]["startTime"], 1700000000999);
  // A page without an end keeps the cursor.
  later(30);
  run(dao->cache_order_trades());
  EXPECT_EQ(calls_of("cacheOrderTrade")[2]["sign_data"]["params"]["startTime"], 1700000000999);
  // A failed page waits its turn as well.
  script("cacheOrderTrade", {raise_step(10001)});
  later(30);
  run(dao->cache_order_trades());
  later(10);
  run(dao->cache_order_trades());
  EXPECT_EQ(calls_of("cacheOrderTrade").size(), 4u);
}

TEST_F(BitgetV2SpotTest, TheExchangesOwnStreamsAreRefusedWithOneLogLinePerKind) {
  auto dao = make_spot();
  for (int i = 0; i < 3; ++i) {
    run(dao->client->market_subscribe_book({}));
    run(dao->client->market_subscribe_ticker({}));
  }
  run(dao->client->market_subscribe_trade({}));
  const std::string log = local_log("process.log");
  std::size_t lines = 0;
  for (std::size_t at = log.find("offers no exchange"); at != std::string::npos; at = log.find("offers no exchange", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << log;
  EXPECT_NE(log.find("book stream for BTCUSDT"), std::string::npos) << log;
  EXPECT_EQ(dao->client->market_socket, nullptr);
  EXPECT_TRUE(channel->calls.empty());
}

}  // namespace
