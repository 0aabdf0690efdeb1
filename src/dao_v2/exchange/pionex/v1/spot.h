// The Pionex spot data-access object of one pair and API key: its request
// client (the spot product of PionexV1Base), orders through Pionex's spot
// body with the shared broker tag, the pair's two balances asked anew on
// every refresh, the account's fee rates, the host's fill store moved on
// from its cursor, and the transfer between the spot and perpetual wallets.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/pionex/v1/base.h"
#include "dao_v2/exchange/spot.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::pionex::v1::spot {

using lib::Json;
using model::order_model::Order;

// Fills asked of the host per page of the fill store.
inline constexpr int CACHE_ORDER_TRADES_LIMIT = 100;

class PionexV1SpotDao : public ::dao_v2::exchange::spot::SpotDao {
 public:
  PionexV1SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                  std::optional<std::string> api_key_id);

  // The product layer's set-up, then the request client; false, without a
  // client, when the pair record cannot be had.
  asio::awaitable<bool> init() override;
  asio::awaitable<std::optional<std::string>> get_client_id();

  // One order for the intent, its body built before anything is asked of the
  // host: an order that cannot be sized or priced is refused, nothing sent.
  // Maker and taker orders are both plain limit orders.
  asio::awaitable<std::optional<Order>> place_order_detail(order_intent::OrderIntent intent) override;
  // Replaces cache_balance_data by the records of coin_key and currency_key
  // ({"total": 0, "free": null} for an asset the reply lacks). Only the
  // pair's own entries are judged: a malformed one is false, logged as
  // "balanceFormat" once per episode; another asset's goes to the local log
  // once per episode. A reply without an asset map is false without a log.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // The rates of the reply's first fee entry; none for a reply without one.
  asio::awaitable<std::optional<::dao_v2::exchange::market_cache::TradeFeeRecord>> get_trade_fee_detail() override;
  // One page of the pair's fills into the host's store, from the cursor.
  asio::awaitable<void> _cache_order_trades() override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;

  // The request client, also held as `exchange`.
  std::shared_ptr<base::PionexClient> client;
  // The fill store's cursor: the last page whose "count" and "endTime" the host gave.
  Json last_order_trade_data = nullptr;

 private:
  std::shared_ptr<base::PionexClient> request_client() const;
  bool balance_format_reported_ = false;
  bool other_balance_reported_ = false;
};

}  // namespace dao_v2::exchange::pionex::v1::spot
