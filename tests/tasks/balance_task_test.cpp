#include "tasks/balance_task.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "lib/time_util.h"
#include "support/loop_runner.h"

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
  void SetUp() override {
    BalanceTask::reset_for_tests();
    // Every wait returns after letting the refreshes of the last round run;
    // the wait after `cycles` rounds fails and so ends the loop.
    lib::time_util::set_wait_for_tests([this](std::chrono::milliseconds duration) -> asio::awaitable<void> {
      return wait(duration);
    });
  }
  void TearDown() override {
    lib::time_util::reset_for_tests();
    BalanceTask::reset_for_tests();
  }

  asio::awaitable<void> wait(std::chrono::milliseconds duration) {
    auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < 5; ++i) co_await asio::post(executor, asio::use_awaitable);
    waits.push_back(duration);
    seen_at_wait.push_back(channel->requests.size());
    running_at_wait.push_back(BalanceTask::is_run());
    if (on_wait) co_await on_wait(static_cast<int>(waits.size()));
    if (static_cast<int>(waits.size()) > cycles) throw std::runtime_error("test over");
  }

  void run(Json params, std::shared_ptr<FakeChannel> conn = nullptr) {
    auto used = conn ? conn : channel;
    support::run_on(loop, BalanceTask::balanceThread(used, std::move(params)));
  }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
  int cycles = 2;
  std::vector<std::chrono::milliseconds> waits;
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
  // The loop ended with its failed wait, and its entry with it.
  EXPECT_FALSE(BalanceTask::is_run());

  // Nothing before the first minute, then four refreshes per round.
  ASSERT_EQ(waits.size(), 3u);
  for (auto w : waits) EXPECT_EQ(w, std::chrono::milliseconds(60000));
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
    EXPECT_TRUE(waits.empty());
  }
  // An empty list starts the loop, which then sends nothing.
  run(Json{{"data", Json::array()}});
  EXPECT_EQ(running_at_wait, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(waits.size(), 3u);
  EXPECT_TRUE(channel->requests.empty());
}

TEST_F(BalanceTaskTest, ALoopThatEndedIsStartedAgainByTheNextCommand) {
  const Json params = {{"data", Json::array({Json{{"market", "okex"}, {"api_key", "k"}, {"version", "v5"}}})}};
  run(params);
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_FALSE(BalanceTask::is_run());
  // Gone by its failed wait: a later "all_key" runs a new loop instead of nothing.
  waits.clear();
  run(params);
  EXPECT_EQ(waits.size(), 3u);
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

  EXPECT_EQ(waits.size(), 4u);  // one loop only: the second call returned at once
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
