#include "strategy/global_position_stop_multi_strategy.h"

#include <array>
#include <optional>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "lib/value_text.h"
#include "strategy/impl_registry.h"

namespace strategy::global_position_stop_multi_strategy {

using exceptions::common_exception::CommonException;
using impl_registry::OptionalOperations;
using lib::Json;

namespace {

using AccountOperation = asio::awaitable<Json> (OptionalOperations::*)(Json api_key_id);

struct AccountCommand {
  std::string_view method;
  AccountOperation operation;
};

// The host's account commands and what each asks of the implementation,
// tested in this order by exact comparison.
const std::array<AccountCommand, 3> ACCOUNT_COMMANDS{{
    {"stop_account", &OptionalOperations::stop_single_account},
    {"pause_account", &OptionalOperations::pause_single_account},
    {"resume_account", &OptionalOperations::resume_single_account},
}};

const AccountCommand* find_account_command(const Json& method) {
  if (!method.is_string()) return nullptr;
  for (const AccountCommand& command : ACCOUNT_COMMANDS) {
    if (method.get_ref<const std::string&>() == command.method) return &command;
  }
  return nullptr;
}

// The implementation answers a refused change with {"success": false,
// "message": ...}; the host must learn that the command did nothing.
std::optional<CommonException> refusal_of(const Json& answer) {
  if (!answer.is_object() || !answer.contains("success") || answer["success"] != false) return std::nullopt;
  const Json message = answer.value("message", Json());
  return CommonException({.message = message.is_null() ? std::string() : lib::value_text::str(message)});
}

}  // namespace

CommonException lack_param() {
  return CommonException({.message = std::string(LACK_PARAM_MSG),
                          .code = conf::log_code::LACK_PARAM,
                          .log_key = std::string(conf::log_key::LACK_PARAM)});
}

GlobalPositionStopMultiStrategy::GlobalPositionStopMultiStrategy(
    strategy_base::ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_, Json params_,
    const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : SingleClassRunner(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                        master_, std::string(GLOBAL_POSITION_STOP_MULTI)) {}

asio::awaitable<void> GlobalPositionStopMultiStrategy::handler_other(Json params_) {
  auto self = shared_from_this();
  if (!co_await check_strategy()) co_return;
  const Json method = empt_strategy_v1::value_of(params_, "method");
  if (method.is_null()) throw impl_registry::not_support_method();
  const Json api_key_id = empt_strategy_v1::value_of(params_, "api_key_id");
  const AccountCommand* command = find_account_command(method);
  // Any other method is refused whether or not it names an account.
  if (!command) throw impl_registry::not_support_method();
  if (!empt_strategy_v1::truthy(api_key_id)) throw lack_param();
  auto implementation = strategy;
  OptionalOperations& accounts = impl_registry::optional_operations(*implementation);
  auto pending = (accounts.*(command->operation))(api_key_id);
  const Json answer = co_await std::move(pending);
  if (std::optional<CommonException> refusal = refusal_of(answer)) throw *refusal;
}

}  // namespace strategy::global_position_stop_multi_strategy
