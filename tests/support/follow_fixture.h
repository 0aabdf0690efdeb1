// The copy-trading strategy on one loop in virtual time, over the spot pair
// fixture's channel, runner and data-access object, with a follower double:
// the follower notes what the strategy hands it and answers from what a test
// scripts, so a test of the strategy depends on none of the followers' rules.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/follow/base_follow.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "lib/json.h"
#include "support/spot_grid_fixture.h"

namespace support::follow_fixture {

using dao_v2::strategy::follow::base_follow::BaseFollow;
using dao_v2::strategy::follow::follow_dao::FollowDao;
using lib::Json;

// A futures strategy copying by ratio, with a loss limit closed at market.
inline Json fresh_params() {
  return Json{{"api_key_id", "key-1"},     {"followTradeType", "future"}, {"initCurrency", 1000},
              {"followType", "1"},         {"openRatio", 0.5},            {"totalStopLoss", 0},
              {"marginMode", ""},          {"leverage", 0}};
}

// A follow signal of a futures source, as a map.
inline Json follow_signal(std::string trade_type = "futures") {
  return Json{{"method", "follow_signal"}, {"trade_type", std::move(trade_type)},
              {"db_key", "btcusdt:binance"}, {"trade_side", "buy"}, {"trade_op", "open"},
              {"amount", 1}, {"price", 100}, {"order_id", "s1"}, {"mgn_mode", "cross"}, {"leverage", 5}};
}

class ScriptedFollower : public BaseFollow {
 public:
  using BaseFollow::BaseFollow;

  std::string market;
  std::vector<Json> restored;
  std::vector<Json> signals;
  // Raised by the signal's handling when set (a pair that cannot be traded).
  std::function<void(const Json&)> on_signal;
  asio::awaitable<void> decode_info(Json info) override {
    restored.push_back(std::move(info));
    co_return;
  }
  asio::awaitable<void> handler_one_signal(Json signal_data) override {
    signals.push_back(signal_data);
    if (on_signal) on_signal(signal_data);
    co_return;
  }

  int order_checks = 0;
  int stop_checks = 0;
  std::function<void(ScriptedFollower&)> on_stop_check;
  bool empty = true;
  asio::awaitable<void> check_orders() override {
    ++order_checks;
    co_return;
  }
  asio::awaitable<void> check_all_stop() override {
    ++stop_checks;
    if (on_stop_check) on_stop_check(*this);
    co_return;
  }
  asio::awaitable<bool> check_position_empty() override { co_return empty; }

  std::vector<std::string> close_alls;
  std::function<void(const std::string&)> on_close_all;
  asio::awaitable<void> close_all(std::string close_type) override {
    close_alls.push_back(close_type);
    if (on_close_all) on_close_all(close_type);
    co_return;
  }
  std::vector<Json> ops;
  std::function<void(const Json&)> on_op;
  asio::awaitable<void> handler_op(Json op_data) override {
    ops.push_back(op_data);
    if (on_op) on_op(op_data);
    co_return;
  }
  std::vector<bool> finish_passes;
  asio::awaitable<void> send_finish_order(bool check_run) override {
    finish_passes.push_back(check_run);
    co_return;
  }
  int unsubscribes = 0;
  asio::awaitable<void> unsub_data() override {
    ++unsubscribes;
    co_return;
  }
  Json info = Json{{"details", "{}"}, {"total", "{}"}, {"history", "{}"}};
  asio::awaitable<Json> get_info() override { co_return info; }
};

class FollowFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  // A strategy of `params`, not yet initialised, whose followers are doubles.
  std::shared_ptr<FollowDao> make_strategy(Json params = fresh_params()) {
    strategy = std::make_shared<FollowDao>(std::move(params), runner, Json("follow-1"));
    strategy->conn_dao = channel;
    strategy->follower_factory = [this](FollowDao& master, const std::string& market) {
      follower = std::make_shared<ScriptedFollower>(master);
      follower->market = market;
      return follower;
    };
    return strategy;
  }
  // make_strategy and its init, which must succeed.
  std::shared_ptr<FollowDao> ready_strategy(Json params = fresh_params()) {
    make_strategy(std::move(params));
    EXPECT_TRUE(run(strategy->init()));
    return strategy;
  }
  // The parameter error's key of a start with `params`; empty when it started.
  std::string init_refusal(Json params) {
    make_strategy(std::move(params));
    const exceptions::common_exception::CommonException e = refusal_of(strategy->init());
    return e.params.value("param", Json("")).get<std::string>();
  }

  std::shared_ptr<void> kept_alive() const override { return strategy; }

  std::shared_ptr<FollowDao> strategy;
  std::shared_ptr<ScriptedFollower> follower;
};

}  // namespace support::follow_fixture
