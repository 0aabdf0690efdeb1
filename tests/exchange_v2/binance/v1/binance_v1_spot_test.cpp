/*
 * Checks what a spot client sends over a request channel and how the data-access core reads the
 * answers. One fixture calls the client directly and inspects the recorded calls. The other
 * attaches the client to a SpotDao: a test queues an answer on the channel, runs a dao operation,
 * then looks at the returned value and often at the last call. The answer must be queued before
 * the operation that takes it.
 */
#include "exchange_v2/binance/v1/binance_v1_spot.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/market_cache.h"
#include "dao_v2/exchange/spot.h"
#include "exchange_v2/binance/v1/binance_test_support.h"

namespace {

using binance_test_support::text;
using exchange_v2::binance::v1::binance_v1_spot::BinanceSpot;
using lib::Json;

// Also the key under which the fills answer below holds its list.
constexpr const char* IDENTIFIER = "ethspotusdt:binance";

std::shared_ptr<BinanceSpot> spot_client(std::shared_ptr<lib::request_channel::RequestChannel> channel = nullptr) {
  return std::make_shared<BinanceSpot>(std::move(channel), Json(IDENTIFIER), "ETHUSDT", "key-7");
}

class BinanceSpotTest : public binance_test_support::ChannelFixture {};

TEST_F(BinanceSpotTest, OnlyBalanceOrderAndCancelReachTheHostInMultiAccountMode) {
  auto c = spot_client(channel);
  // The order of these calls matters: the i-th recorded call is compared with the i-th entry of
  // urls and multi.
  run(c->get_balance());
  run(c->create_order());
  run(c->get_order(1));
  run(c->get_order_by_client_id("c"));
  run(c->get_open_orders());
  run(c->get_orders());
  run(c->get_order_trade());
  run(c->cache_order_trade());
  run(c->cancel_order(1));
  run(c->get_trade_fee());
  ASSERT_EQ(channel->calls.size(), 10u);
  const std::vector<std::string> urls = {"balance", "createOrder", "orderDetails", "orderDetailsByClientId",
                                         "openOrders", "orders", "orderTrade", "cacheOrderTrade", "cancelOrder",
                                         "getTradeFee"};
  // True stands at 0, 2 and 8: balance, orderDetails and cancelOrder. createOrder is false, so the
  // order in the test's name is the lookup. Only the presence of accMultiMode is checked, not its
  // value.
  const std::vector<bool> multi = {true, false, true, false, false, false, false, false, true, false};
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const Json& data = channel->calls[i].data;
    EXPECT_EQ(data["url"], "/binance/v6/" + urls[i]);
    EXPECT_EQ(data.contains("accMultiMode"), multi[i]) << urls[i];
    EXPECT_EQ(data["method"], "forward");
    EXPECT_EQ(data["trade_type"], "spot");
    EXPECT_EQ(data["market"], "binance");
    EXPECT_EQ(data["send_data"]["origin"], "quant") << urls[i];
  }
  // The request base's origin joins the client's own hints.
  EXPECT_EQ(text(channel->calls[2].data["send_data"]), R"({"forward": {"order_id": "1"}, "origin": "quant"})");
}

// The spot client behind the data-access core: the core's default hooks find
// its operations and read the host's answers into orders, fills and fees.
class BinanceSpotDaoTest : public dao_test_support::DaoFixture<dao_v2::exchange::spot::SpotDao> {
 protected:
  BinanceSpotDaoTest() : DaoFixture(IDENTIFIER, 1700000000) {}
  // The client is built on the fixture's channel, since the tests queue answers and read sent
  // calls there.
  std::shared_ptr<dao_v2::exchange::spot::SpotDao> fixture_dao() override {
    auto made = new_dao();
    client = spot_client(channel);
    made->attach_exchange(client);
    return made;
  }
  // Needs at least one call made. The reference points into the last recorded call, so read it
  // before the next operation runs.
  const Json& sent_url() const { return channel->calls.back().data["url"]; }
  std::shared_ptr<BinanceSpot> client;
};

TEST_F(BinanceSpotDaoTest, OrderLookupsAreReadIntoOrders) {
  // Numbers given as text are converted, "10.5" to 10.5, while pid and quantStatus fill client_id
  // and state.
  channel->reply(Json{{"order", {{"id", 42}, {"pid", "c-1"}, {"side", "buy"}, {"quantStatus", "closed"},
                                 {"price", "10.5"}, {"amount", "2"}, {"filled", "2"}}}});
  std::optional<model::order_model::Order> got = run(dao->get_order(42));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->order_id, 42);
  EXPECT_EQ(got->client_id, "c-1");
  EXPECT_EQ(got->state, "closed");
  EXPECT_EQ(got->price, 10.5);
  EXPECT_EQ(got->filled, 2.0);
  EXPECT_EQ(sent_url(), "/binance/v6/orderDetails");

  channel->reply(Json{{"orders", Json::array({Json{{"id", 1}, {"quantStatus", "open"}},
                                              Json{{"id", 2}, {"quantStatus", "partial_filled"}}})}});
  std::optional<std::vector<model::order_model::Order>> open = run(dao->get_open_orders());
  ASSERT_TRUE(open.has_value());
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[1].order_id, 2);
  EXPECT_EQ((*open)[1].state, "partial_filled");
  EXPECT_EQ(sent_url(), "/binance/v6/openOrders");

  // An order the exchange does not know is an empty cancelled order, not a failure.
  channel->raise(10002, nullptr, "no such order");
  got = run(dao->get_order(43));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->is_empty);
  EXPECT_EQ(got->state, "canceled");
}

TEST_F(BinanceSpotDaoTest, CancelFillsAndFeesGoThroughTheClient) {
  // The content of this answer plays no part in the result: the cancelled order carries the id
  // passed in, still as the text "42".
  channel->reply(Json{{"whatever", 1}});
  std::optional<model::order_model::Order> cancelled = run(dao->cancel_order("42"));
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->order_id, "42");
  EXPECT_EQ(text(channel->calls.back().data["sign_data"]["params"]), R"({"symbol": "ETHUSDT", "orderId": "42"})");

  // Two fills come back but only the one whose orderId is 42 is kept; the one for 41 is dropped.
  // Side buy is turned into bid.
  Json fills = Json::array({Json{{"id", 5}, {"orderId", 42}, {"price", "10"}, {"amount", "1"}, {"side", "buy"},
                                 {"fee", "0.1"}, {"feeType", "USDT"}, {"finishTime", 1700000000123}, {"maker", "1"},
                                 {"feeCoin", "USDT"}},
                            Json{{"id", 6}, {"orderId", 41}, {"side", "sell"}}});
  channel->reply(Json{{"info", {{IDENTIFIER, fills}}}});
  std::vector<model::order_trade::OrderTradeModel> trades = run(dao->get_order_trade(42));
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].trade_id, 5);
  EXPECT_EQ(trades[0].side, "bid");
  // The order id was passed as a number here and is still sent as text. The comparison is on text,
  // so symbol must also come before orderId.
  EXPECT_EQ(text(channel->calls.back().data["sign_data"]["params"]), R"({"symbol": "ETHUSDT", "orderId": "42"})");

  // The fee entry is picked by symbol, not by position: the first one belongs to BTCUSDT, and
  // taking it would give 9 instead of 0.001.
  channel->reply(Json{{"info", Json::array({Json{{"symbol", "BTCUSDT"}, {"openMaker", 9}},
                                            Json{{"symbol", "ETHUSDT"}, {"openMaker", 0.001}, {"openTaker", 0.002},
                                                 {"closeMaker", 0.003}, {"closeTaker", 0.004}}})}});
  std::optional<dao_v2::exchange::market_cache::TradeFeeRecord> fee = run(dao->get_trade_fee());
  ASSERT_TRUE(fee.has_value());
  EXPECT_EQ(fee->open_maker, 0.001);
  EXPECT_EQ(fee->close_taker, 0.004);
  EXPECT_EQ(sent_url(), "/binance/v6/getTradeFee");
}

}  // namespace
