/*
 * Checks how the signal_order runner picks one of three classes and what it does with commands
 * afterwards. The choice is tested twice: directly through choose_class, and through init with
 * pairs held in the cache, where a failed choice must also set the process status and send one
 * report. After a successful init the runner passes on commands whose method is exactly "signal";
 * before it, commands are dropped with a log entry. Tests that loop over cases clear the channel's
 * logs first, so that counts belong to one case.
 */
#include "strategy/signal_order_strategy.h"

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
using strategy::signal_order_strategy::choose_class;
using strategy::signal_order_strategy::SignalOrderStrategy;

// An empty optional means that no class serves the combination; choose_class itself does not throw
// for it.
TEST(SignalOrderChoice, TradeTypeAndPairPickTheClass) {
  struct Case {
    std::string name;
    Json params;
    Json conf;
    std::optional<std::string> class_name;
  };
  const Json margin{{"trade_type", "margin"}};
  // The pair's type, coin, currency and unit are compared without regard to case, but the
  // trade_type parameter is exact: "margin" ends the choice at once, while "MARGIN" is ignored and
  // the pair decides. For a swap or future, a unit equal to the coin gives the UsdFutures class
  // and one equal to the currency the CoinFutures class. The coin is tested first, so USD/USD with
  // unit usd gives UsdFutures, and CONT matches neither.
  const std::vector<Case> cases = {
      {"spot", Json::object(), pair("SPOT", "BTC", "USDT", "BTC"), "SignalOrderSpot"},
      {"margin parameter wins", margin, pair("spot", "BTC", "USDT", "BTC"), std::nullopt},
      {"margin parameter, type not read", margin, Json::object(), std::nullopt},
      {"margin pair", Json::object(), pair("Margin", "BTC", "USDT", "BTC"), std::nullopt},
      {"other case of the parameter", Json{{"trade_type", "MARGIN"}}, pair("spot", "BTC", "USDT", "BTC"),
       "SignalOrderSpot"},
      {"swap in coins", Json::object(), pair("swap", "btc", "USDT", "BTC"), "SignalOrderUsdFutures"},
      {"future in currency", Json::object(), pair("future", "BTC", "usd", "USD"), "SignalOrderCoinFutures"},
      {"unit both coin and currency", Json::object(), pair("swap", "USD", "USD", "usd"), "SignalOrderUsdFutures"},
      {"swap in neither", Json::object(), pair("swap", "BTC", "USDT", "CONT"), std::nullopt},
      {"option", Json::object(), pair("option", "BTC", "USD", "BTC"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_class(c.params, c.conf), c.class_name) << c.name;
  // The currency is missing here. The call throws although unit and coin already match, so an
  // incomplete pair is an error and not a lucky hit.
  EXPECT_THROW(choose_class(Json::object(), Json{{"type", "future"}, {"unit", "btc"}, {"coin", "btc"}}),
               std::invalid_argument);
}

class SignalOrderStrategyTest : public runner_fakes::RunnerTest {
 protected:
  // The three fakes cover the possible results of the choice, so a wrong pick shows as a wrong
  // class name and not as a missing class.
  SignalOrderStrategyTest() : RunnerTest({"SignalOrderSpot", "SignalOrderUsdFutures", "SignalOrderCoinFutures"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    store_pair("btc_usdt_swap:okx", pair("swap", "BTC", "USDT", "BTC"));
  }
  // Builds the runner with id 21 and leaves init to the test, which lets a test look at the state
  // before and after it.
  std::shared_ptr<SignalOrderStrategy> make_runner(Json params) {
    return build_runner<SignalOrderStrategy>(21, "signal_order", std::move(params));
  }
};

TEST_F(SignalOrderStrategyTest, InitRefusalsAndSignals) {
  for (const Json& params : {Json::object(), Json{{"identifier", "btc_usdt_swap:okx"}, {"trade_type", "margin"}}}) {
    channel->logs.clear();
    auto runner = make_runner(params);
    try {
      run(runner->init());
      ADD_FAILURE() << params;
    } catch (const CommonException& e) {
      // The empty parameters fail earlier, at the pair configuration, with 10013. The margin case
      // has a valid pair and fails at the choice of the class with 10015.
      EXPECT_EQ(e.get_code(), params.empty() ? 10013 : 10015);
    }
    EXPECT_EQ(runner->process_status, "processError");
    EXPECT_EQ(channel->status_reports().size(), 1u);
  }

  auto runner = make_runner(Json{{"identifier", "btc_usdt_swap:okx"}});
  run(runner->init());
  ASSERT_EQ(script->built.size(), 1u);
  // The pair is a swap with coin BTC and unit BTC, hence the UsdFutures class.
  EXPECT_EQ(script->built[0]->class_name, "SignalOrderUsdFutures");
  const Json signal{{"method", "signal"}, {"sign", "buy"}};
  run(runner->handler_other(signal));
  EXPECT_EQ(script->built[0]->signals, std::vector<Json>{signal});
  for (const Json& command : {Json::object(), Json{{"method", "Signal"}}, Json{{"method", ""}}}) {
    EXPECT_THROW(run(runner->handler_other(command)), CommonException) << command;
  }
}


// The pairs of the runner-level choice table, as the process's cache holds them.
class SignalOrderChoiceTest : public SignalOrderStrategyTest {
 protected:
  // Extends the base set with pairs that vary in letter case, type and unit. They lie in the
  // cache, so init finds them without a request to the host.
  void SetUp() override {
    SignalOrderStrategyTest::SetUp();
    store_pair("btc_usdt:okx", pair("SPOT", "BTC", "USDT", "BTC"));
    store_pair("btc_usdt:gate", pair("spot", "BTC", "USDT", "BTC"));
    store_pair("btc_usdt_margin:okx", pair("Margin", "BTC", "USDT", "BTC"));
    store_pair("btc_usd_swap:okx", pair("SWAP", "btc", "USD", "BTC"));
    store_pair("btc_usd_future:okx", pair("future", "BTC", "usd", "USD"));
    store_pair("btc_usdt_cont:okx", pair("swap", "BTC", "USDT", "CONT"));
    store_pair("btc_usd_option:okx", pair("option", "BTC", "USD", "BTC"));
  }
};

// Repeats the choice through the runner, where the trade type comes from the host's parameters and
// the pair from the identifier.
TEST_F(SignalOrderChoiceTest, TheSeededPairsPickTheirClasses) {
  struct Case {
    Json params;
    std::optional<std::string> class_name;
  };
  // A trade_type other than "margin" has no say: "MARGIN", "spot" and "future" each leave the
  // decision to the pair. In the sixth case "margin" overrides a spot pair that the first case
  // accepts.
  const std::vector<Case> cases = {
      {Json{{"identifier", "btc_usdt:okx"}}, "SignalOrderSpot"},
      {Json{{"identifier", "btc_usdt:gate"}, {"trade_type", "MARGIN"}}, "SignalOrderSpot"},
      {Json{{"identifier", "btc_usdt:gate"}, {"trade_type", "spot"}}, "SignalOrderSpot"},
      {Json{{"identifier", "btc_usd_swap:okx"}}, "SignalOrderUsdFutures"},
      {Json{{"identifier", "btc_usd_future:okx"}, {"trade_type", "future"}}, "SignalOrderCoinFutures"},
      {Json{{"identifier", "btc_usdt:okx"}, {"trade_type", "margin"}}, std::nullopt},
      {Json{{"identifier", "btc_usdt_margin:okx"}}, std::nullopt},
      {Json{{"identifier", "btc_usdt_cont:okx"}}, std::nullopt},
      {Json{{"identifier", "btc_usd_option:okx"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    // The script keeps the objects of earlier cases, so growth is measured against this count: one
    // more after a success, none after a refusal.
    const std::size_t built = script->built.size();
    auto runner = make_runner(c.params);
    if (c.class_name) {
      // Initialised as a resumed instance; the choice and the single init call are the same as for
      // a new one.
      run(runner->init(true));
      ASSERT_EQ(script->built.size(), built + 1) << c.params;
      const auto& made = *script->built.back();
      EXPECT_EQ(made.class_name, *c.class_name) << c.params;
      // The very parameters, the runner's id, the runner as channel; the trade type is not written back.
      EXPECT_EQ(made.params, c.params);
      EXPECT_EQ(made.strategy_id, Json(21));
      EXPECT_EQ(made.conn_dao.lock(), runner);
      EXPECT_EQ(made.init_calls, 1);
      EXPECT_EQ(runner->process_status, "starting");
      EXPECT_TRUE(channel->logs.empty());
    } else {
      const CommonException e = init_error(runner);
      EXPECT_EQ(e.get_code(), 10015) << c.params;
      EXPECT_EQ(e.get_message(), "暂不支持该类型套利策略");
      EXPECT_EQ(e.get_log_key(), std::optional<std::string>("strategy_not_support"));
      EXPECT_EQ(e.get_params(), Json::object());
      EXPECT_EQ(runner->process_status, "processError");
      EXPECT_EQ(channel->status_reports(),
                std::vector<Json>{runner_fakes::status_report(21, "signal_order", "processError",
                                                              "strategy_not_support", Json::object())});
      // The refusal comes before construction, so the runner is left without an implementation.
      EXPECT_EQ(runner->strategy, nullptr);
      EXPECT_EQ(script->built.size(), built);
    }
  }
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(SignalOrderStrategyTest, PairConfigurationErrorsKeepTheDefaultStatus) {
  struct Case {
    Json params;
    Json trading;
    std::string message;
    // How many configuration requests the channel must have seen by the time the error is raised.
    std::size_t requests;
  };
  // A missing identifier and a null one behave alike: the message says None, the report carries
  // null and nothing is requested. An unknown identifier is asked for five times on the channel
  // before the runner gives up.
  const std::vector<Case> cases = {
      {Json::object(), nullptr, "获取交易对None配置有误", 0},
      {Json{{"identifier", nullptr}}, nullptr, "获取交易对None配置有误", 0},
      {Json{{"identifier", "nope:okx"}}, "nope:okx", "获取交易对nope:okx配置有误", 5},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    // The request count is taken from the recorded calls, so these are cleared along with the
    // logs.
    channel->calls.clear();
    auto runner = make_runner(c.params);
    const CommonException e = init_error(runner);
    EXPECT_EQ(e.get_code(), 10013);
    EXPECT_EQ(e.get_message(), c.message);
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("trading_conf_error"));
    EXPECT_EQ(e.get_params(), (Json{{"trading", c.trading}}));
    EXPECT_EQ(runner->process_status, "processError");
    EXPECT_EQ(channel->status_reports(),
              std::vector<Json>{runner_fakes::status_report(21, "signal_order", "processError",
                                                            "trading_conf_error", Json{{"trading", c.trading}})});
    EXPECT_EQ(channel->conf_requests().size(), c.requests) << c.params;
  }
  EXPECT_TRUE(script->built.empty());
}

// The log key decides about reporting, not the failure itself. Without a key the host gets no
// status report, but the status named by the error is still taken over.
TEST_F(SignalOrderStrategyTest, AnImplementationErrorWithoutLogKeyIsNotReported) {
  script->on_init = [](auto&) {
    throw CommonException({.message = "初始化失败", .process_status = "processPaused"});
  };
  auto runner = make_runner(Json{{"identifier", "btc_usdt_swap:okx"}});
  const CommonException e = init_error(runner);
  EXPECT_EQ(e.get_message(), "初始化失败");
  EXPECT_EQ(runner->process_status, "processPaused");
  EXPECT_TRUE(channel->logs.empty());
  // The object was assigned before its init failed and stays assigned afterwards.
  EXPECT_EQ(runner->strategy, script->built.back());
}

// The runner is not initialised here. Even methods that would be refused later raise nothing; each
// leaves one processNotExist entry, so the check for the class comes before the check of the
// method.
TEST_F(SignalOrderStrategyTest, CommandsWithoutAnImplementationAreDroppedQuietly) {
  auto runner = make_runner(Json{{"identifier", "btc_usdt_swap:okx"}});
  for (const Json& command : {Json{{"method", "signal"}, {"sign", "buy"}}, Json{{"method", "other"}}, Json::object()}) {
    channel->logs.clear();
    run(runner->handler_other(command));
    EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processNotExist"}) << command;
  }
}

TEST_F(SignalOrderStrategyTest, OnlyTheSignalMethodIsPassedOnWhole) {
  auto runner = make_runner(Json{{"identifier", "btc_usdt_swap:okx"}});
  run(runner->init());
  auto& made = *script->built.back();
  // No sign is given and the command still arrives unchanged: the runner reads the method and
  // leaves the rest to the class.
  const Json without_sign{{"method", "signal"}, {"other", 1}};
  run(runner->handler_other(without_sign));
  EXPECT_EQ(made.signals, std::vector<Json>{without_sign});
  // Null, a number, upper case and a trailing space show that the method is neither converted nor
  // trimmed before it is compared.
  for (const Json& command : {Json{{"method", nullptr}}, Json{{"method", "SIGNAL"}}, Json{{"method", "signal "}},
                              Json{{"method", 1}}, Json{{"method", "closePosition"}}}) {
    const CommonException e = run_raising(runner->handler_other(command));
    EXPECT_EQ(e.get_code(), 10030) << command;
    EXPECT_EQ(e.get_message(), "不支持该操作");
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("notSupportMethod"));
  }
  // One signal from above and none from the refused commands, which also left status and log
  // untouched.
  EXPECT_EQ(made.signals.size(), 1u);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
}

}  // namespace
