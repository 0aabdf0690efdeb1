#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "conf/loop_config.h"
#include "dao/coin.h"
#include "dao_v2/strategy/base_strategy.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"
#include "support/test_strategy.h"

namespace {

using namespace std::chrono_literals;

using dao_v2::strategy::base_strategy::BaseStrategy;
using dao_v2::strategy::base_strategy::OrderPtr;
using lib::Json;
using support::test_strategy::TestOrder;

// A kind that builds its new order objects itself and records its leg hooks.
class SwitchingStrategy : public BaseStrategy {
 public:
  using BaseStrategy::BaseStrategy;
  std::vector<std::string> events;
  std::vector<std::shared_ptr<TestOrder>> made;
  bool fail_subscribe = false;
  bool fail_unsubscribe = false;
  asio::awaitable<OrderPtr> create_new_order(std::string identifier_) override {
    events.push_back("create " + identifier_);
    auto order = std::make_shared<TestOrder>();
    order->identifier = identifier_;
    order->symbol = "BTCUSDT";
    made.push_back(order);
    co_return order;
  }
  asio::awaitable<void> sub_websocket_one_order_data() override {
    events.push_back("sub");
    if (fail_subscribe) throw std::runtime_error("no stream");
    co_return;
  }
  asio::awaitable<void> unsub_websocket_one_order_data() override {
    events.push_back("unsub");
    if (fail_unsubscribe) throw std::runtime_error("the old stream will not let go");
    co_return;
  }
};

constexpr double T0 = 1700000000.0;

class PairSwitch : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~PairSwitch() override { lib::time_util::reset_for_tests(); }

  void SetUp() override {
    strategy = std::make_shared<SwitchingStrategy>(
        Json::object(), std::weak_ptr<dao_v2::strategy::base_strategy::StrategyMaster>(), "sid");
    strategy->engine_context = engine;
    strategy->conn_dao = channel;
    strategy->core.run_state = true;
    order->symbol = "BTCUSDT";
    strategy->one_order = order;
    strategy->symbol = "BTCUSDT";
    strategy->identifier = "btcusdt:binance";
    order->market_type = "binance";
    order->trade_type = "spot";
  }
  // The relay now names the committed symbol under another identifier.
  void repoint() {
    order->symbol = "BTCUSDT-OLD";
    engine->get<dao::coin::CoinContext>().map_symbol(dao::coin::Coin::symbol_key("binance", "spot", "BTCUSDT"),
                                                     "btcusdt:binance2");
  }
  bool check() { return clock.drive(loop, strategy->check_identifier()); }

  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  support::ManualClock clock{engine, T0, T0};
  std::shared_ptr<support::ReportChannel> channel = std::make_shared<support::ReportChannel>();
  std::shared_ptr<TestOrder> order = std::make_shared<TestOrder>();
  std::shared_ptr<SwitchingStrategy> strategy;
};

TEST_F(PairSwitch, NothingToDoWithoutADifference) {
  EXPECT_FALSE(check());
  strategy->symbol = nullptr;
  order->symbol = "ETHUSDT";
  EXPECT_FALSE(check());
  strategy->one_order = nullptr;
  strategy->symbol = "BTCUSDT";
  EXPECT_FALSE(check());
  EXPECT_FALSE(strategy->change_one_order);
  EXPECT_EQ(clock.steady(), T0);  // no wait at all
}

// A process that never acknowledges holds the switch at most the wait limit;
// a failed lookup leaves the old leg in place and the flag down.
TEST_F(PairSwitch, WaitIsBoundedAndAFailedSwitchLeavesTheLegAsItWas) {
  order->symbol = "BTCUSDT-NEW";
  auto stuck = strategy->all_process.enter("stuck", true);
  auto main_check = strategy->all_process.enter("check_ratio", "on");
  EXPECT_FALSE(check());
  EXPECT_GT(clock.steady() - T0, 60);
  EXPECT_LT(clock.steady() - T0, 70);  // the lookup makes its own retries after the wait
  EXPECT_FALSE(strategy->change_one_order);
  EXPECT_TRUE(strategy->change_one_process_list.empty());
  EXPECT_EQ(strategy->one_order, order);
  EXPECT_EQ(strategy->identifier, "btcusdt:binance");
  EXPECT_EQ(order->closes, 0);
}

TEST_F(PairSwitch, MovesTheLegOnceTheProcessesHavePaused) {
  repoint();
  std::vector<double> calls;
  asio::co_spawn(*loop,
                 strategy->run_continuous_process(
                     [&]() -> asio::awaitable<void> {
                       calls.push_back(clock.steady());
                       co_return;
                     },
                     "push", 1),
                 asio::detached);
  clock.advance(*loop, 100ms);
  auto main_check = strategy->all_process.enter("check_ratio", "on");
  const double before = clock.steady();
  const std::size_t calls_before = calls.size();
  EXPECT_TRUE(check());
  EXPECT_LE(clock.steady() - before, 1.3);  // one step of the process at most
  // The step under way when the flag went up may still end in its call; none comes after the pause.
  EXPECT_LE(calls.size(), calls_before + 1);
  EXPECT_EQ(strategy->events, (std::vector<std::string>{"create btcusdt:binance2", "unsub", "sub"}));
  ASSERT_EQ(strategy->made.size(), 1u);
  EXPECT_EQ(strategy->one_order, strategy->made[0]);
  EXPECT_EQ(strategy->identifier, "btcusdt:binance2");
  EXPECT_EQ(strategy->symbol, "BTCUSDT");
  EXPECT_EQ(order->closes, 1);
  EXPECT_FALSE(strategy->change_one_order);
  EXPECT_TRUE(strategy->change_one_process_list.empty());
  // The host hears of it through the next status record.
  clock.advance(*loop, 100ms);
  EXPECT_TRUE(strategy->core.status_sender.busy());
  EXPECT_FALSE(check());  // the symbols agree again
  strategy->core.run_state = false;
  clock.advance(*loop, 10s);
}

// The switch went through but the new leg has no market data: the next check subscribes again.
TEST_F(PairSwitch, AFailedSubscriptionIsRetriedAtTheNextCheck) {
  repoint();
  strategy->fail_subscribe = true;
  EXPECT_FALSE(check());
  EXPECT_EQ(strategy->identifier, "btcusdt:binance2");
  EXPECT_FALSE(strategy->change_one_order);
  strategy->fail_subscribe = false;
  EXPECT_FALSE(check());
  EXPECT_EQ(strategy->events, (std::vector<std::string>{"create btcusdt:binance2", "unsub", "sub", "sub"}));
  EXPECT_FALSE(check());
  EXPECT_EQ(strategy->events.size(), 4u);
}

// The old pair could not be released: the leg stays as it was, the order
// object built for the new pair is closed rather than left refreshing unused,
// and the next check tries the whole switch again.
TEST_F(PairSwitch, AFailedReleaseClosesTheNewOrderAndTheNextCheckSwitchesAgain) {
  repoint();
  strategy->fail_unsubscribe = true;
  EXPECT_FALSE(check());
  EXPECT_EQ(strategy->one_order, order);
  EXPECT_EQ(strategy->identifier, "btcusdt:binance");
  ASSERT_EQ(strategy->made.size(), 1u);
  EXPECT_EQ(strategy->made[0]->closes, 1);
  EXPECT_FALSE(strategy->resubscribe_one_order);
  EXPECT_FALSE(strategy->change_one_order);
  strategy->fail_unsubscribe = false;
  EXPECT_TRUE(check());
  ASSERT_EQ(strategy->made.size(), 2u);
  EXPECT_EQ(strategy->one_order, strategy->made[1]);
  EXPECT_EQ(strategy->made[1]->closes, 0);
  EXPECT_EQ(strategy->identifier, "btcusdt:binance2");
  EXPECT_EQ(strategy->events,
            (std::vector<std::string>{"create btcusdt:binance2", "unsub", "create btcusdt:binance2", "unsub", "sub"}));
  strategy->core.run_state = false;
  clock.advance(*loop, 10s);
}

TEST_F(PairSwitch, LegsWithoutAnOrderFactoryStayAsTheyAre) {
  // The base's own factory needs the order chain; without it the leg stays.
  auto plain = std::make_shared<BaseStrategy>(Json::object(), std::weak_ptr<dao_v2::strategy::base_strategy::StrategyMaster>(), "sid");
  plain->conn_dao = channel;
  repoint();
  plain->one_order = order;
  plain->symbol = "BTCUSDT";
  plain->identifier = "btcusdt:binance";
  auto other = std::make_shared<TestOrder>();
  other->symbol = "BTCUSDT-OLD";
  other->market_type = "binance";
  other->trade_type = "spot";
  plain->primary_order = other;
  plain->primary_symbol = "BTCUSDT";
  EXPECT_FALSE(clock.drive(loop, plain->check_identifier()));
  EXPECT_FALSE(clock.drive(loop, plain->check_primary_identifier()));
  EXPECT_EQ(plain->one_order, order);
  EXPECT_EQ(plain->primary_order, other);
  EXPECT_EQ(order->closes + other->closes, 0);
  EXPECT_FALSE(plain->change_one_order || plain->change_primary_order);
}

}  // namespace
