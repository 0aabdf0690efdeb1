// The take-profit and stop-loss watch of a held position: which threshold the
// market has reached and at what price its market close is sent.
//
// The caller gives the thresholds, the side of the position, the time the
// position was created and the market data of the pass; the watch keeps no
// state. Tests are inclusive (a price on the threshold fires it), the
// take-profit is tested first and wins when both are reached in one pass, and
// a price of 0 or less is no price (a candle low of 0 fires no stop-loss).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dao_v2/exchange/market_cache.h"

namespace dao_v2::strategy::common::trigger_watch {

using dao_v2::exchange::market_cache::ServerKlineCandle;

// The share a market close is priced away from its reference, so that it
// fills at once: below for a sale, above for a purchase.
inline constexpr double CLOSE_PRICE_RATIO = 0.003;

// Long: bought, closed by selling. Short: sold, closed by buying.
enum class Side { long_position, short_position };

enum class Trigger { profit, loss };

// "profit" or "loss".
std::string_view trigger_name(Trigger trigger);

// A threshold of 0 or less, or absent, is not watched.
struct Thresholds {
  std::optional<double> profit;
  std::optional<double> loss;
};

// What the market showed on one pass. The latest price and the trade range
// count when their time is absent or not before the creation; candles count
// when their time is not before the creation.
struct MarketView {
  std::optional<double> last_price;
  std::optional<double> highest;  // highest trade since the previous pass
  std::optional<double> lowest;   // lowest trade since the previous pass
  std::optional<std::int64_t> price_time;  // seconds, on the creation's clock
  std::span<const ServerKlineCandle> candles;
};

// Where the reaching price was seen.
enum class Source { last_price, trade_range, candle };

struct Fired {
  Trigger trigger;
  double threshold;     // the threshold that was reached
  double seen_price;    // the market price that reached it
  Source source;
  double close_price;   // the threshold priced for a market close, at the pair's step
};

// The first threshold the market reached, or absent. `created_at` is in the
// seconds of `MarketView::price_time` and the candles' "check_time";
// `price_precision` is the pair's number of price decimals.
std::optional<Fired> check(const Thresholds& thresholds, Side side, std::int64_t created_at,
                           const MarketView& market, int price_precision);

// The price of a market close from `reference`: × (1 − 0.003) for closing a
// long, × (1 + 0.003) for closing a short, rounded to `price_precision`
// decimals.
double close_price(Side side, double reference, int price_precision);

}  // namespace dao_v2::strategy::common::trigger_watch
