// Orders, client order ids and the fill cache of the portfolio-margin object.
#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "exchange_v2/binance/v1/binance_v1_order_params.h"
#include "dao_v2/exchange/binance/v1/unified.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutine below
// that returns an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::binance::v1::unified {

namespace constant = conf::constant_config;
using base::BinanceV1BaseDao;

asio::awaitable<std::optional<Order>> BinanceV1UnifiedDao::place_order_detail(OrderIntent intent) {
  if (!check_position_mode()) co_return std::nullopt;
  // The margin book has no position mode to check or to tell.
  std::optional<std::string> mode;
  if (sub_api_type != constant::BINANCE_UNIFIED_MARGIN_TYPE) mode = position_mode;
  if (mode && !BinanceV1BaseDao::usable_position_mode(*this, *mode)) co_return std::nullopt;
  Json extra = BinanceV1BaseDao::order_extra(intent.extra, mode);
  BinanceV1BaseDao::SendOrder send = [this, intent = std::move(intent),
                                      extra = std::move(extra)](std::optional<std::string> client_id) {
    return client->create_order(::exchange_v2::binance::v1::binance_v1_order_params::unified_order_params(intent, sub_api_type, symbol, position_mode, client_id), extra);
  };
  auto id = BinanceV1BaseDao::get_broker_id(*this, client, broker_tag());
  auto placing = BinanceV1BaseDao::place_order(*this, std::move(id), std::move(send));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

BinanceV1BaseDao::BrokerTag BinanceV1UnifiedDao::broker_tag() const {
  if (sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE) return BinanceV1BaseDao::BrokerTag::spot_beside_future;
  return BinanceV1BaseDao::BrokerTag::future;
}

asio::awaitable<void> BinanceV1UnifiedDao::_cache_order_trades() {
  std::shared_ptr<BinanceUnified> source = client;
  BinanceV1BaseDao::FetchTrades fetch = [source](Json limit, Json cursor) {
    return source->cache_order_trade(std::move(limit), std::move(cursor));
  };
  co_await BinanceV1BaseDao::cache_order_trades(*this, std::move(fetch), last_order_trade_data);
}

}  // namespace dao_v2::exchange::binance::v1::unified
