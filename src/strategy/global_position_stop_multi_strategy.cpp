#include "strategy/global_position_stop_multi_strategy.h"

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "lib/value_text.h"
#include "strategy/impl_registry.h"

namespace strategy::global_position_stop_multi_strategy {

exceptions::common_exception::CommonException lack_param() {
  return exceptions::common_exception::CommonException(
      {.message = std::string(LACK_PARAM_MSG),
       .code = conf::log_code::LACK_PARAM,
       .log_key = std::string(conf::log_key::LACK_PARAM)});
}

GlobalPositionStopMultiStrategy::GlobalPositionStopMultiStrategy(
    strategy_base::ChannelPtr conn_dao_, lib::Json strategy_id_, std::string strategy_type_, lib::Json params_,
    const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : SingleClassRunner(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                        master_, std::string(GLOBAL_POSITION_STOP_MULTI)) {}

asio::awaitable<void> GlobalPositionStopMultiStrategy::handler_other(lib::Json params_) {
  auto self = shared_from_this();
  if (!co_await check_strategy()) co_return;
  const lib::Json method = empt_strategy_v1::value_of(params_, "method");
  if (method.is_null()) throw impl_registry::not_support_method();
  const lib::Json api_key_id = empt_strategy_v1::value_of(params_, "api_key_id");
  if (method != "stop_account" && method != "pause_account" && method != "resume_account") {
    throw impl_registry::not_support_method();
  }
  if (!empt_strategy_v1::truthy(api_key_id)) throw lack_param();
  auto implementation = strategy;
  impl_registry::OptionalOperations& accounts = impl_registry::optional_operations(*implementation);
  lib::Json answer;
  if (method == "stop_account") {
    answer = co_await accounts.stop_single_account(api_key_id);
  } else if (method == "pause_account") {
    answer = co_await accounts.pause_single_account(api_key_id);
  } else {
    answer = co_await accounts.resume_single_account(api_key_id);
  }
  // A refusal by the strategy is the host's failure, not a success.
  if (answer.is_object() && answer.contains("success") && answer["success"] == false) {
    const lib::Json message = answer.value("message", lib::Json());
    throw exceptions::common_exception::CommonException(
        {.message = message.is_null() ? std::string() : lib::value_text::str(message)});
  }
}

}  // namespace strategy::global_position_stop_multi_strategy
