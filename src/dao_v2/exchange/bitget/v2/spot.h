// The Bitget v2 spot data-access object of one pair and API key: its request
// client, orders through Bitget's spot body, the pair's two balances from
// the balances every Bitget spot object of the key shares, the host's fill
// store paged on from its cursor at most every 30 s, and the transfer
// between spot and a futures account of the key.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/bitget/v2/base.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/spot.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::bitget::v2::spot {

using lib::Json;
using model::order_model::Order;

class BitgetV2SpotDao : public ::dao_v2::exchange::spot::SpotDao {
 public:
  // api_type is accepted and not kept: a spot object's account kind is "spot".
  BitgetV2SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                  std::optional<std::string> api_key_id, std::optional<std::string> margin_coin = std::nullopt,
                  std::optional<std::string> api_type = std::nullopt);

  // The pair record, then the request client; false, without a client, without the record.
  asio::awaitable<bool> init() override;
  asio::awaitable<std::optional<std::string>> get_broker_id();
  // One order for the intent, its body built before anything is asked of the
  // host, so an order without a size it can stand on sends nothing.
  asio::awaitable<std::optional<Order>> place_order_detail(order_intent::OrderIntent intent) override;
  // The records of coin_key and currency_key (zeros for an asset the reply
  // lacks). Only the pair's own entries are judged: a malformed one is
  // "balanceFormat", once per episode; another asset's is noted locally.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // One page of the pair's fills into the host's store, from the cursor; the
  // next page is asked no sooner than 30 s later.
  asio::awaitable<void> _cache_order_trades() override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;

  std::shared_ptr<base::BitgetClient> request_client() const;

  std::shared_ptr<base::BitgetClient> client;  // also held as `exchange`
  std::optional<std::string> margin_coin;
  // The fill store's cursor: the last page whose "count" and "endTime" the host gave.
  Json last_order_trade_data = nullptr;

 private:
  bool balance_format_reported_ = false;
  bool other_balance_reported_ = false;
};

}  // namespace dao_v2::exchange::bitget::v2::spot
