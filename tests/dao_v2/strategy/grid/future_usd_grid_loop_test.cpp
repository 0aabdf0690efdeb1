// The futures grid's main loop: its opening checks, the steady-clock timers
// that pace the profit report and the order check, the order-number window, the
// arming of the trailing, and its end after an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/future_grid_fixture.h"

namespace {

using lib::Json;
using support::future_grid_fixture::FutureUsdGrid;
using support::future_grid_fixture::IDENTIFIER;

// A runner that cannot take the start response: the trigger's report fails.
class FailingRunner : public support::spot_grid_fixture::RecordingRunner {
 public:
  asio::awaitable<void> start_response(Json) override {
    throw std::runtime_error("runner gone");
    co_return;
  }
};

class FutureGridLoopTest : public support::future_grid_fixture::FutureGridFixture {
 protected:
  // The loop on the loop beside the test, which moves time; `ended` tells when it returned.
  void start_loop() {
    grid->core.run_state = true;
    asio::co_spawn(
        *loop,
        [](std::shared_ptr<FutureUsdGrid> held, bool& done) -> asio::awaitable<void> {
          co_await held->check_ratio();
          done = true;
        }(grid, ended),
        asio::detached);
    drain();
  }
  // One pass of the loop: the ticker at `price` (and a trade there when
  // `trade`), then the pass's pause runs out and the pass runs.
  void pass(double price, bool trade = false) {
    push_ticker(price);
    if (trade) grid->trade_handler(IDENTIFIER, trades({price}));
    advance(0.5);
  }
  // Ends the loop and lets what it handed over finish.
  void stop_loop() {
    grid->core.run_state = false;
    advance(10);
    EXPECT_TRUE(ended);
  }
  std::size_t profit_reports() const {
    std::size_t n = 0;
    for (const auto& sent : channel->logs) n += sent.type == "profitInfo";
    return n;
  }
  std::vector<Json> logs_of_key(const std::string& key) const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.data.is_object() && sent.data.value("log_key", "") == key) out.push_back(sent.data);
    }
    return out;
  }

  bool ended = false;
};

TEST_F(FutureGridLoopTest, TheWindowNarrowsToThePairsCapOnOpenOrders) {
  struct Case {
    const char* name;
    std::int64_t limit;
    std::optional<std::int64_t> cap;
    std::int64_t max_order, min_order;
  };
  // The window before the step is 13 and 11.
  const std::vector<Case> cases{
      {"no limit, a cap of 20", 0, 20, 10, 8},
      {"no limit, a cap of 7 gives at least 5", 0, 7, 5, 4},
      {"no limit, a cap of 3 gives at least 5", 0, 3, 5, 4},
      {"no limit, a cap at the default", 0, 50, 13, 11},
      {"a limit of 100, a cap of 40", 100, 40, 20, 16},
      {"a limit of 60, a cap of 40 is not under 30", 60, 40, 13, 11},
      {"a limit of 61, a cap of 30 is under 30.5", 61, 30, 15, 12},
      {"no cap known", 0, std::nullopt, 13, 11},
  };
  bare_grid();
  for (const Case& c : cases) {
    grid->limit_order_number = c.limit;
    grid->max_order_number = 13;
    grid->min_order_number = 11;
    order->total_order_number = c.cap;
    grid->fit_order_window();
    EXPECT_EQ(grid->max_order_number, c.max_order) << c.name;
    EXPECT_EQ(grid->min_order_number, c.min_order) << c.name;
  }
}

TEST_F(FutureGridLoopTest, ASecondLoopReturnsAtOnce) {
  bare_grid();
  grid->all_process.insert("check_ratio");
  // A loop that got going would set the status from the trigger state.
  grid->strategy_status = "waitTrigger";
  start_loop();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(grid->all_process.contains("check_ratio"));
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_TRUE(grid->core.run_state);
  EXPECT_EQ(grid->strategy_status, "waitTrigger");
}

TEST_F(FutureGridLoopTest, OnlyAFreshGridRunsTheOpeningChecks) {
  struct Case {
    const char* name;
    double now_currency;
    bool with_level;
    bool fresh;
  };
  const std::vector<Case> cases{
      {"nothing invested, no level", 0, false, true},
      {"restored with funds", 1000, false, false},
      {"restored with a level", 0, true, false},
  };
  for (const Case& c : cases) {
    bare_grid();
    channel->infos.clear();
    dao->calls.clear();
    ended = false;
    // Waiting for a trigger that never fires, so no layout runs.
    grid->is_triggered = "0";
    grid->trigger_type = "gt";
    grid->trigger_price = 1000;
    grid->now_currency = c.now_currency;
    if (c.with_level) add_level("1", 140, 150, 1);
    start_loop();
    for (int i = 0; i < 3; ++i) pass(150);
    // The probe of the key: a cancel of the order id 1.
    EXPECT_EQ(dao->count("cancel"), c.fresh ? 1u : 0u) << c.name;
    EXPECT_EQ(channel->of_type("gridInfo").size(), c.fresh ? 1u : 0u) << c.name;
    // The first start books the investment as the grid's funds.
    EXPECT_EQ(grid->now_currency, c.fresh ? 1000 : c.now_currency) << c.name;
    EXPECT_EQ(grid->strategy_status, "waitTrigger") << c.name;
    stop_loop();
  }
}

TEST_F(FutureGridLoopTest, TheFirstStartBalanceCheckBooksTheFundsAndFailsATooSmallGrid) {
  struct Case {
    const char* name;
    std::string type;
    double investment;
    std::optional<std::string> stop_key;  // the failure, none when the grid goes on
  };
  const std::vector<Case> cases{
      {"enough for the levels", "1", 1000, std::nullopt},
      {"too little for the levels", "1", 1, "gridBalanceError"},
      // The type is refused first; the balance is not looked at.
      {"an unknown grid type", "3", 1, "gridTypeError"},
  };
  for (const Case& c : cases) {
    bare_grid();
    grid->core.run_state = true;
    grid->type = c.type;
    grid->price_interval = std::nullopt;
    grid->init_currency = c.investment;
    grid->now_currency = 0;
    run(grid->check_balance());
    EXPECT_EQ(grid->now_currency, c.investment) << c.name;
    EXPECT_EQ(grid->stop_msg_key, c.stop_key) << c.name;
    EXPECT_EQ(grid->core.run_state, !c.stop_key) << c.name;
    // The step is fixed for the grid types it exists for.
    EXPECT_EQ(grid->price_interval.has_value(), c.type == "1") << c.name;
  }
}

TEST_F(FutureGridLoopTest, TimersPaceTheProfitReportAndTheOrderCheck) {
  struct Case {
    const char* name;
    std::vector<int> trade_passes;
    std::vector<int> check_passes;  // the passes that launch an order check
  };
  // Passes come every half second: the check needs more than 10 s (pass 21)
  // and a trade in its pass.
  const std::vector<Case> cases{
      {"a trade in pass 21", {5, 21}, {21}},
      {"no trade until pass 25", {20, 25}, {25}},
      {"the count restarts at each launch", {21, 22, 41, 42}, {21, 42}},
  };
  for (const Case& c : cases) {
    bare_grid();
    ended = false;
    // One level whose open buy lies above the market: every check asks for it.
    dao->calls.clear();
    dao->order_replies.clear();
    channel->logs.clear();
    add_level("1", 160, 170, 1)->bid_order_id = "b1";
    for (int i = 0; i < 10; ++i) dao->order_replies.push_back(support::future_grid_fixture::order_record("b1", "open"));
    start_loop();
    std::vector<int> checks;
    std::vector<int> reports;
    std::size_t asked = 0;
    std::size_t sent = 0;
    for (int n = 1; n <= 125; ++n) {
      const bool trade = std::find(c.trade_passes.begin(), c.trade_passes.end(), n) != c.trade_passes.end();
      pass(150, trade);
      if (dao->count("get_order") > asked) checks.push_back(n);
      asked = dao->count("get_order");
      if (profit_reports() > sent) reports.push_back(n);
      sent = profit_reports();
    }
    EXPECT_EQ(checks, c.check_passes) << c.name;
    // The first pass with a price reports, then every 60th.
    EXPECT_EQ(reports, (std::vector<int>{1, 61, 121})) << c.name;
    stop_loop();
  }
}

TEST_F(FutureGridLoopTest, SlowPassesStillCheckTheOrdersEveryTenSecondsOfSteadyTime) {
  bare_grid();
  // A stop-loss the price has not reached: every pass asks the relay's
  // candles, and every such request takes three seconds.
  grid->is_check_state = true;
  grid->loss_price = 50;
  dao->kline_update_interval = 0;
  dao->candle_seconds = 3;
  add_level("1", 160, 170, 1)->bid_order_id = "b1";
  for (int i = 0; i < 40; ++i) dao->order_replies.push_back(support::future_grid_fixture::order_record("b1", "open"));
  start_loop();
  const double start = time.now();
  std::vector<double> checks;
  std::size_t asked = 0;
  while (time.now() - start < 120) {
    // Every pass sees a trade, so no check waits for one.
    pass(150, true);
    if (dao->count("get_order") > asked) checks.push_back(time.now() - start);
    asked = dao->count("get_order");
  }
  // The passes were slow: far fewer than one every half second.
  EXPECT_LT(dao->candle_fetches, 60);
  EXPECT_GT(dao->candle_fetches, 20);
  ASSERT_GE(checks.size(), 8u);
  for (std::size_t i = 1; i < checks.size(); ++i) {
    const double gap = checks[i] - checks[i - 1];
    EXPECT_GT(gap, 10) << i;
    EXPECT_LE(gap, 14) << i;
  }
  stop_loop();
}

TEST_F(FutureGridLoopTest, TrailingIsArmedOnceThePriceIsStrictlyInsideTheFirstRange) {
  struct Case {
    const char* name;
    std::vector<double> prices;
    std::string can_move;
  };
  const std::vector<Case> cases{
      {"at the top", {200}, "0"},
      {"at the bottom", {100}, "0"},
      {"outside", {90, 250}, "0"},
      {"inside", {150}, "1"},
      {"inside, then out again", {150, 250}, "1"},
  };
  for (const Case& c : cases) {
    bare_grid();
    ended = false;
    grid->is_triggered = "0";
    grid->trigger_type = "gt";
    grid->trigger_price = 1000;
    // The grid has moved since it was laid out: the first range decides.
    grid->max_price = 300;
    grid->min_price = 50;
    start_loop();
    for (const double price : c.prices) pass(price);
    EXPECT_EQ(grid->can_move, c.can_move) << c.name;
    EXPECT_EQ(grid->last_price, c.prices.back()) << c.name;
    stop_loop();
  }
}

TEST_F(FutureGridLoopTest, TheStartTimeIsFixedByTheFirstTriggeredPass) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> start_time;
    std::string is_triggered;
    bool stamped;  // set to the time of the first pass
  };
  const auto restored = static_cast<std::int64_t>(support::future_grid_fixture::START) - 5000;
  const std::vector<Case> cases{
      {"none", std::nullopt, "1", true},
      {"zero", 0, "1", true},
      {"a restored time stays", restored, "1", false},
      {"not triggered", std::nullopt, "0", false},
  };
  for (const Case& c : cases) {
    const auto now = static_cast<std::int64_t>(time.now());
    const std::optional<std::int64_t> expected = c.stamped ? std::optional<std::int64_t>(now) : c.start_time;
    bare_grid();
    ended = false;
    add_level("1", 140, 150, 1);
    grid->is_triggered = c.is_triggered;
    grid->trigger_type = "gt";
    grid->trigger_price = 1000;
    grid->start_time = c.start_time;
    start_loop();
    pass(150);
    pass(150);
    EXPECT_EQ(grid->start_time, expected) << c.name;
    stop_loop();
  }
}

TEST_F(FutureGridLoopTest, WithoutTheCheckStateTheTriggerIsNotWatched) {
  for (const bool check_state : {true, false}) {
    bare_grid();
    channel->logs.clear();
    ended = false;
    add_level("1", 140, 150, 1);
    grid->is_triggered = "0";
    grid->trigger_type = "gt";
    grid->trigger_price = 140;
    grid->create_time = static_cast<std::int64_t>(time.now()) - 100;
    grid->is_check_state = check_state;
    start_loop();
    pass(150);
    pass(150);
    EXPECT_EQ(grid->is_triggered, check_state ? "1" : "0") << check_state;
    // The loop still reports either way.
    EXPECT_EQ(profit_reports(), 1u) << check_state;
    stop_loop();
  }
}

TEST_F(FutureGridLoopTest, BeforeAnyPriceNothingIsValuedOrStopped) {
  // A short grid whose take-profit lies below every real price: a price of 0
  // taken for the market would reach it at once.
  bare_grid("short");
  add_level("1", 140, 150, 1, "s");
  grid->last_price = 0;
  grid->profit_price = 120;
  start_loop();
  for (int i = 0; i < 4; ++i) advance(0.5);
  EXPECT_TRUE(grid->core.run_state);
  EXPECT_EQ(grid->strategy_status, "running");
  EXPECT_EQ(profit_reports(), 0u);
  EXPECT_TRUE(logs_of_key("gridPriceNormal").empty());
  // The first real price is reported at once.
  pass(150);
  EXPECT_EQ(profit_reports(), 1u);
  stop_loop();
}

TEST_F(FutureGridLoopTest, AnErrorInAPassStopsTheGridOnceAndEndsTheLoop) {
  runner = std::make_shared<FailingRunner>();
  bare_grid();
  add_level("1", 140, 150, 1);
  // The trigger fires in the first pass, and reporting the start fails.
  grid->is_triggered = "0";
  grid->trigger_type = "gt";
  grid->trigger_price = 140;
  grid->create_time = static_cast<std::int64_t>(support::future_grid_fixture::START) - 100;
  start_loop();
  EXPECT_TRUE(grid->all_process.contains("check_ratio"));
  pass(150);
  pass(150);
  EXPECT_TRUE(ended) << "the loop ends before another pass";
  EXPECT_FALSE(grid->all_process.contains("check_ratio"));
  EXPECT_FALSE(grid->core.run_state);
  EXPECT_EQ(grid->strategy_status, "processError");
  EXPECT_EQ(grid->stop_msg_key, "processError");
  ASSERT_TRUE(grid->fail_message);
  EXPECT_EQ(grid->fail_message->rfind("程序内部错误 runner gone", 0), 0u) << *grid->fail_message;
  const std::vector<Json> errors = logs_of_key("processError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["log_type"], "processError");
  EXPECT_EQ(errors[0]["params"]["error"].get<std::string>().rfind("runner gone", 0), 0u);
  EXPECT_EQ(grid->stop_params, errors[0]["params"]);
}

}  // namespace
