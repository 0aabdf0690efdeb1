#include "dao_v2/common/gate/v1/gate_future_order.h"

#include <stdexcept>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/pyformat.h"

namespace dao_v2::common::gate::v1::gate_future_order {

namespace du = lib::decimal_util;
using exceptions::log_exception::LogException;

namespace {


Value contract_value_of(const FutureBase& order) {
  if (!order.contract_value) return Value(nullptr);
  return Value(*order.contract_value);
}

}  // namespace

GateFutureOrder::GateFutureOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                                 std::optional<std::string> api_key_id, std::string request_origin, Json isolated,
                                 std::optional<std::string> margin_coin, std::optional<std::string> key_type)
    : FutureBase(std::move(master), std::move(conn_dao), std::move(identifier), std::move(api_key_id),
                 std::move(request_origin), std::move(isolated), std::move(margin_coin)) {
  this->key_type = std::move(key_type);
}

bool is_btc_usd(const FutureBase& order) { return order.unit == BTC_USD_UNIT; }

Value btc_usd_sheet(const FutureBase& order, const Value& price, const Value& amount, const Value& trade,
                    bool is_down, bool is_up, std::optional<int> precision) {
  if (!is_btc_usd(order)) return Value(nullptr);
  const Value contract_value = contract_value_of(order);
  if (!amount.is_absent()) return du::div_not_none(amount, contract_value, precision, is_down, is_up);
  if (!trade.is_absent()) {
    const Value contract_trade = du::mul(price, contract_value);
    return du::div_not_none(trade, contract_trade, precision, is_down, is_up);
  }
  return Value(nullptr);
}

Value btc_usd_trade(const FutureBase& order, const Value& price, const Value& sheet, const Value& amount) {
  if (!is_btc_usd(order)) return Value(nullptr);
  // No number of places: the product stays exact whatever direction is asked.
  if (!sheet.is_absent()) return du::mul(price, du::mul(sheet, contract_value_of(order)));
  if (!amount.is_absent()) return du::mul(price, amount);
  return Value(nullptr);
}

Value btc_usd_amount(const FutureBase& order, const Value& price, const Value& sheet, const Value& trade,
                     bool is_up, bool is_down) {
  if (!is_btc_usd(order)) return Value(nullptr);
  if (!sheet.is_absent()) {
    return du::mul(sheet, contract_value_of(order), order.asset_precision, is_down, is_up, true);
  }
  if (!trade.is_absent()) return du::div_not_none(trade, price, order.asset_precision, is_down, is_up, true);
  return Value(nullptr);
}

asio::awaitable<void> check_btc_usd_open_balance(FutureBase& order, Value price, Value sheet, Value amount,
                                                 Value trade, bool is_update_balance,
                                                 std::optional<std::string> balance_name) {
  if (!is_btc_usd(order)) co_return;
  const Json name = balance_name ? Json(*balance_name) : Json(nullptr);
  const Value trade_use = trade.is_absent() ? order.cal_trade(price, sheet, amount) : trade;
  // Refused before any balance is asked for.
  if (trade_use.is_absent()) {
    throw LogException({.log_key = std::string(conf::log_key::BALANCE_CAL_ERROR),
                        .print_str = std::string(future_base::OPEN_CAL_ERROR_TEXT)});
  }
  const Json free_currency = co_await order.get_free_balance(is_update_balance);
  if (free_currency.is_null()) throw exceptions::retry_exception::RetryException();
  const std::optional<lib::Decimal> need = du::get_decimal(trade_use);
  const std::optional<lib::Decimal> limit = du::get_decimal(du::mul(free_currency, order.leverage));
  if (!need || !limit) throw exceptions::retry_exception::RetryException();
  // Equal passes.
  if (*need > *limit) {
    throw LogException({.log_key = std::string(conf::log_key::BALANCE_NOT_ENOUGH),
                        .params = Json{{"limit_balance", lib::pyformat("%s", trade_use)},
                                       {"balance_name", name},
                                       {"now_balance", free_currency}},
                        .print_str = lib::pyformat(future_base::MARGIN_NOT_ENOUGH_TEXT, trade_use, name, free_currency, name)});
  }
}

Value GateFutureOrder::cal_sheet_other(const Value& price, const Value& amount, const Value& trade, bool is_down,
                                       bool is_up, std::optional<int> precision) const {
  return btc_usd_sheet(*this, price, amount, trade, is_down, is_up, precision);
}

Value GateFutureOrder::cal_trade_other(const Value& price, const Value& sheet, const Value& amount, bool,
                                       bool) const {
  return btc_usd_trade(*this, price, sheet, amount);
}

Value GateFutureOrder::cal_amount_other(const Value& price, const Value& sheet, const Value& trade, bool is_up,
                                        bool is_down) const {
  return btc_usd_amount(*this, price, sheet, trade, is_up, is_down);
}

Value GateFutureOrder::cal_use_balance_other(const Value& price, const Value& sheet, const Value& amount,
                                             bool is_up, bool is_down) const {
  return cal_trade_other(price, sheet, amount, is_up, is_down);
}

asio::awaitable<void> GateFutureOrder::check_open_long_balance_other(Value price, Value sheet, Value amount,
                                                                     Value trade, bool is_update_balance) {
  return check_btc_usd_open_balance(*this, std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                                    is_update_balance, balance_key);
}

asio::awaitable<void> GateFutureOrder::check_open_short_balance_other(Value price, Value sheet, Value amount,
                                                                      Value trade, bool is_update_balance) {
  return check_btc_usd_open_balance(*this, std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                                    is_update_balance, currency_name);
}

asio::awaitable<Value> GateFutureOrder::get_max_free_sheet_other(Value price, bool is_bid, bool, bool is_update,
                                                                 Json leverage, bool auto_leverage) {
  if (!is_btc_usd(*this)) co_return Value(nullptr);
  const std::shared_ptr<dao_v2::exchange::base::BaseDao> reading = order_dao();
  // The Gate data-access objects keep no margin figure: the free balance decides for them.
  Json free_currency = co_await reading->get_margin_free_balance(is_update);
  if (free_currency.is_null()) free_currency = co_await get_free_balance(is_update);
  Value free_trade = free_currency;
  if (!free_currency.is_null()) {
    if (leverage.is_null()) {
      if (auto_leverage) {
        std::string side(is_bid ? conf::constant_config::POSITION_SIDE_LONG
                                : conf::constant_config::POSITION_SIDE_SHORT);
        // Without is_update: the data-access object may answer from its cache.
        leverage = co_await reading->get_leverage(std::move(side));
        if (leverage.is_null()) co_return Value(nullptr);
      } else {
        leverage = this->leverage;
      }
    }
    free_trade = du::mul(free_currency, leverage, asset_precision, true);
  }
  co_return cal_sheet(price, nullptr, free_trade, true);
}

}  // namespace dao_v2::common::gate::v1::gate_future_order
