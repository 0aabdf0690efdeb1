// The base of the runners that drive second-generation strategies. Against
// the plain runner it forwards reset, trigger and stop-check to the
// implementation, pauses by asking the implementation to pause, accepts
// "init_and_stop", and reports start, pause and stop as status reports that
// carry the implementation's status key and parameters. A paused runner stays
// registered so that a later start resumes the same implementation object.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "conf/process_status_constant.h"
#include "exceptions/common_exception.h"
#include "lib/dict_util.h"
#include "lib/json.h"
#include "strategy/impl_registry.h"
#include "strategy/strategy_base.h"

namespace asio = boost::asio;

namespace strategy::empt_strategy_v1 {

using lib::Json;
using strategy_base::ChannelPtr;
using strategy_base::RunnerMaster;
using strategy_base::StrategyBase;

// Errors shared by the runners' checks.
inline constexpr std::string_view TRADING_CONF_ERROR_MSG = "获取交易对%s配置有误";
inline constexpr std::string_view STRATEGY_NOT_SUPPORT_MSG = "暂不支持该类型套利策略";

// No configuration for the pair (the identifier in its standard text, "None"
// when absent); most runners are left paused by it, not failed.
exceptions::common_exception::CommonException trading_conf_error(
    const Json& identifier, std::string_view process_status = conf::process_status_constant::PAUSED);
// No implementation serves the pair or the combination of pairs.
exceptions::common_exception::CommonException strategy_not_support(std::string_view message = STRATEGY_NOT_SUPPORT_MSG);

// The value under `key` of a map; null when absent or when `value` is no map
// (the host's "missing or null").
using lib::dict_util::value_of;

using lib::dict_util::truthy;

// Lower case of ASCII letters; pair types and units are compared this way.
std::string lower(std::string_view text);

// What the runners that choose by market read of the host's parameters and
// the pair's configuration.
struct MarketKind {
  // The pair's type, lower-cased; "margin" when the parameters' "trade_type" is
  // exactly "margin" (the pair's type is not read then).
  std::string trade_type;
  // For a future or swap only: whether the contract is counted in its coin or
  // in its quote currency (both compared lower-cased).
  bool unit_is_coin = false;
  bool unit_is_currency = false;
};
// Throws std::invalid_argument when a field it must read is missing or no text.
MarketKind market_kind(const Json& params, const Json& pair_config);
bool is_contract(std::string_view trade_type);
// A field of a pair record, lower-cased; std::invalid_argument when missing or no text.
std::string lowered_text(const Json& record, const char* key);

// Commands passed on to a runner's implementation once the runner's check
// found one (without one, only its absence is reported): reset, stop-check,
// and a host command whose method is "signal" (any other method is refused).
asio::awaitable<void> forward_reset(std::shared_ptr<StrategyBase> runner, Json params);
asio::awaitable<void> forward_stop_check(std::shared_ptr<StrategyBase> runner, Json params);
asio::awaitable<void> forward_signal(std::shared_ptr<StrategyBase> runner, Json params);

class EmptyStrategyV1 : public StrategyBase {
 public:
  EmptyStrategyV1(ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
                  const std::shared_ptr<RunnerMaster>& master);

  // The initialisation sequence around prepare: a CommonException takes the
  // runner to the exception's process status, is reported when it has a log
  // key, and leaves init unchanged; other errors pass untouched.
  asio::awaitable<std::pair<bool, std::string>> init(bool is_continue = false) override;

  asio::awaitable<bool> support_init_and_stop() override;
  asio::awaitable<void> reset_strategy_conf(Json params = nullptr) override;
  asio::awaitable<void> trigger(Json params = nullptr) override;
  // `is_send` has no effect here.
  asio::awaitable<void> stop_check(Json params = nullptr, bool is_send = true) override;
  asio::awaitable<void> _pause_process(Json params) override;
  asio::awaitable<void> start_response(Json params = nullptr) override;
  asio::awaitable<void> close_response(std::optional<bool> is_stop = std::nullopt, Json stop_params = nullptr) override;

  // Where the implementing classes are found.
  const impl_registry::ImplRegistry* implementations = &impl_registry::registry();

 protected:
  // The runner's own part of init: its checks, the choice of the class and build_implementation.
  virtual asio::awaitable<void> prepare(bool is_continue) = 0;

  // Builds the class with (params, the runner[, strategy id], options), keeps
  // it as `strategy`, makes the runner its channel and awaits its init.
  asio::awaitable<void> build_implementation(
      std::string class_name, Json options = Json::object(),
      impl_registry::IdArgument id_argument = impl_registry::IdArgument::strategy_id);

  // The pair's configuration record from the process's cache (asked of the
  // host through conn_dao when needed): a map, or null when none could be had.
  asio::awaitable<Json> pair_config(std::string identifier);
  // The configuration of the parameters' "identifier"; the pair-configuration
  // error, with `process_status`, when there is no identifier or no record.
  asio::awaitable<Json> params_pair_config(
      std::string_view process_status = conf::process_status_constant::PAUSED);

  asio::awaitable<void> forward_signal(Json params) {
    return empt_strategy_v1::forward_signal(shared_from_this(), std::move(params));
  }
};

// The runner of a strategy type served by one implementing class, with no
// checks of its own.
class SingleClassRunner : public EmptyStrategyV1 {
 public:
  SingleClassRunner(ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
                    const std::shared_ptr<RunnerMaster>& master, std::string class_name,
                    impl_registry::IdArgument id_argument = impl_registry::IdArgument::strategy_id);

  const std::string class_name;
  const impl_registry::IdArgument id_argument;

 protected:
  asio::awaitable<void> prepare(bool is_continue) override;
};

}  // namespace strategy::empt_strategy_v1
