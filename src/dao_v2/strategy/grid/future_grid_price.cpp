// The grid's view of the market: the latest price from the ticker and the
// pushed trades, with the range of those trades, and the relay's one-minute
// candles as the fallback when the price has gone stale.
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "dao/exchange/socket_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

// A time above this is in milliseconds.
constexpr std::int64_t LARGEST_SECONDS = 99999999999;

using grid_common::read_ticker;
using grid_common::TickerRead;
using grid_common::usable;

}  // namespace

CachePrice FutureGrid::fold_cache_price() {
  CachePrice result;
  std::int64_t last_time = 0;
  const TickerRead ticker = read_ticker(*one_dao, ticker_memo);
  result.price = ticker.price;
  last_time = ticker.time;

  // Each pushed trade is folded exactly once: nothing suspends here, and the list is cleared after.
  const model::market_data::TradeList& trades = cache_trade;
  std::optional<double> last_trade_price;
  std::optional<std::int64_t> last_trade_time;
  for (const auto& trade : trades) {
    const std::optional<double> now_price = usable(trade.price);
    if (!now_price) continue;
    if (!result.lowest || *result.lowest > *now_price) result.lowest = now_price;
    if (!result.highest || *result.highest < *now_price) result.highest = now_price;
    const std::optional<std::int64_t> one_time = model::market_data::whole_number(trade.fields.find("date"));
    if (!one_time) {
      // Later in the push than what came before it, but without a time of its
      // own: its price is the latest, the time stays the previous one.
      last_trade_price = now_price;
      continue;
    }
    // Of equal times the later trade in the list wins.
    if (!last_trade_price || !last_trade_time || *one_time >= *last_trade_time) {
      last_trade_price = now_price;
      last_trade_time = one_time;
    }
  }
  cache_trade.clear();
  if (last_trade_price) {
    result.price = last_trade_price;
    last_time = last_trade_time.value_or(last_time);
  }
  if (last_time > LARGEST_SECONDS) last_time /= 1000;
  if (result.price) {
    last_price = *result.price;
    last_ticker_time = static_cast<double>(last_time);
  }
  result.time = last_time;
  return result;
}

asio::awaitable<CachePrice> FutureGrid::get_cache_price() {
  auto self = shared_from_this();
  co_return co_await grid_common::cache_price(std::move(self));
}

asio::awaitable<Json> FutureGrid::get_last_kline() {
  if (!one_dao) co_return Json::array();
  auto self = shared_from_this();
  Json candles = Json::array();
  std::exception_ptr error;
  try {
    const auto klines = co_await one_dao->get_server_kline();
    candles = grid_common::take_candles(
        klines, {last_kline_time, last_kline_max_price, last_kline_min_price, last_ticker_time, last_price}, false);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
    // The candles are a fallback: a failed fetch leaves the stored price as
    // far as the candles before the failure took it.
    co_return Json::array();
  }
  co_return candles;
}

}  // namespace dao_v2::strategy::grid::future_grid
