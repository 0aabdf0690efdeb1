#include "dao_v2/exchange/bybit/v1/usd.h"

#include <stdexcept>
#include <utility>

#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::bybit::v1::usd {

BybitV1UsdDao::BybitV1UsdDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                             std::optional<std::string> api_key_id)
    : BybitV1BaseDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id), "usd") {}

std::shared_ptr<base::BybitBase> BybitV1UsdDao::make_client() {
  return std::make_shared<base::BybitBase>(exchange_v2::bybit::v1::bybit_v1_base::BYBIT_USD, conn_dao, identifier, symbol,
                                          api_key_id);
}

int BybitV1UsdDao::account_conf_tries() const { return 1; }

std::size_t BybitV1UsdDao::client_id_clock_digits() const { return 8; }

std::optional<Json> BybitV1UsdDao::market_qty(const base::OrderIntent& intent) const {
  if (!intent.trade.is_null()) {
    return order_intent::wire_decimal(lib::number_util::div_not_none(intent.trade, intent.price, amount_precision));
  }
  if (!intent.amount.is_null()) return order_intent::wire_decimal(intent.amount);
  return std::nullopt;
}

asio::awaitable<bool> BybitV1UsdDao::adjust_leverage_detail(Json leverage, std::optional<std::string>) {
  const bool pair = leverage.is_object() && leverage.contains("buy_leverage") && leverage.contains("sell_leverage");
  if (!pair) throw std::invalid_argument("a buy and a sell leverage are needed: " + lib::value_text::str(leverage));
  std::shared_ptr<base::BybitBase> own = request_client();
  co_await own->adjust_leverage(leverage["buy_leverage"], leverage["sell_leverage"]);
  co_return true;
}

}  // namespace dao_v2::exchange::bybit::v1::usd
