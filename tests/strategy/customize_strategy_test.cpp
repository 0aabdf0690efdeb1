/*
 * Checks the runner that picks a spot or futures class from a pair's type and can be found in a
 * process-wide list under its script id while it is started. The fixture stores two pairs and uses
 * scripted implementations, which record what reaches them in script->built. Init chooses and
 * builds the implementation, start enters the runner in the list and close takes it out again. The
 * last test leaves the fixture aside and builds the real spot class through the registry.
 */
#include "strategy/customize_strategy.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "dao_v2/strategy/customize/spot_customize.h"
#include "exceptions/common_exception.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"
#include "strategy/runner_fakes.h"
#include "support/fake_channel.h"
#include "support/fake_order_dao.h"
#include "support/loop_runner.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using runner_fakes::pair;
using strategy::customize_strategy::choose_class;
using strategy::customize_strategy::CustomizeStrategy;

// The id 3 and the type must match the defaults in make_runner, since reports are compared whole.
Json status(const std::string& process_status, const std::string& msg_key, Json params = Json::object()) {
  return runner_fakes::status_report(3, "customize", process_status, msg_key, std::move(params));
}

// The type is matched without regard to case, so "SWAP" and "future" both give FuturesCustomize. A
// type with no class gives an empty result, while a null type throws, which keeps a broken
// configuration apart from an unsupported one.
TEST(CustomizeChoice, PairTypePicksTheClass) {
  struct Case {
    std::string type;
    std::optional<std::string> class_name;
  };
  const std::vector<Case> cases = {
      {"Spot", "SpotCustomize"},   {"SWAP", "FuturesCustomize"}, {"future", "FuturesCustomize"},
      {"option", std::nullopt},    {"margin", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_class(Json{{"type", c.type}}), c.class_name) << c.type;
  EXPECT_THROW(choose_class(Json{{"type", nullptr}}), std::invalid_argument);
}

class CustomizeStrategyTest : public runner_fakes::RunnerTest {
 protected:
  CustomizeStrategyTest() : RunnerTest({"SpotCustomize", "FuturesCustomize"}, runner_fakes::Runs::settled) {}
  void SetUp() override {
    RunnerTest::SetUp();
    // A stored pair is found without asking the host, which is why the cases below that use one
    // expect no configuration requests.
    store_pair("btc_usdt:binance", pair("spot", "BTC", "USDT", "BTC"));
    store_pair("btc_usdt_swap:binance", pair("swap", "BTC", "USDT", "BTC"));
  }

  static Json params(Json identifier = "btc_usdt:binance", Json hash = "h1") {
    return Json{{"identifier", std::move(identifier)}, {"strategyHash", std::move(hash)}};
  }
  // Entering the runner with the master lets tests check through master->holds that close lets go
  // of it.
  std::shared_ptr<CustomizeStrategy> make_runner(Json runner_params, Json id = 3) {
    auto made = build_runner<CustomizeStrategy>(std::move(id), "customize", std::move(runner_params));
    master->enter(made);
    return made;
  }
  // Uses find because indexing the map would insert an entry for an unknown hash. The result is
  // untyped and is compared by address with a runner; null means that nothing is registered.
  static std::shared_ptr<void> registered(const std::string& hash) {
    auto& list = conf::process_config::get().customize_list;
    const auto found = list.find(hash);
    return found == list.end() ? nullptr : found->second;
  }
};

// Each case fails at one check. The first has both parameters null and gets the pair error, which
// shows that the identifier is checked before the hash.
TEST_F(CustomizeStrategyTest, InitChecksInOrder) {
  store_pair("btc_call:deribit", pair("option", "BTC", "USD", "BTC"));
  struct Case {
    Json params;
    int code;
    std::string message;
    Json report;
    std::vector<std::string> requested;
  };
  // A null identifier is refused without a request, but one that has no configuration is asked for
  // five times before init gives up. The last two cases use stored pairs and so get past the
  // lookup to the hash and the type.
  const std::vector<Case> cases = {
      {params(nullptr, nullptr), 10013, "获取交易对None配置有误",
       status("processPaused", "trading_conf_error", Json{{"trading", nullptr}}), {}},
      // An empty identifier is looked up like any other.
      {params("", "h"), 10013, "获取交易对配置有误", status("processPaused", "trading_conf_error", Json{{"trading", ""}}),
       std::vector<std::string>(5, "")},
      {params("btc_usdt:binance", nullptr), 10016, "参数strategyHash有误",
       status("processError", "params_error", Json{{"param", "strategyHash"}}), {}},
      {params("btc_call:deribit"), 10015, "暂不支持该类型套利策略", status("processError", "strategy_not_support"), {}},
  };
  for (const auto& c : cases) {
    // The cases share one channel, so earlier reports and requests have to go before the exact
    // comparisons below.
    channel->logs.clear();
    channel->calls.clear();
    auto runner = make_runner(c.params);
    const CommonException e = run_raising(runner->init());
    EXPECT_EQ(e.get_code(), c.code) << c.params;
    EXPECT_EQ(e.get_message(), c.message) << c.params;
    EXPECT_EQ(channel->logs, std::vector<Json>{c.report}) << c.params;
    EXPECT_EQ(channel->conf_requests(), c.requested) << c.params;
  }
  // Every refusal above came before an implementation was built.
  EXPECT_TRUE(script->built.empty());

  // With no type in the pair, the plain exception from choose_class passes through init: nothing
  // is reported and the status stays at its starting value, unlike the refusals above.
  store_pair("untyped:binance", Json{{"coin", "BTC"}});
  channel->logs.clear();
  auto runner = make_runner(params("untyped:binance"));
  EXPECT_THROW(run(runner->init()), std::invalid_argument);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(CustomizeStrategyTest, RegisteredUnderTheScriptIdFromStartToEnd) {
  for (const std::string hash : {"h1", ""}) {
    auto runner = make_runner(params("btc_usdt_swap:binance", hash));
    run(runner->init());
    // The script keeps the implementations of earlier rounds, so the newest one is at the back.
    EXPECT_EQ(script->built.back()->class_name, "FuturesCustomize");
    EXPECT_EQ(runner->strategy_hash, hash);
    // Init reads the hash but does not register it. The entry appears with start and goes with
    // close, so requests cannot find a runner that is not running.
    EXPECT_EQ(registered(hash), nullptr);
    run(runner->start());
    EXPECT_EQ(registered(hash), runner);
    run(runner->close());
    EXPECT_EQ(registered(hash), nullptr);
    EXPECT_FALSE(master->holds(runner));
  }
}

TEST_F(CustomizeStrategyTest, ASharedScriptIdBelongsToTheLaterStart) {
  // The ids differ and the hash is the same, so the two runners clash only in the list.
  auto first = make_runner(params(), 3);
  auto second = make_runner(params(), 4);
  run(first->init());
  run(second->init());
  run(first->start());
  // The second start replaces the entry, so the first runner's close must check that the entry is
  // its own before removing it.
  run(second->start());
  EXPECT_EQ(registered("h1"), second);
  // The earlier runner's end leaves the later one's entry alone.
  run(first->close());
  EXPECT_EQ(registered("h1"), second);
  EXPECT_TRUE(master->holds(second));
  run(second->close());
  EXPECT_EQ(registered("h1"), nullptr);
}

TEST_F(CustomizeStrategyTest, HostCommandsReachTheirOperations) {
  auto runner = make_runner(params());
  // Without an implementation the command is logged and the call returns normally; it does not
  // throw.
  run(runner->handler_other(Json{{"method", "signal"}}));
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processNotExist"});

  run(runner->init());
  // Taken after init, because the implementation does not exist before it.
  auto& made = *script->built.back();
  const Json close{{"method", "closePosition"}, {"closeAll", true}};
  const Json add{{"method", "addPosition"}, {"sheet", 1}};
  const Json signal{{"method", "signal"}, {"sign", "long"}};
  const Json cancel{{"method", "cancelTpsl"}, {"id", "o1"}};
  // Each command is passed on whole, including its method field, so the recorded values equal the
  // ones sent.
  for (const Json& command : {close, add, signal, cancel}) run(runner->handler_other(command));
  EXPECT_EQ(made.close_positions, std::vector<Json>{close});
  EXPECT_EQ(made.add_positions, std::vector<Json>{add});
  EXPECT_EQ(made.signals, std::vector<Json>{signal});
  EXPECT_EQ(made.cancel_stop_orders, std::vector<Json>{cancel});

  // Method names are matched exactly: a missing method, a capital letter or an underscore spelling
  // is refused, even though pair types ignore case.
  for (const Json& command : {Json::object(), Json{{"method", "ClosePosition"}}, Json{{"method", "cancel_tpsl"}}}) {
    const CommonException e = run_raising(runner->handler_other(command));
    EXPECT_EQ(e.get_code(), 10030) << command;
    EXPECT_EQ(e.get_log_key(), "notSupportMethod") << command;
  }
}

TEST_F(CustomizeStrategyTest, ScriptRequestsReachTheRegisteredImplementation) {
  auto runner = make_runner(params());
  const Json request{{"method", "script_request"}, {"script_id", "h1"}, {"id", "r1"}, {"extra", "e"}};
  // What the command server does with a script request: the runner registered under its id, if any.
  auto serve = [&] {
    auto found = registered("h1");
    if (!found) return false;
    // The list gives out an untyped pointer, so it is cast back to the common base before the
    // call.
    run(std::static_pointer_cast<strategy::strategy_base::StrategyBase>(found)->handler_script_request(channel,
                                                                                                        request));
    return true;
  };
  // Counts only script answers, so other traffic on the channel does not disturb the checks.
  auto answers = [&] {
    std::size_t n = 0;
    for (const auto& call : channel->calls) n += call.data_type == "script_request";
    return n;
  };

  run(runner->init());
  EXPECT_FALSE(serve());  // not started yet
  run(runner->start());
  EXPECT_TRUE(serve());
  EXPECT_EQ(answers(), 1u);
  EXPECT_EQ(script->built.back()->script_requests, std::vector<Json>{request});

  // A failure inside the implementation reaches the command server, which
  // then sends the script its error answer.
  script->built.back()->fail_script_requests = true;
  EXPECT_ANY_THROW(serve());
  // The count is still 1: the runner sends no answer of its own when the implementation fails.
  EXPECT_EQ(answers(), 1u);

  run(runner->close());
  EXPECT_FALSE(serve());
}

// The runner was never initialised. Unlike a host command, which is only logged at this point, a
// script request raises, so the caller has an error to answer with.
TEST_F(CustomizeStrategyTest, ScriptRequestWithoutImplementationIsRefused) {
  auto runner = make_runner(params());
  const CommonException e = run_raising(runner->handler_script_request(channel, Json{{"script_id", "h1"}}));
  EXPECT_EQ(e.get_code(), 10030);
  EXPECT_TRUE(channel->calls.empty());
}

// The engine builds the spot class under its name, with the runner as its
// channel, and the runner reaches the class's own operations.
TEST(CustomizeRegistration, TheSpotClassIsBuiltAndAnswersTheScript) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::customize_strategy::register_classes(classes);
  ASSERT_TRUE(classes.contains("SpotCustomize"));
  const Json params{{"identifier", "ethusdt:binance"}, {"strategyHash", "h1"}};
  auto built = classes.construct("SpotCustomize", {.params = params, .master = nullptr, .strategy_id = Json(9)});
  // The registry returns a wrapper, so the concrete class is reached in two steps: first the link,
  // then the strategy it holds.
  auto* link = dynamic_cast<strategy::base_strategy_link::StrategyContractLink*>(built.get());
  ASSERT_NE(link, nullptr);
  auto spot = std::dynamic_pointer_cast<dao_v2::strategy::customize::spot_customize::SpotCustomize>(link->strategy);
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->params, params);
  EXPECT_EQ(spot->strategy_id, 9);
  auto channel = std::make_shared<support::FakeChannel>();
  classes.bind_channel("SpotCustomize", *built, channel);
  // The strategy holds its channel weakly, so the local pointer must live until the request has
  // been served.
  EXPECT_EQ(spot->conn_dao.lock(), channel);

  // This test never runs the strategy's init, so the fields are filled in by hand.
  spot->strategy_hash = "h1";
  spot->identifier = "ethusdt:binance";
  spot->one_dao = std::make_shared<support::fake_order_dao::FakeOrderDao>(channel);
  const Json request{{"method", "script_request"}, {"script_id", "h1"}, {"id", "r1"}};
  support::run_on(conf::loop_config::get_event_loop(),
                  strategy::impl_registry::optional_operations(*built).handler_script_request(channel, request));
  // ASSERT stops the test here if nothing was sent, since the lines below index the first call.
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].data_type, "script_request");
  EXPECT_EQ(channel->calls[0].data["id"], "r1");
  EXPECT_EQ(channel->calls[0].data["data"]["script_id"], "h1");
}

}  // namespace
