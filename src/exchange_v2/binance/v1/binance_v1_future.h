// What the Binance COIN-M and USD-M futures request clients share: one
// implementation of their order, account, position, leverage, fee and
// funding requests, told apart only by the product's table (relay and
// Binance path prefixes, the product tag, the three paths USD-M moved to
// later versions, its version marker on balances and positions, the log
// prefix and the shared public market socket of the product). Each operation
// builds one descriptor for the host, sends it and hands the host's answer
// back unchanged; the host signs and performs the Binance call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange/base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::binance::v1::binance_v1_future {

using lib::Json;

// The differences between the two futures products.
struct FutureTable {
  std::string_view class_name;         // the log prefix of a placement
  std::string_view trade_type;         // the product tag of every request
  std::string_view relay;              // the host's path prefix
  std::string_view api;                // the Binance path prefix
  std::string_view balance_url;        // account balances
  std::string_view position_url;       // the positions the balance caches read
  std::string_view all_positions_url;  // every position of the account
  bool versioned_reads;                // balances and positions tell the host {"version": "v2"}
  std::string_view socket_name;        // the product's shared public market socket
  // Joins the shared socket of the product as `user`, building it when nobody holds it.
  std::shared_ptr<::exchange::base_websocket::BaseWs> (*join_socket)(const void* user);
};

extern const FutureTable COIN;
extern const FutureTable USD;

class BinanceFuture : public binance_v1_base::BinanceBase {
 public:
  BinanceFuture(const FutureTable& table, Channel conn_dao, const Json& identifier,
                std::optional<std::string> symbol, std::optional<std::string> api_key_id);

  const FutureTable& table() const { return table_; }

  // -- order descriptors (no I/O); the caller's values go in unchecked --
  // body: symbol as text, then the entries of `params` when it is a map;
  // orders {dbkey, extra's orders}; forward extra's forward, only when not empty.
  Json create_order_request(const Json& params = nullptr, const Json& extra = nullptr) const;
  // forward {order_id as text, extra's forward, filter when asked}.
  Json order_request(const Json& order_id, bool is_filter = false, const Json& extra = nullptr) const;
  Json order_by_client_id_request(const Json& client_id, bool is_filter = false) const;
  Json open_orders_request(bool is_filter = false) const;
  Json orders_request() const;
  // orderId only when `order_id` is not null.
  Json order_trade_request(const Json& order_id = nullptr) const;
  Json cancel_order_request(const Json& order_id) const;
  // The line a placement leaves in the info log.
  std::string create_order_line(const Json& body) const;

  // -- account descriptors (no I/O) --
  Json position_mode_request() const;
  // "ISOLATED" for the isolated mode, "CROSSED" for anything else.
  Json adjust_margin_mode_request(const Json& margin_type, const Json& extra = nullptr) const;
  Json balance_request(const Json& extra = nullptr) const;
  Json position_request(const Json& extra = nullptr) const;
  // Every position of the account; a symbol goes only to the host, as text.
  Json all_positions_request(const Json& symbol = nullptr) const;
  Json trade_fee_request() const;
  // Public: the query travels only as its form-encoded text in forward.params.
  Json fund_ratio_request() const;
  // The whole part of `leverage`; std::invalid_argument when it holds no whole number.
  Json adjust_leverage_request(const Json& leverage) const;
  Json fund_history_request() const;

  // -- operations: each answers the host's reply unchanged; failures pass on --
  asio::awaitable<Json> get_position_mode();
  asio::awaitable<Json> adjust_margin_mode(Json margin_type, Json extra = nullptr);
  asio::awaitable<Json> get_balance(Json extra = nullptr);
  asio::awaitable<Json> get_position(Json extra = nullptr);
  asio::awaitable<Json> create_order(Json params = nullptr, Json extra = nullptr);
  asio::awaitable<Json> get_order(Json order_id, bool is_filter = false, Json extra = nullptr);
  asio::awaitable<Json> get_order_by_client_id(Json client_id, bool is_filter = false);
  asio::awaitable<Json> get_open_orders(bool is_filter = false);
  asio::awaitable<Json> get_all_positions(Json symbol = nullptr);
  asio::awaitable<Json> get_orders();
  // Takes an optional id, as the other Binance clients do, so the data-access
  // object finds it as its fill request.
  asio::awaitable<Json> get_order_trade(std::optional<Json> order_id = std::nullopt);
  asio::awaitable<Json> cancel_order(Json order_id);
  asio::awaitable<Json> get_trade_fee();
  asio::awaitable<Json> get_fund_ratio();
  asio::awaitable<Json> adjust_leverage(Json leverage);
  asio::awaitable<Json> get_fund_history();

  // Joins the host's market-data socket and, once a market-data subscribe
  // has asked for the exchange's stream, the product's shared public socket.
  void init_socket() override;
  // Leaves both; the product's socket closes with its last user.
  void close() override;

  // ---- public market streams (binance_v1_future_market.cpp) ----
  // The pair's book (5 levels), mini ticker and trades on the product's
  // shared socket, keyed "depth:", "ticker:" and "trade:" with the lower-case
  // symbol. A subscribe without a handler only marks the exchange's streams as
  // wanted, so that a later init_socket joins the socket; a stream is given
  // up with its last subscriber.
  asio::awaitable<void> market_subscribe_book(::exchange::socket_dao::BookHandler handler) override;
  ::exchange::socket_dao::Handover market_ws_handler_book(const std::string& command, std::string_view data) override;
  asio::awaitable<void> market_unsubscribe_book(::exchange::socket_dao::BookHandler handler) override;
  asio::awaitable<void> market_subscribe_ticker(::exchange::socket_dao::TickerHandler handler) override;
  ::exchange::socket_dao::Handover market_ws_handler_ticker(const std::string& command, std::string_view data) override;
  asio::awaitable<void> market_unsubscribe_ticker(::exchange::socket_dao::TickerHandler handler) override;
  asio::awaitable<void> market_subscribe_trade(::exchange::socket_dao::TradeHandler handler) override;
  ::exchange::socket_dao::Handover market_ws_handler_trade(const std::string& command, std::string_view data) override;
  asio::awaitable<void> market_unsubscribe_trade(::exchange::socket_dao::TradeHandler handler) override;
  // ---- end of public market streams ----

 protected:
  // A path under the product's relay or Binance prefix.
  std::string relay_url(std::string_view name) const;
  std::string api_url(std::string_view name) const;
  // One signed call of the product.
  Json signed_request(std::string_view method, std::string_view relay_name, std::string_view request_method,
                      std::string request_url, std::string_view payload_key = "params",
                      Json payload = nullptr) const;

 private:
  const FutureTable& table_;
};

}  // namespace exchange_v2::binance::v1::binance_v1_future
