#include "dao_v2/exchange/future.h"

#include <utility>

#include "dao_v2/exchange/swap.h"

namespace dao_v2::exchange::future {

FutureDao::FutureDao(base::Channel conn_dao, std::string identifier, std::string symbol,
                     std::optional<std::string> api_key_id)
    : BaseDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {}

asio::awaitable<bool> FutureDao::init() {
  dao::coin::PairConfig conf = co_await load_pair_conf();
  if (!conf) co_return false;
  co_return parse_conf(*conf);
}

bool FutureDao::parse_conf(const Json& conf) {
  BaseDao::parse_conf(conf);
  return swap::parse_contract_conf(*this, unit, contract_value, underlying, conf);
}

}  // namespace dao_v2::exchange::future
