// What the spot and the futures grid read alike.
#include "dao_v2/strategy/grid/grid_common.h"

#include <chrono>
#include <cmath>
#include <exception>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao/coin.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::grid::grid_common {

namespace {

// The work of a timer whose pass does the work itself.
asio::awaitable<void> nothing() { co_return; }

}  // namespace

std::optional<double> usable(std::optional<double> price) {
  // NaN fails the comparison with 0 and isfinite drops positive infinity, so a caller that gets a
  // value can compare it without further tests.
  if (price && *price > 0 && std::isfinite(*price)) return price;
  return std::nullopt;
}

TickerRead read_ticker(const dao::exchange::socket_base::SocketBase& dao, TickerMemo& memo) {
  const dao::exchange::socket_base::CachedTicker* now = dao.peek_ticker();
  if (now == nullptr) {
    // Dropping the memo also lets go of the held entry, so the next ticker to appear is read
    // afresh whatever its revision.
    memo = TickerMemo();
    return {};
  }
  // The pointer shows that the cache holds another entry, the revision that the same entry was
  // updated in place; either one alone would miss the other kind of change.
  if (now != memo.entry.get() || now->revision() != memo.revision) {
    memo.entry = dao.get_ticker();
    memo.revision = now->revision();
    memo.price = usable(now->last());
    // Cleared first, so a ticker whose last price is unusable reports time 0 and not the stamp
    // that came with the rejected price.
    memo.time = 0;
    if (memo.price) memo.time = now->stamp();
  }
  return {memo.price, memo.time};
}

std::chrono::milliseconds millis(double seconds) {
  // Rounds to the nearest millisecond where a plain cast would cut off: 0.0006 s gives 1 ms, not
  // 0, while 0.0004 s still gives 0.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

asio::awaitable<void> require_pair(lib::engine_context::EngineContextPtr context,
                                   std::shared_ptr<lib::request_channel::RequestChannel> channel,
                                   std::string identifier, bool fresh, std::string strategy_status) {
  // The identifier is not moved along with the other two arguments, because the error below still
  // needs it for its text and params.
  const dao::coin::PairConfig pair_conf =
      co_await dao::coin::Coin::get_conf_by_identifier(std::move(context), std::move(channel), identifier, fresh);
  if (pair_conf) co_return;
  exceptions::common_exception::CommonExceptionOptions options;
  options.message = lib::pyformat(TRADING_CONF_ERROR_MSG, identifier);
  options.code = conf::log_code::TRADING_CONF_ERROR;
  options.log_key = std::string(conf::log_key::TRADING_CONF_ERROR);
  options.params = Json{{"trading", identifier}};
  options.strategy_status = std::move(strategy_status);
  // classify_init_failure looks for this request code to pause the process; without it the failure
  // would keep the process status it was thrown with.
  options.request_code = conf::api_code_config::TRADING_CONFIG_NOT_FOUND;
  throw exceptions::common_exception::CommonException(options);
}

// The clocks are held by reference across the wait, so they must outlive it.
asio::awaitable<void> settle(const runtime::core::Clocks& clocks, double seconds) {
  co_await clocks.wait(millis(seconds));
}

MainTimers::MainTimers(const runtime::core::Core& core)
    : report(core.every("profit report", SEND_INTERVAL, [] { return nothing(); })),
      trend(core.every("trend", TREND_SEND_INTERVAL, [] { return nothing(); })),
      check(core.every("order check", CHECK_ORDER_INTERVAL, [] { return nothing(); })) {}

bool MainTimers::take_report() {
  // Must be read before `reported` is set, or the first report would lose its trend. With the
  // periods of 30 s and 60 s, the first report carries the trend, one 30 s later goes without it,
  // and the first report after the trend's period has run out carries it again.
  const bool with_trend = !reported || trend.due();
  reported = true;
  report.restart();
  if (with_trend) trend.restart();
  return with_trend;
}

// The caller cannot tell a real 0 from an absent, unreadable or infinite value; a conversion that
// throws is swallowed and ends in the same 0.
double value_or_zero(const lib::decimal_util::Value& value) {
  if (value.is_absent()) return 0;
  try {
    const double number = value.to_double();
    if (std::isfinite(number)) return number;
  } catch (const std::exception&) {
  }
  return 0;
}

std::string order_id_text(const Json& order_id) {
  if (order_id.is_null()) return {};
  return lib::format_arg(order_id).text;
}

std::optional<double> candle_number(const Json& candle, const char* key) {
  const auto found = candle.find(key);
  if (found == candle.end()) return std::nullopt;
  return lib::number_util::get_number(*found);
}

Json key_error_codes() {
  Json codes = Json::array({conf::api_code_config::NEED_LOGIN});
  for (const Json& code : conf::constant_config::SERVER_API_KEY_ERROR.to_json()) codes.push_back(code);
  for (const Json& code : conf::constant_config::LOCAL_API_KEY_ERROR.to_json()) codes.push_back(code);
  return codes;
}

std::string_view price_status(double last_price, double check_max_price, double check_min_price) {
  // An upper bound of 0 means there is none; without the second test every positive price would
  // count as above it. With bounds 90 and 110, a price of 110.5 is up, 110 is normal and 89 is
  // down.
  if (last_price > check_max_price && check_max_price > 0) return UP_LIMIT;
  if (last_price > 0 && last_price < check_min_price) return DOWN_LIMIT;
  return PRICE_NORMAL;
}

void keep_trades(model::market_data::TradeList& into, const model::market_data::TradeList& data) {
  for (const auto& trade : data) {
    model::market_data::MarketTrade& slot = into.add();
    // The decoded price is kept even when a "price" entry follows, since trade_price falls back on
    // it when there is no such entry.
    slot.price = trade.price;
    bool has_price = false;
    bool has_date = false;
    for (const auto& field : trade.fields) {
      const bool is_price = field.first == "price";
      if (!is_price && field.first != "date") continue;
      // Each name has its own flag, so a repeated "price" is skipped without blocking a "date"
      // that comes after it.
      bool& seen = is_price ? has_price : has_date;
      if (seen) continue;
      seen = true;
      slot.fields.add(field.first, field.second.raw());
    }
  }
}

std::optional<double> trade_price(const model::market_data::MarketTrade& trade) {
  // An entry that is present decides alone: if it reads as 0 the trade has no price, even when the
  // decoded price is 5.
  if (const auto* raw = trade.fields.find("price")) return usable(raw->number());
  return usable(trade.price);
}

std::optional<double> trade_time(const model::market_data::MarketTrade& trade) {
  const auto* raw = trade.fields.find("date");
  if (raw == nullptr) return std::nullopt;
  const std::optional<double> time = raw->number();
  // Unlike a price, a time of 0 or less is let through; only a missing or non-finite one is
  // refused.
  if (!time || !std::isfinite(*time)) return std::nullopt;
  return time;
}

bool is_number_code(const Json& code, int wanted) {
  if (!code.is_number() || code.is_boolean()) return false;
  // Compared as doubles, so a code sent as 5.0 matches a wanted 5.
  return code.get<double>() == static_cast<double>(wanted);
}

bool is_exit_method(const std::optional<std::string>& method) {
  if (!method) return false;
  for (std::string_view exit : conf::constant_config::EXIT_METHOD) {
    if (*method == exit) return true;
  }
  return false;
}

std::optional<InitRefusal> init_refusal(const Json& code) {
  namespace status = conf::strategy_status_constant;
  namespace texts = dao_v2::strategy::base_strategy;
  if (is_number_code(code, conf::api_code_config::TOO_MANY_REQUEST)) {
    // The false keeps the process paused even under a stop command, where the three refusals below
    // end it as an error.
    return InitRefusal{status::TOO_MANGY_REQUEST, texts::TOO_MANY_REQUEST_MSG, false};
  }
  if (conf::constant_config::SERVER_API_KEY_ERROR.contains(code)) {
    return InitRefusal{status::KEY_ERROR, texts::KEY_ERROR_MSG, true};
  }
  if (conf::constant_config::LOCAL_API_KEY_ERROR.contains(code)) {
    // Shares its message with the server's key refusal; only the status tells the two apart.
    return InitRefusal{status::KEY_INVALID, texts::KEY_ERROR_MSG, true};
  }
  if (conf::constant_config::NET_ERROR_CODE_ARRAY.contains(code)) {
    return InitRefusal{status::NETWORK_ERROR, texts::NETWORK_ERROR_MSG, true};
  }
  return std::nullopt;
}

bool sell_requested(const Json& params) {
  if (!params.is_object()) return false;
  const auto found = params.find("sellWhenStopped");
  if (found == params.end()) return false;
  const Json& value = *found;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() == 1.0;
  // The text must match exactly: "1.0" or "true" sent as text does not ask for the close-out.
  return value.is_string() && value.get<std::string>() == "1";
}

std::string text_or(const Json& data, const char* key, std::string fallback) {
  const auto found = data.find(key);
  if (found == data.end() || found->is_null()) return fallback;
  // A stored empty text is returned as it is; the fallback does not replace it.
  if (found->is_string()) return found->get<std::string>();
  return lib::value_text::str(*found);
}

std::int64_t read_int(const Json& data, const char* key) {
  const auto found = data.find(key);
  if (found == data.end()) return 0;
  return lib::number_util::get_int(*found, 0).value_or(0);
}

// The fields are references, so writes through this by-value parameter land in the caller's
// variables.
Json take_candles(const dao_v2::exchange::market_cache::KlineList& klines, CandleFields fields,
                  bool skip_broken_bounds) {
  Json candles = Json::array();
  for (const auto& candle : klines) {
    // Added before the checks below, so the returned list also holds the candles that move no
    // field.
    candles.push_back(candle.to_json());
    // Only a bound that is present can be broken; the negated comparison catches NaN as well.
    if (skip_broken_bounds && ((candle.high && !(*candle.high > 0)) || (candle.low && !(*candle.low > 0)))) continue;
    const auto check_time = static_cast<double>(candle.check_time);
    // Equality counts, so a later reading of the same minute updates its high and low: with 120
    // kept, a candle at 120 replaces them and one at 60 does not.
    if (fields.kline_time <= check_time) {
      fields.kline_time = check_time;
      if (candle.high) fields.kline_high = *candle.high;
      if (candle.low) fields.kline_low = *candle.low;
    }
    // The price has its own clock: a price from 130 survives a candle at 120, but one from 120
    // gives way to that candle's close.
    if (fields.ticker_time > check_time) continue;
    // The relay's candle without a close carries 0 there: no price.
    if (!(candle.close > 0) || !std::isfinite(candle.close)) continue;
    fields.price = candle.close;
    fields.ticker_time = check_time;
  }
  return candles;
}

// Must throw on every path, as the declaration is [[noreturn]] and returning from such a function
// is undefined behaviour.
void raise_rule(std::string_view message, int code, std::string_view log_key, const std::string& strategy_status) {
  exceptions::common_exception::CommonExceptionOptions options;
  options.message = std::string(message);
  options.code = code;
  options.log_key = std::string(log_key);
  options.params = nullptr;
  options.strategy_status = strategy_status;
  throw exceptions::common_exception::CommonException(options);
}

}  // namespace dao_v2::strategy::grid::grid_common
