#include "dao_v2/exchange/margin.h"

#include <utility>

namespace dao_v2::exchange::margin {

MarginDao::MarginDao(base::Channel conn_dao, std::string identifier, std::string symbol,
                     std::optional<std::string> api_key_id)
    : BaseDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {}

asio::awaitable<bool> MarginDao::init() {
  dao::coin::PairConfig conf = co_await load_pair_conf();
  if (!conf) co_return false;
  co_return parse_conf(*conf);
}

bool MarginDao::parse_conf(const Json& conf) {
  BaseDao::parse_conf(conf);
  // The factory picks a margin class by the trade type its caller asked
  // for; the record describes the spot pair underneath.
  trade_type = "margin";
  return true;
}

asio::awaitable<std::optional<std::string>> MarginDao::get_position_mode_str() { co_return std::nullopt; }

}  // namespace dao_v2::exchange::margin
