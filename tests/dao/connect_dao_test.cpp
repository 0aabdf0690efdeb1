/*
 * Drives the channel that numbers, sends and re-asks requests over a host connection, using a
 * socket that records frames and a channel clock that tests move by hand. A coroutine test hands
 * its lambda to run, which works the loop until the body is through. Requests that have to wait
 * start through start_request as coroutines of their own, and the test reads their shared Pending
 * after settle or advance has given the loop its turns. Wall time and channel time are separate
 * clocks, and some tests hold both. The channel registry and the manual clock are shared by the
 * whole process, so the fixture resets them around each test.
 */
#include "dao/connect_dao.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "lib/log_util.h"
#include "lib/json_util.h"
#include "lib/string_util.h"
#include "lib/time_util.h"
#include "support/loop_runner.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

// Fatal checks inside a coroutine: the test's body ends at the first failure.
#define CO_ASSERT_TRUE(c)        \
  do {                           \
    const bool co_ok_ = (c);     \
    EXPECT_TRUE(co_ok_) << #c;   \
    if (!co_ok_) co_return;      \
  } while (0)
// Both arguments are evaluated twice, once for the decision and once for the report, so they must
// have no side effects. The ASSERT macros of gtest cannot be used in a coroutine because they
// leave with a plain return.
#define CO_ASSERT_EQ(a, b)             \
  do {                                 \
    const bool co_ok_ = ((a) == (b));  \
    EXPECT_EQ(a, b);                   \
    if (!co_ok_) co_return;            \
  } while (0)

namespace {

using dao::connect_dao::ChannelClock;
using dao::connect_dao::ChannelTimer;
using dao::connect_dao::ConnectServer;
using dao::connect_dao::ConnectServerPtr;
using dao::connect_dao::HostSocket;
using exceptions::common_exception::CommonException;
using lib::Json;
using namespace std::chrono_literals;

// payload cuts exactly this many characters off the data member, so the mark must stay the whole
// prefix that get_encrypt_message writes.
constexpr std::string_view MARK = "enc:";

// A host connection that "encrypts" by marking the JSON text and records every frame it is given.
class FakeSocket : public HostSocket {
 public:
  // An empty optional is how a failed encryption is reported; tests clear encrypt_ok to get it.
  std::optional<std::string> get_encrypt_message(const Json& msg) override {
    if (!encrypt_ok) return std::nullopt;
    return std::string(MARK) + lib::json_util::encode(msg).value();
  }
  // msg is a JSON string that holds the frame's text, not the frame as an object, so it is decoded
  // before it is recorded. The recording comes before send_ok is looked at: a send that reports
  // failure still leaves its frame here.
  asio::awaitable<bool> send_message(Json msg) override {
    frames.push_back(lib::json_util::decode(msg.get<std::string>()));
    texts.push_back(msg.get<std::string>());
    times.push_back(ChannelClock::now());
    // The hook gets a reference into frames, which is good only until the next frame is recorded,
    // so it has to copy whatever it needs later.
    if (during_send) {
      // The write is suspended a moment, and what the hook started runs meanwhile.
      during_send(frames.back());
      // This timer runs on real time, so the write finishes without the test moving the channel
      // clock.
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_after(2ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return send_ok;
  }
  bool queues_messages() const override { return can_queue; }
  // Records into the same vectors as send_message, so the position of a queued frame among awaited
  // ones can be checked. Only this path raises queued.
  void queue_message(std::string text) override {
    frames.push_back(lib::json_util::decode(text));
    texts.push_back(text);
    times.push_back(ChannelClock::now());
    ++queued;
  }
  // Undoes get_encrypt_message for frame i: a data member of enc:{"method": "x"} loses its first
  // four characters and the rest is decoded. An index or member that does not exist throws, which
  // fails the test.
  Json payload(std::size_t i) const {
    std::string data = frames.at(i).at("data").get<std::string>();
    return lib::json_util::decode(data.substr(MARK.size()));
  }

  bool encrypt_ok = true;
  bool send_ok = true;
  bool can_queue = false;
  int queued = 0;
  std::function<void(const Json& frame)> during_send;
  // frames, texts and times grow together in both sending paths, so one index names the same frame
  // in all three.
  std::vector<Json> frames;
  std::vector<std::string> texts;
  std::vector<ChannelClock::time_point> times;
};

// The caller on whose behalf a request waits. Tests flip is_running to show that the channel stops
// waiting for a caller that has ended.
class FakeProcess : public lib::request_channel::Process {
 public:
  bool running() const override { return is_running; }
  bool is_running = true;
};

// Outcome of one request, shared by the coroutine that runs it and the test that watches it.
// Either result or error is filled in, and both mean something only once done is true.
struct Pending {
  bool done = false;
  Json result;
  std::optional<CommonException> error;
  // Taken from the channel clock, so it can be compared with times the test read before it moved
  // that clock.
  ChannelClock::time_point end;
};

// Starts a request that runs on its own while the test moves time.
asio::awaitable<std::shared_ptr<Pending>> start_request(ConnectServerPtr channel, Json data,
                                                        std::string type = "data",
                                                        std::optional<double> timeout = std::nullopt,
                                                        bool need_response = true,
                                                        lib::request_channel::ProcessPtr process = nullptr) {
  // Shared ownership lets the record outlive whichever of the two ends first, the request's
  // coroutine or the test's body.
  auto pending = std::make_shared<Pending>();
  auto executor = co_await asio::this_coro::executor;
  // The lambda captures nothing and takes everything as parameters. Parameters are moved into the
  // coroutine's own frame, while captures would stay in the temporary lambda, which is gone before
  // the coroutine finishes.
  asio::co_spawn(
      executor,
      [](ConnectServerPtr channel, Json data, std::string type, std::optional<double> timeout, bool need,
         lib::request_channel::ProcessPtr process, std::shared_ptr<Pending> pending) -> asio::awaitable<void> {
        try {
          pending->result = co_await channel->send_request(std::move(data), type, timeout, need, process);
        } catch (const CommonException& e) {
          pending->error = e;
        }
        pending->end = ChannelClock::now();
        pending->done = true;
      }(std::move(channel), std::move(data), std::move(type), timeout, need_response, std::move(process), pending),
      asio::detached);
  // Comes back without waiting for the reply, so a test must settle or advance before it reads the
  // record.
  co_return pending;
}

// Lets the loop run whatever is due at the current (manual) time. The real
// pause alone does not: a loop that runs late sees it end in the same turn as
// the channel waits that fell due, and may resume the test first. A wait on
// the channel clock, due now, ends in the turn that ends every due wait of
// that clock, and the yield behind it lets the others run before the test.
asio::awaitable<void> settle() {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  // Real time, not channel time: the manual clock stands still over a settle, so a test can prove
  // that something happened without time passing.
  timer.expires_after(2ms);
  co_await timer.async_wait(asio::use_awaitable);
  ChannelTimer due(executor);
  due.expires_at(ChannelClock::now());
  co_await due.async_wait(asio::use_awaitable);
  co_await asio::post(executor, asio::use_awaitable);
}

// Moves the manual clock in steps, letting due timers fire after each.
asio::awaitable<void> advance(ChannelClock::duration total, ChannelClock::duration step = 250ms) {
  // The last step is cut to what is left: 1 s in steps of 400 ms moves 400, 400 and 200 ms. The
  // step must be positive or the loop would not end. It also sets how late a due timer can be
  // seen, which is why checks on the default step allow 0.25 s.
  while (total > ChannelClock::duration::zero()) {
    const auto one = std::min(step, total);
    ChannelClock::advance_for_tests(one);
    total -= one;
    co_await settle();
  }
}

// Gives fractions as well, so 250 ms becomes 0.25 and can be compared with the schedules written
// in seconds.
double seconds(ChannelClock::duration d) { return std::chrono::duration<double>(d).count(); }

// gtest builds a new fixture object for each test, so the socket starts with no frames and with
// its switches at their defaults.
class ConnectDaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests reuse ids such as c1. Without this, get_server could hand back a channel from an
    // earlier test, with its counter and binding.
    ConnectServer::reset_for_tests();
    ChannelClock::use_manual_for_tests(true);
    loop = std::make_shared<asio::io_context>();
  }
  // Runs after a failed test too, so channels, manual time and changed time settings do not leak
  // into the next one.
  void TearDown() override {
    ConnectServer::reset_for_tests();
    ChannelClock::use_manual_for_tests(false);
    lib::time_util::reset_for_tests();
  }
  // Takes the body by reference because its coroutine reaches the captures through the lambda
  // object itself. That object must live until the loop is done, so callers keep it in a named
  // variable and do not pass a temporary.
  template <class Body>
  void run(Body& body) {
    support::run_on(loop, body());
  }

  conf::loop_config::Loop loop;
  std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
};

// ---- registry, binding and use ---------------------------------------------------

TEST_F(ConnectDaoTest, RebindKeepsChannelAndCounterAndUnusedChannelEndsWithItsSocket) {
  auto second = std::make_shared<FakeSocket>();
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    auto call1 = channel->send_request(Json{{"method", "a"}}, "data", 5, false);
    co_await std::move(call1);
    // The id decides which channel is returned; the socket and its number are only bound to it. A
    // second connection under c1 therefore replaces the first and creates nothing.
    EXPECT_EQ(ConnectServer::get_server("c1", second, 2), channel);
    EXPECT_EQ(channel->socket(), second);
    EXPECT_EQ(channel->socket_id(), 2);
    auto call2 = channel->send_request(Json{{"method", "b"}}, "data", 5, false);
    co_await std::move(call2);
    // The first request took id 1 on the old socket, so the counter carried on across the rebind.
    EXPECT_EQ(second->frames.at(0)["id"], "2");

    // No use was ever recorded, so losing the bound socket is enough to end the channel and take
    // it out of the registry.
    channel->socket_close(second.get());
    EXPECT_EQ(ConnectServer::find_server("c1"), nullptr);
    EXPECT_FALSE(channel->run_state());
    auto fresh = ConnectServer::get_server("c1", socket, 3);
    EXPECT_NE(fresh, channel);
    // request_id is the number the next request will get, so a channel that has sent nothing shows
    // 1.
    EXPECT_EQ(fresh->request_id(), 1);
  };
  run(body);
}

// A channel ends when it has neither a bound socket nor a recorded use. This walks through the
// ways to lose one while the other remains.
TEST_F(ConnectDaoTest, UsedChannelOutlivesItsSocketUntilLastUseEnds) {
  auto channel = ConnectServer::get_server("c1", socket, 1);
  EXPECT_FALSE(channel->has_use());
  channel->add_use("7:grid");
  // Recorded twice on purpose: the single removal further down is enough to end the use, so keys
  // are held once and not counted.
  channel->add_use("7:grid");
  EXPECT_TRUE(channel->has_use());
  EXPECT_TRUE(channel->check_use("7:grid"));
  EXPECT_FALSE(channel->check_use("grid:7"));

  channel->remove_use("8:grid");  // never recorded: nothing, the channel is bound
  channel->close_connect();       // bound: nothing
  EXPECT_EQ(ConnectServer::find_server("c1"), channel);

  channel->socket_close(socket.get());
  EXPECT_EQ(ConnectServer::find_server("c1"), channel);
  EXPECT_TRUE(channel->run_state());
  EXPECT_EQ(channel->socket(), nullptr);

  // The socket is already gone, so giving up the last use closes the channel right here, without
  // the loop having to run.
  channel->remove_use("7:grid");
  EXPECT_FALSE(channel->check_use("7:grid"));
  EXPECT_EQ(ConnectServer::find_server("c1"), nullptr);
  EXPECT_FALSE(channel->run_state());

  // An unbound, unused channel closes on the removal of any key.
  auto other = ConnectServer::get_server("c2", socket, 1);
  other->add_use("1:a");
  other->socket_close(socket.get());
  // A use can be added while no socket is bound; from here on it alone keeps the channel after 1:a
  // is removed.
  other->add_use("2:b");
  other->remove_use("1:a");
  EXPECT_EQ(ConnectServer::find_server("c2"), other);
  // Removing an unknown key changes nothing while 2:b is still recorded.
  other->remove_use("never");
  EXPECT_EQ(ConnectServer::find_server("c2"), other);
  other->remove_use("2:b");
  EXPECT_EQ(ConnectServer::find_server("c2"), nullptr);
}

// A client can reconnect before the close of its old connection is handled. socket_close compares
// the closing socket with the bound one and ignores an outdated one, or the late close would tear
// down the live connection.
TEST_F(ConnectDaoTest, OlderConnectionClosingLeavesNewerBindingAlone) {
  auto newer = std::make_shared<FakeSocket>();
  auto channel = ConnectServer::get_server("c1", socket, 1);
  ConnectServer::get_server("c1", newer, 2);
  channel->socket_close(socket.get());
  EXPECT_EQ(channel->socket(), newer);
  EXPECT_EQ(channel->socket_id(), 2);
  EXPECT_EQ(ConnectServer::find_server("c1"), channel);
  EXPECT_TRUE(channel->run_state());

  // Now the bound socket itself closes and no use is recorded, so the channel ends.
  channel->socket_close(newer.get());
  EXPECT_EQ(ConnectServer::find_server("c1"), nullptr);
}

// ---- requests and replies ---------------------------------------------------------

TEST_F(ConnectDaoTest, RequestsAreNumberedAndAnsweredAsSoonAsTheReplyArrives) {
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    auto call3 = start_request(channel, Json{{"method", "get_balance"}, {"名", "值"}});
    auto first = co_await std::move(call3);
    auto call4 = start_request(channel, Json{{"method", "get_order"}}, "info");
    auto second = co_await std::move(call4);
    auto call5 = start_request(channel, Json{{"method", "cancel"}});
    auto third = co_await std::move(call5);
    // The three requests run as coroutines of their own, so the loop gets its turns before the
    // frames are looked at.
    co_await settle();
    // rfind with position 0 can match only at the start, so this checks the beginning of the text,
    // including member order and blanks, and leaves the payload to the next check.
    EXPECT_EQ(socket->texts.at(0).rfind(R"({"type": "data", "id": "1", "attribute": "private", "data": "enc:)", 0),
              0u);
    EXPECT_EQ(socket->payload(0), (Json{{"method", "get_balance"}, {"名", "值"}}));
    EXPECT_EQ(socket->frames.at(1)["type"], "info");
    EXPECT_EQ(socket->frames.at(1)["id"], "2");
    EXPECT_EQ(channel->waiting_count(), 3u);

    // No clock movement: the replies alone end the waits.
    const auto sent = ChannelClock::now();
    // Replies come in the order 2, 1, 3 and the first carries its id as a number. It must still
    // find the request that was sent with the text id "2".
    auto call6 = channel->receive_message(Json(2), true, 200, Json{{"ok", 1}}, nullptr);
    co_await std::move(call6);
    // A reply marked as failed turns into an exception in the waiting request, which carries the
    // host's message, code and data.
    auto call7 = channel->receive_message("1", false, 10010, Json{{"raw", "x"}}, "余额不足");
    co_await std::move(call7);
    // Success with null data is a valid answer: the request ends with a null result and no error.
    auto call8 = channel->receive_message("3", true, 200, nullptr, nullptr);
    co_await std::move(call8);
    co_await settle();
    EXPECT_TRUE(first->done && second->done && third->done);
    EXPECT_EQ(second->result, (Json{{"ok", 1}}));
    CO_ASSERT_TRUE(first->error.has_value());
    EXPECT_EQ(first->error->get_message(), "余额不足");
    EXPECT_EQ(first->error->get_code(), 10010);
    EXPECT_EQ(first->error->get_request_code(), 10010);
    EXPECT_EQ(std::get<Json>(first->error->get_data()), (Json{{"raw", "x"}}));
    EXPECT_TRUE(third->result.is_null());
    EXPECT_FALSE(third->error.has_value());
    // The manual clock has not moved since sent was read, so an equal end time shows that the
    // reply woke the request and no timer did.
    EXPECT_EQ(first->end, sent);
    EXPECT_TRUE(channel->cache_request().empty());
    EXPECT_EQ(channel->waiting_count(), 0u);
  };
  run(body);
}

TEST_F(ConnectDaoTest, RequestWithoutResponseReturnsAtOnceAndItsReplyStaysCached) {
  // This one is the wall clock. The channel's own clock is the one that advance moves.
  support::ManualClock clock;
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    auto call9 = channel->send_request(Json{{"method", "update_data_port"}}, "info", std::nullopt, false);
    Json result = co_await std::move(call9);
    EXPECT_TRUE(result.is_null());
    auto call10 = channel->receive_message("1", true, 200, "late", nullptr);
    co_await std::move(call10);
    // A second reply under the same id replaces the first, so the cache holds one entry per id.
    auto call11 = channel->receive_message("1", true, 200, "later", nullptr);
    co_await std::move(call11);
    CO_ASSERT_EQ(channel->cache_request().count("1"), 1u);
    EXPECT_EQ(channel->cache_request().at("1").data, "later");
    co_await settle();
    // True while the sweeper is at work, and read again at the end to see that it has stopped.
    EXPECT_TRUE(channel->clear_state());

    // The sweeper drops it once its lifetime has passed on the channel's
    // steady clock; moves of the wall clock, an hour either way, age it not at all.
    for (const double jump : {3600.0, -7200.0}) {
      // The shifts add up: the wall clock first stands one hour ahead, then one hour behind.
      clock.shift_wall(jump);
      co_await advance(10s, 10s);
      EXPECT_EQ(channel->cache_request().count("1"), 1u) << jump;
    }
    // The loop above used 20 s, so after this advance the reply's age is 10 s below CACHE_INTERVAL
    // and it must still be there. The next 10 s bring it to the full lifetime. Steps of 10 s match
    // the default sweep interval.
    co_await advance(std::chrono::seconds(dao::connect_dao::CACHE_INTERVAL) - 30s, 10s);
    EXPECT_EQ(channel->cache_request().count("1"), 1u);
    EXPECT_EQ(channel->expected_count(), 1u);
    co_await advance(10s, 10s);
    EXPECT_EQ(channel->cache_request().count("1"), 0u);
    // Its id is no longer expected either: a reply now is not kept.
    EXPECT_EQ(channel->expected_count(), 0u);
    auto call_after = channel->receive_message("1", true, 200, "too late", nullptr);
    co_await std::move(call_after);
    EXPECT_TRUE(channel->cache_request().empty());

    // Closing the channel ends the sweeper at once, without another sweep.
    channel->set_run_state(false);
    co_await settle();
    EXPECT_FALSE(channel->clear_state());
  };
  run(body);
}

// The cap is read when a channel is built, so each case sets it first and then constructs a
// channel directly, outside the registry.
TEST_F(ConnectDaoTest, TheTestBuildsCapShortensEveryPeriodOfNewChannelsButTheStoppedCallersGrace) {
  using std::chrono::seconds;
  struct Case {
    std::optional<ChannelClock::duration> cap;
    std::vector<ChannelClock::duration> periods;  // re-ask, sleep, gap, caller check, its interval, sweep
  };
  // A cap only lowers: with 2000 ms the 10 s periods become 2 s and the 1 s periods stay. The
  // fourth value remains 30 s under each cap. A cap of 0 counts as no cap, not as periods of zero
  // length.
  const std::vector<Case> cases = {
      {std::nullopt, {seconds(10), seconds(1), seconds(10), seconds(30), seconds(1), seconds(10)}},
      {std::chrono::milliseconds(2000), {seconds(2), seconds(1), seconds(2), seconds(30), seconds(1), seconds(2)}},
      {std::chrono::milliseconds(0), {seconds(10), seconds(1), seconds(10), seconds(30), seconds(1), seconds(10)}},
  };
  for (const Case& c : cases) {
    dao::connect_dao::set_period_cap_for_tests(c.cap);
    ConnectServer channel(socket, 1, "cap");
    // The order must match the periods of Case, since the two lists are compared element by
    // element.
    const std::vector<ChannelClock::duration> periods{channel.reask_after,         channel.sleep_time,
                                                      channel.max_reask_gap,       channel.caller_check_after,
                                                      channel.caller_check_interval, channel.clean_interval};
    EXPECT_EQ(periods, c.periods) << (c.cap ? c.cap->count() : -1);
    // The lifetime of a cached reply is no period: it stays.
    EXPECT_EQ(channel.cache_interval, dao::connect_dao::CACHE_INTERVAL);
  }
  // The cap outlives the channels built here, so it is taken off again for the tests that follow.
  dao::connect_dao::set_period_cap_for_tests(std::nullopt);
}

TEST_F(ConnectDaoTest, ReasksFollowTheScheduleAndTheWaitTimesOut) {
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    const auto start = ChannelClock::now();
    auto call12 = start_request(channel, Json{{"method", "get_order"}}, "info", 50);
    auto pending = co_await std::move(call12);
    // One second past the time-out, so the request has ended on its own and a stray re-ask after
    // it would show up in the frame count.
    co_await advance(51s);
    CO_ASSERT_TRUE(pending->done);
    CO_ASSERT_TRUE(pending->error.has_value());
    EXPECT_EQ(pending->error->get_message(), "请求超时 50");
    EXPECT_EQ(pending->error->get_code(), 3001);
    EXPECT_EQ(pending->error->get_request_code(), 3001);
    EXPECT_GE(seconds(pending->end - start), 50.0);
    EXPECT_LE(seconds(pending->end - start), 50.25);

    // Re-asks at about 10, 12, 16, 24, 34, 44 s, each a "data" frame under the request's id.
    const std::vector<double> expected{10, 12, 16, 24, 34, 44};
    // The extra frame is the original request. The gaps are 10, 2, 4, 8, 10 and 10 s: after the
    // first wait they double from 2 s up to the limit of 10 s. A seventh re-ask would fall at
    // about 54 s, after the 50 s time-out.
    CO_ASSERT_EQ(socket->frames.size(), expected.size() + 1);
    double previous_expected = 0;
    double previous = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Json& frame = socket->frames[i + 1];
      EXPECT_EQ(frame["type"], "data");
      EXPECT_EQ(frame["id"], "1");
      // A re-ask does not repeat the original payload. It sends this fixed body, and the id alone
      // ties it to the request.
      EXPECT_EQ(socket->payload(i + 1), (Json{{"method", "request"}}));
      const double at = seconds(socket->times[i + 1] - start);
      const double gap = at - previous;
      const double expected_gap = expected[i] - previous_expected;
      // Each gap is measured from the send before it, because the small delays add up over the
      // run. Time moves in steps of 250 ms, so the two bounds leave one possible value: 10.25 s
      // for the first gap, 2.25 s for the second.
      EXPECT_GT(gap, expected_gap) << "re-ask " << i;
      EXPECT_LE(gap, expected_gap + 0.25) << "re-ask " << i;
      previous = at;
      previous_expected = expected[i];
    }
    EXPECT_EQ(channel->waiting_count(), 0u);
  };
  run(body);
}

// These time-outs lie below the 10 s before the first re-ask, so only the original frame goes out.
// The message prints whole seconds without a fraction and keeps one that is there.
TEST_F(ConnectDaoTest, ShortTimeoutsEndWithoutReaskAndShowTheirTimeout) {
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    auto call13 = start_request(channel, Json{{"method", "x"}}, "data", 9);
    auto pending = co_await std::move(call13);
    co_await advance(10s);
    CO_ASSERT_TRUE(pending->done);
    EXPECT_EQ(pending->error->get_message(), "请求超时 9");
    EXPECT_EQ(socket->frames.size(), 1u);

    auto call14 = start_request(channel, Json{{"method", "x"}}, "data", 2.5);
    auto fractional = co_await std::move(call14);
    co_await advance(3s);
    EXPECT_EQ(fractional->error->get_message(), "请求超时 2.5");

    // A time-out that is not positive gives up at once.
    auto call_zero = start_request(channel, Json{{"method", "x"}}, "data", 0);
    auto none = co_await std::move(call_zero);
    // Only settle, no advance: the request has to end without any channel time passing.
    co_await settle();
    CO_ASSERT_TRUE(none->done);
    EXPECT_EQ(none->error->get_message(), "请求超时 0");
  };
  run(body);
}

TEST_F(ConnectDaoTest, StoppedCallerEndsAfterThirtySecondsRunningCallerWaitsOn) {
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    auto stopped = std::make_shared<FakeProcess>();
    auto alive = std::make_shared<FakeProcess>();
    stopped->is_running = false;
    const auto start = ChannelClock::now();
    // No time-out is given, so the default applies; the error text below shows it as 300.
    auto call15 = start_request(channel, Json{{"method", "x"}}, "data", std::nullopt, true, stopped);
    auto a = co_await std::move(call15);
    auto call16 = start_request(channel, Json{{"method", "y"}}, "data", std::nullopt, true, alive);
    auto b = co_await std::move(call16);
    co_await advance(29s, 500ms);
    EXPECT_FALSE(a->done);
    // Brings the total to 31 s, just past the 30 s for which a stopped caller is still waited for.
    // The running caller is checked at the same time and goes on waiting.
    co_await advance(2s, 500ms);
    CO_ASSERT_TRUE(a->done);
    // The text names the full time-out of the request although the wait ended after about 30 s.
    EXPECT_EQ(a->error->get_message(), "请求超时 300");
    EXPECT_EQ(a->error->get_code(), 3001);
    EXPECT_GT(seconds(a->end - start), 30.0);
    EXPECT_FALSE(b->done);

    // A caller that stops later is noticed within a check interval.
    alive->is_running = false;
    // The check interval is 1 s, so 1.5 s is sure to contain a check.
    co_await advance(1500ms, 250ms);
    EXPECT_TRUE(b->done);
  };
  run(body);
}

TEST_F(ConnectDaoTest, PendingRequestSurvivesReconnectAndIsAnsweredOnTheNewConnection) {
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    // Without a recorded use the channel would end together with its socket, and the pending
    // request with it.
    channel->add_use("1:grid");
    auto call17 = start_request(channel, Json{{"method", "get_order"}}, "data", 100);
    auto pending = co_await std::move(call17);
    co_await settle();
    channel->socket_close(socket.get());
    co_await advance(11s);  // the first re-ask finds no connection and is only logged
    EXPECT_EQ(socket->frames.size(), 1u);
    EXPECT_FALSE(pending->done);

    auto newer = std::make_shared<FakeSocket>();
    EXPECT_EQ(ConnectServer::get_server("c1", newer, 2), channel);
    // The second re-ask is due about 2 s after the first, so 13 s after the start it has gone out
    // on the new socket, still under id 1.
    co_await advance(2s);
    CO_ASSERT_EQ(newer->frames.size(), 1u);
    EXPECT_EQ(newer->frames[0]["id"], "1");
    EXPECT_EQ(newer->payload(0), (Json{{"method", "request"}}));

    auto call18 = channel->receive_message("1", true, 200, Json{{"order", 5}}, nullptr);
    co_await std::move(call18);
    co_await settle();
    CO_ASSERT_TRUE(pending->done);
    EXPECT_EQ(pending->result, (Json{{"order", 5}}));
    auto call19 = channel->send_request(Json{{"method", "z"}}, "data", 5, false);
    co_await std::move(call19);
    // Neither the re-asks nor the reconnect took a number: the second request of the channel gets
    // id 2.
    EXPECT_EQ(newer->frames.back()["id"], "2");
  };
  run(body);
}

TEST_F(ConnectDaoTest, ClosingTheChannelEndsWaitingRequestsAtOnce) {
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    channel->add_use("1:grid");
    auto call20 = start_request(channel, Json{{"method", "x"}}, "data", 100);
    auto pending = co_await std::move(call20);
    co_await settle();
    channel->socket_close(socket.get());
    // The socket is already gone, so this last removal closes the channel, and that wakes the
    // waiting request.
    channel->remove_use("1:grid");
    co_await settle();
    CO_ASSERT_TRUE(pending->done);
    // A closed channel ends its waits with the time-out error, although no channel time has passed
    // here.
    EXPECT_EQ(pending->error->get_message(), "请求超时 100");
    EXPECT_EQ(pending->error->get_code(), 3001);
  };
  run(body);
}

TEST_F(ConnectDaoTest, RequestThatCannotBeSentFailsAndConsumesAnId) {
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    // Stays off for both attempts: the first fails on encryption, the second finds no socket at
    // all. Both must give the same error.
    socket->encrypt_ok = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        auto call21 = channel->send_request(Json{{"method", "x"}});
        co_await std::move(call21);
        ADD_FAILURE() << "no error";
      } catch (const CommonException& e) {
        EXPECT_EQ(e.get_message(), "请求发送失败");
        EXPECT_EQ(e.get_code(), 3001);
        EXPECT_EQ(e.get_request_code(), 3001);
      }
      // The use keeps the channel open when its socket is closed on the next line, so the second
      // attempt meets a running but unbound channel.
      channel->add_use("k");
      channel->socket_close(socket.get());  // second attempt: nothing bound
    }
    // The number is taken before the send can fail: two attempts used ids 1 and 2, so the next is
    // 3.
    EXPECT_EQ(channel->request_id(), 3);
    EXPECT_TRUE(socket->frames.empty());
    EXPECT_EQ(channel->waiting_count(), 0u);
  };
  run(body);
}

// The host acknowledges every report; a strategy reports each second, so
// replies kept for ids nobody waits on would pile up for the cache lifetime.
TEST_F(ConnectDaoTest, OnlyRepliesARequestCanStillTakeAreKept) {
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    // Plays the host answering each frame recorded so far, whether or not anybody waits for an
    // answer.
    const auto acknowledge_all = [&]() -> asio::awaitable<void> {
      for (const Json& frame : socket->frames) {
        auto ack = channel->receive_message(frame["id"], true, 200, nullptr, nullptr);
        co_await std::move(ack);
      }
    };
    for (int i = 0; i < 200; ++i) {
      auto log = channel->connect_send_log(Json{{"ratio", "1.5%"}}, "ratio", false);
      co_await std::move(log);
    }
    auto warning = channel->connect_send_warning(Json{{"msg", "w"}});
    co_await std::move(warning);
    auto state = channel->connect_send_state(Json{{"state", "start"}});
    co_await std::move(state);
    auto upload = channel->send_data_and_not_response(Json{{"method", "upload"}}, "data");
    co_await std::move(upload);
    // 200 logs, one warning, one state and one upload.
    CO_ASSERT_EQ(socket->frames.size(), 203u);
    co_await acknowledge_all();
    EXPECT_TRUE(channel->cache_request().empty());
    EXPECT_EQ(channel->expected_count(), 0u);

    // A request that timed out takes no reply any more.
    auto call_timeout = start_request(channel, Json{{"method", "get_order"}}, "info", 5);
    auto timed_out = co_await std::move(call_timeout);
    co_await settle();
    // While the request waits, its id is the only one for which a reply would be kept.
    EXPECT_EQ(channel->expected_count(), 1u);
    co_await advance(6s);
    CO_ASSERT_TRUE(timed_out->done && timed_out->error.has_value());
    // The last frame is the request itself: its 5 s time-out ended before the first re-ask was
    // due.
    auto late = channel->receive_message(socket->frames.back()["id"], true, 200, Json{{"order", 1}}, nullptr);
    co_await std::move(late);
    EXPECT_TRUE(channel->cache_request().empty());
    EXPECT_EQ(channel->expected_count(), 0u);

    // A reply that comes while its request's frame is still being written
    // reaches the request.
    socket->during_send = [&](const Json& frame) {
      // Spawned and not awaited, so the reply is handled while the sending coroutine is suspended
      // in its pause, before the request has begun to wait.
      asio::co_spawn(loop->get_executor(), channel->receive_message(frame["id"], true, 200, Json{{"order", 2}}, nullptr),
                     asio::detached);
    };
    auto call_fast = start_request(channel, Json{{"method", "get_order"}});
    auto fast = co_await std::move(call_fast);
    // One settle pauses for 2 ms of real time, as long as the pause inside the fake's write, so a
    // single one might return before the write has ended.
    co_await settle();
    co_await settle();
    // The hook holds references to locals of this body, and the socket lives longer than they do.
    socket->during_send = nullptr;
    CO_ASSERT_TRUE(fast->done);
    EXPECT_FALSE(fast->error.has_value());
    EXPECT_EQ(fast->result, (Json{{"order", 2}}));
    EXPECT_TRUE(channel->cache_request().empty());
    EXPECT_EQ(channel->expected_count(), 0u);
    EXPECT_EQ(channel->waiting_count(), 0u);
  };
  run(body);
}

// ---- reports ------------------------------------------------------------------

// A report queued without a coroutine of its own is the frame the awaited
// send writes, in line with the frames before and after it; a connection that
// cannot queue makes the channel say so, and nothing is queued.
TEST_F(ConnectDaoTest, AQueuedLogIsTheFrameTheAwaitedSendWritesInItsPlace) {
  const support::ManualClock clock(1700000000.1234);
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    EXPECT_FALSE(channel->queues_reports());
    socket->can_queue = true;
    CO_ASSERT_TRUE(channel->queues_reports());
    auto before = channel->connect_send_log(Json{{"ratio", "1.5%"}}, "ratio", false);
    co_await std::move(before);
    // Nothing is awaited here: the frame must already be in its place when the call returns, ahead
    // of the one sent next.
    channel->queue_send_log(Json{{"ratio", "1.6%"}}, "ratio", false);
    auto after = channel->connect_send_log(Json{{"ratio", "1.7%"}}, "ratio", false);
    co_await std::move(after);
    CO_ASSERT_EQ(socket->frames.size(), 3u);
    EXPECT_EQ(socket->queued, 1);
    const char* ratios[] = {"1.5%", "1.6%", "1.7%"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(socket->frames[i]["type"], "log") << i;
      // Queued and awaited reports draw from the same counter, so the ids run 1, 2, 3 without a
      // gap.
      EXPECT_EQ(socket->frames[i]["id"], std::to_string(i + 1)) << i;
      // The time is whole milliseconds of the frozen wall clock: 1700000000.1234 s gives
      // 1700000000123.
      EXPECT_EQ(socket->payload(i), (Json{{"ratio", ratios[i]}, {"method", "ratio"}, {"time", 1700000000123}})) << i;
    }
    // Unencryptable: nothing is queued and no id is spent.
    socket->encrypt_ok = false;
    channel->queue_send_log(Json{{"ratio", "1.8%"}}, "ratio", false);
    EXPECT_EQ(socket->queued, 1);
    socket->encrypt_ok = true;
    auto last = channel->connect_send_log(Json{{"ratio", "1.9%"}}, "ratio", false);
    co_await std::move(last);
    // Three frames went out before; had the failed attempt taken a number, this would be 5.
    EXPECT_EQ(socket->frames.back()["id"], "4");
  };
  run(body);
}

TEST_F(ConnectDaoTest, ReportsCarryMethodAndTimeAndTellWhetherTheyWentOut) {
  const support::ManualClock clock(1700000000.1234);
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    auto call22 = channel->connect_send_warning(Json{{"msg", "w"}});
    const bool sent_call22 = co_await std::move(call22);
    EXPECT_TRUE(sent_call22);
    auto call23 = channel->connect_send_log(Json{{"msg", "l"}});
    const bool sent_call23 = co_await std::move(call23);
    EXPECT_TRUE(sent_call23);
    // A time that is present is kept, even 0, and the second argument becomes the method in place
    // of the default log.
    auto call24 = channel->connect_send_log(Json{{"msg", "l"}, {"time", 0}}, "strategy_log");
    const bool sent_call24 = co_await std::move(call24);
    EXPECT_TRUE(sent_call24);
    // A null time counts as not given and is filled from the clock.
    auto call25 = channel->connect_send_state(Json{{"time", nullptr}});
    const bool sent_call25 = co_await std::move(call25);
    EXPECT_TRUE(sent_call25);
    // Sent as it stands, with neither a method nor a time added.
    auto call26 = channel->send_data_and_not_response(Json{{"method", "upload"}}, "data");
    const bool sent_call26 = co_await std::move(call26);
    EXPECT_TRUE(sent_call26);

    // Frame type and payload in the order of the calls above. The type and the method can differ:
    // a state report travels in an info frame, and a warning gets no time at all.
    const std::vector<std::pair<std::string, Json>> expected{
        {"warning", Json{{"msg", "w"}, {"method", "warning"}}},
        {"log", Json{{"msg", "l"}, {"method", "log"}, {"time", 1700000000123}}},
        {"log", Json{{"msg", "l"}, {"time", 0}, {"method", "strategy_log"}}},
        {"info", Json{{"time", 1700000000123}, {"method", "state"}}},
        {"data", Json{{"method", "upload"}}},
    };
    CO_ASSERT_EQ(socket->frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(socket->frames[i]["type"], expected[i].first) << i;
      EXPECT_EQ(socket->frames[i]["id"], std::to_string(i + 1)) << i;
      EXPECT_EQ(socket->frames[i]["attribute"], "private") << i;
      EXPECT_EQ(socket->payload(i), expected[i].second) << i;
    }

    // Lost reports consume no id and raise nothing.
    socket->send_ok = false;
    auto call27 = channel->connect_send_warning(Json{{"msg", "w"}});
    const bool sent_call27 = co_await std::move(call27);
    EXPECT_FALSE(sent_call27);
    socket->send_ok = true;
    socket->encrypt_ok = false;
    auto call28 = channel->connect_send_log(Json{{"msg", "l"}});
    const bool sent_call28 = co_await std::move(call28);
    EXPECT_FALSE(sent_call28);
    auto call29 = channel->send_data_and_not_response(Json{{"m", 1}}, "data");
    const bool sent_call29 = co_await std::move(call29);
    EXPECT_FALSE(sent_call29);
    // An array has no members to which a method could be added, so the report is given up and
    // answered with false instead of an exception.
    auto not_a_mapping = channel->connect_send_warning(Json::array({1, 2}));
    const bool sent_array = co_await std::move(not_a_mapping);
    EXPECT_FALSE(sent_array);
    socket->encrypt_ok = true;
    // Keeps the channel running after the close below, so that the last report fails only for want
    // of a socket.
    channel->add_use("k");
    channel->socket_close(socket.get());
    auto unbound = channel->connect_send_state(Json::object());
    const bool sent_unbound = co_await std::move(unbound);
    EXPECT_FALSE(sent_unbound);
    EXPECT_EQ(channel->request_id(), 7);
  };
  run(body);
}

// The fill of {'k': '...'} whose text is as long as a line shows a payload.
constexpr std::size_t LONG_FILL = 4 * lib::string_util::LOG_TEXT_LIMIT - 9;

// The apostrophe in the symbol is there for the log line, which has to switch to double quotes
// around that text.
Json order_request() { return Json{{"method", "get_order"}, {"symbol", "BTC'USDT"}, {"qty", 0.1}}; }
// A list holding one pair whose first element is a string is built as an object, not as an array.
Json one_member(const char* key, Json value) { return Json{{key, std::move(value)}}; }

// One request without waiting and each kind of report, one of them asked to write no line.
asio::awaitable<void> send_all(ConnectServerPtr channel) {
  // Each run takes six ids, so the first uses 1 to 6 and the second 7 to 12. The expected log
  // lines depend on this order.
  auto request = channel->send_request(order_request(), "data", std::nullopt, false);
  co_await std::move(request);
  auto warning = channel->connect_send_warning(one_member("msg", "余额"));
  co_await std::move(warning);
  auto log = channel->connect_send_log(one_member("msg", "l"));
  co_await std::move(log);
  auto state = channel->connect_send_state(one_member("time", 5));
  co_await std::move(state);
  auto quiet = channel->connect_send_log(one_member("msg", "quiet"), "log", false);
  co_await std::move(quiet);
  auto upload = channel->send_data_and_not_response(one_member("method", "upload"), "data");
  co_await std::move(upload);
}

// Requests whose payload's text is exactly at the bound of a line, and one past it.
asio::awaitable<void> send_long(ConnectServerPtr channel) {
  // The braces, key and quotes around the fill add 9 characters, so the first text is exactly 4 *
  // LOG_TEXT_LIMIT long and the second is one longer.
  for (std::size_t fill = LONG_FILL; fill <= LONG_FILL + 1; ++fill) {
    auto request = channel->send_request(one_member("k", std::string(fill, 'x')), "data", std::nullopt, false);
    co_await std::move(request);
  }
}

// The log lines of requests and reports show their payloads once the host
// has sent the log path, and nothing is written before.
TEST_F(ConnectDaoTest, LogLinesShowThePayloadOnceTheLogPathIsKnown) {
  support::TempDir dir;
  // Clears logger state left by earlier tests, so the first round really runs without a known log
  // path.
  lib::log_util::reset_for_tests();
  const std::filesystem::path info_log = dir.path() / std::string(lib::log_util::DIR_NAME) / "info.log";
  const std::string log_dir = dir.path().string();
  const support::ManualClock clock(1700000000.1234);
  auto body = [&]() -> asio::awaitable<void> {
    auto channel = ConnectServer::get_server("c1", socket, 1);
    co_await send_all(channel);
    EXPECT_FALSE(std::filesystem::exists(info_log));
    // The same calls are made before and after this line, so the path is the only difference
    // between silence and output.
    conf::process_config::get().log_path.set(log_dir);
    co_await send_all(channel);
    co_await send_long(channel);
  };
  run(body);
  // Waits until the logger has written its lines, for at most 20 s; reading earlier could find an
  // incomplete log. A fatal ASSERT is allowed here because this is the plain test function and not
  // a coroutine.
  ASSERT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
  std::vector<std::string> bodies;
  std::istringstream lines(support::read_file(info_log));
  // Each line: the 19-character local time, a blank, the text.
  for (std::string line; std::getline(lines, line);) bodies.push_back(line.substr(20));
  // Only the second round and the long requests appear. Request and upload lines carry their ids
  // 7, 12, 13 and 14; the quiet report took id 11 and has no line.
  const std::vector<std::string> expected = {
      "send 1 - 7 {'method': 'get_order', 'symbol': \"BTC'USDT\", 'qty': 0.1}",
      "send 1 - warning {'msg': '余额', 'method': 'warning'}",
      "send log 1 - {'msg': 'l', 'method': 'log', 'time': 1700000000123}",
      "send info 1 - {'time': 5, 'method': 'state'}",
      "send 12 data {'method': 'upload'}",
      "send 1 - 13 {'k': '" + std::string(LONG_FILL, 'x') + "'}",
      "send 1 - 14 {'k': '" + std::string(LONG_FILL + 1, 'x') + "'...(" + std::to_string(LONG_FILL + 10) + " bytes)",
  };
  // The last payload is LONG_FILL + 10 bytes long, one over the bound, so its closing brace is cut
  // and the full size is added. The one before it fits exactly and is shown whole.
  EXPECT_EQ(bodies, expected);
  // The request's frame is the JSON writer's text of the frame record.
  ASSERT_EQ(socket->texts.size(), 14u);
  // The members are added in the order in which the channel writes them, because the comparison
  // below is between texts.
  Json frame = Json::object();
  frame["type"] = "data";
  frame["id"] = "7";
  frame["attribute"] = "private";
  frame["data"] = std::string(MARK) + lib::json_util::encode(order_request()).value();
  // Index 6 is the seventh frame, the first one of the second round, hence id 7.
  EXPECT_EQ(socket->texts[6], lib::json_util::encode(frame).value());
  // The logger and the configuration still point into the temporary directory, so both are reset
  // before it goes out of scope.
  lib::log_util::reset_for_tests();
  conf::process_config::reset_for_tests();
}

}  // namespace
