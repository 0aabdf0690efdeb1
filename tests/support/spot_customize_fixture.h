// The customized strategy on BTC/USDT (Binance spot) over the scripted spot
// order object and data-access object every spot strategy's tests share, on
// one loop in virtual time. `bare_spot` sets the order object up by hand (at
// the precisions of the books' examples: 4 places for quantities, 2 for
// prices), so a test of one hook depends on nothing but the fields it sets.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/customize/spot_customize.h"
#include "lib/json.h"
#include "model/order_model.h"
#include "support/fake_order_dao.h"
#include "support/spot_grid_fixture.h"

namespace support::spot_customize_fixture {

using dao_v2::strategy::customize::spot_customize::SpotCustomize;
using lib::Json;
using model::order_model::Order;
using spot_grid_fixture::API_KEY;
using spot_grid_fixture::IDENTIFIER;
using spot_grid_fixture::ScriptedSpotOrder;
using spot_grid_fixture::START;

inline constexpr const char* HASH = "script-hash-1";

using fake_order_dao::filled_order;

class SpotCustomizeFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  void SetUp() override {
    SpotPairFixture::SetUp();
    figures.amount_precision = 4;
    figures.price_precision = 2;
  }

  // A running spot strategy with its order object set up by hand, version
  // "v2", the record kept (`cal_position` "1"), single TP/SL mode without a
  // TP/SL configured; the order object's lookups pause 1 ms.
  // `T`: the strategy's class, or a test's subclass of it.
  template <class T = SpotCustomize>
  std::shared_ptr<T> bare_spot() {
    auto made = std::make_shared<T>(Json::object(), runner, Json("customize-1"));
    strategy = made;
    strategy->conn_dao = channel;
    set_up_order("quant:customize");
    order->pos_unit = "BTC";
    order->retry_sleep_time = 0.001;
    strategy->one_order = order;
    strategy->one_dao = dao;
    strategy->identifier = IDENTIFIER;
    strategy->symbol = "BTCUSDT";
    strategy->api_key_id = API_KEY;
    strategy->strategy_hash = HASH;
    strategy->cal_position = "1";
    strategy->strategy_status = "running";
    strategy->core.run_state = true;
    return made;
  }

  // An order list entry as the engine writes it after placing an order.
  static Json entry(const std::string& id, Json order_id, const std::string& side, const std::string& op,
                    double sheet, double order_price = 100) {
    return Json{{"id", id},       {"order_id", std::move(order_id)}, {"signal_id", "sig-" + id},
                {"order_price", order_price}, {"sheet", sheet},       {"side", side},
                {"op", op},       {"create_time", static_cast<std::int64_t>(START)}};
  }

  std::shared_ptr<void> kept_alive() const override { return strategy; }

  std::shared_ptr<SpotCustomize> strategy;
};

}  // namespace support::spot_customize_fixture
