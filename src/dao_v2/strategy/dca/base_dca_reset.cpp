// The live parameter change. Every value is read and checked before any field
// is written, and nothing here awaits: the main loop sees the old settings or
// the whole new set, and a refused change leaves the strategy as it was.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "dao_v2/strategy/dca/base_dca.h"
#include "dao_v2/strategy/dca/dca_conf_reading.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::dca::base_dca {

namespace {

using dca_conf_reading::as_text;
using dca_conf_reading::given;
using dca_conf_reading::int_of;
using dca_conf_reading::is_one_of;
using dca_conf_reading::is_flag_text;
using dca_conf_reading::is_text;
using dca_conf_reading::number_of;
using exceptions::common_exception::CommonException;


// The settings of one change, all checked, before any field is written.
struct StagedConf {
  std::string trigger_type;
  double trigger_price = 0;
  double profit_ratio = 0;
  double price_ratio = 0;
  double price_ratio_mul = 0;
  double dca_trade_mul = 0;
  std::int64_t open_interval = 0;
  std::string sell_when_stopped;
  std::optional<double> loss_ratio;
  std::string loss_exit;
  std::optional<double> max_price;
  std::optional<double> min_price;
  double min_daily_volume_btc = 0;
  double min_daily_volume_usdt = 0;
  std::int64_t limit_order_number = 0;
  double max_hold_period = 0;
  std::int64_t max_hold_num = 0;
  std::string max_hold_unit;
  double reinvest_ratio = 0;
  std::string add_signal_type;
  std::optional<std::string> terminate_condition_type;
  double terminate_trigger_price = 0;
};

// A number the strategy keeps as a host figure; absent when it holds none.
std::optional<double> figure(const Json& value) { return lib::number_util::get_number(value); }

StagedConf stage_conf(const BaseDca& dca, const Json& params) {
  StagedConf s;

  // The trigger pair goes together: a price sent alone is ignored.
  s.trigger_type = dca.trigger_type;
  s.trigger_price = dca.trigger_price;
  if (const Json* type = given(params, "triggerType")) {
    if (!is_text(type, "") && !is_text(type, "lt") && !is_text(type, "gt")) BaseDca::param_error("triggerType");
    s.trigger_type = type->get<std::string>();
    s.trigger_price = number_of(params, "triggerPrice").value_or(0);
    if (!s.trigger_type.empty() && s.trigger_price <= 0) BaseDca::param_error("triggerPrice");
  }

  // These rules hold for the value that would be stored, sent or kept.
  s.profit_ratio = number_of(params, "profitRatio").value_or(figure(dca.profit_ratio).value_or(0));
  if (s.profit_ratio <= 0) BaseDca::param_error("profitRatio");
  s.price_ratio = number_of(params, "priceRatio").value_or(dca.price_ratio.value_or(0));
  if (s.price_ratio <= 0) BaseDca::param_error("priceRatio");
  s.price_ratio_mul = number_of(params, "priceRatioMul").value_or(dca.price_ratio_mul);
  if (s.price_ratio_mul <= 0) BaseDca::param_error("priceRatioMul");
  s.dca_trade_mul = number_of(params, "dcaTradeMul").value_or(dca.dca_trade_mul);
  if (s.dca_trade_mul <= 0) BaseDca::param_error("dcaTradeMul");
  // 0 means no pause between rounds, as at start: refusing it would refuse
  // every later change of a strategy started without a pause.
  s.open_interval = int_of(params, "openInterval").value_or(dca.open_interval);
  if (s.open_interval < 0) BaseDca::param_error("openInterval");

  // Only the texts: the number 1 is refused here.
  s.sell_when_stopped = dca.sell_when_stopped;
  if (const Json* sell = given(params, "sellWhenStopped")) {
    if (!is_flag_text(sell)) BaseDca::param_error("sellWhenStopped");
    s.sell_when_stopped = sell->get<std::string>();
  }
  // No stop-loss stays allowed, but one cannot be set back to none.
  const std::optional<double> loss = number_of(params, "lossRatio");
  s.loss_ratio = loss ? loss : figure(dca.loss_ratio);
  if (s.loss_ratio && *s.loss_ratio <= 0) BaseDca::param_error("lossRatio");
  s.loss_exit = dca.loss_exit;
  if (const Json* exit = given(params, "lossExit")) {
    if (!is_flag_text(exit)) BaseDca::param_error("lossExit");
    s.loss_exit = exit->get<std::string>();
  }

  // The price band: only a value sent is checked.
  const std::optional<double> highest = number_of(params, "maxPrice");
  if (highest && *highest <= 0) BaseDca::param_error("maxPrice");
  s.max_price = highest ? highest : dca.max_price;
  const std::optional<double> lowest = number_of(params, "minPrice");
  if (lowest && *lowest <= 0) BaseDca::param_error("minPrice");
  s.min_price = lowest ? lowest : dca.min_price;

  s.min_daily_volume_btc = number_of(params, "minDailyVolumeBtc").value_or(dca.min_daily_volume_btc);
  if (s.min_daily_volume_btc < 0) BaseDca::param_error("minDailyVolumeBtc");
  s.min_daily_volume_usdt = number_of(params, "minDailyVolumeUsdt").value_or(dca.min_daily_volume_usdt);
  if (s.min_daily_volume_usdt < 0) BaseDca::param_error("minDailyVolumeUsdt");
  s.limit_order_number = int_of(params, "limitOrderNumber").value_or(dca.limit_order_number);
  if (s.limit_order_number < 0) BaseDca::param_error("limitOrderNumber");

  s.max_hold_period = number_of(params, "maxHoldPeriod").value_or(dca.max_hold_period);
  s.max_hold_num = int_of(params, "maxHoldNum").value_or(dca.max_hold_num);
  const Json* unit = given(params, "maxHoldUnit");
  s.max_hold_unit = unit == nullptr ? dca.max_hold_unit : as_text(*unit);

  const std::optional<double> reinvest = number_of(params, "reinvestRatio");
  if (reinvest && (*reinvest < 0 || *reinvest > 1)) BaseDca::param_error("reinvestRatio");
  s.reinvest_ratio = reinvest.value_or(dca.reinvest_ratio);

  // Checked after the fallback, as the value that would be stored.
  const Json* add_signal = given(params, "addSignalType");
  const Json add_value = add_signal == nullptr ? Json(dca.add_signal_type) : *add_signal;
  if (!is_text(&add_value, "") && !is_one_of(add_value, dca_conf_reading::ADD_SIGNAL_TYPES)) {
    BaseDca::param_error("addSignalType");
  }
  s.add_signal_type = add_value.get<std::string>();

  const Json* terminate = given(params, "terminateConditionType");
  if (terminate != nullptr && !is_one_of(*terminate, dca_conf_reading::TERMINATE_TYPES)) {
    BaseDca::param_error("terminateConditionType");
  }
  s.terminate_condition_type =
      terminate == nullptr ? dca.terminate_condition_type : std::optional<std::string>(terminate->get<std::string>());
  const std::optional<double> terminate_price = number_of(params, "terminateTriggerPrice");
  if (terminate_price && *terminate_price < 0) BaseDca::param_error("terminateTriggerPrice");
  s.terminate_trigger_price = terminate_price.value_or(dca.terminate_trigger_price);
  return s;
}

// A hand-off's errors reach nobody else: they end in the local log.
asio::awaitable<void> logged(std::shared_ptr<BaseDca> dca, bool cancel) {
  try {
    if (cancel) {
      co_await dca->cancel_dca_orders_without_clear();
    } else {
      co_await dca->send_info(true);
    }
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

}  // namespace

asio::awaitable<void> BaseDca::reset_conf(Json params_) {
  if (!params_.is_object()) co_return;
  StagedConf s;
  try {
    s = stage_conf(*this, params_);
  } catch (CommonException& error) {
    // The refusal reports the status the strategy keeps.
    error.strategy_status = strategy_status;
    throw;
  }

  if (s.terminate_condition_type != terminate_condition_type ||
      s.terminate_trigger_price != terminate_trigger_price) {
    // A new terminate condition is judged afresh.
    terminate_triggered = false;
    cycle_end_terminate = false;
  }
  // Gating the ladder by signals withdraws its resting orders; their records
  // stay, so a matching signal places them again.
  const bool gating_on = add_signal_type.empty() && !s.add_signal_type.empty();

  trigger_type = s.trigger_type;
  trigger_price = s.trigger_price;
  profit_ratio = s.profit_ratio;
  price_ratio = s.price_ratio;
  price_ratio_mul = s.price_ratio_mul;
  dca_trade_mul = s.dca_trade_mul;
  open_interval = s.open_interval;
  sell_when_stopped = s.sell_when_stopped;
  loss_exit = s.loss_exit;
  loss_ratio = s.loss_ratio ? Json(*s.loss_ratio) : loss_ratio;
  max_price = s.max_price;
  min_price = s.min_price;
  max_hold_period = s.max_hold_period;
  min_daily_volume_btc = s.min_daily_volume_btc;
  min_daily_volume_usdt = s.min_daily_volume_usdt;
  reinvest_ratio = s.reinvest_ratio;
  max_hold_num = s.max_hold_num;
  max_hold_unit = s.max_hold_unit;
  add_signal_type = s.add_signal_type;
  terminate_condition_type = s.terminate_condition_type;
  terminate_trigger_price = s.terminate_trigger_price;
  if (s.limit_order_number > 0) {
    limit_order_number = s.limit_order_number;
    max_order_number = s.limit_order_number;
    min_order_number = s.limit_order_number;
  }

  // Both start after this returns, the cancellation first, and see every new value.
  auto self = std::static_pointer_cast<BaseDca>(shared_from_this());
  if (gating_on) runtime::run_steps::hand_off(core.tasks, logged(self, true), "cancel dca orders");
  runtime::run_steps::hand_off(core.tasks, logged(self, false), "send info");
}

}  // namespace dao_v2::strategy::dca::base_dca
