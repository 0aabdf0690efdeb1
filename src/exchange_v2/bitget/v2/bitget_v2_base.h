// The Bitget v2 request client of one pair and one API key, for each Bitget
// product (USDT-, USDC- and coin-margined futures, spot): every operation is
// a row of the product's table, sent to the host, which signs and performs
// the Bitget REST request (/api/v2). A product is a row below, not a class:
// it gives the client its trade type and its table. A futures client carries
// its margin coin and product type ("USDT-FUTURES"), which most futures
// requests name. No exchange stream is opened: Bitget pairs take their prices
// from the host's data server, and a request for the exchange's own book,
// ticker or trades is logged once per client and kind and subscribes nothing.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/market_streams.h"
#include "exchange_v2/common/product.h"
#include "exchange_v2/common/product_client.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::bitget::v2::bitget_v2_base {

using lib::Json;
namespace rt = common::request_table;
using common::product::Product;

inline constexpr const char* MARKET = "bitget";
// The fills asked per page of the host's fill store.
inline constexpr int CACHE_ORDER_TRADE_LIMIT = 100;

// Each product's operations; the wallet transfer is shared by both.
const rt::Table& future_table();
const rt::Table& spot_table();

inline constexpr Product BitgetV2Future{.class_name = "BitgetV2Future", .trade_type = "future",
                                        .table = &future_table};
inline constexpr Product BitgetV2Spot{.class_name = "BitgetV2Spot", .trade_type = "spot", .table = &spot_table};

// Whether a margin mode is the system's isolated one.
bool is_isolated(const Json& margin_type);
// "isolated" for the system's isolated margin, "crossed" for anything else.
Json margin_mode_text(const Json& margin_type);

// What a Bitget client of either interface version keeps beside its product
// row: the market, the pair's margin coin ("USDT") and Bitget product type
// ("USDT-FUTURES", or v1's "umcbl"), which the futures rows read as inputs.
class BitgetProductClient : public common::product_client::ProductClient {
 public:
  // symbol: the pair as Bitget writes it ("BTCUSDT").
  BitgetProductClient(const Product& product, Channel conn_dao, const Json& identifier,
                      std::optional<std::string> symbol, std::optional<std::string> api_key_id,
                      Json margin_coin = nullptr, Json api_type = nullptr);

  Json margin_coin;
  Json api_type;

  // ---- the operations both interface versions take alike ----
  using TableClient::get_fund_history;
  // Moves `amount` (as given) of `currency` between two of the key's Bitget
  // accounts (v2: "spot", "usdt_futures", "coin_futures", "usdc_futures";
  // v1: "spot", "mix_usdt", "mix_usdc", "mix_usd").
  asio::awaitable<Json> transfer(Json currency, Json amount, Json from_type, Json to_type) {
    return send(Op::transfer, {{"currency", currency}, {"amount", amount}, {"from_type", from_type}, {"to_type", to_type}});
  }
  asio::awaitable<Json> get_position_mode(Json extra = nullptr) {
    return send(Op::get_position_mode, {{"extra", extra}});
  }
  // v2 sends the leverage as its text, v1 as its whole number (std::invalid_argument,
  // nothing sent, for none). `hold_side` ("long", "short") only when given.
  asio::awaitable<Json> adjust_leverage(Json leverage, Json hold_side = nullptr, Json extra = nullptr) {
    return send(Op::adjust_leverage, {{"leverage", leverage}, {"hold_side", hold_side}, {"extra", extra}});
  }
  // The caller's parameters with the pair, margin coin (and on v2 the
  // product type) filled in where they name none; the caller's map itself is not changed.
  asio::awaitable<Json> get_max_size(Json params) { return send(Op::get_max_size, {{"params", params}}); }
  // The caller's query as it stands.
  asio::awaitable<Json> get_fund_history(Json params) { return send(Op::get_fund_history, {{"params", params}}); }

 protected:
  // margin_coin and api_type.
  void add_state(Json& args) const override;
};

// The exchange's own streams: none (common::market_streams::NoMarketStreams).
class BitgetBase : public common::market_streams::NoMarketStreams<BitgetProductClient> {
 public:
  using NoMarketStreams::NoMarketStreams;

  using TableClient::cancel_order;
  using TableClient::get_open_orders;

  asio::awaitable<Json> get_open_orders(bool is_filter, Json extra) {
    return send(Op::get_open_orders, {{"is_filter", is_filter}, {"extra", extra}});
  }
  asio::awaitable<Json> cancel_order(Json order_id, Json extra) {
    return send(Op::cancel_order, {{"order_id", order_id}, {"extra", extra}});
  }
  // One page of the pair's fills into the host's store, from where the last
  // page ended ("endTime" of `last_data`). The routing data always goes, empty.
  asio::awaitable<Json> cache_order_trade(Json limit = CACHE_ORDER_TRADE_LIMIT, Json last_data = nullptr);

  // Never set: the client opens no exchange stream of its own.
  bool sub_market = false;

 protected:
  // The client's fields and the fills cursor's start.
  void add_state(Json& args) const override;
};

}  // namespace exchange_v2::bitget::v2::bitget_v2_base
