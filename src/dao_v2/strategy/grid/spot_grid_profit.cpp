// The grid's profit figures, their yearly ratios and the profit curve.
#include <memory>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/grid_profit.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::grid::spot_grid {

using lib::number_util::plain_round;

asio::awaitable<void> SpotGrid::get_profit_data(std::optional<double> price) {
  price = grid_profit::valuation_price(*this, price);
  if (!price) co_return;

  if (now_currency.value_or(0) > 0 || !order_list.empty()) {
    const double last_currency = plain_round(now_coin.value_or(0) * *price + now_currency.value_or(0), asset_precision);
    total_profit = plain_round(last_currency - init_currency.value_or(0), asset_precision);
    float_profit = plain_round(total_profit - now_win, asset_precision);
  }
  grid_profit::set_year_ratios(*this);
}

asio::awaitable<void> SpotGrid::send_profit_info(std::optional<double> price, bool send_profit, bool send_trend) {
  auto self = shared_from_this();
  co_await grid_profit::send_profit_info(std::move(self), price, send_profit, send_trend);
}

}  // namespace dao_v2::strategy::grid::spot_grid
