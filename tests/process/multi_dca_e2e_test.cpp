// The multi-coin DCA through the real engine binary on the simulated
// exchange: the host starts it with "multiDca" over three spot pairs of one
// account and forwards indicator signals to it; the manager gives each coin
// whose signal passes a worker, which trades one round of its pair (a market
// buy, a ladder buy, a take-profit sell) on the budget all coins share.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/future_grid_e2e.h"
#include "support/spot_dca_e2e.h"
#include "support/temp_dir.h"

using namespace support::strategy_e2e;
using support::spot_dca_e2e::open_sell_of;
using support::spot_dca_e2e::placed_orders;
using support::spot_dca_e2e::sellable;
using support::TestHost;

namespace {

constexpr const char* ACCOUNT = "key-multi";

class MultiDcaEndToEnd : public StrategyEndToEnd {
 protected:
  MultiDcaEndToEnd() : StrategyEndToEnd("multiDca", "mdca-") {}

  // The engine writes its logs where the cases can read them: a refused
  // signal shows nowhere else.
  static void SetUpTestSuite() {
    StrategyEndToEnd::SetUpTestSuite();
    if (std::getenv("ENGINE_E2E_LOG_DIR") == nullptr) log_dir_ = std::make_unique<support::TempDir>();
    if (host_ && log_dir_) {
      host_->send_raw(lib::json_util::encode(Json{{"type", "log_path"}, {"data", log_dir_->path().string()}}, "{}"));
    }
  }
  static void TearDownTestSuite() {
    StrategyEndToEnd::TearDownTestSuite();
    log_dir_.reset();
  }
  // Whether a line of the engine's info log holds every one of `parts`.
  static bool logged(const std::vector<std::string>& parts) {
    const char* given = std::getenv("ENGINE_E2E_LOG_DIR");
    const std::filesystem::path dir = log_dir_ ? log_dir_->path() : std::filesystem::path(given ? given : "");
    std::ifstream in(dir / "korvalin_log" / "info.log");
    for (std::string line; std::getline(in, line);) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  static inline std::unique_ptr<support::TempDir> log_dir_;

  // A spot pair `name`_usdt at `price` on the one account of the strategy.
  Market coin(const std::string& name, double price, const std::string& strategy_id) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SimPair pair;
    pair.identifier = name + "_usdt:binance";
    pair.symbol = upper + "USDT";
    pair.coin = upper;
    pair.currency = "USDT";
    pair.base_coin_type = upper;
    pair.amount_precision = 3;
    pair.amount_min = 0.001;
    Market m = list_market(exchange(), *publisher_, pair, name, price, 0, "mdca-");
    m.key = ACCOUNT;
    m.strategy_id = strategy_id;
    return m;
  }

  // A USD-M perpetual `name`_usdt_swap counted in its coin at `price` on the
  // strategy's account, one-way, with 3000 USDT, cross margin at leverage 20.
  Market contract(const std::string& name, double price, const std::string& strategy_id) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Market m{name + "_usdt_swap:binance", upper, ACCOUNT, strategy_id};
    SimPair pair = support::spot_dca_e2e::usdm_pair(m.identifier, upper + "USDT", upper);
    pair.base_coin_type = upper;
    support::future_grid_e2e::list_contract(exchange(), *publisher_, pair, m, price, 3000, false);
    exchange().set_leverage(m.identifier, 20, ACCOUNT);
    exchange().set_isolated(m.identifier, false, ACCOUNT);
    return m;
  }
  std::vector<SimOrder> open_of(const Market& m, const char* side) {
    std::vector<SimOrder> out;
    for (const SimOrder& order : orders_of(exchange(), m, true)) {
      if (order.side == side) out.push_back(order);
    }
    return out;
  }

  // First buys of 100 USDT, one ladder buy of 50 USDT 2 % below, a
  // take-profit 1 % above the average, 300 USDT over all coins.
  static Json params(const std::vector<Market>& coins) {
    Json ids = Json::array();
    for (const Market& m : coins) ids.push_back(m.identifier);
    return Json{{"api_key_id", ACCOUNT},   {"identifiers", ids},     {"initCurrency", 300},  {"firstTrade", 100},
                {"dcaTrade", 50},          {"dcaTradeMul", 1},       {"dcaNumber", 1},       {"priceRatio", 0.02},
                {"priceRatioMul", 1},      {"profitRatio", 0.01},    {"runNumber", 3},       {"signalType", "rsi"},
                {"sideType", "long"},      {"orderTradeType", "spot"}, {"openInterval", 1}, {"limitOrderNumber", 2}};
  }

  void signal(const std::string& strategy_id, const Market& m, const std::string& side = "buy") {
    signal_on(host(), strategy_id, m, side);
  }
  // The same through an engine of the case's own.
  void signal_on(TestHost& engine, const std::string& strategy_id, const Market& m, const std::string& side = "buy") {
    const auto answer = engine.send_command(signal_command(strategy_id, m, side));
    if (!answer) ADD_FAILURE() << "no answer to the signal";
  }
  // The host's "signal" command with an "rsi" signal of `side` for `m`'s coin.
  Json signal_command(const std::string& strategy_id, const Market& m, const std::string& side = "buy") const {
    const Json sign{{"method", "signal_trigger"}, {"side", side}, {"coin_type", m.coin}, {"signal_type", "rsi"}};
    return command("signal", strategy_id, Json{{"sign", sign}});
  }

  std::vector<SimOrder> placed(const Market& m, const char* side, const char* type) {
    return placed_orders(exchange(), m, side, type);
  }
  std::optional<SimOrder> open_sell(const Market& m) { return open_sell_of(exchange(), m); }
  double coins(const Market& m) { return exchange().balance(m.coin, ACCOUNT).total; }

  // Signals `m` until its first buy is out: the manager learns its pairs
  // from the host shortly after the start, and drops a signal for a pair it
  // does not know yet.
  bool first_buy(const std::string& strategy_id, const Market& m) { return first_buy_on(host(), strategy_id, m); }
  bool first_buy_on(TestHost& engine, const std::string& strategy_id, const Market& m) {
    for (int i = 0; i < 10; ++i) {
      signal_on(engine, strategy_id, m);
      if (eventually([&] { return !placed(m, "buy", "market").empty(); }, 2000ms)) return true;
    }
    return false;
  }
  // The round of `m` laid out: the take-profit at `take_profit` for what the
  // account holds and the ladder's buy at `ladder` for `ladder_amount`.
  void laid_out(const Market& m, double take_profit, double ladder, double ladder_amount) {
    ASSERT_TRUE(eventually([&] {
      const auto sell = open_sell(m);
      return sell && sell->price == take_profit && open_prices(exchange(), m, "buy") == Prices{ladder};
    })) << describe(exchange(), m);
    EXPECT_DOUBLE_EQ(open_sell(m)->amount, sellable(coins(m)));
    EXPECT_DOUBLE_EQ(open_order_at(exchange(), m, "buy", ladder).amount, ladder_amount);
  }
  Json info(const std::string& strategy_id, std::size_t from = 0) {
    return last_record(host(), strategy_id, "multiDcaInfo", from);
  }
  // Whether a manager's record shows `m`'s worker running with its round laid
  // out: the take-profit and the ladder's levels placed.
  static bool shows_round(const Json& record, const Market& m) {
    if (!record.is_object() || !record.value("totalInfo", Json()).contains(m.identifier)) return false;
    const Json& worker = record["totalInfo"][m.identifier];
    if (worker.value("run", Json()) != "1" || worker.value("orderProfitId", Json("")) == "") return false;
    // The ladder's levels are out too: the record knows every order that rests.
    std::size_t levels = 0;
    const Json orders = support::spot_dca_e2e::decoded(worker, "orders");
    for (const auto& entry : orders.items()) {
      if (entry.key() == "profit") continue;
      if (entry.value().value("id", Json("")) == "") return false;
      ++levels;
    }
    return levels > 0;
  }
  // The first round record of `m` closed as `close_type` from frame `from` on.
  Json wait_close(TestHost& engine, const std::string& strategy_id, const Market& m, const char* close_type,
                  std::size_t from) {
    return wait_record(
        engine, strategy_id, "multiDcaOrders",
        [&](const Json& r) {
          return r.value("identifier", Json()) == m.identifier && r.value("closeType", Json()) == close_type;
        },
        from);
  }
  // Whether the manager's last record from `from` on keeps `m`'s worker as one that left.
  bool left(const std::string& strategy_id, const Market& m, std::size_t from = 0) {
    const Json record = info(strategy_id, from);
    return record.is_object() && record.value("totalInfo", Json()).contains(m.identifier) &&
           record["totalInfo"][m.identifier].value("run", Json()) == "0";
  }
};

TEST_F(MultiDcaEndToEnd, TwoCoinsTradeARoundEachAndTheBudgetRefusesAThird) {
  const std::string id = "mdca-rounds";
  const Market btc = coin("mbtc", 100, id);
  const Market eth = coin("meth", 50, id);
  const Market sol = coin("msol", 20, id);
  exchange().set_balance("USDT", 1000, ACCOUNT);
  start(btc, params({btc, eth, sol}));

  // A buy signal for the first coin: one market buy of 100 USDT, reported.
  ASSERT_TRUE(first_buy(id, btc)) << describe(exchange(), btc);
  const Json trigger = wait_record(host(), id, "multiDcaTriggerInfo", [&](const Json& r) {
    return r.value("identifier", Json()) == btc.identifier;
  });
  ASSERT_FALSE(trigger.is_null()) << "no multiDcaTriggerInfo";
  EXPECT_EQ(trigger.value("status", Json()), "success");
  EXPECT_EQ(trigger.value("message_type", Json()), "openOrderSuccess");
  EXPECT_EQ(trigger.value("strategy_type", Json()), "multiDca");
  const std::vector<SimOrder> btc_first = placed(btc, "buy", "market");
  ASSERT_EQ(btc_first.size(), 1u);
  EXPECT_EQ(btc_first[0].quote_amount, 100);
  // Its take-profit at 101 for what it holds, its ladder buy at 98 for 50 USDT.
  laid_out(btc, 101, 98, 0.51);

  // The second coin runs beside it: 100 USDT at 50, take-profit 50.5, ladder 49.
  ASSERT_TRUE(first_buy(id, eth)) << describe(exchange(), eth);
  ASSERT_EQ(placed(eth, "buy", "market").size(), 1u);
  EXPECT_EQ(placed(eth, "buy", "market")[0].quote_amount, 100);
  laid_out(eth, 50.5, 49, 1.02);

  // Both rounds hold their first buys and their ladder buys (98 × 0.51 and
  // 49 × 1.02), 299.96 of the 300 USDT: the third coin's first buy has no
  // room, its worker leaves, and nothing is placed for it.
  std::size_t from = host().frame_count();
  signal(id, sol);
  EXPECT_TRUE(eventually([&] { return left(id, sol, from); })) << text(info(id));
  EXPECT_TRUE(orders_of(exchange(), sol).empty()) << describe(exchange(), sol);
  EXPECT_DOUBLE_EQ(figure(info(id), "totalUseTrade"), 299.96);

  // Each take-profit fills: its round is booked as "profit", its worker
  // leaves, and its record stays with "run" "0".
  for (const Market* m : {&btc, &eth}) {
    SCOPED_TRACE(m->identifier);
    from = host().frame_count();
    const SimOrder take_profit = *open_sell(*m);
    move(*m, take_profit.price * 1.005);
    const Json closed = wait_close(host(), id, *m, "profit", from);
    ASSERT_FALSE(closed.is_null()) << "no multiDcaOrders closing the round";
    EXPECT_EQ(figure(closed, "number"), 1);
    EXPECT_EQ(figure(closed["close"], "price"), take_profit.price);
    EXPECT_GT(figure(closed, "win"), 0);
    EXPECT_TRUE(eventually([&] {
      const Json record = info(id, from);
      return record.is_object() && record["totalInfo"].contains(m->identifier) &&
             record["totalInfo"][m->identifier].value("run", Json()) == "0";
    })) << text(info(id));
    // The ladder's buy is withdrawn with the round.
    EXPECT_TRUE(open_prices(exchange(), *m, "buy").empty()) << describe(exchange(), *m);
  }
  // Nothing is committed once both rounds are over.
  EXPECT_TRUE(eventually([&] { return figure(info(id), "totalUseTrade") == 0; })) << text(info(id));
  EXPECT_GT(figure(info(id), "win"), 0);
}

// Signals that start nothing: a coin past `runNumber` while another runs,
// and a sell against a long strategy.
TEST_F(MultiDcaEndToEnd, ASecondCoinPastTheCapAndASellStartNothing) {
  const std::string id = "mdca-cap";
  const Market btc = coin("cbtc", 100, id);
  const Market eth = coin("ceth", 50, id);
  exchange().set_balance("USDT", 1000, ACCOUNT);
  Json p = params({btc, eth});
  p["runNumber"] = 1;
  start(btc, p);
  ASSERT_TRUE(first_buy(id, btc)) << describe(exchange(), btc);
  signal(id, eth);
  signal(id, eth, "sell");
  // Each refusal is a line of the engine's log, the cap's first.
  EXPECT_TRUE(eventually([&] { return logged({"已达到最大持仓数 1", eth.coin}); }));
  EXPECT_TRUE(eventually([&] { return logged({"信号开仓方向和DCA设置方向不一致", eth.coin, "sell"}); }));
  EXPECT_TRUE(orders_of(exchange(), eth).empty()) << describe(exchange(), eth);
  EXPECT_EQ(placed(btc, "buy", "market").size(), 1u);
  const Json record = info(id);
  EXPECT_FALSE(record.value("totalInfo", Json::object()).contains(eth.identifier)) << text(record);
}

// The futures workers on Binance USD-M, "v3" at leverage 5: a first order of
// 100 USDT is worth 500, a market buy of 0.25 at 2000, after the worker has
// set isolated margin and the leverage; the ladder's levels of 10 and 20
// (worth 50 and 100) rest at 1980 and 1950 and the take-profit at 2040. The
// budget is the investment of 170 times the leverage, 850 against the value
// of the orders: the round's 648.95 leave no room for a second coin's 500. The
// take-profit's fill books the round and gives the budget back.
TEST_F(MultiDcaEndToEnd, AFuturesWorkerOpensAtMarketWithinTheInvestmentTimesTheLeverage) {
  const std::string id = "mdca-futures";
  const Market btc = contract("fbtc", 2000, id);
  const Market sol = contract("fsol", 100, id);
  Json p = params({btc, sol});
  p.update(Json{{"orderTradeType", "futures"}, {"isolated", "true"}, {"leverage", 5}, {"version", "v3"},
                {"initCurrency", 170}, {"dcaTrade", 10}, {"dcaTradeMul", 2}, {"dcaNumber", 3}, {"priceRatio", 0.01},
                {"priceRatioMul", 1.5}, {"profitRatio", 0.02}, {"runNumber", 2}});
  start(btc, p);

  ASSERT_TRUE(first_buy(id, btc)) << describe(exchange(), btc);
  const std::vector<SimOrder> firsts = placed(btc, "buy", "market");
  ASSERT_EQ(firsts.size(), 1u);
  EXPECT_DOUBLE_EQ(firsts[0].amount, 0.25);
  EXPECT_FALSE(firsts[0].reduce_only);
  EXPECT_EQ(exchange().leverage(btc.identifier, ACCOUNT), 5);
  EXPECT_TRUE(exchange().isolated(btc.identifier, ACCOUNT));
  const Json trigger = wait_record(host(), id, "multiDcaTriggerInfo", [&](const Json& r) {
    return r.value("identifier", Json()) == btc.identifier;
  });
  ASSERT_FALSE(trigger.is_null()) << "no multiDcaTriggerInfo";
  EXPECT_EQ(trigger.value("status", Json()), "success");
  EXPECT_EQ(trigger.value("trade_type", Json()), "future");
  EXPECT_EQ(figure(trigger, "usdt_amount"), 500);
  EXPECT_EQ(figure(trigger, "coin_amount"), 0.25);

  ASSERT_TRUE(eventually([&] {
    const auto sells = open_of(btc, "sell");
    return sells.size() == 1 && sells[0].price == 2040 && open_prices(exchange(), btc, "buy") == Prices{1950, 1980};
  })) << describe(exchange(), btc);
  EXPECT_DOUBLE_EQ(open_of(btc, "sell")[0].amount, 0.25);
  EXPECT_DOUBLE_EQ(open_order_at(exchange(), btc, "buy", 1980).amount, 0.025);
  EXPECT_DOUBLE_EQ(open_order_at(exchange(), btc, "buy", 1950).amount, 0.051);
  EXPECT_EQ(placed_at(exchange(), btc, "buy", 1905), 0);
  // The value committed: the first order's 500 and the levels' 1980 × 0.025
  // and 1950 × 0.051.
  EXPECT_TRUE(eventually([&] { return figure(info(id), "totalUseTrade") == 648.95; })) << text(info(id));

  // 648.95 + 500 is past 850: the second coin's worker places nothing and leaves.
  std::size_t from = host().frame_count();
  signal(id, sol);
  EXPECT_TRUE(eventually([&] { return left(id, sol, from); })) << text(info(id));
  EXPECT_TRUE(orders_of(exchange(), sol).empty()) << describe(exchange(), sol);
  // The engine's log file is written behind its work.
  EXPECT_TRUE(eventually([&] { return logged({"已达到最大投入金额 170", "需投入 500", "当前杠杆 5"}); }));

  from = host().frame_count();
  move(btc, 2050);
  const Json closed = wait_close(host(), id, btc, "profit", from);
  ASSERT_FALSE(closed.is_null()) << "no multiDcaOrders closing the round";
  EXPECT_EQ(closed["close"].value("price", Json()), "2040");
  EXPECT_EQ(closed["close"].value("sheet", Json()), "0.25");
  EXPECT_GT(figure(closed, "win"), 0);
  EXPECT_TRUE(eventually([&] { return open_of(btc, "buy").empty(); })) << describe(exchange(), btc);
  EXPECT_TRUE(eventually([&] {
    const Json record = info(id);
    return figure(record, "totalUseTrade") == 0 && record["totalInfo"][btc.identifier].value("run", Json()) == "0";
  })) << text(info(id));
}

// A restart from the manager's last status record, after the engine died:
// the worker its "totalInfo" keeps running starts again from its record and
// goes on with its round on the orders it had, placing nothing twice, and
// its take-profit's fill books the round once.
TEST_F(MultiDcaEndToEnd, ARestartFromTotalInfoGoesOnWithTheRunningWorkerAndPlacesNothingTwice) {
  const std::string id = "mdca-restart";
  const Market btc = coin("rbtc", 100, id);
  exchange().set_balance("USDT", 1000, ACCOUNT);
  std::unique_ptr<TestHost> first = launch_engine(exchange(), *feed_, "e2e-mdca-restart-1");
  ASSERT_TRUE(first) << "the first engine did not come up";
  const Json started = first->send_command(command("strategy", id, params({btc}))).value_or(Json());
  ASSERT_EQ(started.value("success", Json()), true) << text(started);
  ASSERT_TRUE(first_buy_on(*first, id, btc)) << describe(exchange(), btc);
  laid_out(btc, 101, 98, 0.51);
  const auto laid = [&](const Json& r) { return shows_round(r, btc); };
  ASSERT_FALSE(wait_record(*first, id, "multiDcaInfo", laid).is_null()) << "no multiDcaInfo with the round";
  const std::size_t placements = orders_of(exchange(), btc).size();
  first->kill_engine();
  const std::vector<Json> sent = records(*first, id, "multiDcaInfo");
  ASSERT_TRUE(!sent.empty() && laid(sent.back())) << "the last multiDcaInfo does not show the round";
  const Json last = sent.back();
  first.reset();

  std::unique_ptr<TestHost> second = launch_engine(exchange(), *feed_, "e2e-mdca-restart-2");
  ASSERT_TRUE(second) << "the second engine did not come up";
  const Json resumed = second->send_command(command("strategy", id, last)).value_or(Json());
  ASSERT_EQ(resumed.value("success", Json()), true) << text(resumed);
  ASSERT_FALSE(wait_record(*second, id, "multiDcaInfo", laid).is_null()) << "the worker did not come back";

  const std::size_t from = second->frame_count();
  move(btc, 101.5);
  const Json closed = wait_close(*second, id, btc, "profit", from);
  ASSERT_FALSE(closed.is_null()) << "no multiDcaOrders closing the round";
  EXPECT_EQ(figure(closed["close"], "price"), 101);
  EXPECT_EQ(placed(btc, "buy", "market").size(), 1u) << describe(exchange(), btc);
  EXPECT_EQ(placed(btc, "sell", "limit").size(), 1u) << describe(exchange(), btc);
  EXPECT_EQ(placed_at(exchange(), btc, "buy", 98), 1);
  EXPECT_EQ(orders_of(exchange(), btc).size(), placements) << describe(exchange(), btc);
  const Json stopped = second->send_command(command("stop", id)).value_or(Json());
  EXPECT_EQ(stopped.value("success", Json()), true) << text(stopped);
  EXPECT_TRUE(eventually([&] { return reported_status(*second, id, "processStop"); }));
}

// The whole strategy's stop-loss: once the realised and floating profit of
// all coins falls below 1 % of the 300 USDT, the strategy stops as
// "lossSuccess", every worker's orders are cancelled and nothing is sold.
TEST_F(MultiDcaEndToEnd, TheWholeStopLossEndsEveryWorkerAndSellsNothing) {
  const std::string id = "mdca-loss";
  const Market btc = coin("lbtc", 100, id);
  exchange().set_balance("USDT", 1000, ACCOUNT);
  Json p = params({btc});
  p["totalStopLossRatio"] = 0.01;
  p["sellWhenStopped"] = "1";
  // Started by hand: the strategy ends by itself, and no stop follows the case.
  const Json answer = send(command("strategy", id, p));
  ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
  ASSERT_TRUE(first_buy(id, btc)) << describe(exchange(), btc);
  laid_out(btc, 101, 98, 0.51);
  const double held_before = coins(btc);

  // The ladder's buy at 98 fills on the way down; at 95.5 the 1.51 coins
  // bought for 150 USDT are some 5.8 below cost, past the 3 USDT allowed.
  const std::size_t from = host().frame_count();
  move(btc, 95.5);
  const Json end = end_report(host(), id, from);
  ASSERT_FALSE(end.is_null()) << "no end of the run: " << told(host(), id, from) << describe(exchange(), btc);
  EXPECT_EQ(end.value("status", Json()), "processStop") << text(end);
  EXPECT_EQ(end.value("msg_key", Json()), "lossSuccess") << text(end);
  EXPECT_TRUE(eventually([&] { return open_of(btc, "buy").empty() && open_of(btc, "sell").empty(); }))
      << describe(exchange(), btc);
  EXPECT_TRUE(placed(btc, "sell", "market").empty()) << describe(exchange(), btc);
  EXPECT_GT(coins(btc), held_before) << "the ladder's buy filled and nothing was sold";
}

// A worker's first buy whose answer the exchange loses is found by its client
// id and never placed again; the round goes on from it.
TEST_F(MultiDcaEndToEnd, AWorkersFirstBuyWhoseAnswerIsLostIsFoundByItsClientId) {
  const std::string id = "mdca-lost";
  const Market btc = coin("xbtc", 100, id);
  exchange().set_balance("USDT", 1000, ACCOUNT);
  start(btc, params({btc}));
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId", "getOrders"});
  ASSERT_TRUE(first_buy(id, btc)) << describe(exchange(), btc);
  laid_out(btc, 101, 98, 0.51);
  EXPECT_EQ(placed(btc, "buy", "market").size(), 1u) << describe(exchange(), btc);
  EXPECT_GE(exchange().asked("getOrderByClientId"), 1);
  EXPECT_TRUE(failures_spent(exchange()));
  const Json trigger = wait_record(host(), id, "multiDcaTriggerInfo", [&](const Json& r) {
    return r.value("identifier", Json()) == btc.identifier;
  });
  EXPECT_EQ(trigger.value("status", Json()), "success") << text(trigger);
}

// Placements refused with 429 go out once when they are taken: the first buy
// refused three times, then the take-profit and the ladder's buy; once the
// ladder's buy fills, the take-profit placed anew for the grown position is
// refused three times and goes out once.
TEST_F(MultiDcaEndToEnd, AWorkersPlacementsRefusedWithTooManyRequestsGoOutOnce) {
  const std::string id = "mdca-limited";
  const Market btc = coin("tbtc", 100, id);
  exchange().set_balance("USDT", 1000, ACCOUNT);
  start(btc, params({btc}));
  SimFailure limited = failure(SimFault::too_many_requests, "createOrder");
  limited.times = 3;
  exchange().inject(limited);
  ASSERT_TRUE(first_buy(id, btc)) << describe(exchange(), btc);
  laid_out(btc, 101, 98, 0.51);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_EQ(placed(btc, "buy", "market").size(), 1u) << describe(exchange(), btc);
  EXPECT_EQ(placed(btc, "sell", "limit").size(), 1u) << describe(exchange(), btc);
  EXPECT_EQ(placed_at(exchange(), btc, "buy", 98), 1);

  const SimOrder take_profit = *open_sell(btc);
  exchange().inject(limited);
  move(btc, 97.9);
  ASSERT_TRUE(eventually([&] {
    const auto sell = open_sell(btc);
    return sell && sell->id != take_profit.id && sell->amount == sellable(coins(btc));
  })) << describe(exchange(), btc);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_FALSE(exchange().order(take_profit.id)->is_open());
  EXPECT_EQ(placed(btc, "sell", "limit").size(), 2u) << describe(exchange(), btc);
  EXPECT_EQ(placed(btc, "buy", "market").size(), 1u) << describe(exchange(), btc);
}

// A ladder buy that the round end's cancel leaves open is cancelled again;
// the round is booked once, and the worker leaves with nothing resting.
TEST_F(MultiDcaEndToEnd, ALadderBuyThatACancelLeavesOpenIsCancelledAgainAndTheRoundEndsOnce) {
  const std::string id = "mdca-leftopen";
  const Market btc = coin("obtc", 100, id);
  exchange().set_balance("USDT", 1000, ACCOUNT);
  start(btc, params({btc}));
  ASSERT_TRUE(first_buy(id, btc)) << describe(exchange(), btc);
  laid_out(btc, 101, 98, 0.51);
  const SimOrder ladder = open_order_at(exchange(), btc, "buy", 98);
  SimFailure stays = failure(SimFault::cancel_leaves_open, "cancelOrder");
  stays.times = 2;
  exchange().inject(stays);

  const std::size_t from = host().frame_count();
  move(btc, 101.5);
  ASSERT_FALSE(wait_close(host(), id, btc, "profit", from).is_null()) << "no multiDcaOrders closing the round";
  ASSERT_TRUE(eventually([&] { return orders_of(exchange(), btc, true).empty(); })) << describe(exchange(), btc);
  EXPECT_EQ(exchange().order(ladder.id)->state, "canceled");
  EXPECT_GT(exchange().order(ladder.id)->cancel_requests, 1) << "a cancel left open is asked again";
  EXPECT_EQ(exchange().pending_failures(), 0u);
  ASSERT_TRUE(eventually([&] { return left(id, btc); })) << text(info(id));
  const Json record = info(id);
  EXPECT_EQ(figure(record["totalInfo"][btc.identifier], "finishNumber"), 1) << text(record);
  EXPECT_EQ(record.value("totalFinisNumber", Json()), 1) << text(record);
  EXPECT_EQ(figure(record, "totalUseTrade"), 0) << text(record);
  std::size_t closes = 0;
  for (const Json& r : records(host(), id, "multiDcaOrders", from)) {
    closes += r.value("identifier", Json()) == btc.identifier && r.value("closeType", Json()) == "profit";
  }
  EXPECT_EQ(closes, 1u) << "the round ends once";
}

// Two coins signalled together, with room in the budget for one first buy:
// the manager takes both signals in one pass and both workers try their
// first orders; one buy goes out, the other worker finds no room, places
// nothing and leaves, and the budget holds no more than its limit.
TEST_F(MultiDcaEndToEnd, TwoCoinsSignalledAtOnceDoNotOverrunTheBudget) {
  const std::string id = "mdca-atonce";
  const Market btc = coin("abtc", 100, id);
  const Market eth = coin("aeth", 50, id);
  exchange().set_balance("USDT", 1000, ACCOUNT);
  Json p = params({btc, eth});
  p["initCurrency"] = 150;
  start(btc, p);
  const auto bought = [&] { return placed(btc, "buy", "market").size() + placed(eth, "buy", "market").size(); };
  // Both signals each time, until the manager knows the pairs and a buy is out.
  bool out = false;
  for (int i = 0; i < 10 && !out; ++i) {
    for (const Market* m : {&btc, &eth}) host().send_command_nowait(signal_command(id, *m));
    out = eventually([&] { return bought() > 0; }, 2000ms);
  }
  ASSERT_TRUE(out) << describe(exchange(), btc) << describe(exchange(), eth);
  const Market& refused = placed(btc, "buy", "market").empty() ? btc : eth;
  EXPECT_TRUE(eventually([&] { return left(id, refused); })) << text(info(id));
  EXPECT_EQ(bought(), 1u) << describe(exchange(), btc) << describe(exchange(), eth);
  EXPECT_TRUE(orders_of(exchange(), refused).empty()) << describe(exchange(), refused);
  EXPECT_LE(figure(info(id), "totalUseTrade"), 150) << text(info(id));
}

}  // namespace
