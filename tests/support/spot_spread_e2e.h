// What the end-to-end tests of the spot spread share: two spot pairs of a
// case's own on the simulated Binance spot, the primary a price reference
// (no account of the strategy trades it) and the traded one on the case's
// account, the runner's parameters, and the readers of the status record
// "spotSpreadInfo" (its figures travel as number text).
//
// The spread ratio is the primary bid over the traded bid (opening) or the
// traded ask (closing), less one; the published books stand a tick (0.01)
// either side of each pair's last trade.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/value_text.h"
#include "support/strategy_e2e.h"

namespace support::spot_spread_e2e {

using namespace support::strategy_e2e;

inline constexpr const char* STRATEGY_TYPE = "spread";
inline constexpr const char* ID_PREFIX = "ss-";
inline constexpr const char* INFO = "spotSpreadInfo";
inline constexpr const char* SYNC = "spotSpreadSync";
// How old a book the strategy still judges the spread by, on the wall
// clock, which the test build does not speed up.
inline constexpr std::chrono::milliseconds BOOK_AGE_LIMIT{1500};

// The reference pair and the traded pair of one case; the strategy id is the traded market's.
struct Pairs {
  Market primary;
  Market traded;
};

class SpotSpreadEndToEnd : public StrategyEndToEnd {
 protected:
  SpotSpreadEndToEnd() : StrategyEndToEnd(STRATEGY_TYPE, ID_PREFIX) {}

  // "<name>p" at `primary_price` and "<name>" at `traded_price`, the traded
  // account holding `usdt`.
  Pairs pairs(const std::string& name, double primary_price, double traded_price, double usdt = 1000) {
    Pairs p{market(name + "p", primary_price, 0), market(name, traded_price, usdt)};
    return p;
  }

  // Opening above 1 %, closing below 0.5 %, market orders both ways, 100 USDT;
  // `extra` adds or replaces top-level keys.
  static Json spread_params(const Pairs& p, Json extra = Json::object()) {
    Json params{{"primary", Json{{"identifier", p.primary.identifier}}},
                {"secondary", Json{{"identifier", p.traded.identifier},
                                   {"api_key_id", p.traded.key},
                                   {"openOrderType", "market"},
                                   {"closeOrderType", "market"}}},
                {"openRatio", 0.01},
                {"closeRatio", 0.005},
                {"initCurrency", 100}};
    for (const auto& [key, value] : extra.items()) params[key] = value;
    return params;
  }

  void start(const Pairs& p, const Json& params) { StrategyEndToEnd::start(p.traded, params); }

  // The first status record from frame `from` on that satisfies `match`; null when none came.
  Json wait_info(const Pairs& p, const std::function<bool(const Json&)>& match, std::size_t from = 0) {
    return wait_record(host(), p.traded.strategy_id, INFO, match, from);
  }
  Json last_info(const Pairs& p) { return last_record(host(), p.traded.strategy_id, INFO); }

  // The synchronisation records ("spotSpreadSync", every 30 s of a running
  // strategy) from frame `from` on, whatever frame carries them.
  std::vector<Json> syncs(const Pairs& p, std::size_t from = 0) {
    std::vector<Json> out;
    const auto frames = host().strategy_frames(p.traded.strategy_id, from);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].payload.value("method", Json()) == SYNC) {
        out.push_back(frames[i].payload);
      }
    }
    return out;
  }

  // The traded account's orders as "side type amount" (a market buy by value: "buy market @value").
  std::vector<std::string> placed(const Market& m) {
    std::vector<std::string> out;
    for (const SimOrder& order : orders_of(exchange(), m)) {
      std::string size = order.quote_amount > 0 ? "@" + lib::value_text::double_repr(order.quote_amount)
                                                : lib::value_text::double_repr(order.amount);
      out.push_back(order.side + " " + order.type + " " + size);
    }
    return out;
  }

  // The traded pair rises to 102, where the take-profit of a buy at 100
  // rests; the first status record from frame `from` on that holds nothing
  // (null when none came). The exchange fills the take-profit at once, while
  // the strategy learns the price from the stream: the book it holds is sent
  // already too old to judge a spread by before the rise, so the take-profit's
  // own watch books the fill, and no price from before the rise opens a buy
  // after it.
  Json take_profit_filled(const Pairs& p, std::size_t from) {
    exchange().freeze_book(p.traded.identifier, exchange().now_ms() - 2 * BOOK_AGE_LIMIT.count());
    feed_->publish();
    move(p.traded, 102);
    const Json booked = wait_info(p, [](const Json& r) { return figure(r, "openSheet") == 0; }, from);
    exchange().unfreeze_book(p.traded.identifier);
    return booked;
  }

  double coins(const Market& m) { return exchange().balance(m.coin, m.key).total; }

  std::string holdings(const Pairs& p) {
    return describe(exchange(), p.traded) + " | " + p.traded.coin + " " + std::to_string(coins(p.traded)) +
           " | last info " + text(last_info(p)) + " | told " + told(host(), p.traded.strategy_id);
  }
};

// A figure of a status record equals `expected` (to the books' 8 places).
inline bool books(const Json& info, const char* key, double expected) {
  return std::abs(figure(info, key) - expected) < 1e-8;
}

// The books after the take-profit of the 0.999 bought for 100 sold at 102:
// 101.898 in, less its fee of 0.101898 and the cost.
inline bool books_take_profit(const Json& info) {
  return books(info, "openTrade", 0) && books(info, "AllTrade", 201.898) && books(info, "win", 1.796102);
}

}  // namespace support::spot_spread_e2e
