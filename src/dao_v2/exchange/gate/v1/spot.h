// The Gate spot data-access object of one pair and API key: its request
// client (the spot product of GateBase), orders through Gate's spot body,
// the pair's two balances asked anew on every refresh, the account's fee
// rates, the host's fill store moved on from its cursor, and the transfer
// between spot and a contract account of the key.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/gate/v1/base.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/shared_steps.h"
#include "dao_v2/exchange/spot.h"
#include "exchange_v2/gate/v1/gate_v1_base.h"
#include "exchange_v2/gate/v1/gate_v1_spot_params.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::gate::v1::spot {

using lib::Json;
using model::order_model::Order;

// Fills asked of the host per page of the fill store.
inline constexpr int CACHE_ORDER_TRADES_LIMIT = 100;

class GateV1SpotDao : public ::dao_v2::exchange::spot::SpotDao, public base::GateV1Keyed {
 public:
  GateV1SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                std::optional<std::string> api_key_id, std::optional<std::string> key_type = std::nullopt);

  // The product layer's set-up, then the request client; false, without a
  // client, when the pair record cannot be had.
  asio::awaitable<bool> init() override;
  // The next client order id, Gate's (never none).
  asio::awaitable<std::optional<std::string>> get_client_id();

  // One order for the intent, its body built before anything is asked of the
  // host, so that an amount that cannot be sized sends nothing.
  asio::awaitable<std::optional<Order>> place_order_detail(order_intent::OrderIntent intent) override;
  // Replaces cache_balance_data by the records of coin_key and currency_key
  // (a zero record for an asset the reply lacks). Only the pair's own
  // entries are judged; a reply without a usable record of them is false,
  // logged as "balanceFormat" once until a refresh succeeds again.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // The rates of the reply's first fee entry; none for a reply without one.
  asio::awaitable<std::optional<::dao_v2::exchange::market_cache::TradeFeeRecord>> get_trade_fee_detail() override;
  // One page of the pair's fills into the host's store, from the cursor.
  asio::awaitable<void> _cache_order_trades() override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;

  // The request client, also held as `exchange`.
  std::shared_ptr<exchange_v2::gate::v1::gate_v1_base::GateBase> client;
  // The fill store's cursor: the last page whose "count" and "endTime" the host gave.
  Json last_order_trade_data = nullptr;

 private:
  bool balance_format_reported_ = false;
};

}  // namespace dao_v2::exchange::gate::v1::spot
