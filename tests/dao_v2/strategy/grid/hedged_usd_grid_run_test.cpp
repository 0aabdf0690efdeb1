// The hedged grid's run through the runner's contract: the class the runner
// builds, a fresh start that sizes, lays out and reports, the trigger that
// waits on prices newer than the grid, and the stop that answers the runner.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "strategy/hedged_strategy.h"
#include "strategy/impl_registry.h"
#include "support/hedged_grid_fixture.h"

namespace {

using lib::Json;
using support::hedged_grid_fixture::fresh_params;
using support::hedged_grid_fixture::HedgedGridFixture;
using support::hedged_grid_fixture::HedgedUsdGrid;
using support::hedged_grid_fixture::SPOT_PAIR;
using support::hedged_grid_fixture::with;

TEST(HedgedRegistration, TheRunnerBuildsTheHedgedGrid) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::hedged_strategy::register_classes(classes);
  ASSERT_TRUE(classes.contains("HedgedUsdGrid"));
  const Json params = fresh_params();
  auto built = classes.construct("HedgedUsdGrid", {.params = params, .master = nullptr, .strategy_id = Json("h-7")});
  auto* made = dynamic_cast<HedgedUsdGrid*>(built.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->params, params);
  EXPECT_EQ(made->strategy_id, "h-7");
  EXPECT_FALSE(built->run_state());
  auto channel = std::make_shared<support::FakeChannel>();
  classes.bind_channel("HedgedUsdGrid", *built, channel);
  EXPECT_EQ(made->conn_dao.lock(), channel);
}

class HedgedRun : public HedgedGridFixture {
 protected:
  void start() {
    asio::co_spawn(
        *loop,
        [](std::shared_ptr<HedgedUsdGrid> held, bool& done) -> asio::awaitable<void> {
          co_await held->start(nullptr);
          done = true;
        }(grid, ended),
        asio::detached);
    drain();
  }
  void ticker(double price) { support::spot_grid_fixture::push_ticker_to(*spot_dao, SPOT_PAIR, price, time.now() * 1000); }
  void stop() {
    run(grid->close_process(Json{{"sellWhenStopped", "0"}}));
    for (int i = 0; i < 40 && !ended; ++i) advance(1);
    EXPECT_TRUE(ended);
  }
  std::vector<Json> records() const { return channel->of_type("hedgedGridInfo"); }

  bool ended = false;
};

TEST_F(HedgedRun, AFreshStartSizesLaysOutAndReports) {
  ready_grid();
  ticker(1950);
  start();
  for (int i = 0; i < 6; ++i) {
    ticker(1950);
    advance(0.5);
  }
  ASSERT_EQ(runner->start_responses.size(), 1U) << grid->fail_message.value_or("");
  EXPECT_EQ(runner->start_responses[0], (Json{{"strategy_status", "running"}}));
  EXPECT_GT(grid->open_amount.get<double>(), 0);
  EXPECT_EQ(grid->now_currency, 1000.0);
  ASSERT_EQ(grid->order_list.size(), 4U);
  EXPECT_DOUBLE_EQ(grid->order_list.find("1")->bid_price, 1800);
  EXPECT_DOUBLE_EQ(grid->order_list.find("4")->ask_price, 2200);
  ASSERT_FALSE(records().empty());
  // The grid follows the spot leg's ticker only.
  EXPECT_EQ(ticker_client->ticker_subscribes, 1);
  EXPECT_EQ(ticker_client->trade_subscribes, 0);
  // Both keys were probed, the spot leg first.
  EXPECT_EQ(spot_dao->count("cancel"), 1U);
  EXPECT_EQ(swap_dao->count("cancel"), 1U);
  stop();
  ASSERT_EQ(runner->close_responses.size(), 1U);
  EXPECT_EQ(grid->strategy_status, "cancelSuccess");
}

TEST_F(HedgedRun, AResumedGridSkipsTheStartUpChecks) {
  ready_grid(with(fresh_params(), Json{{"nowCurrency", "1000"}, {"gridOpenAmount", "0.1"}}));
  ticker(1950);
  start();
  for (int i = 0; i < 4; ++i) advance(0.5);
  EXPECT_EQ(spot_dao->count("cancel"), 0U);
  EXPECT_EQ(grid->order_list.size(), 4U);
  EXPECT_DOUBLE_EQ(grid->order_list.find("2")->bid_amount, 0.1);
  stop();
}

TEST_F(HedgedRun, TriggerWaitsOnPricesNewerThanTheGridAndExitsOnNewCandlesOnly) {
  ready_grid(with(fresh_params(), Json{{"triggerType", "lt"}, {"triggerPrice", 1900}, {"profitPrice", 2100}}));
  grid->core.run_state = true;
  // An old candle below the trigger and above the take-profit decides nothing.
  const auto created = static_cast<double>(*grid->create_time);
  run(grid->check_trigger(1950.0, 1950.0, 1950.0, created));
  EXPECT_EQ(grid->is_triggered, "0");
  run(grid->check_trigger(1890.0, std::nullopt, std::nullopt, created + 1));
  EXPECT_EQ(grid->is_triggered, "1");
  EXPECT_EQ(grid->strategy_status, "running");
  EXPECT_EQ(channel->warnings_of("trigger").size(), 1U);
  EXPECT_EQ(channel->warnings.back().type, "hedgedGridWarning");
  EXPECT_TRUE(grid->core.run_state);
  run(grid->check_trigger(2100.0, std::nullopt, std::nullopt, created + 2));
  EXPECT_FALSE(grid->core.run_state);
  EXPECT_EQ(grid->strategy_status, "profitSuccess");
  EXPECT_EQ(grid->stop_by_self, true);
}

}  // namespace
