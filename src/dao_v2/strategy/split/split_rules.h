// The rules the split order and the multi-account split share: the values a
// setting may take, how a slice interval and a fraction are mended, the
// measure the totals and slice sizes must name, the price trigger over the
// candles and the last price, and the reading of a start signal.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "dao_v2/exchange/market_cache.h"
#include "dao_v2/strategy/common/params.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::split::split_rules {

using lib::Json;

inline constexpr std::string_view PRICE_TYPES[] = {"market", "limit", "over", "queue", "rival"};
inline constexpr std::string_view TRIGGER_TYPES[] = {"", "lt", "gt", "tv"};

template <std::size_t N>
bool one_of(const Json& value, const std::string_view (&list)[N]) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// A fraction's magnitude, at most 1; none or no finite number gives 0.
inline double clamp_fraction(std::optional<double> value) {
  const double magnitude = std::fabs(value.value_or(0));
  if (!std::isfinite(magnitude)) return 0;
  return std::min(1.0, magnitude);
}

// A slice interval of 0 is half a second; a negative one the default 5 s.
inline double sleep_rule(double value) {
  if (value == 0) return 0.5;
  if (value < 0) return 5;
  return value;
}

// The totals and slice sizes must name one kind of measure between them.
inline void check_sizes(double total_sheet, double total_trade, double single_sheet, double single_trade) {
  if (total_trade <= 0 && total_sheet <= 0) common::params::param_error("total_amount / total_trade");
  if ((single_trade <= 0 && single_sheet <= 0) || (total_sheet > 0 && total_trade <= 0 && single_sheet <= 0) ||
      (total_trade > 0 && total_sheet <= 0 && single_trade <= 0)) {
    common::params::param_error("single_amount / single_trade");
  }
}

inline std::string price_text(double value) { return lib::value_text::str(Json(value)); }

// A price trigger that fired: the price that fired it and its log line.
struct PriceHit {
  double price = 0;
  std::string line;
};

// "lt" fires at or below `level`, "gt" at or above it: first on the extreme
// of the candles from `create_time` on, else on the last price.
inline std::optional<PriceHit> price_trigger(const std::string& type, double level,
                                             const dao_v2::exchange::market_cache::KlineList& candles,
                                             std::int64_t create_time, std::optional<double> last_price) {
  std::optional<double> highest;
  std::optional<double> lowest;
  for (const auto& candle : candles) {
    if (create_time > candle.check_time) continue;
    if (candle.high && (!highest || *highest < *candle.high)) highest = candle.high;
    if (candle.low && (!lowest || *lowest > *candle.low)) lowest = candle.low;
  }
  if (type == "lt") {
    if (lowest && *lowest <= level) {
      return PriceHit{*lowest, "K线最低价触发: " + price_text(*lowest) + " <= " + price_text(level)};
    }
    if (last_price && *last_price <= level) {
      return PriceHit{*last_price, "最新价触发: " + price_text(*last_price) + " <= " + price_text(level)};
    }
  } else if (type == "gt") {
    if (highest && *highest >= level) {
      return PriceHit{*highest, "K线最高价触发: " + price_text(*highest) + " >= " + price_text(level)};
    }
    if (last_price && *last_price >= level) {
      return PriceHit{*last_price, "最新价触发: " + price_text(*last_price) + " >= " + price_text(level)};
    }
  }
  return std::nullopt;
}

// Whether a queued signal (JSON text or a map) is a start signal of
// `trigger_id`; each refusal is logged through `log(line, import_data)`.
inline bool start_signal(const Json& signal, const std::string& trigger_id,
                         const std::function<void(const std::string&, bool)>& log) {
  Json signal_data = nullptr;
  if (signal.is_string()) signal_data = lib::json_util::decode(signal.get_ref<const std::string&>());
  if (signal.is_object()) signal_data = signal;
  log(lib::pyformat("处理信号 %s", signal), true);
  // Only a JSON object is a signal; anything else is dropped with its line.
  if (!signal_data.is_object()) return false;
  if (signal_data.value("method", Json(nullptr)) != "trading_view") {
    log("信号类型有误", false);
    return false;
  }
  const Json id = signal_data.value("id", Json(nullptr));
  if (id.is_null() || lib::value_text::str(id) != trigger_id) {
    log("信号id有误", false);
    return false;
  }
  if (signal_data.value("op", Json(nullptr)) != "start") {
    log("信号操作有误", false);
    return false;
  }
  return true;
}

// The cycle a valid start signal opens: the next one with multi_trigger 1,
// else the first unless the order has fired (none: the signal is ignored,
// with its line).
inline std::optional<std::int64_t> signal_cycle(std::int64_t multi_trigger, bool fired, std::int64_t trigger_num,
                                                const std::function<void(const std::string&, bool)>& log) {
  if (multi_trigger == 1) {
    log("接收到第" + std::to_string(trigger_num + 1) + "次触发信号", true);
    return trigger_num + 1;
  }
  if (fired) {
    log("不允许多次触发，忽略当前信号", false);
    return std::nullopt;
  }
  return 1;
}

}  // namespace dao_v2::strategy::split::split_rules
