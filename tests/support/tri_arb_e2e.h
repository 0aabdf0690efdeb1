// What the end-to-end tests of the triangular arbitrage share: per case a
// spot pair quoted in another coin (ETH/BTC unless a case names others) on a
// spot key, and the USDT perpetuals of its two coins on one futures key, so
// that the three pairs close a cycle; the runner's parameters (the spot pair
// primary, the perpetual of its coin secondary, that of its quote coin
// tertiary), the readers of the status record "triArbInfo" (its leg maps
// "primary", "secondary" and "tertiary" carry figures as number text) and of
// the strategy's logs, and what the legs hold on the exchange.
//
// The spot pair has the rules of Binance's ETHBTC (coin_quoted_pair); the
// coin's perpetual is sized in sheets of 0.1 coin, the quote coin's in
// sheets of 0.001 coin, so the two contracts' units never pass for each
// other. The spread check runs once a second and books go stale after 10 s.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/future_grid_e2e.h"
#include "support/strategy_e2e.h"

namespace support::tri_arb_e2e {

using namespace support::strategy_e2e;

inline constexpr const char* STRATEGY_TYPE = "triArb";
inline constexpr const char* ID_PREFIX = "tri-";
inline constexpr const char* INFO = "triArbInfo";
inline constexpr double COIN_SHEET = future_grid_e2e::CONTRACT_VALUE;
inline constexpr double CURRENCY_SHEET = 0.001;
inline constexpr int LEVERAGE = future_grid_e2e::LEVERAGE;

// The three legs of one case; the spot pair's strategy id is the strategy's.
struct TriLegs {
  Market spot;           // COIN/CURRENCY on the spot key
  Market coin_swap;      // COIN/USDT perpetual on the futures key
  Market currency_swap;  // CURRENCY/USDT perpetual on the same key
  std::string currency;  // the spot pair's quote coin, upper case
};

// Where each leg starts and what its account holds.
struct TriSetup {
  std::string coin = "eth";
  std::string currency = "btc";
  double spot_price = 0.05;
  double coin_price = 2000;
  double currency_price = 40000;
  double spot_coin = 0;       // coins on the spot key
  double spot_currency = 1;   // quote coins on the spot key
  double wallet = 10000;      // USDT in the futures wallet
};

// Best bids and asks of the three legs; for ETH/BTC the defaults
// 0.0499/0.05, ETH 2000/2000.2 and BTC 40000/40004.
struct TriBooks {
  double spot_bid = 0.0499, spot_ask = 0.05;
  double coin_bid = 2000, coin_ask = 2000.2;
  double currency_bid = 40000, currency_ask = 40004;
};

// A leg of the parameters: the pair, its key, its opening side, "market" prices.
inline Json leg_params(const Market& leg, const char* side, Json extra = Json::object()) {
  Json out{{"identifier", leg.identifier}, {"api_key_id", leg.key}, {"side", side}, {"priceType", "market"}};
  for (const auto& [key, value] : extra.items()) out[key] = value;
  return out;
}

// The spot leg buying the coin with its quote coin, the coin's perpetual
// selling and the quote coin's buying, counted in the quote coin; thresholds
// out of the cycle's reach, so it watches and never trades. `extra` adds or
// replaces top-level keys ("primary" and the like replace a whole leg).
inline Json tri_params(const TriLegs& legs, Json extra = Json::object()) {
  Json params{{"primary", leg_params(legs.spot, "bid")},
              {"secondary", leg_params(legs.coin_swap, "ask", Json{{"leverage", LEVERAGE}})},
              {"tertiary", leg_params(legs.currency_swap, "bid", Json{{"leverage", LEVERAGE}})},
              {"openRatio", 0.5},
              {"closeRatio", 0.5},
              {"number", 1},
              {"totalTrade", 0.1},
              {"oneTrade", 0.02},
              {"tradeUnit", legs.currency}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// The cycle the other way round: the spot leg sells the coin, the coin's
// perpetual buys and the quote coin's sells, counted in the coin, one cycle
// of 0.4 coin as the whole budget; `extra` as for tri_params.
inline Json tri_sell_params(const TriLegs& legs, Json extra = Json::object()) {
  Json params = tri_params(legs, Json{{"primary", leg_params(legs.spot, "ask")},
                                      {"secondary", leg_params(legs.coin_swap, "bid", Json{{"leverage", LEVERAGE}})},
                                      {"tertiary", leg_params(legs.currency_swap, "ask", Json{{"leverage", LEVERAGE}})},
                                      {"tradeUnit", legs.spot.coin},
                                      {"totalTrade", 0.4},
                                      {"oneTrade", 0.4}});
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

inline Json last_info(const TestHost& on, const std::string& strategy_id, std::size_t from = 0) {
  return last_record(on, strategy_id, INFO, from);
}

class TriArbEndToEnd : public StrategyEndToEnd {
 protected:
  TriArbEndToEnd() : StrategyEndToEnd(STRATEGY_TYPE) {}

  // The three pairs of `setup` at its prices, the spot pair on "key-s-" and
  // the name, both perpetuals on "key-f-" and the name at LEVERAGE, one-way.
  // A pair another case listed before is listed again at the new prices; the
  // accounts are the case's own.
  TriLegs legs(const std::string& name, const TriSetup& setup = TriSetup{}) {
    TriLegs out;
    const SimPair spot = coin_quoted_pair(setup.coin, setup.currency);
    out.spot = Market{spot.identifier, spot.coin, "key-s-" + name, ID_PREFIX + name};
    out.currency = spot.currency;
    exchange().add_pair(spot);
    exchange().set_balance(spot.coin, setup.spot_coin, out.spot.key);
    exchange().set_balance(out.currency, setup.spot_currency, out.spot.key);
    exchange().set_price(out.spot.identifier, setup.spot_price);
    publisher_->add(out.spot.identifier);

    const std::string futures_key = "key-f-" + name;
    out.coin_swap = contract(setup.coin, setup.coin_price, setup.wallet, futures_key, COIN_SHEET);
    out.currency_swap = contract(setup.currency, setup.currency_price, setup.wallet, futures_key, CURRENCY_SHEET);
    out.coin_swap.strategy_id = out.currency_swap.strategy_id = out.spot.strategy_id;
    return out;
  }

  using StrategyEndToEnd::start;
  using StrategyEndToEnd::stop;
  void start(const TriLegs& l, const Json& params) { start(l.spot, params); }
  void stop(const TriLegs& l, Json params = Json::object()) { stop(l.spot, std::move(params)); }

  // Sends the start and returns the engine's answer whatever it is; a start
  // it took is stopped after the case.
  Json create(const TriLegs& l, const Json& params) {
    const Json answer = send(command("strategy", l.spot.strategy_id, params));
    if (answer.value("success", Json()) == true) running_.push_back(l.spot.strategy_id);
    return answer;
  }
  // The host's reset command with `params`; the engine's answer.
  Json reset(const TriLegs& l, const Json& params) { return send(command("reset", l.spot.strategy_id, params)); }

  // ---- the exchange

  // Books of the three legs apart from the last trade.
  void set_books(const TriLegs& l, const TriBooks& b = TriBooks{}) {
    exchange().set_book(l.spot.identifier, b.spot_bid, b.spot_ask);
    exchange().set_book(l.coin_swap.identifier, b.coin_bid, b.coin_ask);
    exchange().set_book(l.currency_swap.identifier, b.currency_bid, b.currency_ask);
  }
  void clear_books(const TriLegs& l) {
    for (const Market* m : {&l.spot, &l.coin_swap, &l.currency_swap}) exchange().clear_book(m->identifier);
  }
  // Every order of the three legs, one a line.
  std::string orders(const TriLegs& l) {
    std::string out;
    for (const Market* m : {&l.spot, &l.coin_swap, &l.currency_swap}) {
      for (const SimOrder& o : orders_of(exchange(), *m)) {
        out += m->identifier + " " + o.side + " " + o.type + " p=" + std::to_string(o.price) +
               " a=" + std::to_string(o.amount) + " q=" + std::to_string(o.quote_amount) +
               " f=" + std::to_string(o.filled) + " cost=" + std::to_string(o.cost) + " fee=" +
               std::to_string(o.fee) + o.fee_coin + " " + o.state + "\n";
      }
    }
    return out;
  }

  // A perpetual's one-way position in sheets, a short below 0.
  double sheets(const Market& swap) { return exchange().position(swap.identifier, "both", swap.key).size; }
  double spot_coins(const TriLegs& l) { return exchange().balance(l.spot.coin, l.spot.key).total; }
  double spot_currency(const TriLegs& l) { return exchange().balance(l.currency, l.spot.key).total; }
  // Whether no leg has an order on the exchange.
  bool untouched(const TriLegs& l) {
    return orders_of(exchange(), l.spot).empty() && orders_of(exchange(), l.coin_swap).empty() &&
           orders_of(exchange(), l.currency_swap).empty();
  }
  std::string holdings(const TriLegs& l) {
    return "spot " + std::to_string(spot_coins(l)) + " " + l.spot.coin + " " + std::to_string(spot_currency(l)) + " " +
           l.currency + ", sheets " + std::to_string(sheets(l.coin_swap)) + " and " +
           std::to_string(sheets(l.currency_swap)) + "; spot: " + describe(exchange(), l.spot) +
           " coin perpetual: " + describe(exchange(), l.coin_swap) +
           " currency perpetual: " + describe(exchange(), l.currency_swap);
  }

  // ---- the host

  Json last_info(const TriLegs& l, std::size_t from = 0) {
    return tri_arb_e2e::last_info(host(), l.spot.strategy_id, from);
  }
  Json wait_info(const TriLegs& l, const std::function<bool(const Json&)>& match, std::size_t from = 0,
                 std::chrono::milliseconds limit = DEADLINE) {
    return wait_record(host(), l.spot.strategy_id, INFO, match, from, limit);
  }
  // The strategy's logs of one key ("openStart", "depth_update_timeout", ...).
  std::vector<Json> logs(const TriLegs& l, const char* log_key, std::size_t from = 0) {
    return keyed_logs(host(), l.spot.strategy_id, log_key, from);
  }
  Json wait_log(const TriLegs& l, const char* log_key, std::size_t from = 0,
                std::chrono::milliseconds limit = DEADLINE) {
    return wait_user_log(host(), l.spot.strategy_id, log_key, from, limit);
  }
  std::string told(const TriLegs& l, std::size_t from = 0) {
    return strategy_e2e::told(host(), l.spot.strategy_id, from);
  }
  Json end_report(const TriLegs& l, std::size_t from = 0) {
    return strategy_e2e::end_report(host(), l.spot.strategy_id, from);
  }

 private:
  // The USDT perpetual of `coin` on `key`, in sheets of `sheet` coin.
  Market contract(const std::string& coin, double price, double wallet, const std::string& key, double sheet) {
    Market m = future_grid_e2e::open_contract(exchange(), *publisher_, coin, price, wallet, false, key);
    SimPair pair = *exchange().pair(m.identifier);
    pair.contract_value = sheet;
    exchange().add_pair(pair);
    return m;
  }
};

}  // namespace support::tri_arb_e2e

// ---- cycles the engine opens and closes: stops, resets, faults, restarts

namespace support::tri_arb_e2e {

// The quote coin one cycle spends on the spot leg (0.4 ETH at 0.05 BTC),
// which sells 4 sheets of the coin's perpetual and buys 20 of the quote coin's.
inline constexpr double CYCLE_TRADE = 0.02;
inline constexpr double CYCLE_COIN_SHEETS = -4;
inline constexpr double CYCLE_CURRENCY_SHEETS = 20;

// The strategy opens its whole budget, one cycle, on the first pass (the
// cycle's ratio is about 0 at the legs' prices) and never closes by itself.
inline Json cycle_params(const TriLegs& legs, Json extra = Json::object()) {
  Json params = tri_params(legs, Json{{"openRatio", -0.01}, {"closeRatio", 0.01}, {"totalTrade", CYCLE_TRADE},
                                      {"oneTrade", CYCLE_TRADE}});
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// A status record whose leg maps book what the legs hold: the spot leg's
// coins (its "sheet", the amount with its fees) and both perpetuals' sheets.
inline bool books_holdings(const Json& info, double spot_coins, double coin_sheets, double currency_sheets) {
  return std::abs(leg_figure(info, "primary", "sheet") - spot_coins) < 0.00011 &&
         std::abs(leg_figure(info, "secondary", "sheet") - std::abs(coin_sheets)) < 1e-9 &&
         std::abs(leg_figure(info, "tertiary", "sheet") - std::abs(currency_sheets)) < 1e-9;
}

class TriArbCycles : public TriArbEndToEnd {
 protected:
  // The exchange holds one whole cycle on the legs.
  bool cycle_open(const TriLegs& l) {
    return sheets(l.coin_swap) == CYCLE_COIN_SHEETS && sheets(l.currency_swap) == CYCLE_CURRENCY_SHEETS &&
           spot_coins(l) > 0.39 && spot_coins(l) < 0.41;
  }
  // No leg holds anything: the spot leg's coins are all sold (dust of at most
  // one amount step aside, worth less than the pair's smallest order), both
  // positions are shut.
  bool flat(const TriLegs& l) {
    return sheets(l.coin_swap) == 0 && sheets(l.currency_swap) == 0 && spot_coins(l) < 0.0001 + 1e-12;
  }
  // Starts `params` and waits until the exchange holds the cycle and a status record books it.
  void open_cycle(const TriLegs& l, const Json& params) {
    start(l, params);
    ASSERT_TRUE(eventually([&] { return cycle_open(l); })) << holdings(l) << "; " << told(l);
    ASSERT_FALSE(wait_info(l, [&](const Json& r) { return booked(l, r); }).is_null())
        << holdings(l) << " booked " << text(last_info(l));
  }
  bool booked(const TriLegs& l, const Json& info) {
    return tri_arb_e2e::books_holdings(info, spot_coins(l), sheets(l.coin_swap), sheets(l.currency_swap));
  }
  // How many orders each leg has on the exchange, whatever became of them.
  std::vector<std::size_t> order_counts(const TriLegs& l) {
    return {orders_of(exchange(), l.spot).size(), orders_of(exchange(), l.coin_swap).size(),
            orders_of(exchange(), l.currency_swap).size()};
  }
  bool nothing_open(const TriLegs& l) {
    return orders_of(exchange(), l.spot, true).empty() && orders_of(exchange(), l.coin_swap, true).empty() &&
           orders_of(exchange(), l.currency_swap, true).empty();
  }
};

}  // namespace support::tri_arb_e2e
