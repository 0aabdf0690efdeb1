// What the end-to-end tests of the spread arbitrage share: a spot pair and
// its USD-M perpetual on one account per case (the perpetual sells to open,
// the spot leg buys), the runner's parameters, the readers of the status
// record "arbInfo" (its leg maps "primary" and "secondary" carry figures as
// number text), of the order-phase state reports and of the strategy's
// logs, and the legs' holdings on the exchange.
//
// The perpetual's sheet is 0.1 coin (see future_grid_e2e.h); the spot pair
// trades in steps of 0.001. The spread check runs once a second and books
// go stale after 10 s (5 s for a book the exchange marks "market").
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/future_grid_e2e.h"
#include "support/strategy_e2e.h"

namespace support::arbitrage_e2e {

using namespace support::strategy_e2e;

inline constexpr const char* STRATEGY_TYPE = "arb";
inline constexpr const char* ID_PREFIX = "arb-";

// The two legs of one case: the spot pair (its strategy id is the
// strategy's) and the perpetual, on the same key.
struct Legs {
  Market spot;
  Market swap;
};

// The perpetual selling as primary and the spot pair buying as secondary at
// "over" prices; `extra` adds or replaces top-level keys, `primary_extra`
// and `secondary_extra` keys of the legs.
inline Json arb_params(const Legs& legs, Json extra = Json::object(), Json primary_extra = Json::object(),
                       Json secondary_extra = Json::object()) {
  Json primary{{"identifier", legs.swap.identifier}, {"api_key_id", legs.swap.key}, {"side", "ask"}, {"priceType", "over"}};
  for (const auto& [key, value] : primary_extra.items()) primary[key] = value;
  Json secondary{{"identifier", legs.spot.identifier}, {"api_key_id", legs.spot.key}, {"side", "bid"}, {"priceType", "over"}};
  for (const auto& [key, value] : secondary_extra.items()) secondary[key] = value;
  Json params{{"primary", primary},  {"secondary", secondary}, {"openRatio", 0.5}, {"closeRatio", -0.5},
              {"number", 1},         {"totalTrade", 1000},     {"oneTrade", 100}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// The spread of two legs of their own: `sold` primary and selling at
// "over" prices, `bought` secondary and buying, opening at 1 % and closing
// at 0.5 %, with the budget `total` in rounds of `one`.
inline Json spread_params(const Market& sold, const Market& bought, double total, double one) {
  return Json{{"primary", Json{{"identifier", sold.identifier}, {"api_key_id", sold.key}, {"side", "ask"},
                               {"priceType", "over"}}},
              {"secondary", Json{{"identifier", bought.identifier}, {"api_key_id", bought.key}, {"side", "bid"},
                                 {"priceType", "over"}}},
              {"openRatio", 0.01},
              {"closeRatio", 0.005},
              {"number", 1},
              {"totalTrade", total},
              {"oneTrade", one}};
}

// The strategy of most trading cases: it opens its whole budget (500 USDT a
// leg) in one round once the perpetual stands 1 % or more above spot, and
// closes it all once the spread is 0.5 % or less.
inline Json cycle_params(const Legs& legs, Json extra = Json::object()) {
  Json params = arb_params(legs, Json{{"openRatio", 0.01}, {"closeRatio", 0.005}, {"oneTrade", 1000}});
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// The same strategy with its legs named the other way round: the spot pair
// primary and buying, the perpetual secondary and selling. Its ratios are
// then the spot price over the perpetual's, so the caller gives it ratios of
// that sign.
inline Json named_the_other_way(Json params) {
  std::swap(params["primary"], params["secondary"]);
  params["primary"]["side"] = "bid";
  params["secondary"]["side"] = "ask";
  return params;
}

inline Json last_info(const TestHost& on, const std::string& strategy_id, std::size_t from = 0) {
  return last_record(on, strategy_id, "arbInfo", from);
}

// The strategy's logs of one key ("ratio", "openStart", "depth_update_timeout", ...).
inline std::vector<Json> arb_logs(const TestHost& on, const std::string& strategy_id, const char* log_key,
                                  std::size_t from = 0) {
  return keyed_logs(on, strategy_id, log_key, from);
}

class ArbEndToEnd : public StrategyEndToEnd {
 protected:
  ArbEndToEnd() : StrategyEndToEnd(STRATEGY_TYPE) {}

  // The spot pair and the perpetual of `name` at `price`, on one key with
  // `usdt` on spot and in the futures wallet each. The spot pair takes no
  // order under 5 USDT, as the venue's filter.
  Legs legs(const std::string& name, double price, double usdt = 10000) {
    const Market spot = open_market(exchange(), *publisher_, name, price, usdt, ID_PREFIX);
    SimPair spot_pair = *exchange().pair(spot.identifier);
    spot_pair.cost_min = 5;
    exchange().add_pair(spot_pair);
    Market swap = future_grid_e2e::open_contract(exchange(), *publisher_, name, price, usdt);
    swap.strategy_id = spot.strategy_id;
    return {spot, swap};
  }

  using StrategyEndToEnd::start;
  using StrategyEndToEnd::stop;
  void start(const Legs& l, const Json& params) { start(l.spot, params); }
  void stop(const Legs& l, Json params = Json::object()) { stop(l.spot, std::move(params)); }

  // The runner's last report of a run that ended by itself from frame `from`
  // on: "processStop" or "processError"; null when none came in time.
  Json end_report(const std::string& strategy_id, std::size_t from = 0) {
    return strategy_e2e::end_report(host(), strategy_id, from);
  }

  // A strategy on legs of its own that never trades and sends a hit record
  // each pass of its spread check: cases that expect nothing to happen wait
  // for its passes rather than for a time.
  Legs start_clock(const std::string& name) {
    const Legs clock = legs(name, 100);
    start(clock, arb_params(clock, Json{{"openRatio", -0.5}, {"closeRatio", -0.9}, {"number", 1000000000}}));
    EXPECT_FALSE(wait_log(clock, "ratio").is_null()) << "the clock does not tick";
    return clock;
  }
  // `count` passes of the clock from now on.
  bool passes_go_by(const Legs& clock, std::size_t count = 4) {
    const std::size_t from = host().frame_count();
    return eventually([&] { return logs(clock, "ratio", from).size() >= count; });
  }

  // A reset `bad` of `l` that names `bad_key` is refused and leaves both
  // legs without orders for some passes of `clock`; then the reset `good`
  // is applied and the next round opens. Answers the frame count from just
  // before the good reset.
  std::size_t reset_refused_then_applied(const Legs& l, const Legs& clock, const Json& bad, const char* bad_key,
                                         const Json& good) {
    const Json refused = send(command("reset", l.spot.strategy_id, bad));
    EXPECT_NE(refused.value("success", Json()), true) << text(refused);
    EXPECT_NE(text(refused).find(bad_key), std::string::npos) << text(refused);
    EXPECT_TRUE(passes_go_by(clock, 3));
    EXPECT_TRUE(orders_of(exchange(), l.spot).empty()) << told(l);
    EXPECT_TRUE(orders_of(exchange(), l.swap).empty()) << told(l);
    const std::size_t from = host().frame_count();
    const Json applied = send(command("reset", l.spot.strategy_id, good));
    EXPECT_EQ(applied.value("success", Json()), true) << text(applied);
    EXPECT_FALSE(wait_log(l, "openFinish", from, std::chrono::milliseconds(60000)).is_null()) << told(l, from);
    return from;
  }

  // ---- the exchange

  // A spot pair like `like` on an account of its own ("key-" and `name`)
  // holding `quote` of its quote currency: `coin` against `currency` at `price`.
  Market spot_pair_like(const Market& like, const std::string& name, const std::string& coin,
                        const std::string& currency, double price, double quote) {
    SimPair pair = *exchange().pair(like.identifier);
    std::string lower;
    for (char c : coin + "_" + currency) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pair.identifier = lower + ":binance";
    pair.symbol = coin + currency;
    pair.coin = coin;
    pair.currency = currency;
    const Market m = list_market(exchange(), *publisher_, pair, name, price, 0, ID_PREFIX);
    exchange().set_balance(currency, quote, m.key);
    return m;
  }
  // A USD-M perpetual "<name>_usdt_swap:binance" of sheets of 0.1 coin, its
  // pair naming `coin_type` as its coin's type, at `price`, on the account
  // "key-" and the name with `usdt` in the futures wallet.
  Market usdt_contract(const std::string& name, double price, const std::string& coin_type, double usdt) {
    Market m = future_grid_e2e::open_contract(exchange(), *publisher_, name, price, usdt);
    SimPair pair = *exchange().pair(m.identifier);
    pair.base_coin_type = coin_type;
    exchange().add_pair(pair);
    m.strategy_id = ID_PREFIX + name;
    return m;
  }
  // The orders the exchange holds for `m`'s account and pair: side and size
  // filled, with `with_value` its value too.
  std::vector<std::string> filled_orders(const Market& m, bool with_value = false) {
    std::vector<std::string> out;
    for (const auto& o : exchange().account_orders(m.key, m.identifier, false)) {
      out.push_back(o.side + " " + text(Json(o.filled)) + (with_value ? " for " + text(Json(o.cost)) : ""));
    }
    return out;
  }

  // The perpetual's position in sheets, a short below 0.
  double short_size(const Legs& l) { return exchange().position(l.swap.identifier, "both", l.swap.key).size; }
  double coins(const Legs& l) { return exchange().balance(l.spot.coin, l.spot.key).total; }
  // Both legs hold about `value` USDT each (within a fifth).
  bool both_worth(const Legs& l, double value) {
    const double swap_price = exchange().price(l.swap.identifier).value_or(0);
    const double spot_price = exchange().price(l.spot.identifier).value_or(0);
    const double swap_value = std::abs(short_size(l)) * future_grid_e2e::CONTRACT_VALUE * swap_price;
    const double spot_value = coins(l) * spot_price;
    return short_size(l) < 0 && std::abs(swap_value - value) < value / 5 && std::abs(spot_value - value) < value / 5;
  }
  bool flat(const Legs& l) { return short_size(l) == 0 && coins(l) < 0.001; }
  std::string holdings(const Legs& l) {
    return "short " + std::to_string(short_size(l)) + " coins " + std::to_string(coins(l)) + "; perpetual: " +
           describe(exchange(), l.swap) + " spot: " + describe(exchange(), l.spot);
  }

  // ---- the host

  Json last_info(const Legs& l, std::size_t from = 0) { return arbitrage_e2e::last_info(host(), l.spot.strategy_id, from); }
  Json wait_info(const Legs& l, const std::function<bool(const Json&)>& match, std::size_t from = 0,
                 std::chrono::milliseconds limit = DEADLINE) {
    return wait_record(host(), l.spot.strategy_id, "arbInfo", match, from, limit);
  }
  std::vector<Json> logs(const Legs& l, const char* log_key, std::size_t from = 0) {
    return arb_logs(host(), l.spot.strategy_id, log_key, from);
  }
  // The order-phase state reports ({"state": "start"} or "finish", with the
  // host channel's "time" in milliseconds) from frame `from` on.
  std::vector<Json> state_reports(const Legs& l, std::size_t from = 0) {
    return records(host(), l.spot.strategy_id, "state", from);
  }
  // Just the states of those reports.
  std::vector<std::string> states_of(const Legs& l, std::size_t from = 0) { return phase_states(state_reports(l, from)); }
  // The keys of the strategy's logs from frame `from` on, for failure messages.
  std::string told(const Legs& l, std::size_t from = 0) {
    return strategy_e2e::told(host(), l.spot.strategy_id, from, "ratio");
  }
  // The first log of the key from frame `from` on; null when none came in time.
  Json wait_log(const Legs& l, const char* log_key, std::size_t from = 0, std::chrono::milliseconds limit = DEADLINE) {
    return wait_user_log(host(), l.spot.strategy_id, log_key, from, limit);
  }
};

// A status record whose legs book what the exchange holds for them: the
// contract leg's sheets are the short position, the spot leg's coins (amount
// and fee) are the balance. The contract is the primary leg unless the legs
// were named the other way round.
inline bool books_holdings(const Json& info, double short_sheets, double coins, bool other_way = false) {
  const char* contract = other_way ? "secondary" : "primary";
  const char* spot = other_way ? "primary" : "secondary";
  const double booked_sheets = leg_figure(info, contract, "sheet");
  const double booked_coins = leg_figure(info, spot, "amount") + leg_figure(info, spot, "fee");
  return std::abs(booked_sheets - std::abs(short_sheets)) < 1e-9 && std::abs(booked_coins - coins) < 0.0011;
}

}  // namespace support::arbitrage_e2e
