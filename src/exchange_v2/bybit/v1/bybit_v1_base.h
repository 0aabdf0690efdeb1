// The classic Bybit request clients (the endpoints before the unified
// account): one client of the market and the pair's symbol whose product
// is a row naming its table; the coin-margined and USDT-margined tables
// differ in the relay path and in how a leverage is set. Every order field
// is the caller's, under Bybit's classic names.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/product_client.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::bybit::v1::bybit_v1_base {

using lib::Json;
namespace rt = common::request_table;

inline constexpr const char* MARKET = "bybit";

// The coin-margined rows, under "/bybit/coin/v6/"; one leverage for both sides.
const rt::Table& coin_table();
// The USDT-margined rows, under "/bybit/usdt/v6/"; a leverage per side.
const rt::Table& usd_table();
// No row: the base's own table, which refuses every operation.
const rt::Table& no_table();

// The classic products. The base row names no product.
inline constexpr common::product::Product BYBIT_BASE{"BybitBase", "spot", &no_table};
inline constexpr common::product::Product BYBIT_COIN{"BybitCoin", "coin", &coin_table};
inline constexpr common::product::Product BYBIT_USD{"BybitUsd", "usd", &usd_table};

class BybitBase : public common::product_client::ProductClient {
 public:
  BybitBase(const common::product::Product& product, Channel conn_dao, const Json& identifier,
            std::optional<std::string> symbol, std::optional<std::string> api_key_id);

  using TableClient::adjust_leverage;
  using TableClient::get_open_orders;
  using TableClient::get_orders;

  asio::awaitable<Json> get_balance(Json coin = nullptr) { return send(Op::get_balance, {{"coin", coin}}); }
  asio::awaitable<Json> get_position() { return send(Op::get_position, {}); }
  // The caller's query map (a copy) with the client's symbol; anything else is ignored.
  asio::awaitable<Json> get_open_orders(Json params, bool is_filter = false) {
    return send(Op::get_open_orders, {{"params", params}, {"is_filter", is_filter}});
  }
  asio::awaitable<Json> get_orders(Json params) { return send(Op::get_orders, {{"params", params}}); }
  asio::awaitable<Json> cancel_order_by_client_id(Json client_id) {
    return send(Op::cancel_order_by_client_id, {{"client_id", client_id}});
  }
  // A leverage per side, each as its whole part, on the USDT-margined product
  // (std::invalid_argument, nothing sent, when one holds none); every other
  // product refuses it with not_support_method.
  asio::awaitable<Json> adjust_leverage(Json buy_leverage, Json sell_leverage);
};

}  // namespace exchange_v2::bybit::v1::bybit_v1_base
