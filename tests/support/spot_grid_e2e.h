// What the spot grid's end-to-end tests add to those of every strategy: the
// grid's parameters, its level records and the layout most cases start from.
// The test build of the binary cuts the engine's waits, so the grid's
// ten-second passes come every few seconds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/strategy_e2e.h"

namespace support::spot_grid_e2e {

using namespace support::strategy_e2e;

// A placement refused without an order waits half a minute before its level tries again.
inline constexpr std::chrono::milliseconds RETRY_DEADLINE = 120000ms;

// The grid of most cases: 4 arithmetic levels buying at 90, 95, 100 and 105,
// each selling one step (5) higher, with 1000 USDT.
inline Json grid_params(const Market& market, Json extra = Json::object()) {
  Json params{{"identifier", market.identifier},
              {"api_key_id", market.key},
              {"maxPrice", 110},
              {"minPrice", 90},
              {"gridNumber", 4},
              {"gridType", "1"},
              {"initCurrency", 1000},
              {"triggerType", ""}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// A command to the grid's runner, for cases that drive an engine of their own.
inline Json command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) {
  return strategy_command("gridOpen", method, strategy_id, std::move(params));
}

// The levels of a "gridInfo" record, decoded from its "orderList".
inline std::vector<Json> levels_of(const Json& info) {
  std::vector<Json> out;
  const Json decoded = lib::json_util::decode(info.value("orderList", std::string("{}")), Json::object());
  for (const auto& [id, level] : decoded.items()) out.push_back(level);
  return out;
}

// The layout at 102: buys rest at 90, 95 and 100; the level at 105 bought at
// once and sells at 110.
inline bool laid_out(const SimExchange& exchange, const Market& market) {
  return open_prices(exchange, market, "buy") == Prices{90, 95, 100} &&
         open_prices(exchange, market, "sell") == Prices{110};
}

// A pair of its own at `price` and an account of its own with `usdt`.
inline Market open_market(SimExchange& exchange, Publisher& publisher, const std::string& name, double price,
                          double usdt = 1000) {
  return strategy_e2e::open_market(exchange, publisher, name, price, usdt, "grid-");
}

class SpotGridEndToEnd : public StrategyEndToEnd {
 protected:
  SpotGridEndToEnd() : StrategyEndToEnd("gridOpen") {}

  Market market(const std::string& name, double price, double usdt = 1000) {
    return open_market(exchange(), *publisher_, name, price, usdt);
  }

  using StrategyEndToEnd::start;
  void start(const Market& m) { start(m, grid_params(m)); }

  Json last_info(const Market& m) {
    const auto all = records(host(), m.strategy_id, "gridInfo");
    return all.empty() ? Json(nullptr) : all.back();
  }
};

}  // namespace support::spot_grid_e2e
