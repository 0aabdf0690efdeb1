// The market variants of the signal order strategy, on the signal order
// fixture: a running strategy of a market variant, its order object set up
// by hand, on Binance spot BTC/USDT (the fixture's scripted spot pair) or on
// the Binance perpetual BTC/USDT (the futures grid's scripted swap order
// object and data-access object). A test of one routine sets what else it
// needs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/signal/signal_order_base.h"
#include "lib/json.h"
#include "model/order_model.h"
#include "support/fake_order_dao.h"
#include "support/future_grid_fixture.h"
#include "support/signal_order_fixture.h"
#include "support/spot_grid_fixture.h"

namespace support::signal_variant_fixture {

using dao_v2::strategy::signal::signal_order_base::SignalOrderBase;
using lib::Json;
using model::order_model::Order;
using spot_grid_fixture::START;

// A finished order of `filled` at `price` (its record's price) and `average`,
// its fee `fee` charged in the quote currency (fee type 1) or the coin (2):
// the booking needs no fill lookup.
inline Order finished_order(std::string state, double filled, double price, double average, double fee = 0,
                            int fee_type = 1, std::string side = "buy") {
  Order order = fake_order_dao::order_with("9", std::move(state));
  order.price = price;
  order.average_price = average;
  order.filled = filled;
  order.amount = filled;
  order.side = std::move(side);
  order.fee = fee;
  order.fee_type = fee_type;
  return order;
}

class SignalVariantFixture : public signal_order_fixture::SignalOrderFixture {
 protected:
  void SetUp() override {
    SignalOrderFixture::SetUp();
    future_dao->set_engine_context(runner->engine);
    future_dao->cache_balance_data["usdt"] = Json{{"total", 100000}, {"free", 100000}};
    future_dao->margin_free_balance = Json(100000);
  }

  // A running buy of 100 USDT at market on spot, no take-profit or stop-loss yet.
  template <class T>
  std::shared_ptr<T> bare_spot() {
    auto made = make<T>();
    order = std::make_shared<spot_grid_fixture::ScriptedSpotOrder>(
        std::weak_ptr<void>(), channel, spot_grid_fixture::IDENTIFIER, std::string(spot_grid_fixture::API_KEY),
        std::string("quant:signal"), nullptr, std::nullopt);
    order->set_engine_context(runner->engine);
    order->figures = figures;
    order->fake_dao = dao;
    run(order->init());
    order->pos_unit = "BTC";
    order->retry_sleep_time = 0.001;
    made->one_order = order;
    made->one_dao = dao;
    made->identifier = spot_grid_fixture::IDENTIFIER;
    made->symbol = "BTCUSDT";
    return made;
  }

  // The same on the perpetual (`record`: its pair record): an opening buy at market.
  template <class T>
  std::shared_ptr<T> bare_futures(Json record = future_grid_fixture::pair_record()) {
    auto made = make<T>();
    swap_order = std::make_shared<future_grid_fixture::ScriptedSwapOrder>(
        std::weak_ptr<void>(), channel, future_grid_fixture::IDENTIFIER, std::string(future_grid_fixture::API_KEY),
        std::string("quant:signal"), nullptr, std::nullopt, std::nullopt);
    swap_order->record = std::move(record);
    swap_order->set_engine_context(runner->engine);
    swap_order->fake_dao = future_dao;
    run(swap_order->init());
    swap_order->retry_sleep_time = 0.001;
    made->one_order = swap_order;
    made->one_dao = future_dao;
    made->identifier = future_grid_fixture::IDENTIFIER;
    made->symbol = "BTCUSDT";
    return made;
  }

  // The perpetual counted in its currency: BTC/USD, one contract worth 100 USD.
  static Json coin_margined_record() { return future_grid_fixture::coin_margined_record(); }

  // A trigger record of `run_key` whose order is placed, as the placement leaves it.
  void add_placed(SignalOrderBase& s, const std::string& run_key) {
    dao_v2::strategy::signal::signal_order_base::TriggerRecord record;
    record.key = run_key;
    record.order_id = "9";
    record.time = static_cast<std::int64_t>(START);
    s.order_list[run_key] = record.to_json();
  }

  // A watch record as the arming makes it, `seconds` before now.
  static Json watch_record(const std::string& run_key, const std::string& side, double profit, double loss,
                           double sheet = 1, double seconds_ago = 10) {
    dao_v2::strategy::signal::signal_order_base::StopLossConfig config;
    config.run_key = run_key;
    config.side = side;
    config.profit = profit;
    config.loss = loss;
    config.price = 100;
    config.sheet = sheet;
    config.create_time = static_cast<std::int64_t>(START - seconds_ago);
    return config.to_json();
  }

  std::shared_ptr<void> kept_alive() const override { return strategy; }

  std::shared_ptr<future_grid_fixture::FutureDao> future_dao =
      std::make_shared<future_grid_fixture::FutureDao>(channel);
  std::shared_ptr<future_grid_fixture::ScriptedSwapOrder> swap_order;
  std::shared_ptr<SignalOrderBase> strategy;

 private:
  template <class T>
  std::shared_ptr<T> make() {
    auto made = std::make_shared<T>(Json::object(), runner, Json("signal-1"));
    strategy = made;
    made->conn_dao = channel;
    made->side = "bid";
    made->op = "open";
    made->signal_type = "tv";
    made->trigger_id = "123";
    made->price_type = "market";
    made->total_settle_trade = 100;
    made->is_triggered = "1";
    made->strategy_status = "running";
    made->core.run_state = true;
    return made;
  }
};

}  // namespace support::signal_variant_fixture
