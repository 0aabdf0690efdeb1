// The live change of the settings: every value of the request checked
// against working copies first, and only a request without a bad value
// applied, in one step without a suspension.
#include "conf/constant_config.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "lib/dict_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

namespace cc = conf::constant_config;
using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

asio::awaitable<void> SignalOrderBase::reset_conf(Json request) {
  if (!request.is_object()) co_return;
  const auto text_in = [](const Json& value, std::initializer_list<std::string_view> allowed) {
    if (!value.is_string()) return false;
    for (std::string_view one : allowed) {
      if (value.get_ref<const std::string&>() == one) return true;
    }
    return false;
  };
  std::string new_side = side;
  std::string new_op = op;
  std::string new_signal_type = signal_type;
  std::string new_trigger_id = trigger_id;
  std::int64_t new_multi_trigger = multi_trigger;
  std::string new_price_type = price_type;
  double new_price = price;
  double new_queue = queue;
  double new_total_sheet = total_sheet;
  double new_total_trade = total_settle_trade;
  std::int64_t new_expire_time = expire_time;
  double new_leverage = leverage;

  if (const Json v = value_of(request, "side"); !v.is_null()) {
    if (!text_in(v, {cc::SIDE_BID, cc::SIDE_ASK})) param_error("side");
    new_side = v.get<std::string>();
  }
  if (const Json v = value_of(request, "op"); !v.is_null()) {
    if (v == "") new_op = std::string(cc::OP_OPEN);
    else if (!text_in(v, {cc::OP_OPEN, cc::OP_CLOSE})) param_error("op");
    else new_op = v.get<std::string>();
  }
  if (const Json v = value_of(request, "signalType"); !v.is_null()) {
    if (!is_signal_type(v)) param_error("signalType");
    new_signal_type = v.get<std::string>();
    if (new_signal_type != TV_SIGNAL) {
      new_trigger_id.clear();
    } else if (const Json id = value_of(request, "triggerId"); !id.is_null()) {
      new_trigger_id = id.is_string() ? id.get<std::string>() : lib::value_text::str(id);
    }
  }
  if (const std::optional<std::int64_t> v = get_int(value_of(request, "multiTrigger"))) {
    if (*v != 0 && *v != 1) param_error("multiTrigger");
    new_multi_trigger = *v;
  }
  if (const Json v = value_of(request, "priceType"); !v.is_null()) {
    if (!text_in(v, {cc::ORDER_TYPE_MARKET, cc::ORDER_TYPE_LIMIT, cc::ORDER_TYPE_QUEUE})) param_error("priceType");
    new_price_type = v.get<std::string>();
    if (new_price_type == cc::ORDER_TYPE_LIMIT) {
      if (const std::optional<double> p = get_number(value_of(request, "price"))) new_price = *p;
    }
  }
  if (const std::optional<double> v = get_number(value_of(request, "queue"))) new_queue = *v < 0 ? 0 : *v;
  if (const std::optional<double> v = get_number(value_of(request, "totalSheet"))) new_total_sheet = *v;
  if (const std::optional<double> v = get_number(value_of(request, "totalTrade"))) new_total_trade = *v;
  if (new_total_trade <= 0 && new_total_sheet <= 0) param_error("totalSheet / totalTrade");
  if (const std::int64_t v = get_int(value_of(request, "expireTime"), -1).value_or(-1); v >= 0) new_expire_time = v;
  if (const std::optional<double> v = get_number(value_of(request, "leverage"))) {
    if (*v <= 0) param_error("leverage");
    new_leverage = *v;
  }
  std::pair<const char*, double> levels[] = {
      {"takeProfitPrice", take_profit_price}, {"stopLossPrice", stop_loss_price},
      {"takeProfitRatio", take_profit_ratio}, {"stopLossRatio", stop_loss_ratio},
      {"takeProfitDegree", take_profit_degree}, {"stopLossDegree", stop_loss_degree}};
  for (auto& [key, level] : levels) {
    if (const std::optional<double> v = get_number(value_of(request, key))) {
      if (*v < 0) param_error(key);
      level = *v;
    }
  }

  signal_type = new_signal_type;
  trigger_id = new_trigger_id;
  multi_trigger = new_multi_trigger;
  price_type = new_price_type;
  price = new_price;
  queue = new_queue;
  total_sheet = new_total_sheet;
  total_settle_trade = new_total_trade;
  expire_time = new_expire_time;
  side = new_side;
  op = new_op;
  leverage = new_leverage;
  take_profit_price = levels[0].second;
  stop_loss_price = levels[1].second;
  take_profit_ratio = levels[2].second;
  stop_loss_ratio = levels[3].second;
  take_profit_degree = levels[4].second;
  stop_loss_degree = levels[5].second;
  post_send_info();
}

}  // namespace dao_v2::strategy::signal::signal_order_base
