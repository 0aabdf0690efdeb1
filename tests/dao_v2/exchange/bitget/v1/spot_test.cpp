// The Bitget v1 spot object: its order bodies as the host receives them,
// the orders refused before anything is sent, the pair's balances on its own
// entries, and the host's fill store paged on from its "endId" cursor.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/bitget/v1/bitget_v1_test_support.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace {

using bitget_v1_test_support::BitgetV1Fixture;
using bitget_v1_test_support::BitgetV1SpotDao;
using bitget_v2_test_support::raise_step;
using bitget_v2_test_support::reply_step;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;

using Verb = std::function<asio::awaitable<std::optional<Order>>(BitgetV1SpotDao&)>;

class BitgetV1SpotTest : public BitgetV1Fixture {};

TEST_F(BitgetV1SpotTest, EachVerbReachesTheHostInTheV1SpotBody) {
  struct Row {
    const char* what;
    std::int64_t price_precision;
    Verb verb;
    const char* body;  // after symbol, before clientOrderId
  };
  const std::vector<Row> rows = {
      {"maker buy", 8, [](BitgetV1SpotDao& d) { return d.maker_open_long_detail(0.5, 2.0); },
       R"("side":"buy","orderType":"limit","quantity":"2","price":"0.5","force":"post_only")"},
      {"taker sell", 8, [](BitgetV1SpotDao& d) { return d.taker_close_long_detail(0.5, 1e-05); },
       R"("side":"sell","orderType":"limit","quantity":"0.00001","price":"0.5","force":"normal")"},
      {"market buy by amount x price", 2, [](BitgetV1SpotDao& d) { return d.market_open_long_detail(12.3456, 3.21); },
       R"("side":"buy","orderType":"market","force":"normal","quantity":"39.63")"},
      {"market buy at most 6 places", 8, [](BitgetV1SpotDao& d) { return d.market_close_short_detail(12.3456, 3.21); },
       R"("side":"buy","orderType":"market","force":"normal","quantity":"39.629376")"},
      {"market buy by value", 8, [](BitgetV1SpotDao& d) { return d.market_open_long_detail(9, 3, 50); },
       R"("side":"buy","orderType":"market","force":"normal","quantity":"50")"},
      {"market sell by value", 8, [](BitgetV1SpotDao& d) { return d.market_close_long_detail(12.3456, 5, 100); },
       R"("side":"sell","orderType":"market","force":"normal","quantity":"8.1001")"},
      {"market sell by amount", 8, [](BitgetV1SpotDao& d) { return d.market_open_short_detail(12, 5); },
       R"("side":"sell","orderType":"market","force":"normal","quantity":"5")"},
  };
  script("createOrder", {reply_step({{"id", "77"}})});
  for (const Row& row : rows) {
    auto dao = make_v1_spot();
    dao->price_precision = row.price_precision;
    const std::optional<Order> order = run(row.verb(*dao));
    ASSERT_TRUE(order.has_value()) << row.what;
    EXPECT_EQ(order->order_id, "77") << row.what;
    const Json sent = calls_of("createOrder").back();
    const std::string client_id = sent["sign_data"]["body"].value("clientOrderId", "");
    EXPECT_EQ(client_id.size(), 18u) << row.what;
    EXPECT_EQ(order->client_id, client_id) << row.what;
    EXPECT_EQ(sent["sign_data"]["body"].dump(), std::string(R"({"symbol":"BTCUSDT_SPBL",)") + row.body +
                                                    R"(,"clientOrderId":")" + client_id + R"("})")
        << row.what;
    EXPECT_EQ(sent["send_data"]["orders"].dump(), R"({"dbkey":"btc_usdt:bitget"})") << row.what;
  }
  EXPECT_EQ(calls_of("createOrder").back()["url"], "/bitget/v6/createOrder");
}

TEST_F(BitgetV1SpotTest, AnOrderWithoutTheFiguresItStandsOnIsRefusedBeforeAnythingIsSent) {
  auto dao = make_v1_spot();
  EXPECT_EQ(dao->api_type, "spot");
  EXPECT_EQ(dao->api_version, "v6");
  EXPECT_EQ(dao->client->api_type, "spot");
  EXPECT_THROW(run(dao->market_open_long_detail(nullptr, 1)), CommonException);
  EXPECT_THROW(run(dao->market_close_short_detail(3, nullptr)), CommonException);
  EXPECT_THROW(run(dao->maker_open_long_detail(nullptr, nullptr)), CommonException);
  EXPECT_TRUE(calls_of("createOrder").empty());
  // An answer without an id is no placement the object can name: the client id is its handle.
  script("createOrder", {reply_step(Json::object())});
  const std::optional<Order> order = run(dao->taker_open_long_detail(3, 1));
  ASSERT_TRUE(order.has_value());
  EXPECT_TRUE(order->order_id.is_null());
  EXPECT_EQ(order->client_id, calls_of("createOrder").back()["sign_data"]["body"]["clientOrderId"]);
}

TEST_F(BitgetV1SpotTest, ThePairsBalancesComeFromItsOwnEntries) {
  auto dao = make_v1_spot();
  script("balance", {reply_step({{"balance",
                                  {{"BTC", {{"total", "1.5"}, {"free", 1}}},
                                   {"ETH", {{"total", 1}, {"free", nullptr}}},
                                   {"USDT", {{"total", "abc"}, {"free", 10}}}}}}),
                     reply_step({{"balance", {{"USDT", {{"total", 10}}}}}})});
  EXPECT_TRUE(run(dao->update_balance(true)));
  EXPECT_EQ(calls_of("balance").back()["send_data"]["forward"].dump(), R"({"coin":"btc,usdt"})");
  EXPECT_EQ(dao->cache_balance_data.dump(), R"({"btc":{"total":1.5,"free":1.0},"usdt":{"total":0.0,"free":10.0}})");
  EXPECT_TRUE(logs_of("balanceFormat").empty());
  EXPECT_FALSE(run(dao->update_balance()));
  EXPECT_EQ(logs_of("balanceFormat").size(), 1u);
  EXPECT_EQ(dao->cache_balance_data["btc"]["total"], 1.5);
}

TEST_F(BitgetV1SpotTest, TheFillStoreMovesOnFromItsCursorAtMostEveryThirtySeconds) {
  auto dao = make_v1_spot();
  script("cacheOrderTrade", {reply_step({{"count", 0}, {"endId", "991"}}), reply_step({{"count", 2}, {"endId", ""}})});
  run(dao->cache_order_trades());
  ASSERT_EQ(calls_of("cacheOrderTrade").size(), 1u);
  EXPECT_EQ(calls_of("cacheOrderTrade")[0]["sign_data"]["body"].dump(), R"({"limit":500,"symbol":"BTCUSDT_SPBL"})");
  EXPECT_EQ(dao->last_order_trade_data["endId"], "991") << "a count of 0 is a count";
  later(29);
  run(dao->cache_order_trades());
  EXPECT_EQ(calls_of("cacheOrderTrade").size(), 1u);
  later(1);
  run(dao->cache_order_trades());
  EXPECT_EQ(calls_of("cacheOrderTrade").size(), 2u);
  EXPECT_EQ(dao->last_order_trade_data["endId"], "991") << "a page without an end keeps the cursor";
  script("cacheOrderTrade", {raise_step(10001)});
  later(30);
  run(dao->cache_order_trades());
  later(10);
  run(dao->cache_order_trades());
  EXPECT_EQ(calls_of("cacheOrderTrade").size(), 3u) << "a failed page waits its turn as well";
}

}  // namespace
