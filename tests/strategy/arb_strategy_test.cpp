#include "strategy/arb_strategy.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "strategy/runner_fakes.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using runner_fakes::pair;
using strategy::arb_strategy::ArbStrategy;
using strategy::arb_strategy::choose_class;

Json status(const std::string& process_status, const std::string& msg_key, Json params = Json::object()) {
  return runner_fakes::status_report(9, "arb", process_status, msg_key, std::move(params));
}

// ---- the choice

struct ChoiceCase {
  std::string name;
  Json primary;
  Json secondary;
  std::string primary_side;
  std::string rule;
  std::string class_name;
  std::optional<bool> is_equal_amount = std::nullopt;
};

void expect_choices(const std::vector<ChoiceCase>& cases) {
  for (const auto& c : cases) {
    const auto choice = choose_class(c.primary, c.secondary, c.primary_side);
    EXPECT_EQ(choice.rule, c.rule) << c.name;
    EXPECT_EQ(choice.class_name, c.class_name) << c.name;
    EXPECT_EQ(choice.is_equal_amount, c.is_equal_amount) << c.name;
  }
}

TEST(ArbChoice, SpotAgainstSpot) {
  expect_choices({
      {"same coin, dollar quotes", pair("spot", "BTC", "USDT", "BTC"), pair("spot", "BTC", "USDC", "BTC"), "bid", "A1",
       "SpotSpotHedge"},
      {"same coin, same non-dollar quote", pair("spot", "BTC", "EUR", "BTC"), pair("spot", "BTC", "EUR", "BTC"), "ask",
       "A1", "SpotSpotHedge"},
      {"types in any case", pair("SPOT", "BTC", "USDT", "BTC"), pair("Spot", "btc", "usdt", "BTC"), "bid", "A1",
       "SpotSpotHedge"},
      {"different coins", pair("spot", "BTC", "USDT", "BTC"), pair("spot", "ETH", "FDUSD", "ETH"), "bid", "A2",
       "StatisticalSpot"},
      {"dollar against euro", pair("spot", "BTC", "USDT", "BTC"), pair("spot", "BTC", "EUR", "BTC"), "bid", "A3", ""},
      {"different coins and quotes", pair("spot", "ETH", "EUR", "ETH"), pair("spot", "BTC", "USD", "BTC"), "bid", "A3",
       ""},
  });
}

TEST(ArbChoice, SpotAgainstContract) {
  const Json spot = pair("spot", "BTC", "USDT", "BTC", "btc");
  const Json swap_in_coins = pair("swap", "BTC", "USDT", "BTC", "btc");
  const Json swap_in_usd = pair("swap", "BTC", "USD", "USD", "btc");
  expect_choices({
      {"spot sells", spot, swap_in_coins, "ask", "B1", "ReverseSpotFutureUsdt"},
      {"spot buys", spot, swap_in_coins, "bid", "B1", "PositiveSpotFutureUsdt"},
      {"secondary spot, primary contract sells: the spot buys", swap_in_coins, spot, "ask", "B1",
       "PositiveSpotFutureUsdt"},
      {"secondary spot, primary contract buys", swap_in_coins, spot, "bid", "B1", "ReverseSpotFutureUsdt"},
      {"two dollar quotes", spot, pair("future", "BTC", "BUSD", "btc", "btc"), "bid", "B1", "PositiveSpotFutureUsdt"},
      {"contract in currency", spot, swap_in_usd, "bid", "B2", "PositiveSpotFutureCoin"},
      {"contract in currency, spot sells", spot, swap_in_usd, "ask", "B2", "ReverseSpotFutureCoin"},
      {"coin-margined against a euro spot", pair("spot", "BTC", "EUR", "BTC", "btc"), swap_in_usd, "bid", "B3", ""},
      {"contract in coins, quotes differ", pair("spot", "BTC", "EUR", "BTC", "btc"), swap_in_coins, "bid", "B3", ""},
      {"no base types: coins not compared", pair("spot", "ETH", "USDT", "ETH"), pair("swap", "BTC", "USDC", "BTC"),
       "bid", "B4", "PositiveSpotFutureUsdt"},
      {"spot's base type missing", pair("spot", "BTC", "USDT", "BTC"), swap_in_coins, "ask", "B4",
       "ReverseSpotFutureUsdt"},
      {"base types differ", pair("spot", "BTC", "USDT", "BTC", "eth"), swap_in_coins, "bid", "B4",
       "PositiveSpotFutureUsdt"},
      {"no base types, contract in currency", pair("spot", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USD", "USD"),
       "bid", "B5", ""},
      {"no base types, euro quote", pair("spot", "BTC", "EUR", "BTC"), pair("swap", "BTC", "USDT", "BTC"), "bid", "B5",
       ""},
      {"spot against margin", spot, pair("margin", "BTC", "USDT", "BTC", "btc"), "bid", "none", ""},
      {"option against spot", Json{{"type", "option"}}, spot, "ask", "none", ""},
  });
}

TEST(ArbChoice, ContractAgainstContract) {
  expect_choices({
      {"both in currency", pair("swap", "BTC", "USD", "USD", "btc"), pair("future", "BTC", "USD", "usd", "btc"), "bid",
       "D1", "FuturesCoin"},
      {"both in coins", pair("swap", "BTC", "USDT", "BTC", "btc"), pair("swap", "BTC", "USDC", "BTC", "btc"), "bid",
       "D2", "FuturesUsdt"},
      {"primary in coins, secondary in currency", pair("swap", "BTC", "USDT", "BTC", "btc"),
       pair("swap", "BTC", "USD", "USD", "btc"), "bid", "D3", "FuturesUsdtCoin", false},
      {"primary in currency, secondary in coins", pair("future", "BTC", "USD", "USD", "btc"),
       pair("swap", "BTC", "USDT", "BTC", "btc"), "ask", "D4", "FuturesUsdtCoin", false},
      {"no base types, one quote", pair("swap", "BTC", "USDT", "BTC"), pair("swap", "ETH", "usdt", "ETH"), "bid", "D5",
       "FuturesUsdt", false},
      {"no dollar leniency between contracts", pair("swap", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USDC", "BTC"),
       "bid", "D6", ""},
      {"primary's base type missing", pair("swap", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USDT", "BTC", "btc"),
       "bid", "D5", "FuturesUsdt", false},
      {"no base types, in currency", pair("swap", "BTC", "USD", "USD"), pair("swap", "BTC", "USD", "USD"), "bid", "D6",
       ""},
      {"swap against margin", pair("swap", "BTC", "USDT", "BTC"), Json{{"type", "margin"}}, "bid", "none", ""},
  });
}

TEST(ArbChoice, FieldsOfTheGroupInForceMustBeText) {
  EXPECT_THROW(choose_class(Json{{"coin", "BTC"}}, pair("spot", "BTC", "USDT", "BTC"), "bid"), std::invalid_argument);
  EXPECT_THROW(choose_class(Json{{"type", "spot"}, {"coin", "BTC"}}, pair("spot", "BTC", "USDT", "BTC"), "bid"),
               std::invalid_argument);
  EXPECT_THROW(choose_class(pair("swap", "BTC", "USDT", "BTC"), Json{{"type", "swap"}, {"coin", 1}}, "bid"),
               std::invalid_argument);
  // The spot leg is read in full even when no contract leg follows; the other leg is not.
  EXPECT_THROW(choose_class(Json{{"type", "spot"}, {"currency", "usdt"}}, Json{{"type", "margin"}}, "bid"),
               std::invalid_argument);
  EXPECT_EQ(choose_class(pair("spot", "BTC", "USDT", "BTC"), Json{{"type", "margin"}}, "bid").rule, "none");
}

// ---- the runner

class ArbStrategyTest : public runner_fakes::RunnerTest {
 protected:
  ArbStrategyTest()
      : RunnerTest({"SpotSpotHedge", "StatisticalSpot", "FuturesCoin", "FuturesUsdt", "FuturesUsdtCoin",
                    "PositiveSpotFutureUsdt", "PositiveSpotFutureCoin", "ReverseSpotFutureUsdt",
                    "ReverseSpotFutureCoin"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    store_pair("btc_usdt:binance", pair("spot", "BTC", "USDT", "BTC", "btc"));
    store_pair("btc_usdt_swap:binance", pair("swap", "BTC", "USDT", "BTC", "btc"));
    store_pair("btc_usd_swap:binance", pair("swap", "BTC", "USD", "USD", "btc"));
    store_pair("btc_eur:kraken", pair("spot", "BTC", "EUR", "BTC", "btc"));
  }

  static Json legs(Json primary_identifier, Json primary_side, Json secondary_identifier, Json secondary_side) {
    return Json{{"primary", Json{{"identifier", std::move(primary_identifier)}, {"side", std::move(primary_side)}}},
                {"secondary",
                 Json{{"identifier", std::move(secondary_identifier)}, {"side", std::move(secondary_side)}}},
                {"open_spread", 0.5}};
  }
  std::shared_ptr<ArbStrategy> make_runner(Json params) {
    return build_runner<ArbStrategy>(9, "arb", std::move(params));
  }
};

TEST_F(ArbStrategyTest, LegErrorsComeInTheirOrderBeforeAnyPairIsFetched) {
  const Json good = legs("btc_usdt:binance", "bid", "btc_usdt_swap:binance", "ask");
  auto without = [&](const char* leg, const char* key) {
    Json params = good;
    if (key) {
      params[leg].erase(key);
    } else {
      params.erase(leg);
    }
    return params;
  };
  auto with_side = [&](const char* leg, Json side) {
    Json params = good;
    params[leg]["side"] = std::move(side);
    return params;
  };
  struct Case {
    Json params;
    std::string param;  // empty: the legs' sides are equal
  };
  Json no_legs = good;
  no_legs.erase("primary");
  no_legs.erase("secondary");
  Json null_identifiers = good;
  null_identifiers["primary"]["identifier"] = nullptr;
  null_identifiers["secondary"]["identifier"] = nullptr;
  const std::vector<Case> cases = {
      {no_legs, "primary"},
      {without("secondary", nullptr), "secondary"},
      {null_identifiers, "primary.identifier"},
      {without("secondary", "identifier"), "secondary.identifier"},
      {without("primary", "side"), "primary.side"},
      {with_side("primary", "BID"), "primary.side"},
      {with_side("primary", "buy"), "primary.side"},
      {with_side("secondary", nullptr), "secondary.side"},
      {with_side("secondary", 1), "secondary.side"},
      {with_side("primary", "ask"), ""},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    auto runner = make_runner(c.params);
    const CommonException e = init_error(runner);
    if (c.param.empty()) {
      EXPECT_EQ(e.get_message(), "交易对买卖方向需要相反");
      EXPECT_EQ(e.get_code(), 10014);
      EXPECT_EQ(e.get_log_key(), "the_same_order_side");
      EXPECT_EQ(channel->logs, std::vector<Json>{status("processError", "the_same_order_side")});
    } else {
      EXPECT_EQ(e.get_message(), "参数" + c.param + "有误");
      EXPECT_EQ(e.get_code(), 10016);
      EXPECT_EQ(e.get_log_key(), "params_error");
      EXPECT_EQ(e.get_params(), (Json{{"param", c.param}}));
      EXPECT_EQ(channel->logs, std::vector<Json>{status("processError", "params_error", Json{{"param", c.param}})})
          << c.param;
    }
    EXPECT_EQ(runner->process_status, "processError");
  }
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_TRUE(script->built.empty());
}

TEST_F(ArbStrategyTest, MissingPairConfigurationsAndUnservedCombinations) {
  struct Case {
    Json params;
    int code;
    Json report;
    std::vector<std::string> requested;
  };
  const std::vector<Case> cases = {
      {legs("nope:binance", "bid", "also_nope:binance", "ask"), 10013,
       status("processPaused", "trading_conf_error", Json{{"trading", "nope:binance"}}),
       std::vector<std::string>(5, "nope:binance")},
      {legs("btc_usdt:binance", "bid", "also_nope:binance", "ask"), 10013,
       status("processPaused", "trading_conf_error", Json{{"trading", "also_nope:binance"}}),
       std::vector<std::string>(5, "also_nope:binance")},
      {legs("btc_eur:kraken", "bid", "btc_usd_swap:binance", "ask"), 10015,
       status("processError", "strategy_not_support"), {}},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    channel->calls.clear();
    auto runner = make_runner(c.params);
    const CommonException e = init_error(runner);
    EXPECT_EQ(e.get_code(), c.code);
    EXPECT_EQ(channel->logs, std::vector<Json>{c.report});
    EXPECT_EQ(runner->process_status, c.report["status"].get<std::string>());
    EXPECT_EQ(channel->conf_requests(), c.requested);
  }
  const CommonException e = init_error(make_runner(legs("nope:binance", "bid", "x", "ask")));
  EXPECT_EQ(e.get_message(), "获取交易对nope:binance配置有误");
  EXPECT_TRUE(script->built.empty());
}

TEST_F(ArbStrategyTest, TheChosenClassGetsTheHostsParamsAndItsExtraArgument) {
  struct Case {
    Json params;
    std::string class_name;
    Json options;
  };
  const std::vector<Case> cases = {
      {legs("btc_usdt:binance", "ask", "btc_usdt_swap:binance", "bid"), "ReverseSpotFutureUsdt", Json::object()},
      {legs("btc_usdt_swap:binance", "ask", "btc_usdt:binance", "bid"), "PositiveSpotFutureUsdt", Json::object()},
      {legs("btc_usdt_swap:binance", "bid", "btc_usdt_swap:binance", "ask"), "FuturesUsdt", Json::object()},
      {legs("btc_usdt_swap:binance", "bid", "btc_usd_swap:binance", "ask"), "FuturesUsdtCoin",
       Json{{"is_equal_amount", false}}},
      // Neither markets nor identifiers take part in the choice.
      {legs("btc_usdt:binance", "bid", "btc_usdt:binance", "ask"), "SpotSpotHedge", Json::object()},
  };
  for (const auto& c : cases) {
    auto runner = make_runner(c.params);
    run(runner->init(true));
    auto& made = *script->built.back();
    EXPECT_EQ(runner->strategy, script->built.back());
    EXPECT_EQ(made.class_name, c.class_name);
    EXPECT_EQ(made.options, c.options) << c.class_name;
    EXPECT_EQ(made.params, c.params);
    EXPECT_EQ(made.strategy_id, Json(9));
    EXPECT_EQ(made.conn_dao.lock(), runner);
    EXPECT_EQ(runner->process_status, "starting");
  }
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(ArbStrategyTest, MalformedInputIsNoParameterError) {
  store_pair("broken:binance", Json{{"type", "spot"}, {"coin", "BTC"}});
  for (const Json& params : {Json{{"primary", "btc_usdt:binance"}, {"secondary", Json::object()}},
                             legs("broken:binance", "bid", "btc_usdt:binance", "ask")}) {
    auto runner = make_runner(params);
    EXPECT_THROW(run(runner->init()), std::invalid_argument) << params;
    EXPECT_EQ(runner->process_status, "starting");
  }
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(ArbStrategyTest, ClosePositionIsTheOnlyCommandOfItsOwn) {
  auto runner = make_runner(legs("btc_usdt:binance", "bid", "btc_usdt_swap:binance", "ask"));
  run(runner->handler_other(Json{{"method", "closePosition"}}));
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processNotExist"});

  run(runner->init());
  const Json command{{"method", "closePosition"}, {"opIdentifier", "btc_usdt:binance"}, {"opSheet", 2},
                     {"orderSide", "ask"}};
  run(runner->handler_other(command));
  EXPECT_EQ(script->built[0]->close_positions, std::vector<Json>{command});

  for (const Json& other : {Json{{"method", "close_position"}}, Json::object(), Json{{"method", "signal"}}}) {
    try {
      run(runner->handler_other(other));
      ADD_FAILURE() << other;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10030);
      EXPECT_EQ(e.get_log_key(), "notSupportMethod");
    }
  }
  // Nor does it offer the one-click hedge's commands.
  EXPECT_THROW(run(runner->close_exit(Json::object())), CommonException);
  EXPECT_EQ(script->built[0]->close_positions.size(), 1u);
}

TEST_F(ArbStrategyTest, AClassWithoutClosePositionRefusesIt) {
  classes.add("SpotSpotHedge", [](const auto&) { return std::make_shared<runner_fakes::BareImplementation>(); });
  auto runner = make_runner(legs("btc_usdt:binance", "bid", "btc_usdt:binance", "ask"));
  run(runner->init());
  try {
    run(runner->handler_other(Json{{"method", "closePosition"}}));
    FAIL();
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10030);
  }
}

}  // namespace
