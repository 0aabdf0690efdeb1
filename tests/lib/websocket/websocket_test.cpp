/*
 * Exercises server, client and connection together over loopback sockets: order and batching of
 * frames, limits on size and queues, closing from either side, time-outs and calls from other
 * threads. In most tests both ends are coroutines on the fixture's one loop, so waiting has to
 * suspend instead of block, or neither end would move. Well-behaved traffic goes through the
 * client, while a raw peer writes and reads single frames where a test needs a broken or stubborn
 * other end. Handlers report through locals captured by reference, so a test must see the handler
 * finish, or end the connections, before those locals go. Results are usually compared after the
 * client coroutine has returned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "conf/loop_config.h"
#include "lib/websocket/client.h"
#include "lib/websocket/connection.h"
#include "lib/websocket/server.h"
#include "support/loop_drain.h"
#include "support/loop_runner.h"
#include "support/raw_ws_peer.h"

using conf::loop_config::LoopConfig;
using lib::websocket::Client;
using lib::websocket::Connection;
using lib::websocket::MAX_MESSAGE_SIZE;
using lib::websocket::MAX_QUEUE;
using lib::websocket::Server;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

using ConnectionPtr = std::shared_ptr<Connection>;

// Waits on a timer of the calling coroutine's own loop, so the other coroutines there go on
// running. A sleep of the thread would stop the very work a test is waiting for.
asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Polls until the condition holds; gives up after a generous bound so that a
// fault fails the test instead of hanging it.
asio::awaitable<bool> wait_until(std::function<bool()> condition) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (condition()) co_return true;
    co_await pause(5ms);
  }
  // The condition may have turned true during the last pause, after which the loop ends without
  // testing it, so it is asked once more.
  co_return condition();
}

// Reads and answers in turn until the read yields no value. A failed send is not looked at, since
// the next read tells the end; returning then lets the server end the connection.
Server::Handler echo_handler() {
  return [](ConnectionPtr connection) -> asio::awaitable<void> {
    for (;;) {
      std::optional<std::string> text = co_await connection->read();
      // Only a missing value means the end. An empty text is a value and is echoed like the
      // others.
      if (!text) break;
      co_await connection->send(std::move(*text));
    }
  };
}

// What a server handler saw of its connection.
struct Seen {
  std::vector<std::string> messages;
  std::string path;
  std::string remote;
  // Starts at -1 because 0 is a real outcome: it is what a connection that broke without a close
  // frame reports. A -1 left standing means the handler never got that far.
  int close_code = -1;
  std::string close_reason;
  // Set after the code and reason are stored, so a test that has seen this true on the same loop
  // can rely on both.
  bool ended = false;
  int connections = 0;
};

// The handler keeps a reference to the record, which must outlive every connection served with it.
// Messages and the connection count add up over several connections, while path, remote address
// and close details are overwritten by the latest.
Server::Handler recording_handler(Seen& seen) {
  return [&seen](ConnectionPtr connection) -> asio::awaitable<void> {
    ++seen.connections;
    seen.path = connection->path();
    seen.remote = connection->remote_endpoint();
    for (;;) {
      std::optional<std::string> text = co_await connection->read();
      if (!text) break;
      seen.messages.push_back(std::move(*text));
    }
    seen.close_code = connection->close_code();
    seen.close_reason = connection->close_reason();
    seen.ended = true;
  };
}

using support::RawPeer;

class WebsocketTest : public ::testing::Test {
 protected:
  // The time-outs are set by a free function and not on this fixture's server or client, so a test
  // that shortened them has to have that undone here before the next one runs.
  void TearDown() override {
    end_connections();
    lib::websocket::set_timeouts_for_tests(0ms, 0ms);
  }

  // Stops the server and lets the server side of every connection, which may
  // still be closing when the client side is done, run to its end. A test
  // whose handler refers to its locals calls it before they go.
  void end_connections() {
    // The server goes first so that no new connection is accepted while the loop drains. Calling
    // this twice does no harm: resetting an empty optional does nothing, and TearDown repeats the
    // call after tests that made it themselves.
    server.reset();
    support::drain(loop);
  }

  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return support::run_on(loop, std::move(coroutine));
  }

  // Port 0 lets the system pick a free port, and the chosen one is returned for the client to
  // dial. Emplacing destroys a server from an earlier call first, so a test may call this once per
  // case.
  std::uint16_t start(Server::Handler handler) {
    server.emplace(loop->get_executor(), std::move(handler));
    return server->listen("127.0.0.1", 0);
  }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  // Declared after the loop: servers and connections go before it.
  std::optional<Server> server;
  Client client;
};

TEST_F(WebsocketTest, EchoRoundTripsCarryEveryTextUnchanged) {
  Seen seen;
  const std::uint16_t port = start([&seen](ConnectionPtr connection) -> asio::awaitable<void> {
    seen.path = connection->path();
    seen.remote = connection->remote_endpoint();
    // The temporary handler lives until the end of this full expression, hence through the whole
    // await, so the coroutine it started does not lose it halfway.
    co_await echo_handler()(connection);
  });
  ASSERT_GT(port, 0);
  EXPECT_EQ(server->port(), port);

  // The lengths run from nothing to the limit itself, with 1 << 20 (1048576) bytes between; the
  // texts hold JSON quotes, multi-byte characters and percent signs, which have to come back byte
  // for byte.
  const std::vector<std::string> texts = {
      "",
      "{\"type\":\"ping\"}",
      "数据发送成功, 端口 %s, 进程ID %s",
      "\xF0\x9F\x98\x80 caf\xC3\xA9",
      std::string(1 << 20, 'x'),
      std::string(MAX_MESSAGE_SIZE, 'y'),  // the largest accepted
  };
  run([&]() -> asio::awaitable<void> {
    ConnectionPtr connection = co_await client.connect("127.0.0.1", port, "/ws?id=3");
    EXPECT_TRUE(connection->is_open());
    EXPECT_EQ(connection->path(), "/ws?id=3");
    EXPECT_EQ(connection->remote_endpoint(), "127.0.0.1:" + std::to_string(port));
    for (const std::string& text : texts) {
      EXPECT_TRUE(co_await connection->send(text));
      std::optional<std::string> echo = co_await connection->read();
      EXPECT_TRUE(echo.has_value());
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a mismatch, and
      // the longest is as large as a message may be.
      EXPECT_TRUE(echo && *echo == text) << "echo of a text of " << text.size() << " bytes differs";
    }
    co_await connection->close();
  }());
  // The handler writes to a local of this test, and TearDown runs only after that local is gone,
  // so the connections are ended here.
  end_connections();
  EXPECT_EQ(seen.path, "/ws?id=3");
  // The client's own port is picked by the system, so the test can only demand the address in
  // front of it.
  EXPECT_EQ(seen.remote.rfind("127.0.0.1:", 0), 0u) << seen.remote;
}

TEST_F(WebsocketTest, ConcurrentSendersNeverInterleaveFrames) {
  Seen seen;
  const std::uint16_t port = start(recording_handler(seen));
  constexpr int kSenders = 12;
  constexpr int kFrames = 15;
  // Longer than one write of the stream, so a frame goes out in several pieces.
  constexpr std::size_t kSize = 70000;
  // Sender 2 with index 7 gives "2:7:" followed by 70000 times 'c'. A piece of another sender's
  // frame inside it would show as a foreign letter.
  auto frame_text = [](int sender, int index) {
    std::string text = std::to_string(sender) + ":" + std::to_string(index) + ":";
    text.append(kSize, static_cast<char>('a' + sender));
    return text;
  };

  run([&]() -> asio::awaitable<void> {
    ConnectionPtr connection = co_await client.connect("127.0.0.1", port);
    int finished = 0;
    int failed = 0;
    for (int sender = 0; sender < kSenders; ++sender) {
      // The lambda captures nothing and takes all it needs as parameters. Parameters live in the
      // coroutine's frame, whereas captures live in the lambda object, a temporary that is gone
      // while the coroutine still runs. The two counters are references to locals here, which is
      // why the wait for every sender follows.
      asio::co_spawn(
          co_await asio::this_coro::executor,
          [](ConnectionPtr connection, int sender, auto frame_text, int& finished,
             int& failed) -> asio::awaitable<void> {
            for (int index = 0; index < kFrames; ++index) {
              std::string text = frame_text(sender, index);
              // Indices 4, 9 and 14 are queued without waiting, 3 of each sender's 15 frames, so
              // the order has to hold between both ways of sending. Their outcome is not counted
              // in failed; a lost one shows in the number of messages received.
              if (index % 5 == 4) {
                connection->send_nowait(std::move(text));
                continue;
              }
              const bool ok = co_await connection->send(std::move(text));
              if (!ok) ++failed;
            }
            ++finished;
          }(connection, sender, frame_text, finished, failed),
          asio::detached);
    }
    EXPECT_TRUE(co_await wait_until([&] { return finished == kSenders; }));
    EXPECT_EQ(failed, 0);
    // Senders being done says nothing yet about the reader: the frames queued without waiting may
    // still be on their way. All 12 * 15 = 180 must arrive before the close.
    EXPECT_TRUE(co_await wait_until([&] { return seen.messages.size() == kSenders * kFrames; }));
    co_await connection->close();
  }());
  end_connections();

  ASSERT_EQ(seen.messages.size(), static_cast<std::size_t>(kSenders * kFrames));
  // Holds the index due next from each sender. Order is demanded within one sender only, as the
  // senders may take turns in any way; a lost or repeated frame breaks the match at its index.
  std::vector<int> next(kSenders, 0);
  for (const std::string& message : seen.messages) {
    // Parsing stops at the first colon, so "11:3:" followed by the filler gives 11.
    const int sender = std::stoi(message);
    ASSERT_GE(sender, 0);
    ASSERT_LT(sender, kSenders);
    ASSERT_TRUE(message == frame_text(sender, next[sender])) << "frame " << sender << ":" << next[sender];
    ++next[sender];
  }
}

// Frames queued together leave the server in a few writes, and the wire
// carries them framed one by one, in order, with the pong the stream answers
// a ping with between two of them, never inside one.
TEST_F(WebsocketTest, FramesQueuedTogetherLeaveInFewWritesFramedOneByOne) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    bool few_writes;
  };
  // The second list also straddles the steps of the WebSocket length field: up to 125 bytes the
  // length fits the short header, up to 65535 it takes two more bytes, and beyond that eight. An
  // empty message in front checks that a frame without payload is still delivered as one.
  const std::vector<Case> cases = {
      {"small frames", std::vector<std::size_t>(300, 40), true},
      {"sizes about a fragment and a batch",
       {0, 1, 125, 126, 4095, 4096, 4097, 20000, 65535, 65536, 70000, 3, 200000, 7},
       false},
  };
  // The letter depends on the position, so neighbours of equal size still differ: index 0 gives
  // 'a', index 27 gives 'b'. Messages 26 apart share a letter.
  auto text_of = [](std::size_t index, std::size_t size) {
    return std::string(size, static_cast<char>('a' + index % 26));
  };
  std::size_t writes = 0;
  std::optional<bool> last_sent;
  const std::uint16_t port = start([&](ConnectionPtr connection) -> asio::awaitable<void> {
    // One server serves both cases, so the peer's first message carries the index of the case to
    // play.
    std::optional<std::string> which = co_await connection->read();
    if (!which) co_return;
    const std::vector<std::size_t>& sizes = cases[std::stoul(*which)].sizes;
    // The count covers the whole connection, including what was written before the frames, so only
    // the difference is kept.
    const std::size_t before = connection->socket_writes();
    // Nothing is awaited inside this loop, so all frames but the last are queued before the loop
    // thread can do anything else. Awaiting the last one then gives a point at which the earlier
    // ones have been written too and the count can be taken.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) connection->send_nowait(text_of(i, sizes[i]));
    last_sent = co_await connection->send(text_of(sizes.size() - 1, sizes.back()));
    writes = connection->socket_writes() - before;
    // Returning would make the server end the connection. Reading on keeps it open until the peer
    // has taken everything and sent its close.
    while (co_await connection->read()) {
    }
  });

  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].name);
    const std::vector<std::size_t>& sizes = cases[c].sizes;
    writes = 0;
    last_sent.reset();
    std::vector<std::string> messages;
    std::vector<std::string> pongs;
    run([&]() -> asio::awaitable<void> {
      RawPeer peer = co_await RawPeer::connect(port);
      const std::string head = co_await peer.upgrade();
      EXPECT_NE(head.find(" 101 "), std::string::npos) << head;
      // The request and the ping go out in one write, so the ping is at the server when the queued
      // frames start to leave and its pong has to find a place among them.
      co_await peer.write(RawPeer::frame(0x1, std::to_string(c)) + RawPeer::frame(0x9, "beat"));
      std::string message;
      while (messages.size() < sizes.size()) {
        std::optional<RawPeer::Frame> frame = co_await peer.read_any_frame();
        if (!frame) break;
        if (frame->opcode == 0xA) {
          // A control frame may come between two fragments of a message, not inside a fragment.
          pongs.push_back(frame->payload);
          continue;
        }
        // Opcode 0x1 starts a text message and 0x0 continues it. Whether text has been gathered
        // already tells which of the two is due.
        const unsigned expected = message.empty() ? 0x1u : 0x0u;
        EXPECT_EQ(frame->opcode, expected);
        message += frame->payload;
        if (frame->fin) {
          messages.push_back(std::move(message));
          // A moved-from string has no promised content. The opcode check above relies on it being
          // empty when a new message starts.
          message.clear();
        }
      }
      // The handler stores the write count right after this outcome without suspending in between,
      // so once the outcome is seen the count is final too.
      EXPECT_TRUE(co_await wait_until([&] { return last_sent.has_value(); }));
      // The payload of a close frame starts with the code in network byte order: 0x03e8 is 1000, a
      // normal closure.
      co_await peer.write(RawPeer::frame(0x8, std::string("\x03\xe8", 2)));
      co_await peer.read_until_eof();
    }());
    ASSERT_EQ(messages.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      ASSERT_TRUE(messages[i] == text_of(i, sizes[i])) << "message " << i << " of " << sizes[i] << " bytes";
    }
    EXPECT_EQ(pongs, std::vector<std::string>{"beat"});
    EXPECT_EQ(last_sent, std::optional<bool>(true));
    EXPECT_GT(writes, 0u);
    // For the 300 small frames this allows at most 15 writes, since 15 * 20 = 300. The other case
    // has frames too large for such a bound and is checked for content only.
    if (cases[c].few_writes) EXPECT_LE(writes * 20, sizes.size()) << writes << " writes";
  }
}

// Frames queued in batches are neither lost nor reordered nor told sent
// wrongly when the connection ends under them, whichever side ends it: the
// peer receives them in order with none missing up to where it stops, their
// senders are told true up to some frame and false from there on, and the
// frames told sent include every one the peer read and, on a clean end, only
// those it received.
TEST_F(WebsocketTest, BatchedFramesAreNeitherLostNorReorderedWhenTheConnectionEnds) {
  enum class End { this_side_closes, peer_closes, peer_breaks };
  struct Case {
    const char* name;
    End end;
  };
  const std::vector<Case> cases = {{"this side closes with a round still queued", End::this_side_closes},
                                   {"the peer closes", End::peer_closes},
                                   {"the peer breaks off", End::peer_breaks}};
  constexpr std::size_t kRound = 100;  // frames queued together, more than a batch
  constexpr std::size_t kRounds = 5;   // before this side closes
  // Falls in the middle of the third round, frames 200 to 299, so the peer ends the connection
  // while frames of a round are still under way.
  constexpr std::size_t kPeerReads = 250;
  // Bounds the run if the server never notices the end: 2000 rounds of 100 make 200000 frames, a
  // total the later check treats as failure.
  constexpr std::size_t kRoundCap = 2000;
  // The index leads and filler brings each text to 300 bytes, so frame 7 is "7:" and 298 times
  // 'x'. The peer can tell from the text alone which frame is missing or out of place.
  auto text_of = [](std::size_t index) {
    std::string text = std::to_string(index) + ":";
    text.resize(300, 'x');
    return text;
  };
  End end = End::this_side_closes;
  std::vector<std::optional<bool>> outcomes;
  bool server_done = false;
  const std::uint16_t port = start([&](ConnectionPtr connection) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    for (std::size_t round = 0; round < kRoundCap; ++round) {
      const std::size_t first = outcomes.size();
      // An empty entry means that the sender has not been answered yet. The senders hold the
      // vector and an index, not a pointer to their entry, so growing it in a later round does not
      // disturb them.
      outcomes.resize(first + kRound);
      for (std::size_t at = first; at < first + kRound; ++at) {
        // Each frame has a sender of its own, so the whole round can wait at once and each outcome
        // is recorded separately. The peer's order check rests on these coroutines reaching send
        // in the order they are spawned.
        asio::co_spawn(
            executor,
            [](ConnectionPtr connection, std::string text, std::vector<std::optional<bool>>& outcomes,
               std::size_t at) -> asio::awaitable<void> {
              const bool sent = co_await connection->send(std::move(text));
              outcomes[at] = sent;
            }(connection, text_of(at), outcomes, at),
            asio::detached);
      }
      if (end == End::this_side_closes && round + 1 == kRounds) {
        // Every send of the round is queued by now; the close comes behind them.
        co_await asio::post(executor, asio::use_awaitable);
        co_await connection->close();
      }
      // Looks only at the entries of the current round. Its start is captured by value, the
      // outcomes by reference because they change while the wait polls.
      auto answered = [&, first] {
        return std::all_of(outcomes.begin() + static_cast<std::ptrdiff_t>(first), outcomes.end(),
                           [](const std::optional<bool>& outcome) { return outcome.has_value(); });
      };
      EXPECT_TRUE(co_await wait_until(answered));
      const bool all_sent = std::all_of(outcomes.begin() + static_cast<std::ptrdiff_t>(first), outcomes.end(),
                                        [](const std::optional<bool>& outcome) { return outcome == true; });
      // A failed send tells of an end by the peer. When this side closes, every send of the last
      // round may well have succeeded, so the state of the connection is asked as well.
      if (!all_sent || !connection->is_open()) break;
    }
    server_done = true;
  });

  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    // The server started above serves all three cases and reads these variables through its
    // handler, so they are set back before the next peer connects.
    end = one.end;
    outcomes.clear();
    server_done = false;
    std::vector<std::string> received;
    run([&]() -> asio::awaitable<void> {
      RawPeer peer = co_await RawPeer::connect(port);
      EXPECT_NE((co_await peer.upgrade()).find(" 101 "), std::string::npos);
      const std::string close_frame = RawPeer::frame(0x8, std::string("\x03\xe8", 2));
      bool close_sent = false;
      for (;;) {
        // The count stays at 250 until another text arrives, so the flag is what keeps the close
        // from being written twice.
        if (end != End::this_side_closes && !close_sent && received.size() == kPeerReads) {
          close_sent = true;
          if (end == End::peer_breaks) {
            peer.cut();
            break;
          }
          co_await peer.write(close_frame);
        }
        std::optional<RawPeer::Frame> frame = co_await peer.read_any_frame();
        if (!frame) break;
        // Answers a close the server began. If this peer closed first, the server's close frame is
        // already the answer and gets none in return.
        if (frame->opcode == 0x8 && !close_sent) {
          close_sent = true;
          co_await peer.write(close_frame);
        } else if (frame->opcode == 0x1) {
          EXPECT_TRUE(frame->fin);
          received.push_back(std::move(frame->payload));
        }
      }
      // The server's side of the closing handshake ends when this side has gone.
      peer.cut();
      // The outcomes are examined after the run, so the handler must have finished writing them.
      EXPECT_TRUE(co_await wait_until([&] { return server_done; }));
    }());

    for (std::size_t i = 0; i < received.size(); ++i) {
      ASSERT_TRUE(received[i] == text_of(i)) << "frame " << i << " of " << received.size();
    }
    // Counts the unbroken run of true at the front. With outcomes true, true, false, true it would
    // stop at 2, and the check below would then fail at index 3, because nothing after the first
    // false may be told sent.
    std::size_t told_sent = 0;
    while (told_sent < outcomes.size() && outcomes[told_sent] == true) ++told_sent;
    for (std::size_t i = told_sent; i < outcomes.size(); ++i) {
      ASSERT_EQ(outcomes[i], std::optional<bool>(false)) << "frame " << i << " after frame " << told_sent;
    }
    if (end == End::this_side_closes) {
      // All 5 rounds of 100 were queued ahead of the close, so all 500 frames must be told sent
      // and must arrive.
      EXPECT_EQ(told_sent, kRound * kRounds);
      EXPECT_EQ(received.size(), kRound * kRounds);
    } else {
      EXPECT_LT(outcomes.size(), kRound * kRoundCap) << "the server never saw the end";
      // The peer had read 250 frames before it ended the connection, so at least these must have
      // been told sent.
      EXPECT_GE(told_sent, kPeerReads);
    }
    // After a break, frames told sent may have been lost in the socket buffers on either side, so
    // the upper bound holds only where the connection ended with a closing handshake.
    if (end != End::peer_breaks) EXPECT_LE(told_sent, received.size());
  }
}

// Messages already received are taken at once by try_read_message, in order and
// none twice, between reads that wait; the frames queued meanwhile without
// waiting are told their outcome, and a frame queued after the end is told
// false at once.
TEST_F(WebsocketTest, ReceivedMessagesAreTakenWithoutWaitingAndQueuedFramesToldTheirOutcome) {
  constexpr int kMessages = 300;
  std::vector<std::string> taken;
  std::vector<bool> outcomes;
  std::optional<bool> late;
  bool done = false;
  const std::uint16_t port = start([&](ConnectionPtr connection) -> asio::awaitable<void> {
    for (;;) {
      // An empty result here only means that nothing is waiting now. The end is known only when
      // the waiting read comes back empty, so the two must not be swapped or merged.
      std::optional<lib::websocket::Message> message = connection->try_read_message();
      if (!message) message = co_await connection->read_message();
      if (!message) break;
      taken.push_back(message->data);
      // The callback refers to the test's vector, so that vector has to outlive the last queued
      // frame.
      connection->send_nowait("ack " + message->data, [&outcomes](bool sent) { outcomes.push_back(sent); });
    }
    connection->send_nowait("after the end", [&late](bool sent) { late = sent; });
    done = true;
  });
  std::vector<std::string> acks;
  run([&]() -> asio::awaitable<void> {
    ConnectionPtr connection = co_await client.connect("127.0.0.1", port);
    // All 300 are queued before the first suspension, so messages can pile up at the server for
    // the read that does not wait.
    for (int i = 0; i < kMessages; ++i) connection->send_nowait(std::to_string(i));
    while (acks.size() < static_cast<std::size_t>(kMessages)) {
      std::optional<std::string> ack = co_await connection->read();
      if (!ack) break;
      acks.push_back(std::move(*ack));
    }
    // Off the connection's loop nothing is taken.
    bool taken_off_loop = true;
    // The join blocks this loop's thread, so the connection is not in use here while the other
    // thread asks. That thread runs no loop of the connection, hence the empty result.
    std::thread([&] { taken_off_loop = connection->try_read_message().has_value(); }).join();
    EXPECT_FALSE(taken_off_loop);
    co_await connection->close();
    // The late callback and the handler's end are separate events, so both are awaited before the
    // locals they write to go away.
    EXPECT_TRUE(co_await wait_until([&] { return done && late.has_value(); }));
  }());
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(kMessages));
  ASSERT_EQ(acks.size(), static_cast<std::size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_EQ(taken[i], std::to_string(i));
    ASSERT_EQ(acks[i], "ack " + std::to_string(i));
  }
  // Compares the number of callbacks as well as their values: a frame never answered, or answered
  // twice, makes the lengths differ from 300.
  EXPECT_EQ(outcomes, std::vector<bool>(kMessages, true));
  EXPECT_EQ(late, std::optional<bool>(false));
}

TEST_F(WebsocketTest, ClientCloseEndsBothSidesAfterTheFramesSentBeforeIt) {
  Seen seen;
  const std::uint16_t port = start(recording_handler(seen));
  run([&]() -> asio::awaitable<void> {
    ConnectionPtr connection = co_await client.connect("127.0.0.1", port);
    connection->send_nowait("a");
    EXPECT_TRUE(co_await connection->send("b"));
    connection->send_nowait("c");
    // The frame "c" was queued without waiting just before. The server's list at the end shows
    // that the close lets it out first instead of overtaking it.
    co_await connection->close();
    EXPECT_FALSE(connection->is_open());
    EXPECT_EQ(co_await connection->read(), std::nullopt);
    EXPECT_FALSE(co_await connection->send("late"));
    connection->send_nowait("late too");
    co_await connection->close();  // a second close only waits for the first
    EXPECT_EQ(connection->close_code(), 1000);
    // The client's close returning does not mean that the handler has run to its end, and the
    // handler still writes to a local of this test.
    EXPECT_TRUE(co_await wait_until([&] { return seen.ended; }));
  }());
  EXPECT_EQ(seen.messages, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(seen.close_code, 1000);
}

// The handler never calls close itself, yet the client must get the last frame, then a regular end
// with code 1000. The end is lasting: a second read past it answers empty at once again, and
// sending fails.
TEST_F(WebsocketTest, ServerEndsTheConnectionWhenItsHandlerReturns) {
  const std::uint16_t port = start([](ConnectionPtr connection) -> asio::awaitable<void> {
    co_await connection->send("bye");
  });
  run([&]() -> asio::awaitable<void> {
    ConnectionPtr connection = co_await client.connect("127.0.0.1", port);
    EXPECT_EQ(co_await connection->read(), std::optional<std::string>("bye"));
    EXPECT_EQ(co_await connection->read(), std::nullopt);
    EXPECT_EQ(co_await connection->read(), std::nullopt);
    EXPECT_FALSE(connection->is_open());
    EXPECT_EQ(connection->close_code(), 1000);
    EXPECT_FALSE(co_await connection->send("after the end"));
    co_await connection->close();
  }());
}

TEST_F(WebsocketTest, DroppingTheLastHandleClosesTheConnection) {
  Seen seen;
  const std::uint16_t port = start(recording_handler(seen));
  run([&]() -> asio::awaitable<void> {
    ConnectionPtr connection = co_await client.connect("127.0.0.1", port);
    EXPECT_TRUE(co_await connection->send("only"));
    // The only handle the test holds goes without a close. The server must still see a regular
    // closure, code 1000 and not the 0 of a broken connection, after the frame sent earlier.
    connection.reset();
    EXPECT_TRUE(co_await wait_until([&] { return seen.ended; }));
  }());
  EXPECT_EQ(seen.messages, std::vector<std::string>{"only"});
  EXPECT_EQ(seen.close_code, 1000);
}

TEST_F(WebsocketTest, FrameOverTheLimitEndsOnlyItsConnection) {
  const std::uint16_t port = start(echo_handler());
  run([&]() -> asio::awaitable<void> {
    ConnectionPtr big = co_await client.connect("127.0.0.1", port);
    ConnectionPtr other = co_await client.connect("127.0.0.1", port);
    // One byte over the limit. The outcome of the send is left unchecked, since it is the server
    // that turns the frame down; the test looks at the close code that comes back.
    co_await big->send(std::string(MAX_MESSAGE_SIZE + 1, 'z'));
    EXPECT_EQ(co_await big->read(), std::nullopt);
    EXPECT_EQ(big->close_code(), 1009);  // message too big

    // One connection opened before the failure and one opened after it must both still work, which
    // shows that neither the server nor its listener went down with the oversized frame.
    EXPECT_TRUE(co_await other->send("still here"));
    EXPECT_EQ(co_await other->read(), std::optional<std::string>("still here"));
    ConnectionPtr later = co_await client.connect("127.0.0.1", port);
    EXPECT_TRUE(co_await later->send("新的连接"));
    EXPECT_EQ(co_await later->read(), std::optional<std::string>("新的连接"));
    co_await big->close();
    co_await other->close();
    co_await later->close();
  }());
}

TEST_F(WebsocketTest, PeersThatAreNoWebsocketNeverReachTheHandler) {
  Seen seen;
  const std::uint16_t port = start(recording_handler(seen));
  run([&]() -> asio::awaitable<void> {
    {
      RawPeer garbage = co_await RawPeer::connect(port);
      // The length is given because the first byte is zero, which would end a plain literal at
      // once: 3 bytes, 7 letters and 4 line-end characters make 14.
      co_await garbage.write(std::string("\x00\xff\x13garbage\r\n\r\n", 14));
      co_await garbage.read_until_eof();
    }
    {
      RawPeer plain_http = co_await RawPeer::connect(port);
      co_await plain_http.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      const std::string answer = co_await plain_http.read_until_eof();
      // Searching backwards from position 0 can match only at the start, so this demands that the
      // answer begins with a client-error status, whichever 4xx it is.
      EXPECT_EQ(answer.rfind("HTTP/1.1 4", 0), 0u) << answer;
    }
    {
      RawPeer frames_first = co_await RawPeer::connect(port);
      co_await frames_first.write(RawPeer::frame(0x1, "no handshake"));
      co_await frames_first.read_until_eof();
    }
    {
      // The peer leaves its block at once, dropping the TCP connection without having sent a byte.
      RawPeer gone = co_await RawPeer::connect(port);
    }
    ConnectionPtr connection = co_await client.connect("127.0.0.1", port);
    EXPECT_TRUE(co_await connection->send("after the garbage"));
    co_await connection->close();
    EXPECT_TRUE(co_await wait_until([&] { return seen.ended; }));
  }());
  // Four bad peers came before the one real client, so a count above 1 would mean that a handler
  // was started for a peer that had not upgraded.
  EXPECT_EQ(seen.connections, 1);
  EXPECT_EQ(seen.messages, std::vector<std::string>{"after the garbage"});
}

TEST_F(WebsocketTest, PeerThatNeverUpgradesIsDroppedAtTheOpenTimeout) {
  lib::websocket::set_timeouts_for_tests(200ms, 200ms);
  Seen seen;
  const std::uint16_t port = start(recording_handler(seen));
  run([&]() -> asio::awaitable<void> {
    RawPeer silent = co_await RawPeer::connect(port);
    co_await silent.write("GET / HTTP/1.1\r\n");  // and never the rest
    // Reaching the end proves the server dropped the peer, as the peer itself never hangs up. The
    // empty text shows that no HTTP answer came before it.
    EXPECT_EQ(co_await silent.read_until_eof(), "");
  }());
  EXPECT_EQ(seen.connections, 0);
}

TEST_F(WebsocketTest, CloseCutsAPeerThatNeverAnswersTheClosingHandshake) {
  lib::websocket::set_timeouts_for_tests(200ms, 200ms);
  bool closed = false;
  // The close is awaited inside the handler, so the flag turns true only if the wait for the
  // peer's answer ends. The peer never answers, which leaves the time-out to end it.
  const std::uint16_t port = start([&closed](ConnectionPtr connection) -> asio::awaitable<void> {
    co_await connection->close();
    closed = true;
  });
  run([&]() -> asio::awaitable<void> {
    RawPeer mute = co_await RawPeer::connect(port);
    const std::string head = co_await mute.upgrade();
    EXPECT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
    // The server's close frame (code 1000), then the end of the TCP connection.
    EXPECT_EQ(co_await mute.read_until_eof(), std::string("\x88\x02\x03\xe8", 4));
    EXPECT_TRUE(co_await wait_until([&] { return closed; }));
  }());
}

// A peer that sends its close frame and then neither drops TCP nor (in the
// second case) reads: the connection stops taking frames at once, is cut at
// the close time-out, and every frame queued meanwhile is told it was not
// sent.
TEST_F(WebsocketTest, APeerThatClosesAndStaysConnectedIsCutAtTheCloseTimeout) {
  struct Case {
    const char* name;
    bool peer_reads;  // reads the answer to its close frame; false: reads nothing at all
    int queued;       // frames this side queues before the peer's close
  };
  const std::vector<Case> cases = {{"reads the answer, keeps TCP", true, 0},
                                   {"reads nothing, keeps TCP", false, 200}};
  constexpr auto kClose = 200ms;
  lib::websocket::set_timeouts_for_tests(0ms, kClose);
  // Queued 200 times this makes 13107200 bytes, which a peer that does not read cannot absorb.
  const std::string big(65536, 'x');
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    // A second handle on the server's connection lets the peer's coroutine look at its state. It
    // also keeps the connection alive after the handler returns, so it is dropped before the
    // connections are ended.
    ConnectionPtr served;
    std::vector<std::optional<bool>> outcomes(static_cast<std::size_t>(one.queued));
    bool queued = false;
    bool ended = false;
    int close_code = -1;
    const std::uint16_t port = start([&](ConnectionPtr connection) -> asio::awaitable<void> {
      served = connection;
      // The peer's first message asks for the frames; far more than the
      // socket buffers hold while it reads nothing.
      EXPECT_EQ(co_await connection->read(), std::optional<std::string>("go"));
      for (int i = 0; i < one.queued; ++i) {
        // The outcome vector belongs to this round of the loop and the callbacks refer to it. Each
        // callback takes its index by value, because the counter moves on before it is called.
        connection->send_nowait(big, [&outcomes, i](bool sent) { outcomes[static_cast<std::size_t>(i)] = sent; });
      }
      queued = true;
      for (;;) {
        const std::optional<std::string> text = co_await connection->read();
        if (!text) break;
      }
      close_code = connection->close_code();
      ended = true;
    });
    run([&]() -> asio::awaitable<void> {
      const std::size_t buffer_bytes = one.peer_reads ? 0 : 65536;
      RawPeer peer = co_await RawPeer::connect(port, buffer_bytes);
      EXPECT_NE((co_await peer.upgrade()).find(" 101 "), std::string::npos);
      co_await peer.write(RawPeer::frame(0x1, "go"));
      // The peer closes only after every frame is in the queue, so the close meets a full backlog
      // and not a handler still filling it.
      EXPECT_TRUE(co_await wait_until([&] { return queued; }));
      // Taken before the frame is written, so the measured span can only be longer than the
      // server's own wait and the check for at least 200 ms holds on a slow machine.
      const auto close_sent = std::chrono::steady_clock::now();
      co_await peer.write(RawPeer::frame(0x8, std::string("\x03\xe8", 2)));
      if (one.peer_reads) {
        std::optional<RawPeer::Frame> answer = co_await peer.read_any_frame();
        EXPECT_TRUE(answer && answer->opcode == 0x8);
      }
      // From the close frame on nothing more is taken.
      EXPECT_TRUE(co_await wait_until([&] { return !served->is_open(); }));
      // The connection no longer takes frames, though TCP is still up and the handler may not have
      // seen the end yet. The send must answer false here instead of waiting for room.
      EXPECT_FALSE(co_await served->send("after the peer's close"));
      EXPECT_TRUE(co_await wait_until([&] { return ended; }));
      EXPECT_GE(std::chrono::steady_clock::now() - close_sent, kClose);
      EXPECT_EQ(close_code, 1000);
      // The writing side tells what it could not send a moment after the
      // reading side ended: the queue empties, it is not left standing.
      EXPECT_TRUE(co_await wait_until([&] { return served->unsent_frames() == 0; }))
          << served->unsent_frames() << " frames still queued";
      // The socket was dropped: the peer sees the end of the TCP connection.
      co_await peer.read_until_eof();
    }());
    // Frames that went into the socket buffers may count as sent. From the first one that did not,
    // all the rest must be told false, with no entry left empty.
    std::size_t told_sent = 0;
    while (told_sent < outcomes.size() && outcomes[told_sent] == true) ++told_sent;
    for (std::size_t i = told_sent; i < outcomes.size(); ++i) {
      ASSERT_EQ(outcomes[i], std::optional<bool>(false)) << "frame " << i << " after frame " << told_sent;
    }
    if (one.queued > 0) EXPECT_LT(told_sent, outcomes.size()) << "a peer that read nothing took every frame";
    served.reset();
    // The handler and callbacks refer to the variables of this round, so the connections have to
    // be over before the next round replaces them.
    end_connections();
  }
}

TEST_F(WebsocketTest, BinaryFramesArriveAsTheirBytesAndBadUtf8EndsTheConnection) {
  Seen seen;
  const std::uint16_t port = start(recording_handler(seen));
  run([&]() -> asio::awaitable<void> {
    {
      RawPeer peer = co_await RawPeer::connect(port);
      co_await peer.upgrade();
      // The bytes are no valid text and begin with zero, yet the handler's plain read must hand
      // them over unchanged, as binary frames are not checked for UTF-8.
      co_await peer.write(RawPeer::frame(0x2, std::string("\x00\x01\xfe\xff", 4)));
      // 0xc3 opens a two-byte character, but 0x28 is no continuation byte.
      co_await peer.write(RawPeer::frame(0x1, "\xc3\x28"));  // text that is not UTF-8
      const std::string answer = co_await peer.read_until_eof();
      // Only the first four bytes are compared, which leaves the server free to send something
      // after the code, 0x03ef being 1007.
      EXPECT_EQ(answer.substr(0, 4), std::string("\x88\x02\x03\xef", 4));  // close code 1007
    }
    EXPECT_TRUE(co_await wait_until([&] { return seen.ended; }));
  }());
  EXPECT_EQ(seen.messages, std::vector<std::string>{std::string("\x00\x01\xfe\xff", 4)});
  EXPECT_EQ(seen.close_code, 1007);
}

TEST_F(WebsocketTest, TheCloseFrameOfThePeerGivesCodeAndReasonAndABreakGivesZero) {
  struct Case {
    const char* name;
    std::string close_payload;  // empty with send_close false: no close frame at all
    bool send_close;
    bool wait_for_answer;  // false: the peer drops TCP right after its close frame
    int code;
    std::string reason;
  };
  // 0x0fa1 is 4001; the literal is split after it because the 'b' of "bye" would otherwise be read
  // as part of the hex escape. Code 1005 stands for a close frame that carried none, and 0 for a
  // connection that ended without a close frame.
  const std::vector<Case> cases = {
      {"frame without a code", "", true, true, 1005, ""},
      {"code and reason", std::string("\x0f\xa1" "bye", 5), true, true, 4001, "bye"},
      {"code and reason, then gone", std::string("\x0f\xa1" "bye", 5), true, false, 4001, "bye"},
      {"code only", std::string("\x03\xe8", 2), true, true, 1000, ""},
      {"no close frame", "", false, false, 0, ""},
  };
  for (const Case& one : cases) {
    Seen seen;
    const std::uint16_t port = start(recording_handler(seen));
    run([&]() -> asio::awaitable<void> {
      {
        RawPeer peer = co_await RawPeer::connect(port);
        co_await peer.upgrade();
        co_await peer.write(RawPeer::frame(0x1, "before"));
        if (one.send_close) co_await peer.write(RawPeer::frame(0x8, one.close_payload));
        // Without this wait the peer leaves the block right away and drops TCP, so the server has
        // to take the code from a frame whose sender is already gone.
        if (one.wait_for_answer) co_await peer.read_until_eof();
      }
      EXPECT_TRUE(co_await wait_until([&] { return seen.ended; })) << one.name;
    }());
    EXPECT_EQ(seen.messages, std::vector<std::string>{"before"}) << one.name;
    EXPECT_EQ(seen.close_code, one.code) << one.name;
    EXPECT_EQ(seen.close_reason, one.reason) << one.name;
    server.reset();
  }
}

TEST_F(WebsocketTest, AFullQueueStopsReadingInsteadOfDropping) {
  bool release = false;
  std::vector<std::string> received;
  const std::uint16_t port = start([&](ConnectionPtr connection) -> asio::awaitable<void> {
    // Until released the handler reads nothing, so arriving frames can only gather in the
    // connection's queue and, once that is full, in the socket buffers.
    co_await wait_until([&] { return release; });
    for (;;) {
      std::optional<std::string> text = co_await connection->read();
      if (!text) break;
      received.push_back(std::move(*text));
    }
  });
  // Far more than the queue and the socket buffers together hold.
  constexpr int kFrames = 4000;
  // Over 4000 frames this comes to about 40 MB.
  constexpr std::size_t kSize = 10000;
  auto frame_text = [](int index) {
    std::string text = std::to_string(index) + ":";
    text.resize(kSize, '.');
    return text;
  };
  run([&]() -> asio::awaitable<void> {
    ConnectionPtr connection = co_await client.connect("127.0.0.1", port);
    int sent = 0;
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [](ConnectionPtr connection, auto frame_text, int& sent) -> asio::awaitable<void> {
          for (int index = 0; index < kFrames; ++index) {
            std::string text = frame_text(index);
            const bool ok = co_await connection->send(std::move(text));
            if (!ok) break;
            // Counted after the awaited send returns, so the number stands still as soon as the
            // stalled reader holds the sender back.
            ++sent;
          }
        }(connection, frame_text, sent),
        asio::detached);
    // Wait until the sender makes no more progress for a while: a slow build
    // (a sanitizer's) can pause a sender that still goes on.
    int before = -1;
    int still = 0;
    // Ends after five samples in a row without change, about half a second; one more frame sent
    // sets the count back to zero. The first sample never counts, since no sent count equals -1.
    while (still < 5) {
      still = before == sent ? still + 1 : 0;
      before = sent;
      co_await pause(100ms);
    }
    // The queue alone has room for this many, so a smaller number would mean the server stopped
    // reading early. Stalling short of 4000 is the other half: the sender was really held back.
    EXPECT_GE(sent, static_cast<int>(MAX_QUEUE));
    EXPECT_LT(sent, kFrames) << "the server read past its queue bound";
    release = true;
    // The stalled frames must now all arrive. The comparison after the run then shows that none
    // was dropped, repeated or moved while the queue was full.
    EXPECT_TRUE(co_await wait_until([&] { return received.size() == kFrames; }));
    EXPECT_EQ(sent, kFrames);
    co_await connection->close();
  }());
  end_connections();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kFrames));
  for (int index = 0; index < kFrames; ++index) ASSERT_EQ(received[index], frame_text(index));
}

TEST_F(WebsocketTest, APeerThatReadsNothingHoldsTheAnswersAndTheReaderAtTheirBounds) {
  using lib::websocket::MAX_OUTGOING;
  ConnectionPtr served;
  int handled = 0;
  std::size_t most_unsent = 0;
  // Answers each message without waiting for the answer to go out, as a
  // server that hands each request to a task of its own.
  const std::uint16_t port = start([&](ConnectionPtr connection) -> asio::awaitable<void> {
    served = connection;
    for (;;) {
      std::optional<std::string> text = co_await connection->read();
      if (!text) break;
      ++handled;
      connection->send_nowait("echo " + *text);
      // Sampled right after each answer is queued, when the number is highest, so the peak cannot
      // slip by between two samples.
      most_unsent = std::max(most_unsent, connection->unsent_frames());
    }
  });
  constexpr std::size_t kSize = 2000;
  // A cap far beyond what the queues and socket buffers hold together.
  constexpr int kCap = 100000;
  // Message 12 is "12:" filled up with dots to 2000 bytes, which ties each echo to the message it
  // answers.
  auto message = [](int index) {
    std::string text = std::to_string(index) + ":";
    text.resize(kSize, '.');
    return text;
  };
  run([&]() -> asio::awaitable<void> {
    // Shared because the writer coroutine writes to the peer while the test's own coroutine later
    // reads from it.
    auto peer = std::make_shared<RawPeer>(co_await RawPeer::connect(port, 65536));
    const std::string head = co_await peer->upgrade();
    EXPECT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
    int written = 0;
    bool stop = false;
    bool writer_done = false;
    // The writer runs beside the test's coroutine because its write stops returning once the
    // server no longer reads. It looks at the stop flag only between writes, so after the flag is
    // set one pending write still completes and is counted.
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [](std::shared_ptr<RawPeer> peer, auto message, int& written, bool& stop, bool& done) -> asio::awaitable<void> {
          for (int index = 0; index < kCap && !stop; ++index) {
            co_await peer->write(RawPeer::frame(0x1, message(index)));
            ++written;
          }
          done = true;
        }(peer, message, written, stop, writer_done),
        asio::detached);
    // The peer writes until the engine side stops reading its frames: both
    // of the server's queues reach their bounds (however slowly the machine
    // runs the writer), then the writer makes no more headway.
    for (int waited = 0; waited < 1200 && !writer_done; ++waited) {
      // Both bounds must be reached together: answers the peer does not take fill the outgoing
      // queue, which holds the handler, and then unread messages fill the incoming one. The loop
      // allows 1200 * 50 ms, a minute, for this.
      if (served && served->unsent_frames() == MAX_OUTGOING &&
          served->unread_messages() == lib::websocket::MAX_QUEUE) {
        break;
      }
      co_await pause(50ms);
    }
    int before = -1;
    // The writer can still fill the socket buffers after the queues are full. Only when a whole
    // 200 ms passes without another write is the state taken as settled.
    while (before != written && !writer_done) {
      before = written;
      co_await pause(200ms);
    }
    EXPECT_LT(written, kCap) << "the server never stopped reading";
    // More messages were handled than the outgoing queue holds, because the first answers had
    // already left for the socket before the peer's buffers filled up.
    EXPECT_GT(handled, static_cast<int>(MAX_OUTGOING));
    EXPECT_EQ(most_unsent, MAX_OUTGOING);
    EXPECT_EQ(served->unsent_frames(), MAX_OUTGOING);
    EXPECT_EQ(served->unread_messages(), lib::websocket::MAX_QUEUE);
    // A frame of the server's own waits for room, behind the queued answers.
    const int answered_before_report = handled;
    // The number of messages handled so far is kept just above, as it fixes where the report must
    // turn up among the answers.
    bool report_sent = false;
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [](ConnectionPtr connection, bool& sent) -> asio::awaitable<void> {
          sent = co_await connection->send("report");
        }(served, report_sent),
        asio::detached);
    co_await pause(100ms);
    EXPECT_FALSE(report_sent);
    // The waiting frame counts as unsent as well, which puts the number one over the bound: a send
    // that awaits is made to wait, not refused.
    EXPECT_EQ(served->unsent_frames(), MAX_OUTGOING + 1);

    // Once the peer reads, every answer arrives, in order, and nothing more
    // was read while it did not.
    stop = true;
    int got = 0;
    bool report_seen = false;
    // The number written is final only once the writer is done, so an equal count before that does
    // not end the loop.
    while (!(writer_done && got == written)) {
      std::optional<std::string> frame = co_await peer->read_frame();
      if (!frame) break;
      // Answers are numbered from 0, so with 5 messages handled before the report, answers 0 to 4
      // come first and the report is due when got is 5. It is no answer itself and is skipped
      // without being counted.
      if (got == answered_before_report && !report_seen) {
        EXPECT_EQ(*frame, "report");
        report_seen = true;
        continue;
      }
      if (*frame != "echo " + message(got)) {
        ADD_FAILURE() << "answer " << got << " out of order";
        break;
      }
      ++got;
    }
    EXPECT_TRUE(report_seen);
    EXPECT_TRUE(report_sent);
    EXPECT_EQ(got, written);
    // Every message written was handled once, although the server had stopped reading for a while:
    // holding back lost nothing.
    EXPECT_EQ(handled, written);
    EXPECT_LE(most_unsent, MAX_OUTGOING);
    co_await peer->write(RawPeer::frame(0x8, std::string("\x03\xe8", 2)));
    co_await peer->read_until_eof();
    served.reset();
  }());
  end_connections();
}

TEST_F(WebsocketTest, AHandlerThatRaisesLosesOnlyItsConnection) {
  const std::uint16_t port = start([](ConnectionPtr connection) -> asio::awaitable<void> {
    std::optional<std::string> text = co_await connection->read();
    // A missing value compares unequal to the text, so a connection that ends early does not
    // raise; it falls through to the echo loop, which ends at once.
    if (text == "raise") throw std::runtime_error("handler failed");
    co_await echo_handler()(connection);
  });
  run([&]() -> asio::awaitable<void> {
    ConnectionPtr failing = co_await client.connect("127.0.0.1", port);
    co_await failing->send("raise");
    EXPECT_EQ(co_await failing->read(), std::nullopt);
    ConnectionPtr next = co_await client.connect("127.0.0.1", port);
    co_await next->send("first");
    // The handler takes the first message to decide and does not echo it. The second is thus the
    // first to be answered, and the read below must yield "echo".
    co_await next->send("echo");
    EXPECT_EQ(co_await next->read(), std::optional<std::string>("echo"));
    co_await failing->close();
    co_await next->close();
  }());
}

TEST_F(WebsocketTest, ClosingTheServerStopsAcceptingAndLeavesItsConnections) {
  const std::uint16_t port = start(echo_handler());
  // A server that listens already refuses a second call as misuse, a logic error. The rival below
  // is in proper order and fails for an outside reason, the port being taken, hence the system
  // error.
  EXPECT_THROW(server->listen("127.0.0.1", 0), std::logic_error);
  {
    Server rival(loop->get_executor(), echo_handler());
    EXPECT_THROW(rival.listen("127.0.0.1", port), boost::system::system_error);
  }
  run([&]() -> asio::awaitable<void> {
    ConnectionPtr connection = co_await client.connect("127.0.0.1", port);
    // Closed while a connection is up: new clients must be refused from here on, while the open
    // connection has to go on echoing.
    server->close();
    bool refused = false;
    try {
      co_await client.connect("127.0.0.1", port);
    } catch (const boost::system::system_error&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(co_await connection->send("still served"));
    EXPECT_EQ(co_await connection->read(), std::optional<std::string>("still served"));
    co_await connection->close();
  }());
  // The port is free again for a listener of the given port.
  Server again(loop->get_executor(), echo_handler());
  // The earlier server is closed but still exists here, and the connection it served has just
  // ended; neither may keep the port from being bound anew.
  EXPECT_EQ(again.listen("127.0.0.1", port), port);
}

TEST_F(WebsocketTest, ConnectingToNothingRaises) {
  std::uint16_t free_port = 0;
  {
    // Port 0 yields a port that was free a moment ago, and leaving the block closes the acceptor,
    // so nothing listens there when the client tries it.
    tcp::acceptor probe(*loop, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    free_port = probe.local_endpoint().port();
  }
  bool raised = false;
  run([&]() -> asio::awaitable<void> {
    try {
      co_await client.connect("127.0.0.1", free_port);
    } catch (const boost::system::system_error&) {
      raised = true;
    }
  }());
  EXPECT_TRUE(raised);
}

// The server on a loop thread of its own, the client on this one, and a third
// loop sending through the client's connection: completions come back to the
// loop of each caller.
TEST_F(WebsocketTest, CallersOnOtherLoopsAreServedAndResumedOnTheirOwnThreads) {
  auto [server_loop, server_thread] = LoopConfig::new_thread_loop();
  auto [sender_loop_made, sender_thread] = LoopConfig::new_thread_loop();
  // A named copy: a lambda may not capture a structured binding under every compiler.
  const conf::loop_config::Loop sender_loop = sender_loop_made;
  // Atomic because it is raised on the server's thread and read on this one.
  std::atomic<int> handler_threads_wrong{0};
  const std::thread::id server_thread_id = server_thread.get_id();
  auto remote_server = std::make_unique<Server>(
      server_loop->get_executor(), [&, server_thread_id](ConnectionPtr connection) -> asio::awaitable<void> {
        for (;;) {
          std::optional<std::string> text = co_await connection->read();
          // Checked before the end is tested, so the read that reports the end must come back on
          // the server's thread as well.
          if (std::this_thread::get_id() != server_thread_id) ++handler_threads_wrong;
          if (!text) break;
          co_await connection->send(std::move(*text));
        }
      });
  const std::uint16_t port = remote_server->listen("127.0.0.1", 0);

  constexpr int kFrames = 200;
  // Carries the sender's count from its thread to this one, so no shared counter is needed. The
  // promise is passed on by reference and must stay until the value is set.
  std::promise<int> sender_done;
  const std::thread::id sender_thread_id = sender_thread.get_id();
  run([&]() -> asio::awaitable<void> {
    ConnectionPtr connection = co_await client.connect("127.0.0.1", port);
    // The connection belongs to the loop of this test, so each send here crosses to that loop and
    // its completion has to cross back. Everything is passed as a parameter, since the lambda
    // itself is gone before the coroutine ends.
    LoopConfig::run_coroutine_thread_safe(
        [](ConnectionPtr connection, std::promise<int>& done, std::thread::id own) -> asio::awaitable<void> {
          int good = 0;
          for (int index = 0; index < kFrames; ++index) {
            const bool ok = co_await connection->send("frame " + std::to_string(index));
            // Counts a frame only if it was sent and the coroutine went on in its own thread, so
            // the final 200 proves both for every send.
            if (ok && std::this_thread::get_id() == own) ++good;
          }
          done.set_value(good);
        }(connection, sender_done, sender_thread_id),
        sender_loop);
    const std::thread::id own = std::this_thread::get_id();
    for (int index = 0; index < kFrames; ++index) {
      std::optional<std::string> echo = co_await connection->read();
      EXPECT_EQ(std::this_thread::get_id(), own);
      EXPECT_EQ(echo, std::optional<std::string>("frame " + std::to_string(index)));
    }
    co_await connection->close();
  }());
  auto done = sender_done.get_future();
  // The wait is bounded so that a sender never resumed fails the test; get on its own would block
  // for good.
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(done.get(), kFrames);
  EXPECT_EQ(handler_threads_wrong.load(), 0);

  // The listener belongs to its loop: drop it there, then end both threads.
  std::promise<void> dropped;
  // Destroying the server here could clash with work on its loop, so the loop's own thread does
  // it. The wait that follows keeps the promise and the pointer, both captured by reference, in
  // place until that is done.
  asio::post(*server_loop, [&] {
    remote_server.reset();
    dropped.set_value();
  });
  dropped.get_future().wait();
  // The stop is posted after the server is known to be gone, as a stopped loop would no longer run
  // the drop. The lambdas hold bare pointers, which stay valid because this test owns both loops
  // until after the joins.
  asio::post(*server_loop, [l = server_loop.get()] { l->stop(); });
  asio::post(*sender_loop, [l = sender_loop.get()] { l->stop(); });
  server_thread.join();
  sender_thread.join();
}

}  // namespace
