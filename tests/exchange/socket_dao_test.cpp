#include "exchange/socket_dao.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "exchange/base_websocket.h"
#include "exchange/socket.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "support/engine_context.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using exchange::socket_dao::BookHandler;
using exchange::socket_dao::BookSnapshot;
using exchange::socket_dao::SocketDao;
using exchange::socket_dao::TickerHandler;
using exchange::socket_dao::TickerSnapshot;
using exchange::socket_dao::TradeHandler;
using exchange::socket_dao::TradeList;
using lib::Json;

std::string encode(const Json& value) { return lib::json_util::encode(value, std::string("<unwritable>")); }

// A subscriber that writes down what it receives: "name identifier record".
struct Recorder {
  explicit Recorder(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}

  asio::awaitable<void> on_book(const std::string& identifier, const BookSnapshot& book) {
    co_await note(identifier, book.to_json());
  }
  asio::awaitable<void> on_ticker(const std::string& identifier, const TickerSnapshot& ticker) {
    co_await note(identifier, ticker.to_json());
  }
  asio::awaitable<void> on_trades(const std::string& identifier, const TradeList& trades) {
    co_await note(identifier, trades.to_json());
  }
  asio::awaitable<void> other_book(const std::string& identifier, const BookSnapshot& book) {
    co_await note(identifier, Json("other"));
  }
  // A subscriber that never suspends: called straight from the hand-over.
  void now_book(const std::string& identifier, const BookSnapshot& book) {
    log.push_back(name + " now " + identifier);
    if (fail) throw std::runtime_error("subscriber failed");
  }

  asio::awaitable<void> note(const std::string& identifier, Json record) {
    if (pause.count() > 0) {
      log.push_back(name + " start");
      co_await lib::time_util::wait_for(pause);
    }
    if (action) co_await action();
    log.push_back(name + " " + identifier + " " + encode(record));
    if (fail) throw std::runtime_error("subscriber failed");
  }

  BookHandler book() { return BookHandler::of<&Recorder::on_book>(self.lock()); }
  BookHandler now() { return BookHandler::of<&Recorder::now_book>(self.lock()); }
  TickerHandler ticker() { return TickerHandler::of<&Recorder::on_ticker>(self.lock()); }
  TradeHandler trades() { return TradeHandler::of<&Recorder::on_trades>(self.lock()); }

  std::string name;
  std::vector<std::string>& log;
  bool fail = false;
  std::chrono::milliseconds pause{0};
  // Run inside each call before it is noted (subscribing, unsubscribing...).
  std::function<asio::awaitable<void>()> action;
  std::weak_ptr<Recorder> self;
};

class SocketDaoTest : public ::testing::Test {
 protected:
  void SetUp() override { conf::process_config::reset_for_tests(); }
  void TearDown() override {
    // The sockets the test's clients joined end with its context, each on its
    // next supervision pass.
    engine_.reset();
    run(clock_.advance(exchange::base_websocket::Timing{}.supervision));
    conf::process_config::reset_for_tests();
  }

  // Runs the test's coroutine on the loop; time moves only on its steps.
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return clock_.run(loop_, std::move(coroutine));
  }

  std::shared_ptr<Recorder> recorder(const std::string& name) {
    auto made = std::make_shared<Recorder>(name, log_);
    made->self = made;
    return made;
  }
  std::shared_ptr<SocketDao> client(const Json& identifier = "p1") {
    return support::in_engine(std::make_shared<SocketDao>(nullptr, identifier), engine_);
  }
  // One frame from the server, as the receive loop hands it over.
  void deliver(const std::shared_ptr<exchange::socket::DataSocket>& socket, const std::string& frame) {
    run(socket->on_message(exchange::base_websocket::Frame{frame, false}));
  }

  std::shared_ptr<asio::io_context> loop_ = std::make_shared<asio::io_context>();
  support::EngineContextPtr engine_ = support::fresh_engine();
  // The clock of the test's context; declared after the loop, it goes first.
  support::ManualClock clock_{engine_};
  std::vector<std::string> log_;
};

constexpr const char* BOOK_FRAME =
    R"({"type": "update:depth", "data": {"p1": {"bids": [["100.5", "2"]], "asks": [["101", "1.5"], [102, 3]]}}})";
constexpr const char* BOOK_RECORD =
    R"({"bids": [[100.5, 2.0]], "asks": [[101.0, 1.5], [102.0, 3.0]], "time": null, "ts": null, "source": null})";

TEST_F(SocketDaoTest, OneSubscriberPerMethodAndObjectAndTheLastOneOutWithdrawsTheKind) {
  auto dao = client();
  auto a = recorder("a");
  auto b = recorder("b");
  run([&]() -> asio::awaitable<void> {
    co_await dao->subscribe_book(a->book());
    co_await dao->subscribe_book(a->book());
    co_await dao->subscribe_book(b->book());
    // Another method of the same object is another subscriber.
    co_await dao->subscribe_book(BookHandler::of<&Recorder::other_book>(a));
  }());
  ASSERT_TRUE(dao->socket);
  ASSERT_TRUE(dao->ws_handler.depth);
  EXPECT_EQ(dao->ws_handler.depth->handler.size(), 3u);
  EXPECT_EQ(dao->socket->get_params("depth"), (std::vector<std::string>{"p1"}));

  deliver(dao->socket, BOOK_FRAME);
  EXPECT_EQ(log_, (std::vector<std::string>{std::string("a p1 ") + BOOK_RECORD, std::string("b p1 ") + BOOK_RECORD,
                                            "a p1 \"other\""}));

  run(dao->unsubscribe_book(a->book()));
  run(dao->unsubscribe_book(BookHandler::of<&Recorder::other_book>(a)));
  EXPECT_EQ(dao->socket->get_params("depth"), (std::vector<std::string>{"p1"}));
  run(dao->unsubscribe_book(b->book()));
  EXPECT_FALSE(dao->ws_handler.depth);
  EXPECT_TRUE(dao->socket->get_params("depth").empty());

  // An update after the last subscriber left reaches nobody.
  log_.clear();
  deliver(dao->socket, BOOK_FRAME);
  EXPECT_TRUE(log_.empty());
}

TEST_F(SocketDaoTest, NullHandlersUnknownHandlersAndClientsWithoutSocketChangeNothing) {
  auto dao = client();
  auto a = recorder("a");
  auto b = recorder("b");
  run([&]() -> asio::awaitable<void> {
    co_await dao->subscribe_ticker(TickerHandler{});
    EXPECT_FALSE(dao->socket);
    co_await dao->unsubscribe_trade(b->trades());  // never subscribed, no socket
    co_await dao->subscribe_book(a->book());
    co_await dao->unsubscribe_book(b->book());  // not subscribed: only a log line
    co_await dao->unsubscribe_ticker(a->ticker());  // a kind without entry
  }());
  ASSERT_TRUE(dao->ws_handler.depth);
  EXPECT_EQ(dao->ws_handler.depth->handler.size(), 1u);
  deliver(dao->socket, BOOK_FRAME);
  EXPECT_EQ(log_, (std::vector<std::string>{std::string("a p1 ") + BOOK_RECORD}));

  // A client that serves no pair subscribes nothing.
  auto no_pair = client(nullptr);
  EXPECT_EQ(no_pair->identifier, std::nullopt);
  run(no_pair->subscribe_book(a->book()));
  EXPECT_FALSE(no_pair->socket);
  EXPECT_FALSE(no_pair->ws_handler.depth);
}

TEST_F(SocketDaoTest, UpdatesReachTheSubscribersOfTheirKindOnlyWhenValid) {
  struct Case {
    const char* name;
    std::string frame;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"book with text and number levels", BOOK_FRAME, {std::string("book p1 ") + BOOK_RECORD}},
      {"book with empty sides",
       R"({"type": "update:depth", "data": {"p1": {"bids": [], "asks": []}}})",
       {R"(book p1 {"bids": [], "asks": [], "time": null, "ts": null, "source": null})"}},
      {"book without asks", R"({"type": "update:depth", "data": {"p1": {"bids": []}}})", {}},
      {"book with a level that is no number",
       R"({"type": "update:depth", "data": {"p1": {"bids": [["x", "1"]], "asks": []}}})", {}},
      {"ticker with a text last and more keys",
       R"({"type": "update:ticker", "data": {"p1": {"last": "12.5", "fundingRate": 0.1}}})",
       {R"(ticker p1 {"last": "12.5", "fundingRate": 0.1})"}},
      {"ticker whose last is 0", R"({"type": "update:ticker", "data": {"p1": {"last": "0"}}})", {}},
      {"ticker without last", R"({"type": "update:ticker", "data": {"p1": {"x": 1}}})", {}},
      {"ticker that is no mapping", R"({"type": "update:ticker", "data": {"p1": [1]}})", {}},
      {"trades keep their valid items as received",
       R"({"type": "update:trades", "data": {"p1": [{"price": "10"}, {"price": "0"}, null, "x"]}})",
       {R"(trades p1 [{"price": "10"}])"}},
      {"trades without a valid item", R"({"type": "update:trades", "data": {"p1": [{"price": "0"}]}})", {}},
      {"short book", R"({"vt": "u:d", "vd": {"p1": {"d2": [[2, 1]], "d3": [[1, 1]], "time": 5}}, "source": "s"})",
       {R"(book p1 {"bids": [[1.0, 1.0]], "asks": [[2.0, 1.0]], "time": 5, "ts": null, "source": "s"})"}},
      {"another pair", R"({"type": "update:ticker", "data": {"p2": {"last": "1"}}})", {}},
  };
  auto dao = client();
  auto book = std::make_shared<Recorder>("book", log_);
  auto ticker = std::make_shared<Recorder>("ticker", log_);
  auto trades = std::make_shared<Recorder>("trades", log_);
  run([&]() -> asio::awaitable<void> {
    co_await dao->subscribe_book(BookHandler::of<&Recorder::on_book>(book));
    co_await dao->subscribe_ticker(TickerHandler::of<&Recorder::on_ticker>(ticker));
    co_await dao->subscribe_trade(TradeHandler::of<&Recorder::on_trades>(trades));
  }());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    deliver(dao->socket, c.frame);
    EXPECT_EQ(log_, c.expected);
  }
  // After a bad book the next good one is delivered as usual.
  log_.clear();
  deliver(dao->socket, BOOK_FRAME);
  EXPECT_EQ(log_.size(), 1u);
}

// Many pairs on the one socket: each client gets its own pair's update and
// no other, however many pairs the frame and the table hold.
TEST_F(SocketDaoTest, EachOfManyPairsReachesOnlyItsOwnClients) {
  constexpr int PAIRS = 70;
  std::vector<std::shared_ptr<SocketDao>> daos;
  std::vector<std::shared_ptr<Recorder>> recorders;
  Json data = Json::object();
  for (int i = 0; i < PAIRS; ++i) {
    const std::string pair = "pair-" + std::to_string(i) + "_usdt:binance";
    daos.push_back(client(pair));
    recorders.push_back(recorder("r" + std::to_string(i)));
    run(daos.back()->subscribe_ticker(recorders.back()->ticker()));
    data[pair] = Json{{"last", std::to_string(i + 1)}};
  }
  data["not-subscribed"] = Json{{"last", "5"}};
  deliver(daos.front()->socket, encode(Json{{"type", "update:ticker"}, {"data", data}}));
  ASSERT_EQ(log_.size(), static_cast<std::size_t>(PAIRS));
  for (int i = 0; i < PAIRS; ++i) {
    EXPECT_EQ(log_[i], "r" + std::to_string(i) + " pair-" + std::to_string(i) + "_usdt:binance {\"last\": \"" +
                           std::to_string(i + 1) + "\"}");
  }
}

TEST_F(SocketDaoTest, AFailingSubscriberDoesNotKeepTheUpdateFromTheOthers) {
  auto dao = client();
  auto s = recorder("s");
  auto a = recorder("a");
  auto b = recorder("b");
  s->fail = true;
  a->fail = true;
  support::TempDir temp;
  lib::log_util::reset_for_tests();
  conf::process_config::get().log_path.set(temp.path().string());
  run([&]() -> asio::awaitable<void> {
    co_await dao->subscribe_book(s->now());
    co_await dao->subscribe_book(a->book());
    co_await dao->subscribe_book(b->book());
  }());
  deliver(dao->socket, BOOK_FRAME);
  deliver(dao->socket, BOOK_FRAME);
  EXPECT_EQ(log_, (std::vector<std::string>{"s now p1", std::string("a p1 ") + BOOK_RECORD,
                                            std::string("b p1 ") + BOOK_RECORD, "s now p1",
                                            std::string("a p1 ") + BOOK_RECORD, std::string("b p1 ") + BOOK_RECORD}));
  // Each failure is one entry of the process log.
  ASSERT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
  const std::string text = support::read_file(temp.path() / lib::log_util::DIR_NAME / "process.log");
  std::size_t failures = 0;
  for (std::size_t at = text.find("depth subscriber of p1 failed"); at != std::string::npos;
       at = text.find("depth subscriber of p1 failed", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 4u);
  lib::log_util::reset_for_tests();
}

// Subscribers that never suspend are done when the hand-over returns; from
// the first one that may suspend on, the rest is left to await, in order.
TEST_F(SocketDaoTest, SubscribersThatNeverSuspendAreServedBeforeTheHandOverReturns) {
  auto dao = client();
  auto first = recorder("first");
  auto awaited = recorder("awaited");
  auto last = recorder("last");
  run(dao->subscribe_book(first->now()));
  const BookSnapshot book;
  const exchange::socket_dao::Handover alone = dao->ws_handler_book(SocketDao::DEPTH, book);
  EXPECT_TRUE(alone.done());
  EXPECT_EQ(log_, (std::vector<std::string>{"first now p1"}));

  run([&]() -> asio::awaitable<void> {
    co_await dao->subscribe_book(awaited->book());
    co_await dao->subscribe_book(last->now());
  }());
  log_.clear();
  exchange::socket_dao::Handover mixed = dao->ws_handler_book(SocketDao::DEPTH, book);
  EXPECT_FALSE(mixed.done());
  EXPECT_EQ(log_, (std::vector<std::string>{"first now p1"}));
  run(std::move(mixed).rest());
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "first now p1",
                      R"(awaited p1 {"bids": [], "asks": [], "time": null, "ts": null, "source": null})",
                      "last now p1"}));
}

// During an update a subscriber may unsubscribe itself or another, or bring
// in a new one: those who left get no further call, those who joined wait
// for the next update, and the list is whole again once the update is out.
TEST_F(SocketDaoTest, SubscribersMayLeaveAndJoinDuringAnUpdate) {
  auto dao = client();
  auto a = recorder("a");
  auto b = recorder("b");
  auto c = recorder("c");
  auto d = recorder("d");
  a->action = [&]() -> asio::awaitable<void> {
    co_await dao->unsubscribe_book(b->now());
    co_await dao->unsubscribe_book(a->book());
    co_await dao->subscribe_book(c->now());
  };
  run([&]() -> asio::awaitable<void> {
    co_await dao->subscribe_book(a->book());
    co_await dao->subscribe_book(b->now());
    co_await dao->subscribe_book(d->now());
  }());
  deliver(dao->socket, BOOK_FRAME);
  EXPECT_EQ(log_, (std::vector<std::string>{std::string("a p1 ") + BOOK_RECORD, "d now p1"}));
  ASSERT_TRUE(dao->ws_handler.depth);
  EXPECT_EQ(dao->ws_handler.depth->handler.size(), 2u);

  log_.clear();
  deliver(dao->socket, BOOK_FRAME);
  EXPECT_EQ(log_, (std::vector<std::string>{"d now p1", "c now p1"}));
}

// The last subscriber leaving during its own update withdraws the kind once
// the update is out; subscribing again works as on a fresh client.
TEST_F(SocketDaoTest, TheLastSubscriberMayLeaveDuringItsOwnUpdate) {
  auto dao = client();
  auto a = recorder("a");
  a->action = [&]() -> asio::awaitable<void> { co_await dao->unsubscribe_book(a->book()); };
  run(dao->subscribe_book(a->book()));
  deliver(dao->socket, BOOK_FRAME);
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_FALSE(dao->ws_handler.depth);
  EXPECT_TRUE(dao->socket->get_params("depth").empty());

  a->action = nullptr;
  run(dao->subscribe_book(a->book()));
  log_.clear();
  deliver(dao->socket, BOOK_FRAME);
  EXPECT_EQ(log_, (std::vector<std::string>{std::string("a p1 ") + BOOK_RECORD}));
}

// A client of the same pair that goes away while a frame is being handed
// out is skipped for the rest of that frame and forgotten for the next.
TEST_F(SocketDaoTest, AClientDroppedDuringAFrameIsSkipped) {
  auto first = client();
  auto second = client();
  auto a = recorder("a");
  auto b = recorder("b");
  a->action = [&]() -> asio::awaitable<void> {
    second.reset();
    co_return;
  };
  run([&]() -> asio::awaitable<void> {
    co_await first->subscribe_book(a->book());
    co_await second->subscribe_book(b->now());
  }());
  auto socket = first->socket;
  deliver(socket, BOOK_FRAME);
  EXPECT_EQ(log_, (std::vector<std::string>{std::string("a p1 ") + BOOK_RECORD}));
  a->action = nullptr;
  log_.clear();
  deliver(socket, BOOK_FRAME);
  EXPECT_EQ(log_, (std::vector<std::string>{std::string("a p1 ") + BOOK_RECORD}));
}

// The socket looks at the clients of the next pairs ahead of their turn: those
// that go away meanwhile, in the frame or before it, are skipped all the same,
// and so are the subscribers of a client whose subscribers went away.
TEST_F(SocketDaoTest, ClientsOfLaterPairsDroppedDuringAFrameAreSkipped) {
  const std::vector<std::string> pairs{"p1", "p2", "p3", "p4", "p5"};
  std::vector<std::shared_ptr<SocketDao>> daos;
  std::vector<std::shared_ptr<Recorder>> recorders;
  Json data = Json::object();
  for (const std::string& pair : pairs) {
    daos.push_back(client(pair));
    recorders.push_back(recorder(pair));
    run(daos.back()->subscribe_book(recorders.back()->now()));
    data[pair] = Json{{"bids", Json::array({Json::array({"1", "1"})})}, {"asks", Json::array({Json::array({"2", "1"})})}};
  }
  auto socket = daos.front()->socket;
  const std::string frame = encode(Json{{"type", "update:depth"}, {"data", data}});
  // p1's subscriber drops the clients of p2 and p3, one and two pairs ahead;
  // p5's subscriber is gone before the frame, its client stays.
  auto first = recorder("first");
  first->action = [&]() -> asio::awaitable<void> {
    daos[1].reset();
    daos[2].reset();
    co_return;
  };
  run(daos[0]->subscribe_book(first->book()));
  recorders[4].reset();
  deliver(socket, frame);
  EXPECT_EQ(log_, (std::vector<std::string>{"p1 now p1", "first p1 " + encode(Json{{"bids", {{1.0, 1.0}}},
                                                                                   {"asks", {{2.0, 1.0}}},
                                                                                   {"time", nullptr},
                                                                                   {"ts", nullptr},
                                                                                   {"source", nullptr}}),
                                            "p4 now p4"}));
  first->action = nullptr;
  log_.clear();
  deliver(socket, frame);
  EXPECT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_.back(), "p4 now p4");
}

TEST_F(SocketDaoTest, ALaterUpdateNeverOvertakesAnEarlierOneOfTheSamePair) {
  auto dao = client();
  auto slow = recorder("slow");
  slow->pause = std::chrono::milliseconds(20);
  run(dao->subscribe_book(slow->book()));
  auto socket = dao->socket;
  const std::string first = R"({"type": "update:depth", "data": {"p1": {"bids": [[1, 1]], "asks": []}}})";
  const std::string second = R"({"type": "update:depth", "data": {"p1": {"bids": [[2, 1]], "asks": []}}})";
  run([&]() -> asio::awaitable<void> {
    // Two frames handed over at once, the first subscriber call suspending.
    asio::co_spawn(*loop_, socket->on_message(exchange::base_websocket::Frame{first, false}), asio::detached);
    asio::co_spawn(*loop_, socket->on_message(exchange::base_websocket::Frame{second, false}), asio::detached);
    // The first call's pause ends before the second call begins.
    co_await clock_.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(log_.size(), 3u);
    co_await clock_.advance(std::chrono::milliseconds(20));
  }());
  ASSERT_EQ(log_.size(), 4u);
  EXPECT_EQ(log_[0], "slow start");
  EXPECT_NE(log_[1].find("[[1.0, 1.0]]"), std::string::npos);
  EXPECT_EQ(log_[2], "slow start");
  EXPECT_NE(log_[3].find("[[2.0, 1.0]]"), std::string::npos);
}

TEST_F(SocketDaoTest, AClosedClientIsNeverCalledAndCanSubscribeAgain) {
  auto closing = client();
  auto staying = client();
  auto a = recorder("a");
  auto b = recorder("b");
  run([&]() -> asio::awaitable<void> {
    co_await closing->subscribe_book(a->book());
    co_await staying->subscribe_book(b->book());
  }());
  auto socket = staying->socket;
  ASSERT_EQ(closing->socket, socket);  // one socket for the process
  closing->close();
  EXPECT_FALSE(closing->socket);
  ASSERT_EQ(socket->sub_queue.size(), 1u);
  EXPECT_EQ(socket->sub_queue[0].handlers.size(), 1u);
  EXPECT_TRUE(closing->ws_handler.depth);  // its own subscribers stay

  deliver(socket, BOOK_FRAME);
  EXPECT_EQ(log_, (std::vector<std::string>{std::string("b p1 ") + BOOK_RECORD}));

  // Unsubscribing after close does nothing; subscribing again obtains the socket.
  run(closing->unsubscribe_book(a->book()));
  EXPECT_TRUE(closing->ws_handler.depth);
  run(closing->subscribe_book(a->book()));
  EXPECT_EQ(closing->socket, socket);
  log_.clear();
  deliver(socket, BOOK_FRAME);
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(SocketDaoTest, TheLastClientToCloseEndsTheSocketAndALaterOneStartsAFreshOne) {
  auto dao = client();
  auto a = recorder("a");
  run(dao->subscribe_ticker(a->ticker()));
  std::shared_ptr<exchange::socket::DataSocket> first = dao->socket;
  dao->close();
  EXPECT_FALSE(first->run_state);
  EXPECT_TRUE(first->sub_queue.empty() || first->sub_queue[0].handlers.empty());

  run(dao->subscribe_trade(a->trades()));
  ASSERT_TRUE(dao->socket);
  EXPECT_NE(dao->socket, first);
  EXPECT_TRUE(dao->socket->run_state);
  // The new socket holds only what was subscribed since.
  ASSERT_EQ(dao->socket->sub_queue.size(), 1u);
  EXPECT_EQ(dao->socket->sub_queue[0].command, "trades");
}

TEST_F(SocketDaoTest, ClientsJoinTheDataSocketOfTheirOwnContextAndLeaveItThere) {
  auto a = recorder("a");
  auto first = client();
  auto second = client("p2");
  support::EngineContextPtr other = support::fresh_engine();
  auto elsewhere = support::in_engine(std::make_shared<SocketDao>(nullptr, Json("p1")), other);
  run([&]() -> asio::awaitable<void> {
    co_await first->subscribe_book(a->book());
    co_await second->subscribe_book(a->book());
    co_await elsewhere->subscribe_book(a->book());
  }());
  ASSERT_TRUE(first->socket);
  EXPECT_EQ(first->socket, second->socket);
  ASSERT_TRUE(elsewhere->socket);
  EXPECT_NE(elsewhere->socket, first->socket);

  // Its socket stays in the registry it joined: moving it is refused, its own context is no move.
  EXPECT_THROW(elsewhere->set_engine_context(engine_), std::logic_error);
  EXPECT_NO_THROW(elsewhere->set_engine_context(other));
  EXPECT_EQ(elsewhere->engine_context(), other);

  // The last holder of its context, dropped without close, still leaves that
  // context's socket, which nobody else used.
  std::shared_ptr<exchange::socket::DataSocket> its_socket = elsewhere->socket;
  other.reset();
  elsewhere.reset();
  EXPECT_FALSE(its_socket->run_state);
  EXPECT_TRUE(first->socket->run_state);
}

TEST_F(SocketDaoTest, AClientWithoutAContextRefusesToJoinAndHasNothingToLeave) {
  auto a = recorder("a");
  auto lost = std::make_shared<SocketDao>(nullptr, Json("p1"));
  try {
    run(lost->subscribe_ticker(a->ticker()));
    ADD_FAILURE() << "joined a socket without a context";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("a request client"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(lost->socket);
  EXPECT_THROW(lost->sockets(), std::logic_error);
  EXPECT_NO_THROW(lost->close());
  EXPECT_NO_THROW(lost->leave_socket(exchange::socket::DataSocket::socket_name));
}

TEST_F(SocketDaoTest, SubscribersAndClientsThatAreGoneAreSkipped) {
  auto dao = client();
  auto gone = recorder("gone");
  auto kept = recorder("kept");
  run([&]() -> asio::awaitable<void> {
    co_await dao->subscribe_book(gone->book());
    co_await dao->subscribe_book(kept->book());
  }());
  gone.reset();
  auto socket = dao->socket;
  deliver(socket, BOOK_FRAME);
  EXPECT_EQ(log_, (std::vector<std::string>{std::string("kept p1 ") + BOOK_RECORD}));

  // A client dropped without close leaves the socket's table.
  dao.reset();
  EXPECT_TRUE(socket->get_params("depth").empty());
  log_.clear();
  deliver(socket, BOOK_FRAME);
  EXPECT_TRUE(log_.empty());
}

// Free callables are served beside methods, and a subscriber called on its
// own does nothing once its object is gone.
TEST_F(SocketDaoTest, FreeCallablesAreServedAndACalledSubscriberOfAGoneObjectDoesNothing) {
  auto dao = client();
  auto a = recorder("a");
  static const char free_tag = 0;
  BookHandler free_handler(&free_tag, [this](const std::string& identifier, const BookSnapshot& book)
                                          -> asio::awaitable<void> {
    log_.push_back("free " + identifier + " " + encode(book.to_json()));
    co_return;
  });
  run([&]() -> asio::awaitable<void> {
    co_await dao->subscribe_book(free_handler);
    co_await dao->subscribe_book(a->book());
  }());
  deliver(dao->socket, BOOK_FRAME);
  EXPECT_EQ(log_, (std::vector<std::string>{std::string("free p1 ") + BOOK_RECORD,
                                            std::string("a p1 ") + BOOK_RECORD}));

  log_.clear();
  BookHandler held = a->book();
  const BookSnapshot empty;
  a.reset();
  EXPECT_TRUE(held.expired());
  run([&]() -> asio::awaitable<void> {
    const std::string identifier = "p1";
    co_await held(identifier, empty);
    co_await free_handler(identifier, empty);
  }());
  EXPECT_EQ(log_, (std::vector<std::string>{
                      R"(free p1 {"bids": [], "asks": [], "time": null, "ts": null, "source": null})"}));
}

TEST_F(SocketDaoTest, ExchangeStreamHooksDoNothingHere) {
  auto dao = client();
  auto a = recorder("a");
  run([&]() -> asio::awaitable<void> {
    co_await dao->market_subscribe_book(a->book());
    co_await dao->market_subscribe_ticker(a->ticker());
    co_await dao->market_subscribe_trade(a->trades());
    EXPECT_TRUE(dao->market_ws_handler_book("depth", "{}").done());
    EXPECT_TRUE(dao->market_ws_handler_ticker("ticker", "{}").done());
    EXPECT_TRUE(dao->market_ws_handler_trade("trade", "{}").done());
    co_await dao->market_unsubscribe_book(a->book());
    co_await dao->market_unsubscribe_ticker(a->ticker());
    co_await dao->market_unsubscribe_trade(a->trades());
  }());
  EXPECT_TRUE(dao->market_ws_handler.empty());
  EXPECT_FALSE(dao->market_socket);
  EXPECT_FALSE(dao->socket);
  EXPECT_TRUE(log_.empty());
}

// One subscriber of each kind the hand-out knows, by letter: d calls back
// directly, f does and throws, s suspends, h hands over with nothing left, r
// hands over a rest that suspends, x is a subscriber whose object is gone.
struct Kind : std::enable_shared_from_this<Kind> {
  Kind(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
  void direct(const std::string&, const std::string_view& record) { log.push_back(name + " " + std::string(record)); }
  void failing(const std::string& identifier, const std::string_view& record) {
    direct(identifier, record);
    throw std::runtime_error("subscriber failed");
  }
  asio::awaitable<void> suspending(const std::string&, const std::string_view& record) {
    log.push_back(name + " start");
    co_await lib::time_util::wait_for(std::chrono::milliseconds(1));
    log.push_back(name + " " + std::string(record));
  }
  exchange::socket_dao::Handover handing(const std::string& identifier, const std::string_view& record) {
    direct(identifier, record);
    return {};
  }
  exchange::socket_dao::Handover leaving(const std::string&, const std::string_view& record) {
    log.push_back(name + " now");
    return exchange::socket_dao::Handover(rest(shared_from_this(), std::string(record)));
  }
  asio::awaitable<void> rest(std::shared_ptr<Kind> keep, std::string record) {
    co_await lib::time_util::wait_for(std::chrono::milliseconds(1));
    log.push_back(name + " " + record);
  }
  std::string name;
  std::vector<std::string>& log;
};

TEST_F(SocketDaoTest, AHandOutServesEveryKindInOrderAndAFailureOnlyCostsItsOwnCall) {
  using Sub = exchange::socket_dao::Subscriber<std::string_view>;
  struct Case {
    std::string kinds;
    std::vector<std::string> served;  // in order, the whole hand-out
    std::size_t before_return;        // how many of them were served before hand_out returned
    int failures;
  };
  const std::vector<Case> cases = {
      {"dfd", {"0 u", "1 u", "2 u"}, 3, 1},
      {"dsd", {"0 u", "1 start", "1 u", "2 u"}, 1, 0},
      {"hrd", {"0 u", "1 now", "1 u", "2 u"}, 2, 0},
      {"xdfx", {"1 u", "2 u"}, 2, 1},
      {"sfd", {"0 start", "0 u", "1 u", "2 u"}, 0, 1},
      {"rfs", {"0 now", "0 u", "1 u", "2 start", "2 u"}, 1, 1},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.kinds);
    log_.clear();
    std::vector<std::shared_ptr<Kind>> owners;
    std::vector<Sub> subscribers;
    for (std::size_t at = 0; at < one.kinds.size(); ++at) {
      auto owner = std::make_shared<Kind>(std::to_string(at), log_);
      switch (one.kinds[at]) {
        case 'f': subscribers.push_back(Sub::of<&Kind::failing>(owner)); break;
        case 's': subscribers.push_back(Sub::of<&Kind::suspending>(owner)); break;
        case 'h': subscribers.push_back(Sub::of<&Kind::handing>(owner)); break;
        case 'r': subscribers.push_back(Sub::of<&Kind::leaving>(owner)); break;
        default: subscribers.push_back(Sub::of<&Kind::direct>(owner)); break;
      }
      if (one.kinds[at] != 'x') owners.push_back(owner);
    }
    int failures = 0;
    const std::string identifier = "p1";
    const std::string_view record = "u";
    std::vector<std::string> prefix;
    const auto failed = [&failures](std::exception_ptr) { ++failures; };
    const auto keep = [] { return std::shared_ptr<void>(); };
    // Nothing crosses a socket: the clock moves on by itself through the pauses.
    clock_.drive(loop_, [&]() -> asio::awaitable<void> {
      exchange::socket_dao::Handover left =
          exchange::socket_dao::hand_out<std::string_view>(subscribers, identifier, record, failed, keep);
      prefix = log_;
      if (!left.done()) co_await std::move(left).rest();
    }());
    std::vector<std::string> served;
    for (const std::string& line : one.served) served.push_back(line);
    EXPECT_EQ(log_, served);
    EXPECT_EQ(prefix, std::vector<std::string>(served.begin(), served.begin() + one.before_return));
    EXPECT_EQ(failures, one.failures);
  }
}

}  // namespace
