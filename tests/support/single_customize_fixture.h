// The single-class customized strategy on one loop in virtual time, on the
// two markets its book tells apart: Binance spot BTC/USDT (sheets 4 places,
// prices 2) and the Binance perpetual BTC/USDT (sheets and prices 2 places).
// `bare` sets the order object up by hand, "v2", running, so a test of one
// hook depends on nothing but the fields it sets; `ready` goes through the
// strategy's own init over a scripted order object.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dao_v2/strategy/customize/customize.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "support/fake_order_dao.h"
#include "support/future_grid_fixture.h"
#include "support/spot_grid_fixture.h"

namespace support::single_customize_fixture {

using dao_v2::strategy::customize::customize::Customize;
using lib::Json;
using model::order_model::Order;
using fake_order_dao::filled_order;

inline constexpr const char* HASH = "single-hash-1";

// The host's start parameters: "v2", one market command per action, sizes in sheets.
inline Json single_params(const std::string& identifier, const std::string& api_key, Json config_fields = Json::object(),
                          Json params_fields = Json::object()) {
  Json commands = Json::array();
  for (const char* action : {"enter_long", "exit_long", "enter_short", "exit_short"}) {
    commands.push_back(Json{{"action", action}, {"price", "market"}, {"amount", 1}, {"unitSymbol", "cont"}});
  }
  Json config{{"multiEntry", false}, {"over", 0.01}, {"queue", 0}, {"command", commands}};
  for (auto& [key, value] : config_fields.items()) config[key] = value;
  Json params{{"identifier", identifier}, {"api_key_id", api_key}, {"strategyHash", HASH},
              {"version", "v2"},          {"orderConfig", config}};
  for (auto& [key, value] : params_fields.items()) params[key] = value;
  return params;
}

// An order list entry as the engine writes it after placing an order.
inline Json entry(const std::string& id, Json order_id, const std::string& side, const std::string& op, double sheet,
                  double order_price = 100) {
  return Json{{"id", id},   {"order_id", std::move(order_id)}, {"signal_id", "sig-" + id}, {"order_price", order_price},
              {"sheet", sheet}, {"side", side},                 {"op", op}};
}

// The name of the parameter an init refused, "accepted" when it went through.
template <class Fixture>
std::string refused_param(Fixture& fixture, Json params) {
  try {
    fixture.make(std::move(params));
    fixture.run(fixture.strategy->init());
  } catch (const exceptions::common_exception::CommonException& e) {
    if (e.get_code() == 10016) return e.get_params().value("param", Json("")).template get<std::string>();
    return e.get_message();
  }
  return "accepted";
}

template <class S>
void set_running(S& s, const std::string& identifier, const std::string& api_key) {
  s.identifier = identifier;
  s.symbol = "BTCUSDT";
  s.api_key_id = api_key;
  s.strategy_hash = HASH;
  s.strategy_status = "running";
  s.core.run_state = true;
}

// What both markets' fixtures share: the strategy, its build over the
// market's scripted order factory, and its init.
template <class Market>
class SingleOn : public Market {
 public:
  std::shared_ptr<Customize> make(Json start_params) {
    strategy = std::make_shared<Customize>(std::move(start_params), this->runner, Json("customize-1"));
    strategy->conn_dao = this->channel;
    script_factory(*strategy);
    return strategy;
  }
  std::shared_ptr<Customize> ready(Json start_params) {
    make(std::move(start_params));
    EXPECT_TRUE(this->run(strategy->init()));
    return strategy;
  }
  // A strategy built by hand, its order object set up by the market.
  std::shared_ptr<Customize> built() {
    strategy = std::make_shared<Customize>(Json::object(), this->runner, Json("customize-1"));
    strategy->conn_dao = this->channel;
    return strategy;
  }
  std::shared_ptr<void> kept_alive() const override { return strategy; }
  using Market::run;
  // The scripted data-access object, for helpers outside the fixture.
  auto& scripted_dao() { return *this->dao; }

  std::shared_ptr<Customize> strategy;

 protected:
  virtual void script_factory(Customize& s) = 0;
};

class SpotSingleFixture : public SingleOn<spot_grid_fixture::SpotPairFixture> {
 public:
  void SetUp() override {
    SpotPairFixture::SetUp();
    figures.amount_precision = 4;
    figures.price_precision = 2;
    set_free_balance(100000, 100);
  }
  Json params(Json config_fields = Json::object(), Json params_fields = Json::object()) {
    return single_params(spot_grid_fixture::IDENTIFIER, std::string(spot_grid_fixture::API_KEY),
                         std::move(config_fields), std::move(params_fields));
  }
  std::shared_ptr<Customize> bare() {
    built();
    set_up_order("quant:customize");
    order->pos_unit = "BTC";
    order->retry_sleep_time = 0.001;
    strategy->one_order = order;
    strategy->one_dao = dao;
    set_running(*strategy, spot_grid_fixture::IDENTIFIER, std::string(spot_grid_fixture::API_KEY));
    return strategy;
  }
 protected:
  void script_factory(Customize& s) override { spot_grid_fixture::script_spot_factory(s, figures, dao, order); }
};

class SwapSingleFixture : public SingleOn<future_grid_fixture::FutureGridFixture> {
 public:
  void SetUp() override {
    pair["amount_precision"] = 2;
    pair["amount_min"] = 0.01;
    FutureGridFixture::SetUp();
  }
  Json params(Json config_fields = Json::object(), Json params_fields = Json::object()) {
    return single_params(future_grid_fixture::IDENTIFIER, std::string(future_grid_fixture::API_KEY),
                         std::move(config_fields), std::move(params_fields));
  }
  std::shared_ptr<Customize> bare() {
    built();
    order = std::make_shared<future_grid_fixture::ScriptedSwapOrder>(
        std::weak_ptr<void>(), channel, future_grid_fixture::IDENTIFIER, std::string(future_grid_fixture::API_KEY),
        std::string("quant:customize"), nullptr, std::nullopt, std::nullopt);
    order->record = pair;
    order->set_engine_context(runner->engine);
    order->fake_dao = dao;
    run(order->init());
    order->retry_sleep_time = 0.001;
    strategy->one_order = order;
    strategy->one_dao = dao;
    strategy->trade_type = "swap";
    set_running(*strategy, future_grid_fixture::IDENTIFIER, std::string(future_grid_fixture::API_KEY));
    return strategy;
  }
 protected:
  void script_factory(Customize& s) override { future_grid_fixture::script_swap_factory(s, pair, dao, order, orders_built); }
};

}  // namespace support::single_customize_fixture
