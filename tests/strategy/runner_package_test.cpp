/*
 * Checks the whole set of runners as the factory sees it: the class table agrees with the type
 * table, and a runner is built through get_strategy for a strategy type. The fixture registers the
 * runners in a fresh registry, while the implementing classes are fakes placed in the process-wide
 * implementation registry. A script returned by add_fake_classes keeps the built fakes in order,
 * so a test creates a runner, sends it commands on the loop and reads from the script what
 * arrived. Fakes must be added before create, because the runner looks its class up while it is
 * initialised.
 */
#include "strategy/runner_package.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "strategy/arb_strategy.h"
#include "strategy/dca_strategy.h"
#include "strategy/runner_fakes.h"
#include "support/loop_runner.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using strategy::runner_package::find_class;
using strategy::runner_package::register_runners;
using strategy::runner_package::RUNNER_CLASSES;
using strategy::strategy_base::RUNNER_TABLE;
using strategy::strategy_base::RunnerRegistry;

// Compares the two tables from both sides. The 28 distinct types and classes fix the size, and the
// lookup of each RUNNER_TABLE row proves that its class exists and is tied to the same type.
TEST(RunnerPackage, EveryTypeOfTheFactoryHasItsClassAndNoOther) {
  std::set<std::string> classes;
  std::set<std::string> types;
  // The sets drop duplicates, so a class or type listed twice leaves a count below the number of
  // rows. Adding a runner means raising both 28s below.
  for (const auto& row : RUNNER_CLASSES) {
    classes.insert(std::string(row.class_name));
    types.insert(std::string(row.strategy_type));
  }
  EXPECT_EQ(classes.size(), 28u);
  EXPECT_EQ(types.size(), 28u);
  for (const auto& kind : RUNNER_TABLE) {
    const auto* row = find_class(kind.runner_class);
    ASSERT_NE(row, nullptr) << kind.runner_class;
    EXPECT_EQ(row->strategy_type, kind.strategy_type);
  }
  // Names outside the table give a null pointer, not an exception, so callers of find_class have
  // to test the result.
  EXPECT_EQ(find_class("EmptyStrategyV1"), nullptr);
  EXPECT_EQ(find_class("StrategyBase"), nullptr);
}

class RunnerPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::process_config::reset_for_tests();
    register_runners(registry);
  }
  // The implementation registry outlives the fixture. Without this clear, fakes added by one test
  // would still be found by the next, and the test of classes not built yet could no longer see a
  // missing class.
  void TearDown() override {
    strategy::impl_registry::registry().clear();
    conf::process_config::reset_for_tests();
  }

  // Runs the factory's coroutine to its end on the test's loop, with strategy id 5 and as a new
  // instance, not a resumed one. The runner comes back already initialised, and an error raised on
  // the way leaves this call as an exception.
  strategy::strategy_base::RunnerPtr create(const std::string& type, Json params) {
    return support::run_on(loop, strategy::strategy_base::get_strategy(registry, 5, type, channel, std::move(params),
                                                                       master, false));
  }

  RunnerRegistry registry;
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<runner_fakes::RecordingChannel> channel = std::make_shared<runner_fakes::RecordingChannel>();
  std::shared_ptr<runner_fakes::FakeMaster> master = std::make_shared<runner_fakes::FakeMaster>();
};

TEST_F(RunnerPackageTest, EveryTypeIsRegistered) {
  for (const auto& kind : RUNNER_TABLE) EXPECT_TRUE(registry.find(kind.strategy_type)) << kind.strategy_type;
}

TEST_F(RunnerPackageTest, TheFactoryBuildsTheBuiltRunnersAndTheirImplementations) {
  // One fake for each choice below: the spot pair leads the dca runner to SpotDCA, and two spot
  // legs lead the arb runner to SpotSpotHedge.
  auto script = runner_fakes::add_fake_classes(strategy::impl_registry::registry(), {"SpotDCA", "SpotSpotHedge"});
  runner_fakes::store_pair(master->engine, "btc_usdt:binance", runner_fakes::pair("spot", "BTC", "USDT", "BTC"));

  auto dca = create("dca", Json{{"identifier", "btc_usdt:binance"}});
  EXPECT_NE(std::dynamic_pointer_cast<strategy::dca_strategy::DcaStrategy>(dca), nullptr);
  auto arb = create("arb", Json{{"primary", Json{{"identifier", "btc_usdt:binance"}, {"side", "bid"}}},
                                {"secondary", Json{{"identifier", "btc_usdt:binance"}, {"side", "ask"}}}});
  EXPECT_NE(std::dynamic_pointer_cast<strategy::arb_strategy::ArbStrategy>(arb), nullptr);

  // Stops the test here if an object is missing, as the next lines index the list. The order is
  // that of the create calls: dca first, arb second.
  ASSERT_EQ(script->built.size(), 2u);
  EXPECT_EQ(dca->strategy, script->built[0]);
  EXPECT_EQ(arb->strategy, script->built[1]);
  EXPECT_EQ(dca->process_status, "starting");
}

TEST_F(RunnerPackageTest, OneClassRunnersBuildTheirClass) {
  struct Case {
    std::string type;
    std::string class_name;
    // Whether the class receives the strategy id as a constructor argument; of these types
    // stop_order alone does without it.
    bool with_id;
  };
  const std::vector<Case> cases = {
      {"stop_order", "PriceLimit", false},
      {"stopOrderMulti", "PriceLimitMulti", true},
      {"orderMonitor", "OrderMonitorDao", true},
      {"orderMonitorMulti", "OrderMonitorMulti", true},
      {"globalPositionStop", "GlobalPositionStop", true},
      {"timedClose", "TimedCloseDao", true},
      {"draw", "Draw", true},
      {"twap", "Twap", true},
      {"iceberg", "Iceberg", true},
      {"splitMulti", "SplitMulti", true},
      {"signal_multi", "SignalMulti", true},
      {"follow", "FollowDao", true},
      {"multiDca", "MultiDcaDao", true},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.class_name);
  // The fakes are registered together and share one script, so after each create the newest entry
  // of built belongs to the current case.
  auto script = runner_fakes::add_fake_classes(strategy::impl_registry::registry(), names);
  const Json params{{"identifier", "btc_usdt:binance"}, {"api_key_id", "k"}};
  for (const auto& c : cases) {
    auto runner = create(c.type, params);
    ASSERT_EQ(runner->strategy, script->built.back()) << c.type;
    EXPECT_EQ(script->built.back()->class_name, c.class_name);
    // An id that was not handed over is an empty optional, which differs from a JSON null. With id
    // 5 the fake holds Json(5).
    EXPECT_EQ(script->built.back()->strategy_id, c.with_id ? std::optional<Json>(5) : std::nullopt) << c.type;
    EXPECT_EQ(script->built.back()->params, params);
    // Forwarded like every second-generation runner.
    support::run_on(loop, runner->trigger(Json{{"x", 1}}));
    EXPECT_EQ(script->built.back()->triggers, std::vector<Json>{(Json{{"x", 1}})});
    // Only the multi-account split takes signals.
    const Json signal{{"method", "signal"}, {"sign", "buy"}};
    // Four types pass a signal on to their class unchanged. For the others the same command ends
    // in an exception, although their class is already built.
    if (c.type == "splitMulti" || c.type == "signal_multi" || c.type == "follow" || c.type == "multiDca") {
      support::run_on(loop, runner->handler_other(signal));
      EXPECT_EQ(script->built.back()->signals, std::vector<Json>{signal});
    } else {
      EXPECT_THROW(support::run_on(loop, runner->handler_other(signal)), CommonException) << c.type;
    }
  }
  // No pair was stored for btc_usdt:binance, yet nothing was asked of the channel: these runners
  // hand the identifier on without looking the pair up.
  EXPECT_TRUE(channel->calls.empty());
}

// The follow runner serves two close methods besides signals. SignalMulti is built next to it to
// show that taking signals does not bring the close methods along.
TEST_F(RunnerPackageTest, CopyTradingServesItsManualCloses) {
  auto script = runner_fakes::add_fake_classes(strategy::impl_registry::registry(), {"FollowDao", "SignalMulti"});
  auto follow = create("follow", Json::object());
  auto multi = create("signal_multi", Json::object());
  const Json close{{"method", "closePosition"}, {"side", "long"}};
  const Json close_all{{"method", "closeAllPosition"}};
  support::run_on(loop, follow->handler_other(close));
  support::run_on(loop, follow->handler_other(close_all));
  // built[0] is the follow class and built[1] the SignalMulti one, by order of creation. Each
  // command lands in the list of its own method, whole and once.
  EXPECT_EQ(script->built[0]->close_positions, std::vector<Json>{close});
  EXPECT_EQ(script->built[0]->close_all_positions, std::vector<Json>{close_all});
  for (const Json& command : {close, close_all}) {
    EXPECT_THROW(support::run_on(loop, multi->handler_other(command)), CommonException) << command;
  }
  // A missing method, a different letter case and an empty method are refused alike, since the
  // name is compared exactly.
  for (const Json& command : {Json::object(), Json{{"method", "closeallposition"}}, Json{{"method", ""}}}) {
    EXPECT_THROW(support::run_on(loop, follow->handler_other(command)), CommonException) << command;
  }
  EXPECT_TRUE(script->built[1]->close_positions.empty());
}

TEST_F(RunnerPackageTest, TheMakerOrderPairIsBuiltWithoutIdAndWithoutGuard) {
  auto script = runner_fakes::add_fake_classes(strategy::impl_registry::registry(), {"MakerMarket"});
  auto runner = create("profession_maker_order", Json{{"primary", Json::object()}});
  EXPECT_EQ(runner->strategy, script->built.back());
  EXPECT_EQ(script->built.back()->strategy_id, std::nullopt);
  // The fake holds its runner through a weak pointer, so it is locked before the comparison and
  // does not keep the runner alive.
  EXPECT_EQ(script->built.back()->conn_dao.lock(), runner);

  // The error carries a log key, which for a dca runner leads to a status report. Here it leaves
  // create without one, as the empty log shows.
  script->on_init = [](auto&) {
    throw CommonException({.message = "参数primary.identifier有误", .code = 10016, .log_key = "params_error"});
  };
  EXPECT_THROW(create("profession_maker_order", Json::object()), CommonException);
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(RunnerPackageTest, AccountCommandsOfTheMultiAccountStop) {
  auto script = runner_fakes::add_fake_classes(strategy::impl_registry::registry(), {"GlobalPositionStopMulti"});
  auto runner = create("globalPositionStopMulti", Json::object());
  // The script owns the object too, so this reference stays valid for the whole test.
  auto& made = *script->built.back();
  for (const std::string method : {"stop_account", "pause_account", "resume_account"}) {
    support::run_on(loop, runner->handler_other(Json{{"method", method}, {"api_key_id", "k1"}}));
  }
  EXPECT_EQ(made.account_calls, (std::vector<std::string>{"stop k1", "pause k1", "resume k1"}));

  struct Case {
    Json command;
    int code;
  };
  // The method is checked before the account. An unknown, missing or differently cased method
  // gives 10030 even with a good api_key_id; a known method whose api_key_id is missing, empty or
  // 0 gives 10034.
  const std::vector<Case> cases = {
      {Json{{"api_key_id", "k1"}}, 10030},
      {Json{{"method", "Stop_account"}, {"api_key_id", "k1"}}, 10030},
      {Json{{"method", "closePosition"}}, 10030},
      {Json{{"method", "pause_account"}}, 10034},
      {Json{{"method", "pause_account"}, {"api_key_id", ""}}, 10034},
      {Json{{"method", "resume_account"}, {"api_key_id", 0}}, 10034},
  };
  for (const auto& c : cases) {
    try {
      support::run_on(loop, runner->handler_other(c.command));
      // Reached only when no exception came. The try block is used in place of EXPECT_THROW
      // because the code of the exception is compared as well.
      ADD_FAILURE() << c.command;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), c.code) << c.command;
    }
  }
  // Still the three calls from above: the refused commands stopped in the runner and did not reach
  // the class.
  EXPECT_EQ(made.account_calls.size(), 3u);

  // The strategy's refusal reaches the host as a failure with its message.
  made.account_answer = Json{{"success", false}, {"message", "账户不存在"}};
  try {
    support::run_on(loop, runner->handler_other(Json{{"method", "stop_account"}, {"api_key_id", "k2"}}));
    ADD_FAILURE() << "a refusal was answered as success";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_message(), "账户不存在");
  }
  // The call was recorded before the refusal came back, so the failure is the answer of the class
  // and not a check made by the runner.
  EXPECT_EQ(made.account_calls.back(), "stop k2");
}

TEST_F(RunnerPackageTest, RunnersNotBuiltYetAndClassesNotBuiltYetAreRefused) {
  runner_fakes::store_pair(master->engine, "btc_usdt:binance", runner_fakes::pair("spot", "BTC", "USDT", "BTC"));
  // The hedge runner is built; the hedges it chooses among are not.
  runner_fakes::store_pair(master->engine, "btc_spot:binance", runner_fakes::pair("spot", "BTC", "USDT", "BTC", "btc"));
  runner_fakes::store_pair(master->engine, "btc_swap:binance", runner_fakes::pair("swap", "BTC", "USDT", "BTC", "btc"));
  // A spot leg and a swap leg of the same coin, both with stored pairs, so that the refusal is due
  // to the absent hedge class and not to a missing pair configuration.
  const Json hedge_legs{{"primary", {{"identifier", "btc_spot:binance"}, {"side", "bid"}, {"api_key_id", "k"}}},
                        {"secondary", {{"identifier", "btc_swap:binance"}, {"side", "ask"}}}};
  for (const std::string type : {"auto_one"}) {
    try {
      create(type, hedge_legs);
      ADD_FAILURE() << type;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_message(), "不支持该操作") << type;
      EXPECT_EQ(e.get_code(), 10030) << type;
      EXPECT_EQ(e.get_log_key(), "notSupportMethod") << type;
    }
  }
  // This refusal sends no status report, unlike that of the dca runner below.
  EXPECT_TRUE(channel->logs.empty());

  // The runner is built but its implementation is not: the start is reported and refused.
  try {
    create("dca", Json{{"identifier", "btc_usdt:binance"}});
    FAIL();
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10030);
  }
  // Exactly one report is required before its first entry is read.
  ASSERT_EQ(channel->status_reports().size(), 1u);
  EXPECT_EQ(channel->status_reports()[0]["msg_key"], "notSupportMethod");
}

}  // namespace
