// The split order's construction, its start-up from the host's parameters (or
// the carried keys of its last status record), the live reset, and the small
// services the other topics use.
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/split/slice_reset_rows.h"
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
#include "dao_v2/strategy/common/order_start.h"
#include "dao_v2/strategy/common/params.h"
#include "dao_v2/strategy/split/order_id_list.h"
#include "dao_v2/strategy/split/split_rules.h"
#include "dao_v2/strategy/split/split_values.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::split::split {

namespace {

namespace order_start = common::order_start;
using exceptions::common_exception::CommonException;
using common::params::as_text;
using common::params::is_text;
using common::params::param;
using common::params::param_error;
using lib::number_util::get_int;
using lib::number_util::get_number;

using split_rules::check_sizes;
using split_rules::clamp_fraction;
using split_rules::one_of;
using split_rules::PRICE_TYPES;
using split_rules::sleep_rule;
using split_rules::TRIGGER_TYPES;

using split_values::decoded;

}  // namespace

// Only stores what it is given; the parameters are read and checked in init. Members are
// initialised in the order the class declares them, so strategy_id must be declared before
// process_type_name, and master before engine_context, which read them.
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

// Needs one_order, which init sets. Contracts are counted in "张"; otherwise the unit is the coin's
// name, or empty text when there is none.
std::string Split::get_sheet_unit() const {
  if (one_order->is_cont) return "张";
  return one_order->coin_name.value_or("");
}

// Tells whether another order may be created now. A limit or queue price allows one only while
// order_list is empty, and a market order is not held back. Any other type, or none, is held to
// max_order_number.
bool Split::check_create_order() const {
  const std::string type = price_type.value_or("");
  if (type == "limit" || type == "queue") return order_list.empty();
  if (type == "market") return true;
  return static_cast<std::int64_t>(order_list.size()) <= max_order_number;
}

// Reads the parameters into the fields one after another, then builds the order object, and takes
// from it what depends on it. The fields are written as they are read, so a start that is refused
// midway leaves the earlier ones set. Whatever is thrown is kept and handed to setup_failed after
// the catch block.
asio::awaitable<void> Split::init(bool) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const dao::coin::PairConfig pair_conf =
        co_await order_start::read_pair(engine_context, conn_dao.lock(), params, identifier, true);
    api_key_id = order_start::read_key(params);

    const Json& op_value = param(params, "op");
    // Anything other than "close", a missing value included, opens. The side has no such default
    // and is refused when it is neither bid nor ask.
    op = is_text(op_value, "close") ? "close" : "open";
    const Json& side_value = param(params, "order_side");
    if (!is_text(side_value, "bid") && !is_text(side_value, "ask")) param_error("order_side");
    order_side = side_value.get<std::string>();

    const Json& trigger_id_value = param(params, "trigger_id");
    // Kept as text whatever kind the host sends, so the check for an empty id further down works
    // for all of them.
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
    // Each trigger type has its own needs: "lt" and "gt" a price above zero, "tv" an id and a
    // multi_trigger of 0 or 1. For the others multi_trigger is forced to 0, whatever was sent.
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
    // A restart carries the state over as "0" or "1"; any other value counts as not triggered.
    is_trigger = (is_text(triggered, "0") || is_text(triggered, "1")) ? triggered.get<std::string>() : "0";
    // Without a trigger there is nothing to wait for, so the order starts as triggered even if "0"
    // was carried.
    if (trigger_type.empty()) is_trigger = "1";

    order_index = get_int(param(params, "order_index"), 0).value_or(0);
    order_list = decoded(param(params, "order_list"), true);
    price = get_number(param(params, "price"), 0.0);
    const Json& type_value = param(params, "price_type");
    if (!one_of(type_value, PRICE_TYPES)) param_error("price_type");
    price_type = type_value.get<std::string>();
    // Only a limit order insists on a price; the other types keep whatever was sent.
    if (*price_type == "limit" && price.value_or(0) <= 0) param_error("price");
    over = get_number(param(params, "over"), 0.0);
    // The distance gets its default whatever the price type is, so a sent 0 or negative value
    // starts as 0.0005.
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
    // Progress and average price must come together. A used amount of 10 with an average of 0 is
    // refused, and so is an average of 100 with nothing used, since later averaging would start
    // from figures that contradict each other.
    const bool has_progress = used_sheet > 0 || used_trade > 0;
    if (has_progress != (average_price > 0)) param_error("average_price");

    max_price = get_number(param(params, "max_price"));
    // A bound of zero or less means no bound, so it is dropped rather than kept as a limit.
    if (max_price && *max_price <= 0) max_price.reset();
    min_price = get_number(param(params, "min_price"));
    if (min_price && *min_price <= 0) min_price.reset();
    // The status record sends the ids as a list; older records as its text.
    const Json& ids = param(params, "filled_order_ids");
    filled_order_ids = order_id_list::read_order_ids(ids);
    filled_order_num = get_int(param(params, "filled_order_num"), 0).value_or(0);
    const Json& carried_order = param(params, "order_id");
    // An empty text means no order and becomes null; any other id keeps its kind, text or number.
    order_id =
        (carried_order.is_null() || (carried_order.is_string() && carried_order.get_ref<const std::string&>().empty()))
            ? Json(nullptr)
            : carried_order;
    random_quantity_percent = clamp_fraction(get_number(param(params, "random_quantity_percent"), 0.0));
    // A pause that cannot be read falls back to 5 before sleep_rule is applied.
    sleep_time = sleep_rule(get_number(param(params, "sleep_time"), 5.0).value_or(5));
    random_time_percent = clamp_fraction(get_number(param(params, "random_time_percent"), 0.0));

    // The field is replaced only when there is a value for this pair; a null leaves it as it was.
    if (Json okex = order_start::okex_isolated(pair_conf, params); !okex.is_null()) isolated = std::move(okex);
    expire_time = std::max<std::int64_t>(0, get_int(param(params, "expire_time"), 0).value_or(0));

    // Passed as a weak pointer, so this argument does not make the order object an owner of the
    // run that holds it.
    std::weak_ptr<void> owner = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, conn_dao, params, request_origin, true, order_factory);
    // Taken from the order object, so both use the same dao; it cannot be set before the await
    // above has finished.
    one_dao = one_order->dao;
    const Json& check_symbol = param(params, "checkSymbol");
    // A symbol sent as checkSymbol wins over the one the order object worked out.
    symbol = check_symbol.is_null() ? one_order->symbol : check_symbol;
    last_order_time = get_int(param(params, "last_order_time"), 0).value_or(0);
    const std::int64_t now = core.clocks.wall_seconds();
    // Counted from this start, not from the carried creation time, so a restart begins a full
    // interval again.
    send_long_no_trigger_time = now + send_long_no_trigger_interval;
    create_time = get_int(param(params, "createTime"), 0).value_or(0);
    // A restarted order keeps the creation time it carries; only a missing or zero one becomes the
    // present time.
    if (create_time == 0) create_time = now;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) order_start::setup_failed(failure);
}

namespace {

// One row of the reset table: the key named in a refusal, the field it sets, and a function that
// works out the new value and returns false to refuse it.
template <class T>
using Setting = runtime::rows::Setting<Split, T>;
using Price = std::optional<double>;

// The type that will hold after the request. The rows that depend on the trigger use it instead of
// the current type, so a request can change the type and its settings together. A value that is
// not text gives the current type.
std::string next_trigger_type(const Json& reset, const Split& now) {
  const Json& sent = param(reset, "trigger_type");
  return sent.is_string() ? sent.get<std::string>() : now.trigger_type;
}
// Works like next_trigger_type, for the price type; the shared price rows reach it through
// SplitKeys.
std::string next_price_type(const Json& reset, const Split& now) {
  const Json& sent = param(reset, "price_type");
  return sent.is_string() ? sent.get<std::string>() : now.price_type.value_or("");
}
// The trigger types that compare against a price and so cannot do without one.
bool priced(const std::string& trigger) { return trigger == "lt" || trigger == "gt"; }

// The request as the shared price and total rows read it.
struct SplitKeys {
  static Json sent(const Json& reset, const char* key) { return param(reset, key); }
  static std::string next_price_type(const Json& reset, const Split& now) {
    // The full path is needed: inside the struct the plain name means this member, which would
    // call itself without end.
    return ::dao_v2::strategy::split::split::next_price_type(reset, now);
  }
  static constexpr const char* TOTAL_AMOUNT = "total_amount";
  static constexpr const char* TOTAL_TRADE = "total_trade";
  static constexpr const char* TOTALS = "total_amount / total_trade";
};
using Rows = slice_reset_rows::SliceRows<Split, SplitKeys>;
// Short names for the shared helpers, so the rows of this table fall back to current values by the
// same rules as the shared ones.
constexpr auto* sent_price = &Rows::sent_price;
constexpr auto* next_total = &Rows::next_total;
// A key left out returns the current fraction untouched; one that is sent goes through
// clamp_fraction, as it does in init.
double next_fraction(const Json& reset, const char* key, double now) {
  return param(reset, key).is_null() ? now : clamp_fraction(get_number(param(reset, key), 0.0));
}

// The trigger and the price type, which the rows after them read.
const auto SPLIT_TRIGGER_AND_TYPE = std::make_tuple(
    Setting<std::string>{"trigger_type", &Split::trigger_type,
                         [](const Json& r, const Split& now, std::string& v) {
                           const Json& sent = param(r, "trigger_type");
                           // With nothing sent, the current type is what gets checked.
                           if (!one_of(sent.is_null() ? Json(now.trigger_type) : sent, TRIGGER_TYPES)) return false;
                           v = next_trigger_type(r, now);
                           return true;
                         }},
    Setting<Price>{"trigger_price", &Split::trigger_price,
                   [](const Json& r, const Split& now, Price& v) {
                     const bool by_price = priced(next_trigger_type(r, now));
                     // A change to "lt" or "gt" without a price takes the current one, and is
                     // refused if that is missing or not above zero. A change to a type without a
                     // price keeps only what the request sends, so the old trigger price does not
                     // linger.
                     v = sent_price(r, "trigger_price", now.trigger_price, by_price);
                     return !by_price || v.value_or(0) > 0;
                   }},
    Setting<std::optional<std::string>>{"trigger_id", &Split::trigger_id,
                                        [](const Json& r, const Split& now, std::optional<std::string>& v) {
                                          // The id matters for "tv" alone; for the other types the
                                          // row accepts without touching the value.
                                          if (next_trigger_type(r, now) != "tv") return true;
                                          const Json& sent = param(r, "trigger_id");
                                          if (!sent.is_null()) v = as_text(sent);
                                          // A change to "tv" without an id passes only if the
                                          // order already has one that is not empty.
                                          return v && !v->empty();
                                        }},
    Setting<std::int64_t>{"multi_trigger", &Split::multi_trigger,
                          [](const Json& r, const Split& now, std::int64_t& v) {
                            // Leaving "tv" clears the setting, the same rule init applies to the
                            // other types.
                            if (next_trigger_type(r, now) != "tv") {
                              v = 0;
                              return true;
                            }
                            // A missing or unreadable value keeps the current one, while a
                            // readable value such as 2 is refused.
                            v = get_int(param(r, "multi_trigger")).value_or(now.multi_trigger);
                            return v == 0 || v == 1;
                          }},
    Setting<std::optional<std::string>>{"price_type", &Split::price_type,
                                        [](const Json& r, const Split& now, std::optional<std::string>& v) {
                                          const Json& sent = param(r, "price_type");
                                          if (!one_of(sent.is_null() ? Json(now.price_type.value_or("")) : sent,
                                                      PRICE_TYPES)) {
                                            return false;
                                          }
                                          // Later rows ask for the type through the same function,
                                          // so they judge the prices against the value stored
                                          // here.
                                          v = next_price_type(r, now);
                                          return true;
                                        }});

// The slice sizes, the pacing, the deadline and the price band.
const auto SPLIT_SIZES_AND_PACE = std::make_tuple(
    Setting<double>{"single_amount / single_trade", &Split::single_sheet,
                    [](const Json& r, const Split& now, double& v) {
                      // Checks both slice sizes against both totals as they will be after the
                      // request, sent or kept.
                      v = next_total(r, "single_amount", now.single_sheet);
                      const double total_sheet = next_total(r, "total_amount", now.total_sheet);
                      const double total_trade = next_total(r, "total_trade", now.total_settle_trade);
                      const double single_trade = next_total(r, "single_trade", now.single_settle_trade);
                      // At least one slice size must be above zero, and a total set in one unit
                      // alone needs its slice in that unit. With a total_amount of 100, a
                      // total_trade of 0 and only single_trade at 50, the request is refused. When
                      // both totals are set, either slice size will do.
                      return !((single_trade <= 0 && v <= 0) || (total_sheet > 0 && total_trade <= 0 && v <= 0) ||
                               (total_trade > 0 && total_sheet <= 0 && single_trade <= 0));
                    }},
    Setting<double>{"single_trade", &Split::single_settle_trade,
                    [](const Json& r, const Split& now, double& v) {
                      v = next_total(r, "single_trade", now.single_settle_trade);
                      // No check is needed here: the row before has already judged this size
                      // together with the other.
                      return true;
                    }},
    Setting<double>{"random_quantity_percent", &Split::random_quantity_percent,
                    [](const Json& r, const Split& now, double& v) {
                      v = next_fraction(r, "random_quantity_percent", now.random_quantity_percent);
                      return true;
                    }},
    Setting<double>{"sleep_time", &Split::sleep_time,
                    [](const Json& r, const Split& now, double& v) {
                      // The rule runs on the resulting pause, whether it was sent or kept.
                      v = sleep_rule(next_total(r, "sleep_time", now.sleep_time));
                      return true;
                    }},
    Setting<double>{"random_time_percent", &Split::random_time_percent,
                    [](const Json& r, const Split& now, double& v) {
                      v = next_fraction(r, "random_time_percent", now.random_time_percent);
                      return true;
                    }},
    Setting<std::int64_t>{"expire_time", &Split::expire_time,
                          [](const Json& r, const Split&, std::int64_t& v) {
                            if (const std::optional<std::int64_t> sent = get_int(param(r, "expire_time"))) {
                              // A negative time is stored as 0, as init does; an unreadable or
                              // missing one leaves the value alone.
                              v = *sent <= 0 ? 0 : *sent;
                            }
                            return true;
                          }},
    // A bound of 0 or less, or none, keeps the current one.
    Setting<Price>{"max_price", &Split::max_price,
                   [](const Json& r, const Split&, Price& v) {
                     if (const Price sent = get_number(param(r, "max_price")); sent && *sent > 0) v = sent;
                     return true;
                   }},
    Setting<Price>{"min_price", &Split::min_price, [](const Json& r, const Split&, Price& v) {
                     if (const Price sent = get_number(param(r, "min_price")); sent && *sent > 0) v = sent;
                     return true;
                   }});

// The settings a live change may set, checked in this order; a refusal
// names the row's key. What the reset sends applies; a key it leaves out
// keeps the current value.
const auto SPLIT_RESET = std::tuple_cat(SPLIT_TRIGGER_AND_TYPE, Rows::prices(), Rows::totals(), SPLIT_SIZES_AND_PACE);

}  // namespace

// Lets the table check and take the request, then handles the one change of state a reset can
// cause. There is no await in the body, so once started it runs to its end without suspending, and
// no other coroutine on the same thread sees it halfway.
asio::awaitable<void> Split::reset_conf(Json reset) {
  // A request that is not a map is ignored without an error.
  if (!reset.is_object()) co_return;
  if (const std::optional<std::string_view> refused = runtime::rows::reset(*this, reset, SPLIT_RESET)) {
    param_error(std::string(*refused));
  }
  // Read after the rows have run, so trigger_type is already the new one. An order that was
  // triggered earlier is left out, which keeps its trigger count and records as they are.
  const bool trigger_removed = trigger_type.empty() && is_trigger != "1";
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
