#include "dao_v2/exchange/spot.h"

#include <utility>

namespace dao_v2::exchange::spot {

SpotDao::SpotDao(base::Channel conn_dao, std::string identifier, std::string symbol,
                 std::optional<std::string> api_key_id)
    : BaseDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {}

asio::awaitable<bool> SpotDao::init() {
  dao::coin::PairConfig conf = co_await load_pair_conf();
  if (!conf) co_return false;
  co_return parse_conf(*conf);
}

bool SpotDao::parse_conf(const Json& conf) {
  BaseDao::parse_conf(conf);
  trade_type = base::conf_optional_text(conf, "type");
  return true;
}

asio::awaitable<std::optional<std::string>> SpotDao::get_position_mode_str() { co_return std::nullopt; }

}  // namespace dao_v2::exchange::spot
