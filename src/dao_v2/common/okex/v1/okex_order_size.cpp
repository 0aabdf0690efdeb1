// The OKX opening checks and largest sizes against the exchange's own figure.
#include "dao_v2/common/okex/v1/okex_order_size.h"

#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/pyformat.h"

namespace dao_v2::common::okex::v1::okex_order_size {

namespace du = lib::decimal_util;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;

namespace {

constexpr std::string_view SIZE_CAL_ERROR_TEXT = "资金计算有误";
constexpr std::string_view SIZE_NOT_ENOUGH_TEXT = "可开仓数量不足，要求可开仓数量 >= %s， 当前可开仓数量 %s";

}  // namespace

asio::awaitable<Json> max_open_size(OrderBase& order, Value price, bool is_bid, bool is_update) {
  const std::shared_ptr<dao_v2::exchange::base::BaseDao> reading = order.order_dao();
  const Json at = base_conf::value_json(price);
  if (is_bid) {
    Json limit = co_await reading->max_buy(at, is_update);
    co_return limit;
  }
  Json limit = co_await reading->max_sell(at, is_update);
  co_return limit;
}

asio::awaitable<void> check_open_size(OrderBase& order, Value price, Value sheet, Value amount, Value trade,
                                      bool is_update_balance, bool is_bid, std::string trading_name) {
  // A size of 0 is a size: only an absent one is converted.
  Value open_sheet = sheet.is_absent() ? order.cal_sheet(price, amount, trade) : std::move(sheet);
  const std::optional<lib::Decimal> need = du::get_decimal(open_sheet);
  if (!need) {
    throw LogException({.log_key = std::string(conf::log_key::BALANCE_CAL_ERROR),
                        .print_str = std::string(SIZE_CAL_ERROR_TEXT),
                        .trading_name = trading_name});
  }
  const Json limit = co_await max_open_size(order, std::move(price), is_bid, is_update_balance);
  if (limit.is_null()) throw RetryException();
  // A figure that is no number is no figure either.
  const std::optional<lib::Decimal> most = du::get_decimal(limit);
  if (!most) throw RetryException();
  if (*most < *need) {
    throw LogException(
        {.log_key = std::string(conf::log_key::SIZE_NOT_ENOUGH),
         .params =
             Json{{"limit_balance", lib::pyformat("%s", open_sheet)}, {"now_balance", limit}, {"name", order.name}},
         .print_str = lib::pyformat(SIZE_NOT_ENOUGH_TEXT, open_sheet, limit),
         .trading_name = trading_name});
  }
}

}  // namespace dao_v2::common::okex::v1::okex_order_size
