#include "dao_v2/exchange/bitget/v2/spot.h"

#include <utility>

#include "exchange_v2/bitget/v2/bitget_v2_base.h"
#include "exchange_v2/bitget/v2/bitget_v2_order_params.h"

namespace dao_v2::exchange::bitget::v2::spot {

namespace client_rest = ::exchange_v2::bitget::v2::bitget_v2_base;
namespace order_params = ::exchange_v2::bitget::v2::bitget_v2_order_params;

BitgetV2SpotDao::BitgetV2SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                 std::string symbol, std::optional<std::string> api_key_id,
                                 std::optional<std::string> margin_coin, std::optional<std::string>)
    : BitgetSpotBase(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id),
                     std::move(margin_coin), "v7") {}

std::shared_ptr<spot_base::ProductClient> BitgetV2SpotDao::make_client() {
  Json coin = margin_coin ? Json(*margin_coin) : Json(nullptr);
  return std::make_shared<base::BitgetClient>(client_rest::BitgetV2Spot, conn_dao, Json(identifier), symbol,
                                              api_key_id, std::move(coin), Json(*api_type));
}

Json BitgetV2SpotDao::order_body(const order_intent::OrderIntent& intent, const spot_base::SpotPlaces& places,
                                 const std::optional<std::string>& client_id) const {
  return order_params::spot_order_params(intent, symbol, places, client_id);
}

asio::awaitable<Json> BitgetV2SpotDao::fetch_balance(std::string coins, bool is_update) {
  std::shared_ptr<spot_base::ProductClient> own = request_client();
  Json reply = co_await base::BitgetV2Base::get_balance_info(*this, std::move(own), coins, is_update);
  co_return reply;
}

asio::awaitable<Json> BitgetV2SpotDao::fetch_fills_page() {
  auto own = std::static_pointer_cast<base::BitgetClient>(request_client());
  Json reply = co_await own->cache_order_trade(client_rest::CACHE_ORDER_TRADE_LIMIT, last_order_trade_data);
  co_return reply;
}

}  // namespace dao_v2::exchange::bitget::v2::spot
