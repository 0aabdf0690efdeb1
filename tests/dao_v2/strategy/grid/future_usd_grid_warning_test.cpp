#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "lib/log_util.h"
#include "support/future_grid_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using lib::Json;
using Producer = std::function<asio::awaitable<void>()>;

const std::vector<std::string> COMMON_KEYS = {"dbKey",    "investment", "currency",  "gridType",
                                              "maxPrice", "minPrice",   "gridNumber"};

class FutureUsdGridWarning : public support::future_grid_fixture::FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    conf::process_config::get().log_path.set(temp_.path().string());
    bare_grid();
  }
  void TearDown() override {
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
    FutureGridFixture::TearDown();
  }

  std::vector<Json> warnings() const {
    std::vector<Json> out;
    for (const auto& sent : channel->warnings) {
      EXPECT_EQ(sent.type, "gridWarning");
      out.push_back(sent.data);
    }
    return out;
  }
  static std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
  }
  std::vector<std::string> log_lines(const std::string& file) {
    lib::log_util::flush_for(5s);
    std::ifstream in(temp_.path() / "korvalin_log" / file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The entries of a log file: an entry starts with its time ("2026-01-31 12:00:00 ...")
  // and may run over several lines.
  std::size_t log_entries(const std::string& file) {
    std::size_t n = 0;
    for (const std::string& line : log_lines(file)) {
      n += line.size() > 19 && line[4] == '-' && line[10] == ' ' && line[13] == ':' && line[19] == ' ';
    }
    return n;
  }

  support::TempDir temp_;
};

TEST_F(FutureUsdGridWarning, CloseWarningsFollowHowTheGridEnded) {
  struct Case {
    std::string name;
    std::string status;
    double profit, year_ratio;
    std::string key, warning_status;
    Json win, win_percent, year_percent;  // percentages null: none sent
  };
  const std::vector<Case> cases = {
      {"take-profit", "profitSuccess", 12.3456, 0.154321, "profit", "success", 12.35, 1.23, 15.43},
      {"past 1000 % a year the yearly figure is cut to a whole number", "profitSuccess", 12.3456, 15.4321, "profit",
       "success", 12.35, 1.23, 1543},
      {"exactly 1000 % stays as it is", "lossSuccess", -50.5, 10.0, "loss", "success", -50.5, -5.05, 1000.0},
      {"a large loss keeps its decimals", "lossSuccess", -50.5, -20.005, "loss", "success", -50.5, -5.05, -2000.5},
      {"orders cancelled by hand", "exitByCancelOrder", 0.004321, 0.5, "cancelOrder", "fail", 0.004321, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->warnings.clear();
    grid->strategy_status = c.status;
    grid->total_profit = c.profit;
    grid->total_year_profit_ratio = c.year_ratio;
    grid->trigger_close_price = 210;
    run(grid->send_close_warn());
    ASSERT_EQ(warnings().size(), 1u);
    const Json w = warnings()[0];
    EXPECT_EQ(keys_of(w), (std::vector<std::string>{"warningKey", "warningStatus", "params"}));
    EXPECT_EQ(w["warningKey"], c.key);
    EXPECT_EQ(w["warningStatus"], c.warning_status);
    const Json& p = w["params"];
    EXPECT_EQ(p["dbKey"], support::future_grid_fixture::IDENTIFIER);
    EXPECT_EQ(p["investment"], 1000.0);
    EXPECT_EQ(p["win"], c.win);
    EXPECT_EQ(p["currency"], "USDT");
    if (c.win_percent.is_null()) {
      EXPECT_EQ(keys_of(p), (std::vector<std::string>{"dbKey", "investment", "win", "currency", "price"}));
      EXPECT_TRUE(p["price"].is_null());
    } else {
      EXPECT_EQ(keys_of(p), (std::vector<std::string>{"dbKey", "investment", "win", "currency", "price",
                                                      "winPercent", "yearWinPercent"}));
      EXPECT_EQ(p["price"], 210.0);
      EXPECT_EQ(p["winPercent"], c.win_percent);
      EXPECT_EQ(p["yearWinPercent"], c.year_percent);
      EXPECT_EQ(p["yearWinPercent"].is_number_integer(), c.year_percent.is_number_integer());
    }
  }
  // Any other end sends nothing.
  channel->warnings.clear();
  for (const std::string status : {"running", "cancelSuccess", "processError"}) {
    grid->strategy_status = status;
    run(grid->send_close_warn());
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(FutureUsdGridWarning, RangeTriggerAndKeyWarningsCarryTheGridsFigures) {
  struct Case {
    std::string name;
    Producer producer;
    std::string key, warning_status;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> limit_keys = {"dbKey",    "investment", "currency",  "win",
                                               "maxPrice", "minPrice",   "gridNumber"};
  std::vector<std::string> trigger_keys = COMMON_KEYS;
  trigger_keys.push_back("price");
  const std::vector<Case> cases = {
      {"above the range", [this] { return grid->send_limit_warn("up"); }, "gridUpLimitWarn", "success",
       limit_keys},
      {"below the range", [this] { return grid->send_limit_warn("down"); }, "gridDownLimitWarn", "success",
       limit_keys},
      {"trigger reached", [this] { return grid->send_trigger_warn(); }, "trigger", "success", trigger_keys},
      {"key unusable", [this] { return grid->send_api_key_error_warn(); }, "apiKeyError", "fail", COMMON_KEYS},
  };
  grid->total_profit = 3.25;
  grid->trigger_price = 150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->warnings.clear();
    run(c.producer());
    ASSERT_EQ(warnings().size(), 1u);
    const Json w = warnings()[0];
    EXPECT_EQ(w["warningKey"], c.key);
    EXPECT_EQ(w["warningStatus"], c.warning_status);
    const Json& p = w["params"];
    EXPECT_EQ(keys_of(p), c.keys);
    EXPECT_EQ(p["dbKey"], support::future_grid_fixture::IDENTIFIER);
    EXPECT_EQ(p["investment"], 1000.0);
    EXPECT_EQ(p["currency"], "USDT");
    EXPECT_EQ(p["maxPrice"], 200.0);
    EXPECT_EQ(p["minPrice"], 100.0);
    EXPECT_EQ(p["gridNumber"], 10);
    if (p.contains("win")) {
      EXPECT_EQ(p["win"], 3.25);
    }
    if (p.contains("gridType")) {
      EXPECT_EQ(p["gridType"], "1");
    }
    if (p.contains("price")) {
      EXPECT_EQ(p["price"], 150.0);
    }
  }
  // A direction other than up or down is no warning.
  channel->warnings.clear();
  run(grid->send_limit_warn("sideways"));
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(log_entries("process.log"), 0u);
}

TEST_F(FutureUsdGridWarning, TheBalanceWarningShowsFreshProfitAndTheShortfallRoundedUp) {
  // 0.01 coin bought for nothing, worth 12.3456 at the last price.
  auto level = add_level("1", 100, 110, 0.01);
  level->bid_finish_amount = 0.01;
  level->order_side = "1";
  grid->last_price = 1234.56;
  grid->start_time = static_cast<std::int64_t>(time.now()) - 172800;
  grid->total_profit = 0;
  run(grid->send_balance_not_enough_warn(0.0123456, "USDT", "margin"));
  ASSERT_EQ(warnings().size(), 1u);
  const Json w = warnings()[0];
  EXPECT_EQ(w["warningKey"], "notEnoughBalance");
  EXPECT_EQ(w["warningStatus"], "fail");
  const Json& p = w["params"];
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"dbKey", "totalProfit", "totalProfitPercent",
                                                  "totalYearProfitPercent", "investment", "diffBalance", "currency",
                                                  "lackType"}));
  EXPECT_EQ(p["totalProfit"], 12.35);
  EXPECT_EQ(p["totalProfitPercent"], 1.23);
  EXPECT_EQ(p["totalYearProfitPercent"], 225.31);
  EXPECT_EQ(p["investment"], 1000.0);
  EXPECT_EQ(p["diffBalance"], 0.012346);
  EXPECT_EQ(p["currency"], "USDT");
  EXPECT_EQ(p["lackType"], "margin");
}

TEST_F(FutureUsdGridWarning, AWarningThatCannotBeWorkedOutIsLoggedNeverRaised) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    Producer producer;
    std::size_t process_lines;  // lines in the program error log
    std::size_t host_logs;      // "processError" records to the host
  };
  const auto no_investment = [this] { grid->init_currency = 0; };
  const auto no_channel = [this] { grid->conn_dao.reset(); };
  const std::vector<Case> cases = {
      {"a take-profit on nothing invested", no_investment,
       [this] {
         grid->strategy_status = "profitSuccess";
         return grid->send_close_warn();
       },
       1, 0},
      {"a stop-loss on nothing invested", no_investment,
       [this] {
         grid->strategy_status = "lossSuccess";
         return grid->send_close_warn();
       },
       1, 0},
      {"a shortfall on nothing invested", no_investment,
       [this] { return grid->send_balance_not_enough_warn(1, "USDT", "margin"); }, 1, 0},
      {"a range warning without a channel", no_channel, [this] { return grid->send_limit_warn("up"); }, 1, 0},
      // The trigger warning tells the host through the order object instead.
      {"a trigger warning without a channel", no_channel, [this] { return grid->send_trigger_warn(); }, 1, 1},
      {"a trigger warning without an order object", [this] { grid->one_order.reset(); },
       [this] { return grid->send_trigger_warn(); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_grid();
    channel->warnings.clear();
    channel->logs.clear();
    const std::size_t lines_before = log_entries("process.log");
    c.setup();
    EXPECT_NO_THROW(run(c.producer()));
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(log_entries("process.log") - lines_before, c.process_lines);
    std::size_t host_logs = 0;
    for (const auto& sent : channel->logs) {
      if (sent.data.value("log_key", std::string()) == "processError") ++host_logs;
    }
    EXPECT_EQ(host_logs, c.host_logs);
  }
}

}  // namespace
