// The price feed: the last price to the host every few seconds and, while
// the run waits, its trigger tested against the trades since the last pass,
// the one-minute candles since the strategy's creation and the last price.
#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/split/iceberg.h"
#include "dao_v2/strategy/split/quiet_pass.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::split::iceberg {

namespace {

using lib::number_util::get_number;

struct CandleRange {
  std::optional<double> high;
  std::optional<double> low;
};

// The range of the candles that closed after `created`; what was found before
// a candle that cannot be read stays.
CandleRange candle_range(const Json& candles, std::optional<std::int64_t> created, const Iceberg& strategy) {
  CandleRange range;
  try {
    if (!candles.is_array()) return range;
    for (const Json& candle : candles) {
      if (!candle.is_object()) throw std::runtime_error("candle is no map");
      const Json check_time = candle.value("check_time", Json(nullptr));
      if (check_time.is_null()) continue;
      if (!check_time.is_number()) throw std::runtime_error("check_time is no number");
      if (created && static_cast<double>(*created) > check_time.get<double>()) continue;
      const Json high = candle.value("high", Json(nullptr));
      if (!high.is_null()) {
        if (!high.is_number()) throw std::runtime_error("high is no number");
        if (!range.high || *range.high < high.get<double>()) range.high = high.get<double>();
      }
      const Json low = candle.value("low", Json(nullptr));
      if (!low.is_null()) {
        if (!low.is_number()) throw std::runtime_error("low is no number");
        if (!range.low || *range.low > low.get<double>()) range.low = low.get<double>();
      }
    }
  } catch (const std::exception& e) {
    strategy.log_info(std::string("获取K线数据异常: ") + e.what());
  }
  return range;
}

// Equality fires either way; the trades' extreme, the candles' and the last price each suffice.
bool fires(const std::string& type, double trigger, std::optional<double> trades, std::optional<double> candles,
           double last) {
  if (type == conf::constant_config::TRIGGER_TYPE_GT) {
    return (trades && *trades >= trigger) || (candles && *candles >= trigger) || last >= trigger;
  }
  if (type == conf::constant_config::TRIGGER_TYPE_LT) {
    return (trades && *trades <= trigger) || (candles && *candles <= trigger) || last <= trigger;
  }
  return false;
}

}  // namespace

bool Iceberg::quiet_price() {
  // The candles only feed the trigger; a fresh cache asks nothing of the host.
  const bool watched = is_check_state && is_trigger != conf::constant_config::TRIGGER_STATUS_TRIGGERED &&
                       trigger_type &&
                       (*trigger_type == conf::constant_config::TRIGGER_TYPE_GT ||
                        *trigger_type == conf::constant_config::TRIGGER_TYPE_LT);
  if (watched || !quiet_pass::candles_fresh(one_dao)) return false;
  const base_strategy::CachePrice cached = get_cache_price();
  last_price_report.offer(cached.price, channel());
  return true;
}

asio::awaitable<void> Iceberg::send_price() {
  auto self = shared_from_this();
  try {
    const base_strategy::CachePrice cached = get_cache_price();
    const Json candles = co_await get_last_kline();
    const CandleRange range = candle_range(candles, create_time, *this);
    const std::optional<double> kline_max = range.high;
    const std::optional<double> kline_min = range.low;
    last_price_report.offer(cached.price, channel());
    if (!cached.price) co_return;
    const double last_price = *cached.price;
    if (!is_check_state) co_return;
    if (is_trigger == conf::constant_config::TRIGGER_STATUS_TRIGGERED || !trigger_type) co_return;
    const bool rising = trigger_type == conf::constant_config::TRIGGER_TYPE_GT;
    const std::optional<double> trade_extreme = rising ? cached.highest : cached.lowest;
    const std::optional<double> candle_extreme = rising ? kline_max : kline_min;
    if (!fires(*trigger_type, trigger_price, trade_extreme, candle_extreme, last_price)) co_return;
    is_trigger = conf::constant_config::TRIGGER_STATUS_TRIGGERED;
    trigger_time = core.clocks.wall_seconds();
    strategy_status = conf::strategy_status_constant::RUNNING;
    post_send_info();
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    log_info("发送价格异常: " + lib::exception_util::get_msg(std::current_exception()));
  }
}

}  // namespace dao_v2::strategy::split::iceberg
