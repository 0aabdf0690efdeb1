// An iceberg on BTC/USDT (Binance spot) over the scripted order object the
// spot strategies' tests share, run on one loop in virtual time. The
// data-access object keeps a small order book of its own: each placement
// rests as an open order with ids "t-1", "t-2", ... (client ids "c-1", ...),
// reads answer its current record, a cancel withdraws it, and the test fills
// orders by hand. The order object is built through the strategy's own init
// and the real factory.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/strategy/split/iceberg.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "model/market_data.h"
#include "support/fake_order_dao.h"
#include "support/spot_grid_fixture.h"

namespace support::iceberg_fixture {

using dao_v2::strategy::split::iceberg::Iceberg;
using lib::Json;
using model::order_model::Order;
using spot_grid_fixture::API_KEY;
using spot_grid_fixture::IDENTIFIER;

// The data-access object with its own resting orders.
class TipDao : public support::fake_order_dao::FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;
  // By exchange id, as the exchange holds them.
  std::map<std::string, Order> orders;
  int next = 0;
  // The next placements refused with this message (nothing rests).
  int refusals = 0;
  std::string refusal_message = "余额不足";
  // The next placements rest, but their answers are lost: only the client id comes back.
  int lost_answers = 0;

  asio::awaitable<std::optional<Order>> place_order_detail(
      dao_v2::exchange::order_intent::OrderIntent intent) override {
    placed.push_back(intent);
    if (refusals > 0) {
      --refusals;
      throw exceptions::common_exception::CommonException({.message = refusal_message});
    }
    ++next;
    Order order;
    order.order_id = "t-" + std::to_string(next);
    order.client_id = "c-" + std::to_string(next);
    order.price = intent.price;
    order.amount = intent.amount;
    order.filled = 0;
    order.state = "open";
    orders[order.order_id.get<std::string>()] = order;
    if (lost_answers > 0) {
      --lost_answers;
      co_return support::fake_order_dao::order_with_client_id(*order.client_id);
    }
    co_return order;
  }
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool, Json) override {
    note("get_order", order_id);
    const auto found = orders.find(order_id.is_string() ? order_id.get<std::string>() : std::string());
    if (found == orders.end()) co_return support::fake_order_dao::order_with(order_id, "open");
    co_return found->second;
  }
  asio::awaitable<std::optional<Order>> get_order_by_client_id_detail(std::string client_id, bool) override {
    note("by_client_id", client_id);
    // A silent exchange: no answer either way.
    if (silent_lookups) co_return std::nullopt;
    if (silent_client_lookups > 0) {
      --silent_client_lookups;
      co_return std::nullopt;
    }
    for (const auto& [id, order] : orders) {
      if (order.client_id == client_id) co_return order;
    }
    co_return support::fake_order_dao::order_with_client_id(client_id);
  }
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    note("cancel", order_id);
    const auto found = orders.find(order_id.is_string() ? order_id.get<std::string>() : order_id.dump());
    if (found != orders.end() && found->second.state == "open" && !stuck.contains(found->first)) {
      const bool some = found->second.filled.get<double>() > 0;
      found->second.state = some ? "partial_canceled" : "canceled";
    }
    co_return support::fake_order_dao::order_with(order_id);
  }

  // The relay's one-minute candles: {"time" (s), "high", "low", "close"}.
  Json candles = Json::array();
  asio::awaitable<Json> _get_server_kline_details(Json) override { co_return Json{{"body", candles}}; }
  // Orders whose cancels the exchange ignores.
  std::set<std::string> stuck;
  // While set, every lookup by client id, among open orders or in the history goes unanswered.
  bool silent_lookups = false;
  // The next lookups by client id go unanswered.
  int silent_client_lookups = 0;
  asio::awaitable<std::optional<std::vector<Order>>> get_open_orders_details(bool) override {
    note("open_orders", nullptr);
    if (silent_lookups) co_return std::nullopt;
    std::vector<Order> open;
    for (const auto& [id, order] : orders) {
      if (order.state == "open") open.push_back(order);
    }
    co_return open;
  }
  asio::awaitable<std::optional<std::vector<Order>>> get_orders_details() override {
    note("orders", nullptr);
    if (silent_lookups) co_return std::nullopt;
    std::vector<Order> all;
    for (const auto& [id, order] : orders) all.push_back(order);
    co_return all;
  }

  // Fills `filled` of the order at `average`; wholly filled when `closed`.
  void fill(const std::string& id, double filled, double average, bool closed = true) {
    Order& order = orders.at(id);
    order.filled = filled;
    order.average_price = average;
    if (closed) order.state = "closed";
  }
  // The prices of the orders resting now.
  std::vector<double> resting_prices() const {
    std::vector<double> prices;
    for (const auto& [id, order] : orders) {
      if (order.state == "open") prices.push_back(order.price.get<double>());
    }
    return prices;
  }
};

// A buy of 1 BTC in tips of 0.1, three levels, "fast", no trigger.
inline Json fresh_params() {
  return Json{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"op", "open"},
              {"orderSide", "bid"},       {"icebergType", "fast"}, {"totalSheet", 1},
              {"singleSheet", 0.1},       {"orderNumber", 3},      {"triggerType", ""}};
}

// fresh_params with `change` laid over it; a null value removes the key.
inline Json params_with(const Json& change) {
  Json params = fresh_params();
  for (const auto& [key, value] : change.items()) {
    if (value.is_null()) {
      params.erase(key);
    } else {
      params[key] = value;
    }
  }
  return params;
}

class IcebergFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  void SetUp() override {
    tips = std::make_shared<TipDao>(channel, IDENTIFIER, API_KEY);
    dao = tips;
    SpotPairFixture::SetUp();
  }

  // `T`: the strategy's class, or a test's subclass of it.
  template <class T = Iceberg>
  std::shared_ptr<T> make_iceberg(Json params = fresh_params()) {
    auto made = std::make_shared<T>(std::move(params), runner, Json("ice-1"));
    iceberg = made;
    iceberg->conn_dao = channel;
    spot_grid_fixture::script_spot_factory(*iceberg, figures, dao, order);
    // Tips of exactly the single size unless a test varies them.
    iceberg->random_uniform = [](double, double) { return 0.0; };
    return made;
  }
  std::shared_ptr<Iceberg> ready_iceberg(Json params = fresh_params()) {
    make_iceberg(std::move(params));
    run(iceberg->init());
    return iceberg;
  }
  // A ready iceberg that is running, triggered and may trade.
  std::shared_ptr<Iceberg> running_iceberg(Json params = fresh_params()) {
    ready_iceberg(std::move(params));
    iceberg->core.run_state = true;
    return iceberg;
  }
  // The pair's book with one level each side.
  void book(double bid, double ask) {
    model::market_data::BookSnapshot snapshot;
    snapshot.bids = {{bid, 1}};
    snapshot.asks = {{ask, 1}};
    dao->_handler_book(dao->identifier, snapshot);
  }
  // The user logs the strategy sent, by log key.
  std::vector<Json> logs_of(const std::string& log_key) const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.data.is_object() && sent.data.value("log_key", Json()) == log_key) out.push_back(sent.data);
    }
    return out;
  }
  std::vector<std::string> tip_keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, record] : iceberg->order_list.items()) keys.push_back(key);
    return keys;
  }

  std::shared_ptr<void> kept_alive() const override { return iceberg; }

  std::shared_ptr<TipDao> tips;
  std::shared_ptr<Iceberg> iceberg;
};

}  // namespace support::iceberg_fixture
