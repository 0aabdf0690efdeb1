// The USDT-to-coin futures spread's own rules over the futures spread body.
#include "dao_v2/strategy/arbitrage/futures_usdt_coin.h"

#include <utility>

#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"

namespace dao_v2::strategy::arbitrage::futures_usdt_coin {

namespace f = positive_spot_future::figures;

bool counted_in_coin(const OrderPtr& leg) { return leg && leg->unit_key && leg->unit_key == leg->coin_key; }

FuturesUsdtCoin::FuturesUsdtCoin(Json params_, std::weak_ptr<base_strategy::StrategyMaster> master_,
                                 Json strategy_id_, bool equal_amount)
    : FuturesSpread(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  is_equal_amount = equal_amount;
}

asio::awaitable<void> FuturesUsdtCoin::_init_currency() {
  if (counted_in_coin(primary_order)) {
    primary_config["currency"] = arbitrage_base::number_text(total_trade);
    secondary_config["currency"] = "0";
  } else if (counted_in_coin(secondary_order)) {
    primary_config["currency"] = "0";
    secondary_config["currency"] = arbitrage_base::number_text(total_trade);
  }
  co_return;
}

double FuturesUsdtCoin::margin_value(const OrderPtr& leg, double free_margin, double price) const {
  // A coin-margined leg's margin is held in the coin.
  const bool coin_margined = leg->unit_key && leg->unit_key == leg->currency_key;
  return coin_margined ? free_margin * price : free_margin;
}

bool FuturesUsdtCoin::allotment_bounds(const Json& conf) const { return f::read(conf, "currency") > 0; }

bool FuturesUsdtCoin::in_capital(const OrderPtr& leg) const { return counted_in_coin(leg); }

std::vector<const char*> FuturesUsdtCoin::cleared_when_flat() const {
  return {"trade", "amount", "sheet", "showCost", "showAmount", "closeAmount", "closeTrade", "closePrice"};
}

}  // namespace dao_v2::strategy::arbitrage::futures_usdt_coin
