// The Binance margin request client of one pair and one API key, on the
// cross account or the pair's isolated account as margin_type says: the
// spot client's account and order requests on the margin paths, with the
// isIsolated flag, plus borrowing, repaying and the borrowable amount.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::binance::v1::binance_v1_margin {

using lib::Json;

class BinanceMargin : public binance_v1_base::BinanceBase {
 public:
  BinanceMargin(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                std::optional<std::string> api_key_id);

  bool is_isolated() const;
  // Binance's isIsolated parameter: the text "TRUE" or "FALSE".
  const char* isolated_flag() const;

  // -- descriptors (no I/O) --
  Json balance_request(const Json& extra = nullptr) const;
  Json create_order_request(const Json& params = nullptr, const Json& extra = nullptr) const;
  Json order_request(const Json& order_id, bool is_filter = false, const Json& extra = nullptr) const;
  Json order_by_client_id_request(const Json& client_id, bool is_filter = false) const;
  Json cache_order_trade_request(const Json& limit = 1000, const Json& last_data = nullptr) const;
  Json order_trade_request(const Json& order_id = nullptr) const;
  Json open_orders_request(bool is_filter = false) const;
  Json orders_request() const;
  Json cancel_order_request(const Json& order_id) const;
  Json trade_fee_request() const;
  Json borrow_request(const std::string& asset, const Json& amount) const;
  Json max_borrow_request(const std::string& asset) const;
  Json repay_request(const std::string& asset, const Json& amount) const;

  // -- operations: each answers the host's reply unchanged; failures pass on --
  asio::awaitable<Json> get_balance(Json extra = nullptr);
  asio::awaitable<Json> create_order(Json params = nullptr, Json extra = nullptr);
  asio::awaitable<Json> get_order(Json order_id, bool is_filter = false, Json extra = nullptr);
  asio::awaitable<Json> get_order_by_client_id(Json client_id, bool is_filter = false);
  asio::awaitable<Json> cache_order_trade(Json limit = 1000, Json last_data = nullptr);
  asio::awaitable<Json> get_order_trade(std::optional<Json> order_id = std::nullopt);
  asio::awaitable<Json> get_open_orders(bool is_filter = false);
  asio::awaitable<Json> get_orders();
  asio::awaitable<Json> cancel_order(Json order_id);
  asio::awaitable<Json> get_trade_fee();
  asio::awaitable<Json> borrow(std::string asset, Json amount);
  // amount (the most that can be borrowed) and borrowLimit.
  asio::awaitable<Json> max_borrow(std::string asset);
  asio::awaitable<Json> repay(std::string asset, Json amount);

  // "cross" or "isolated"; the data-access object sets it right after construction.
  std::string margin_type = "cross";
  std::optional<std::string> coin_key;
  std::optional<std::string> currency_key;
};

}  // namespace exchange_v2::binance::v1::binance_v1_margin
