// The Binance spot request client of one pair and one API key: balances,
// order placement, order lookups, open orders, history, fills, the host's
// fill cache, cancels and trade fees, each one descriptor for the host. The
// descriptor builders read only the client's symbol and identifier and do no
// I/O; the operations send what they build and hand the answer back unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::binance::v1::binance_v1_spot {

using lib::Json;

class BinanceSpot : public binance_v1_base::BinanceBase {
 public:
  BinanceSpot(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
              std::optional<std::string> api_key_id);

  // -- descriptors (no I/O); `extra` may hold "orders" and "forward" maps --
  Json balance_request(const Json& extra = nullptr) const;
  // body: symbol as text, then the entries of `params`; orders {dbkey, extra's orders}, forward when not empty.
  Json create_order_request(const Json& params = nullptr, const Json& extra = nullptr) const;
  // forward {order_id as text, extra's forward, filter when asked}.
  Json order_request(const Json& order_id, bool is_filter = false, const Json& extra = nullptr) const;
  Json order_by_client_id_request(const Json& client_id, bool is_filter = false) const;
  Json open_orders_request(bool is_filter = false) const;
  Json orders_request() const;
  Json order_trade_request(const Json& order_id = nullptr, const Json& limit = nullptr) const;
  // fromId is the previous page's endTradeId itself.
  Json cache_order_trade_request(const Json& limit = 1000, const Json& last_data = nullptr) const;
  Json cancel_order_request(const Json& order_id) const;
  Json trade_fee_request() const;

  // -- operations --
  asio::awaitable<Json> get_balance(Json extra = nullptr);
  asio::awaitable<Json> create_order(Json params = nullptr, Json extra = nullptr);
  asio::awaitable<Json> get_order(Json order_id, bool is_filter = false, Json extra = nullptr);
  asio::awaitable<Json> get_order_by_client_id(Json client_id, bool is_filter = false);
  asio::awaitable<Json> get_open_orders(bool is_filter = false);
  asio::awaitable<Json> get_orders();
  // The fills of one order, or the pair's recent fills without an id.
  asio::awaitable<Json> get_order_trade(std::optional<Json> order_id = std::nullopt,
                                        std::optional<Json> limit = std::nullopt);
  asio::awaitable<Json> cache_order_trade(Json limit = 1000, Json last_data = nullptr);
  asio::awaitable<Json> cancel_order(Json order_id);
  asio::awaitable<Json> get_trade_fee();

  // ---- public market streams (binance_v1_spot_market.cpp) ----
  // The pair's book, ticker and trades from the shared BinanceSpotWs, keyed
  // by stream name. init_socket joins it once a subscribe has asked for the
  // exchange's stream; close leaves it (the subscriptions stay).
  void init_socket() override;
  void close() override;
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
};

}  // namespace exchange_v2::binance::v1::binance_v1_spot
