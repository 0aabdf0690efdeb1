// A spot DCA on BTC/USDT (Binance spot) over the scripted order object and
// data-access object the spot grid's tests use, run on one loop in virtual
// time (both clocks start at `START`). The order object is built through the
// strategy's own init and the real factory: the pair's record sits in the
// pair-configuration cache and the factory constructs a ScriptedSpotOrder
// whose set-up fills the pair's figures from `figures`. The channel keeps
// every report, warning and log the strategy sends; the runner keeps its
// start and close responses.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "lib/json.h"
#include "support/spot_grid_fixture.h"
#include "support/virtual_loop_fixture.h"

namespace support::spot_dca_fixture {

using dao_v2::strategy::dca::spot_dca::SpotDCA;
using lib::Json;
using spot_grid_fixture::API_KEY;
using spot_grid_fixture::GridChannel;
using spot_grid_fixture::IDENTIFIER;
using spot_grid_fixture::PairFigures;
using spot_grid_fixture::RecordingRunner;
using spot_grid_fixture::ScriptedSpotOrder;
using spot_grid_fixture::START;
using support::fake_order_dao::FakeOrderDao;

// The host's parameters of a fresh strategy: a first buy of 10 USDT, three
// ladder levels of 10, 20 and 40 USDT, 1% apart and 1.5 times wider each
// level, a take-profit 1% above the average, no trigger and no signals.
inline Json fresh_params() {
  return Json{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"firstTrade", 10},  {"dcaTrade", 10},
              {"dcaTradeMul", 2},         {"dcaNumber", 3},        {"priceRatio", 0.01}, {"priceRatioMul", 1.5},
              {"profitRatio", 0.01},      {"triggerType", ""},     {"signalType", ""},   {"addSignalType", ""}};
}

class SpotDcaFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  // A strategy on `params`, not yet initialised, whose factory builds ScriptedSpotOrder.
  std::shared_ptr<SpotDCA> make_dca(Json params = fresh_params()) {
    dca = std::make_shared<SpotDCA>(std::move(params), runner, Json("dca-1"));
    dca->conn_dao = channel;
    spot_grid_fixture::script_spot_factory(*dca, figures, dao, order);
    return dca;
  }
  // make_dca and its init, which must succeed.
  std::shared_ptr<SpotDCA> ready_dca(Json params = fresh_params()) {
    make_dca(std::move(params));
    run(dca->init());
    return dca;
  }
  // The exception init raised; none when it succeeded.
  std::exception_ptr init_failure(Json params) { return init_failure_of(make_dca(std::move(params))); }

  std::shared_ptr<void> kept_alive() const override { return dca; }

  // ==== dprofit: additions ====
  // A strategy of type D (SpotDCA or a test's subclass of it) with its order
  // object of `figures` set up and running, without the init that reads the
  // host's parameters, so a test of one routine does not depend on the whole
  // start-up.
  template <class D = SpotDCA>
  std::shared_ptr<D> bare_dca(Json params = fresh_params()) {
    auto made = std::make_shared<D>(std::move(params), runner, Json("dca-1"));
    made->conn_dao = channel;
    order = std::make_shared<ScriptedSpotOrder>(std::weak_ptr<void>(), channel, IDENTIFIER, std::string(API_KEY),
                                                std::string("dca"), nullptr, std::nullopt);
    order->set_engine_context(runner->engine);
    order->figures = figures;
    order->fake_dao = dao;
    run(order->init());
    made->one_order = order;
    made->one_dao = dao;
    made->identifier = IDENTIFIER;
    made->run_state = true;
    made->first_trade = 10;
    dca = made;
    return made;
  }
  // A finished order of the exchange: `filled` of `sheet` at `average`, its
  // fee (negative: paid) charged in the quote currency.
  static dao_v2::exchange::base::Order filled_order(Json order_id, std::string side, double average, double filled,
                                                    double fee = 0) {
    dao_v2::exchange::base::Order finished;
    finished.order_id = std::move(order_id);
    finished.side = std::move(side);
    finished.price = average;
    finished.average_price = average;
    finished.filled = filled;
    finished.amount = filled;
    finished.state = "closed";
    finished.fee = fee;
    finished.fee_type = 1;
    return finished;
  }
  // ==== end dprofit ====

  std::shared_ptr<SpotDCA> dca;
};

}  // namespace support::spot_dca_fixture
