#include "dao_v2/exchange/binance/v1/spot_family.h"

#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/shared_steps.h"

namespace dao_v2::exchange::binance::v1::spot_family {

using base::BinanceV1BaseDao;
using order_intent::has_value;

template <class Product, class Client>
asio::awaitable<bool> BinanceSpotFamilyDao<Product, Client>::init() {
  const bool loaded = co_await Product::init();
  if (!loaded) co_return false;
  client = shared_steps::attach_new_client<Client>(*this);
  on_client_attached();
  co_return true;
}

template <class Product, class Client>
asio::awaitable<std::optional<Order>> BinanceSpotFamilyDao<Product, Client>::place_order_detail(OrderIntent intent) {
  BinanceV1BaseDao::SendOrder send = [this, intent = std::move(intent)](std::optional<std::string> client_id) {
    return client->create_order(order_params(intent, client_id), intent.extra);
  };
  auto id = BinanceV1BaseDao::get_broker_id(*this, client, BinanceV1BaseDao::BrokerTag::spot);
  return BinanceV1BaseDao::place_order(*this, std::move(id), std::move(send));
}

template <class Product, class Client>
asio::awaitable<bool> BinanceSpotFamilyDao<Product, Client>::transfer_detail(
    std::string currency, Json amount, std::shared_ptr<init_base::InitBaseDao> to_dao,
    std::shared_ptr<init_base::InitBaseDao> from_dao) {
  const bool moved = co_await BinanceV1BaseDao::transfer_detail(client, std::move(currency), std::move(amount),
                                                                std::move(to_dao), std::move(from_dao));
  co_return moved;
}

template <class Product, class Client>
asio::awaitable<Json> BinanceSpotFamilyDao<Product, Client>::get_api_restrictions_details() {
  Json reply = co_await client->get_api_restrictions();
  co_return reply;
}

template <class Product, class Client>
asio::awaitable<void> BinanceSpotFamilyDao<Product, Client>::_cache_order_trades() {
  std::shared_ptr<Client> source = client;
  BinanceV1BaseDao::FetchTrades fetch = [source](Json limit, Json cursor) {
    return source->cache_order_trade(std::move(limit), std::move(cursor));
  };
  co_await BinanceV1BaseDao::cache_order_trades(*this, std::move(fetch), last_order_trade_data);
}

template <class Product, class Client>
const Json* BinanceSpotFamilyDao<Product, Client>::asset_map(const Json& reply) const {
  if (!reply.is_object() || !reply.contains("balance") || !reply["balance"].is_object()) return nullptr;
  return &reply["balance"];
}

template <class Product, class Client>
asio::awaitable<bool> BinanceSpotFamilyDao<Product, Client>::update_balance(bool is_update) {
  Json reply = co_await balance_reply(is_update);
  const std::string coin = this->coin_key.value_or("");
  const std::string currency = this->currency_key.value_or("");
  const shared_steps::RecordOf record_of = [this](const Json& entry) { return balance_record(entry); };
  std::optional<Json> records =
      shared_steps::pair_balance_records(asset_map(reply), coin, currency, record_of, default_balance_record());
  BinanceV1BaseDao::report_format(*this, balance_format_reported_, !records, base::BALANCE_FORMAT,
                                  base::BALANCE_FORMAT_TEXT, reply);
  if (!records) co_return false;
  this->cache_balance_data = std::move(*records);
  co_return true;
}

// Named from the top: a Binance module of the same short name may be in view.
template class BinanceSpotFamilyDao<::dao_v2::exchange::spot::SpotDao,
                                    exchange_v2::binance::v1::binance_v1_spot::BinanceSpot>;
template class BinanceSpotFamilyDao<::dao_v2::exchange::margin::MarginDao,
                                    exchange_v2::binance::v1::binance_v1_margin::BinanceMargin>;

}  // namespace dao_v2::exchange::binance::v1::spot_family
