// Construction, the host's parameters and the resume from the last status
// record, the level prices and their keys, and the hooks of the run.
#include "dao_v2/strategy/split/iceberg.h"

#include <algorithm>
#include <exception>
#include <random>

#include "conf/constant_config.h"
#include "conf/iceberg_config.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy_process.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/split/pair_feeds.h"
#include "lib/decimal_util.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in coroutine frames here;
// the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::split::iceberg {

namespace status = conf::strategy_status_constant;
using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

bool is_text_in(const Json& value, auto list) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return std::find(list.begin(), list.end(), text) != list.end();
}

// A price bound: none when absent, unreadable, 0 or below.
std::optional<double> bound_of(const Json& value) {
  const std::optional<double> number = get_number(value);
  if (!number || *number <= 0) return std::nullopt;
  return number;
}

std::function<double(double, double)> default_uniform() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine](double low, double high) {
    if (!(high > low)) return low;
    return std::uniform_real_distribution<double>(low, high)(*engine);
  };
}

}  // namespace

Iceberg::Iceberg(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)), random_uniform(default_uniform()) {
  process_type_name = "iceberg";
  request_origin = conf::process_config::ProcessConfig::iceberg_order_request_origin;
}

bool Iceberg::is_bid() const { return order_side == conf::constant_config::SIDE_BID; }
bool Iceberg::is_close() const { return op == conf::constant_config::OP_CLOSE; }
double Iceberg::opened_sheet() const { return get_number(open_sheet).value_or(0); }
double Iceberg::opened_trade() const { return get_number(open_trade).value_or(0); }
double Iceberg::opened_amount() const { return get_number(open_amount).value_or(0); }
int Iceberg::price_digits() const { return static_cast<int>(one_order->price_precision.value_or(8)); }
int Iceberg::amount_digits() const { return static_cast<int>(one_order->amount_precision.value_or(8)); }

asio::awaitable<void> Iceberg::init_conf() {
  const Json& p = params;
  co_await BaseStrategy::init_conf();
  std::exception_ptr failure;
  try {
    const Json op_value = value_of(p, "op");
    if (!is_text_in(op_value, conf::constant_config::OP_LIST)) param_error("op");
    op = op_value.get<std::string>();
    const Json side = value_of(p, "orderSide");
    if (!is_text_in(side, conf::constant_config::SIDE_LIST)) param_error("orderSide");
    order_side = side.get<std::string>();
    const Json type = value_of(p, "icebergType");
    if (!is_text_in(type, conf::iceberg_config::ICEBERG_TYPE_LIST)) param_error("icebergType");
    iceberg_type = type.get<std::string>();

    trade_order_count = get_int(value_of(p, "tradeOrderCount"), 0).value_or(0);
    total_sheet = get_number(value_of(p, "totalSheet"), 0).value_or(0);
    total_cost = get_number(value_of(p, "totalTrade"), 0).value_or(0);
    total_amount = get_number(value_of(p, "totalAmount"), 0).value_or(0);
    single_sheet = get_number(value_of(p, "singleSheet"), 0).value_or(0);
    single_cost = get_number(value_of(p, "singleTrade"), 0).value_or(0);
    single_amount = get_number(value_of(p, "singleAmount"), 0).value_or(0);
    if (total_sheet <= 0 && total_cost <= 0 && total_amount <= 0) param_error("totalSheet / totalTrade / totalAmount");
    const bool no_single = single_sheet <= 0 && single_cost <= 0 && single_amount <= 0;
    const bool sheet_only = total_sheet > 0 && total_cost <= 0 && total_amount <= 0;
    const bool amount_only = total_amount > 0 && total_sheet <= 0 && total_cost <= 0;
    const bool cost_only = total_cost > 0 && total_sheet <= 0 && total_amount <= 0;
    if (no_single || (sheet_only && single_sheet <= 0) || (amount_only && single_amount <= 0) ||
        (cost_only && single_cost <= 0)) {
      param_error("singleSheet / singleTrade / singleAmount");
    }
    random_percent = std::clamp(get_number(value_of(p, "randomQuantityPercent"), 0).value_or(0), 0.0, 1.0);
    order_number = get_int(value_of(p, "orderNumber"), 3).value_or(3);
    if (order_number < 0 || order_number > max_order_number) param_error("orderNumber");
    max_price = bound_of(value_of(p, "maxPrice"));
    min_price = bound_of(value_of(p, "minPrice"));

    const Json list_value = value_of(p, "orderList");
    Json list = nullptr;
    if (list_value.is_string()) list = lib::json_util::decode(list_value.get<std::string>());
    order_list = list.is_object() ? list : Json::object();

    // An unknown trigger type is refused, as the reset refuses it: taken as
    // none it would trade at once where the host asked to wait.
    const Json trigger = value_of(p, "triggerType");
    if (!trigger.is_null() && !is_text_in(trigger, conf::constant_config::TRIGGER_TYPE_LIST)) {
      param_error("triggerType");
    }
    trigger_type =
        trigger.is_null() ? std::string(conf::constant_config::TRIGGER_TYPE_NONE) : trigger.get<std::string>();
    trigger_price = get_number(value_of(p, "triggerPrice"), 0).value_or(0);
    const Json triggered = value_of(p, "triggered");
    is_trigger = triggered.is_string() && (triggered == "0" || triggered == "1") ? triggered.get<std::string>() : "0";
    if (trigger_type->empty()) is_trigger = conf::constant_config::TRIGGER_STATUS_TRIGGERED;
    if (!trigger_type->empty() && trigger_price <= 0) param_error("triggerPrice");
    expire_timestamp = std::max<std::int64_t>(get_int(value_of(p, "expireTime"), 0).value_or(0), 0);

    std::weak_ptr<void> self = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, self, conn_dao, params, request_origin, true, order_factory);
    one_dao = one_order->dao;
    if (one_dao) one_dao->kline_update_interval = candle_refresh_seconds;
    const Json shown_symbol = value_of(p, "checkSymbol");
    symbol = shown_symbol.is_null() ? one_order->symbol : shown_symbol;
    if (is_trigger == "1" && !trigger_time) trigger_time = core.clocks.wall_seconds();
    co_await init_strategy_status();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (one_order) one_order->close();
  std::rethrow_exception(failure);
}

// The iceberg's own trigger decides: a run without trigger is running from its start.
asio::awaitable<void> Iceberg::init_strategy_status() {
  if (last_method.is_string() && last_method.get<std::string>() == conf::constant_config::COMMAND_INIT_AND_STOP) {
    co_return;
  }
  strategy_status = is_trigger == "1" ? status::RUNNING : status::TRIGGER;
}

double Iceberg::_calculate_order_price(double first_price, std::int64_t index) const {
  namespace du = lib::decimal_util;
  const du::Value step = du::mul(du::Value(index), du::Value(one_order->price_lot.value_or(0)));
  if (is_bid()) return du::digits_down(du::add(du::Value(first_price), step), price_digits()).to_double();
  return du::digits_up(du::sub(du::Value(first_price), step), price_digits()).to_double();
}

std::string Iceberg::price_key(double price) { return lib::value_text::double_repr(price); }

void Iceberg::post_send_info() {
  auto self = std::static_pointer_cast<Iceberg>(shared_from_this());
  runtime::run_steps::hand_off(
      core.tasks,
      [](std::shared_ptr<Iceberg> strategy) -> asio::awaitable<void> {
        try {
          co_await strategy->send_info();
        } catch (...) {
          if (lib::exception_util::is_cancellation(std::current_exception())) throw;
          lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
        }
      }(std::move(self)),
      "send info");
}

// ---- hooks of the run ----

void Iceberg::on_trades(const std::string&, const model::market_data::TradeList& data) {
  resting_looks.add_trades(data);
}

asio::awaitable<void> Iceberg::sub_websocket_one_order_data() {
  return pair_feeds::subscribe<&Iceberg::on_trades>(std::static_pointer_cast<Iceberg>(shared_from_this()));
}

asio::awaitable<void> Iceberg::unsub_websocket_one_order_data() {
  return pair_feeds::unsubscribe<&Iceberg::on_trades>(std::static_pointer_cast<Iceberg>(shared_from_this()));
}

asio::awaitable<void> Iceberg::start_run_async_process_list() {
  auto self = std::static_pointer_cast<Iceberg>(shared_from_this());
  last_price_report.restart();
  runtime::run_steps::hand_off(
      core.tasks,
      [](std::shared_ptr<Iceberg> strategy) -> asio::awaitable<void> {
        Iceberg* s = strategy.get();
        // A pass with nothing to await is done where its pause ends.
        co_await base_strategy::run_process(
            *s, [s]() -> asio::awaitable<void> { co_await s->send_price(); }, "send_price",
            s->send_price_sleep_interval, false, runtime::loop_owner::Grain::coarse, [s] { return s->quiet_price(); });
      }(std::move(self)),
      "send_price");
  co_return;
}

asio::awaitable<void> Iceberg::run_exit_sync_process_list() {
  const std::optional<double> mot = static_cast<double>(conf::process_config::get().process_mot);
  co_await cancel_orders(std::nullopt, mot);
}

}  // namespace dao_v2::strategy::split::iceberg
