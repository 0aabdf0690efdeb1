// The Bybit unified-account (v5) request client of one pair and one API key:
// orders, fills, account, wallet balance, positions, fees, leverage and
// funding as the rows of one table, sent to the host, which signs and
// performs the Bybit request. A product is a row below naming the category
// ("linear", "inverse"); every other order field is the caller's, under
// Bybit's own names. No exchange stream is opened: prices come from the
// host's data server.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/product_client.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::bybit::v7::bybit_v7_base {

using lib::Json;
namespace rt = common::request_table;

inline constexpr const char* MARKET = "bybit";

// Every v5 operation; "category" is the client's trade_type.
const rt::Table& bybit_v7_table();

// The v5 products: the category is the trade type. The base row is the
// client's own default ("spot"), which no Bybit object trades.
inline constexpr common::product::Product BYBIT_V7_BASE{"BybitV7Base", "spot", &bybit_v7_table};
inline constexpr common::product::Product BYBIT_V7_USD{"BybitV7Usd", "linear", &bybit_v7_table};
inline constexpr common::product::Product BYBIT_V7_COIN{"BybitV7Coin", "inverse", &bybit_v7_table};

// A map's entries as a form-encoded query, "k=v&k=v" in the map's order,
// with no leading "?"; anything else as the empty text.
Json form_query(const Json& map);

class BybitV7Base : public common::product_client::ProductClient {
 public:
  // symbol: the instrument as Bybit spells it ("BTCUSDT").
  BybitV7Base(const common::product::Product& product, Channel conn_dao, const Json& identifier,
              std::optional<std::string> symbol, std::optional<std::string> api_key_id);

  using TableClient::get_open_orders;
  using TableClient::get_order_by_client_id;

  // The account's margin mode and unified-account settings.
  asio::awaitable<Json> get_account(Json extra = nullptr) { return send(Op::get_account, {{"extra", extra}}); }
  // The unified wallet; a coin is sent upper-cased.
  asio::awaitable<Json> get_balance(Json coin = nullptr, Json extra = nullptr) {
    return send(Op::get_balance, {{"coin", coin}, {"extra", extra}});
  }
  asio::awaitable<Json> get_order_by_client_id(Json client_id, bool is_filter, Json extra) {
    return send(Op::get_order_by_client_id, {{"client_id", client_id}, {"is_filter", is_filter}, {"extra", extra}});
  }
  // The caller's query map under the client's category and symbol (anything else is ignored).
  asio::awaitable<Json> get_open_orders(Json params, bool is_filter = false, Json extra = nullptr) {
    return send(Op::get_open_orders, {{"params", params}, {"is_filter", is_filter}, {"extra", extra}});
  }
  asio::awaitable<Json> get_orders(Json params = nullptr, Json extra = nullptr) {
    return send(Op::get_orders, {{"params", params}, {"extra", extra}});
  }
  asio::awaitable<Json> cancel_order(Json order_id, Json extra = nullptr) {
    return send(Op::cancel_order, {{"order_id", order_id}, {"extra", extra}});
  }
  asio::awaitable<Json> cancel_order_by_client_id(Json client_id, Json extra = nullptr) {
    return send(Op::cancel_order_by_client_id, {{"client_id", client_id}, {"extra", extra}});
  }
  asio::awaitable<Json> get_trade_fee(Json extra = nullptr) { return send(Op::get_trade_fee, {{"extra", extra}}); }
  // Each leverage goes as its text, 2.5 as "2.5".
  asio::awaitable<Json> adjust_leverage(Json buy_leverage, Json sell_leverage, Json extra = nullptr) {
    return send(Op::adjust_leverage,
                {{"buy_leverage", buy_leverage}, {"sell_leverage", sell_leverage}, {"extra", extra}});
  }
  // Settlements (funding) of the category; the caller's map is written over the query.
  asio::awaitable<Json> get_fund_history(Json params = nullptr) {
    return send(Op::get_fund_history, {{"params", params}});
  }

  // Never set: the client opens no exchange stream of its own.
  bool sub_market = false;

 protected:
  // "category" (the trade_type) and "pair" {category, symbol}.
  void add_state(Json& args) const override;
};

}  // namespace exchange_v2::bybit::v7::bybit_v7_base
