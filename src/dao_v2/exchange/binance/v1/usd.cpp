#include "dao_v2/exchange/binance/v1/usd.h"

#include <cctype>
#include <exception>
#include <functional>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::exchange::binance::v1::usd {

namespace constant = conf::constant_config;
using base::BinanceV1BaseDao;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using base::ACCOUNT_CONF_FORMAT_TEXT;
using base::GET_POSITION_MODE_RETRY_TEXT;
using base::INIT_ACCOUNT_CONF_FAIL_TEXT;
using base::POSITION_MODE_FORMAT_TEXT;
using base::position_mode_of;
using base::read_flag;
using order_intent::has_value;

namespace {

constexpr std::string_view GET_MULTI_MARGIN_RETRY_TEXT = "初始化资产模式失败，请重试";
constexpr std::string_view MULTI_MARGIN_FAIL = "getMultiMarginModeFail";
constexpr std::string_view MULTI_MARGIN_FAIL_TEXT = "获取资产模式失败";
constexpr std::string_view MULTI_MARGIN_ERROR = "getMultiMarginModeError";
constexpr std::string_view MULTI_MARGIN_ERROR_TEXT = "获取资产模式失败, %s";

constexpr const auto& MARGIN_MODE_LOGS = dao_v2::exchange::base::GET_MARGIN_MODE_LOGS;
constexpr const auto& TO_CROSSED_LOGS = dao_v2::exchange::base::ADJUST_MARGIN_TYPE_LOGS;

// The margin type of a symbol-configuration entry: the relay writes
// "isolated" / "cross", the exchange itself "ISOLATED" / "CROSSED".
std::optional<std::string> margin_type_of(const Json& entry) {
  if (!has_value(entry, "marginType") || !entry["marginType"].is_string()) return std::nullopt;
  std::string type = entry["marginType"].get<std::string>();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type == constant::MARGIN_MODE_ISOLATED) return std::string(constant::MARGIN_MODE_ISOLATED);
  if (type == constant::MARGIN_MODE_CROSS || type == "crossed") return std::string(constant::MARGIN_MODE_CROSS);
  return std::nullopt;
}

}  // namespace

BinanceV1UsdDao::BinanceV1UsdDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                 std::string symbol, std::optional<std::string> api_key_id)
    : BinanceFutureFamilyDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id),
                             "usd") {}

std::shared_ptr<future_family::BinanceFuture> BinanceV1UsdDao::make_client() {
  client = std::make_shared<BinanceUsd>(conn_dao, Json(identifier), symbol, api_key_id);
  return client;
}

std::string_view BinanceV1UsdDao::position_mode_unknown_text() const { return INIT_ACCOUNT_CONF_FAIL_TEXT; }

// ---- account configuration ---------------------------------------------------------

asio::awaitable<bool> BinanceV1UsdDao::init_account_conf() {
  // Every try asks: a try that finds either value unknown must, and a call
  // on a configured object refreshes both (a failure keeps them).
  // Built before the await: GCC 12 destroys temporaries of a co_await operand twice.
  std::function<asio::awaitable<Attempt>()> attempt = [this] {
    return BinanceV1BaseDao::account_conf_attempt(*this, multi_margin, position_mode);
  };
  auto retries = BinanceV1BaseDao::retry_position_mode(*this, std::move(attempt));
  const bool done = co_await std::move(retries);
  co_return done;
}

asio::awaitable<Json> BinanceV1UsdDao::get_account_conf_details() {
  Json reply = co_await BinanceV1BaseDao::get_usd_account_conf_details(*this);
  co_return reply;
}

asio::awaitable<Json> BinanceV1UsdDao::init_position_mode_return_code_details() {
  Json reply = co_await client->get_position_mode();
  co_return reply;
}

asio::awaitable<std::optional<bool>> BinanceV1UsdDao::get_multi_margin(bool is_send) {
  if (multi_margin && lib::time_util::steady_whole_seconds() < multi_margin_time) co_return multi_margin;
  try {
    Json reply = co_await client->get_multi_margin();
    if (has_value(reply, "multiAssetsMargin")) {
      const Json& value = reply["multiAssetsMargin"];
      multi_margin = value == true || value == "true";
    }
    co_return multi_margin;
  } catch (const CommonException& e) {
    error_time = lib::time_util::steady_whole_seconds();
    _handle_common_exception(e, is_send, MULTI_MARGIN_FAIL, MULTI_MARGIN_FAIL_TEXT);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    error_time = lib::time_util::steady_whole_seconds();
    const std::string error = lib::exception_util::get_msg(std::current_exception());
    send_log({.log_key = std::string(MULTI_MARGIN_ERROR),
              .log_type = "processError",
              .params = Json{{"error", error}},
              .log_str = lib::pyformat(MULTI_MARGIN_ERROR_TEXT, error),
              .is_send = is_send});
  }
  co_return std::nullopt;
}

asio::awaitable<bool> BinanceV1UsdDao::init_multi_margin() {
  std::function<asio::awaitable<Attempt>()> attempt = [this] { return multi_margin_attempt(); };
  LogException::Options exhausted{.log_key = std::string(conf::log_key::GET_MULTI_MARGIN_RETRY),
                                  .print_str = std::string(GET_MULTI_MARGIN_RETRY_TEXT)};
  auto retries = BinanceV1BaseDao::retry_account_conf(*this, std::move(attempt), std::move(exhausted), false);
  const bool done = co_await std::move(retries);
  co_return done;
}

asio::awaitable<BinanceV1UsdDao::Attempt> BinanceV1UsdDao::multi_margin_attempt() {
  const std::optional<bool> multi = co_await get_multi_margin();
  co_return Attempt{multi.has_value(), nullptr};
}

// ---- leverage and margin type ---------------------------------------------------------

asio::awaitable<Json> BinanceV1UsdDao::get_position_isolated(bool, std::optional<std::int64_t>) {
  // The leverage cache may answer without asking, and then the mode stays unknown.
  if (!margin_mode) co_await get_leverage("");
  if (margin_mode == constant::MARGIN_MODE_ISOLATED) co_return true;
  if (margin_mode == constant::MARGIN_MODE_CROSS) co_return false;
  co_return nullptr;
}

asio::awaitable<Json> BinanceV1UsdDao::get_leverage_detail(std::string) {
  Json reply = co_await client->get_leverage();
  if (!reply.is_object()) co_return nullptr;
  // The host's symbol configuration lists its entries under "list"; an
  // older relay answers them under "response".
  const char* list_key = has_value(reply, "list") ? "list" : "response";
  if (!has_value(reply, list_key) || !reply[list_key].is_array()) co_return nullptr;
  for (const Json& entry : reply[list_key]) {
    if (!entry.is_object() || !has_value(entry, "symbol") || entry["symbol"] != symbol) continue;
    if (has_value(entry, "marginType")) {
      const Json& type = entry["marginType"];
      if (type == constant::MARGIN_MODE_ISOLATED) margin_mode = std::string(constant::MARGIN_MODE_ISOLATED);
      if (type == constant::MARGIN_MODE_CROSS) margin_mode = std::string(constant::MARGIN_MODE_CROSS);
    }
    if (!has_value(entry, "leverage")) co_return nullptr;
    const std::optional<double> leverage = lib::number_util::get_number(entry["leverage"]);
    if (!leverage) co_return nullptr;
    co_return *leverage;
  }
  co_return nullptr;
}

// ---- the pair's margin mode ------------------------------------------------------------

asio::awaitable<Json> BinanceV1UsdDao::get_margin_mode(bool is_send) {
  try {
    Json reply = co_await client->get_margin_mode();
    const char* list_key = has_value(reply, "list") ? "list" : "response";
    std::optional<std::string> type;
    if (reply.is_object() && has_value(reply, list_key) && reply[list_key].is_array()) {
      for (const Json& entry : reply[list_key]) {
        if (entry.is_object() && has_value(entry, "symbol") && entry["symbol"] == symbol) {
          type = margin_type_of(entry);
          break;
        }
      }
    }
    if (!type) {
      get_margin_mode_state = false;
      send_log({.log_key = std::string(MARGIN_MODE_LOGS.fail_key),
                .params = Json{{"msg", reply}},
                .log_str = std::string(MARGIN_MODE_LOGS.fail_text) + " " + reply.dump(),
                .is_send = is_send});
      co_return nullptr;
    }
    if (!get_margin_mode_state) {
      send_log({.log_key = std::string(MARGIN_MODE_LOGS.success_key),
                .log_type = "success",
                .log_str = std::string(MARGIN_MODE_LOGS.success_text),
                .is_send = is_send});
    }
    get_margin_mode_state = true;
    margin_mode = *type;
    co_return Json{{"margin_mode", *type}};
  } catch (const CommonException& e) {
    get_margin_mode_state = false;
    _handle_common_exception(e, is_send, MARGIN_MODE_LOGS.fail_key, MARGIN_MODE_LOGS.fail_text);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    get_margin_mode_state = false;
    const std::string error = lib::exception_util::get_msg(std::current_exception());
    send_log({.log_key = std::string(MARGIN_MODE_LOGS.error_key),
              .log_type = "processError",
              .params = Json{{"error", error}},
              .log_str = lib::pyformat(dao_v2::exchange::base::GET_MARGIN_MODE_ERROR_TEXT, error),
              .is_send = is_send});
  }
  co_return nullptr;
}

asio::awaitable<Json> BinanceV1UsdDao::adjust_margin_type_to_crossed(bool is_send, Json* fail_data) {
  Json failure;
  try {
    co_await client->adjust_margin_mode(Json(std::string(constant::MARGIN_MODE_CROSS)));
    if (!adjust_margin_type_state) {
      send_log({.log_key = std::string(TO_CROSSED_LOGS.success_key),
                .log_type = "success",
                .log_str = std::string(TO_CROSSED_LOGS.success_text),
                .is_send = is_send});
    }
    adjust_margin_type_state = true;
    margin_mode = std::string(constant::MARGIN_MODE_CROSS);
    co_return true;
  } catch (const CommonException& e) {
    const ::dao_v2::exchange::base::FailLog logged = _handle_common_exception(e, is_send, TO_CROSSED_LOGS.fail_key, TO_CROSSED_LOGS.fail_text);
    failure = Json{{"log_key", logged.log_key}, {"params", logged.params}, {"log_type", logged.log_type}};
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    const std::string error = lib::exception_util::get_msg(std::current_exception());
    send_log({.log_key = std::string(TO_CROSSED_LOGS.error_key),
              .log_type = "processError",
              .params = Json{{"error", error}},
              .log_str = lib::pyformat(dao_v2::exchange::base::ADJUST_MARGIN_TYPE_ERROR_TEXT, error),
              .is_send = is_send});
    failure = Json{{"log_key", TO_CROSSED_LOGS.error_key}, {"params", Json{{"error", error}}}, {"log_type", "processError"}};
  }
  adjust_margin_type_state = false;
  if (fail_data && fail_data->is_object()) {
    for (auto entry = failure.begin(); entry != failure.end(); ++entry) (*fail_data)[entry.key()] = entry.value();
  }
  co_return false;
}

// ---- balances ------------------------------------------------------------------------

asio::awaitable<Json> BinanceV1UsdDao::position_reply(bool is_update) {
  Json reply = co_await BinanceV1BaseDao::get_usd_position_details(*this, is_update);
  co_return reply;
}

asio::awaitable<Json> BinanceV1UsdDao::balance_reply(bool is_update) {
  Json reply = co_await BinanceV1BaseDao::get_usd_balance_info(*this, balance_key.value_or(""), is_update);
  co_return reply;
}

void BinanceV1UsdDao::read_account_totals(const Json& totals, double unrealised) {
  if (multi_margin != true) return;
  const double total = lib::number_util::plain_round(figure(totals, "walletBalance") + unrealised, 8);
  total_balance_data =
      Json{{"total", total}, {"free", figure(totals, "availableBalance")}, {"unrealisedPnl", unrealised}};
}

asio::awaitable<Json> BinanceV1UsdDao::get_margin_free_balance(bool is_update,
                                                               std::optional<std::int64_t> balance_interval) {
  Json free = co_await BinanceV1BaseDao::margin_free_balance(*this, multi_margin, is_update, balance_interval);
  co_return free;
}

}  // namespace dao_v2::exchange::binance::v1::usd
