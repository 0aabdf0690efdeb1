// The margin checks of contract openings, the position checks of closings
// and the largest size the free margin or position allows.
#include <string_view>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/common/future_base.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/pyformat.h"

namespace dao_v2::common::future_base {

namespace du = lib::decimal_util;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;

namespace {

constexpr std::string_view CLOSE_CAL_ERROR_TEXT = "平仓数量计算有误";
constexpr std::string_view POSITION_NOT_ENOUGH_TEXT = "仓位不足，要求仓位大于等于 %s，当前可用仓位 %s";

LogException cal_error(std::string_view text, const std::string& trading_name) {
  return LogException({.log_key = std::string(conf::log_key::BALANCE_CAL_ERROR),
                       .print_str = std::string(text),
                       .trading_name = trading_name});
}

}  // namespace

// ---- openings ------------------------------------------------------------------

asio::awaitable<void> check_open_margin(OrderBase& order, Value required, bool is_update_balance,
                                        const std::optional<std::string>& label_text, bool is_bid, Value price) {
  const Json label = label_text ? Json(*label_text) : Json(nullptr);
  // Refused before any balance is read.
  if (required.is_absent()) throw cal_error(OPEN_CAL_ERROR_TEXT, order.name);
  const std::optional<lib::Decimal> need = du::get_decimal(required);
  if (!need) throw cal_error(OPEN_CAL_ERROR_TEXT, order.name);
  const Json balance = co_await order.free_margin(is_update_balance, std::nullopt, is_bid, std::move(price));
  if (balance.is_null()) throw RetryException();
  const std::optional<lib::Decimal> free = du::get_decimal(balance);
  if (!free) throw RetryException();
  const Value carried = du::mul(*free, order.leverage);
  // The leverage enters only the comparison: the line shows the balance as read.
  if (*need > carried.decimal()) {
    throw LogException({.log_key = std::string(conf::log_key::BALANCE_NOT_ENOUGH),
                        .params = Json{{"limit_balance", lib::pyformat("%s", required)},
                                       {"balance_name", label},
                                       {"now_balance", balance}},
                        .print_str = lib::pyformat(MARGIN_NOT_ENOUGH_TEXT, required, label, balance, label),
                        .trading_name = order.name});
  }
}

asio::awaitable<void> FutureBase::check_open_long_balance(Value price, Value sheet, Value amount, Value trade,
                                                          bool is_update_balance) {
  if (is_coin_unit()) {
    Value required = trade.is_absent() ? cal_trade(price, sheet, amount) : trade;
    co_await check_open_margin(*this, std::move(required), is_update_balance, margin_label(true), true, price);
  } else if (is_currency_unit()) {
    Value required = amount.is_absent() ? cal_amount(price, sheet, trade) : amount;
    co_await check_open_margin(*this, std::move(required), is_update_balance, margin_label(true), true, price);
  } else {
    co_await check_open_long_balance_other(std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                                           is_update_balance);
  }
}

asio::awaitable<void> FutureBase::check_open_long_balance_other(Value, Value, Value, Value, bool) { co_return; }

// As opening long, but the line names the quote currency in upper case, on inverse pairs too.
asio::awaitable<void> FutureBase::check_open_short_balance(Value price, Value sheet, Value amount, Value trade,
                                                           bool is_update_balance) {
  if (is_coin_unit()) {
    Value required = trade.is_absent() ? cal_trade(price, sheet, amount) : trade;
    co_await check_open_margin(*this, std::move(required), is_update_balance, margin_label(false), false, price);
  } else if (is_currency_unit()) {
    Value required = amount.is_absent() ? cal_amount(price, sheet, trade) : amount;
    co_await check_open_margin(*this, std::move(required), is_update_balance, margin_label(false), false, price);
  } else {
    co_await check_open_short_balance_other(std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                                            is_update_balance);
  }
}

asio::awaitable<void> FutureBase::check_open_short_balance_other(Value, Value, Value, Value, bool) { co_return; }

// ---- closings --------------------------------------------------------------------

asio::awaitable<void> check_close_position(const OrderBase& order, Value price, Value sheet, Value amount,
                                           Value trade, asio::awaitable<Json> read) {
  // The position is read before anything is converted.
  const Json position = co_await std::move(read);
  if (position.is_null()) throw RetryException();
  const std::optional<lib::Decimal> free = du::get_decimal(position);
  if (!free) throw RetryException();
  if (sheet.is_absent()) sheet = order.cal_sheet(price, amount, trade);
  // Without a size there is nothing to compare with the position.
  if (sheet.is_absent()) throw cal_error(CLOSE_CAL_ERROR_TEXT, order.name);
  const std::optional<lib::Decimal> need = du::get_decimal(sheet);
  if (!need) throw cal_error(CLOSE_CAL_ERROR_TEXT, order.name);
  if (*need > *free) {
    throw LogException({.log_key = std::string(conf::log_key::POSITION_NOT_ENOUGH),
                        .params = Json{{"limit_position", base_conf::value_json(sheet)}, {"now_position", position}},
                        .print_str = lib::pyformat(POSITION_NOT_ENOUGH_TEXT, sheet, position),
                        .trading_name = order.name});
  }
}

asio::awaitable<void> FutureBase::check_close_long_balance(Value price, Value sheet, Value amount, Value trade,
                                                           bool is_update_balance) {
  const auto reading = order_dao();
  co_await check_close_position(*this, std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                                reading->get_long_free_position(is_update_balance));
}

asio::awaitable<void> FutureBase::check_close_short_balance(Value price, Value sheet, Value amount, Value trade,
                                                            bool is_update_balance) {
  const auto reading = order_dao();
  co_await check_close_position(*this, std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                                reading->get_short_free_position(is_update_balance));
}

// ---- the largest size ---------------------------------------------------------------

asio::awaitable<Value> free_close_position(const OrderBase& order, bool is_bid, bool is_update) {
  const std::shared_ptr<dao_v2::exchange::base::BaseDao> reading = order.order_dao();
  if (is_bid) {
    const Json position = co_await reading->get_short_free_position(is_update);
    co_return Value(position);
  }
  const Json position = co_await reading->get_long_free_position(is_update);
  co_return Value(position);
}

asio::awaitable<Value> FutureBase::get_max_free_sheet(Value price, bool is_bid, bool is_close, bool is_update,
                                                      Json leverage_, bool auto_leverage) {
  const std::shared_ptr<dao_v2::exchange::base::BaseDao> reading = order_dao();
  if (is_close) {
    Value position = co_await free_close_position(*this, is_bid, is_update);
    co_return position;
  }
  Json free = nullptr;
  try {
    free = co_await reading->get_margin_free_balance(is_update);
  } catch (const exceptions::common_exception::CommonException& e) {
    // A data-access class that keeps no margin figure refuses it.
    if (e.get_code() != 10030) throw;
  }
  // Only none falls back: a margin of zero is a margin.
  if (free.is_null()) free = co_await get_free_balance(is_update);
  if (free.is_null()) co_return Value();
  Json used_leverage = std::move(leverage_);
  if (used_leverage.is_null()) {
    if (auto_leverage) {
      const std::string side(is_bid ? conf::constant_config::POSITION_SIDE_LONG
                                    : conf::constant_config::POSITION_SIDE_SHORT);
      used_leverage = co_await reading->get_leverage(side, true, is_update);
      if (used_leverage.is_null()) co_return Value();
    } else {
      used_leverage = leverage;
    }
  }
  const Value carried = du::mul(free, used_leverage, asset_precision, true, false, false);
  if (is_coin_unit()) co_return cal_sheet(price, nullptr, carried, true);
  if (is_currency_unit()) co_return cal_sheet(price, carried, nullptr, true);
  co_return Value();
}

}  // namespace dao_v2::common::future_base
