// What the Binance COIN-M and USD-M futures request clients share: one class
// whose order, account, position, leverage, fee and funding requests are the
// rows of its product's table, told apart only by the product (the table, the
// product tag, the log prefix of a placement and the shared public market
// socket of the product).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "exchange/base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/json.h"

namespace exchange_v2::binance::v1::binance_v1_future {

using lib::Json;

// The differences between the two futures products.
struct FutureTable {
  std::string_view class_name;  // the log prefix of a placement
  std::string_view trade_type;  // the product tag of every request
  const binance_v1_base::rt::Table& (*requests)();
  std::string_view socket_name;  // the product's shared public market socket
  // Joins the shared socket of the product as `user`, building it when nobody holds it.
  using Registry = ::exchange::base_websocket::SocketRegistry;
  std::shared_ptr<::exchange::base_websocket::BaseWs> (*join_socket)(Registry& sockets, const void* user);
};

extern const FutureTable COIN;
extern const FutureTable USD;

class BinanceFuture : public common::market_streams::MarketStreams<BinanceFuture, binance_v1_base::BinanceBase> {
 public:
  BinanceFuture(const FutureTable& table, Channel conn_dao, const Json& identifier,
                std::optional<std::string> symbol, std::optional<std::string> api_key_id);

  const FutureTable& table() const { return table_; }
  const binance_v1_base::rt::Table& operations() const override { return table_.requests(); }
  // The symbol's configuration for its margin type (USD-M only).
  boost::asio::awaitable<Json> get_margin_mode() { return send(binance_v1_base::rt::Op::get_margin_mode, {}); }
  // The line a placement leaves in the info log.
  std::string create_order_line(const Json& body) const;

  // Joins the host's market-data socket and, once a market-data subscribe
  // has asked for the exchange's stream, the product's shared public socket.
  void init_socket() override;
  // Leaves both; the product's socket closes with its last user.
  void close() override;


 protected:
  // The pair's book (5 levels), mini ticker and trades on the product's
  // shared socket (common/market_streams.h), keyed "depth:", "ticker:" and
  // "trade:" with the lower-case symbol.
  MarketForm market_form() const override {
    return {binance_v1_market::Streams::futures, &binance_v1_market_parse::FUTURES_BOOK, true};
  }
  // A placement is traced before it leaves, but a trace that cannot be written never holds the order back.
  void sending(const binance_v1_base::rt::Row& row, const Json& descriptor) override;

 private:
  const FutureTable& table_;
};

// One product's client, so each product is its own type.
template <const FutureTable& Product>
class FutureClient : public BinanceFuture {
 public:
  FutureClient(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
               std::optional<std::string> api_key_id)
      : BinanceFuture(Product, std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {}
};

}  // namespace exchange_v2::binance::v1::binance_v1_future
