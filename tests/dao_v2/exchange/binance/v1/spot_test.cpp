#include "dao_v2/exchange/binance/v1/spot.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/binance_dao_test_support.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "exchange_v2/binance/v1/binance_v1_order_params.h"
#include "lib/json.h"

namespace {

using binance_dao_test_support::BinanceDaoFixture;
using binance_dao_test_support::IDENTIFIER;
using binance_dao_test_support::intent;
using binance_dao_test_support::reply_file;
using binance_dao_test_support::text;
using dao_v2::exchange::binance::v1::base::BinanceV1BaseDao;
using dao_v2::exchange::binance::v1::spot::BinanceV1SpotDao;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;

class BinanceSpotDaoTest : public BinanceDaoFixture {
 protected:
  void SetUp() override {
    BinanceDaoFixture::SetUp();
    channel->fallback = [this](const support::FakeChannel::Call& call) {
      support::FakeChannel::Step step;
      const std::string method = operation_of(call);
      if (method == "getBrokerInfo") step = broker_step;
      if (method == "createOrder") step.reply = order_reply;
      if (method == "balance") step = balance_step;
      if (method == "cacheOrderTrade") step.reply = trade_cache_reply;
      return step;
    };
    dao = make_dao("key-1");
  }
  std::shared_ptr<BinanceV1SpotDao> make_dao(const std::string& key) {
    auto made = std::make_shared<BinanceV1SpotDao>(channel, IDENTIFIER, "ETHUSDT", key);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }
  // The bodies of the orders sent, in order.
  std::vector<Json> order_bodies() const {
    std::vector<Json> bodies;
    for (const Json& call : calls_of("createOrder")) bodies.push_back(call["sign_data"]["body"]);
    return bodies;
  }

  support::FakeChannel::Step broker_step = reply_step(reply_file("relay_broker_info.json"));
  support::FakeChannel::Step balance_step = reply_step(reply_file("relay_spot_balance.json"));
  Json order_reply = Json{{"id", 28457}};
  Json trade_cache_reply = nullptr;
};

TEST_F(BinanceSpotDaoTest, EachVerbSendsTheMapOfItsIntentWithTheNextClientOrderId) {
  using Call = std::function<asio::awaitable<std::optional<Order>>(BinanceV1SpotDao&)>;
  struct Row {
    const char* verb;
    Call call;
    bool market;
  };
  // Every verb with the same figures: the map must be its own intent's.
  const std::vector<Row> rows = {
      {"maker_open_long", [](BinanceV1SpotDao& d) { return d.maker_open_long_detail(10, 2); }, false},
      {"taker_open_long", [](BinanceV1SpotDao& d) { return d.taker_open_long_detail(10, 2); }, false},
      {"market_open_long", [](BinanceV1SpotDao& d) { return d.market_open_long_detail(10, 2); }, true},
      {"maker_close_long", [](BinanceV1SpotDao& d) { return d.maker_close_long_detail(10, 2); }, false},
      {"taker_close_long", [](BinanceV1SpotDao& d) { return d.taker_close_long_detail(10, 2); }, false},
      {"market_close_long", [](BinanceV1SpotDao& d) { return d.market_close_long_detail(10, 2); }, true},
      {"maker_open_short", [](BinanceV1SpotDao& d) { return d.maker_open_short_detail(10, 2); }, false},
      {"taker_open_short", [](BinanceV1SpotDao& d) { return d.taker_open_short_detail(10, 2); }, false},
      {"market_open_short", [](BinanceV1SpotDao& d) { return d.market_open_short_detail(10, 2); }, true},
      {"maker_close_short", [](BinanceV1SpotDao& d) { return d.maker_close_short_detail(10, 2); }, false},
      {"taker_close_short", [](BinanceV1SpotDao& d) { return d.taker_close_short_detail(10, 2); }, false},
      {"market_close_short", [](BinanceV1SpotDao& d) { return d.market_close_short_detail(10, 2); }, true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::optional<Order> order = run(rows[i].call(*dao));
    // The host's tag, no strategy prefix, "s", the clock's last 8 ms digits, the index.
    const std::string id = "x-RELAY001s00000125" + std::to_string(101 + i);
    ASSERT_TRUE(order.has_value()) << rows[i].verb;
    EXPECT_EQ(order->client_id, id) << rows[i].verb;
    EXPECT_EQ(order->order_id, 28457) << rows[i].verb;
    EXPECT_EQ(order->code, 200) << rows[i].verb;
    const Json expected = exchange_v2::binance::v1::binance_v1_order_params::spot_order_params(
        intent(rows[i].verb, 10, 2), "ETHUSDT", id);
    EXPECT_EQ(text(order_bodies().back()), text(expected)) << rows[i].verb;
  }
  // One broker read served all twelve ids within its 300 s.
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
}

TEST_F(BinanceSpotDaoTest, TheCallersExtraTravelsUnchangedAndStaysTheCallers) {
  const Json extra = {{"orders", {{"strategy", "s-1"}}}, {"forward", {{"hint", 1}}}};
  Json given = extra;
  run(dao->maker_close_long_detail(10, 2, false, false, given));
  EXPECT_EQ(given, extra);
  const Json sent = calls_of("createOrder").back()["send_data"];
  EXPECT_EQ(text(sent), R"({"orders": {"dbkey": "eth_usdt:binance", "strategy": "s-1"}, "forward": {"hint": 1}, "origin": "quant"})");
}

TEST_F(BinanceSpotDaoTest, RepliesWithoutAnIdAreOrdersWithoutOneAndRefusalsCarryTheOrder) {
  for (const Json& reply : {Json::object(), Json::array({1}), Json(nullptr), Json{{"id", nullptr}}}) {
    order_reply = reply;
    const std::optional<Order> order = run(dao->taker_open_long_detail(1, 1));
    ASSERT_TRUE(order.has_value());
    EXPECT_TRUE(order->order_id.is_null()) << reply;
    EXPECT_EQ(order->code, 200) << reply;
    EXPECT_TRUE(order->client_id.has_value()) << reply;
  }

  channel->raise(3001, nullptr, "timed out");
  try {
    run(dao->maker_open_long_detail(1, 1));
    ADD_FAILURE() << "no refusal";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 3001);
    EXPECT_EQ(e.get_message(), "timed out");
    const auto* order = std::get_if<Order>(&e.get_data());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->code, 3001);
    EXPECT_TRUE(order->order_id.is_null());
    EXPECT_EQ(order->client_id, "x-RELAY001s00000125105");
  }
}

TEST_F(BinanceSpotDaoTest, TheBrokerTagIsReadEvery300SecondsAndAgainOnEveryIdAfterAFailure) {
  auto next_id = [this] { return run(BinanceV1BaseDao::get_broker_id(*dao, dao->client, BinanceV1BaseDao::BrokerTag::spot)); };
  broker_step = raise_step(3001);
  // The setting's tag while the host has none; each id asks again.
  EXPECT_EQ(next_id(), conf::process_config::get().binance_spot_broker_id.get() + "s00000125101");
  EXPECT_EQ(next_id(), conf::process_config::get().binance_spot_broker_id.get() + "s00000125102");
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 2u);

  // Only "brokerid": it serves both products.
  broker_step = reply_step(Json{{"brokerid", "x-SHARED01"}});
  EXPECT_EQ(next_id(), "x-SHARED01s00000125103");
  EXPECT_EQ(BinanceV1BaseDao::future_broker_id(engine), "x-SHARED01");
  later(300);
  EXPECT_EQ(next_id(), "x-SHARED01s00300125104");
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 3u);
  later(1);
  broker_step = reply_step(reply_file("relay_broker_info.json"));
  EXPECT_EQ(next_id(), "x-RELAY001s00301125105");
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 4u);

  // A reply without any tag changes nothing, not even the expiry.
  broker_step = reply_step(Json{{"other", 1}});
  later(301);
  EXPECT_EQ(next_id(), "x-RELAY001s00602125106");
  EXPECT_EQ(next_id(), "x-RELAY001s00602125107");
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 6u);
}

TEST_F(BinanceSpotDaoTest, ClientOrderIdsKeepEveryPieceInPlace) {
  dao->request_origin = "grid";
  // Leading zeros of the clock digits stay; the index wraps 999 -> 100.
  set_time(1700000000.0078125);
  for (int i = 101; i < 999; ++i) lib::number_util::get_index();
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*dao, dao->client, BinanceV1BaseDao::BrokerTag::spot)), "x-RELAY001GRIDs00000007999");
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*dao, dao->client, BinanceV1BaseDao::BrokerTag::spot)), "x-RELAY001GRIDs00000007100");
  dao->request_origin = "not-a-strategy";
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*dao, dao->client, BinanceV1BaseDao::BrokerTag::spot)), "x-RELAY001s00000007101");

  // An empty tag setting means no client order id at all.
  new_process();
  conf::process_config::get().binance_spot_broker_id.set("");
  broker_step = raise_step(3001);
  const std::optional<Order> order = run(dao->taker_open_long_detail(1, 1));
  ASSERT_TRUE(order.has_value());
  EXPECT_FALSE(order->client_id.has_value());
  EXPECT_FALSE(order_bodies().back().contains("newClientOrderId"));
}

TEST_F(BinanceSpotDaoTest, BalanceRecordsFromTheSharedReply) {
  ASSERT_TRUE(run(dao->update_balance(false)));
  EXPECT_EQ(text(dao->cache_balance_data),
            R"({"eth": {"total": 1.5, "free": 1.25}, "usdt": {"total": 1200.5, "free": 1000.0}})");
  // The request asked for the pair's two assets.
  EXPECT_EQ(text(calls_of("balance").back()["send_data"]), R"({"forward": {"coin": "eth,usdt"}, "origin": "quant"})");

  // An asset the reply lacks gets the default record; text that is no number reads 0.
  balance_step = reply_step(Json{{"balance", {{"eth", {{"total", "x"}, {"free", "1"}}}}}});
  ASSERT_TRUE(run(dao->update_balance(true)));
  EXPECT_EQ(text(dao->cache_balance_data), R"({"eth": {"total": 0.0, "free": 1.0}, "usdt": {"total": 0, "free": null}})");
}

TEST_F(BinanceSpotDaoTest, AnotherAssetsMalformedEntryCostsThisPairNothing) {
  balance_step = reply_step(reply_file("relay_spot_balance_other_asset_malformed.json"));
  ASSERT_TRUE(run(dao->update_balance(true)));
  EXPECT_EQ(text(dao->cache_balance_data), R"({"eth": {"total": 2.0, "free": 2.0}, "usdt": {"total": 50.0, "free": 40.0}})");
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BinanceSpotDaoTest, AMalformedReplyIsReportedOncePerEpisodeAndKeepsTheRecords) {
  ASSERT_TRUE(run(dao->update_balance(true)));
  const Json kept = dao->cache_balance_data;
  const std::vector<Json> malformed = {nullptr, Json{{"balance", nullptr}},
                                       Json{{"balance", {{"ETH", {{"total", 1}, {"free", nullptr}}}}}}};
  for (const Json& reply : malformed) {
    balance_step = reply_step(reply);
    EXPECT_FALSE(run(dao->update_balance(true))) << reply;
    EXPECT_EQ(dao->cache_balance_data, kept);
  }
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0], dao_test_support::record("error", "balanceFormat", Json{{"msg", "None"}}));
  EXPECT_NE(local_log("request.log").find("资产格式有误 None"), std::string::npos);

  // A success ends the episode: the next malformed reply is news again.
  balance_step = reply_step(reply_file("relay_spot_balance.json"));
  EXPECT_TRUE(run(dao->update_balance(true)));
  balance_step = reply_step(Json::array());
  EXPECT_FALSE(run(dao->update_balance(true)));
  EXPECT_EQ(channel->logs.size(), 2u);
}

TEST_F(BinanceSpotDaoTest, SourceErrorsPassThroughWithoutALog) {
  balance_step = raise_step(3001);
  EXPECT_THROW(run(dao->update_balance(true)), CommonException);
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_TRUE(dao->cache_balance_data.empty());
}

TEST_F(BinanceSpotDaoTest, TheFillCacheResumesFromTheCursorExactlyAsGiven) {
  trade_cache_reply = reply_file("relay_order_trade_cache_full.json");
  run(dao->_cache_order_trades());
  // A full page: no pause before the next.
  EXPECT_EQ(dao->cache_order_trades_time, 0);
  trade_cache_reply = reply_file("relay_order_trade_cache_short.json");
  run(dao->_cache_order_trades());
  EXPECT_EQ(dao->cache_order_trades_time, static_cast<std::int64_t>(clock.steady()));
  // No count: nothing moves.
  trade_cache_reply = Json{{"endTradeId", 1}};
  run(dao->_cache_order_trades());
  // A reply that is no map is an error, and the cursor stays.
  trade_cache_reply = Json::array();
  EXPECT_THROW(run(dao->_cache_order_trades()), std::invalid_argument);
  trade_cache_reply = reply_file("relay_order_trade_cache_short.json");
  run(dao->_cache_order_trades());

  const std::vector<Json> calls = calls_of("cacheOrderTrade");
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(text(calls[0]["sign_data"]["params"]), R"({"symbol": "ETHUSDT", "limit": 500})");
  EXPECT_EQ(text(calls[1]["sign_data"]["params"]), R"({"symbol": "ETHUSDT", "limit": 500, "fromId": 9007199254740993})");
  for (std::size_t i = 2; i < calls.size(); ++i) {
    EXPECT_EQ(text(calls[i]["sign_data"]["params"]),
              R"({"symbol": "ETHUSDT", "limit": 500, "fromId": "9007199254741492"})");
  }
  EXPECT_EQ(dao->last_order_trade_data, reply_file("relay_order_trade_cache_short.json"));
}

// The count is read exactly, whole part only: a figure beyond range, or one
// that is no number at all, is an error rather than a page size.
TEST_F(BinanceSpotDaoTest, TheFillCacheReadsItsCountExactly) {
  struct Row {
    Json count;
    std::optional<bool> short_page;  // none: an error
  };
  const std::vector<Row> rows = {
      {"499", true},   {"5e2", false},         {499.9, true},          {"499.9", true},         {500, false},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e30", std::nullopt}, {1e30, std::nullopt},
      {"many", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(text(row.count));
    dao->cache_order_trades_time = 0;
    dao->last_order_trade_data = nullptr;
    trade_cache_reply = Json{{"count", row.count}, {"endTradeId", 7}};
    if (!row.short_page) {
      EXPECT_THROW(run(dao->_cache_order_trades()), std::invalid_argument);
      EXPECT_TRUE(dao->last_order_trade_data.is_null());
      continue;
    }
    run(dao->_cache_order_trades());
    EXPECT_EQ(dao->cache_order_trades_time, *row.short_page ? static_cast<std::int64_t>(clock.steady()) : 0);
    EXPECT_EQ(dao->last_order_trade_data, trade_cache_reply);
  }
}

TEST_F(BinanceSpotDaoTest, InitWithoutAPairRecordLeavesNoClient) {
  auto other = std::make_shared<BinanceV1SpotDao>(channel, "missing:binance", "MISSING", "key-1");
  other->set_engine_context(engine);
  EXPECT_EQ(other->api_type, "spot");
  EXPECT_EQ(other->api_version, "v6");
  EXPECT_FALSE(run(other->init()));
  EXPECT_EQ(other->exchange, nullptr);
  EXPECT_EQ(other->client, nullptr);
}

}  // namespace
