// The multi-coin DCA: its per-coin workers on the shared budget (the room of
// an opening order checked and taken in one step for the amount it sends,
// given back exactly when it does not go out, the booked value kept until
// the round ends, one round per worker), and the manager's parameters, its
// signal screen with the cap on running coins, a worker's failed start and
// the record it keeps of a worker that left.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/usd_future_dca.h"
#include "dao/coin.h"
#include "support/fake_channel.h"
#include "support/fake_order_dao.h"
#include "support/multi_dca_fixture.h"

namespace {

using lib::Json;
using support::fake_order_dao::order_with;
using support::multi_dca_fixture::manager_params;
using support::multi_dca_fixture::signal_for;
using support::multi_dca_fixture::StandInManager;
using Order = dao_v2::exchange::base::Order;

class MultiDcaWorker : public support::multi_dca_fixture::MultiDcaFixture {
 protected:
  std::vector<double> bought() const {
    std::vector<double> values;
    for (const auto& intent : dao->placed) values.push_back(lib::number_util::get_number(intent.trade).value_or(-1));
    return values;
  }
};

// A first order takes the room of the amount it sends (the reinvested one),
// keeps it once placed, gives back exactly that when it did not go out, and
// does not go out without room; a worker whose first order did not go out
// leaves its round.
TEST_F(MultiDcaWorker, AFirstOrderTakesTheRoomOfWhatItSends) {
  struct Case {
    const char* name;
    double limit, used_before, win;
    bool placed;
    std::size_t placements;
    double used_after;
    bool leaves;
  };
  const std::vector<Case> cases = {
      // 10 + 40 × 0.5 × 10 / 80 = 12.5 is sent, and 12.5 is taken.
      {"placed, reinvested", 100, 0, 40, true, 1, 12.5, false},
      {"placed into the last room exactly", 25, 15, 0, true, 1, 25, false},
      {"refused every try: all given back", 100, 0, 40, false, 2, 0, true},
      {"no room: nothing goes out", 20, 15, 0, true, 0, 15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    auto on = std::make_shared<StandInManager>(c.limit);
    ASSERT_TRUE(on->budget().try_take(c.used_before));
    auto w = bare_worker(on);
    on->won = c.win;
    w->reinvest_ratio = 0.5;
    w->max_retry_number = 2;
    push_ticker(100);
    dao->on_place = [&c](const auto&) { return c.placed ? std::optional<Order>(order_with("buy-1")) : std::nullopt; };
    run(w->create_first_order(0));
    EXPECT_EQ(dao->placed.size(), c.placements);
    if (c.placements > 0) EXPECT_EQ(bought().front(), c.limit == 100 ? 12.5 : 10);
    EXPECT_DOUBLE_EQ(on->budget().used(), c.used_after);
    EXPECT_DOUBLE_EQ(w->held_room(), c.used_after - c.used_before);
    EXPECT_EQ(w->is_finish, c.leaves);
    EXPECT_EQ(static_cast<bool>(w->core.run_state), !c.leaves);
  }
}

// A worker reinvests the manager's realised profit shared out over the coins
// that may run at once (at least one), never its own: the first order and
// each ladder level get the share their amount has in the round's plan of 80.
TEST_F(MultiDcaWorker, AWorkerReinvestsTheManagersProfitPerCoin) {
  struct Case {
    const char* name;
    double manager_win, own_win;
    std::int64_t coins;
    double first;
    const char* level_1_sheet;
  };
  const std::vector<Case> cases = {
      // 40 × 0.5 / 2 = 10 per coin: 10 + 10 × 10 / 80 = 11.25 for both 10s.
      {"over the coins at once", 40, 0, 2, 11.25, "0.1136"},
      {"no coins at once counts as one", 40, 0, 0, 12.5, "0.1262"},
      {"the worker's own profit is not reinvested", 0, 1000, 1, 10, "0.101"},
      {"a loss reinvests nothing", -5, 0, 1, 10, "0.101"},
  };
  figures.price_precision = 2;
  figures.amount_precision = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    auto on = std::make_shared<StandInManager>(1000);
    on->won = c.manager_win;
    on->run_number = c.coins;
    auto w = bare_worker(on);
    w->win = c.own_win;
    w->reinvest_ratio = 0.5;
    push_ticker(100);
    dao->on_place = [](const auto&) { return std::optional<Order>(order_with("buy-1")); };
    run(w->create_first_order(0));
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_DOUBLE_EQ(bought().front(), c.first);
    w->open_price = 100;
    run(w->dca_orders());
    ASSERT_TRUE(w->orders.contains("1")) << w->orders.dump();
    EXPECT_EQ(w->orders["1"]["sheet"], c.level_1_sheet);
  }
}

// Two workers whose first orders run between the same awaits share room for
// one order only: one goes out, the other does not, and the budget holds one.
TEST_F(MultiDcaWorker, TwoWorkersAtOnceDoNotOverrunTheBudget) {
  auto on = std::make_shared<StandInManager>(15);
  auto first = bare_worker(on);
  auto second = bare_worker(on);
  push_ticker(100);
  int orders = 0;
  dao->on_place = [&orders](const auto&) { return std::optional<Order>(order_with("buy-" + std::to_string(++orders))); };
  bool first_done = false;
  bool second_done = false;
  in_background(first->create_first_order(0), first_done);
  in_background(second->create_first_order(0), second_done);
  advance(5);
  ASSERT_TRUE(first_done && second_done);
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_DOUBLE_EQ(on->budget().used(), 10);
  EXPECT_NE(first->open_order_id.is_null(), second->open_order_id.is_null());
  EXPECT_NE(first->is_finish, second->is_finish);
}

// A booked buy replaces its room by the value it bought, which stays counted
// until the round ends; the round end gives back all the worker holds,
// counts the round with the manager and stops the worker.
TEST_F(MultiDcaWorker, ABookedBuyStaysCountedUntilItsRoundEnds) {
  auto on = std::make_shared<StandInManager>(100);
  auto w = bare_worker(on);
  ASSERT_TRUE(w->take_room("first", 10.5));
  Order filled = filled_order("buy-1", "buy", 100, 0.1);
  run(w->finish_order(filled, nullptr, true));
  EXPECT_DOUBLE_EQ(w->total_trade, 10);
  EXPECT_DOUBLE_EQ(on->budget().used(), 10);
  EXPECT_TRUE(w->rooms.empty());
  run(w->finish_round());
  EXPECT_DOUBLE_EQ(on->budget().used(), 0);
  EXPECT_EQ(on->rounds, 1);
  EXPECT_TRUE(w->is_finish);
  EXPECT_FALSE(w->core.run_state);
  EXPECT_EQ(w->open_index, 2);
  const Json record = run(w->get_info());
  EXPECT_EQ(record["run"], "0");
  EXPECT_EQ(record["identifier"], support::spot_grid_fixture::IDENTIFIER);
}

// A ladder order takes the room of its value right before it goes out and
// keeps it once placed; refused, it gives back exactly that; without room it
// does not go out.
TEST_F(MultiDcaWorker, ALadderOrderTakesTheRoomOfItsValue) {
  struct Case {
    const char* name;
    double limit;
    bool placed;
    std::size_t placements;
    double used_after;
  };
  const std::vector<Case> cases = {
      {"placed", 100, true, 1, 9.9},
      {"refused every try", 100, false, 2, 0},
      {"no room", 5, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    auto on = std::make_shared<StandInManager>(c.limit);
    auto w = bare_worker(on);
    w->max_retry_number = 2;
    w->orders["1"] = ladder_entry("1", "99", "0.1");
    push_ticker(100);
    dao->on_place = [&c](const auto&) { return c.placed ? std::optional<Order>(order_with("dca-1")) : std::nullopt; };
    run(w->add_dca_order("1"));
    EXPECT_EQ(dao->placed.size(), c.placements);
    EXPECT_DOUBLE_EQ(on->budget().used(), c.used_after);
    EXPECT_EQ(w->rooms.count("1"), c.used_after > 0 ? 1u : 0u);
  }
}

// The futures worker sets the account's margin mode and the leverage before
// its first order goes out.
TEST_F(MultiDcaWorker, TheFuturesWorkerSetsMarginModeAndLeverageFirst) {
  struct Case {
    Json isolated;
    const char* mode;
  };
  for (const Case& c : {Case{true, "isolated"}, Case{"false", "cross"}}) {
    SCOPED_TRACE(c.mode);
    dao->margin_mode_changes.clear();
    dao->leverage_changes.clear();
    auto on = std::make_shared<StandInManager>(1000);
    auto w = std::make_shared<support::multi_dca_fixture::base_one_dca::FutureOneDca>(
        support::spot_dca_fixture::fresh_params(), runner, on, Json("mdca-1"));
    static_cast<dao_v2::strategy::dca::usd_future_dca::FuturesPolicy&>(*w->market).leverage = 5;
    w->isolated = c.isolated;
    w->one_dao = dao;
    run(w->change_account_type());
    EXPECT_EQ(dao->margin_mode_changes, std::vector<std::string>{c.mode});
    ASSERT_EQ(dao->leverage_changes.size(), 1u);
    EXPECT_EQ(dao->leverage_changes[0].first, Json(5.0));
  }
}

// The futures worker's order value and stop-loss distance by its version, at
// leverage 5: "v1" and "v2" send the amount itself and "v3" five times it;
// "v1" takes the stop-loss ratio as a loss on margin, the others as a price
// distance. A cap it has no room under names the investment and the leverage.
TEST_F(MultiDcaWorker, TheFuturesWorkerSizesItsOrdersByItsVersion) {
  struct Case {
    const char* version;
    double value, loss_distance;
  };
  for (const Case& c : {Case{"v1", 100, 0.1}, Case{"v2", 100, 0.5}, Case{"v3", 500, 0.5}, Case{"", 100, 0.1}}) {
    SCOPED_TRACE(c.version);
    auto on = std::make_shared<StandInManager>(1500);
    auto w = std::make_shared<support::multi_dca_fixture::base_one_dca::FutureOneDca>(
        Json{{"sideType", "long"}, {"leverage", 5}, {"version", c.version}}, runner, on, Json("mdca-1"));
    // The body's own reading knows "v1" and "v2" only.
    w->version = std::string(c.version) == "v2" ? "v2" : "v1";
    w->market->read_params(*w);
    EXPECT_DOUBLE_EQ(w->market->order_value(*w, 100), c.value);
    EXPECT_DOUBLE_EQ(w->market->loss_distance(*w, 0.5), c.loss_distance);
    ASSERT_TRUE(on->budget().try_take(1100));
    EXPECT_EQ(w->take_room("first", c.value), c.value == 100);
    EXPECT_DOUBLE_EQ(on->budget().used(), c.value == 100 ? 1200 : 1100);
  }
}

class MultiDcaManager : public support::multi_dca_fixture::MultiDcaFixture {};

// The budget all workers share is the investment on spot and the investment
// times the leverage on futures, at the start and after a live change.
TEST_F(MultiDcaManager, AFuturesBudgetIsTheInvestmentTimesTheLeverage) {
  struct Case {
    Json extra;
    double limit, limit_after;
  };
  for (const Case& c : {Case{Json::object(), 300, 400},
                        Case{Json{{"orderTradeType", "futures"}, {"isolated", true}, {"leverage", 5}}, 1500, 2000}}) {
    SCOPED_TRACE(c.limit);
    ready_manager(manager_params(c.extra));
    EXPECT_DOUBLE_EQ(manager->budget->limit(), c.limit);
    run(manager->reset_conf(Json{{"initCurrency", 400}}));
    EXPECT_DOUBLE_EQ(manager->budget->limit(), c.limit_after);
    EXPECT_EQ(run(manager->get_info())["initCurrency"], "400.0");
  }
}

// The manager's own parameters: each refusal names its key with 10016; a
// multi-coin leverage defaults to 1, and a futures one must be above 0.
TEST_F(MultiDcaManager, RefusesABadParameterByItsKey) {
  struct Case {
    const char* name;
    Json extra;
    std::vector<std::string> drop;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"no budget", Json::object(), {"initCurrency"}, "initCurrency"},
      {"no pair list", Json{{"identifiers", "btc_usdt:binance"}}, {}, "identifiers"},
      {"no signal kind", Json::object(), {"signalType"}, "signalType"},
      {"a price is no signal kind", Json{{"signalType", "price"}}, {}, "signalType"},
      {"a side of its own", Json{{"sideType", "both"}}, {}, "sideType"},
      {"no coin count", Json{{"runNumber", 0}}, {}, "runNumber"},
      {"futures without a margin flag", Json{{"orderTradeType", "futures"}, {"leverage", 5}}, {}, "isolated"},
      {"futures at leverage 0", Json{{"orderTradeType", "futures"}, {"isolated", "false"}, {"leverage", "0"}}, {},
       "leverage"},
      {"futures at a negative leverage", Json{{"orderTradeType", "futures"}, {"isolated", true}, {"leverage", -2}}, {},
       "leverage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json p = manager_params(c.extra);
    for (const std::string& key : c.drop) p.erase(key);
    auto m = std::make_shared<support::multi_dca_fixture::MultiDcaDao>(p, runner, Json("mdca-1"));
    m->conn_dao = channel;
    const auto refusal = refusal_of(m->init());
    EXPECT_EQ(refusal.get_code(), 10016);
    EXPECT_EQ(refusal.get_message(), "参数" + c.key + "有误");
  }
  auto m = ready_manager(manager_params(Json{{"dcaTrade", 10}, {"dcaTradeMul", 2}, {"dcaNumber", 3}, {"firstTrade", 10}}));
  EXPECT_EQ(m->leverage, Json(1));
  EXPECT_EQ(m->init_total, 80);
  EXPECT_EQ(m->budget->limit(), 300);
}

// The screen of the host's signals: a coin within the cap gets one worker,
// a signal for its running coin goes to that worker, one past the cap or
// against the side starts nothing, and one signal that matches two pairs of
// the coin counts each worker as it is made.
TEST_F(MultiDcaManager, SignalsStartWorkersWithinTheCapOnRunningCoins) {
  struct Case {
    const char* name;
    Json extra;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<Json> signals;
    std::vector<std::string> listed;
    std::size_t made;
  };
  const std::vector<std::pair<std::string, std::string>> two_coins = {{"btc_usdt:binance", "BTC"},
                                                                      {"eth_usdt:binance", "ETH"}};
  const std::vector<Case> cases = {
      {"a buy starts its coin", Json::object(), two_coins, {signal_for("BTC")}, {"btc_usdt:binance"}, 1},
      {"a second coin past the cap starts nothing", Json::object(), two_coins,
       {signal_for("BTC"), signal_for("ETH")}, {"btc_usdt:binance"}, 1},
      {"the running coin's signal goes to its worker", Json::object(), two_coins,
       {signal_for("BTC"), signal_for("BTC")}, {"btc_usdt:binance"}, 1},
      {"a sell against a long side starts nothing", Json::object(), two_coins, {signal_for("BTC", "sell")}, {}, 0},
      {"another kind starts nothing", Json::object(), two_coins, {signal_for("BTC", "buy", "macd")}, {}, 0},
      {"a text that is no JSON starts nothing", Json::object(), two_coins, {Json("{not json")}, {}, 0},
      {"one signal for two pairs of a coin, cap 1", Json::object(),
       {{"btc_usdt:binance", "BTC"}, {"btc_busd:binance", "BTC"}}, {signal_for("BTC")}, {"btc_usdt:binance"}, 1},
      {"one signal for two pairs of a coin, cap 2", Json{{"runNumber", 2}},
       {{"btc_usdt:binance", "BTC"}, {"btc_busd:binance", "BTC"}}, {signal_for("BTC")},
       {"btc_busd:binance", "btc_usdt:binance"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    made.clear();
    ready_manager(manager_params(c.extra));
    know_pairs(c.pairs);
    for (const Json& s : c.signals) run(manager->process_signal(s));
    EXPECT_EQ(listed(), c.listed);
    EXPECT_EQ(made.size(), c.made);
    for (const auto& w : made) {
      // A worker is started once listed, with the signal queued for its first order.
      EXPECT_TRUE(w->started);
      EXPECT_FALSE(w->signal_list.empty());
    }
  }
}

// A worker whose start-up fails is not listed and holds no room; the next
// signal for its coin tries again.
TEST_F(MultiDcaManager, AFailedWorkerStartLeavesNothingBehind) {
  ready_manager();
  know_pairs();
  worker_ready["btc_usdt:binance"] = false;
  run(manager->process_signal(signal_for("BTC")));
  EXPECT_TRUE(listed().empty());
  EXPECT_DOUBLE_EQ(manager->budget->used(), 0);
  // The cap counts only workers that started: another coin may start.
  run(manager->process_signal(signal_for("ETH")));
  EXPECT_EQ(listed(), std::vector<std::string>{"eth_usdt:binance"});
  worker_ready["btc_usdt:binance"] = true;
  made.back()->is_finish = true;
  run(manager->one_exit("eth_usdt:binance"));
  run(manager->process_signal(signal_for("BTC")));
  EXPECT_EQ(listed(), std::vector<std::string>{"btc_usdt:binance"});
}

// A worker that left keeps its last record in "totalInfo"; the status record
// carries the committed budget as text, and a coin whose record says it
// finished no longer counts against the cap.
TEST_F(MultiDcaManager, AWorkerThatLeftKeepsItsRecord) {
  ready_manager();
  know_pairs();
  run(manager->process_signal(signal_for("BTC")));
  ASSERT_EQ(made.size(), 1u);
  made[0]->is_finish = true;
  ASSERT_TRUE(manager->budget->try_take(100));
  run(manager->one_exit("btc_usdt:binance"));
  EXPECT_TRUE(listed().empty());
  const Json record = run(manager->get_info());
  EXPECT_EQ(record["totalInfo"]["btc_usdt:binance"]["run"], "0");
  EXPECT_EQ(record["totalUseTrade"], "100.0");
  EXPECT_EQ(record["leverage"], "1");
  EXPECT_EQ(record["runNumber"], "1");
  run(manager->process_signal(signal_for("ETH")));
  EXPECT_EQ(listed(), std::vector<std::string>{"eth_usdt:binance"});
}

// A restart from the last status record starts again only the workers whose
// record says they run, each resumed from its record.
TEST_F(MultiDcaManager, ARestartResumesOnlyTheWorkersThatRun) {
  Json saved = Json::object();
  saved["btc_usdt:binance"] = Json{{"identifier", "btc_usdt:binance"}, {"run", "1"}, {"openIndex", "3"}};
  saved["eth_usdt:binance"] = Json{{"identifier", "eth_usdt:binance"}, {"run", "0"}};
  ready_manager(manager_params(Json{{"totalInfo", saved}}));
  run(manager->init_all_identifiers());
  EXPECT_EQ(listed(), std::vector<std::string>{"btc_usdt:binance"});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0]->started);
  // Resumed from its record, with the manager's settings over it.
  EXPECT_EQ(made[0]->params.value("openIndex", Json()), "3");
  EXPECT_EQ(made[0]->params.value("firstTrade", Json()), 100);
  EXPECT_TRUE(made[0]->signal_list.empty());
  EXPECT_EQ(manager->total_info["eth_usdt:binance"]["run"], "0");
}

// A live change: a refused key changes nothing and reports the status the
// strategy keeps; an accepted one reaches the manager, the parameters a later
// worker starts from and every running worker; a ladder that now waits for
// add signals is withdrawn from the book.
TEST_F(MultiDcaManager, ALiveChangeReachesTheRunningWorkers) {
  ready_manager();
  know_pairs();
  run(manager->process_signal(signal_for("BTC")));
  ASSERT_EQ(made.size(), 1u);
  struct Refused {
    Json change;
    std::string key;
  };
  for (const Refused& c : {Refused{Json{{"profitRatio", 0}}, "profitRatio"},
                           Refused{Json{{"runNumber", 2}, {"sellWhenStopped", "yes"}}, "sellWhenStopped"},
                           Refused{Json{{"reinvestRatio", 1.5}}, "reinvestRatio"},
                           Refused{Json{{"addSignalType", "price"}}, "addSignalType"}}) {
    SCOPED_TRACE(c.key);
    const auto refusal = refusal_of(manager->reset_conf(c.change));
    EXPECT_EQ(refusal.get_message(), "参数" + c.key + "有误");
    EXPECT_EQ(refusal.get_strategy_status(), "running");
    EXPECT_EQ(manager->run_number, 1);
  }
  run(manager->reset_conf(Json{{"runNumber", 2}, {"initCurrency", 500}, {"profitRatio", 0.02}, {"firstTrade", 7},
                               {"addSignalType", "macd"}}));
  EXPECT_EQ(manager->run_number, 2);
  EXPECT_EQ(manager->budget->limit(), 500);
  EXPECT_EQ(manager->params["runNumber"], 2);
  // The first order's amount is no setting a running strategy changes.
  EXPECT_EQ(manager->first_trade, 100);
  EXPECT_EQ(manager->params["firstTrade"], 100);
  EXPECT_EQ(made[0]->profit_ratio, Json(0.02));
  EXPECT_EQ(made[0]->add_signal_type, "macd");
  EXPECT_TRUE(made[0]->withdrawn);
}

// The strategy-wide stop-loss: the realised and floating profit against
// init_currency × totalStopLossRatio, their sum rounded to a whole number;
// once it falls below 0 the strategy stops as "lossSuccess" and sells nothing.
TEST_F(MultiDcaManager, TheWholeStopLossEndsTheStrategyBelowItsLimit) {
  struct Case {
    double ratio, win;
    bool stops;
  };
  for (const Case& c : {Case{0.2, -100.5, false}, Case{0.2, -100.51, true}, Case{0, -1000, false}}) {
    SCOPED_TRACE(c.win);
    ready_manager(manager_params(Json{{"initCurrency", 500}, {"totalStopLossRatio", c.ratio}, {"sellWhenStopped", "1"}}));
    manager->win = c.win;
    run(manager->check_all_stop());
    EXPECT_EQ(static_cast<bool>(manager->core.run_state), !c.stops);
    if (!c.stops) continue;
    EXPECT_EQ(manager->strategy_status, "lossSuccess");
    EXPECT_EQ(manager->sell_when_stopped, "0");
    EXPECT_TRUE(manager->is_exit);
  }
}

// The catalogue lookup: a second after the start and a second after that,
// then every ten minutes while a pair is still unknown; it asks only for the
// pairs it does not know and ends once it knows them all, or at once with a
// stop.
TEST_F(MultiDcaManager, TheCatalogueLookupIsPacedAndEndsOnceEveryPairIsKnown) {
  ready_manager();
  auto host = std::make_shared<support::FakeChannel>();
  host->fallback = [](const support::FakeChannel::Call&) { return support::FakeChannel::Step{}; };
  manager->conn_dao = host;
  const auto known = [this](const std::string& identifier, const std::string& coin) {
    Json record{{"type", "spot"}, {"market", "binance"}, {"dbkey", identifier}, {"base_coin_type", coin}};
    runner->engine->get<dao::coin::CoinContext>().store(identifier, std::make_shared<const Json>(std::move(record)),
                                                        static_cast<std::int64_t>(support::spot_dca_fixture::START) +
                                                            86400 * 30);
  };
  // Asks of the host for the unknown pair, each lookup five tries 0.2 s apart.
  const auto asked = [&host] {
    std::vector<std::string> pairs;
    for (const auto& call : host->calls) {
      for (const char* pair : {"btc_usdt:binance", "eth_usdt:binance"}) {
        if (call.text.find(pair) != std::string::npos) pairs.push_back(pair);
      }
    }
    return pairs;
  };
  known("btc_usdt:binance", "BTC");
  bool done = false;
  in_background(manager->update_conf(), done);
  advance(0.9);
  EXPECT_TRUE(manager->all_identifier.empty());
  advance(1.6);
  EXPECT_EQ(manager->all_identifier["btc_usdt:binance"], Json({{"coin_type", "BTC"}, {"trade_type", "spot"}}));
  EXPECT_EQ(asked(), std::vector<std::string>(5, "eth_usdt:binance"));
  advance(2);
  EXPECT_EQ(asked().size(), 10u);
  advance(597);
  EXPECT_EQ(asked().size(), 10u);
  advance(3);
  EXPECT_EQ(asked().size(), 15u);
  EXPECT_FALSE(done);
  known("eth_usdt:binance", "ETH");
  advance(600);
  EXPECT_TRUE(done);
  EXPECT_EQ(manager->all_identifier["eth_usdt:binance"]["coin_type"], "ETH");
  EXPECT_EQ(asked().size(), 15u);

  // A stop ends the wait for the next lookup at once.
  manager->all_identifier = Json::object();
  done = false;
  in_background(manager->update_conf(), done);
  advance(0.5);
  manager->core.run_state = false;
  advance(0.01);
  EXPECT_TRUE(done);
  EXPECT_TRUE(manager->all_identifier.empty());
}

// A pass takes every queued signal, oldest first, a null one dropped and one
// queued while another is screened included; a stop during a screen leaves
// the rest queued.
TEST_F(MultiDcaManager, APassTakesTheQueuedSignalsWhileTheRunHolds) {
  struct Case {
    const char* name;
    bool stop_on_first;
    std::vector<std::string> listed;
    std::size_t left;
  };
  for (const Case& c : {Case{"all taken", false, {"btc_usdt:binance", "eth_usdt:binance"}, 0},
                        Case{"a stop leaves the rest", true, {"btc_usdt:binance"}, 2}}) {
    SCOPED_TRACE(c.name);
    made.clear();
    ready_manager(manager_params(Json{{"runNumber", 2}}));
    know_pairs();
    const auto make = manager->make_worker;
    support::multi_dca_fixture::MultiDcaDao* m = manager.get();
    const bool stop = c.stop_on_first;
    manager->make_worker = [m, make, stop](Json p, std::weak_ptr<support::multi_dca_fixture::base_one_dca::StrategyMaster> master,
                                           std::weak_ptr<support::multi_dca_fixture::base_one_dca::Manager> on) {
      // The second coin's signal comes while the first is screened.
      if (p.value("identifier", std::string()) == "btc_usdt:binance") m->signal_list.push_back(signal_for("ETH"));
      if (stop) m->core.run_state = false;
      return make(std::move(p), std::move(master), std::move(on));
    };
    manager->signal_list = {signal_for("BTC"), Json(nullptr)};
    run(manager->take_signals());
    EXPECT_EQ(listed(), c.listed);
    EXPECT_EQ(manager->signal_list.size(), c.left);
  }
}

}  // namespace
