// The balance reads and pre-trade checks of spot and margin order objects,
// the position-mode tests and the largest size the free balance allows.
#include <functional>
#include <string_view>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/pyformat.h"

namespace dao_v2::common::order_base {

using exceptions::log_exception::LogException;

namespace {

constexpr std::string_view BALANCE_CAL_ERROR_TEXT = "资金计算有误";
// The currency checks put a full-width comma before the balance, the coin checks ", ".
constexpr std::string_view CURRENCY_NOT_ENOUGH_TEXT = "资金不足，要求资金大于 %s %s，当前资金 %s %s";
constexpr std::string_view COIN_NOT_ENOUGH_TEXT = "资金不足，要求资金大于 %s %s, 当前资金 %s %s";

// Refused by a data-access class that keeps no margin figure of its own.
bool not_supported(const exceptions::common_exception::CommonException& e) {
  return e.get_code() == 10030;
}

}  // namespace

asio::awaitable<Json> OrderBase::get_currency_free_balance(bool is_update, std::optional<std::int64_t> balance_interval,
                                                           bool) {
  const auto reading = order_dao();
  Json balance = co_await reading->get_currency_free_balance(is_update, balance_interval);
  co_return balance;
}

asio::awaitable<Json> OrderBase::get_coin_free_balance(bool is_update, std::optional<std::int64_t> balance_interval,
                                                       bool) {
  const auto reading = order_dao();
  Json balance = co_await reading->get_coin_free_balance(is_update, balance_interval);
  co_return balance;
}

asio::awaitable<Json> OrderBase::get_free_balance(bool is_update, std::optional<std::int64_t> balance_interval) {
  const auto reading = order_dao();
  Json balance = co_await reading->get_free_balance(is_update, balance_interval);
  co_return balance;
}

asio::awaitable<Json> OrderBase::free_margin(bool is_update, std::optional<std::int64_t> balance_interval, bool,
                                             Value) {
  co_return co_await get_free_balance(is_update, balance_interval);
}

asio::awaitable<Json> OrderBase::get_margin_free_balance(bool is_update, std::optional<std::int64_t> balance_interval) {
  const auto reading = order_dao();
  Json balance = nullptr;
  try {
    balance = co_await reading->get_margin_free_balance(is_update, balance_interval);
  } catch (const exceptions::common_exception::CommonException& e) {
    if (!not_supported(e)) throw;
  }
  if (!balance.is_null()) co_return balance;
  balance = co_await reading->get_free_balance(is_update, balance_interval);
  co_return balance;
}

namespace {

// Raises unless `required` (none: the size could not be computed) fits the
// free balance that `read` gives.
asio::awaitable<void> check_balance(const OrderBase& order, Value required, asio::awaitable<Json> read,
                                    const std::optional<std::string>& label, std::string_view text) {
  if (required.is_absent()) {
    throw LogException({.log_key = std::string(conf::log_key::BALANCE_CAL_ERROR),
                        .print_str = std::string(BALANCE_CAL_ERROR_TEXT),
                        .trading_name = order.name});
  }
  const Json balance = co_await std::move(read);
  if (balance.is_null()) throw exceptions::retry_exception::RetryException();
  const std::optional<lib::Decimal> need = lib::decimal_util::get_decimal(required);
  const std::optional<lib::Decimal> free = lib::decimal_util::get_decimal(balance);
  if (!need || !free) throw exceptions::retry_exception::RetryException();
  if (*need > *free) {
    const Json name_json = label ? Json(*label) : Json(nullptr);
    throw LogException({.log_key = std::string(conf::log_key::BALANCE_NOT_ENOUGH),
                        .params = Json{{"limit_balance", lib::pyformat("%s", required)},
                                       {"balance_name", name_json},
                                       {"now_balance", balance}},
                        .print_str = lib::pyformat(text, required, name_json, balance, name_json),
                        .trading_name = order.name});
  }
}

}  // namespace

// Buys need the quote value in the currency, sells the coin amount in the coin.
asio::awaitable<void> OrderBase::check_currency_balance(Value price, Value sheet, Value amount, Value trade,
                                                        bool is_update_balance, bool auto_borrow) {
  Value required = trade.is_absent() ? cal_trade(price, sheet, amount) : trade;
  co_await check_balance(*this, std::move(required),
                         get_currency_free_balance(is_update_balance, std::nullopt, auto_borrow), currency_name,
                         CURRENCY_NOT_ENOUGH_TEXT);
}

asio::awaitable<void> OrderBase::check_coin_balance(Value price, Value sheet, Value amount, Value trade,
                                                    bool is_update_balance, bool auto_borrow) {
  Value required = amount.is_absent() ? cal_amount(price, sheet, trade) : amount;
  co_await check_balance(*this, std::move(required), get_coin_free_balance(is_update_balance, std::nullopt, auto_borrow),
                         coin_name, COIN_NOT_ENOUGH_TEXT);
}

asio::awaitable<void> OrderBase::check_open_long_balance(Value price, Value sheet, Value amount, Value trade,
                                                         bool is_update_balance) {
  return check_currency_balance(std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                                is_update_balance, true);
}

asio::awaitable<void> OrderBase::check_close_short_balance(Value price, Value sheet, Value amount, Value trade,
                                                           bool is_update_balance) {
  return check_currency_balance(std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                                is_update_balance, false);
}

asio::awaitable<void> OrderBase::check_close_long_balance(Value price, Value sheet, Value amount, Value trade,
                                                          bool is_update_balance) {
  return check_coin_balance(std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                            is_update_balance, false);
}

asio::awaitable<void> OrderBase::check_open_short_balance(Value price, Value sheet, Value amount, Value trade,
                                                          bool is_update_balance) {
  return check_coin_balance(std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                            is_update_balance, true);
}

asio::awaitable<bool> OrderBase::check_position_mode_double() {
  const auto reading = order_dao();
  const std::optional<std::string> mode = co_await reading->get_position_mode_str();
  co_return mode == conf::constant_config::POSITION_MODE_DUAL;
}

asio::awaitable<bool> OrderBase::check_position_mode_single() {
  const auto reading = order_dao();
  const std::optional<std::string> mode = co_await reading->get_position_mode_str();
  co_return mode == conf::constant_config::POSITION_MODE_BOTH;
}

asio::awaitable<Value> OrderBase::get_max_free_sheet(Value price, bool is_bid, bool, bool is_update, Json, bool) {
  const auto reading = order_dao();
  // Straight from the data-access object, not through this object's reads.
  if (is_bid) {
    const Json balance = co_await reading->get_currency_free_balance(is_update);
    co_return cal_sheet(price, nullptr, balance, true);
  }
  const Json balance = co_await reading->get_coin_free_balance(is_update);
  co_return cal_sheet(price, balance, nullptr, true);
}

}  // namespace dao_v2::common::order_base
