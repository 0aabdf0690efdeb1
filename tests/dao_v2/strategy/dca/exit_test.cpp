// The exit rules of the spot DCA (stop-loss, maximum holding period, price
// terminate condition) and the sale at a falling price they end with.
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;
using support::spot_dca_fixture::ExitDcaFixture;
using support::spot_dca_fixture::ScriptedExitDca;

enum class Rule { loss, max_hold, price_terminate };

struct Candle {
  std::int64_t at;  // seconds from the first fill
  double high;
  double low;
};

struct ExitCase {
  const char* name;
  Rule rule;
  // The ticker, stamped `ticker_at` seconds from the first fill.
  std::optional<double> ticker;
  std::int64_t ticker_at;
  std::vector<Candle> candles;
  // The rule's settings on the round of 0.1 BTC at an average of 100.
  std::function<void(ScriptedExitDca&)> settings;
  // The first sale step's price; none: the rule stays quiet.
  std::optional<double> sells_from;
  const char* close_type;
  const char* status_after;
  bool stops;
};

void loss_of_5_percent(ScriptedExitDca& s) { s.loss_ratio = 0.05; }
void hold_an_hour(ScriptedExitDca& s) {
  s.max_hold_period = 3600;
  s.open_order_time = static_cast<std::int64_t>(support::spot_dca_fixture::START) - 3600;
}
std::function<void(ScriptedExitDca&)> terminate_at(std::string type, double trigger) {
  return [type, trigger](ScriptedExitDca& s) {
    s.terminate_condition_type = type;
    s.terminate_trigger_price = trigger;
  };
}
template <class... F>
std::function<void(ScriptedExitDca&)> both(F... steps) {
  return [=](ScriptedExitDca& s) { (steps(s), ...); };
}
void no_fill_time(ScriptedExitDca& s) { s.finish_orders["1"]["first"].erase("time"); }

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ExitCase>& exit_cases() {
  static const std::vector<ExitCase> cases{
      // Average 100, 5 percent: the line is 95.00.
      {"LossTickerAtTheLine", Rule::loss, 95.0, 1, {}, loss_of_5_percent, 94.52, "loss", "running", false},
      {"LossTickerAboveTheLine", Rule::loss, 95.01, 1, {}, loss_of_5_percent, std::nullopt, "", "running", false},
      {"LossTickerOfTheFillSecond", Rule::loss, 94, 0, {}, loss_of_5_percent, std::nullopt, "", "running", false},
      {"LossCandleOfTheFillSecond", Rule::loss, 94, 0, {{0, 96, 94.5}}, loss_of_5_percent, 94.02, "loss", "running",
       false},
      {"LossLastCandleUnderTheLine",
       Rule::loss,
       96,
       1,
       {{60, 96, 94}, {120, 96, 94.8}},
       loss_of_5_percent,
       94.32,
       "loss",
       "running",
       false},
      {"LossWithoutFillTime", Rule::loss, 90, 1, {{60, 96, 90}}, both(loss_of_5_percent, no_fill_time), std::nullopt,
       "", "running", false},
      {"LossBeforeTheTakeProfit", Rule::loss, 90, 1, {},
       both(loss_of_5_percent, [](ScriptedExitDca& s) { s.create_profit = "0"; }), std::nullopt, "", "running",
       false},
      {"LossCandleLowOfZeroIsNoPrice", Rule::loss, 96, 1, {{60, 96, 0}}, loss_of_5_percent, std::nullopt, "",
       "running", false},
      {"LossTickerOfZeroIsNoPrice", Rule::loss, 0, 1, {}, loss_of_5_percent, std::nullopt, "", "running", false},
      {"LossThenStop", Rule::loss, 95.0, 1, {},
       both(loss_of_5_percent, [](ScriptedExitDca& s) { s.loss_exit = "1"; }), 94.52, "loss", "lossSuccess", true},

      {"HoldExactlyThePeriod", Rule::max_hold, 102, 1, {}, hold_an_hour, 101.49, "maxHoldPeriod", "running", false},
      {"HoldASecondShort", Rule::max_hold, 102, 1, {},
       both(hold_an_hour, [](ScriptedExitDca& s) { s.open_order_time += 1; }), std::nullopt, "", "running", false},
      // No price after the refresh: from the average, 100.05.
      {"HoldWithoutPrice", Rule::max_hold, std::nullopt, 1, {},
       both(hold_an_hour, [](ScriptedExitDca& s) { s.total_trade = 10.005; }), 99.54, "maxHoldPeriod", "running",
       false},
      {"HoldWithoutPosition", Rule::max_hold, 102, 1, {},
       both(hold_an_hour, [](ScriptedExitDca& s) { s.total_sheet = 0; }), std::nullopt, "", "running", false},

      {"UpTickerAtTheTrigger", Rule::price_terminate, 50000, 1, {}, terminate_at("price_up", 50000), 49750,
       "priceTerminate", "finished", true},
      {"DownTickerAtTheTrigger", Rule::price_terminate, 50000, 1, {}, terminate_at("price_down", 50000), 49750,
       "priceTerminate", "finished", true},
      {"UpCandleBeforeTheFill", Rule::price_terminate, 49999, 1, {{-60, 50001, 49000}},
       terminate_at("price_up", 50000), std::nullopt, "", "running", false},
      {"UpCandleWithoutFillTime", Rule::price_terminate, 49999, 1, {{-60, 50001, 49000}},
       both(terminate_at("price_up", 50000), no_fill_time), 49749, "priceTerminate", "finished", true},
      {"DownCandleLowOfZeroIsNoPrice", Rule::price_terminate, 50001, 1, {{60, 50002, 0}},
       terminate_at("price_down", 50000), std::nullopt, "", "running", false},
      {"CycleEndIsNotAPriceRule", Rule::price_terminate, 50000, 1, {}, terminate_at("current_cycle_end", 50000),
       std::nullopt, "", "running", false},
      {"AlreadyTriggered", Rule::price_terminate, 50000, 1, {},
       both(terminate_at("price_up", 50000), [](ScriptedExitDca& s) { s.terminate_triggered = true; }),
       std::nullopt, "", "running", false},
  };
  return cases;
}

class ExitRules : public ExitDcaFixture, public ::testing::WithParamInterface<ExitCase> {
 protected:
  void run_rule(Rule rule) {
    switch (rule) {
      case Rule::loss:
        run(exit->check_loss());
        break;
      case Rule::max_hold:
        run(exit->check_max_hold_period());
        break;
      case Rule::price_terminate:
        run(exit->check_price_terminate_condition());
        break;
    }
  }
};

// Which price or candle fires a rule, what is cancelled and sold under which
// close type, and the status the strategy is left with.
TEST_P(ExitRules, FireOrStayQuiet) {
  const ExitCase& c = GetParam();
  exit_dca();
  c.settings(*exit);
  const double held_before = exit->total_sheet;
  if (c.ticker) push_ticker(*c.ticker, static_cast<double>(OPEN + c.ticker_at) * 1000);
  for (const Candle& candle : c.candles) {
    candle_dao->candles.push_back(Json{{"time", OPEN + candle.at}, {"high", candle.high}, {"low", candle.low}});
  }
  take_profit_reads(0);
  // The whole position goes at the first step.
  exit->sell_fills = {0.1};

  run_rule(c.rule);

  EXPECT_EQ(exit->strategy_status, c.status_after);
  EXPECT_EQ(exit->stops.size(), c.stops ? 1u : 0u);
  if (!c.sells_from) {
    EXPECT_TRUE(exit->sells.empty());
    EXPECT_TRUE(exit->bookings.empty());
    EXPECT_TRUE(exit->ladder_cancels.empty());
    EXPECT_EQ(exit->order_profit_id, "tp-1");
    EXPECT_EQ(exit->total_sheet, held_before);
    return;
  }
  // The take-profit is withdrawn and booked under the rule's close type, then the ladder.
  ASSERT_GE(exit->bookings.size(), 2u);
  ASSERT_TRUE(exit->bookings[0].order);
  EXPECT_EQ(exit->bookings[0].order->order_id, "tp-1");
  EXPECT_EQ(exit->bookings[0].close_type, c.close_type);
  EXPECT_EQ(exit->ladder_cancels, std::vector<bool>{true});
  ASSERT_EQ(exit->sells.size(), 1u);
  EXPECT_EQ(exit->sells[0].close_type, c.close_type);
  EXPECT_EQ(exit->sells[0].price, c.sells_from);
  EXPECT_EQ(exit->bookings[1].close_type, c.close_type);
  EXPECT_EQ(exit->total_sheet, 0);
  EXPECT_EQ(exit->round_ends, 1);
  EXPECT_TRUE(exit->order_profit_id.is_null());
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitRules, ::testing::ValuesIn(exit_cases()),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

class ExitRuleEdges : public ExitDcaFixture {};

// The stop-loss keeps the line it computed, fired or not.
TEST_F(ExitRuleEdges, StopLossStoresItsLine) {
  exit_dca();
  exit->loss_ratio = 0.05;
  exit->total_trade = 10.3;  // average 103
  push_ticker(100, static_cast<double>(OPEN + 1) * 1000);
  run(exit->check_loss());
  EXPECT_DOUBLE_EQ(exit->loss_price, 97.85);
  EXPECT_TRUE(exit->sells.empty());
}

// With nothing held the terminate rule withdraws only the ladder, even while
// the order object is stopping, and ends the strategy once.
TEST_F(ExitRuleEdges, PriceTerminateWithoutPositionCancelsTheLadderOnly) {
  exit_dca();
  exit->total_sheet = 0;
  exit->total_amount = 0;
  exit->terminate_condition_type = "price_up";
  exit->terminate_trigger_price = 50000;
  push_ticker(50000, static_cast<double>(OPEN + 1) * 1000);
  run(exit->check_price_terminate_condition());
  EXPECT_EQ(exit->ladder_cancels, std::vector<bool>{false});
  EXPECT_TRUE(exit->sells.empty());
  EXPECT_TRUE(exit->terminate_triggered);
  EXPECT_EQ(exit->strategy_status, "finished");
  EXPECT_TRUE(exit->is_exit);
  run(exit->check_price_terminate_condition());
  EXPECT_EQ(exit->stops.size(), 1u);
  EXPECT_EQ(exit->ladder_cancels.size(), 1u);
}

// An error inside the holding-period rule is its own: logged, reported to the
// host as a program error, and the main loop goes on.
TEST_F(ExitRuleEdges, HoldPeriodErrorIsReportedNotRaised) {
  exit_dca();
  hold_an_hour(*exit);
  push_ticker(102, static_cast<double>(OPEN + 1) * 1000);
  take_profit_reads(0);
  exit->on_sell = [](ScriptedExitDca&) { throw std::runtime_error("sell refused"); };
  EXPECT_NO_THROW(run(exit->check_max_hold_period()));
  bool reported = false;
  for (const auto& sent : channel->logs) reported = reported || sent.data.dump().find("sell refused") != std::string::npos;
  EXPECT_TRUE(reported);
  EXPECT_FALSE(exit->is_exit);
}

// ---- the sale at a falling price ----

struct SaleCase {
  const char* name;
  double held;  // BTC at an average of 100
  std::vector<double> fills;
  bool places;
  bool no_minimums;
  // The step at which a stop arrives (1 = the first); 0: none.
  std::size_t stop_at;
  // The prices of the first steps, the number of steps, the ends of the round.
  std::vector<double> first_prices;
  std::size_t steps;
  int round_ends;
};

void PrintTo(const SaleCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SaleCase>& sale_cases() {
  static const std::vector<SaleCase> cases{
      {"PartialFillsUntilNothingIsLeft", 1, {0.3, 0.3, 0.4}, true, false, 0, {99.5, 99.0, 98.5}, 3, 1},
      // The take-profit had sold everything: the step's sell ends the round, and that is its only end.
      {"NothingLeftEndsTheRoundOnce", 0, {}, true, false, 0, {99.5}, 1, 1},
      {"NoMinimumsStopWhenSoldOut", 0.1, {0.1}, true, true, 0, {99.5}, 1, 1},
      {"StopLeavesTheRoundOpen", 1, {0.3, 0.3}, true, false, 2, {99.5, 99.0}, 2, 0},
  };
  return cases;
}

class DecreasingSale : public ExitDcaFixture, public ::testing::WithParamInterface<SaleCase> {};

TEST_P(DecreasingSale, Steps) {
  const SaleCase& c = GetParam();
  if (c.no_minimums) {
    figures.min_amount = std::nullopt;
    figures.min_cost = std::nullopt;
  }
  exit_dca();
  exit->order_profit_id = nullptr;
  exit->total_amount = exit->total_sheet = c.held;
  exit->total_trade = c.held * 100;
  exit->sell_fills.assign(c.fills.begin(), c.fills.end());
  exit->places_sells = c.places;
  const std::size_t stop_at = c.stop_at;
  exit->on_sell = [stop_at](ScriptedExitDca& s) {
    if (s.sells.size() == stop_at) s.core.run_state = false;
  };
  run(exit->close_position_with_decreasing_price(100, "loss"));
  ASSERT_EQ(exit->sells.size(), c.steps);
  for (std::size_t i = 0; i < c.first_prices.size(); ++i) {
    EXPECT_EQ(exit->sells[i].price, c.first_prices[i]) << "step " << i;
    EXPECT_EQ(exit->sells[i].close_type, "loss");
  }
  EXPECT_EQ(exit->round_ends, c.round_ends);
  EXPECT_EQ(exit->finish_number, c.round_ends);
  // No step order is left open.
  EXPECT_TRUE(exit->order_profit_id.is_null());
}

INSTANTIATE_TEST_SUITE_P(Cases, DecreasingSale, ::testing::ValuesIn(sale_cases()),
                         [](const ::testing::TestParamInfo<SaleCase>& info) { return std::string(info.param.name); });

// While no sell can be placed the price only steps down, 0.5 percent at a
// time cut to the pair's decimals, until what is held is worth less than the
// pair's minimum order.
TEST_F(ExitRuleEdges, UnplacedStepsWalkDownToThePairsMinimum) {
  exit_dca();
  exit->order_profit_id = nullptr;
  exit->places_sells = false;
  run(exit->close_position_with_decreasing_price(100, "maxHoldPeriod"));
  ASSERT_GE(exit->sells.size(), 6u);
  const std::vector<double> first{99.5, 99.0, 98.5, 98.0, 97.51, 97.02};
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(exit->sells[i].price, first[i]) << "step " << i;
  // 0.1 BTC under the 5 USDT minimum: below 50.
  EXPECT_LT(*exit->sells.back().price * 0.1, 5);
  EXPECT_GE(*exit->sells[exit->sells.size() - 2].price * 0.1, 5);
  EXPECT_EQ(exit->round_ends, 1);
  EXPECT_TRUE(exit->bookings.empty());
}


// A close that never gets through steps a second apart, and after its bound
// of steps gives up with the round left open for the next pass's rules;
// a round the take-profit already ended is not ended again by the close.
TEST_F(ExitRuleEdges, AStuckCloseIsPacedAndBounded) {
  exit_dca();
  exit->order_profit_id = nullptr;
  exit->places_sells = false;
  // Far above the pair's minimum at any step price.
  exit->total_amount = exit->total_sheet = 1000;
  exit->total_trade = 100000;
  std::vector<std::chrono::milliseconds> at;
  exit->on_sell = [this, &at](ScriptedExitDca&) { at.push_back(clock.elapsed()); };
  run(exit->close_position_with_decreasing_price(100, "maxHoldPeriod"), 7200);
  ASSERT_EQ(at.size(), static_cast<std::size_t>(ScriptedExitDca::MAX_CLOSE_STEPS));
  for (std::size_t i = 1; i < at.size(); ++i) ASSERT_GE(at[i] - at[i - 1], std::chrono::milliseconds(1000)) << i;
  EXPECT_EQ(exit->round_ends, 0);
  EXPECT_EQ(exit->open_index, 1);
}

TEST_F(ExitRuleEdges, ARoundEndsOncePerRound) {
  exit_dca();
  const std::int64_t round = exit->open_index;
  run(exit->end_round(round));
  run(exit->end_round(round));
  EXPECT_EQ(exit->round_ends, 1);
  // The next round ends on its own.
  run(exit->end_round(round + 1));
  EXPECT_EQ(exit->round_ends, 2);
}

}  // namespace
