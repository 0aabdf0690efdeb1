// The subscription buy through the real engine binary on the simulated
// Binance spot exchange: a signal places the opening market buy for the
// investment; its fill sets the take-profit and stop-loss prices from the
// average price (up and down to the pair's places); the price reaching the
// take-profit sells the whole holding at market, books the profit and ends
// the run. A buy whose answer was lost is found by its client id and placed
// once; a second signal while the buy is not booked yet places nothing; a
// stop sells the holding once and books it (a sale that fills a few seconds
// late included) only when it asks for it; and a restart from the last
// status record places nothing a second time.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/strategy_e2e.h"
#include "support/temp_dir.h"

using namespace support::strategy_e2e;
using namespace std::chrono_literals;
using support::TestHost;

namespace {

class SpotIeoEndToEnd : public StrategyEndToEnd {
 protected:
  SpotIeoEndToEnd() : StrategyEndToEnd("ieo", "ieo-") {}

  // The engine writes its local lines where the cases can read them.
  static void SetUpTestSuite() {
    StrategyEndToEnd::SetUpTestSuite();
    logs_ = std::make_unique<support::TempDir>();
    if (host_) host_->send_raw(text(Json{{"type", "log_path"}, {"data", logs_->path().string()}}));
  }
  static void TearDownTestSuite() {
    StrategyEndToEnd::TearDownTestSuite();
    logs_.reset();
  }

  // 100 USDT to spend, take-profit and stop-loss 5 % away.
  static Json params(const Market& m) {
    return Json{{"identifier", m.identifier}, {"api_key_id", m.key}, {"initCurrency", 100},
                {"profitRatio", 0.05},        {"lossRatio", 0.05}};
  }
  static Json signal() { return Json{{"method", "trade_signal"}, {"market", "binance"}, {"coin_show", "COIN"}}; }

  void send_signal(TestHost& on, const Market& m) {
    const Json answer = on.send_command(command("signal", m.strategy_id, Json{{"sign", signal()}})).value_or(Json());
    EXPECT_EQ(answer.value("success", Json()), true) << text(answer);
  }

  // Starts the strategy and signals it: the first record of its booked buy
  // from frame `from` on, null when none came.
  // Signals the strategy until it takes a signal with a price. One handled
  // before the strategy's first price places nothing and says so in the
  // engine's log at `logs`; it is sent again then, as a user would.
  void signal_priced(TestHost& on, const Market& m, const std::filesystem::path& logs) {
    for (int tries = 0; tries < 20; ++tries) {
      const std::size_t unpriced = logged(logs, UNPRICED_LINE);
      const std::size_t outcomes = signal_outcomes(logs);
      send_signal(on, m);
      ASSERT_TRUE(eventually([&] { return signal_outcomes(logs) > outcomes; })) << "the signal was not handled";
      if (logged(logs, UNPRICED_LINE) == unpriced) return;
    }
    ADD_FAILURE() << "the strategy never had a price";
  }
  static constexpr const char* UNPRICED_LINE = "统计出来的开仓数量有误";
  // How many signals the log shows handled to an end: a buy priced, or one refused.
  static std::size_t signal_outcomes(const std::filesystem::path& logs) {
    std::size_t count = 0;
    for (const char* line : {UNPRICED_LINE, "买入开仓数据", "存在仓位，不进行开仓", "存在未完成的开仓订单"}) {
      count += logged(logs, line);
    }
    return count;
  }

  Json start_and_buy(const Market& m, std::size_t from) {
    start(m, params(m));
    signal_priced(host(), m, logs_->path());
    return record_where(host(), m, bought, from);
  }

  // The first status record from frame `from` on that `match` takes; null when none came.
  static Json record_where(const TestHost& on, const Market& m, const std::function<bool(const Json&)>& match,
                           std::size_t from = 0) {
    return wait_record(on, m.strategy_id, "ieoInfo", match, from);
  }
  // A record of a booked buy: something held and no buy watched.
  static bool bought(const Json& r) { return figure(r, "openSheet") > 0 && r.value("openOrderId", Json()) == ""; }

  std::vector<SimOrder> of_side(const Market& m, const char* side) {
    std::vector<SimOrder> out;
    for (const SimOrder& order : orders_of(exchange(), m)) {
      if (order.side == side) out.push_back(order);
    }
    return out;
  }

  // How many times the engine's local log holds `line`.
  static std::size_t logged(const std::string& line) { return logged(logs_->path(), line); }
  static std::size_t logged(const std::filesystem::path& logs, const std::string& line) {
    const std::string all = support::read_file(logs / "korvalin_log" / "info.log");
    std::size_t count = 0;
    for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + line.size())) ++count;
    return count;
  }

  static inline std::unique_ptr<support::TempDir> logs_;
};

TEST_F(SpotIeoEndToEnd, ASignalBuysTheTakeProfitSellsEverythingAndTheRunEnds) {
  const Market m = market("ieowin", 100);
  const std::size_t from = host().frame_count();
  const Json booked = start_and_buy(m, from);
  ASSERT_FALSE(booked.is_null()) << describe(exchange(), m);
  // One market buy for the investment, its fee taken in the coin.
  const std::vector<SimOrder> buys = of_side(m, "buy");
  ASSERT_EQ(buys.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(buys[0].type, "market");
  EXPECT_DOUBLE_EQ(buys[0].quote_amount, 100);
  const double average = buys[0].cost / buys[0].filled;
  EXPECT_NEAR(figure(booked, "openAvgPrice"), average, 0.01) << text(booked);
  EXPECT_NEAR(figure(booked, "openSheet"), std::floor((buys[0].filled - buys[0].fee) * 1000 + 1e-9) / 1000, 1e-9)
      << text(booked);
  // The prices from the average: 5 % up rounded up, 5 % down rounded down, at 2 places.
  const double profit_price = std::ceil(figure(booked, "openAvgPrice") * 1.05 * 100 - 1e-9) / 100;
  const double loss_price = std::floor(figure(booked, "openAvgPrice") * 0.95 * 100 + 1e-9) / 100;
  EXPECT_DOUBLE_EQ(figure(booked, "profitPrice"), profit_price) << text(booked);
  EXPECT_DOUBLE_EQ(figure(booked, "lossPrice"), loss_price) << text(booked);
  EXPECT_EQ(keyed_warnings(host(), m.strategy_id, "ieoWarning", "createOrderSuccess", from).size(), 1u);

  // The price reaches the take-profit: the whole holding goes at market, once.
  move(m, profit_price);
  const Json ended_record = record_where(host(), m, [](const Json& r) {
    return r.value("strategyStatus", Json()) == "profitSuccess" && r.value("closeOrderId", Json()) == "" &&
           figure(r, "closeSheet") > 0;
  }, from);
  ASSERT_FALSE(ended_record.is_null()) << describe(exchange(), m);
  const std::vector<SimOrder> sells = of_side(m, "sell");
  ASSERT_EQ(sells.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(sells[0].type, "market");
  EXPECT_DOUBLE_EQ(sells[0].amount, figure(booked, "openSheet"));
  // The profit: what the sale brought, its fee taken, less what the buy cost.
  const double win = sells[0].cost - sells[0].fee - buys[0].cost;
  EXPECT_NEAR(figure(ended_record, "win"), win, 1e-6) << text(ended_record);
  EXPECT_DOUBLE_EQ(figure(ended_record, "openSheet"), 0) << text(ended_record);
  EXPECT_EQ(ended_record.value("processExitType", Json()), "profit");
  EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }));
  ended(m);
  // The finish notice is handed off beside the records; the end report follows it.
  const auto finish = keyed_warnings(host(), m.strategy_id, "ieoWarning", "finish", from);
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0].value("params", Json::object()).value("stopType", Json()), "profit");
  EXPECT_EQ(orders_of(exchange(), m).size(), 2u) << describe(exchange(), m);
}

TEST_F(SpotIeoEndToEnd, ASecondSignalWhileTheBuyIsNotBookedPlacesNothing) {
  const Market m = market("ieotwice", 100);
  // The buy is taken and fills a few seconds later.
  SimFailure late = failure(SimFault::late_fill, "createOrder");
  late.identifier = m.identifier;
  late.fill_delay = 4000ms;
  exchange().inject(late);
  const std::size_t from = host().frame_count();
  start(m, params(m));
  signal_priced(host(), m, logs_->path());
  ASSERT_TRUE(eventually([&] { return of_side(m, "buy").size() == 1u; })) << describe(exchange(), m);
  send_signal(host(), m);
  send_signal(host(), m);
  const Json booked = record_where(host(), m, bought, from);
  ASSERT_FALSE(booked.is_null()) << describe(exchange(), m);
  EXPECT_EQ(of_side(m, "buy").size(), 1u) << describe(exchange(), m);
  EXPECT_NEAR(figure(booked, "openTrade"), of_side(m, "buy")[0].cost, 1e-6) << text(booked);
  stop(m);
}

TEST_F(SpotIeoEndToEnd, ABuyWhoseAnswerWasLostIsFoundByItsClientIdAndPlacedOnce) {
  const Market m = market("ieolost", 100);
  // The buy is carried out, its answer never comes, and the lookups are refused a while.
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId", "getOpenOrders", "getOrders"});
  const std::size_t from = host().frame_count();
  const Json booked = start_and_buy(m, from);
  ASSERT_FALSE(booked.is_null()) << describe(exchange(), m);
  const std::vector<SimOrder> buys = of_side(m, "buy");
  ASSERT_EQ(buys.size(), 1u) << describe(exchange(), m);
  EXPECT_GT(exchange().asked("getOrderByClientId"), 0);
  EXPECT_NEAR(figure(booked, "openTrade"), buys[0].cost, 1e-6) << text(booked);
  EXPECT_TRUE(keyed_warnings(host(), m.strategy_id, "ieoWarning", "createOrderError", from).empty());
  stop(m);
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
}

TEST_F(SpotIeoEndToEnd, AStopSellsTheHoldingOnceOnlyWhenItAsksForIt) {
  struct Case {
    const char* name;
    Json stop_params;
    bool sells;
    // The sale fills this long after it was placed (0: at once); it is booked all the same.
    std::chrono::milliseconds fill_delay;
  };
  const std::vector<Case> cases = {{"ieosell", Json{{"sellWhenStopped", "1"}}, true, 0ms},
                                   {"ieolate", Json{{"sellWhenStopped", "1"}}, true, 3000ms},
                                   {"ieokeep", Json::object(), false, 0ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = market(c.name, 100);
    const std::size_t from = host().frame_count();
    ASSERT_FALSE(start_and_buy(m, from).is_null()) << describe(exchange(), m);
    if (c.fill_delay.count() > 0) {
      SimFailure late = failure(SimFault::late_fill, "createOrder");
      late.identifier = m.identifier;
      late.fill_delay = c.fill_delay;
      exchange().inject(late);
    }
    const std::size_t sell_out_lines = logged("ieo 平掉所有持仓");
    stop(m, c.stop_params);
    const Json last = last_record(host(), m.strategy_id, "ieoInfo", from);
    const std::vector<SimOrder> sells = of_side(m, "sell");
    if (!c.sells) {
      EXPECT_TRUE(sells.empty()) << describe(exchange(), m);
      EXPECT_GT(figure(last, "openSheet"), 0) << text(last);
      continue;
    }
    ASSERT_EQ(sells.size(), 1u) << describe(exchange(), m);
    EXPECT_EQ(sells[0].state, "closed");
    // Booked before the last record: nothing held, the sale and its profit in it.
    EXPECT_DOUBLE_EQ(figure(last, "openSheet"), 0) << text(last);
    EXPECT_DOUBLE_EQ(figure(last, "closeSheet"), sells[0].filled) << text(last);
    EXPECT_EQ(last.value("closeOrderId", Json()), "") << text(last);
    EXPECT_EQ(last.value("processExitType", Json()), "exit") << text(last);
    EXPECT_EQ(last.value("strategyStatus", Json()), "cancelSuccess") << text(last);
    // Its first and last lines, "平掉所有持仓" and "平掉所有持仓结束", in the engine's log.
    EXPECT_TRUE(eventually([&] { return logged("ieo 平掉所有持仓") == sell_out_lines + 2; }, 5000ms))
        << "the sell-out's lines are not in the engine's log";
  }
}

TEST_F(SpotIeoEndToEnd, ARestartFromTheLastRecordPlacesNothingTwice) {
  const Market m = market("ieorestart", 100);
  // The buy fills only after the first engine has gone: a few seconds of
  // real time, which the crash and the second launch take.
  SimFailure late = failure(SimFault::late_fill, "createOrder");
  late.identifier = m.identifier;
  late.fill_delay = 8000ms;
  exchange().inject(late);
  std::unique_ptr<TestHost> first =
      engine_running(exchange(), *feed_, "e2e-ieo-restart-1", command("strategy", m.strategy_id, params(m)));
  ASSERT_TRUE(first);
  const support::TempDir first_logs;
  first->send_raw(text(Json{{"type", "log_path"}, {"data", first_logs.path().string()}}));
  signal_priced(*first, m, first_logs.path());
  const auto watched = [](const Json& r) { return r.value("openOrderId", Json()) != ""; };
  ASSERT_FALSE(record_where(*first, m, watched).is_null()) << describe(exchange(), m);
  const Json last = crash_engine(first, m.strategy_id, "ieoInfo");
  ASSERT_TRUE(watched(last)) << text(last);

  // The host hands the last record back: the buy it names is watched, not placed again.
  std::unique_ptr<TestHost> second =
      engine_running(exchange(), *feed_, "e2e-ieo-restart-2", command("strategy", m.strategy_id, last));
  ASSERT_TRUE(second);
  send_signal(*second, m);
  const Json booked = record_where(*second, m, bought);
  ASSERT_FALSE(booked.is_null()) << describe(exchange(), m);
  EXPECT_EQ(of_side(m, "buy").size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(booked.value("openOrderId", Json()), "");

  // A crash while holding: the second restart keeps the holding and its
  // prices, and the take-profit sells it once.
  const Json holding = crash_engine(second, m.strategy_id, "ieoInfo");
  ASSERT_TRUE(bought(holding)) << text(holding);
  std::unique_ptr<TestHost> third =
      engine_running(exchange(), *feed_, "e2e-ieo-restart-3", command("strategy", m.strategy_id, holding));
  ASSERT_TRUE(third);
  send_signal(*third, m);
  move(m, figure(holding, "profitPrice"));
  const Json sold = record_where(*third, m, [](const Json& r) {
    return r.value("strategyStatus", Json()) == "profitSuccess" && figure(r, "closeSheet") > 0;
  });
  ASSERT_FALSE(sold.is_null()) << describe(exchange(), m);
  EXPECT_EQ(of_side(m, "buy").size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(of_side(m, "sell").size(), 1u) << describe(exchange(), m);
  EXPECT_TRUE(eventually([&] { return reported_status(*third, m.strategy_id, "processStop"); }));
}

}  // namespace
