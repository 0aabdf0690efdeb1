// Withdrawing the futures grid's orders: one level's order with its fills
// booked, and every order of a grid that leaves for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "exceptions/common_exception.h"
#include "support/future_grid_fixture.h"

namespace {

using lib::Json;
using support::future_grid_fixture::FutureDao;
using support::future_grid_fixture::LevelPtr;
using support::future_grid_fixture::Order;

// An exchange that knows each order by id: open until cancelled, then
// "canceled" with what the test says it filled; some orders never end, and a
// banned key refuses every cancel.
class CancelDao : public FutureDao {
 public:
  using FutureDao::FutureDao;
  std::map<std::string, double> filled;  // id -> sheets filled before the cancel
  std::set<std::string> stuck;           // ids that stay open
  std::set<std::string> canceled;
  std::vector<std::pair<std::string, double>> requests;  // (id, time)
  bool key_banned = false;

  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool, Json) override {
    const std::string id = order_id.get<std::string>();
    const bool done = canceled.count(id) != 0;
    Order order = support::future_grid_fixture::order_record(id, done ? "canceled" : "open", filled[id], 100);
    order.fee_type = 1;
    order.fee = 0;
    co_return order;
  }
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    const std::string id = order_id.get<std::string>();
    requests.emplace_back(id, time_now ? time_now() : 0);
    if (key_banned) throw exceptions::common_exception::CommonException("banned", 10004);
    if (stuck.count(id) == 0) canceled.insert(id);
    co_return support::fake_order_dao::order_with(order_id);
  }
  std::function<double()> time_now;
};

class FutureGridCancel : public support::future_grid_fixture::FutureGridFixture {
 protected:
  FutureGridCancel() {
    exchange = std::make_shared<CancelDao>(channel);
    exchange->time_now = [this] { return time.now(); };
    dao = exchange;
  }
  void SetUp() override {
    FutureGridFixture::SetUp();
    bare_grid();
    grid->is_exit = true;
    grid->core.run_state = false;
    order->is_stopping = true;
  }

  // A long level at `price` waiting to buy with the order `order_id` ("": none).
  LevelPtr buying(const std::string& id, double price, const std::string& order_id) {
    LevelPtr level = add_level(id, price, price + 10, 1, "l");
    level->bid_order_id = order_id;
    level->bid_time = static_cast<std::int64_t>(time.now());
    return level;
  }
  std::vector<std::string> cancelled_ids() const {
    std::vector<std::string> ids;
    for (const auto& [id, when] : exchange->requests) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
  }

  std::shared_ptr<CancelDao> exchange;
};

TEST_F(FutureGridCancel, OnlyAGridLeavingForGoodCancelsItsOrders) {
  buying("1", 100, "b1");
  grid->is_exit = false;
  run(grid->cancel_all());
  EXPECT_TRUE(exchange->requests.empty());
  EXPECT_FALSE(grid->is_cancel_all);

  // A cancel-all under way is not started twice.
  grid->is_exit = true;
  grid->is_cancel_all = true;
  run(grid->cancel_all());
  EXPECT_TRUE(exchange->requests.empty());
  EXPECT_TRUE(grid->is_cancel_all);
}

TEST_F(FutureGridCancel, CancelsStartInGroupsOfElevenLevels) {
  struct Case {
    int levels;
    double seconds;  // pauses of one second
  };
  for (const Case& one : std::vector<Case>{{0, 0}, {10, 0}, {11, 1}, {12, 1}, {22, 2}}) {
    SCOPED_TRACE(one.levels);
    SetUp();
    exchange->requests.clear();
    for (int i = 1; i <= one.levels; ++i) buying(std::to_string(i), 100 - i, "b" + std::to_string(i));
    const double started = time.now();
    run(grid->cancel_all());
    EXPECT_DOUBLE_EQ(time.now() - started, one.seconds);
    EXPECT_EQ(cancelled_ids().size(), static_cast<std::size_t>(one.levels));
    // The twelfth level's cancel starts a second after the first eleven.
    if (one.levels >= 12) {
      EXPECT_DOUBLE_EQ(exchange->requests[11].second - exchange->requests[0].second, 1);
    }
    EXPECT_FALSE(grid->is_cancel_all);
  }
}

TEST_F(FutureGridCancel, EachLevelCancelsTheHalfItWorksAndBooksWhatItFilled) {
  LevelPtr buy = buying("1", 100, "b1");
  LevelPtr sell = add_level("2", 110, 120, 1, "l");
  sell->state = "1";
  sell->order_side = "1";
  sell->bid_finish_amount = 1;
  sell->ask_amount = 1;
  sell->ask_order_id = "a2";
  // Works its buy half: the order left on its sell half is not its live one.
  LevelPtr other_half = add_level("3", 90, 100, 1, "l");
  other_half->ask_order_id = "a3";
  LevelPtr odd = buying("4", 80, "b4");
  odd->order_side = "2";
  exchange->filled["b1"] = 0.4;
  run(grid->cancel_all());
  EXPECT_EQ(cancelled_ids(), (std::vector<std::string>{"b1", "a2"}));
  EXPECT_EQ(buy->bid_order_id, "");
  EXPECT_DOUBLE_EQ(buy->bid_finish_amount, 0.4);
  EXPECT_EQ(sell->ask_order_id, "");
  EXPECT_EQ(other_half->ask_order_id, "a3");
  EXPECT_EQ(odd->bid_order_id, "b4");
  // Booked without a follow-up order.
  EXPECT_TRUE(exchange->placed.empty());
}

TEST_F(FutureGridCancel, ACancelThatCannotEndKeepsTheLevelsOrder) {
  struct Case {
    std::string name;
    bool key_banned;
    bool stuck;
    double at_least_seconds;
  };
  for (const Case& one : std::vector<Case>{{"refused for the key", true, false, 0},
                                           // The stop made the order object stopping; the budget keeps it trying.
                                           {"never final within the budget", false, true, 600}}) {
    SCOPED_TRACE(one.name);
    SetUp();
    exchange->requests.clear();
    exchange->key_banned = one.key_banned;
    if (one.stuck) exchange->stuck.insert("b1");
    LevelPtr level = buying("1", 100, "b1");
    const double started = time.now();
    run(grid->cancel_all(), 7200);
    EXPECT_EQ(level->bid_order_id, "b1");
    EXPECT_GE(time.now() - started, one.at_least_seconds);
    EXPECT_LT(time.now() - started, one.at_least_seconds + 60);
    if (one.stuck) {
      EXPECT_GT(exchange->requests.size(), 100u);
    }
    EXPECT_FALSE(grid->is_cancel_all);
  }
}

TEST_F(FutureGridCancel, TheCancelsWaitForARunningOrderCheckPass) {
  buying("1", 100, "b1");
  grid->check_order_state.begin();
  bool done = false;
  asio::co_spawn(
      *loop,
      [](std::shared_ptr<support::future_grid_fixture::FutureUsdGrid> held, bool& ended) -> asio::awaitable<void> {
        co_await held->cancel_all();
        ended = true;
      }(grid, done),
      asio::detached);
  advance(5);
  EXPECT_TRUE(grid->is_cancel_all);
  EXPECT_TRUE(exchange->requests.empty());
  const double released = time.now();
  grid->check_order_state.end();
  advance(2);
  EXPECT_TRUE(done);
  EXPECT_EQ(cancelled_ids(), (std::vector<std::string>{"b1"}));
  // The pass's end wakes the cancel-all: the cancel goes out in that moment.
  ASSERT_FALSE(exchange->requests.empty());
  EXPECT_DOUBLE_EQ(exchange->requests.front().second, released);
}

TEST_F(FutureGridCancel, ALevelCancelOnItsOwnHasNoBudget) {
  // The window's and the trailing's cancels: without a budget a stopping
  // order object gives up after one try and the level keeps its order.
  exchange->stuck.insert("b1");
  LevelPtr level = buying("1", 100, "b1");
  run(grid->cancel_bid("1"));
  EXPECT_EQ(level->bid_order_id, "b1");
  EXPECT_EQ(exchange->requests.size(), 1u);
  // A level that is gone, or has no live order, asks nothing.
  run(grid->cancel_bid("9"));
  run(grid->cancel_ask("1"));
  EXPECT_EQ(exchange->requests.size(), 1u);
}

}  // namespace
