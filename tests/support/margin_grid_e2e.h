// What the margin grid's end-to-end tests add to the spot grid's: a pair
// whose account holds its quote in the margin wallet (cross, or the pair's
// isolated one), the start parameters with the trade type "margin", and the
// wallet under whose name the exchange files the grid's orders.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/spot_grid_e2e.h"

namespace support::margin_grid_e2e {

using namespace support::spot_grid_e2e;

// The pair's venue symbol, the name of its isolated wallet.
inline std::string symbol_of(const Market& m) { return m.coin + "USDT"; }
// The market as the exchange files the wallet's orders: under the wallet's name.
inline Market wallet(const Market& m, bool isolated = false) {
  Market w = m;
  w.key = SimExchange::margin_wallet(m.key, isolated ? symbol_of(m) : std::string());
  return w;
}
// The grid of most cases (grid_params) on the margin account.
inline Json margin_params(const Market& m, Json extra = Json::object()) {
  extra["trade_type"] = "margin";
  return grid_params(m, std::move(extra));
}

// For a case with an engine of its own: a pair of its own at `price` on
// `exchange`, with `usdt` in the account's cross margin wallet.
inline Market open_margin_market(SimExchange& exchange, Publisher& publisher, const std::string& name, double price,
                                 double usdt = 1000) {
  const Market m = open_market(exchange, publisher, name, price, 0);
  exchange.set_margin_balance("USDT", usdt, m.key, "");
  return m;
}

class MarginGridEndToEnd : public SpotGridEndToEnd {
 protected:
  // A pair of its own at `price`, and `usdt` in the account's margin wallet
  // (its isolated wallet of the pair with `isolated`); the spot wallet is empty.
  Market margin_market(const std::string& name, double price, double usdt = 1000, bool isolated = false) {
    Market m = market(name, price, 0);
    exchange().set_margin_balance("USDT", usdt, m.key, isolated ? symbol_of(m) : std::string());
    return m;
  }
  void start_margin(const Market& m, Json extra = Json::object()) { start(m, margin_params(m, std::move(extra))); }
  // The start command's answer for a grid that must not start.
  Json refused_start(const Market& m, Json params) { return send(command("strategy", m.strategy_id, std::move(params))); }

  // No order of the wallet borrowed or repaid, and nothing is owed.
  void expect_no_borrowing(const Market& m, bool isolated = false) {
    const std::string symbol = isolated ? symbol_of(m) : std::string();
    for (const SimOrder& order : orders_of(exchange(), wallet(m, isolated))) {
      EXPECT_TRUE(order.side_effect.empty() || order.side_effect == "NO_SIDE_EFFECT") << order.side_effect;
    }
    EXPECT_EQ(exchange().margin_asset("USDT", m.key, symbol).borrowed, 0);
    EXPECT_EQ(exchange().margin_asset(m.coin, m.key, symbol).borrowed, 0);
  }
};

}  // namespace support::margin_grid_e2e
