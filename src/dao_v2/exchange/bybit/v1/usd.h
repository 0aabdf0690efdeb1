// The classic Bybit USDT-margined (linear) perpetual data-access object.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "dao_v2/exchange/bybit/v1/base.h"

namespace dao_v2::exchange::bybit::v1::usd {

using lib::Json;

class BybitV1UsdDao : public base::BybitV1BaseDao {
 public:
  BybitV1UsdDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                std::optional<std::string> api_key_id);

  // `leverage` is a map of "buy_leverage" and "sell_leverage", each sent as
  // its whole part; std::invalid_argument, nothing sent, for anything else.
  // `side` is not used.
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;

 protected:
  std::shared_ptr<base::BybitBase> make_client() override;
  // One.
  int account_conf_tries() const override;
  // The last 8 digits of the millisecond clock.
  std::size_t client_id_clock_digits() const override;
  // The quote value divided by the price at the amount precision (null
  // without a usable price) when given, else the amount.
  std::optional<Json> market_qty(const base::OrderIntent& intent) const override;
};

}  // namespace dao_v2::exchange::bybit::v1::usd
