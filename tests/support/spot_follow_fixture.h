// The spot follower on BTC/USDT (Binance spot) under a real copy-trading
// strategy, over the spot pair fixture's scripted order object and
// data-access object, on one loop in virtual time. The strategy runs with its
// settings set by hand (no start-up), so a test of one routine depends only on
// the fields it sets; the follower's order factory builds ScriptedSpotOrder.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/spot_follow.h"
#include "lib/json.h"
#include "support/fake_order_dao.h"
#include "support/grid_harness.h"
#include "support/spot_grid_fixture.h"

namespace support::spot_follow_fixture {

using dao_v2::strategy::follow::follow_dao::FollowDao;
using dao_v2::strategy::follow::spot_follow::SpotFollow;
using lib::Json;
using spot_grid_fixture::IDENTIFIER;
using support::fake_order_dao::filled_order;

// A follow signal of a spot source, as the strategy hands it on.
inline Json spot_signal(std::string trade_side, double amount, double price, std::string order_id = "s1") {
  Json signal = Json::object();
  signal["method"] = "follow_signal";
  signal["trade_type"] = "spot";
  signal["db_key"] = IDENTIFIER;
  signal["trade_side"] = std::move(trade_side);
  signal["amount"] = amount;
  signal["price"] = price;
  signal["order_id"] = std::move(order_id);
  return signal;
}

// The follower base with hooks that note what they are handed and raise
// for the keys a test names.
class HookedFollower : public dao_v2::strategy::follow::base_follow::BaseFollow {
 public:
  using BaseFollow::BaseFollow;
  std::vector<Json> signals;
  std::vector<std::string> checked, cancelled, closed, fails;
  std::set<std::string> raising;
  int totals = 0;
  std::function<void()> on_totals;
  std::function<void(const std::string&)> on_close;

  asio::awaitable<void> check_other_signal_data(Json signal_data) override {
    signals.push_back(std::move(signal_data));
    co_return;
  }
  asio::awaitable<void> check_one_order(std::string one_index) override {
    checked.push_back(one_index);
    raise_for(one_index);
    co_return;
  }
  asio::awaitable<void> cancel_one_position(std::string one_index) override {
    cancelled.push_back(one_index);
    raise_for(one_index);
    co_return;
  }
  asio::awaitable<void> close_position(std::string one_index, std::string close_type) override {
    closed.push_back(one_index + ":" + close_type);
    if (on_close) on_close(one_index);
    raise_for(one_index);
    co_return;
  }
  asio::awaitable<void> get_total_position() override {
    ++totals;
    if (on_totals) on_totals();
    co_return;
  }

 private:
  void raise_for(const std::string& key) {
    if (raising.count(key) != 0) throw std::runtime_error("position " + key + " failed");
  }
};

class SpotFollowFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  void SetUp() override {
    SpotPairFixture::SetUp();
    dao->exchange = client;
    make_strategy();
  }
  // A running strategy (`T`: the class, or a test's subclass of it) copying
  // spot by ratio 1 with 100000 USDT, and its spot follower.
  template <class T = FollowDao>
  std::shared_ptr<T> make_strategy() {
    auto made = std::make_shared<T>(Json::object(), runner, Json("follow-1"));
    strategy = made;
    strategy->conn_dao = channel;
    strategy->api_key_id = spot_grid_fixture::API_KEY;
    strategy->follow_trade_type = "spot";
    strategy->follow_type = "1";
    strategy->open_ratio = 1;
    strategy->init_currency = 100000.0;
    strategy->core.run_state = true;
    follower = std::make_shared<SpotFollow>(*strategy);
    strategy->spot_follow = follower;
    spot_grid_fixture::script_spot_factory(*follower, figures, dao, order);
    follower->close_all_wait = std::chrono::milliseconds(10);
    follower->finish_order_gap = std::chrono::milliseconds(10);
    return made;
  }

  // The pair's order object, made (and subscribed) by the follower.
  std::shared_ptr<spot_grid_fixture::ScriptedSpotOrder> pair_order() {
    run(follower->get_order(IDENTIFIER));
    order->retry_sleep_time = 0.001;
    return order;
  }
  // The record filed under `position_id`; null when there is none.
  Json record(const std::string& position_id = std::string(IDENTIFIER) + "_s1") const {
    return follower->position_list.value(position_id, Json());
  }
  // Each placement gets an id of its own: "o1", "o2", ...
  void number_orders() {
    auto next = std::make_shared<int>(0);
    dao->on_place = [next](const auto&) { return support::fake_order_dao::order_with("o" + std::to_string(++*next)); };
  }
  // A followed position record as the intake leaves it after its first opening
  // signal, with `figures` written over it.
  Json seeded(const Json& figures, const std::string& position_id = std::string(IDENTIFIER) + "_s1") {
    Json record{{"db_key", IDENTIFIER}, {"leverage", 0},     {"margin_mode", ""},        {"side", "bid"},
                {"position_id", position_id}, {"sheet", 0}, {"amount", 0},          {"order_sheet", 0},
                {"trade", 0},           {"price", 0},       {"total_sheet", 1},         {"total_finish_sheet", 0},
                {"total_margin", 0},    {"margin_list", Json::object()}, {"finish_sheet", 0}, {"finish_trade", 0},
                {"finish_amount", 0},   {"finish_price", 0}, {"use_trade", 0},          {"use_amount", 0},
                {"create_time", static_cast<std::int64_t>(time.now()) - 100},
                {"open_id", Json::object()}, {"close_id", Json::object()}, {"profit", 0}, {"float_profit", 0},
                {"profit_type", ""},    {"profit_price", 0}, {"loss_type", ""},         {"loss_price", 0},
                {"close_type", "follow"}};
    for (const auto& [key, value] : figures.items()) record[key] = value;
    follower->position_list[position_id] = record;
    return record;
  }
  // The next status lookup of an order answers `filled`.
  void answer_next(model::order_model::Order filled) { dao->order_replies.push_back(std::move(filled)); }

  // A follower base with noting hooks under the same strategy, holding `keys` as positions.
  std::shared_ptr<HookedFollower> hooked(const std::vector<std::string>& keys = {}) {
    auto base = std::make_shared<HookedFollower>(*strategy);
    spot_grid_fixture::script_spot_factory(*base, figures, dao, order);
    base->close_all_wait = std::chrono::milliseconds(10);
    base->finish_order_gap = std::chrono::milliseconds(10);
    for (const std::string& key : keys) base->position_list[key] = Json{{"db_key", IDENTIFIER}, {"position_id", key}};
    return base;
  }

  std::shared_ptr<void> kept_alive() const override { return strategy; }

  std::shared_ptr<FollowDao> strategy;
  std::shared_ptr<SpotFollow> follower;
  // The pair's feeds: the subscriptions the follower's order object made.
  std::shared_ptr<support::grid_harness::RecordingClient> client =
      std::make_shared<support::grid_harness::RecordingClient>(IDENTIFIER);
};

}  // namespace support::spot_follow_fixture
