// A hedged grid on Binance: the spot pair BTC/USDT (prices to 0.01, amounts
// to 0.0001, at least 5 USDT an order) against its USDT-margined perpetual
// (one contract = 1 BTC, prices to 0.01, sizes to 0.001, at least 5 USDT),
// each leg over its own scripted data-access object, run on one loop in
// virtual time. The grid's factory builds the spot leg's ScriptedSpotOrder
// and the perpetual's ScriptedSwapOrder by the leg's identifier.
//  - make_grid() / ready_grid() / init_failure(): the grid's own init;
//  - bare_grid(): both order objects set up by hand, the grid's ladder and
//    money fields set as a fresh init and balance check would leave them.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "dao_v2/strategy/grid/hedged_usd_grid.h"
#include "lib/json.h"
#include "support/future_grid_fixture.h"
#include "support/grid_harness.h"
#include "support/spot_grid_fixture.h"
#include "support/virtual_loop_fixture.h"

namespace support::hedged_grid_fixture {

using dao_v2::strategy::grid::hedged_usd_grid::CacheOrder;
using dao_v2::strategy::grid::hedged_usd_grid::HedgedUsdGrid;
using dao_v2::strategy::grid::hedged_usd_grid::LevelPtr;
using lib::Json;
using support::future_grid_fixture::FutureDao;
using support::future_grid_fixture::ScriptedSwapOrder;
using support::spot_grid_fixture::GridChannel;
using support::spot_grid_fixture::PairFigures;
using support::spot_grid_fixture::RecordingRunner;
using support::spot_grid_fixture::ScriptedSpotOrder;

inline constexpr double START = support::virtual_loop_fixture::VIRTUAL_START;
inline constexpr const char* SPOT_PAIR = support::spot_grid_fixture::IDENTIFIER;
inline constexpr const char* SWAP_PAIR = support::future_grid_fixture::IDENTIFIER;
inline constexpr const char* API_KEY = "key-1";

// The spot pair's figures: 2 price and 4 amount decimals, 5 USDT at least.
inline PairFigures spot_figures() {
  PairFigures f;
  f.price_precision = 2;
  f.amount_precision = 4;
  f.min_amount = std::nullopt;
  f.min_cost = 5;
  return f;
}

// The host's parameters of a fresh arithmetic grid from 1800 to 2200 in 4
// levels with 1000 USDT and the short at leverage 2; tests change what they need.
inline Json fresh_params() {
  return Json{{"spot", {{"identifier", SPOT_PAIR}, {"api_key_id", API_KEY}}},
              {"future", {{"identifier", SWAP_PAIR}, {"api_key_id", API_KEY}, {"leverage", "2"}}},
              {"maxPrice", 2200},
              {"minPrice", 1800},
              {"gridNumber", 4},
              {"gridType", "1"},
              {"initCurrency", 1000},
              {"triggerType", ""}};
}

// `base` with `changes` applied: a null value removes the key.
inline Json with(Json base, const Json& changes) {
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      base.erase(key);
    } else {
      base[key] = value;
    }
  }
  return base;
}

class HedgedGridFixture : public support::virtual_loop_fixture::VirtualLoopFixture {
 protected:
  void SetUp() override {
    auto& coins = runner->engine->get<dao::coin::CoinContext>();
    const auto until = static_cast<std::int64_t>(START) + 86400 * 30;
    coins.store(SPOT_PAIR, std::make_shared<const Json>(Json{{"type", "spot"}, {"market", "binance"}, {"dbkey", SPOT_PAIR}}),
                until);
    coins.store(SWAP_PAIR, std::make_shared<const Json>(swap_record), until);
    // The spot leg's ticker subscription is kept, not sent.
    spot_dao->exchange = ticker_client;
    spot_dao->set_engine_context(runner->engine);
    swap_dao->set_engine_context(runner->engine);
    spot_dao->name = "BTC/USDT";
    spot_dao->coin_key = "btc";
    spot_dao->currency_key = "usdt";
    spot_dao->balance_key = "usdt";
    set_free_currency(10000);
    swap_dao->margin_free_balance = Json(10000);
  }

  void set_free_currency(double usdt) { spot_dao->cache_balance_data["usdt"] = Json{{"total", usdt}, {"free", usdt}}; }

  // A grid on `params` whose factory builds the two scripted order objects.
  std::shared_ptr<HedgedUsdGrid> make_grid(Json params = fresh_params()) {
    grid = std::make_shared<HedgedUsdGrid>(std::move(params), runner, Json("hedged-1"));
    grid->conn_dao = channel;
    grid->order_factory.construct = [this](const dao_v2::common::order_base::OrderClassChoice&,
                                           const dao_v2::common::order_base::OrderArgs& args)
        -> dao_v2::common::order_base::OrderPtr {
      if (args.identifier == SWAP_PAIR) {
        swap_order = std::make_shared<ScriptedSwapOrder>(args.master, args.conn_dao, args.identifier, args.api_key_id,
                                                         args.request_origin, args.isolated, args.margin_coin,
                                                         args.key_type);
        swap_order->record = swap_record;
        swap_order->fake_dao = swap_dao;
        return swap_order;
      }
      spot_order = std::make_shared<ScriptedSpotOrder>(args.master, args.conn_dao, args.identifier, args.api_key_id,
                                                       args.request_origin, args.isolated, args.margin_coin);
      spot_order->figures = figures;
      spot_order->fake_dao = spot_dao;
      return spot_order;
    };
    grid->order_factory.check_account_type = support::spot_grid_fixture::no_account_type_check();
    return grid;
  }
  std::shared_ptr<HedgedUsdGrid> ready_grid(Json params = fresh_params()) {
    make_grid(std::move(params));
    run(grid->init());
    return grid;
  }
  std::exception_ptr init_failure(Json params) { return init_failure_of(make_grid(std::move(params))); }

  // Both legs set up by hand and the grid's fields as a fresh init leaves
  // them, triggered, with 0.1 BTC a level; no levels yet, not running.
  std::shared_ptr<HedgedUsdGrid> bare_grid() {
    make_grid();
    spot_order = std::make_shared<ScriptedSpotOrder>(std::weak_ptr<void>(grid), channel, SPOT_PAIR, std::string(API_KEY),
                                                     std::string("quant:hGrid"), nullptr, std::nullopt);
    spot_order->set_engine_context(runner->engine);
    spot_order->figures = figures;
    spot_order->fake_dao = spot_dao;
    run(spot_order->init());
    swap_order = std::make_shared<ScriptedSwapOrder>(std::weak_ptr<void>(grid), channel, SWAP_PAIR,
                                                     std::string(API_KEY), std::string("quant:hGrid"), nullptr,
                                                     std::nullopt, std::nullopt);
    swap_order->set_engine_context(runner->engine);
    swap_order->record = swap_record;
    swap_order->fake_dao = swap_dao;
    run(swap_order->init());
    HedgedUsdGrid& g = *grid;
    g.one_order = spot_order;
    g.one_dao = spot_dao;
    g.future_order = swap_order;
    g.future_dao = swap_dao;
    g.spot_config = fresh_params()["spot"];
    g.future_config = fresh_params()["future"];
    g.future_leverage = 2;
    g.type = "1";
    g.max_price = 2200;
    g.min_price = 1800;
    g.init_max_price = 2200;
    g.init_min_price = 1800;
    g.number = 4;
    g.init_number = 4;
    g.price_interval = 100;
    g.init_currency = 1000;
    g.original_currency = 1000;
    g.now_currency = 1000.0;
    g.open_amount = 0.1;
    g.is_triggered = "1";
    g.create_time = static_cast<std::int64_t>(START);
    g.strategy_status = "running";
    return grid;
  }

  std::shared_ptr<void> kept_alive() const override { return grid; }

  std::shared_ptr<GridChannel> channel = std::make_shared<GridChannel>();
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  std::shared_ptr<support::fake_order_dao::FakeOrderDao> spot_dao =
      std::make_shared<support::fake_order_dao::FakeOrderDao>(channel, SPOT_PAIR, API_KEY);
  std::shared_ptr<FutureDao> swap_dao = std::make_shared<FutureDao>(channel);
  std::shared_ptr<support::grid_harness::RecordingClient> ticker_client =
      std::make_shared<support::grid_harness::RecordingClient>(SPOT_PAIR);
  PairFigures figures = spot_figures();
  Json swap_record = support::future_grid_fixture::pair_record();
  std::shared_ptr<ScriptedSpotOrder> spot_order;
  std::shared_ptr<ScriptedSwapOrder> swap_order;
  std::shared_ptr<HedgedUsdGrid> grid;
};

}  // namespace support::hedged_grid_fixture
