// The strategy's price cache (the ticker carried forward by the newest relay
// candle), its market-data subscriptions and the lookup of a pair's configuration.
#include <cmath>

#include "conf/api_code_config.h"
#include "dao/exchange/socket_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "exceptions/common_exception.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::base_strategy {

namespace {

// A time above this is in milliseconds.
constexpr std::int64_t LARGEST_TICKER_SECONDS = 99999999999;
// Both configuration lookups below throw with this code, so a missing pair looks the same
// whichever of them found it.
constexpr int TRADING_CONF_ERROR_CODE = 10013;

// An empty list gives an empty array, not null, so null in last_kline_data keeps meaning that
// nothing has been stored yet.
Json kline_json(const dao_v2::exchange::market_cache::KlineList& klines) {
  Json out = Json::array();
  for (const auto& candle : klines) out.push_back(candle.to_json());
  return out;
}

}  // namespace

// Applies the candles in list order: the newest candle's range, and its close
// when it is not older than the price held. The relay's candle without a
// close carries 0 there, which is no price: it moves the range only.
static void apply_klines(BaseStrategy& s, const dao_v2::exchange::market_cache::KlineList& klines) {
  for (const auto& candle : klines) {
    // Equal times pass, so a candle delivered again with the same check_time replaces the range
    // with its later figures. The range is overwritten, not merged: it belongs to the newest
    // candle alone, and an absent high or low leaves the earlier value standing.
    if (s.last_kline_time <= candle.check_time) {
      s.last_kline_time = candle.check_time;
      if (candle.high) s.last_kline_max_price = *candle.high;
      if (candle.low) s.last_kline_min_price = *candle.low;
    }
    // With a price held from time 100, a candle of 90 is skipped, while one of 100 or later with a
    // positive close takes over both price and time.
    if (s.last_ticker_time > candle.check_time || !(candle.close > 0)) continue;
    s.last_ticker_price = candle.close;
    s.last_ticker_time = candle.check_time;
  }
}

// The candles of a refresh as last_kline_data: built anew only when they
// differ from those it holds, as most refreshes of a pass find the store's
// very list (known by its address) or the same candles.
void BaseStrategy::keep_klines(dao_v2::exchange::market_cache::SharedKlines klines) {
  // The array check matters when an empty list meets an empty one already held: the lists are
  // equal, but the JSON may still be null and has to become an array.
  const bool kept = klines == last_kline_list && last_kline_data.is_array() && last_kline_data.size() == klines.size();
  if (!kept) last_kline_data = kline_json(klines);
  last_kline_list = std::move(klines);
}

// The ticker goes first and the candles after it, so a candle replaces the ticker's price only
// when it is at least as recent. With neither an argument nor one_dao, the cache stays as it was.
asio::awaitable<void> BaseStrategy::update_price_data(DaoPtr dao) {
  if (!dao) dao = one_dao;
  if (!dao) co_return;
  if (const auto ticker = dao->get_ticker(); ticker && ticker->last()) {
    std::int64_t time = ticker->stamp();
    // 1700000000000 becomes 1700000000, while 1700000000 is left alone. The time must be in
    // seconds because wait_for_latest_price compares it with the wall clock in seconds.
    if (time > LARGEST_TICKER_SECONDS) time /= 1000;
    // Taken without comparing times, unlike a candle's close, so a ticker can also set
    // last_ticker_time back.
    last_ticker_price = ticker->last();
    last_ticker_time = time;
  }
  try {
    auto klines = co_await dao->get_server_kline();
    apply_klines(*this, klines);
    keep_klines(std::move(klines));
  } catch (...) {
    // Cancellation has to reach the caller so that the task ends. After any other failure the
    // ticker price read above stays in use.
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    if (last_kline_data.is_null()) last_kline_data = Json::array();
  }
}

// A failed refresh is not reported: the caller gets the candles of the last good one, or null if
// none was ever stored.
asio::awaitable<Json> BaseStrategy::get_last_kline(DaoPtr dao) {
  co_await refresh_last_kline(std::move(dao));
  co_return last_kline_data;
}

// Reads no ticker, yet can still move last_ticker_price, since apply_klines carries a newer close
// into it.
asio::awaitable<void> BaseStrategy::refresh_last_kline(DaoPtr dao) {
  if (!dao) dao = one_dao;
  if (!dao) co_return;
  try {
    auto klines = co_await dao->get_server_kline();
    apply_klines(*this, klines);
    // This moves the list away, so the candles must be applied before it.
    keep_klines(std::move(klines));
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
  }
}

// Returns normally even when the retries run out, so a caller that needs a fresh price must check
// last_ticker_time itself. With a valid_duration of 5 and the clock at 1000, a price from 996 is
// accepted (1001 > 1000) and one from 995 is not. A max_retries of 0 reads nothing.
asio::awaitable<void> BaseStrategy::wait_for_latest_price(int max_retries, double sleep_time, double valid_duration) {
  auto self = shared_from_this();
  const auto pause_ms = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(sleep_time * 1000)));
  for (int attempt = 0; attempt < max_retries; ++attempt) {
    co_await update_price_data();
    const auto now = core.clocks.wall_seconds();
    if (static_cast<double>(last_ticker_time) + valid_duration > static_cast<double>(now)) co_return;
    co_await core.sleep(pause_ms);
  }
}

asio::awaitable<void> BaseStrategy::read_pair_and_key(const Json& p) {
  identifier = lib::dict_util::value_of(p, "identifier");
  if (identifier.is_null()) param_error("identifier");
  // The configuration is dropped here; the lookup is made because it throws for a pair that has
  // none, before the key is read.
  co_await get_identifier_conf(lib::value_text::str(identifier));
  api_key_id = lib::dict_util::value_of(p, "api_key_id");
  if (api_key_id.is_null()) param_error("api_key_id");
}

asio::awaitable<dao::coin::PairConfig> BaseStrategy::get_identifier_conf(std::string pair) {
  dao::coin::PairConfig conf = co_await dao::coin::Coin::get_conf_by_identifier(engine_context, channel(), pair);
  if (!conf) {
    exceptions::common_exception::CommonExceptionOptions options;
    options.message = lib::pyformat("获取交易对%s配置有误", pair);
    options.log_key = "trading_conf_error";
    options.params = Json{{"trading", pair}};
    options.code = TRADING_CONF_ERROR_CODE;
    options.strategy_status = strategy_status;
    options.request_code = conf::api_code_config::TRADING_CONFIG_NOT_FOUND;
    throw exceptions::common_exception::CommonException(options);
  }
  co_return conf;
}

// Differs from get_identifier_conf in the final true passed to the lookup, and in an exception
// that carries neither the strategy status nor a request code.
asio::awaitable<dao::coin::PairConfig> BaseStrategy::require_fresh_conf(std::string pair) {
  dao::coin::PairConfig conf = co_await dao::coin::Coin::get_conf_by_identifier(engine_context, channel(), pair, true);
  if (!conf) {
    exceptions::common_exception::CommonExceptionOptions options;
    options.message = lib::pyformat("获取交易对%s配置有误", pair);
    options.log_key = "trading_conf_error";
    options.params = Json{{"trading", pair}};
    options.code = TRADING_CONF_ERROR_CODE;
    throw exceptions::common_exception::CommonException(options);
  }
  co_return conf;
}

// The legs are awaited in turn, so an exception from one keeps the later ones from being
// subscribed. Each has its own hook so that a pair switch can resubscribe a single leg.
asio::awaitable<void> BaseStrategy::sub_websocket_data() {
  co_await sub_websocket_one_order_data();
  co_await sub_websocket_primary_order_data();
  co_await sub_websocket_secondary_order_data();
}
asio::awaitable<void> BaseStrategy::sub_websocket_one_order_data() { co_return; }
asio::awaitable<void> BaseStrategy::sub_websocket_primary_order_data() { co_return; }
asio::awaitable<void> BaseStrategy::sub_websocket_secondary_order_data() { co_return; }

asio::awaitable<void> BaseStrategy::unsub_websocket_data() {
  co_await unsub_websocket_one_order_data();
  co_await unsub_websocket_primary_order_data();
  co_await unsub_websocket_secondary_order_data();
}
asio::awaitable<void> BaseStrategy::unsub_websocket_one_order_data() { co_return; }
asio::awaitable<void> BaseStrategy::unsub_websocket_primary_order_data() { co_return; }
asio::awaitable<void> BaseStrategy::unsub_websocket_secondary_order_data() { co_return; }

}  // namespace dao_v2::strategy::base_strategy
