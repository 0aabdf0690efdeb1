#include "strategy/ieo_strategy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "strategy/runner_fakes.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using strategy::ieo_strategy::IeoStrategy;

class IeoStrategyTest : public runner_fakes::RunnerTest {
 protected:
  IeoStrategyTest() : RunnerTest({"SpotIeo"}) {}

  std::shared_ptr<IeoStrategy> make_runner(Json params) {
    return build_runner<IeoStrategy>(31, "ieo", std::move(params));
  }

  support::StepWait waits;
};

TEST_F(IeoStrategyTest, AMissingIdentifierIsRefusedBeforeAnyRead) {
  auto runner = make_runner(Json::object());
  try {
    run(runner->init());
    FAIL();
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10013);
    EXPECT_EQ(e.get_message(), "获取交易对None配置有误");
  }
  EXPECT_EQ(runner->process_status, "processPaused");
  ASSERT_EQ(channel->status_reports().size(), 1u);
  EXPECT_EQ(channel->status_reports()[0]["params"], (Json{{"trading", nullptr}}));
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_TRUE(script->built.empty());
  // Later commands find no implementation.
  run(runner->handler_other(Json{{"method", "signal"}}));
  EXPECT_EQ(channel->log_keys().back(), "processNotExist");
}

TEST_F(IeoStrategyTest, ThePairIsReadButTheImplementationDecidesAboutIt) {
  for (const std::string identifier : {"new_usdt:binance", ""}) {
    channel->calls.clear();
    auto runner = make_runner(Json{{"identifier", identifier}});
    run(runner->init());
    EXPECT_EQ(channel->conf_requests(), std::vector<std::string>(5, identifier));
    EXPECT_EQ(runner->strategy, script->built.back());
    EXPECT_EQ(script->built.back()->class_name, "SpotIeo");
  }
  auto runner = make_runner(Json{{"identifier", "new_usdt:binance"}});
  run(runner->init());
  const Json signal{{"method", "signal"}, {"sign", "buy"}};
  run(runner->handler_other(signal));
  EXPECT_EQ(script->built.back()->signals, std::vector<Json>{signal});
  EXPECT_THROW(run(runner->handler_other(Json{{"method", "Signal"}})), CommonException);
  EXPECT_THROW(run(runner->handler_other(Json::object())), CommonException);
}

}  // namespace
