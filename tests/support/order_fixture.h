// An order object of ETH/USDT on a scripted data-access object, run on one
// loop on the manual clock (both readings start at `START`), with the pair's
// precisions set as a parsed configuration would set them.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "dao_v2/common/order_base.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "support/fake_channel.h"
#include "support/fake_order_dao.h"
#include "support/manual_clock.h"

namespace support::order_fixture {

using dao_v2::common::order_base::OrderBase;
using support::fake_order_dao::FakeOrderDao;

inline constexpr double START = 1700000000;

// The instant the test has moved time to: the start plus the time moved,
// whatever either reading has been set to since.
struct MovedTime {
  const support::ManualClock& clock;
  double now() const { return START + std::chrono::duration<double>(clock.elapsed()).count(); }
};

// Keeps the log records the order object hands the host.
class LogChannel : public support::FakeChannel {
 public:
  std::vector<lib::Json> logs;

 protected:
  asio::awaitable<bool> connect_send_log_impl(lib::Json log, std::string, bool,
                                              lib::request_channel::ProcessPtr) override {
    logs.push_back(std::move(log));
    co_return true;
  }
};

template <class Order = OrderBase>
class OrderFixture : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~OrderFixture() override { lib::time_util::reset_for_tests(); }

  void SetUp() override {
    order = std::make_shared<Order>(std::weak_ptr<void>(), channel, "ethusdt:binance", std::string("key-1"));
    // Built by hand, as the factory would not: both live in the test's context.
    order->set_engine_context(engine);
    dao->set_engine_context(engine);
    order->dao = dao;
    order->name = "ETH/USDT";
    order->coin_key = "eth";
    order->coin_name = "ETH";
    order->currency_key = "usdt";
    order->currency_name = "USDT";
    order->balance_key = "usdt";
    order->trade_type = "spot";
    order->price_precision = 2;
    order->amount_precision = 4;
    order->price_lot = 0.01;
  }

  // Runs `work` to its end, moving time to the next deadline whenever the
  // loop is idle, then the log deliveries it handed on.
  template <class T>
  T run(asio::awaitable<T> work) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(
        *loop,
        [&]() -> asio::awaitable<void> {
          try {
            result.emplace(co_await std::move(work));
          } catch (...) {
            error = std::current_exception();
          }
          done = true;
        },
        asio::detached);
    EXPECT_TRUE(clock.run_until(*loop, [&] { return done; }));
    drain();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
  void run(asio::awaitable<void> work) {
    run([](asio::awaitable<void> inner) -> asio::awaitable<bool> {
      co_await std::move(inner);
      co_return true;
    }(std::move(work)));
  }
  void drain() {
    loop->restart();
    loop->poll();
  }

  // The thread's loop: what the order object hands its detached work to.
  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  // The test's own context: what an earlier test cached is not seen.
  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  // The clock of the test's context, declared after the loop so that it goes first.
  support::ManualClock clock{engine, START, START};
  MovedTime time{clock};
  dao::coin::CoinContext& coins() { return engine->get<dao::coin::CoinContext>(); }
  std::shared_ptr<LogChannel> channel = std::make_shared<LogChannel>();
  std::shared_ptr<FakeOrderDao> dao = std::make_shared<FakeOrderDao>();
  std::shared_ptr<Order> order;
};

}  // namespace support::order_fixture
