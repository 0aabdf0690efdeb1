#include "dao_v2/common/binance/v1/binance_margin_order.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/common/base_conf.h"
#include "dao_v2/common/binance/v1/binance_order_checks.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/pyformat.h"

namespace dao_v2::common::binance::v1::binance_margin_order {

using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::Json;
namespace du = lib::decimal_util;

namespace {

constexpr std::string_view BALANCE_CAL_ERROR_TEXT = "资金计算有误";
constexpr std::string_view COIN_NOT_ENOUGH_TEXT = "资金不足, 要求资金大于 %s %s, 当前资金 %s %s";
constexpr std::string_view MARGIN_TRADING_NO_POWER_TEXT = "需要开通杠杆交易权限";
constexpr std::string_view MARGIN_BORROW_NO_POWER_TEXT = "需要开通杠杆借贷权限";

std::optional<int> places(const std::optional<std::int64_t>& precision) {
  if (!precision) return std::nullopt;
  return static_cast<int>(*precision);
}

}  // namespace

BinanceMarginOrder::BinanceMarginOrder(std::weak_ptr<void> master_, Channel conn_dao_, std::string identifier_,
                                       std::optional<std::string> api_key_id_, std::string request_origin_,
                                       lib::Json isolated_, std::optional<std::string> margin_coin_,
                                       std::optional<std::string> key_type_)
    : MarginBase(std::move(master_), std::move(conn_dao_), std::move(identifier_), std::move(api_key_id_),
                 std::move(request_origin_), std::move(isolated_), std::move(margin_coin_)) {
  key_type = std::move(key_type_);
}

asio::awaitable<Value> BinanceMarginOrder::get_max_free_sheet(Value price, bool is_bid, bool is_close, bool is_update,
                                                              Json, bool) {
  const auto reading = order_dao();
  // Straight from the data-access object, not through this object's reads.
  Value now_sheet;
  if (is_bid) {
    const Json free_currency = co_await reading->get_currency_free_balance(is_update);
    now_sheet = cal_sheet(price, nullptr, free_currency, true);
  } else {
    const Json free_coin = co_await reading->get_coin_free_balance(is_update);
    now_sheet = cal_sheet(price, free_coin, nullptr, true);
  }
  // A closing order never counts on borrowing.
  if (is_close || now_sheet.is_absent()) co_return now_sheet;
  std::string asset = (is_bid ? currency_key : coin_key).value_or(std::string());
  const Json borrowable = co_await reading->max_borrow(std::move(asset), is_update);
  const Value max_sheet =
      is_bid ? cal_sheet(price, nullptr, borrowable, true) : cal_sheet(price, borrowable, nullptr, true);
  if (max_sheet.is_absent()) co_return now_sheet;
  // The exact sum: a float sum such as 0.1 + 0.7 would floor a tick short.
  co_return du::add(now_sheet, max_sheet, places(amount_precision), true, false, true);
}

asio::awaitable<bool> BinanceMarginOrder::check_api_restrictions() {
  const Json record = co_await binance_order_checks::read_api_restrictions(*this);
  if (record.is_null()) co_return false;
  // Both permissions are judged on the same record, each with its own line.
  bool is_success = true;
  if (binance_order_checks::denies(record, "enableMarginTrading")) {
    send_log(Json(std::string(conf::log_key::BINANCE_MARGIN_TRADING_NO_POWER)), std::string(), "error", nullptr,
             std::string(MARGIN_TRADING_NO_POWER_TEXT));
    is_success = false;
  }
  if (binance_order_checks::denies(record, "enableMarginBorrow")) {
    send_log(Json(std::string(conf::log_key::BINANCE_MARGIN_BORROW_NO_POWER)), std::string(), "error", nullptr,
             std::string(MARGIN_BORROW_NO_POWER_TEXT));
    is_success = false;
  }
  co_return is_success;
}

asio::awaitable<void> BinanceMarginOrder::check_open_short_balance(Value price, Value sheet, Value amount, Value trade,
                                                                   bool is_update_balance) {
  const Value trade_amount = amount.is_absent() ? cal_amount(price, sheet, trade) : amount;
  if (trade_amount.is_absent()) {
    throw LogException(
        {.log_key = std::string(conf::log_key::BALANCE_CAL_ERROR), .print_str = std::string(BALANCE_CAL_ERROR_TEXT)});
  }
  const auto reading = order_dao();
  const Json free_coin = co_await reading->get_coin_free_balance(is_update_balance);
  if (free_coin.is_null()) throw RetryException();
  std::string asset = coin_key.value_or(std::string());
  const Json borrowable = co_await reading->max_borrow(std::move(asset), is_update_balance);
  if (borrowable.is_null()) throw RetryException();
  const Value total_coin = du::add(free_coin, borrowable, places(amount_precision), true, false, true);
  if (binance_order_checks::size_decimal(trade_amount) > binance_order_checks::size_decimal(total_coin)) {
    Json params{{"now_balance", base_conf::value_json(du::digits_round(total_coin, asset_precision))},
                {"limit_balance", base_conf::value_json(du::digits_round(trade_amount, asset_precision))}};
    throw LogException({.log_key = std::string(conf::log_key::STOP_BY_BALANCE),
                        .params = std::move(params),
                        .print_str = lib::pyformat(COIN_NOT_ENOUGH_TEXT, trade_amount, coin_name, total_coin,
                                                   coin_name)});
  }
}

}  // namespace dao_v2::common::binance::v1::binance_margin_order
