#include "dao_v2/exchange/bybit/v1/coin.h"

#include <limits>
#include <utility>

#include "conf/process_config.h"

namespace dao_v2::exchange::bybit::v1::coin {

BybitV1CoinDao::BybitV1CoinDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                               std::optional<std::string> api_key_id)
    : BybitV1BaseDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id), "coin") {}

std::shared_ptr<base::BybitBase> BybitV1CoinDao::make_client() {
  return std::make_shared<base::BybitBase>(exchange_v2::bybit::v1::bybit_v1_base::BYBIT_COIN, conn_dao, identifier,
                                          symbol, api_key_id);
}

int BybitV1CoinDao::account_conf_tries() const {
  return conf::process_config::get().init_account_conf_retry_max_number;
}

std::size_t BybitV1CoinDao::client_id_clock_digits() const { return std::numeric_limits<std::size_t>::max(); }

std::optional<Json> BybitV1CoinDao::market_qty(const base::OrderIntent& intent) const {
  if (!intent.trade.is_null()) return order_intent::wire_decimal(intent.trade);
  if (!intent.amount.is_null()) return order_intent::wire_decimal(intent.amount);
  return std::nullopt;
}

asio::awaitable<bool> BybitV1CoinDao::adjust_leverage_detail(Json leverage, std::optional<std::string>) {
  std::shared_ptr<base::BybitBase> own = request_client();
  co_await own->adjust_leverage(std::move(leverage));
  co_return true;
}

}  // namespace dao_v2::exchange::bybit::v1::coin
