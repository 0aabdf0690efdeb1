// The OKX spot data-access object of one pair and API key: orders in the
// trade mode the account level chooses ("cash", or "cross" on the unified
// account levels 3 and 4), the pair's two balances from the key's shared
// reply, and the exchange's maximum sizes.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/okex/v1/spot_family.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::okex::v1::spot {

using lib::Json;

using SpotBase =
    spot_family::OkexSpotFamilyDao<dao_v2::exchange::spot::SpotDao, exchange_v2::okex::v1::okex_v1_base::OKEX_SPOT>;

class OKExV1SpotDao : public SpotBase {
 public:
  OKExV1SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                std::optional<std::string> api_key_id);

  // Reads the account level (up to the configured tries) and chooses the
  // trade mode: levels 1 and 2 "cash", 3 and 4 "cross", any other leaves it.
  // Raises LogException "initAccountRetry" when no usable configuration
  // arrives, and the account configuration's format error for a first row
  // that is no map or has no level.
  asio::awaitable<bool> init_account_conf() override;

  Json order_body(const order_intent::OrderIntent& intent) const override;
  std::string size_td_mode() const override { return tdMode; }

  // OKX's trade mode of this pair's orders and size queries.
  std::string tdMode = "cash";

 protected:
  // One read of the account level.
  asio::awaitable<base::OkexV1BaseDao::Attempt> account_conf_attempt();
  Json balance_record(const Json& entry) const override;
  Json zero_balance_record() const override;
};

}  // namespace dao_v2::exchange::okex::v1::spot
