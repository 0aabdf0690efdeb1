#include "tasks/balance_task.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "conf/loop_config.h"
#include "support/manual_clock.h"

namespace {

using lib::Json;
using lib::request_channel::ProcessPtr;
using tasks::balance_task::BalanceTask;

// A channel that records what it is asked and answers at once.
class FakeChannel : public lib::request_channel::RequestChannel {
 public:
  std::vector<Json> requests;
  bool fail = false;

 protected:
  asio::awaitable<Json> send_request_impl(Json data, std::string, std::optional<double>, bool,
                                          ProcessPtr) override {
    requests.push_back(data);
    if (fail) throw exceptions::common_exception::CommonException("请求超时 300", 3001);
    co_return nullptr;
  }
  asio::awaitable<Json> connect_send_info_impl(Json, std::string, std::optional<double>, ProcessPtr) override {
    co_return nullptr;
  }
  asio::awaitable<bool> connect_send_warning_impl(Json, std::string, ProcessPtr) override { co_return false; }
  asio::awaitable<bool> connect_send_log_impl(Json, std::string, bool, ProcessPtr) override { co_return false; }
  asio::awaitable<bool> connect_send_state_impl(Json, std::string, bool, ProcessPtr) override { co_return false; }
  asio::awaitable<bool> send_data_and_not_response_impl(Json, std::string, ProcessPtr) override {
    co_return false;
  }
};

Json request(const char* market, const char* key, const char* type, const char* version) {
  return Json{{"method", "cache_balance"}, {"api_key_id", key}, {"market", market}, {"api_type", type},
              {"version", version}};
}

class BalanceTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { BalanceTask::reset_for_tests(); }
  void TearDown() override { BalanceTask::reset_for_tests(); }

  // Starts the loop for `params` and lets `cycles` rounds' pauses pass, noting
  // before each pause's end the requests sent so far and whether the loop
  // counts as running; then cancels the loop in its next pause and runs it to
  // its end. `on_wait(n)` runs once the n-th pause has begun.
  void run(Json params, std::shared_ptr<FakeChannel> conn = nullptr) {
    auto used = conn ? conn : channel;
    clock.run(loop, rounds(used, std::move(params)));
  }

  asio::awaitable<void> rounds(std::shared_ptr<FakeChannel> conn, Json params) {
    conf::loop_config::Task task =
        conf::loop_config::LoopConfig::create_task(BalanceTask::balanceThread(std::move(conn), std::move(params)), loop);
    co_await clock.advance(std::chrono::milliseconds(0));
    if (clock.pending() == 0) co_return;  // refused the command: no loop
    for (int wait = 1;; ++wait) {
      seen_at_wait.push_back(channel->requests.size());
      running_at_wait.push_back(BalanceTask::is_run());
      if (on_wait) co_await on_wait(wait);
      if (wait > cycles) break;
      co_await clock.advance(tasks::balance_task::BALANCE_INTERVAL);
    }
    task.cancel();
    co_await clock.advance(std::chrono::milliseconds(0));
    EXPECT_TRUE(task.done());
    EXPECT_EQ(clock.pending(), 0u);
  }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::ManualClock clock;
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
  int cycles = 2;
  std::vector<std::size_t> seen_at_wait;
  std::vector<bool> running_at_wait;
  std::function<asio::awaitable<void>(int)> on_wait;
};

TEST_F(BalanceTaskTest, EveryMinuteRefreshesTheServedKeysAndSkipsTheRest) {
  Json params = {{"data", Json::array({
                              Json{{"market", "binance"}, {"api_key", "k1"}, {"version", "v1"}},
                              Json{{"market", "okex"}, {"api_key", "k2"}, {"version", "v1"}},
                              Json{{"market", "gate"}, {"api_key", "k3"}, {"version", "v1"}},
                              Json{{"market", "binance"}, {"api_key", "k4"}},
                              Json("not a mapping"),
                              Json{{"market", "okex"}, {"api_key", "k5"}, {"version", "v5"}},
                              Json{{"market", "binance"}, {"api_key", "k6"}, {"version", "v3"}},
                          })}};
  run(params);
  EXPECT_EQ(running_at_wait, (std::vector<bool>{true, true, true}));
  // The loop ended with its cancelled wait, and its entry with it.
  EXPECT_FALSE(BalanceTask::is_run());

  // Nothing before the first minute, then four refreshes per round.
  EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(60000)));
  EXPECT_EQ(clock.elapsed(), std::chrono::minutes(2));
  EXPECT_EQ(seen_at_wait, (std::vector<std::size_t>{0, 4, 8}));
  const std::vector<Json> round{request("binance", "k1", "spot", "v1"), request("okex", "k5", "all", "v5"),
                                request("binance", "k1", "usd", "v1"), request("binance", "k1", "coin", "v1")};
  ASSERT_EQ(channel->requests.size(), 8u);
  // The Binance kinds are created in their order; the OKX refresh interleaves with them.
  std::vector<Json> binance;
  std::vector<Json> okex;
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& r = channel->requests[i];
    (r["market"] == "binance" ? binance : okex).push_back(r);
    EXPECT_EQ(r.dump(), channel->requests[i + 4].dump());
  }
  EXPECT_EQ(binance, (std::vector<Json>{round[0], round[2], round[3]}));
  EXPECT_EQ(okex, (std::vector<Json>{round[1]}));
  // Key order of the request as the host reads it.
  EXPECT_EQ(binance[0].dump(), round[0].dump());
}

TEST_F(BalanceTaskTest, UnacceptableCommandsLeaveTheTaskIdle) {
  for (const Json& params : {Json(nullptr), Json::array(), Json{{"data", "x"}}, Json{{"other", Json::array()}}}) {
    run(params);
    EXPECT_FALSE(BalanceTask::is_run()) << params.dump();
    EXPECT_TRUE(clock.waits().empty());
  }
  // An empty list starts the loop, which then sends nothing.
  run(Json{{"data", Json::array()}});
  EXPECT_EQ(running_at_wait, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(clock.waits().size(), 3u);
  EXPECT_TRUE(channel->requests.empty());
}

TEST_F(BalanceTaskTest, ALoopThatEndedIsStartedAgainByTheNextCommand) {
  const Json params = {{"data", Json::array({Json{{"market", "okex"}, {"api_key", "k"}, {"version", "v5"}}})}};
  run(params);
  ASSERT_EQ(clock.waits().size(), 3u);
  EXPECT_FALSE(BalanceTask::is_run());
  // Gone by its cancelled wait: a later "all_key" runs a new loop instead of nothing.
  run(params);
  EXPECT_EQ(clock.waits().size(), 6u);
  EXPECT_EQ(channel->requests.size(), 4u);
}

TEST_F(BalanceTaskTest, LaterCommandReplacesListAndChannelOfTheOneLoop) {
  auto second = std::make_shared<FakeChannel>();
  cycles = 3;
  on_wait = [&](int wait_number) -> asio::awaitable<void> {
    if (wait_number != 2) co_return;
    // A reconnect sent "all_key" again on its own channel while the loop runs.
    Json params = {{"data", Json::array({Json{{"market", "okex"}, {"api_key", "new"}, {"version", "v5"}}})}};
    co_await BalanceTask::balanceThread(second, std::move(params));
  };
  run(Json{{"data", Json::array({Json{{"market", "okex"}, {"api_key", "old"}, {"version", "v5"}}})}});

  EXPECT_EQ(clock.waits().size(), 4u);  // one loop only: the second call returned at once
  EXPECT_EQ(channel->requests, (std::vector<Json>{request("okex", "old", "all", "v5")}));
  EXPECT_EQ(second->requests,
            (std::vector<Json>{request("okex", "new", "all", "v5"), request("okex", "new", "all", "v5")}));
}

TEST_F(BalanceTaskTest, FailedRefreshesWaitForTheNextRound) {
  channel->fail = true;
  run(Json{{"data", Json::array({Json{{"market", "binance"}, {"api_key", "k"}, {"version", "v1"}},
                                 Json{{"market", "okex"}, {"api_key", "k"}, {"version", "v5"}}})}});
  EXPECT_EQ(seen_at_wait, (std::vector<std::size_t>{0, 4, 8}));
}

}  // namespace
