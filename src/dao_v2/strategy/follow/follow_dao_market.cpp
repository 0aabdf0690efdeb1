// The market data of the followed pairs: each order object's ticker and
// trades, the trade window of each pair and the price refresh the followers
// value, stop and close their positions with.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dao/exchange/socket_base.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/follow/follow_dao.h"

namespace dao_v2::strategy::follow::follow_dao {

namespace {

using Trades = ::exchange::socket_dao::TradeHandler;

std::optional<std::int64_t> trade_time(const model::market_data::MarketTrade& trade) {
  return model::market_data::whole_number(trade.fields.find("date"));
}

std::int64_t in_seconds(std::int64_t time) { return time > LARGEST_SECONDS ? time / 1000 : time; }

// What the window adds to a refresh that started with the ticker's price.
void apply_window(const TradeWindow& window, PriceRefresh& prices) {
  prices.min_price = window.min_price;
  prices.max_price = window.max_price;
  // Trades take precedence over the ticker.
  if (window.latest_price) {
    prices.last_price = window.latest_price;
    prices.last_time = window.latest_time;
  }
}

}  // namespace

asio::awaitable<void> FollowDao::sub_data(OrderPtr one_order) {
  const auto self = std::static_pointer_cast<FollowDao>(shared_from_this());
  co_await one_order->dao->cache_ticker();
  co_await one_order->dao->cache_trades(Trades::of<&FollowDao::on_trades>(self));
}

asio::awaitable<void> FollowDao::unsub_data(OrderPtr one_order) {
  const auto self = std::static_pointer_cast<FollowDao>(shared_from_this());
  co_await one_order->dao->uncache_ticker();
  co_await one_order->dao->uncache_trades(Trades::of<&FollowDao::on_trades>(self));
  all_cache_trade.erase(one_order->identifier);
  all_tickers.erase(one_order->identifier);
  pass_prices.erase(one_order->identifier);
  one_order->close();
}

void FollowDao::on_trades(const std::string& identifier, const model::market_data::TradeList& data) {
  TradeWindow& window = all_cache_trade[identifier];
  for (const model::market_data::MarketTrade& trade : data) {
    const double price = trade.price;
    if (!std::isfinite(price) || !(price > 0)) continue;
    if (!window.min_price || *window.min_price > price) window.min_price = price;
    if (!window.max_price || *window.max_price < price) window.max_price = price;
    // A trade without a time is no latest trade: it could be older than one
    // that has a time. Equal times: the later trade wins.
    const std::optional<std::int64_t> time = trade_time(trade);
    if (!time) continue;
    if (!window.latest_price || *time >= window.latest_time) {
      window.latest_price = price;
      window.latest_time = *time;
    }
  }
}

asio::awaitable<void> FollowDao::trade_handler(std::string identifier,
                                               std::shared_ptr<const model::market_data::TradeList> data) {
  if (data) on_trades(identifier, *data);
  co_return;
}

void FollowDao::begin_check_pass() { check_pass += 1; }

asio::awaitable<PriceRefresh> FollowDao::refresh_prices(OrderPtr one_order, PriceUse use) {
  const auto self = shared_from_this();
  const std::string id = one_order->identifier;
  // The pair's other positions of this check pass get the prices its first one got.
  if (use == PriceUse::check && check_pass != 0) {
    const auto kept = pass_prices.find(id);
    if (kept != pass_prices.end() && kept->second.first == check_pass) co_return kept->second.second;
  }
  PriceRefresh prices;
  if (const auto ticker = one_order->dao->get_ticker(); ticker && ticker->last()) {
    prices.last_price = ticker->last();
    prices.last_time = ticker->stamp();
  }
  // A check takes the window: what comes from now on belongs to the next
  // check. Any other refresh reads it and leaves it.
  const auto window = all_cache_trade.find(id);
  if (window != all_cache_trade.end()) {
    apply_window(window->second, prices);
    if (use == PriceUse::check) window->second = TradeWindow();
  }
  prices.last_time = in_seconds(prices.last_time);
  PriceMemo& memo = all_tickers[id];
  if (prices.last_price) {
    memo.last = prices.last_price;
    memo.time = prices.last_time;
  } else {
    prices.last_price = memo.last;
    prices.last_time = memo.time.value_or(0);
  }
  const double now = co_await core.clocks.exchange(one_order->dao);
  const auto now_time = static_cast<std::int64_t>(std::trunc(now));
  if (now_time - prices.last_time > STALE_PRICE_SECONDS) {
    const dao_v2::exchange::market_cache::SharedKlines candles = co_await one_order->dao->get_server_kline();
    // The newest candle with a close, whatever the order of the list.
    for (const auto& candle : candles) {
      if (candle.check_time <= prices.last_time || !(candle.close > 0)) continue;
      prices.last_time = candle.check_time;
      prices.last_price = candle.close;
      // The memo may be gone meanwhile (the pair's order object released).
      PriceMemo& kept = all_tickers[id];
      kept.last = candle.close;
      kept.time = candle.check_time;
    }
  }
  if (use == PriceUse::check && check_pass != 0) pass_prices[id] = std::make_pair(check_pass, prices);
  co_return prices;
}

}  // namespace dao_v2::strategy::follow::follow_dao
