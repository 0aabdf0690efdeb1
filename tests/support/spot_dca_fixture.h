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
#include "exceptions/common_exception.h"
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

  // ==== dconf: additions ====
  // The CommonException `work` left with; a failure of the test when it ended
  // otherwise.
  template <class T>
  exceptions::common_exception::CommonException refusal_of(asio::awaitable<T> work) {
    try {
      run(std::move(work));
    } catch (const exceptions::common_exception::CommonException& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a CommonException: " << e.what();
      return {};
    }
    ADD_FAILURE() << "accepted";
    return {};
  }
  // The CommonException init left with.
  exceptions::common_exception::CommonException init_refusal(Json params) {
    make_dca(std::move(params));
    return refusal_of(dca->init());
  }
  // ==== end dconf ====

  std::shared_ptr<SpotDCA> dca;
};

}  // namespace support::spot_dca_fixture
