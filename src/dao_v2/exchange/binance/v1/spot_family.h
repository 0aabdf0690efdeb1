// What the Binance spot and margin data-access objects share: they place
// orders, form client order ids, move funds, read the key's permissions,
// page their fills into the relay's store and refresh the pair's two
// balance records the same way, on their own product layer and request
// client. Each product supplies only its order builder and its balance
// source and record.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/margin.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/spot.h"
#include "exchange_v2/binance/v1/binance_v1_margin.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::binance::v1::spot_family {

using lib::Json;
using model::order_model::Order;
using order_intent::OrderIntent;

template <class Product, class Client>
class BinanceSpotFamilyDao : public Product {
 public:
  using Product::Product;

  // The product layer's set-up, then the request client; false, without a
  // client, when the pair record cannot be had.
  asio::awaitable<bool> init() override;

  // One order for the intent, carrying the client order id of the spot tag
  // (BinanceV1BaseDao::get_broker_id); the Order holds
  // only client_id, order_id and code. A relay refusal is raised again with
  // that Order attached.
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override;
  // The product's parameter map for an intent.
  virtual Json order_params(const OrderIntent& intent, const std::optional<std::string>& client_id) const = 0;

  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;
  asio::awaitable<Json> get_api_restrictions_details() override;
  // BinanceV1BaseDao::cache_order_trades through this object's client.
  asio::awaitable<void> _cache_order_trades() override;

  // Replaces cache_balance_data by the records of coin_key and currency_key
  // from the shared reply (a default record for an asset it lacks). Entries
  // of other assets are not read, so another pair's malformed entry costs
  // this pair nothing. A reply without the pair's usable records is false,
  // logged as "balanceFormat" once until a refresh succeeds again.
  asio::awaitable<bool> update_balance(bool is_update = false) override;

  // The typed request client, also held as `exchange`.
  std::shared_ptr<Client> client;
  // The fill cache's cursor: the last page's reply.
  Json last_order_trade_data = nullptr;

 protected:
  virtual void on_client_attached() {}
  // The shared balance reply; errors pass through.
  virtual asio::awaitable<Json> balance_reply(bool is_update) = 0;
  // The asset map of a reply, or null for a reply of the wrong shape.
  virtual const Json* asset_map(const Json& reply) const;
  virtual Json balance_record(const Json& entry) const = 0;
  virtual Json default_balance_record() const = 0;

 private:
  bool balance_format_reported_ = false;
};

extern template class BinanceSpotFamilyDao<spot::SpotDao, exchange_v2::binance::v1::binance_v1_spot::BinanceSpot>;
extern template class BinanceSpotFamilyDao<margin::MarginDao,
                                           exchange_v2::binance::v1::binance_v1_margin::BinanceMargin>;

}  // namespace dao_v2::exchange::binance::v1::spot_family
