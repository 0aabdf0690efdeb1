// The profit curve and the yearly figures of a strategy.
#include <cmath>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/profit_curve.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::base_strategy {

namespace {

double figure(const Json& value) { return lib::number_util::get_number(value).value_or(0.0); }

}  // namespace

asio::awaitable<void> BaseStrategy::add_win_ratio() {
  // The curve runs on the exchange's clock, the one its prices carry.
  const double exchange_now = co_await core.clocks.exchange(one_dao);
  const auto now = static_cast<std::int64_t>(std::floor(exchange_now));
  profit_curve::Curve curve{std::move(win_percent_list), win_percent_interval, start_time};
  profit_curve::add_point(curve, now, figure(total_profit), figure(init_currency), win_percent_interval_list,
                          win_percent_max_number);
  win_percent_list = std::move(curve.points);
  win_percent_interval = curve.interval;
  start_time = curve.start_time;
}

asio::awaitable<void> BaseStrategy::cal_year_profit_ratio() {
  total_year_profit_ratio = 0;
  dca_year_profit_ratio = 0;
  float_year_profit_ratio = 0;
  if (!start_time) co_return;
  const auto now = core.clocks.wall_seconds();
  const double capital = figure(init_currency);
  total_year_profit_ratio = profit_curve::year_ratio(figure(total_profit), capital, now, *start_time);
  dca_year_profit_ratio = profit_curve::year_ratio(figure(win), capital, now, *start_time);
  float_year_profit_ratio = profit_curve::year_ratio(figure(float_profit), capital, now, *start_time);
}

}  // namespace dao_v2::strategy::base_strategy
