// The futures follower of copy trading on the Binance perpetual BTC/USDT (the
// futures grid's scripted swap order object and data-access object), under a
// copy-trading strategy set up by hand, on one loop in virtual time. The
// follower's factory builds a ScriptedSwapOrder over the fixture's
// data-access object, so get_order, the subscriptions and the placements run
// their real code; the channel keeps every warning and status record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/futures_follow.h"
#include "lib/json.h"
#include "model/order_model.h"
#include "support/future_grid_fixture.h"
#include "support/grid_harness.h"

namespace support::futures_follow_fixture {

using dao_v2::strategy::follow::follow_dao::FollowDao;
using dao_v2::strategy::follow::futures_follow::FuturesFollow;
using future_grid_fixture::API_KEY;
using future_grid_fixture::IDENTIFIER;
using future_grid_fixture::ScriptedSwapOrder;
using future_grid_fixture::START;
using lib::Json;
using model::order_model::Order;

// A follow signal of a futures source opening a long of 1 BTC at 100, cross, leverage 10.
inline Json open_signal(std::string order_id = "s1") {
  Json made = Json::object();
  made["method"] = "follow_signal";
  made["trade_type"] = "futures";
  made["db_key"] = IDENTIFIER;
  made["trade_side"] = "buy";
  made["trade_op"] = "open";
  made["amount"] = 1;
  made["price"] = 100;
  made["order_id"] = std::move(order_id);
  made["mgn_mode"] = "cross";
  made["leverage"] = 10;
  return made;
}

// The closing signal of the same source position, `amount` BTC.
inline Json close_signal(double amount, std::string order_id = "s1") {
  Json made = open_signal(std::move(order_id));
  made["trade_side"] = "sell";
  made["trade_op"] = "close";
  made["amount"] = amount;
  return made;
}

// A finished order of `filled_sheet` contracts at `average` (1 contract is
// 1 BTC), its fee `fee` in USDT, in the exchange's `state`.
inline Order filled(const std::string& order_id, const std::string& side, double filled_sheet, double average,
                    double fee = 0, const std::string& state = "closed") {
  return support::fake_order_dao::filled_order(order_id, side, filled_sheet, average, fee, 1, state);
}

class FuturesFollowFixture : public future_grid_fixture::FutureGridFixture {
 protected:
  void SetUp() override {
    dao->exchange = client;
    FutureGridFixture::SetUp();
    strategy = std::make_shared<FollowDao>(Json::object(), runner, Json("follow-1"));
    strategy->conn_dao = channel;
    strategy->api_key_id = API_KEY;
    strategy->init_currency = 1000.0;
    strategy->follow_type = "1";
    strategy->open_ratio = 1;
    strategy->profit_ratio = 0.0;
    strategy->loss_ratio = 0.0;
    strategy->core.run_state = true;
    follower = std::make_shared<FuturesFollow>(*strategy);
    future_grid_fixture::script_swap_factory(*follower, pair, dao, order, orders_built);
    strategy->futures_follow = follower;
    push_ticker(100);
  }

  // The followed position filed under `id`; null when there is none.
  const Json* record(const std::string& id = std::string(IDENTIFIER) + "_s1") const {
    const auto found = follower->position_list.find(id);
    return found == follower->position_list.end() ? nullptr : &*found;
  }
  Json& held(const std::string& id = std::string(IDENTIFIER) + "_s1") {
    return follower->position_list[id];
  }

  // A position of 10 contracts bought at 100 (margin 100 at leverage 10),
  // nothing pending, filed under "<IDENTIFIER>_s1".
  Json& open_position(const std::string& side = "bid", const std::string& margin_mode = "cross") {
    Json made = dao_v2::strategy::follow::futures_follow_book::new_record(
        IDENTIFIER, 10, margin_mode, side, std::string(IDENTIFIER) + "_s1", 10, static_cast<std::int64_t>(START));
    made["sheet"] = 10;
    made["amount"] = 10;
    made["trade"] = 1000;
    made["price"] = 100;
    made["total_margin"] = 100;
    strategy->total_margin = 100;
    follower->position_list[std::string(IDENTIFIER) + "_s1"] = made;
    return held();
  }

  std::shared_ptr<void> kept_alive() const override { return strategy; }

  // Keeps the pair's subscriptions instead of reaching a socket.
  std::shared_ptr<support::grid_harness::RecordingClient> client =
      std::make_shared<support::grid_harness::RecordingClient>(IDENTIFIER);
  std::shared_ptr<FollowDao> strategy;
  std::shared_ptr<FuturesFollow> follower;
};

}  // namespace support::futures_follow_fixture
