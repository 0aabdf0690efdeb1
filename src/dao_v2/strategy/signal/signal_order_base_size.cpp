// A trigger's order price from its price type (the set limit price, the last
// price, or `queue` steps behind the best own-side price, rounded away from
// the other side) and its size from the quantity or the value per trigger.
// Neither raises for a gap in its inputs: it answers none after a log line.
#include <exception>

#include "conf/constant_config.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::signal::signal_order_base {

namespace cc = conf::constant_config;
namespace du = lib::decimal_util;

namespace {

std::optional<int> places_of(const std::optional<std::int64_t>& places) {
  if (!places) return std::nullopt;
  return static_cast<int>(*places);
}

std::optional<double> number_of(const du::Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}

}  // namespace

asio::awaitable<std::optional<double>> SignalOrderBase::get_price() {
  if (account) return account->order_price();
  return own_price();
}

asio::awaitable<std::optional<double>> SignalOrderBase::own_price() {
  const auto self = shared_from_this();
  if (price_type == cc::ORDER_TYPE_LIMIT) {
    if (price <= 0) {
      log_info(lib::pyformat("价格设置有误 %s", price), true, true);
      co_return std::nullopt;
    }
    co_return number_of(du::digits_round(price, places_of(one_order->price_precision)));
  }
  co_await wait_for_latest_price();
  const std::optional<double> last = last_ticker_price;
  if (!last) {
    log_info("当前市场价格为空", true);
    co_return std::nullopt;
  }
  const std::optional<int> places = places_of(one_order->price_precision);
  if (price_type != cc::ORDER_TYPE_QUEUE) co_return number_of(du::digits_round(*last, places));
  const double step = queue > 0 ? queue * one_order->price_lot.value_or(0) : 0;
  if (side == cc::SIDE_BID) {
    std::optional<double> best = one_dao->get_bid_price();
    if (!best) {
      best = last;
      log_info("买一价为空，使用当前市场价格", true);
    }
    co_return number_of(du::digits_down(*best - step, places));
  }
  std::optional<double> best = one_dao->get_ask_price();
  if (!best) {
    best = last;
    log_info("卖一价为空，使用当前市场价格", true);
  }
  co_return number_of(du::digits_up(*best + step, places));
}

asio::awaitable<std::pair<std::optional<double>, std::optional<double>>> SignalOrderBase::get_sheet(
    double order_price, std::string) {
  std::pair<std::optional<double>, std::optional<double>> size;
  try {
    if (total_sheet > 0) {
      const std::optional<std::int64_t> places = one_order->amount_precision;
      const double sheet = places ? lib::number_util::digits_down(total_sheet, static_cast<int>(*places)) : total_sheet;
      size = {sheet, number_of(one_order->cal_trade(order_price, sheet))};
    } else if (total_settle_trade > 0) {
      size = {number_of(one_order->cal_sheet(order_price, nullptr, total_settle_trade, true)), total_settle_trade};
    }
  } catch (const std::exception& e) {
    log_info("计算下单数量异常: " + lib::exception_util::get_msg(e));
    size = {std::nullopt, std::nullopt};
  }
  co_return size;
}

}  // namespace dao_v2::strategy::signal::signal_order_base
