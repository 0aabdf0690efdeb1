// What the hedged grid's end-to-end tests share: one key on Binance spot and
// USD-M, a spot pair (prices of 2 places, amounts of 4, no order under 5
// USDT) and its perpetual (one coin a sheet, sizes of 3 places, no order
// under 5 USDT) per case, the grid's parameters ("spot" and "future" legs
// beside the grid's own), and the readers of its status record
// ("hedgedGridInfo"), its level reports ("hedgedGridOrderInfo") and its
// warnings ("hedgedGridWarning").
//
// One engine serves a suite; each case trades its own two pairs on its own
// key, so the position and balance replies, shared per API key in the
// engine, never mix two cases. Cases wait for what the engine sends or the
// exchange holds, each within a bound, never for a fixed time.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json_util.h"
#include "support/strategy_e2e.h"

namespace support::hedged_grid_e2e {

using namespace support::strategy_e2e;
using support::SimFundingEntry;
using support::SimPair;

// Whether the shipped engine builds the hedged grid: while it does not, the
// runner refuses "hedgedGrid" and every case of the suites is skipped
// ("class not built yet"), so that the tree stays green.
inline constexpr bool HEDGED_GRID_BUILT = true;

inline constexpr const char* STRATEGY_TYPE = "hedgedGrid";
inline constexpr const char* INFO = "hedgedGridInfo";
inline constexpr const char* ORDER_INFO = "hedgedGridOrderInfo";
inline constexpr const char* WARNING = "hedgedGridWarning";
inline constexpr int LEVERAGE = 2;

// The grid of most cases: 4 arithmetic levels from 1800 to 2200, buying at
// 1800, 1900, 2000 and 2100 and each selling 100 higher, with 1000 USDT.
// The largest minimum of either leg is the perpetual's 0.003 coin at 1800
// (5 USDT, rounded up to its step); twice that at every level costs 46.8,
// so 1000 USDT buy 0.1282 coin a level on spot, 0.128 on the perpetual's
// step: the one amount of both legs.
inline constexpr double GRID_AMOUNT = 0.128;

// One hedged grid of a case: the spot pair and the perpetual on one key, one strategy id.
struct HedgedMarket {
  Market spot;
  Market future;
  const std::string& key() const { return spot.key; }
  const std::string& strategy_id() const { return spot.strategy_id; }
};

// What a case's account and pairs start with.
struct HedgedAccount {
  double usdt = 1000;          // the spot wallet
  double futures_usdt = 1000;  // the USD-M wallet
  double funding_rate = 0.0001;
  bool hedge_mode = true;    // the USD-M account's position mode
  int future_price_places = 2;
  bool buy_fee_in_quote = false;  // spot buys pay their fee in USDT, not in the coin
};

inline Json leg(const Market& m, Json extra = Json::object()) {
  Json out{{"identifier", m.identifier}, {"api_key_id", m.key}};
  for (const auto& [key, value] : extra.items()) out[key] = value;
  return out;
}

// The grid of most cases (above) on `h`, with `extra` over it.
inline Json hedged_params(const HedgedMarket& h, Json extra = Json::object()) {
  Json params{{"spot", leg(h.spot)},
              {"future", leg(h.future, Json{{"leverage", LEVERAGE}})},
              {"maxPrice", 2200},
              {"minPrice", 1800},
              {"gridNumber", 4},
              {"gridType", "1"},
              {"initCurrency", 1000},
              {"triggerType", ""}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

inline Json hedged_command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) {
  return strategy_command(STRATEGY_TYPE, method, strategy_id, std::move(params));
}

// The spot pair "<name>_usdt:binance" and the perpetual "<name>_usdt_swap:binance"
// of the coin NAME at `price`, on the key "key-hg-<name>" with `account`;
// the strategy id is "hgrid-<name>".
inline HedgedMarket open_hedged(SimExchange& exchange, Publisher& publisher, const std::string& name, double price,
                                const HedgedAccount& account = {}) {
  std::string coin;
  for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string key = "key-hg-" + name;
  const std::string id = "hgrid-" + name;
  SimPair spot;
  spot.identifier = name + "_usdt:binance";
  spot.symbol = coin + "USDT";
  spot.coin = coin;
  spot.currency = "USDT";
  spot.price_precision = 2;
  spot.amount_precision = 4;
  spot.amount_min = 0.0001;
  spot.cost_min = 5;
  SimPair swap = spot;
  swap.identifier = name + "_usdt_swap:binance";
  swap.trade_type = "swap";
  swap.contract_value = 1;
  swap.amount_precision = 3;
  swap.amount_min = 0.001;
  swap.price_precision = account.future_price_places;
  swap.price_min = std::pow(10.0, -account.future_price_places);
  swap.maker_fee = 0.0002;
  swap.taker_fee = 0.0005;
  swap.funding_rate = account.funding_rate;
  exchange.add_pair(spot);
  exchange.add_pair(swap);
  exchange.set_balance("USDT", account.usdt, key);
  exchange.set_futures_balance("USDT", account.futures_usdt, key);
  exchange.set_leverage(swap.identifier, LEVERAGE, key);
  exchange.set_hedge_mode(account.hedge_mode, key);
  exchange.set_buy_fee_in_quote(account.buy_fee_in_quote, key);
  exchange.set_price(spot.identifier, price);
  exchange.set_price(swap.identifier, price);
  publisher.add(spot.identifier);
  publisher.add(swap.identifier);
  return HedgedMarket{Market{spot.identifier, coin, key, id}, Market{swap.identifier, coin, key, id}};
}

// ---- the records

// The levels of a status record, decoded from its "orderList", in its order.
inline std::vector<Json> levels_of(const Json& info) {
  std::vector<Json> out;
  const Json book = json_member(info, "orderList");
  for (const auto& [id, level] : book.items()) out.push_back(level);
  return out;
}

inline std::set<std::string> level_ids(const Json& info) {
  std::set<std::string> out;
  for (const Json& level : levels_of(info)) out.insert(level.value("id", std::string()));
  return out;
}

// A level's short-key figure ("s_bp", "s_ala", ...): 0 when the record leaves it out, as it does a default.
inline double level_figure(const Json& level, const char* key) {
  const double value = figure(level, key);
  return std::isnan(value) ? 0 : value;
}

// The level of a status record whose buy price is `bid`; null when none.
inline Json level_at(const Json& info, double bid) {
  for (const Json& level : levels_of(info)) {
    if (std::abs(level_figure(level, "s_bp") - bid) < 1e-9) return level;
  }
  return nullptr;
}

// The 50 keys of the status record, in their order.
inline const std::vector<std::string>& info_keys() {
  static const std::vector<std::string> keys = {
      "spot",          "future",          "identifier",           "maxPrice",          "minPrice",
      "initMaxPrice",  "initMinPrice",    "gridNumber",           "initNumber",        "gridType",
      "sellWhenStopped", "initCurrency",  "nowCurrency",          "originalCurrency",  "currencyUsed",
      "openNumber",    "finishNumber",    "createTime",           "startTime",         "stopTime",
      "isEqualAmount", "gridOpenAmount",  "gridOpenTrade",        "orderIndex",        "requestIndex",
      "initPosition",  "initPrice",       "gridProfit",           "totalProfit",       "floatProfit",
      "fundProfit",    "fundTime",        "spotProfit",           "futureProfit",      "totalYearProfitRatio",
      "gridYearProfitRatio", "floatYearProfitRatio", "isInit",    "finishTimeList",    "triggerType",
      "triggerPrice",  "isTriggered",     "profitPrice",          "lossPrice",         "limitOrderNumber",
      "winPercentInterval", "winPercentList", "updateTime",       "strategyStatus",    "orderList"};
  return keys;
}

// ---- what the exchange holds for the two legs

// The open orders of a leg as (side, position side, price, amount), sorted, for exact comparisons.
struct Placed {
  std::string side;
  std::string position_side;
  std::string type;
  double price = 0;
  double amount = 0;
  bool operator<(const Placed& o) const {
    return std::tie(side, position_side, type, price, amount) < std::tie(o.side, o.position_side, o.type, o.price, o.amount);
  }
  bool operator==(const Placed& o) const = default;
};
inline std::multiset<Placed> open_placed(const SimExchange& exchange, const Market& m) {
  std::multiset<Placed> out;
  for (const SimOrder& order : orders_of(exchange, m, true)) {
    out.insert(Placed{order.side, order.position_side, order.type, order.price, order.amount});
  }
  return out;
}
inline std::string describe_both(const SimExchange& exchange, const HedgedMarket& h) {
  std::string out = "spot: " + describe(exchange, h.spot) + " | perpetual: ";
  for (const SimOrder& order : orders_of(exchange, h.future)) {
    out += order.side + "/" + order.position_side + " " + order.type + " " + std::to_string(order.price) + " x " +
           std::to_string(order.amount) + " " + order.state + "; ";
  }
  return out;
}

// The short the account holds on the perpetual, in coins (sheets of one coin).
inline double short_held(const SimExchange& exchange, const HedgedMarket& h) {
  if (exchange.hedge_mode(h.key())) return exchange.position(h.future.identifier, "short", h.key()).size;
  return -exchange.position(h.future.identifier, "both", h.key()).size;
}

// ---- the suites' fixture

class HedgedGridEndToEnd : public StrategyEndToEnd {
 protected:
  HedgedGridEndToEnd() : StrategyEndToEnd(STRATEGY_TYPE) {}

  // No engine while the class is missing: every case is skipped.
  static void SetUpTestSuite() {
    if (HEDGED_GRID_BUILT) StrategyEndToEnd::SetUpTestSuite();
  }
  void SetUp() override {
    if (!HEDGED_GRID_BUILT) GTEST_SKIP() << "class not built yet";
    StrategyEndToEnd::SetUp();
  }
  void TearDown() override {
    if (HEDGED_GRID_BUILT) StrategyEndToEnd::TearDown();
  }

  HedgedMarket hedged(const std::string& name, double price, const HedgedAccount& account = {}) {
    return open_hedged(exchange(), *publisher_, name, price, account);
  }
  void start_grid(const HedgedMarket& h, Json extra = Json::object()) {
    StrategyEndToEnd::start(h.spot, hedged_params(h, std::move(extra)));
  }
  // The start command's answer for a grid that must not start.
  Json refused_start(const HedgedMarket& h, const Json& params) {
    return send(command("strategy", h.strategy_id(), params));
  }
  void move_both(const HedgedMarket& h, double price) {
    exchange().set_price(h.spot.identifier, price);
    exchange().set_price(h.future.identifier, price);
  }

  Json wait_info(const HedgedMarket& h, const std::function<bool(const Json&)>& match, std::size_t from = 0,
                 std::chrono::milliseconds limit = DEADLINE) {
    return wait_record(host(), h.strategy_id(), INFO, match, from, limit);
  }
  Json wait_order_info(const HedgedMarket& h, const std::function<bool(const Json&)>& match, std::size_t from = 0) {
    return wait_record(host(), h.strategy_id(), ORDER_INFO, match, from);
  }
  Json last_info(const HedgedMarket& h) { return last_record(host(), h.strategy_id(), INFO); }

  // The layout of the grid of most cases at 1950: spot buys of GRID_AMOUNT
  // rest at 1900 and 1800 only, nothing on the perpetual.
  bool laid_out_at_1950(const HedgedMarket& h) {
    return open_placed(exchange(), h.spot) ==
               std::multiset<Placed>{{"buy", "", "limit", 1800, GRID_AMOUNT}, {"buy", "", "limit", 1900, GRID_AMOUNT}} &&
           orders_of(exchange(), h.future).empty();
  }
  // A grid of hedged_params (and `extra`) started at 1950 and laid out.
  // Run it under ASSERT_NO_FATAL_FAILURE.
  void laid_out_grid(const HedgedMarket& h, Json extra = Json::object()) {
    start_grid(h, std::move(extra));
    ASSERT_TRUE(eventually([&] { return laid_out_at_1950(h); })) << describe_both(exchange(), h);
  }

  // From the layout at 1950 with funding above 0: the buy at 1900 fills at
  // 1890 and the level turns to a perpetual sell opening a short of
  // GRID_AMOUNT at 2000.00. The level's report of the turn is `turned`.
  // Run it under ASSERT_NO_FATAL_FAILURE.
  void buy_1900_turns_to_short(const HedgedMarket& h, Json& turned) {
    const std::size_t from = host().frame_count();
    move_both(h, 1890);
    ASSERT_TRUE(eventually([&] {
      return open_placed(exchange(), h.future) == std::multiset<Placed>{{"sell", "short", "limit", 2000, GRID_AMOUNT}};
    })) << describe_both(exchange(), h);
    turned = wait_order_info(
        h, [](const Json& r) { return r.value("state", Json()) == "1" && figure(r, "spotBidPrice") == 1900; }, from);
    ASSERT_FALSE(turned.is_null()) << "no level report of the buy at 1900";
    EXPECT_EQ(figure(turned, "spotBidFinishAmount"), GRID_AMOUNT) << text(turned);
    EXPECT_EQ(figure(turned, "spotAskPrice"), 2000) << text(turned);
    EXPECT_EQ(figure(turned, "spotAskAmount"), GRID_AMOUNT) << text(turned);
  }

  // The level's short sell at 2000 fills in a spike to 2000 that the
  // candles show, the price back at 1950, where no level above the price
  // buys (a sell the market never reached is looked at only every 120 s).
  // The level's report of its completion comes within the 120 s. `on` is
  // the engine the grid runs in (the suite's when null). Run it under
  // ASSERT_NO_FATAL_FAILURE.
  void short_fills_at_1950(const HedgedMarket& h, TestHost* on = nullptr) {
    TestHost& engine = on ? *on : host();
    const std::size_t from = engine.frame_count();
    move_both(h, 1950);
    const SimOrder sell = open_order_at(exchange(), h.future, "sell", 2000);
    ASSERT_NE(sell.id, 0) << describe_both(exchange(), h);
    ASSERT_TRUE(exchange().fill_order(sell.id, sell.amount)) << describe_both(exchange(), h);
    exchange().trade_spike(h.spot.identifier, 2000);
    exchange().trade_spike(h.future.identifier, 2000);
    ASSERT_TRUE(eventually([&] { return short_held(exchange(), h) == GRID_AMOUNT; })) << describe_both(exchange(), h);
    const Json done = wait_record(engine, h.strategy_id(), ORDER_INFO,
                                  [](const Json& r) { return r.value("state", Json()) == "0"; }, from, 150000ms);
    ASSERT_FALSE(done.is_null()) << "no report of the level's completion: " << describe_both(exchange(), h);
  }
};

}  // namespace support::hedged_grid_e2e
