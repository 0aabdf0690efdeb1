// A subscription buy on BTC/USDT (Binance spot) over the scripted order object
// and data-access object of the spot strategies' tests, on one loop in virtual
// time. `ready` builds it through its own init from the host's parameters;
// `holding` sets by hand a strategy that bought 1 BTC at 100.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/strategy/listing/spot_ieo.h"
#include "exchange/socket_dao.h"
#include "lib/json.h"
#include "support/engine_context.h"
#include "support/fake_order_dao.h"
#include "support/spot_grid_fixture.h"

namespace support::spot_ieo_fixture {

using dao_v2::strategy::listing::spot_ieo::SpotIeo;
using lib::Json;
using spot_grid_fixture::API_KEY;
using spot_grid_fixture::IDENTIFIER;

// A fresh strategy: 100 USDT to spend, take-profit 20 % and stop-loss 10 % away.
inline Json fresh_params() {
  return Json{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"initCurrency", 100},
              {"profitRatio", 0.2},       {"lossRatio", 0.1}};
}

// fresh_params() with `extra` put in; a null value removes its key.
inline Json with(const Json& extra) {
  Json params = fresh_params();
  params.merge_patch(extra);
  return params;
}

// A signal as the host forwards it.
inline Json trade_signal(const char* market = "binance") {
  return Json{{"method", "trade_signal"}, {"market", market}, {"coin_show", "BTC"}};
}

class SpotIeoFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  void SetUp() override {
    SpotPairFixture::SetUp();
    // The pair's ticker only registers: the scripted data-access object streams nothing.
    auto client = std::make_shared<::exchange::socket_dao::SocketDao>(nullptr, Json(IDENTIFIER));
    dao->exchange = support::in_engine(std::move(client), runner->engine);
    // The relay's one-minute candles are those the test lists.
    dao->on_server_kline = [this](const Json&) { return Json{{"body", candles}}; };
    dao->kline_update_interval = 0;
  }
  // A candle of the minute `time` falls in.
  static Json candle(double time, double high, double low, double close) {
    const auto minute = static_cast<std::int64_t>(time) / 60 * 60;
    return Json{{"time", minute}, {"high", high}, {"low", low}, {"close", close}};
  }
  std::shared_ptr<SpotIeo> make(Json params = fresh_params()) {
    ieo = std::make_shared<SpotIeo>(std::move(params), runner, Json("ieo-1"));
    ieo->conn_dao = channel;
    spot_grid_fixture::script_spot_factory(*ieo, figures, dao, order);
    return ieo;
  }
  std::shared_ptr<SpotIeo> ready(Json params = fresh_params()) {
    make(std::move(params));
    run(ieo->init());
    return ieo;
  }
  // Initialised and running, with a last price of 100.
  std::shared_ptr<SpotIeo> running() {
    ready();
    ieo->core.run_state = true;
    ieo->last_ticker_price = 100;
    return ieo;
  }
  // Running and holding what a buy of 1 BTC at 100 left: take-profit 120, stop-loss 90.
  std::shared_ptr<SpotIeo> holding() {
    running();
    ieo->open_amount = 1.0;
    ieo->open_sheet = 1.0;
    ieo->open_trade = 100.0;
    ieo->open_avg_price = 100.0;
    ieo->open_time = static_cast<std::int64_t>(time.now());
    ieo->profit_price = 120.0;
    ieo->loss_price = 90.0;
    return ieo;
  }
  std::shared_ptr<void> kept_alive() const override { return ieo; }

  // The order lookups (by exchange id) the strategy made.
  std::size_t lookups() const { return dao->count("get_order"); }

  std::shared_ptr<SpotIeo> ieo;
  Json candles = Json::array();
};

}  // namespace support::spot_ieo_fixture
