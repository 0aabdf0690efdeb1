// The Gate request client of one pair and one API key, for each Gate
// product (spot, perpetual contracts, delivery futures): every operation is
// a row of the product's table, sent to the host, which signs and performs
// the Gate REST request (/api/v4). A product is a row below, not a class:
// it gives the client its trade type and its table. Contract clients carry
// their settlement currency, which names the contract family in every path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/product.h"
#include "exchange_v2/common/market_streams.h"
#include "exchange_v2/common/table_client.h"
#include "exchange_v2/gate/v1/gate_v1_market_parse.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::gate::v1::gate_v1_base {

using lib::Json;
namespace rt = common::request_table;
using common::product::Product;

inline constexpr const char* MARKET = "gate";
inline constexpr const char* DEFAULT_KEY_TYPE = "classic";
inline constexpr const char* DEFAULT_SETTLE = "usdt";
// The mode markers the host reads in a position or leverage request's forward map.
inline constexpr const char* DUAL_MODE_DOUBLE = "double";
inline constexpr const char* DUAL_MODE_BOTH = "both";

// Each product's operations; the wallet transfer is shared by all three.
const rt::Table& spot_table();
const rt::Table& swap_table();
const rt::Table& future_table();

// Gate's products. The perpetual socket is one per settlement currency.
inline constexpr Product GateV1Spot{.class_name = "GateV1Spot", .trade_type = "spot", .table = &spot_table,
                                    .socket = "gate_spot_ws"};
inline constexpr Product GateV1Swap{.class_name = "GateV1Swap", .trade_type = "swap", .table = &swap_table,
                                    .socket = "gate_swap_ws"};
inline constexpr Product GateV1Future{.class_name = "GateV1Future", .trade_type = "future", .table = &future_table};

// "contract=<symbol's text>", form-encoded: the funding-rate query the host forwards.
Json contract_query(const Json& symbol);

class GateBase : public common::market_streams::MarketStreams<GateBase, common::table_client::TableClient> {
 public:
  // symbol: Gate's currency pair (spot) or contract name; key_type: the API
  // key's account type at Gate, passed on as given (null included); settle:
  // the settlement currency in lower case, read by the contract products only.
  GateBase(const Product& product, Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
           std::optional<std::string> api_key_id, Json key_type = DEFAULT_KEY_TYPE,
           std::string settle = DEFAULT_SETTLE);

  const rt::Table& operations() const override { return product_->table(); }
  const Product& product() const { return *product_; }

  // ---- the operations whose arguments are Gate's own ----
  using TableClient::get_order_by_client_id;
  // The contract form: the caller's extra is accepted and not passed on.
  asio::awaitable<Json> get_order_by_client_id(Json client_id, bool is_filter, Json /*extra*/) {
    return send(Op::get_order_by_client_id, {{"client_id", client_id}, {"is_filter", is_filter}});
  }
  // Moves `amount` (passed as given: a number stays a number, text stays
  // text) of `currency` (sent upper-cased) between two of the key's Gate
  // accounts ("spot", "futures", "delivery"); settle only when given.
  asio::awaitable<Json> transfer(std::string currency, Json amount, std::string from_type, std::string to_type,
                                 Json settle = nullptr) {
    return send(Op::transfer, {{"currency", currency},
                               {"amount", amount},
                               {"from_type", from_type},
                               {"to_type", to_type},
                               {"transfer_settle", settle}});
  }
  // The position of the client's contract. On perpetuals the mode picks the
  // path: POSITION_MODE_DUAL or POSITION_MODE_BOTH, anything else refused
  // with std::invalid_argument before anything is sent; delivery ignores it.
  asio::awaitable<Json> get_position(Json position_mode = nullptr) {
    return send(Op::get_position, {{"position_mode", position_mode}});
  }
  // Cross margin asks leverage "0" (perpetuals: with the leverage as
  // cross_leverage_limit); "isolated" sends the leverage's whole number.
  // std::invalid_argument, nothing sent, for a leverage that holds no whole
  // number where it is read, or a perpetual mode neither both nor dual.
  asio::awaitable<Json> adjust_leverage(Json leverage, Json position_mode, Json margin_type) {
    return send(Op::adjust_leverage,
                {{"leverage", leverage}, {"position_mode", position_mode}, {"margin_type", margin_type}});
  }
  // The API key's account type at Gate ("classic", "unified"), sent as
  // accountType; of the spot requests only the balance names it.
  Json key_type;
  // The settlement currency of a contract product ("usdt", "btc").
  std::string settle;
  // The product's tag, as trade_type.
  std::string api_type;
  // Whether the public stream is wanted: set by the first market subscribe.
  bool sub_market = false;

  // ---- public market data (gate_v1_market.cpp) ----
  // Spot: the pair's book, tickers and trades on the process's one
  // GateSpotWs; perpetuals: the contract's on the GateSwapWs of the client's
  // settlement currency; delivery futures have no public stream. init_socket
  // joins the socket once a subscribe has asked for the exchange's data;
  // close leaves it (the subscriber sets stay).
  void init_socket() override;
  void close() override;
  bool has_market_streams() const;
  // Throws std::invalid_argument for a client without a pair.
  common::market_streams::StreamName market_stream(common::market_streams::Stream stream) const;
  Json market_entry_extra() const;
  // A malformed book level or trade goes alone, logged; the rest is delivered.
  bool parse_market(const common::market_streams::Update& update, model::market_data::BookSnapshot& out);
  bool parse_market(const common::market_streams::Update& update, model::market_data::TickerSnapshot& out);
  bool parse_market(const common::market_streams::Update& update, model::market_data::TradeList& out);
  // What the client decodes its market payloads with; they all come on the socket's loop.
  gate_v1_market_parse::Reader market_reader;

 protected:
  // key_type and settle; for a mode-dependent request, the path part and the
  // mode marker; for a leverage change, the two leverage values.
  void add_state(Json& args) const override;

 private:
  const Product* product_;
  std::vector<std::string> dropped_trades_;  // of the last trades payload, reused
  std::size_t bad_levels_ = 0;                // of the last book payload
};

}  // namespace exchange_v2::gate::v1::gate_v1_base
