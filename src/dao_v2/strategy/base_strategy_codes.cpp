// What an exchange answer's relay code means for the whole strategy, the
// probe of its API keys, and the warnings these send.
#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/response_code.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::base_strategy {

namespace {

namespace code = runtime::response_code;

// The host sends codes as numbers or as their decimal texts: both mean the
// same code, so every row matches both (a text "10000" is a login error too).
// A strategy over several pairs has no one pair to miss, and one over
// several accounts sets their mode itself.
code::Reading reading(bool multi_symbol, const Json& multi_account) {
  return code::Reading{.any_form = true,
                       .symbol_missing = !multi_symbol,
                       .account_mode = multi_account != true,
                       .reduce_leverage = true};
}

code::Hooks base_hooks(BaseStrategy& s, OrderPtr order, Json side) {
  BaseStrategy* self = &s;
  code::Hooks hooks(s.strategy_status);
  hooks.running = [self] { return static_cast<bool>(self->core.run_state); };
  hooks.lasted = [self](const std::string& status, bool send_now) {
    return code::lasted(self->check_code_time, status, send_now);
  };
  hooks.clear = [self] { self->check_code_time.clear(); };
  hooks.pause = [self]() -> asio::awaitable<void> { co_await self->pause(); };
  hooks.key_warning = [self]() -> asio::awaitable<void> { co_await self->send_api_key_error_warn(); };
  hooks.symbol_missing = [self]() -> asio::awaitable<void> {
    co_await self->send_symbol_not_exist_warn();
    self->process_fail(std::string(conf::log_key::SYMBOL_NOT_EXIST), "币对不存在");
  };
  hooks.account_mode = [self]() -> asio::awaitable<void> {
    co_await self->send_adjust_account_mode_warn();
    co_await self->pause();
  };
  hooks.reduce_leverage = [self, order = std::move(order), side = std::move(side)]() -> asio::awaitable<void> {
    co_await code::reduce_leverage(order, self->one_order, side);
  };
  return hooks;
}

}  // namespace

asio::awaitable<bool> BaseStrategy::check_response_code(Json code, bool send_now, OrderPtr order, Json side,
                                                        bool multi_symbol, Json multi_account) {
  const code::Row row = code::classify(code, reading(multi_symbol, multi_account));
  const code::Hooks hooks = base_hooks(*this, std::move(order), std::move(side));
  co_return co_await code::judge(row, send_now, hooks);
}

asio::awaitable<bool> BaseStrategy::check_api_error() {
  // Cancelling an order that does not exist costs nothing and shows whether the key works.
  const std::pair<DaoPtr, bool> legs[3] = {
      {one_dao, true}, {primary_dao, check_primary_api_key}, {secondary_dao, check_secondary_api_key}};
  for (const auto& [dao, probe] : legs) {
    if (!dao || !probe) continue;
    auto answer = co_await dao->cancel_order_return_code(1);
    const bool healthy = co_await check_response_code(std::move(answer.code), true);
    if (!healthy) co_return false;
  }
  co_return true;
}

namespace {

asio::awaitable<void> send_fail_warning(BaseStrategy& strategy, std::string_view key) {
  try {
    Json params = Json::object();
    params["dbKey"] = strategy.identifier;
    co_await strategy.send_warn(std::string(key), "fail", std::move(params));
  } catch (...) {
    auto error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    lib::log_util::process_error(lib::exception_util::get_msg(error));
  }
}

}  // namespace

asio::awaitable<void> BaseStrategy::send_api_key_error_warn() { co_await send_fail_warning(*this, "apiKeyError"); }

asio::awaitable<void> BaseStrategy::send_symbol_not_exist_warn() {
  co_await send_fail_warning(*this, conf::log_key::SYMBOL_NOT_EXIST);
}

asio::awaitable<void> BaseStrategy::send_adjust_account_mode_warn() {
  co_await send_fail_warning(*this, conf::log_key::ADJUST_ACCOUNT_MODE);
}

}  // namespace dao_v2::strategy::base_strategy
