#include "strategy/grab_open_strategy.h"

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
using strategy::grab_open_strategy::GrabOpenStrategy;

class GrabOpenStrategyTest : public runner_fakes::RunnerTest {
 protected:
  GrabOpenStrategyTest() : RunnerTest({"GrabOpen"}, runner_fakes::Runs::settled) {}

  std::shared_ptr<GrabOpenStrategy> make_runner() {
    auto made = build_runner<GrabOpenStrategy>(41, "grab_open", Json{{"identifier", "x"}});
    master->enter(made);
    return made;
  }
};

TEST_F(GrabOpenStrategyTest, BuiltWithoutTheStrategyIdAndWithoutTheGuard) {
  auto runner = make_runner();
  run(runner->init());
  EXPECT_EQ(script->built.back()->strategy_id, std::nullopt);
  EXPECT_EQ(script->built.back()->conn_dao.lock(), runner);

  script->on_init = [](auto&) {
    throw CommonException({.message = "初始化失败", .log_key = "params_error", .process_status = "processPaused"});
  };
  auto failing = make_runner();
  EXPECT_THROW(run(failing->init()), CommonException);
  EXPECT_EQ(failing->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(GrabOpenStrategyTest, OnlyResetAndStopCheckArePassedOn) {
  auto runner = make_runner();
  run(runner->reset_strategy_conf(Json::object()));
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processNotExist"});

  run(runner->init());
  auto& made = *script->built.back();
  run(runner->reset_strategy_conf(Json{{"price", 1}}));
  run(runner->stop_check(Json{{"a", 1}}, false));
  EXPECT_EQ(made.resets, std::vector<Json>{(Json{{"price", 1}})});
  EXPECT_EQ(made.stop_checks, std::vector<Json>{(Json{{"a", 1}})});

  EXPECT_THROW(run(runner->trigger(Json::object())), CommonException);
  EXPECT_THROW(run(runner->handler_other(Json{{"method", "signal"}})), CommonException);
  EXPECT_THROW(run(runner->start(Json{{"method", "init_and_stop"}})), CommonException);
  EXPECT_TRUE(made.starts.empty());
  EXPECT_TRUE(made.triggers.empty());

  // A pause of the plain base ends the run through close_process.
  run(runner->start());
  run(runner->pause());
  EXPECT_EQ(made.close_processes.size(), 1u);
  EXPECT_TRUE(made.pauses.empty());
}

}  // namespace
