#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/exchange/binance/v1/unified.h"
#include "dao_v2/exchange/binance/v1/unified_test_support.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "exchange_v2/binance/v1/binance_v1_order_params.h"
#include "lib/json.h"
#include "lib/number_util.h"

namespace {

using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::verb_shape;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;
using unified_test_support::BinanceV1BaseDao;
using unified_test_support::BinanceV1UnifiedDao;
using unified_test_support::reply_file;
using unified_test_support::text;
using unified_test_support::UnifiedDaoFixture;

OrderIntent intent(const char* verb, Json price, Json amount, Json trade = nullptr, Json extra = Json::object()) {
  return OrderIntent::of(verb_shape(verb), std::move(price), std::move(amount), std::move(trade), false, false,
                         std::move(extra));
}

std::string params_of(const OrderIntent& intent, const char* sub_type, std::optional<std::string> mode,
                      std::string client_id = "id-1") {
  const std::string symbol = std::string(sub_type) == "coin" ? "BTCUSD_PERP" : "ETHUSDT";
  return text(exchange_v2::binance::v1::binance_v1_order_params::unified_order_params(intent, sub_type, symbol, mode, client_id));
}

class UnifiedOrdersTest : public UnifiedDaoFixture {
 protected:
  void SetUp() override {
    UnifiedDaoFixture::SetUp();
    replies["createOrder"] = reply_step({{"id", 83}});
  }
  std::vector<Json> orders_sent() const { return calls_of("createOrder"); }
};

TEST_F(UnifiedOrdersTest, EachVerbSendsItsIntentWithTheBookkeepingOfItsMode) {
  using Call = std::function<asio::awaitable<std::optional<Order>>(BinanceV1UnifiedDao&)>;
  struct Row {
    const char* verb;
    Call call;
  };
  const std::vector<Row> rows = {
      {"maker_open_long", [](BinanceV1UnifiedDao& d) { return d.maker_open_long_detail(10, 2); }},
      {"taker_open_long", [](BinanceV1UnifiedDao& d) { return d.taker_open_long_detail(10, 2); }},
      {"market_open_long", [](BinanceV1UnifiedDao& d) { return d.market_open_long_detail(10, 2); }},
      {"maker_close_long", [](BinanceV1UnifiedDao& d) { return d.maker_close_long_detail(10, 2); }},
      {"taker_close_long", [](BinanceV1UnifiedDao& d) { return d.taker_close_long_detail(10, 2); }},
      {"market_close_long", [](BinanceV1UnifiedDao& d) { return d.market_close_long_detail(10, 2); }},
      {"maker_open_short", [](BinanceV1UnifiedDao& d) { return d.maker_open_short_detail(10, 2); }},
      {"taker_open_short", [](BinanceV1UnifiedDao& d) { return d.taker_open_short_detail(10, 2); }},
      {"market_open_short", [](BinanceV1UnifiedDao& d) { return d.market_open_short_detail(10, 2); }},
      {"maker_close_short", [](BinanceV1UnifiedDao& d) { return d.maker_close_short_detail(10, 2); }},
      {"taker_close_short", [](BinanceV1UnifiedDao& d) { return d.taker_close_short_detail(10, 2); }},
      {"market_close_short", [](BinanceV1UnifiedDao& d) { return d.market_close_short_detail(10, 2); }},
  };
  int index = 101;
  for (const char* mode : {"dual", "both"}) {
    auto dao = make_dao("usdt");
    dao->position_mode = mode;
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(mode) + " " + row.verb);
      const std::optional<Order> order = run(row.call(*dao));
      // The futures tag, no strategy prefix, "s", the clock's last 8 ms digits, the index.
      const std::string id = "x-RELAYF01s00000125" + std::to_string(index++);
      ASSERT_TRUE(order.has_value());
      EXPECT_EQ(order->client_id, id);
      EXPECT_EQ(order->order_id, 83);
      EXPECT_EQ(order->code, 200);
      const Json sent = orders_sent().back();
      EXPECT_EQ(text(sent["sign_data"]["body"]), params_of(intent(row.verb, 10, 2), "usdt", mode, id));
      EXPECT_EQ(sent["sign_data"]["request_url"], "/papi/v1/um/order");
      EXPECT_EQ(text(sent["send_data"]),
                std::string(R"({"orders": {"dbkey": "eth_usdt_swap:binance", "isDual": ")") +
                    (std::string(mode) == "dual" ? "true" : "false") + R"("}, "forward": {"tradeType": "usdt"}, "origin": "quant"})");
    }
  }
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
}

TEST_F(UnifiedOrdersTest, TheCallersExtraIsReadAndNeverWritten) {
  auto dao = make_dao("coin");
  dao->position_mode = "both";
  const Json extra = {{"orders", {{"strategy", "s-1"}}}, {"forward", {{"hint", 1}}}, {"must_reduce_only", false}};
  Json given = extra;
  run(dao->taker_close_short_detail(42000, 3, false, false, given));
  EXPECT_EQ(given, extra);
  const Json sent = orders_sent().back();
  EXPECT_FALSE(sent["sign_data"]["body"].contains("reduceOnly"));
  EXPECT_EQ(text(sent["send_data"]),
            R"({"orders": {"dbkey": "btc_usd_swap:binance", "strategy": "s-1", "isDual": "false"}, )"
            R"("forward": {"tradeType": "coin", "hint": 1}, "origin": "quant"})");

  // Through the public verb, a caller's map without "orders" stays without one.
  Json bare = {{"forward", {{"hint", 2}}}};
  const Json bare_before = bare;
  run(dao->maker_close_long(42000, 3, false, std::nullopt, false, false, false, bare));
  EXPECT_EQ(bare, bare_before);

  // Margin writes no isDual.
  auto margin = make_dao("margin");
  run(margin->market_open_long_detail(1, 0.5, 100));
  EXPECT_EQ(text(orders_sent().back()["send_data"]),
            R"({"orders": {"dbkey": "eth_usdt:binance"}, "forward": {"tradeType": "margin"}, "origin": "quant"})");
  EXPECT_EQ(orders_sent().back()["sign_data"]["request_url"], "/papi/v1/margin/order");
}

TEST_F(UnifiedOrdersTest, WithoutAUsablePositionModeNothingIsSentAndTheReasonIsLogged) {
  auto dao = make_dao("usdt");
  channel->logs.clear();
  EXPECT_EQ(run(dao->maker_open_long_detail(10, 1)), std::nullopt);
  dao->position_mode = "hedge";
  EXPECT_EQ(run(dao->maker_open_long_detail(10, 1)), std::nullopt);
  drain();
  EXPECT_TRUE(orders_sent().empty());
  EXPECT_EQ(logs_of("initAccountConfFail").size(), 1u);
  ASSERT_EQ(logs_of("positionModeFormat").size(), 1u);
  EXPECT_EQ(logs_of("positionModeFormat")[0]["params"], Json({{"name", "ETH/USDT永续"}, {"position_mode", "hedge"}}));
  // Margin needs no position mode.
  auto margin = make_dao("margin");
  EXPECT_TRUE(run(margin->maker_open_long_detail(10, 1)).has_value());
}

TEST_F(UnifiedOrdersTest, RepliesWithoutAnIdAndRefusalsCarryTheOrder) {
  auto dao = make_dao("usdt");
  dao->position_mode = "dual";
  for (const Json& reply : {Json::object(), Json::array({1}), Json(nullptr), Json{{"id", nullptr}}}) {
    replies["createOrder"] = reply_step(reply);
    const std::optional<Order> order = run(dao->taker_open_long_detail(1, 1));
    ASSERT_TRUE(order.has_value());
    EXPECT_TRUE(order->order_id.is_null()) << reply;
    EXPECT_EQ(order->code, 200) << reply;
    EXPECT_TRUE(order->client_id.has_value()) << reply;
  }
  channel->raise(10024, nullptr, "would trade at once");
  try {
    run(dao->maker_open_long_detail(1, 1));
    ADD_FAILURE() << "no refusal";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10024);
    const auto* order = std::get_if<Order>(&e.get_data());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->code, 10024);
    EXPECT_EQ(order->client_id, "x-RELAYF01s00000125105");
  }
}

TEST_F(UnifiedOrdersTest, ClientOrderIdsTakeTheTagOfTheSubAccount) {
  auto usdt = make_dao("usdt");
  auto margin = make_dao("margin");
  usdt->request_origin = "quant";
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*usdt, usdt->client, usdt->broker_tag())), "x-RELAYF01QANTs00000125101");
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*margin, margin->client, margin->broker_tag())), "x-RELAY001s00000125102");
  for (int i = 103; i < 999; ++i) lib::number_util::get_index();
  set_time(1700000000.0078125);
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*margin, margin->client, margin->broker_tag())), "x-RELAY001s00000007999");
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*margin, margin->client, margin->broker_tag())), "x-RELAY001s00000007100");

  // Without a futures tag no id is made, on margin too.
  new_process(usdt, margin);
  conf::process_config::get().binance_future_broker_id.set("");
  replies["getBrokerInfo"] = raise_step(3001);
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*margin, margin->client, margin->broker_tag())), std::nullopt);
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*usdt, usdt->client, usdt->broker_tag())), std::nullopt);
  // While the host gives no tags, every id asks again.
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 3u);
}

TEST_F(UnifiedOrdersTest, TheFillCacheCursorIsTheLastPageAsGiven) {
  auto dao = make_dao("coin");
  replies["cacheOrderTrade"] = reply_step(reply_file("relay_order_trade_cache_full.json"));
  dao->cache_order_trades_time = 7;
  run(dao->_cache_order_trades());
  EXPECT_EQ(dao->cache_order_trades_time, 7);
  EXPECT_EQ(dao->last_order_trade_data, reply_file("relay_order_trade_cache_full.json"));
  EXPECT_FALSE(calls_of("cacheOrderTrade")[0]["sign_data"]["params"].contains("fromId"));

  replies["cacheOrderTrade"] = reply_step(reply_file("relay_order_trade_cache_short.json"));
  run(dao->_cache_order_trades());
  const Json second = calls_of("cacheOrderTrade")[1];
  EXPECT_EQ(second["sign_data"]["params"]["fromId"], reply_file("relay_order_trade_cache_full.json")["endTradeId"]);
  EXPECT_EQ(second["sign_data"]["params"]["limit"], 500);
  EXPECT_EQ(text(second["send_data"]), R"({"isResponseData": "true", "forward": {"tradeType": "coin"}, "origin": "quant"})");
  EXPECT_EQ(dao->cache_order_trades_time, static_cast<std::int64_t>(clock.steady()));

  // Without a count nothing moves; the next page asks from the same cursor.
  replies["cacheOrderTrade"] = reply_step({{"endTradeId", 1}});
  run(dao->_cache_order_trades());
  run(dao->_cache_order_trades());
  const Json short_page = reply_file("relay_order_trade_cache_short.json");
  EXPECT_EQ(dao->last_order_trade_data, short_page);
  EXPECT_EQ(calls_of("cacheOrderTrade")[3]["sign_data"]["params"]["fromId"], short_page["endTradeId"]);
}

}  // namespace
