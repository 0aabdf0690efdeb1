// A data-access object for tests of the order chain: it fills in the
// exchange hooks with scripts (placements, cancels, order reads, fills) and
// records what it was asked, so the chain's loops and verbs can be driven
// without a host. Everything else (the placement check, the health flags,
// the book cache) is the real BaseDao.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/order_intent.h"
#include "lib/json.h"
#include "lib/time_util.h"
#include "model/order_model.h"
#include "model/order_trade.h"

namespace support {

class OrderChainDao : public dao_v2::exchange::base::BaseDao {
 public:
  using Json = lib::Json;
  using Order = model::order_model::Order;
  using OrderIntent = dao_v2::exchange::order_intent::OrderIntent;
  using OrderTradeModel = model::order_trade::OrderTradeModel;

  explicit OrderChainDao(std::string identifier = "BTC_USDT")
      : BaseDao(nullptr, std::move(identifier), "BTCUSDT", std::string("key-1")) {}

  // Placement: the intents in order; `place` answers (a placed order by default).
  std::vector<OrderIntent> intents;
  std::function<std::optional<Order>(const OrderIntent&)> place = [](const OrderIntent&) {
    return std::optional<Order>(Order{.order_id = "1"});
  };
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override {
    intents.push_back(intent);
    co_return place(intents.back());
  }

  // Cancels and order reads: the steady second of every request, and the
  // script that answers (it may raise a CommonException).
  std::vector<double> cancel_times;
  std::function<Order(const Json& order_id)> cancel = [](const Json& order_id) { return Order{.order_id = order_id}; };
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    cancel_times.push_back(lib::time_util::steady_seconds());
    co_return cancel(order_id);
  }
  std::vector<double> detail_times;
  std::function<std::optional<Order>(const Json& order_id)> detail = [](const Json&) {
    return std::optional<Order>();
  };
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool, Json) override {
    detail_times.push_back(lib::time_util::steady_seconds());
    co_return detail(order_id);
  }

  // Lookups by client id, among open orders and in the history: the
  // requests made, and what answers them (none by default).
  std::vector<std::string> client_lookups;
  std::function<std::optional<Order>(const std::string& client_id)> by_client = [](const std::string&) {
    return std::optional<Order>();
  };
  asio::awaitable<std::optional<Order>> get_order_by_client_id_detail(std::string client_id, bool) override {
    client_lookups.push_back(client_id);
    co_return by_client(client_lookups.back());
  }
  using OrderList = std::optional<std::vector<Order>>;
  int open_orders_requests = 0;
  std::function<OrderList()> open_orders = [] { return OrderList(); };
  asio::awaitable<OrderList> get_open_orders_details(bool) override {
    ++open_orders_requests;
    co_return open_orders();
  }
  int history_requests = 0;
  std::function<OrderList()> history = [] { return OrderList(); };
  asio::awaitable<OrderList> get_orders_details() override {
    ++history_requests;
    co_return history();
  }

  // Fills: one list per request while the script lasts, then empty lists.
  std::deque<std::vector<OrderTradeModel>> fills;
  int fill_requests = 0;
  asio::awaitable<std::vector<OrderTradeModel>> _get_order_trade(Json) override {
    ++fill_requests;
    std::vector<OrderTradeModel> list;
    if (!fills.empty()) {
      list = std::move(fills.front());
      fills.pop_front();
    }
    co_return list;
  }
  int fill_cache_refreshes = 0;
  asio::awaitable<void> _cache_order_trades() override {
    ++fill_cache_refreshes;
    co_return;
  }

  // The cached book of the pair: best levels first, `time` in Unix milliseconds.
  void set_book(std::vector<double> bids, std::vector<double> asks, std::int64_t time = 0) {
    auto& slot = cache_book_data[identifier];
    auto& book = slot.next();
    book.bids.clear();
    book.asks.clear();
    for (double price : bids) book.bids.push_back({price, 1});
    for (double price : asks) book.asks.push_back({price, 1});
    book.time = time;
    slot.publish();
  }
};

}  // namespace support
