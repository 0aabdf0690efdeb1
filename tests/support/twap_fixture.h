// A time-weighted run on BTC/USDT (Binance spot) over the scripted order
// object and data-access object every spot strategy's tests share, on one
// loop in virtual time. `ready_twap` goes through the strategy's own init and
// the real factory; `bare_twap` sets the order object up by hand, so a test
// of one routine depends on nothing but the fields it sets.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/split/twap.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "model/market_data.h"
#include "support/fake_order_dao.h"
#include "support/spot_grid_fixture.h"

namespace support::twap_fixture {

using dao_v2::strategy::split::twap::Twap;
using lib::Json;
using model::order_model::Order;
using spot_grid_fixture::API_KEY;
using spot_grid_fixture::IDENTIFIER;
using spot_grid_fixture::ScriptedSpotOrder;
using spot_grid_fixture::START;

// A buy of 1 BTC in slices of 0.1 at the last price, no trigger.
inline Json fresh_params() {
  return Json{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"orderSide", "bid"},
              {"triggerType", ""},        {"priceType", "market"}, {"totalAmount", 1},
              {"singleAmount", 0.1},      {"sleepTime", 5}};
}

// A finished order of the exchange: `filled` coins at `average`.
inline Order finished(Json order_id, double average, double filled, std::string state = "closed") {
  Order order = fake_order_dao::order_with(std::move(order_id), std::move(state));
  order.price = average;
  order.average_price = average;
  order.filled = filled;
  order.amount = filled;
  // No fee, charged in the quote currency: the booking needs no fill lookup.
  order.fee = 0;
  order.fee_type = 1;
  return order;
}

class TwapFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  // `T`: the strategy's class, or a test's subclass of it.
  template <class T = Twap>
  std::shared_ptr<T> make_twap(Json params = fresh_params()) {
    auto made = std::make_shared<T>(std::move(params), runner, Json("twap-1"));
    twap = made;
    twap->conn_dao = channel;
    spot_grid_fixture::script_spot_factory(*twap, figures, dao, order);
    return made;
  }
  std::shared_ptr<Twap> ready_twap(Json params = fresh_params()) {
    make_twap(std::move(params));
    run(twap->init());
    return twap;
  }
  // The CommonException init left with; a failure of the test when it succeeded.
  exceptions::common_exception::CommonException init_refusal(Json params) {
    make_twap(std::move(params));
    return refusal_of(twap->init());
  }

  // A running, triggered buy of 1 BTC in slices of 0.1 at market, its order
  // object set up by hand; the order object's lookups pause 1 ms.
  template <class T = Twap>
  std::shared_ptr<T> bare_twap() {
    auto made = make_twap<T>();
    order = std::make_shared<ScriptedSpotOrder>(std::weak_ptr<void>(), channel, IDENTIFIER, std::string(API_KEY),
                                                std::string("quant:twap"), nullptr, std::nullopt);
    order->set_engine_context(runner->engine);
    order->figures = figures;
    order->fake_dao = dao;
    run(order->init());
    order->pos_unit = "BTC";
    twap->one_order = order;
    twap->one_dao = dao;
    twap->identifier = IDENTIFIER;
    twap->symbol = "BTCUSDT";
    twap->api_key_id = API_KEY;
    twap->order_side = "bid";
    twap->price_type = "market";
    twap->total_sheet = 1;
    twap->single_sheet = 0.1;
    twap->single_settle_trade = 0;
    twap->expire_time = 0;
    twap->is_triggered = "1";
    twap->strategy_status = "running";
    twap->create_time = static_cast<std::int64_t>(START);
    twap->core.run_state = true;
    return made;
  }

  // A book of the pair on the data-server route with one level a side.
  void push_book(std::optional<double> bid, std::optional<double> ask) {
    model::market_data::BookSnapshot book;
    if (bid) book.bids.push_back({*bid, 1});
    if (ask) book.asks.push_back({*ask, 1});
    dao->_handler_book(IDENTIFIER, book);
  }

  // The host's user logs with `log_key`, in order.
  std::vector<Json> logs_of(const std::string& log_key) const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.data.value("log_key", Json()) == log_key) out.push_back(sent.data);
    }
    return out;
  }

  std::shared_ptr<void> kept_alive() const override { return twap; }

  std::shared_ptr<Twap> twap;
};

}  // namespace support::twap_fixture
