// Both legs of a round at once: each awaited and booked in order, and a leg
// that traded booked whatever became of the other before a failure goes on.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "dao_v2/strategy/common/multi_leg/leg_task.h"
#include "lib/task_group.h"
#include "support/virtual_loop_fixture.h"

namespace {

using dao_v2::strategy::common::leg_task::BookLeg;
using dao_v2::strategy::common::leg_task::run_pair;
using lib::Json;

class LegPairTest : public support::virtual_loop_fixture::VirtualLoopFixture {
 protected:
  // A leg that yields to the loop twice (so the other starts meanwhile), then
  // ends with `result` or raises `error`.
  asio::awaitable<Json> leg(std::string name, const char* error) {
    events.push_back(name + " start");
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    events.push_back(name + " end");
    if (error) throw std::runtime_error(error);
    co_return Json(name);
  }
  BookLeg book(const char* error) {
    return [this, error](Json result) -> asio::awaitable<void> {
      events.push_back("booked " + result.get<std::string>());
      if (error) throw std::runtime_error(error);
      co_return;
    };
  }
  std::vector<std::string> events;
  lib::task_group::TaskGroup tasks;
};

TEST_F(LegPairTest, BothLegsRunAtOnceAndEachIsBookedBeforeAFailureGoesOn) {
  struct Case {
    std::string name;
    const char* first_error;
    const char* second_error;
    const char* first_book_error;
    std::vector<std::string> booked;
    std::string raised;  // empty: none
  };
  for (const Case& c : {
           Case{"both trade", nullptr, nullptr, nullptr, {"booked first", "booked second"}, ""},
           Case{"the first fails", "first broke", nullptr, nullptr, {"booked second"}, "first broke"},
           Case{"the second fails", nullptr, "second broke", nullptr, {"booked first"}, "second broke"},
           Case{"both fail: the first's error", "first broke", "second broke", nullptr, {}, "first broke"},
           Case{"the first's booking fails", nullptr, nullptr, "booking broke", {"booked first", "booked second"},
                "booking broke"},
       }) {
    events.clear();
    std::string raised;
    try {
      run(run_pair(tasks, leg("first", c.first_error), leg("second", c.second_error), book(c.first_book_error),
                   book(nullptr)));
    } catch (const std::exception& e) {
      raised = e.what();
    }
    EXPECT_EQ(raised, c.raised) << c.name;
    std::vector<std::string> booked;
    for (const std::string& event : events) {
      if (event.rfind("booked", 0) == 0) booked.push_back(event);
    }
    EXPECT_EQ(booked, c.booked) << c.name;
    // The second leg began before the first ended.
    ASSERT_GE(events.size(), 3u) << c.name;
    EXPECT_EQ(events[0], "first start") << c.name;
    EXPECT_EQ(events[1], "second start") << c.name;
  }
}

}  // namespace
