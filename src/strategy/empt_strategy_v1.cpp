#include "strategy/empt_strategy_v1.h"

#include <cstdint>
#include <exception>
#include <stdexcept>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_status_constant.h"
#include "dao/coin.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace strategy::empt_strategy_v1 {

using exceptions::common_exception::CommonException;
namespace status = conf::process_status_constant;

CommonException trading_conf_error(const Json& identifier, std::string_view process_status) {
  return CommonException({.message = lib::pyformat(TRADING_CONF_ERROR_MSG, identifier),
                          .code = conf::log_code::TRADING_CONF_ERROR,
                          .log_key = std::string(conf::log_key::TRADING_CONF_ERROR),
                          .params = Json{{"trading", identifier}},
                          .process_status = std::string(process_status)});
}

CommonException strategy_not_support(std::string_view message) {
  return CommonException({.message = std::string(message),
                          .code = conf::log_code::STRATEGY_NOT_SUPPORT,
                          .log_key = std::string(conf::log_key::STRATEGY_NOT_SUPPORT)});
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string lowered_text(const Json& record, const char* key) {
  const Json value = value_of(record, key);
  if (!value.is_string()) throw std::invalid_argument(std::string("pair configuration has no text ") + key);
  return lower(value.get_ref<const std::string&>());
}

bool is_contract(std::string_view trade_type) { return trade_type == "future" || trade_type == "swap"; }

MarketKind market_kind(const Json& params_, const Json& pair_config) {
  MarketKind kind;
  const bool margin = value_of(params_, "trade_type") == "margin";
  kind.trade_type = margin ? "margin" : lowered_text(pair_config, "type");
  if (is_contract(kind.trade_type)) {
    const std::string currency = lowered_text(pair_config, "currency");
    const std::string unit = lowered_text(pair_config, "unit");
    const std::string coin = lowered_text(pair_config, "coin");
    kind.unit_is_coin = unit == coin;
    kind.unit_is_currency = unit == currency;
  }
  return kind;
}

asio::awaitable<void> forward_reset(std::shared_ptr<StrategyBase> runner, Json params_) {
  if (!co_await runner->check_strategy()) co_return;
  auto implementation = runner->strategy;
  co_await implementation->reset_conf(std::move(params_));
}

asio::awaitable<void> forward_stop_check(std::shared_ptr<StrategyBase> runner, Json params_) {
  if (!co_await runner->check_strategy()) co_return;
  auto implementation = runner->strategy;
  co_await implementation->stop_check(std::move(params_));
}

asio::awaitable<void> forward_signal(std::shared_ptr<StrategyBase> runner, Json params_) {
  if (!co_await runner->check_strategy()) co_return;
  if (value_of(params_, "method") != "signal") throw impl_registry::not_support_method();
  auto implementation = runner->strategy;
  co_await implementation->handler_signal(std::move(params_));
}

// ---- construction and init

EmptyStrategyV1::EmptyStrategyV1(ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_, Json params_,
                                 const std::shared_ptr<RunnerMaster>& master_)
    : StrategyBase(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                   master_) {
  strategy = nullptr;
  is_stop = false;
}

asio::awaitable<std::pair<bool, std::string>> EmptyStrategyV1::init(bool is_continue) {
  std::exception_ptr error;
  std::optional<CommonException> failure;
  try {
    co_await prepare(is_continue);
  } catch (const CommonException& e) {
    error = std::current_exception();
    failure = e;
  }
  if (failure) {
    process_status = failure->get_process_status();
    if (failure->get_log_key()) co_await send_process_status(*failure->get_log_key(), failure->get_params());
    std::rethrow_exception(error);
  }
  co_return std::pair<bool, std::string>{true, ""};
}

asio::awaitable<void> EmptyStrategyV1::build_implementation(std::string class_name, Json options,
                                                            impl_registry::IdArgument id_argument) {
  co_await impl_registry::build_for(*implementations, shared_from_this(), std::move(class_name), std::move(options),
                                    id_argument);
}

asio::awaitable<Json> EmptyStrategyV1::pair_config(std::string identifier) {
  auto channel = conn_dao;
  const dao::coin::PairConfig record = co_await dao::coin::Coin::get_conf_by_identifier(
      engine_context(), std::move(channel), std::move(identifier));
  if (!record || !record->is_object()) co_return Json(nullptr);
  co_return *record;
}

asio::awaitable<Json> EmptyStrategyV1::params_pair_config(std::string_view process_status) {
  const Json identifier = value_of(params, "identifier");
  if (identifier.is_null()) throw trading_conf_error(identifier, process_status);
  Json conf = co_await pair_config(lib::value_text::str(identifier));
  if (conf.is_null()) throw trading_conf_error(identifier, process_status);
  co_return conf;
}

// ---- commands forwarded to the implementation

asio::awaitable<bool> EmptyStrategyV1::support_init_and_stop() { co_return true; }

asio::awaitable<void> EmptyStrategyV1::reset_strategy_conf(Json params_) {
  co_await forward_reset(shared_from_this(), std::move(params_));
}

asio::awaitable<void> EmptyStrategyV1::trigger(Json params_) {
  auto self = shared_from_this();
  if (!co_await check_strategy()) co_return;
  auto implementation = strategy;
  co_await implementation->trigger(std::move(params_));
}

asio::awaitable<void> EmptyStrategyV1::stop_check(Json params_, bool) {
  co_await forward_stop_check(shared_from_this(), std::move(params_));
}

asio::awaitable<void> EmptyStrategyV1::_pause_process(Json params_) {
  auto implementation = strategy;
  if (!implementation) co_return;
  co_await implementation->pause(std::move(params_));
}

// ---- reports of the implementation

asio::awaitable<void> EmptyStrategyV1::start_response(Json params_) {
  std::string msg_key;
  Json send_params = Json::object();
  const Json strategy_status = value_of(params_, "strategy_status");
  if (!strategy_status.is_null()) msg_key = lib::value_text::str(strategy_status);
  const Json given = value_of(params_, "params");
  if (!given.is_null()) send_params = given;
  co_await send_process_status(std::move(msg_key), std::move(send_params));
}

asio::awaitable<void> EmptyStrategyV1::close_response(std::optional<bool> is_stop_, Json stop_params) {
  // strategy_close drops the server's reference; the runner must outlive this call.
  auto self = shared_from_this();
  const bool stop = is_stop_.value_or(is_stop);
  co_await unlock_strategy();
  process_status = std::string(stop ? status::STOP : status::PAUSED);
  std::string msg_key;
  Json send_params = Json::object();
  if (stop && truthy(value_of(stop_params, "error"))) process_status = std::string(status::ERROR);
  const Json strategy_status = value_of(stop_params, "strategy_status");
  if (!strategy_status.is_null()) msg_key = lib::value_text::str(strategy_status);
  const Json given = value_of(stop_params, "params");
  if (!given.is_null()) send_params = given;
  co_await send_process_status(std::move(msg_key), std::move(send_params));
  if (!stop) co_return;
  is_stop = false;
  auto owner = master.lock();
  if (!owner) co_return;
  co_await owner->strategy_close(strategy_type, strategy_id, conn_dao);
}

// ---- one class, no checks

SingleClassRunner::SingleClassRunner(ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_, Json params_,
                                     const std::shared_ptr<RunnerMaster>& master_, std::string class_name_,
                                     impl_registry::IdArgument id_argument_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_),
      class_name(std::move(class_name_)),
      id_argument(id_argument_) {}

asio::awaitable<void> SingleClassRunner::prepare(bool) {
  co_await build_implementation(class_name, Json::object(), id_argument);
}

}  // namespace strategy::empt_strategy_v1
