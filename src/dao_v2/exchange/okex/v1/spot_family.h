// What the OKX spot and margin data-access objects share: the request
// client, the placement through the spot partner code, the account
// configuration of the key, the balance records of the pair's two assets,
// the transfer that needs no request (one trading account holds every
// product) and the maximum order sizes. Each product supplies its order
// builder, its balance record and its trade modes.
#pragma once

#include <memory>
#include <optional>
#include <initializer_list>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/margin.h"
#include "dao_v2/exchange/okex/v1/base.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/spot.h"
#include "exchange_v2/common/product.h"
#include "exchange_v2/okex/v1/okex_v1_base.h"
#include "exchange_v2/okex/v1/okex_v1_order_params.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::okex::v1::spot_family {

using lib::Json;
using model::order_model::Order;
using order_intent::OrderIntent;
// The OKX request client, built from the object's product row.
using Client = exchange_v2::okex::v1::okex_v1_base::OkexBase;
using ProductRow = exchange_v2::common::product::Product;

// Fills asked of the host per page of the fill cache.
inline constexpr int CACHE_ORDER_TRADES_LIMIT = 100;

// A balance or position record: each (record key, reply member) read as a
// number, 0 when the member is missing or not numeric.
Json number_record(const Json& entry, std::initializer_list<std::pair<const char*, const char*>> members);

template <class Product, const ProductRow& Row>
class OkexSpotFamilyDao : public Product, public base::OkexObject {
 public:
  using Product::Product;

  // The product layer's set-up, then the request client; false, without a
  // client, when the pair record cannot be had.
  asio::awaitable<bool> init() override;

  // The key's partner codes through this object's client.
  asio::awaitable<bool> init_broker_id();
  // The next client order id, carrying the spot partner code; none without one.
  asio::awaitable<std::optional<std::string>> get_broker_id();

  // One order for the intent (order_body), with clOrdId and tag.
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override;
  // The product's order body for an intent, without clOrdId and tag.
  virtual Json order_body(const OrderIntent& intent) const = 0;

  asio::awaitable<Json> get_account_conf_details() override;
  // Replaces cache_balance_data by the records of coin_key and currency_key
  // from the shared reply (a zero record for an asset it lacks). Only the
  // pair's own entries are read, so another pair's malformed entry costs this
  // pair nothing. A reply without the pair's usable records is false, logged
  // as "balanceFormat" once until a refresh succeeds again.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // Nothing moves: one trading account holds every OKX product.
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;
  asio::awaitable<Json> max_buy(Json price = nullptr, bool is_update = false, Json leverage = nullptr,
                                bool auto_leverage = true) override;
  asio::awaitable<Json> max_sell(Json price = nullptr, bool is_update = false, Json leverage = nullptr,
                                 bool auto_leverage = true) override;
  // One page of the pair's fills into the host's store.
  asio::awaitable<void> _cache_order_trades() override;

  // The typed request client, also held as `exchange`.
  std::shared_ptr<Client> client;
  // The fill cache's cursor: the last accepted page.
  Json last_order_trade_data = nullptr;

 protected:
  virtual void on_client_attached() {}
  virtual Json balance_record(const Json& entry) const = 0;
  virtual Json zero_balance_record() const = 0;

 private:
  bool balance_format_reported_ = false;
};

extern template class OkexSpotFamilyDao<::dao_v2::exchange::spot::SpotDao, exchange_v2::okex::v1::okex_v1_base::OKEX_SPOT>;
extern template class OkexSpotFamilyDao<::dao_v2::exchange::margin::MarginDao, exchange_v2::okex::v1::okex_v1_base::OKEX_MARGIN>;

}  // namespace dao_v2::exchange::okex::v1::spot_family
