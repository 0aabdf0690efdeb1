// The grid's price watch: the start trigger of a waiting grid, the
// take-profit and stop-loss of a long or short grid, the two stop prices of a
// neutral grid and its count of completed cycles of the two inner levels.
// Each check looks at the figures of the pass first and only when they show
// nothing at the relay's latest candles, so a price touched between two
// passes still counts.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

namespace status = conf::strategy_status_constant;

constexpr std::string_view TRIGGER_LT_MSG = "%s 当前价格 %s 小于等于触发价 %s";
constexpr std::string_view TRIGGER_GT_MSG = "%s 当前价格 %s 大于等于触发价 %s";
constexpr std::string_view PROFIT_PRICE_MSG = "%s 当前价格 %s %s等于止盈价格 %s";
constexpr std::string_view LOSS_PRICE_MSG = "%s 当前价格 %s %s等于止损价格 %s";
constexpr std::string_view PROFIT_NUMBER_MSG = "%s 当前次数 %s 次数达到止盈次数 %s";
constexpr std::string_view GREATER = "大于";
constexpr std::string_view LESS = "小于";

// A price of 0 or less is no price: it meets no condition and sets none.
using grid_common::candle_number;
using grid_common::usable;

// One rule of the watch: a price reached from above (`rising` false, "<=")
// or from below (`rising` true, ">=").
struct Rule {
  double target;
  bool rising;
  bool reached(double price) const { return rising ? price >= target : price <= target; }
  const char* candle_key() const { return rising ? "high" : "low"; }
  std::string_view word() const { return rising ? GREATER : LESS; }
};

// The pass's own figures: the last price, else the extreme on the rule's side.
std::optional<double> direct_hit(const Rule& rule, std::optional<double> last_price,
                                 std::optional<double> extreme) {
  if (last_price && rule.reached(*last_price)) return last_price;
  if (extreme && rule.reached(*extreme)) return extreme;
  return std::nullopt;
}

// The bound of the last candle in the list that meets the rule.
std::optional<double> candle_hit(const Json& candle, const Rule& rule) {
  if (!candle.is_object()) return std::nullopt;
  const std::optional<double> bound = usable(candle_number(candle, rule.candle_key()));
  if (bound && rule.reached(*bound)) return bound;
  return std::nullopt;
}

// The whole number of a count that is one, else the number itself.
Json count_value(double count) {
  if (std::isfinite(count) && std::floor(count) == count && std::fabs(count) < 9e15) {
    return Json(static_cast<std::int64_t>(count));
  }
  return Json(count);
}

}  // namespace

asio::awaitable<void> FutureGrid::close_by_price(std::string stop_status, std::string message) {
  strategy_status = stop_status;
  lib::log_util::info(message, true, true);
  must_send_info = true;
  co_await close_process(nullptr, true);
  // The stop has replaced the status; the reason stays the price or count reached.
  strategy_status = stop_status;
  stop_by_self = true;
}

// The start trigger of a waiting grid.
asio::awaitable<void> FutureGrid::check_start_trigger(std::optional<double> last_price_,
                                                         std::optional<double> min_price_,
                                                         std::optional<double> max_price_, double last_time) {
  const std::optional<double> trigger = usable(trigger_price);
  if (is_triggered != "1" && (trigger_type == "lt" || trigger_type == "gt") && trigger) {
    const Rule rule{*trigger, trigger_type == "gt"};
    const std::int64_t since = create_time.value_or(0);
    std::optional<double> one_price;
    // The pass's figures count only once they are newer than the grid.
    if (last_time > static_cast<double>(since)) {
      const std::optional<double> extreme = rule.rising ? max_price_ : min_price_;
      one_price = direct_hit(rule, last_price_, extreme);
    }
    if (!one_price) {
      const Json candles = co_await get_last_kline();
      if (candles.is_array()) {
        for (const Json& candle : candles) {
          if (!candle.is_object()) continue;
          const std::optional<double> check_time = candle_number(candle, "check_time");
          if (!check_time || *check_time < static_cast<double>(since)) continue;
          if (const std::optional<double> hit = candle_hit(candle, rule)) one_price = hit;
        }
      }
    }
    if (one_price) {
      is_triggered = "1";
      strategy_status = std::string(status::RUNNING);
      const std::string_view text = rule.rising ? TRIGGER_GT_MSG : TRIGGER_LT_MSG;
      lib::log_util::info(lib::pyformat(text, log_data(), *one_price, *trigger), true, true);
      must_send_info = true;
      co_await send_trigger_warn();
      co_await send_start_response();
    }
  }
}

// The lower stop's figures stand when both stops are hit.
asio::awaitable<void> FutureGrid::check_neutral_stop(std::optional<double> last_price_,
                                                        std::optional<double> min_price_,
                                                        std::optional<double> max_price_) {
  const std::optional<double> upper = usable(max_loss_price);
  const std::optional<double> lower = usable(min_loss_price);
  if (core.run_state && (upper || lower)) {
    std::optional<double> one_price;
    std::string_view check_type;
    auto take = [&](const Rule& rule, std::optional<double> hit) {
      if (!hit) return;
      one_price = hit;
      check_type = rule.word();
      trigger_close_price = rule.target;
    };
    if (upper) take(Rule{*upper, true}, direct_hit(Rule{*upper, true}, last_price_, max_price_));
    if (lower) take(Rule{*lower, false}, direct_hit(Rule{*lower, false}, last_price_, min_price_));
    if (!one_price) {
      const Json candles = co_await get_last_kline();
      if (candles.is_array()) {
        for (const Json& candle : candles) {
          if (upper) take(Rule{*upper, true}, candle_hit(candle, Rule{*upper, true}));
          if (lower) take(Rule{*lower, false}, candle_hit(candle, Rule{*lower, false}));
        }
      }
    }
    if (one_price) {
      const std::string message = lib::pyformat(LOSS_PRICE_MSG, log_data(), *one_price, check_type,
                                                trigger_close_price);
      std::string stop_status(status::LOSS_SUCCESS);
      co_await close_by_price(std::move(stop_status), message);
    }
  }
}

bool FutureGrid::trigger_idle() const {
  // A run waiting for its start trigger looks at it, a take-profit or a
  // stop-loss at the candles, a neutral grid at its own stops and count.
  return is_triggered == "1" && order_type != conf::constant_config::ORDER_NEUTRAL && !usable(profit_price) &&
         !usable(loss_price);
}

asio::awaitable<void> FutureGrid::check_trigger(std::optional<double> last_price_, std::optional<double> min_price_,
                                                   std::optional<double> max_price_, double last_time) {
  auto self = shared_from_this();
  last_price_ = usable(last_price_);
  min_price_ = usable(min_price_);
  max_price_ = usable(max_price_);

  co_await check_start_trigger(last_price_, min_price_, max_price_, last_time);

  if (is_triggered != "1" || !core.run_state) co_return;

  // ---- take-profit and stop-loss of a long or short grid
  const bool long_grid = order_type == conf::constant_config::ORDER_LONG;
  const bool short_grid = order_type == conf::constant_config::ORDER_SHORT;
  const std::optional<double> profit = usable(profit_price);
  if (profit && (long_grid || short_grid)) {
    std::string stop_status(status::PROFIT_SUCCESS);
    std::string text(PROFIT_PRICE_MSG);
    co_await close_at_price(*profit, long_grid, last_price_, min_price_, max_price_, std::move(stop_status),
                            std::move(text));
  }
  if (!core.run_state) co_return;
  const std::optional<double> loss = usable(loss_price);
  if (loss && (long_grid || short_grid)) {
    std::string stop_status(status::LOSS_SUCCESS);
    std::string text(LOSS_PRICE_MSG);
    co_await close_at_price(*loss, short_grid, last_price_, min_price_, max_price_, std::move(stop_status),
                            std::move(text));
  }
  if (order_type != conf::constant_config::ORDER_NEUTRAL) co_return;

  co_await check_neutral_stop(last_price_, min_price_, max_price_);

  // ---- neutral profit count; a grid stopped above counts nothing more
  if (!core.run_state || !profit_number) co_return;
  const LevelPtr buy_order = inner_level(neutral_max_buy_index, neutral_buy_level);
  const LevelPtr sell_order = inner_level(neutral_min_sell_index, neutral_sell_level);
  std::string state = profit_state.value_or("");
  if (state == "l" && buy_order && buy_order->state == "0") {
    state.clear();
    profit_now_number += 1;
  } else if (state == "s" && sell_order && sell_order->state == "0") {
    state.clear();
    profit_now_number += 1;
  }
  if (state.empty()) {
    if (buy_order && buy_order->state == "1") {
      state = "l";
    } else if (sell_order && sell_order->state == "1") {
      state = "s";
    }
  }
  profit_state = state;
  if (static_cast<double>(profit_now_number) >= *profit_number) {
    const std::string message =
        lib::pyformat(PROFIT_NUMBER_MSG, log_data(), profit_now_number, count_value(*profit_number));
    std::string stop_status(status::PROFIT_SUCCESS);
    co_await close_by_price(std::move(stop_status), message);
  }
}

LevelPtr FutureGrid::inner_level(std::optional<std::string>& index, LevelPtr& remembered) {
  if (index) {
    if (LevelPtr level = order_list.find(*index)) {
      remembered = level;
      return level;
    }
  }
  if (remembered && remembered->id && order_list.find(*remembered->id) == remembered) {
    index = remembered->id;
    return remembered;
  }
  return nullptr;
}

asio::awaitable<void> FutureGrid::close_at_price(double target, bool rising, std::optional<double> last_price_,
                                                    std::optional<double> min_price_,
                                                    std::optional<double> max_price_, std::string stop_status,
                                                    std::string text) {
  const Rule rule{target, rising};
  const std::optional<double> extreme = rising ? max_price_ : min_price_;
  std::optional<double> one_price = direct_hit(rule, last_price_, extreme);
  if (!one_price) {
    // No time bound here: any candle of the relay's latest list counts.
    const Json candles = co_await get_last_kline();
    if (candles.is_array()) {
      for (const Json& candle : candles) {
        if (const std::optional<double> hit = candle_hit(candle, rule)) one_price = hit;
      }
    }
  }
  if (!one_price) co_return;
  trigger_close_price = target;
  const std::string message = lib::pyformat(text, log_data(), *one_price, rule.word(), target);
  co_await close_by_price(std::move(stop_status), message);
}

}  // namespace dao_v2::strategy::grid::future_grid
