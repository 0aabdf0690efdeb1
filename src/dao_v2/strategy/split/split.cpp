// The split order's construction, its start-up from the host's parameters (or
// the carried keys of its last status record), the live reset, and the small
// services the other topics use.
#include "dao_v2/strategy/split/split.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao/coin.h"
#include "dao_v2/strategy/grid/grid_common.h"
#include "dao_v2/strategy/split/order_id_list.h"
#include "dao_v2/strategy/split/split_values.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::split::split {

namespace {

using exceptions::common_exception::CommonException;
using grid::grid_common::as_text;
using grid::grid_common::is_text;
using grid::grid_common::param;
using grid::grid_common::param_error;
using lib::number_util::get_int;
using lib::number_util::get_number;

constexpr std::string_view PRICE_TYPES[] = {"market", "limit", "over", "queue", "rival"};
constexpr std::string_view TRIGGER_TYPES[] = {"", "lt", "gt", "tv"};

template <std::size_t N>
bool one_of(const Json& value, const std::string_view (&list)[N]) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

double clamp_fraction(std::optional<double> value) {
  const double magnitude = std::fabs(value.value_or(0));
  if (!std::isfinite(magnitude)) return 0;
  return std::min(1.0, magnitude);
}

// A JSON text decoding to `kind` (a map or a list); a value already of that
// kind is taken as it stands; anything else gives an empty one.
Json decoded(const Json& value, bool want_map) {
  Json result = value;
  if (value.is_string()) result = lib::json_util::decode(value.get_ref<const std::string&>());
  if (want_map && result.is_object()) return result;
  if (!want_map && result.is_array()) return result;
  return want_map ? Json::object() : Json::array();
}

// The totals and slice sizes must name one kind of measure between them.
void check_sizes(double total_sheet, double total_trade, double single_sheet, double single_trade) {
  if (total_trade <= 0 && total_sheet <= 0) param_error("total_amount / total_trade");
  if ((single_trade <= 0 && single_sheet <= 0) || (total_sheet > 0 && total_trade <= 0 && single_sheet <= 0) ||
      (total_trade > 0 && total_sheet <= 0 && single_trade <= 0)) {
    param_error("single_amount / single_trade");
  }
}

double sleep_rule(double value) {
  if (value == 0) return 0.5;
  if (value < 0) return 5;
  return value;
}

}  // namespace

Split::Split(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : strategy_id(std::move(strategy_id_)),
      process_type_name(lib::pyformat("split %s", strategy_id)),
      master(std::move(master_)),
      engine_context(exceptions::strategy_contract::master_context(master)),
      params(std::move(params_)),
      request_origin(conf::process_config::ProcessConfig::split_order_request_origin) {}

void Split::log_info(const std::string& msg, bool is_print, bool import_data) const {
  lib::log_util::info(lib::pyformat("%s %s", process_type_name, msg), is_print, import_data);
}

std::string Split::get_sheet_unit() const {
  if (one_order->is_cont) return "张";
  return one_order->coin_name.value_or("");
}

bool Split::check_create_order() const {
  const std::string type = price_type.value_or("");
  if (type == "limit" || type == "queue") return order_list.empty();
  if (type == "market") return true;
  return static_cast<std::int64_t>(order_list.size()) <= max_order_number;
}

asio::awaitable<void> Split::init(bool) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const Json& identifier_value = param(params, "identifier");
    if (identifier_value.is_null()) param_error("identifier");
    identifier = as_text(identifier_value);
    const dao::coin::PairConfig pair_conf =
        co_await dao::coin::Coin::get_conf_by_identifier(engine_context, conn_dao.lock(), *identifier, true);
    if (!pair_conf) {
      throw CommonException({.message = lib::pyformat("获取交易对%s配置有误", *identifier),
                             .code = 10013,
                             .log_key = std::string("trading_conf_error"),
                             .params = Json{{"trading", *identifier}}});
    }
    const Json& key_value = param(params, "api_key_id");
    if (key_value.is_null()) param_error("api_key_id");
    api_key_id = as_text(key_value);

    const Json& op_value = param(params, "op");
    op = is_text(op_value, "close") ? "close" : "open";
    const Json& side_value = param(params, "order_side");
    if (!is_text(side_value, "bid") && !is_text(side_value, "ask")) param_error("order_side");
    order_side = side_value.get<std::string>();

    const Json& trigger_id_value = param(params, "trigger_id");
    trigger_id = trigger_id_value.is_null() ? std::string() : as_text(trigger_id_value);
    multi_trigger = get_int(param(params, "multi_trigger"), 0).value_or(0);
    trigger_num = get_int(param(params, "trigger_num"), 0).value_or(0);
    finish_trigger_num = get_int(param(params, "finish_trigger_num"), 0).value_or(0);
    const Json& run_value = param(params, "now_run_num");
    now_run_num = run_value.is_null() ? std::string() : as_text(run_value);
    run_list = decoded(param(params, "run_list"), false);
    finish_data = decoded(param(params, "finish_data"), true);
    expected_total_sheet = get_number(param(params, "expected_total_sheet"), 0.0).value_or(0);
    expected_total_trade = get_number(param(params, "expected_total_trade"), 0.0).value_or(0);

    const Json& trigger_value = param(params, "trigger_type");
    if (!one_of(trigger_value, TRIGGER_TYPES)) param_error("trigger_type");
    trigger_type = trigger_value.get<std::string>();
    if (trigger_type == "lt" || trigger_type == "gt") {
      trigger_price = get_number(param(params, "trigger_price"), 0.0);
      if (trigger_price.value_or(0) <= 0) param_error("trigger_price");
      multi_trigger = 0;
    } else if (trigger_type == "tv") {
      if (trigger_id->empty()) param_error("trigger_id");
      if (multi_trigger != 0 && multi_trigger != 1) param_error("multi_trigger");
    } else {
      multi_trigger = 0;
    }
    const Json& triggered = param(params, "triggered");
    is_trigger = (is_text(triggered, "0") || is_text(triggered, "1")) ? triggered.get<std::string>() : "0";
    if (trigger_type.empty()) is_trigger = "1";

    order_index = get_int(param(params, "order_index"), 0).value_or(0);
    order_list = decoded(param(params, "order_list"), true);
    price = get_number(param(params, "price"), 0.0);
    const Json& type_value = param(params, "price_type");
    if (!one_of(type_value, PRICE_TYPES)) param_error("price_type");
    price_type = type_value.get<std::string>();
    if (*price_type == "limit" && price.value_or(0) <= 0) param_error("price");
    over = get_number(param(params, "over"), 0.0);
    if (over.value_or(0) <= 0) over = 0.0005;
    queue = get_number(param(params, "queue"), 0.0);
    if (queue.value_or(0) < 0) queue = 0;

    total_sheet = get_number(param(params, "total_amount"), 0.0).value_or(0);
    total_settle_trade = get_number(param(params, "total_trade"), 0.0).value_or(0);
    single_sheet = get_number(param(params, "single_amount"), 0.0).value_or(0);
    single_settle_trade = get_number(param(params, "single_trade"), 0.0).value_or(0);
    check_sizes(total_sheet, total_settle_trade, single_sheet, single_settle_trade);

    used_sheet = get_number(param(params, "used_amount"), 0.0).value_or(0);
    used_trade = get_number(param(params, "used_trade"), 0.0).value_or(0);
    used_amount = get_number(param(params, "used_real_amount"), 0.0).value_or(0);
    average_price = get_number(param(params, "average_price"), 0.0).value_or(0);
    const bool has_progress = used_sheet > 0 || used_trade > 0;
    if (has_progress != (average_price > 0)) param_error("average_price");

    max_price = get_number(param(params, "max_price"));
    if (max_price && *max_price <= 0) max_price.reset();
    min_price = get_number(param(params, "min_price"));
    if (min_price && *min_price <= 0) min_price.reset();
    // The status record sends the ids as a list; older records as its text.
    const Json& ids = param(params, "filled_order_ids");
    filled_order_ids = order_id_list::read_order_ids(ids);
    filled_order_num = get_int(param(params, "filled_order_num"), 0).value_or(0);
    const Json& carried_order = param(params, "order_id");
    order_id =
        (carried_order.is_null() || (carried_order.is_string() && carried_order.get_ref<const std::string&>().empty()))
            ? Json(nullptr)
            : carried_order;
    random_quantity_percent = clamp_fraction(get_number(param(params, "random_quantity_percent"), 0.0));
    sleep_time = sleep_rule(get_number(param(params, "sleep_time"), 5.0).value_or(5));
    random_time_percent = clamp_fraction(get_number(param(params, "random_time_percent"), 0.0));

    const Json& market = pair_conf->contains("market") ? (*pair_conf)["market"] : Json(nullptr);
    if (!market.is_string()) throw std::runtime_error("the pair configuration names no market");
    std::string market_name = market.get<std::string>();
    std::transform(market_name.begin(), market_name.end(), market_name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (market_name == "okex") {
      if (!params.contains("isolated")) param_error("isolated");
      isolated = params["isolated"];
    }
    expire_time = std::max<std::int64_t>(0, get_int(param(params, "expire_time"), 0).value_or(0));

    std::weak_ptr<void> owner = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, conn_dao, params, request_origin, true, order_factory);
    one_dao = one_order->dao;
    const Json& check_symbol = param(params, "checkSymbol");
    symbol = check_symbol.is_null() ? one_order->symbol : check_symbol;
    last_order_time = get_int(param(params, "last_order_time"), 0).value_or(0);
    const std::int64_t now = lib::time_util::local_whole_seconds();
    send_long_no_trigger_time = now + send_long_no_trigger_interval;
    create_time = get_int(param(params, "createTime"), 0).value_or(0);
    if (create_time == 0) create_time = now;
  } catch (const CommonException&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    lib::log_util::process_error(lib::exception_util::get_msg(failure));
    throw CommonException({.message = "初始化失败"});
  }
}

asio::awaitable<void> Split::reset_conf(Json reset) {
  if (!reset.is_object()) co_return;
  // ---- every value resolved and checked before any is written ----
  const Json& type_value = param(reset, "trigger_type");
  const Json new_trigger_type = type_value.is_null() ? Json(trigger_type) : type_value;
  if (!one_of(new_trigger_type, TRIGGER_TYPES)) param_error("trigger_type");
  const std::string next_trigger = new_trigger_type.get<std::string>();
  std::optional<double> next_trigger_price = get_number(param(reset, "trigger_price"));
  std::optional<std::string> next_trigger_id = trigger_id;
  std::int64_t next_multi = multi_trigger;
  if (next_trigger == "lt" || next_trigger == "gt") {
    if (!next_trigger_price) next_trigger_price = trigger_price;
    if (next_trigger_price.value_or(0) <= 0) param_error("trigger_price");
    next_multi = 0;
  } else if (next_trigger == "tv") {
    const Json& id_value = param(reset, "trigger_id");
    if (!id_value.is_null()) next_trigger_id = as_text(id_value);
    if (!next_trigger_id || next_trigger_id->empty()) param_error("trigger_id");
    next_multi = get_int(param(reset, "multi_trigger")).value_or(multi_trigger);
    if (next_multi != 0 && next_multi != 1) param_error("multi_trigger");
  } else {
    next_multi = 0;
  }

  const Json& price_type_value = param(reset, "price_type");
  const Json new_price_type = price_type_value.is_null() ? Json(price_type.value_or("")) : price_type_value;
  if (!one_of(new_price_type, PRICE_TYPES)) param_error("price_type");
  const std::string next_price_type = new_price_type.get<std::string>();
  std::optional<double> next_price = get_number(param(reset, "price"));
  std::optional<double> next_over = get_number(param(reset, "over"));
  std::optional<double> next_queue = get_number(param(reset, "queue"));
  if (next_price_type == "limit") {
    if (!next_price) next_price = price;
    if (next_price.value_or(0) <= 0) param_error("price");
  }
  if (next_price_type == "over") {
    if (!next_over) next_over = over;
    if (!next_over || *next_over < 0) next_over = 0.0005;
  }
  if (next_price_type == "queue") {
    if (!next_queue) next_queue = queue;
    if (!next_queue || *next_queue <= 0) next_queue = 0;
  }

  const double next_total_sheet = get_number(param(reset, "total_amount")).value_or(total_sheet);
  const double next_total_trade = get_number(param(reset, "total_trade")).value_or(total_settle_trade);
  const double next_single_sheet = get_number(param(reset, "single_amount")).value_or(single_sheet);
  const double next_single_trade = get_number(param(reset, "single_trade")).value_or(single_settle_trade);
  check_sizes(next_total_sheet, next_total_trade, next_single_sheet, next_single_trade);

  const bool has_quantity_percent = !param(reset, "random_quantity_percent").is_null();
  const double next_quantity_percent = has_quantity_percent
                                           ? clamp_fraction(get_number(param(reset, "random_quantity_percent"), 0.0))
                                           : random_quantity_percent;
  // What the reset sends applies; a key it leaves out keeps the current value.
  const double next_sleep = sleep_rule(get_number(param(reset, "sleep_time")).value_or(sleep_time));
  const bool has_time_percent = !param(reset, "random_time_percent").is_null();
  const double next_time_percent =
      has_time_percent ? clamp_fraction(get_number(param(reset, "random_time_percent"), 0.0)) : random_time_percent;
  std::optional<std::int64_t> next_expire = get_int(param(reset, "expire_time"));
  if (next_expire && *next_expire <= 0) next_expire = 0;
  std::optional<double> next_max = get_number(param(reset, "max_price"));
  if (!next_max || *next_max <= 0) next_max = max_price;
  std::optional<double> next_min = get_number(param(reset, "min_price"));
  if (!next_min || *next_min <= 0) next_min = min_price;

  // ---- written together ----
  const bool trigger_removed = next_trigger.empty() && is_trigger != "1";
  trigger_type = next_trigger;
  trigger_price = next_trigger_price;
  price_type = next_price_type;
  price = next_price;
  over = next_over;
  queue = next_queue;
  total_sheet = next_total_sheet;
  total_settle_trade = next_total_trade;
  single_sheet = next_single_sheet;
  single_settle_trade = next_single_trade;
  random_quantity_percent = next_quantity_percent;
  sleep_time = next_sleep;
  random_time_percent = next_time_percent;
  if (next_expire) expire_time = *next_expire;
  max_price = next_max;
  min_price = next_min;
  trigger_id = next_trigger_id;
  multi_trigger = next_multi;
  // A waiting order whose trigger is taken away runs at once, as an order
  // without trigger does from its start.
  if (trigger_removed) {
    is_trigger = "1";
    trigger_num = 1;
    add_trigger_record(1);
  }
  co_return;
}

}  // namespace dao_v2::strategy::split::split
