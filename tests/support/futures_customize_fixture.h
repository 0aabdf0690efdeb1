// The customized strategy on the Binance perpetual BTC/USDT (the futures
// grid's scripted swap order object and data-access object), on one loop in
// virtual time. `bare_futures` sets the order object up by hand at the
// precisions of the book's examples (2 places for sheets and prices), so a
// test of one hook depends on nothing but the fields it sets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/customize/futures_customize.h"
#include "lib/json.h"
#include "model/order_model.h"
#include "support/fake_order_dao.h"
#include "support/future_grid_fixture.h"
#include "support/spot_customize_fixture.h"

namespace support::futures_customize_fixture {

using dao_v2::strategy::customize::futures_customize::FuturesCustomize;
using future_grid_fixture::API_KEY;
using future_grid_fixture::IDENTIFIER;
using future_grid_fixture::ScriptedSwapOrder;
using future_grid_fixture::START;
using lib::Json;
using model::order_model::Order;
// A finished order of `filled` sheets at `average`, its fee in the quote currency by default.
using spot_customize_fixture::filled_order;

inline constexpr const char* HASH = "script-hash-1";

class FuturesCustomizeFixture : public future_grid_fixture::FutureGridFixture {
 protected:
  void SetUp() override {
    pair["amount_precision"] = 2;
    pair["amount_min"] = 0.01;
    FutureGridFixture::SetUp();
  }

  // A running futures strategy with its order object set up by hand from
  // `record`, version "v2", one-way mode, the book kept (`cal_position`
  // "1"), single TP/SL mode without a TP/SL configured.
  std::shared_ptr<FuturesCustomize> bare_futures(std::optional<Json> record = std::nullopt) {
    strategy = std::make_shared<FuturesCustomize>(Json::object(), runner, Json("customize-1"));
    strategy->conn_dao = channel;
    order = std::make_shared<ScriptedSwapOrder>(std::weak_ptr<void>(), channel, IDENTIFIER, std::string(API_KEY),
                                                std::string("quant:customize"), nullptr, std::nullopt, std::nullopt);
    order->record = record.value_or(pair);
    order->set_engine_context(runner->engine);
    order->fake_dao = dao;
    run(order->init());
    order->retry_sleep_time = 0.001;
    strategy->one_order = order;
    strategy->one_dao = dao;
    strategy->identifier = IDENTIFIER;
    strategy->symbol = "BTCUSDT";
    strategy->api_key_id = API_KEY;
    strategy->trade_type = "swap";
    strategy->strategy_hash = HASH;
    strategy->cal_position = "1";
    strategy->strategy_status = "running";
    strategy->core.run_state = true;
    strategy->close_order_poll_pause = 0.5;
    return strategy;
  }

  // A strategy of `params` through its own init, whose factory builds a
  // ScriptedSwapOrder over the fixture's data-access object; init must succeed.
  std::shared_ptr<FuturesCustomize> ready_futures(Json params) {
    strategy = std::make_shared<FuturesCustomize>(std::move(params), runner, Json("customize-1"));
    strategy->conn_dao = channel;
    future_grid_fixture::script_swap_factory(*strategy, pair, dao, order, orders_built);
    EXPECT_TRUE(run(strategy->init()));
    return strategy;
  }

  // An order list entry as the engine writes it after placing an order.
  static Json entry(const std::string& id, Json order_id, const std::string& side, const std::string& op,
                    double sheet, double order_price = 100) {
    Json made = Json::object();
    made["id"] = id;
    made["order_id"] = std::move(order_id);
    made["signal_id"] = "sig-" + id;
    made["order_price"] = order_price;
    made["sheet"] = sheet;
    made["side"] = side;
    made["op"] = op;
    made["create_time"] = static_cast<std::int64_t>(START);
    return made;
  }

  // A clean close of the whole side (`side` "ask" the long, "bid" the short)
  // as the engine writes it: `cache_sheet` the sheets the book held.
  static Json clean_entry(const std::string& id, Json order_id, const std::string& side, Json cache_sheet,
                          double order_price = 110) {
    Json made = entry(id, std::move(order_id), side, "close", 0, order_price);
    made["cache_sheet"] = std::move(cache_sheet);
    made["clean"] = "1";
    return made;
  }

  std::shared_ptr<void> kept_alive() const override { return strategy; }

  std::shared_ptr<FuturesCustomize> strategy;
};

}  // namespace support::futures_customize_fixture
