// The Huobi spot request client of one pair: the account list that names the
// spot account, balances, orders, fills and fee rates, each a row of the spot
// table on the relay path "/huobipro/v2/".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/huobipro/v1/huobipro_v1_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::huobipro::v1::huobipro_v1_spot {

using lib::Json;
namespace rt = common::request_table;
using huobipro_v1_base::Product;

const rt::Table& spot_table();

inline constexpr Product HUOBIPRO_SPOT{.class_name = "HuobiproSpot", .trade_type = "spot", .table = &spot_table,
                                       .socket = "huobipro_spot_ws"};

class HuobiproSpot : public huobipro_v1_base::HuobiproBase {
 public:
  HuobiproSpot(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
               std::optional<std::string> api_key_id);

  // The key's accounts; the host answers the spot account's id as "spotid".
  asio::awaitable<Json> get_accounts() { return send(Op::get_accounts, {}); }
  // The pair's open orders, finished orders; `params` adds or replaces query keys.
  asio::awaitable<Json> get_open_orders(Json params = nullptr, bool is_filter = false) {
    return send(Op::get_open_orders, {{"params", params}, {"is_filter", is_filter}});
  }
  asio::awaitable<Json> get_orders(Json params = nullptr) { return send(Op::get_orders, {{"params", params}}); }
  // The fills of one order by its id; without one, the pair's recent fills
  // (`params` adds query keys to that search).
  asio::awaitable<Json> get_order_trade(std::optional<Json> order_id = std::nullopt, Json params = nullptr);
  // A page of the pair's fills from the previous answer's cursor.
  asio::awaitable<Json> cache_order_trade(Json limit = 100, Json last_data = nullptr) {
    return send(Op::cache_order_trade, {{"limit", limit}, {"last_data", last_data}});
  }
  asio::awaitable<Json> cancel_order_by_client_id(Json client_id) {
    return send(Op::cancel_order_by_client_id, {{"client_id", client_id}});
  }

  // The spot account id; 0 until the data-access layer has read it.
  std::int64_t accid = 0;

 protected:
  // accid; the fills path and query of an order's fills or the pair's.
  void add_state(Json& args) const override;
};

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_spot
