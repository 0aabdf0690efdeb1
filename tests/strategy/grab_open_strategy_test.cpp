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


TEST_F(GrabOpenStrategyTest, TheBaseRefusesEveryOtherCommand) {
  auto runner = make_runner();
  run(runner->init(true));
  auto& made = *script->built.back();
  EXPECT_EQ(made.params, (Json{{"identifier", "x"}}));
  EXPECT_EQ(made.init_calls, 1);
  auto expect_refused = [&](CommonException e, const std::string& what) {
    EXPECT_EQ(e.get_code(), 10030) << what;
    EXPECT_EQ(e.get_message(), "不支持该操作") << what;
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("notSupportMethod")) << what;
  };
  expect_refused(run_raising(runner->trigger(Json::object())), "trigger");
  expect_refused(run_raising(runner->add_assets(Json::object())), "add_assets");
  expect_refused(run_raising(runner->close_exit(Json::object())), "close_exit");
  expect_refused(run_raising(runner->cancel_close_exit(Json::object())), "cancel_close_exit");
  expect_refused(run_raising(runner->quick_close(Json::object())), "quick_close");
  expect_refused(run_raising(runner->handler_other(Json::object())), "handler_other");
  expect_refused(run_raising(runner->support_init_and_stop()), "support_init_and_stop");
  expect_refused(run_raising(runner->start(Json{{"method", "init_and_stop"}})), "init_and_stop");
  EXPECT_TRUE(made.starts.empty());
  EXPECT_EQ(runner->process_status, "starting");
}

}  // namespace
