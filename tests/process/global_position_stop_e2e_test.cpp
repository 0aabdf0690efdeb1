// The account profit-and-loss stop through the real engine binary on the
// simulated exchange: a Binance USD-M account in hedge mode holding a long
// ETH and a short BTC position. A loss above the stop-loss level does
// nothing; one below it closes both positions with one IOC limit each, 0.1 %
// through the last price, warns the host and ends the watch.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/strategy_e2e.h"

using namespace support::strategy_e2e;
using namespace std::chrono_literals;
using support::SimPlacement;

namespace {

// The COIN-M book the monitor reads beside USD-M: empty, so the USD-M profit is the account's.
SimPair coin_book() {
  SimPair pair;
  pair.identifier = "ethperpusd:binance";
  pair.symbol = "ETHUSD_PERP";
  pair.coin = "ETH";
  pair.currency = "USD";
  pair.trade_type = "swap";
  pair.amount_precision = 0;
  pair.amount_min = 1;
  pair.contract_value = 10;
  pair.inverse = true;
  return pair;
}

class GlobalPositionStopEndToEnd : public StrategyEndToEnd {
 protected:
  GlobalPositionStopEndToEnd() : StrategyEndToEnd("globalPositionStop", "gps-") {}

  // The balance reads of `key` that open a check of the watch: Binance's
  // USD-M book, OKX's account.
  int checks_of(const std::string& key) {
    int count = 0;
    for (const Json& request : exchange().requests("balance")) {
      const Json url = request.value("url", Json());
      if ((url == "/binance/usd/v6/balance" || url == "/okex/v6/balance") &&
          exchange().account_of(request.value("api_key_id", Json())) == key) {
        ++count;
      }
    }
    return count;
  }

  // Waits, within the suite's bound, until `count` more checks of the watch
  // on `key` have begun: the one before the last has been judged whole.
  void checks_go_by(const std::string& key, int count) {
    const int from = checks_of(key);
    ASSERT_TRUE(eventually([&] { return checks_of(key) >= from + count; })) << "the watch made no further checks";
  }

  // Whether the watch on `key` makes another check within a few of its
  // periods (the engine's waits are capped at 300 ms): a watch that ended makes none.
  bool checks_again(const std::string& key) {
    const int from = checks_of(key);
    return eventually([&] { return checks_of(key) > from; }, 2000ms);
  }

  // Opens `size` with a market `side` order on `position_side` at the pair's price.
  void open(const std::string& identifier, const std::string& key, const char* position_side, const char* side,
            double size) {
    SimPlacement placement;
    placement.account = key;
    placement.identifier = identifier;
    placement.side = side;
    placement.type = "market";
    placement.amount = size;
    placement.position_side = position_side;
    exchange().place(placement);
  }

  std::vector<SimOrder> limits_of(const std::string& key) {
    std::vector<SimOrder> out;
    for (const SimOrder& order : exchange().orders()) {
      if (order.account == key && order.type == "limit") out.push_back(order);
    }
    return out;
  }

  std::vector<Json> warnings(const std::string& strategy_id, std::size_t from = 0) {
    std::vector<Json> out;
    const auto frames = host().frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (frames[i].type() == "warning" && of_strategy(frames[i], strategy_id)) out.push_back(frames[i].payload);
    }
    return out;
  }

  // An account `key` holding 2.5 ETH long from 2084.2 and 0.01 BTC short
  // from 60000 (one-way unless `hedge`), ETH then at 2024.2: -150.0.
  void hold_positions(const std::string& key, bool hedge) {
    exchange().add_pair(usd_perpetual("ethswapusdt:binance", "ETH"));
    exchange().add_pair(usd_perpetual("btcswapusdt:binance", "BTC"));
    exchange().add_pair(coin_book());
    exchange().set_futures_balance("USDT", 100000, key);
    exchange().set_hedge_mode(hedge, key);
    exchange().set_leverage("ethswapusdt:binance", 10, key);
    exchange().set_leverage("btcswapusdt:binance", 10, key);
    exchange().set_price("ethswapusdt:binance", 2084.2);
    exchange().set_price("btcswapusdt:binance", 60000);
    open("ethswapusdt:binance", key, hedge ? "long" : "", "buy", 2.5);
    open("btcswapusdt:binance", key, hedge ? "short" : "", "sell", 0.01);
    exchange().set_price("ethswapusdt:binance", 2024.2);
  }

  Json params(const std::string& key) {
    return Json{{"method", "init"},          {"identifier", "ethswapusdt:binance"}, {"api_key_id", key},
                {"trade_type", "futures"},   {"uid", "u1"},                         {"profitValue", "500"},
                {"lossValue", "-200"},       {"executionMode", "auto"},             {"monitor_name", "主账户"}};
  }
};

TEST_F(GlobalPositionStopEndToEnd, ALossBelowTheLevelClosesEveryPositionWithOneIocLimitAndWarns) {
  const std::string key = "key-gps-hedge";
  const Market m{"ethswapusdt:binance", "ETH", key, "gps-hedge"};
  hold_positions(key, true);
  ASSERT_NEAR(exchange().position("ethswapusdt:binance", "long", key).size, 2.5, 1e-9);

  // -150.0: above the level, nothing happens.
  const std::size_t from = host().frame_count();
  start(m, params(key));
  checks_go_by(key, 3);
  EXPECT_TRUE(limits_of(key).empty()) << describe(exchange(), m);
  EXPECT_TRUE(warnings(m.strategy_id, from).empty());

  // -210.5: below it.
  exchange().set_price("ethswapusdt:binance", 2000);
  ASSERT_TRUE(eventually([&] { return !warnings(m.strategy_id, from).empty(); })) << describe(exchange(), m);
  const std::vector<SimOrder> closes = limits_of(key);
  ASSERT_EQ(closes.size(), 2u) << describe(exchange(), m);
  EXPECT_EQ(closes[0].identifier, "ethswapusdt:binance");
  EXPECT_EQ(closes[0].side, "sell");
  EXPECT_DOUBLE_EQ(closes[0].amount, 2.5);
  EXPECT_DOUBLE_EQ(closes[0].price, 1998);
  EXPECT_EQ(closes[0].position_side, "long");
  EXPECT_EQ(closes[1].identifier, "btcswapusdt:binance");
  EXPECT_EQ(closes[1].side, "buy");
  EXPECT_DOUBLE_EQ(closes[1].amount, 0.01);
  EXPECT_DOUBLE_EQ(closes[1].price, 60060);
  EXPECT_EQ(closes[1].position_side, "short");
  EXPECT_NEAR(exchange().position("ethswapusdt:binance", "long", key).size, 0, 1e-9);
  EXPECT_NEAR(exchange().position("btcswapusdt:binance", "short", key).size, 0, 1e-9);

  const Json warning = warnings(m.strategy_id, from).at(0);
  EXPECT_EQ(warning.value("method", Json()), "global_position_stopWarning") << text(warning);
  EXPECT_EQ(warning.value("warningKey", Json()), "globalPositionTrigger") << text(warning);
  EXPECT_EQ(warning.value("warningStatus", Json()), "success") << text(warning);
  const Json trigger = warning.value("params", Json::object());
  EXPECT_EQ(trigger.value("actionType", Json()), "loss");
  EXPECT_EQ(trigger.value("currentPnl", Json()), -210.5);
  EXPECT_EQ(trigger.value("thresholdValue", Json()), 200.0);
  EXPECT_EQ(trigger.value("monitor_name", Json()), "主账户");
  EXPECT_FALSE(trigger.contains("error"));
  // The watch ended at the firing: no further check, no second close-out.
  EXPECT_FALSE(checks_again(key));
  EXPECT_EQ(limits_of(key).size(), 2u);
  EXPECT_EQ(warnings(m.strategy_id, from).size(), 1u);
  // The stop reports no end of its watch: nothing for the suite to stop.
  ended(m);
}

// One-way: the closes only reduce and name no position side; a one-way
// position is filed by the sign of its size, so both are closed.
TEST_F(GlobalPositionStopEndToEnd, OneWayClosesAreReduceOnlyAndNameNoPositionSide) {
  const std::string key = "key-gps-oneway";
  const Market m{"ethswapusdt:binance", "ETH", key, "gps-oneway"};
  hold_positions(key, false);
  ASSERT_NEAR(exchange().position("btcswapusdt:binance", "both", key).size, -0.01, 1e-9);
  const std::size_t from = host().frame_count();
  start(m, params(key));
  exchange().set_price("ethswapusdt:binance", 2000);
  ASSERT_TRUE(eventually([&] { return !warnings(m.strategy_id, from).empty(); })) << describe(exchange(), m);
  const std::vector<SimOrder> closes = limits_of(key);
  ASSERT_EQ(closes.size(), 2u) << describe(exchange(), m);
  for (const SimOrder& close : closes) {
    EXPECT_TRUE(close.reduce_only) << close.identifier;
    EXPECT_TRUE(close.position_side.empty() || close.position_side == "both") << close.position_side;
  }
  EXPECT_EQ(closes[0].side, "sell");
  EXPECT_EQ(closes[1].side, "buy");
  EXPECT_NEAR(exchange().position("ethswapusdt:binance", "both", key).size, 0, 1e-9);
  EXPECT_NEAR(exchange().position("btcswapusdt:binance", "both", key).size, 0, 1e-9);
  EXPECT_EQ(warnings(m.strategy_id, from).at(0).value("warningStatus", Json()), "success");
  ended(m);
}

// The balance read fails for five checks: with a take-profit at 0 a failed
// read counted as 0 would close the account; nothing is sent and nothing
// warned, and once the read recovers the fresh figure (-150.0) is judged.
TEST_F(GlobalPositionStopEndToEnd, AProfitOutageNeitherClosesNorWarns) {
  const std::string key = "key-gps-outage";
  const Market m{"ethswapusdt:binance", "ETH", key, "gps-outage"};
  hold_positions(key, true);
  support::SimFailure outage;
  outage.fault = support::SimFault::retry;
  outage.operation = "balance";
  outage.times = 5;
  exchange().inject(outage);
  Json outage_params = params(key);
  outage_params["profitValue"] = "0";
  const std::size_t from = host().frame_count();
  start(m, outage_params);
  ASSERT_TRUE(failures_spent(exchange())) << "the reads never came";
  checks_go_by(key, 3);
  EXPECT_TRUE(limits_of(key).empty()) << describe(exchange(), m);
  EXPECT_TRUE(warnings(m.strategy_id, from).empty());
  // Judged again after the outage: -210.5 fires the stop-loss.
  exchange().set_price("ethswapusdt:binance", 2000);
  ASSERT_TRUE(eventually([&] { return !warnings(m.strategy_id, from).empty(); })) << describe(exchange(), m);
  const Json trigger = warnings(m.strategy_id, from).at(0).value("params", Json::object());
  EXPECT_EQ(trigger.value("actionType", Json()), "loss");
  EXPECT_EQ(trigger.value("currentPnl", Json()), -210.5);
  ended(m);
}

// Two Binance keys under one multi-account stop: the first falls below the
// level and is closed alone while the second is still watched; a command for
// a key the stop does not watch answers a failure with its text.
TEST_F(GlobalPositionStopEndToEnd, TheMultiAccountStopClosesTheAccountThatFiresAndWatchesTheOther) {
  const std::string first = "key-gps-multi-1";
  const std::string second = "key-gps-multi-2";
  const std::string id = "gps-multi";
  hold_positions(first, true);
  exchange().set_futures_balance("USDT", 100000, second);
  exchange().set_hedge_mode(true, second);
  exchange().set_price("ethswapusdt:binance", 2084.2);
  open("ethswapusdt:binance", second, "long", "buy", 0.1);
  exchange().set_price("ethswapusdt:binance", 2024.2);
  Json params = this->params(first);
  params.erase("api_key_id");
  params["config_list"] = Json::array({Json{{"api_key_id", first}, {"account_name", "甲"}},
                                       Json{{"api_key_id", second}, {"account_name", "乙"}}});
  const char* type = "globalPositionStopMulti";
  const std::size_t from = host().frame_count();
  const Json started = send(strategy_command(type, "strategy", id, params));
  ASSERT_EQ(started.value("success", Json()), true) << text(started);
  checks_go_by(first, 2);
  EXPECT_TRUE(limits_of(first).empty());

  exchange().set_price("ethswapusdt:binance", 2000);
  ASSERT_TRUE(eventually([&] { return !warnings(id, from).empty(); })) << describe(exchange(), Market{});
  EXPECT_EQ(limits_of(first).size(), 2u);
  const Json warning = warnings(id, from).at(0);
  EXPECT_EQ(warning.value("warningKey", Json()), "globalPositionMultiAccountTrigger") << text(warning);
  const Json trigger = warning.value("params", Json::object());
  EXPECT_EQ(trigger.value("api_key_id", Json()), first) << text(warning);
  EXPECT_EQ(trigger.value("account_name", Json()), "甲");
  EXPECT_EQ(trigger.value("currentPnl", Json()), -210.5);
  EXPECT_EQ(trigger.value("closeResult", Json()), (Json{{"successCount", 2}, {"failCount", 0}, {"skipCount", 0}}));
  EXPECT_NEAR(exchange().position("ethswapusdt:binance", "long", first).size, 0, 1e-9);
  // The second account is still watched, and nothing of it is closed.
  checks_go_by(second, 2);
  EXPECT_TRUE(limits_of(second).empty());
  EXPECT_NEAR(exchange().position("ethswapusdt:binance", "long", second).size, 0.1, 1e-9);
  EXPECT_EQ(warnings(id, from).size(), 1u);

  const Json unknown = send(strategy_command(type, "pause_account", id, Json{{"api_key_id", "key-gps-nobody"}}));
  EXPECT_EQ(unknown.value("success", Json()), false) << text(unknown);
  EXPECT_EQ(unknown.value("msg", Json()), "账户不存在") << text(unknown);

  // A stop ends the watch (the stop reports no end of its own).
  const Json stopped = send(strategy_command(type, "stop", id));
  EXPECT_EQ(stopped.value("success", Json()), true) << text(stopped);
  EXPECT_FALSE(checks_again(second));
}

// OKX USDT swaps: in net mode the close only reduces at the over-price, in
// long/short mode it names the position's side.
TEST_F(GlobalPositionStopEndToEnd, OkxSwapsCloseReduceOnlyInNetModeAndOnTheirSideInLongShortMode) {
  struct Case {
    const char* name;
    bool hedge;
    const char* position_side;
    bool reduce_only;
  };
  const std::vector<Case> cases = {{"net", false, "both", true}, {"long-short", true, "long", false}};
  SimPair swap = support::okex_pair("eth", "swap");
  swap.price_precision = 2;
  exchange().add_pair(swap);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("key-gps-okx-") + c.name;
    const Market m{swap.identifier, "ETH", key, std::string("gps-okx-") + c.name};
    exchange().set_futures_balance("USDT", 100000, key);
    exchange().set_hedge_mode(c.hedge, key);
    exchange().set_price(swap.identifier, 2084.2);
    open(swap.identifier, key, c.hedge ? "long" : "", "buy", 250);  // 2.5 ETH in sheets of 0.01
    exchange().set_price(swap.identifier, 2024.2);
    Json okx = params(key);
    okx["identifier"] = swap.identifier;
    const std::size_t from = host().frame_count();
    start(m, okx);
    checks_go_by(key, 2);
    EXPECT_TRUE(limits_of(key).empty());
    exchange().set_price(swap.identifier, 2000);  // -150.0 to -210.5
    ASSERT_TRUE(eventually([&] { return !warnings(m.strategy_id, from).empty(); })) << describe(exchange(), m);
    const std::vector<SimOrder> closes = limits_of(key);
    ASSERT_EQ(closes.size(), 1u) << describe(exchange(), m);
    EXPECT_EQ(closes[0].side, "sell");
    EXPECT_DOUBLE_EQ(closes[0].amount, 250);
    EXPECT_DOUBLE_EQ(closes[0].price, 1998);
    EXPECT_EQ(closes[0].position_side, c.position_side);
    EXPECT_EQ(closes[0].reduce_only, c.reduce_only);
    EXPECT_NEAR(exchange().position(swap.identifier, c.position_side, key).size, 0, 1e-9);
    const Json warning = warnings(m.strategy_id, from).at(0);
    EXPECT_EQ(warning.value("warningStatus", Json()), "success") << text(warning);
    EXPECT_EQ(warning.value("params", Json::object()).value("currentPnl", Json()), -210.5) << text(warning);
    ended(m);
  }
}

// The close-out counts from what the account still holds after its pass: a
// refused close, an IOC that fills nothing and one that fills part are
// failures, each named with what is left in the warning's error, while the
// other position is closed; no second order follows for what is left.
TEST_F(GlobalPositionStopEndToEnd, ACloseThatIsRefusedOrFillsNothingCountsAsAFailure) {
  struct Case {
    const char* name;
    support::SimFault fault;
    const char* identifier;  // the pair whose close the fault meets
    const char* symbol;
    const char* error;
    std::size_t limits;  // accepted close orders
    double eth_left;
    double btc_left;
  };
  const std::vector<Case> cases = {
      {"refused", support::SimFault::refused, "btcswapusdt:binance", "BTCUSDT", "X", 1, 0, 0.01},
      {"unfilled", support::SimFault::limit_rests, "btcswapusdt:binance", "BTCUSDT",
       "BTCUSDT short 未完全成交，剩余 0.01", 2, 0, 0.01},
      // The venue fills 1.0 of the 2.5 the IOC asks for and drops the rest.
      {"partial", support::SimFault::limit_partial, "ethswapusdt:binance", "ETHUSDT",
       "ETHUSDT long 未完全成交，剩余 1.5", 2, 1.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("key-gps-") + c.name;
    const Market m{"ethswapusdt:binance", "ETH", key, std::string("gps-") + c.name};
    hold_positions(key, true);
    support::SimFailure failure;
    failure.fault = c.fault;
    failure.operation = "createOrder";
    failure.symbol = c.symbol;
    failure.identifier = c.identifier;
    failure.message = "X";
    failure.fill_share = 0.4;
    exchange().inject(failure);
    const std::size_t from = host().frame_count();
    start(m, params(key));
    checks_go_by(key, 2);
    exchange().set_price("ethswapusdt:binance", 2000);
    ASSERT_TRUE(eventually([&] { return !warnings(m.strategy_id, from).empty(); })) << describe(exchange(), m);
    EXPECT_EQ(limits_of(key).size(), c.limits) << describe(exchange(), m);
    EXPECT_NEAR(exchange().position("ethswapusdt:binance", "long", key).size, c.eth_left, 1e-9);
    EXPECT_NEAR(exchange().position("btcswapusdt:binance", "short", key).size, c.btc_left, 1e-9);
    const Json warning = warnings(m.strategy_id, from).at(0);
    EXPECT_EQ(warning.value("warningStatus", Json()), "fail") << text(warning);
    EXPECT_EQ(warning.value("params", Json::object()).value("error", Json()), c.error) << text(warning);
    EXPECT_EQ(exchange().pending_failures(), 0u);
    ended(m);
  }
}

// A spot account on Binance and on OKX: the holdings valued from the
// relay's average costs; a loss below the level sells each coin with one IOC
// limit 0.1 % below its last price, and a coin under the pair's minimum is
// skipped as dust.
TEST_F(GlobalPositionStopEndToEnd, ASpotAccountSellsItsHoldingsBelowThePriceAndSkipsDust) {
  struct Case {
    const char* name;
    const char* market;
    Json sale;  // what the sale's signed request carries beside its size and price
  };
  const std::vector<Case> cases = {
      {"spot", "binance", Json{{"timeInForce", "IOC"}}},
      // An account of level 2 (spot and futures) sells in cash mode.
      {"okx-spot", "okex", Json{{"ordType", "ioc"}, {"tdMode", "cash"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool okx = std::string(c.market) == "okex";
    const std::string key = std::string("key-gps-") + c.name;
    std::map<std::string, std::string> identifiers;
    for (const char* coin : {"BTC", "ETH"}) {
      const std::string lower = coin == std::string("BTC") ? "btc" : "eth";
      SimPair pair;
      if (okx) {
        pair = support::okex_pair(lower);
      } else {
        pair.identifier = lower + "usdt:binance";
        pair.symbol = std::string(coin) + "USDT";
        pair.coin = coin;
        pair.currency = "USDT";
      }
      pair.amount_precision = 4;
      pair.amount_min = 0.001;
      pair.price_precision = 2;
      pair.maker_fee = 0;  // the coins held are what was bought
      pair.taker_fee = 0;
      exchange().add_pair(pair);
      identifiers[coin] = pair.identifier;
    }
    const std::string btc = identifiers["BTC"];
    const std::string eth = identifiers["ETH"];
    const Market m{btc, "BTC", key, std::string("gps-") + c.name};
    exchange().set_balance("USDT", 100000, key);
    exchange().set_price(btc, 60000);
    exchange().set_price(eth, 3000);
    for (const auto& buy : {std::make_pair(btc, 0.5), std::make_pair(eth, 1.0)}) {
      SimPlacement placement;
      placement.account = key;
      placement.identifier = buy.first;
      placement.side = "buy";
      placement.type = "market";
      placement.amount = buy.second;
      exchange().place(placement);
    }
    exchange().set_balance("ETH", 0.0005, key);  // under the pair's minimum
    Json spot = params(key);
    spot["identifier"] = btc;
    spot["trade_type"] = "spot";
    const std::size_t from = host().frame_count();
    start(m, spot);
    const int before = exchange().asked("spotPositionList");
    ASSERT_TRUE(eventually([&] { return exchange().asked("spotPositionList") >= before + 2; }));
    EXPECT_TRUE(limits_of(key).empty());
    exchange().set_price(btc, 59000);  // -500 on the BTC held
    ASSERT_TRUE(eventually([&] { return !warnings(m.strategy_id, from).empty(); })) << describe(exchange(), m);
    const std::vector<SimOrder> sales = limits_of(key);
    ASSERT_EQ(sales.size(), 1u) << describe(exchange(), m);
    EXPECT_EQ(sales[0].identifier, btc);
    EXPECT_EQ(sales[0].side, "sell");
    EXPECT_DOUBLE_EQ(sales[0].amount, 0.5);
    EXPECT_DOUBLE_EQ(sales[0].price, 58941);
    const std::vector<Json> placements = exchange().requests("createOrder");
    ASSERT_FALSE(placements.empty());
    const Json& signed_data = placements.back()["sign_data"];
    const Json sent = signed_data.contains("body") ? signed_data["body"] : signed_data.value("params", Json::object());
    for (const auto& [name, value] : c.sale.items()) EXPECT_EQ(sent.value(name, Json()), value) << name << ": " << text(sent);
    EXPECT_NEAR(exchange().balance("BTC", key).total, 0, 1e-9);
    EXPECT_NEAR(exchange().balance("ETH", key).total, 0.0005, 1e-12);
    const Json warning = warnings(m.strategy_id, from).at(0);
    EXPECT_EQ(warning.value("warningStatus", Json()), "success") << text(warning);
    EXPECT_EQ(warning.value("params", Json::object()).value("actionType", Json()), "loss") << text(warning);
    ended(m);
  }
}

// A restart: an engine killed after its ETH close, while its BTC close is
// still on the way (the request never reaches the venue and is never
// answered), leaves BTC open; a new engine started with the same parameters
// re-arms, lists afresh and, with the loss still below the level, closes only
// BTC.
TEST_F(GlobalPositionStopEndToEnd, ANewEngineAfterAKilledCloseOutClosesOnlyWhatIsLeft) {
  const std::string key = "key-gps-restart";
  const Market m{"ethswapusdt:binance", "ETH", key, "gps-restart"};
  hold_positions(key, true);
  support::SimFailure lost;
  lost.fault = support::SimFault::no_answer;
  lost.operation = "createOrder";
  lost.symbol = "BTCUSDT";
  lost.performed = false;
  exchange().inject(lost);
  {
    std::unique_ptr<support::TestHost> first = launch_engine(exchange(), *feed_, "e2e-gps-restart");
    ASSERT_TRUE(first && first->connected()) << "the first engine did not come up";
    const auto started = first->send_command(strategy_command("globalPositionStop", "strategy", m.strategy_id, params(key)));
    ASSERT_TRUE(started && started->value("success", Json()) == true);
    exchange().set_price("ethswapusdt:binance", 2000);  // -210.5
    ASSERT_TRUE(failures_spent(exchange())) << describe(exchange(), m);
    first->kill_engine();
  }
  ASSERT_EQ(limits_of(key).size(), 1u) << describe(exchange(), m);
  EXPECT_NEAR(exchange().position("ethswapusdt:binance", "long", key).size, 0, 1e-9);
  EXPECT_NEAR(exchange().position("btcswapusdt:binance", "short", key).size, 0.01, 1e-9);

  // BTC alone now loses 300.
  exchange().set_price("btcswapusdt:binance", 90000);
  const std::size_t from = host().frame_count();
  start(m, params(key));
  ASSERT_TRUE(eventually([&] { return !warnings(m.strategy_id, from).empty(); })) << describe(exchange(), m);
  const std::vector<SimOrder> closes = limits_of(key);
  ASSERT_EQ(closes.size(), 2u) << describe(exchange(), m);
  EXPECT_EQ(closes[0].identifier, "ethswapusdt:binance");
  EXPECT_EQ(closes[1].identifier, "btcswapusdt:binance");
  EXPECT_EQ(closes[1].side, "buy");
  EXPECT_DOUBLE_EQ(closes[1].price, 90090);
  EXPECT_NEAR(exchange().position("btcswapusdt:binance", "short", key).size, 0, 1e-9);
  const Json warning = warnings(m.strategy_id, from).at(0);
  EXPECT_EQ(warning.value("warningStatus", Json()), "success") << text(warning);
  EXPECT_EQ(warning.value("params", Json::object()).value("currentPnl", Json()), -300.0) << text(warning);
  ended(m);
}

}  // namespace
