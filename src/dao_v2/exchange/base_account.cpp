// Fills, balances and positions of BaseDao: the fill fetch over the relay's
// normalized records, and the two short-lived caches that keep balance and
// position reads from turning into requests.
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "conf/constant_config.h"
#include "dao_v2/exchange/base.h"
#include "exchange/base.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::base {

using init_base::not_support_method;
using lib::time_util::steady_whole_seconds;


namespace {

// ---- fill records -----------------------------------------------------------

Json field(const Json& record, const char* key) {
  auto found = record.find(key);
  return found == record.end() ? Json(nullptr) : *found;
}

// The first spelling that is there and not null.
Json either(const Json& record, const char* key, const char* other) {
  Json value = field(record, key);
  return value.is_null() ? field(record, other) : value;
}

// A price, amount or fee: a finite number, else none.
Json finite_number(const Json& value) {
  std::optional<double> number = lib::number_util::get_number(value);
  if (!number || !std::isfinite(*number)) return nullptr;
  return *number;
}

Json whole_number(const Json& value) {
  std::optional<std::int64_t> number = lib::number_util::get_int(value);
  return number ? Json(*number) : Json(nullptr);
}

// The fill accounting compares these with texts ("1" maker); only a text can
// be handed on as it is.
std::optional<std::string> text_field(const Json& record, const char* key) {
  Json value = field(record, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

OrderTradeModel trade_from_record(const Json& record, Json order_id) {
  OrderTradeModel trade;
  trade.trade_id = field(record, "id");
  trade.order_id = std::move(order_id);
  trade.price = finite_number(field(record, "price"));
  trade.amount = finite_number(field(record, "amount"));
  trade.fee_type = whole_number(field(record, "feeType"));
  if (trade.fee_type.is_null()) trade.fee_type = finite_number(field(record, "fee_type"));
  Json side = field(record, "side");
  if (!side.is_null()) trade.side = (side.is_string() && side.get<std::string>() == "buy") ? "bid" : "ask";
  trade.fee = finite_number(field(record, "fee"));
  trade.timestamp = whole_number(field(record, "finishTime"));
  if (trade.timestamp.is_null()) trade.timestamp = whole_number(field(record, "finish_time"));
  trade.role = text_field(record, "maker");
  trade.fee_coin = text_field(record, "feeCoin");
  return trade;
}

// ---- cached records -----------------------------------------------------------

// The stored value under `key`, unchanged, except that a number that is not
// finite is never handed out as an amount.
Json stored_value(const Json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  auto found = entry.find(std::string(key));
  if (found == entry.end()) return nullptr;
  if (found->is_number_float() && !std::isfinite(found->get<double>())) return nullptr;
  return *found;
}

// Age check shared by the caches; written as a difference so that a huge
// interval cannot overflow. A stamp of 0 was never taken: the steady clock
// may be young enough to make it look recent.
bool is_stale(std::int64_t stamp, std::int64_t interval, std::int64_t now) {
  return stamp == 0 || now - stamp > interval;
}

bool hook_succeeded(const bool& ok) { return ok; }

}  // namespace

// ---- fills --------------------------------------------------------------------

asio::awaitable<std::vector<OrderTradeModel>> BaseDao::get_order_trade(Json order_id) {
  co_return co_await _get_order_trade(std::move(order_id));
}

asio::awaitable<std::vector<OrderTradeModel>> BaseDao::_get_order_trade(Json order_id) {
  std::vector<OrderTradeModel> trades;
  std::optional<std::string> wanted;
  if (!order_id.is_null()) wanted = lib::value_text::str(order_id);
  const Json reply = co_await request_order_trade_(wanted);
  if (reply.is_null()) co_return trades;
  if (!reply.is_object()) throw std::invalid_argument("a fill reply must be a map");
  const Json info = field(reply, "info");
  if (info.is_null()) co_return trades;
  if (!info.is_object()) throw std::invalid_argument("the \"info\" of a fill reply must be a map");
  const Json records = field(info, identifier.c_str());
  if (records.is_null()) co_return trades;
  if (!records.is_array()) throw std::invalid_argument("the fills of a pair must be a list");
  std::unordered_set<std::string> booked;
  for (const Json& record : records) {
    if (!record.is_object()) throw std::invalid_argument("a fill record must be a map");
    Json fill_order = either(record, "orderId", "order_id");
    // A fill that names no order belongs to whichever order was asked for.
    if (!fill_order.is_null() && wanted && lib::value_text::str(fill_order) != *wanted) continue;
    const Json& trade_id = field(record, "id");
    if (!trade_id.is_null() && !booked.insert(lib::value_text::str(trade_id)).second) continue;
    trades.push_back(trade_from_record(record, std::move(fill_order)));
  }
  co_return trades;
}

asio::awaitable<Json> BaseDao::request_order_trade_(std::optional<std::string> order_id) {
  if (client_operations_.get_order_trade) {
    auto call = client_operations_.get_order_trade;
    co_return co_await call(std::move(order_id));
  }
  auto client = std::dynamic_pointer_cast<::exchange::base::BaseMarket>(exchange);
  if (!client) throw not_support_method();
  // Built before the await: GCC 12 mishandles a conditional's temporaries
  // inside a co_await expression.
  Json order_id_value = nullptr;
  if (order_id) order_id_value = *order_id;
  co_return co_await client->get_order_trade(std::nullopt, std::move(order_id_value));
}

asio::awaitable<void> BaseDao::cache_order_trades() {
  // Everything up to the flag runs before the first suspension, so two
  // refreshes of one object never overlap on its loop.
  if (!is_stale(cache_order_trades_time, CACHE_ORDER_TRADES_WAIT - 1, steady_whole_seconds())) co_return;
  if (cache_order_trades_state) co_return;
  cache_order_trades_state = true;
  std::exception_ptr failure;
  try {
    co_await _cache_order_trades();
  } catch (...) {
    failure = std::current_exception();
  }
  cache_order_trades_state = false;
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  // The refresh is a courtesy to the relay; its caller has nothing to do
  // about a failure, but whoever reads the log should see it.
  lib::log_util::process_error("cache_order_trades " + lib::exception_util::get_msg(failure));
}

// ---- balances -------------------------------------------------------------------

asio::awaitable<bool> BaseDao::check_update_balance(bool is_update, std::optional<std::int64_t> interval) {
  const bool needed =
      is_update || is_stale(balance_update_time, interval.value_or(balance_interval), steady_whole_seconds());
  if (!needed) co_return true;
  Frame frame = flag_frame(&BaseDao::balance_state, BALANCE_LOGS, BALANCE_ERROR_TEXT, true);
  Outcome<bool> outcome = co_await guard(std::move(frame), update_balance(is_update), hook_succeeded);
  if (!outcome.ok()) co_return false;
  // Counted from the end of the fetch, so a slow refresh does not shorten the window.
  balance_update_time = steady_whole_seconds();
  co_return true;
}

namespace {

// The record of `asset` after the refresh rule; none where the reader answers none.
asio::awaitable<std::optional<Json>> readable_balance(BaseDao& dao, std::optional<std::string> asset, bool is_update,
                                                      std::optional<std::int64_t> interval) {
  if (!asset) co_return std::nullopt;
  if (!co_await dao.check_update_balance(is_update, interval)) co_return std::nullopt;
  Json record = dao.get_balance_data(asset);
  if (record.is_null()) co_return std::nullopt;
  co_return record;
}

asio::awaitable<Json> balance_value(BaseDao& dao, std::optional<std::string> asset, std::string key, bool is_update,
                                    std::optional<std::int64_t> interval) {
  std::optional<Json> record = co_await readable_balance(dao, std::move(asset), is_update, interval);
  if (!record) co_return nullptr;
  co_return stored_value(*record, key);
}

}  // namespace

asio::awaitable<Json> BaseDao::_get_coin_balance_by_key(std::string key, bool is_update,
                                                        std::optional<std::int64_t> interval) {
  co_return co_await balance_value(*this, coin_key, std::move(key), is_update, interval);
}

asio::awaitable<Json> BaseDao::_get_currency_balance_by_key(std::string key, bool is_update,
                                                            std::optional<std::int64_t> interval) {
  co_return co_await balance_value(*this, currency_key, std::move(key), is_update, interval);
}

asio::awaitable<Json> BaseDao::_get_balance_by_key(std::string key, bool is_update,
                                                   std::optional<std::int64_t> interval) {
  co_return co_await balance_value(*this, balance_key, std::move(key), is_update, interval);
}

asio::awaitable<Json> BaseDao::get_coin_balance(bool is_update, std::optional<std::int64_t> interval) {
  std::optional<Json> record = co_await readable_balance(*this, coin_key, is_update, interval);
  if (!record) co_return nullptr;
  co_return std::move(*record);
}

asio::awaitable<Json> BaseDao::get_currency_balance(bool is_update, std::optional<std::int64_t> interval) {
  std::optional<Json> record = co_await readable_balance(*this, currency_key, is_update, interval);
  if (!record) co_return nullptr;
  co_return std::move(*record);
}

#define DAO_V2_BALANCE_VALUE(accessor, reader, key)                                                 \
  asio::awaitable<Json> BaseDao::accessor(bool is_update, std::optional<std::int64_t> interval) { \
    co_return co_await reader(key, is_update, interval);                                          \
  }
DAO_V2_BALANCE_VALUE(get_coin_free_balance, _get_coin_balance_by_key, "free")
DAO_V2_BALANCE_VALUE(get_currency_free_balance, _get_currency_balance_by_key, "free")
DAO_V2_BALANCE_VALUE(get_coin_total_balance, _get_coin_balance_by_key, "total")
DAO_V2_BALANCE_VALUE(get_currency_total_balance, _get_currency_balance_by_key, "total")
DAO_V2_BALANCE_VALUE(get_coin_unrealised_pnl, _get_coin_balance_by_key, "unrealisedPnl")
DAO_V2_BALANCE_VALUE(get_currency_unrealised_pnl, _get_currency_balance_by_key, "unrealisedPnl")
DAO_V2_BALANCE_VALUE(get_total_balance, _get_balance_by_key, "total")
DAO_V2_BALANCE_VALUE(get_free_balance, _get_balance_by_key, "free")
DAO_V2_BALANCE_VALUE(get_balance_unrealised_pnl, _get_balance_by_key, "unrealisedPnl")
DAO_V2_BALANCE_VALUE(get_crossed_leverage_from_balance, _get_balance_by_key, "crossedLeverage")
DAO_V2_BALANCE_VALUE(get_crossed_margin_from_balance, _get_balance_by_key, "crossedMargin")
DAO_V2_BALANCE_VALUE(get_wallet_balance, _get_balance_by_key, "walletBalance")
DAO_V2_BALANCE_VALUE(get_cross_free_balance, _get_balance_by_key, "crossFree")
DAO_V2_BALANCE_VALUE(get_isolated_free_balance, _get_balance_by_key, "isolatedFree")
#undef DAO_V2_BALANCE_VALUE

// ---- positions ------------------------------------------------------------------

asio::awaitable<bool> BaseDao::check_update_position(bool is_update, std::optional<std::int64_t> interval) {
  const bool needed =
      is_update || is_stale(position_update_time, interval.value_or(position_interval), steady_whole_seconds());
  if (!needed) co_return true;
  Frame frame = flag_frame(&BaseDao::position_state, POSITION_LOGS, POSITION_ERROR_TEXT, true);
  Outcome<bool> outcome = co_await guard(std::move(frame), update_position(true), hook_succeeded);
  if (!outcome.ok()) co_return false;
  position_update_time = steady_whole_seconds();
  co_return true;
}

namespace {

// The side entry after the refresh rule; none after a failed refresh or without one.
asio::awaitable<Json> position_entry(BaseDao& dao, std::string_view side, bool is_update,
                                     std::optional<std::int64_t> interval) {
  if (!co_await dao.check_update_position(is_update, interval)) co_return nullptr;
  if (!dao.cache_position_data.is_object()) co_return nullptr;
  auto found = dao.cache_position_data.find(std::string(side));
  if (found == dao.cache_position_data.end()) co_return nullptr;
  co_return *found;
}

}  // namespace

#define DAO_V2_POSITION_ENTRY(accessor, side)                                                      \
  asio::awaitable<Json> BaseDao::accessor(bool is_update, std::optional<std::int64_t> interval) { \
    co_return co_await position_entry(*this, side, is_update, interval);                          \
  }
#define DAO_V2_POSITION_VALUE(accessor, side, key)                                                 \
  asio::awaitable<Json> BaseDao::accessor(bool is_update, std::optional<std::int64_t> interval) { \
    Json entry = co_await position_entry(*this, side, is_update, interval);                       \
    co_return stored_value(entry, key);                                                           \
  }
DAO_V2_POSITION_ENTRY(get_long_position, conf::constant_config::POSITION_SIDE_LONG)
DAO_V2_POSITION_ENTRY(get_short_position, conf::constant_config::POSITION_SIDE_SHORT)
DAO_V2_POSITION_VALUE(get_long_total_position, conf::constant_config::POSITION_SIDE_LONG, "total")
DAO_V2_POSITION_VALUE(get_short_total_position, conf::constant_config::POSITION_SIDE_SHORT, "total")
DAO_V2_POSITION_VALUE(get_long_free_position, conf::constant_config::POSITION_SIDE_LONG, "free")
DAO_V2_POSITION_VALUE(get_short_free_position, conf::constant_config::POSITION_SIDE_SHORT, "free")
DAO_V2_POSITION_VALUE(get_long_isolated, conf::constant_config::POSITION_SIDE_LONG, "isolated")
DAO_V2_POSITION_VALUE(get_short_isolated, conf::constant_config::POSITION_SIDE_SHORT, "isolated")
DAO_V2_POSITION_VALUE(get_long_margin_ratio, conf::constant_config::POSITION_SIDE_LONG, "marginRate")
DAO_V2_POSITION_VALUE(get_short_margin_ratio, conf::constant_config::POSITION_SIDE_SHORT, "marginRate")
DAO_V2_POSITION_VALUE(get_long_liab, conf::constant_config::POSITION_SIDE_LONG, "liab")
DAO_V2_POSITION_VALUE(get_short_liab, conf::constant_config::POSITION_SIDE_SHORT, "liab")
#undef DAO_V2_POSITION_ENTRY
#undef DAO_V2_POSITION_VALUE

}  // namespace dao_v2::exchange::base
