// The Pionex request client of one pair and one API key, for Pionex's two
// products (spot, USDT perpetuals): every operation is a row of the
// product's table, sent to the host, which signs and performs the Pionex
// REST request ("/api/v1" on spot, "/uapi/v1" on perpetuals). A product is a
// row below, not a class: it gives the client its trade type and its table.
// The account-level rows (broker information, transfers between the
// account's wallets) are shared by both and always use the spot relay path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/market_streams.h"
#include "exchange_v2/common/product.h"
#include "exchange_v2/common/product_client.h"
#include "exchange_v2/pionex/v1/pionex_v1_market_parse.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::pionex::v1::pionex_v1_base {

using lib::Json;
namespace rt = common::request_table;
using common::product::Product;

inline constexpr const char* MARKET = "pionex";
// The margin-mode values Pionex takes in "isolatedMode".
inline constexpr const char* ISOLATED_MODE = "ISOLATED";
inline constexpr const char* CROSS_MODE = "CROSS";

const rt::Table& spot_table();
const rt::Table& swap_table();

inline constexpr Product PionexV1Spot{.class_name = "PionexV1Spot", .trade_type = "spot", .table = &spot_table,
                                      .socket = "pionex_v1_ws"};
inline constexpr Product PionexV1Swap{.class_name = "PionexV1Swap", .trade_type = "swap", .table = &swap_table,
                                      .socket = "pionex_v1_ws"};

// "ISOLATED" for the engine's "isolated", "CROSS" for anything else.
Json isolated_mode(const Json& margin_type);

class PionexV1Base : public common::market_streams::MarketStreams<PionexV1Base> {
 public:
  PionexV1Base(const Product& product, Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
               std::optional<std::string> api_key_id);

  // ---- the operations whose arguments are Pionex's own ----
  // Moves `amount` (passed as given) of `currency` (sent upper-cased) between
  // two of the account's Pionex wallets ("MAIN", "TRADE").
  asio::awaitable<Json> transfer(std::string currency, Json amount, std::string from_type, std::string to_type) {
    return send(Op::transfer,
                {{"currency", currency}, {"amount", amount}, {"from_type", from_type}, {"to_type", to_type}});
  }
  asio::awaitable<Json> get_margin_mode() { return send(Op::get_margin_mode, {}); }
  // The query is the caller's mapping as given (the perpetual data access passes {symbol}).
  asio::awaitable<Json> get_fund_history(Json params) { return send(Op::get_fund_history, {{"params", params}}); }
  using TableClient::get_fund_history;

  // The product's tag, as trade_type.
  std::string api_type;
  // Whether the public stream is wanted: set by the first market subscribe.
  bool sub_market = false;

  // ---- public market data (pionex_v1_market.cpp) ----
  // The pair's DEPTH (5 levels) and TRADE streams on the process's one
  // AllWs, shared by both products and every account. init_socket joins it
  // once a subscribe has asked for the exchange's data; close leaves it.
  void init_socket() override;
  void close() override;
  // Pionex has no ticker stream: the first ask of a client is logged, and
  // nothing is subscribed (the host's data server has the ticker).
  asio::awaitable<void> market_subscribe_ticker(::exchange::socket_dao::TickerHandler handler) override;
  // Throws std::invalid_argument for a client without a pair.
  common::market_streams::StreamName market_stream(common::market_streams::Stream stream) const;
  // A malformed frame raises and reaches no subscriber; a trade batch with a
  // malformed trade is logged and delivered to none.
  bool parse_market(const common::market_streams::Update& update, model::market_data::BookSnapshot& out);
  bool parse_market(const common::market_streams::Update& update, model::market_data::TickerSnapshot& out);
  bool parse_market(const common::market_streams::Update& update, model::market_data::TradeList& out);
  // What the client decodes its frames with; they all come on the socket's loop.
  pionex_v1_market_parse::Readers market_readers;

 protected:
  // Which fills path an order id picks, and the broker request's empty path.
  void add_state(Json& args) const override;

 private:
  std::vector<std::string> dropped_trades_;  // of the last trade frame, reused
  bool ticker_refused_ = false;
};

}  // namespace exchange_v2::pionex::v1::pionex_v1_base
