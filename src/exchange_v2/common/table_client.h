// The base of the request clients whose products are operation tables: every
// operation the data-access objects call is written here once, as a send of
// the product table's row of that name, so a product is a table and no
// request function. A product without the row refuses the operation with
// not_support_method.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/request_table.h"
#include "exchange_v2/common/server_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::common::table_client {

using lib::Json;

class TableClient : public server_base::ServerBase {
 public:
  using Op = request_table::Op;

  // symbol: the pair's symbol as the exchange writes it; none for an account-level client.
  TableClient(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
              std::optional<std::string> api_key_id);

  // The product's rows as the client's state picks them.
  virtual const request_table::Table& operations() const = 0;
  bool offers(request_table::Op operation) const { return operations().find(operation) != nullptr; }
  // The descriptor of one operation, no I/O; not_support_method without its row.
  Json describe(request_table::Op operation, Json args) const;
  // Sends any row through send_request, with the row's timeout.
  asio::awaitable<Json> send(const request_table::Row& row, request_table::Inputs inputs);

  // -- the operations: each answers the host's reply unchanged; failures pass on --
  asio::awaitable<Json> get_account_conf() { return send(Op::get_account_conf, {}); }
  asio::awaitable<Json> get_broker_info() { return send(Op::get_broker_info, {}); }
  asio::awaitable<Json> transfer(std::string currency, Json amount, Json transfer_type,
                                 std::optional<std::string> from_symbol = std::nullopt,
                                 std::optional<std::string> to_symbol = std::nullopt);
  asio::awaitable<Json> get_api_restrictions() { return send(Op::get_api_restrictions, {}); }
  asio::awaitable<Json> get_balance(Json extra = nullptr) { return send(Op::get_balance, {{"extra", extra}}); }
  asio::awaitable<Json> create_order(Json params = nullptr, Json extra = nullptr) {
    return send(Op::create_order, {{"params", params}, {"extra", extra}});
  }
  asio::awaitable<Json> get_order(Json order_id, bool is_filter = false, Json extra = nullptr) {
    return send(Op::get_order, {{"order_id", order_id}, {"is_filter", is_filter}, {"extra", extra}});
  }
  asio::awaitable<Json> get_order_by_client_id(Json client_id, bool is_filter = false) {
    return send(Op::get_order_by_client_id, {{"client_id", client_id}, {"is_filter", is_filter}});
  }
  asio::awaitable<Json> get_open_orders(bool is_filter = false) {
    return send(Op::get_open_orders, {{"is_filter", is_filter}});
  }
  asio::awaitable<Json> get_orders() { return send(Op::get_orders, {}); }
  // The fills of one order, or the pair's recent fills without an id.
  asio::awaitable<Json> get_order_trade(std::optional<Json> order_id = std::nullopt,
                                        std::optional<Json> limit = std::nullopt);
  asio::awaitable<Json> cache_order_trade(Json limit = 1000, Json last_data = nullptr) {
    return send(Op::cache_order_trade, {{"limit", limit}, {"last_data", last_data}});
  }
  asio::awaitable<Json> cancel_order(Json order_id) { return send(Op::cancel_order, {{"order_id", order_id}}); }
  asio::awaitable<Json> get_trade_fee() { return send(Op::get_trade_fee, {}); }
  asio::awaitable<Json> borrow(std::string asset, Json amount) {
    return send(Op::borrow, {{"asset", asset}, {"amount", amount}});
  }
  // amount (the most that can be borrowed) and borrowLimit.
  asio::awaitable<Json> max_borrow(std::string asset) { return send(Op::max_borrow, {{"asset", asset}}); }
  asio::awaitable<Json> repay(std::string asset, Json amount) {
    return send(Op::repay, {{"asset", asset}, {"amount", amount}});
  }
  asio::awaitable<Json> get_position_mode() { return send(Op::get_position_mode, {}); }
  asio::awaitable<Json> adjust_margin_mode(Json margin_type, Json extra = nullptr) {
    return send(Op::adjust_margin_mode, {{"margin_type", margin_type}, {"extra", extra}});
  }
  asio::awaitable<Json> get_position(Json extra = nullptr) { return send(Op::get_position, {{"extra", extra}}); }
  // Every position of the account; a symbol goes only to the host.
  asio::awaitable<Json> get_all_positions(Json symbol = nullptr) {
    return send(Op::get_all_positions, {{"symbol", symbol}});
  }
  asio::awaitable<Json> get_position_and_balance() { return send(Op::get_position_and_balance, {}); }
  asio::awaitable<Json> get_leverage() { return send(Op::get_leverage, {}); }
  asio::awaitable<Json> get_multi_margin() { return send(Op::get_multi_margin, {}); }
  asio::awaitable<Json> get_fund_ratio() { return send(Op::get_fund_ratio, {}); }
  // std::invalid_argument, nothing sent, when `leverage` holds no whole number.
  asio::awaitable<Json> adjust_leverage(Json leverage) { return send(Op::adjust_leverage, {{"leverage", leverage}}); }
  asio::awaitable<Json> get_fund_history() { return send(Op::get_fund_history, {}); }

  std::optional<std::string> symbol;

 protected:
  // Adds the client's own state that rows read as inputs.
  virtual void add_state(Json& /*args*/) const {}
  // Sees each descriptor just before it leaves.
  virtual void sending(const request_table::Row& /*row*/, const Json& /*descriptor*/) {}
  asio::awaitable<Json> send(request_table::Op operation, Json args);

 private:
  // The product's row of `operation`; not_support_method without one.
  const request_table::Row& row_of(request_table::Op operation) const;
  request_table::Inputs inputs(Json args) const;
};

}  // namespace exchange_v2::common::table_client
