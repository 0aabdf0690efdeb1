/*
 * Checks what a spot grid tells the outside about its own state: balance shortages, a price
 * outside the range, the way it ended, and failures to send. The tests set balances, prices or
 * figures, move a fake clock where time matters, run a routine of the grid, and read the logs and
 * warnings that reached the channel. Grid, clock and channel live on through all the cases of a
 * test, so the table loops clear what was sent and reset any alert state that would silence the
 * next case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "conf/strategy_status_constant.h"
#include "support/spot_grid_report_fixture.h"

namespace {

using dao_v2::strategy::grid::spot_grid::CacheOrder;
using lib::Json;
namespace status = conf::strategy_status_constant;

class SpotGridWarning : public support::spot_grid_report_fixture::ReportFixture {
 protected:
  void SetUp() override {
    ReportFixture::SetUp();
    // One minimum order is 0.001 coin; its value at the grid's bottom (90) is 0.09.
    order->min_amount = 0.001;
    order->min_cost = std::nullopt;
  }
  // Fills the cached balances; a missing value becomes a JSON null, which stands for a balance
  // that is not known.
  void wallet(std::optional<double> btc, std::optional<double> usdt) {
    dao->cache_balance_data["btc"] = Json{{"free", btc ? Json(*btc) : Json(nullptr)}};
    dao->cache_balance_data["usdt"] = Json{{"free", usdt ? Json(*usdt) : Json(nullptr)}};
  }
  // A level waiting to buy 0.1 coin at 100 without an order: 10 USDT to find.
  void add_unplaced_buy() {
    auto level = std::make_shared<CacheOrder>();
    level->id = "1";
    level->bid_price = 100;
    level->bid_amount = 0.1;
    grid->order_list.set("1", level);
  }
  std::vector<std::string> lack_types() const {
    std::vector<std::string> out;
    for (const Json& w : warnings()) {
      if (w["warningKey"] == "notEnoughBalance") out.push_back(w["params"]["lackType"].get<std::string>());
    }
    return out;
  }
  void clear_sent() {
    channel->logs.clear();
    channel->warnings.clear();
  }
};

TEST_F(SpotGridWarning, BalanceSyncCorrectsSmallGapsAndWarnsOfShortages) {
  struct Case {
    std::string name;
    std::optional<double> btc, usdt;
    bool with_buy;
    std::vector<std::string> logs;       // log keys to the host, in order
    std::string last_currency;           // "currency" of a final "gridCoinNotEnough"
    std::vector<std::string> lacks;      // shortage warnings
    double now_coin, left_coin;
  };
  // A coin balance of 0.999000009 is only 0.000999991 short, but cut to 0.999 it misses a full
  // 0.001. When both balances are short, both warn, yet only the coin is logged.
  const std::vector<Case> cases = {
      {"less than one minimum missing is corrected", 0.9996, 100, false, {}, "", {}, 0.9996, -0.0004},
      {"exactly one minimum missing is a shortage", 0.999, 100, false, {"gridCoinNotEnough"}, "BTC", {"coin"}, 1, 0},
      {"both sufficient", 1.5, 100, true, {"gridCoinEnough", "gridCoinEnough"}, "", {}, 1, 0},
      {"both short: the coin keeps the record", 0.5, 1, true, {"gridCoinNotEnough"}, "BTC", {"coin", "currency"}, 1, 0},
      {"coin corrected, quote short", 0.9996, 1, true, {"gridCoinNotEnough"}, "USDT", {"currency"}, 0.9996, -0.0004},
      {"coin short, quote sufficient", 0.5, 100, true, {"gridCoinNotEnough"}, "BTC", {"coin"}, 1, 0},
      {"quote short by less than one minimum value", 1.5, 9.95, true, {"gridCoinEnough"}, "", {}, 1, 0},
      {"coin balance unknown", std::nullopt, 1, true, {"gridCoinNotEnough"}, "USDT", {"currency"}, 1, 0},
      {"the reported coin is cut to 8 places", 0.999000009, 100, false, {"gridCoinNotEnough"}, "BTC", {"coin"}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_sent();
    grid->order_list.clear();
    if (c.with_buy) add_unplaced_buy();
    grid->core.run_state = true;
    grid->now_coin = 1;
    grid->left_coin = 0;
    // The clock stands still through the table, so a flag or time left by one case would hold back
    // the warnings of the next.
    grid->coin_balance_alter = grid->currency_balance_alter = false;
    grid->coin_balance_alter_time = grid->currency_balance_alter_time = std::nullopt;
    wallet(c.btc, c.usdt);
    run(grid->sync_balance());
    EXPECT_EQ(log_keys(), c.logs);
    if (!c.last_currency.empty()) EXPECT_EQ(logs_of("log").back()["params"]["currency"], c.last_currency);
    EXPECT_EQ(lack_types(), c.lacks);
    EXPECT_DOUBLE_EQ(*grid->now_coin, c.now_coin);
    EXPECT_DOUBLE_EQ(*grid->left_coin, c.left_coin);
  }
}

TEST_F(SpotGridWarning, AShortageWarnsOnceAndAgainOnlyAfterTheAlertInterval) {
  grid->core.run_state = true;
  grid->now_coin = 1;
  grid->left_coin = 0;
  // Each step: seconds on, the free coin, whether a warning goes out.
  const std::vector<std::tuple<double, double, bool>> steps = {
      {0, 0.5, true},      // the first shortage warns at once
      {50, 0.5, false},    // it lasts: no second warning
      {50, 1.5, false},    // seen sufficient
      {100, 0.5, false},   // short again within the interval
      {3401, 0.5, true},   // more than 3600 s after the first warning
  };
  // The steps fall at 0, 50, 100, 200 and 3601 seconds. The shortage at 200 is held back but not
  // lost: it goes out at 3601 with no sufficient balance seen in between.
  for (const auto& [seconds, btc, warns] : steps) {
    advance(seconds);
    clear_sent();
    wallet(btc, 100);
    run(grid->sync_balance());
    EXPECT_EQ(lack_types().size(), warns ? 1u : 0u) << "at +" << seconds << " with " << btc;
    // Every pass that sees the shortage logs it.
    const bool short_now = btc < 1;
    EXPECT_EQ(log_keys(), std::vector<std::string>{short_now ? "gridCoinNotEnough" : "gridCoinEnough"});
  }
}

// Spacing is measured on the steady clock, so setting the wall clock forward brings no warning
// early and setting it back delays none.
TEST_F(SpotGridWarning, TheShortageWarningsAreSpacedOnTheSteadyClock) {
  struct Case {
    const char* name;
    std::optional<double> steady_at_first;  // where the steady clock reads at the first warning
    double steady_on, wall_on;               // how far each clock moves before the next shortage
    bool warns_again;
  };
  const std::vector<Case> cases = {
      {"wall set a day ahead", std::nullopt, 50, 86400, false},
      {"more than the interval on, wall set back", std::nullopt, 3601, -3600, true},
      {"the interval itself is not more than it", std::nullopt, 3600, 3600, false},
      // A steady clock may read 0: a first warning at 0 is a warning, not "never".
      {"steady clock at 0", 0, 50, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.steady_at_first) clock.set_steady(*c.steady_at_first);
    grid->core.run_state = true;
    grid->now_coin = 1;
    grid->left_coin = 0;
    grid->coin_balance_alter = false;
    // An empty time means no warning has been sent, which must stay distinct from a warning sent
    // at 0. The reset also drops the time left by the case before.
    grid->coin_balance_alter_time = std::nullopt;
    clear_sent();
    wallet(0.5, 100);
    run(grid->sync_balance());
    EXPECT_EQ(lack_types().size(), 1u);
    // Seen sufficient in between, so only the spacing holds the next one back.
    wallet(1.5, 100);
    run(grid->sync_balance());
    advance(c.steady_on);
    // advance() moves both clocks, so the wall clock is then shifted by the difference: 86400 - 50
    // = 86350 for the day ahead, -3600 - 3601 = -7201 for the hour back.
    clock.shift_wall(c.wall_on - c.steady_on);
    clear_sent();
    wallet(0.5, 100);
    run(grid->sync_balance());
    EXPECT_EQ(lack_types().size(), c.warns_again ? 1u : 0u);
  }
}

// Without trailing the range ends at 110, which itself is still inside. A trailing limit other
// than 0 replaces the edge on its side, so 120 is normal under a limit of 130, and 80 is normal
// over one of 70.
TEST_F(SpotGridWarning, ThePriceStatusFollowsTheTrailedRange) {
  struct Case {
    std::string name;
    double price, move_up, move_down;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"above", 111, 0, 0, "gridUpLimitWarn"},
      {"below", 89, 0, 0, "gridDownLimitWarn"},
      {"inside", 100, 0, 0, "gridPriceNormal"},
      {"at the top", 110, 0, 0, "gridPriceNormal"},
      {"under the trailing-up limit", 120, 130, 0, "gridPriceNormal"},
      {"above the trailing-up limit", 131, 130, 0, "gridUpLimitWarn"},
      {"over the trailing-down limit", 80, 0, 70, "gridPriceNormal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_sent();
    grid->move_up_price = c.move_up;
    grid->move_down_price = c.move_down;
    // Neighbouring cases expect the same status, so the last one is forgotten and each price is
    // judged as if it were the first.
    grid->last_price_warning_status = std::nullopt;
    run(grid->check_limit(c.price));
    EXPECT_EQ(log_keys(), std::vector<std::string>{c.status});
  }
}

TEST_F(SpotGridWarning, ARangeWarningNeedsMoreThanHalfAnHourOutsideAndComesOncePerExcursion) {
  auto up_warnings = [&] {
    int n = 0;
    for (const Json& w : warnings()) n += w["warningKey"] == "gridUpLimitWarn";
    return n;
  };
  run(grid->check_limit(100));
  EXPECT_EQ(log_keys(), std::vector<std::string>{"gridPriceNormal"});
  run(grid->check_limit(120));
  // Exactly 1800 seconds are not enough; the warning comes at 1801.
  advance(1800);
  run(grid->check_limit(120));
  EXPECT_EQ(up_warnings(), 0);
  advance(1);
  run(grid->check_limit(120));
  EXPECT_EQ(up_warnings(), 1);
  advance(4000);
  run(grid->check_limit(120));
  EXPECT_EQ(up_warnings(), 1);
  // Back inside, then out again for long: a new excursion, a new warning.
  run(grid->check_limit(100));
  // Time outside counts from the last price seen inside: 150 is the first price outside after 1801
  // seconds, and it warns at once.
  advance(1801);
  run(grid->check_limit(150));
  EXPECT_EQ(up_warnings(), 2);
  const Json params = warnings().back()["params"];
  EXPECT_EQ(params["currency"], "USDT");
  EXPECT_EQ(params["maxPrice"], 110.0);
}

TEST_F(SpotGridWarning, APriceOfZeroSaysNothingAboutTheRange) {
  run(grid->check_limit(100));
  clear_sent();
  // Prices that are no prices must not let the range timers run out.
  for (int i = 0; i < 5; ++i) {
    // Five steps make 5000 seconds, well past the 1800 after which a warning would go out if 0 or
    // -3 counted as a price below 90.
    advance(1000);
    run(grid->check_limit(i % 2 == 0 ? 0.0 : -3.0));
  }
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(log_keys().empty());
  EXPECT_EQ(grid->last_price_warning_status, "gridPriceNormal");
}

TEST_F(SpotGridWarning, CloseWarningsCarryTheEndAndItsFigures) {
  struct Case {
    std::string name;
    std::string_view strategy_status;
    double total_profit, year_ratio;
    Json expected;  // the warning; null: none is sent
  };
  // The win is rounded to 2 places, and its percentage is taken of the investment: 12.3456 of 1000
  // gives 1.23. The yearly ratio becomes a percentage too, 0.5 giving 50.0; past 1000 its decimals
  // are cut, so 1234.5678 becomes 1234.
  const std::vector<Case> cases = {
      {"take-profit", status::PROFIT_SUCCESS, 12.3456, 0.5,
       Json{{"warningKey", "profit"},
            {"warningStatus", "success"},
            {"params",
             {{"dbKey", "btcusdt:binance"}, {"investment", 1000.0}, {"win", 12.35}, {"currency", "USDT"},
              {"price", 150.0}, {"winPercent", 1.23}, {"yearWinPercent", 50.0}}}}},
      {"stop-loss past 1000 % a year", status::LOSS_SUCCESS, -5, 12.345678,
       Json{{"warningKey", "loss"},
            {"warningStatus", "success"},
            {"params",
             {{"dbKey", "btcusdt:binance"}, {"investment", 1000.0}, {"win", -5.0}, {"currency", "USDT"},
              {"price", 80.0}, {"winPercent", -0.5}, {"yearWinPercent", 1234}}}}},
      {"exactly 1000 % stays a fraction", status::LOSS_SUCCESS, -5, 10,
       Json{{"warningKey", "loss"},
            {"warningStatus", "success"},
            {"params",
             {{"dbKey", "btcusdt:binance"}, {"investment", 1000.0}, {"win", -5.0}, {"currency", "USDT"},
              {"price", 80.0}, {"winPercent", -0.5}, {"yearWinPercent", 1000.0}}}}},
      {"orders cancelled by hand", status::EXIT_BY_CANCEL_ORDER, 3, 0,
       Json{{"warningKey", "cancelOrder"},
            {"warningStatus", "fail"},
            {"params",
             {{"dbKey", "btcusdt:binance"}, {"investment", 1000.0}, {"win", 3.0}, {"currency", "USDT"},
              {"price", nullptr}}}}},
      {"a plain stop", status::CANCEL_SUCCESS, 3, 0, nullptr},
      {"still running", status::RUNNING, 3, 0, nullptr},
  };
  grid->profit_price = 150;
  // The two exit prices return as the warning's price, 150 for a take-profit and 80 for a
  // stop-loss; an end by cancelled orders carries null.
  grid->loss_price = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_sent();
    grid->strategy_status = c.strategy_status;
    grid->total_profit = c.total_profit;
    grid->total_year_profit_ratio = c.year_ratio;
    run(grid->send_close_warn());
    if (c.expected.is_null()) {
      EXPECT_TRUE(warnings().empty());
      continue;
    }
    ASSERT_EQ(warnings().size(), 1u);
    Json got = warnings()[0];
    // The expected objects hold no method, so it has to go before the whole warning is compared.
    got.erase("method");
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(SpotGridWarning, BalanceWarningsShowTheShortfallRoundedUp) {
  struct Case {
    double diff;
    double shown;
  };
  // The places kept depend on the size: 12.341 goes up at 2 places to 12.35, 0.1234561 at 4 places
  // to 0.1235. Rounded down, the amount shown would not cover the gap.
  const std::vector<Case> cases = {{12.341, 12.35}, {0.1234561, 0.1235}, {0.0004, 0.0004}};
  grid->init_currency = 200;
  grid->total_profit = -15.68;
  grid->total_year_profit_ratio = 0.123456;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diff);
    clear_sent();
    run(grid->send_balance_not_enough_warn(c.diff, "USDT", "currency"));
    ASSERT_EQ(warnings().size(), 1u);
    const Json p = warnings()[0]["params"];
    EXPECT_EQ(warnings()[0]["warningKey"], "notEnoughBalance");
    EXPECT_EQ(warnings()[0]["warningStatus"], "fail");
    EXPECT_DOUBLE_EQ(p["diffBalance"].get<double>(), c.shown);
    // A loss of 15.68 on 200 invested is -7.84 %, and the yearly ratio of 0.123456 shows as 12.35.
    EXPECT_DOUBLE_EQ(p["totalProfitPercent"].get<double>(), -7.84);
    EXPECT_DOUBLE_EQ(p["totalYearProfitPercent"].get<double>(), 12.35);
    EXPECT_EQ(p["lackType"], "currency");
  }
  // Without an investment the warning cannot be built; the caller goes on.
  clear_sent();
  grid->init_currency = 0;
  run(grid->send_balance_not_enough_warn(1.0, "USDT", "currency"));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SpotGridWarning, WarningDataIsFreshAndFailuresStayInside) {
  grid->trigger_price = 95;
  run(grid->send_trigger_warn());
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0]["params"]["price"], 95.0);
  // The trigger warning added its own price to its data. Data asked for afterwards must not
  // contain it, or one warning's figures would turn up in the next.
  const Json data = run(grid->get_warning_data());
  EXPECT_FALSE(data.contains("price"));
  // "left" is no side of the range, so nothing is sent and the count stays at 1.
  run(grid->send_limit_warn("left"));
  EXPECT_EQ(warnings().size(), 1u);

  // No channel: each routine logs its failure and returns; the trigger
  // warning's failure goes to the host as a process error.
  grid->conn_dao.reset();
  clear_sent();
  // An exception from any of these four would come out through run() and fail the test, so getting
  // past them is part of the check.
  run(grid->send_limit_warn("up"));
  run(grid->send_close_warn());
  run(grid->send_api_key_error_warn());
  run(grid->send_trigger_warn());
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
