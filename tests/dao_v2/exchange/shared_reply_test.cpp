// The replies every data-access object of an API key shares: a caller that
// finds a request under way awaits that request's end, on its own loop, and
// is told exactly what it ended with.
#include "dao_v2/exchange/shared_reply.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "lib/event.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"

namespace {

using dao_v2::exchange::shared_reply::KeyedReply;
using dao_v2::exchange::shared_reply::map_whose;
using dao_v2::exchange::shared_reply::map_with;
using dao_v2::exchange::shared_reply::MergedReply;
using exceptions::common_exception::CommonException;
using lib::Json;
using namespace std::chrono_literals;

std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

// A loop run by a thread of its own until the test lets it go.
class LoopThread {
 public:
  LoopThread() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  ~LoopThread() { stop(); }
  asio::io_context& context() { return context_; }
  std::thread::id id() const { return id_; }
  // Returns once every handler queued before it has run: a coroutine spawned
  // before has reached its first suspension.
  void settle() { asio::post(context_, asio::use_future).get(); }
  void stop() {
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }
  // Leaves what is suspended on it suspended: its frames go with the loop.
  void abandon() {
    context_.stop();
    stop();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::thread::id id_ = thread_.get_id();  // kept past the join
};

enum class Cache { keyed, merged };
enum class Ending { reply, raise, refused };
enum class Where { same_loop, other_loop };

const Json GOOD_KEYED = {{"ok", 1}};
const Json REFUSED_KEYED = {{"ok", nullptr}};
const Json GOOD_MERGED = {{"balance", {{"usdt", 1}}}};
const Json REFUSED_MERGED = {{"balance", Json::array()}};

// What happened, in the order it happened, with the hand-driven clock's time
// and the thread it happened on.
struct Note {
  std::string what;
  double at;
  std::thread::id thread;
};

class SharedReplyTest : public ::testing::Test {
 protected:
  void TearDown() override { lib::time_util::reset_for_tests(); }

  // Every cache empty and a closed gate: the next row of a table.
  void start_over() {
    keyed.reset();
    merged.reset();
    gate = std::make_shared<lib::event::Event>();
    notes.clear();
    requests = 0;
    ended = 0;
    clock.set_steady(1000.0);
  }
  void note(std::string what) {
    std::lock_guard<std::mutex> lock(mutex);
    notes.push_back({std::move(what), clock.steady(), std::this_thread::get_id()});
  }
  std::vector<Note> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return notes;
  }
  std::optional<Note> find(const std::string& what) {
    for (const Note& n : taken()) {
      if (n.what == what) return n;
    }
    return std::nullopt;
  }
  std::size_t index_of(const std::string& what) {
    const std::vector<Note> all = taken();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].what == what) return i;
    }
    return all.size();
  }

  // The first request waits for the gate and ends as `ending` says; every
  // later one answers the good reply at once.
  asio::awaitable<Json> fetch(Ending ending, Json good, Json refused) {
    const int number = ++requests;
    note("request " + std::to_string(number));
    if (number > 1) co_return good;
    // Its own gate: a frame destroyed with its loop never takes its wait back.
    std::shared_ptr<lib::event::Event> opened = gate;
    co_await opened->wait();
    note("request 1 ends");
    if (ending == Ending::raise) throw CommonException({.message = "down", .code = 3001, .request_code = 3001});
    if (ending == Ending::refused) co_return refused;
    co_return good;
  }

  // One caller of the cache: its outcome noted as "<who>: <reply text>" or
  // "<who>: raised <code> <message>".
  std::function<asio::awaitable<Json>()> caller(Cache cache, Ending ending) {
    if (cache == Cache::keyed) {
      return [this, ending]() -> asio::awaitable<Json> {
        KeyedReply::Fetch ask = [this, ending] { return fetch(ending, GOOD_KEYED, REFUSED_KEYED); };
        return keyed.get("key-1", std::move(ask));
      };
    }
    return [this, ending]() -> asio::awaitable<Json> {
      MergedReply::Fetch ask = [this, ending](std::string) { return fetch(ending, GOOD_MERGED, REFUSED_MERGED); };
      return merged.get("key-1", {"usdt"}, false, std::move(ask));
    };
  }
  void spawn(asio::io_context& loop, std::string who, std::function<asio::awaitable<Json>()> call,
             asio::cancellation_slot slot = {}) {
    auto body = [this, who, call = std::move(call)]() -> asio::awaitable<void> {
      std::string outcome;
      try {
        Json reply = co_await call();
        outcome = text(reply);
      } catch (const CommonException& e) {
        outcome = "raised " + text(e.get_code()) + " " + e.get_message();
      } catch (const boost::system::system_error& e) {
        outcome = "cancelled";
      }
      note(who + ": " + outcome);
      ++ended;
    };
    asio::co_spawn(loop, std::move(body), asio::bind_cancellation_slot(slot, asio::detached));
  }
  void await_ended(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ended.load() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(ended.load(), count);
  }

  // Moved only by the test; a wait on it would never end, so none may be asked.
  support::ManualClock clock{support::ManualClock::WALL_START, 1000.0};
  std::atomic<int> requests{0};
  std::atomic<int> ended{0};
  std::shared_ptr<lib::event::Event> gate = std::make_shared<lib::event::Event>();
  std::mutex mutex;
  std::vector<Note> notes;
  KeyedReply keyed{10, 300, map_with({"ok"})};
  MergedReply merged{{60, 10, 0}, map_whose("balance", false)};
};

TEST_F(SharedReplyTest, EveryWaiterWakesWithTheOutcomeOfTheRequestUnderWayAsItEnds) {
  struct Row {
    Cache cache;
    Ending ending;
    Where where;
  };
  std::vector<Row> rows;
  for (Cache cache : {Cache::keyed, Cache::merged}) {
    for (Ending ending : {Ending::reply, Ending::raise, Ending::refused}) {
      for (Where where : {Where::same_loop, Where::other_loop}) rows.push_back({cache, ending, where});
    }
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "cache " << static_cast<int>(row.cache) << ", ending "
                                    << static_cast<int>(row.ending) << ", where " << static_cast<int>(row.where));
    start_over();
    const bool is_keyed = row.cache == Cache::keyed;
    const Json good = is_keyed ? GOOD_KEYED : GOOD_MERGED;
    const Json refused = is_keyed ? REFUSED_KEYED : REFUSED_MERGED;

    LoopThread owner_loop;
    LoopThread other_loop;
    LoopThread& waiter_loop = row.where == Where::same_loop ? owner_loop : other_loop;
    spawn(owner_loop.context(), "owner", caller(row.cache, row.ending));
    owner_loop.settle();
    spawn(waiter_loop.context(), "first", caller(row.cache, row.ending));
    spawn(waiter_loop.context(), "second", caller(row.cache, row.ending));
    waiter_loop.settle();
    ASSERT_EQ(requests.load(), 1);

    // The request ends at a moment of the hand-driven clock that then stands still.
    clock.set_steady(1007.0);
    gate->set();
    await_ended(3);
    owner_loop.stop();
    other_loop.stop();

    std::string owner_gets = text(good);
    std::string waiter_gets = text(good);
    int expected_requests = 1;
    if (row.ending == Ending::raise) {
      owner_gets = waiter_gets = "raised 3001 down";
    } else if (row.ending == Ending::refused) {
      // Nothing worth keeping: the owner is answered as received, and the
      // waiters look again, one of them asking for both.
      owner_gets = text(refused);
      expected_requests = 2;
    }
    EXPECT_EQ(requests.load(), expected_requests);
    const std::optional<Note> end = find("request 1 ends");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->at, 1007.0);
    ASSERT_TRUE(find("owner: " + owner_gets));
    for (const char* who : {"first", "second"}) {
      const std::optional<Note> woke = find(std::string(who) + ": " + waiter_gets);
      ASSERT_TRUE(woke) << who;
      // Woken by the end itself, on the waiter's own loop: no pause in between.
      EXPECT_EQ(woke->at, 1007.0) << who;
      EXPECT_GT(index_of(woke->what), index_of("request 1 ends")) << who;
      EXPECT_EQ(woke->thread, waiter_loop.id()) << who;
    }
    EXPECT_TRUE(clock.waits().empty());
  }
}

TEST_F(SharedReplyTest, ACancelledWaiterLeavesTheRequestAndTheOtherWaitersAlone) {
  for (Cache cache : {Cache::keyed, Cache::merged}) {
    SCOPED_TRACE(static_cast<int>(cache));
    start_over();
    const std::string good = text(cache == Cache::keyed ? GOOD_KEYED : GOOD_MERGED);
    LoopThread owner_loop;
    LoopThread other_loop;
    asio::cancellation_signal cancel;
    spawn(owner_loop.context(), "owner", caller(cache, Ending::reply));
    owner_loop.settle();
    spawn(other_loop.context(), "cancelled", caller(cache, Ending::reply), cancel.slot());
    spawn(other_loop.context(), "patient", caller(cache, Ending::reply));
    other_loop.settle();
    asio::post(other_loop.context(), asio::use_future([&cancel] { cancel.emit(asio::cancellation_type::terminal); }))
        .get();
    await_ended(1);
    gate->set();
    await_ended(3);
    owner_loop.stop();
    other_loop.stop();
    EXPECT_TRUE(find("cancelled: cancelled"));
    EXPECT_LT(index_of("cancelled: cancelled"), index_of("request 1 ends"));
    EXPECT_TRUE(find("owner: " + good));
    EXPECT_TRUE(find("patient: " + good));
    EXPECT_EQ(requests.load(), 1);
  }
}

TEST_F(SharedReplyTest, AnAbandonedRequestSendsItsWaitersToAskAgainAndLeavesNoEntryBehind) {
  struct Row {
    const char* name;
    bool destroy_loop;  // else the owner is cancelled
  };
  for (Cache cache : {Cache::keyed, Cache::merged}) {
    for (const Row row : {Row{"owner cancelled", false}, Row{"owner's loop destroyed", true}}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(cache) << " " << row.name);
      start_over();
      auto owner_loop = std::make_unique<LoopThread>();
      LoopThread other_loop;
      asio::cancellation_signal cancel;
      spawn(owner_loop->context(), "owner", caller(cache, Ending::reply), cancel.slot());
      owner_loop->settle();
      spawn(other_loop.context(), "waiter", caller(cache, Ending::reply));
      other_loop.settle();
      if (row.destroy_loop) {
        owner_loop->abandon();
        owner_loop.reset();
        await_ended(1);
      } else {
        asio::post(owner_loop->context(), asio::use_future([&cancel] { cancel.emit(asio::cancellation_type::terminal); }))
            .get();
        await_ended(2);
        EXPECT_TRUE(find("owner: cancelled"));
      }
      // The owner's going is no failure of the waiter's: it asks afresh
      // instead of awaiting what will never come, and its reply is kept.
      const std::string good = text(cache == Cache::keyed ? GOOD_KEYED : GOOD_MERGED);
      EXPECT_TRUE(find("waiter: " + good));
      EXPECT_EQ(requests.load(), 2);
      const int before = ended.load();
      spawn(other_loop.context(), "next", caller(cache, Ending::reply));
      await_ended(before + 1);
      EXPECT_TRUE(find("next: " + good));
      EXPECT_EQ(requests.load(), 2);
      other_loop.stop();
    }
  }
}

}  // namespace
