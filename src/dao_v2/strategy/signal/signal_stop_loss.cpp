// The take-profit and stop-loss levels of a filled trigger, its watch
// record and the watch pass of the main loop: the first record whose level
// the market reached since it was made is handed to its close.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "dao_v2/strategy/signal/signal_order_base.h"
#include "dao_v2/strategy/signal/signal_stop_loss.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {


// A price of the market: a number above 0. A candle or ticker of 0 or less
// (a relay's placeholder) is no price, or it would reach every stop-loss.
std::optional<double> market_price(const std::optional<double>& value) {
  if (!value || !(*value > 0)) return std::nullopt;
  return value;
}

// The highest high and lowest low of the candles after `since`. The typed
// candles of the last refresh are those last_kline_data was written from, so
// the walk reads no JSON.
struct CandleRange {
  std::optional<double> high;
  std::optional<double> low;
};
CandleRange candles_after(const dao_v2::exchange::market_cache::KlineList& candles, std::int64_t since) {
  CandleRange range;
  for (const auto& candle : candles) {
    if (candle.check_time <= since) continue;
    if (const auto high = market_price(candle.high); high && (!range.high || *range.high < *high)) range.high = high;
    if (const auto low = market_price(candle.low); low && (!range.low || *range.low > *low)) range.low = low;
  }
  return range;
}

// The observed price at which a level is reached: the latest price first,
// then the candle extreme; `upward` for a level reached from below.
std::optional<double> reached_at(double level, bool upward, const std::optional<double>& last,
                                 const CandleRange& range) {
  if (upward) {
    if (last && *last >= level) return last;
    if (range.high && *range.high >= level) return range.high;
  } else {
    if (last && *last <= level) return last;
    if (range.low && *range.low <= level) return range.low;
  }
  return std::nullopt;
}

// What a watch pass does: close a record at the price that reached its
// level, settle the close of a record that went out unidentified, or nothing.
struct WatchStep {
  Json record;
  bool pending = false;
  std::optional<double> price;
  std::string stop_type;
};

// The fields of a watch record the pass reads, found in one walk over its
// keys (absent ones are null, as for a record that is no map).
struct WatchFields {
  const Json* status = &absent();
  const Json* close_client_id = &absent();
  const Json* close_unknown = &absent();
  const Json* profit = &absent();
  const Json* loss = &absent();
  const Json* side = &absent();
  const Json* create_time = &absent();

  static const Json& absent() {
    static const Json none;
    return none;
  }
  explicit WatchFields(const Json& record) {
    if (!record.is_object()) return;
    for (auto it = record.begin(); it != record.end(); ++it) {
      const std::string& key = it.key();
      const Json* value = &it.value();
      if (key == "status") {
        status = value;
      } else if (key == "close_client_id") {
        close_client_id = value;
      } else if (key == "close_unknown") {
        close_unknown = value;
      } else if (key == "profit") {
        profit = value;
      } else if (key == "loss") {
        loss = value;
      } else if (key == "side") {
        side = value;
      } else if (key == "create_time") {
        create_time = value;
      }
    }
  }
};

// The first record, in the list's order, whose level is reached; else the
// first whose close is still to be settled (so an exchange that stays silent
// on one close holds up no other record). The walk does not suspend.
WatchStep next_watch_step(const SignalOrderBase& s) {
  std::optional<WatchStep> pending_step;
  for (auto it = s.stop_loss_list.begin(); it != s.stop_loss_list.end(); ++it) {
    const Json& record = it.value();
    const WatchFields fields(record);
    const Json& status = *fields.status;
    if (!status.is_string() || status.get_ref<const std::string&>() != STOP_WATCHING) continue;
    const Json& pending = *fields.close_client_id;
    if ((pending.is_string() && !pending.empty()) || fields.close_unknown->is_object()) {
      if (!pending_step) pending_step = WatchStep{record, true, std::nullopt, {}};
      continue;
    }
    const double tp = get_number(*fields.profit, 0).value_or(0);
    const double sl = get_number(*fields.loss, 0).value_or(0);
    const Json& record_side = *fields.side;
    const std::string side = record_side.is_string() ? record_side.get<std::string>() : s.side;
    const bool bid = side == BID_SIDE;
    if (!bid && side != "ask") continue;
    const std::int64_t since = get_int(*fields.create_time, 0).value_or(0);
    const CandleRange range = candles_after(s.last_kline_list, since);
    std::optional<double> last;
    if (s.last_ticker_time > since && s.last_ticker_price && *s.last_ticker_price > 0) last = s.last_ticker_price;
    if (tp > 0) {
      if (const auto at = reached_at(tp, bid, last, range)) return WatchStep{record, false, at, std::string(STOP_PROFIT)};
    }
    if (sl > 0) {
      if (const auto at = reached_at(sl, !bid, last, range)) return WatchStep{record, false, at, std::string(STOP_LOSS)};
    }
  }
  if (pending_step) return *pending_step;
  return {};
}

}  // namespace

std::pair<double, double> SignalOrderBase::calculate_stop_loss_prices(double open_price) const {
  return signal_stop_loss::stop_level_prices(*this, open_price, signal_stop_loss::linear_ratio_level);
}

bool SignalOrderBase::_has_stop_loss_config() const {
  return take_profit_price > 0 || stop_loss_price > 0 || take_profit_ratio > 0 || stop_loss_ratio > 0 ||
         take_profit_degree > 0 || stop_loss_degree > 0;
}

asio::awaitable<Json> SignalOrderBase::create_stop_loss_config(std::string run_key, double open_price,
                                                               double open_sheet, double fee) {
  const auto [tp, sl] = calculate_stop_loss_prices(open_price);
  if (!(tp > 0) && !(sl > 0)) co_return nullptr;
  StopLossConfig config;
  config.loss = sl;
  config.profit = tp;
  config.price = open_price;
  config.sheet = open_sheet;
  config.fee = fee;
  config.run_key = run_key;
  config.side = side;
  config.create_time = core.clocks.wall_seconds();
  Json record = config.to_json();
  stop_loss_list[run_key] = record;
  // A level not set reads 0, as it was given.
  const auto level = [](double value) { return value == 0 ? std::string("0") : lib::value_text::str(Json(value)); };
  log_info(lib::pyformat("创建止盈止损配置 run_key:%s 开仓价:%s 止盈价:%s 止损价:%s", run_key, open_price, level(tp),
                         level(sl)),
           true, true);
  co_return record;
}

asio::awaitable<void> SignalOrderBase::check_stop_loss() {
  if (stop_loss_list.empty()) co_return;
  const auto self = shared_from_this();
  if (account) account->refresh_market(*this);
  else co_await update_price_data();
  const WatchStep step = next_watch_step(*this);
  // The close may change the list: the pass ends with it.
  if (step.pending) {
    co_await settle_pending_close(step.record);
  } else if (step.price) {
    co_await create_stop_order(step.record, *step.price, step.stop_type);
  }
}

}  // namespace dao_v2::strategy::signal::signal_order_base

namespace dao_v2::strategy::signal::signal_stop_loss {

double linear_ratio_level(double open_price, double move, bool upward) {
  return upward ? open_price * (1 + move) : open_price * (1 - move);
}

double inverse_ratio_level(double open_price, double move, bool upward) {
  if (!upward) return open_price * (1 / (1 + move));
  if (move >= 1) return 0;
  return open_price * (1 / (1 - move));
}

std::pair<double, double> stop_level_prices(const SignalOrderBase& s, double open_price, RatioLevel ratio_level) {
  const std::int64_t places = s.one_order->price_precision.value_or(0);
  auto round = [places](double value) { return lib::number_util::plain_round(value, places); };
  const bool bid = s.side == "bid";
  double tp = 0;
  double sl = 0;
  if (s.take_profit_price > 0) tp = round(s.take_profit_price);
  if (s.stop_loss_price > 0) sl = round(s.stop_loss_price);
  // A long profits upward and loses downward; a short the other way round.
  if (s.take_profit_ratio > 0 && tp == 0) tp = round(ratio_level(open_price, s.take_profit_ratio / s.leverage, bid));
  if (s.stop_loss_ratio > 0 && sl == 0) sl = round(ratio_level(open_price, s.stop_loss_ratio / s.leverage, !bid));
  if (s.take_profit_degree > 0 && tp == 0) tp = round(linear_ratio_level(open_price, s.take_profit_degree, bid));
  if (s.stop_loss_degree > 0 && sl == 0) sl = round(linear_ratio_level(open_price, s.stop_loss_degree, !bid));
  return {tp, sl};
}

}  // namespace dao_v2::strategy::signal::signal_stop_loss
