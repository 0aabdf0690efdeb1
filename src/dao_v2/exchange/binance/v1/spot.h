// The Binance spot data-access object of one pair and API key: orders,
// balances, client order ids, transfers and the fill cache on the spot
// account, through the spot request client.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/binance/v1/spot_family.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::binance::v1::spot {

using lib::Json;
using order_intent::OrderIntent;

class BinanceV1SpotDao
    : public spot_family::BinanceSpotFamilyDao<dao_v2::exchange::spot::SpotDao,
                                               exchange_v2::binance::v1::binance_v1_spot::BinanceSpot> {
 public:
  BinanceV1SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                   std::optional<std::string> api_key_id);

  Json order_params(const OrderIntent& intent, const std::optional<std::string>& client_id) const override;

 protected:
  asio::awaitable<Json> balance_reply(bool is_update) override;
  // {total, free}.
  Json balance_record(const Json& entry) const override;
  Json default_balance_record() const override;
};

}  // namespace dao_v2::exchange::binance::v1::spot
