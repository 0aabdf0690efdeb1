#include "dao_v2/common/binance/v1/binance_order_checks.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "conf/log_key.h"
#include "dao_v2/common/base_conf.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/decimal.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace dao_v2::common::binance::v1::binance_order_checks {

using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;

namespace {

constexpr std::string_view BALANCE_CAL_ERROR_TEXT = "资金计算有误";
// Both commas full-width, the second followed by a blank.
constexpr std::string_view SIZE_NOT_ENOUGH_TEXT =
    "可开仓数量不足，要求可开仓数量 >= %s， 当前可开仓数量 %s";
constexpr std::string_view FUTURES_NO_POWER_TEXT = "需要开通合约交易权限";

}  // namespace

lib::Decimal size_decimal(const Value& size) {
  const std::optional<lib::Decimal> number = lib::decimal_util::get_decimal(size);
  if (!number) throw std::invalid_argument("a size that is no number: " + size.text());
  return *number;
}

asio::awaitable<Json> read_api_restrictions(order_base::OrderBase& order) {
  for (int tries = 0; order.run_state && tries < API_RESTRICTIONS_TRIES;) {
    ++tries;
    const auto reading = order.order_dao();
    Json record = co_await reading->get_api_restrictions();
    if (!record.is_null()) co_return record;
    co_await lib::time_util::wait_for(API_RESTRICTIONS_RETRY_WAIT);
  }
  co_return nullptr;
}

bool denies(const Json& record, std::string_view key) {
  if (!record.is_object()) return false;
  const auto found = record.find(std::string(key));
  if (found == record.end()) return false;
  const Json& value = *found;
  return (value.is_boolean() && !value.get<bool>()) || (value.is_string() && value.get<std::string>() == "false");
}

asio::awaitable<void> check_open_size(future_base::FutureBase& order, Value price, Value sheet, Value amount,
                                      Value trade, bool is_update_balance, bool is_bid) {
  const Value wanted = sheet.is_absent() ? order.cal_sheet(price, amount, trade) : sheet;
  if (wanted.is_absent()) {
    // Only the short check names the pair.
    std::string trading_name = is_bid ? std::string() : order.name;
    throw LogException({.log_key = std::string(conf::log_key::BALANCE_CAL_ERROR),
                        .print_str = std::string(BALANCE_CAL_ERROR_TEXT),
                        .trading_name = std::move(trading_name)});
  }
  const Value most = co_await order.get_max_free_sheet(price, is_bid, false, is_update_balance);
  if (most.is_absent()) throw RetryException();
  if (size_decimal(most) < size_decimal(wanted)) {
    throw LogException({.log_key = std::string(conf::log_key::SIZE_NOT_ENOUGH),
                        .params = Json{{"limit_balance", lib::pyformat("%s", wanted)},
                                       {"now_balance", base_conf::value_json(most)},
                                       {"name", order.name}},
                        .print_str = lib::pyformat(SIZE_NOT_ENOUGH_TEXT, wanted, most),
                        .trading_name = order.name});
  }
}

asio::awaitable<bool> same_margin_mode(order_base::OrderBase& order) {
  const auto reading = order.order_dao();
  const Json reported = co_await reading->get_position_isolated();
  if (reported.is_null()) co_return true;
  co_return order.isolated == reported;
}

asio::awaitable<bool> check_futures_permission(order_base::OrderBase& order) {
  const Json record = co_await read_api_restrictions(order);
  if (record.is_null()) co_return false;
  if (denies(record, "enableFuturesTrading")) {
    order.send_log(Json(std::string(conf::log_key::BINANCE_FUTURES_TRADING_NO_POWER)), std::string(), "error",
                   nullptr, std::string(FUTURES_NO_POWER_TEXT));
    co_return false;
  }
  co_return true;
}

}  // namespace dao_v2::common::binance::v1::binance_order_checks
