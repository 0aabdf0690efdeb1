#include "strategy/follow_strategy.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "exceptions/common_exception.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"
#include "strategy/runner_fakes.h"
#include "support/fake_channel.h"
#include "support/loop_runner.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using runner_fakes::FakeImplementation;
using strategy::follow_strategy::FollowStrategy;

class FollowStrategyTest : public runner_fakes::RunnerTest {
 protected:
  FollowStrategyTest() : RunnerTest({"FollowDao"}) {}
  std::shared_ptr<FollowStrategy> make_runner(Json params = Json{{"api_key_id", "k1"}}) {
    return build_runner<FollowStrategy>(64, "follow", std::move(params));
  }
};

TEST_F(FollowStrategyTest, TheOneClassIsBuiltByTheGuardedSequence) {
  const Json params{{"api_key_id", "k1"}, {"followTradeType", "future"}};
  auto runner = make_runner(params);
  run(runner->init(true));
  const auto& made = *script->built.back();
  EXPECT_EQ(made.class_name, "FollowDao");
  EXPECT_EQ(made.params, params);
  EXPECT_EQ(made.strategy_id, Json(64));
  EXPECT_EQ(made.conn_dao.lock(), runner);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->calls.empty());

  script->on_init = [](auto&) {
    throw CommonException({.message = "参数api_key_id有误", .code = 10016, .log_key = "params_error",
                           .params = Json{{"param", "api_key_id"}}});
  };
  auto failing = make_runner(Json::object());
  const CommonException e = init_error(failing);
  EXPECT_EQ(e.get_code(), 10016);
  EXPECT_EQ(failing->process_status, "processError");
  EXPECT_EQ(channel->status_reports(),
            std::vector<Json>{runner_fakes::status_report(64, "follow", "processError", "params_error",
                                                          Json{{"param", "api_key_id"}})});
}

TEST_F(FollowStrategyTest, EachMethodReachesItsOperationWithTheWholeCommand) {
  auto runner = make_runner();
  run(runner->init());
  auto& made = *script->built.back();
  struct Case {
    Json command;
    std::vector<Json> FakeImplementation::*received;
  };
  const std::vector<Case> cases = {
      {Json{{"method", "closePosition"}, {"side", "bid"}, {"positionId", "p1"}, {"dbKey", "d"}},
       &FakeImplementation::close_positions},
      {Json{{"method", "signal"}, {"sign", "buy"}}, &FakeImplementation::signals},
      {Json{{"method", "closeAllPosition"}, {"anything", 1}}, &FakeImplementation::close_all_positions},
  };
  for (const auto& c : cases) {
    run(runner->handler_other(c.command));
    EXPECT_EQ(made.*c.received, std::vector<Json>{c.command}) << c.command;
  }
  for (const Json& command : {Json{{"method", "closeposition"}}, Json{{"method", "Signal"}},
                              Json{{"method", "closeAllPositions"}}, Json{{"method", ""}}, Json::object(),
                              Json{{"method", nullptr}}}) {
    const CommonException e = run_raising(runner->handler_other(command));
    EXPECT_EQ(e.get_code(), 10030) << command;
    EXPECT_EQ(e.get_message(), "不支持该操作");
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("notSupportMethod"));
  }
  EXPECT_EQ(made.close_positions.size() + made.signals.size() + made.close_all_positions.size(), 3u);
  EXPECT_TRUE(channel->logs.empty());
}

// A copy-trading class whose manual close refuses a bad position key.
class RefusingFollow : public FakeImplementation {
 public:
  using FakeImplementation::FakeImplementation;
  asio::awaitable<void> close_position(Json) override {
    throw CommonException({.message = "参数side有误", .code = 10016, .log_key = "params_error",
                           .params = Json{{"param", "side"}}});
    co_return;
  }
};

TEST_F(FollowStrategyTest, AManualCloseErrorReachesTheCallerUnchangedAndUnreported) {
  auto refusing_script = std::make_shared<runner_fakes::FakeScript>();
  classes.add_class<RefusingFollow>("FollowDao", [refusing_script](const runner_fakes::ConstructionArgs& args) {
    return std::make_shared<RefusingFollow>("FollowDao", args, refusing_script);
  });
  auto runner = make_runner();
  run(runner->init());
  const CommonException e = run_raising(runner->handler_other(Json{{"method", "closePosition"}, {"dbKey", "d"}}));
  EXPECT_EQ(e.get_code(), 10016);
  EXPECT_EQ(e.get_message(), "参数side有误");
  EXPECT_EQ(e.get_params(), (Json{{"param", "side"}}));
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(FollowStrategyTest, CommandsWithoutAnImplementationAreDroppedQuietly) {
  auto runner = make_runner();
  for (const Json& command : {Json{{"method", "closeAllPosition"}}, Json{{"method", "bogus"}}, Json::object()}) {
    channel->logs.clear();
    run(runner->handler_other(command));
    EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processNotExist"}) << command;
  }
}

// The shipped class: built by its name, given the runner's channel, and
// reached through the link for the host's close commands.
TEST(FollowRegistration, TheStrategyIsBuiltAndTakesTheCloseCommands) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::follow_strategy::register_classes(classes);
  ASSERT_TRUE(classes.contains("FollowDao"));
  const Json params{{"api_key_id", "k1"}, {"followTradeType", "spot"}};
  auto built = classes.construct("FollowDao", {.params = params, .master = nullptr, .strategy_id = Json(9)});
  auto* link = dynamic_cast<strategy::base_strategy_link::StrategyContractLink*>(built.get());
  ASSERT_NE(link, nullptr);
  auto follow = std::dynamic_pointer_cast<dao_v2::strategy::follow::follow_dao::FollowDao>(link->strategy);
  ASSERT_TRUE(follow);
  EXPECT_EQ(follow->params, params);
  EXPECT_EQ(follow->process_type_name, "follow");
  auto channel = std::make_shared<support::FakeChannel>();
  classes.bind_channel("FollowDao", *built, channel);
  EXPECT_EQ(follow->conn_dao.lock(), channel);
  const auto& loop = conf::loop_config::get_event_loop();
  support::run_on(loop, strategy::impl_registry::optional_operations(*built).close_position(
                            Json{{"side", "bid"}, {"dbKey", "btcusdt:binance"}}));
  EXPECT_EQ(follow->op_list.size(), 1u);
  support::run_on(loop, strategy::impl_registry::optional_operations(*built).close_all_position(Json::object()));
}

}  // namespace
