// The market feeds a slicing run on BaseStrategy keeps for its pair: the
// book, the ticker and the public trades (handed to `OnTrades`, a member of
// the strategy), subscribed as the run starts and dropped as it ends, with
// the order object started and closed beside them.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"

namespace dao_v2::strategy::split::pair_feeds {

namespace asio = boost::asio;

template <auto OnTrades, class Strategy>
asio::awaitable<void> subscribe(std::shared_ptr<Strategy> self) {
  self->one_order->restart();
  co_await self->one_dao->cache_book();
  co_await self->one_dao->cache_ticker();
  co_await self->one_dao->cache_trades(::exchange::socket_dao::TradeHandler::of<OnTrades>(self));
}

template <auto OnTrades, class Strategy>
asio::awaitable<void> unsubscribe(std::shared_ptr<Strategy> self) {
  co_await self->one_dao->uncache_book();
  co_await self->one_dao->uncache_ticker();
  co_await self->one_dao->uncache_trades(::exchange::socket_dao::TradeHandler::of<OnTrades>(self));
  self->one_order->close();
}

}  // namespace dao_v2::strategy::split::pair_feeds
