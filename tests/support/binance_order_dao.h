// The scripted data-access object of ETH/USDT with what the Binance order
// classes ask of it on top: the key's permission record, the margin mode the
// exchange reports, and the borrowable amount per asset. And the fixture that
// builds a Binance order class (eight constructor arguments) on it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "lib/time_util.h"
#include "support/fake_order_dao.h"
#include "support/order_fixture.h"

namespace support::binance_order_dao {

using lib::Json;

class BinanceOrderDao : public support::fake_order_dao::FakeOrderDao {
 public:
  // ---- permission record: the front of the script, null when it is empty
  std::deque<Json> restriction_replies;
  std::vector<double> restriction_times;
  // Told of each request as it is made (to close the order object, say).
  std::function<void()> on_restrictions;
  asio::awaitable<Json> get_api_restrictions_details() override {
    restriction_times.push_back(lib::time_util::steady_seconds());
    if (on_restrictions) on_restrictions();
    if (restriction_replies.empty()) co_return nullptr;
    Json reply = std::move(restriction_replies.front());
    restriction_replies.pop_front();
    co_return reply;
  }

  // ---- margin mode of the pair: true isolated, false cross, null neither
  Json position_isolated = nullptr;
  int isolated_reads = 0;
  asio::awaitable<Json> get_position_isolated(bool, std::optional<std::int64_t>) override {
    ++isolated_reads;
    co_return position_isolated;
  }

  // ---- borrowable amount per asset; an asset not set answers null
  std::map<std::string, Json> borrowable;
  std::vector<std::pair<std::string, bool>> borrow_requests;  // (asset, is_update)
  asio::awaitable<Json> max_borrow_details(std::string asset, bool is_update) override {
    borrow_requests.emplace_back(asset, is_update);
    const auto found = borrowable.find(asset);
    if (found == borrowable.end()) co_return nullptr;
    co_return found->second;
  }
};

// The class built as the factory builds it, from the arguments the common fixture gives.
template <class Order>
class Built : public Order {
 public:
  Built(std::weak_ptr<void> master, typename Order::Channel conn_dao, std::string identifier,
        std::optional<std::string> api_key_id)
      : Order(std::move(master), std::move(conn_dao), std::move(identifier), std::move(api_key_id), "strategy",
              nullptr, std::nullopt, "normal") {}
};

// `Order` is a Built class (or one derived from it).
template <class Order>
class BinanceOrderFixture : public support::order_fixture::OrderFixture<Order> {
 protected:
  void SetUp() override {
    this->dao = binance_dao;
    support::order_fixture::OrderFixture<Order>::SetUp();
  }

  std::shared_ptr<BinanceOrderDao> binance_dao = std::make_shared<BinanceOrderDao>();
};

}  // namespace support::binance_order_dao
