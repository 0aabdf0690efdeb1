#include "strategy/global_position_stop_multi_strategy.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct GlobalPositionStopMultiTraits {
  using Runner = strategy::global_position_stop_multi_strategy::GlobalPositionStopMultiStrategy;
  static constexpr std::string_view strategy_type = "globalPositionStopMulti";
  static constexpr std::string_view class_name = "GlobalPositionStopMulti";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = true;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(GlobalPositionStopMultiRunner, SingleClassRunnerCases, ::testing::Types<GlobalPositionStopMultiTraits>);


namespace {

using strategy::global_position_stop_multi_strategy::GlobalPositionStopMultiStrategy;

class AccountCommandsTest : public runner_fakes::RunnerTest {
 protected:
  AccountCommandsTest() : RunnerTest({"GlobalPositionStopMulti"}) {}

  std::shared_ptr<GlobalPositionStopMultiStrategy> make_runner() {
    return build_runner<GlobalPositionStopMultiStrategy>(STRATEGY_ID, "globalPositionStopMulti",
                                                         Json{{"config_list", Json::array()}});
  }
  std::shared_ptr<GlobalPositionStopMultiStrategy> ready_runner() {
    auto made = make_runner();
    run(made->init());
    return made;
  }
  FakeImplementation& implementation() { return *script->built.back(); }
};

void expect_error_fields(const CommonException& e, const std::string& message, const Json& code,
                         const std::optional<std::string>& log_key, const std::string& what) {
  EXPECT_EQ(e.get_message(), message) << what;
  EXPECT_EQ(e.get_code(), code) << what;
  EXPECT_EQ(e.get_log_key(), log_key) << what;
  EXPECT_EQ(e.get_params(), Json::object()) << what;
  EXPECT_EQ(e.get_process_status(), "processError") << what;
}

TEST_F(AccountCommandsTest, TheMethodAndTheAccountDecideWhatIsCalled) {
  // What each command leads to: the refusal, the missing-account error, or the
  // call on the implementation.
  enum class Outcome { refused, lacks_account, called };
  struct Case {
    Json command;
    Outcome outcome;
    std::string call = {};
  };
  const Json k1 = "k1";
  const std::vector<Case> cases = {
      {Json::object(), Outcome::refused},
      {Json{{"api_key_id", k1}}, Outcome::refused},
      {Json{{"method", nullptr}, {"api_key_id", k1}}, Outcome::refused},
      {Json{{"method", "closePosition"}, {"api_key_id", k1}}, Outcome::refused},
      // Any other method is refused before the account is looked at.
      {Json{{"method", "closePosition"}}, Outcome::refused},
      {Json{{"method", "Stop_account"}, {"api_key_id", k1}}, Outcome::refused},
      {Json{{"method", "STOP_ACCOUNT"}, {"api_key_id", k1}}, Outcome::refused},
      {Json{{"method", "stop_account "}, {"api_key_id", k1}}, Outcome::refused},
      {Json{{"method", "stopAccount"}, {"api_key_id", k1}}, Outcome::refused},
      {Json{{"method", 1}, {"api_key_id", k1}}, Outcome::refused},
      {Json{{"method", "pause_account"}}, Outcome::lacks_account},
      {Json{{"method", "stop_account"}, {"api_key_id", nullptr}}, Outcome::lacks_account},
      {Json{{"method", "resume_account"}, {"api_key_id", ""}}, Outcome::lacks_account},
      {Json{{"method", "pause_account"}, {"api_key_id", 0}}, Outcome::lacks_account},
      {Json{{"method", "stop_account"}, {"api_key_id", false}}, Outcome::lacks_account},
      {Json{{"method", "resume_account"}, {"api_key_id", Json::array()}}, Outcome::lacks_account},
      {Json{{"method", "pause_account"}, {"api_key_id", Json::object()}}, Outcome::lacks_account},
      {Json{{"method", "stop_account"}, {"api_key_id", k1}}, Outcome::called, "stop k1"},
      {Json{{"method", "pause_account"}, {"api_key_id", "k2"}}, Outcome::called, "pause k2"},
      {Json{{"method", "resume_account"}, {"api_key_id", "k3"}}, Outcome::called, "resume k3"},
      // A text counts by its length, not by what it reads as.
      {Json{{"method", "stop_account"}, {"api_key_id", "0"}, {"strategy_id", STRATEGY_ID}}, Outcome::called,
       "stop 0"},
  };
  auto runner = ready_runner();
  runner->process_status = "processRunning";
  for (const auto& c : cases) {
    implementation().account_calls.clear();
    const std::string what = c.command.dump();
    switch (c.outcome) {
      case Outcome::refused:
        expect_error_fields(run_raising(runner->handler_other(c.command)), "不支持该操作", 10030, "notSupportMethod",
                            what);
        EXPECT_TRUE(implementation().account_calls.empty()) << what;
        break;
      case Outcome::lacks_account:
        expect_error_fields(run_raising(runner->handler_other(c.command)), "缺少api_key_id参数", 10034, "lack_param",
                            what);
        EXPECT_TRUE(implementation().account_calls.empty()) << what;
        break;
      case Outcome::called:
        EXPECT_NO_THROW(run(runner->handler_other(c.command))) << what;
        EXPECT_EQ(implementation().account_calls, std::vector<std::string>{c.call}) << what;
        break;
    }
  }
  // Nothing of this is reported or changes the instance.
  EXPECT_EQ(runner->process_status, "processRunning");
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(AccountCommandsTest, ARefusalOfTheImplementationIsTheCommandsFailureWithItsMessage) {
  struct Case {
    Json answer;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {Json{{"success", true}, {"message", "账户已暂停监控"}, {"api_key_id", "k1"}, {"account_name", "a"}},
       std::nullopt},
      {Json{{"success", false}, {"message", "账户不存在"}}, "账户不存在"},
      {Json{{"success", false}, {"message", "账户未暂停"}}, "账户未暂停"},
      {Json{{"success", false}, {"message", "账户已终止，无法恢复"}}, "账户已终止，无法恢复"},
      {Json{{"success", false}}, ""},
  };
  auto runner = ready_runner();
  for (const auto& c : cases) {
    implementation().account_answer = c.answer;
    implementation().account_calls.clear();
    const Json command{{"method", "resume_account"}, {"api_key_id", "k1"}};
    if (c.failure) {
      const CommonException e = run_raising(runner->handler_other(command));
      EXPECT_EQ(e.get_message(), *c.failure) << c.answer;
      EXPECT_EQ(e.get_log_key(), std::nullopt) << c.answer;
    } else {
      EXPECT_NO_THROW(run(runner->handler_other(command))) << c.answer;
    }
    EXPECT_EQ(implementation().account_calls, std::vector<std::string>{"resume k1"}) << c.answer;
  }
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(AccountCommandsTest, AccountCommandsAreServedInEveryStateOfTheInstance) {
  auto runner = ready_runner();
  for (const char* state : {"starting", "processRunning", "processPausing", "processPaused", "processStopping"}) {
    runner->process_status = state;
    run(runner->handler_other(Json{{"method", "pause_account"}, {"api_key_id", "k1"}}));
    EXPECT_EQ(runner->process_status, state);
  }
  EXPECT_EQ(implementation().account_calls, std::vector<std::string>(5, "pause k1"));
}

TEST_F(AccountCommandsTest, WithoutAnImplementationEveryCommandOnlyReportsItsAbsence) {
  auto runner = make_runner();
  const std::vector<Json> commands = {
      Json{{"method", "stop_account"}, {"api_key_id", "k1"}},
      Json{{"method", "pause_account"}},
      Json{{"method", "closePosition"}},
      Json::object(),
  };
  for (const Json& command : commands) EXPECT_NO_THROW(run(runner->handler_other(command))) << command;
  const Json absent{{"log_type", "error"},
                    {"log_key", "processNotExist"},
                    {"trading_name", ""},
                    {"strategy_id", STRATEGY_ID},
                    {"strategy_type", "globalPositionStopMulti"}};
  EXPECT_EQ(channel->logs, std::vector<Json>(commands.size(), absent));
  EXPECT_EQ(runner->process_status, "starting");
}

TEST_F(AccountCommandsTest, AClassWithoutAccountOperationsRefusesThem) {
  classes.add("GlobalPositionStopMulti",
              [](const auto&) { return std::make_shared<runner_fakes::BareImplementation>(); });
  auto runner = ready_runner();
  for (const char* method : {"stop_account", "pause_account", "resume_account"}) {
    expect_refusal(run_raising(runner->handler_other(Json{{"method", method}, {"api_key_id", "k1"}})), method);
  }
}

}  // namespace

}  // namespace single_class_runner_cases
