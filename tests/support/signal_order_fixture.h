// A signal order strategy on BTC/USDT (Binance spot) over the scripted order
// object and data-access object every spot strategy's tests share, on one
// loop in virtual time. `ready_signal` goes through the strategy's own init
// and the real factory; `bare_signal` sets the order object up by hand, so a
// test of one routine depends on nothing but the fields it sets. The base
// leaves the accounting of a finished order to its market variants: the
// fixture's class closes a finished trigger and keeps what it was handed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/signal/signal_order_base.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "model/market_data.h"
#include "support/fake_order_dao.h"
#include "support/spot_grid_fixture.h"

namespace support::signal_order_fixture {

using dao_v2::strategy::signal::signal_order_base::SignalOrderBase;
using lib::Json;
using model::order_model::Order;
using spot_grid_fixture::API_KEY;
using spot_grid_fixture::IDENTIFIER;
using spot_grid_fixture::ScriptedSpotOrder;
using spot_grid_fixture::START;

// A "tv" buy of 100 USDT at market per trigger, trigger id "123".
inline Json fresh_params() {
  return Json{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"side", "bid"},
              {"signalType", "tv"},       {"triggerId", "123"},    {"priceType", "market"},
              {"totalTrade", 100}};
}

// The base with the least accounting: a finished order closes its trigger.
class BookingSignalOrder : public SignalOrderBase {
 public:
  using SignalOrderBase::SignalOrderBase;
  std::vector<std::pair<std::optional<Order>, std::string>> finished;
  asio::awaitable<bool> order_finish(std::optional<Order> order, std::string run_key) override {
    finished.emplace_back(order, run_key);
    if (!dao_v2::common::handler_order::HandlerOrder::check_order_finish(order)) co_return false;
    order_list.erase(run_key);
    finish_trigger_num += 1;
    co_return true;
  }
  // The scripted data-access object streams nothing: a run only notes its subscriptions.
  std::vector<std::string> subscriptions;
  asio::awaitable<void> sub_websocket_one_order_data() override {
    subscriptions.push_back("sub");
    co_return;
  }
  asio::awaitable<void> unsub_websocket_one_order_data() override {
    subscriptions.push_back("unsub");
    co_return;
  }
};

class SignalOrderFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  void SetUp() override {
    SpotPairFixture::SetUp();
    set_free_balance(100000, 100);
  }
  // `T`: the fixture's class, or a test's subclass of it.
  template <class T = BookingSignalOrder>
  std::shared_ptr<T> make_signal(Json params = fresh_params()) {
    auto made = std::make_shared<T>(std::move(params), runner, Json("signal-1"));
    signal = made;
    signal->conn_dao = channel;
    spot_grid_fixture::script_spot_factory(*signal, figures, dao, order);
    return made;
  }
  std::shared_ptr<BookingSignalOrder> ready_signal(Json params = fresh_params()) {
    make_signal(std::move(params));
    run(signal->init());
    return signal;
  }
  // The CommonException init left with; a failure of the test when it succeeded.
  exceptions::common_exception::CommonException init_refusal(Json params) {
    make_signal(std::move(params));
    try {
      run(signal->init());
    } catch (const exceptions::common_exception::CommonException& e) {
      return e;
    }
    ADD_FAILURE() << "accepted";
    return {};
  }

  // A running strategy of fresh_params, its order object set up by hand; the
  // order object's lookups pause 1 ms.
  // A table's cases each start afresh: nothing placed, asked or sent yet.
  std::shared_ptr<BookingSignalOrder> bare_signal() {
    dao->placed.clear();
    dao->on_place = nullptr;
    dao->calls.clear();
    dao->order_replies.clear();
    dao->client_id_replies.clear();
    dao->open_orders_replies.clear();
    dao->orders_replies.clear();
    channel->warnings.clear();
    channel->logs.clear();
    channel->infos.clear();
    set_free_balance(100000, 100);
    make_signal();
    set_up_order("quant:signal");
    order->pos_unit = "BTC";
    order->retry_sleep_time = 0.001;
    signal->one_order = order;
    signal->one_dao = dao;
    signal->identifier = IDENTIFIER;
    signal->symbol = "BTCUSDT";
    signal->api_key_id = API_KEY;
    signal->side = "bid";
    signal->op = "open";
    signal->signal_type = "tv";
    signal->trigger_id = "123";
    signal->price_type = "market";
    signal->total_settle_trade = 100;
    signal->strategy_status = "waitTrigger";
    signal->core.run_state = true;
    return signal;
  }

  // A trigger record waiting for its order, as the intake stores it.
  void add_waiting(const std::string& run_key) {
    dao_v2::strategy::signal::signal_order_base::TriggerRecord record;
    record.key = run_key;
    record.time = static_cast<std::int64_t>(START);
    signal->order_list[run_key] = record.to_json();
  }

  std::shared_ptr<void> kept_alive() const override { return signal; }

  std::shared_ptr<BookingSignalOrder> signal;
};

}  // namespace support::signal_order_fixture
