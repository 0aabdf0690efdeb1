#include "support/sim_binance_wire.h"

#include "exchange_v2/binance/v1/binance_v1_base.h"

namespace support::sim_binance_wire {

using exchange_v2::binance::v1::binance_v1_base::member;

std::string account_of(const SimExchange& exchange, const Json& payload) {
  if (is_binance_margin_request(payload)) return sim_binance_margin_wallet(exchange, payload);
  return exchange.account_of(member(payload, "api_key_id"));
}

}  // namespace support::sim_binance_wire
