#include "dao_v2/exchange/binance/v1/spot.h"

#include <utility>

#include "dao_v2/exchange/binance/v1/base.h"
#include "exchange_v2/binance/v1/binance_v1_order_params.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::exchange::binance::v1::spot {

BinanceV1SpotDao::BinanceV1SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                                   std::optional<std::string> api_key_id)
    : BinanceSpotFamilyDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {
  api_type = "spot";
  api_version = "v6";
}

Json BinanceV1SpotDao::order_params(const OrderIntent& intent, const std::optional<std::string>& client_id) const {
  return ::exchange_v2::binance::v1::binance_v1_order_params::spot_order_params(intent, symbol, client_id);
}

asio::awaitable<Json> BinanceV1SpotDao::balance_reply(bool is_update) {
  const std::string coins = lib::pyformat("%s,%s", coin_key, currency_key);
  Json reply = co_await base::BinanceV1BaseDao::get_spot_balance_info(*this, coins, is_update);
  co_return reply;
}

Json BinanceV1SpotDao::balance_record(const Json& entry) const {
  return Json{{"total", *lib::number_util::get_number(entry["total"], 0)},
              {"free", *lib::number_util::get_number(entry["free"], 0)}};
}

Json BinanceV1SpotDao::default_balance_record() const { return Json{{"total", 0}, {"free", nullptr}}; }

}  // namespace dao_v2::exchange::binance::v1::spot
