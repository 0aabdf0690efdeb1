// What the futures grid's end-to-end tests share, on top of the spot grid's
// pieces (the engine of the test build, the price stream, the readers of the
// records and of the exchange's orders): a USD-M perpetual and a futures
// account per case, the futures grid's parameters, the "profitInfo" log
// records and the account's position.
//
// One engine serves the suite; each case trades its own contract pair on its
// own account, so the position and balance replies, shared per API key in
// the engine, never mix two cases.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "support/spot_grid_e2e.h"

namespace support::future_grid_e2e {

using namespace support::spot_grid_e2e;
using support::SimPair;

// The contract of most cases: one sheet is 0.1 coin, sizes in steps of 0.1
// sheet. (A precision of 0 would read as none given, 8 places, on its way
// through the pair-configuration cache.)
inline constexpr double CONTRACT_VALUE = 0.1;
inline constexpr int SHEET_PLACES = 1;
inline constexpr int LEVERAGE = 5;

// The grid of most cases: 4 arithmetic levels from 90 to 110 (a step of 5),
// 1000 USDT at leverage 5. A long grid buys at 90, 95, 100 and 105 and sells
// each one step higher; a short one sells at 110, 105, 100 and 95 and buys
// each one step lower.
inline Json future_params(const Market& market, const char* order_type, double last_price, Json extra = Json::object()) {
  Json params{{"identifier", market.identifier},
              {"api_key_id", market.key},
              {"maxPrice", 110},
              {"minPrice", 90},
              {"gridNumber", 4},
              {"gridType", "1"},
              {"initCurrency", 1000},
              {"leverage", LEVERAGE},
              {"lastPrice", last_price},
              {"orderType", order_type},
              {"triggerType", ""}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// Lists the perpetual `pair` at `price` for market `m` (its identifier and
// key): a futures account with `wallet` USDT at LEVERAGE, one-way unless `hedge`.
inline Market list_contract(SimExchange& exchange, Publisher& publisher, const SimPair& pair, Market m, double price,
                            double wallet, bool hedge) {
  exchange.add_pair(pair);
  exchange.set_futures_balance("USDT", wallet, m.key);
  exchange.set_leverage(m.identifier, LEVERAGE, m.key);
  exchange.set_hedge_mode(hedge, m.key);
  exchange.set_price(m.identifier, price);
  publisher.add(m.identifier);
  return m;
}

// A perpetual of its own at `price` and a futures account of its own with
// `wallet` USDT at LEVERAGE, one-way unless `hedge`; the account is "key-"
// and the name unless `key` names another (one key may hold several).
inline Market open_contract(SimExchange& exchange, Publisher& publisher, const std::string& name, double price,
                            double wallet = 3000, bool hedge = false, const std::string& key = "") {
  std::string coin;
  for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Market m{name + "_usdt_swap:binance", coin, key.empty() ? "key-" + name : key, "fgrid-" + name};
  SimPair pair;
  pair.identifier = m.identifier;
  pair.symbol = coin + "USDT";
  pair.coin = coin;
  pair.currency = "USDT";
  pair.trade_type = "swap";
  pair.amount_precision = SHEET_PLACES;
  pair.amount_min = 1;
  pair.contract_value = CONTRACT_VALUE;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return list_contract(exchange, publisher, pair, m, price, wallet, hedge);
}

// A COIN-M perpetual of `coin` against USD as Binance lists "ethswapusd":
// whole sheets of `sheet_usd` USD, prices to 2 places, margin, fees and
// profit in the coin.
inline SimPair coin_contract_pair(const std::string& identifier, const std::string& coin, double sheet_usd = 10) {
  SimPair pair;
  pair.identifier = identifier;
  pair.symbol = coin + "USD_PERP";
  pair.coin = coin;
  pair.currency = "USD";
  pair.trade_type = "swap";
  pair.base_coin_type = coin;
  pair.amount_precision = 0;
  pair.amount_min = 1;
  pair.price_precision = 2;
  pair.contract_value = sheet_usd;
  pair.inverse = true;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return pair;
}

// open_contract for a strategy that trades fractions of a sheet: orders in
// steps of 0.1 sheet from 0.1 sheet on; the strategy id is `id_prefix` and the name.
inline Market open_fractional_contract(SimExchange& exchange, Publisher& publisher, const std::string& name,
                                       double price, double wallet, bool hedge, const std::string& id_prefix) {
  Market m = open_contract(exchange, publisher, name, price, wallet, hedge);
  SimPair pair = *exchange.pair(m.identifier);
  pair.amount_min = 0.1;
  exchange.add_pair(pair);
  m.strategy_id = id_prefix + name;
  return m;
}

// Where a long round's buy at 100 fills. The grid may learn of the sell's
// fill at 106 before its price feed shows 106, and caps a buy at 1% over the
// price it last read: from 99.5 the buy at 100 goes back at its level.
inline constexpr double DIP = 99.5;

// The spot suite's engine, commands and stops, with contract markets.
class FutureGridEndToEnd : public SpotGridEndToEnd {
 protected:
  // The coins one sheet of the suite's contracts is worth, and what the
  // suite's grids are started with beside future_params.
  double coins_per_sheet = CONTRACT_VALUE;
  Json grid_extra = Json::object();

  Market contract(const std::string& name, double price, double wallet = 3000, bool hedge = false) {
    return open_contract(exchange(), *publisher_, name, price, wallet, hedge);
  }

  // What a long round leaves to look at: the level's record once its buy
  // filled, and the sell it turned to.
  struct LongRound {
    Json turned;
    SimOrder sell;
  };
  // One round of a long layout at 102: the buy at 100 fills at 99.5 and the
  // level turns to a sell of the same size one step up, the sell fills at
  // 106, the round is booked under the id it ran under and the level buys at
  // 100 again under a new one, the position as it was. Run it under
  // ASSERT_NO_FATAL_FAILURE.
  void long_round(const Market& m, LongRound& round) {
    const double opened = net_position(m);
    const SimOrder buy100 = open_order_at(exchange(), m, "buy", 100);
    EXPECT_FALSE(buy100.reduce_only);
    std::size_t from = host().frame_count();
    move(m, DIP);
    ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "sell") == Prices{105, 110}; }))
        << describe(exchange(), m);
    const auto turns = [](const Json& r) { return r.value("state", Json()) == "1" && figure(r, "bidPrice") == 100; };
    round.turned = wait_record(host(), m.strategy_id, "gridOrderInfo", turns, from);
    const Json& turned = round.turned;
    ASSERT_FALSE(turned.is_null()) << "no order record of the buy at 100";
    EXPECT_EQ(figure(turned, "bidAverage"), 100);
    EXPECT_EQ(figure(turned, "bidFinishAmount"), buy100.amount);
    EXPECT_EQ(figure(turned, "askPrice"), 105);
    EXPECT_EQ(figure(turned, "askAmount"), buy100.amount);
    EXPECT_EQ(turned.value("positionSide", Json()), "l");
    EXPECT_EQ(figure(turned, "win"), 0);
    round.sell = open_order_at(exchange(), m, "sell", 105);
    EXPECT_EQ(round.sell.amount, buy100.amount);

    // The sell at 105 fills: the round is booked under the id it ran under,
    // and the level buys at 100 again under a new one.
    from = host().frame_count();
    move(m, 106);
    const Json closed = wait_record(host(), m.strategy_id, "gridOrderInfo",
                                    [](const Json& r) { return r.value("state", Json()) == "0"; }, from);
    ASSERT_FALSE(closed.is_null()) << "no order record of the sell at 105";
    EXPECT_EQ(figure(closed, "askAverage"), 105);
    EXPECT_EQ(figure(closed, "bidAverage"), 100);
    EXPECT_EQ(closed.value("id", Json()), turned.value("id", Json())) << text(closed);
    const double win = figure(closed, "win");
    // Five per coin on the sheets' coins, less the fees.
    const double coins = buy100.amount * coins_per_sheet;
    EXPECT_GT(win, 4.9 * coins);
    EXPECT_LT(win, 5 * coins);
    ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{90, 95, 100}; }))
        << describe(exchange(), m);
    EXPECT_EQ(placed_at(exchange(), m, "buy", 100), 2);
    EXPECT_NEAR(net_position(m), opened, 1e-9);
    const Json booked = wait_record(host(), m.strategy_id, "gridInfo",
                                    [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
    ASSERT_FALSE(booked.is_null()) << "no gridInfo after the round";
    EXPECT_NEAR(figure(booked, "gridProfit"), win, 1e-9);
    EXPECT_EQ(levels_of(booked).size(), 4u);
    for (const Json& level : levels_of(booked)) {
      EXPECT_NE(level.value("id", Json()), turned.value("id", Json())) << text(level);
    }
    const Json finished = lib::json_util::decode(booked.value("finishTimeList", std::string("[]")), Json());
    EXPECT_EQ(finished.size(), 1u) << text(booked);
  }

  // A long grid at 102: the layout, one round, and the stop closing the
  // position, reduce-only one-way and on its side on a hedge account. Run it
  // under ASSERT_NO_FATAL_FAILURE.
  void long_grid_round_and_close_out(const Market& m, bool hedge) {
    start(m, future_params(m, "long", 102, grid_extra));
    ASSERT_TRUE(eventually([&] {
      return open_prices(exchange(), m, "buy") == Prices{90, 95, 100} && open_prices(exchange(), m, "sell") == Prices{110} &&
             net_position(m) > 0;
    })) << describe(exchange(), m);
    const double opened = net_position(m);
    EXPECT_EQ(open_order_at(exchange(), m, "buy", 100).position_side, hedge ? "long" : "both");
    LongRound round;
    ASSERT_NO_FATAL_FAILURE(long_round(m, round));
    EXPECT_EQ(round.sell.position_side, hedge ? "long" : "both");

    // The close-out sells what is held: reduce-only one-way, on its side on a hedge account.
    const std::size_t before_stop = orders_of(exchange(), m).size();
    stop(m, Json{{"sellWhenStopped", "1"}});
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
    EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
    const std::vector<SimOrder> all = orders_of(exchange(), m);
    ASSERT_GT(all.size(), before_stop) << describe(exchange(), m);
    const SimOrder& close_out = all.back();
    EXPECT_EQ(close_out.side, "sell");
    EXPECT_EQ(close_out.position_side, hedge ? "long" : "both");
    EXPECT_EQ(close_out.reduce_only, !hedge);
    EXPECT_NEAR(close_out.filled, opened, 1e-9);
    EXPECT_EQ(last_info(m).value("strategyStatus", Json()), "cancelSuccess") << text(last_info(m));
  }

  // The account's net position in sheets, a short below 0, in either position mode.
  double net_position(const Market& m) {
    const auto side = [&](const char* name) { return exchange().position(m.identifier, name, m.key).size; };
    return side("both") + side("long") - std::abs(side("short"));
  }
};

// ---- the coin-margined grid on the COIN-M perpetual

inline constexpr const char* COIN_SWAP = "ethswapusd:binance";

// The coin grid of most cases: 4 arithmetic levels from 2000 to 2400 (a step
// of 100), 0.05 ETH at leverage 5, one-way. A long grid buys at 2000, 2100,
// 2200 and 2300 and sells each one step higher; a short or neutral one sells
// at 2400, 2300, 2200 and 2100 and buys each one step lower. A null value in
// `extra` drops the parameter.
inline Json coin_params(const Market& m, const char* order_type, double last_price, Json extra = Json::object()) {
  Json params{{"identifier", m.identifier},
              {"api_key_id", m.key},
              {"maxPrice", 2400},
              {"minPrice", 2000},
              {"gridNumber", 4},
              {"gridType", "1"},
              {"initCurrency", 0.05},
              {"leverage", LEVERAGE},
              {"lastPrice", last_price},
              {"orderType", order_type},
              {"triggerType", ""}};
  for (const auto& [key, value] : extra.items()) {
    if (value.is_null()) {
      params.erase(key);
    } else {
      params[key] = value;
    }
  }
  return params;
}

// A level of a "gridInfo" map ("orderList", "cacheOrderList") by its id.
inline Json level_map(const Json& info, const char* key) {
  return lib::json_util::decode(info.value(key, std::string("{}")), Json::object());
}

// The ids a "gridInfo" record holds in both of its level maps; a level is in one.
inline std::vector<std::string> ids_in_both(const Json& info) {
  std::vector<std::string> out;
  const Json cached = level_map(info, "cacheOrderList");
  const Json active = level_map(info, "orderList");
  for (const auto& [id, level] : active.items()) {
    if (cached.contains(id)) out.push_back(id);
  }
  return out;
}

// The futures suite's engine on the COIN-M perpetual "ethswapusd:binance"
// (whole sheets of 10 USD, prices to 2 places): each case keeps to an
// account of its own, which holds the perpetual's only position of that key.
class FutureCoinGridEndToEnd : public FutureGridEndToEnd {
 protected:
  // The perpetual at `price` and the account `key` with `eth` in its
  // futures wallet, one-way unless `hedge`; the strategy id is "cgrid-" and the key.
  Market eth_swap(const std::string& key, double price, double eth = 1, bool hedge = false) {
    Market m{COIN_SWAP, "ETH", key, "cgrid-" + key};
    if (!exchange().pair(COIN_SWAP)) {
      exchange().add_pair(coin_contract_pair(COIN_SWAP, "ETH"));
      publisher_->add(COIN_SWAP);
    }
    exchange().set_futures_balance("ETH", eth, key);
    exchange().set_leverage(COIN_SWAP, LEVERAGE, key);
    exchange().set_hedge_mode(hedge, key);
    exchange().set_price(COIN_SWAP, price);
    return m;
  }

  // Waits until a status record of the grid meets `match`. A reset that
  // changes nothing has the grid send its record at once, so each look asks
  // for a fresh one rather than waiting the minutes between the grid's own.
  // `on` is the engine the grid runs in (the suite's when null).
  bool record_shows(const Market& m, const std::function<bool(const Json&)>& match, TestHost* on = nullptr) {
    TestHost& engine = on ? *on : host();
    return eventually([&] {
      const std::size_t from = engine.frame_count();
      const auto answer = engine.send_command(command("reset", m.strategy_id));
      if (!answer || answer->value("success", Json()) != true) return false;
      if (wait_record(engine, m.strategy_id, "gridInfo", [](const Json&) { return true; }, from).is_null()) return false;
      const std::vector<Json> sent = records(engine, m.strategy_id, "gridInfo", from);
      return std::any_of(sent.begin(), sent.end(), match);
    });
  }

  // Moves the price and waits until the grid has read it ("lastPrice" in its
  // record): a level's next order is held within 0.3 % of the price the grid
  // read last, so a fill the grid finds before the price would be followed
  // by an order at the old price.
  [[nodiscard]] bool settle(const Market& m, double price, TestHost* on = nullptr) {
    move(m, price);
    return record_shows(m, [price](const Json& r) { return figure(r, "lastPrice") == price; }, on);
  }

  // The open orders of the case's account as (price, sheets) pairs of one side.
  std::multiset<std::pair<double, double>> open_sheets(const Market& m, const char* side) {
    std::multiset<std::pair<double, double>> out;
    for (const SimOrder& order : orders_of(exchange(), m, true)) {
      if (order.side == side) out.insert({order.price, order.amount});
    }
    return out;
  }
};

}  // namespace support::future_grid_e2e
