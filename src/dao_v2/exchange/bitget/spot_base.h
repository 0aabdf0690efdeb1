// What Bitget's spot data-access objects of both interface versions do
// alike, written once: orders from an intent whose body is built before
// anything is asked of the host, the pair's two balances judged on the
// pair's own entries only, the host's fill store paged on from its cursor
// at most every 30 s, and the transfer between spot and a futures account of
// the key. A version's class gives its client, its order body, where its
// balances come from, its fills page and its transfer accounts.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/bitget/v2/base.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/spot.h"
#include "exchange_v2/bitget/v2/bitget_v2_order_params.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::bitget::spot_base {

using lib::Json;
using model::order_model::Order;
using ProductClient = v2::base::ProductClient;
using SpotPlaces = ::exchange_v2::bitget::v2::bitget_v2_order_params::SpotPlaces;

class BitgetSpotBase : public ::dao_v2::exchange::spot::SpotDao {
 public:
  // api_type is not kept: a spot object's account kind is "spot".
  BitgetSpotBase(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                 std::optional<std::string> api_key_id, std::optional<std::string> margin_coin, std::string version);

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

  std::shared_ptr<ProductClient> request_client() const;

  std::shared_ptr<ProductClient> client;  // also held as `exchange`
  std::optional<std::string> margin_coin;
  // The fill store's cursor: the last page that told where the next one starts.
  Json last_order_trade_data = nullptr;

 protected:
  // ---- what a version gives ----
  virtual std::shared_ptr<ProductClient> make_client() = 0;
  virtual Json order_body(const order_intent::OrderIntent& intent, const SpotPlaces& places,
                          const std::optional<std::string>& client_id) const = 0;
  // The reply whose "balance" maps assets to entries, for the coins "<coin>,<currency>".
  virtual asio::awaitable<Json> fetch_balance(std::string coins, bool is_update) = 0;
  // One page of fills from the cursor.
  virtual asio::awaitable<Json> fetch_fills_page() = 0;
  // The cursor key of a page that says where the next one starts.
  virtual const char* cursor_key() const = 0;
  virtual v2::base::TransferRoute transfer_route() const = 0;

 private:
  bool balance_format_reported_ = false;
  bool other_balance_reported_ = false;
};

}  // namespace dao_v2::exchange::bitget::spot_base
