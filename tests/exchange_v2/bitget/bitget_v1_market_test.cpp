// The Bitget v1 clients' market data: subscribes and unsubscribes through a
// client reach a TLS websocket server playing Bitget as their exact frames,
// futures and spot clients on sockets of their own that each client's close
// leaves, the instrument ids of the v1 symbols, and each canonical push
// decoded once and handed to every subscriber of its key as a record.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/bitget/v1/bitget_v1_base.h"
#include "exchange_v2/bitget/v1/bitget_v1_websocket.h"
#include "exchange/base_websocket.h"
#include "lib/certifi_fix.h"
#include "lib/json_util.h"
#include "support/data_file.h"
#include "support/market_test.h"
#include "support/tls_ws_server.h"

namespace {

namespace bg = exchange_v2::bitget::v1::bitget_v1_base;
namespace bws = exchange_v2::bitget::v1::bitget_v1_websocket;
namespace mt = support::market_test;
using bws::FutureWs;
using bws::SpotWs;
using lib::Json;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;
using mt::feed;
using mt::Recorder;
using mt::until;
using support::TlsWsServer;
using support::WsFrame;
using namespace std::chrono_literals;

std::chrono::milliseconds bw_after_connect() { return exchange::base_websocket::Timing{}.after_connect; }

class BitgetMarketTest : public mt::MarketTest {
 protected:
  void TearDown() override {
    MarketTest::TearDown();
    lib::certifi_fix::set_path_for_tests(std::nullopt);
  }
  std::shared_ptr<bg::BitgetBase> client(const bg::Product& product, const std::string& identifier,
                                         const std::string& symbol) {
    return joined(std::make_shared<bg::BitgetBase>(product, channel, Json(identifier), symbol, std::nullopt,
                                                   Json("USDT"), Json(&product == &bg::BitgetV1Spot ? "spot" : "umcbl")));
  }
};

TEST(BitgetStreamInstrument, FuturesCutAtTheFirstUnderscoreSpotLosesEverySpblSuffix) {
  struct Row {
    const char* symbol;
    bool spot;
    const char* id;
  };
  const std::vector<Row> rows = {
      {"BTCUSDT_UMCBL", false, "BTCUSDT"}, {"BTCUSDT", false, "BTCUSDT"},   {"BTC_USDT_DMCBL", false, "BTC"},
      {"BTCUSDT_SPBL", true, "BTCUSDT"},   {"BTCUSDT_X", true, "BTCUSDT_X"}, {"A_SPBLB_SPBL", true, "AB"},
      {"btcusdt_spbl", true, "btcusdt_spbl"},
  };
  for (const Row& row : rows) EXPECT_EQ(bg::stream_instrument(row.symbol, row.spot), row.id) << row.symbol;
}

TEST_F(BitgetMarketTest, SubscribesThroughTheClientsGoOutAsBitgetsFramesOnTheirOwnSockets) {
  TlsWsServer bitget{TlsWsServer::Options{
      .tls = true,
      .greeting = {},
      .first_upgrade_delay = 0ms,
      .reply = [](const std::string& text) -> std::vector<WsFrame> {
        if (text == "ping") return {WsFrame{"pong", false}};
        const Json request = lib::json_util::decode(text);
        if (!request.is_object() || !request.contains("args")) return {};
        return {WsFrame{lib::json_util::encode(Json{{"event", request["op"]}, {"arg", request["args"][0]}}, ""), false}};
      }}};
  lib::certifi_fix::set_path_for_tests(bitget.ca_file().string());
  auto future = client(bg::BitgetV1Future, "btc_usdt_swap:bitget", "BTCUSDT_UMCBL");
  auto spot = client(bg::BitgetV1Spot, "eth_usdt:bitget", "ETHUSDT_SPBL");
  Recorder<BookSnapshot> book;
  Recorder<TickerSnapshot> ticker;
  Recorder<TradeList> trades;
  const auto sent = [&bitget](const std::string& text) {
    int n = 0;
    for (const WsFrame& frame : bitget.received()) n += frame.data == text;
    return n;
  };
  const std::string book_sub = R"({"op": "subscribe", "args": [{"instType": "mc", "channel": "books5", "instId": "BTCUSDT"}]})";
  const std::string ticker_sub = R"({"op": "subscribe", "args": [{"instType": "sp", "channel": "ticker", "instId": "ETHUSDT"}]})";
  const std::string book_unsub = R"({"op": "unsubscribe", "args": [{"instType": "mc", "channel": "books5", "instId": "BTCUSDT"}]})";
  run([&]() -> asio::awaitable<void> {
    auto future_socket = offline_socket<FutureWs>();
    auto spot_socket = offline_socket<SpotWs>();
    for (const std::shared_ptr<bws::BitgetBaseWs>& socket :
         {std::static_pointer_cast<bws::BitgetBaseWs>(future_socket), std::static_pointer_cast<bws::BitgetBaseWs>(spot_socket)}) {
      socket->url = bitget.url("127.0.0.1", socket == future_socket ? "/mix/v1/stream" : "/spot/v1/stream");
      socket->timing.command_gap = 0ms;
    }
    co_await future->market_subscribe_book(book.handler());
    co_await future->market_subscribe_trade(trades.handler());
    co_await spot->market_subscribe_ticker(ticker.handler());
    EXPECT_EQ(future->market_socket, future_socket);
    EXPECT_EQ(spot->market_socket, spot_socket);
    EXPECT_EQ(future->market_ws_handler.at("mc:books5:BTCUSDT").extra, Json::parse(R"({"trading_pair": "BTCUSDT_UMCBL"})"));
    EXPECT_TRUE(co_await until([&] { return future_socket->ws_state == FutureWs::READY && spot_socket->ws_state == SpotWs::READY; }));
    co_await advance_to(bw_after_connect());
    EXPECT_TRUE(co_await until([&] { return sent(book_sub) == 1 && sent(ticker_sub) == 1; }));
    // A handler the client never had changes nothing; the channel goes with its
    // last subscriber (the socket's last channel would go without a frame).
    co_await future->market_unsubscribe_book(Recorder<BookSnapshot>().handler());
    const std::shared_ptr<bool> left = beside(future->market_unsubscribe_book(book.handler()));
    EXPECT_TRUE(co_await until([&] { return *left && sent(book_unsub) == 1; }));
    EXPECT_FALSE(future->market_ws_handler.contains("mc:books5:BTCUSDT"));
    // Each client's close leaves its socket; the last user closes it.
    future->close();
    spot->close();
    EXPECT_TRUE(registered<FutureWs>());
    leave_socket<FutureWs>();
    leave_socket<SpotWs>();
    EXPECT_FALSE(registered<FutureWs>());
    EXPECT_FALSE(registered<SpotWs>());
  }());
  EXPECT_EQ(sent(book_sub), 1);
  EXPECT_EQ(log_count("process.log", "mc:books5:BTCUSDT unsubscribe of btc_usdt_swap:bitget: handler not subscribed"), 1);
}

TEST_F(BitgetMarketTest, EachPushReachesEverySubscriberOnceAsARecord) {
  auto future = client(bg::BitgetV1Future, "btc_usdt_swap:bitget", "BTCUSDT_UMCBL");
  auto spot = client(bg::BitgetV1Spot, "eth_usdt:bitget", "ETHUSDT_SPBL");
  Recorder<BookSnapshot> failing;
  Recorder<BookSnapshot> book;
  Recorder<TradeList> trades;
  Recorder<TickerSnapshot> ticker;
  Recorder<BookSnapshot> spot_book;
  failing.fail = true;
  run([&]() -> asio::awaitable<void> {
    auto future_socket = offline_socket<FutureWs>();
    auto spot_socket = offline_socket<SpotWs>();
    co_await future->market_subscribe_book(failing.handler());
    co_await future->market_subscribe_book(book.handler());
    co_await future->market_subscribe_trade(trades.handler());
    co_await spot->market_subscribe_ticker(ticker.handler());
    co_await spot->market_subscribe_book(spot_book.handler());
    EXPECT_EQ(future_socket->sub_queue.at("mc:books5:BTCUSDT").handler.size(), 1u);
    co_await feed(*future_socket, support::data_file("bitget/ws_future_books5.json"));
    co_await feed(*future_socket, support::data_file("bitget/ws_future_trade.json"));
    co_await feed(*spot_socket, support::data_file("bitget/ws_spot_ticker.json"));
    // A push of the futures channel reaches no spot subscriber: the keys differ.
    co_await feed(*spot_socket, support::data_file("bitget/ws_future_books5.json"));
    // A trade of no usable price goes alone.
    co_await feed(*future_socket, R"({"action":"update","arg":{"instType":"mc","channel":"trade","instId":"BTCUSDT"},)"
                                  R"("data":[["1700000000791","0","1","buy"],["1700000000792","5","2","SELL"]]})");
    EXPECT_TRUE(co_await until([&] { return trades.got.size() == 2 && ticker.got.size() == 1; }));
    co_await mt::pause(5ms);
    leave_socket<FutureWs>();
    leave_socket<SpotWs>();
  }());
  ASSERT_EQ(book.got.size(), 1u);
  EXPECT_EQ(failing.got, book.got);
  EXPECT_EQ(book.got[0].first, "btc_usdt_swap:bitget");
  EXPECT_EQ(book.got[0].second["ts"], 1700000000123);
  EXPECT_EQ(book.got[0].second["bids"], Json::parse("[[37250.0, 2.1], [37249.5, 0.9]]"));
  EXPECT_EQ(book.got[0].second["symbol"], "BTCUSDT_UMCBL");
  EXPECT_TRUE(spot_book.got.empty());
  ASSERT_EQ(ticker.got.size(), 1u);
  EXPECT_EQ(ticker.got[0].first, "eth_usdt:bitget");
  EXPECT_EQ(ticker.got[0].second["last"], 2050.11);
  ASSERT_EQ(trades.got.size(), 2u);
  EXPECT_EQ(trades.got[0].second, Json::parse(R"([{"date": 1700000000, "price": 37250.3, "amount": 0.012, "trade_type": "bid"},
                                                   {"date": 1700000000, "price": 37250.2, "amount": 0.5, "trade_type": "ask"}])"));
  EXPECT_EQ(trades.got[1].second, Json::parse(R"([{"date": 1700000000, "price": 5.0, "amount": 2.0, "trade_type": "ask"}])"));
  EXPECT_EQ(log_count("process.log", "mc:books5:BTCUSDT subscriber of btc_usdt_swap:bitget failed"), 1);
  EXPECT_EQ(log_count("process.log", "mc:trade:BTCUSDT trade of btc_usdt_swap:bitget dropped"), 1);
}

}  // namespace
