// The request client of one pair of a Binance portfolio-margin ("unified")
// account for one of its sub-types (USD-M futures, COIN-M futures or margin
// trading): order, account, position, leverage, fee and funding requests,
// each routed to the "um", "cm" or margin Binance path of the sub-type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::binance::v1::binance_v1_unified {

using lib::Json;

// Where a sub-type's request goes: the Binance path and the tradeType told to the host.
struct Route {
  std::string request_url;
  std::string trade_type;
};
// The routing rule: "coin" takes the COIN-M path, "margin" the margin path
// (when the operation has one, else the USD-M side), anything else the USD-M path.
Route route(std::string_view sub_api_type, std::string_view um_path, std::string_view cm_path,
            std::optional<std::string_view> margin_path);

class BinanceUnified : public binance_v1_base::BinanceBase {
 public:
  // api_type: the sub-type, "usdt", "coin" or "margin", kept unchecked.
  BinanceUnified(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                 std::optional<std::string> api_key_id, std::string api_type);

  // -- descriptors of the account side (no I/O) --
  Json account_conf_request() const;
  Json position_mode_request() const;
  Json balance_request(const Json& rate_coin = "", const Json& coin = nullptr) const;
  Json position_request(const Json& extra = nullptr) const;
  Json position_and_balance_request() const;
  Json leverage_request() const;
  Json trade_fee_request() const;
  Json fund_ratio_request() const;
  // Raises std::invalid_argument when `leverage` holds no whole number.
  Json adjust_leverage_request(const Json& leverage) const;
  Json fund_history_request() const;

  // -- descriptors of the order side (no I/O) --
  Json create_order_request(const Json& params = nullptr, const Json& extra = nullptr) const;
  Json order_request(const Json& order_id, bool is_filter = false, const Json& extra = nullptr) const;
  Json order_by_client_id_request(const Json& client_id, bool is_filter = false) const;
  Json open_orders_request(bool is_filter = false) const;
  Json orders_request() const;
  Json cache_order_trade_request(const Json& limit = 1000, const Json& last_data = nullptr) const;
  Json order_trade_request(const Json& order_id = nullptr) const;
  Json cancel_order_request(const Json& order_id) const;

  // -- operations: each answers the host's reply unchanged; failures pass on --
  asio::awaitable<Json> get_account_conf() override;
  asio::awaitable<Json> get_position_mode();
  // rate_coin (USD-M and COIN-M) or coin (margin): the wanted assets joined by ",".
  asio::awaitable<Json> get_balance(Json rate_coin = "", Json coin = nullptr);
  asio::awaitable<Json> get_position(Json extra = nullptr);
  asio::awaitable<Json> get_position_and_balance();
  asio::awaitable<Json> get_leverage();
  asio::awaitable<Json> create_order(Json params = nullptr, Json extra = nullptr);
  asio::awaitable<Json> get_order(Json order_id, bool is_filter = false, Json extra = nullptr);
  asio::awaitable<Json> get_order_by_client_id(Json client_id, bool is_filter = false);
  asio::awaitable<Json> get_open_orders(bool is_filter = false);
  asio::awaitable<Json> get_orders();
  asio::awaitable<Json> cache_order_trade(Json limit = 1000, Json last_data = nullptr);
  // The pair's last 1000 fills; the host keeps those of order_id when one is given.
  asio::awaitable<Json> get_order_trade(std::optional<Json> order_id = std::nullopt);
  asio::awaitable<Json> cancel_order(Json order_id);
  asio::awaitable<Json> get_trade_fee();
  asio::awaitable<Json> get_fund_ratio();
  asio::awaitable<Json> adjust_leverage(Json leverage);
  asio::awaitable<Json> get_fund_history();

  std::string sub_api_type;

  // ---- public market streams (binance_v1_unified_market.cpp) ----
  // The pair's book, ticker and trades from the shared public socket of the
  // sub-type: BinanceUsdWs ("usdt"), BinanceCoinWs ("coin") or, for "margin",
  // BinanceSpotWs with the spot streams and records. close leaves every one
  // of them (the subscriptions stay).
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

}  // namespace exchange_v2::binance::v1::binance_v1_unified
