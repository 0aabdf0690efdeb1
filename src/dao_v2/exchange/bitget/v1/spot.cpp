#include "dao_v2/exchange/bitget/v1/spot.h"

#include <utility>

#include "dao_v2/exchange/bitget/v1/base.h"
#include "exchange_v2/bitget/v1/bitget_v1_base.h"
#include "exchange_v2/bitget/v1/bitget_v1_order_params.h"

namespace dao_v2::exchange::bitget::v1::spot {

namespace client_rest = ::exchange_v2::bitget::v1::bitget_v1_base;
namespace order_params = ::exchange_v2::bitget::v1::bitget_v1_order_params;

BitgetV1SpotDao::BitgetV1SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                 std::string symbol, std::optional<std::string> api_key_id,
                                 std::optional<std::string> margin_coin, std::optional<std::string>)
    : BitgetSpotBase(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id),
                     std::move(margin_coin), "v6") {}

std::shared_ptr<spot_base::ProductClient> BitgetV1SpotDao::make_client() {
  Json coin = margin_coin ? Json(*margin_coin) : Json(nullptr);
  return std::make_shared<client_rest::BitgetBase>(client_rest::BitgetV1Spot, conn_dao, Json(identifier), symbol,
                                                   api_key_id, std::move(coin), Json(*api_type));
}

Json BitgetV1SpotDao::order_body(const order_intent::OrderIntent& intent, const spot_base::SpotPlaces& places,
                                 const std::optional<std::string>& client_id) const {
  return order_params::spot_order_params(intent, symbol, places, client_id);
}

asio::awaitable<Json> BitgetV1SpotDao::fetch_balance(std::string coins, bool) {
  std::shared_ptr<spot_base::ProductClient> own = request_client();
  Json extra = Json{{"forward", {{"coin", std::move(coins)}}}};
  Json reply = co_await own->get_balance(std::move(extra));
  co_return reply;
}

asio::awaitable<Json> BitgetV1SpotDao::fetch_fills_page() {
  auto own = std::static_pointer_cast<client_rest::BitgetBase>(request_client());
  Json reply = co_await own->cache_order_trade(client_rest::CACHE_ORDER_TRADE_LIMIT, last_order_trade_data);
  co_return reply;
}

v2::base::TransferRoute BitgetV1SpotDao::transfer_route() const { return &base::transfer_leg; }

}  // namespace dao_v2::exchange::bitget::v1::spot
