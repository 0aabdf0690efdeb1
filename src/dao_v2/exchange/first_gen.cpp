#include "dao_v2/exchange/first_gen.h"

#include <exception>
#include <stdexcept>

#include "conf/api_code_config.h"
#include "dao/coin.h"
#include "exchange/future.h"
#include "exchange/spot.h"
#include "exchange/swap.h"
#include "lib/exception_util.h"
#include "lib/periodic.h"
#include "lib/time_util.h"

namespace dao_v2::exchange::first_gen {

using base::ErrorTime;
using base::HealthLogs;

namespace {

constexpr HealthLogs MAX_FREE_SIZE_LOGS{"maxFreeSizeSuccess", "获取可用资产恢复", "maxFreeSizeFail", "获取可用资产失败",
                                        "maxFreeSizeError"};
constexpr std::string_view MAX_FREE_SIZE_ERROR_TEXT = "获取可用资产出错\n%s";
constexpr HealthLogs GET_LEVERAGE_LOGS{"getLeverageSuccess", "获取杠杆恢复正常", base::GET_LEVERAGE_FAIL,
                                       base::GET_LEVERAGE_FAIL_TEXT, base::GET_LEVERAGE_ERROR};
constexpr std::string_view GET_LEVERAGE_ERROR_TEXT = "获取杠杆失败, %s";
constexpr HealthLogs MAX_WITHDRAW_LOGS{"getMaxWithdrawSuccess", "获取最大可划转数量恢复正常", "getMaxWithdrawFail",
                                       "获取最大可划转数量失败", "getMaxWithdrawError"};
constexpr std::string_view MAX_WITHDRAW_ERROR_TEXT = "获取最大可划转数量失败, %s";
constexpr HealthLogs POSITION_MODE_LOGS{"getPositionModeSuccess", "获取持仓模式配置接口恢复正常",
                                        base::GET_POSITION_MODE_FAIL, base::GET_POSITION_MODE_FAIL_TEXT,
                                        base::GET_POSITION_MODE_ERROR};
constexpr HealthLogs POSITION_TYPE_LOGS{"adjustPositionTypeSuccess", "持仓模式调整恢复正常", "adjustPositionTypeFail",
                                        "持仓模式调整失败", "adjustPositionTypeError"};
constexpr std::string_view POSITION_TYPE_ERROR_TEXT = "持仓模式调整失败, %s";
constexpr HealthLogs FUND_HISTORY_LOGS{"fundHistorySuccess", "获取资金费恢复正常", base::FUND_HISTORY_FAIL,
                                       "获取资金费失败", base::FUND_HISTORY_ERROR};
constexpr std::string_view FUND_HISTORY_ERROR_TEXT = "获取资金费失败, %s";

std::optional<std::string> pair_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The market calls of the rows that have one. A call's arguments go into
// the client's coroutine before it is returned.
asio::awaitable<Json> max_free_size_call(Market& m, std::string id, Json) { return m.get_max_free_size(id); }
asio::awaitable<Json> transfer_call(Market& m, std::string, Json v) {
  return m.transfer(v["currency"], v["amount"], pair_of(v["from"]), pair_of(v["to"]));
}
asio::awaitable<Json> fund_ratio_call(Market& m, std::string id, Json) { return m.get_fund_ratio(id); }
asio::awaitable<Json> adjust_leverage_call(Market& m, std::string id, Json v) {
  return m.adjust_leverage(id, std::move(v));
}
asio::awaitable<Json> get_leverage_call(Market& m, std::string id, Json) { return m.get_leverage(id); }
asio::awaitable<Json> margin_mode_call(Market& m, std::string id, Json) { return m.get_margin_mode(id); }
asio::awaitable<Json> max_withdraw_call(Market& m, std::string, Json v) { return m.get_max_withdraw(std::move(v)); }
asio::awaitable<Json> margin_type_call(Market& m, std::string id, Json v) {
  return m.adjust_margin_type(id, std::move(v));
}
asio::awaitable<Json> position_type_call(Market& m, std::string id, Json v) {
  return m.adjust_position_model(id, std::move(v));
}
// The client asks for its own pair.
asio::awaitable<Json> position_mode_call(Market& m, std::string, Json) { return m.get_position_mode(); }
asio::awaitable<Json> fund_history_call(Market& m, std::string id, Json v) {
  return m.get_fund_history(id, std::move(v));
}

constexpr std::optional<int> GONE = conf::api_code_config::ORDER_NOT_EXIST;
constexpr auto DOWN = ErrorTime::while_flag_down;

// flag, market call, logs, error text, neutral result, counted by
// check_api_state, error_time stamp, then the departures: the code that
// keeps the flag, the server network error raised, fail_data's error type.
const std::array<Row, KIND_COUNT> ROWS{{
    {&FirstGenDao::balance_state, nullptr, base::BALANCE_LOGS, base::BALANCE_ERROR_TEXT, Neutral::false_value, true,
     DOWN, std::nullopt, false, {}},
    {&FirstGenDao::position_state, nullptr, base::POSITION_LOGS, base::POSITION_ERROR_TEXT, Neutral::false_value,
     true, DOWN, std::nullopt, false, {}},
    {&FirstGenDao::create_order_state, nullptr, base::CREATE_ORDER_LOGS, base::CREATE_ORDER_ERROR_TEXT,
     Neutral::absent, false, DOWN, std::nullopt, false, {}},
    {&FirstGenDao::delete_order_state, nullptr, base::CANCEL_ORDER_LOGS, base::CANCEL_ORDER_ERROR_TEXT,
     Neutral::absent, false, DOWN, GONE, false, {}},
    {&FirstGenDao::get_order_state, nullptr, base::ORDER_DETAILS_LOGS, base::ORDER_DETAILS_ERROR_TEXT,
     Neutral::absent, true, DOWN, GONE, false, {}},
    {&FirstGenDao::get_max_free_size_state, max_free_size_call, MAX_FREE_SIZE_LOGS, MAX_FREE_SIZE_ERROR_TEXT,
     Neutral::absent, true, DOWN, std::nullopt, false, {}},
    {&FirstGenDao::transfer_state, transfer_call, base::TRANSFER_LOGS, base::TRANSFER_ERROR_TEXT,
     Neutral::false_value, true, DOWN, std::nullopt, true, "processError"},
    {&FirstGenDao::fund_ratio_state, fund_ratio_call, base::FUND_RATIO_LOGS, base::FUND_RATIO_ERROR_TEXT,
     Neutral::absent, true, DOWN, std::nullopt, false, {}},
    {&FirstGenDao::adjust_leverage_state, adjust_leverage_call, base::ADJUST_LEVERAGE_LOGS,
     base::ADJUST_LEVERAGE_ERROR_TEXT, Neutral::false_value, true, DOWN, std::nullopt, false, {}},
    {&FirstGenDao::get_leverage_state, get_leverage_call, GET_LEVERAGE_LOGS, GET_LEVERAGE_ERROR_TEXT, Neutral::absent,
     true, DOWN, std::nullopt, false, {}},
    {&FirstGenDao::get_margin_mode_state, margin_mode_call, base::GET_MARGIN_MODE_LOGS,
     base::GET_MARGIN_MODE_ERROR_TEXT, Neutral::absent, true, DOWN, std::nullopt, false, {}},
    {&FirstGenDao::get_max_withdraw_state, max_withdraw_call, MAX_WITHDRAW_LOGS, MAX_WITHDRAW_ERROR_TEXT,
     Neutral::absent, true, DOWN, std::nullopt, false, {}},
    {&FirstGenDao::adjust_margin_type_state, margin_type_call, base::ADJUST_MARGIN_TYPE_LOGS,
     base::ADJUST_MARGIN_TYPE_ERROR_TEXT, Neutral::false_value, true, DOWN, std::nullopt, false, "error"},
    {&FirstGenDao::adjust_position_type_state, position_type_call, POSITION_TYPE_LOGS, POSITION_TYPE_ERROR_TEXT,
     Neutral::false_value, true, DOWN, std::nullopt, false, {}},
    {&FirstGenDao::get_position_type_state, position_mode_call, POSITION_MODE_LOGS,
     base::GET_POSITION_MODE_ERROR_TEXT, Neutral::false_value, false, ErrorTime::never, std::nullopt, false, {}},
    {&FirstGenDao::fund_history_state, fund_history_call, FUND_HISTORY_LOGS, FUND_HISTORY_ERROR_TEXT,
     Neutral::absent, true, DOWN, std::nullopt, false, {}},
}};

// The row's call on the client, which the coroutine holds while it runs.
asio::awaitable<Json> call_market(std::shared_ptr<Market> client, MarketCall call, std::string identifier,
                                  Json value) {
  if (!client) throw std::logic_error("the data-access object has no market client");
  co_return co_await call(*client, std::move(identifier), std::move(value));
}

}  // namespace

const Row& row(Kind kind) { return ROWS.at(static_cast<std::size_t>(kind)); }

Json Placement::record() const {
  Json out = Json::object();
  out["order"] = order ? order->to_json() : Json(nullptr);
  out["message"] = message;
  if (fail_log) {
    out["log_type"] = fail_log->log_type;
    out["log_key"] = fail_log->log_key;
    out["params"] = fail_log->params;
  }
  return out;
}

FirstGenDao::FirstGenDao(Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id)
    : BaseDao(std::move(conn_dao), std::move(identifier), std::string(), std::move(api_key_id)) {
  balance_interval = 5;
  position_interval = 5;
}

FirstGenDao::~FirstGenDao() = default;

void FirstGenDao::attach_market(std::shared_ptr<Market> client) {
  market = client;
  attach_exchange(std::move(client));
}

asio::awaitable<std::shared_ptr<FirstGenDao>> FirstGenDao::get_dao(lib::engine_context::EngineContextPtr context,
                                                                   Channel conn_dao, std::string identifier,
                                                                   std::optional<std::string> api_key_id) {
  const dao::coin::PairConfig conf = co_await dao::coin::Coin::get_conf_by_identifier(context, conn_dao, identifier);
  if (!conf) co_return nullptr;
  const std::string type = base::conf_text(*conf, "type");
  std::shared_ptr<FirstGenDao> made;
  if (type == "spot") {
    made = std::make_shared<SpotDao>(std::move(conn_dao), std::move(identifier), std::move(api_key_id));
  } else if (type == "swap") {
    made = std::make_shared<SwapDao>(std::move(conn_dao), std::move(identifier), std::move(api_key_id));
  } else if (type == "future") {
    made = std::make_shared<FutureDao>(std::move(conn_dao), std::move(identifier), std::move(api_key_id));
  } else {
    co_return nullptr;
  }
  made->set_engine_context(context);
  made->market->set_engine_context(context);
  co_await made->init();
  co_return made;
}

asio::awaitable<bool> FirstGenDao::init() {
  dao::coin::PairConfig conf;
  FirstGenDao* d = this;
  const lib::periodic::Pass lookup = [&conf, d]() -> asio::awaitable<void> {
    conf = co_await dao::coin::Coin::get_conf_by_identifier(d->engine_context(), d->conn_dao, d->identifier);
  };
  if (run_state) co_await lookup();
  // Asked again after each pause while none could be had: a lookup that fails
  // at once must not hold the loop, and close() ends the pause at once.
  lib::periodic::Options ask_again;
  ask_again.keep_running = [&conf, d] { return !conf && d->run_state; };
  // A lookup that raises ends the set-up with its error.
  ask_again.on_error = [](std::exception_ptr error) { std::rethrow_exception(error); };
  if (!conf && run_state) {
    co_await lib::periodic::run_every("first_gen init", INIT_RETRY_PAUSE, stop_token(), lookup, std::move(ask_again));
  }
  if (!conf) co_return false;
  coin_key = base::lower_text(base::conf_text(*conf, "coin"));
  currency_key = base::lower_text(base::conf_text(*conf, "currency"));
  name = base::conf_text(*conf, "name");
  // A contract's balance entry is kept under its pair: the shared readers of
  // the object's base look there too.
  balance_key = identifier;
  co_return true;
}

bool FirstGenDao::check_api_state() const {
  if (!error_time) return true;
  if (lib::time_util::steady_whole_seconds() - *error_time > base::API_STATE_WINDOW) return true;
  for (const Row& each : ROWS) {
    if (each.counted && !(this->*each.flag)) return false;
  }
  return true;
}

asio::awaitable<base::Outcome<Json>> FirstGenDao::ask_outcome(Kind kind, Json value, Call call) {
  const Row& asked = row(kind);
  asio::awaitable<Json> market_call = call_market(market, asked.call, identifier, std::move(value));
  co_return co_await remote(asked, std::move(call), std::move(market_call));
}

asio::awaitable<Json> FirstGenDao::ask(Kind kind, Json value, Call call) {
  base::Outcome<Json> outcome = co_await ask_outcome(kind, std::move(value), std::move(call));
  if (outcome.ok()) co_return std::move(*outcome.value);
  co_return row(kind).neutral == Neutral::false_value ? Json(false) : Json(nullptr);
}

asio::awaitable<Json> FirstGenDao::unlogged(MarketCall call, Json value) {
  bool failed = false;
  Json reply = nullptr;
  try {
    reply = co_await call_market(market, call, identifier, std::move(value));
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failed = true;
  }
  if (failed) co_return nullptr;
  co_return reply;
}

void FirstGenDao::fill_fail_data(const Row& failed, base::OutcomeKind kind, const base::FailLog& log,
                                 Json* fail_data) const {
  if (failed.fail_data_error_type.empty() || fail_data == nullptr || !fail_data->is_object()) return;
  Json& record = *fail_data;
  record["log_key"] = log.log_key;
  record["log_type"] =
      kind == base::OutcomeKind::relay_failure ? log.log_type : std::string(failed.fail_data_error_type);
  record["params"] = log.params;
}

// ---- the products -----------------------------------------------------------

SpotDao::SpotDao(Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id)
    : FirstGenDao(std::move(conn_dao), std::move(identifier), std::move(api_key_id)) {
  attach_market(std::make_shared<::exchange::spot::SpotMarket>(this->conn_dao, Json(this->identifier), this->api_key_id));
}
asio::awaitable<bool> SpotDao::update_balance(bool) { return refresh_spot_balance(); }

SwapDao::SwapDao(Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id)
    : FirstGenDao(std::move(conn_dao), std::move(identifier), std::move(api_key_id)) {
  attach_market(std::make_shared<::exchange::swap::SwapMarket>(this->conn_dao, Json(this->identifier), this->api_key_id));
}
asio::awaitable<bool> SwapDao::update_balance(bool) { return refresh_contract_balance(false); }
asio::awaitable<bool> SwapDao::update_position(bool) { return refresh_position(); }

FutureDao::FutureDao(Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id)
    : FirstGenDao(std::move(conn_dao), std::move(identifier), std::move(api_key_id)) {
  attach_market(
      std::make_shared<::exchange::future::FutureMarket>(this->conn_dao, Json(this->identifier), this->api_key_id));
}
asio::awaitable<bool> FutureDao::update_balance(bool) { return refresh_contract_balance(true); }
asio::awaitable<bool> FutureDao::update_position(bool) { return refresh_position(); }

}  // namespace dao_v2::exchange::first_gen
