#include "dao_v2/strategy/common/trigger_watch.h"

#include "lib/number_util.h"

namespace dao_v2::strategy::common::trigger_watch {

namespace {

// A known, positive price; anything else is no price.
std::optional<double> usable(const std::optional<double>& price) {
  if (price && *price > 0) return price;
  return std::nullopt;
}

// For a long position the take-profit is reached from below and the
// stop-loss from above; for a short one the other way round.
bool reached_from_below(Side side, Trigger trigger) {
  return (side == Side::long_position) == (trigger == Trigger::profit);
}

bool reaches(double price, double threshold, bool from_below) {
  return from_below ? price >= threshold : price <= threshold;
}

struct Seen {
  double price;
  Source source;
};

std::optional<Seen> first_reaching(double threshold, bool from_below, std::int64_t created_at,
                                   const MarketView& market) {
  const bool prices_current = !market.price_time || *market.price_time >= created_at;
  if (prices_current) {
    if (const auto last = usable(market.last_price); last && reaches(*last, threshold, from_below)) {
      return Seen{*last, Source::last_price};
    }
    const auto extreme = usable(from_below ? market.highest : market.lowest);
    if (extreme && reaches(*extreme, threshold, from_below)) return Seen{*extreme, Source::trade_range};
  }
  for (const auto& candle : market.candles) {
    if (candle.check_time < created_at) continue;
    const auto bound = usable(from_below ? candle.high : candle.low);
    if (bound && reaches(*bound, threshold, from_below)) return Seen{*bound, Source::candle};
  }
  return std::nullopt;
}

}  // namespace

std::string_view trigger_name(Trigger trigger) { return trigger == Trigger::profit ? "profit" : "loss"; }

double close_price(Side side, double reference, int price_precision) {
  const lib::Json priced = side == Side::long_position
                               ? lib::number_util::get_market_ask_price(reference, price_precision, CLOSE_PRICE_RATIO)
                               : lib::number_util::get_market_bid_price(reference, price_precision, CLOSE_PRICE_RATIO);
  return priced.get<double>();
}

std::optional<Fired> check(const Thresholds& thresholds, Side side, std::int64_t created_at,
                           const MarketView& market, int price_precision) {
  for (const Trigger trigger : {Trigger::profit, Trigger::loss}) {
    const auto threshold = usable(trigger == Trigger::profit ? thresholds.profit : thresholds.loss);
    if (!threshold) continue;
    const auto seen = first_reaching(*threshold, reached_from_below(side, trigger), created_at, market);
    if (seen) {
      return Fired{trigger, *threshold, seen->price, seen->source, close_price(side, *threshold, price_precision)};
    }
  }
  return std::nullopt;
}

}  // namespace dao_v2::strategy::common::trigger_watch
