// The OKX request client of one pair and one API key: every OKX operation
// (orders, fills, account, positions, leverage, fees, funding, order sizes)
// as a row of the OKX table, sent to the host, which signs and performs the
// OKX request; and the pair's books, tickers and trades from the process's
// one public OKX socket (okex_v1_market.cpp). A product is a row below: its
// trade type, instrument type, margin mode and table (swaps and futures ask
// fees by underlying).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange/socket_dao.h"
#include "exchange_v2/common/market_streams.h"
#include "exchange_v2/okex/v1/okex_v1_market_parse.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::okex::v1::okex_v1_base {

using lib::Json;
namespace rt = common::request_table;

inline constexpr const char* MARKET = "okex";

// Every OKX operation, the fee asked by instrument id.
const rt::Table& okex_table();
// The fee asked by underlying, the rest as okex_table.
const rt::Table& underlying_fee_table();

// The OKX products.
inline constexpr common::product::Product OKEX_SPOT{
    .class_name = "OkexSpot", .trade_type = "spot", .table = &okex_table, .socket = "okex_v5_public_ws",
    .inst_type = "SPOT"};
inline constexpr common::product::Product OKEX_MARGIN{
    .class_name = "OkexMargin", .trade_type = "margin", .table = &okex_table, .socket = "okex_v5_public_ws",
    .inst_type = "MARGIN", .margin_type = "cross"};
inline constexpr common::product::Product OKEX_SWAP{
    .class_name = "OkexSwap", .trade_type = "swap", .table = &underlying_fee_table, .socket = "okex_v5_public_ws",
    .inst_type = "SWAP", .margin_type = "cross"};
inline constexpr common::product::Product OKEX_FUTURE{
    .class_name = "OkexFuture", .trade_type = "future", .table = &underlying_fee_table,
    .socket = "okex_v5_public_ws", .inst_type = "FUTURES", .margin_type = "cross"};
inline constexpr common::product::Product OKEX_OPTION{
    .class_name = "OkexOption", .trade_type = "option", .table = &okex_table, .socket = "okex_v5_public_ws",
    .inst_type = "OPTION"};

// "instId=<symbol's text>", form-encoded: the funding-rate query the host forwards.
Json inst_id_query(const Json& symbol);

class OkexBase : public common::market_streams::MarketStreams<OkexBase> {
 public:
  // symbol: the OKX instrument id; none for a client that serves a whole API key.
  OkexBase(const common::product::Product& product, Channel conn_dao, const Json& identifier,
           std::optional<std::string> symbol, std::optional<std::string> api_key_id);
  // The spot product's client.
  OkexBase(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
           std::optional<std::string> api_key_id)
      : OkexBase(OKEX_SPOT, std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {}

  // ---- operations whose arguments are OKX's own ----
  using TableClient::get_open_orders;
  using TableClient::get_order_trade;
  using TableClient::get_orders;
  asio::awaitable<Json> get_system_state(Json state = nullptr) {
    return send(Op::get_system_state, {{"state", state}});
  }
  // The coins (one, or several joined by ",") go to the host only.
  asio::awaitable<Json> get_balance(Json ccy = nullptr) { return send(Op::get_balance, {{"ccy", ccy}}); }
  // The caller's query map over the pair's own (anything else is ignored).
  asio::awaitable<Json> get_open_orders(Json params, bool is_filter = false) {
    return send(Op::get_open_orders, {{"params", params}, {"is_filter", is_filter}});
  }
  asio::awaitable<Json> get_orders(Json params) { return send(Op::get_orders, {{"params", params}}); }
  asio::awaitable<Json> get_order_trade(Json params) { return send(Op::get_order_trade, {{"params", params}}); }
  // A page of fills newer than last_data's "endTradeId".
  asio::awaitable<Json> cache_order_trade(Json limit = 100, Json last_data = nullptr) {
    return send(Op::cache_order_trade, {{"limit", limit}, {"last_data", last_data}});
  }
  // The caller's body with the client's instId; the caller's map stays as it was.
  asio::awaitable<Json> position_close(Json body) { return send(Op::position_close, {{"body", body}}); }
  asio::awaitable<Json> get_leverage(Json margin_mode) {
    return send(Op::get_leverage, {{"margin_mode", margin_mode}});
  }
  // The leverage goes as its text; ccy, then the side, only when given.
  asio::awaitable<Json> adjust_leverage(Json margin_mode, Json leverage, Json side = nullptr, Json ccy = nullptr) {
    return send(Op::adjust_leverage, {{"margin_mode", margin_mode}, {"leverage", leverage}, {"side", side}, {"ccy", ccy}});
  }
  asio::awaitable<Json> get_fund_history(Json params) { return send(Op::get_fund_history, {{"params", params}}); }
  // The caller's query, the client's instId where it names none; the caller's map stays as it was.
  asio::awaitable<Json> get_max_size(Json params) { return send(Op::get_max_size, {{"params", params}}); }
  asio::awaitable<Json> get_max_free_size(Json params) { return send(Op::get_max_free_size, {{"params", params}}); }

  // ---- public market data (okex_v1_market.cpp) ----
  // The pair's "books5", "tickers" and "trades" channels on the shared
  // PublicWs, keyed "<channel>@<instId>". init_socket joins it once a
  // subscribe has asked for the exchange's data; close leaves it (the
  // subscriber sets stay).
  void init_socket() override;
  void close() override;
  // Throws std::invalid_argument for a client without an instrument.
  common::market_streams::StreamName market_stream(common::market_streams::Stream stream) const;
  Json market_entry_extra() const;
  bool parse_market(const common::market_streams::Update& update, model::market_data::BookSnapshot& out);
  bool parse_market(const common::market_streams::Update& update, model::market_data::TickerSnapshot& out);
  // One malformed trade goes alone, logged; the others of its batch are delivered.
  bool parse_market(const common::market_streams::Update& update, model::market_data::TradeList& out);

  // OKX's instrument type, sent as "instType": the product's.
  std::string inst_type;
  // The product's until the owning data-access object sets another; none for spot and options.
  std::optional<std::string> margin_type;
  std::optional<std::string> underlying;  // sent as "uly" by the swap and futures fee query
  // Whether the public stream is wanted: set by the first market subscribe, never reset.
  bool sub_market = false;
  // What the client decodes its market payloads with; they all come on the socket's loop.
  okex_v1_market_parse::Reader market_reader;

 protected:
  void add_state(Json& args) const override;

 private:
  std::vector<std::string> dropped_trades_;  // of the last trades payload, reused
};

}  // namespace exchange_v2::okex::v1::okex_v1_base
