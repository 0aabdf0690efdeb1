#include "exchange_v2/binance/v1/binance_v1_coin.h"

#include <utility>

namespace exchange_v2::binance::v1::binance_v1_coin {

BinanceCoin::BinanceCoin(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                         std::optional<std::string> api_key_id)
    : BinanceFuture(binance_v1_future::COIN, std::move(conn_dao), identifier, std::move(symbol),
                    std::move(api_key_id)) {}

}  // namespace exchange_v2::binance::v1::binance_v1_coin
