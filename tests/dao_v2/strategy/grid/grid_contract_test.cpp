// What every grid owes the host and the runner, run unchanged against the
// spot grid and the USDT futures grid: a run's start and its one close
// report, pause and resume, the stop with and without its close-out, the
// throttled status record and the resent level record, placements whose
// answer was lost, and the failure of any step of the start or the exit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/strategy/grid/grid_common.h"
#include "support/grid_harness.h"

namespace {

namespace status = conf::strategy_status_constant;
using dao_v2::exchange::order_intent::Side;
using lib::Json;
using support::grid_harness::Answer;
using support::grid_harness::SlowChannel;

template <class Harness>
class GridContract : public Harness {
 protected:
  // A grid that waits for a trigger far above the price: it places nothing.
  Json waiting_params() const {
    Json params = this->params();
    params["triggerType"] = "gt";
    params["triggerPrice"] = 190;
    return params;
  }
  // The placements made since the first `from`.
  std::vector<dao_v2::exchange::order_intent::OrderIntent> placed_since(std::size_t from) const {
    return {this->dao->placed.begin() + static_cast<std::ptrdiff_t>(from), this->dao->placed.end()};
  }
  // A fresh grid trading at 150 whose opening buys above the market have filled and been taken up.
  void holding_grid() {
    this->priced_grid(this->params());
    this->start();
    this->advance(60);
    this->fill_buys({"o1", "o2", "o3", "o4"});
    this->advance(60);
  }
};

using Grids = ::testing::Types<support::grid_harness::SpotHarness, support::grid_harness::FutureHarness,
                               support::grid_harness::CoinHarness,
                               support::grid_harness::MarginHarness>;
struct GridName {
  template <class Harness>
  static std::string GetName(int) {
    return Harness::NAME;
  }
};
TYPED_TEST_SUITE(GridContract, Grids, GridName);

// ---- the run ----

TYPED_TEST(GridContract, ARunAnswersItsStartAndEndsWithOneCloseReportAfterItsFinalRecord) {
  this->priced_grid(this->params());
  std::vector<Json> records_at_close;
  this->runner->before_answer = [this, &records_at_close](const std::string& answer) {
    if (answer == "close") records_at_close = this->status_records();
  };
  this->start();
  this->advance(5);
  EXPECT_TRUE(this->grid->process_is_running);
  EXPECT_TRUE(this->grid->core.run_state);
  ASSERT_EQ(this->runner->start_responses.size(), 1u);
  EXPECT_EQ(this->runner->start_responses[0], (Json{{"strategy_status", "running"}}));
  EXPECT_EQ(this->client->ticker_subscribes, 1);
  ASSERT_EQ(this->client->trades.size(), 1u);
  // A fresh grid's first record goes at once, not after the interval.
  ASSERT_FALSE(this->status_records().empty());
  EXPECT_EQ(this->status_records()[0]["strategyStatus"], "running");
  EXPECT_FALSE(this->dao->placed.empty());

  // A second start while the run is active only answers again.
  this->run(this->grid->start(nullptr));
  EXPECT_EQ(this->runner->start_responses.size(), 2u);
  EXPECT_EQ(this->client->ticker_subscribes, 1);
  EXPECT_FALSE(this->grid->end);
  // Trades pushed on the stream reach the grid.
  this->run(this->client->trades[0](this->identifier(), this->trade_list({151})));
  EXPECT_FALSE(this->grid->cache_trade.empty());

  this->run(this->grid->close_process(Json{{"method", "stop"}}));
  this->advance(30);
  EXPECT_TRUE(this->started);
  EXPECT_TRUE(this->grid->end);
  EXPECT_FALSE(this->grid->process_is_running);
  EXPECT_TRUE(this->grid->all_process.empty());
  EXPECT_TRUE(this->grid->stop_time);
  EXPECT_TRUE(this->client->tickers.empty());
  EXPECT_TRUE(this->client->trades.empty());
  EXPECT_GE(this->order->closes, 1);
  // Every standing order was withdrawn.
  EXPECT_EQ(this->book->open_orders(), 0u);
  ASSERT_EQ(this->runner->close_responses.size(), 1u);
  EXPECT_TRUE(this->runner->close_responses[0].is_stop);
  EXPECT_EQ(this->runner->close_responses[0].stop_params, (Json{{"strategy_status", "cancelSuccess"}}));
  // The final record, forced past the throttle, was there before the close report.
  ASSERT_FALSE(records_at_close.empty());
  EXPECT_EQ(records_at_close.back()["strategyStatus"], "cancelSuccess");

  // Nothing keeps running: no sends, no orders, no lookups, and nobody else holds the grid.
  const std::size_t infos = this->channel->infos.size();
  const std::size_t logs = this->channel->logs.size();
  const std::size_t placed = this->dao->placed.size();
  const std::size_t calls = this->dao->calls.size();
  this->advance(600);
  EXPECT_EQ(this->channel->infos.size(), infos);
  EXPECT_EQ(this->channel->logs.size(), logs);
  EXPECT_EQ(this->dao->placed.size(), placed);
  EXPECT_EQ(this->dao->calls.size(), calls);
  EXPECT_EQ(this->runner->close_attempts, 1);
  EXPECT_EQ(this->grid.use_count(), 1);
}

// The exit's order as the host and the exchange see it: the orders are
// withdrawn, the last record goes out forced while the feeds are still held,
// then the feeds and the order object are released, and then the runner
// hears of the end.
TYPED_TEST(GridContract, AStopsLastRecordFollowsTheWithdrawalAndPrecedesTheReleases) {
  this->holding_grid();
  struct Sent {
    std::string kind;
    std::size_t open_orders;
    bool feeds_held;
  };
  std::vector<Sent> sent;
  this->channel->before_send = [this, &sent](const std::string& kind, const std::string& type) {
    if (kind == "info" && type != "gridInfo") return;
    sent.push_back({kind == "info" ? "record" : kind, this->book->open_orders(),
                    !this->client->tickers.empty() && !this->client->trades.empty()});
  };
  bool released_at_close = false;
  this->runner->before_answer = [this, &released_at_close](const std::string& answer) {
    if (answer == "close") {
      released_at_close = this->client->tickers.empty() && this->client->trades.empty() && this->order->closes >= 1;
    }
  };
  this->run(this->grid->close_process(Json{{"method", "stop"}}));
  this->advance(300);
  EXPECT_TRUE(this->started);
  std::size_t last_record = sent.size();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].kind == "record") last_record = i;
  }
  ASSERT_LT(last_record, sent.size()) << "no last record";
  EXPECT_EQ(sent[last_record].open_orders, 0u);
  EXPECT_TRUE(sent[last_record].feeds_held);
  // A close warning follows the record before the releases too (the final
  // profit record is handed off and may come later, before the close report).
  for (std::size_t i = last_record; i < sent.size(); ++i) {
    if (sent[i].kind == "warning") EXPECT_TRUE(sent[i].feeds_held);
  }
  EXPECT_TRUE(released_at_close);
  ASSERT_EQ(this->runner->close_responses.size(), 1u);
}

TYPED_TEST(GridContract, AWaitingGridAnswersAndEndsWithItsWaitingStatus) {
  struct Case {
    std::string name;
    bool stop;  // else a pause
    bool is_stop;
    std::string status;
  };
  for (const Case& c : std::vector<Case>{{"stop", true, true, "canceled"}, {"pause", false, false, "waitTrigger"}}) {
    SCOPED_TRACE(c.name);
    this->renew();
    this->priced_grid(this->waiting_params());
    this->start();
    this->advance(5);
    ASSERT_EQ(this->runner->start_responses.size(), 1u);
    EXPECT_EQ(this->runner->start_responses[0], (Json{{"strategy_status", "waitTrigger"}}));
    if (c.stop) {
      this->run(this->grid->close_process(Json{{"method", "stop"}}));
    } else {
      this->run(this->grid->pause(nullptr));
    }
    this->advance(30);
    EXPECT_TRUE(this->started);
    EXPECT_TRUE(this->dao->placed.empty());
    ASSERT_EQ(this->runner->close_responses.size(), 1u);
    EXPECT_EQ(this->runner->close_responses[0].is_stop, c.is_stop);
    EXPECT_EQ(this->runner->close_responses[0].stop_params, (Json{{"strategy_status", c.status}}));
  }
}

TYPED_TEST(GridContract, AnInitialiseOnlyCommandWindsUpAGridThatNeverTraded) {
  this->priced_grid(this->params());
  this->start(Json{{"method", "init_and_stop"}});
  this->advance(30);
  EXPECT_TRUE(this->started);
  EXPECT_EQ(this->grid->last_method, "init_and_stop");
  EXPECT_TRUE(this->runner->start_responses.empty());
  EXPECT_EQ(this->client->ticker_subscribes, 1);
  EXPECT_EQ(this->client->ticker_releases, 1);
  EXPECT_TRUE(this->dao->placed.empty());
  EXPECT_TRUE(this->grid->stop_time);
  ASSERT_EQ(this->runner->close_responses.size(), 1u);
  EXPECT_TRUE(this->runner->close_responses[0].is_stop);
}

TYPED_TEST(GridContract, AnInitialiseOnlyCommandBesideARunLeavesTheExitToThatRun) {
  this->priced_grid(this->waiting_params());
  this->start();
  this->advance(5);
  this->run(this->grid->start(Json{{"method", "init_and_stop"}}));
  EXPECT_FALSE(this->grid->core.run_state);
  EXPECT_TRUE(this->grid->is_exit);
  EXPECT_TRUE(this->runner->close_responses.empty());
  this->advance(30);
  EXPECT_TRUE(this->started);
  EXPECT_EQ(this->client->ticker_subscribes, 1);
  EXPECT_EQ(this->runner->close_responses.size(), 1u);
}

TYPED_TEST(GridContract, WithoutARunnerTheRunStillEnds) {
  this->priced_grid(this->waiting_params());
  this->grid->master.reset();
  this->start();
  this->advance(5);
  this->run(this->grid->close_process(nullptr));
  this->advance(30);
  EXPECT_TRUE(this->started);
  EXPECT_TRUE(this->grid->end);
  EXPECT_TRUE(this->runner->start_responses.empty());
  EXPECT_TRUE(this->runner->close_responses.empty());
}

TYPED_TEST(GridContract, TheGridsOwnEndsAnswerWithTheirReason) {
  struct Case {
    std::string name;
    std::function<void(typename TypeParam::Grid&)> end;
    Json report;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases{
      {"an order cancelled by hand", [this](auto& g) { this->run(g.cancel_by_user()); },
       Json{{"strategy_status", "exitByCancelOrder"}}, {"cancelOrder"}},
      {"a failure stop",
       [](auto& g) { g.process_fail("symbolNotExist", "币对不存在", Json{{"symbol", "BTCUSDT"}}); },
       Json{{"error", true}, {"strategy_status", "symbolNotExist"}, {"params", {{"symbol", "BTCUSDT"}}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->renew();
    this->priced_grid(this->waiting_params());
    this->start();
    this->advance(5);
    c.end(*this->grid);
    this->advance(30);
    EXPECT_TRUE(this->grid->end);
    EXPECT_TRUE(this->grid->stop_by_self == true);
    std::vector<std::string> warnings;
    for (const auto& sent : this->channel->warnings) warnings.push_back(sent.data.value("warningKey", ""));
    EXPECT_EQ(warnings, c.warnings);
    ASSERT_EQ(this->runner->close_responses.size(), 1u);
    EXPECT_TRUE(this->runner->close_responses[0].is_stop);
    EXPECT_EQ(this->runner->close_responses[0].stop_params, c.report);
  }
}

TYPED_TEST(GridContract, TheExitWaitsForEveryProcessToEnd) {
  this->priced_grid(this->waiting_params());
  this->start();
  this->advance(5);
  this->grid->all_process.insert("held");
  this->run(this->grid->close_process(nullptr));
  this->advance(60);
  EXPECT_FALSE(this->grid->end);
  EXPECT_TRUE(this->runner->close_responses.empty());
  this->grid->all_process.erase("held");
  this->advance(10);
  EXPECT_TRUE(this->grid->end);
  EXPECT_EQ(this->runner->close_responses.size(), 1u);
}

// ---- the main loop's quiet passes ----

// A main-loop pass with nothing to wait for or send is done where its pause
// ends. Over inside, stale, outside and no-price stretches each such pass
// must leave the grid and what the host got exactly as the full pass does,
// and every pass that sends or fetches must be left to the full pass.
TYPED_TEST(GridContract, AQuietPassLeavesTheGridAsTheFullPassWould) {
  namespace grid_common = dao_v2::strategy::grid::grid_common;
  struct Step {
    double advance;  // seconds before the pass
    double price;    // the ticker pushed before it; 0: none
    int times;
  };
  // Inside for 40 s (status repeats, a profit report), then a ticker that goes
  // stale, then above the range long enough to warn, then back inside.
  const std::vector<Step> script = {{0.5, 150, 80}, {0.5, 0, 4}, {30, 0, 3}, {0.5, 150, 2},
                                    {100, 230, 20}, {0.5, 230, 4}, {0.5, 150, 10}};
  const auto play = [this, &script](bool quiet_first, int& quiet) {
    this->renew();
    this->placing_grid();
    auto& g = *this->grid;
    g.is_triggered = "1";
    g.is_check_state = true;
    // A neutral futures grid watches its own stops every pass.
    if constexpr (requires { g.order_type; }) g.order_type = conf::constant_config::ORDER_LONG;
    this->buying_level("1", 120, 1);
    this->push_ticker(150);
    grid_common::MainTimers c(g.core);
    // Times from the play's start: the second play runs later on the same clock.
    const double t0 = std::floor(this->time.now());
    const auto at = [t0](double time) { return time - t0; };
    std::vector<Json> seen;
    for (const Step& step : script) {
      for (int i = 0; i < step.times; ++i) {
        this->advance(step.advance);
        if (step.price > 0) this->push_ticker(step.price);
        if (quiet_first && grid_common::quiet_pass(g, c)) {
          ++quiet;
        } else {
          this->run(grid_common::main_pass(this->grid, c));
          this->run(grid_common::lay_out(g));
        }
        seen.push_back(Json{{"exceed", {at(static_cast<double>(g.exceed_up_time)),
                                        at(static_cast<double>(g.exceed_down_time)), g.exceed_up_status,
                                        g.exceed_down_status}},
                            {"status", {g.last_price_warning_status.value_or(""), at(g.last_price_warning_send_time),
                                        at(g.exceed_limit_log_send_time)}},
                            {"price", {g.last_price, at(g.last_ticker_time), g.can_move}},
                            {"start", at(static_cast<double>(g.start_time.value_or(0)))},
                            {"window", {g.max_order_number, g.min_order_number}},
                            {"timers", {c.reported, c.report.due(), c.trend.due(), c.check.due()}},
                            {"host", {this->channel->logs.size(), this->channel->warnings.size(),
                                      this->channel->infos.size()}}});
      }
    }
    return seen;
  };
  int quiet = 0;
  int none = 0;
  const std::vector<Json> full = play(false, none);
  const std::vector<Json> mixed = play(true, quiet);
  ASSERT_EQ(full.size(), mixed.size());
  for (std::size_t i = 0; i < full.size(); ++i) ASSERT_EQ(mixed[i], full[i]) << "pass " << i;
  // Most passes were quiet; the ones that sent, fetched or warned were not.
  EXPECT_GT(quiet, 80);
  EXPECT_LT(quiet, static_cast<int>(full.size()) - 10);
  // The script did reach each kind of pass the quiet one must leave alone.
  EXPECT_GT(full.back()["host"][0].get<int>(), 2);
  EXPECT_GT(full.back()["host"][1].get<int>(), 0);

  // A take-profit or a stop-loss the price has not reached is looked at on the candles: never quiet.
  for (const bool profit : {true, false}) {
    auto& g = *this->grid;
    g.profit_price = std::nullopt;
    g.loss_price = std::nullopt;
    if (profit) {
      g.profit_price = 400;
    } else {
      g.loss_price = 50;
    }
    // No report is due: only the watched price keeps the pass from being quiet.
    grid_common::MainTimers c(g.core);
    c.reported = true;
    this->push_ticker(150);
    EXPECT_FALSE(grid_common::quiet_pass(g, c)) << profit;
  }
}

// ---- pause and resume ----

TYPED_TEST(GridContract, APauseKeepsTheOrdersAndAResumeTradesAgain) {
  this->priced_grid(this->params());
  this->start();
  this->advance(60);
  const std::size_t open = this->book->open_orders();
  const std::size_t cancels = this->cancels();
  ASSERT_GT(open, 0u);
  this->run(this->grid->pause(nullptr));
  EXPECT_TRUE(this->order->is_stopping);
  this->advance(30);
  EXPECT_TRUE(this->started);
  EXPECT_TRUE(this->grid->end);
  EXPECT_FALSE(this->grid->is_exit);
  EXPECT_FALSE(this->grid->stop_time);
  EXPECT_TRUE(this->channel->warnings.empty());
  EXPECT_TRUE(this->client->tickers.empty());
  EXPECT_TRUE(this->client->trades.empty());
  // The orders stay on the exchange and in the levels.
  EXPECT_EQ(this->cancels(), cancels);
  EXPECT_EQ(this->book->open_orders(), open);
  ASSERT_EQ(this->runner->close_responses.size(), 1u);
  EXPECT_FALSE(this->runner->close_responses[0].is_stop);
  EXPECT_EQ(this->runner->close_responses[0].stop_params, (Json{{"strategy_status", "running"}}));
  // The host keeps a record it can resume from.
  ASSERT_FALSE(this->status_records().empty());
  EXPECT_EQ(this->status_records().back()["strategyStatus"], "running");
  // Paused, the grid trades no more.
  const std::size_t placed = this->dao->placed.size();
  this->advance(600);
  EXPECT_EQ(this->dao->placed.size(), placed);

  // The buy nearest the market filled meanwhile; the same grid, run again,
  // takes it up and sends the level's sell.
  this->fill_buys({"o1"});
  this->start();
  this->advance(60);
  EXPECT_FALSE(this->order->is_stopping);
  EXPECT_TRUE(this->grid->core.run_state);
  EXPECT_EQ(this->client->ticker_subscribes, 2);
  bool sold = false;
  for (const auto& intent : this->placed_since(placed)) sold = sold || intent.side == Side::sell;
  EXPECT_TRUE(sold);
  this->run(this->grid->close_process(nullptr));
  this->advance(30);
  EXPECT_TRUE(this->started);
  EXPECT_EQ(this->runner->close_responses.size(), 2u);
}

// ---- the stop and its close-out ----

TYPED_TEST(GridContract, AStopWithdrawsEveryOrderAndClosesOutOnlyWhenAskedTo) {
  for (const bool close_out : {false, true}) {
    SCOPED_TRACE(close_out ? "with the close-out" : "without the close-out");
    this->renew();
    this->holding_grid();
    const double held = this->holding();
    ASSERT_GT(held, 0);
    // Whatever the close-out sends fills at once.
    this->book->fill_on_place = true;
    const std::size_t placed = this->dao->placed.size();
    this->run(this->grid->close_process(Json{{"method", "stop"}, {"sellWhenStopped", close_out ? 1 : 0}}));
    this->advance(120);
    EXPECT_TRUE(this->started);
    EXPECT_EQ(this->book->open_orders(), 0u);
    ASSERT_EQ(this->runner->close_responses.size(), 1u);
    EXPECT_EQ(this->runner->close_responses[0].stop_params, (Json{{"strategy_status", "cancelSuccess"}}));
    const auto sent = this->placed_since(placed);
    if (!close_out) {
      EXPECT_TRUE(sent.empty());
      EXPECT_DOUBLE_EQ(this->holding(), held);
      continue;
    }
    ASSERT_FALSE(sent.empty());
    for (const auto& intent : sent) EXPECT_EQ(intent.side, Side::sell);
    EXPECT_NEAR(this->holding(), 0, 1e-9);
  }
}

// ---- the runner's commands: they move flags and the status, the run acts on them ----

TYPED_TEST(GridContract, AStopCommandReadsTheCloseOutChoice) {
  struct Case {
    Json params;
    std::string expected;
  };
  std::vector<Case> cases{{nullptr, "0"}, {Json{{"method", "stop"}}, "0"}, {Json::array({1}), "0"}};
  for (const auto& [sell, expected] : std::vector<std::pair<Json, std::string>>{
           {1, "1"}, {1.0, "1"}, {true, "1"}, {"1", "1"}, {0, "0"}, {"0", "0"}, {false, "0"}, {"true", "0"}, {2, "0"}}) {
    cases.push_back({Json{{"method", "stop"}, {"sellWhenStopped", sell}}, expected});
  }
  this->routine_grid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    this->grid->sell_when_stopped = "1";
    this->grid->core.run_state = true;
    this->run(this->grid->close_process(c.params));
    EXPECT_EQ(this->grid->sell_when_stopped, c.expected);
    EXPECT_FALSE(this->grid->core.run_state);
    EXPECT_TRUE(this->grid->is_exit);
    EXPECT_TRUE(this->order->is_stopping);
  }
  // The grid's own stop (take-profit, stop-loss) keeps the configured choice and the last method.
  this->grid->sell_when_stopped = "1";
  this->grid->last_method = "start";
  this->run(this->grid->close_process(Json{{"sellWhenStopped", 0}}, true));
  EXPECT_EQ(this->grid->sell_when_stopped, "1");
  EXPECT_EQ(this->grid->last_method, "start");
}

TYPED_TEST(GridContract, EachCommandMovesItsFlagsAndStatus) {
  using Grid = typename TypeParam::Grid;
  struct Case {
    std::string name;
    std::string status_before;
    std::function<asio::awaitable<void>(Grid&)> command;
    bool run_state;
    bool is_exit;
    bool stopping;
    std::string status_after;
  };
  const Json stop{{"method", "stop"}};
  const std::vector<Case> cases = {
      {"stop while waiting", "waitTrigger", [stop](Grid& g) { return g.close_process(stop); }, false, true, true,
       "canceled"},
      {"stop while running", "running", [](Grid& g) { return g.close_process(nullptr); }, false, true, true,
       "cancelSuccess"},
      {"pause", "running", [](Grid& g) { return g.pause(nullptr); }, false, false, true, "running"},
      {"manual cancel", "running", [](Grid& g) { return g.cancel_by_user(); }, false, true, false,
       "exitByCancelOrder"},
      {"stop check", "running", [](Grid& g) { return g.stop_check(nullptr); }, true, false, false, "running"},
  };
  this->routine_grid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->grid->core.run_state = true;
    this->grid->is_exit = false;
    this->grid->is_check_state = true;
    this->order->is_stopping = false;
    this->grid->strategy_status = c.status_before;
    this->run(c.command(*this->grid));
    EXPECT_EQ(static_cast<bool>(this->grid->core.run_state), c.run_state);
    EXPECT_EQ(this->grid->is_exit, c.is_exit);
    EXPECT_EQ(this->order->is_stopping, c.stopping);
    EXPECT_EQ(this->grid->strategy_status, c.status_after);
  }
  EXPECT_FALSE(this->grid->is_check_state);
  EXPECT_EQ(this->grid->last_method, "stop");
  EXPECT_TRUE(this->grid->stop_by_self == true);
  // A stop and a pause decide the runner's answer apart.
  this->grid->strategy_status = "running";
  this->grid->last_method = std::nullopt;
  this->run(this->grid->pause(nullptr));
  EXPECT_FALSE(this->grid->check_stop());
  this->run(this->grid->close_process(stop));
  EXPECT_TRUE(this->grid->check_stop());
}

TYPED_TEST(GridContract, AStatusEndsTheRunOrOnlyPausesIt) {
  struct Case {
    std::string status;
    std::optional<std::string> method;
    bool ends;
    std::optional<std::string> reason;  // stop_msg_key afterwards; it was "earlier"
  };
  const std::vector<Case> cases = {
      // An account failure ends the run only when the user's last word was a stop.
      {"keyError", "stop", true, "keyError"},
      {"keyInvalid", "init_and_stop", true, "keyInvalid"},
      {"needLogin", "stop", true, "needLogin"},
      {"needLogin", "init_and_stop", true, "needLogin"},
      {"keyInvalid", "start", false, "earlier"},
      {"keyError", std::nullopt, false, "earlier"},
      {"needLogin", "pause", false, "earlier"},
      {"", "stop", false, "earlier"},
      {"", std::nullopt, false, "earlier"},
      {"waitTrigger", "stop", false, "earlier"},
      {"running", std::nullopt, false, "earlier"},
      {"cancelSuccess", std::nullopt, true, "earlier"},
      {"processError", "pause", true, "earlier"},
      {"processError", std::nullopt, true, "earlier"},
      {"exitByCancelOrder", std::nullopt, true, "earlier"},
      {"initFailed", std::nullopt, true, "earlier"},
  };
  this->routine_grid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + " " + c.method.value_or("none"));
    this->grid->strategy_status = c.status;
    this->grid->last_method = c.method;
    this->grid->stop_msg_key = "earlier";
    EXPECT_EQ(this->grid->check_stop(), c.ends);
    EXPECT_EQ(this->grid->stop_msg_key, c.reason);
  }
}

TYPED_TEST(GridContract, TheStartStatusFollowsTheTriggerUnlessOnlyInitialised) {
  struct Case {
    std::optional<std::string> method;
    std::string triggered;
    std::string status;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "1", "running"},
      {"start", "0", "waitTrigger"},
      {"init_and_stop", "1", "initFailed"},
  };
  this->routine_grid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.value_or("none"));
    this->grid->strategy_status = "initFailed";
    this->grid->last_method = c.method;
    this->grid->is_triggered = c.triggered;
    this->run(this->grid->init_strategy_status());
    EXPECT_EQ(this->grid->strategy_status, c.status);
  }
}

TYPED_TEST(GridContract, ATriggerStartsTheGridOnceAndTheStartAnswerCarriesOnlyAStartedStatus) {
  this->routine_grid();
  this->grid->is_triggered = "0";
  this->grid->strategy_status = std::string(status::TRIGGER);
  this->run(this->grid->trigger(nullptr));
  this->run(this->grid->trigger(nullptr));
  EXPECT_EQ(this->grid->is_triggered, "1");
  EXPECT_EQ(this->grid->strategy_status, status::RUNNING);
  ASSERT_EQ(this->runner->start_responses.size(), 1u);
  EXPECT_EQ(this->runner->start_responses[0], (Json{{"strategy_status", "running"}}));

  for (const std::string state : {"waitTrigger", "running", "processError", "cancelSuccess", ""}) {
    SCOPED_TRACE(state);
    this->runner->start_responses.clear();
    this->grid->strategy_status = state;
    this->run(this->grid->send_start_response());
    ASSERT_EQ(this->runner->start_responses.size(), 1u);
    Json expected = Json::object();
    if (state == "waitTrigger" || state == "running") expected["strategy_status"] = state;
    EXPECT_EQ(this->runner->start_responses[0], expected);
  }
}

// ---- the status record ----

TYPED_TEST(GridContract, OrdinaryRequestsWaitOutTheIntervalAndFoldIntoOneRecord) {
  this->routine_grid();
  this->grid->core.run_state = true;
  this->grid->post_send_info();
  this->advance(100);
  this->grid->post_send_info();
  this->grid->post_send_info();
  this->advance(150);
  EXPECT_TRUE(this->status_records().empty());
  // 300 s after construction, whose time the interval starts from.
  this->advance(51);
  EXPECT_EQ(this->status_records().size(), 1u);
  this->advance(10);
  EXPECT_EQ(this->status_records().size(), 1u);
  // An urgent request during the wait goes out at once and restarts the interval.
  this->grid->post_send_info();
  this->advance(20);
  const double urgent_at = this->time.now();
  this->grid->post_send_info(true);
  this->advance(0.5);
  EXPECT_EQ(this->status_records().size(), 2u);
  EXPECT_EQ(this->grid->core.status_sender.last_start(), std::llround(urgent_at * 1000));
  this->grid->core.run_state = false;
  this->advance(1);
  EXPECT_FALSE(this->grid->core.status_sender.busy());
}

TYPED_TEST(GridContract, TheSenderGoesRoundUntilTheHostHasTheLatestState) {
  struct Case {
    std::string name;
    double delay;
    int refusals;
    std::optional<double> second_at;  // a second request, that long after the first
    bool second_urgent;
    std::vector<double> attempts;  // seconds after the first
  };
  const std::vector<Case> cases = {
      {"urgent during a send: once more after a second's pause", 2, 0, 1, true, {0, 3}},
      {"ordinary during a send: once more after the interval", 2, 0, 1, false, {0, 300}},
      {"nothing during a send: once", 2, 0, std::nullopt, false, {0}},
      {"a failed send is tried again after the interval", 0, 1, std::nullopt, false, {0, 300}},
      {"or at once when an urgent request came in meanwhile", 0, 1, 0.5, true, {0, 1}},
  };
  this->routine_grid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slow = std::make_shared<SlowChannel>();
    slow->delay = c.delay;
    slow->refusals = c.refusals;
    this->grid->conn_dao = slow;
    this->grid->core.run_state = true;
    const double start = this->time.now();
    this->grid->post_send_info(true);
    if (c.second_at) {
      this->advance(*c.second_at);
      this->grid->post_send_info(c.second_urgent);
    }
    this->advance(400);
    std::vector<double> offsets;
    for (const double t : slow->times) offsets.push_back(t - start);
    EXPECT_EQ(offsets, c.attempts);
    // The host has one record in the end, refused sends or not.
    EXPECT_EQ(slow->of_type("gridInfo").size(), c.attempts.size() - static_cast<std::size_t>(c.refusals));
    this->grid->core.run_state = false;
    this->advance(2);
    EXPECT_FALSE(this->grid->core.status_sender.busy());
  }
}

TYPED_TEST(GridContract, GridsOfOneProcessSpaceTheirRecordsAndAStoppedGridSendsOnlyUrgentOnes) {
  this->routine_grid();
  auto slow = std::make_shared<SlowChannel>();
  auto other = std::make_shared<typename TypeParam::Grid>(Json::object(), this->runner, Json("grid-2"));
  other->conn_dao = slow;
  other->one_order = this->order;
  this->grid->conn_dao = slow;
  this->grid->core.run_state = true;
  other->core.run_state = true;
  this->advance(300);
  this->grid->post_send_info();
  other->post_send_info();
  this->advance(5);
  ASSERT_EQ(slow->times.size(), 2u);
  EXPECT_GT(slow->times[1] - slow->times[0], 0.9);
  other->core.run_state = false;

  this->grid->conn_dao = this->channel;
  this->grid->core.run_state = false;
  this->advance(400);
  this->grid->post_send_info();
  this->advance(5);
  EXPECT_TRUE(this->channel->infos.empty());
  EXPECT_FALSE(this->grid->core.status_sender.busy());
  this->grid->strategy_status = "cancelSuccess";
  this->run(this->grid->send_info(true, true));
  ASSERT_EQ(this->channel->infos.size(), 1u);
  EXPECT_EQ(this->channel->infos[0].data["strategyStatus"], "cancelSuccess");
}

TYPED_TEST(GridContract, ALevelRecordNotTakenIsResentUnchangedUntilTheGridStops) {
  this->routine_grid();
  auto slow = std::make_shared<SlowChannel>();
  slow->refusals = 2;
  this->grid->conn_dao = slow;
  this->grid->core.run_state = true;
  auto level = std::make_shared<typename TypeParam::Level>();
  level->id = "3";
  const double start = this->time.now();
  this->run(this->grid->send_order_info(level));
  ASSERT_EQ(slow->attempts.size(), 3u);
  EXPECT_EQ(slow->attempts[0], slow->attempts[2]);
  EXPECT_EQ(slow->times.back() - start, 2);
  EXPECT_EQ(slow->of_type("gridOrderInfo").size(), 1u);
  // After the stop one failure ends the attempts.
  slow->attempts.clear();
  slow->refusals = 5;
  this->grid->core.run_state = false;
  this->run(this->grid->send_order_info(level));
  EXPECT_EQ(slow->attempts.size(), 1u);
}

// ---- placements whose answer was lost ----

TYPED_TEST(GridContract, APlacementWhoseAnswerWasLostIsFoundByItsClientIdAndNotPlacedTwice) {
  for (const Answer answer : {Answer::whole, Answer::client_id_only}) {
    SCOPED_TRACE(answer == Answer::whole ? "answered" : "answer lost");
    this->renew();
    this->placing_grid();
    this->book->answer = answer;
    const auto level = this->buying_level("1", 100, 1);
    this->run(this->grid->update_bid("1"));
    EXPECT_EQ(level->bid_order_id, "o1");
    EXPECT_EQ(this->dao->count("by_client_id") > 0, answer == Answer::client_id_only);
    // The level works the order it has: no second one.
    this->run(this->grid->update_bid("1"));
    EXPECT_EQ(this->dao->placed.size(), 1u);
    EXPECT_TRUE(this->grid->all_order_lock.empty());
  }
}

TYPED_TEST(GridContract, APlacementNobodyKnowsHoldsTheLevelBackForThirtySeconds) {
  this->placing_grid();
  this->book->answer = Answer::none;
  const auto level = this->buying_level("1", 100, 1);
  this->run(this->grid->update_bid("1"));
  ASSERT_EQ(this->dao->placed.size(), 1u);
  EXPECT_EQ(level->bid_create_time, std::optional<std::int64_t>(this->grid->core.clocks.steady_seconds()));
  EXPECT_TRUE(level->bid_order_id.empty());

  this->book->answer = Answer::whole;
  this->advance(29);
  this->run(this->grid->update_bid("1"));
  EXPECT_EQ(this->dao->placed.size(), 1u);
  this->advance(1);
  this->run(this->grid->update_bid("1"));
  EXPECT_EQ(this->dao->placed.size(), 2u);
  EXPECT_FALSE(level->bid_create_time);
  EXPECT_EQ(level->bid_order_id, "o2");
}

// ---- failures of the start and the exit ----

TYPED_TEST(GridContract, AFailingStartStepEndsTheRunAsAnErrorStop) {
  struct Case {
    std::string name;
    std::function<void()> fail;
    bool fails_the_run;
  };
  const std::vector<Case> cases{
      {"the order object's restart", [this] { this->order->restart_fails = true; }, true},
      {"the ticker subscription", [this] { this->client->ticker_fails = true; }, true},
      {"the trade subscription", [this] { this->client->trade_fails = true; }, !TypeParam::TRADES_OPTIONAL},
      {"the start answer",
       [this] {
         this->runner->before_answer = [](const std::string& answer) {
           if (answer == "start") throw std::runtime_error("runner gone");
         };
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->renew();
    this->priced_grid(this->waiting_params());
    c.fail();
    const int closes = this->order->closes;
    this->start();
    this->advance(120);
    if (!c.fails_the_run) {
      // The grid runs without what failed.
      EXPECT_TRUE(this->grid->process_is_running);
      EXPECT_EQ(this->runner->start_responses.size(), 1u);
      this->run(this->grid->close_process(nullptr));
      this->advance(30);
    }
    EXPECT_TRUE(this->started);
    EXPECT_FALSE(this->grid->process_is_running);
    EXPECT_TRUE(this->grid->end);
    EXPECT_GT(this->order->closes, closes);
    EXPECT_TRUE(this->client->tickers.empty());
    EXPECT_TRUE(this->client->trades.empty());
    ASSERT_EQ(this->runner->close_responses.size(), 1u);
    EXPECT_TRUE(this->runner->close_responses[0].is_stop);
    const Json& report = this->runner->close_responses[0].stop_params;
    if (!c.fails_the_run) {
      EXPECT_EQ(report, (Json{{"strategy_status", "canceled"}}));
      continue;
    }
    EXPECT_EQ(this->grid->strategy_status, status::PROCESS_ERROR);
    EXPECT_TRUE(this->grid->is_exit);
    EXPECT_TRUE(this->grid->stop_time);
    EXPECT_EQ(report["error"], true);
    EXPECT_EQ(report["strategy_status"], "processError");
    EXPECT_TRUE(report["params"].contains("error"));
    // The host is told of the failure as well.
    EXPECT_GE(this->logs_of_key("processError"), 1u);
  }
}

TYPED_TEST(GridContract, AFailingExitStepIsLoggedAndTheRestOfTheExitRuns) {
  struct Case {
    std::string name;
    bool pause;  // the exit of a pause, else of a stop with the close-out
    std::function<void()> fail;
    bool releases_ticker = true;
    bool releases_trades = true;
    bool reports = true;  // the close report reaches the runner
  };
  const std::vector<Case> cases{
      {"the cancel-all", false, [this] { this->order->dao = nullptr; }},
      {"the close-out",
       false,
       [this] {
         // Weakly: the book belongs to the order object, which must not hold itself.
         std::weak_ptr order = this->order;
         this->book->after_booking = [order] {
           if (const auto held = order.lock()) held->dao = nullptr;
         };
       }},
      {"the ticker release", false, [this] { this->client->ticker_release_fails = true; }, false},
      {"the ticker release of a pause", true, [this] { this->client->ticker_release_fails = true; }, false},
      {"the trade release", false, [this] { this->client->trade_release_fails = true; }, true, false},
      {"the order object's close", false, [this] { this->order->close_fails = true; }},
      {"the close report",
       false,
       [this] {
         this->runner->before_answer = [](const std::string& answer) {
           if (answer == "close") throw std::runtime_error("runner gone");
         };
       },
       true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->renew();
    this->holding_grid();
    this->book->fill_on_place = true;
    c.fail();
    if (c.pause) {
      this->run(this->grid->pause(nullptr));
    } else {
      this->run(this->grid->close_process(Json{{"method", "stop"}, {"sellWhenStopped", 1}}));
    }
    this->advance(300);
    EXPECT_TRUE(this->started);
    EXPECT_FALSE(this->grid->process_is_running);
    EXPECT_TRUE(this->grid->end);
    // A failed exit ends the grid for good, whatever began it.
    EXPECT_EQ(this->grid->strategy_status, status::PROCESS_ERROR);
    EXPECT_TRUE(this->grid->is_exit);
    EXPECT_TRUE(this->grid->stop_time);
    EXPECT_GE(this->logs_of_key("processError"), 1u);
    // The steps after the failing one still ran.
    EXPECT_EQ(this->client->tickers.empty(), c.releases_ticker);
    EXPECT_EQ(this->client->trades.empty(), c.releases_trades);
    EXPECT_GE(this->order->closes, 1);
    // The close report is tried exactly once.
    EXPECT_EQ(this->runner->close_attempts, 1);
    if (!c.reports) {
      EXPECT_TRUE(this->runner->close_responses.empty());
      continue;
    }
    ASSERT_EQ(this->runner->close_responses.size(), 1u);
    const Json& report = this->runner->close_responses[0].stop_params;
    EXPECT_TRUE(this->runner->close_responses[0].is_stop);
    EXPECT_EQ(report["error"], true);
    EXPECT_EQ(report["strategy_status"], "processError");
    EXPECT_TRUE(report["params"].contains("error"));
  }
}

TYPED_TEST(GridContract, ARecordTheHostRefusesInTheExitFailsNothing) {
  for (const std::string refused : {"info:gridInfo", "log:profitInfo", "warning:gridWarning"}) {
    SCOPED_TRACE(refused);
    this->renew();
    this->holding_grid();
    this->book->fill_on_place = true;
    this->channel->before_send = [refused](const std::string& kind, const std::string& type) {
      if (kind + ":" + type == refused) throw std::runtime_error("refused");
    };
    this->run(this->grid->close_process(Json{{"method", "stop"}, {"sellWhenStopped", 1}}));
    this->advance(300);
    EXPECT_TRUE(this->grid->end);
    EXPECT_TRUE(this->client->tickers.empty());
    EXPECT_TRUE(this->client->trades.empty());
    EXPECT_EQ(this->runner->close_attempts, 1);
    ASSERT_EQ(this->runner->close_responses.size(), 1u);
    EXPECT_EQ(this->runner->close_responses[0].stop_params, (Json{{"strategy_status", "cancelSuccess"}}));
    this->channel->before_send = nullptr;
  }
}

}  // namespace
