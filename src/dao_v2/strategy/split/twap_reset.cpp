// The live parameter change: every key checked against the others and the
// current values first, then all of them set at once.
#include <algorithm>

#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/split/twap.h"
#include "lib/dict_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::split::twap {

namespace cc = conf::constant_config;
using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

asio::awaitable<void> Twap::reset_conf(Json p) {
  if (!p.is_object()) co_return;

  const Json trigger = value_of(p, "triggerType");
  std::string new_trigger_type = trigger_type;
  if (!trigger.is_null()) {
    bool known = false;
    if (trigger.is_string()) {
      for (std::string_view type : cc::TRIGGER_TYPE_LIST) known = known || trigger.get_ref<const std::string&>() == type;
    }
    if (!known) param_error("triggerType");
    new_trigger_type = trigger.get<std::string>();
  }
  const bool priced_trigger = new_trigger_type == cc::TRIGGER_TYPE_LT || new_trigger_type == cc::TRIGGER_TYPE_GT;
  std::optional<double> new_trigger_price = get_number(value_of(p, "triggerPrice"));
  if (priced_trigger) {
    if (!new_trigger_price) new_trigger_price = trigger_price;
    if (!new_trigger_price || *new_trigger_price <= 0) param_error("triggerPrice");
  }

  const Json type = value_of(p, "priceType");
  std::string new_price_type = price_type.value_or(std::string());
  if (!type.is_null()) {
    if (!is_price_type(type)) param_error("priceType");
    new_price_type = type.get<std::string>();
  }
  std::optional<double> new_price = get_number(value_of(p, "price"));
  std::optional<double> new_over = get_number(value_of(p, "over"));
  std::optional<double> new_queue = get_number(value_of(p, "queue"));
  if (new_price_type == cc::ORDER_TYPE_LIMIT) {
    if (!new_price) new_price = price;
    if (!new_price || *new_price <= 0) param_error("price");
  }
  if (new_price_type == cc::ORDER_TYPE_OVER) {
    if (!new_over) new_over = over;
    if (!new_over || *new_over < 0) new_over = 0.0005;
  }
  if (new_price_type == cc::ORDER_TYPE_QUEUE) {
    if (!new_queue) new_queue = queue;
    if (!new_queue || *new_queue <= 0) new_queue = 0;
  }

  const double new_total_sheet = get_number(value_of(p, "totalAmount")).value_or(total_sheet);
  const double new_total_trade = get_number(value_of(p, "totalTrade")).value_or(total_settle_trade);
  if (new_total_sheet <= 0 && new_total_trade <= 0) param_error("totalAmount / totalTrade");
  const std::optional<double> sent_single_sheet = get_number(value_of(p, "singleAmount"));
  const std::optional<double> sent_single_trade = get_number(value_of(p, "singleTrade"));
  const std::optional<double> new_single_sheet = sent_single_sheet ? sent_single_sheet : single_sheet;
  const std::optional<double> new_single_trade = sent_single_trade ? sent_single_trade : single_settle_trade;
  const double slice_sheet = new_single_sheet.value_or(0);
  const double slice_trade = new_single_trade.value_or(0);
  if ((slice_sheet <= 0 && slice_trade <= 0) || (new_total_sheet > 0 && new_total_trade <= 0 && slice_sheet <= 0) ||
      (new_total_trade > 0 && new_total_sheet <= 0 && slice_trade <= 0)) {
    param_error("singleAmount / singleTrade");
  }

  double new_random = get_number(value_of(p, "randomQuantityPercent")).value_or(random_quantity_percent);
  new_random = std::clamp(new_random, 0.0, 1.0);
  double new_sleep = get_number(value_of(p, "sleepTime")).value_or(sleep_time);
  if (new_sleep == 0) new_sleep = 0.5;
  if (new_sleep < 0) new_sleep = 5;
  std::optional<std::int64_t> new_expire = get_int(value_of(p, "expireTime"));
  if (new_expire && *new_expire < 0) new_expire = 0;
  // A bound the message does not name stays as it is; 0 removes it.
  const std::optional<double> sent_max = get_number(value_of(p, "maxPrice"));
  const std::optional<double> sent_min = get_number(value_of(p, "minPrice"));

  trigger_type = new_trigger_type;
  trigger_price = new_trigger_price;
  price_type = new_price_type;
  price = new_price;
  over = new_over;
  queue = new_queue;
  total_sheet = new_total_sheet;
  total_settle_trade = new_total_trade;
  single_sheet = new_single_sheet;
  single_settle_trade = new_single_trade;
  random_quantity_percent = new_random;
  sleep_time = new_sleep;
  if (new_expire) expire_time = new_expire;
  if (sent_max && *sent_max >= 0) max_price = *sent_max;
  if (sent_min && *sent_min >= 0) min_price = *sent_min;
  // A run waiting for a trigger that is gone would wait for ever: it starts.
  if (trigger_type.empty() && is_triggered != cc::TRIGGER_STATUS_TRIGGERED) {
    is_triggered = cc::TRIGGER_STATUS_TRIGGERED;
    trigger_time = lib::time_util::local_whole_seconds();
    if (strategy_status == conf::strategy_status_constant::TRIGGER) {
      strategy_status = conf::strategy_status_constant::RUNNING;
    }
  }
  co_return;
}

}  // namespace dao_v2::strategy::split::twap
