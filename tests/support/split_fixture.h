// A split order on BTC/USDT (Binance spot) over the scripted order object and
// data-access object every spot strategy's tests share, run on one loop in
// virtual time. `make_split`/`ready_split` go through the strategy's own init
// and the real factory; `bare_split` sets the order object up by hand, so a
// test of one routine depends only on the state it sets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "dao_v2/strategy/split/split.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "model/market_data.h"
#include "support/fake_order_dao.h"
#include "support/grid_harness.h"
#include "support/spot_grid_fixture.h"

namespace support::split_fixture {

using dao_v2::strategy::split::split::Split;
using lib::Json;
using model::order_model::Order;
using spot_grid_fixture::API_KEY;
using spot_grid_fixture::IDENTIFIER;
using spot_grid_fixture::ScriptedSpotOrder;

// The host's parameters of a fresh split: buy 10 BTC at market in slices of
// 1, no trigger.
inline Json fresh_params() {
  return Json{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"order_side", "bid"}, {"trigger_type", ""},
              {"price_type", "market"},   {"total_amount", 10},    {"single_amount", 1}};
}

// A finished order of the exchange: `filled` at `average` (its own price `price`).
inline Order finished_order(Json order_id, double filled, double average, std::optional<double> price = std::nullopt,
                            std::string state = "closed") {
  Order order;
  order.order_id = std::move(order_id);
  order.filled = filled;
  order.amount = filled;
  order.average_price = average;
  order.price = price.value_or(average);
  order.state = std::move(state);
  order.side = "buy";
  return order;
}

// An order of the exchange still open at `price`.
inline Order open_order(Json order_id, double price) {
  Order order;
  order.order_id = std::move(order_id);
  order.price = price;
  order.state = "open";
  return order;
}

// The grids' recording request client, which also keeps the book's subscriptions.
class BookClient : public grid_harness::RecordingClient {
 public:
  using RecordingClient::RecordingClient;
  int book_subscribes = 0, book_releases = 0;
  bool book_fails = false, book_release_fails = false;
  asio::awaitable<void> subscribe_book(exchange::socket_dao::BookHandler) override {
    ++book_subscribes;
    if (book_fails) throw std::runtime_error("book feed down");
    co_return;
  }
  asio::awaitable<void> unsubscribe_book(exchange::socket_dao::BookHandler) override {
    ++book_releases;
    if (book_release_fails) throw std::runtime_error("book feed gone");
    co_return;
  }
};

class SplitFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  void SetUp() override {
    dao->exchange = client;
    SpotPairFixture::SetUp();
  }
  std::shared_ptr<Split> make_split(Json params = fresh_params()) {
    split = std::make_shared<Split>(std::move(params), runner, Json("split-1"));
    split->conn_dao = channel;
    spot_grid_fixture::script_spot_factory(*split, figures, dao, order);
    return split;
  }
  std::shared_ptr<Split> ready_split(Json params = fresh_params()) {
    make_split(std::move(params));
    run(split->init());
    return split;
  }
  // The CommonException init left with; a failure of the test when it passed.
  exceptions::common_exception::CommonException init_refusal(Json params) {
    make_split(std::move(params));
    return refusal_of(split->init());
  }
  exceptions::common_exception::CommonException refusal_of(asio::awaitable<void> work) {
    try {
      run(std::move(work));
    } catch (const exceptions::common_exception::CommonException& e) {
      return e;
    }
    ADD_FAILURE() << "accepted";
    return {};
  }

  // A running split buying 10 sheets at market in slices of 3, sized in
  // sheets on a pair whose minimum is `min_sheet` and that sets no minimum
  // value, with run "1" current.
  std::shared_ptr<Split> bare_split(double min_sheet = 1) {
    figures.min_amount = min_sheet;
    figures.min_cost = std::nullopt;
    make_split();
    set_up_order("split");
    order->cancel_sleep_time = std::nullopt;
    split->one_order = order;
    split->one_dao = dao;
    split->identifier = IDENTIFIER;
    split->api_key_id = API_KEY;
    split->order_side = "bid";
    split->price_type = "market";
    split->total_sheet = 10;
    split->single_sheet = 3;
    split->is_trigger = "1";
    split->core.run_state = true;
    split->add_trigger_record(1);
    split->run_list = Json::array();
    split->now_run_num = "1";
    return split;
  }

  // A book of one level a side.
  void book(double bid, double ask) {
    model::market_data::BookSnapshot snapshot;
    snapshot.bids = {{bid, 1}};
    snapshot.asks = {{ask, 1}};
    dao->_handler_book(dao->identifier, snapshot);
  }
  void empty_book() { dao->_handler_book(dao->identifier, model::market_data::BookSnapshot()); }

  // A slice record as placement leaves it.
  static Json slice(const std::string& key, double sheet, Json order_id, double price = 100,
                    const std::string& run_key = "1") {
    Json record{{"key", key},      {"sheet", sheet},     {"amount", sheet}, {"trade", sheet * price},
                {"time", 0},       {"run_key", run_key}, {"side", "bid"},   {"op", "open"},
                {"type", "limit"}, {"state", "open"},    {"price", price}};
    if (!order_id.is_null()) record["order_id"] = std::move(order_id);
    return record;
  }

  // The logs of one key the order object sent the host, in order.
  std::vector<Json> logs_of(const std::string& key) const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.data.is_object() && sent.data.value("log_key", Json(nullptr)) == key) out.push_back(sent.data);
    }
    return out;
  }

  std::shared_ptr<void> kept_alive() const override { return split; }

  std::shared_ptr<BookClient> client = std::make_shared<BookClient>(IDENTIFIER);
  std::shared_ptr<Split> split;
};

}  // namespace support::split_fixture
