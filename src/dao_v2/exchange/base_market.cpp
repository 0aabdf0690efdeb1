// Transfers between the accounts of one key, trade fees, funding rates and
// funding history, and candles. Fees and relay candles are fetched through
// the process-wide store, so that many strategies on one pair cost one
// request per window; the rest run their hook through the frame.
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/market_cache.h"
#include "exchange_v2/common/server_base.h"
#include "lib/exception_util.h"

namespace dao_v2::exchange::base {

namespace {


constexpr std::string_view FUND_HISTORY_FAIL_TEXT = "获取资金费列表失败";
constexpr std::string_view FUND_HISTORY_ERROR_TEXT = "获取资金费列表失败, %s";
constexpr std::string_view FUND_HISTORY_TYPE = "fund";

constexpr std::string_view SERVER_KLINE_FAIL = "velqorKlineFail";
constexpr std::string_view KLINE_FAIL = "getKlineFail";
constexpr std::string_view KLINE_FAIL_TEXT = "获取k线数据失败";
constexpr std::string_view SERVER_KLINE_ERROR = "velqorKlineError";
constexpr std::string_view KLINE_ERROR = "getKlineError";
constexpr std::string_view KLINE_ERROR_TEXT = "获取k线数据失败, %s";

// A frame without a health flag or time stamp whose logs stay local.
Frame local_frame(std::string_view fail_key, std::string_view fail_text, std::string_view error_key,
                  std::string_view error_text) {
  return plain_frame(fail_key, fail_text, error_key, error_text, false, ErrorTime::never);
}

// Keeps the message of an error that is no relay failure, for the caller's
// failure record; the frame logs it as usual.
asio::awaitable<bool> noting_error(asio::awaitable<bool> hook, std::string& message) {
  try {
    co_return co_await std::move(hook);
  } catch (const CommonException&) {
    throw;
  } catch (...) {
    message = lib::exception_util::get_msg(std::current_exception());
    throw;
  }
}

bool non_finite(const Json& value) { return value.is_number_float() && !std::isfinite(value.get<double>()); }

// A funding record whose numbers are not finite is no rate: it fails as a
// malformed reply would, rather than reach the caller's arithmetic.
asio::awaitable<Json> finite_fund_ratio(asio::awaitable<Json> hook) {
  Json record = co_await std::move(hook);
  if (record.is_object()) {
    for (const char* key : {"fund_ratio", "fund_time"}) {
      auto value = record.find(key);
      if (value != record.end() && non_finite(*value)) {
        throw std::invalid_argument(std::string("the funding record's ") + key + " is not finite");
      }
    }
  } else if (non_finite(record)) {
    throw std::invalid_argument("the funding record is not finite");
  }
  co_return record;
}

asio::awaitable<Json> client_fund_ratio_old(std::shared_ptr<::exchange::socket_dao::SocketDao> exchange,
                                            std::string identifier) {
  auto client = std::dynamic_pointer_cast<exchange_v2::common::server_base::ServerBase>(exchange);
  if (!client) throw init_base::not_support_method();
  co_return co_await client->get_fund_ratio_old(std::move(identifier));
}

// The entries of `symbol` whose type is "fund", in the reply's order; none
// for a reply without a list. An entry that is no record fails the whole reply.
asio::awaitable<Json> fund_entries(asio::awaitable<Json> hook, std::string symbol) {
  const Json reply = co_await std::move(hook);
  if (!reply.is_object()) {
    if (reply.is_null()) co_return nullptr;
    throw std::invalid_argument("the funding history reply is no record");
  }
  auto lists = reply.find("lists");
  if (lists == reply.end() || !lists->is_array()) co_return nullptr;
  Json kept = Json::array();
  for (const Json& entry : *lists) {
    if (!entry.is_object()) throw std::invalid_argument("a funding history entry is no record");
    auto entry_symbol = entry.find("symbol");
    auto entry_type = entry.find("type");
    if (entry_symbol == entry.end() || entry_type == entry.end()) continue;
    if (*entry_symbol != symbol || *entry_type != std::string(FUND_HISTORY_TYPE)) continue;
    kept.push_back(entry);
  }
  co_return kept;
}

// Hands the refresh's failure to the frame, which logs it.
asio::awaitable<bool> raise(std::exception_ptr error) {
  std::rethrow_exception(error);
  co_return false;
}

bool is_time_out(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CommonException& e) {
    return conf::constant_config::LOCAL_NET_ERROR_CODE_ARRAY.contains(e.get_code());
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---- transfers --------------------------------------------------------------

asio::awaitable<bool> BaseDao::transfer(std::string currency, Json amount, std::shared_ptr<InitBaseDao> to_dao,
                                        std::shared_ptr<InitBaseDao> from_dao, Json* fail_data) {
  Frame frame = flag_frame(&BaseDao::transfer_state, TRANSFER_LOGS, TRANSFER_ERROR_TEXT, std::nullopt);
  frame.fail_is_send = true;
  if (!from_dao && !to_dao) {
    // No request, but a transfer that failed before stays dated.
    if (!transfer_state) error_time = lib::time_util::steady_whole_seconds();
    co_return false;
  }
  // This object is only borrowed for the call; no ownership is taken.
  std::shared_ptr<InitBaseDao> self(std::shared_ptr<InitBaseDao>(), this);
  if (!from_dao) {
    from_dao = self;
  } else if (!to_dao) {
    to_dao = self;
  }
  std::string error_message;
  Outcome<bool> outcome = co_await guard(
      std::move(frame),
      noting_error(transfer_detail(std::move(currency), std::move(amount), std::move(to_dao), std::move(from_dao)),
                   error_message));
  if (outcome.ok()) co_return *outcome.value;
  if (fail_data && fail_data->is_object()) {
    Json& record = *fail_data;
    if (outcome.kind == OutcomeKind::relay_failure && outcome.fail_log) {
      record["log_key"] = std::string(TRANSFER_LOGS.fail_key);
      record["log_type"] = outcome.fail_log->log_type;
      record["params"] = outcome.fail_log->params;
    } else {
      record["log_key"] = std::string(TRANSFER_LOGS.error_key);
      record["log_type"] = "processError";
      record["params"] = Json{{"error", error_message}};
    }
  }
  if (outcome.kind == OutcomeKind::relay_failure && outcome.relay_error &&
      conf::constant_config::SEVER_NET_ERROR_CODE_ARRAY.contains(outcome.relay_error->get_code())) {
    throw *outcome.relay_error;
  }
  co_return false;
}

// ---- trade fees -------------------------------------------------------------

asio::awaitable<std::optional<market_cache::TradeFeeRecord>> BaseDao::get_trade_fee() {
  const std::string key = market_cache::trade_fee_key(api_key_id.value_or("None"), identifier);
  co_return co_await market_cache::refresh_trade_fee(
      engine_context(), key, [this]() -> asio::awaitable<std::optional<market_cache::TradeFeeRecord>> {
        co_return co_await get_trade_fee_detail();
      });
}

asio::awaitable<std::optional<market_cache::TradeFeeRecord>> BaseDao::get_trade_fee_detail() {
  const Json reply = co_await request_trade_fee_();
  if (!reply.is_object()) co_return std::nullopt;
  auto info = reply.find("info");
  if (info == reply.end() || !info->is_array()) co_return std::nullopt;
  const Json* fallback = nullptr;
  for (const Json& item : *info) {
    if (!item.is_object()) continue;
    auto item_symbol = item.find("symbol");
    if (item_symbol == item.end() || item_symbol->is_null()) {
      fallback = &item;
      continue;
    }
    if (item_symbol->is_string() && item_symbol->get<std::string>() == symbol) {
      co_return market_cache::TradeFeeRecord::from_item(item);
    }
  }
  if (!fallback) co_return std::nullopt;
  co_return market_cache::TradeFeeRecord::from_item(*fallback);
}

asio::awaitable<Json> BaseDao::request_trade_fee_() {
  if (!client_operations_.get_trade_fee) throw init_base::not_support_method();
  auto call = client_operations_.get_trade_fee;
  co_return co_await call();
}

// ---- funding ----------------------------------------------------------------

asio::awaitable<Json> BaseDao::get_fund_ratio(std::optional<bool> is_send) {
  Frame frame = flag_frame(&BaseDao::fund_ratio_state, FUND_RATIO_LOGS, FUND_RATIO_ERROR_TEXT, is_send);
  // A recovery is news for the host whatever the caller asked.
  frame.recovery_is_send = true;
  Outcome<Json> outcome = co_await guard(std::move(frame), finite_fund_ratio(get_fund_ratio_detail()));
  co_return outcome.value_or(nullptr);
}

asio::awaitable<Json> BaseDao::get_fund_ratio_old(std::optional<bool> is_send) {
  Frame frame = flag_frame(&BaseDao::fund_ratio_state_old, FUND_RATIO_LOGS, FUND_RATIO_ERROR_TEXT, is_send);
  Outcome<Json> outcome =
      co_await guard(std::move(frame), finite_fund_ratio(client_fund_ratio_old(exchange, identifier)));
  co_return outcome.value_or(nullptr);
}

asio::awaitable<Json> BaseDao::get_fund_history() {
  Frame frame = local_frame(FUND_HISTORY_FAIL, FUND_HISTORY_FAIL_TEXT, FUND_HISTORY_ERROR, FUND_HISTORY_ERROR_TEXT);
  Outcome<Json> outcome = co_await guard(std::move(frame), fund_entries(get_fund_history_detail(), symbol));
  co_return outcome.value_or(nullptr);
}

// ---- candles ----------------------------------------------------------------

asio::awaitable<market_cache::SharedKlines> BaseDao::get_server_kline() {
  market_cache::KlineRefresh refresh = co_await market_cache::refresh_kline(
      engine_context(), identifier, kline_update_interval,
      [this](std::int64_t last_check_time) -> asio::awaitable<Json> {
        co_return co_await _get_server_kline_details(Json(last_check_time));
      });
  // A request that timed out says nothing about the relay's candles: the
  // stored ones are served without a word.
  if (refresh.error && !is_time_out(refresh.error)) {
    co_await guard(local_frame(SERVER_KLINE_FAIL, KLINE_FAIL_TEXT, SERVER_KLINE_ERROR, KLINE_ERROR_TEXT),
                   raise(refresh.error));
  }
  co_return std::move(refresh.data);
}

asio::awaitable<Json> BaseDao::get_kline(Json interval, Json start_time, Json end_time) {
  Frame frame = local_frame(KLINE_FAIL, KLINE_FAIL_TEXT, KLINE_ERROR, KLINE_ERROR_TEXT);
  Outcome<Json> outcome = co_await guard(
      std::move(frame), get_kline_details(std::move(interval), std::move(start_time), std::move(end_time)));
  co_return outcome.value_or(nullptr);
}

}  // namespace dao_v2::exchange::base
