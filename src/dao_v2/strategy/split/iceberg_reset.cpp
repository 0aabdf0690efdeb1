// The live change of a running iceberg: type, number of tips, price band,
// trigger, and the total and tip size of the unit the run already uses. Every
// value is checked before any is written, so a refused reset changes nothing.
#include <algorithm>

#include "conf/constant_config.h"
#include "conf/iceberg_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/split/iceberg.h"
#include "lib/dict_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::split::iceberg {

namespace {

using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

template <class List>
bool listed(const std::string& text, const List& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// A text parameter, or `current` when it is absent.
std::optional<std::string> text_or(const Json& params, const char* key, const std::optional<std::string>& current) {
  const Json value = value_of(params, key);
  if (value.is_null()) return current;
  if (!value.is_string()) return std::string("\x01");  // no member of any list
  return value.get<std::string>();
}

}  // namespace

asio::awaitable<void> Iceberg::reset_conf(Json p) {
  if (!p.is_object()) co_return;
  const std::optional<std::string> new_type = text_or(p, "icebergType", iceberg_type);
  if (!new_type || !listed(*new_type, conf::iceberg_config::ICEBERG_TYPE_LIST)) param_error("icebergType");
  const std::int64_t new_number = get_int(value_of(p, "orderNumber")).value_or(order_number);
  if (new_number < 0 || new_number > max_order_number) param_error("orderNumber");
  const std::optional<double> sent_max = get_number(value_of(p, "maxPrice"));
  const std::optional<double> new_max = sent_max ? sent_max : max_price;
  if (new_max && *new_max <= 0) param_error("maxPrice");
  const std::optional<double> sent_min = get_number(value_of(p, "minPrice"));
  const std::optional<double> new_min = sent_min ? sent_min : min_price;
  if (new_min && *new_min <= 0) param_error("minPrice");
  const std::optional<std::string> new_trigger = text_or(p, "triggerType", trigger_type);
  if (!new_trigger || !listed(*new_trigger, conf::constant_config::TRIGGER_TYPE_LIST)) param_error("triggerType");
  double new_trigger_price = trigger_price;
  if (!new_trigger->empty()) {
    new_trigger_price = get_number(value_of(p, "triggerPrice")).value_or(trigger_price);
    if (new_trigger_price <= 0) param_error("triggerPrice");
  }

  // The unit in use: its total and tip size, each kept unless sent.
  struct Unit {
    double* total;
    double* single;
    const char* total_key;
    const char* single_key;
  };
  std::optional<Unit> unit;
  if (total_sheet > 0) {
    unit = Unit{&total_sheet, &single_sheet, "totalSheet", "singleSheet"};
  } else if (total_cost > 0) {
    unit = Unit{&total_cost, &single_cost, "totalTrade", "singleTrade"};
  } else if (total_amount > 0) {
    unit = Unit{&total_amount, &single_amount, "totalAmount", "singleAmount"};
  }
  if (unit) {
    const double new_total = get_number(value_of(p, unit->total_key)).value_or(*unit->total);
    if (new_total <= 0) param_error(unit->total_key);
    const double new_single = get_number(value_of(p, unit->single_key)).value_or(*unit->single);
    if (new_single <= 0) param_error(unit->single_key);
    *unit->total = new_total;
    *unit->single = new_single;
  }
  iceberg_type = new_type;
  order_number = new_number;
  max_price = new_max;
  min_price = new_min;
  trigger_type = new_trigger;
  trigger_price = new_trigger_price;

  // A waiting run whose trigger is taken away has nothing left to wait for.
  if (trigger_type->empty() && is_trigger != conf::constant_config::TRIGGER_STATUS_TRIGGERED) {
    is_trigger = conf::constant_config::TRIGGER_STATUS_TRIGGERED;
    trigger_time = core.clocks.wall_seconds();
    strategy_status = conf::strategy_status_constant::RUNNING;
    post_send_info();
  }
  co_return;
}

}  // namespace dao_v2::strategy::split::iceberg
