// The base of every Binance request client: the market tag, the pair's
// Binance symbol, whether the client's own public stream is wanted, the
// account-level rows every Binance product falls back on (account
// configuration, broker information, universal transfer, API restrictions)
// and the order rows every product writes alike but for its paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_v2/binance/v1/binance_v1_market.h"
#include "exchange_v2/binance/v1/binance_v1_market_parse.h"
#include "exchange_v2/common/table_client.h"
#include "lib/json.h"

namespace exchange_v2::binance::v1::binance_v1_base {

using lib::Json;
namespace rt = common::request_table;

inline constexpr const char* MARKET = "binance";

// The member `key` of `extra` when `extra` is a map holding one, else null.
const Json& member(const Json& extra, std::string_view key);

// Where a product sends its placement, lookups, lists and cancel, and what each adds.
struct OrderRoute {
  std::string relay;  // the host's path prefix, "/" included
  std::string order, open_orders, all_orders;
  rt::Field body_symbol;              // how a placement names the pair
  std::vector<rt::Field> pair = {};   // parameters after each request's own
  std::vector<rt::Field> tag = {};    // hints each request's send_data starts with
  std::vector<rt::Field> placement = {};  // hints a placement starts with
};
std::vector<rt::Row> order_rows(const OrderRoute& route);
// The account-level rows, the last table every Binance product looks in.
const rt::Table& account_table();

class BinanceBase : public common::table_client::TableClient {
 public:
  // symbol: the pair's symbol as Binance writes it; none for an account-level client.
  BinanceBase(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
              std::optional<std::string> api_key_id);

  const rt::Table& operations() const override { return account_table(); }
  // The client's symbol as a request parameter: null when it has none.
  Json symbol_value() const;

  // Whether the client's own exchange stream is wanted: set by the first
  // market-data subscribe and never reset.
  bool sub_market = false;

  // The scratch the client's market updates are decoded with: they all come
  // on one loop, and each is decoded whole before the next is read.
  binance_v1_market_parse::Reader market_reader;

  // ---- what the market-stream hooks ask of a client (binance_v1_market.cpp) ----
  binance_v1_market::StreamName market_stream(binance_v1_market::Stream stream) const;
  // The symbol as configured, which the registry entry names as its pair.
  Json market_entry_extra() const;
  bool parse_market(const common::market_streams::Update& update, model::market_data::BookSnapshot& out);
  bool parse_market(const common::market_streams::Update& update, model::market_data::TickerSnapshot& out);
  bool parse_market(const common::market_streams::Update& update, model::market_data::TradeList& out);

 protected:
  // How the client's streams are named and its books read.
  struct MarketForm {
    binance_v1_market::Streams streams;
    const binance_v1_market_parse::BookLayout* book;
    bool book_names_symbol;  // the book record names the client's symbol (else none)
  };
  // The spot streams and books unless a client says otherwise.
  virtual MarketForm market_form() const {
    return {binance_v1_market::Streams::spot, &binance_v1_market_parse::SPOT_BOOK, true};
  }
};

}  // namespace exchange_v2::binance::v1::binance_v1_base
