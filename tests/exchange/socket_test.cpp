#include "exchange/socket.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "exchange/base_websocket.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "support/data_server.h"
#include "support/fake_channel.h"
#include "support/engine_context.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using exchange::base_websocket::BaseWs;
using exchange::socket::DataSocket;
using exchange::socket::FrameDecoder;
using exchange::socket::HandlerMethod;
using exchange::socket::SocketHandler;
using lib::Json;
using Type = FrameDecoder::Type;

std::string encode(const Json& value) { return lib::json_util::encode(value, std::string("<unwritable>")); }

// ---- decoding -------------------------------------------------------------

struct TestWanted : FrameDecoder::Wanted {
  std::set<std::pair<std::string, std::string>> pairs;
  bool any(std::string_view command) const override {
    for (const auto& pair : pairs) {
      if (pair.first == command) return true;
    }
    return false;
  }
  bool wants(std::string_view command, std::string_view identifier) const override {
    return pairs.count({std::string(command), std::string(identifier)}) > 0;
  }
};

// The items of one decoded frame as "identifier=record JSON".
std::vector<std::string> decoded(const FrameDecoder& decoder, Type type) {
  std::vector<std::string> out;
  for (const auto& item : decoder.items()) {
    Json record;
    if (type == Type::depth) record = decoder.book(item).to_json();
    if (type == Type::ticker) record = decoder.ticker(item).to_json();
    if (type == Type::trades) record = decoder.trades(item).to_json();
    out.push_back(item.identifier + "=" + encode(record));
  }
  return out;
}

TEST(FrameDecoder, UpdatesOfBothFormsBecomeTheRecordsOfTheWantedPairs) {
  struct Case {
    const char* name;
    std::string frame;
    Type type;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"long book: frame source and ts replace the record's, wherever they stand",
       R"({"type": "update:depth", "data": {"p1": {"bids": [["100.5", "2"]], "asks": [["101", "1.5"], [102, 3]],)"
       R"( "time": 17, "source": "own", "ts": 1}, "p2": {"bids": [], "asks": []}}, "source": "okx", "ts": 99})",
       Type::depth,
       {R"(p1={"bids": [[100.5, 2.0]], "asks": [[101.0, 1.5], [102.0, 3.0]], "time": 17, "ts": 99, "source": "okx"})",
        R"(p2={"bids": [], "asks": [], "time": null, "ts": 99, "source": "okx"})"}},
      {"long book: a frame source without ts leaves ts null",
       R"({"type": "update:depth", "source": "okx", "data": {"p1": {"bids": [], "asks": [], "ts": 5}}})", Type::depth,
       {R"(p1={"bids": [], "asks": [], "time": null, "ts": null, "source": "okx"})"}},
      {"long book: without a frame source the record keeps its own",
       R"({"type": "update:depth", "ts": 3, "data": {"p1": {"bids": [[1, 2, 9]], "asks": [], "ts": 5, "source": "x"}}})",
       Type::depth, {R"(p1={"bids": [[1.0, 2.0]], "asks": [], "time": null, "ts": 5, "source": "x"})"}},
      {"long book: missing or null asks is no book",
       R"({"type": "update:depth", "data": {"p1": {"bids": []}, "p2": {"bids": [], "asks": null}}})", Type::depth, {}},
      {"short book: d2 asks, d3 bids, time",
       R"({"vt": "u:d", "vd": {"p1": {"d2": [["5", "1"]], "d3": [["4", "2"]], "time": "t1"}}, "source": "bn", "ts": 8})",
       Type::depth, {R"(p1={"bids": [[4.0, 2.0]], "asks": [[5.0, 1.0]], "time": "t1", "ts": 8, "source": "bn"})"}},
      {"short book: without time, t and then d1 give it",
       R"({"vt": "u:d", "vd": {"p1": {"d2": [], "d3": [], "t": 11, "d1": 12}, "p2": {"d2": [], "d3": [], "d1": 12}}})",
       Type::depth,
       {R"(p1={"bids": [], "asks": [], "time": 11, "ts": null, "source": null})",
        R"(p2={"bids": [], "asks": [], "time": 12, "ts": null, "source": null})"}},
      {"short book: no d2 is no book",
       R"({"vt": "u:d", "vd": {"p1": {"d3": [], "time": 1}}})", Type::depth, {}},
      {"a number beyond the range of a double is malformed",
       R"({"type": "update:depth", "data": {"p1": {"bids": [[4, 1]], "asks": [[1e400, 1], [5, 1]]}}})", Type::depth,
       {}},
      {"a malformed level drops that pair only",
       R"({"type": "update:depth", "data": {"p1": {"bids": [["abc", "1"]], "asks": []}, "p2": {"bids": [[1]], "asks": []},)"
       R"( "p3": {"bids": [[1, true]], "asks": []}, "p4": {"bids": [[7, 1]], "asks": []}}})",
       Type::depth, {R"(p4={"bids": [[7.0, 1.0]], "asks": [], "time": null, "ts": null, "source": null})"}},
      {"long ticker: handed on as received, last as text",
       R"({"type": "update:ticker", "data": {"p1": {"last": "12.5", "fundingRate": "0.01", "x": [1, {"a": null}]},)"
       R"( "p2": {"last": "0"}, "p3": {"fundingRate": 1}, "p4": {"last": "inf"}, "p5": "text"}})",
       Type::ticker, {R"(p1={"last": "12.5", "fundingRate": "0.01", "x": [1, {"a": null}]})"}},
      {"short ticker: expanded in table order, unknown keys and nulls dropped",
       R"({"type": null, "vt": "u:t", "vd": {"p1": {"z": "0.1", "zz": 5, "b": null, "a": 7}, "p2": {"a": null}}})",
       Type::ticker, {R"(p1={"last": 7, "fundingRate": "0.1"})"}},
      {"long trades: only mappings with a price above 0 pass",
       R"({"type": "update:trades", "data": {"p1": [{"price": "10", "tid": 1}, {"price": "0"}, null, "x"],)"
       R"( "p2": [{"price": "-1"}], "p3": {"price": 1}}})",
       Type::trades, {R"(p1=[{"price": "10", "tid": 1}])"}},
      {"short trades: expanded in table order; an item without price does not pass",
       R"({"vt": "u:s", "vd": {"p1": [{"d7": "2", "d6": "3", "d5": "bid", "q": 1}, {}], "p2": []}})", Type::trades,
       {R"(p1=[{"trade_type": "bid", "price": "3", "amount": "2"}])"}},
      {"a payload ahead of its type, and the frame source after both",
       R"({"data": {"p1": {"bids": [[3, 1]], "asks": [], "source": "own"}}, "type": "update:depth", "source": "okx"})",
       Type::depth, {R"(p1={"bids": [[3.0, 1.0]], "asks": [], "time": null, "ts": null, "source": "okx"})"}},
      {"the first data payload counts; a later type or vt does not",
       R"({"type": "update:depth", "data": {"p1": {"bids": [[3, 1]], "asks": []}}, "vt": "u:t",)"
       R"( "type": "update:ticker", "data": {"p1": {"bids": [[4, 1]], "asks": []}}})",
       Type::depth, {R"(p1={"bids": [[3.0, 1.0]], "asks": [], "time": null, "ts": null, "source": null})"}},
      {"pairs nobody wants are not built",
       R"({"type": "update:ticker", "data": {"zz": {"last": 1}}})", Type::ticker, {}},
  };
  TestWanted wanted;
  for (const char* command : {"depth", "single", "trades"}) {
    for (const char* pair : {"p1", "p2", "p3", "p4", "p5"}) wanted.pairs.insert({command, pair});
  }
  FrameDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(decoder.decode(c.frame, false, wanted), c.type);
    EXPECT_EQ(decoded(decoder, c.type), c.expected);
  }
}

TEST(FrameDecoder, LevelsThatAreNoPricesAreDroppedOneByOne) {
  TestWanted wanted;
  wanted.pairs.insert({"depth", "p1"});
  FrameDecoder decoder;
  ASSERT_EQ(decoder.decode(R"({"type": "update:depth", "data": {"p1": {"bids": [["inf", "1"], ["nan", 1], [0, 1],)"
                           R"( [-2, 1], [3, "inf"], [4, 1], [" 6 ", "1e-3"]], "asks": [[5, 1]]}}})",
                           false, wanted),
            Type::depth);
  ASSERT_EQ(decoder.items().size(), 1u);
  const auto& book = decoder.book(decoder.items()[0]);
  EXPECT_EQ(book.bids, (std::vector<model::market_data::Level>{{4, 1}, {6, 0.001}}));
  EXPECT_EQ(book.asks, (std::vector<model::market_data::Level>{{5, 1}}));
}

// Level values are read to the same double as a full parse of their text,
// short plain decimals as well as the forms only the full parse takes.
TEST(FrameDecoder, LevelValuesReadAsTheFullParseReadsThem) {
  const std::vector<std::string> texts = {
      "100.25", "0.1", "3", "007.5", "0.000123", "123456789.123456", "999999999999999",
      "0.0000000000000000000001", "0.30000000000000004", "9007199254740993", "1.5e3", "2E-2",
      "0.00000000000000000000001", "-0.5", "-0"};
  TestWanted wanted;
  wanted.pairs.insert({"depth", "p1"});
  FrameDecoder decoder;
  for (const std::string& text : texts) {
    for (const bool quoted : {true, false}) {
      const std::string value = quoted ? "\"" + text + "\"" : text;
      const std::string frame = R"({"type": "update:depth", "data": {"p1": {"bids": [[1, )" + value +
                                R"(]], "asks": [[)" + value + R"(, 1]]}}})";
      ASSERT_EQ(decoder.decode(frame, false, wanted), Type::depth) << frame;
      ASSERT_EQ(decoder.items().size(), 1u) << frame;
      const auto& book = decoder.book(decoder.items()[0]);
      const double expected = std::strtod(text.c_str(), nullptr);
      ASSERT_EQ(book.bids.size(), 1u) << frame;
      EXPECT_EQ(book.bids[0].amount, expected) << frame;
      EXPECT_EQ(std::signbit(book.bids[0].amount), std::signbit(expected)) << frame;
      if (expected > 0) {
        ASSERT_EQ(book.asks.size(), 1u) << frame;
        EXPECT_EQ(book.asks[0].price, expected) << frame;
      } else {
        EXPECT_TRUE(book.asks.empty()) << frame;
      }
    }
  }
}

TEST(FrameDecoder, FrameTypesAreTakenFromTypeThenVt) {
  struct Case {
    std::string frame;
    Type type;
  };
  const Case cases[] = {
      {R"({"type": "ping"})", Type::ping},
      {R"({"type": "pong"})", Type::pong},
      {R"({"type": "exrate", "data": 5})", Type::exrate},
      {R"({"vt": "ping"})", Type::ping},
      {R"({"type": null, "vt": "u:t", "vd": {}})", Type::ticker},
      {R"({"vt": "u:t", "vd": {}, "type": "pong"})", Type::pong},
      {R"({"type": 5, "vt": "ping"})", Type::none},
      {R"({"type": "update:everything", "data": {}})", Type::none},
      {R"({"a": 1})", Type::none},
      // Nobody wants trades or books: their payload is not even looked at,
      // nor the rest of a frame that opens with such a type.
      {R"({"type": "update:trades", "data": 7})", Type::trades},
      {R"({"type": "update:trades"})", Type::trades},
      {R"({"type":"update:depth","data":{"p1": [)", Type::depth},
      {R"( { "type" : "update:depth" , "data": oops)", Type::depth},
      {R"({"type": "update\u003adepth", "data": {}})", Type::depth},
  };
  TestWanted wanted;
  wanted.pairs.insert({"single", "p1"});
  FrameDecoder decoder;
  // A compressed frame reads as the same frame sent plain.
  for (const Case& c : cases) {
    EXPECT_EQ(decoder.decode(c.frame, false, wanted), c.type) << c.frame;
    EXPECT_TRUE(decoder.items().empty()) << c.frame;
    EXPECT_EQ(decoder.decode(support::DataServer::gzip_bytes(c.frame), true, wanted), c.type) << c.frame;
    EXPECT_TRUE(decoder.items().empty()) << c.frame;
  }
}

TEST(FrameDecoder, FramesThatCannotBeReadRaise) {
  TestWanted wanted;
  wanted.pairs.insert({"single", "p1"});
  FrameDecoder decoder;
  const std::string frames[] = {
      "not json",
      "[1, 2]",
      R"({"type": "update:ticker", "data": 7})",
      R"({"type": "update:ticker"})",
      R"({"type": "update:ticker", "data": {"p1": {"last": 1})",
      // A type that is wanted reads on, and an unreadable rest still raises.
      R"({"type":"update:ticker","data":{"p1": [)",
      R"({"type": "update:depth"x, "data": {}})",
  };
  for (const std::string& frame : frames) {
    EXPECT_ANY_THROW(decoder.decode(frame, false, wanted)) << frame;
  }
  EXPECT_ANY_THROW(decoder.decode(R"({"type": "ping"})", true, wanted));
  // The decoder is usable again after a failure.
  EXPECT_EQ(decoder.decode(R"({"type": "update:ticker", "data": {"p1": {"last": 2}}})", false, wanted), Type::ticker);
  EXPECT_EQ(decoder.items().size(), 1u);
}

TEST(FrameDecoder, CompressedFramesInflateUpToTheCap) {
  TestWanted wanted;
  wanted.pairs.insert({"single", "p1"});
  FrameDecoder decoder;
  const std::string frame = R"({"type": "update:ticker", "data": {"p1": {"last": "3"}}})";
  ASSERT_EQ(decoder.decode(support::DataServer::gzip_bytes(frame), true, wanted), Type::ticker);
  ASSERT_EQ(decoder.items().size(), 1u);
  EXPECT_EQ(decoder.ticker(decoder.items()[0]).last, 3.0);

  // Exactly at the cap is read; one byte more is refused.
  const std::string head = R"({"type": "ping", "pad": ")";
  const std::string tail = "\"}";
  std::string at_cap = head + std::string(exchange::socket::MAX_INFLATED_SIZE - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_cap.size(), exchange::socket::MAX_INFLATED_SIZE);
  EXPECT_EQ(decoder.decode(support::DataServer::gzip_bytes(at_cap), true, wanted), Type::ping);
  at_cap.insert(head.size(), "x");
  EXPECT_ANY_THROW(decoder.decode(support::DataServer::gzip_bytes(at_cap), true, wanted));

  std::string truncated = support::DataServer::gzip_bytes(frame);
  truncated.resize(truncated.size() / 2);
  EXPECT_ANY_THROW(decoder.decode(truncated, true, wanted));
}

// ---- the socket -----------------------------------------------------------

// Polls on real 2 ms pauses of the loop until the condition holds: the wait
// for what crosses a real socket, while the test's clock stands still.
asio::awaitable<bool> until(std::function<bool()> condition) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) co_return false;
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

// Identifier lists for use inside coroutines.
const std::vector<std::string> kP1{"P1"};
const std::vector<std::string> kP2{"P2"};

class DataSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::process_config::reset_for_tests();
    base_timing_.supervision = std::chrono::milliseconds(5);
    base_timing_.after_connect = std::chrono::milliseconds(5);
    base_timing_.open_timeout = std::chrono::milliseconds(3000);
    base_timing_.proxy_timeout = std::chrono::milliseconds(3000);
    periods_.connect_settle = std::chrono::milliseconds(5);
  }
  void TearDown() override {
    for (const auto& socket : sockets_) socket->close();
    // Passes that end the closed sockets.
    run(clock_.advance(std::chrono::milliseconds(60)));
    sockets_.clear();
    conf::process_config::reset_for_tests();
    lib::time_util::reset_for_tests();
  }

  // Runs the test's coroutine on the loop; time moves only on its steps.
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return clock_.run(loop_, std::move(coroutine));
  }

  // The next supervision pass of the sockets (every 5 ms), and what it makes ready.
  asio::awaitable<void> pass() { co_await clock_.advance(base_timing_.supervision); }
  // A connection just opened settles: on_connect, and its pause before the table.
  asio::awaitable<void> settle() { co_await clock_.advance(base_timing_.after_connect + periods_.connect_settle); }
  // Both clocks read `seconds` later at once, as after a pause of the whole
  // process: no wait is due any sooner, so the next pass is the first to see it.
  void jump(double seconds) {
    clock_.shift_wall(seconds);
    clock_.shift_steady(seconds);
  }
  // A socket asked to connect: the next pass opens the connection (crossing a
  // real socket), which then settles and sends its table.
  asio::awaitable<bool> connect(const std::shared_ptr<DataSocket>& socket) {
    co_await pass();
    const bool opened = co_await until([&] { return socket->ws_state == BaseWs::READY; });
    co_await settle();
    co_return opened;
  }
  // A pass ends the connection (a real close), and the next pass opens another.
  asio::awaitable<bool> reconnect(const std::shared_ptr<DataSocket>& socket) {
    co_await pass();
    const bool closed = co_await until([&] { return socket->ws_state == BaseWs::GOING_TO_CONNECT && !socket->ws; });
    const bool opened = co_await connect(socket);
    co_return closed && opened;
  }

  // A supervised socket on the test loop.
  std::shared_ptr<DataSocket> make_socket() {
    std::shared_ptr<DataSocket> socket;
    run([](std::shared_ptr<DataSocket>& out, exchange::base_websocket::Timing base_timing,
           exchange::socket::Timing periods) -> asio::awaitable<void> {
      out = BaseWs::create_with<DataSocket>(base_timing, Json::object(), periods);
      co_return;
    }(socket, base_timing_, periods_));
    sockets_.push_back(socket);
    return socket;
  }

  // Jumps the clocks on 20 s at a time, each jump seen by a pass and what that
  // pass started over a real socket (an attempt, a close) ended, until `done`
  // holds or 200 jumps have passed.
  template <class Done>
  asio::awaitable<void> advance_until(const std::shared_ptr<DataSocket>& socket, Done done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      jump(20);
      co_await pass();
      EXPECT_TRUE(co_await until([&] {
        return socket->ws_state != BaseWs::CONNECTING && !(socket->ws_state == BaseWs::READY && !socket->ws);
      }));
    }
  }

  // A handler identity: the client behind it only has to exist.
  SocketHandler handler(HandlerMethod method = HandlerMethod::book) {
    auto client = std::make_shared<exchange::socket_dao::SocketDao>(nullptr, Json("p"));
    clients_.push_back(client);
    return SocketHandler::of(client, method);
  }

  static std::vector<std::string> texts_of(const std::vector<Json>& messages) {
    std::vector<std::string> out;
    for (const Json& message : messages) out.push_back(encode(message));
    return out;
  }

  // A fresh context whose registry builds its sockets with the fixture's periods.
  support::EngineContextPtr engine_with_periods() {
    support::EngineContextPtr context = support::fresh_engine();
    exchange::base_websocket::SocketRegistry& registry = exchange::base_websocket::registry_of(context, "the fixture");
    registry.set_timing(base_timing_);
    registry.set_periods(periods_);
    return context;
  }

  // The periods of every socket the fixture builds; a test changes them before it builds one.
  exchange::base_websocket::Timing base_timing_;
  exchange::socket::Timing periods_;
  std::shared_ptr<asio::io_context> loop_ = std::make_shared<asio::io_context>();
  // The one clock of the process while the test runs; declared after the
  // loop, it goes first. Its steady clock starts at 1 s, younger than any period.
  support::ManualClock clock_;
  std::vector<std::shared_ptr<DataSocket>> sockets_;
  std::vector<std::shared_ptr<exchange::socket_dao::SocketDao>> clients_;
};

TEST_F(DataSocketTest, AttemptsGoLocalFourTimesThenAlternateWithTheRemoteList) {
  auto& config = conf::process_config::get();
  config.data_server_port.set(53219);
  config.server_socket_url.set({"ws://a", "ws://b"});
  auto socket = std::make_shared<DataSocket>();
  const char* expected[] = {"local", "local", "local", "local", "ws://a", "local",
                            "ws://b", "local", "ws://a", "local", "ws://b"};
  for (const char* target : expected) {
    const std::optional<std::string> url = socket->get_url();
    const bool remote = std::string(target) != "local";
    EXPECT_EQ(url, remote ? std::string(target) : std::string("ws://127.0.0.1:53219")) << socket->conn_index;
    EXPECT_EQ(socket->is_direct, remote) << socket->conn_index;
  }
  EXPECT_EQ(socket->used_port, 53219);

  // No port yet: a local attempt has no address; no remote list: neither has a remote one.
  config.data_server_port.set(std::nullopt);
  config.server_socket_url.set({});
  socket->conn_index = 0;
  EXPECT_EQ(socket->get_url(), std::nullopt);
  socket->conn_index = 4;
  EXPECT_EQ(socket->get_url(), std::nullopt);
  EXPECT_FALSE(socket->is_direct);
}

TEST_F(DataSocketTest, TheTableKeepsHandlersAndIdentifiersInOrderOfFirstAppearance) {
  auto socket = std::make_shared<DataSocket>();
  const SocketHandler h1 = handler();
  const SocketHandler h2 = handler();
  run(socket->subscribe("single", h1, {"P1", "P2"}));
  run(socket->subscribe("single", h2, {"P2", "P3"}));
  run(socket->subscribe("single", SocketHandler{}, {"P9"}));
  EXPECT_EQ(socket->get_params("single"), (std::vector<std::string>{"P1", "P2", "P3"}));
  EXPECT_TRUE(socket->get_params("depth").empty());
  EXPECT_EQ(socket->ws_state, BaseWs::GOING_TO_CONNECT);

  // Removing identifiers keeps the handler until its last one goes; a
  // command stays until it is removed with a null handler.
  run(socket->unsubscribe("single", h1, std::vector<std::string>{"P1", "P7"}));
  EXPECT_EQ(socket->get_params("single"), (std::vector<std::string>{"P2", "P3"}));
  run(socket->unsubscribe("single", h1, std::nullopt));
  run(socket->unsubscribe("single", h2, std::vector<std::string>{"P2", "P3"}));
  ASSERT_EQ(socket->sub_queue.size(), 1u);
  EXPECT_TRUE(socket->sub_queue[0].handlers.empty());
  EXPECT_EQ(socket->ws_state, BaseWs::GOING_TO_CONNECT);
  run(socket->unsubscribe("single", SocketHandler{}, std::nullopt));
  EXPECT_TRUE(socket->sub_queue.empty());
  EXPECT_EQ(socket->ws_state, BaseWs::GOING_TO_DISCONNECT);
}

TEST_F(DataSocketTest, ThePortRequestGoesOutAtMostOncePerPeriod) {
  auto channel = std::make_shared<support::FakeChannel>();
  auto socket = std::make_shared<DataSocket>();
  socket->reset_conn_dao(channel);
  socket->reset_conn_dao(nullptr);  // a null channel changes nothing
  auto close_and_settle = [&] {
    run([](std::shared_ptr<DataSocket> s, support::ManualClock& clock) -> asio::awaitable<void> {
      co_await s->on_close();
      // The request goes out in a task of its own.
      co_await clock.advance(std::chrono::milliseconds(0));
    }(socket, clock_));
  };
  close_and_settle();  // within the first period of the socket's life
  EXPECT_TRUE(channel->calls.empty());
  // More than the period (10 whole seconds) since the socket was made: not at 10 s, at 11 s.
  clock_.advance(*loop_, std::chrono::seconds(10));
  close_and_settle();
  EXPECT_TRUE(channel->calls.empty());
  clock_.advance(*loop_, std::chrono::seconds(1));
  close_and_settle();
  close_and_settle();
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].text, R"({"method": "update_data_port"})");
  EXPECT_EQ(channel->calls[0].data_type, "info");
  EXPECT_FALSE(channel->calls[0].is_need_response);

  // Without a channel nothing is sent, but the period starts again.
  socket->conn_dao = nullptr;
  clock_.advance(*loop_, std::chrono::seconds(11));
  close_and_settle();
  socket->conn_dao = channel;
  close_and_settle();
  EXPECT_EQ(channel->calls.size(), 1u);
}

// Entries of the process log so far: each begins with its time stamp.
int process_log_entries(const std::filesystem::path& root) {
  EXPECT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
  const std::string text = support::read_file(root / lib::log_util::DIR_NAME / "process.log");
  int entries = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    if (line.size() > 5 && std::isdigit(static_cast<unsigned char>(line[0])) && line[4] == '-') ++entries;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return entries;
}

TEST_F(DataSocketTest, EveryFrameIsASignOfLifeAndOnlyUnreadableOnesAreLogged) {
  support::TempDir temp;
  lib::log_util::reset_for_tests();
  conf::process_config::get().log_path.set(temp.path().string());
  auto socket = std::make_shared<DataSocket>();
  struct Case {
    std::string frame;
    bool direct;
    int logged;
  };
  const Case cases[] = {
      {"not json", false, 1},
      {R"({"a": 1})", false, 0},
      // Nobody subscribed depth: its payload is not even read.
      {R"({"type": "update:depth", "data": 5})", false, 0},
      // A compressed connection reads every frame as gzip.
      {R"({"type": "pong"})", true, 1},
      {support::DataServer::gzip_bytes(R"({"type": "pong"})"), true, 0},
  };
  int expected = 0;
  for (const Case& c : cases) {
    socket->last_update = 0;
    socket->is_direct = c.direct;
    run(socket->on_message(exchange::base_websocket::Frame{c.frame, false}));
    // As the watchdog sees it: a frame whose time was not read counts at its look.
    EXPECT_EQ(socket->last_sign_of_life(), lib::time_util::steady_whole_seconds()) << c.frame;
    EXPECT_EQ(socket->ws_state, BaseWs::IDLE) << c.frame;
    expected += c.logged;
    EXPECT_EQ(process_log_entries(temp.path()), expected) << c.frame;
  }
  lib::log_util::reset_for_tests();
}

TEST_F(DataSocketTest, APortAnnouncementForcesAReconnectOnlyWhenItMatters) {
  auto& config = conf::process_config::get();
  auto socket = std::make_shared<DataSocket>();
  socket->ws_state = std::string(BaseWs::READY);
  socket->used_port = 5001;
  socket->conn_index = 1;

  // The same port again after the first attempt: nothing, and the flag stays.
  config.data_server_port.set(5001);
  config.data_server_port_update = true;
  run(socket->time_task());
  EXPECT_EQ(socket->ws_state, BaseWs::READY);
  EXPECT_TRUE(config.data_server_port_update);

  // A new port: the attempt counter restarts and the flag is cleared.
  config.data_server_port.set(5002);
  run(socket->time_task());
  EXPECT_EQ(socket->ws_state, BaseWs::GOING_TO_CONNECT);
  EXPECT_EQ(socket->conn_index, 0);
  EXPECT_FALSE(config.data_server_port_update);
  EXPECT_EQ(socket->get_url(), "ws://127.0.0.1:5002");

  // The same port announced while on a later attempt (a remote address, say).
  socket->ws_state = std::string(BaseWs::READY);
  socket->conn_index = 5;
  config.data_server_port_update = true;
  run(socket->time_task());
  EXPECT_EQ(socket->ws_state, BaseWs::GOING_TO_CONNECT);
  EXPECT_EQ(socket->conn_index, 0);
}

TEST_F(DataSocketTest, AFailedSendOnAReadySocketReconnectsAndKeepsTheTable) {
  auto socket = std::make_shared<DataSocket>();
  const SocketHandler h1 = handler();
  // Ready, but the connection is already gone.
  socket->ws_state = std::string(BaseWs::READY);
  run(socket->subscribe("depth", h1, {"P1"}));
  EXPECT_EQ(socket->ws_state, BaseWs::GOING_TO_CONNECT);
  EXPECT_EQ(socket->get_params("depth"), (std::vector<std::string>{"P1"}));

  socket->ws_state = std::string(BaseWs::READY);
  // No socket crosses here: the clock moves on by itself through the pause before the table.
  clock_.drive(loop_, socket->on_connect());
  EXPECT_EQ(socket->ws_state, BaseWs::GOING_TO_CONNECT);
}

// Kept out of the test's coroutine, which GCC 12 otherwise warns about falsely.
asio::awaitable<void> change_table(DataSocket& socket, SocketHandler h1, SocketHandler h2) {
  const SocketHandler none{};
  co_await socket.subscribe("depth", h1, kP1);  // nothing new for h1
  co_await socket.subscribe("depth", h2, kP1);  // new for h2: the same list again
  co_await socket.unsubscribe("depth", h1, kP1);
  co_await socket.unsubscribe("trades", h1, kP1);
  co_await socket.subscribe("single", h1, kP2);
  co_await socket.unsubscribe("depth", none, std::nullopt);
}

TEST_F(DataSocketTest, SubscriptionsReachTheServerOncePerChangeWithTheCompleteList) {
  // The steady clock starts younger than the resubscription period: no pass
  // that comes before the connect's own sending resends the table.
  support::DataServer server(loop_->get_executor());
  auto& config = conf::process_config::get();
  config.data_server_port.set(server.listen());
  config.app_version.set("9.9");
  auto socket = make_socket();
  EXPECT_EQ(socket->ws_state, BaseWs::IDLE);
  const SocketHandler h1 = handler();
  const SocketHandler h2 = handler();
  const SocketHandler none{};
  // Built outside the coroutine: GCC 12 rejects initializer lists inside one.
  const std::vector<std::string> later{
                  R"({"type": "depth", "level": "5", "params": ["P1"], "version": "9.9"})",
                  R"({"type": "depth", "level": "5", "params": ["P1"]})",
                  R"({"type": "trades", "level": "5", "params": []})",
                  R"({"type": "single", "level": "5", "params": ["P2"], "version": "9.9"})",
                  R"({"type": "depth", "level": "5", "params": []})",
                };

  run([&]() -> asio::awaitable<void> {
    co_await socket->subscribe("depth", h1, kP1);
    EXPECT_EQ(socket->ws_state, BaseWs::GOING_TO_CONNECT);
    EXPECT_TRUE(co_await connect(socket));
    EXPECT_TRUE(co_await server.wait_until([&] { return server.received.size() == 1; }));
    EXPECT_EQ(server.received_texts[0], R"({"type": "depth", "level": "5", "params": ["P1"], "version": "9.9"})");

    co_await change_table(*socket, h1, h2);
    EXPECT_TRUE(co_await server.wait_until([&] { return server.received.size() == 6; }));
    EXPECT_EQ(std::vector<std::string>(server.received_texts.begin() + 1, server.received_texts.end()), later);

    // The last command gone: the socket disconnects without a message.
    co_await socket->unsubscribe("single", none, std::nullopt);
    EXPECT_EQ(socket->ws_state, BaseWs::GOING_TO_DISCONNECT);
    co_await pass();
    EXPECT_TRUE(co_await server.wait_until([&] { return server.open_connections() == 0; }));
    EXPECT_TRUE(co_await server.wait_until([&] { return socket->ws_state == BaseWs::IDLE; }));
    EXPECT_EQ(server.received.size(), 6u);
  }());
}

TEST_F(DataSocketTest, SettingTheWallClockNeitherEndsNorProbesNorResubscribesALiveConnection) {
  auto& config = conf::process_config::get();
  const SocketHandler h1 = handler();
  for (const double setting : {3600.0, -3600.0, 86400.0, -86400.0}) {
    SCOPED_TRACE(setting);
    support::DataServer server(loop_->get_executor());
    config.data_server_port.set(server.listen());
    auto socket = make_socket();
    auto channel = std::make_shared<support::FakeChannel>();
    socket->reset_conn_dao(channel);
    run([&]() -> asio::awaitable<void> {
      co_await socket->subscribe("depth", h1, kP1);
      EXPECT_TRUE(co_await connect(socket));
      EXPECT_TRUE(co_await server.wait_until([&] { return server.received_of("depth").size() == 1; }));
      const std::size_t tables = server.received_of("depth").size();
      server.silent = true;
      clock_.shift_wall(setting);
      // Many supervision passes on the set clock: no ping, no resending, no end.
      co_await clock_.advance(std::chrono::milliseconds(100));
      EXPECT_EQ(server.accepted(), 1);
      EXPECT_TRUE(server.received_of("ping").empty());
      EXPECT_EQ(server.received_of("depth").size(), tables);
      EXPECT_EQ(socket->ws_state, BaseWs::READY);

      // Time that passes still counts: 11 s of silence end the connection; the
      // port request waits out its own period and the reconnect comes at once.
      jump(11);
      EXPECT_TRUE(co_await reconnect(socket));
      EXPECT_TRUE(co_await server.wait_until([&] { return server.accepted() == 2; }));
      EXPECT_TRUE(server.received_of("ping").empty());
    }());
    EXPECT_EQ(channel->calls.size(), 1u);
    clock_.shift_wall(-setting);
    socket->close();
  }
}

TEST_F(DataSocketTest, SilenceIsProbedWithPingsAndEndsTheConnectionWhichThenComesBackWithItsTable) {
  support::DataServer server(loop_->get_executor());
  auto& config = conf::process_config::get();
  config.data_server_port.set(server.listen());
  auto socket = make_socket();
  const SocketHandler h1 = handler();

  run([&]() -> asio::awaitable<void> {
    co_await socket->subscribe("depth", h1, kP1);
    EXPECT_TRUE(co_await connect(socket));
    EXPECT_TRUE(co_await server.wait_until([&] { return server.received_of("depth").size() == 1; }));

    // The server's ping is answered.
    co_await server.push(Json::parse(R"({"type": "ping"})"));
    EXPECT_TRUE(co_await server.wait_until([&] { return server.received_of("pong").size() == 1; }));

    // More than 5 whole seconds of silence: a ping, whose answer is a sign of
    // life; 5 are not enough.
    jump(5);
    co_await pass();
    EXPECT_TRUE(server.received_of("ping").empty());
    jump(1);
    co_await pass();
    EXPECT_TRUE(co_await server.wait_until([&] { return server.received_of("ping").size() == 1; }));
    EXPECT_EQ(encode(server.received_of("ping")[0]), R"({"type": "ping"})");
    EXPECT_TRUE(co_await server.wait_until([&] { return socket->last_update == lib::time_util::steady_whole_seconds(); }));

    // 11 s without an answer: the connection ends instead of another ping.
    server.answer_pings = false;
    server.silent = true;
    const std::size_t pings = server.received_of("ping").size();
    const std::size_t tables = server.received_of("depth").size();
    jump(11);
    EXPECT_TRUE(co_await reconnect(socket));
    // The next connection gets the whole table without anybody subscribing again.
    EXPECT_TRUE(co_await server.wait_until(
        [&] { return server.accepted() == 2 && server.received_of("depth").size() > tables; }));
    EXPECT_EQ(server.received_of("ping").size(), pings);
    EXPECT_EQ(encode(server.received_of("depth").back()), R"({"type": "depth", "level": "5", "params": ["P1"]})");
  }());
}

// Frames alone keep a connection alive, with no ping, however long it runs;
// once they stop, the silence limit ends it as before.
TEST_F(DataSocketTest, FramesKeepTheConnectionAliveUntilTheyStop) {
  support::DataServer server(loop_->get_executor());
  auto& config = conf::process_config::get();
  config.data_server_port.set(server.listen());
  auto socket = make_socket();
  const SocketHandler h1 = handler();

  run([&]() -> asio::awaitable<void> {
    co_await socket->subscribe("depth", h1, kP1);
    EXPECT_TRUE(co_await connect(socket));
    EXPECT_TRUE(co_await server.wait_until([&] { return server.received_of("depth").size() == 1; }));
    // A frame a second, each seen by a pass before the next: always under the
    // ping's 5 s; twelve of them run past the silence limit.
    for (int i = 0; i < 12; ++i) {
      jump(1);
      co_await pass();
      co_await server.push(Json::parse(R"({"type": "pong"})"));
      EXPECT_TRUE(co_await server.wait_until([&] { return socket->last_update == lib::time_util::steady_whole_seconds(); }));
    }
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_TRUE(server.received_of("ping").empty());

    server.answer_pings = false;
    server.silent = true;
    jump(11);
    EXPECT_TRUE(co_await reconnect(socket));
    EXPECT_TRUE(co_await server.wait_until([&] { return server.accepted() == 2; }));
  }());
}

TEST_F(DataSocketTest, TheLocalServerGetsTheWholeTableAgainAfterTheResubscriptionPeriod) {
  // The jump past the period must not also read as silence, or a reconnect
  // would race the resending; and the steady clock, younger than the period,
  // keeps the first pass from resending a table the connect sends anyway.
  periods_.ping_after = 1000;
  periods_.silence_limit = 1000;
  support::DataServer server(loop_->get_executor());
  auto& config = conf::process_config::get();
  config.data_server_port.set(server.listen());
  auto socket = make_socket();
  const SocketHandler h1 = handler();

  run([&]() -> asio::awaitable<void> {
    co_await socket->subscribe("depth", h1, kP1);
    co_await socket->subscribe("single", h1, kP2);
    EXPECT_TRUE(co_await connect(socket));
    EXPECT_TRUE(co_await server.wait_until([&] { return server.received.size() == 2; }));
    co_await socket->unsubscribe("single", h1, std::nullopt);  // the command stays, empty
    EXPECT_TRUE(co_await server.wait_until([&] { return server.received.size() == 3; }));

    // More than the period, 60 whole seconds, since the table went: 60 are not enough.
    jump(60);
    co_await pass();
    EXPECT_EQ(server.received.size(), 3u);
    jump(1);
    co_await pass();
    EXPECT_TRUE(co_await server.wait_until([&] {
      return server.received_of("depth").size() == 2 && server.received_of("single").size() == 3;
    }));
    EXPECT_EQ(encode(server.received_of("depth").back()), R"({"type": "depth", "level": "5", "params": ["P1"]})");
    EXPECT_EQ(encode(server.received_of("single").back()), R"({"type": "single", "level": "5", "params": []})");
  }());
}

TEST_F(DataSocketTest, ANewPortMovesTheConnectionToTheNewLocalServer) {
  support::DataServer first(loop_->get_executor());
  support::DataServer second(loop_->get_executor());
  auto& config = conf::process_config::get();
  config.data_server_port.set(first.listen());
  auto socket = make_socket();
  const SocketHandler h1 = handler();

  run([&]() -> asio::awaitable<void> {
    co_await socket->subscribe("depth", h1, kP1);
    EXPECT_TRUE(co_await connect(socket));
    EXPECT_TRUE(co_await first.wait_until([&] { return first.received.size() == 1; }));
    config.data_server_port.set(second.listen());
    config.data_server_port_update = true;
    // The next pass gives the connection up.
    co_await pass();
    EXPECT_TRUE(co_await first.wait_until([&] { return first.open_connections() == 0; }));
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BaseWs::GOING_TO_CONNECT && !socket->ws; }));
    EXPECT_FALSE(config.data_server_port_update);
    // The reconnect waits more than 2 whole seconds after the last attempt.
    jump(2);
    co_await pass();
    EXPECT_EQ(second.accepted(), 0);
    jump(1);
    EXPECT_TRUE(co_await connect(socket));
    EXPECT_TRUE(co_await second.wait_until([&] { return second.received.size() == 1; }));
    EXPECT_EQ(socket->used_port, second.port());
    EXPECT_EQ(socket->conn_index, 1);
  }());
}

// Writes down the tickers it receives.
struct TickerLog {
  std::vector<std::string> seen;
  asio::awaitable<void> on_ticker(const std::string& identifier, const model::market_data::TickerSnapshot& ticker) {
    seen.push_back(identifier + " " + encode(ticker.to_json()));
    co_return;
  }
};

TEST_F(DataSocketTest, AfterFourRefusedLocalAttemptsARemoteAddressServesCompressedFrames) {
  support::DataServer local(loop_->get_executor());
  support::DataServer remote(loop_->get_executor());
  auto& config = conf::process_config::get();
  config.data_server_port.set(local.listen());
  local.refuse();
  remote.gzip = true;
  config.server_socket_url.set({"ws://127.0.0.1:" + std::to_string(remote.listen())});

  auto client = support::in_engine(std::make_shared<exchange::socket_dao::SocketDao>(nullptr, Json("p1")),
                                  engine_with_periods());
  auto tickers = std::make_shared<TickerLog>();
  run(client->subscribe_ticker(exchange::socket_dao::TickerHandler::of<&TickerLog::on_ticker>(tickers)));
  std::shared_ptr<DataSocket> socket = client->socket;
  ASSERT_TRUE(socket);
  // Joined through the registry, it has the periods set there.
  EXPECT_EQ(socket->ws_timing().supervision, base_timing_.supervision);
  EXPECT_EQ(socket->data_timing().connect_settle, periods_.connect_settle);

  run([&]() -> asio::awaitable<void> {
    // Each failed attempt waits longer: move the clock on until the fifth one.
    co_await advance_until(socket, [&] { return socket->conn_index >= 5; });
    co_await settle();
    EXPECT_TRUE(co_await remote.wait_until([&] { return remote.received.size() == 1; }));
    EXPECT_EQ(local.accepted(), 0);
    EXPECT_EQ(socket->conn_index, 5);
    EXPECT_TRUE(socket->is_direct);
    EXPECT_EQ(remote.received_texts[0], R"({"type": "single", "level": "5", "params": ["p1"]})");

    co_await remote.push(support::DataServer::ticker_frame(Json::parse(R"({"p1": {"last": "1.5"}})")));
    EXPECT_TRUE(co_await remote.wait_until([&] { return tickers->seen.size() == 1; }));

    // A frame that inflates beyond the cap is dropped; the connection lives on.
    std::string huge = R"({"type": "update:ticker", "data": {"p1": {"last": "2", "pad": ")";
    huge += std::string(exchange::socket::MAX_INFLATED_SIZE, ' ') + R"("}}})";
    co_await remote.push_bytes(support::DataServer::gzip_bytes(huge));
    co_await remote.push(support::DataServer::short_ticker_frame(Json::parse(R"({"p1": {"a": 3}})")));
    EXPECT_TRUE(co_await remote.wait_until([&] { return tickers->seen.size() == 2; }));
    EXPECT_EQ(tickers->seen, (std::vector<std::string>{R"(p1 {"last": "1.5"})", R"(p1 {"last": 3})"}));
    EXPECT_EQ(remote.accepted(), 1);

    // No periodic resending on a remote connection.
    socket->sub_time -= 120;
    co_await clock_.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(remote.received_of("single").size(), 1u);
  }());
  client->close();
}

TEST_F(DataSocketTest, WhenTheServerMovesTheSocketAsksTheHostAndFollowsTheAnnouncedPort) {
  support::DataServer server(loop_->get_executor());
  auto& config = conf::process_config::get();
  config.data_server_port.set(server.listen());
  auto channel = std::make_shared<support::FakeChannel>();
  auto socket = make_socket();
  socket->reset_conn_dao(channel);
  const SocketHandler h1 = handler();

  run([&]() -> asio::awaitable<void> {
    co_await socket->subscribe("depth", h1, kP1);
    EXPECT_TRUE(co_await connect(socket));
    EXPECT_TRUE(co_await server.wait_until([&] { return server.received.size() == 1; }));
    const std::uint16_t old_port = server.port();
    const std::uint16_t new_port = co_await server.move_port();
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BaseWs::GOING_TO_CONNECT; }));

    // The old port refuses; the host is asked for the port.
    co_await advance_until(socket, [&] { return !channel->calls.empty(); });
    EXPECT_FALSE(channel->calls.empty());
    if (channel->calls.empty()) co_return;
    EXPECT_EQ(channel->calls[0].text, R"({"method": "update_data_port"})");
    EXPECT_EQ(socket->used_port, old_port);
    // Let several attempts fail first, whichever of the reconnect and the
    // periodic check then sees the new port first.
    co_await advance_until(socket, [&] { return socket->conn_index > 2; });

    // The host announces the new port: the next local attempt takes it.
    config.data_server_port.set(new_port);
    config.data_server_port_update = true;
    co_await advance_until(socket, [&] { return socket->used_port == new_port; });
    EXPECT_EQ(socket->used_port, new_port);
    EXPECT_EQ(socket->ws_state, BaseWs::READY);
    // Many attempts have passed since the last forced reconnect, so the
    // announcement forces one more on the next pass, which clears it.
    co_await pass();
    EXPECT_FALSE(config.data_server_port_update);
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BaseWs::GOING_TO_CONNECT && !socket->ws; }));
    jump(3);
    EXPECT_TRUE(co_await connect(socket));
    EXPECT_TRUE(co_await server.wait_until([&] {
      return socket->ws_state == BaseWs::READY && socket->conn_index == 1 && server.open_connections() == 1 &&
             server.received_texts.back() == R"({"type": "depth", "level": "5", "params": ["P1"]})";
    }));
  }());
}

}  // namespace
