// The classic Bybit coin-margined (inverse) perpetual data-access object.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "dao_v2/exchange/bybit/v1/base.h"

namespace dao_v2::exchange::bybit::v1::coin {

using lib::Json;

class BybitV1CoinDao : public base::BybitV1BaseDao {
 public:
  BybitV1CoinDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                 std::optional<std::string> api_key_id);

  // One leverage for both sides, its whole part; `side` is not used.
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;

 protected:
  std::shared_ptr<base::BybitBase> make_client() override;
  // As many as the setting allows.
  int account_conf_tries() const override;
  // The whole millisecond clock.
  std::size_t client_id_clock_digits() const override;
  // The quote value when given, else the amount.
  std::optional<Json> market_qty(const base::OrderIntent& intent) const override;
};

}  // namespace dao_v2::exchange::bybit::v1::coin
