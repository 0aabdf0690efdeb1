#include "strategy/strategy_base.h"

#include <exception>
#include <stdexcept>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/log_type.h"
#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "conf/process_status_constant.h"
#include "exceptions/common_exception.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/response_util.h"
#include "lib/string_util.h"
#include "lib/value_text.h"

namespace strategy::strategy_base {

namespace {

using conf::loop_config::Coroutine;
using conf::loop_config::LoopConfig;
using exceptions::common_exception::CommonException;
namespace status = conf::process_status_constant;

std::string text(std::string_view value) { return std::string(value); }

using exceptions::common_exception::not_support_method;

[[noreturn]] void refuse() { throw not_support_method(); }

using lib::dict_util::value_of;

Json log_record(std::string_view log_key) {
  return Json{{"log_type", text(conf::log_type::LOG)}, {"log_key", text(log_key)}};
}

// The final record of a runner, with the message fields a map of stop parameters gives.
Json final_record(std::string_view log_key, const Json& stop_params) {
  Json record = log_record(log_key);
  record["trading_name"] = "";
  if (!stop_params.is_object()) return record;
  const Json message_key = value_of(stop_params, "log_key");
  const Json message_type = value_of(stop_params, "log_type");
  if (!message_key.is_null() && !message_type.is_null()) {
    record["message_key"] = message_key;
    record["message_type"] = message_type;
  }
  const Json message_params = value_of(stop_params, "params");
  if (!message_params.is_null()) record["message_params"] = message_params;
  return record;
}

}  // namespace

// ---- identity and state

StrategyBase::StrategyBase(ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_, Json params_,
                           const std::shared_ptr<RunnerMaster>& master_)
    : conn_dao(std::move(conn_dao_)),
      params(std::move(params_)),
      strategy_id(std::move(strategy_id_)),
      strategy_type(std::move(strategy_type_)),
      master(master_),
      process_status(text(status::STARTING)),
      engine_context_(master_ ? master_->engine_context() : nullptr) {
  if (!params.is_object()) param_error("params");
  const Json key = value_of(params, "strategy_key");
  strategy_key = key.is_null() ? lib::pyformat("%s:%s", strategy_type, strategy_id) : lib::value_text::str(key);
}

asio::awaitable<std::pair<bool, std::string>> StrategyBase::init(bool) { co_return std::pair<bool, std::string>{true, ""}; }

bool StrategyBase::running() const {
  if (!strategy) return true;
  if (process_status == status::STARTING) return true;
  return strategy->run_state();
}

// ---- forwarding

void StrategyBase::add_identity(Json& payload) const {
  if (!payload.is_object()) return;
  if (value_of(payload, "strategy_id").is_null()) payload["strategy_id"] = strategy_id;
  if (value_of(payload, "strategy_type").is_null()) payload["strategy_type"] = strategy_type;
}

lib::request_channel::ProcessPtr StrategyBase::self_process() const { return weak_from_this().lock(); }

asio::awaitable<Json> StrategyBase::send_request_impl(Json data, std::string data_type, std::optional<double> timeout,
                                                      bool is_need_response, lib::request_channel::ProcessPtr) {
  add_identity(data);
  auto process = self_process();
  auto channel = conn_dao;
  co_return co_await channel->send_request(std::move(data), std::move(data_type), timeout, is_need_response,
                                           std::move(process));
}

asio::awaitable<Json> StrategyBase::connect_send_info_impl(Json info, std::string info_type,
                                                           std::optional<double> timeout,
                                                           lib::request_channel::ProcessPtr) {
  add_identity(info);
  auto process = self_process();
  auto channel = conn_dao;
  co_return co_await channel->connect_send_info(std::move(info), std::move(info_type), timeout, std::move(process));
}

asio::awaitable<bool> StrategyBase::connect_send_warning_impl(Json info, std::string info_type,
                                                              lib::request_channel::ProcessPtr) {
  add_identity(info);
  auto process = self_process();
  auto channel = conn_dao;
  co_return co_await channel->connect_send_warning(std::move(info), std::move(info_type), std::move(process));
}

asio::awaitable<bool> StrategyBase::connect_send_log_impl(Json log, std::string log_type, bool is_log,
                                                          lib::request_channel::ProcessPtr) {
  add_identity(log);
  auto process = self_process();
  auto channel = conn_dao;
  co_return co_await channel->connect_send_log(std::move(log), std::move(log_type), is_log, std::move(process));
}

bool StrategyBase::queues_reports_impl() const { return conn_dao && conn_dao->queues_reports(); }

void StrategyBase::queue_send_log_impl(Json log, std::string log_type, bool is_log) {
  if (!conn_dao) return;
  add_identity(log);
  conn_dao->queue_send_log(std::move(log), std::move(log_type), is_log);
}

asio::awaitable<bool> StrategyBase::connect_send_state_impl(Json log, std::string log_type, bool is_log,
                                                            lib::request_channel::ProcessPtr) {
  add_identity(log);
  auto process = self_process();
  auto channel = conn_dao;
  co_return co_await channel->connect_send_state(std::move(log), std::move(log_type), is_log, std::move(process));
}

asio::awaitable<bool> StrategyBase::send_data_and_not_response_impl(Json data, std::string data_type,
                                                                    lib::request_channel::ProcessPtr) {
  add_identity(data);
  auto process = self_process();
  auto channel = conn_dao;
  co_return co_await channel->send_data_and_not_response(std::move(data), std::move(data_type),
                                                         std::move(process));
}

// ---- lock hooks, check, start

asio::awaitable<bool> StrategyBase::lock_strategy() { co_return true; }

asio::awaitable<void> StrategyBase::unlock_strategy() { co_return; }

asio::awaitable<bool> StrategyBase::check_strategy() {
  if (strategy) co_return true;
  Json record{{"log_type", text(conf::log_type::ERROR)}, {"log_key", "processNotExist"}, {"trading_name", ""}};
  co_await connect_send_log(std::move(record), "log");
  co_return false;
}

asio::awaitable<void> StrategyBase::start(Json params_) {
  if (value_of(params_, "method") == "init_and_stop") co_await support_init_and_stop();
  const bool exists = co_await check_strategy();
  if (!exists) {
    lib::log_util::info(STRATEGY_NOT_EXIST_LOG);
    co_return;
  }
  lib::log_util::info(STRATEGY_START_LOG);
  process_status = text(status::RUNNING);
  LoopConfig::run_coroutine_thread_safe(run_strategy_start(shared_from_this(), strategy, std::move(params_)));
}

asio::awaitable<void> StrategyBase::run_strategy_start(RunnerPtr runner, std::shared_ptr<StrategyContract> strategy,
                                                       Json params) {
  std::exception_ptr error;
  try {
    co_await strategy->start(std::move(params));
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  lib::log_util::process_error(
      lib::pyformat("策略%s运行异常: %s", lib::string_util::clip_text(runner->strategy_key),
                    lib::exception_util::get_msg(error)));
  std::string msg_key = text(conf::log_key::PROCESS_ERROR);
  Json error_params = Json::object();
  try {
    std::rethrow_exception(error);
  } catch (const CommonException& e) {
    if (e.get_log_key()) msg_key = *e.get_log_key();
    error_params = e.get_params();
  } catch (const std::exception& e) {
    error_params = Json{{"error", std::string(e.what())}};
  } catch (...) {
  }
  runner->process_status = text(status::ERROR);
  try {
    co_await runner->send_process_status(std::move(msg_key), std::move(error_params));
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

asio::awaitable<bool> StrategyBase::support_init_and_stop() {
  refuse();
  co_return false;
}

asio::awaitable<void> StrategyBase::start_response(Json) {
  Json record = log_record("processStart");
  record["trading_name"] = "";
  co_await connect_send_log(std::move(record), "log");
}

std::shared_ptr<StrategyMaster> StrategyBase::strategy_master() {
  auto self = weak_from_this().lock();
  if (!self) return nullptr;
  return std::shared_ptr<StrategyMaster>(std::move(self), &master_link_);
}

const lib::engine_context::EngineContextPtr& StrategyBase::engine_context() const {
  return lib::engine_context::require(engine_context_, "a strategy runner");
}

asio::awaitable<void> StrategyBase::MasterLink::start_response(Json params) {
  co_await runner_.start_response(std::move(params));
}

asio::awaitable<void> StrategyBase::MasterLink::close_response(bool is_stop, Json stop_params) {
  co_await runner_.close_response(is_stop, std::move(stop_params));
}

asio::awaitable<void> StrategyBase::MasterLink::close_response_on_command(Json stop_params) {
  co_await runner_.close_response(std::nullopt, std::move(stop_params));
}

asio::awaitable<void> StrategyBase::send_process_status(std::string msg_key, Json params_) {
  Json record = log_record("status");
  record["status"] = process_status;
  record["msg_key"] = std::move(msg_key);
  record["params"] = params_.is_null() ? Json::object() : std::move(params_);
  co_await connect_send_log(std::move(record), "log");
}

// ---- pause and stop

asio::awaitable<void> StrategyBase::pause(Json params_, bool is_send) {
  auto self = weak_from_this().lock();
  if (is_send) co_await connect_send_log(log_record("receivePause"), "log");
  const bool exists = co_await check_strategy();
  if (!exists) co_return;
  process_status = text(status::PAUSING);
  co_await send_process_status();
  co_await _pause_process(std::move(params_));
}

asio::awaitable<void> StrategyBase::_pause_process(Json params_) {
  auto implementation = strategy;
  if (!implementation) co_return;
  co_await implementation->close_process(std::move(params_));
}

asio::awaitable<void> StrategyBase::close_response(std::optional<bool> is_stop_, Json stop_params) {
  // strategy_close drops the server's reference; the runner must outlive this call.
  auto self = weak_from_this().lock();
  const bool stop = is_stop_.value_or(is_stop);
  co_await unlock_strategy();
  if (stop) {
    auto implementation = strategy;
    if (strategy_type == THREE_STEP_TYPE && implementation) co_await implementation->send_opened_warn();
    co_await connect_send_log(final_record("processStop", stop_params), "log");
    is_stop = false;
  } else {
    co_await connect_send_log(final_record("processPause", stop_params), "log");
    if (conf::process_config::get().all_strategy_state.load()) co_return;
  }
  auto owner = master.lock();
  if (!owner) co_return;
  co_await owner->strategy_close(strategy_type, strategy_id, conn_dao);
}

asio::awaitable<void> StrategyBase::close(Json params_, bool is_send) {
  auto self = weak_from_this().lock();
  if (is_send) co_await connect_send_log(log_record("receiveStop"), "log");
  const bool exists = co_await check_strategy();
  if (!exists) co_return;
  is_stop = true;
  process_status = text(status::STOPPING);
  co_await send_process_status();
  auto implementation = strategy;
  if (implementation && implementation->run_state()) {
    co_await implementation->close_process(std::move(params_));
    co_return;
  }
  co_await close_response();
}

// ---- optional commands

asio::awaitable<void> StrategyBase::stop_check(Json, bool) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyBase::add_assets(Json, bool) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyBase::close_exit(Json, bool) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyBase::cancel_close_exit(Json, bool) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyBase::quick_close(Json, bool) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyBase::reset_strategy_conf(Json) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyBase::trigger(Json) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyBase::handler_other(Json) {
  refuse();
  co_return;
}

void StrategyBase::queue_log(Json record) {
  LoopConfig::run_coroutine_thread_safe([](RunnerPtr runner, Json record) -> Coroutine {
    try {
      co_await runner->connect_send_log(std::move(record), "log");
    } catch (...) {
      lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
    }
  }(shared_from_this(), std::move(record)));
}

asio::awaitable<void> StrategyBase::send_receive_add_asset(Json params_, bool is_send) {
  if (!is_send) co_return;
  Json change = value_of(params_, "add_assets");
  if (change.is_null()) change = "";
  Json record = log_record("receiveAddAssets");
  record["params"] = Json{{"change", std::move(change)}};
  queue_log(std::move(record));
}

asio::awaitable<void> StrategyBase::send_receive_close_exit(Json, bool is_send) {
  if (is_send) queue_log(log_record("receiveCloseAndStop"));
  co_return;
}

asio::awaitable<void> StrategyBase::send_receive_cancel_close_exit(Json, bool is_send) {
  if (is_send) queue_log(log_record("receiveCancelCloseStop"));
  co_return;
}

asio::awaitable<void> StrategyBase::send_receive_quick_close(Json, bool is_send) {
  if (is_send) queue_log(log_record("receiveQuickClose"));
  co_return;
}

asio::awaitable<void> StrategyBase::handler_script_request(ChannelPtr channel, Json params_) {
  co_await lib::response_util::send_script_response(std::move(channel), std::move(params_),
                                                    conf::log_code::SCRIPT_REQUEST_ERROR, Json::object());
}

void StrategyBase::param_error(const std::string& now_key) {
  throw CommonException({.message = lib::pyformat(PARAMS_ERROR_MSG, now_key),
                         .code = conf::log_code::PARAMS_ERROR,
                         .log_key = text(conf::log_key::PARAMS_ERROR),
                         .params = Json{{"param", now_key}}});
}

// ---- the factory

const RunnerKind* find_runner_kind(std::string_view strategy_type) {
  for (const RunnerKind& kind : RUNNER_TABLE) {
    if (kind.strategy_type == strategy_type) return &kind;
  }
  return nullptr;
}

namespace {

std::size_t table_index(std::string_view strategy_type) {
  const RunnerKind* kind = find_runner_kind(strategy_type);
  if (!kind) throw std::invalid_argument("no runner kind " + std::string(strategy_type));
  return static_cast<std::size_t>(kind - RUNNER_TABLE.data());
}

}  // namespace

void RunnerRegistry::add(std::string_view strategy_type, RunnerConstructor constructor) {
  const std::size_t index = table_index(strategy_type);
  std::lock_guard<std::mutex> lock(mutex_);
  constructors_[index] = std::move(constructor);
}

RunnerConstructor RunnerRegistry::find(std::string_view strategy_type) const {
  const RunnerKind* kind = find_runner_kind(strategy_type);
  if (!kind) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  return constructors_[static_cast<std::size_t>(kind - RUNNER_TABLE.data())];
}

void RunnerRegistry::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& constructor : constructors_) constructor = nullptr;
}

RunnerRegistry& runner_registry() {
  static RunnerRegistry registry;
  return registry;
}

asio::awaitable<RunnerPtr> get_strategy(const RunnerRegistry& registry, Json strategy_id, std::string strategy_type,
                                        ChannelPtr conn_dao, Json params, std::shared_ptr<RunnerMaster> master,
                                        bool is_continue) {
  if (!find_runner_kind(strategy_type)) {
    throw CommonException({.message = text(STRATEGY_TYPE_MISS_MSG),
                           .code = STRATEGY_TYPE_MISS_CODE,
                           .log_key = text(STRATEGY_TYPE_MISS_KEY)});
  }
  // A type of the table whose runner class is not built yet.
  const RunnerConstructor constructor = registry.find(strategy_type);
  if (!constructor) throw not_support_method();
  RunnerPtr runner = constructor(std::move(conn_dao), std::move(strategy_id), std::move(strategy_type),
                                 std::move(params), std::move(master));
  if (!runner) {
    throw CommonException({.message = text(STRATEGY_INIT_ERROR_MSG),
                           .code = conf::log_code::STRATEGY_INIT_ERROR,
                           .log_key = text(conf::log_key::STRATEGY_INIT_ERROR)});
  }
  runner->process_status = text(status::STARTING);
  co_await runner->init(is_continue);
  co_return runner;
}

asio::awaitable<RunnerPtr> StrategyBase::get_strategy(Json strategy_id, std::string strategy_type,
                                                      ChannelPtr conn_dao, Json params,
                                                      std::shared_ptr<RunnerMaster> master, bool is_continue) {
  co_return co_await strategy_base::get_strategy(runner_registry(), std::move(strategy_id), std::move(strategy_type),
                                                 std::move(conn_dao), std::move(params), std::move(master),
                                                 is_continue);
}

}  // namespace strategy::strategy_base
