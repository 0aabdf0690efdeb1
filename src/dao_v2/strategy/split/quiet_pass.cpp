/*
 * Answers three questions from state already at hand, without awaiting: whether the candles are
 * fresh, whether the pair still matches its order object, and what the exchange's time is. A
 * missing dao or context counts as not fresh, and an unavailable time gives none.
 */
#include "dao_v2/strategy/split/quiet_pass.h"

#include <cmath>

#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/market_cache.h"
#include "lib/engine_context.h"

namespace dao_v2::strategy::split::quiet_pass {

bool candles_fresh(const base_strategy::DaoPtr& dao) {
  if (!dao || !dao->engine_context()) return false;
  const auto& cache =
      lib::engine_context::slot<dao_v2::exchange::market_cache::MarketDataCache>(dao->engine_context(), "a quiet pass");
  return cache.is_kline_cache_valid(dao->identifier, dao->kline_update_interval);
}

bool pair_unchanged(const base_strategy::BaseStrategy& s) {
  if (s.resubscribe_one_order) return false;
  // Without an order object or a symbol there is nothing to compare, which counts as unchanged.
  return !s.one_order || s.symbol.is_null() || s.one_order->symbol == s.symbol;
}

std::optional<std::int64_t> now_whole_seconds(const runtime::core::Clocks& clocks, const base_strategy::DaoPtr& dao) {
  const std::optional<double> now = clocks.exchange_without_refresh(dao.get());
  if (!now) return std::nullopt;
  return static_cast<std::int64_t>(std::floor(*now));
}

}  // namespace dao_v2::strategy::split::quiet_pass
