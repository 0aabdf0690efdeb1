/*
 * Checks the runner that chooses between a spot and a futures DCA class from the pair's type, coin
 * and unit. Init takes the pair from the store or asks the host for it, then builds the chosen
 * class with the runner's own parameters and the runner as its channel. When a step fails with a
 * CommonException, the runner reports it to the host and raises it again, so the tests compare
 * both sides. Scripted implementations stand in for the real classes and record what they receive.
 */
#include "strategy/dca_strategy.h"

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
using strategy::dca_strategy::choose_class;
using strategy::dca_strategy::DcaStrategy;

// The id and type must match those in make_runner, because reports are compared whole.
Json status(const std::string& process_status, const std::string& msg_key, Json params = Json::object()) {
  return runner_fakes::status_report("d1", "dca", process_status, msg_key, std::move(params));
}

// Swap and future pairs need a unit equal to the coin, ignoring case: coin "btc" with unit "BTC"
// gives UsdFutureDCA, while coin "BTC" with unit "USD" gives no class. A spot pair is accepted on
// its type alone.
TEST(DcaChoice, PairTypeAndUnitPickTheClass) {
  struct Case {
    Json conf;
    std::optional<std::string> class_name;
  };
  const std::vector<Case> cases = {
      {pair("SPOT", "BTC", "USDT", "USDT"), "SpotDCA"},
      // Spot never reads unit or coin.
      {Json{{"type", "spot"}}, "SpotDCA"},
      {pair("swap", "btc", "USDT", "BTC"), "UsdFutureDCA"},
      {pair("Future", "ETH", "USDT", "eth"), "UsdFutureDCA"},
      {pair("swap", "BTC", "USD", "USD"), std::nullopt},
      {pair("future", "BTC", "USD", "USD"), std::nullopt},
      {Json{{"type", "margin"}}, std::nullopt},
      {Json{{"type", "option"}, {"unit", "BTC"}, {"coin", "BTC"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_class(c.conf), c.class_name) << c.conf;
  EXPECT_THROW(choose_class(Json{{"coin", "BTC"}}), std::invalid_argument);
  // A swap without a unit throws instead of giving an empty result, because the comparison with
  // the coin cannot be made.
  EXPECT_THROW(choose_class(Json{{"type", "swap"}, {"coin", "BTC"}}), std::invalid_argument);
}

class DcaStrategyTest : public runner_fakes::RunnerTest {
 protected:
  // These are the two names choose_class can return, so whichever it picks has a scripted class to
  // build.
  DcaStrategyTest() : RunnerTest({"SpotDCA", "UsdFutureDCA"}) {}

  std::shared_ptr<DcaStrategy> make_runner(Json params) {
    return build_runner<DcaStrategy>("d1", "dca", std::move(params));
  }
};

TEST_F(DcaStrategyTest, BuildsTheChosenClassWithTheRunnersParams) {
  store_pair("btc_usdt:binance", pair("spot", "BTC", "USDT", "BTC"));
  const Json params{{"identifier", "btc_usdt:binance"}, {"api_key_id", "k1"}};
  // A continued run must build its implementation just as a fresh one does, so both values go
  // through the same checks.
  for (const bool is_continue : {false, true}) {
    auto runner = make_runner(params);
    run(runner->init(is_continue));
    auto& made = *script->built.back();
    EXPECT_EQ(runner->strategy, script->built.back());
    EXPECT_EQ(made.class_name, "SpotDCA");
    EXPECT_EQ(made.params, params);
    EXPECT_EQ(made.strategy_id, Json("d1"));
    // The implementation talks to the host through the runner itself and holds it weakly, so the
    // two do not keep each other alive.
    EXPECT_EQ(made.conn_dao.lock(), runner);
    EXPECT_EQ(made.init_calls, 1);
  }
  // The pair was stored, so no request was needed, and a successful init reports nothing by
  // itself.
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(DcaStrategyTest, PairConfigurationComesFromTheHost) {
  // The reply is queued before init asks for it. It uses the host's field names, such as
  // trade_type and base_id, so this also covers their translation. Unit "btc" matches base "BTC"
  // despite the case, which leads to UsdFutureDCA.
  channel->reply(Json{{"btc_usdt_swap:okx",
                       Json{{"trade_type", "swap"}, {"base_id", "BTC"}, {"quote_id", "USDT"}, {"unit", "btc"}}}});
  auto runner = make_runner(Json{{"identifier", "btc_usdt_swap:okx"}});
  run(runner->init());
  EXPECT_EQ(channel->conf_requests(), std::vector<std::string>{"btc_usdt_swap:okx"});
  ASSERT_EQ(script->built.size(), 1u);
  EXPECT_EQ(script->built[0]->class_name, "UsdFutureDCA");
}

TEST_F(DcaStrategyTest, RefusalsAreReportedThenRaised) {
  store_pair("btc_usd_swap:okx", pair("swap", "BTC", "USD", "USD"));
  store_pair("btc_usdt:margin", pair("margin", "BTC", "USDT", "BTC"));
  struct Case {
    Json params;
    std::string message;
    int code;
    Json report;
    std::vector<std::string> requested;
  };
  // A missing identifier and a null one are treated alike, with no request sent. An unknown pair
  // is requested five times and then refused with the same code. The last two pairs are found, but
  // no class fits them, which is a different error and status.
  const std::vector<Case> cases = {
      {Json::object(), "获取交易对None配置有误", 10013,
       status("processPaused", "trading_conf_error", Json{{"trading", nullptr}}), {}},
      {Json{{"identifier", nullptr}}, "获取交易对None配置有误", 10013,
       status("processPaused", "trading_conf_error", Json{{"trading", nullptr}}), {}},
      // The host has no configuration for it.
      {Json{{"identifier", "xyz:binance"}}, "获取交易对xyz:binance配置有误", 10013,
       status("processPaused", "trading_conf_error", Json{{"trading", "xyz:binance"}}),
       std::vector<std::string>(5, "xyz:binance")},
      {Json{{"identifier", "btc_usd_swap:okx"}}, "暂不支持该类型套利策略", 10015,
       status("processError", "strategy_not_support"), {}},
      {Json{{"identifier", "btc_usdt:margin"}}, "暂不支持该类型套利策略", 10015,
       status("processError", "strategy_not_support"), {}},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    channel->calls.clear();
    auto runner = make_runner(c.params);
    const CommonException e = init_error(runner);
    EXPECT_EQ(e.get_message(), c.message) << c.params;
    EXPECT_EQ(e.get_code(), c.code) << c.params;
    // The raised exception and the report must agree in key, parameters and status, so the
    // expected values are read from the report.
    EXPECT_EQ(e.get_log_key(), c.report["msg_key"].get<std::string>()) << c.params;
    EXPECT_EQ(e.get_params(), c.report["params"]) << c.params;
    EXPECT_EQ(runner->process_status, c.report["status"].get<std::string>()) << c.params;
    EXPECT_EQ(channel->logs, std::vector<Json>{c.report}) << c.params;
    EXPECT_EQ(channel->conf_requests(), c.requested) << c.params;
    // A refused init leaves the runner without an implementation, so later commands see none.
    EXPECT_EQ(runner->strategy, nullptr);
  }
  EXPECT_TRUE(script->built.empty());
}

TEST_F(DcaStrategyTest, ImplementationErrorsAreReportedWithTheirOwnFields) {
  store_pair("btc_usdt:binance", pair("spot", "BTC", "USDT", "BTC"));
  // The exception carries its own process status, and the runner must take over processPaused
  // along with the key and parameters.
  script->on_init = [](auto&) {
    throw CommonException({.message = "参数trade有误", .code = 10016, .log_key = "params_error",
                           .params = Json{{"param", "trade"}}, .process_status = "processPaused"});
  };
  auto runner = make_runner(Json{{"identifier", "btc_usdt:binance"}});
  const CommonException e = init_error(runner);
  EXPECT_EQ(e.get_code(), 10016);
  EXPECT_EQ(runner->process_status, "processPaused");
  EXPECT_EQ(channel->logs, std::vector<Json>{status("processPaused", "params_error", Json{{"param", "trade"}})});
}

TEST_F(DcaStrategyTest, SignalsReachTheImplementationOtherMethodsAreRefused) {
  store_pair("btc_usdt:binance", pair("spot", "BTC", "USDT", "BTC"));
  auto runner = make_runner(Json{{"identifier", "btc_usdt:binance"}});

  // Before the implementation exists only its absence is reported.
  run(runner->handler_other(Json{{"method", "signal"}}));
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processNotExist"});

  run(runner->init());
  const Json signal{{"method", "signal"}, {"sign", "buy"}};
  run(runner->handler_other(signal));
  EXPECT_EQ(script->built[0]->signals, std::vector<Json>{signal});

  // Only the exact method "signal" is passed on. A missing or null method, a different one and
  // "Signal" with a capital are all refused.
  for (const Json& command : {Json::object(), Json{{"method", nullptr}}, Json{{"method", "closePosition"}},
                              Json{{"method", "Signal"}}}) {
    try {
      run(runner->handler_other(command));
      // Reached only if the command was accepted; it names the command and lets the loop go on.
      ADD_FAILURE() << command;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_message(), "不支持该操作");
      EXPECT_EQ(e.get_code(), 10030);
      EXPECT_EQ(e.get_log_key(), "notSupportMethod");
    }
  }
  // The count is still 1, so no refused command got through to the implementation.
  EXPECT_EQ(script->built[0]->signals.size(), 1u);
}

}  // namespace
