// The account profit-and-loss stop through the real engine binary on the
// simulated exchange: a Binance USD-M account in hedge mode holding a long
// ETH and a short BTC position. A loss above the stop-loss level does
// nothing; one below it closes both positions with one IOC limit each, 0.1 %
// through the last price, warns the host and ends the watch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/strategy_e2e.h"

using namespace support::strategy_e2e;
using namespace std::chrono_literals;
using support::SimPlacement;

namespace {

SimPair usd_contract(const std::string& identifier, const std::string& coin) {
  SimPair pair;
  pair.identifier = identifier;
  pair.symbol = coin + "USDT";
  pair.coin = coin;
  pair.currency = "USDT";
  pair.trade_type = "swap";
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  pair.price_precision = 2;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return pair;
}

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

  // The USD-M balance reads of `key`: one per check of the watch.
  int checks_of(const std::string& key) {
    int count = 0;
    for (const Json& request : exchange().requests("balance")) {
      if (request.value("url", Json()) == "/binance/usd/v6/balance" &&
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
    exchange().add_pair(usd_contract("ethswapusdt:binance", "ETH"));
    exchange().add_pair(usd_contract("btcswapusdt:binance", "BTC"));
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
  ASSERT_TRUE(eventually([&] { return exchange().pending_failures() == 0; })) << "the reads never came";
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

}  // namespace
