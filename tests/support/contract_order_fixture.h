// An order object of a contract class on ETH/USDT, on the scripted
// data-access object with positions and leverages added, configured from a
// pair record the way the object's initialisation configures it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dao/coin.h"
#include "lib/json.h"
#include "support/order_fixture.h"

namespace support::contract_order_fixture {

using lib::Json;

// The contract class built with the fixture's four arguments (the rest none).
template <class Base>
class Built : public Base {
 public:
  Built(std::weak_ptr<void> master, typename Base::Channel conn_dao, std::string identifier,
        std::optional<std::string> api_key_id)
      : Base(std::move(master), std::move(conn_dao), std::move(identifier), std::move(api_key_id), "test", nullptr,
             std::nullopt) {}
};

// The scripted data-access object with the two figures contracts need:
// positions (the test fills cache_position_data) and leverages per side.
class ContractDao : public support::fake_order_dao::FakeOrderDao {
 public:
  std::vector<bool> position_updates;  // is_update of each position refresh
  bool position_ok = true;
  asio::awaitable<bool> update_position(bool is_update) override {
    position_updates.push_back(is_update);
    co_return position_ok;
  }
  Json leverage_reply = nullptr;  // null: none can be had
  std::vector<std::string> leverage_sides;
  asio::awaitable<Json> get_leverage_detail(std::string side) override {
    leverage_sides.push_back(side);
    co_return leverage_reply;
  }
};

// A pair record of ETH/USDT contracts: `unit` and `contract_val` as given.
inline Json contract_record(Json unit, Json contract_val) {
  return Json{{"name", "ETH/USDT"},     {"coin", "ETH"},         {"currency", "USDT"},    {"price_precision", 2},
              {"amount_precision", 0}, {"price_step", 0.01},    {"price_min", 0.01},
              {"amount_min", 1},       {"type", "swap"},        {"unit", std::move(unit)},
              {"contract_val", std::move(contract_val)}};
}

template <class Base>
class ContractFixture : public support::order_fixture::OrderFixture<Built<Base>> {
 protected:
  void SetUp() override {
    this->dao = contract_dao;
    support::order_fixture::OrderFixture<Built<Base>>::SetUp();
  }
  // Parses `record` as the object's configuration, and gives the
  // data-access object the margin asset it would take from it.
  void configure(const Json& record) {
    this->order->coin_conf = std::make_shared<const Json>(record);
    this->order->parse_conf();
    contract_dao->balance_key = *this->order->balance_key;
  }
  // The exception `work` raised, of type E; none when it raised nothing.
  template <class E>
  std::optional<E> raised(asio::awaitable<void> work) {
    try {
      this->run(std::move(work));
    } catch (const E& e) {
      return e;
    }
    return std::nullopt;
  }

  std::shared_ptr<ContractDao> contract_dao = std::make_shared<ContractDao>();
};

}  // namespace support::contract_order_fixture
