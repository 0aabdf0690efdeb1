// The spread arbitrage between a USDT-margined contract (counted in its
// coin) and a coin-margined one (counted in the quote currency), in either
// order: rounds in quote value, the whole budget on the USDT-margined leg,
// the coin-margined leg bounded by its free margin valued at the round's
// price, both legs' contracts kept at the strategy's precision, and only the
// USDT-margined leg counted in the capital in use (futures_spread.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/futures_spread.h"
#include "lib/json.h"

namespace dao_v2::strategy::arbitrage::futures_usdt_coin {

using lib::Json;
using positive_base::OrderPtr;

class FuturesUsdtCoin : public futures_spread::FuturesSpread {
 public:
  FuturesUsdtCoin(Json params, std::weak_ptr<base_strategy::StrategyMaster> master, Json strategy_id = nullptr,
                  bool equal_amount = false);

  // The whole budget on the USDT-margined leg, "0" on the other; neither
  // leg counted in its coin: nothing written.
  asio::awaitable<void> _init_currency() override;

 protected:
  bool counts_in_coin() const override { return false; }
  double margin_value(const OrderPtr& leg, double free_margin, double price) const override;
  bool allotment_bounds(const Json& conf) const override;
  bool evens_coins() const override { return true; }
  std::int64_t sheet_places(const OrderPtr&, bool) const override { return asset_precision; }
  bool in_capital(const OrderPtr& leg) const override;
  std::vector<const char*> cleared_when_flat() const override;
};

// The contract is counted in its coin (USDT-margined).
bool counted_in_coin(const OrderPtr& leg);

}  // namespace dao_v2::strategy::arbitrage::futures_usdt_coin
